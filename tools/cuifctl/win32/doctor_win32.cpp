// doctor's Windows part: the report lengths a HID device declares (HidP_GetCaps through the device
// library's own table of HID calls, on a handle opened for neither reading nor writing, which any program
// may hold), and what can be known of a named pipe before connecting to it.
#include <windows.h>

#include "../doctor.h"
#include "tether/usb_hid_win32.h"

namespace cuifctl {

bool declaredReportLengths(const CUsbHidRoots&, const CUsbHidDevice& device, CReportLengths& lengths,
                           std::string& why) {
  const CHidCalls& calls = currentHidCalls();
  HANDLE h = calls.createFile(device.node.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = "cannot open " + device.node + " to read its capabilities (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CHidReportLengths got;
  const bool ok = calls.reportLengths(h, got);
  calls.closeHandle(h);
  if (!ok) {
    why = device.node + " gives no capabilities (HidP_GetCaps failed)";
    return false;
  }
  lengths.input = got.input;
  lengths.output = got.output;
  return true;
}

PipePresence pipePresence(const std::string&, std::string& what) {
  // Looking at a named pipe takes one of its instances from the CU: connecting (the open step) tells.
  what = "a named pipe is found by connecting to it (the open step)";
  return PipePresence::Unknown;
}

std::string deniedCommands(const std::string&) { return ""; }

}  // namespace cuifctl
