// One entry of an OS's system-call table (syscalls_posix.h, syscalls_win32.h), in the manner of SQLite's
// aSyscall: the call's name, the kind the fault table counts it as, the system's call and the one made
// now. A test swaps in a scripted call; the fault table stands in front of every entry it counts, so a
// call it makes fail never reaches the system's (or the test's) call. No OS shapes here: each OS's table
// gives the call's type and how a refused call sets the OS's error.
#pragma once

#include <atomic>
#include <utility>

#include "platform/faults.h"

namespace platform {

/// The kind of an entry that the fault table does not count (a call on no failure path it is asked
/// about, such as closing or naming a file).
inline constexpr Sys NOT_COUNTED = Sys::Count;

/// Fn: the call's pointer type; R: what it returns. Refuse is the OS's policy: a class with
/// `static bool refused(Sys kind, R failed, R& result)`, true (the OS's error set and result filled in)
/// when the installed fault table makes this call fail.
template <class Fn, class R, class Refuse>
class CSyscall {
 public:
  constexpr CSyscall(const char* n, Sys k, Fn system, R failedResult)
      : name(n), kind(k), systemCall(system), failed(failedResult), current(system) {}
  CSyscall(const CSyscall&) = delete;
  CSyscall& operator=(const CSyscall&) = delete;

  template <class... A>
  R operator()(A&&... a) const {
    R result = failed;
    if (kind != NOT_COUNTED && Refuse::refused(kind, failed, result)) return result;
    return current.load(std::memory_order_acquire)(std::forward<A>(a)...);
  }

  /// The call made now, without asking the fault table: for a repeat that belongs to a call already
  /// counted, and for a use the fault table counts as another kind or not at all.
  template <class... A>
  R uncounted(A&&... a) const {
    return current.load(std::memory_order_acquire)(std::forward<A>(a)...);
  }

  /// Tests only: makes fn the call (nullptr: the system's again) and returns the one it replaces.
  Fn swap(Fn fn) { return current.exchange(fn ? fn : systemCall); }
  /// The system's own call, for a scripted one that passes some calls on.
  Fn system() const { return systemCall; }

  /// The call as the system and the error texts know it ("open", "WriteFileEx").
  const char* const name;
  /// What the fault table counts the call as; NOT_COUNTED: it is not asked.
  const Sys kind;

 private:
  const Fn systemCall;
  const R failed;  // what the call gives when it fails (-1, FALSE, INVALID_HANDLE_VALUE)
  std::atomic<Fn> current;
};

/// Tests only: entry makes fn its call for a scope, the one before restored at its end.
template <class Entry>
class CScopedSyscall {
 public:
  using Fn = decltype(std::declval<Entry&>().system());
  CScopedSyscall(Entry& e, Fn fn) : entry(e), previous(e.swap(fn)) {}
  ~CScopedSyscall() { entry.swap(previous); }
  CScopedSyscall(const CScopedSyscall&) = delete;
  CScopedSyscall& operator=(const CScopedSyscall&) = delete;

 private:
  Entry& entry;
  Fn previous;
};

}  // namespace platform
