"""The trace of the link kept in the process (cuif_enableTrace, cuif_getTrace): every report both ways,
every event, every logged line and every queued text, as the JSON objects of docs/trace-format.md. It is
the same trace as the file CUIF_TRACE names, and both may be on at once. Process-wide: turned on before
a Session starts, it also holds that link's header; it stays on across sessions."""
import ctypes
import json

from . import _library
from .errors import CuifError

# The bounds of the copy's buffer, in bytes.
CAPACITY_MIN = 8192
CAPACITY_MAX = 64 << 20
DEFAULT_CAPACITY = 1 << 20
# Bytes taken per call: more than the longest line the library writes.
READ_SIZE = 65536


def _export(lib, name):
    fn = getattr(lib, name)
    if fn is None:
        raise CuifError("this library has no trace (it predates cuif_enableTrace and cuif_getTrace)")
    return fn


def enable_trace(capacity=DEFAULT_CAPACITY, library=None):
    """Keeps the trace in a buffer of capacity bytes (CAPACITY_MIN to CAPACITY_MAX); lines that find it
    full are dropped, and a "dropped" object with their count comes before the next one kept."""
    if isinstance(capacity, bool) or not isinstance(capacity, int):
        raise TypeError("a capacity is an int, not %s" % type(capacity).__name__)
    if not CAPACITY_MIN <= capacity <= CAPACITY_MAX:
        raise ValueError("a trace capacity is %d to %d bytes, not %d" % (CAPACITY_MIN, CAPACITY_MAX, capacity))
    if _export(_library.library(library), "enable_trace")(capacity) != 1:
        raise CuifError("cuif_enableTrace(%d) failed: no memory for the buffer" % capacity)


def disable_trace(library=None):
    """Turns the copy off and frees its buffer; lines not read are gone."""
    _export(_library.library(library), "enable_trace")(0)


def read_trace(library=None):
    """The trace objects (dicts) kept since the last call, oldest first; [] when there are none or the
    copy is off."""
    fn = _export(_library.library(library), "get_trace")
    objects = []
    buf = ctypes.create_string_buffer(READ_SIZE)
    while True:
        n = fn(buf, READ_SIZE)
        if n == 0:
            return objects
        objects.extend(json.loads(line) for line in buf.raw[:n].decode("utf-8", "replace").split("\n") if line)
