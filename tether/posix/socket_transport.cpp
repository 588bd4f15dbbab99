// The socket transport: tries each operation at once and, when the socket would block, finishes it from
// the alertable wait once poll reports the descriptor ready. A closed or reset peer is fatal.
#include "tether/posix/socket_transport.h"

#include <algorithm>
#include <utility>

CSocketTransport::CSocketTransport(msgsock::Handle h, std::string n) : handle(h), name(std::move(n)) {}

CSocketTransport::~CSocketTransport() { close(); }

std::unique_ptr<CTransport> CSocketTransport::connectPipe(const std::string& path, std::string& err) {
  msgsock::Handle h = msgsock::connectTo(path, err);
  if (h == msgsock::NO_HANDLE) return nullptr;
  return std::make_unique<CSocketTransport>(h, "pipe " + path);
}

bool CSocketTransport::startWrite(const uint8_t* report, size_t len, Done done, std::string& err) {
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

bool CSocketTransport::startRead(uint8_t* buf, size_t len, Done done, std::string& err) {
  if (!connected()) {
    err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
    return false;
  }
  if (readDone) {
    err = name + ": a read is already in flight";
    return false;
  }
  readBuf = buf;
  readLen = len;
  readDone = std::move(done);
  tryRead();
  return true;
}

void CSocketTransport::tryWrite() {
  std::string why;
  msgsock::Io r = msgsock::sendMessage(handle, writeBuf.data(), writeBuf.size(), why);
  if (r == msgsock::Io::WouldBlock) {
    if (!writeWatch) writeWatch = platform::watchDescriptor(handle, msgsock::WATCH_WRITE, [this](short) { tryWrite(); });
    return;
  }
  platform::unwatchDescriptor(writeWatch);
  writeWatch = 0;
  Done done = std::move(writeDone);
  writeDone = nullptr;
  if (r == msgsock::Io::Done) {
    done(ERROR_SUCCESS, static_cast<DWORD>(writeBuf.size()));
  } else {
    fail("write: " + why);
    done(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

void CSocketTransport::tryRead() {
  std::string why;
  size_t full = 0;
  msgsock::Io r = msgsock::receiveMessage(handle, readBuf, readLen, full, why);
  if (r == msgsock::Io::WouldBlock) {
    if (!readWatch) readWatch = platform::watchDescriptor(handle, msgsock::WATCH_READ, [this](short) { tryRead(); });
    return;
  }
  platform::unwatchDescriptor(readWatch);
  readWatch = 0;
  Done done = std::move(readDone);
  readDone = nullptr;
  readBuf = nullptr;
  if (r == msgsock::Io::Done) {
    done(full > readLen ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(std::min(full, readLen)));
  } else {
    fail("read: " + why);
    done(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

void CSocketTransport::fail(const std::string& why) {
  broken = true;
  if (failure.empty()) failure = name + ": " + why;
}

bool CSocketTransport::connected() { return handle != msgsock::NO_HANDLE && !broken; }

void CSocketTransport::close() {
  platform::unwatchDescriptor(writeWatch);
  platform::unwatchDescriptor(readWatch);
  writeWatch = readWatch = 0;
  writeDone = nullptr;
  readDone = nullptr;
  readBuf = nullptr;
  msgsock::closeHandle(handle);
  handle = msgsock::NO_HANDLE;
}

std::string CSocketTransport::failureText() { return failure; }
