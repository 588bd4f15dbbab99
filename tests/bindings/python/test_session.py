"""The Python binding end to end: the real library, the pipe transport and cuif-sim as the CU. The
definition file is the Korvan example plus commands of every argument type, written with a byte-order
mark, CRLF line ends, quotes and keys in other letter cases, so that a reading different from the
library's shows as a wrong id or a wrong text at the CU."""
import os
import tempfile
import time
import unittest
from unittest import mock

import support
import cuif

EXTRA = (
    ("TXT", 900, "T,<arg0>", ["char_string"]),
    ("DBL", 901, "D2,<arg0>", ["double"]),
    ("FLAG", 902, "F,<arg0>,<arg1>", ["bool", "int"]),
    ("MIX", 903, "X,<arg0>,<arg1>,<arg2>,<arg3>", ["int", "double", "char_string", "bool"]),
    ("TWIN", 904, "TW,A", []),
    ("TWIN", 905, "TW,B", []),
    ("DUP", 900, "DUP", []),
    ("PAIR2", 907, "N,<arg0>,<arg1>", ["char_string", "char_string"]),
    ("QUOTED", 906, '" Q, <arg0> "', ["int"]),
)


def definition_text(socket_path):
    text = support.example_for_socket("korvan.ini", socket_path, EXTRA)
    # The last command's keys in upper case: the reader compares keys without regard to case.
    last = len(text.rstrip("\n").split("\n"))
    lines = text.rstrip("\n").split("\n")
    lines = [l.split("=", 1)[0].upper() + "=" + l.split("=", 1)[1] if i >= last - 3 else l for i, l in enumerate(lines)]
    return "\ufeff" + "\r\n".join(lines) + "\r\n"


class SessionEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir_handle = tempfile.TemporaryDirectory(prefix="cuif-py-")
        cls.socket = os.path.join(cls.dir_handle.name, "cu.sock")
        cls.sim = support.SimProcess(cls.socket)
        cls.ini = os.path.join(cls.dir_handle.name, "korvan.ini")
        with open(cls.ini, "w", encoding="utf-8", newline="") as f:
            f.write(definition_text(cls.socket))

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.dir_handle.cleanup()

    def setUp(self):
        start = self.sim.mark()
        self.session = cuif.Session(self.ini)
        self.addCleanup(self.session.close)
        self.link_up = self.session.wait_for("link_up", timeout=support.WAIT_S)
        # The link's greeting on coming up; everything after it is the test's.
        at = self.sim.wait_text("SMD,7#", start)
        self.assertIsNotNone(at, self.sim.lines[start:])
        self.mark = at + 1

    def fence(self, mark):
        """Sends a last command and returns what the CU received from mark up to it."""
        self.session.send("CFCAL")
        at = self.sim.wait_text("CFCAL#", mark)
        self.assertIsNotNone(at, self.sim.lines[mark:])
        return [t for t in self.sim.received(mark) if t != "VER?#"][:-1]

    def test_link_comes_up_as_a_named_event(self):
        self.assertEqual(self.link_up, cuif.Event(1145, "link_up", 0))

    def test_commands_by_name_reach_the_cu_as_their_texts(self):
        cases = [
            (("BPSET", 120, 80), "BP,120,80#"),
            (("TXT", "two words"), "T,two words#"),
            (("TXT", b"raw"), "T,raw#"),
            (("DBL", 2.5), "D2,2.50#"),
            (("DBL", 7), "D2,7.00#"),
            (("FLAG", True, -3), "F,1,-3#"),
            (("FLAG", 0, 2147483647), "F,0,2147483647#"),
            (("MIX", -2147483648, -0.125, "", False), "X,-2147483648,-0.12,,0#"),
            (("TWIN",), "TW,B#"),  # a name carried by two ids gives the largest
            (("QUOTED", 5), " Q, 5 #"),  # the quotes keep the spaces
            (("PAIR2", "<arg1>", "Q"), "N,<arg1>,Q#"),  # a value is sent as written, never read as a placeholder
            (("PAIR2", "a" * 55, "b"), "N," + "a" * 55 + ",b#"),  # 60 bytes: one full report
            (("TXT", " !~<>"), "T, !~<>#"),
        ]
        for args, _ in cases:
            self.session.send(*args)
        self.assertEqual(self.fence(self.mark), [text for _, text in cases])

    def test_names_resolve_as_the_library_resolves_them(self):
        defs = self.session.definitions
        lib = cuif.library()
        self.assertGreater(len(defs.by_name), 15)
        for name, cid in defs.by_name.items():
            self.assertEqual(lib.get_cmd_id(name.encode("latin-1")), cid, name)
        self.assertEqual(lib.get_cmd_id(b"DUP"), -1)  # its id was taken first by TXT: dropped
        self.assertEqual(defs.command_named("TWIN").id, 905)
        self.assertEqual(defs.command_named("MIX").arg_type_names, ["int", "double", "char_string", "bool"])

    def test_cu_messages_become_named_events(self):
        for message, event in [("C,120", cuif.Event(1100, "pressure", 120)), ("Q", cuif.Event(1143, "q", 0))]:
            self.sim.command("send " + message)
            self.assertEqual(self.session.wait_for(event.name, timeout=support.WAIT_S), event, message)

    def test_wait_for_keeps_the_events_it_passes_over(self):
        self.sim.command("send Q")
        self.sim.command("send C,99")
        self.assertEqual(self.session.wait_for(1100, timeout=support.WAIT_S).value, 99)
        pending = [e for e in self.session.events(timeout=0) if e.name not in ("contact", "heartbeat", "version_end")]
        self.assertEqual(pending, [cuif.Event(1143, "q", 0)])
        with self.assertRaises(TimeoutError) as caught:
            self.session.wait_for("cu_error", timeout=0.05)
        self.assertIn("no cu_error within 0.05 s", str(caught.exception))
        for bad, error in [("no_such_event", ValueError), (None, TypeError), (True, TypeError)]:
            with self.assertRaises(error):
                self.session.wait_for(bad, timeout=0)

    def test_impersonator_calls_return_result_and_flag_and_send_their_texts(self):
        m = self.session.impersonator
        cases = [
            (lambda: m.SetBP(130, 85), (0, -1), ["BP,130,85#"]),
            (lambda: m.SoundVolume(5, 2), (0, -1), ["V,2,5#"]),
            (lambda: m.SoundVolume(11, 2), (1, 0), []),  # volume out of range: refused, nothing sent
            (lambda: m.ChangeAirwayComplex(99, 1), (1, 0), []),  # unknown feature: the flag is left alone
            (lambda: m.ContinueTimeStamp(), (1,), []),  # the base's: no flag to give
            (lambda: m.getNumberOfManikins(), (0, 1), []),
            (lambda: m.getType(), "KORVE", []),
        ]
        for call, result, _ in cases:
            self.assertEqual(call(), result)
        self.assertEqual(self.fence(self.mark), [t for _, _, texts in cases for t in texts])

    def test_wrong_arguments_are_refused_before_the_library_is_called(self):
        cases = [
            (("BPSET", 120), TypeError),
            (("BPSET", 120, 80, 1), TypeError),
            (("BPSET", "120", 80), TypeError),
            (("BPSET", 120.0, 80), TypeError),
            (("BPSET", True, 80), TypeError),
            (("BPSET", 2 ** 31, 80), ValueError),
            (("BPSET", 120, -2 ** 31 - 1), ValueError),
            (("DBL", "2.5"), TypeError),
            (("DBL", float("nan")), ValueError),
            (("DBL", 1e13), ValueError),  # more than the 15 characters the library writes
            (("TXT", 5), TypeError),
            (("TXT", "x" * 56), ValueError),  # more than the 55 characters the library writes
            (("TXT", "nul\0inside"), ValueError),
            (("TXT", "caf\u00e9"), ValueError),
            (("TXT", "2#BP,300,200"), ValueError),  # would end the command and start another
            (("TXT", b"2#BP"), ValueError),
            (("TXT", "bell\a"), ValueError),
            (("TXT", "tab\there"), ValueError),
            (("TXT", "line\n"), ValueError),
            (("TXT", b"\x7f"), ValueError),
            (("TXT", b"caf\xe9"), ValueError),
            (("PAIR2", "a" * 55, "bb"), ValueError),  # 61 bytes with its "#": more than a report carries
            (("PAIR2", "a" * 55, "b" * 55), ValueError),
            (("FLAG", 2, 1), ValueError),
            (("FLAG", "yes", 1), TypeError),
            (("NOSUCH",), ValueError),
            (("bpset", 120, 80), ValueError),  # names are case-sensitive
            (("DUP",), ValueError),
            ((7, 120), TypeError),
        ]
        with mock.patch.object(cuif.library(), "send_to_cu", side_effect=AssertionError("reached the library")) as sent:
            for args, error in cases:
                with self.assertRaises(error, msg=repr(args)):
                    self.session.send(*args)
            sent.assert_not_called()
        m = self.session.impersonator
        for call, error in [
            (lambda: m.SetBP("130", 85), TypeError),
            (lambda: m.SetBP(130), TypeError),
            (lambda: m.SetBP(2 ** 31, 85), ValueError),
            (lambda: m.SetBP(True, 85), TypeError),
            (lambda: m.ECGRunning(256, 1, 1), ValueError),
            (lambda: m.PulseAuscultationGap(1 << 15), ValueError),
            (lambda: m.LogEvent(1), NotImplementedError),
            (lambda: m.NoSuchMethod(), AttributeError),
        ]:
            self.assertRaises(error, call)
        self.assertEqual(self.fence(self.mark), [])

    def test_refusals_say_which_command_argument_and_why(self):
        cases = [
            (("TXT", "2#BP,300,200"), r"^TXT argument 0 \(char_string\) holds '#', which would end the command"),
            (("TXT", b"ok\x07"), r"^TXT argument 0 \(char_string\) holds a byte 0x07 \(at 2\) outside printable ASCII"),
            (("PAIR2", "a" * 55, "b" * 55), r"^the text of PAIR2 \(id 907\) would be 114 bytes; a report carries 60"),
        ]
        with mock.patch.object(cuif.library(), "send_to_cu", side_effect=AssertionError("reached the library")):
            for args, message in cases:
                with self.assertRaisesRegex(ValueError, message):
                    self.session.send(*args)
        self.assertEqual(self.fence(self.mark), [])

    def test_one_session_at_a_time_and_nothing_after_close(self):
        with self.assertRaises(cuif.CuifError):
            cuif.Session(self.ini)
        self.session.send("BPSET", 110, 70)
        self.assertEqual(self.fence(self.mark), ["BP,110,70#"])
        m = self.session.impersonator
        self.session.close()
        self.assertFalse(self.session.is_open)
        self.assertRaises(cuif.CuifError, self.session.send, "BPSET", 110, 70)
        self.assertRaises(cuif.CuifError, m.SetBP, 110, 70)  # no stale object is called
        self.assertRaises(cuif.CuifError, lambda: self.session.impersonator)
        # What arrived before the close is still given, then nothing: no waiting, no library call.
        start = time.monotonic()
        list(self.session.events(timeout=5))
        self.assertEqual(list(self.session.events(timeout=5)), [])
        self.assertLess(time.monotonic() - start, 5)
        self.session.close()

    def test_a_later_session_goes_on_with_the_first_file(self):
        self.session.close()
        other = os.path.join(self.dir_handle.name, "other.ini")
        with open(other, "w") as f:
            f.write("[TARGET]\nname=Pelidor\nvid=sim\npid=pelidor\ncmd_cnt=0\n")
        with self.assertWarns(RuntimeWarning):
            later = cuif.Session(other)
        with later:
            self.assertIs(later.definitions, self.session.definitions)
            later.wait_for("link_up", timeout=support.WAIT_S)
            later.send("BPSET", 100, 60)
            self.assertIsNotNone(self.sim.wait_text("BP,100,60#", self.mark))

    def test_error_log_reads_through_the_export_when_there_is_one(self):
        log = self.session.error_log()
        if cuif.library().get_error_log is None:
            self.assertIsNone(log)
        else:
            self.assertIsInstance(log, list)

    def test_raw_texts_reach_the_cu_and_bad_ones_are_refused_first(self):
        self.session.send_text("BP,120,80#VER?#")
        self.session.send_text(b"Q,1#")
        self.assertEqual(self.fence(self.mark), ["BP,120,80#", "Q,1#"])
        for text, error in (("BP,120,80", ValueError), ("", ValueError), ("B\tP#", ValueError), ("caf\u00e9#", ValueError),
                            ("A" * 60 + "#", ValueError), (12, TypeError)):
            with self.subTest(text=text):
                with self.assertRaises(error):
                    self.session.send_text(text)

    def test_trace_in_the_process_holds_what_crossed_the_link(self):
        cuif.enable_trace()
        self.addCleanup(cuif.disable_trace)
        cuif.read_trace()  # what came before
        self.session.send("BPSET", 120, 80)
        self.session.send_text("Q,1#")
        self.assertIsNotNone(self.sim.wait_text("Q,1#", self.mark))
        deadline = time.monotonic() + support.WAIT_S
        objects = []
        while time.monotonic() < deadline and not any(o["kind"] == "out" and "Q,1#" in o["text"] for o in objects):
            objects += cuif.read_trace()
            time.sleep(0.01)
        queued = [o for o in objects if o["kind"] == "queued"]
        self.assertEqual([(o["text"], o.get("id")) for o in queued][:2],
                         [("BP,120,80#", self.session.command("BPSET").id), ("Q,1#", None)])
        self.assertTrue(all(isinstance(o["t"], float) for o in objects))
        self.assertTrue(any(o["kind"] == "out" and "Q,1#" in o["text"] for o in objects), objects)
        with self.assertRaises(ValueError):
            cuif.enable_trace(100)


if __name__ == "__main__":
    unittest.main()
