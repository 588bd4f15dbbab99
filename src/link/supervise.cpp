// Link supervision: opens the device, watches the link to the CU, announces link up and link loss, reopens
// the device after a loss, and sends the remembered settings again on every link up. Also the connect and
// disconnect actions and flush.
#include "cuif/events.h"
#include "link/link.h"
#include "platform/clock.h"

uint32_t CManikinLink::supervisionTick = 0;
bool CManikinLink::supervisionStarted = false;

namespace {

const char* const RESET_TEXT = "SMD,7#";

// More than LINK_TIMEOUT_MS since the timestamp; unsigned, so right across the tick counter's wrap.
bool timedOut(uint32_t since) { return static_cast<uint32_t>(platform::tickCount() - since) > LINK_TIMEOUT_MS; }

}  // namespace

void CManikinLink::superviseLink() {
  if (!supervisionStarted) {
    supervisionStarted = true;
    supervisionTick = platform::tickCount();
  }
  bool up = tether.checkLink();

  switch (linkState) {
    case LINK_CLOSED:
      readStatus = READ_IDLE;  // opening replaces the transport and whatever it had in flight
      if (tether.init(vid.c_str(), pid.c_str())) {
        linkState = LINK_OPENING;
        restartLinkPoll();
        supervisionTick = platform::tickCount();
      } else {
        tether.exit(false);
      }
      break;
    case LINK_OPENING:
      if (up) {
        linkState = LINK_UP;
        requeueOnLinkUp();
        pushEvent(EV_LINK_UP, 0);
      } else if (timedOut(supervisionTick)) {
        tether.exit(false);
        readStatus = READ_IDLE;
        linkState = LINK_CLOSED;
      }
      break;
    case LINK_UP:
      if (!up) {
        tether.exit(false);
        readStatus = READ_IDLE;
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

void CManikinLink::doConnect() {
  readStatus = READ_IDLE;
  bool opened = tether.init(vid.c_str(), pid.c_str());
  if (!linkPollActive) restartLinkPoll();
  platform::CLockHolder g(lock);
  deviceOpen = opened ? 1 : 0;
}

void CManikinLink::doDisconnect() {
  tether.exitLinkPoll();
  tether.exit(true);
  readStatus = READ_IDLE;
  platform::CLockHolder g(lock);
  deviceOpen = 0;
  actionQueue.clear();
  eventQueue.clear();
}

void CManikinLink::restartLinkPoll() {
  tether.exitLinkPoll();
  linkPollActive = tether.initLinkPoll();
}

void CManikinLink::requeueOnLinkUp() {
  platform::CLockHolder g(lock);
  actionQueue.clear();
  for (const auto& entry : resendCache.items()) actionQueue.push_back({ACT_SEND, entry.second});
  actionQueue.push_front({ACT_SEND, RESET_TEXT});
}

void CManikinLink::flush() {
  platform::CLockHolder g(lock);
  resendCache.clear();
  actionQueue.push_front({ACT_SEND, RESET_TEXT});
}
