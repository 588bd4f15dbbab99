// The "pipe" transport on Windows, a client of a message-mode named pipe (\\.\pipe\NAME), and the connected
// pair of the "sim" transport: one report per message, on overlapped ReadFileEx and WriteFileEx.
#include "builtin_transports.h"
#include "platform/msgsock.h"
#include "platform/native_win32.h"
#include "tether/wire.h"
#include "win32/overlapped_transport.h"

namespace {
// The endpoint object owns the pipe; the transport borrows its kernel handle for its own operations. Its
// reads are taken ahead into the device library's ring, as a socket's are on POSIX.
std::unique_ptr<CTransport> pipeTransport(msgsock::Handle h, const std::string& name) {
  return std::make_unique<COverlappedTransport>(
      platform::nativeOf(h), [h](HANDLE) { msgsock::closeHandle(h); }, name, wire::LARGEST_BUFFER,
      systemWin32Io(), true);
}
}  // namespace

std::unique_ptr<CTransport> openPipeTransport(const std::string& address, std::string& err) {
  std::string why;
  msgsock::Handle h = msgsock::connectTo(address, why);
  if (h == msgsock::NO_HANDLE) {
    // The user's first question is whether the CU is there at all.
    err = "no CU listening at " + address + " (" + why + ")";
    return nullptr;
  }
  return pipeTransport(h, "pipe " + address);
}

std::unique_ptr<CTransport> makeOverlappedTransportForTesting(HANDLE h, const std::string& name, size_t readSize,
                                                              const CWin32Io& io) {
  return std::make_unique<COverlappedTransport>(
      h, [close = io.closeHandle](HANDLE x) { close(x); }, name, readSize, io);
}

std::unique_ptr<CTransport> openPairTransport(const std::string& name, platform::Handle& farEnd, std::string& err) {
  msgsock::Handle ours, theirs;
  if (!msgsock::makePair(ours, theirs, err)) {
    err = name + ": " + err;
    return nullptr;
  }
  farEnd = theirs;
  return pipeTransport(ours, name);
}
