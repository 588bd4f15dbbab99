// Link supervision: opens the device, watches the link to the CU, announces link up and link loss, reopens
// the device after a loss, and sends the remembered settings again on every link up. Also the connect and
// disconnect actions and flush.
#include <cstring>

#include "cuif/events.h"
#include "link/link.h"
#include "link/report_decoder.h"
#include "platform/clock.h"

// One timestamp for the whole process, by the supervision's rules (link.h).
uint32_t CManikinLink::supervisionTick = 0;
bool CManikinLink::supervisionStarted = false;

namespace {

// One of the CU's interface texts: it goes first on every link up and flush, ahead of the remembered texts.
const char* const RESET_TEXT = "SMD,7#";

// More than LINK_TIMEOUT_MS since the timestamp; unsigned, so right across the tick counter's wrap.
bool timedOut(uint32_t since) { return static_cast<uint32_t>(platform::tickCount() - since) > LINK_TIMEOUT_MS; }

}  // namespace

// Closing or opening the device may cancel the read in flight, whose completion then never comes; the next
// cycle asks for a read again. A read that has already finished keeps its report for the next cycle.
void CManikinLink::forgetReadInFlight() {
  if (readStatus == READ_IN_FLIGHT) readStatus = READ_IDLE;
}

void CManikinLink::superviseLink() {
  if (!supervisionStarted) {
    supervisionStarted = true;
    supervisionTick = platform::tickCount();
  }
  bool up = tether.checkLink();

  switch (linkState) {
    case LINK_CLOSED:
      forgetReadInFlight();
      tether.holdReadsUntilReleased(true);  // nothing of a new connection is decoded before its link up
      if (tether.init(vid.c_str(), pid.c_str())) {
        traceOpened();
        linkState = LINK_OPENING;
        restartLinkPoll();
        supervisionTick = platform::tickCount();
      } else {
        tether.exit(false);
        traceClosed();
      }
      break;
    case LINK_OPENING:
      if (up) {
        linkState = LINK_UP;
        requeueOnLinkUp();
        pushEvent(EV_LINK_UP, 0);
        // Reports from the new connection are decoded only now, after its link up.
        tether.releaseReads();
      } else if (tether.connectionEnded() || timedOut(supervisionTick)) {
        // A connection known to have ended will not come up: it is reopened now rather than after the
        // timeout.
        tether.exit(false);
        traceClosed();
        forgetReadInFlight();
        linkState = LINK_CLOSED;
      }
      break;
    case LINK_UP:
      if (!up || tether.connectionEnded()) {
        decodeBeforeLoss();
        up = tether.checkLink();
      }
      if (up) {
        tether.releaseReads();  // a device that the connect action reopened meanwhile is held too
      } else {
        tether.exit(false);
        traceClosed();
        forgetReadInFlight();
        linkState = LINK_LOST;
        supervisionTick = platform::tickCount();
        pushEvent(EV_LINK_LOST, 0);
      }
      break;
    case LINK_LOST:
      if (!up || timedOut(supervisionTick)) linkState = LINK_CLOSED;
      break;
    default:
      break;
  }
}

// The connection has ended: a report already read in a wait of this cycle and those still waiting are all
// decoded now, in the order they came, so that the loss is told after all of them and is not held up by
// one report per cycle. Takes them without waiting, so it is safe inside a write's wait as well.
void CManikinLink::decodeBeforeLoss() {
  uint8_t buffer[wire::REPORT_SIZE];
  if (readStatus == READ_FINISHED) {  // finished in a wait of this cycle, older than any still waiting
    readStatus = READ_IDLE;
    std::memcpy(buffer, inReport, sizeof buffer);
    decodeReport(buffer);
  }
  DWORD result = 0;
  while (tether.takeReportAfterEnd(buffer, wire::REPORT_SIZE, result)) {
    if (result == ERROR_MORE_DATA) appendError("recvCB: Read buffer too small (ERROR_MORE_DATA)");
    decodeReport(buffer);
  }
}

void CManikinLink::doConnect() {
  forgetReadInFlight();
  tether.holdReadsUntilReleased(true);
  bool opened = tether.init(vid.c_str(), pid.c_str());
  if (opened) {
    traceOpened();
  } else {
    traceClosed();
  }
  if (!linkPollActive) restartLinkPoll();
  platform::CLockHolder g(lock);
  deviceOpen = opened ? 1 : 0;
}

// exitLinkPoll, then exit(true): the order the device library's callers keep for a disconnect.
void CManikinLink::doDisconnect() {
  tether.exitLinkPoll();
  tether.exit(true);
  traceClosed();
  forgetReadInFlight();
  platform::CLockHolder g(lock);
  deviceOpen = 0;
  actionQueue.clear();
  eventQueue.clear();
}

// exitLinkPoll always right before initLinkPoll, as the device library's callers keep it.
void CManikinLink::restartLinkPoll() {
  tether.exitLinkPoll();
  linkPollActive = tether.initLinkPoll();
}

void CManikinLink::requeueOnLinkUp() {
  platform::CLockHolder g(lock);
  actionQueue.clear();
  for (const auto& entry : resendCache.items()) actionQueue.push_back({ACT_SEND, entry.second});
  actionQueue.push_front({ACT_SEND, RESET_TEXT});
  if (CLinkTrace* t = trace()) {
    for (const CAction& a : actionQueue) t->queued(a.text, CLinkTrace::NO_COMMAND_ID);
  }
}

void CManikinLink::flush() {
  platform::CLockHolder g(lock);
  resendCache.clear();
  // A reset that has not gone yet stands for this one too, so flushes in a loop do not grow the queue.
  if (!actionQueue.empty() && actionQueue.front().code == ACT_SEND && actionQueue.front().text == RESET_TEXT) return;
  actionQueue.push_front({ACT_SEND, RESET_TEXT});
  if (CLinkTrace* t = trace()) t->queued(RESET_TEXT, CLinkTrace::NO_COMMAND_ID);
}
