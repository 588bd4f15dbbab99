// The soak's OS part on Windows: every thread's stack unwound in-process (there is no gdb to attach; each
// thread is stopped while its stack is read).
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "soak_os.h"

namespace soak {
namespace {

// Where a code address lies: "module+0xoffset", which addr2line reads against that module's image base.
std::string where(ULONG_PTR pc) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(pc), &module)) {
    char raw[32];
    std::snprintf(raw, sizeof raw, "0x%llx", static_cast<unsigned long long>(pc));
    return raw;
  }
  char path[MAX_PATH] = "?";
  ::GetModuleFileNameA(module, path, sizeof path);
  std::string name = path;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  char offset[48];
  std::snprintf(offset, sizeof offset, "+0x%llx",
                static_cast<unsigned long long>(pc - reinterpret_cast<ULONG_PTR>(module)));
  return name + offset;
}

// The return addresses of a stopped thread, innermost first. 64-bit code carries unwind tables, so the
// walk is exact there; 32-bit code keeps no frame chain under -O2, so only where it stands is shown.
// pcs has room for MAX_FRAMES already: nothing is allocated while the thread is stopped, since it may
// hold the heap's lock.
constexpr int MAX_FRAMES = 32;
void frames(HANDLE thread, std::vector<ULONG_PTR>& pcs) {
  CONTEXT ctx{};
  ctx.ContextFlags = CONTEXT_FULL;
  if (!::GetThreadContext(thread, &ctx)) return;
#if defined(_WIN64)
  for (int depth = 0; depth < MAX_FRAMES && ctx.Rip != 0; ++depth) {
    pcs.push_back(ctx.Rip);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION fn = ::RtlLookupFunctionEntry(ctx.Rip, &imageBase, nullptr);
    if (fn == nullptr) {  // a leaf function: the return address is on top of the stack
      ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
      ctx.Rsp += 8;
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ctx.Rip, fn, &ctx, &handlerData, &establisher, nullptr);
  }
#else
  pcs.push_back(ctx.Eip);
#endif
}

}  // namespace

void allowStackDump() {}  // a process may always stop and read its own threads

void printStacks() {
  // A thread stopped inside the allocator or the loader would stop this walk too: should it not end in
  // 10 s, the process ends without the rest.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::fprintf(stderr, "soak: the stack walk did not end; aborting without it\n");
    std::fflush(stderr);
    std::abort();
  }).detach();
  std::vector<DWORD> ids;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL ok = ::Thread32First(snap, &t); ok; ok = ::Thread32Next(snap, &t)) {
      if (t.th32OwnerProcessID == ::GetCurrentProcessId()) ids.push_back(t.th32ThreadID);
    }
    ::CloseHandle(snap);
  }
  std::vector<std::vector<ULONG_PTR>> stacks(ids.size());
  for (auto& s : stacks) s.reserve(MAX_FRAMES);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == ::GetCurrentThreadId()) continue;
    HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, ids[i]);
    if (thread == nullptr) continue;
    if (::SuspendThread(thread) != static_cast<DWORD>(-1)) {
      frames(thread, stacks[i]);
      ::ResumeThread(thread);
    }
    ::CloseHandle(thread);
  }
  std::fprintf(stderr, "soak: every thread's stack (module+offset):\n");
  for (size_t i = 0; i < ids.size(); ++i) {
    std::fprintf(stderr, "  thread %lu%s\n", static_cast<unsigned long>(ids[i]),
                 ids[i] == ::GetCurrentThreadId() ? " (the watchdog)" : "");
    for (ULONG_PTR pc : stacks[i]) std::fprintf(stderr, "    %s\n", where(pc).c_str());
  }
  std::fflush(stderr);
}

}  // namespace soak
