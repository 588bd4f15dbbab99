// The serve tests' plain TCP connection over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "rawsocket.h"

namespace tooltest {

// Makes one blocking loopback connection, with a Winsock startup of its own. Once fd is set, the
// object owes both a closesocket and a WSACleanup, which the destructor pays in that order. A
// failed connect leaves fd set but isConnected false, so send and receive refuse.
CRawSocket::CRawSocket(int port, int receiveBuffer) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;  // counted: each socket's own, ended with it
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // fd is still -1 on this path, so the destructor skips its cleanup and the startup must be
  // balanced here.
  if (s == INVALID_SOCKET) {
    ::WSACleanup();
    return;
  }
  fd = static_cast<intptr_t>(s);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  isConnected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

CRawSocket::~CRawSocket() {
  if (fd != -1) ::closesocket(static_cast<SOCKET>(fd));
  if (fd != -1) ::WSACleanup();
}

bool CRawSocket::send(const std::string& text) {
  return isConnected && ::send(static_cast<SOCKET>(fd), text.data(), static_cast<int>(text.size()), 0) ==
                            static_cast<int>(text.size());
}

int CRawSocket::receive(char* into, int cap, int ms) {
  WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
  // A timeout (0) and a poll error (negative) both give -1.
  if (!isConnected || ::WSAPoll(&p, 1, ms) <= 0) return -1;
  const int n = ::recv(static_cast<SOCKET>(fd), into, cap, 0);
  return n < 0 ? 0 : n;
}

}  // namespace tooltest
