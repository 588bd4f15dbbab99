// The overlapped plumbing of the descriptor transports (socket, hidraw).
#include "tether/posix/descriptor_transport.h"

#include <poll.h>

#include <algorithm>
#include <utility>

CDescriptorTransport::CDescriptorTransport(int descriptor, std::string n) : fd(descriptor), name(std::move(n)) {}

CDescriptorTransport::~CDescriptorTransport() { close(); }

// True means only that the write was taken on. A failure at the first try still returns true and
// reaches the caller through done, which may run before this returns. After false, done is never
// called.
bool CDescriptorTransport::startWrite(const uint8_t* report, size_t len, Done done, std::string& err) {
  if (!connected()) {
    err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
    return false;
  }
  if (writeDone) {
    err = name + ": a write is already in flight";
    return false;
  }
  writeBuf.assign(report, report + len);
  writeDone = std::move(done);
  tryWrite();
  return true;
}

bool CDescriptorTransport::startRead(uint8_t* buf, size_t len, Done done, std::string& err) {
  if (!connected()) {
    err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
    return false;
  }
  if (readDone) {
    err = name + ": a read is already in flight";
    return false;
  }
  // Unlike a write's bytes, the read buffer is not copied, so it must stay valid until done runs
  // or close() drops the read.
  readBuf = buf;
  readLen = len;
  readDone = std::move(done);
  tryRead();
  return true;
}

void CDescriptorTransport::tryWrite() {
  std::string why;
  msgsock::Io r = writeOnce(fd, writeBuf.data(), writeBuf.size(), why);
  if (r == msgsock::Io::WouldBlock) {
    // The watch is set up once and kept while retries keep blocking; each wake-up calls tryWrite
    // again.
    if (!writeWatch) writeWatch = platform::watchDescriptor(fd, msgsock::WATCH_WRITE, [this](short) { tryWrite(); });
    return;
  }
  platform::unwatchDescriptor(writeWatch);
  writeWatch = 0;
  Done done = std::move(writeDone);
  // A moved-from function may still test as set, and writeDone doubles as the in-flight flag.
  // Clearing it before the call lets done start the next write.
  writeDone = nullptr;
  if (r == msgsock::Io::Done) {
    done(ERROR_SUCCESS, static_cast<DWORD>(writeBuf.size()));
  } else {
    // Marked broken first, so done already finds connected() false and the reason in
    // failureText().
    fail("write: " + why);
    done(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

void CDescriptorTransport::tryRead() {
  std::string why;
  size_t full = 0;
  msgsock::Io r = readOnce(fd, readBuf, readLen, full, why);
  if (r == msgsock::Io::WouldBlock) {
    if (!readWatch) readWatch = platform::watchDescriptor(fd, msgsock::WATCH_READ, [this](short) { tryRead(); });
    return;
  }
  platform::unwatchDescriptor(readWatch);
  readWatch = 0;
  Done done = std::move(readDone);
  readDone = nullptr;
  readBuf = nullptr;
  if (r == msgsock::Io::Done) {
    // A 70-byte report read into 61 bytes gives ERROR_MORE_DATA with a count of 61.
    done(full > readLen ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(std::min(full, readLen)));
  } else {
    fail("read: " + why);
    done(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

void CDescriptorTransport::fail(const std::string& why) {
  broken = true;
  // The first reason stays, since later errors are often just its consequences.
  if (failure.empty()) failure = name + ": " + why;
}

bool CDescriptorTransport::connected() { return fd != msgsock::NO_HANDLE && !broken; }

bool CDescriptorTransport::inputWaiting() {
  if (!connected()) return false;
  pollfd p{fd, POLLIN, 0};
  // With a zero timeout poll only looks: it neither waits nor consumes the report.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void CDescriptorTransport::close() {
  // Watches go before the descriptor, as their callbacks use this object and the system may reuse
  // the number. Pending operations are dropped without calling done; failure is kept.
  platform::unwatchDescriptor(writeWatch);
  platform::unwatchDescriptor(readWatch);
  writeWatch = readWatch = 0;
  writeDone = nullptr;
  readDone = nullptr;
  readBuf = nullptr;
  msgsock::closeHandle(fd);
  fd = msgsock::NO_HANDLE;
}

std::string CDescriptorTransport::failureText() { return failure; }
