// The POSIX form of a platform handle: a file descriptor. Private to the POSIX platform files.
#pragma once

#include "platform/handle.h"

namespace platform {
inline int fdOf(Handle h) { return static_cast<int>(h); }
inline Handle handleOf(int fd) { return fd < 0 ? NO_HANDLE : static_cast<Handle>(fd); }
}  // namespace platform
