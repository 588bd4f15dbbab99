// Child processes for the tools' tests: what every OS shares (the OS part starts, waits and signals).
#include "process.h"

#include <chrono>
#include <csignal>

namespace tooltest {

// Lets a test watch a child's output while it runs, or run a program to its end in one call. The
// output texts are guarded by the mutex, and waitFor sleeps on changed until the needle is in the
// text so far.
bool CChild::waitFor(const std::string& needle, int ms, bool fromErr) {
  std::unique_lock<std::mutex> g(mutex);
  return changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
    return (fromErr ? stderrText : stdoutText).find(needle) != std::string::npos;
  });
}

std::string CChild::out() {
  std::lock_guard<std::mutex> g(mutex);
  return stdoutText;
}

std::string CChild::err() {
  std::lock_guard<std::mutex> g(mutex);
  return stderrText;
}

CResult runProgram(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd,
                   int timeoutMs, const std::map<std::string, std::string>& env) {
  CChild c;
  CResult r;
  if (!c.start(argv, cwd, env)) return r;
  c.write(input);
  // Gives a child that reads to end of file its end; otherwise it could sit there until the
  // timeout.
  c.closeInput();
  r.status = c.wait(timeoutMs);
  if (r.status == -1) {
    c.signal(KILL_SIGNAL);
    // Collects the killed child and joins its readers before the output is copied.
    c.wait(10000);
    r.status = -1;
  }
  r.out = c.out();
  r.err = c.err();
  return r;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline still counts, and "a\n" gives one line, not two.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace tooltest
