// The built-in transports' openers, one file each per OS; CTether's address parsing calls them.
#pragma once

#include <memory>
#include <string>

#include "tether/transport.h"

namespace sim {
class CSimRunner;
}

/// "pipe": connects to a message-mode socket (POSIX) or named pipe (Windows) at address.
std::unique_ptr<CTransport> openPipeTransport(const std::string& address, std::string& err);
/// "sim": a new connection to a running in-library simulated CU; name is what error texts call it.
std::unique_ptr<CTransport> openSimTransport(sim::CSimRunner& runner, const std::string& name, std::string& err);
