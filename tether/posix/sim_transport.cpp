// The "sim" transport on POSIX: a socket pair whose far end is handed to the in-library simulated CU, so
// the library talks to it through the same socket code as to a CU behind a pipe.
#include "sim/sim_runner.h"
#include "tether/builtin_transports.h"
#include "tether/posix/socket_transport.h"

std::unique_ptr<CTransport> openSimTransport(sim::CSimRunner& runner, const std::string& name, std::string& err) {
  msgsock::Handle ours, theirs;
  if (!msgsock::makePair(ours, theirs, err)) {
    err = name + ": " + err;
    return nullptr;
  }
  runner.attach(theirs);
  return std::make_unique<CSocketTransport>(ours, name);
}
