// Faults a test can inject into the library's allocations and thread starts.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

enum class Fault : uint32_t { LinkAlloc, CellAlloc, DecoderAlloc, ImpersonatorAlloc, ThreadStart, ProfileAlloc, Count };

/// Makes the next `times` occurrences of the fault fail.
void armFault(Fault f, uint32_t times = 1);
/// Clears every armed fault.
void clearFaults();
/// True (and consumes one) when the fault is armed. Called where the fault can happen.
bool faultFires(Fault f);

}  // namespace platform
