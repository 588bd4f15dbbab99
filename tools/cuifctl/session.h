// What run and watch share: the loaded library, the clock of the session and the events the library
// delivers, pulled by a thread of their own and kept for waits, counts and printing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "library.h"

namespace cuifctl {

struct CEvent {
  double t = 0;  // seconds since the session started
  int32_t code = 0;
  int32_t value = 0;
  std::string name;
  std::string logged;  // for EV_ERROR_LOGGED: the line of the error log it announced
};

/// Seconds since the session's start.
class CSessionClock {
 public:
  CSessionClock() : start(std::chrono::steady_clock::now()) {}
  double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }

 private:
  std::chrono::steady_clock::time_point start;
};

/// Pulls events with cuif_getEvent on its own thread while the session runs.
class CEventPump {
 public:
  using OnEvent = std::function<void(const CEvent&)>;
  CEventPump(CLibrary& lib, const CSessionClock& clock, OnEvent onEvent);
  ~CEventPump();
  void start();
  /// Stops the thread after taking every event still pending.
  void stop();

  /// Waits up to ms for an event of that code at or after position cursor of the log; on success sets
  /// cursor past it and copies it. False on timeout or when an end was requested (ended tells which).
  bool waitFor(int32_t code, int ms, size_t& cursor, CEvent& got, bool& ended);
  /// A copy of the counts by (code, name).
  std::map<std::pair<int32_t, std::string>, uint64_t> counts();
  /// The latest EV_ERROR_LOGGED event whose line says why the link is not up: a line that only says
  /// that no device is open (the library tried to send while it had none) is passed over for an
  /// earlier one. False when no line has arrived.
  bool lastReason(CEvent& out);

 private:
  void loop();
  void drain();
  /// The next line of the error log, in the order the library logged them; empty when the library
  /// cannot say (an older build, or a line lost to the log's growth limit).
  std::string nextLoggedLine();

  CLibrary& lib;
  const CSessionClock& clock;
  OnEvent onEvent;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CEvent> log;
  std::map<std::pair<int32_t, std::string>, uint64_t> byName;
  std::deque<std::string> unpairedLines;  // read from the error log, their events not yet taken
  std::vector<char> logBuffer;
  size_t lastLoggedAt = SIZE_MAX;         // positions in log of the latest EV_ERROR_LOGGED,
  size_t lastReasonAt = SIZE_MAX;         // and of the latest that names a reason
};

/// True for an error-log line that names a reason, false for one that only says no device is open (the
/// library tried to send while it had none), which follows every failed open, and for the count of the
/// texts such a refused write lost.
bool namesAReason(const std::string& logged);

/// Loads the library, installs the Ctrl-C handlers and runs cuif_init with the definition file. False
/// after an error line naming the command ("run", "watch") and what failed.
bool startLibrary(const char* command, const std::string& ini, const std::string& libraryPath, CLibrary& lib);

}  // namespace cuifctl
