// The raw socket peer and the routines of the device library's tests.
#include "tether/tether_fixture.h"

namespace tethertest {

// Records what a CTether's completion routines report and plays the far end of its socket. Each
// routine appends to gSeen, so tests pump alertable waits and then compare counts, errors and
// contexts by index. CRawPeer listens from its construction on, takes a connection in accept and
// then exchanges whole messages over it.
Seen gSeen;
CTether* gTetherUnderTest = nullptr;

void CALLBACK writeRoutine(DWORD err, DWORD, LPOVERLAPPED ov) {
  ++gSeen.writes;
  gSeen.writeErrors.push_back(err);
  gSeen.writeContexts.push_back(CTether::routineContext(ov));
  if (gTetherUnderTest) gSeen.writeResults.push_back(gTetherUnderTest->getWriteResult());
}

void CALLBACK readRoutine(DWORD err, DWORD, LPOVERLAPPED ov) {
  ++gSeen.reads;
  gSeen.readErrors.push_back(err);
  gSeen.readContexts.push_back(CTether::routineContext(ov));
  // Asked for inside the routine, while this read is the latest one. It can differ from err: an
  // oversized message gives err 0 but ERROR_MORE_DATA here.
  if (gTetherUnderTest) gSeen.readResults.push_back(gTetherUnderTest->getReadResult());
}

CRawPeer::CRawPeer() {
  socketPath = testsupport::pipeAddress(testsupport::tempDir());
  std::string err;
  listener = msgsock::listenAt(socketPath, err);
  EXPECT_NE(listener, msgsock::NO_HANDLE) << err;
}

CRawPeer::~CRawPeer() {
  closeConnection();
  msgsock::closeHandle(listener);
  msgsock::removeSocketFile(socketPath);
}

bool CRawPeer::accept(uint32_t ms) {
  msgsock::WaitItem item;
  item.h = listener;
  item.read = true;
  msgsock::waitAny(&item, 1, static_cast<int>(ms));
  std::string err;
  conn = msgsock::acceptFrom(listener, err);
  return conn != msgsock::NO_HANDLE;
}

bool CRawPeer::send(const std::vector<uint8_t>& bytes) {
  std::string err;
  return msgsock::sendMessage(conn, bytes.data(), bytes.size(), err) == msgsock::Io::Done;
}

bool CRawPeer::sendText(const std::string& text) { return send(reportOf(text)); }

bool CRawPeer::receive(std::vector<uint8_t>& out, uint32_t ms) {
  msgsock::WaitItem item;
  item.h = conn;
  item.read = true;
  msgsock::waitAny(&item, 1, static_cast<int>(ms));
  out.assign(4096, 0);
  size_t full = 0;
  std::string err;
  if (msgsock::receiveMessage(conn, out.data(), out.size(), full, err) != msgsock::Io::Done) return false;
  // The buffer was sized for 4096 bytes; full is the message's real length, so a 61-byte report
  // leaves exactly 61.
  out.resize(full);
  return true;
}

int CRawPeer::drain() {
  int n = 0;
  std::vector<uint8_t> buf(4096);
  size_t full;
  std::string err;
  while (msgsock::receiveMessage(conn, buf.data(), buf.size(), full, err) == msgsock::Io::Done) ++n;
  return n;
}

void CRawPeer::closeConnection() {
  msgsock::closeHandle(conn);
  // Resetting the handle keeps the destructor's own call from closing the same handle twice.
  conn = msgsock::NO_HANDLE;
}

std::string takeError(CTether& t) {
  int n = t.getErrStrLen();
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_TRUE(t.getErrStr(s.data(), n));
  }
  // Clearing makes the next call return only text raised since this one.
  t.clearErrorStr();
  return s;
}

std::vector<uint8_t> reportOf(const std::string& text) {
  std::vector<uint8_t> r(61, 0);
  // Byte 0 stays zero and at most 60 characters fit; "A#" becomes 0, 'A', '#' and 58 zeros.
  for (size_t i = 0; i < text.size() && i < 60; ++i) r[i + 1] = static_cast<uint8_t>(text[i]);
  return r;
}

}  // namespace tethertest
