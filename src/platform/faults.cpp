// Injected faults: a counter per kind, consumed where the fault can happen.
#include "platform/faults.h"

namespace platform {
namespace {
std::atomic<uint32_t> gArmed[static_cast<uint32_t>(Fault::Count)];
}

void armFault(Fault f, uint32_t times) { gArmed[static_cast<uint32_t>(f)].store(times); }

void clearFaults() {
  for (auto& a : gArmed) a.store(0);
}

bool faultFires(Fault f) {
  auto& a = gArmed[static_cast<uint32_t>(f)];
  uint32_t n = a.load();
  while (n > 0) {
    if (a.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

}  // namespace platform
