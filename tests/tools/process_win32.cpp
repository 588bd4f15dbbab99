// Child processes for the tools' tests on Windows: CreateProcess with pipes. An end request (SIGTERM) or an
// interrupt (SIGINT) sets the child's named event for it, which a tool watches beside Ctrl-C; KILL_SIGNAL
// terminates it.
#include <windows.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "process.h"


namespace tooltest {

namespace {
// Windows' quoting rules for one argument of a command line.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q.push_back(c);
  }
  q.append(slashes * 2, '\\');
  q.push_back('"');
  return q;
}

HANDLE asHandle(intptr_t v) { return reinterpret_cast<HANDLE>(v); }
}  // namespace

CChild::~CChild() {
  if (childPid > 0 && wait(0) == -1) {
    signal(KILL_SIGNAL);
    wait(10000);
  }
  closeInput();
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  if (process) ::CloseHandle(asHandle(process));
}

bool CChild::start(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::map<std::string, std::string>& env) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
  if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) return false;
  // Our ends stay ours: only the child's ends are inherited.
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::string commandLine;
  for (const auto& a : argv) commandLine += (commandLine.empty() ? "" : " ") + quoted(a);
  // The environment block: ours with the extra variables.
  std::string block;
  {
    std::map<std::string, std::string> all;
    char* current = ::GetEnvironmentStringsA();
    for (const char* p = current; *p; p += std::strlen(p) + 1) {
      std::string kv = p;
      size_t eq = kv.find('=', 1);
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    ::FreeEnvironmentStringsA(current);
    for (const auto& [k, v] : env) all[k] = v;
    for (const auto& [k, v] : all) block += k + "=" + v + '\0';
    block += '\0';
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessA(argv[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                   cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (!ok) {
    ::CloseHandle(inWrite);
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return false;
  }
  ::CloseHandle(pi.hThread);
  process = reinterpret_cast<intptr_t>(pi.hProcess);
  childPid = static_cast<int>(pi.dwProcessId);
  inFd = reinterpret_cast<intptr_t>(inWrite);
  outReader = std::thread([this, h = reinterpret_cast<intptr_t>(outRead)] { readLoop(h, stdoutText); });
  errReader = std::thread([this, h = reinterpret_cast<intptr_t>(errRead)] { readLoop(h, stderrText); });
  return true;
}

// The tools write text mode, CRLF line ends; the tests compare lines as on POSIX.
void CChild::readLoop(intptr_t h, std::string& into) {
  char buf[4096];
  bool carriageReturn = false;  // a CR that ended the last chunk
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(asHandle(h), buf, sizeof buf, &n, nullptr) || n == 0) break;
    std::lock_guard<std::mutex> g(mutex);
    for (DWORD i = 0; i < n; ++i) {
      if (carriageReturn && buf[i] != '\n') into.push_back('\r');
      carriageReturn = buf[i] == '\r';
      if (!carriageReturn) into.push_back(buf[i]);
    }
    changed.notify_all();
  }
  if (carriageReturn) {
    std::lock_guard<std::mutex> g(mutex);
    into.push_back('\r');
  }
  ::CloseHandle(asHandle(h));
}

void CChild::write(const std::string& text) {
  if (inFd < 0) return;
  size_t off = 0;
  while (off < text.size()) {
    DWORD n = 0;
    if (!::WriteFile(asHandle(inFd), text.data() + off, static_cast<DWORD>(text.size() - off), &n, nullptr) || n == 0) return;
    off += n;
  }
}

void CChild::closeInput() {
  if (inFd >= 0) ::CloseHandle(asHandle(inFd));
  inFd = -1;
}

int CChild::wait(int ms) {
  if (ended) return status;
  if (childPid <= 0) return -1;
  if (::WaitForSingleObject(asHandle(process), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(asHandle(process), &code);
  ended = true;
  status = static_cast<int>(code);
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  return status;
}

void CChild::signal(int sig) {
  if (childPid <= 0 || ended) return;
  if (sig == KILL_SIGNAL) {
    ::TerminateProcess(asHandle(process), 128 + KILL_SIGNAL);
    return;
  }
  // The tools' end request for a process without a console (see the tools' Windows system file).
  const std::string name =
      std::string(sig == SIGINT ? "Local\\cuif-interrupt-" : "Local\\cuif-end-") + std::to_string(childPid);
  HANDLE e = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (e) {
    ::SetEvent(e);
    ::CloseHandle(e);
  }
}

}  // namespace tooltest
