// What cuifctl doctor finds out without the library: the report lengths a USB HID device declares, and
// whether a pipe address is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tether/usb_hid_devices.h"

namespace cuifctl {

/// The longest input and output report a device declares, in bytes with the report id byte, as Windows
/// counts them (HidP_GetCaps): 61 for the CU's report of an id byte and 60 payload bytes.
struct CReportLengths {
  size_t input = 0;
  size_t output = 0;
};

/// Reads a HID report descriptor's Input and Output items (sizes, counts, report ids, push and pop).
/// False, with why, for a descriptor that declares no such report or ends inside an item.
bool reportLengthsOf(const std::vector<uint8_t>& descriptor, CReportLengths& lengths, std::string& why);

// Platform part (one file per OS).
/// The lengths the device declares (Linux: its report descriptor in sysfs; Windows: HidP_GetCaps).
bool declaredReportLengths(const CUsbHidRoots& roots, const CUsbHidDevice& device, CReportLengths& lengths,
                           std::string& why);
/// Whether something is at a pipe address before connecting: "yes", "no" or "unknown" (a Windows named
/// pipe is only found by connecting to it), with a text saying what was found.
enum class PipePresence { Yes, No, Unknown };
PipePresence pipePresence(const std::string& address, std::string& what);
/// How to let this user open a device the list shows as denied, after usbHidDeniedAdvice (Linux: the
/// commands that install the udev rule for file).
std::string deniedCommands(const std::string& file);

}  // namespace cuifctl
