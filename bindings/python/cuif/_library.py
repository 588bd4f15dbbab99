"""Finding and loading the cuif library, and the C prototypes of its exports.

Where it looks, in order: the file CUIF_LIBRARY names; the copy `pip install` carried into this package
(cuif/_native); the installed library, as the system's loader finds it (LD_LIBRARY_PATH and the linker
cache; PATH and the DLL search on Windows), then in the usual install folders; the build tree this package
sits in (build/default, then build/release). When none loads, the error lists each place and what it found.
"""
import ctypes
import ctypes.util
import os
import sys
import sysconfig
import threading

from .errors import CuifError

ENV_VAR = "CUIF_LIBRARY"
# Where the install puts the library it carries (see build_backend/cuif_build.py).
NATIVE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_native")
# The C++ name of CManikinComImpersonator::get as GCC and MinGW (Itanium) and MSVC (x64, x86) spell it.
GET_IMPERSONATOR_SYMBOLS = (
    "_ZN23CManikinComImpersonator3getEv",
    "?get@CManikinComImpersonator@@SAPEAV1@XZ",
    "?get@CManikinComImpersonator@@SAPAV1@XZ",
)

_lock = threading.Lock()
_loaded = None


class CommandInfo(ctypes.Structure):
    """cuif_CommandInfo: one command as the library holds it."""
    _fields_ = [("id", ctypes.c_int32), ("argCount", ctypes.c_int32), ("argTypes", ctypes.c_int32 * 4),
                ("name", ctypes.c_char * 64), ("fmt", ctypes.c_char * 64)]


class TargetInfo(ctypes.Structure):
    """cuif_TargetInfo: the TARGET section as the library holds it."""
    _fields_ = [("name", ctypes.c_char * 64), ("vid", ctypes.c_char * 64), ("pid", ctypes.c_char * 64),
                ("commandCount", ctypes.c_int32), ("fastPacing", ctypes.c_int32)]


class RecordInfo(ctypes.Structure):
    """cuif_RecordInfo: one command index a reading's load read."""
    _fields_ = [("index", ctypes.c_int32), ("kept", ctypes.c_int32), ("command", CommandInfo)]


def path_bytes(path):
    """The path as the library's char* takes it: the ANSI code page on Windows, the file system's encoding elsewhere."""
    if sys.platform == "win32" and isinstance(path, str):
        return path.encode("mbcs")
    return os.fsencode(path)


def _system_names():
    if sys.platform == "win32":
        return ["cuif.dll"]
    if sys.platform == "darwin":
        return ["libcuif.0.dylib", "libcuif.dylib"]
    return ["libcuif.so.0", "libcuif.so"]


def _install_dirs():
    """The folders `cmake --install` puts the library in for the usual prefixes (the default /usr/local,
    /usr, /opt/cuif, ~/.local, this Python's prefix), which the loader does not search until ldconfig has
    run. Windows finds an installed DLL through PATH, which the loader searches already."""
    if sys.platform == "win32":
        return []
    multiarch = sysconfig.get_config_var("MULTIARCH")
    out = []
    for prefix in (sys.prefix, "/usr/local", "/opt/cuif", os.path.expanduser("~/.local"), "/usr"):
        for lib in ([os.path.join("lib", multiarch)] if multiarch else []) + ["lib64", "lib"]:
            d = os.path.join(prefix, lib)
            if d not in out:
                out.append(d)
    return out


def _build_tree_dirs():
    """build/default and build/release of the source tree, when this package is the one in it (run with
    PYTHONPATH=bindings/python or installed as editable); none for an installed copy."""
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    root = os.path.dirname(os.path.dirname(package_root))
    if not (os.path.isfile(os.path.join(package_root, "pyproject.toml")) and
            os.path.isfile(os.path.join(root, "CMakeLists.txt"))):
        return []
    return [os.path.join(root, "build", preset, sub) for preset in ("default", "release") for sub in ("src", "bin", ".")]


def _open(path):
    mode = getattr(ctypes, "RTLD_GLOBAL", 0) if sys.platform != "win32" else 0
    return ctypes.CDLL(path, mode=mode)


def _loader_places():
    if sys.platform == "win32":
        return "PATH and the DLL search order"
    if sys.platform == "darwin":
        return "DYLD_LIBRARY_PATH and the system's folders"
    return "LD_LIBRARY_PATH, the linker cache, /lib and /usr/lib"


def find_and_load(path=None):
    """(handle, where it came from). path, when given, wins over everything."""
    explicit = path or os.environ.get(ENV_VAR)
    if explicit:
        try:
            return _open(explicit), explicit
        except OSError as e:
            source = "the path given" if path else ENV_VAR
            raise CuifError("cannot load the cuif library %s (%s): %s" % (explicit, source, e)) from None
    names = _system_names()
    looked = ["%s: not set" % ENV_VAR]

    def in_folders(folders, what):
        """The first of the folders' libraries that loads; the folders without one told on one line."""
        without = []
        for folder in folders:
            present = [os.path.join(folder, n) for n in names if os.path.isfile(os.path.join(folder, n))]
            if not present:
                without.append(folder)
            for candidate in present:
                try:
                    return _open(candidate), candidate
                except OSError as e:
                    looked.append("%s %s: %s" % (what, candidate, e))
        if without:
            looked.append("%s, no %s in: %s" % (what, " or ".join(names), ", ".join(without)))
        return None

    found = in_folders([NATIVE_DIR], "the package's own copy (pip install after a build carries it in)")
    if found:
        return found
    for name in names:
        try:
            return _open(name), name
        except OSError as e:
            looked.append("%s through the system's loader (%s): %s" % (name, _loader_places(), e))
    by_name = ctypes.util.find_library("cuif")
    if by_name:
        try:
            return _open(by_name), by_name
        except OSError as e:
            looked.append("%s (found by ctypes.util.find_library): %s" % (by_name, e))
    found = in_folders(_install_dirs(), "the install folders") or in_folders(_build_tree_dirs(), "the build tree")
    if found:
        return found
    raise CuifError("cannot find the cuif library; looked at:\n  %s\n"
                    "set %s to its path, install it (cmake --install build/release), or build it (make demo) "
                    "and pip install bindings/python again"
                    % ("\n  ".join(looked), ENV_VAR))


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
        # The definitions, read-only: the process's (defs NULL) and readings of a file of their own.
        self.CommandInfo, self.TargetInfo, self.RecordInfo = CommandInfo, TargetInfo, RecordInfo
        self.read_definitions = self._fn("cuif_readDefinitions", vp, [ctypes.c_char_p], optional=True)
        self.free_definitions = self._fn("cuif_freeDefinitions", None, [vp], optional=True)
        self.get_definitions_result = self._fn("cuif_getDefinitionsResult", i32, [vp], optional=True)
        self.get_definition_problems = self._fn("cuif_getDefinitionProblems", i32, [vp, ctypes.c_char_p, i32], optional=True)
        self.get_target = self._fn("cuif_getTarget", i32, [vp, ctypes.POINTER(TargetInfo)], optional=True)
        self.get_command = self._fn("cuif_getCommand", i32, [vp, i32, ctypes.POINTER(CommandInfo)], optional=True)
        self.get_record_count = self._fn("cuif_getRecordCount", i32, [vp], optional=True)
        self.get_record = self._fn("cuif_getRecord", i32, [vp, i32, ctypes.POINTER(RecordInfo)], optional=True)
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
