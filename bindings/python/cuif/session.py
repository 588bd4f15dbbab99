"""A session with the library: cuif_init and cuif_exit around it, commands by name with their
arguments checked, events by name, the older interface, raw texts, and the error log."""
import atexit
import collections
import ctypes
import os
import sys
import threading
import time
import warnings

from . import _library
from ._tables import EV_LINK_UP, EV_NO_EVENT, EVENT_TABLE
from .arguments import pack_arguments
from .definitions import Definitions, loaded_command
from .errors import CuifError
from .impersonator import Impersonator

DEFAULT_DEFINITION_FILE = "generic.ini"
# How often an empty event queue is asked again; the library itself polls the CU far less often.
POLL_SECONDS = 0.005
# Events passed over by wait_for are kept for events(), as many as the library's own queue holds.
BACKLOG_LIMIT = 512
# The payload of one report: the longest raw text.
RAW_TEXT_MAX = 60

Event = collections.namedtuple("Event", "code name value")
Event.__doc__ = "One event from cuif_getEvent: its code, its name in the event table (None for a code the table lacks) and its value."

_state_lock = threading.Lock()
_definitions = None  # the file the library read at its first cuif_init: it reads one per process
_active = None


def event_name(code, value=0):
    """The table's name of an event as delivered; code 1145 with a non-zero value is the Korvan "info"."""
    for i, (c, name, _) in enumerate(EVENT_TABLE):
        if c == code:
            return EVENT_TABLE[i + 1][1] if code == EV_LINK_UP and value != 0 else name
    return None


def _where_the_library_reads(path):
    """The file the library's reader opens for path: on Windows the system's reader takes a bare file name
    from the Windows directory; elsewhere a relative path is taken from the current directory."""
    if sys.platform == "win32" and not os.path.dirname(path):
        return os.path.join(os.environ.get("SystemRoot", os.environ.get("windir", "C:\\Windows")), path)
    return path


_path_bytes = _library.path_bytes


def _event_matcher(event):
    if isinstance(event, bool) or not isinstance(event, (int, str)):
        raise TypeError("an event is a name or a code, not %s" % type(event).__name__)
    if isinstance(event, int):
        return lambda e: e.code == event
    name = event.lower()
    if name.startswith("ev_"):
        name = name[3:]
    if not any(row[1] == name for row in EVENT_TABLE):
        raise ValueError("no event named %r (python3 -m cuif events lists them)" % event)
    return lambda e: e.name == name


class Session:
    """cuif_init on creation (or on entering a with block), cuif_exit on close (or on leaving it).

    The library runs one session per process at a time, and reads its definition file once per
    process: a later session goes on with the first file's commands, whatever path it names. Use a
    session from one thread at a time.
    """

    def __init__(self, ini_path=None, library=None):
        self.ini_path = ini_path
        self._lib = _library.library(library)
        self._open = False
        self._backlog = collections.deque(maxlen=BACKLOG_LIMIT)
        self._log = []
        self.definitions = None
        self._start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start(self):
        global _definitions, _active
        with _state_lock:
            if _active is not None:
                raise CuifError("a session is already open (%s); the library runs one at a time per process"
                                % (_active.ini_path or DEFAULT_DEFINITION_FILE))
            path = self.ini_path if self.ini_path is not None else DEFAULT_DEFINITION_FILE
            first = _definitions is None
            if first:
                # The library's own reading of the file (no link, the process's definitions untouched): what
                # the coming cuif_init reads, and why its load fails if it does.
                defs = Definitions(os.fspath(path), self._lib)
            else:
                defs = _definitions
                if os.path.abspath(_where_the_library_reads(os.fspath(path))) != os.path.abspath(_where_the_library_reads(defs.path)):
                    warnings.warn("the library reads its definition file once per process: this session uses %s, "
                                  "not %s" % (defs.path, path), RuntimeWarning, stacklevel=3)
            arg = None if self.ini_path is None else _path_bytes(self.ini_path)
            result = self._lib.init(arg)
            if first:
                _definitions = defs
            self.definitions = defs
            if result != 1:
                log = self._drain_log()
                self._lib.exit()  # takes down whatever the failed start left (a link without a worker)
                raise CuifError(self._failure("cuif_init(%r) returned %d" % (path, result), log))
            self._open = True
            _active = self

    def _failure(self, what, log):
        parts = [what]
        defs = self.definitions
        if defs is not None and not defs.readable:
            parts.append("%s cannot be read (missing, unreadable or not a regular file)" % defs.path)
        elif defs is not None and defs.problems:
            parts.append("%s: %s" % (defs.path, "; ".join("%s: %s" % p for p in defs.problems[:10])
                                     + ("; ..." if len(defs.problems) > 10 else "")))
        if log is None:
            parts.append("(this library has no error log to read)")
        elif log:
            parts.append("error log: " + " | ".join(log[-10:]))
        return "; ".join(parts)

    def close(self):
        """cuif_exit; nothing when already closed."""
        global _active
        with _state_lock:
            if not self._open:
                return
            self._open = False
            _active = None
            self._lib.exit()

    @property
    def is_open(self):
        return self._open

    def _require_open(self):
        if not self._open:
            raise CuifError("the session is closed")

    # Commands.

    def command(self, name):
        """The definition a command name gives (the record of the id cuif_getCmdIdFromString answers)."""
        if not isinstance(name, str):
            raise TypeError("a command name is a str, not %s" % type(name).__name__)
        try:
            encoded = name.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError("no command named %r in %s" % (name, self.definitions.path)) from None
        if b"\0" in encoded:
            raise ValueError("a command name cannot hold a NUL character: %r" % name)
        cmd_id = self._lib.get_cmd_id(encoded)
        if cmd_id == -1:
            raise ValueError("no command named %r in %s" % (name, self.definitions.path))
        command = loaded_command(self._lib, cmd_id)
        if command is None:
            raise CuifError("the library gives %r the id %d but tells no command of that id (does it predate the "
                            "definitions export?)" % (name, cmd_id))
        return command

    def send(self, name, *args):
        """Sends a command by name: every argument is checked against its declared type (TypeError,
        ValueError), a text value for "#" and bytes outside printable ASCII, and the whole text against
        the 60 bytes of one report (ValueError), before anything reaches the library; CuifError when the
        library refuses it."""
        self._require_open()
        command = self.command(name)
        pointers, cells = pack_arguments(command, args)
        if self._lib.send_to_cu(command.id, *pointers) != 1:
            raise CuifError(self._failure("cuif_sendToCU refused %s %r" % (name, args), self._drain_log()))
        del cells  # they had to live through the call

    def send_text(self, text):
        """Sends a raw text as it is (cuif_sendText), e.g. "BP,120,80#": not a command of the definition
        file, and not sent again after a reconnection. ValueError, before the library is called, unless it
        ends in "#", holds only printable ASCII and fits the 60 bytes of one report; CuifError when the
        library refuses it or has no such export."""
        self._require_open()
        if isinstance(text, str):
            raw = text.encode("ascii", "replace") if all(" " <= c <= "~" for c in text) else None
        elif isinstance(text, bytes):
            raw = text if all(0x20 <= b <= 0x7E for b in text) else None
        else:
            raise TypeError("a raw text is a str or bytes, not %s" % type(text).__name__)
        if raw is None:
            raise ValueError("a raw text holds only printable ASCII: %r" % (text,))
        if not raw.endswith(b"#"):
            raise ValueError("a raw text ends in '#': %r" % (text,))
        if len(raw) > RAW_TEXT_MAX:
            raise ValueError("a raw text fits one report's %d bytes; %r has %d" % (RAW_TEXT_MAX, text, len(raw)))
        if self._lib.send_text is None:
            raise CuifError("this library has no cuif_sendText (it predates raw texts)")
        if self._lib.send_text(raw) != 1:
            raise CuifError(self._failure("cuif_sendText refused %r" % (text,), self._drain_log()))

    def flush(self):
        """cuif_flush: forget the remembered settings and send "SMD,7#" first."""
        self._require_open()
        self._lib.flush()

    # Events.

    def _poll(self):
        value = ctypes.c_int32(0)
        code = self._lib.get_event(ctypes.byref(value))
        if code in (EV_NO_EVENT, 0):  # 0: no link
            return None
        return Event(code, event_name(code, value.value), value.value)

    def events(self, timeout=0.0):
        """The events as they come, oldest first, until timeout seconds from now have passed (None: until
        the session closes); with 0 only those already pending."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if self._backlog:
                yield self._backlog.popleft()
                continue
            event = self._poll() if self._open else None
            if event is not None:
                yield event
                continue
            if not self._open or (deadline is not None and time.monotonic() >= deadline):
                return
            time.sleep(POLL_SECONDS)

    def wait_for(self, event, timeout=10.0):
        """The first event with that name ("link_up") or code (1145); the others that come before it are
        kept for events(). TimeoutError, with the error log, when it has not come within timeout seconds."""
        match = _event_matcher(event)
        for i, e in enumerate(self._backlog):
            if match(e):
                del self._backlog[i]
                return e
        self._require_open()
        deadline = time.monotonic() + timeout
        while True:
            e = self._poll()
            if e is not None:
                if match(e):
                    return e
                self._backlog.append(e)
                continue
            if time.monotonic() >= deadline:
                raise TimeoutError(self._failure("no %s within %g s" % (event, timeout), self._drain_log()))
            time.sleep(POLL_SECONDS)

    # The error log.

    def _drain_log(self):
        """Moves the library's logged lines into this session's list; None when the library has no log export."""
        fn = self._lib.get_error_log
        if fn is None:
            return None
        for _ in range(10000):  # a worker that logs without pause cannot keep this loop going
            n = 0
            for size in (4096, 65536):  # 0 also means the next line does not fit
                buf = ctypes.create_string_buffer(size)
                n = fn(buf, size)
                if n > 0:
                    break
            if n <= 0:
                break
            self._log.extend(line for line in buf.raw[:n].decode("utf-8", "replace").split("\n") if line)
        return list(self._log)

    def error_log(self):
        """The lines the library logged since the last call, oldest first; None when the library has no
        error log export."""
        lines = self._drain_log()
        if lines is None:
            return None
        self._log = []
        return lines

    # The older interface.

    def _impersonator_address(self):
        self._require_open()
        if self._lib.get_impersonator is None:
            raise CuifError("the library exports no CManikinComImpersonator::get")
        address = self._lib.get_impersonator()
        if not address:
            raise CuifError("no impersonator: the target %r is neither Korvan nor Pelidor" % self.definitions.target_name)
        return address

    @property
    def impersonator(self):
        """The connected model's impersonator (CManikinComImpersonator::get); CuifError when there is none."""
        self._impersonator_address()
        return Impersonator(self)


def _close_at_exit():
    session = _active
    if session is not None:
        session.close()


atexit.register(_close_at_exit)
