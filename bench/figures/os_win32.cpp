// The figures' system calls on Windows (and under Wine): a thread snapshot and GetThreadTimes for the
// threads, the working set for the resident size, _popen for child processes, named pipes for sockets.
// Windows counts no context switches per thread that a program can ask for, so the wake-up figures are
// not measured here.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "figures/os.h"

namespace figures::os {

std::string selfPath(const char* argv0) {
  char buf[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A result equal to the buffer size means the path was cut short, so it counts as a failure and
  // argv0 is used.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string(argv0);
}

namespace {
// Wine's ntdll exports this function and the one in Windows does not, so finding it is the test.
// The module handle adds no reference, so there is nothing to release.
const char* wineVersion() {
  using Fn = const char*(CDECL*)();
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version"))) : nullptr;
  return fn ? fn() : nullptr;
}
}  // namespace

bool underWine() { return wineVersion() != nullptr; }

std::string systemName() {
  OSVERSIONINFOA v{};
  // The call reads this size to tell which version of the structure it was given, so it must be
  // set first.
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ::GetVersionExA(&v);
#pragma GCC diagnostic pop
  std::string out = "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
  if (const char* wine = wineVersion()) out += std::string(" (Wine ") + wine + ")";
  SYSTEM_INFO si{};
  ::GetNativeSystemInfo(&si);
  return out + (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? " x86_64" : " x86");
}

std::set<int> threadIds() {
  std::set<int> ids;
  // The snapshot holds the threads of the whole system, whatever process id is passed, so the loop
  // keeps only those owned by this process.
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 e{};
  // Thread32First fails if the size is not filled in.
  e.dwSize = sizeof e;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL ok = ::Thread32First(snap, &e); ok; ok = ::Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID == self) ids.insert(static_cast<int>(e.th32ThreadID));
  }
  ::CloseHandle(snap);
  return ids;
}

int currentThreadId() { return static_cast<int>(::GetCurrentThreadId()); }

bool threadCost(int tid, double& cpuMs, long& switches) {
  // Both outputs are set before anything can fail, so a caller that gets false still reads defined
  // values.
  cpuMs = 0;
  switches = -1;
  HANDLE t = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
  if (!t) return false;
  FILETIME created, exited, kernel, user;
  const bool ok = ::GetThreadTimes(t, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(t);
  if (!ok) return false;
  // A FILETIME is a 64-bit count split into two 32-bit halves; the high half must be widened
  // before the shift or its bits would be lost. Kernel and user time are then added: 25,000 ticks
  // in all make 2.5 ms.
  auto ticks = [](const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  cpuMs = static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;  // 100 ns units
  return true;
}

bool countsSwitches() { return false; }

double residentMB() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c)) return 0;
  return static_cast<double>(c.WorkingSetSize) / (1024.0 * 1024.0);
}

std::string quoted(const std::string& arg) { return "\"" + arg + "\""; }

FILE* startChild(const std::string& self, const std::string& args) {
  // cmd /c takes the line between its outer quotes as it is.
  const std::string command = "\"" + quoted(self) + " " + args + " 2>NUL\"";
  return _popen(command.c_str(), "r");
}

void finishChild(FILE* child) {
  if (child) _pclose(child);
}

std::string makeTempDir() {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  // The process id, tick count and counter make a clash unlikely. If the name exists,
  // create_directory returns false and the next attempt takes a new counter value; after 100 the
  // result is empty.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto dir = base / ("cuif-figures-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
  }
  return {};
}

std::string socketAddress(const std::string& dir, const std::string& name) {
  char tag[32];
  // Pipe names live outside the file system, so the directory cannot hold them. Its hash goes into
  // the name instead, keeping runs in different directories apart; at most 16 hex digits fit
  // easily in the buffer.
  std::snprintf(tag, sizeof tag, "%zx", std::hash<std::string>{}(dir));
  return std::string("\\\\.\\pipe\\cuif-figures-") + tag + "-" + name;
}

// For _putenv_s an empty value removes the variable, so nullptr and "" have the same effect here.
void setEnv(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

}  // namespace figures::os
