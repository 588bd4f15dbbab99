// The USB HID transport on Windows: the HID class driver. The device is found in the HID device-interface
// list by the vendor and product id its attributes give, opened shared for reading and writing with
// overlapped I/O, and each report is padded to (or checked against) the lengths the driver declares. A
// read delivers the report id first (0 without numbered reports), which is our report layout already.
#include <windows.h>
// The HID headers need the Windows definitions first; mingw's declare no C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"
#include "tether/usb_hid_win32.h"
#include "platform/sys_win32.h"
#include "tether/wire.h"
#include "win32/overlapped_transport.h"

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

bool systemSerialNumber(HANDLE h, std::string& serial) {
  // The limit of a USB string descriptor: 126 UTF-16 units and the terminator.
  WCHAR text[127] = {};
  if (!::HidD_GetSerialNumberString(h, text, sizeof text)) return false;
  text[126] = 0;
  char utf8[3 * 127];
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  if (n <= 0) return false;
  serial.assign(utf8);
  return true;
}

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

/// The errors a device gives once it is unplugged: not connected, no such device, a general failure, the
/// device no longer recognised, the operation aborted.
bool unplugError(DWORD e) {
  constexpr DWORD NO_SUCH_DEVICE = 433;  // not named in every SDK's headers
  return e == ERROR_DEVICE_NOT_CONNECTED || e == NO_SUCH_DEVICE || e == ERROR_GEN_FAILURE ||
         e == ERROR_BAD_COMMAND || e == ERROR_OPERATION_ABORTED;
}

class CHidTransport : public COverlappedTransport {
 public:
  CHidTransport(HANDLE h, const CHidCalls& c, std::string name, CHidReportLengths len)
      : COverlappedTransport(h, [close = c.closeHandle](HANDLE x) { close(x); }, std::move(name), len.input,
                             CIoKinds{platform::Sys::Write, platform::Sys::Read}, CWin32Io{c.readFileEx, c.writeFileEx, c.cancelIoEx, c.closeHandle}),
        lengths(len) {}

 protected:
  // Shorter reports are padded with zeros to the device's length; a longer one may lose only zeros.
  bool shapeWrite(const uint8_t* report, size_t len, std::vector<uint8_t>& out, std::string& why) override {
    if (len > lengths.output && std::any_of(report + lengths.output, report + len, [](uint8_t b) { return b != 0; })) {
      why = "a report of " + std::to_string(len) + " bytes does not fit the device's output report of " +
            std::to_string(lengths.output) + " bytes";
      return false;
    }
    out.assign(lengths.output, 0);
    std::copy_n(report, std::min<size_t>(len, lengths.output), out.begin());
    return true;
  }

  std::string errorText(DWORD e) override {
    const std::string text = COverlappedTransport::errorText(e);
    return unplugError(e) ? "the device is gone: " + text : text;
  }

 private:
  CHidReportLengths lengths;
};

}  // namespace

const CHidCalls& systemHidCalls() {
  static const CHidCalls calls{systemListInterfaces, ::CreateFileA, systemAttributes,   systemSerialNumber,
                               systemReportLengths,  systemSetInputBuffers, ::ReadFileEx, ::WriteFileEx,
                               ::CancelIoEx,         systemClose};
  return calls;
}

void setHidCallsForTesting(const CHidCalls* calls) { gTestCalls.store(calls); }

std::unique_ptr<CTransport> openUsbHidTransport(const CUsbHidAddress& address, std::string& err) {
  const CHidCalls* test = gTestCalls.load();
  const CHidCalls& calls = test ? *test : systemHidCalls();
  const std::string device = address.describe();
  if (!address.node.empty()) {
    err = device + ": a device node cannot select the unit on Windows (select it by its serial number)";
    return nullptr;
  }

  std::vector<std::string> paths;
  DWORD listError = 0;
  if (!calls.listInterfaces(paths, listError)) {
    err = device + ": cannot list the HID devices: " + platform::systemText(static_cast<int>(listError));
    return nullptr;
  }
  // Attributes need no access rights, so devices that others hold open (keyboards) are looked at too.
  std::vector<std::string> matches;
  for (const std::string& path : paths) {
    HANDLE q = calls.createFile(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (q == INVALID_HANDLE_VALUE) continue;
    USHORT v = 0, p = 0;
    std::string serial;
    if (calls.attributes(q, v, p) && v == address.vid && p == address.pid &&
        (address.serial.empty() || (calls.serialNumber(q, serial) && serial == address.serial))) {
      matches.push_back(path);
    }
    calls.closeHandle(q);
  }
  if (matches.empty()) {
    err = device + (address.serial.empty() ? ": not connected (no HID device with this vendor and product id)"
                                           : ": not connected (no HID device with these ids and this serial number)");
    return nullptr;
  }
  std::sort(matches.begin(), matches.end());  // the same choice every time when several match

  std::string lastWhy;
  for (const std::string& path : matches) {
    // The open for use is what the POSIX side's open of the device node is; the look at the attributes
    // above has no counterpart there.
    HANDLE h = platform::callFails(platform::Sys::Open)
                   ? INVALID_HANDLE_VALUE
                   : calls.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      lastWhy = "open " + path + ": " + platform::systemText(static_cast<int>(e)) +
                (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? " (another program may hold it)" : "");
      continue;
    }
    CHidReportLengths lengths;
    if (!calls.reportLengths(h, lengths) || lengths.input == 0 || lengths.output == 0) {
      lastWhy = "open " + path + ": the driver gives no report lengths";
      calls.closeHandle(h);
      continue;
    }
    if (lengths.output < wire::PAYLOAD_OFFSET) {
      lastWhy = "open " + path + ": an output report of " + std::to_string(lengths.output) + " bytes holds no payload";
      calls.closeHandle(h);
      continue;
    }
    // Without the larger ring reports are lost in a burst; the link still works, so this is not fatal.
    calls.setInputBuffers(h, HID_INPUT_BUFFERS);
    return std::make_unique<CHidTransport>(h, calls, device + " (" + path + ")", lengths);
  }
  err = device + ": " + lastWhy;
  return nullptr;
}
