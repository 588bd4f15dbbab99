// The calls the Windows USB HID list and transport make, as a table, so that tests can script a device.
// They are the HID entries of the Win32 system-call table (platform/syscalls_win32.h).
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

#include "platform/syscalls_win32.h"

struct CUsbHidAddress;
struct CUsbHidDevice;

/// The report lengths the device declares (HidP_GetCaps), report id byte included.
using CHidReportLengths = platform::CHidReportLengths;

/// The HID calls, as a test scripts them (setHidCallsForTesting) and as the list and the transport make
/// them (currentHidCalls).
struct CHidCalls {
  /// The device paths of the HID device-interface list (SetupDi); false with the system's error.
  bool (*listInterfaces)(std::vector<std::string>& paths, DWORD& error);
  HANDLE(WINAPI* createFile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  /// HidD_GetAttributes: the vendor and product id.
  bool (*attributes)(HANDLE h, USHORT& vid, USHORT& pid);
  /// HidD_GetSerialNumberString, in UTF-8; false when the device gives none.
  bool (*serialNumber)(HANDLE h, std::string& serial);
  /// HidD_GetProductString, in UTF-8; false when the device gives none.
  bool (*productString)(HANDLE h, std::string& product);
  /// HidD_GetPreparsedData, HidP_GetCaps and HidD_FreePreparsedData.
  bool (*reportLengths)(HANDLE h, CHidReportLengths& lengths);
  /// HidD_SetNumInputBuffers.
  bool (*setInputBuffers)(HANDLE h, ULONG count);
  BOOL(WINAPI* readFileEx)(HANDLE, LPVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
  BOOL(WINAPI* writeFileEx)(HANDLE, LPCVOID, DWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE);
  BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED);
  BOOL(WINAPI* closeHandle)(HANDLE);
};

/// Tests only: the calls the next lists and opens make, swapped into the system-call table's HID entries
/// (nullptr restores the system's). The calls must outlive every transport opened with them.
void setHidCallsForTesting(const CHidCalls* calls);
/// The calls a list or an open makes: through the system-call table, so the test's when it set them.
const CHidCalls& currentHidCalls();

/// The one walk of the HID device-interface list, in the order of choice (by device path). Without wanted
/// every device gets its strings read and its access tried (an open for reading and writing, closed at
/// once); with wanted (the transport's open) only the devices with its ids get their strings, and none is
/// opened for access, since the transport opens the one it takes itself. False, with why, when the list
/// cannot be had at all.
bool walkHidInterfaces(const CHidCalls& calls, const CUsbHidAddress* wanted, std::vector<CUsbHidDevice>& devices,
                       std::string& why);

/// The input ring the transport asks the driver for: the link reads one report per cycle, and a burst of
/// reports overflows the default ring of 32.
inline constexpr ULONG HID_INPUT_BUFFERS = 256;
#endif
