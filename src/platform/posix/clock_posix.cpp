// The system tick count and sleep on POSIX: CLOCK_MONOTONIC in milliseconds, truncated to 32 bits.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "sys_posix.h"

namespace platform {

uint32_t systemTickCount() {
  timespec ts{};
  sys().clockGettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void systemSleep(uint32_t ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000u);
  ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  while (sys().nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
