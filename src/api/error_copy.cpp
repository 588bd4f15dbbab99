// The CUIF_LOG copy of the error log. copyLine, called where the line is logged (under the link's lock, so
// the copy keeps the log's order), stamps the line and puts it in a fixed ring; nothing there allocates or
// waits on the target. The writer thread takes the ring's bytes and writes them with a time limit, and never
// takes the link's lock: a target that stalls fills the ring, and later lines are dropped and counted.
#include "api/error_copy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "api/queued_writer.h"

namespace {

class CQueuedErrorCopy : public CErrorLogCopy {
 public:
  explicit CQueuedErrorCopy(std::unique_ptr<CQueuedWriter> w, std::string t)
      : writer(std::move(w)), target(std::move(t)) {}

  void copyLine(const char* line) override {
    if (!line) line = "";
    char stamp[ERROR_COPY_STAMP_SIZE];
    const size_t stampLen = formatTimeStamp(stamp);
    const size_t lineLen = std::strlen(line);
    CQueuedWriter::CAccess ring = writer->access();
    if (!ring) return;
    auto notice = [&](size_t dropped, char* out, size_t room) {
      const int k = std::snprintf(out, room, "%s %s: %zu line%s dropped (the log's reader did not keep up)\n", stamp,
                                  ERROR_COPY_VARIABLE, dropped, dropped == 1 ? " was" : "s were");
      return k > 0 ? std::min(static_cast<size_t>(k), room - 1) : size_t{0};
    };
    ring->queueLine(stampLen + 1 + lineLen + 1, notice, [&] {
      ring->put(stamp, stampLen);
      ring->put(" ", 1);
      // One entry, one line: a break inside the text would make two lines without a stamp.
      for (const char* p = line; *p;) {
        const size_t run = std::strcspn(p, "\r\n");
        ring->put(p, run);
        p += run;
        if (*p) {
          ring->put(" ", 1);
          ++p;
        }
      }
      ring->put("\n", 1);
    });
  }

  // Told once, in the error log, by the worker; from then on the lines only reach the debugger.
  std::string takeNotice() override {
    std::string reason;
    size_t lost = 0;
    if (!writer->takeFailure(reason, lost)) return {};
    char tail[96];
    std::snprintf(tail, sizeof tail, "; %zu line%s not copied, copying stopped", lost, lost == 1 ? "" : "s");
    return std::string(ERROR_COPY_VARIABLE) + " " + target + ": write failed (" + reason + ")" + tail;
  }

 private:
  std::unique_ptr<CQueuedWriter> writer;
  const std::string target;
};

}  // namespace

std::unique_ptr<CErrorLogCopy> makeErrorCopy(const std::string& target, std::string& err) {
  if (target.empty()) return nullptr;
  CQueuedWriter::COptions options;
  options.target = target;
  options.queueBytes = ERROR_COPY_QUEUE_BYTES;
  options.toDebugger = true;
  options.drainMs = ERROR_COPY_DRAIN_MS;
  options.giveUpMs = ERROR_COPY_GIVE_UP_MS;
  std::string why;
  std::unique_ptr<CQueuedWriter> writer = CQueuedWriter::start(options, why);
  if (!writer) {
    err = std::string(ERROR_COPY_VARIABLE) + ": " + why;
    return nullptr;
  }
  try {
    return std::make_unique<CQueuedErrorCopy>(std::move(writer), target);
  } catch (...) {
    err = std::string(ERROR_COPY_VARIABLE) + ": no memory for the copy to " + target;
    return nullptr;
  }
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
