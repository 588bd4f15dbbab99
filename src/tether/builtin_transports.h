// The OS transports the openers use, one file each per OS.
#pragma once

#include <memory>
#include <string>

#include "platform/handle.h"
#include "tether/transport.h"

/// "pipe": connects to a message-mode socket (POSIX) or named pipe (Windows) at address.
std::unique_ptr<CTransport> openPipeTransport(const std::string& address, std::string& err);
/// A connected pair: the transport is one end, farEnd the other (owned by the caller); name is what error
/// texts call it. The "sim" opener hands the far end to the simulated CU.
std::unique_ptr<CTransport> openPairTransport(const std::string& name, platform::Handle& farEnd, std::string& err);
