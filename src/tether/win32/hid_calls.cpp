// The system's side of the HID calls table: SetupDi for the device-interface list, the HID class driver's
// HidD_/HidP_ calls, and the file calls the transport makes on the device.
#include <windows.h>
// The HID headers need the Windows definitions first; mingw's declare no C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <setupapi.h>

#include <atomic>

#include "tether/usb_hid_win32.h"

namespace {

bool systemListInterfaces(std::vector<std::string>& paths, DWORD& error) {
  GUID hidGuid;
  ::HidD_GetHidGuid(&hidGuid);
  HDEVINFO list = ::SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return false;
  }
  SP_DEVICE_INTERFACE_DATA item{};
  item.cbSize = sizeof item;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(list, nullptr, &hidGuid, i, &item); ++i) {
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(list, &item, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<char> raw(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(raw.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (::SetupDiGetDeviceInterfaceDetailA(list, &item, detail, needed, nullptr, nullptr)) {
      paths.emplace_back(detail->DevicePath);
    }
  }
  ::SetupDiDestroyDeviceInfoList(list);
  return true;
}

bool systemAttributes(HANDLE h, USHORT& vid, USHORT& pid) {
  HIDD_ATTRIBUTES a{};
  a.Size = sizeof a;
  if (!::HidD_GetAttributes(h, &a)) return false;
  vid = a.VendorID;
  pid = a.ProductID;
  return true;
}

/// One of the device's strings (HidD_GetSerialNumberString, HidD_GetProductString) in UTF-8.
bool systemHidString(BOOLEAN(WINAPI* get)(HANDLE, PVOID, ULONG), HANDLE h, std::string& out) {
  // The limit of a USB string descriptor: 126 UTF-16 units and the terminator.
  WCHAR text[127] = {};
  if (!get(h, text, sizeof text)) return false;
  text[126] = 0;
  char utf8[3 * 127];
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  if (n <= 0) return false;
  out.assign(utf8);
  return true;
}

bool systemSerialNumber(HANDLE h, std::string& serial) { return systemHidString(::HidD_GetSerialNumberString, h, serial); }

bool systemProductString(HANDLE h, std::string& product) { return systemHidString(::HidD_GetProductString, h, product); }

bool systemReportLengths(HANDLE h, CHidReportLengths& lengths) {
  PHIDP_PREPARSED_DATA data = nullptr;
  if (!::HidD_GetPreparsedData(h, &data)) return false;
  HIDP_CAPS caps{};
  const bool ok = ::HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
  ::HidD_FreePreparsedData(data);
  if (!ok) return false;
  lengths.input = caps.InputReportByteLength;
  lengths.output = caps.OutputReportByteLength;
  return true;
}

bool systemSetInputBuffers(HANDLE h, ULONG count) { return ::HidD_SetNumInputBuffers(h, count) != 0; }

BOOL WINAPI systemClose(HANDLE h) { return ::CloseHandle(h); }

std::atomic<const CHidCalls*> gTestCalls{nullptr};

}  // namespace

const CHidCalls& systemHidCalls() {
  static const CHidCalls calls{systemListInterfaces, ::CreateFileA,        systemAttributes,      systemSerialNumber,
                               systemProductString,  systemReportLengths,  systemSetInputBuffers, ::ReadFileEx,
                               ::WriteFileEx,        ::CancelIoEx,         systemClose};
  return calls;
}

void setHidCallsForTesting(const CHidCalls* calls) { gTestCalls.store(calls); }

const CHidCalls& currentHidCalls() {
  const CHidCalls* test = gTestCalls.load();
  return test ? *test : systemHidCalls();
}
