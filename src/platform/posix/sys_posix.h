// The POSIX system calls' check against the fault table. Private to the POSIX platform files.
#pragma once

#include <cerrno>

#include "platform/faults.h"

namespace platform {
/// True, with errno set, when the installed fault table makes this call of kind fail: the caller then
/// takes the -1 result the system call would have given.
inline bool callFails(Sys kind) {
  const int e = injectedFault(kind);
  if (e != 0) errno = e;
  return e != 0;
}
}  // namespace platform
