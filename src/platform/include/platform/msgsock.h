// Message-mode sockets and pipes, where one message is one report (Unix-domain SOCK_SEQPACKET on POSIX, a
// message-mode named pipe on Windows). The pipe transport and the simulated CU's server both go through
// these, so the two ends share one I/O path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace msgsock {

using platform::Handle;
using platform::Io;
using platform::NO_HANDLE;
using platform::WATCH_READ;
using platform::WATCH_WRITE;

/// Listens at a socket path. A stale socket file nobody listens on is replaced; any other existing file is
/// left alone and reported. Non-blocking.
Handle listenAt(const std::string& path, std::string& err);
/// Accepts one waiting connection (non-blocking). NO_HANDLE with err empty: none is waiting.
Handle acceptFrom(Handle listener, std::string& err);
/// Connects to a listener at path. Non-blocking once connected; err gives the failed call and the reason.
Handle connectTo(const std::string& path, std::string& err);
/// A connected pair, both ends non-blocking.
bool makePair(Handle& a, Handle& b, std::string& err);

/// Sends one message; never raises SIGPIPE (a closed peer gives Closed).
Io sendMessage(Handle h, const uint8_t* data, size_t len, std::string& err);
/// Receives one message into buf; fullLen is its real length, which may exceed cap (the rest is dropped).
/// An empty message gives Done with fullLen 0; the peer's end gives Closed.
Io receiveMessage(Handle h, uint8_t* buf, size_t cap, size_t& fullLen, std::string& err);

/// One handle to wait on, and what it was found ready for.
struct WaitItem {
  Handle h = NO_HANDLE;
  bool read = false;
  bool write = false;
  bool readable = false;  // also set for the peer's end or an error, so that the next call reports it
  bool writable = false;
};
/// Sleeps until an item is ready or timeoutMs pass (negative: no limit). Not an alertable wait: for
/// threads of their own, such as the simulated CU's, which must keep to real time under a test's clock.
void waitAny(WaitItem* items, size_t n, int timeoutMs);

/// A handle that another thread makes readable to end a waitAny.
class CWakeup {
 public:
  CWakeup();
  ~CWakeup();
  CWakeup(const CWakeup&) = delete;
  CWakeup& operator=(const CWakeup&) = delete;
  Handle handle() const { return h; }
  void signal();
  void drain();

 private:
  Handle h;
};

using platform::closeHandle;
using platform::systemText;
/// Removes the socket file of a listener that this process made.
void removeSocketFile(const std::string& path);

}  // namespace msgsock
