// The overlapped plumbing of the descriptor transports (socket, hidraw).
#include "posix/descriptor_transport.h"

#include <algorithm>
#include <utility>

#include "tether/wire.h"

CDescriptorTransport::CDescriptorTransport(platform::Handle descriptor, std::string n) : fd(descriptor), name(std::move(n)) {}

CDescriptorTransport::~CDescriptorTransport() { close(); }

bool CDescriptorTransport::startWrite(const uint8_t* report, size_t len, Done done, std::string& err) {
  if (!connected()) {
    const std::string why = failureText();
    err = name + ": not connected" + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  // A non-empty Done is the in-flight mark, so at most one write is pending at a time; reads keep
  // their own mark in readDone.
  if (writeDone) {
    err = name + ": a write is already in flight";
    return false;
  }
  // Copied because a blocked write is retried later, when the caller's buffer may be gone.
  writeBuf.assign(report, report + len);
  writeDone = std::move(done);
  // May run done before returning. A failed attempt still makes startWrite return true; the error
  // reaches the caller through done.
  tryWrite();
  return true;
}

bool CDescriptorTransport::startRead(uint8_t* buf, size_t len, Done done, std::string& err) {
  if (!connected()) {
    const std::string why = failureText();
    err = name + ": not connected" + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  if (readDone) {
    err = name + ": a read is already in flight";
    return false;
  }
  // Not copied: the caller's buffer must stay valid until done runs or close drops the read.
  readBuf = buf;
  readLen = len;
  readDone = std::move(done);
  tryRead();
  return true;
}

void CDescriptorTransport::tryWrite() {
  std::string why;
  platform::Io r = writeOnce(fd, writeBuf.data(), writeBuf.size(), why);
  if (r == platform::Io::WouldBlock) {
    // The watch stays registered across repeated WouldBlock results, so a retry from its callback
    // must not add a second one.
    if (!writeWatch) writeWatch = platform::watchHandle(fd, platform::WATCH_WRITE, [this](uint32_t) { tryWrite(); });
    return;
  }
  platform::unwatchHandle(writeWatch);
  writeWatch = 0;
  // Emptied before the call, so that done can start the next write from inside itself.
  Done done = std::move(writeDone);
  writeDone = nullptr;
  if (r == platform::Io::Done) {
    done(ERROR_SUCCESS, static_cast<DWORD>(writeBuf.size()));
  } else {
    if (r == platform::Io::Closed) {
      // The block ends before fail, which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> g(failureLock);
      closedOnWrite = true;
    }
    fail("write: " + why);
    done(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

bool CDescriptorTransport::peerClosedOnWrite() {
  std::lock_guard<std::mutex> g(failureLock);
  return closedOnWrite;
}

void CDescriptorTransport::tryRead() {
  std::string why;
  size_t full = 0;
  platform::Io r = readOnce(fd, readBuf, readLen, full, why);
  if (r == platform::Io::WouldBlock) {
    if (!readWatch) readWatch = platform::watchHandle(fd, platform::WATCH_READ, [this](uint32_t) { tryRead(); });
    return;
  }
  platform::unwatchHandle(readWatch);
  readWatch = 0;
  Done done = std::move(readDone);
  readDone = nullptr;
  readBuf = nullptr;
  if (r == platform::Io::Done) {
    // With a 64-byte buffer, a 70-byte message gives ERROR_MORE_DATA and 64, a 10-byte one
    // ERROR_SUCCESS and 10.
    done(full > readLen ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(std::min(full, readLen)));
  } else {
    fail("read: " + why);
    done(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

// Leaves the state of startRead alone and reports through its return value. WouldBlock is no
// failure and keeps the link up.
platform::Io CDescriptorTransport::readNow(uint8_t* buf, size_t cap, size_t& fullLen) {
  std::string why;
  fullLen = 0;
  platform::Io r = readOnce(fd, buf, cap, fullLen, why);
  if (r == platform::Io::Closed || r == platform::Io::Failed) fail("read: " + why);
  return r;
}

void CDescriptorTransport::fail(const std::string& why) {
  std::lock_guard<std::mutex> g(failureLock);
  broken = true;
  // The first cause is kept; later errors on the broken link do not replace it.
  if (failure.empty()) failure = name + ": " + why;
}

bool CDescriptorTransport::connected() {
  std::lock_guard<std::mutex> g(failureLock);
  return fd != platform::NO_HANDLE && !broken;
}

bool CDescriptorTransport::inputWaiting() {
  if (!connected()) return false;
  msgsock::WaitItem item;
  item.h = fd;
  item.read = true;
  // A zero timeout makes this a poll that returns at once.
  msgsock::waitAny(&item, 1, 0);
  return item.readable;
}

// Checks the handle rather than connected(), since a link that failed can still hold received
// reports. Any result but Done ends the count, including WouldBlock on an empty socket.
size_t CDescriptorTransport::discardWaiting(size_t limit) {
  if (fd == platform::NO_HANDLE) return 0;
  std::vector<uint8_t> buf(wire::LARGEST_BUFFER);
  size_t n = 0;
  std::string why;
  size_t full = 0;
  while (n < limit && readOnce(fd, buf.data(), buf.size(), full, why) == platform::Io::Done) ++n;
  return n;
}

// The watches go first because their callbacks use this object and fd. Pending operations are
// dropped without running their Done. The destructor calls this again after an explicit close and
// then finds everything already cleared. The failure text survives.
void CDescriptorTransport::close() {
  platform::unwatchHandle(writeWatch);
  platform::unwatchHandle(readWatch);
  writeWatch = readWatch = 0;
  writeDone = nullptr;
  readDone = nullptr;
  readBuf = nullptr;
  platform::closeHandle(fd);
  fd = platform::NO_HANDLE;
}

std::string CDescriptorTransport::failureText() {
  std::lock_guard<std::mutex> g(failureLock);
  return failure;
}
