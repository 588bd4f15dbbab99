// The "pipe" transport on POSIX: a client of a Unix-domain SOCK_SEQPACKET socket at a path.
#include "builtin_transports.h"
#include "posix/socket_transport.h"

std::unique_ptr<CTransport> openPipeTransport(const std::string& address, std::string& err) {
  return CSocketTransport::connectPipe(address, err);
}
