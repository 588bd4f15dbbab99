// The socket transport: a message-mode socket, where one message is one report; a closed or reset peer
// is fatal.
#include "posix/socket_transport.h"

#include "builtin_transports.h"

std::unique_ptr<CTransport> messageTransport(platform::Handle h, const std::string& name) {
  return std::make_unique<CSocketTransport>(h, name);
}

platform::Io CSocketTransport::writeOnce(platform::Handle h, const uint8_t* data, size_t len, std::string& why) {
  return msgsock::sendMessage(h, data, len, why);
}

platform::Io CSocketTransport::readOnce(platform::Handle h, uint8_t* buf, size_t cap, size_t& fullLen,
                                        std::string& why) {
  return msgsock::receiveMessage(h, buf, cap, fullLen, why);
}
