#!/usr/bin/env python3
"""Writes the bindings' event and slot tables from the public headers.

The event table comes from include/cuif/events.h (the EV_ codes and the rows of cuif_event_table), the
slot table from include/cuif/impersonator.h (the virtual methods of CManikinComImpersonator, in
declaration order). Both go into bindings/python/cuif/_tables.py and into the marked region of
bindings/dotnet/Cuif.cs.

    gen_tables.py            rewrite the checked-in tables
    gen_tables.py --check    regenerate into a temporary directory and fail when a table differs
"""
import argparse
import difflib
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EVENTS_H = os.path.join("include", "cuif", "events.h")
IMPERSONATOR_H = os.path.join("include", "cuif", "impersonator.h")
PYTHON_TABLES = os.path.join("bindings", "python", "cuif", "_tables.py")
DOTNET_SOURCE = os.path.join("bindings", "dotnet", "Cuif.cs")
BEGIN_MARK = "// BEGIN GENERATED TABLES"
END_MARK = "// END GENERATED TABLES"

# How a binding passes each parameter type of the older interface. Anything else (VARIANT, SAFEARRAY**,
# a BSTR passed in, an object pointer) is not callable through the bindings.
PARAM_KINDS = {
    "int": "i32",
    "LONG": "i32",
    "short": "i16",
    "unsigned char": "u8",
    "short*": "out_i16",
    "int*": "out_i32",
    "LONG*": "out_i32",
    "unsigned short**": "out_bstr",
}
CSHARP_KINDS = {
    "i32": "ParamKind.I32",
    "i16": "ParamKind.I16",
    "u8": "ParamKind.U8",
    "out_i16": "ParamKind.OutI16",
    "out_i32": "ParamKind.OutI32",
    "out_bstr": "ParamKind.OutBstr",
    "unsupported": "ParamKind.Unsupported",
}


class HeaderError(Exception):
    pass


def c_string(literal):
    """The text of a C string literal's body (the escapes the headers use: \\" \\\\ \\n \\t)."""
    escapes = {'"': '"', "\\": "\\", "n": "\n", "t": "\t", "'": "'"}

    def unescape(m):
        if m.group(1) not in escapes:
            raise HeaderError("unsupported escape \\%s in %r" % (m.group(1), literal))
        return escapes[m.group(1)]

    return re.sub(r"\\(.)", unescape, literal)


def read_events(text):
    """(codes, rows): the EV_ macros by name, and the table rows (code, name, description) in order."""
    codes = {}
    for name, value in re.findall(r"^\s*#define\s+(EV_\w+)\s+(\w+)", text, re.M):
        if value.isdigit():
            codes[name] = int(value)
        elif value in codes:
            codes[name] = codes[value]
        else:
            raise HeaderError("%s: %s is defined as %s, which is no earlier event code" % (EVENTS_H, name, value))
    body = re.search(r"cuif_event_table\s*\([^)]*\)\s*\{.*?table\[\]\s*=\s*\{(.*?)\n\s*\};", text, re.S)
    if not body:
        raise HeaderError("%s: the table of cuif_event_table was not found" % EVENTS_H)
    rows = []
    string = r'"((?:[^"\\]|\\.)*)"'
    for m in re.finditer(r"\{\s*(\w+)\s*,\s*" + string + r"\s*,\s*" + string + r"\s*\}", body.group(1)):
        macro = m.group(1)
        if macro not in codes:
            raise HeaderError("%s: the table row %r uses %s, which is not defined" % (EVENTS_H, m.group(2), macro))
        rows.append((codes[macro], c_string(m.group(2)), c_string(m.group(3))))
    if not rows:
        raise HeaderError("%s: the event table has no rows" % EVENTS_H)
    leftover = re.sub(r"\{[^{}]*\}\s*,?", "", body.group(1)).strip()
    if leftover:
        raise HeaderError("%s: cannot read this part of the event table: %r" % (EVENTS_H, leftover[:60]))
    return codes, rows


def read_slots(text):
    """The virtual methods of CManikinComImpersonator in slot order: (slot, name, ((type, name, kind), ...))."""
    body = re.search(r"class\s+CUIF_API\s+CManikinComImpersonator\s*\{(.*?)\n\s*(?:protected|private)\s*:", text, re.S)
    if not body:
        raise HeaderError("%s: the class CManikinComImpersonator was not found" % IMPERSONATOR_H)
    slots = []
    decl = re.compile(r"(?:/\*\s*(\d+)\s*\*/\s*)?virtual\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;", re.S)
    for m in decl.finditer(body.group(1)):
        numbered, result, name, params = m.groups()
        slot = len(slots)
        if numbered is not None and int(numbered) != slot:
            raise HeaderError("%s: %s is marked slot %s but is virtual method number %d" % (IMPERSONATOR_H, name, numbered, slot))
        if result != "LONG":
            raise HeaderError("%s: %s returns %s; every method returns LONG" % (IMPERSONATOR_H, name, result))
        parsed = []
        for param in [p.strip() for p in params.split(",") if p.strip()]:
            pm = re.fullmatch(r"(.*?[\s*])(\w+)", param)
            if not pm:
                raise HeaderError("%s: cannot read parameter %r of %s" % (IMPERSONATOR_H, param, name))
            ctype = re.sub(r"\s*\*", "*", " ".join(pm.group(1).split())).strip()
            parsed.append((ctype, pm.group(2), PARAM_KINDS.get(ctype, "unsupported")))
        slots.append((slot, name, tuple(parsed)))
    if not slots:
        raise HeaderError("%s: no virtual method found" % IMPERSONATOR_H)
    return slots


def python_tables(codes, rows, slots):
    out = [
        "# Generated by bindings/gen_tables.py from %s and %s; do not edit." % (EVENTS_H.replace(os.sep, "/"), IMPERSONATOR_H.replace(os.sep, "/")),
        "# Regenerate with: python3 bindings/gen_tables.py",
        "",
        "# The event codes by their C names.",
    ]
    for name, code in codes.items():
        out.append("%s = %d" % (name, code))
    out += ["", "# (code, name, description) in the order of cuif_event_table.", "EVENT_TABLE = ("]
    for code, name, desc in rows:
        out.append("    (%d, %r, %r)," % (code, name, desc))
    out += [")", "", "# (slot, method, ((C type, parameter, kind), ...)) for every virtual method, in slot order.", "SLOT_TABLE = ("]
    for slot, name, params in slots:
        out.append("    (%d, %r, (%s))," % (slot, name, "".join("(%r, %r, %r), " % p for p in params).rstrip(" ")))
    out += [")", ""]
    return "\n".join(out)


def csharp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t") + '"'


def csharp_region(codes, rows, slots, indent="    "):
    i1, i2, i3 = indent, indent * 2, indent * 3
    out = [
        BEGIN_MARK + " (bindings/gen_tables.py, from %s and %s; do not edit)" % (EVENTS_H.replace(os.sep, "/"), IMPERSONATOR_H.replace(os.sep, "/")),
        i1 + "/// <summary>The event codes by their C names.</summary>",
        i1 + "public static class EventCodes",
        i1 + "{",
    ]
    for name, code in codes.items():
        out.append(i2 + "public const int %s = %d;" % (name, code))
    out += [i1 + "}", "", i1 + "internal static class Tables", i1 + "{",
            i2 + "/// <summary>(code, name, description) in the order of cuif_event_table.</summary>",
            i2 + "internal static readonly EventInfo[] EventTable =", i2 + "{"]
    for code, name, desc in rows:
        out.append(i3 + "new EventInfo(%d, %s, %s)," % (code, csharp_string(name), csharp_string(desc)))
    out += [i2 + "};", "", i2 + "/// <summary>Every virtual method of the older interface, in slot order.</summary>",
            i2 + "internal static readonly SlotInfo[] SlotTable =", i2 + "{"]
    for slot, name, params in slots:
        kinds = ", ".join(CSHARP_KINDS[p[2]] for p in params)
        decl = ", ".join("%s %s" % (p[0], p[1]) for p in params)
        out.append(i3 + "new SlotInfo(%d, %s, %s, new ParamKind[] { %s })," % (slot, csharp_string(name), csharp_string(decl), kinds) if kinds
                   else i3 + "new SlotInfo(%d, %s, %s, new ParamKind[0])," % (slot, csharp_string(name), csharp_string(decl)))
    out += [i2 + "};", i1 + "}", i1 + END_MARK]
    return "\n".join(out)


def with_region(source, region, path):
    begin = source.find(BEGIN_MARK)
    end = source.find(END_MARK)
    if begin < 0 or end < begin:
        raise HeaderError("%s: the lines %r and %r that mark the tables are missing" % (path, BEGIN_MARK, END_MARK))
    return source[:begin] + region + source[end + len(END_MARK):]


def generate(root, out_root):
    with open(os.path.join(root, EVENTS_H), encoding="utf-8") as f:
        codes, rows = read_events(f.read())
    with open(os.path.join(root, IMPERSONATOR_H), encoding="utf-8") as f:
        slots = read_slots(f.read())
    with open(os.path.join(root, DOTNET_SOURCE), encoding="utf-8", newline="") as f:
        dotnet = with_region(f.read(), csharp_region(codes, rows, slots), DOTNET_SOURCE)
    outputs = {PYTHON_TABLES: python_tables(codes, rows, slots), DOTNET_SOURCE: dotnet}
    for rel, text in outputs.items():
        path = os.path.join(out_root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    return list(outputs)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="fail when a checked-in table differs from its header")
    parser.add_argument("--root", default=ROOT, help="the source tree (default: this script's)")
    args = parser.parse_args(argv)
    try:
        if not args.check:
            for rel in generate(args.root, args.root):
                print("wrote " + rel)
            return 0
        with tempfile.TemporaryDirectory() as tmp:
            stale = 0
            for rel in generate(args.root, tmp):
                with open(os.path.join(tmp, rel), encoding="utf-8", newline="") as f:
                    want = f.read().splitlines(keepends=True)
                try:
                    with open(os.path.join(args.root, rel), encoding="utf-8", newline="") as f:
                        have = f.read().splitlines(keepends=True)
                except OSError:
                    have = []
                if have != want:
                    stale += 1
                    sys.stdout.writelines(difflib.unified_diff(have, want, rel + " (checked in)", rel + " (from the headers)"))
            if stale:
                print("%d table file(s) differ from the headers; run python3 bindings/gen_tables.py" % stale)
                return 1
            print("the tables match the headers")
            return 0
    except (HeaderError, OSError) as e:
        print("gen_tables.py: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
