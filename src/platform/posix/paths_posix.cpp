// Folders and paths on POSIX: listing a folder, resolving a path to where it really leads, and asking
// whether this user may open a node, for the transports and the tool that find devices by listing.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/devnode.h"
#include "sys_posix.h"

namespace platform {

bool listDirectory(const std::string& path, std::vector<std::string>& names, std::string& why) {
  DIR* dir = sys().opendir(path.c_str());
  if (!dir) {
    why = systemText(errno);
    return false;
  }
  names.clear();
  while (dirent* entry = sys().readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  sys().closedir(dir);
  return true;
}

bool resolvePath(const std::string& path, std::string& resolved, std::string& why) {
  // With a null buffer realpath allocates one of the length it needs.
  std::unique_ptr<char, decltype(&std::free)> real(sys().realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    why = systemText(errno);
    return false;
  }
  resolved = real.get();
  return true;
}

OpenFailure readWriteAccess(const std::string& path, std::string& why) {
  if (sys().access(path.c_str(), R_OK | W_OK) == 0) return OpenFailure::None;
  const int e = errno;
  why = systemText(e);
  if (e == ENOENT || e == ENOTDIR) return OpenFailure::NotFound;
  if (e == EACCES || e == EPERM || e == EROFS) return OpenFailure::AccessDenied;
  return OpenFailure::Other;
}

}  // namespace platform
