// Signals, the terminal's raw mode and timed input on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/system.h"
#include "common/system_shared.h"

namespace cuiftools {

namespace {

// The wake-up pipe: a signal writes a byte so that a poll() in progress returns at once.
int wakePipe[2] = {-1, -1};

void onEndSignal(int sig) { requestEnd(sig); }

// The saved terminal state, restored on every way out of raw mode.
struct termios savedTerm;
std::atomic<bool> termSaved{false};
const char* leaveOnRestore = "";

// The destructor, exit and a fatal signal can each come here; the exchange lets only the first
// through, so the settings and the leave text go out once.
void restoreTerminal() {
  if (!termSaved.exchange(false)) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerm);
  ssize_t ignored = write(STDOUT_FILENO, leaveOnRestore, std::strlen(leaveOnRestore));
  (void)ignored;
}

void onFatalSignal(int sig) {
  restoreTerminal();
  // With the default action back, raising the signal again ends the process by that same signal,
  // so its parent sees the real cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string pending;  // bytes read from standard input after the last full line
bool inputEnded = false;

}  // namespace

void wakeInputWait() {
  if (wakePipe[1] >= 0) {
    // This runs inside signal handlers, so the interrupted code must find errno as it left it.
    int saved = errno;
    ssize_t ignored = write(wakePipe[1], "x", 1);
    (void)ignored;
    errno = saved;
  }
}

void installEndHandlers() {
  // A second call keeps the existing pipe. The ends are non-blocking so that a handler's write to
  // a full pipe fails instead of hanging.
  if (wakePipe[0] < 0 && pipe(wakePipe) == 0) {
    for (int fd : wakePipe) {
      int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
  }
  // sa_flags stays 0, without SA_RESTART, so a blocked read returns with EINTR and readInputLine
  // can notice the end request.
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A write to a closed pipe then fails with EPIPE, which readerWentAway recognises, instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);
}

bool readerWentAway(int error) { return error == EPIPE; }

InputState waitForInput(int ms) {
  if (endRequested()) return InputState::Ended;
  // poll cannot see bytes already moved into pending, so a whole line there has to be found first.
  if (pending.find('\n') != std::string::npos || inputEnded) return InputState::Ready;
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
  int r = poll(fds, wakePipe[0] >= 0 ? 2 : 1, ms);
  if (endRequested()) return InputState::Ended;
  if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return InputState::Ready;
  return InputState::Timeout;
}

bool readInputLine(std::string& line) {
  for (;;) {
    // With pending "a\r\nb" this gives "a" and leaves "b"; once input has ended, "b" comes out as
    // the last line and the next call returns false.
    if (takeInputLine(pending, inputEnded, line)) return true;
    if (inputEnded) return false;
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      pending.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      inputEnded = true;
    } else if (endRequested()) {
      return false;
    }
  }
}

CRawTerminal::CRawTerminal(const char* leaveText) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerm) != 0) return;
  leaveOnRestore = leaveText;
  struct termios raw = savedTerm;
  // ISIG stays on, so Ctrl-C still arrives as SIGINT. With VMIN and VTIME at 0 a read never waits;
  // readKey takes its time limit from poll.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Set once savedTerm is filled but before the mode changes, so an exit or fatal signal in
  // between still restores the terminal.
  termSaved = true;
  std::atexit(restoreTerminal);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT}) signal(sig, onFatalSignal);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    termSaved = false;
    return;
  }
  isActive = true;
}

CRawTerminal::~CRawTerminal() {
  restoreTerminal();
  isActive = false;
}

int CRawTerminal::readKey(int ms) {
  if (endRequested()) return -1;
  if (!isActive) {
    // No terminal to read keys from: only an end request ends the wait.
    struct pollfd wake = {wakePipe[0], POLLIN, 0};
    poll(&wake, wakePipe[0] >= 0 ? 1 : 0, ms);
    return -1;
  }
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
  int r = poll(fds, wakePipe[0] >= 0 ? 2 : 1, ms);
  if (r <= 0 || !(fds[0].revents & POLLIN)) return -1;
  unsigned char c = 0;
  if (read(STDIN_FILENO, &c, 1) != 1) return -1;
  // The byte is unsigned, so 0xE9 comes back as 233 and cannot be taken for -1.
  return c;
}

void terminalSize(int& cols, int& rows) {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = 80;
    rows = 24;
  }
}

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool inputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

}  // namespace cuiftools
