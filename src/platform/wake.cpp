// The worker's pause that another thread can end early.
#include "platform/wake.h"

#include <chrono>

#include "platform/clock.h"

namespace platform {

void CWakeSignal::pause(uint32_t ms) {
  if (clockIsFake()) {
    sleepMs(ms);
    return;
  }
  std::unique_lock<std::mutex> g(m);
  cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return notified; });
  notified = false;
}

void CWakeSignal::notify() {
  {
    std::lock_guard<std::mutex> g(m);
    notified = true;
  }
  cv.notify_all();
}

void CWakeSignal::reset() {
  std::lock_guard<std::mutex> g(m);
  notified = false;
}

}  // namespace platform
