// Helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cuif/oleauto.h"
#include "platform/faults.h"

// How a method is called through its slot as a plain function taking the object first: 32-bit Windows
// passes the object of a member function in ECX (thiscall), under both compilers.
#if defined(_WIN32) && !defined(_WIN64)
#define CUIF_SLOT_CALL __attribute__((thiscall))
#else
#define CUIF_SLOT_CALL
#endif

#if defined(_WIN32)
// The interface types its strings as unsigned short, Windows as wchar_t: the same BSTR either way.
inline UINT SysStringLen(unsigned short* s) { return ::SysStringLen(reinterpret_cast<BSTR>(s)); }
inline void SysFreeString(unsigned short* s) { ::SysFreeString(reinterpret_cast<BSTR>(s)); }
#endif

namespace testsupport {

/// A fresh temporary directory, removed at process exit.
std::string tempDir();
/// The address a test CU listens at for a test that owns dir: the socket dir/cu.sock on POSIX, a named pipe
/// (\\.\pipe\...) named after dir on Windows. The same dir gives the same address.
std::string pipeAddress(const std::string& dir);
/// What a connect to such an address says while nobody listens there: a socket path that is there but
/// not served (POSIX refuses) or not there at all; on Windows the pipe is gone in both cases.
std::string refusedConnectText();
std::string absentConnectText();
/// What the system says of a file opened for writing in a folder that is not there.
std::string absentFolderText();
/// The system's text for the error that a call of kind, made to fail with the errno value err by the fault
/// table, gives: on Windows that of the Win32 error the call gives instead.
std::string faultText(platform::Sys kind, int err);
/// The names of a list file, one a line, without what follows a '#' and without blank lines; throws when
/// the file cannot be read.
std::set<std::string> readNameList(const std::string& path);
/// The whole of a file, byte for byte ("" when it cannot be read).
std::string readFile(const std::string& path);
/// Writes text to dir/name and returns the full path.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& text);
/// Sets a variable of the environment the library reads (the process's own on Windows, which the C
/// runtime's copy does not reach); nullptr removes it. 0 on success.
int setVariable(const char* name, const char* value);
/// The lines of text without their ends; a failure of the calling test when the last line has no end.
std::vector<std::string> splitLines(const std::string& text);
/// Polls pred until it holds (true) or ms have passed (false); the pause only paces the polling.
bool waitFor(const std::function<bool()>& pred, uint32_t ms = 20000,
             std::chrono::microseconds pause = std::chrono::milliseconds(1));
/// The entries of a folder (0 when it cannot be read).
size_t countEntries(const std::string& dir);
/// The process's threads, and its open descriptors (POSIX) or kernel handles (Windows): what a session
/// must give back when it ends.
size_t threadCount();
size_t handleCount();
/// True when the descriptors or handles open now are no more than before a session. On POSIX exactly as
/// many. On Windows a few more are allowed: the runtime gives a long-lived lock its kernel event only when
/// it is first contended, at a moment of the scheduler's choosing; a handle left per session exceeds the
/// allowance within a few sessions.
bool handlesBackTo(size_t before);
constexpr size_t LAZY_LOCK_HANDLES = 4;
/// What the open descriptors or handles are, by kind ("Event 4, File 3"; POSIX: "socket 2, /dev/null 1"),
/// to say what a session left behind.
std::string describeHandles();

/// The bytes the C runtime's allocator holds for the program, the library's allocations with the rest: the
/// sanitizers' own count under them, mallinfo2 on Linux, the busy blocks of the runtime's heap on Windows.
size_t heapInUse();

/// Points CUIF_LOG, unless it is set already, at a pipe in dir that this process holds open and never
/// reads, with as small a buffer as the OS gives: an error log copy that waits on its target then shows as
/// a stuck call. The CUIF_LOG value, or "" when it was set already or the pipe cannot be made.
std::string copyErrorLogIntoAStalledPipe(const std::string& dir);

}  // namespace testsupport
