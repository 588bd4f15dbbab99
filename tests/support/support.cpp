// Temporary files and folder counts for tests.
#include "support/support.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/handle.h"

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
#else
std::string refusedConnectText() { return "connect: Connection refused"; }
std::string absentConnectText() { return "connect: No such file or directory"; }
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

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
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
// The system's handle list, in its extended form (a full-width process id). GetProcessHandleCount would
// be the plain way, but Wine answers it with 0, which would make every comparison pass.
struct CHandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG handleAttributes;
  ULONG reserved;
};
struct CHandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  CHandleEntry entries[1];
};
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

// This process's handle values, from that list.
std::vector<ULONG_PTR> ownHandles() {
  static const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return {};
  std::vector<ULONG_PTR> buf(1 << 14);  // word-aligned, grown until the list fits
  LONG status = 0;
  ULONG needed = 0;
  while ((status = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buf.data(),
                         static_cast<ULONG>(buf.size() * sizeof(ULONG_PTR)), &needed)) == STATUS_INFO_LENGTH_MISMATCH) {
    buf.resize(buf.size() * 2);
  }
  if (status != 0) return {};
  const auto* list = reinterpret_cast<const CHandleList*>(buf.data());
  std::vector<ULONG_PTR> own;
  for (ULONG_PTR i = 0; i < list->count; ++i) {
    if (list->entries[i].processId == ::GetCurrentProcessId()) own.push_back(list->entries[i].handleValue);
  }
  return own;
}

// A handle's kind ("File", "Event", "Thread"), from the object's type information.
struct CTypeName {
  USHORT length;
  USHORT maximumLength;
  const wchar_t* buffer;
};
constexpr ULONG OBJECT_TYPE_INFORMATION = 2;
using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

std::string handleKind(ULONG_PTR value) {
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
  std::vector<ULONG_PTR> buf(128);
  ULONG needed = 0;
  if (query == nullptr || query(reinterpret_cast<HANDLE>(value), OBJECT_TYPE_INFORMATION, buf.data(),
                                static_cast<ULONG>(buf.size() * sizeof(ULONG_PTR)), &needed) != 0) {
    return "?";
  }
  const auto* name = reinterpret_cast<const CTypeName*>(buf.data());
  std::string out;
  for (USHORT i = 0; i < name->length / sizeof(wchar_t); ++i) {
    out += name->buffer[i] < 128 ? static_cast<char>(name->buffer[i]) : '?';
  }
  return out;
}
}  // namespace

size_t handleCount() { return ownHandles().size(); }

std::string describeHandles() {
  std::string out;
  for (ULONG_PTR h : ownHandles()) {
    char value[32];
    std::snprintf(value, sizeof value, "0x%llx ", static_cast<unsigned long long>(h));
    out += value + handleKind(h) + "; ";
  }
  return out;
}
#else
size_t threadCount() { return countEntries("/proc/self/task"); }
size_t handleCount() { return countEntries("/proc/self/fd"); }

std::string describeHandles() {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code linkError;
    auto target = std::filesystem::read_symlink(it->path(), linkError);
    out += it->path().filename().string() + " " + (linkError ? std::string("?") : target.string()) + "; ";
  }
  return out;
}
#endif

}  // namespace testsupport
