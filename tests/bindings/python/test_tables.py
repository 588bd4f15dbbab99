"""The generated tables: in step with the headers, and the check failing when a header changes without
them, and what the bindings rely on in them."""
import os
import shutil
import subprocess
import sys
import unittest

import support
from cuif import _tables
from cuif.definitions import lower_ascii

GENERATOR = os.path.join(support.SOURCE_DIR, "bindings", "gen_tables.py")
FILES = ["include/cuif/events.h", "include/cuif/impersonator.h", "bindings/python/cuif/_tables.py", "bindings/dotnet/Cuif.cs"]


def run_generator(*args):
    return subprocess.run([sys.executable, GENERATOR] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=60)


class GeneratedTables(unittest.TestCase):
    def copy_tree(self):
        root = support.temp_dir(self)
        for rel in FILES:
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            shutil.copy(os.path.join(support.SOURCE_DIR, rel), os.path.join(root, rel))
        return root

    def edit(self, root, rel, old, new):
        path = os.path.join(root, rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def test_the_checked_in_tables_match_the_headers(self):
        r = run_generator("--check")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_header_change_without_regenerating_fails_the_check(self):
        cases = [
            ("include/cuif/events.h", '{EV_Q_RECEIVED, "q", ', '{EV_Q_RECEIVED, "q_received", ', "_tables.py"),
            ("include/cuif/events.h", "#define EV_BATTERY 1032", "#define EV_BATTERY 1031", "Cuif.cs"),
            ("include/cuif/impersonator.h", "virtual LONG SetBP(int systolic, int diastolic, short* done);",
             "virtual LONG SetBP(int systolic, short diastolic, short* done);", "Cuif.cs"),
        ]
        for rel, old, new, named in cases:
            root = self.copy_tree()
            self.edit(root, rel, old, new)
            r = run_generator("--check", "--root", root)
            self.assertEqual(r.returncode, 1, (new, r.stdout, r.stderr))
            self.assertIn(named, r.stdout)
            self.assertEqual(run_generator("--root", root).returncode, 0)  # regenerating mends it
            self.assertEqual(run_generator("--check", "--root", root).returncode, 0)

    def test_a_header_the_generator_cannot_read_is_an_error(self):
        cases = [
            ("include/cuif/impersonator.h", "/*  61 */ virtual LONG SetLogTime", "/*  62 */ virtual LONG SetLogTime"),
            ("include/cuif/events.h", '{EV_JAW, "jaw"', '{EV_JAWS, "jaw"'),
            ("bindings/dotnet/Cuif.cs", "// END GENERATED TABLES", "// END"),
        ]
        for rel, old, new in cases:
            root = self.copy_tree()
            self.edit(root, rel, old, new)
            r = run_generator("--check", "--root", root)
            self.assertEqual(r.returncode, 2, (new, r.stdout, r.stderr))

    def test_the_tables_hold_what_the_bindings_rely_on(self):
        slots = {name: (slot, params) for slot, name, params in _tables.SLOT_TABLE}
        self.assertEqual(len(_tables.SLOT_TABLE), 158)
        self.assertEqual([s for s, _, _ in _tables.SLOT_TABLE], list(range(158)))
        self.assertEqual(slots["SetBP"], (60, (("int", "systolic", "i32"), ("int", "diastolic", "i32"), ("short*", "done", "out_i16"))))
        self.assertEqual(slots["getType"][0], 13)
        self.assertEqual(slots["ChestDrainInstalled"][0], 112)
        names = [name for _, name, _ in _tables.EVENT_TABLE]
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual(names, [lower_ascii(n) for n in names])
        self.assertEqual(_tables.EV_INFO, _tables.EV_LINK_UP)


if __name__ == "__main__":
    unittest.main()
