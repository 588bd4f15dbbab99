// The Win32 calls' check against the fault table, for the Win32 files of the platform layer and of the
// device library's transports only. The table speaks errno; here, and only here, each injected error
// becomes the Win32 error the real call gives, so that the caller's own error path and texts run as they
// would for the system's failure.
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

/// True, with the last error set, when the installed fault table makes this call of kind fail: the caller
/// then takes the failure result the Win32 call would have given. A Win32 call is never interrupted, so an
/// injected EINTR is taken as the POSIX side takes it: the call is asked again.
inline bool callFails(Sys kind) {
  int e = injectedFault(kind);
  while (e == EINTR) e = injectedFault(kind);
  if (e != 0) ::SetLastError(win32ErrorOf(kind, e));
  return e != 0;
}

/// True when the fault table makes this wait (a Poll) fail, with what the wait gives in its place: for
/// EINTR a wait cut short (WAIT_IO_COMPLETION, as when a queued routine ran), else WAIT_FAILED with the last
/// error set.
inline bool waitFails(DWORD& result) {
  const int e = injectedFault(Sys::Poll);
  if (e == 0) return false;
  if (e == EINTR) {
    result = WAIT_IO_COMPLETION;
  } else {
    ::SetLastError(win32ErrorOf(Sys::Poll, e));
    result = WAIT_FAILED;
  }
  return true;
}

}  // namespace platform
#endif
