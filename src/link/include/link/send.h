// The one send step of the library: what cuif_sendToCU does with the running link, and what the model
// impersonators' methods do through it, so that a host sees the same outcome whichever way it sends.
#pragma once

#include <cstdint>

class CManikinLink;

/// The command of id cmdId formatted with the argument values and queued on link: 1 when queued, 0
/// when there is no link (nullptr) or the link refuses the command. No exception leaves it, so neither
/// an exported function nor an interface method can throw through it.
int32_t sendToCU(CManikinLink* link, int32_t cmdId, const void* arg1, const void* arg2, const void* arg3,
                 const void* arg4) noexcept;
