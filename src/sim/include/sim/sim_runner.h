// CSimRunner: the simulated CU in real time, on a thread of its own. It serves one connection at a time,
// from a listening socket path or from handles attached in-process (the "sim" transport's socket pairs),
// and takes the next one when a connection ends. Times are milliseconds since the runner started, on the
// system's monotonic clock (never a test's fake clock: the runner is the device, not the library).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_engine.h"
#include "sim/trace.h"
#include "platform/msgsock.h"

namespace sim {

/// True for a "sim" pid that names a recorded trace: a name ending in ".jsonl" (any case).
bool isTracePath(const std::string& pid);

class CSimRunner {
 public:
  /// Starts the engine's thread. False (nullptr) with err set when it cannot.
  static std::unique_ptr<CSimRunner> start(CSimOptions options, CScenario scenario, std::string& err);
  /// The "sim" transport's pid text: "korvan", "pelidor" (any case), the path of a recorded trace (a name
  /// ending in ".jsonl", any case: its first session is played at its recorded speed) or the path of a
  /// scenario file.
  static std::unique_ptr<CSimRunner> startFor(const std::string& modelOrScenario, std::string& err);
  /// Plays the CU's side of a recording (see CSimEngine::setReplay).
  static std::unique_ptr<CSimRunner> startReplay(CReplayPlan plan, std::string& err);
  ~CSimRunner();
  CSimRunner(const CSimRunner&) = delete;
  CSimRunner& operator=(const CSimRunner&) = delete;

  /// Listens at a socket path as well; the socket file is removed when the runner stops.
  bool listen(const std::string& path, std::string& err);
  /// Hands over one end of a connected pair; it is served when no other connection is.
  void attach(msgsock::Handle h);

  // The test and tool interface; each takes effect at once on the runner's thread.
  void inject(const std::string& body);
  /// How many of the count fit the CU's outbox; the rest are counted lost.
  uint32_t burst(const std::string& body, uint32_t count);
  void sendRaw(std::vector<uint8_t> bytes);
  void sendMalformed();
  void sendEmpty();
  void sendOversized(size_t len = 100);
  void dropFor(uint32_t ms);
  void stallFor(uint32_t ms);
  void setReportInterval(uint32_t ms);
  void setHeartbeat(uint32_t ms);
  /// Back-pressure of the connection on (the default) or off (CSimOptions::holdBack).
  void setHoldBack(bool on);

  /// Milliseconds since the runner started.
  uint32_t nowMs() const;
  std::vector<CRecordedText> texts() const;
  /// The texts recorded so far, which the engine then forgets (see CSimEngine::takeTexts).
  std::vector<CRecordedText> takeTexts();
  /// Waits up to timeoutMs for a recorded text equal to text, at position fromIndex or later.
  bool waitForText(const std::string& text, uint32_t timeoutMs, size_t fromIndex = 0) const;
  /// Waits up to timeoutMs until pred holds for the engine (checked under the runner's lock, after each
  /// change). For tests and tools: connections(), framesSent(), texts() ...
  bool waitUntil(const std::function<bool(const CSimEngine&)>& pred, uint32_t timeoutMs) const;
  /// Runs fn on the engine under the runner's lock.
  void inspect(const std::function<void(const CSimEngine&)>& fn) const;
  /// Where the runner stands with its host, for a test's failure message: connected or not, connections
  /// so far, the listener open or closed (and why), a drop under way.
  std::string describe() const;

 private:
  CSimRunner(CSimOptions options, CScenario scenario);
  static std::unique_ptr<CSimRunner> launch(std::unique_ptr<CSimRunner> r, std::string& err);
  void run();
  void change(const std::function<void(CSimEngine&, uint32_t)>& fn);
  void closeConnection(uint32_t now);
  void followDrop(uint32_t now);

  mutable std::mutex m;
  mutable std::condition_variable cv;
  CSimEngine engine;
  msgsock::CWakeup wakeup;
  std::thread thread;
  bool stopping = false;
  msgsock::Handle listener = msgsock::NO_HANDLE;
  std::string listenPath;
  bool listenerClosedForDrop = false;
  msgsock::Handle conn = msgsock::NO_HANDLE;
  std::deque<msgsock::Handle> attached;
  std::chrono::steady_clock::time_point started;
};

}  // namespace sim
