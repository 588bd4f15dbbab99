"""Finding and loading the cuif library, and the C prototypes of its exports.

Where it looks, in order: the file CUIF_LIBRARY names; the installed library, as the system's loader
finds it (LD_LIBRARY_PATH and the linker cache; PATH and the DLL search on Windows); the build tree
this package sits in (build/default, then build/release).
"""
import ctypes
import ctypes.util
import os
import sys
import threading

from .errors import CuifError

ENV_VAR = "CUIF_LIBRARY"
# The C++ name of CManikinComImpersonator::get as GCC and MinGW (Itanium) and MSVC (x64, x86) spell it.
GET_IMPERSONATOR_SYMBOLS = (
    "_ZN23CManikinComImpersonator3getEv",
    "?get@CManikinComImpersonator@@SAPEAV1@XZ",
    "?get@CManikinComImpersonator@@SAPAV1@XZ",
)

_lock = threading.Lock()
_loaded = None


def _system_names():
    if sys.platform == "win32":
        return ["cuif.dll"]
    if sys.platform == "darwin":
        return ["libcuif.0.dylib", "libcuif.dylib"]
    return ["libcuif.so.0", "libcuif.so"]


def _build_tree_candidates():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    names = _system_names()
    out = []
    for preset in ("default", "release"):
        for sub in ("src", "bin", "."):
            out += [os.path.join(root, "build", preset, sub, n) for n in names]
    return out


def _open(path):
    mode = getattr(ctypes, "RTLD_GLOBAL", 0) if sys.platform != "win32" else 0
    return ctypes.CDLL(path, mode=mode)


def find_and_load(path=None):
    """(handle, where it came from). path, when given, wins over everything."""
    tried = []
    explicit = path or os.environ.get(ENV_VAR)
    if explicit:
        try:
            return _open(explicit), explicit
        except OSError as e:
            source = "the path given" if path else ENV_VAR
            raise CuifError("cannot load the cuif library %s (%s): %s" % (explicit, source, e)) from None
    for name in _system_names():
        try:
            return _open(name), name
        except OSError as e:
            tried.append("%s: %s" % (name, e))
    found = ctypes.util.find_library("cuif")
    if found:
        try:
            return _open(found), found
        except OSError as e:
            tried.append("%s: %s" % (found, e))
    for candidate in _build_tree_candidates():
        if os.path.isfile(candidate):
            try:
                return _open(candidate), candidate
            except OSError as e:
                tried.append("%s: %s" % (candidate, e))
    raise CuifError("cannot find the cuif library: set %s to its path, install it, or build it (make test); tried %s"
                    % (ENV_VAR, "; ".join(tried) if tried else "nothing"))


class Library:
    """The loaded library with its prototypes declared. One per process: the library keeps its state
    per process, so every Session uses the same one."""

    def __init__(self, handle, where):
        self.handle = handle
        self.where = where
        i32, vp = ctypes.c_int32, ctypes.c_void_p
        self.init = self._fn("cuif_init", i32, [ctypes.c_char_p])
        self.exit = self._fn("cuif_exit", None, [])
        self.flush = self._fn("cuif_flush", None, [])
        self.get_event = self._fn("cuif_getEvent", i32, [ctypes.POINTER(i32)])
        self.send_to_cu = self._fn("cuif_sendToCU", i32, [i32, vp, vp, vp, vp])
        self.get_cmd_id = self._fn("cuif_getCmdIdFromString", i32, [ctypes.c_char_p])
        # The diagnostics extension; older libraries do not have it.
        self.get_error_log = self._fn("cuif_getErrorLog", i32, [ctypes.c_char_p, i32], optional=True)
        # Raw text and the trace; older libraries do not have them either.
        self.send_text = self._fn("cuif_sendText", i32, [ctypes.c_char_p], optional=True)
        self.enable_trace = self._fn("cuif_enableTrace", i32, [i32], optional=True)
        self.get_trace = self._fn("cuif_getTrace", i32, [ctypes.c_char_p, i32], optional=True)
        self.get_impersonator = None
        for symbol in GET_IMPERSONATOR_SYMBOLS:
            self.get_impersonator = self._fn(symbol, vp, [], optional=True)
            if self.get_impersonator:
                break
        if sys.platform == "win32":
            ole = ctypes.WinDLL("oleaut32")
            self.sys_string_len = self._bind(ole, "SysStringLen", ctypes.c_uint32, [vp])
            self.sys_free_string = self._bind(ole, "SysFreeString", None, [vp])
        else:
            self.sys_string_len = self._fn("SysStringLen", ctypes.c_uint32, [vp])
            self.sys_free_string = self._fn("SysFreeString", None, [vp])

    @staticmethod
    def _bind(handle, name, restype, argtypes, optional=False):
        try:
            fn = getattr(handle, name)
        except AttributeError:
            if optional:
                return None
            raise CuifError("the library has no export %s; is it a cuif library?" % name) from None
        fn.restype = restype
        fn.argtypes = argtypes
        return fn

    def _fn(self, name, restype, argtypes, optional=False):
        return self._bind(self.handle, name, restype, argtypes, optional)

    def read_bstr(self, address):
        """The text of a BSTR, which is then freed; None for NULL."""
        if not address:
            return None
        try:
            n = self.sys_string_len(address)
            return bytes((ctypes.c_uint16 * n).from_address(address)).decode("utf-16-le" if sys.byteorder == "little" else "utf-16-be")
        finally:
            self.sys_free_string(address)


def library(path=None):
    """The process's library, loaded on first use (path or CUIF_LIBRARY, the installed one, the build tree)."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = Library(*find_and_load(path))
        elif path and os.path.realpath(path) != os.path.realpath(_loaded.where):
            raise CuifError("the cuif library is already loaded from %s; a process uses one" % _loaded.where)
        return _loaded
