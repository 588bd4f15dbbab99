// Temporary files and folder counts for tests.
#include "support/support.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which they need.
#include <malloc.h>
#include <tlhelp32.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/sys_win32.h"

#if !defined(_WIN32) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
// The sanitizers' own count of live heap bytes (their runtime has it; g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {
namespace {
struct Cleanup {
  std::vector<std::string> dirs;
  ~Cleanup() {
    for (auto& d : dirs) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
};
Cleanup& cleanup() {
  static Cleanup c;
  return c;
}
}  // namespace

std::string tempDir() {
  // A name nobody else has: create_directory fails on one that exists, so a clash only tries again.
  static std::random_device seed;
  static std::mt19937_64 gen(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "cuif-test-%016llx", static_cast<unsigned long long>(gen()));
    const auto dir = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      // Forward slashes work on every platform and in the texts the tests compare.
      std::string path = dir.generic_string();
      cleanup().dirs.push_back(path);
      return path;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

std::string pipeAddress(const std::string& dir) {
#if defined(_WIN32)
  return "\\\\.\\pipe\\" + std::filesystem::path(dir).filename().string() + "-cu";
#else
  return dir + "/cu.sock";
#endif
}

#if defined(_WIN32)
std::string refusedConnectText() { return "connect: " + platform::systemText(ERROR_FILE_NOT_FOUND); }
std::string absentConnectText() { return refusedConnectText(); }
std::string absentFolderText() { return platform::systemText(ERROR_PATH_NOT_FOUND); }
#else
std::string refusedConnectText() { return "connect: Connection refused"; }
std::string absentConnectText() { return "connect: No such file or directory"; }
std::string absentFolderText() { return "No such file or directory"; }
#endif

#if defined(_WIN32)
std::string faultText(platform::Sys kind, int err) {
  return platform::systemText(static_cast<int>(platform::win32ErrorOf(kind, err)));
}
#else
std::string faultText(platform::Sys, int err) { return platform::systemText(err); }
#endif

std::set<std::string> readNameList(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::set<std::string> names;
  for (std::string line; std::getline(f, line);) {
    line.erase(std::find(line.begin(), line.end(), '#'), line.end());
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
    line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
    if (!line.empty()) names.insert(line);
  }
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

int setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  return ::SetEnvironmentVariableA(name, value) ? 0 : -1;
#else
  return value ? ::setenv(name, value, 1) : ::unsetenv(name);
#endif
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a line without its end";
  return lines;
}

bool waitFor(const std::function<bool()>& pred, uint32_t ms, std::chrono::microseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

size_t countEntries(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

#if defined(_WIN32)
size_t threadCount() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL ok = ::Thread32First(snap, &t); ok; ok = ::Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  }
  ::CloseHandle(snap);
  return n;
}

namespace {
/// This process's handles, found by asking for each handle value in turn. GetProcessHandleCount would be
/// the plain way, but Wine answers it with 0, which would make every comparison pass. The system-wide
/// handle list (NtQuerySystemInformation) is no way either: Wine 8's server can crash building it while
/// other processes start and end, and every program of the run then hangs on the dead server.
std::vector<HANDLE> ownHandles() {
  // Both systems give out the lowest free slot first (values 4, 8, 12, ...), so the table is dense: a
  // long run of unused values means the end.
  constexpr uintptr_t STEP = 4;
  constexpr uintptr_t GAP = 1024;  // values
  std::vector<HANDLE> out;
  for (uintptr_t value = STEP, unused = 0; unused < GAP; value += STEP) {
    const auto h = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (::GetHandleInformation(h, &flags)) {
      out.push_back(h);
      unused = 0;
    } else {
      ++unused;
    }
  }
  return out;
}
}  // namespace

size_t handleCount() { return ownHandles().size(); }
bool handlesBackTo(size_t before) { return handleCount() <= before + LAZY_LOCK_HANDLES; }

std::string describeHandles() {
  // The object's type name (ObjectTypeInformation: a UNICODE_STRING first).
  using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  std::map<std::string, int> kinds;
  for (HANDLE h : ownHandles()) {
    std::vector<ULONG_PTR> info(256);
    std::string kind = "?";
    if (query && query(h, 2, info.data(), static_cast<ULONG>(info.size() * sizeof(ULONG_PTR)), nullptr) == 0) {
      const auto* name = reinterpret_cast<const UNICODE_STRING*>(info.data());
      kind.assign(name->Buffer, name->Buffer + name->Length / sizeof(wchar_t));
    }
    ++kinds[kind];
  }
  std::string out;
  for (const auto& [kind, n] : kinds) out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(n);
  return out;
}

// msvcrt's malloc takes its blocks from a heap of its own (_get_heap_handle); the sum of that heap's busy
// blocks is what the program holds, with the allocator's rounding of each block.
size_t heapInUse() {
  HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  if (heap == nullptr || !::HeapLock(heap)) return 0;
  size_t bytes = 0;
  PROCESS_HEAP_ENTRY entry{};
  while (::HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
  }
  ::HeapUnlock(heap);
  return bytes;
}

#else
size_t threadCount() { return countEntries("/proc/self/task"); }
size_t handleCount() { return countEntries("/proc/self/fd"); }
bool handlesBackTo(size_t before) { return handleCount() == before; }

std::string describeHandles() {
  std::map<std::string, int> kinds;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code linkError;
    std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    if (linkError) target = "?";
    // "socket:[1234]" by its kind only; "anon_inode:[eventfd]" names its kind whole
    const size_t colon = target.find(":[");
    const bool numbered = colon != std::string::npos && colon + 2 < target.size() &&
                          std::isdigit(static_cast<unsigned char>(target[colon + 2]));
    ++kinds[numbered ? target.substr(0, colon) : target];
  }
  std::string out;
  for (const auto& [kind, n] : kinds) out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(n);
  return out;
}

size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
#endif
}
#endif

#if defined(_WIN32)
std::string copyErrorLogIntoAStalledPipe(const std::string& dir) {
  if (::GetEnvironmentVariableA("CUIF_LOG", nullptr, 0) != 0) return "";
  // Named after dir, as pipeAddress is; the server end is kept for the process and never read.
  const std::string name = "\\\\.\\pipe\\cuif-stalled-log-" + std::filesystem::path(dir).filename().string();
  const HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return "";
  return ::SetEnvironmentVariableA("CUIF_LOG", name.c_str()) ? name : "";
}
#else
std::string copyErrorLogIntoAStalledPipe(const std::string& dir) {
  if (std::getenv("CUIF_LOG")) return "";
  const std::string path = dir + "/stalled-log.fifo";
  if (::mkfifo(path.c_str(), 0600) != 0) return "";
  // Held for the process and never read: writes go through until the pipe's buffer is full.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return "";
#if defined(F_SETPIPE_SZ)
  ::fcntl(reader, F_SETPIPE_SZ, 4096);
#endif
  return ::setenv("CUIF_LOG", path.c_str(), 1) == 0 ? path : "";
}
#endif

}  // namespace testsupport
