// The calls the Windows USB HID list and transport make, as a table, so that tests can script a device.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

struct CUsbHidAddress;
struct CUsbHidDevice;

/// The report lengths the device declares (HidP_GetCaps), report id byte included.
struct CHidReportLengths {
  USHORT input = 0;
  USHORT output = 0;
};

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

/// The system's calls.
const CHidCalls& systemHidCalls();
/// Tests only: the calls the next lists and opens make (nullptr restores the system's). The table must
/// outlive every transport opened with it.
void setHidCallsForTesting(const CHidCalls* calls);
/// The table a list or an open uses now: the test's, else the system's.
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
