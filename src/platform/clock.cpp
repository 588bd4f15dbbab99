// The replaceable clock: the system's monotonic clock unless a test installed its own.
#include "platform/clock.h"

namespace platform {
namespace {
std::atomic<IClock*> gClock{nullptr};
}

uint32_t systemTickCount();
void systemSleep(uint32_t ms);

uint32_t tickCount() {
  IClock* c = gClock.load(std::memory_order_acquire);
  return c ? c->now() : systemTickCount();
}

void sleepMs(uint32_t ms) {
  IClock* c = gClock.load(std::memory_order_acquire);
  if (c) {
    c->sleep(ms);
  } else {
    systemSleep(ms);
  }
}

void setClock(IClock* clock) { gClock.store(clock, std::memory_order_release); }
bool clockIsFake() { return gClock.load(std::memory_order_acquire) != nullptr; }

}  // namespace platform
