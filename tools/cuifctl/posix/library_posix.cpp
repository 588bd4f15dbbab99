// Loading a shared library on POSIX systems (dlopen), and where cuifctl looks for libcuif.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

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

std::FILE* takeStandardOutput() {
  std::fflush(stdout);
  const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return nullptr;
  std::FILE* own = fdopen(kept, "w");
  if (own == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (own != nullptr) std::fclose(own);
    else close(kept);
    return nullptr;
  }
  // The library's lines now reach standard error, which a person reads line by line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return own;
}

std::string fullPathOf(const std::string& file) {
  if (file.empty() || file[0] == '/') return file;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return file;
  std::string dir = here;
  std::string rest = file;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  return (dir == "/" ? "" : dir) + "/" + rest;
}

bool outputsShareATerminal() { return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0; }

}  // namespace cuifctl
