// Device nodes and the folders that list them, for the transports that find a device by listing and then
// open it by path (hidraw on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/handle.h"

namespace platform {

enum class OpenFailure { None, NotFound, AccessDenied, Other };

/// Opens a device node for reading and writing, non-blocking and not inherited by child processes.
/// NO_HANDLE on failure, with the kind of failure and the system's text.
Handle openDeviceNode(const std::string& path, OpenFailure& kind, std::string& why);
/// Something that opens a device node as openDeviceNode does (tests hand over stand-ins).
using DeviceNodeOpener = std::function<Handle(const std::string& path, OpenFailure& kind, std::string& why)>;
/// Makes an open handle non-blocking (one handed over by a test's opener, say).
bool makeNonBlocking(Handle h, std::string& why);

/// One read of one report on a non-blocking handle into buf (cap bytes): WouldBlock when none is waiting,
/// Closed when the device gives 0 bytes (it is gone).
Io readHandle(Handle h, uint8_t* buf, size_t cap, size_t& got, std::string& why);
/// One write of one report on a non-blocking handle.
Io writeHandle(Handle h, const uint8_t* data, size_t len, std::string& why);

/// The names in a folder, without "." and "..". False, with the system's text, when it cannot be listed.
bool listDirectory(const std::string& path, std::vector<std::string>& names, std::string& why);
/// The path with every symbolic link, "." and ".." resolved: where a listed device really sits. False, with
/// the system's text, when it does not resolve (it is missing, or a link in it dangles).
bool resolvePath(const std::string& path, std::string& resolved, std::string& why);
/// Whether this user may open the node for reading and writing now: None when it may, NotFound when there
/// is no such node, AccessDenied when its permissions refuse this user. Opens nothing.
OpenFailure readWriteAccess(const std::string& path, std::string& why);

/// The HID report descriptor of an open hidraw node (Linux). False where it cannot be read.
bool readHidReportDescriptor(Handle h, std::vector<uint8_t>& descriptor);

}  // namespace platform
