// The "pipe" transport and the "sim" transport's connected pair, the same on every OS: the connection is
// the platform's message socket or pipe; the transport that carries the reports over it is the OS's own
// (messageTransport, in the OS's folder).
#include "builtin_transports.h"
#include "platform/msgsock.h"

std::unique_ptr<CTransport> openPipeTransport(const std::string& address, std::string& err) {
  std::string why;
  msgsock::Handle h = msgsock::connectTo(address, why);
  if (h == msgsock::NO_HANDLE) {
    // The user's first question is whether the CU is there at all.
    err = "no CU listening at " + address + " (" + why + ")";
    return nullptr;
  }
  return messageTransport(h, "pipe " + address);
}

std::unique_ptr<CTransport> openPairTransport(const std::string& name, platform::Handle& farEnd, std::string& err) {
  msgsock::Handle ours, theirs;
  if (!msgsock::makePair(ours, theirs, err)) {
    err = name + ": " + err;
    return nullptr;
  }
  farEnd = theirs;
  return messageTransport(ours, name);
}
