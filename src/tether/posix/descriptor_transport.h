// The overlapped plumbing shared by the transports that move one report per read or write on a
// non-blocking descriptor: each operation is tried at once and, when it would block, finished from the
// alertable wait once poll reports the descriptor ready. An error or the peer's end is fatal.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/alertable.h"
#include "platform/handle.h"
#include "tether/transport.h"

class CDescriptorTransport : public CTransport {
 public:
  /// Takes ownership of a non-blocking handle. name prefixes every error text ("pipe /tmp/x.sock").
  CDescriptorTransport(platform::Handle h, std::string name);
  ~CDescriptorTransport() override;

  bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) override;
  bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) override;
  bool connected() override;
  bool inputWaiting() override;
  msgsock::Handle inputHandle() override { return connected() ? fd : msgsock::NO_HANDLE; }
  bool canReadNow() const override { return true; }
  platform::Io readNow(uint8_t* buf, size_t cap, size_t& fullLen) override;
  size_t discardWaiting(size_t limit) override;
  void close() override;
  std::string failureText() override;
  bool peerClosedOnWrite() override;

 protected:
  /// One attempt at moving one report. fullLen is the received report's real length, which may exceed cap.
  virtual platform::Io writeOnce(platform::Handle h, const uint8_t* data, size_t len, std::string& why) = 0;
  virtual platform::Io readOnce(platform::Handle h, uint8_t* buf, size_t cap, size_t& fullLen, std::string& why) = 0;

 private:
  void tryWrite();
  void tryRead();
  void fail(const std::string& why);

  platform::Handle fd;
  std::string name;
  std::string failure;
  bool broken = false;
  bool closedOnWrite = false;  // broken by a write that found the peer gone
  std::mutex failureLock;  // broken and failure: readNow runs on the device library's reader thread

  std::vector<uint8_t> writeBuf;
  Done writeDone;
  platform::WatchId writeWatch = 0;

  uint8_t* readBuf = nullptr;
  size_t readLen = 0;
  Done readDone;
  platform::WatchId readWatch = 0;
};
