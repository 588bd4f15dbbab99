// The calls one Windows overlapped transport (named pipe, HID class driver) makes, so that tests can
// script what ReadFileEx and WriteFileEx answer, and a transport made on such calls. The system's go
// through the Win32 system-call table (platform/syscalls_win32.h), where the fault table counts them.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "tether/transport.h"

/// The system calls the overlapped transports make; tests hand over scripted ones.
struct CWin32Io {
  BOOL(WINAPI* readFileEx)(HANDLE, LPVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
  BOOL(WINAPI* writeFileEx)(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
  BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED);
  BOOL(WINAPI* closeHandle)(HANDLE);
  /// PeekNamedPipe; null for a handle that is not a pipe.
  BOOL(WINAPI* peekNamedPipe)(HANDLE, LPVOID, DWORD, LPDWORD, LPDWORD, LPDWORD);
  /// ReadFile, for what a closed peer left in a pipe; null: that is read as every other report is.
  BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
};
/// A message pipe's: the system-call table's pipe entries.
const CWin32Io& systemWin32Io();

/// Tests only: the transport of a named pipe on handle h whose calls go through io (closing it calls
/// io.closeHandle); each read takes readSize bytes. name prefixes its error texts.
std::unique_ptr<CTransport> makeOverlappedTransportForTesting(HANDLE h, const std::string& name, size_t readSize,
                                                              const CWin32Io& io);
#endif
