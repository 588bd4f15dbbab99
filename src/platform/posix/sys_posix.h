// The POSIX files' short name for the system-call table: every OS call they make is sys().call(...).
// Private to the POSIX and Linux platform files.
#pragma once

#include "platform/syscalls_posix.h"

namespace platform {
inline CPosixSyscalls& sys() { return posixSyscalls(); }
}  // namespace platform
