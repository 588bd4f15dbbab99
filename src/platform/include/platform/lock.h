// A recursive lock (a critical section) and its scoped holder.
#pragma once

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

#if defined(_WIN32)
class CRecursiveLock {
 public:
  CRecursiveLock() { ::InitializeCriticalSection(&cs); }
  ~CRecursiveLock() { ::DeleteCriticalSection(&cs); }
  CRecursiveLock(const CRecursiveLock&) = delete;
  CRecursiveLock& operator=(const CRecursiveLock&) = delete;
  void lock() { ::EnterCriticalSection(&cs); }
  void unlock() { ::LeaveCriticalSection(&cs); }
  bool try_lock() { return ::TryEnterCriticalSection(&cs) != 0; }

 private:
  CRITICAL_SECTION cs;
};
#else
class CRecursiveLock {
 public:
  void lock() { m.lock(); }
  void unlock() { m.unlock(); }
  bool try_lock() { return m.try_lock(); }

 private:
  std::recursive_mutex m;
};
#endif

using CLockHolder = std::lock_guard<CRecursiveLock>;

}  // namespace platform
