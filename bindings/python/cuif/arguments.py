"""Checking a command's arguments against the types its definition declares (as the library tells them),
and packing them as the pointers cuif_sendToCU reads (int32_t, double, NUL-terminated text, one byte)."""
import ctypes
import math
import numbers

from .definitions import ARG_BOOL, ARG_CHAR_STRING, ARG_DOUBLE, ARG_INT, TYPE_NAMES

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1
# What the library's formatter writes at most for one value; a longer text it refuses.
STRING_CHARS = 55
DOUBLE_CHARS = 15
# The most a command's whole text, its "#" included, can be: one report's payload.
TEXT_MAX = 60


def _where(command, k):
    return "%s argument %d (%s)" % (command.name, k, command.arg_type_names[k])


def _is_integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def check_value(command, k, value):
    """The ctypes object that carries value as argument k of command; TypeError or ValueError when the
    declared type cannot take it."""
    code = command.arg_types[k]
    where = _where(command, k)
    if code == ARG_INT:
        if not _is_integer(value):
            raise TypeError("%s takes an int, not %s" % (where, type(value).__name__))
        v = int(value)
        if not INT32_MIN <= v <= INT32_MAX:
            raise ValueError("%s is a signed 32-bit value; %d is out of range" % (where, v))
        return ctypes.c_int32(v)
    if code == ARG_DOUBLE:
        if not isinstance(value, numbers.Real) or isinstance(value, bool):
            raise TypeError("%s takes a float or an int, not %s" % (where, type(value).__name__))
        v = float(value)
        if not math.isfinite(v):
            raise ValueError("%s must be a finite number, not %r" % (where, v))
        if len("%4.2f" % v) > DOUBLE_CHARS:
            raise ValueError("%s: %r is written as %d characters, more than the library's %d"
                             % (where, v, len("%4.2f" % v), DOUBLE_CHARS))
        return ctypes.c_double(v)
    if code == ARG_CHAR_STRING:
        if isinstance(value, str):
            try:
                data = value.encode("ascii")
            except UnicodeEncodeError:
                raise ValueError("%s must be ASCII text (the CU's protocol is ASCII): %r" % (where, value)) from None
        elif isinstance(value, (bytes, bytearray)):
            data = bytes(value)
        else:
            raise TypeError("%s takes a str, not %s" % (where, type(value).__name__))
        if b"\0" in data:
            raise ValueError("%s cannot hold a NUL character: %r" % (where, value))
        if len(data) > STRING_CHARS:
            raise ValueError("%s holds at most %d characters; %d given" % (where, STRING_CHARS, len(data)))
        # The library refuses these too: a "#" would end the command there, and the CU reads printable ASCII.
        if b"#" in data:
            raise ValueError("%s holds '#', which would end the command: %r" % (where, value))
        for i, b in enumerate(data):
            if not 0x20 <= b <= 0x7E:
                raise ValueError("%s holds a byte 0x%02X (at %d) outside printable ASCII: %r" % (where, b, i, value))
        return ctypes.create_string_buffer(data)
    if code == ARG_BOOL:
        if isinstance(value, bool):
            return ctypes.c_uint8(1 if value else 0)
        if _is_integer(value) and int(value) in (0, 1):
            return ctypes.c_uint8(int(value))
        if _is_integer(value):
            raise ValueError("%s takes True, False, 1 or 0, not %d" % (where, value))
        raise TypeError("%s takes a bool, not %s" % (where, type(value).__name__))
    raise ValueError("%s: the definition file gives a type the library does not know (it knows %s), so the "
                     "library never writes this argument; fix %s" % (where, ", ".join(TYPE_NAMES.values()),
                                                                     command.key("arg%d_type" % k)))


def pack_arguments(command, args):
    """The four pointers for cuif_sendToCU and the objects they point into (keep them alive for the call)."""
    count = len(command.arg_type_names)
    if len(args) != count:
        raise TypeError("%s takes %d argument%s, %d given" % (command.signature(), count, "" if count == 1 else "s", len(args)))
    cells = [check_value(command, k, v) for k, v in enumerate(args)]
    text = command_text(command, cells)
    if len(text) > TEXT_MAX:
        raise ValueError("the text of %s (id %d) would be %d bytes; a report carries %d: %r"
                         % (command.name, command.id, len(text), TEXT_MAX, text.decode("ascii", "replace")))
    pointers = [ctypes.cast(ctypes.pointer(c), ctypes.c_void_p) for c in cells] + [None] * (4 - count)
    return pointers, cells


def _written(code, cell):
    if code == ARG_INT or code == ARG_BOOL:
        return b"%d" % cell.value
    if code == ARG_DOUBLE:
        return b"%4.2f" % cell.value
    return cell.value  # the text up to its NUL


def command_text(command, cells):
    """The text the library makes of these checked values, "#" included: one pass over the template, each
    value where the first occurrence of its placeholder stands in the template (a value is never read as
    a template), other placeholders left as they are."""
    fmt = command.fmt.encode("latin-1")
    at = {}
    for k, cell in enumerate(cells[:4]):
        p = fmt.find(b"<arg%d>" % k)
        if p >= 0:
            at[p] = _written(command.arg_types[k], cell)
    out, i = [], 0
    while i < len(fmt):
        if i in at:
            out.append(at[i])
            i += 6
        else:
            out.append(fmt[i:i + 1])
            i += 1
    return b"".join(out) + b"#"
