// The error log's copy target on Windows: a file or a named pipe opened for overlapped writes, each write
// waited for with a time limit and an event that ends the wait, then cancelled; standard error through the
// C runtime, as the host's own output goes.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/handle.h"
#include "platform/logsink.h"
#include "platform/syscalls_win32.h"

namespace platform {

struct LogSinkRecord {
  HANDLE file = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: standard error
  HANDLE ioEvent = nullptr;
  HANDLE wakeEvent = nullptr;
};

namespace {

void release(LogSinkRecord* s) {
  if (s->file != INVALID_HANDLE_VALUE) platform::sys().closeHandle(s->file);
  if (s->ioEvent) platform::sys().closeHandle(s->ioEvent);
  if (s->wakeEvent) platform::sys().closeHandle(s->wakeEvent);
  delete s;
}

bool namesPipe(const std::string& target) { return _strnicmp(target.c_str(), "\\\\.\\pipe\\", 9) == 0; }

}  // namespace

LogSink openLogSink(const std::string& target, std::string& err) {
  auto* s = new (std::nothrow) LogSinkRecord;
  if (!s) {
    err = "cannot open " + target + " (" + systemText(ERROR_NOT_ENOUGH_MEMORY) + ")";
    return nullptr;
  }
  s->ioEvent = platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr);
  s->wakeEvent = platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr);
  if (!s->ioEvent || !s->wakeEvent) {
    err = "cannot open " + target + " (CreateEvent: " + systemText(static_cast<int>(::GetLastError())) + ")";
    release(s);
    return nullptr;
  }
  if (target == LOG_SINK_STDERR) return s;
  // A pipe nobody serves, or whose instances are all taken, is refused at once: CreateFile never waits.
  const bool pipe = namesPipe(target);
  HANDLE h = sys().createFile(target.c_str(), pipe ? GENERIC_WRITE : (FILE_APPEND_DATA | SYNCHRONIZE),
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 pipe ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = "cannot open " + target + " (" + systemText(static_cast<int>(::GetLastError())) + ")";
    release(s);
    return nullptr;
  }
  s->file = h;
  return s;
}

SinkWrite writeLogSink(LogSink s, const char* data, size_t len, uint32_t timeoutMs, size_t& written,
                       std::string& err) {
  written = 0;
  if (!s) return SinkWrite::Stalled;
  // An injected EAGAIN is a target that takes nothing: the wait runs out (or is cut short) as it would.
  const int injected = injectedFault(Sys::LogWrite);
  if (injected == EAGAIN) {
    platform::sys().waitForSingleObject(s->wakeEvent, timeoutMs);
    return SinkWrite::Stalled;
  }
  if (injected != 0) {
    err = systemText(static_cast<int>(win32ErrorOf(Sys::LogWrite, injected)));
    return SinkWrite::Failed;
  }
  if (platform::sys().waitForSingleObject(s->wakeEvent, 0) == WAIT_OBJECT_0) return SinkWrite::Stalled;
  const DWORD chunk = len > 65536 ? 65536 : static_cast<DWORD>(len);
  if (s->file == INVALID_HANDLE_VALUE) {
    // Standard error may be a console or a pipe opened without overlapped I/O: a plain write.
    const size_t n = std::fwrite(data, 1, chunk, stderr);
    std::fflush(stderr);
    if (n == 0) {
      err = std::strerror(errno);
      return SinkWrite::Failed;
    }
    written = n;
    return SinkWrite::Done;
  }
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFF;  // both halves all ones: at the end of the file, whoever else appends
  ov.OffsetHigh = 0xFFFFFFFF;
  ov.hEvent = s->ioEvent;
  platform::sys().resetEvent(s->ioEvent);
  if (!platform::sys().writeFile(s->file, data, chunk, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
    err = systemText(static_cast<int>(::GetLastError()));
    return SinkWrite::Failed;
  }
  const HANDLE waits[2] = {s->ioEvent, s->wakeEvent};
  const DWORD w = platform::sys().waitForMultipleObjects(2, waits, FALSE, timeoutMs);
  if (w != WAIT_OBJECT_0) platform::sys().cancelIoEx(s->file, &ov);
  DWORD n = 0;
  // Also after a cancel: the buffer is the caller's, and must not be left to a write still under way.
  if (!platform::sys().getOverlappedResult(s->file, &ov, &n, TRUE)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_OPERATION_ABORTED) {
      written = n;
      return n > 0 ? SinkWrite::Done : SinkWrite::Stalled;
    }
    err = systemText(static_cast<int>(e));
    return SinkWrite::Failed;
  }
  written = n;
  return n > 0 ? SinkWrite::Done : SinkWrite::Stalled;
}

void interruptLogSink(LogSink s) {
  if (s) platform::sys().setEvent(s->wakeEvent);
}

void closeLogSink(LogSink s) {
  if (s) release(s);
}

}  // namespace platform
