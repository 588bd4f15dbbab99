// A recursive lock (a critical section) and its scoped holder.
#pragma once

#include <mutex>

namespace platform {

class CRecursiveLock {
 public:
  void lock() { m.lock(); }
  void unlock() { m.unlock(); }
  bool try_lock() { return m.try_lock(); }

 private:
  std::recursive_mutex m;
};

using CLockHolder = std::lock_guard<CRecursiveLock>;

}  // namespace platform
