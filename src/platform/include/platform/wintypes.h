// The Windows type names the library uses internally, beside the interface's own (cuif/wintypes.h).
#pragma once

#include "cuif/wintypes.h"

#if !defined(_WIN32)
#include <cstdint>

typedef int32_t BOOL;

/// The calling convention of a routine the system calls back (stdcall on 32-bit Windows); none here.
#define CALLBACK

/// An overlapped I/O record. The library never looks inside; a transport may keep its own state here.
struct OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  void* hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;
typedef void (*LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwErrorCode, DWORD dwNumberOfBytesTransfered,
                                                LPOVERLAPPED lpOverlapped);

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD WAIT_IO_COMPLETION = 192;
#endif
