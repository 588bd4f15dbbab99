// Loading a DLL on Windows (LoadLibrary), and where cuifctl looks for cuif.dll.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "../library.h"

namespace cuifctl {

void* openSharedLibrary(const std::string& path, std::string& err) {
  HMODULE h = ::LoadLibraryA(path.c_str());
  if (h == nullptr) {
    const DWORD e = ::GetLastError();
    char* text = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     e, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string why = text ? text : "error " + std::to_string(e);
    if (text) ::LocalFree(text);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
    err = path + ": " + why;
  }
  return reinterpret_cast<void*>(h);
}

void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

namespace {
// The interface's strings are unsigned short; Windows types the same strings as wchar_t.
void freeOleString(uint16_t* s) { ::SysFreeString(reinterpret_cast<BSTR>(s)); }
}  // namespace

void (*systemFreeString())(uint16_t*) { return freeOleString; }

std::vector<std::string> defaultLibraryPaths() {
  std::vector<std::string> paths;
  // Installed: cuif.dll beside the tool, where Windows looks first anyway.
  char self[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
  if (n > 0 && n < sizeof self) {
    std::string dir(self, n);
    dir = dir.substr(0, dir.find_last_of("\\/"));
    paths.push_back(dir + "\\" CUIFCTL_LIBRARY_FROM_BINDIR);
  }
  // Built: the library of the build tree this tool was built in.
  paths.push_back(CUIFCTL_BUILD_LIBRARY);
  return paths;
}

std::FILE* takeStandardOutput() {
  std::fflush(stdout);
  // The library shares this C runtime, so moving descriptor 1 moves its prints too.
  const int kept = ::_dup(1);
  if (kept < 0) return nullptr;
  std::FILE* own = ::_fdopen(kept, "w");
  if (own == nullptr || ::_dup2(2, 1) != 0) {
    if (own != nullptr) std::fclose(own);
    else ::_close(kept);
    return nullptr;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // the runtime has no line buffering
  return own;
}

// The tool reads a bare name from the current directory; the system's profile reader would look it up
// in the Windows directory. Handing the library the full path makes both read the same file.
std::string fullPathOf(const std::string& file) {
  if (file.empty()) return file;
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(file.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return file;
  return std::string(full, n);
}

bool outputsShareATerminal() { return ::_isatty(1) != 0 && ::_isatty(2) != 0; }

}  // namespace cuifctl
