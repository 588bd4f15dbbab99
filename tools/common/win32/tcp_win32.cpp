// The tools' TCP connection on Winsock: non-blocking sockets waited on with select().
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "common/tcp.h"

namespace cuiftools {

namespace {

// Takes one connection from connecting through waiting to transfer, and lets a loopback listener
// hand out more of them. start() resolves the host and leaves a list of addresses in CState;
// connecting() is then called until it gives Open or Failed, moving along that list as attempts
// fail. An accepted socket skips both and enters through adopt(). After that wait() tells when
// send() and receive() can make progress. close() drops the socket and the address list, and
// start() and adopt() both call it first.
std::string socketErrorText(int e) {
  // Windows allocates the message and stores its address here. It stays null when there is no
  // message for the code, and the number is reported instead.
  char* text = nullptr;
  ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(e), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string why = text != nullptr ? text : "Winsock error " + std::to_string(e);
  if (text != nullptr) ::LocalFree(text);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.')) why.pop_back();
  return why;
}

// Winsock has to be started before other socket calls, so start() and listen() both come through
// here. The result is static: a failed start is reported again on later calls without a second
// attempt.
bool startWinsock(std::string& err) {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) err = "cannot start Winsock: " + socketErrorText(rc);
  return rc == 0;
}

bool nonBlocking(SOCKET fd) {
  u_long on = 1;
  return ::ioctlsocket(fd, FIONBIO, &on) == 0;
}

void noDelay(SOCKET fd) {
  // Each message goes out when it is handed over, not when the last one's acknowledgement is back.
  const BOOL on = TRUE;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// select() wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us. Zero makes
// select() a poll that returns at once.
timeval timeoutOf(int ms) {
  timeval t;
  t.tv_sec = ms / 1000;
  t.tv_usec = (ms % 1000) * 1000;
  return t;
}

}  // namespace

struct CTcpConnection::CState {
  SOCKET fd = INVALID_SOCKET;
  // Stays false while a connect is under way, although fd is already valid then.
  bool open = false;
  addrinfo* addresses = nullptr;
  // The next address to try, pointing into the list that addresses owns; null once the list is
  // used up.
  addrinfo* current = nullptr;
  std::string lastError;
  ~CState() {
    if (fd != INVALID_SOCKET) ::closesocket(fd);
    if (addresses != nullptr) ::freeaddrinfo(addresses);
  }
};

CTcpConnection::CTcpConnection() : s(std::make_unique<CState>()) {}
CTcpConnection::~CTcpConnection() = default;

void CTcpConnection::close() {
  if (s->fd != INVALID_SOCKET) ::closesocket(s->fd);
  s->fd = INVALID_SOCKET;
  s->open = false;
  if (s->addresses != nullptr) ::freeaddrinfo(s->addresses);
  // current points into the list just freed, so it is cleared together with its owner.
  s->addresses = s->current = nullptr;
}

bool CTcpConnection::isOpen() const { return s->open; }

void CTcpConnection::adopt(intptr_t socket) {
  close();
  s->fd = static_cast<SOCKET>(socket);
  nonBlocking(s->fd);
  noDelay(s->fd);
  s->open = true;
}

// True means an attempt is under way or already made; connecting() tells which. False comes with
// err filled, when the lookup fails or the addresses all fail at once.
bool CTcpConnection::start(const std::string& host, int port, std::string& err) {
  close();
  if (!startWinsock(err)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &s->addresses);
  if (rc != 0) {
    err = socketErrorText(rc);
    s->addresses = nullptr;
    return false;
  }
  s->current = s->addresses;
  std::string why;
  if (connecting(0, why) == State::Failed) {
    err = why;
    return false;
  }
  return true;
}

CTcpConnection::State CTcpConnection::connecting(int ms, std::string& err) {
  if (s->open) return State::Open;
  for (;;) {
    if (s->fd == INVALID_SOCKET) {
      if (s->current == nullptr) {
        err = s->lastError.empty() ? "no address to connect to" : s->lastError;
        return State::Failed;
      }
      const addrinfo* a = s->current;
      // Moved on before the attempt, so a failure below continues with the following address, not
      // this one again.
      s->current = s->current->ai_next;
      s->fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s->fd == INVALID_SOCKET || !nonBlocking(s->fd)) {
        s->lastError = socketErrorText(::WSAGetLastError());
        if (s->fd != INVALID_SOCKET) ::closesocket(s->fd);
        s->fd = INVALID_SOCKET;
        continue;
      }
      noDelay(s->fd);
      if (::connect(s->fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
        s->open = true;
        return State::Open;
      }
      const int e = ::WSAGetLastError();
      if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) {
        s->lastError = socketErrorText(e);
        ::closesocket(s->fd);
        s->fd = INVALID_SOCKET;
        continue;
      }
    }
    // Winsock tells a made connection as writable and a failed one as an exception.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s->fd, &writable);
    FD_SET(s->fd, &failed);
    timeval t = timeoutOf(ms);
    // The socket is kept, so the next call skips the setup above and goes on waiting for the same
    // attempt.
    if (::select(0, nullptr, &writable, &failed, &t) <= 0) return State::Connecting;
    int e = 0;
    int len = sizeof e;
    if (::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len) != 0) e = ::WSAGetLastError();
    if (e == 0 && FD_ISSET(s->fd, &writable)) {
      s->open = true;
      return State::Open;
    }
    // An exception without a stored error still needs a reason, so it is reported as a refused
    // connection.
    s->lastError = socketErrorText(e != 0 ? e : WSAECONNREFUSED);
    ::closesocket(s->fd);
    s->fd = INVALID_SOCKET;
    // This call's wait went to the failed address. The next one is started and only polled, which
    // keeps the call within the time asked for.
    ms = 0;
  }
}

CTcpReady CTcpConnection::wait(int ms, bool wantWrite) {
  CTcpReady r;
  if (s->fd == INVALID_SOCKET) return r;
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_SET(s->fd, &readable);
  if (wantWrite) FD_SET(s->fd, &writable);
  timeval t = timeoutOf(ms);
  if (::select(0, &readable, wantWrite ? &writable : nullptr, nullptr, &t) <= 0) return r;
  r.readable = FD_ISSET(s->fd, &readable) != 0;
  r.writable = wantWrite && FD_ISSET(s->fd, &writable) != 0;
  return r;
}

CTcpResult CTcpConnection::send(const char* data, size_t size) {
  CTcpResult r;
  if (s->fd == INVALID_SOCKET) {
    r.ended = true;
    r.why = "not connected";
    return r;
  }
  // Winsock takes the length as an int, so a larger block is cut to 2147483647 bytes. r.bytes
  // tells how much was taken, which can be less than size.
  const int n = ::send(s->fd, data, static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size), 0);
  if (n >= 0) {
    r.bytes = static_cast<size_t>(n);
  } else if (const int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK && e != WSAEINTR) {
    r.ended = true;
    r.why = socketErrorText(e);
  }
  return r;
}

CTcpResult CTcpConnection::receive(char* into, size_t cap) {
  CTcpResult r;
  if (s->fd == INVALID_SOCKET) {
    r.ended = true;
    r.why = "not connected";
    return r;
  }
  const int n = ::recv(s->fd, into, static_cast<int>(cap > 0x7fffffff ? 0x7fffffff : cap), 0);
  if (n > 0) {
    r.bytes = static_cast<size_t>(n);
  } else if (n == 0) {
    // The other side closed in an orderly way: ended without a reason, which sets it apart from an
    // error.
    r.ended = true;
  } else if (const int e = ::WSAGetLastError(); e != WSAEWOULDBLOCK && e != WSAEINTR) {
    r.ended = true;
    r.why = socketErrorText(e);
  }
  return r;
}

CTcpListener::CTcpListener() = default;
CTcpListener::~CTcpListener() {
  if (socket != -1) ::closesocket(static_cast<SOCKET>(socket));
}

bool CTcpListener::listen(std::string& err) {
  if (!startWinsock(err)) return false;
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) {
    err = socketErrorText(::WSAGetLastError());
    return false;
  }
  socket = static_cast<intptr_t>(fd);
  // The port stays zero, so the system picks a free one; getsockname() below reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    err = socketErrorText(::WSAGetLastError());
    return false;
  }
  boundPort = ntohs(a.sin_port);
  return true;
}

std::unique_ptr<CTcpConnection> CTcpListener::accept(int ms) {
  if (socket == -1) return nullptr;
  const SOCKET fd = static_cast<SOCKET>(socket);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  timeval t = timeoutOf(ms);
  if (::select(0, &readable, nullptr, nullptr, &t) <= 0) return nullptr;
  const SOCKET c = ::accept(fd, nullptr, nullptr);
  if (c == INVALID_SOCKET) return nullptr;
  // From here the connection owns the accepted socket and closes it.
  auto out = std::make_unique<CTcpConnection>();
  out->adopt(static_cast<intptr_t>(c));
  return out;
}

}  // namespace cuiftools
