// The writer thread of a line target: takes the ring's bytes and writes them with a time limit, and never
// takes any lock of the link.
#include "api/queued_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/logsink.h"

namespace {

/// Bytes the writer takes out of the ring at a time: a burst of lines goes in few writes.
constexpr size_t WRITE_CHUNK = 32768;
/// One wait of the writer for a stalled target; between two it sees whether it is ending.
constexpr uint32_t WRITE_WAIT_MS = 200;

}  // namespace

/// What the writer thread and its owner share; the thread holds it too, so a writer left behind at the end
/// still has all it uses.
struct CWriterState {
  CWriterState(CQueuedWriter::COptions o, platform::LogSink s) : options(std::move(o)), sink(s) {}
  ~CWriterState() { platform::closeLogSink(sink); }
  CWriterState(const CWriterState&) = delete;
  CWriterState& operator=(const CWriterState&) = delete;

  const CQueuedWriter::COptions options;
  const platform::LogSink sink;
  std::atomic<bool> abandoned{false};  // the owner is gone: write nothing more

  std::mutex m;
  std::condition_variable cv;
  CLineRing ring;
  bool stopping = false;  // write what is queued, then end
  bool idle = false;      // the writer waits for a first line: the one that brings it wakes it
  bool failed = false;    // the target refused a write: nothing more goes to it
  bool failureTold = false;
  std::string failureReason;
  size_t lostLines = 0;
};

namespace {

void writeLines(void* arg) {
  auto* held = static_cast<std::shared_ptr<CWriterState>*>(arg);
  const std::shared_ptr<CWriterState> state = *held;
  delete held;
  CWriterState& s = *state;
  std::vector<char> chunk(WRITE_CHUNK + 1);
  for (;;) {
    size_t n;
    bool failed;
    {
      std::unique_lock<std::mutex> g(s.m);
      s.idle = true;
      s.cv.wait(g, [&] { return s.ring.used() > 0 || s.stopping; });
      s.idle = false;
      if (s.options.batchMs > 0 && !s.stopping) {
        // Only the end, or a ring half full, cuts the gathering short.
        const size_t half = s.ring.capacity() / 2;
        s.cv.wait_for(g, std::chrono::milliseconds(s.options.batchMs),
                      [&] { return s.stopping || s.ring.used() >= half; });
      }
      if (s.ring.used() == 0 && s.options.finalNotice && !s.failed) s.ring.queueNotice(s.options.finalNotice);
      if (s.ring.used() == 0 || s.abandoned.load()) return;
      n = s.ring.take(chunk.data(), WRITE_CHUNK);
      failed = s.failed;
    }
    chunk[n] = '\0';
    if (s.options.toDebugger) platform::debuggerOutput(chunk.data());
    if (failed) continue;  // the debugger still gets its copy
    size_t done = 0;
    std::string reason;
    while (done < n) {
      size_t written = 0;
      const platform::SinkWrite r =
          platform::writeLogSink(s.sink, chunk.data() + done, n - done, WRITE_WAIT_MS, written, reason);
      if (r == platform::SinkWrite::Done) {
        done += written;
      } else if (r == platform::SinkWrite::Failed) {
        break;
      } else if (s.abandoned.load()) {
        return;
      }
    }
    if (done == n) continue;
    std::lock_guard<std::mutex> g(s.m);
    s.lostLines = linesIn(chunk.data() + done, n - done) + s.ring.lines();
    s.failureReason = reason;
    s.failed = true;
  }
}

}  // namespace

std::unique_ptr<CQueuedWriter> CQueuedWriter::start(const COptions& options, std::string& err) {
  std::string why;
  platform::LogSink sink = platform::openLogSink(options.target, why);
  if (!sink) {
    err = why;
    return nullptr;
  }
  std::shared_ptr<CWriterState> state;
  try {
    state = std::make_shared<CWriterState>(options, sink);
  } catch (...) {
    platform::closeLogSink(sink);
    err = "no memory for the copy to " + options.target;
    return nullptr;
  }
  std::unique_ptr<CQueuedWriter> writer;
  std::shared_ptr<CWriterState>* held = nullptr;
  try {
    state->ring.resize(options.queueBytes);
    writer.reset(new CQueuedWriter(state));
    held = new std::shared_ptr<CWriterState>(state);
  } catch (...) {
    err = "no memory for the copy to " + options.target;
    return nullptr;
  }
  writer->writer = platform::startThread(writeLines, held);
  if (!writer->writer) {
    delete held;
    err = "cannot start the thread that writes to " + options.target;
    return nullptr;
  }
  return writer;
}

CQueuedWriter::~CQueuedWriter() {
  {
    std::lock_guard<std::mutex> g(state->m);
    state->stopping = true;
  }
  state->cv.notify_all();
  if (!platform::waitThread(writer, state->options.drainMs)) {
    // A target that takes nothing: cut the write short; the lines still queued are not written.
    state->abandoned.store(true);
    platform::interruptLogSink(state->sink);
    state->cv.notify_all();
    platform::waitThread(writer, state->options.giveUpMs);
  }
  platform::closeThread(writer);  // one still stuck (a blocking terminal) keeps its share of the state
}

CQueuedWriter::CAccess::CAccess(CWriterState& s, bool usable) : hold(s.m), state(&s) {
  if (usable && !s.stopping && (!s.failed || s.options.toDebugger)) ring = &s.ring;
}

CQueuedWriter::CAccess::~CAccess() {
  if (!hold.owns_lock()) return;  // moved from
  // The writer is woken by the first line after it went idle, and while it gathers only by a ring half
  // full: a line of a busy link costs no wake-up of its own.
  const bool wake = ring && (state->idle || (state->options.batchMs > 0 && ring->used() >= ring->capacity() / 2));
  if (state->idle && ring) state->idle = false;
  hold.unlock();
  if (wake) state->cv.notify_one();
}

CQueuedWriter::CAccess CQueuedWriter::access() { return CAccess(*state, true); }

bool CQueuedWriter::takeFailure(std::string& reason, size_t& lostLines) {
  std::lock_guard<std::mutex> g(state->m);
  if (!state->failed || state->failureTold) return false;
  state->failureTold = true;
  reason = state->failureReason;
  lostLines = state->lostLines;
  return true;
}
