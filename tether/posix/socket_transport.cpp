// The socket transport: a message-mode socket, where one message is one report; a closed or reset peer
// is fatal.
#include "tether/posix/socket_transport.h"

std::unique_ptr<CTransport> CSocketTransport::connectPipe(const std::string& path, std::string& err) {
  msgsock::Handle h = msgsock::connectTo(path, err);
  if (h == msgsock::NO_HANDLE) return nullptr;
  return std::make_unique<CSocketTransport>(h, "pipe " + path);
}

msgsock::Io CSocketTransport::writeOnce(int fd, const uint8_t* data, size_t len, std::string& why) {
  return msgsock::sendMessage(fd, data, len, why);
}

msgsock::Io CSocketTransport::readOnce(int fd, uint8_t* buf, size_t cap, size_t& fullLen, std::string& why) {
  return msgsock::receiveMessage(fd, buf, cap, fullLen, why);
}
