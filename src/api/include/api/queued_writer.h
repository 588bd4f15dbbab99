// A target (standard error, a file, a FIFO, a named pipe) written by a thread of its own from a bounded
// ring of lines: what the error log's copy and the trace's file share. Lines are only queued by the
// callers, under the writer's own lock and never waiting on the target; the writer thread writes them
// with a time limit, so a target that stalls fills the ring and later lines are dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/line_ring.h"
#include "platform/thread.h"

struct CWriterState;

class CQueuedWriter {
 public:
  struct COptions {
    std::string target;        // "stderr" or a path
    size_t queueBytes = 0;     // the ring's size, allocated once
    bool toDebugger = false;   // every line to the debugger as well (Windows), also once the target failed
    uint32_t drainMs = 500;    // at the end: how long the writer may take to write what is queued
    uint32_t giveUpMs = 500;   // then, with the write cut short, how long to wait for it to end
    /// How long the writer lets lines gather after the first of a batch before it writes them: fewer
    /// wake-ups and writes for a target that gets lines by the thousand a second. 0: each at once.
    uint32_t batchMs = 0;
    /// At the end, once what is queued is written: the notice for lines dropped since the last one, if
    /// any (as CLineRing::queueNotice makes it), so a trace that ends in a stall still says what it lost.
    std::function<size_t(size_t count, char* out, size_t room)> finalNotice;
  };

  /// Opens the target and starts the writer; nullptr when it cannot, and err says why: the target's own
  /// reason ("cannot open PATH (REASON)"), or no memory, or no thread.
  static std::unique_ptr<CQueuedWriter> start(const COptions& options, std::string& err);
  /// Writes what is queued within drainMs, then cuts the write short; a writer still stuck after giveUpMs
  /// (a blocking terminal) is left to end on its own with its share of the state.
  ~CQueuedWriter();
  CQueuedWriter(const CQueuedWriter&) = delete;
  CQueuedWriter& operator=(const CQueuedWriter&) = delete;

  /// The ring under the writer's lock for as long as this lives; the writer is woken when it goes. No ring
  /// (false) once the writer is ending, or once the target failed and no debugger takes the lines.
  class CAccess {
   public:
    explicit operator bool() const { return ring != nullptr; }
    CLineRing* operator->() const { return ring; }
    CAccess(CAccess&&) = default;
    ~CAccess();

   private:
    friend class CQueuedWriter;
    CAccess(CWriterState& s, bool usable);
    std::unique_lock<std::mutex> hold;
    CLineRing* ring = nullptr;
    CWriterState* state;
  };
  CAccess access();

  /// Once the target refused a write: its reason and the lines that were not written, handed out once.
  bool takeFailure(std::string& reason, size_t& lostLines);

 private:
  explicit CQueuedWriter(std::shared_ptr<CWriterState> s) : state(std::move(s)) {}
  std::shared_ptr<CWriterState> state;
  platform::ThreadHandle writer = nullptr;
};
