// The socket transport: a message-mode socket, where one message is one report; a closed or reset peer
// is fatal.
#include "posix/socket_transport.h"

std::unique_ptr<CTransport> CSocketTransport::connectPipe(const std::string& path, std::string& err) {
  std::string why;
  msgsock::Handle h = msgsock::connectTo(path, why);
  if (h == msgsock::NO_HANDLE) {
    // The user's first question is whether the CU is there at all.
    err = "no CU listening at " + path + " (" + why + ")";
    return nullptr;
  }
  return std::make_unique<CSocketTransport>(h, "pipe " + path);
}

platform::Io CSocketTransport::writeOnce(platform::Handle h, const uint8_t* data, size_t len, std::string& why) {
  return msgsock::sendMessage(h, data, len, why);
}

platform::Io CSocketTransport::readOnce(platform::Handle h, uint8_t* buf, size_t cap, size_t& fullLen,
                                        std::string& why) {
  return msgsock::receiveMessage(h, buf, cap, fullLen, why);
}
