// The Win32 system-call table's entries: the system's calls, the kinds the fault table counts, and the
// HID class driver's queries (SetupDi for the device-interface list, HidD_/HidP_ for a device).
#include <windows.h>
// The HID headers need the Windows definitions first; mingw's declare no C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <setupapi.h>

#include "platform/syscalls_win32.h"

namespace platform {
namespace {

// Appends to paths the device path of each HID interface now present and leaves what the vector
// already holds. A device whose details cannot be had is skipped, so true with nothing added is a
// possible answer. The error is written only when the device list itself cannot be opened.
bool listHidInterfaces(std::vector<std::string>& paths, DWORD& error) {
  GUID hidGuid;
  ::HidD_GetHidGuid(&hidGuid);
  // The GUID names an interface class, not a setup class, so DIGCF_DEVICEINTERFACE has to go with
  // it. DIGCF_PRESENT leaves out devices that were installed once but are not attached now.
  HDEVINFO list = ::SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) {
    // Taken at once, before another call can replace the thread's last error.
    error = ::GetLastError();
    return false;
  }
  SP_DEVICE_INTERFACE_DATA item{};
  // The enumeration refuses a structure whose cbSize is not set beforehand.
  item.cbSize = sizeof item;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(list, nullptr, &hidGuid, i, &item); ++i) {
    // The details end in a path of varying length, so they are asked for twice. The first call has
    // no buffer and is expected to fail. Its result is ignored and only the size it leaves in
    // needed counts, which stays 0 if it could not tell one.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(list, &item, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<char> raw(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(raw.data());
    // The size of the fixed structure, not of the buffer: the system checks it as a version mark,
    // and the buffer's real length goes in as needed.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (::SetupDiGetDeviceInterfaceDetailA(list, &item, detail, needed, nullptr, nullptr)) {
      // Copied into a string here, since raw and the path in it are gone at the end of this pass.
      paths.emplace_back(detail->DevicePath);
    }
  }
  ::SetupDiDestroyDeviceInfoList(list);
  return true;
}

// Writes vid and pid only on success; on false both keep the caller's values.
bool hidAttributes(HANDLE h, USHORT& vid, USHORT& pid) {
  HIDD_ATTRIBUTES a{};
  a.Size = sizeof a;
  if (!::HidD_GetAttributes(h, &a)) return false;
  vid = a.VendorID;
  pid = a.ProductID;
  return true;
}

/// One of the device's strings (HidD_GetSerialNumberString, HidD_GetProductString) in UTF-8.
bool hidString(BOOLEAN(WINAPI* get)(HANDLE, PVOID, ULONG), HANDLE h, std::string& out) {
  // The limit of a USB string descriptor: 126 UTF-16 units and the terminator.
  WCHAR text[127] = {};
  // The size is in bytes, not characters: 127 units of 2 bytes make 254.
  if (!get(h, text, sizeof text)) return false;
  // The conversion below reads up to a NUL, so one is put in the last place even if the device's
  // answer filled the buffer.
  text[126] = 0;
  // One UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two), so 126
  // units and the NUL need at most 379 of these 381 bytes.
  char utf8[3 * 127];
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  // The length -1 has the terminator converted and counted too, so an empty string gives 1 and 0
  // can only mean failure.
  if (n <= 0) return false;
  out.assign(utf8);
  return true;
}

bool hidSerialNumber(HANDLE h, std::string& serial) { return hidString(::HidD_GetSerialNumberString, h, serial); }

bool hidProductString(HANDLE h, std::string& product) { return hidString(::HidD_GetProductString, h, product); }

// The lengths are in bytes and count the report ID byte in front: a device with 64-byte input
// reports gives 65. They are left as they were on failure.
bool hidReportLengths(HANDLE h, CHidReportLengths& lengths) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!::HidD_GetPreparsedData(h, &data)) return false;
  HIDP_CAPS caps{};
  // The result is kept rather than returned here, so that the preparsed data is freed on both
  // outcomes.
  const bool ok = ::HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
  ::HidD_FreePreparsedData(data);
  if (!ok) return false;
  lengths.input = caps.InputReportByteLength;
  lengths.output = caps.OutputReportByteLength;
  return true;
}

bool hidSetInputBuffers(HANDLE h, ULONG count) { return ::HidD_SetNumInputBuffers(h, count) != 0; }

// Sleep returns nothing, while a table entry needs a function with a result; this gives it a
// constant 0.
int sleepFor(DWORD ms) {
  ::Sleep(ms);
  return 0;
}

}  // namespace

// An entry holds the call's name, the fault kind it counts as (or NOT_COUNTED), the function and a
// result to stand for failure. One function may have several entries, so that its uses count
// apart: CreateFileA is Sys::Open in createFile, Sys::Connect in connectPipe and uncounted in
// openFile. The pipe and hid groups are filled by position, so their order must follow the
// members' declarations; the two CreateFileA entries in hid differ only in kind, and swapping them
// would still compile.
CWin32Syscalls::CWin32Syscalls()
    : createFile{"CreateFileA", Sys::Open, ::CreateFileA, INVALID_HANDLE_VALUE},
      openFile{"CreateFileA", NOT_COUNTED, ::CreateFileA, INVALID_HANDLE_VALUE},
      readFile{"ReadFile", NOT_COUNTED, ::ReadFile, FALSE},
      writeFile{"WriteFile", NOT_COUNTED, ::WriteFile, FALSE},
      closeHandle{"CloseHandle", NOT_COUNTED, ::CloseHandle, FALSE},
      getFileType{"GetFileType", NOT_COUNTED, ::GetFileType, FILE_TYPE_UNKNOWN},
      getFileAttributesEx{"GetFileAttributesExA", NOT_COUNTED, ::GetFileAttributesExA, FALSE},
      findFirstFile{"FindFirstFileA", NOT_COUNTED, ::FindFirstFileA, INVALID_HANDLE_VALUE},
      findNextFile{"FindNextFileA", NOT_COUNTED, ::FindNextFileA, FALSE},
      findClose{"FindClose", NOT_COUNTED, ::FindClose, FALSE},
      getWindowsDirectory{"GetWindowsDirectoryA", NOT_COUNTED, ::GetWindowsDirectoryA, 0},
      getPrivateProfileString{"GetPrivateProfileStringA", NOT_COUNTED, ::GetPrivateProfileStringA, 0},
      getPrivateProfileSection{"GetPrivateProfileSectionW", NOT_COUNTED, ::GetPrivateProfileSectionW, 0},
      getOverlappedResult{"GetOverlappedResult", NOT_COUNTED, ::GetOverlappedResult, FALSE},
      cancelIoEx{"CancelIoEx", NOT_COUNTED, ::CancelIoEx, FALSE},
      createEvent{"CreateEventA", NOT_COUNTED, ::CreateEventA, nullptr},
      setEvent{"SetEvent", NOT_COUNTED, ::SetEvent, FALSE},
      resetEvent{"ResetEvent", NOT_COUNTED, ::ResetEvent, FALSE},
      createWakeEvent{"CreateEventA", Sys::EventFd, ::CreateEventA, nullptr},
      setWakeEvent{"SetEvent", Sys::Write, ::SetEvent, FALSE},
      resetWakeEvent{"ResetEvent", Sys::Read, ::ResetEvent, FALSE},
      waitForSingleObject{"WaitForSingleObject", NOT_COUNTED, ::WaitForSingleObject, WAIT_FAILED},
      waitForMultipleObjects{"WaitForMultipleObjects", NOT_COUNTED, ::WaitForMultipleObjects, WAIT_FAILED},
      sleepEx{"SleepEx", Sys::Poll, ::SleepEx, WAIT_FAILED},
      waitForMultipleObjectsEx{"WaitForMultipleObjectsEx", Sys::Poll, ::WaitForMultipleObjectsEx, WAIT_FAILED},
      sleep{"Sleep", NOT_COUNTED, sleepFor, 0},
      getTickCount{"GetTickCount", NOT_COUNTED, ::GetTickCount, 0},
      createNamedPipe{"CreateNamedPipeA", NOT_COUNTED, ::CreateNamedPipeA, INVALID_HANDLE_VALUE},
      listenPipe{"CreateNamedPipeA", Sys::Socket, ::CreateNamedPipeA, INVALID_HANDLE_VALUE},
      connectPipe{"CreateFileA", Sys::Connect, ::CreateFileA, INVALID_HANDLE_VALUE},
      connectNamedPipe{"ConnectNamedPipe", NOT_COUNTED, ::ConnectNamedPipe, FALSE},
      disconnectNamedPipe{"DisconnectNamedPipe", NOT_COUNTED, ::DisconnectNamedPipe, FALSE},
      waitNamedPipe{"WaitNamedPipeA", NOT_COUNTED, ::WaitNamedPipeA, FALSE},
      setNamedPipeHandleState{"SetNamedPipeHandleState", NOT_COUNTED, ::SetNamedPipeHandleState, FALSE},
      peekNamedPipe{"PeekNamedPipe", NOT_COUNTED, ::PeekNamedPipe, FALSE},
      sendMessage{"WriteFile", Sys::Send, ::WriteFile, FALSE},
      createThread{"CreateThread", Sys::ThreadStart, ::CreateThread, nullptr},
      waitForThread{"WaitForSingleObject", Sys::ThreadWait, ::WaitForSingleObject, WAIT_TIMEOUT},
      openThread{"OpenThread", NOT_COUNTED, ::OpenThread, nullptr},
      duplicateHandle{"DuplicateHandle", Sys::EventFd, ::DuplicateHandle, FALSE},
      queueUserApc{"QueueUserAPC", Sys::Write, ::QueueUserAPC, 0},
      flsAlloc{"FlsAlloc", NOT_COUNTED, ::FlsAlloc, FLS_OUT_OF_INDEXES},
      flsFree{"FlsFree", NOT_COUNTED, ::FlsFree, FALSE},
      flsGetValue{"FlsGetValue", NOT_COUNTED, ::FlsGetValue, nullptr},
      flsSetValue{"FlsSetValue", NOT_COUNTED, ::FlsSetValue, FALSE},
      pipe{{"ReadFileEx", Sys::Recv, ::ReadFileEx, FALSE},
           {"WriteFileEx", Sys::Send, ::WriteFileEx, FALSE},
           {"ReadFile", Sys::Recv, ::ReadFile, FALSE},
           {"PeekNamedPipe", NOT_COUNTED, ::PeekNamedPipe, FALSE},
           {"CancelIoEx", NOT_COUNTED, ::CancelIoEx, FALSE}},
      hid{{"SetupDiGetClassDevsA", NOT_COUNTED, listHidInterfaces, false},
          {"CreateFileA", NOT_COUNTED, ::CreateFileA, INVALID_HANDLE_VALUE},
          {"CreateFileA", Sys::Open, ::CreateFileA, INVALID_HANDLE_VALUE},
          {"HidD_GetAttributes", NOT_COUNTED, hidAttributes, false},
          {"HidD_GetSerialNumberString", NOT_COUNTED, hidSerialNumber, false},
          {"HidD_GetProductString", NOT_COUNTED, hidProductString, false},
          {"HidD_GetPreparsedData", NOT_COUNTED, hidReportLengths, false},
          {"HidD_SetNumInputBuffers", NOT_COUNTED, hidSetInputBuffers, false},
          {"ReadFileEx", Sys::Read, ::ReadFileEx, FALSE},
          {"WriteFileEx", Sys::Write, ::WriteFileEx, FALSE},
          {"CancelIoEx", NOT_COUNTED, ::CancelIoEx, FALSE},
          {"CloseHandle", NOT_COUNTED, ::CloseHandle, FALSE}} {}

// The one table, built at the first call and shared by all callers. The reference is not const, so
// a change made through it is seen by everyone who uses the table.
CWin32Syscalls& win32Syscalls() {
  static CWin32Syscalls table;
  return table;
}

}  // namespace platform
