// What cuifctl doctor reads from a USB HID device without the library: the report lengths it declares.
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

}  // namespace cuifctl
