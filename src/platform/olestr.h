// OLE Automation strings where the platform has no OLE library: a 32-bit byte length before the
// UTF-16 characters and a terminating zero. The library exports these so a host can free what it gets.
#pragma once

#include "cuif/export.h"
#include "cuif/wintypes.h"

#if !defined(_WIN32)
extern "C" {
CUIF_API BSTR SysAllocString(const OLECHAR* text);
CUIF_API void SysFreeString(BSTR s);
CUIF_API uint32_t SysStringLen(BSTR s);
}
#endif

namespace platform {
/// A new BSTR holding the ASCII text; nullptr when it cannot be allocated.
BSTR allocAsciiBstr(const char* text);
}  // namespace platform
