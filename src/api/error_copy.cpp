// The CUIF_LOG copy of the error log. copyLine, called where the line is logged (under the link's lock, so
// the copy keeps the log's order), stamps the line and puts it in a fixed ring; nothing there allocates or
// waits on the target. The writer thread takes the ring's bytes and writes them with a time limit, and never
// takes the link's lock: a target that stalls fills the ring, and later lines are dropped and counted.
#include "api/error_copy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/logsink.h"
#include "platform/thread.h"

namespace {

/// Bytes the writer takes out of the ring at a time: a burst of lines goes in few writes.
constexpr size_t WRITE_CHUNK = 32768;
/// One wait of the writer for a stalled target; between two it sees whether the copy is ending.
constexpr uint32_t WRITE_WAIT_MS = 200;

/// What the copy and its writer share; the writer holds it too, so a writer left behind at the end of the
/// copy still has all it uses.
struct CCopyState {
  explicit CCopyState(std::string t, platform::LogSink s) : target(std::move(t)), sink(s) {}
  ~CCopyState() { platform::closeLogSink(sink); }
  CCopyState(const CCopyState&) = delete;
  CCopyState& operator=(const CCopyState&) = delete;

  const std::string target;
  const platform::LogSink sink;
  std::atomic<bool> abandoned{false};  // the copy is gone: write nothing more

  std::mutex m;
  std::condition_variable cv;
  std::vector<char> ring;  // ERROR_COPY_QUEUE_BYTES, allocated once
  size_t head = 0;         // first queued byte
  size_t used = 0;
  size_t queuedLines = 0;
  size_t droppedSinceNotice = 0;  // lines dropped since the last notice was queued
  bool stopping = false;          // the copy ends: write what is queued, then end
  bool failed = false;            // the target refused a write: nothing more goes to it
  std::string failure;            // the line for the error log, until taken

  /// Appends bytes at the ring's end; the caller has made sure they fit.
  void put(const char* p, size_t n) {
    const size_t cap = ring.size();
    size_t at = (head + used) % cap;
    while (n > 0) {
      const size_t part = std::min(n, cap - at);
      std::memcpy(ring.data() + at, p, part);
      used += part;
      p += part;
      n -= part;
      at = 0;
    }
  }
  /// Moves up to n bytes from the ring's front into out; the count moved.
  size_t take(char* out, size_t n) {
    const size_t cap = ring.size();
    size_t moved = 0;
    while (moved < n && used > 0) {
      const size_t part = std::min({n - moved, used, cap - head});
      std::memcpy(out + moved, ring.data() + head, part);
      head = (head + part) % cap;
      used -= part;
      moved += part;
    }
    return moved;
  }
};

size_t linesIn(const char* p, size_t n) {
  size_t lines = 0;
  for (size_t i = 0; i < n; ++i) lines += p[i] == '\n';
  return lines;
}

/// The writer thread: the ring's bytes to the debugger and to the target, in order, until the copy ends.
void writeCopy(void* arg) {
  auto* held = static_cast<std::shared_ptr<CCopyState>*>(arg);
  const std::shared_ptr<CCopyState> state = *held;
  delete held;
  CCopyState& s = *state;
  std::vector<char> chunk(WRITE_CHUNK + 1);
  for (;;) {
    size_t n;
    bool failed;
    {
      std::unique_lock<std::mutex> g(s.m);
      s.cv.wait(g, [&] { return s.used > 0 || s.stopping; });
      if (s.used == 0 || s.abandoned.load()) return;
      n = s.take(chunk.data(), WRITE_CHUNK);
      s.queuedLines -= linesIn(chunk.data(), n);
      failed = s.failed;
    }
    chunk[n] = '\0';
    platform::debuggerOutput(chunk.data());
    if (failed) continue;  // the debugger still gets its copy
    size_t done = 0;
    std::string reason;
    while (done < n) {
      size_t written = 0;
      const platform::SinkWrite r = platform::writeLogSink(s.sink, chunk.data() + done, n - done, WRITE_WAIT_MS, written, reason);
      if (r == platform::SinkWrite::Done) {
        done += written;
      } else if (r == platform::SinkWrite::Failed) {
        break;
      } else if (s.abandoned.load()) {
        return;
      }
    }
    if (done == n) continue;
    // Told once, in the error log, by the worker (takeNotice); from now on the lines only reach the debugger.
    std::lock_guard<std::mutex> g(s.m);
    const size_t lost = linesIn(chunk.data() + done, n - done) + s.queuedLines;
    char line[96];
    std::snprintf(line, sizeof line, "; %zu line%s not copied, copying stopped", lost, lost == 1 ? "" : "s");
    s.failure = std::string(ERROR_COPY_VARIABLE) + " " + s.target + ": write failed (" + reason + ")" + line;
    s.failed = true;
  }
}

class CQueuedErrorCopy : public CErrorLogCopy {
 public:
  explicit CQueuedErrorCopy(std::shared_ptr<CCopyState> s) : state(std::move(s)) {}
  CQueuedErrorCopy(const CQueuedErrorCopy&) = delete;
  CQueuedErrorCopy& operator=(const CQueuedErrorCopy&) = delete;

  ~CQueuedErrorCopy() override {
    {
      std::lock_guard<std::mutex> g(state->m);
      state->stopping = true;
    }
    state->cv.notify_all();
    if (!platform::waitThread(writer, ERROR_COPY_DRAIN_MS)) {
      // A target that takes nothing: cut the write short; the lines still queued are not copied.
      state->abandoned.store(true);
      platform::interruptLogSink(state->sink);
      state->cv.notify_all();
      platform::waitThread(writer, ERROR_COPY_GIVE_UP_MS);
    }
    platform::closeThread(writer);  // one still stuck (a blocking terminal) keeps its share of the state
  }

  void copyLine(const char* line) override {
    if (!line) line = "";
    char stamp[ERROR_COPY_STAMP_SIZE];
    const size_t stampLen = formatTimeStamp(stamp);
    const size_t lineLen = std::strlen(line);
    const size_t need = stampLen + 1 + lineLen + 1;
    CCopyState& s = *state;
    std::lock_guard<std::mutex> g(s.m);
    if (s.stopping) return;
    const size_t room = s.ring.size() - s.used;
    char notice[128];
    size_t noticeLen = 0;
    if (s.droppedSinceNotice > 0) {
      const size_t d = s.droppedSinceNotice;
      const int k = std::snprintf(notice, sizeof notice, "%s %s: %zu line%s dropped (the log's reader did not keep up)\n",
                                  stamp, ERROR_COPY_VARIABLE, d, d == 1 ? " was" : "s were");
      noticeLen = k > 0 ? std::min(static_cast<size_t>(k), sizeof notice - 1) : 0;
    }
    if (noticeLen + need > room) {
      ++s.droppedSinceNotice;
      return;
    }
    if (noticeLen > 0) {
      s.put(notice, noticeLen);
      ++s.queuedLines;
      s.droppedSinceNotice = 0;
    }
    s.put(stamp, stampLen);
    s.put(" ", 1);
    // One entry, one line: a break inside the text would make two lines without a stamp.
    for (const char* p = line; *p;) {
      const size_t run = std::strcspn(p, "\r\n");
      s.put(p, run);
      p += run;
      if (*p) {
        s.put(" ", 1);
        ++p;
      }
    }
    s.put("\n", 1);
    ++s.queuedLines;
    s.cv.notify_one();
  }

  std::string takeNotice() override {
    std::lock_guard<std::mutex> g(state->m);
    std::string line;
    line.swap(state->failure);
    return line;
  }

  platform::ThreadHandle writer = nullptr;  // none until started

 private:
  std::shared_ptr<CCopyState> state;
};

}  // namespace

std::unique_ptr<CErrorLogCopy> makeErrorCopy(const std::string& target, std::string& err) {
  if (target.empty()) return nullptr;
  std::string why;
  platform::LogSink sink = platform::openLogSink(target, why);
  if (!sink) {
    err = std::string(ERROR_COPY_VARIABLE) + ": " + why;
    return nullptr;
  }
  std::shared_ptr<CCopyState> state;
  try {
    state = std::make_shared<CCopyState>(target, sink);
  } catch (...) {
    platform::closeLogSink(sink);
    err = std::string(ERROR_COPY_VARIABLE) + ": no memory for the copy to " + target;
    return nullptr;
  }
  std::unique_ptr<CQueuedErrorCopy> copy;
  std::shared_ptr<CCopyState>* held = nullptr;
  try {
    state->ring.resize(ERROR_COPY_QUEUE_BYTES);
    copy = std::make_unique<CQueuedErrorCopy>(state);
    held = new std::shared_ptr<CCopyState>(state);
  } catch (...) {
    err = std::string(ERROR_COPY_VARIABLE) + ": no memory for the copy to " + target;
    return nullptr;
  }
  copy->writer = platform::startThread(writeCopy, held);
  if (!copy->writer) {
    delete held;
    err = std::string(ERROR_COPY_VARIABLE) + ": cannot start the thread that writes to " + target;
    return nullptr;
  }
  return copy;
}

size_t formatTimeStamp(char* text) {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{now - day};
  const int n = std::snprintf(text, ERROR_COPY_STAMP_SIZE, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                              static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                              static_cast<int>(time.subseconds().count()));
  return n > 0 ? std::min(static_cast<size_t>(n), ERROR_COPY_STAMP_SIZE - 1) : 0;
}

std::string errorCopyTimeStamp() {
  char text[ERROR_COPY_STAMP_SIZE];
  return std::string(text, formatTimeStamp(text));
}
