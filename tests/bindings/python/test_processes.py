"""The binding in processes of its own (the library reads one definition file per process): a failed
start, finding the library, the command line, and the offline install."""
import os
import shutil
import subprocess
import sys
import textwrap
import unittest

import support

PACKAGE_DIR = os.path.join(support.SOURCE_DIR, "bindings", "python")


class FailedStart(unittest.TestCase):
    def test_a_failed_init_raises_with_the_reason(self):
        directory = support.temp_dir(self)
        bad = os.path.join(directory, "bad.ini")
        with open(bad, "w") as f:
            f.write("[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=1\n[COMMANDS]\n"
                    "cmd_000_name=BPSET\ncmd_000_id=7\ncmd_000_fmt=BP,<arg0>\ncmd_000_arg0_type=Int\n")
        cases = [
            (bad, ["cuif_init(%r) returned 0" % bad, "cmd_000_arg0_type: unknown argument type \"Int\""]),
            (os.path.join(directory, "missing.ini"), ["missing.ini cannot be read"]),
        ]
        for path, wanted in cases:
            r = support.run_python(textwrap.dedent("""
                import cuif
                try:
                    cuif.Session(%r)
                except cuif.CuifError as e:
                    print(e)
                else:
                    print("no error")
                """ % path), env={"CUIF_LIBRARY": support.LIBRARY})
            self.assertEqual(r.returncode, 0, r.stderr)
            for text in wanted:
                self.assertIn(text, r.stdout)

    def test_a_link_that_never_comes_up_times_out_with_the_error_log(self):
        directory = support.temp_dir(self)
        ini = os.path.join(directory, "nowhere.ini")
        with open(ini, "w") as f:
            f.write("[TARGET]\nname=Korvan\nvid=pipe\npid=%s\ncmd_cnt=0\n" % os.path.join(directory, "no.sock"))
        r = support.run_python(textwrap.dedent("""
            import cuif
            with cuif.Session(%r) as s:
                try:
                    s.wait_for("link_up", timeout=1)
                except TimeoutError as e:
                    print(e)
                print("log export:", cuif.library().get_error_log is not None)
            """ % ini), env={"CUIF_LIBRARY": support.LIBRARY})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no link_up within 1 s", r.stdout)
        if "log export: True" in r.stdout:
            self.assertIn("error log: ", r.stdout)
        else:
            self.assertIn("(this library has no error log to read)", r.stdout)


class FindingTheLibrary(unittest.TestCase):
    SHOW = "import cuif; print(cuif.library().where)"

    def test_cuif_library_wins_and_a_wrong_one_is_named(self):
        r = support.run_python(self.SHOW, env={"CUIF_LIBRARY": support.LIBRARY})
        self.assertEqual(r.stdout.strip(), support.LIBRARY, r.stderr)
        r = support.run_python(self.SHOW, env={"CUIF_LIBRARY": "/nonexistent/libcuif.so"})
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("cannot load the cuif library /nonexistent/libcuif.so (CUIF_LIBRARY)", r.stderr)

    def test_then_the_installed_one_then_the_build_tree(self):
        if sys.platform == "win32":
            self.skipTest("the loader's search path is tested on Linux")
        directory = os.path.dirname(support.LIBRARY)
        r = support.run_python(self.SHOW, env={"CUIF_LIBRARY": None, "LD_LIBRARY_PATH": directory})
        self.assertEqual(r.stdout.strip(), "libcuif.so.0", r.stderr)
        build_tree = [os.path.join(support.SOURCE_DIR, "build", p, "src") for p in ("default", "release")]
        if os.path.realpath(directory) not in [os.path.realpath(b) for b in build_tree]:
            self.skipTest("this build is not in the source tree's build/default or build/release")
        r = support.run_python(self.SHOW, env={"CUIF_LIBRARY": None, "LD_LIBRARY_PATH": None})
        if r.stdout.strip() == "libcuif.so.0":
            self.skipTest("a cuif library is installed on this machine, so the build tree is not reached")
        # The first build of the tree there is, which need not be this one.
        self.assertIn(os.path.realpath(os.path.dirname(r.stdout.strip())), [os.path.realpath(b) for b in build_tree], r.stderr)


class CommandLine(unittest.TestCase):
    def run_cuif(self, *args):
        env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
        return subprocess.run([sys.executable, "-m", "cuif"] + list(args), env=env, timeout=60,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)

    def test_events_prints_what_cuifctl_prints(self):
        r = self.run_cuif("events")
        self.assertEqual(r.returncode, 0)
        self.assertIn("1145   link_up          the link came up (value 0)\n", r.stdout)
        if not support.CUIFCTL:
            self.skipTest("no cuifctl to hold it against")
        tool = subprocess.run([support.CUIFCTL, "events"], stdout=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(r.stdout, tool.stdout)

    def test_check(self):
        directory = support.temp_dir(self)
        bad = os.path.join(directory, "bad.ini")
        with open(bad, "w") as f:
            f.write("[TARGET]\nname=X\nvid=sim\ncmd_cnt=2\n[COMMANDS]\ncmd_000_name=A\ncmd_000_id=1\n"
                    "cmd_000_fmt=A,<arg1>\ncmd_000_arg0_type=Int\ncmd_001_name=B\ncmd_001_id=1\ncmd_001_fmt=B\n")
        cases = [
            ([os.path.join(support.SOURCE_DIR, "examples", "korvan.ini")], 0, ["no problems; target Korvan (Korvan), 15 commands"]),
            ([bad], 1, [bad + ":pid: missing",
                        bad + ":cmd_000_arg0_type: unknown argument type \"Int\"",
                        bad + ":cmd_000_fmt: placeholder <arg1> has no declared argument",
                        bad + ":cmd_001_id: id 1 is already used by cmd_000 (A); this record (B) is dropped",
                        "5 problems; target X (no model), 1 command, vid sim, pid __failed__; the library's loader fails"]),
            ([os.path.join(directory, "missing.ini")], 2, []),
            (["check"], 2, []),
        ]
        for args, status, lines in cases:
            r = self.run_cuif("check", *args)
            self.assertEqual(r.returncode, status, (args, r.stdout, r.stderr))
            for line in lines:
                self.assertIn(line, r.stdout)
            if support.CUIFCTL and status != 2:
                tool = subprocess.run([support.CUIFCTL, "check"] + args, stdout=subprocess.PIPE, universal_newlines=True)
                self.assertEqual(r.returncode, tool.returncode, tool.stdout)


# The Python example of the README, as a user runs it: from a folder of their own, beside a copy of the
# definition file.
README_EXAMPLE = textwrap.dedent("""\
    import cuif

    with cuif.Session("examples/korvan.ini") as s:      # cuif_init; cuif_exit at the end
        s.wait_for("link_up", timeout=5)                # an event by name or code; TimeoutError otherwise
        s.send("BPSET", 120, 80)                        # by name; TypeError/ValueError before the library sees it
        print(s.impersonator.SetBP(130, 85))            # (result, flag): (0, -1)
        print(s.impersonator.getType())                 # 'KORVE'
        for e in s.events(timeout=2):                   # Event(code, name, value)
            print(e.code, e.name, e.value)
    """)


def _pip_works(python):
    return subprocess.run([python, "-m", "pip", "--version"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def _pip_install(python, source, env, *extra):
    """pip install of the local package, offline."""
    return subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--disable-pip-version-check"]
                          + list(extra) + [source], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=120, env=env)


def _env_without(*names):
    return {k: v for k, v in os.environ.items() if k not in names}


class Install(unittest.TestCase):
    def test_pip_installs_it_offline_and_names_each_place_it_looked(self):
        if not _pip_works(sys.executable):
            self.skipTest("pip is not installed for %s" % sys.executable)
        directory = support.temp_dir(self)
        # A copy outside the source tree, with no library named: the install carries none.
        source = os.path.join(directory, "src")
        shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("__pycache__"))  # pip may write beside it
        target = os.path.join(directory, "site")
        r = _pip_install(sys.executable, source, _env_without("CUIF_LIBRARY"), "--target", target)
        self.assertEqual(r.returncode, 0, r.stdout)
        installed = sorted(f for f in os.listdir(os.path.join(target, "cuif")) if f.endswith(".py"))
        self.assertEqual(installed, sorted(f for f in os.listdir(os.path.join(PACKAGE_DIR, "cuif")) if f.endswith(".py")))
        self.assertFalse(os.path.exists(os.path.join(target, "cuif", "_native")))
        env = dict(os.environ, PYTHONPATH=target, CUIF_LIBRARY=support.LIBRARY)
        show = "import cuif; print(cuif.__file__, cuif.library().where)"
        r = subprocess.run([sys.executable, "-c", show], env=env,
                           cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(os.path.join(target, "cuif")), r.stdout)

        if sys.platform == "win32":
            return
        env = dict(_env_without("CUIF_LIBRARY", "LD_LIBRARY_PATH"), PYTHONPATH=target)
        r = subprocess.run([sys.executable, "-c", show], env=env,
                           cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        if r.returncode == 0:
            self.skipTest("a cuif library is installed on this machine: %s" % r.stdout)
        for place in ["cannot find the cuif library; looked at:\n  CUIF_LIBRARY: not set\n",
                      "no libcuif.so.0 or libcuif.so in: " + os.path.join(target, "cuif", "_native") + "\n",
                      "libcuif.so.0 through the system's loader (LD_LIBRARY_PATH, the linker cache, /lib and /usr/lib): ",
                      "/usr/local/lib, ", "/opt/cuif/lib, ", "/usr/lib\n",
                      "set CUIF_LIBRARY to its path, install it (cmake --install build/release), or build it (make demo)"]:
            self.assertIn(place, r.stderr)
        # An installed copy is not in a source tree: no build tree is named.
        self.assertNotIn("the build tree", r.stderr)

    def test_the_readme_example_runs_in_a_fresh_venv_from_outside_the_tree(self):
        if sys.platform == "win32":
            self.skipTest("the venv's layout is tested on Linux")
        directory = support.temp_dir(self)
        venv = os.path.join(directory, "venv")
        r = subprocess.run([sys.executable, "-m", "venv", venv], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True, timeout=120)
        python = os.path.join(venv, "bin", "python")
        if r.returncode != 0 or not _pip_works(python):
            self.skipTest("no venv with pip for %s (Debian: apt-get install python3-venv): %s" % (sys.executable, r.stdout))
        # As the README says: after a build, pip install bindings/python, nothing else; the library under test
        # is named only when it is not one of the source tree's builds the install takes.
        env = _env_without("CUIF_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")
        builds = [os.path.realpath(os.path.join(support.SOURCE_DIR, "build", p, "src")) for p in ("default", "release")]
        if os.path.realpath(os.path.dirname(support.LIBRARY)) not in builds:
            env["CUIF_LIBRARY"] = support.LIBRARY
        r = _pip_install(python, PACKAGE_DIR, env)
        self.assertEqual(r.returncode, 0, r.stdout)
        os.makedirs(os.path.join(directory, "work", "examples"))
        shutil.copy(os.path.join(support.SOURCE_DIR, "examples", "korvan.ini"), os.path.join(directory, "work", "examples"))
        with open(os.path.join(directory, "work", "example.py"), "w") as f:
            f.write(README_EXAMPLE + "print('library', cuif.library().where)\n")
        env = _env_without("CUIF_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")
        r = subprocess.run([python, "example.py"], env=env, cwd=os.path.join(directory, "work"), timeout=60,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[:2], ["(0, -1)", "KORVE"], r.stdout)
        site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
                              stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()
        self.assertEqual(lines[-1], "library " + os.path.join(site, "cuif", "_native", "libcuif.so.0"), r.stdout)


if __name__ == "__main__":
    unittest.main()
