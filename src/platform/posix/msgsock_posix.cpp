// Message-mode sockets on POSIX: Unix-domain SOCK_SEQPACKET, non-blocking, MSG_NOSIGNAL on every send.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/msgsock.h"
#include "posix_handle.h"
#include "sys_posix.h"

namespace msgsock {

using platform::fdOf;
using platform::handleOf;

namespace {

std::string sysText(int e) { return platform::systemText(e); }

bool makeAddress(const std::string& path, sockaddr_un& addr, const char* what, std::string& err) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty()) {
    err = std::string(what) + ": empty socket path";
    return false;
  }
  if (path.size() >= sizeof addr.sun_path) {
    err = std::string(what) + " " + path + ": socket path too long (" + std::to_string(path.size()) +
          " bytes, at most " + std::to_string(sizeof addr.sun_path - 1) + ")";
    return false;
  }
  if (path.find('\0') != std::string::npos) {
    err = std::string(what) + ": socket path holds a zero byte";
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool setNonBlocking(int fd) {
  int fl = platform::sys().fcntl(fd, F_GETFL, 0);
  return fl >= 0 && platform::sys().fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

int newSocket() { return platform::sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0); }

// True when the peer has shut its end: tells an empty message from the end of the connection.
bool peerGone(int fd) {
  pollfd p{fd, static_cast<short>(POLLRDHUP), 0};
  return platform::sys().poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// recv, with the one-shot reset of a peer that has closed passed over (see receiveMessage).
ssize_t recvPastReset(int fd, void* buf, size_t cap, int flags) {
  bool resetSeen = false;
  for (;;) {
    ssize_t n = platform::sys().recv.uncounted(fd, buf, cap, flags);  // part of the receive counted already
    if (n >= 0) return n;
    if (errno == EINTR || (errno == ECONNRESET && !resetSeen)) {
      resetSeen = resetSeen || errno == ECONNRESET;
      continue;
    }
    return n;
  }
}

}  // namespace

namespace {

/// A listening socket bound at addr, or -1 with errno set and step naming the call that failed, when it
/// is not the bind, listen or flags step.
int listeningSocket(const sockaddr_un& addr, const char*& step) {
  step = "";
  int fd = newSocket();
  if (fd < 0) {
    step = "socket: ";
    return -1;
  }
  if (platform::sys().bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      platform::sys().listen(fd, 4) != 0 || !setNonBlocking(fd)) {
    const int e = errno;
    platform::sys().close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

/// Puts a new listener in place of a stale socket file in one step: bound beside it, then renamed over
/// it, so that a client connecting meanwhile is refused as before, never told that nothing is there.
/// -1 when that cannot be done here (the caller then removes the file and binds in its place).
int replaceStaleSocket(const std::string& path) {
  const std::string fresh = path + "." + std::to_string(::getpid()) + ".new";
  sockaddr_un freshAddr;
  std::string ignored;
  if (!makeAddress(fresh, freshAddr, "listen at", ignored)) return -1;
  struct stat st;
  if (platform::sys().lstat(fresh.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return -1;
    platform::sys().unlink(fresh.c_str());  // left by an earlier listener of this process id
  }
  const char* step = "";
  const int fd = listeningSocket(freshAddr, step);
  if (fd < 0) return -1;
  if (platform::sys().rename(fresh.c_str(), path.c_str()) != 0) {
    platform::sys().unlink(fresh.c_str());
    platform::sys().close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Handle listenAt(const std::string& path, std::string& err) {
  sockaddr_un addr;
  if (!makeAddress(path, addr, "listen at", err)) return NO_HANDLE;
  struct stat st;
  if (platform::sys().lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      err = "listen at " + path + ": the path exists and is not a socket";
      return NO_HANDLE;
    }
    std::string probeErr;
    Handle probe = connectTo(path, probeErr);
    if (probe != NO_HANDLE) {
      closeHandle(probe);
      err = "listen at " + path + ": another process is listening there";
      return NO_HANDLE;
    }
    // A stale socket file, from an earlier run or this one's own earlier listener.
    const int replaced = replaceStaleSocket(path);
    if (replaced >= 0) return handleOf(replaced);
    platform::sys().unlink(path.c_str());
  }
  const char* step = "";
  const int fd = listeningSocket(addr, step);
  if (fd < 0) {
    err = "listen at " + path + ": " + step + sysText(errno);
    return NO_HANDLE;
  }
  return handleOf(fd);
}

Handle acceptFrom(Handle listener, std::string& err) {
  for (;;) {
    int fd = platform::sys().accept4(fdOf(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return handleOf(fd);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return NO_HANDLE;
    err = "accept: " + sysText(errno);
    return NO_HANDLE;
  }
}

Handle connectTo(const std::string& path, std::string& err) {
  sockaddr_un addr;
  if (!makeAddress(path, addr, "connect to", err)) return NO_HANDLE;
  int fd = newSocket();
  if (fd < 0) {
    err = "socket: " + sysText(errno);
    return NO_HANDLE;
  }
  // A blocking connect on a Unix-domain socket returns at once: the listener's backlog either has room
  // or the call fails (EAGAIN); it never waits on a remote host.
  int r;
  do {
    r = platform::sys().connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0 || !setNonBlocking(fd)) {
    err = "connect: " + sysText(errno);
    platform::sys().close(fd);
    return NO_HANDLE;
  }
  return handleOf(fd);
}

bool makePair(Handle& a, Handle& b, std::string& err) {
  int sv[2];
  if (platform::sys().socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
    err = "socketpair: " + sysText(errno);
    return false;
  }
  a = handleOf(sv[0]);
  b = handleOf(sv[1]);
  return true;
}

Io sendMessage(Handle h, const uint8_t* data, size_t len, std::string& err) {
  for (;;) {
    ssize_t n = platform::sys().send(fdOf(h), data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      if (static_cast<size_t>(n) == len) return Io::Done;
      err = "send: " + std::to_string(n) + " of " + std::to_string(len) + " bytes sent";
      return Io::Failed;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) return Io::WouldBlock;
    err = sysText(e);
    return (e == EPIPE || e == ECONNRESET || e == ENOTCONN) ? Io::Closed : Io::Failed;
  }
}

Io receiveMessage(Handle h, uint8_t* buf, size_t cap, size_t& fullLen, std::string& err) {
  fullLen = 0;
  for (;;) {
    ssize_t n = platform::sys().recv(fdOf(h), buf, cap, MSG_TRUNC | MSG_DONTWAIT);
    int e = n < 0 ? errno : 0;
    if (e == ECONNRESET && peerGone(fdOf(h))) {
      // A peer that closed with messages of ours unread leaves a reset, told once and ahead of the messages
      // it sent before closing. Those still wait, so the reset is not the end: they are read first, and the
      // end comes after them.
      n = recvPastReset(fdOf(h), buf, cap, MSG_TRUNC | MSG_DONTWAIT);
      e = n < 0 ? errno : 0;
    }
    if (n > 0) {
      fullLen = static_cast<size_t>(n);
      return Io::Done;
    }
    if (n == 0) {
      uint8_t probe;
      // With the peer gone, a further message still waiting shows that this 0 was an empty message.
      if (peerGone(fdOf(h)) && recvPastReset(fdOf(h), &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT) <= 0) {
        err = "the peer closed the connection";
        return Io::Closed;
      }
      return Io::Done;  // an empty message
    }
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) return Io::WouldBlock;
    err = sysText(e);
    return (e == ECONNRESET || e == ENOTCONN || e == EPIPE) ? Io::Closed : Io::Failed;
  }
}

void waitAny(WaitItem* items, size_t n, int timeoutMs) {
  std::vector<pollfd> fds(n);
  for (size_t i = 0; i < n; ++i) {
    short ev = static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0));
    fds[i] = {ev ? fdOf(items[i].h) : -1, ev, 0};  // poll would report a hang-up even for no events
    items[i].readable = items[i].writable = false;
  }
  int r;
  do {
    r = platform::sys().poll(fds.data(), static_cast<nfds_t>(n), timeoutMs < 0 ? -1 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return;
  for (size_t i = 0; i < n; ++i) {
    short rev = fds[i].revents;
    items[i].readable = (rev & (POLLIN | POLLHUP | POLLERR)) && items[i].read;
    items[i].writable = (rev & (POLLOUT | POLLHUP | POLLERR)) && items[i].write;
  }
}

CWakeup::CWakeup()
    : h(handleOf(platform::sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))) {}
CWakeup::~CWakeup() { closeHandle(h); }
void CWakeup::signal() {
  uint64_t one = 1;
  while (h != NO_HANDLE && platform::sys().write(fdOf(h), &one, sizeof one) < 0 &&
         errno == EINTR) {
  }
}
void CWakeup::drain() {
  uint64_t v;
  while (h != NO_HANDLE && platform::sys().read(fdOf(h), &v, sizeof v) < 0 &&
         errno == EINTR) {
  }
}

void removeSocketFile(const std::string& path) {
  struct stat st;
  if (platform::sys().lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) platform::sys().unlink(path.c_str());
}

}  // namespace msgsock
