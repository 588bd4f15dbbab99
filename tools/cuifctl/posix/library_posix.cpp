// Loading a shared library on POSIX systems (dlopen), and where cuifctl looks for libcuif.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "../library.h"

namespace cuifctl {

void* openSharedLibrary(const std::string& path, std::string& err) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    err = e != nullptr ? e : path + ": cannot be loaded";
  }
  return h;
}

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }

// The library itself exports the OLE strings here.
void (*systemFreeString())(uint16_t*) { return nullptr; }

std::vector<std::string> defaultLibraryPaths() {
  std::vector<std::string> paths;
  // Installed: the library directory relative to the tool's own directory (bin/../lib).
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    paths.push_back(dir + "/" CUIFCTL_LIBRARY_FROM_BINDIR);
  }
  // Built: the library of the build tree this tool was built in.
  paths.push_back(CUIFCTL_BUILD_LIBRARY);
  return paths;
}

}  // namespace cuifctl
