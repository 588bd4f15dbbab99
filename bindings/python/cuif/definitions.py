"""The command-definition file as the library reads it.

The library tells its definitions (the definitions extension of cuif.h): the commands it holds after the
first cuif_init, and a reading of any file by its own loader, with the reasons that loader fails on it.
Definitions is such a reading; loaded_command asks the process's library. IniFile, the lines of a file as
written, serves only the check's notes on the text itself (a value cut at 63 characters, a type key never
read); what the loader makes of a file always comes from the library.
"""
import ctypes
import os
import re

from .errors import CuifError

ABSENT = "__failed__"
VALUE_MAX = 63
MAX_ARGS = 4

# Type names as the file writes them (exact, case-sensitive) and the loader's codes for them.
ARG_UNKNOWN, ARG_INT, ARG_DOUBLE, ARG_CHAR_STRING, ARG_BOOL = 0, 1, 2, 3, 4
TYPE_CODES = {"int": ARG_INT, "double": ARG_DOUBLE, "char_string": ARG_CHAR_STRING, "bool": ARG_BOOL}
TYPE_NAMES = {code: name for name, code in TYPE_CODES.items()}

_BLANKS = " \t\r\n\v\f"
_ASCII_LOWER = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}


def lower_ascii(text):
    """Letter case folded the reader's way: ASCII letters only."""
    return text.translate(_ASCII_LOWER)


def parse_decimal(text):
    """The file's decimal conversion: white space, an optional sign, digits up to the first other
    character; no digits gives 0; larger numbers wrap modulo 2**32 to a signed 32-bit value."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)([0-9]*)", text)
    value = int(m.group(2) or "0") % (1 << 32)
    if m.group(1) == "-":
        value = (-value) % (1 << 32)
    return value - (1 << 32) if value >= 1 << 31 else value


class IniEntry:
    __slots__ = ("key", "value", "line")

    def __init__(self, key, value, line):
        self.key, self.value, self.line = key, value, line


class IniSection:
    __slots__ = ("name", "line", "entries")

    def __init__(self, name, line):
        self.name, self.line, self.entries = name, line, []


class IniFile:
    """Every section and entry of a file in file order, values trimmed and unquoted but not cut.
    Bytes are kept one to one (read as Latin-1), so lengths count the bytes the reader counts."""

    def __init__(self, text=""):
        self.sections = []
        self._parse(text)

    @classmethod
    def read(cls, path):
        """The parsed file; None when it is missing, unreadable or not a regular file (the library then
        reads every key as absent)."""
        try:
            if not path or not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return None
        return cls(data.decode("latin-1"))

    def _parse(self, text):
        current = None
        for number, raw in enumerate(text.split("\n"), start=1):
            if number == 1 and raw.startswith("\xef\xbb\xbf"):
                raw = raw[3:]
            line = raw.strip(_BLANKS)
            if not line or line[0] == ";":
                continue
            if line[0] == "[":
                inner = line[1:]
                close = inner.find("]")
                current = IniSection((inner if close < 0 else inner[:close]).strip(_BLANKS), number)
                self.sections.append(current)
                continue
            eq = line.find("=")
            if eq < 0 or current is None:
                continue
            value = line[eq + 1:].strip(_BLANKS)
            if len(value) >= 2 and value[0] in "\"'" and value[-1] == value[0]:
                value = value[1:-1]
            current.entries.append(IniEntry(line[:eq].strip(_BLANKS), value, number))

    def section(self, name):
        """The first section of that name; the reader never looks at a later one."""
        want = lower_ascii(name)
        for s in self.sections:
            if lower_ascii(s.name) == want:
                return s
        return None

    def find(self, section, key):
        """The entry the reader answers with (the first of that key in the first such section), or None."""
        s = self.section(section)
        if s is None:
            return None
        want = lower_ascii(key)
        for e in s.entries:
            if lower_ascii(e.key) == want:
                return e
        return None

    def value(self, section, key):
        """The value as the loader receives it: cut at a NUL and to 63 characters; "__failed__" when absent."""
        e = self.find(section, key)
        if e is None:
            return ABSENT
        return e.value.split("\0", 1)[0][:VALUE_MAX]


def command_key(index, field):
    return "cmd_%03d_%s" % (index, field)


class Command:
    """One command record as the library's loader built it."""

    def __init__(self, index, cid, name, fmt, arg_types, kept=True):
        self.index = index  # its NNN in the keys; None where the library does not tell it
        self.id = cid
        self.name = name
        self.fmt = fmt
        self.arg_types = list(arg_types)  # the loader's type code of each argument (0 for a name it does not know)
        self.kept = kept

    @property
    def arg_type_names(self):
        """The type names, in order: one per argument ("?" for a name the library does not know)."""
        return [TYPE_NAMES.get(t, "?") for t in self.arg_types]

    def signature(self):
        return "%s(%s)" % (self.name, ", ".join(self.arg_type_names))

    def key(self, field):
        """The key of one of its fields, for messages ("cmd_007_arg0_type"; "command NAME's arg0_type" without the index)."""
        return command_key(self.index, field) if self.index is not None else "%s's %s" % (self.name, field)

    @classmethod
    def from_info(cls, info, index=None, kept=True):
        text = lambda b: bytes(b).split(b"\0", 1)[0].decode("latin-1")
        return cls(index, info.id, text(info.name), text(info.fmt), list(info.argTypes)[:info.argCount], kept)

    def __repr__(self):
        return "Command(index=%s, id=%d, %s, fmt=%r)" % (self.index, self.id, self.signature(), self.fmt)


class Definitions:
    """The definitions the library builds from one file, and why its loader fails on it: a reading of the
    file by the library itself (cuif_readDefinitions), which starts no link and leaves the definitions the
    process holds as they are."""

    def __init__(self, path, library=None):
        from . import _library
        lib = library if isinstance(library, _library.Library) else _library.library(library)
        if lib.read_definitions is None:
            raise CuifError("the cuif library at %s has no cuif_readDefinitions (it predates the definitions export)" % lib.where)
        self.path = path
        handle = lib.read_definitions(_library.path_bytes(path))
        if not handle:
            raise CuifError("no memory to read %s" % path)
        try:
            result = lib.get_definitions_result(handle)
            self.readable = result != -1
            self.problems = []  # (key, message) for each reason the loader's result is false
            size = 1 << 16
            while True:
                buf = ctypes.create_string_buffer(size)
                n = lib.get_definition_problems(handle, buf, size)
                if n > 0 or size >= 1 << 26:
                    break
                size *= 4
            for line in buf.raw[:n].decode("latin-1").split("\n"):
                if line:
                    key, _, why = line.partition(": ")
                    self.problems.append((key, why))
            if not self.readable and not self.problems:
                self.problems.append(("", "the file cannot be read"))
            target = lib.TargetInfo()
            lib.get_target(handle, ctypes.byref(target))
            text = lambda b: bytes(b).split(b"\0", 1)[0].decode("latin-1")
            self.target_name, self.vid, self.pid = text(target.name), text(target.vid), text(target.pid)
            self.count = target.commandCount
            self.records = []  # every command read, kept or dropped, in index order
            record = lib.RecordInfo()
            for position in range(lib.get_record_count(handle)):
                if lib.get_record(handle, position, ctypes.byref(record)):
                    self.records.append(Command.from_info(record.command, record.index, bool(record.kept)))
            self.by_id = {c.id: c for c in self.records if c.kept}  # id -> the record kept for it
            self.by_name = {}  # name -> the largest id carrying it, as cuif_getCmdIdFromString answers
            for cid in sorted(self.by_id):
                self.by_name[self.by_id[cid].name] = cid
            self._ok = result == 1
        finally:
            lib.free_definitions(handle)

    @property
    def ok(self):
        """What the library's loader returns: every expected key present and every type known."""
        return self._ok

    def command(self, cmd_id):
        """The record kept for an id, or None."""
        return self.by_id.get(cmd_id)

    def command_named(self, name):
        """The record a lookup by name gives (the largest id carrying it), or None."""
        cid = self.by_name.get(name)
        return None if cid is None else self.by_id[cid]


def loaded_command(lib, cmd_id):
    """The command the process's library holds for an id (cuif_getCommand), or None."""
    info = lib.CommandInfo()
    if lib.get_command is None or not lib.get_command(None, cmd_id, ctypes.byref(info)):
        return None
    return Command.from_info(info)
