// A connected pair on POSIX: a socket pair, one end a transport, the other handed to the caller (the
// in-library simulated CU), so the library talks to it through the same socket code as to a CU behind a pipe.
#include "builtin_transports.h"
#include "posix/socket_transport.h"

std::unique_ptr<CTransport> openPairTransport(const std::string& name, platform::Handle& farEnd, std::string& err) {
  msgsock::Handle ours, theirs;
  if (!msgsock::makePair(ours, theirs, err)) {
    err = name + ": " + err;
    return nullptr;
  }
  farEnd = theirs;
  return std::make_unique<CSocketTransport>(ours, name);
}
