// The transport under "pipe" and "sim" on Windows, over a client of a message-mode named pipe
// (\\.\pipe\NAME) or one end of a connected pair: one report per message, on overlapped ReadFileEx and
// WriteFileEx.
#include "builtin_transports.h"
#include "platform/msgsock.h"
#include "platform/native_win32.h"
#include "tether/wire.h"
#include "win32/overlapped_transport.h"

// The endpoint object owns the pipe; the transport borrows its kernel handle for its own operations. Its
// reads are taken ahead into the device library's ring, as a socket's are on POSIX.
std::unique_ptr<CTransport> messageTransport(msgsock::Handle h, const std::string& name) {
  return std::make_unique<COverlappedTransport>(
      platform::nativeOf(h), [h](HANDLE) { msgsock::closeHandle(h); }, name, wire::LARGEST_BUFFER,
      systemWin32Io(), true);
}

std::unique_ptr<CTransport> makeOverlappedTransportForTesting(HANDLE h, const std::string& name, size_t readSize,
                                                              const CWin32Io& io) {
  return std::make_unique<COverlappedTransport>(
      h, [close = io.closeHandle](HANDLE x) { close(x); }, name, readSize, io);
}
