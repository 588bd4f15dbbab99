// A pause that another thread can end early: the worker's pause between poll cycles, which cuif_exit (and a
// link in fast pacing, when a text is queued) cuts short.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class CWakeSignal {
 public:
  /// Sleeps up to ms milliseconds, or less when notify is called meanwhile or was called since the last
  /// pause. Not alertable: no completion routine runs in it. Under a fake clock it is a plain sleepMs(ms),
  /// so tests see exactly the sleeps the pacing asks for.
  void pause(uint32_t ms);
  /// Ends the current pause, or the next one if none is under way. Safe from any thread.
  void notify();
  /// Forgets a notification that no pause has taken yet.
  void reset();

 private:
  std::mutex m;
  std::condition_variable cv;
  bool notified = false;
};

}  // namespace platform
