// The USB HID transport: the device with a given vendor and product id (and, when the address says so, a
// given serial number or node). One backend per OS (Linux: hidraw); where none is built, opening fails
// with a text that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/devnode.h"
#include "tether/transport.h"

struct CUsbHidAddress;

/// Opens the HID device the address chooses (the first of the matching units, in the order of choice, that
/// opens); nullptr with err set (naming the device and why).
std::unique_ptr<CTransport> openUsbHidTransport(const CUsbHidAddress& address, std::string& err);

/// Tests only: where the device list and the device nodes are looked for (empty texts restore the system's),
/// and how a device node is opened (nullptr restores the platform's opener).
void setUsbHidPathsForTesting(const std::string& classDir, const std::string& devDir);
void setUsbHidOpenerForTesting(platform::DeviceNodeOpener opener);
