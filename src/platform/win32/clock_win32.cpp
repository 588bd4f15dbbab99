// The system tick count and sleep on Windows.
#include <windows.h>

#include <cstdint>

namespace platform {

uint32_t systemTickCount() { return static_cast<uint32_t>(::GetTickCount()); }

void systemSleep(uint32_t ms) { ::Sleep(ms); }

}  // namespace platform
