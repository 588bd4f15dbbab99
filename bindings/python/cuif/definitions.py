"""The command-definition file read as the library reads it.

The library has no call that tells a host a command's argument types, so the binding reads the file
itself, with the library's reader rules (see "How the file is read" in the README) and its loader's steps:
section and key names without regard to case, values trimmed and unquoted, the first section and the
first key of a name winning, values cut to 63 characters, "__failed__" meaning absent, cmd_NNN keys
with at least three digits, the argument list ending at the first absent type key, the first record of
an id kept, and a name carried by several ids giving the largest.
"""
import bisect
import os
import re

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


def _index_of_key(key):
    """The index a COMMANDS key names, as the loader's "cmd_%03d_" keys spell it; None for other keys."""
    m = re.match(r"(?i:cmd_)([0-9]{3,})_", key)
    if not m or (len(m.group(1)) > 3 and m.group(1)[0] == "0"):
        return None
    value = int(m.group(1))
    return value if value <= 0x7FFFFFFF else None


class Command:
    """One command record as the loader builds it."""

    def __init__(self, index):
        self.index = index
        self.name = ABSENT
        self.id = 0
        self.fmt = ABSENT
        self.arg_type_names = []  # the type texts read, in order: one per argument
        self.kept = False

    @property
    def arg_types(self):
        """The loader's type code of each argument (0 for a name it does not know)."""
        return [TYPE_CODES.get(t, ARG_UNKNOWN) for t in self.arg_type_names]

    def signature(self):
        return "%s(%s)" % (self.name, ", ".join(self.arg_type_names))

    def __repr__(self):
        return "Command(index=%d, id=%d, %s, fmt=%r)" % (self.index, self.id, self.signature(), self.fmt)


class Definitions:
    """The definitions the library builds from one file, and what its loader would find wrong with it."""

    def __init__(self, path):
        self.path = path
        self.ini = IniFile.read(path)
        self.readable = self.ini is not None
        ini = self.ini or IniFile()
        self.problems = []  # (key, message) for each reason the loader's result is false
        self.target_name = self._require(ini, "TARGET", "name")
        self.vid = self._require(ini, "TARGET", "vid")
        self.pid = self._require(ini, "TARGET", "pid")
        self.count = parse_decimal(self._require(ini, "TARGET", "cmd_cnt"))
        self.records = []  # every command read, kept or dropped, in index order
        self.by_id = {}  # id -> the record kept for it
        self.by_name = {}  # name -> the largest id carrying it, as cuif_getCmdIdFromString answers
        self._read_commands(ini)
        for cid in sorted(self.by_id):
            self.by_name[self.by_id[cid].name] = cid

    @property
    def ok(self):
        """What the library's loader returns: every expected key present and every type known."""
        return not self.problems

    def _require(self, ini, section, key):
        value = ini.value(section, key)
        if value == ABSENT:
            e = ini.find(section, key)
            self.problems.append((key, "missing" if e is None else "the value \"__failed__\" reads as absent"))
        return value

    def _read_command(self, ini, index):
        c = Command(index)
        for k in range(MAX_ARGS):
            key = command_key(index, "arg%d_type" % k)
            text = ini.value("COMMANDS", key)
            if text == ABSENT:
                break
            c.arg_type_names.append(text)
            if text not in TYPE_CODES:
                self.problems.append((key, "unknown argument type \"%s\" (the types are int, double, char_string "
                                           "and bool, case-sensitive)" % text))
        c.name = self._require(ini, "COMMANDS", command_key(index, "name"))
        c.id = parse_decimal(self._require(ini, "COMMANDS", command_key(index, "id")))
        c.fmt = self._require(ini, "COMMANDS", command_key(index, "fmt"))
        if c.id not in self.by_id:
            c.kept = True
            self.by_id[c.id] = c
        self.records.append(c)

    def _read_commands(self, ini):
        # Every index without a key of its own reads alike (all absent): after the first of them only
        # the indices the file names can add anything, so a huge count costs no more than the file.
        section = ini.section("COMMANDS")
        named = sorted({i for i in (_index_of_key(e.key) for e in (section.entries if section else [])) if i is not None})
        i, absent_read = 0, False
        while i < self.count:
            self._read_command(ini, i)
            at = bisect.bisect_left(named, i)
            if at == len(named) or named[at] != i:
                absent_read = True
            if not absent_read:
                i += 1
                continue
            at = bisect.bisect_right(named, i)
            if at == len(named):
                break
            i = named[at]

    def command(self, cmd_id):
        """The record kept for an id, or None."""
        return self.by_id.get(cmd_id)

    def command_named(self, name):
        """The record a lookup by name gives (the largest id carrying it), or None."""
        cid = self.by_name.get(name)
        return None if cid is None else self.by_id[cid]
