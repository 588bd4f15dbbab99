// Device nodes and folder listing on Windows. The HID transport opens its devices itself; these serve
// the portable callers.
#include <windows.h>

#include "platform/devnode.h"
#include "platform/native_win32.h"
#include "platform/syscalls_win32.h"

namespace platform {

Handle openDeviceNode(const std::string& path, OpenFailure& kind, std::string& why) {
  HANDLE h = sys().createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    kind = OpenFailure::None;
    return wrapNative(h);
  }
  const DWORD e = ::GetLastError();
  kind = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_DEVICE_NOT_CONNECTED ? OpenFailure::NotFound
         : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION                                 ? OpenFailure::AccessDenied
                                                                                                    : OpenFailure::Other;
  why = systemText(static_cast<int>(e));
  return NO_HANDLE;
}

// Handles opened here are overlapped: no mode to change.
bool makeNonBlocking(Handle, std::string&) { return true; }

bool listDirectory(const std::string& path, std::vector<std::string>& names, std::string& why) {
  WIN32_FIND_DATAA data;
  HANDLE find = platform::sys().findFirstFile((path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    why = systemText(static_cast<int>(::GetLastError()));
    return false;
  }
  names.clear();
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (platform::sys().findNextFile(find, &data));
  platform::sys().findClose(find);
  return true;
}

// Windows reports the report lengths through HidP_GetCaps instead.
bool readHidReportDescriptor(Handle, std::vector<uint8_t>&) { return false; }

}  // namespace platform
