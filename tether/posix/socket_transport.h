// The socket transport: one report per message on a connected message-mode socket, overlapped through
// the alertable wait's watched descriptors. Serves "pipe" (a socket path) and "sim" (one end of a pair).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/alertable.h"
#include "tether/msgsock.h"
#include "tether/transport.h"

class CSocketTransport : public CTransport {
 public:
  /// Takes ownership of a connected, non-blocking handle. name prefixes every error text ("pipe /tmp/x.sock").
  CSocketTransport(msgsock::Handle h, std::string name);
  ~CSocketTransport() override;

  /// Connects to a listener at path; nullptr with err set ("connect to /tmp/x.sock: No such file or directory").
  static std::unique_ptr<CTransport> connectPipe(const std::string& path, std::string& err);

  bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) override;
  bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) override;
  bool connected() override;
  void close() override;
  std::string failureText() override;

 private:
  void tryWrite();
  void tryRead();
  void fail(const std::string& why);

  msgsock::Handle handle;
  std::string name;
  std::string failure;
  bool broken = false;

  std::vector<uint8_t> writeBuf;
  Done writeDone;
  platform::WatchId writeWatch = 0;

  uint8_t* readBuf = nullptr;
  size_t readLen = 0;
  Done readDone;
  platform::WatchId readWatch = 0;
};
