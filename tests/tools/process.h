// Child processes for the tools' tests: started with pipes, read while they run, waited for with a time
// limit and stopped by their own pid.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tooltest {

/// What CChild::signal takes to end a child at once (SIGKILL; Windows has no such signal number).
inline constexpr int KILL_SIGNAL = 9;

class CChild {
 public:
  CChild() = default;
  ~CChild();
  CChild(const CChild&) = delete;
  CChild& operator=(const CChild&) = delete;

  /// Starts argv[0] (a path) with its standard input a pipe, in directory cwd (empty: this one), with
  /// extra environment variables. False with err set.
  bool start(const std::vector<std::string>& argv, const std::string& cwd = "",
             const std::map<std::string, std::string>& env = {});
  void write(const std::string& text);
  void closeInput();
  /// Waits up to ms for needle to appear in standard output (or standard error with fromErr).
  bool waitFor(const std::string& needle, int ms, bool fromErr = false);
  std::string out();
  std::string err();
  /// Waits up to ms for the child to end: its exit status, 128 + signal, or -1 on timeout.
  int wait(int ms);
  /// Sends a signal to this child's pid.
  void signal(int sig);
  int pid() const { return childPid; }

 private:
  // Descriptors on POSIX, HANDLEs on Windows.
  void readLoop(intptr_t fd, std::string& into);

  int childPid = -1;
  intptr_t inFd = -1;
  intptr_t process = 0;  // the process handle (Windows)
  int status = -1;
  bool ended = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::string stdoutText;
  std::string stderrText;
  std::thread outReader;
  std::thread errReader;
};

struct CResult {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs a program to its end (at most timeoutMs, then it is killed and status is -1), feeding it input.
CResult runProgram(const std::vector<std::string>& argv, const std::string& input = "", const std::string& cwd = "",
                   int timeoutMs = 60000, const std::map<std::string, std::string>& env = {});

/// The lines of a text.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace tooltest
