// Making the running system's objects without letting a failure escape an entry point.
#pragma once

#include <memory>
#include <new>

#include "platform/faults.h"

/// A new object, or nullptr when the allocation fails (or the fault table makes it fail); a constructor
/// that throws counts as a failed allocation, so nothing escapes the entry points.
template <class T, class... Args>
std::unique_ptr<T> createObject(Args... args) noexcept {
  if (platform::injectedFault(platform::Sys::Alloc) != 0) return nullptr;
  try {
    return std::unique_ptr<T>(new (std::nothrow) T(args...));
  } catch (...) {
    return nullptr;
  }
}
