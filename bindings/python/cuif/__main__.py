"""python3 -m cuif events | check FILE.ini: the event table, and a definition file linted as the library's
loader reads it (check asks the library for its reading of the file; events needs no library)."""
import re
import sys

from ._tables import EVENT_TABLE
from .definitions import ABSENT, MAX_ARGS, VALUE_MAX, Definitions, IniFile, command_key, lower_ascii
from .errors import CuifError

EXIT_OK, EXIT_PROBLEMS, EXIT_USAGE = 0, 1, 2
USAGE = """usage: python3 -m cuif events
       python3 -m cuif check FILE.ini

events   the table of event codes, names and descriptions
check    lints a definition file as the library reads it (it loads the library): missing keys, unknown argument
         types, dropped duplicate ids, names carried by several ids, placeholders without arguments and
         arguments without placeholders, values cut at 63 characters, type keys never read.
         Exit status: 0 no problem, 1 problems found, 2 bad usage or unreadable file."""


def print_events(out=sys.stdout):
    out.write("%-6s %-16s %s\n" % ("code", "name", "description"))
    for code, name, description in EVENT_TABLE:
        out.write("%-6d %-16s %s\n" % (code, name, description))


def problems_of(defs):
    """(key, message) for everything the file gives that is probably not meant: the library loader's reasons
    for failing, then notes on the records it read and on the text as written."""
    found = list(defs.problems)
    ini = IniFile.read(defs.path) or IniFile()
    for section in ("TARGET", "COMMANDS"):
        s = ini.section(section)
        for e in s.entries if s else []:
            if len(e.value.split("\0", 1)[0]) > VALUE_MAX:
                found.append((e.key, "value of %d characters; only the first 63 are read (\"%s\")"
                              % (len(e.value), e.value[:VALUE_MAX])))
    for c in defs.records:
        n = len(c.arg_type_names)
        for k in range(n + 1, 10):
            key = command_key(c.index, "arg%d_type" % k)
            if ini.find("COMMANDS", key) is not None:
                why = "a command has at most four arguments" if n == MAX_ARGS else \
                    "%s is absent, so the argument list ends there" % command_key(c.index, "arg%d_type" % n)
                found.append((key, "never read: " + why))
        if not c.kept:
            holder = defs.by_id[c.id]
            found.append((command_key(c.index, "id"), "id %d is already used by %s (%s); this record (%s) is dropped"
                          % (c.id, "cmd_%03d" % holder.index, holder.name, c.name)))
        if c.fmt == ABSENT:
            continue
        placeholders = {int(d) for d in re.findall(r"<arg([0-9])>", c.fmt)}
        for k in sorted(placeholders):
            if k >= n:
                found.append((command_key(c.index, "fmt"), "placeholder <arg%d> has no declared argument; it is sent as written" % k))
        for k in range(n):
            if k not in placeholders:
                found.append((command_key(c.index, "arg%d_type" % k), "argument %d has no placeholder <arg%d> in %s; its "
                              "value is never written" % (k, k, command_key(c.index, "fmt"))))
    shared = {}
    for cid in sorted(defs.by_id):
        r = defs.by_id[cid]
        if r.name != ABSENT:
            shared.setdefault(r.name, []).append(r)
    for name, records in shared.items():
        if len(records) > 1:
            ids = ", ".join("%d (cmd_%03d)" % (r.id, r.index) for r in records)
            found.append((command_key(records[-1].index, "name"), "name \"%s\" is carried by ids %s; a lookup by name gives %d"
                          % (name, ids, records[-1].id)))
    return found


def check(path, out=sys.stdout):
    try:
        defs = Definitions(path)
    except CuifError as e:
        sys.stderr.write("python3 -m cuif check: %s\n" % e)
        return EXIT_USAGE
    if not defs.readable:
        sys.stderr.write("python3 -m cuif check: cannot read %s (missing, unreadable or not a regular file)\n" % path)
        return EXIT_USAGE
    problems = problems_of(defs)
    for key, message in problems:
        out.write("%s:%s: %s\n" % (path, key, message))
    kept = len(defs.by_id)
    summary = "no problems" if not problems else "%d problem%s" % (len(problems), "" if len(problems) == 1 else "s")
    model = defs.target_name if defs.target_name in ("Korvan", "Pelidor") else "no model"
    out.write("%s: %s; target %s (%s), %d command%s, vid %s, pid %s%s\n" % (
        path, summary, defs.target_name, model, kept, "" if kept == 1 else "s", defs.vid, defs.pid,
        "" if defs.ok else "; the library's loader fails on it, so cuif_init returns 0"))
    return EXIT_OK if not problems else EXIT_PROBLEMS


def main(argv):
    if len(argv) == 1 and argv[0] == "events":
        print_events()
        return EXIT_OK
    if len(argv) == 2 and argv[0] == "check":
        return check(argv[1])
    if argv and lower_ascii(argv[0]) in ("-h", "--help", "help"):
        print(USAGE)
        return EXIT_OK
    sys.stderr.write(USAGE + "\n")
    return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
