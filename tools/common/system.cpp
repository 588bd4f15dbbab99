// The part of the tools' system layer that is the same on every OS: the end request, standard output's
// writes and their first error, and the lines of standard input.
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "common/system.h"
#include "common/system_shared.h"

namespace cuiftools {

namespace {

// A signal handler may set these on any thread of the process: lock-free atomics (safe in a signal
// handler, and seen by the other threads).
std::atomic<bool> endFlag{false};
std::atomic<int> endSignalNumber{0};
std::atomic<int> firstOutputError{0};
std::atomic<std::FILE*> outputStream{nullptr};  // nullptr: standard output
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void requestEnd(int sig) {
  int none = 0;
  if (sig != 0) endSignalNumber.compare_exchange_strong(none, sig);
  endFlag = true;
  wakeInputWait();
}

bool endRequested() { return endFlag; }

int endSignal() { return endSignalNumber; }

void setOutputStream(std::FILE* stream) { outputStream = stream; }

bool writeOutput(const std::string& text) {
  if (firstOutputError != 0) return false;
  errno = 0;
  std::FILE* to = outputStream.load();
  if (to == nullptr) to = stdout;
  if (std::fwrite(text.data(), 1, text.size(), to) == text.size() && std::fflush(to) == 0) return true;
  int none = 0;
  firstOutputError.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  requestEnd(0);
  return false;
}

int outputError() { return firstOutputError; }

bool takeInputLine(std::string& pending, bool inputEnded, std::string& line) {
  const size_t nl = pending.find('\n');
  if (nl != std::string::npos) {
    line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  if (inputEnded && !pending.empty()) {
    line.swap(pending);
    pending.clear();
    return true;
  }
  return false;
}

}  // namespace cuiftools
