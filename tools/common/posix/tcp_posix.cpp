// The tools' TCP connection on BSD sockets: non-blocking descriptors waited on with poll().
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/tcp.h"

namespace cuiftools {

// Makes, accepts and uses TCP connections on descriptors that do not block, leaving the waiting to
// poll with the caller's time limit. A client calls start, which resolves the host and begins the
// first attempt, then repeats connecting until it reports Open or Failed; after that, wait tells
// when send and receive can move bytes. The listener hands an accepted descriptor to adopt, which
// yields a connection that is open from the outset. The state here owns both the descriptor and
// the resolved address list, and an fd of -1 means there is no socket.
struct CTcpConnection::CState {
  int fd = -1;
  bool open = false;
  addrinfo* addresses = nullptr;
  // The next address to try, not the one under way; it points into addresses and is null once the
  // list is used up.
  addrinfo* current = nullptr;
  int port = 0;
  std::string lastError;
  ~CState() {
    if (fd >= 0) ::close(fd);
    if (addresses != nullptr) freeaddrinfo(addresses);
  }
};

namespace {

bool nonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void noDelay(int fd) {
  // Each message goes out when it is handed over, not when the last one's acknowledgement is back.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// EINTR counts too: nothing moved, the connection still stands, and the caller simply tries again.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

}  // namespace

CTcpConnection::CTcpConnection() : s(std::make_unique<CState>()) {}
CTcpConnection::~CTcpConnection() = default;

void CTcpConnection::close() {
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->open = false;
  if (s->addresses != nullptr) freeaddrinfo(s->addresses);
  // Both are cleared together, since current would otherwise point into the freed list.
  s->addresses = s->current = nullptr;
}

bool CTcpConnection::isOpen() const { return s->open; }

void CTcpConnection::adopt(intptr_t socket) {
  close();
  s->fd = static_cast<int>(socket);
  nonBlocking(s->fd);
  noDelay(s->fd);
  s->open = true;
}

bool CTcpConnection::start(const std::string& host, int port, std::string& err) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &s->addresses);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts.
    err = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    s->addresses = nullptr;
    return false;
  }
  s->current = s->addresses;
  s->port = port;
  // Each address in turn until one is under way: a refusal on the first is told only when none is left.
  std::string dummy;
  if (connecting(0, dummy) == State::Failed) {
    err = dummy;
    return false;
  }
  return true;
}

// Each pass either opens a socket for the next address or waits on the one under way. If the first
// of two addresses is refused, its error is kept, the second attempt starts in the same call, and
// Connecting is returned unless that one settles at once.
CTcpConnection::State CTcpConnection::connecting(int ms, std::string& err) {
  if (s->open) return State::Open;
  for (;;) {
    if (s->fd < 0) {
      if (s->current == nullptr) {
        err = s->lastError.empty() ? "no address to connect to" : s->lastError;
        return State::Failed;
      }
      const addrinfo* a = s->current;
      s->current = s->current->ai_next;
      s->fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (s->fd < 0 || !nonBlocking(s->fd)) {
        s->lastError = std::strerror(errno);
        if (s->fd >= 0) ::close(s->fd);
        s->fd = -1;
        continue;
      }
      noDelay(s->fd);
      if (::connect(s->fd, a->ai_addr, a->ai_addrlen) == 0) {
        s->open = true;
        return State::Open;
      }
      // EINPROGRESS is the normal answer of a non-blocking connect; any other error rules out this
      // address.
      if (errno != EINPROGRESS) {
        s->lastError = std::strerror(errno);
        ::close(s->fd);
        s->fd = -1;
        continue;
      }
    }
    pollfd p{s->fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, ms);
    if (n <= 0) return State::Connecting;  // a signal or the time: the caller comes back
    int e = 0;
    socklen_t len = sizeof e;
    // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded (0) or why
    // not.
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
    if (e == 0) {
      s->open = true;
      return State::Open;
    }
    s->lastError = std::strerror(e);
    ::close(s->fd);
    s->fd = -1;
    ms = 0;  // the next address is tried at once, and waited on at the next call
  }
}

CTcpReady CTcpConnection::wait(int ms, bool wantWrite) {
  CTcpReady r;
  if (s->fd < 0) return r;
  pollfd p{s->fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
  if (::poll(&p, 1, ms) <= 0) return r;
  // A hang-up or error counts as readable so that the caller goes on to receive, which reports the
  // end and its reason.
  r.readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  r.writable = (p.revents & (POLLOUT | POLLERR)) != 0;
  return r;
}

CTcpResult CTcpConnection::send(const char* data, size_t size) {
  CTcpResult r;
  if (s->fd < 0) {
    r.ended = true;
    r.why = "not connected";
    return r;
  }
  // May take only part of the data: if 600 of 1000 bytes fit, bytes is 600 and the caller must
  // send the other 400 later. MSG_NOSIGNAL turns a vanished peer into an EPIPE result instead of a
  // SIGPIPE.
  const ssize_t n = ::send(s->fd, data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    r.bytes = static_cast<size_t>(n);
  } else if (!wouldBlock(errno)) {
    r.ended = true;
    r.why = std::strerror(errno);
  }
  return r;
}

CTcpResult CTcpConnection::receive(char* into, size_t cap) {
  CTcpResult r;
  if (s->fd < 0) {
    r.ended = true;
    r.why = "not connected";
    return r;
  }
  const ssize_t n = ::recv(s->fd, into, cap, 0);
  if (n > 0) {
    r.bytes = static_cast<size_t>(n);
  } else if (n == 0) {
    // The peer closed in order, so why stays empty. A cap of 0 would also read as 0 bytes, so cap
    // must be above 0.
    r.ended = true;
  } else if (!wouldBlock(errno)) {
    r.ended = true;
    r.why = std::strerror(errno);
  }
  return r;
}

CTcpListener::CTcpListener() = default;
CTcpListener::~CTcpListener() {
  if (socket >= 0) ::close(static_cast<int>(socket));
}

bool CTcpListener::listen(std::string& err) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  // Stored before bind and listen so that the destructor closes the descriptor even when one of
  // them fails.
  socket = fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // sin_port stays 0, which lets the system choose a free port; getsockname then reads back which
  // one it was.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    err = std::strerror(errno);
    return false;
  }
  boundPort = ntohs(a.sin_port);
  return true;
}

std::unique_ptr<CTcpConnection> CTcpListener::accept(int ms) {
  if (socket < 0) return nullptr;
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return nullptr;
  const int fd = ::accept(static_cast<int>(socket), nullptr, nullptr);
  if (fd < 0) return nullptr;
  auto c = std::make_unique<CTcpConnection>();
  // From here the connection owns the descriptor and closes it.
  c->adopt(fd);
  return c;
}

}  // namespace cuiftools
