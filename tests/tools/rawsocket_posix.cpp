// The serve tests' plain TCP connection over POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rawsocket.h"

namespace tooltest {

// Opens one blocking TCP connection to the loopback address and holds its descriptor until
// destruction; send and receive touch the socket only if connect succeeded, and otherwise give
// false and -1.
CRawSocket::CRawSocket(int port, int receiveBuffer) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  fd = s;
  if (s < 0) return;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  isConnected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

CRawSocket::~CRawSocket() {
  if (fd >= 0) ::close(static_cast<int>(fd));
}

bool CRawSocket::send(const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it SIGPIPE
  // would end the test process.
  return isConnected &&
         ::send(static_cast<int>(fd), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

int CRawSocket::receive(char* into, int cap, int ms) {
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  if (!isConnected || ::poll(&p, 1, ms) <= 0) return -1;
  const ssize_t n = ::recv(static_cast<int>(fd), into, static_cast<size_t>(cap), 0);
  // A recv error, such as a reset, counts as closed.
  return n < 0 ? 0 : static_cast<int>(n);
}

}  // namespace tooltest
