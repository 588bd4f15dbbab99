// The USB HID transport on Windows: the HID class driver. The device is found in the HID device-interface
// list by the vendor and product id its attributes give (the walk cuifctl devices shows), opened shared for reading and writing with
// overlapped I/O, and each report is padded to (or checked against) the lengths the driver declares. A
// read delivers the report id first (0 without numbered reports), which is our report layout already.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"
#include "tether/usb_hid_win32.h"
#include "platform/syscalls_win32.h"
#include "tether/wire.h"
#include "win32/overlapped_transport.h"

namespace {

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
                             CWin32Io{c.readFileEx, c.writeFileEx, c.cancelIoEx, c.closeHandle, nullptr, nullptr}),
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

std::unique_ptr<CTransport> openUsbHidTransport(const CUsbHidAddress& address, std::string& err) {
  const CHidCalls& calls = currentHidCalls();
  const std::string device = address.describe();
  std::string why;
  if (!usbHidSelectorUsable(address, why)) {
    err = device + ": " + why;
    return nullptr;
  }
  std::vector<CUsbHidDevice> devices;
  if (!walkHidInterfaces(calls, &address, devices, why)) {
    err = device + ": " + why;
    return nullptr;
  }
  const std::vector<const CUsbHidDevice*> matches = usbHidCandidates(devices, address);
  if (matches.empty()) {
    err = device + (address.serial.empty() ? ": not connected (no HID device with this vendor and product id)"
                                           : ": not connected (no HID device with these ids and this serial number)");
    return nullptr;
  }

  std::string lastWhy;
  for (const CUsbHidDevice* match : matches) {
    const std::string& path = match->node;
    // The open for use is what the POSIX side's open of the device node is; the look at the attributes
    // above has no counterpart there.
    HANDLE h = platform::sys().hid.openDevice(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      lastWhy = "open " + path + ": " + platform::systemText(static_cast<int>(e)) +
                (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? " (another program may hold it)" : "");
      continue;
    }
    CHidReportLengths lengths;
    if (!calls.reportLengths(h, lengths) || lengths.input == 0 || lengths.output == 0) {
      // A mouse or a keyboard with these ids has no output report: say which half is missing.
      const bool got = lengths.input != 0 || lengths.output != 0;
      lastWhy = "open " + path + (!got                   ? ": the driver gives no report lengths"
                                  : lengths.output == 0 ? ": the device has no output report"
                                                        : ": the device has no input report");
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
