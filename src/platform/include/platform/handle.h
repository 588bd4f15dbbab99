// An OS handle in a form every layer may hold and compare: a descriptor on POSIX, a HANDLE on Windows.
// Only the platform layer and the device library's transports of that OS look inside.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class Handle : intptr_t {};
inline constexpr Handle NO_HANDLE{-1};

/// What a watched handle is waited for (platform::watchHandle, msgsock::WaitItem).
enum WatchEvents : uint32_t { WATCH_READ = 1u, WATCH_WRITE = 2u };

/// The outcome of one attempt at moving one message or report.
enum class Io { Done, WouldBlock, Closed, Failed };

/// Closes a handle; NO_HANDLE is ignored.
void closeHandle(Handle h);

/// The system's text for an error number of this OS (errno on POSIX, GetLastError on Windows).
std::string systemText(int error);

}  // namespace platform
