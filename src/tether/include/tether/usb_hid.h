// The USB HID transport: the device with a given vendor and product id. One backend per OS (Linux: hidraw;
// Windows: the HID class driver, whose test hooks are in tether/usb_hid_win32.h); where none is built,
// opening fails with a text that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/devnode.h"
#include "tether/transport.h"

/// Opens the HID device with this vendor and product id; nullptr with err set (naming the device and why).
std::unique_ptr<CTransport> openUsbHidTransport(uint16_t vid, uint16_t pid, std::string& err);

/// Tests only (hidraw): where the device list and the device nodes are looked for (empty texts restore the system's),
/// and how a device node is opened (nullptr restores the platform's opener).
void setUsbHidPathsForTesting(const std::string& classDir, const std::string& devDir);
void setUsbHidOpenerForTesting(platform::DeviceNodeOpener opener);
