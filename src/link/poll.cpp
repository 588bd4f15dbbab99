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
#include "platform/clock.h"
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
  // A closed device completes none of its writes: a stall ends with it.
  if (linkState == LINK_LOST || linkState == LINK_CLOSED) writeStalled = false;

  // Each packet as the texts it carries, so that those a stall keeps back can be queued again.
  std::vector<std::vector<std::string>> packets(1);
  size_t packetBytes = 0;

  // Only what was queued when the cycle began: senders that queue as fast as the cycle takes must not
  // hold it here. The texts are taken in runs, one hold of the lock for each, so that the senders seldom
  // wait for the worker; connect and disconnect take effect where they stand.
  std::vector<std::string> texts;
  std::string text;
  for (size_t toTake = actionsToTake(); toTake > 0;) {
    // While the CU takes nothing, the texts wait in the queue; connect and disconnect still take effect.
    if (!writeStalled) {
      texts.clear();
      toTake -= takeTexts(toTake, texts);
      for (std::string& t : texts) {
        if (t.size() + packetBytes >= PACKET_SHARE_LIMIT) {
          packets.emplace_back();
          packetBytes = 0;
        }
        packetBytes += t.size();
        packets.back().push_back(std::move(t));
      }
      if (toTake == 0) break;
    }
    const int code = popActionUnlessText(text);
    if (code == 0) break;
    --toTake;
    switch (code) {
      case ACT_CONNECT:
        doConnect();
        writeStalled = false;
        break;
      case ACT_DISCONNECT:
        doDisconnect();
        writeStalled = false;
        break;
      default:
        break;
    }
  }

  writePackets(packets);
  reportUnsentTexts();

  uint8_t buffer[wire::REPORT_SIZE] = {};
  if (recvReport(buffer)) decodeReport(buffer);

  superviseLink();

  if (decoder && decoder->versionDue()) queueText("VER?#");

  reportDroppedEvents();
}

void CManikinLink::writePackets(std::vector<std::vector<std::string>>& packets) {
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string packet;
    for (const std::string& t : packets[i]) packet += t;
    if (packet.empty()) continue;
    std::memset(outReport, 0, sizeof outReport);
    std::memcpy(outReport + 1, packet.data(), packet.size() < wire::PAYLOAD_SIZE ? packet.size() : wire::PAYLOAD_SIZE);
    bool ioPending = false;
    const uint32_t completionsBefore = writeCompletions;
    if (!tether.sendReport(outReport, wire::REPORT_SIZE, &CManikinLink::sendCB, &ioPending)) {
      std::printf("error while sending, ioPending = %s\n", ioPending ? "true" : "false");
      std::fflush(stdout);
      ++unsentReports;
      unsentTexts += packets[i].size();
      continue;
    }
    if (CLinkTrace* t = trace()) t->report(true, outReport, wire::REPORT_SIZE);
    const CWriteWait waited = waitForWrite(completionsBefore);
    if (waited == CWriteWait::COMPLETED) continue;
    if (waited == CWriteWait::TIMED_OUT) {
      // Said once: no write follows until this one completes.
      std::printf("error while doing SleepEx\n");
      std::fflush(stdout);
      writeStalled = true;
    }
    // Each further packet would wait out its own wait behind this one, holding the read and the events
    // back: the rest go first in a later cycle instead.
    std::vector<std::string> rest;
    for (size_t j = i + 1; j < packets.size(); ++j) {
      for (std::string& t : packets[j]) rest.push_back(std::move(t));
    }
    if (!rest.empty()) requeueTexts(rest);
    return;
  }
}

// The device library says why a write was refused, and says it once while nothing changes; this line counts
// what each cycle lost by it, so that a flood of refusals is told in full.
void CManikinLink::reportUnsentTexts() {
  if (unsentReports == 0) return;
  fetchLibraryError();  // the reason first
  char line[112];
  std::snprintf(line, sizeof line, "sendReport refused %zu report%s: the %zu text%s in %s %s not sent", unsentReports,
                unsentReports == 1 ? "" : "s", unsentTexts, unsentTexts == 1 ? "" : "s", unsentReports == 1 ? "it" : "them",
                unsentTexts == 1 ? "was" : "were");
  unsentReports = 0;
  unsentTexts = 0;
  appendError(line);
}

// Any completion routine ends an alertable wait (a read's, a wake-up's); the write's own completion is
// the one that counts, so a wait ended by another goes on for what is left of the time.
CManikinLink::CWriteWait CManikinLink::waitForWrite(uint32_t completionsBefore) {
  const uint32_t start = platform::tickCount();
  uint32_t waited = 0;
  do {
    alertableSleep(WRITE_WAIT_MS - waited);
    if (writeCompletions != completionsBefore) return CWriteWait::COMPLETED;
    if (stopRequested.load()) return CWriteWait::STOPPING;
    waited = platform::tickCount() - start;  // unsigned: right across the counter's wrap
  } while (waited < WRITE_WAIT_MS);
  return CWriteWait::TIMED_OUT;
}

// The decoder appends without trimming; with the trim in the same holding, nobody ever sees the queue past
// its bound, however many events one report gives.
void CManikinLink::decodeReport(uint8_t* buffer) {
  CLinkTrace* t = trace();
  if (!t) {
    if (!decoder) return;
    platform::CLockHolder hold(lock);
    decoder->processReport(buffer, eventQueue, &lock);
    trimEvents();
    return;
  }
  // A report's trace line under the same hold as its events, so no host's line comes between them. Traced
  // also without a decoder: a model we do not decode.
  platform::CLockHolder hold(lock);
  t->report(false, buffer, wire::REPORT_SIZE);
  if (!decoder) return;
  const size_t before = eventQueue.size();
  decoder->processReport(buffer, eventQueue, &lock);
  for (size_t i = before; i < eventQueue.size(); ++i) t->event(eventQueue[i].code, eventQueue[i].value);
  trimEvents();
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
  if (readStatus == READ_IN_FLIGHT) {
    // A worker told to stop takes only what has already arrived. In fast pacing neither a queued text nor
    // a link about to be announced waits behind the read.
    uint32_t ms = stopRequested.load() ? 0 : READ_WAIT_MS;
    if (ms > 0 && (linkStepDue() || !enterTextWait(CWorkerWait::READ))) ms = 0;
    platform::alertableWait(ms);
    leaveTextWait();
  }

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

// getErrStrLen, getErrStr, then clearErrorStr (also when getErrStr fails): the order the device library's
// callers keep after every read attempt.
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

namespace {
// The link whose tether started the operation; null for a record that carries none.
CManikinLink* linkOf(LPOVERLAPPED overlapped) { return static_cast<CManikinLink*>(CTether::routineContext(overlapped)); }
}  // namespace

// The steps and their order are the routines' contract: the link, then the tether tested for null, the
// result read, and writeDone or readDone last.
void CALLBACK CManikinLink::sendCB(DWORD errorCode, DWORD, LPOVERLAPPED overlapped) {
  CManikinLink* link = linkOf(overlapped);
  if (!link) return;
  // A write completed: the CU takes reports again.
  ++link->writeCompletions;
  link->writeStalled = false;
  if (errorCode == 0) {
    if (!gTether) return;
    DWORD result = link->tether.getWriteResult();
    if (result != 0) {
      char line[64];
      std::snprintf(line, sizeof line, "sendCB: Unknown write error %d", static_cast<int>(result));
      link->appendError(line);
    }
  } else {
    link->superviseLink();
  }
  if (gTether) link->tether.writeDone();
}

void CALLBACK CManikinLink::recvCB(DWORD errorCode, DWORD, LPOVERLAPPED overlapped) {
  CManikinLink* link = linkOf(overlapped);
  if (!link) return;
  // Also a read kept across a reopen, which the cycle no longer counts as in flight, has filled inReport.
  link->readStatus = errorCode == 0 ? READ_FINISHED : READ_FAILED;
  if (errorCode == 0) {
    if (!gTether) return;
    DWORD result = link->tether.getReadResult();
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
  if (gTether) link->tether.readDone();
}
