// The Win32 system-call table: every OS call the library makes on Windows, in one place, each with the
// kind the fault table counts it as. The platform's Win32 files and the device library's Windows
// transports call the system only through it; a test swaps an entry (CScopedSyscall) to script a call,
// and the fault table makes counted calls fail with the Win32 error that stands for its errno value
// (sys_win32.h). The kinds follow the POSIX side's calls, so one Win32 call may be listed once per use
// (CreateFileA opens a device or a log file, connects a pipe, or reads the definition file). Left out:
// what cannot fail in a way the library handles (the last error, this thread's and process's ids and
// pseudo-handles, critical sections, text conversions, the system's error texts).
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

#include "platform/sys_win32.h"
#include "platform/syscall.h"

namespace platform {

/// A refused Win32 call sets the last error and gives the call's failure result. A Win32 call is never
/// interrupted, so an injected EINTR is taken as the POSIX side takes it: the call is asked again.
struct CWin32Refusal {
  template <class R>
  static bool refused(Sys kind, R failed, R& result) {
    int e = injectedFault(kind);
    while (e == EINTR) e = injectedFault(kind);
    if (e == 0) return false;
    ::SetLastError(win32ErrorOf(kind, e));
    result = failed;
    return true;
  }
};

/// A refused wait: for EINTR a wait cut short (WAIT_IO_COMPLETION, as when a queued routine ran), else
/// WAIT_FAILED with the last error set.
struct CWin32WaitRefusal {
  static bool refused(Sys kind, DWORD, DWORD& result) {
    const int e = injectedFault(kind);
    if (e == 0) return false;
    if (e == EINTR) {
      result = WAIT_IO_COMPLETION;
    } else {
      ::SetLastError(win32ErrorOf(kind, e));
      result = WAIT_FAILED;
    }
    return true;
  }
};

template <class Fn, class R>
using CWin32Call = CSyscall<Fn, R, CWin32Refusal>;

/// The report lengths a HID device declares (HidP_GetCaps), report id byte included.
struct CHidReportLengths {
  USHORT input = 0;
  USHORT output = 0;
};

/// The HID class driver's calls as the device list and the transport make them. The queries are one
/// entry each, although each is several calls of SetupDi or HidD_/HidP_ (named beside it).
struct CHidSyscalls {
  /// SetupDiGetClassDevsA, SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetailA and
  /// SetupDiDestroyDeviceInfoList: the device paths of the HID interface list; false with the error.
  CWin32Call<bool (*)(std::vector<std::string>&, DWORD&), bool> listInterfaces;
  /// CreateFileA for the list's looks at a device (its ids, its strings, whether it opens).
  CWin32Call<decltype(&::CreateFileA), HANDLE> createFile;
  /// CreateFileA for the transport's open for use: the POSIX side's open of the device node.
  CWin32Call<decltype(&::CreateFileA), HANDLE> openDevice;
  /// HidD_GetAttributes: the vendor and product id.
  CWin32Call<bool (*)(HANDLE, USHORT&, USHORT&), bool> attributes;
  /// HidD_GetSerialNumberString, in UTF-8; false when the device gives none.
  CWin32Call<bool (*)(HANDLE, std::string&), bool> serialNumber;
  /// HidD_GetProductString, in UTF-8; false when the device gives none.
  CWin32Call<bool (*)(HANDLE, std::string&), bool> productString;
  /// HidD_GetPreparsedData, HidP_GetCaps and HidD_FreePreparsedData.
  CWin32Call<bool (*)(HANDLE, CHidReportLengths&), bool> reportLengths;
  /// HidD_SetNumInputBuffers.
  CWin32Call<bool (*)(HANDLE, ULONG), bool> setInputBuffers;
  // The device's reports: counted as the POSIX side's reads and writes of its node.
  CWin32Call<decltype(&::ReadFileEx), BOOL> readFileEx;
  CWin32Call<decltype(&::WriteFileEx), BOOL> writeFileEx;
  CWin32Call<decltype(&::CancelIoEx), BOOL> cancelIoEx;
  CWin32Call<decltype(&::CloseHandle), BOOL> closeHandle;
};

/// The overlapped calls of a message pipe's transport: counted as the POSIX side's recv and send.
struct CPipeIoSyscalls {
  CWin32Call<decltype(&::ReadFileEx), BOOL> readFileEx;
  CWin32Call<decltype(&::WriteFileEx), BOOL> writeFileEx;
  /// ReadFile, for what a peer that closed left in the pipe.
  CWin32Call<decltype(&::ReadFile), BOOL> readFile;
  CWin32Call<decltype(&::PeekNamedPipe), BOOL> peekNamedPipe;
  CWin32Call<decltype(&::CancelIoEx), BOOL> cancelIoEx;
};

struct CWin32Syscalls {
  CWin32Syscalls();
  CWin32Syscalls(const CWin32Syscalls&) = delete;
  CWin32Syscalls& operator=(const CWin32Syscalls&) = delete;

  // Files and device nodes. createFile opens a device node or the log's file; openFile the definition
  // file, uncounted as the POSIX side's read of it is not on a link's path.
  CWin32Call<decltype(&::CreateFileA), HANDLE> createFile;
  CWin32Call<decltype(&::CreateFileA), HANDLE> openFile;
  CWin32Call<decltype(&::ReadFile), BOOL> readFile;
  CWin32Call<decltype(&::WriteFile), BOOL> writeFile;
  CWin32Call<decltype(&::CloseHandle), BOOL> closeHandle;
  CWin32Call<decltype(&::GetFileType), DWORD> getFileType;
  CWin32Call<decltype(&::GetFileAttributesExA), BOOL> getFileAttributesEx;
  CWin32Call<decltype(&::FindFirstFileA), HANDLE> findFirstFile;
  CWin32Call<decltype(&::FindNextFileA), BOOL> findNextFile;
  CWin32Call<decltype(&::FindClose), BOOL> findClose;
  CWin32Call<decltype(&::GetWindowsDirectoryA), UINT> getWindowsDirectory;
  CWin32Call<decltype(&::GetPrivateProfileStringA), DWORD> getPrivateProfileString;
  CWin32Call<decltype(&::GetPrivateProfileSectionW), DWORD> getPrivateProfileSection;
  // Overlapped operations and events.
  CWin32Call<decltype(&::GetOverlappedResult), BOOL> getOverlappedResult;
  CWin32Call<decltype(&::CancelIoEx), BOOL> cancelIoEx;
  CWin32Call<decltype(&::CreateEventA), HANDLE> createEvent;
  CWin32Call<decltype(&::SetEvent), BOOL> setEvent;
  CWin32Call<decltype(&::ResetEvent), BOOL> resetEvent;
  // A wake-up (msgsock::CWakeup), counted as the POSIX side's eventfd: made, written, read.
  CWin32Call<decltype(&::CreateEventA), HANDLE> createWakeEvent;
  CWin32Call<decltype(&::SetEvent), BOOL> setWakeEvent;
  CWin32Call<decltype(&::ResetEvent), BOOL> resetWakeEvent;
  // Waits. The alertable wait's counts as the POSIX side's poll.
  CWin32Call<decltype(&::WaitForSingleObject), DWORD> waitForSingleObject;
  CWin32Call<decltype(&::WaitForMultipleObjects), DWORD> waitForMultipleObjects;
  CSyscall<decltype(&::SleepEx), DWORD, CWin32WaitRefusal> sleepEx;
  CSyscall<decltype(&::WaitForMultipleObjectsEx), DWORD, CWin32WaitRefusal> waitForMultipleObjectsEx;
  /// Sleep; it gives nothing, and its entry 0.
  CWin32Call<int (*)(DWORD), int> sleep;
  CWin32Call<decltype(&::GetTickCount), DWORD> getTickCount;
  // Named pipes. createNamedPipe makes every instance after a listener's first; listenPipe its first,
  // counted as the POSIX side's socket; connectPipe a client's end, counted as a socket and its connect.
  CWin32Call<decltype(&::CreateNamedPipeA), HANDLE> createNamedPipe;
  CWin32Call<decltype(&::CreateNamedPipeA), HANDLE> listenPipe;
  CWin32Call<decltype(&::CreateFileA), HANDLE> connectPipe;
  CWin32Call<decltype(&::ConnectNamedPipe), BOOL> connectNamedPipe;
  CWin32Call<decltype(&::DisconnectNamedPipe), BOOL> disconnectNamedPipe;
  CWin32Call<decltype(&::WaitNamedPipeA), BOOL> waitNamedPipe;
  CWin32Call<decltype(&::SetNamedPipeHandleState), BOOL> setNamedPipeHandleState;
  CWin32Call<decltype(&::PeekNamedPipe), BOOL> peekNamedPipe;
  /// WriteFile of a pipe endpoint's message, counted as the POSIX side's send.
  CWin32Call<decltype(&::WriteFile), BOOL> sendMessage;
  // Threads, their alerts and their storage. duplicateHandle makes a thread's real handle for its
  // alerts, counted as the POSIX side's eventfd; queueUserApc alerts it, counted as its write.
  CWin32Call<decltype(&::CreateThread), HANDLE> createThread;
  /// WaitForSingleObject on a thread, for its end: a refused wait is one that ran out.
  CWin32Call<decltype(&::WaitForSingleObject), DWORD> waitForThread;
  CWin32Call<decltype(&::OpenThread), HANDLE> openThread;
  CWin32Call<decltype(&::DuplicateHandle), BOOL> duplicateHandle;
  CWin32Call<decltype(&::QueueUserAPC), DWORD> queueUserApc;
  CWin32Call<decltype(&::FlsAlloc), DWORD> flsAlloc;
  CWin32Call<decltype(&::FlsFree), BOOL> flsFree;
  CWin32Call<decltype(&::FlsGetValue), PVOID> flsGetValue;
  CWin32Call<decltype(&::FlsSetValue), BOOL> flsSetValue;

  CPipeIoSyscalls pipe;
  CHidSyscalls hid;
};

/// The table of the process: the system is one per process, and so are the calls a test scripts.
CWin32Syscalls& win32Syscalls();

/// The table's short name for the Win32 files of the platform and the device library's transports.
inline CWin32Syscalls& sys() { return win32Syscalls(); }

/// The fault table asked where a step of the library has no Win32 call of its own to stand in front
/// of: a pipe endpoint's receive, which takes what its read-ahead has already read; a pipe client's
/// socket, which the one CreateFileA that connects it stands for; and a wait with nothing to wait on,
/// which sleeps. True, with the last error set, when it makes the step fail.
inline bool refusedHere(Sys kind) {
  bool result = false;
  return CWin32Refusal::refused(kind, true, result);
}
/// The same for a wait (a Poll), with what the wait gives in its place.
inline bool refusedWaitHere(DWORD& result) { return CWin32WaitRefusal::refused(Sys::Poll, WAIT_FAILED, result); }

}  // namespace platform
#endif
