// The definition-file reader on Windows: the system's own, so that a bare file name is found where
// installations keep it (the Windows directory).
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/profile.h"

namespace platform {

uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path) {
  if (!out || size == 0) return 0;
  const DWORD n = size > UINT_MAX ? UINT_MAX : static_cast<DWORD>(size);
  return ::GetPrivateProfileStringA(section, key, def, out, n, path);
}

std::string systemProfilePath(const char* path) {
  if (!path) return "";
  // A name with a folder or a drive in it is opened as given, from the current directory when relative.
  if (!*path || std::strpbrk(path, "\\/:")) return path;
  char windows[MAX_PATH];
  const UINT len = ::GetWindowsDirectoryA(windows, sizeof windows);
  if (len == 0 || len >= sizeof windows) return path;
  return std::string(windows, len) + "\\" + path;
}

}  // namespace platform
