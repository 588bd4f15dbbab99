"""The binding's view of definition files, which it asks of the library: the reader's and the loader's
rules, case by case, each a small file and what the library's loader makes of it."""
import os
import time
import unittest

import support
from cuif.definitions import ABSENT, Definitions, parse_decimal

HEAD = "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\n"


def load(case, text, name="defs.ini", binary=False):
    path = os.path.join(support.temp_dir(case), name)
    with open(path, "wb") as f:
        f.write(text if binary else text.encode("latin-1"))
    return Definitions(path)


def command_lines(index, name, cid, fmt, *types):
    lines = ["cmd_%03d_name=%s" % (index, name), "cmd_%03d_id=%s" % (index, cid), "cmd_%03d_fmt=%s" % (index, fmt)]
    return "\n".join(lines + ["cmd_%03d_arg%d_type=%s" % (index, k, t) for k, t in enumerate(types)]) + "\n"


class ReaderRules(unittest.TestCase):
    def test_values_as_the_reader_gives_them(self):
        long_value = "L" * 70
        cases = [
            # (value as written, value as read)
            ("  padded  ", "padded"),
            ('"  quoted  "', "  quoted  "),
            ("'single'", "single"),
            ("\"mismatched'", "\"mismatched'"),
            ("X,5 ; not a comment", "X,5 ; not a comment"),
            ("", ""),
            (long_value, long_value[:63]),
            ("__failed__", ABSENT),
            ("before\0after", "before"),
        ]
        text = HEAD + "cmd_cnt=%d\n[COMMANDS]\n" % len(cases)
        for i, (written, _) in enumerate(cases):
            text += command_lines(i, "N%d" % i, i + 1, written)
        defs = load(self, text)
        for i, (written, read) in enumerate(cases):
            self.assertEqual(defs.records[i].fmt, read, repr(written))

    def test_file_layout(self):
        cases = [
            ("bom and crlf", "\ufeff".encode("utf-8") + (HEAD + "cmd_cnt=0\n").replace("\n", "\r\n").encode("latin-1"), "Korvan"),
            ("letter case of names", b"[target]\nNAME=Korvan\nVid=sim\npid=korvan\ncmd_CNT=0\n", "Korvan"),
            ("first key wins", (HEAD.replace("name=Korvan", "name=Korvan\nname=Pelidor") + "cmd_cnt=0\n").encode(), "Korvan"),
            ("first section wins", (HEAD + "cmd_cnt=0\n[TARGET]\nname=Pelidor\n").encode(), "Korvan"),
            ("a later section of the name is never read", b"[TARGET]\nvid=sim\n[OTHER]\n[TARGET]\nname=Korvan\n", ABSENT),
            ("keys before a section are ignored", b"name=Korvan\n[TARGET]\n", ABSENT),
            ("comment lines", b"[TARGET]\n  ; name=Pelidor\nname=Korvan\n", "Korvan"),
            # A key without a value hides a later one (the binding's own reader once passed over it).
            ("lines without =", b"[TARGET]\nname\nname=Korvan\n", ABSENT),
            ("a header without its ] opens no section", b"[TARGET]\nvid=sim\n[OTHER\nname=Korvan\n", "Korvan"),
            ("white space around sections and keys", b" [ TARGET ] \n  name  =  Korvan  \n", "Korvan"),
        ]
        for what, data, name in cases:
            self.assertEqual(load(self, data, binary=True).target_name, name, what)

    def test_unreadable_files_read_as_all_absent(self):
        directory = support.temp_dir(self)
        for path in [os.path.join(directory, "missing.ini"), directory]:
            defs = Definitions(path)
            self.assertFalse(defs.readable)
            self.assertEqual((defs.target_name, defs.vid, defs.pid, defs.count, defs.by_id), (ABSENT, ABSENT, ABSENT, 0, {}))
            self.assertFalse(defs.ok)

    def test_decimal_conversion(self):
        for text, value in [("42", 42), ("42x", 42), ("-7", -7), ("+7", 7), ("x42", 0), ("  12", 12), ("", 0),
                            (ABSENT, 0), ("4294967297", 1), ("2147483648", -2147483648), ("-2147483649", 2147483647)]:
            self.assertEqual(parse_decimal(text), value, text)


class LoaderRules(unittest.TestCase):
    def test_commands_as_the_loader_stores_them(self):
        text = HEAD + "cmd_cnt=3abc\n[COMMANDS]\n"
        text += command_lines(0, "GAP", 10, "G,<arg0>,<arg1>", "int") + "cmd_000_arg2_type=int\n"
        text += command_lines(1, "FIVE", 11, "F", "int", "double", "char_string", "bool") + "cmd_001_arg4_type=int\n"
        text += command_lines(2, "FIRST", 10, "DROPPED")
        defs = load(self, text)
        self.assertTrue(defs.ok, defs.problems)
        self.assertEqual(len(defs.records), 3)
        self.assertEqual(defs.command(10).arg_type_names, ["int"])  # the list ends at the absent arg1
        self.assertEqual(defs.command(11).arg_types, [1, 2, 3, 4])  # arg4 is never read
        self.assertEqual(defs.command(10).name, "GAP")  # the first record of an id stays
        self.assertFalse(defs.records[2].kept)

    def test_what_makes_the_load_fail(self):
        cases = [
            (HEAD + "cmd_cnt=1\n[COMMANDS]\n" + command_lines(0, "A", 1, "A,<arg0>", "Int"), "cmd_000_arg0_type"),
            (HEAD + "cmd_cnt=1\n[COMMANDS]\ncmd_000_name=A\ncmd_000_fmt=A\n", "cmd_000_id"),
            (HEAD + "[COMMANDS]\n", "cmd_cnt"),
            (HEAD.replace("pid=korvan\n", "") + "cmd_cnt=0\n", "pid"),
            (HEAD.replace("name=Korvan", "name=__failed__") + "cmd_cnt=0\n", "name"),
        ]
        for text, key in cases:
            defs = load(self, text)
            self.assertFalse(defs.ok, key)
            self.assertIn(key, [k for k, _ in defs.problems], key)

    def test_absent_indices_and_counts(self):
        defs = load(self, HEAD + "cmd_cnt=2\n[COMMANDS]\n" + command_lines(1, "B", 5, "B"))
        self.assertEqual(defs.command(0).name, ABSENT)  # index 0 has no keys: id 0, "__failed__"
        self.assertEqual(defs.command(5).name, "B")
        for count in ["0", "-3", "many"]:
            self.assertEqual(load(self, HEAD + "cmd_cnt=%s\n" % count).records, [], count)
        # Four digits and more are written without padding: cmd_0007 is no key of index 7.
        defs = load(self, HEAD + "cmd_cnt=1235\n[COMMANDS]\n" + command_lines(1234, "BIG", 9, "BIG")
                    + "cmd_0007_name=X\n")
        self.assertEqual(defs.command(9).index, 1234)
        self.assertNotIn("X", defs.by_name)

    def test_a_huge_count_costs_no_more_than_the_file(self):
        start = time.monotonic()
        defs = load(self, HEAD + "cmd_cnt=2147483647\n[COMMANDS]\n" + command_lines(0, "A", 1, "A")
                    + command_lines(2000000000, "Z", 2, "Z"))
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(sorted(defs.by_id), [0, 1, 2])

    def test_a_shared_name_gives_the_largest_id(self):
        defs = load(self, HEAD + "cmd_cnt=3\n[COMMANDS]\n" + command_lines(0, "S", 20, "S20")
                    + command_lines(1, "S", 5, "S5") + command_lines(2, "S", -1, "S-1"))
        self.assertEqual(defs.by_name["S"], 20)
        self.assertEqual(defs.command_named("S").fmt, "S20")


if __name__ == "__main__":
    unittest.main()
