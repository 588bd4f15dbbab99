// The system tick count and sleep on Windows.
#include <windows.h>

#include <cstdint>

#include "platform/syscalls_win32.h"

namespace platform {

uint32_t systemTickCount() { return static_cast<uint32_t>(platform::sys().getTickCount()); }

void systemSleep(uint32_t ms) { platform::sys().sleep(ms); }

}  // namespace platform
