// The error log's copy target on POSIX: a descriptor opened O_NONBLOCK (a FIFO without a reader is refused
// at once rather than waited for), poll with a time limit before each write, and a self-pipe that ends the
// wait. SIGPIPE is held back around each write, and a pending one taken, so only the write fails.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/logsink.h"
#include "sys_posix.h"

namespace platform {

struct LogSinkRecord {
  int fd = -1;
  bool owned = false;
  int wakeRead = -1;
  int wakeWrite = -1;
};

namespace {

void closeFd(int& fd) {
  if (fd >= 0) sys().close(fd);
  fd = -1;
}

void release(LogSinkRecord* s) {
  if (s->owned) closeFd(s->fd);
  closeFd(s->wakeRead);
  closeFd(s->wakeWrite);
  delete s;
}

/// write(2) with SIGPIPE blocked on this thread; a SIGPIPE the write raised is taken before the mask is
/// restored, one that was pending already is left as it was.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  ssize_t n;
  do {
    n = sys().write.uncounted(fd, data, len);  // counted as a log write (LogWrite), not a device's
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !wasPending) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

LogSink openLogSink(const std::string& target, std::string& err) {
  auto* s = new (std::nothrow) LogSinkRecord;
  if (!s) {
    err = "cannot open " + target + " (" + std::strerror(ENOMEM) + ")";
    return nullptr;
  }
  int wake[2];
  if (sys().pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    err = "cannot open " + target + " (pipe: " + std::strerror(errno) + ")";
    delete s;
    return nullptr;
  }
  s->wakeRead = wake[0];
  s->wakeWrite = wake[1];
  if (target == LOG_SINK_STDERR) {
    // The host's own descriptor: its flags are shared with the host (and often its shell), so it stays
    // blocking; poll first and write at most PIPE_BUF bytes, which a pipe that polls writable takes whole.
    s->fd = STDERR_FILENO;
    return s;
  }
  // O_NONBLOCK is kept: a FIFO that fills up then gives EAGAIN, a stall, instead of a write that never ends.
  const int fd =
      sys().open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if (e == ENXIO && sys().stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      err = "cannot open " + target + " (a FIFO that no process has open for reading)";
    } else {
      err = "cannot open " + target + " (" + std::strerror(e) + ")";
    }
    release(s);
    return nullptr;
  }
  s->fd = fd;
  s->owned = true;
  return s;
}

SinkWrite writeLogSink(LogSink s, const char* data, size_t len, uint32_t timeoutMs, size_t& written,
                       std::string& err) {
  written = 0;
  if (!s) return SinkWrite::Stalled;
  // An injected EAGAIN is a target that takes nothing: the wait runs out (or is cut short) as it would.
  const int injected = injectedFault(Sys::LogWrite);
  if (injected == EAGAIN) {
    pollfd wake{s->wakeRead, POLLIN, 0};
    while (sys().poll.uncounted(&wake, 1, static_cast<int>(timeoutMs > INT_MAX ? INT_MAX : timeoutMs)) < 0 && errno == EINTR) {
    }
    return SinkWrite::Stalled;
  }
  if (injected != 0) {
    err = std::strerror(injected);
    return SinkWrite::Failed;
  }
  pollfd fds[2] = {{s->fd, POLLOUT, 0}, {s->wakeRead, POLLIN, 0}};
  int r;
  do {
    r = sys().poll(fds, 2, static_cast<int>(timeoutMs > INT_MAX ? INT_MAX : timeoutMs));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    err = std::string("poll: ") + std::strerror(errno);
    return SinkWrite::Failed;
  }
  if (fds[1].revents != 0 || fds[0].revents == 0) return SinkWrite::Stalled;
  // POLLERR or POLLHUP: the write below says what is wrong.
  // Standard error may block: no more than a pipe that polls writable takes whole. Our own descriptor
  // takes what fits.
  const ssize_t n = writeWithoutSigpipe(s->fd, data, s->owned || len < PIPE_BUF ? len : PIPE_BUF);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SinkWrite::Stalled;
    err = std::strerror(errno);
    return SinkWrite::Failed;
  }
  if (n == 0) return SinkWrite::Stalled;
  written = static_cast<size_t>(n);
  return SinkWrite::Done;
}

void interruptLogSink(LogSink s) {
  if (!s) return;
  const char one = 1;
  // Stays readable: every later wait ends at once too. A full pipe already says the same.
  while (sys().write.uncounted(s->wakeWrite, &one, 1) < 0 && errno == EINTR) {
  }
}

void closeLogSink(LogSink s) {
  if (s) release(s);
}

}  // namespace platform
