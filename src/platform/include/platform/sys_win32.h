// The fault table's errors in Win32 terms, for the Win32 system-call table (syscalls_win32.h) and the
// tests. The table speaks errno; here, and only here, each injected error becomes the Win32 error the real
// call gives, so that the caller's own error path and texts run as they would for the system's failure.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <cerrno>

#include "platform/faults.h"

namespace platform {

/// The Win32 error that a call of kind gives where the POSIX call gives the errno value err.
inline DWORD win32ErrorOf(Sys kind, int err) {
  switch (err) {
    case EPIPE:  // a write to a pipe whose reader has gone is refused; a read of it finds it broken
      return kind == Sys::Recv || kind == Sys::Read ? ERROR_BROKEN_PIPE : ERROR_NO_DATA;
    case ECONNRESET:
    case ENOTCONN:
      return ERROR_PIPE_NOT_CONNECTED;
    case ECONNREFUSED:  // nobody serves the pipe's name
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EBUSY:
      return ERROR_PIPE_BUSY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN:
      return ERROR_NO_SYSTEM_RESOURCES;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENODEV:
    case ENXIO:
      return ERROR_DEVICE_NOT_CONNECTED;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EIO:
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform
#endif
