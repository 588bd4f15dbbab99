#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (fuzz/corpus/<target>/) from the cases of the test suite: the
decoders' message tables, the loader's and reader's files, the formatter's definitions, the resend
cache's texts, the scenario reader's statements and the host tool's script lines. Run it again after
adding cases; the files are committed so that the suite needs no Python."""
import hashlib
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus")


def c_strings(path):
    """The C string literals of a test file, escapes decoded (adjacent literals stay separate)."""
    text = open(os.path.join(ROOT, path), encoding="utf-8").read()
    out = []
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', text):
        s = m.group(1)
        s = re.sub(r'\\x([0-9a-fA-F]{2})', lambda x: chr(int(x.group(1), 16)), s)
        s = s.replace('\\r', '\r').replace('\\n', '\n').replace('\\t', '\t').replace('\\"', '"').replace('\\\\', '\\')
        out.append(s)
    return out


def write(target, data):
    os.makedirs(os.path.join(OUT, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(OUT, target, name), "wb") as f:
        f.write(data)


def report(text):
    return (b"\x00" + text.encode("latin-1"))[:61].ljust(61, b"\x00")


# Decoders: each message of the tests as a Korvan and a Pelidor report, and one session that mixes
# limits, the cell and time between them.
messages = sorted({s for f in ("tests/decoders/korvan_decoder_test.cpp", "tests/decoders/pelidor_decoder_test.cpp",
                               "tests/decoders/report_test.cpp") for s in c_strings(f) if "," in s or s in ("", "*")})
session = b""
for i, m in enumerate(messages):
    write("report_dispatch", b"\x00" + report(m))
    write("report_dispatch", b"\x01" + report(m))
    session += bytes([i % 2]) + report(m)
    if i % 7 == 0:
        session += b"\x02" + struct.pack("<ii", 120 + i, 80 - i) + b"\x03" + struct.pack("<i", i) + b"\x04" + struct.pack("<H", 4500)
write("report_dispatch", session)

# Profile reader and loader: the definition files of the examples and the tests, read with a few keys.
inis = [open(os.path.join(ROOT, "examples", n), encoding="latin-1").read() for n in ("korvan.ini", "pelidor.ini", "demo.ini")]
inis += [s for f in ("tests/commands/registry_test.cpp", "tests/platform/profile_test.cpp") for s in c_strings(f) if "[" in s or "=" in s]
for i, ini in enumerate(inis):
    for section, key in (("TARGET", "name"), ("COMMANDS", "cmd_000_fmt"), ("A", "alpha")):
        write("profile_loader", bytes([63 + i % 30]) + f"{section}\n{key}\n{ini}".encode("latin-1"))

# Formatting: the formatter tests' templates with each argument shape.
templates = [s for s in c_strings("tests/link/format_test.cpp") if "<arg" in s] or ["BP,<arg0>,<arg1>"]
for i, fmt in enumerate(templates):
    fmtb = fmt.encode("latin-1")[:63]
    for types in ((1, 1, 0, 0), (2, 0, 0, 0), (3, 4, 0, 0), (1, 2, 3, 4)):
        count = sum(1 for t in types if t)
        head = b"\x00" + struct.pack("<i", 10 + i) + bytes([count]) + bytes(types) + bytes([len(fmtb)]) + fmtb + b"\x0f"
        args = struct.pack("<i", -120).ljust(64, b"\x00") + struct.pack("<d", 2.5).ljust(64, b"\x00")
        args += b"label".ljust(64, b"\x00") + b"\x01".ljust(64, b"\x00")
        write("command_format", head + args)
# Values that must never be read as a template or end a command: a placeholder, a "#", a control byte,
# and two strings that together outgrow a report.
for values in ((b"<arg1>", b"Q"), (b"1", b"2#BP,300,200"), (b"bell\x07", b"x"), (b"a" * 55, b"b" * 55)):
    fmtb = b"AIR<arg0>,<arg1>"
    head = b"\x00" + struct.pack("<i", 7) + bytes([2]) + bytes((3, 3, 0, 0)) + bytes([len(fmtb)]) + fmtb + b"\x03"
    write("command_format", head + b"".join(v.ljust(64, b"\x00") for v in values) + bytes(128))

# Resend keys: the cache tests' texts, one a line, and all of them in one input.
texts = [s for s in c_strings("tests/link/resend_cache_test.cpp") if "," in s or s.endswith("#")]
for t in texts:
    write("resend_key", t)
write("resend_key", "\n".join(texts))

# Scenarios: the example scenario, and each statement of the scenario tests alone and all together.
write("sim_scenario", open(os.path.join(ROOT, "examples", "cpr.scenario"), encoding="latin-1").read())
lines = [s for s in c_strings("tests/sim/scenario_test.cpp") if re.match(r"\s*(model|version|heartbeat|interval|at|every|on|#)", s)]
for s in lines:
    write("sim_scenario", s)
write("sim_scenario", "".join(s if s.endswith("\n") else s + "\n" for s in lines))

# Scripts: the demo script, the run tests' lines, and a definition text before a NUL.
write("script_parser", open(os.path.join(ROOT, "examples", "demo.script"), encoding="latin-1").read())
script_lines = [s for s in c_strings("tests/tools/run_test.cpp") if s.endswith("\n") and not s.startswith("[")]
for s in script_lines:
    write("script_parser", s)
write("script_parser", "".join(script_lines))
# A word in quotes, closed, where Tab is pressed: nothing is offered for it.
write("script_parser", '""\nLABEL x "T"\nhelp ""\n')
write("script_parser", inis[0] + "\0" + open(os.path.join(ROOT, "examples", "demo.script"), encoding="latin-1").read())
# Raw texts, and trace lines (the same target reads every line as one).
for s in c_strings("tests/tools/trace_tools_test.cpp"):
    if s.startswith("raw") or "\nraw " in s:
        write("script_parser", s)
write("script_parser", "\n".join([
    '{"kind":"header","format":1,"library":"0.9.0","os":"linux","definitions":"k.ini","model":"Korvan",'
    '"address":"pipe:/tmp/cu.sock","pacing":"default","start":"2026-12-25T21:00:00.123456Z"}',
    '{"t":0.000100,"kind":"open","device":"pipe:/tmp/cu.sock"}',
    '{"t":0.001000,"kind":"queued","text":"BP,120,80#","id":7}',
    '{"t":0.002000,"kind":"out","text":"BP,120,80#","hex":"0042502c3132302c383023' + "00" * 50 + '"}',
    '{"t":0.003000,"kind":"in","text":"3,C,150\\u0001","hex":"00332c432c31353001' + "00" * 52 + '"}',
    '{"t":0.003001,"kind":"event","code":1100,"name":"EV_PRESSURE","value":150}',
    '{"t":0.004000,"kind":"log","text":"a \\"quoted\\" line","later":{"a":[1,true,null]}}',
    '{"t":0.005000,"kind":"dropped","count":3}',
    '{"t":0.006000,"kind":"closed"}',
]) + "\n")

# Traces: a recorded session of every kind, each line alone after its header, the session twice in one
# file, and a few broken ones.
def trace_report(t, kind, text):
    return '{"t":%.6f,"kind":"%s","text":"%s","hex":"%s"}' % (t, kind, text, report(text).hex())


replay_header = ('{"kind":"header","format":1,"library":"0.9.0","os":"linux","definitions":"/x/korvan.ini",'
                 '"model":"Korvan","address":"sim:korvan","pacing":"default","start":"2026-12-25T21:00:00.123456Z"}')
replay_lines = [
    '{"t":0.000120,"kind":"open","device":"simulated CU korvan"}',
    '{"t":0.000150,"kind":"queued","text":"SMD,7#"}',
    trace_report(0.001, "out", "SMD,7#VER?#"),
    trace_report(0.002, "in", "1,VER,K2.1"),
    '{"t":0.002100,"kind":"event","code":1145,"name":"EV_LINK_UP","value":0}',
    '{"t":0.300000,"kind":"queued","text":"BP,120,80#","id":12}',
    trace_report(0.301, "out", "BP,120,80#"),
    trace_report(0.500, "in", "2,C,120,80"),
    '{"t":0.600000,"kind":"log","text":"sendReport: \\"x\\" \\u0007 \\ud83d\\ude00"}',
    '{"t":0.700000,"kind":"later","nested":{"a":[1,2.5e3,true,null,{"b":"c"}]}}',
    '{"t":0.800000,"kind":"dropped","count":4}',
    '{"t":0.900000,"kind":"closed"}',
]
replay_trace = replay_header + "\n" + "\n".join(replay_lines) + "\n"
write("trace_parser", replay_trace)
write("trace_parser", replay_trace + replay_trace)
for line in replay_lines:
    write("trace_parser", replay_header + "\n" + line + "\n")
for broken in ('{"kind":"header","format":2}\n', replay_header + '\n{"t":1.0}\n', replay_trace[:-40],
               replay_header + '\n{"t":2.0,"kind":"closed"}\n{"t":1.0,"kind":"closed"}\n'):
    write("trace_parser", broken)

# Trace lines: a header, then operations (0/1 a report out/in, 2 an event, 3 a logged line, 4 a queued
# text with or without an id, 5 an opening or a closing): the trace tests' texts, and bytes that must be
# escaped, in every kind of line.
trace_header = b"examples/korvan.ini\nKorvan\npipe:/tmp/cu.sock\n\x01"
trace_ops = [
    b"\x00" + report("SMD,7#"), b"\x01" + report("1,VER,K2.1"), b"\x01" + report('A"\\\x01\xff\x00B'),
    b"\x02" + struct.pack("<ii", 1145, 0), b"\x02" + struct.pack("<ii", 1145, 0x01020304), b"\x02" + struct.pack("<ii", -7, -1),
    b"\x03recvCB: Read buffer too small (ERROR_MORE_DATA)\n", b"\x03caf\xc3\xa9 \xff\x7f\t\n",
    b"\x04M,7#\n\x01" + struct.pack("<i", 12), b"\x04VER?#\n\x00", b"\x0dpipe:\\\\.\\pipe\\cu\n", b"\x05",
]
for op in trace_ops:
    write("trace_lines", trace_header + op)
write("trace_lines", trace_header + b"".join(trace_ops))
write("trace_lines", trace_header + b"".join(trace_ops) * 40)  # more than the copy holds: drops
write("trace_lines", b"\xff" * 3000 + b"\n" + b"\x00" * 3000)

# serve's requests: the bodies of the serve tests (commands, methods, raw texts, bad ones), and request
# heads as NUL-separated pieces (method, path, header token, query token, origin, host, Sec-Fetch-Site,
# type, length; "=" stands for the right token).
for body in ['{"name":"BPSET","args":[120,80]}', '{"name":"LEVEL","args":[1.5,true,"a b"]}',
             '{"name":"SetBP","args":[120,80]}', '{"text":"BP,120,80#"}', '{"name":"AIR","args":{}}',
             '"\\ud83d\\ude00"', '[[[[1,2],{"a":null}]]]', '{"name":"BPSET","args":[120.5,1e400]}',
             '{"text":"a\x01#"}', '{"text":"\\x"}', '["\\ud800\\u0041"]', '{"args":[-012, 0.5e+1]}', '"\\u00g0"']:
    write("serve_request", body)
for head in ["P\0/api/raw\0=\0\0http://h:1\0h:1\0same-origin\0application/json\0xx",
             "G\0/api/stream\0\0=\0", "P\0/api/raw\0=\0\0http://evil\0h:1\0cross-site\0text/plain\0x",
             "P\0/api/command\0\0=\0\0\0\0application/json; charset=utf-8\0abc"]:
    write("serve_request", head)

# The bridge's delivery: a buffer size, then operations (0/1 events, 2 a turn, 3 the broker away or back,
# 4 acknowledgements on or off, 5 some acknowledged by hand, 6 time passing, 7 a refused publish).
EV, TURN, FLIP, ACKS, ACK, TIME, REFUSE = 0x38, 2, 3, 4, 5 + 8 * 3, 6 + 8 * 31, 7
restart = [TURN, TURN] + [EV, TURN] * 8 + [FLIP, TURN] + [EV] * 12 + [FLIP, ACKS] + [TIME, TURN] * 6 + [EV, TURN] * 12
write("bridge_delivery", bytes([18] + restart + [ACKS, TURN, TURN]))
write("bridge_delivery", bytes([3] + [TURN, EV, ACK, TURN, REFUSE, EV, TURN, FLIP, EV, EV, FLIP, TIME, TURN] * 6))
write("bridge_delivery", bytes([40] + [TURN, ACKS, EV, TURN, FLIP, TIME, TURN, FLIP, TIME, TURN, EV] * 10))

# The own MQTT client's packets: a bound (255: the client's own), piece sizes, then what a broker sends.
def mqtt(*hexes):
    return bytes.fromhex("".join(hexes))
CONNACK, PINGRESP = "20020000", "d000"
PUBLISH_QOS1 = "3215" "000b" + b"cuif/u1/cmd".hex() + "0102" + b'{"raw":"A#"}'.hex()[:12]
write("mqtt_packets", bytes([255, 3, 1, 7, 2]) + mqtt(CONNACK, PUBLISH_QOS1, "40020001", "90030001" "01", PINGRESP))
write("mqtt_packets", bytes([255, 0]) + mqtt("3d", "c8", "01") + b"x" * 200)  # a two-byte length
write("mqtt_packets", bytes([16, 1, 3]) + mqtt("30", "ffffff7f"))  # over the bound
write("mqtt_packets", bytes([255, 0]) + mqtt("30ffffffff01", "60020001", "41020001", "3600", "f000"))
write("mqtt_packets", bytes([255, 2, 5, 9]) + mqtt("102f00044d51545404ec000a0007", b"cuif-u1".hex(), "000d",
                                                   b"cuif/u1/state".hex(), "0003", b"off".hex(), "0002", b"u1".hex(),
                                                   "0002", b"pw".hex(), "8210" "0005" "000b", b"cuif/u1/cmd".hex(), "01"))
