// The millisecond tick counter and sleep, with a replaceable clock so tests move time by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

/// Milliseconds since an arbitrary start, 32 bits, wrapping (the Windows tick count).
uint32_t tickCount();
/// Sleeps the calling thread (not alertable).
void sleepMs(uint32_t ms);

/// A time source. The system clock is used unless a test installs another.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint32_t now() = 0;
  virtual void sleep(uint32_t ms) = 0;
};

/// Installs a clock for the whole process; nullptr restores the system clock. The clock must outlive its use.
void setClock(IClock* clock);
/// True while a clock other than the system clock is installed.
bool clockIsFake();

/// A clock that only moves when told to; its sleep advances it and records the length.
class FakeClock : public IClock {
 public:
  explicit FakeClock(uint32_t start = 0) : nowMs(start) {}
  uint32_t now() override { return nowMs.load(); }
  void sleep(uint32_t ms) override {
    {
      std::lock_guard<std::mutex> g(m);
      sleeps.push_back(ms);
    }
    advance(ms);
  }
  void advance(uint32_t ms) { nowMs.fetch_add(ms); }
  void set(uint32_t ms) { nowMs.store(ms); }
  std::vector<uint32_t> takeSleeps() {
    std::lock_guard<std::mutex> g(m);
    std::vector<uint32_t> out;
    out.swap(sleeps);
    return out;
  }

 private:
  std::atomic<uint32_t> nowMs;
  std::mutex m;
  std::vector<uint32_t> sleeps;
};

/// Installs a clock for the scope of a test.
class ScopedClock {
 public:
  explicit ScopedClock(IClock& c) { setClock(&c); }
  ~ScopedClock() { setClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
