// OLE Automation strings inside the library: the exported allocator (cuif/oleauto.h, the system's own on
// Windows) and a helper that makes one from ASCII text.
#pragma once

#include "cuif/oleauto.h"

namespace platform {
/// A new BSTR holding the ASCII text, owned by the caller (SysFreeString); nullptr when out of memory.
BSTR allocAsciiBstr(const char* text);
}  // namespace platform
