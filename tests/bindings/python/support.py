"""What the binding tests share: the paths CTest hands over, the simulated CU as a program (cuif-sim on a
socket, its received texts read from its output), and definition files made from the examples."""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_DIR = os.environ.get("CUIF_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
LIBRARY = os.environ.get("CUIF_LIBRARY", "")
SIM = os.environ.get("CUIF_SIM", "")
CUIFCTL = os.environ.get("CUIFCTL", "")
WAIT_S = 20.0

sys.path.insert(0, os.path.join(SOURCE_DIR, "bindings", "python"))


def example_for_socket(example, socket_path, extra_commands=()):
    """An example definition file aimed at the socket, with extra commands appended: each
    (name, id, fmt, [types]) becomes one more index, and cmd_cnt counts them."""
    with open(os.path.join(SOURCE_DIR, "examples", example), encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"(?m)^vid=.*$", "vid=pipe", text)
    text = re.sub(r"(?m)^pid=.*$", lambda m: "pid=" + socket_path, text)
    count = int(re.search(r"(?m)^cmd_cnt=(\d+)", text).group(1))
    lines = []
    for i, (name, cid, fmt, types) in enumerate(extra_commands, start=count):
        lines += ["cmd_%03d_name=%s" % (i, name), "cmd_%03d_id=%d" % (i, cid), "cmd_%03d_fmt=%s" % (i, fmt)]
        lines += ["cmd_%03d_arg%d_type=%s" % (i, k, t) for k, t in enumerate(types)]
    text = re.sub(r"(?m)^cmd_cnt=\d+", "cmd_cnt=%d" % (count + len(extra_commands)), text)
    return text.rstrip("\n") + "\n" + "".join(l + "\n" for l in lines)


class SimProcess:
    """cuif-sim listening on a socket; every line it prints is kept."""

    def __init__(self, socket_path, model="korvan"):
        self.lines = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen([SIM, "--listen", socket_path, "--model", model, "--heartbeat", "0"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     universal_newlines=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if self.wait_line(lambda l: l.startswith("listening on " + socket_path)) is None:
            self.stop()
            raise RuntimeError("cuif-sim did not start: %r" % self.lines)

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.rstrip("\n"))
                self._cond.notify_all()

    def wait_line(self, predicate, start=0, timeout=WAIT_S):
        """The index of the first line from start on that satisfies predicate, or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if predicate(self.lines[i]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def received(self, start=0):
        """The command texts the CU received, from line index start on."""
        with self._cond:
            return [m.group(1) for m in (re.match(r"\s*[0-9.]+  recv (.*)$", l) for l in self.lines[start:]) if m]

    def wait_text(self, text, start=0, timeout=WAIT_S):
        return self.wait_line(lambda l: re.match(r"\s*[0-9.]+  recv " + re.escape(text) + "$", l) is not None, start, timeout)

    def mark(self):
        with self._cond:
            return len(self.lines)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()  # its own id, never a name
            try:
                self.proc.wait(WAIT_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def temp_dir(case):
    d = tempfile.TemporaryDirectory(prefix="cuif-py-")
    case.addCleanup(d.cleanup)
    return d.name


def run_python(code, env=None, cwd=None, timeout=60):
    """Runs code in a fresh interpreter (the library reads its definition file once per process)."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.path.join(SOURCE_DIR, "bindings", "python")
    full_env.update(env or {})
    for k, v in list(full_env.items()):
        if v is None:
            del full_env[k]
    return subprocess.run([sys.executable, "-c", code], env=full_env, cwd=cwd, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
