// The transports the openers use: the message-socket ones in one file for every OS over the OS's own
// transport, the rest one file each per OS.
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
/// The OS's transport of one report per message over a connected message socket (POSIX) or message-mode
/// pipe (Windows), which it then owns; name is what its error texts call it. One file per OS.
std::unique_ptr<CTransport> messageTransport(platform::Handle h, const std::string& name);
