// The console's end request (Ctrl-C, Ctrl-Break, closing the window, or the end event named after the
// process), raw key input and timed input on Windows. Standard input is read by a thread of its own, so that a wait for a line can have a time limit
// whether the input is a console, a pipe or a file.
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/system.h"
#include "common/system_shared.h"

namespace cuiftools {

namespace {

std::mutex inputMutex;
std::condition_variable inputChanged;
std::string pending;  // bytes read from standard input after the last full line
bool inputEnded = false;
bool readerStarted = false;

// Ctrl-C is the interrupt (SIGINT); Ctrl-Break, closing the window and a shutdown ask the process to end
// (SIGTERM), as the C runtime names them.
BOOL WINAPI onConsoleEvent(DWORD event) {
  requestEnd(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  return TRUE;  // handled: the process ends as at the end of its input
}

void readerMain() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    const bool ok = ::ReadFile(in, buf, sizeof buf, &n, nullptr) != 0;
    std::lock_guard<std::mutex> g(inputMutex);
    if (!ok || n == 0) {
      inputEnded = true;
      inputChanged.notify_all();
      return;
    }
    pending.append(buf, n);
    inputChanged.notify_all();
  }
}

void startReader() {
  if (readerStarted) return;
  readerStarted = true;
  // Stays blocked in its read until the process ends.
  std::thread(readerMain).detach();
}

bool lineWaiting() { return pending.find('\n') != std::string::npos || inputEnded; }

HANDLE savedIn = nullptr;
DWORD savedMode = 0;
std::atomic<bool> modeSaved{false};
const char* leaveOnRestore = "";

void restoreConsole() {
  if (!modeSaved.exchange(false)) return;
  ::SetConsoleMode(savedIn, savedMode);
  DWORD written;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), leaveOnRestore, static_cast<DWORD>(std::strlen(leaveOnRestore)),
              &written, nullptr);
}

}  // namespace

void wakeInputWait() { inputChanged.notify_all(); }

// A process without a console (a service's child, a test's) is asked to end through the event
// Local\cuif-end-PID, or interrupted as by Ctrl-C through Local\cuif-interrupt-PID; any process of the
// same session may set them.
void watchEndEvents() {
  const std::string pid = std::to_string(::GetCurrentProcessId());
  HANDLE events[2] = {::CreateEventA(nullptr, TRUE, FALSE, ("Local\\cuif-end-" + pid).c_str()),
                      ::CreateEventA(nullptr, TRUE, FALSE, ("Local\\cuif-interrupt-" + pid).c_str())};
  if (!events[0] || !events[1]) return;
  std::thread([events] {
    const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) onConsoleEvent(CTRL_BREAK_EVENT);
    if (r == WAIT_OBJECT_0 + 1) onConsoleEvent(CTRL_C_EVENT);
  }).detach();
}

void installEndHandlers() {
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  static std::once_flag once;
  std::call_once(once, watchEndEvents);
}

// The C runtime gives a closed pipe's ERROR_BROKEN_PIPE as EPIPE.
bool readerWentAway(int error) { return error == EPIPE; }

InputState waitForInput(int ms) {
  std::unique_lock<std::mutex> g(inputMutex);
  startReader();
  inputChanged.wait_for(g, std::chrono::milliseconds(ms), [] { return endRequested() || lineWaiting(); });
  if (endRequested()) return InputState::Ended;
  return lineWaiting() ? InputState::Ready : InputState::Timeout;
}

bool readInputLine(std::string& line) {
  std::unique_lock<std::mutex> g(inputMutex);
  startReader();
  inputChanged.wait(g, [] { return endRequested() || lineWaiting(); });
  return takeInputLine(pending, inputEnded, line);
}

CRawTerminal::CRawTerminal(const char* leaveText) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(in, &mode)) return;
  savedIn = in;
  savedMode = mode;
  leaveOnRestore = leaveText;
  modeSaved = true;
  std::atexit(restoreConsole);
  if (!::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) {
    modeSaved = false;
    return;
  }
  isActive = true;
}

CRawTerminal::~CRawTerminal() {
  restoreConsole();
  isActive = false;
}

int CRawTerminal::readKey(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (endRequested()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    if (!isActive) {
      // No console to read keys from: only an end request ends the wait.
      ::Sleep(static_cast<DWORD>(std::min<long long>(left, 50)));
      if (left == 0) return -1;
      continue;
    }
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::WaitForSingleObject(in, static_cast<DWORD>(std::min<long long>(left, 50))) == WAIT_OBJECT_0) {
      INPUT_RECORD rec;
      DWORD n = 0;
      if (::ReadConsoleInputA(in, &rec, 1, &n) && n == 1 && rec.EventType == KEY_EVENT &&
          rec.Event.KeyEvent.bKeyDown && rec.Event.KeyEvent.uChar.AsciiChar) {
        return static_cast<unsigned char>(rec.Event.KeyEvent.uChar.AsciiChar);
      }
      continue;
    }
    if (left == 0) return -1;
  }
}

void terminalSize(int& cols, int& rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    cols = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  } else {
    cols = 80;
    rows = 24;
  }
}

bool outputIsTerminal() {
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool inputIsTerminal() {
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace cuiftools
