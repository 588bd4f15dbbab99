// The device library's own inbound ring: a thread that takes every report from the transport as it
// arrives, also while the caller's thread is busy or in a plain sleep, and keeps the newest 4096. The
// caller's reads are then served from the ring, one report per read in arrival order, and their routines
// still run only on the caller's thread inside its alertable wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/alertable.h"
#include "platform/msgsock.h"
#include "platform/thread.h"
#include "platform/wintypes.h"

class CTransport;

class CInboundPump {
 public:
  /// Reports the ring keeps; beyond that the oldest is dropped and counted.
  static constexpr size_t RING_SIZE = 4096;

  /// One report as it arrived; gone: the connection ended here (no bytes).
  struct CEntry {
    std::vector<uint8_t> bytes;
    size_t fullLen = 0;
    bool gone = false;
  };

  CInboundPump() = default;
  ~CInboundPump() { stop(); }
  CInboundPump(const CInboundPump&) = delete;
  CInboundPump& operator=(const CInboundPump&) = delete;

  /// Starts draining t (which must say canReadNow) on a thread of its own; onArrival runs on that thread
  /// after each report. False when no thread could be started: the caller reads the transport itself.
  bool start(CTransport& t, std::function<void()> onArrival);
  /// What a stop left untold: reports the full ring dropped and nobody was told of yet, and reports still
  /// in the ring that no read took.
  struct CLeft {
    size_t lost = 0;
    size_t unread = 0;
  };
  /// Stops the thread and forgets the ring; the transport may be closed afterwards (the thread has ended
  /// when this returns). Idempotent.
  CLeft stop();
  bool running() const { return thread != nullptr; }

  /// The caller waits for a report: routine(0, 0, ov) is queued for target as soon as the ring holds one
  /// (at once when it already does). One waiter at a time; a new call replaces the old.
  void await(platform::AlertTarget target, LPOVERLAPPED_COMPLETION_ROUTINE routine, LPOVERLAPPED ov);
  /// Takes the oldest report; false when the ring is empty. lost: reports dropped while the ring was full,
  /// to be told now (counted up until the ring has emptied or a second has passed since the last telling).
  bool take(CEntry& out, size_t& lost);
  /// True while the ring holds a report or the end of the connection.
  bool waiting();
  /// True while the ring holds a report (the end of the connection, which comes last, does not count).
  bool reportsWaiting();
  /// True while the thread runs and has not yet put the end of the connection in the ring: more reports
  /// may still come, also from a connection that has already ended.
  bool stillReading();
  /// The connection has ended on our side: the thread, which may be waiting for input, looks again now
  /// and so finds the end (or what is still to be taken before it).
  void lookAgain() { wake.signal(); }

 private:
  static void threadMain(void* self);
  void drain();
  void push(CEntry e);

  CTransport* transport = nullptr;
  std::function<void()> arrival;
  platform::ThreadHandle thread = nullptr;
  msgsock::CWakeup wake;  // ends the thread's wait: to stop, or to look again
  std::atomic<bool> stopping{false};

  std::mutex m;  // guards everything below
  std::deque<CEntry> ring;
  bool endPushed = false;
  size_t lostSinceTold = 0;
  uint32_t lastToldTick = 0;
  bool toldAny = false;
  bool haveWaiter = false;
  platform::AlertTarget waiterTarget = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE waiterRoutine = nullptr;
  LPOVERLAPPED waiterOv = nullptr;
};
