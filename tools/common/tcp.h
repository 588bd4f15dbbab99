// A TCP connection for the tools' own network clients (the bridge's MQTT client): connected without
// blocking, waited on with a time limit, read and written without blocking. One file per OS implements it
// (BSD sockets, Winsock); nothing above it sees a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cuiftools {

/// What a wait on a connection saw.
struct CTcpReady {
  bool readable = false;  // data to read, or the peer's end (a read then tells which)
  bool writable = false;
};

/// The outcome of a read or a write: bytes moved, none for now, or the connection's end with why.
struct CTcpResult {
  size_t bytes = 0;
  bool ended = false;  // the peer closed (why empty) or the connection failed (why the system's text)
  std::string why;
};

class CTcpConnection {
 public:
  CTcpConnection();
  ~CTcpConnection();
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;

  /// Resolves host (a name or an address) and starts connecting to port on its first address, with
  /// Nagle's wait off. False with err (the system's words) when it fails at once.
  bool start(const std::string& host, int port, std::string& err);
  enum class State { Connecting, Open, Failed };
  /// While connecting: waits up to ms for the connection to be made, going on to the host's next
  /// address when one fails. Failed with err when none is left.
  State connecting(int ms, std::string& err);
  /// Once open: waits up to ms to be readable, or writable too when wantWrite.
  CTcpReady wait(int ms, bool wantWrite);
  CTcpResult send(const char* data, size_t size);
  CTcpResult receive(char* into, size_t cap);
  void close();
  bool isOpen() const;

  /// Takes over an accepted socket (for CTcpListener).
  void adopt(intptr_t socket);

 private:
  struct CState;
  std::unique_ptr<CState> s;
};

/// A listener on 127.0.0.1 for tests that play the peer of a tool's client.
class CTcpListener {
 public:
  CTcpListener();
  ~CTcpListener();
  CTcpListener(const CTcpListener&) = delete;
  CTcpListener& operator=(const CTcpListener&) = delete;
  /// Listens on a free port of 127.0.0.1; false with err.
  bool listen(std::string& err);
  int port() const { return boundPort; }
  /// A connection accepted within ms, or nullptr.
  std::unique_ptr<CTcpConnection> accept(int ms);

 private:
  intptr_t socket = -1;
  int boundPort = 0;
};

}  // namespace cuiftools
