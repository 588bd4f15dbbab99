// "pipe" and an address: a CU, a bridge or the simulator listening there (a socket path on POSIX, a named
// pipe on Windows); the OS part is the pipe transport of each OS.
#include "builtin_transports.h"
#include "openers/opener.h"

namespace {

bool matchesPipe(const std::string& vid, const std::string&) { return equalsNoCase(vid, "pipe"); }

std::unique_ptr<CTransport> openPipe(const std::string&, const std::string& pid, COpenContext&, std::string& err) {
  if (pid.empty()) {
    err = "vid \"pipe\" needs the socket path as pid";
    return nullptr;
  }
  return openPipeTransport(pid, err);
}

}  // namespace

const CSchemeOpener PIPE_OPENER{matchesPipe, openPipe};
