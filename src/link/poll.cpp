// The poll cycle of the worker thread: carries out the queued actions, packs the queued texts into output
// reports and writes them, reads one input report for the decoder, and runs one supervision step. Also the
// two completion routines, which run inside this thread's alertable waits.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/report_decoder.h"
#include "platform/alertable.h"
#include "tether/wire.h"

namespace {

// Texts share a packet while they stay under this many bytes together, so a shared report always ends in
// zero bytes.
constexpr size_t PACKET_SHARE_LIMIT = 59;
constexpr uint32_t WRITE_WAIT_MS = 250;
constexpr uint32_t READ_WAIT_MS = 200;

}  // namespace

void CManikinLink::poll() {
  reportDroppedActions();
  std::vector<std::string> packets(1);

  std::string text;
  for (int code = popAction(text); code != 0; code = popAction(text)) {
    switch (code) {
      case ACT_CONNECT:
        doConnect();
        break;
      case ACT_DISCONNECT:
        doDisconnect();
        break;
      case ACT_SEND:
        if (text.size() + packets.back().size() >= PACKET_SHARE_LIMIT) {
          packets.push_back(text);
        } else {
          packets.back() += text;
        }
        break;
      default:
        break;
    }
  }

  for (const std::string& packet : packets) {
    if (packet.empty()) continue;
    std::memset(outReport, 0, sizeof outReport);
    std::memcpy(outReport + 1, packet.data(), packet.size() < wire::PAYLOAD_SIZE ? packet.size() : wire::PAYLOAD_SIZE);
    bool ioPending = false;
    if (tether.sendReport(outReport, wire::REPORT_SIZE, &CManikinLink::sendCB, &ioPending)) {
      if (!alertableSleep(WRITE_WAIT_MS)) {
        std::printf("error while doing SleepEx\n");
        std::fflush(stdout);
      }
    } else {
      std::printf("error while sending, ioPending = %s\n", ioPending ? "true" : "false");
      std::fflush(stdout);
    }
  }

  uint8_t buffer[wire::REPORT_SIZE] = {};
  if (recvReport(buffer) && decoder) decoder->processReport(buffer, eventQueue, &lock);

  superviseLink();

  if (decoder && decoder->versionDue()) queueText("VER?#");
}

bool CManikinLink::alertableSleep(uint32_t ms) {
  if (ms > 1000) ms = 1000;
  if (ms < 10) ms = 10;
  return platform::alertableWait(ms) == WAIT_IO_COMPLETION;
}

bool CManikinLink::recvReport(uint8_t* buffer) {
  // A read that timed out in an earlier cycle is still in flight and keeps inReport: wait for it rather
  // than start a second read into the same buffer. One that finished since is taken at once.
  if (readStatus == READ_IDLE) {
    bool ioPending = false;
    if (!tether.receiveReport(inReport, wire::REPORT_SIZE, &CManikinLink::recvCB, &ioPending)) {
      if (ioPending) appendError("recvReport: false return and io pending");
      fetchLibraryError();
      return false;
    }
    readStatus = READ_IN_FLIGHT;
  }
  // A worker told to stop takes only what has already arrived.
  if (readStatus == READ_IN_FLIGHT) platform::alertableWait(stopRequested.load() ? 0 : READ_WAIT_MS);

  // Any completion routine ends the wait, a late write's too, so the read's own status decides.
  bool got = readStatus == READ_FINISHED;
  if (got) {
    std::memcpy(buffer, inReport, wire::REPORT_SIZE);
  } else {
    std::memset(buffer, 0, wire::REPORT_SIZE);
  }
  if (readStatus != READ_IN_FLIGHT) readStatus = READ_IDLE;
  fetchLibraryError();
  return got;
}

void CManikinLink::fetchLibraryError() {
  int length = tether.getErrStrLen();
  if (length <= 0) return;
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  if (tether.getErrStr(text.data(), length)) {
    text[static_cast<size_t>(length)] = '\0';
    appendError(text.data());
  }
  tether.clearErrorStr();
}

void CManikinLink::sendCB(DWORD errorCode, DWORD, LPOVERLAPPED) {
  CManikinLink* link = gLink;
  if (!link) return;
  if (errorCode == 0) {
    CTether* t = gTether;
    if (!t) return;
    DWORD result = t->getWriteResult();
    if (result != 0) {
      char line[64];
      std::snprintf(line, sizeof line, "sendCB: Unknown write error %d", static_cast<int>(result));
      link->appendError(line);
    }
  } else {
    link->superviseLink();
  }
  if (CTether* t = gTether) t->writeDone();
}

void CManikinLink::recvCB(DWORD errorCode, DWORD, LPOVERLAPPED) {
  CManikinLink* link = gLink;
  if (!link) return;
  // Also a read kept across a reopen, which the cycle no longer counts as in flight, has filled inReport.
  link->readStatus = errorCode == 0 ? READ_FINISHED : READ_FAILED;
  if (errorCode == 0) {
    CTether* t = gTether;
    if (!t) return;
    DWORD result = t->getReadResult();
    if (result == ERROR_MORE_DATA) {
      link->appendError("recvCB: Read buffer too small (ERROR_MORE_DATA)");
    } else if (result != 0) {
      char line[64];
      std::snprintf(line, sizeof line, "recvCB: Unknown read error %d", static_cast<int>(result));
      link->appendError(line);
    }
  } else {
    link->appendError("recvCB: dwErrorCode == ERROR_SUCCESS");
  }
  if (CTether* t = gTether) t->readDone();
}
