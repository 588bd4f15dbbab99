// System-call fault injection, in the manner of SQLite's OS layer: each OS's system-call table
// (syscalls_posix.h, syscalls_win32.h) asks the installed fault table before every call it counts, and so
// does every allocation the library checks, so a test can make the Nth call of a kind fail with the error
// it chooses and see the failure through a full cycle.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

/// The kinds of call the table counts. Alloc: the library's own objects (link, cell, decoder,
/// impersonator) and the profile reader's key list; ThreadStart: every thread the platform starts;
/// LogWrite: the writes of the error log's copy (CUIF_LOG) and of the trace (CUIF_TRACE), apart from the
/// device's, so a test can fail or stall those alone; Fcntl: a descriptor's flags read or set; ThreadWait:
/// a wait for a thread's end, which fails as a wait that ran out (the thread still runs).
enum class Sys : uint32_t {
  Open, Read, Write, Socket, Connect, Send, Recv, Poll, EventFd, ThreadStart, Alloc, LogWrite, Fcntl, ThreadWait,
  Count
};

/// The kind's name as the call is known ("open", "eventfd", "thread start", "alloc").
const char* sysName(Sys kind);

/// Per kind: the calls counted since the table was installed, and which of them fail.
class CFaultTable {
 public:
  /// The nth call of kind (1: the first this table counts) and the times - 1 after it fail with err, an
  /// errno value; times 0: every call from the nth on, until healed.
  void failCall(Sys kind, uint64_t nth, int err, uint64_t times = 1);
  /// The next call of kind and the times - 1 after it fail with err. Against calls on another thread this
  /// may miss the one that thread is starting at that moment: give times 0 there (every call until healed).
  void failNext(Sys kind, int err, uint64_t times = 1) { failCall(kind, calls(kind) + 1, err, times); }
  /// No further call of kind fails.
  void heal(Sys kind);
  void healAll();
  uint64_t calls(Sys kind) const { return entry(kind).calls.load(); }
  uint64_t failures(Sys kind) const { return entry(kind).failures.load(); }

  /// Counts one call of kind: the error it is to fail with, 0 when it goes ahead.
  int onCall(Sys kind);

 private:
  struct CEntry {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<uint64_t> from{0};   // first failing call; 0: none fails
    std::atomic<uint64_t> until{0};  // first call after the failing ones; 0: no end
    std::atomic<int> err{0};
  };
  CEntry& entry(Sys kind) { return entries[static_cast<uint32_t>(kind)]; }
  const CEntry& entry(Sys kind) const { return entries[static_cast<uint32_t>(kind)]; }
  CEntry entries[static_cast<uint32_t>(Sys::Count)];
};

/// Installs table for the whole process (nullptr: none, every call goes ahead) and returns the table it
/// replaces. A table must outlive every call that may still reach it (end the library first).
CFaultTable* swapFaultTable(CFaultTable* table);

/// Asked where a call can fail: 0 to go ahead, or the error (an errno value) the call must fail with.
int injectedFault(Sys kind);

/// A fault table installed for a scope (a test), the one before restored at its end.
class CScopedFaultTable : public CFaultTable {
 public:
  CScopedFaultTable() : previous(swapFaultTable(this)) {}
  ~CScopedFaultTable() { swapFaultTable(previous); }
  CScopedFaultTable(const CScopedFaultTable&) = delete;
  CScopedFaultTable& operator=(const CScopedFaultTable&) = delete;

 private:
  CFaultTable* previous;
};

}  // namespace platform
