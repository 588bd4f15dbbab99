// Handles on POSIX: descriptors, and the system's texts for errno values.
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "platform/handle.h"
#include "posix_handle.h"
#include "sys_posix.h"

namespace platform {

std::string systemText(int e) {
  char buf[256];
  // The GNU form returns the text (maybe not in buf); the XSI form fills buf.
  auto r = strerror_r(e, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) {
    return r;
  } else {
    return r == 0 ? std::string(buf) : "error " + std::to_string(e);
  }
}

void closeHandle(Handle h) {
  if (h != NO_HANDLE) sys().close(fdOf(h));
}

}  // namespace platform
