// The trace of the link. Every line is built where it happens, in a buffer on the stack, without
// allocating or formatting through the C library (whose numbers follow the host's locale), and is then
// only queued: to the ring of the file's writer thread and to the copy in the process. Neither waits on
// anything but its own short lock; a line that finds no room is dropped and counted.
#include "api/trace.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "api/lifecycle.h"
#include "api/line_ring.h"
#include "api/queued_writer.h"
#include "api/running_system.h"
#include "cuif/events.h"
#include "platform/diagnostics.h"

#ifndef CUIF_VERSION
#define CUIF_VERSION "unknown"
#endif

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

int64_t microsSince(SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

/// One line being built in a fixed buffer. Callers keep within TRACE_LINE_MAX by cutting texts at
/// TRACE_TEXT_MAX; should a line still not fit, it ends short but whole.
class CJsonLine {
 public:
  CJsonLine(char* buffer, size_t size) : begin(buffer), at(buffer), end(buffer + size - 2) {}  // room for "}\n"

  CJsonLine& raw(const char* text) { return raw(text, std::strlen(text)); }
  CJsonLine& raw(const char* text, size_t n) {
    if (static_cast<size_t>(end - at) < n) n = static_cast<size_t>(end - at);
    std::memcpy(at, text, n);
    at += n;
    return *this;
  }
  CJsonLine& integer(int64_t v) {
    char digits[24];
    size_t n = 0;
    const bool negative = v < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u > 0);
    if (negative) digits[n++] = '-';
    char text[24];
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    return raw(text, n);
  }
  /// Seconds with six decimals.
  CJsonLine& seconds(int64_t micros) {
    if (micros < 0) micros = 0;
    integer(micros / 1000000);
    char frac[7] = {'.'};
    int64_t rest = micros % 1000000;
    for (int i = 6; i >= 1; --i, rest /= 10) frac[i] = static_cast<char>('0' + rest % 10);
    return raw(frac, 7);
  }
  /// A JSON string of n bytes. asBytes: every byte outside printable ASCII as \u00XX (a report, where the
  /// hex is the record); otherwise well-formed UTF-8 is kept and only stray bytes are escaped.
  CJsonLine& string(const char* s, size_t n, bool asBytes) {
    if (n > TRACE_TEXT_MAX) n = TRACE_TEXT_MAX;
    raw("\"", 1);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n;) {
      const unsigned char c = p[i];
      if (c == '"' || c == '\\') {
        const char esc[2] = {'\\', static_cast<char>(c)};
        raw(esc, 2);
        ++i;
      } else if (c >= 0x20 && c < 0x7F) {
        raw(reinterpret_cast<const char*>(p + i), 1);
        ++i;
      } else if (size_t len = asBytes ? 0 : utf8Length(p + i, n - i)) {
        raw(reinterpret_cast<const char*>(p + i), len);
        i += len;
      } else {
        static const char HEX[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        raw(esc, 6);
        ++i;
      }
    }
    return raw("\"", 1);
  }
  CJsonLine& string(const std::string& s, bool asBytes = false) { return string(s.data(), s.size(), asBytes); }
  CJsonLine& hex(const uint8_t* bytes, size_t n) {
    static const char HEX[] = "0123456789abcdef";
    raw("\"", 1);
    for (size_t i = 0; i < n; ++i) {
      const char pair[2] = {HEX[bytes[i] >> 4], HEX[bytes[i] & 15]};
      raw(pair, 2);
    }
    return raw("\"", 1);
  }
  /// Closes the object and the line; the line's length.
  size_t finish() {
    *at++ = '}';
    *at++ = '\n';
    return static_cast<size_t>(at - begin);
  }

 private:
  /// The length of the well-formed UTF-8 sequence of two to four bytes at p, or 0.
  static size_t utf8Length(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0 || len > n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return len;
  }

  char* begin;
  char* at;
  char* end;
};

/// {"t":..,"kind":"dropped","count":N} with its '\n', into out (at least CLineRing::NOTICE_MAX bytes).
size_t droppedLine(int64_t micros, size_t count, char* out, size_t room) {
  CJsonLine j(out, room);
  j.raw("{\"t\":").seconds(micros).raw(",\"kind\":\"dropped\",\"count\":").integer(static_cast<int64_t>(count));
  return j.finish();
}

/// The copy of the trace kept in the process for cuif_getTrace. Process-wide, kept across links, and never
/// destroyed: a worker left running at the process's end may still offer it lines.
class CTraceCopy {
 public:
  bool on() const { return enabled.load(std::memory_order_acquire); }

  int32_t enable(int32_t capacity) {
    std::lock_guard<std::mutex> g(m);
    if (capacity == 0) {
      enabled.store(false);
      ring.release();
      return 1;
    }
    const bool wasOn = ring.capacity() > 0;
    try {
      ring.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    // Turned on while a link runs: its header first, so the lines that follow can be read.
    if (!wasOn && !header.empty()) queue(header.data(), header.size(), lastMicros);
    enabled.store(true, std::memory_order_release);
    return 1;
  }

  /// A new link's trace begins, with its header.
  void beginLink(const std::string& headerLine) {
    std::lock_guard<std::mutex> g(m);
    header = headerLine;
    lastMicros = 0;
    if (ring.capacity() > 0) queue(header.data(), header.size(), 0);
  }
  void endLink() {
    std::lock_guard<std::mutex> g(m);
    header.clear();
  }

  void offer(const char* line, size_t n, int64_t micros) {
    if (!on()) return;
    std::lock_guard<std::mutex> g(m);
    if (ring.capacity() > 0) queue(line, n, micros);
  }

  int32_t take(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    std::lock_guard<std::mutex> g(m);
    if (ring.capacity() == 0) return 0;
    // Drops are told as soon as there is room, not only ahead of the next line: a reader that emptied a
    // full buffer learns what it missed although nothing new has come. Its time is that of the last line
    // offered, so that "t" does not go back for a line built before this call and offered after it.
    auto notice = [&](size_t count, char* out, size_t room) { return droppedLine(lastMicros, count, out, room); };
    ring.queueNotice(notice);
    const size_t n = ring.takeLines(buffer, static_cast<size_t>(size) - 1);
    ring.queueNotice(notice);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
  }

 private:
  void queue(const char* line, size_t n, int64_t micros) {
    lastMicros = micros;
    ring.queueLine(
        n, [&](size_t count, char* out, size_t room) { return droppedLine(micros, count, out, room); },
        [&] { ring.put(line, n); });
  }

  std::atomic<bool> enabled{false};
  std::mutex m;
  CLineRing ring;
  std::string header;  // the running link's header line; empty without a traced link
  int64_t lastMicros = 0;  // "t" of the last line offered
};

CTraceCopy& traceCopy() {
  static CTraceCopy* copy = new CTraceCopy;  // never destroyed, see above
  return *copy;
}

class CTraceRecorder : public CLinkTrace {
 public:
  CTraceRecorder(const std::string& headerLine, SteadyTime linkStart, std::unique_ptr<CQueuedWriter> file,
                 std::string fileTarget)
      : writer(std::move(file)), target(std::move(fileTarget)), start(linkStart) {
    toFile(headerLine.data(), headerLine.size(), 0);
    traceCopy().beginLink(headerLine);
  }
  ~CTraceRecorder() override { traceCopy().endLink(); }

  void report(bool outbound, const uint8_t* bytes, size_t length) override {
    size_t textEnd = length;
    while (textEnd > 1 && bytes[textEnd - 1] == 0) --textEnd;  // trailing NULs cut
    const char* text = length > 1 ? reinterpret_cast<const char*>(bytes + 1) : "";
    const size_t textLength = length > 1 ? textEnd - 1 : 0;
    emit([&](CJsonLine& j) {
      j.raw(outbound ? "\"out\",\"text\":" : "\"in\",\"text\":").string(text, textLength, true);
      j.raw(",\"hex\":").hex(bytes, length);
    });
  }
  void event(int32_t code, int32_t value) override {
    emit([&](CJsonLine& j) {
      j.raw("\"event\",\"code\":").integer(code).raw(",\"name\":\"").raw(traceEventName(code, value));
      j.raw("\",\"value\":").integer(value);
    });
  }
  void logLine(const char* line) override {
    emit([&](CJsonLine& j) { j.raw("\"log\",\"text\":").string(line, std::strlen(line), false); });
  }
  void queued(const std::string& text, int32_t commandId) override {
    emit([&](CJsonLine& j) {
      j.raw("\"queued\",\"text\":").string(text);
      if (commandId != NO_COMMAND_ID) j.raw(",\"id\":").integer(commandId);
    });
  }
  void opened(const std::string& device) override {
    emit([&](CJsonLine& j) { j.raw("\"open\",\"device\":").string(device); });
  }
  void closed() override {
    emit([](CJsonLine& j) { j.raw("\"closed\""); });
  }

  std::string takeNotice() override {
    std::string reason;
    size_t lost = 0;
    if (!writer || !writer->takeFailure(reason, lost)) return {};
    return std::string(TRACE_VARIABLE) + " " + target + ": write failed (" + reason + "); " + std::to_string(lost) +
           (lost == 1 ? " line" : " lines") + " not written, tracing to it stopped";
  }

 private:
  /// One line, from its "t" and "kind" to its end, to both places. Under the recorder's own lock, so "t"
  /// grows along the lines whichever thread they come from.
  template <class Build>
  void emit(Build&& build) {
    if (!writer && !traceCopy().on()) return;  // the copy was turned off and there is no file
    char line[TRACE_LINE_MAX];
    std::lock_guard<std::mutex> g(emitMutex);
    const int64_t micros = microsSince(start);
    CJsonLine j(line, sizeof line);
    j.raw("{\"t\":").seconds(micros).raw(",\"kind\":");
    build(j);
    const size_t n = j.finish();
    toFile(line, n, micros);
    traceCopy().offer(line, n, micros);
  }
  void toFile(const char* line, size_t n, int64_t micros) {
    if (!writer) return;
    if (CQueuedWriter::CAccess ring = writer->access()) {
      ring->queueLine(
          n, [&](size_t count, char* out, size_t room) { return droppedLine(micros, count, out, room); },
          [&] { ring->put(line, n); });
    }
  }

  std::unique_ptr<CQueuedWriter> writer;  // none: the copy in the process only
  const std::string target;
  SteadyTime start;
  std::mutex emitMutex;
};

std::mutex gInstallMutex;  // one trace per link, also when two host threads turn the copy on at once

}  // namespace

std::string traceHeaderLine(const CTraceHeader& header, int64_t startMicros) {
  using namespace std::chrono;
  const sys_time<microseconds> at{microseconds{startMicros}};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{at - day};
  char stamp[40];
  CJsonLine s(stamp, sizeof stamp);
  auto two = [&](int64_t v) {
    const char d[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    s.raw(d, 2);
  };
  const int64_t year = static_cast<int>(date.year());
  two(year / 100);
  two(year % 100);
  s.raw("-");
  two(static_cast<unsigned>(date.month()));
  s.raw("-");
  two(static_cast<unsigned>(date.day()));
  s.raw("T");
  two(time.hours().count());
  s.raw(":");
  two(time.minutes().count());
  s.raw(":");
  two(time.seconds().count());
  const int64_t fraction = time.subseconds().count();
  s.raw(".");
  two(fraction / 10000);
  two(fraction / 100 % 100);
  two(fraction % 100);
  s.raw("Z");
  const size_t stampLength = s.finish() - 2;

  char line[TRACE_LINE_MAX * 4];
  CJsonLine j(line, sizeof line);
  j.raw("{\"kind\":\"header\",\"format\":").integer(TRACE_FORMAT);
  j.raw(",\"library\":").string(CUIF_VERSION, std::strlen(CUIF_VERSION), false);
  j.raw(",\"os\":").string(platform::osName(), std::strlen(platform::osName()), false);
  j.raw(",\"definitions\":").string(header.definitions);
  j.raw(",\"model\":").string(header.model);
  j.raw(",\"address\":").string(header.address);
  j.raw(",\"pacing\":").raw(header.fastPacing ? "\"fast\"" : "\"default\"");
  j.raw(",\"start\":\"").raw(stamp, stampLength).raw("\"");
  return std::string(line, j.finish());
}

const char* traceEventName(int32_t code, int32_t value) {
  struct CName {
    int32_t code;
    const char* name;
  };
#define CUIF_EVENT_NAME(e) {e, #e}
  static const CName NAMES[] = {
      CUIF_EVENT_NAME(EV_LINK_LOST),     CUIF_EVENT_NAME(EV_LINK_UP),          CUIF_EVENT_NAME(EV_NO_EVENT),
      CUIF_EVENT_NAME(EV_ERROR_LOGGED),  CUIF_EVENT_NAME(EV_FORMAT_FAILED),    CUIF_EVENT_NAME(EV_O_TOTAL),
      CUIF_EVENT_NAME(EV_BATTERY),       CUIF_EVENT_NAME(EV_NECK),             CUIF_EVENT_NAME(EV_CONTACT),
      CUIF_EVENT_NAME(EV_VERSION_END),   CUIF_EVENT_NAME(EV_O_SIDE_2),         CUIF_EVENT_NAME(EV_O_SIDE_1),
      CUIF_EVENT_NAME(EV_CMP_FLAG),      CUIF_EVENT_NAME(EV_O_KIND1_A),        CUIF_EVENT_NAME(EV_O_KIND1_B),
      CUIF_EVENT_NAME(EV_PULSE_SITE_1),  CUIF_EVENT_NAME(EV_PULSE_SITE_0),     CUIF_EVENT_NAME(EV_HEARTBEAT),
      CUIF_EVENT_NAME(EV_JAW),           CUIF_EVENT_NAME(EV_PRESSURE_READING), CUIF_EVENT_NAME(EV_PULSE_SITE_2),
      CUIF_EVENT_NAME(EV_PULSE_SITE_3),  CUIF_EVENT_NAME(EV_PULSE),            CUIF_EVENT_NAME(EV_D_ECG),
      CUIF_EVENT_NAME(EV_PRESSURE_CYCLE), CUIF_EVENT_NAME(EV_PAL_ECG),         CUIF_EVENT_NAME(EV_CU_ERROR),
      CUIF_EVENT_NAME(EV_Q_RECEIVED),    CUIF_EVENT_NAME(EV_O_KIND3),
  };
#undef CUIF_EVENT_NAME
  // The Korvan "INFO" shares the link up's code; its value is never 0.
  if (code == EV_LINK_UP && value != 0) return "EV_INFO";
  for (const CName& n : NAMES) {
    if (n.code == code) return n.name;
  }
  return "EV_UNKNOWN";
}

std::unique_ptr<CLinkTrace> makeLinkTrace(const CTraceHeader& header, const std::string& target, std::string& err) {
  using namespace std::chrono;
  const std::string headerLine =
      traceHeaderLine(header, duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
  const SteadyTime start = steady_clock::now();
  std::unique_ptr<CQueuedWriter> file;
  if (!target.empty()) {
    CQueuedWriter::COptions options;
    options.target = target;
    options.queueBytes = TRACE_QUEUE_BYTES;
    options.batchMs = TRACE_BATCH_MS;
    // Lines dropped at the very end are told at the end.
    options.finalNotice = [start](size_t count, char* out, size_t room) {
      return droppedLine(microsSince(start), count, out, room);
    };
    std::string why;
    file = CQueuedWriter::start(options, why);
    if (!file) err = std::string(TRACE_VARIABLE) + ": " + why;
  }
  if (!file && !traceCopy().on()) return nullptr;
  try {
    return std::make_unique<CTraceRecorder>(headerLine, start, std::move(file), target);
  } catch (...) {
    err = std::string(TRACE_VARIABLE) + ": no memory for the trace";
    return nullptr;
  }
}

int32_t enableTraceCopy(int32_t capacity) {
  if (capacity != 0 && (capacity < TRACE_CAPACITY_MIN || capacity > TRACE_CAPACITY_MAX)) return 0;
  if (!traceCopy().enable(capacity)) return 0;
  if (capacity == 0) return 1;
  // A link that runs without a trace gets one now, for the copy alone (CUIF_TRACE is read at its start).
  std::lock_guard<std::mutex> g(gInstallMutex);
  CManikinLink* link = CRuntime::getInstance().link();
  if (link && !link->trace()) {
    std::string err;
    link->attachTrace(makeLinkTrace(traceHeaderForRunningSystem(), std::string(), err));
  }
  return 1;
}

int32_t takeTraceLines(char* buffer, int32_t size) { return traceCopy().take(buffer, size); }
