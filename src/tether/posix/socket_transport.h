// The socket transport: one report per message on a connected message-mode socket. Serves "pipe" (a
// socket path) and "sim" (one end of a pair).
#pragma once

#include <memory>
#include <string>

#include "platform/msgsock.h"
#include "posix/descriptor_transport.h"

class CSocketTransport : public CDescriptorTransport {
 public:
  /// Takes ownership of a connected, non-blocking handle. name prefixes every error text ("pipe /tmp/x.sock").
  CSocketTransport(msgsock::Handle h, std::string name) : CDescriptorTransport(h, std::move(name)) {}

 protected:
  platform::Io writeOnce(platform::Handle h, const uint8_t* data, size_t len, std::string& why) override;
  platform::Io readOnce(platform::Handle h, uint8_t* buf, size_t cap, size_t& fullLen, std::string& why) override;
};
