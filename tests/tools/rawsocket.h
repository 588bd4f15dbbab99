// A plain TCP connection to a local port for the serve tests: requests sent exactly as written (past an
// HTTP client's own path handling) and answers read only when the test asks, so a client can stall.
#pragma once

#include <cstdint>
#include <string>

namespace tooltest {

class CRawSocket {
 public:
  /// Connects to 127.0.0.1:port with a receive buffer of receiveBuffer bytes (small, so that a client
  /// that never reads fills up soon).
  CRawSocket(int port, int receiveBuffer);
  ~CRawSocket();
  CRawSocket(const CRawSocket&) = delete;
  CRawSocket& operator=(const CRawSocket&) = delete;

  bool connected() const { return isConnected; }
  /// Sends all of text; false when the connection would not take it.
  bool send(const std::string& text);
  /// Reads what came within ms, up to cap bytes: the count, 0 once the peer has closed, -1 when nothing came.
  int receive(char* into, int cap, int ms);

 private:
  intptr_t fd = -1;  // a descriptor on POSIX, a SOCKET on Windows
  bool isConnected = false;
};

}  // namespace tooltest
