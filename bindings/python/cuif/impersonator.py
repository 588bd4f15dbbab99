"""The older interface: CManikinComImpersonator's methods called through the object's virtual table,
by the slot table generated from the header.

Every call returns a tuple: the method's result (0 S_OK, 1 S_FALSE), then each out-parameter in order,
so a method with plain parameters and the completion flag gives (result, flag). A method whose only
parameter is a returned string (getType, GetStandard) gives the str, or None when it wrote none.
"""
import ctypes
import sys

from ._tables import SLOT_TABLE
from .errors import CuifError

_IN_TYPES = {"i32": ctypes.c_int32, "i16": ctypes.c_int16, "u8": ctypes.c_uint8}
_RANGES = {"i32": (-(1 << 31), (1 << 31) - 1), "i16": (-(1 << 15), (1 << 15) - 1), "u8": (0, 255)}
_OUT_TYPES = {"out_i16": ctypes.c_int16, "out_i32": ctypes.c_int32, "out_bstr": ctypes.c_void_p}
SLOTS = {name: (slot, params) for slot, name, params in SLOT_TABLE}


def _in_value(method, param, value):
    ctype, pname, kind = param
    if kind == "i16" and isinstance(value, bool):
        return -1 if value else 0  # a VARIANT_BOOL switch: VARIANT_TRUE is -1
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s: %s (%s) takes an int, not %s" % (method, pname, ctype, type(value).__name__))
    lo, hi = _RANGES[kind]
    if not lo <= value <= hi:
        raise ValueError("%s: %s (%s) must be %d to %d, not %d" % (method, pname, ctype, lo, hi, value))
    return value


class Method:
    """One method of the older interface, bound to a session's impersonator."""

    def __init__(self, owner, name):
        self._owner = owner
        self.name = name
        self.slot, self.params = SLOTS[name]
        self.__doc__ = "slot %d: LONG %s(%s)" % (self.slot, name, ", ".join("%s %s" % p[:2] for p in self.params))
        unsupported = [p for p in self.params if p[2] == "unsupported"]
        self._refusal = None
        if unsupported:
            self._refusal = "%s takes %s, which the binding cannot pass" % (name, ", ".join("%s %s" % p[:2] for p in unsupported))
        self._prototype = None if self._refusal else ctypes.CFUNCTYPE(
            ctypes.c_int32, ctypes.c_void_p,
            *[(_IN_TYPES[p[2]] if p[2] in _IN_TYPES else ctypes.POINTER(_OUT_TYPES[p[2]])) for p in self.params])

    def __call__(self, *args):
        if self._refusal:
            raise NotImplementedError(self._refusal)
        inputs = [p for p in self.params if p[2] in _IN_TYPES]
        if len(args) != len(inputs):
            raise TypeError("%s takes %d argument%s (%s), %d given" % (
                self.name, len(inputs), "" if len(inputs) == 1 else "s", ", ".join("%s %s" % p[:2] for p in inputs), len(args)))
        values = iter([_in_value(self.name, p, a) for p, a in zip(inputs, args)])
        call_args, outs = [], []
        for p in self.params:
            if p[2] in _IN_TYPES:
                call_args.append(next(values))
            else:
                cell = _OUT_TYPES[p[2]]()
                outs.append((p[2], cell))
                call_args.append(ctypes.byref(cell))
        obj = self._owner._object()
        table = ctypes.c_void_p.from_address(obj).value
        entry = ctypes.c_void_p.from_address(table + self.slot * ctypes.sizeof(ctypes.c_void_p)).value
        result = self._prototype(entry)(obj, *call_args)
        if len(outs) == 1 and outs[0][0] == "out_bstr":
            text = self._owner._session._lib.read_bstr(outs[0][1].value)  # read and freed, whatever the result
            return text if result == 0 else None
        return (result,) + tuple(cell.value for _, cell in outs)

    def __repr__(self):
        return "<cuif method %s>" % self.__doc__


class Impersonator:
    """The connected model's impersonator; each method name of the older interface is an attribute."""

    def __init__(self, session):
        if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
            raise CuifError("the older interface uses thiscall on 32-bit Windows, which ctypes cannot call; use a 64-bit Python")
        self._session = session
        self._methods = {}

    def _object(self):
        # Looked up on every call: the object is gone after cuif_exit, and a stale pointer must not be used.
        return self._session._impersonator_address()

    def __getattr__(self, name):
        if name.startswith("_") or name not in SLOTS:
            raise AttributeError("the older interface has no method %r" % name)
        method = self._methods.get(name)
        if method is None:
            method = self._methods[name] = Method(self, name)
        return method

    def __dir__(self):
        return sorted(SLOTS)
