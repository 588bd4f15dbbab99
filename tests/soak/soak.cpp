// The soak: hours of a classroom in minutes. Eight host threads send commands with resend keys and two
// read events, the error log and the trace kept in the process, through the library's entry points and
// the pipe transport, while the
// simulated CU sends bursts, drops the connection every few seconds, stalls, sends malformed, empty and
// oversized reports, floods the pipe with messages of any length from empty to longer than a read, and
// now and then hangs up right after its parting words: numbered reports, every one of which must be
// decoded, or its loss told in the error log.
// A watchdog stops the run with every thread's state (and every thread's stack, as far as the OS shows
// it: gdb where installed, the unwound stacks on Windows) when the worker or a host call makes no
// progress for 5 s. At the end the CU must hold the latest text of every key after the last
// reconnection, no more reads may have been logged as too long than the CU was given long messages, every
// trace line taken must be whole and well-formed (its drops counted), and threads, descriptors (handles on Windows) and heap must be back where they were before cuif_init. The
// same program runs on Linux and on Windows; soak_os.h is what differs.
//   cuif_soak [--seconds N | --minutes N] [--hang-worker] [--fast]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/running_system.h"
#include "api/worker.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "platform/faults.h"
#include "platform/lock.h"
#include "sim/sim_runner.h"
#include "soak_os.h"
#include "support/link_probe.h"
#include "support/support.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point gStart = Clock::now();

int64_t nowMs() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gStart).count(); }

constexpr int SENDERS = 8;
constexpr int READERS = 2;
constexpr int64_t STUCK_MS = 5000;
constexpr int32_t ID_K = 20, ID_V = 21, ID_M = 22, ID_S = 23;

/// What one thread is doing, for the watchdog: inside which library call since when, and how many calls
/// it has made.
struct CThreadState {
  std::string name;
  std::atomic<const char*> call{"-"};
  std::atomic<int64_t> since{-1};  // -1: not inside a library call
  std::atomic<uint64_t> calls{0};
};

class CInCall {
 public:
  CInCall(CThreadState& s, const char* what) : state(s) {
    state.call.store(what);
    state.since.store(nowMs());
  }
  ~CInCall() {
    state.since.store(-1);
    state.calls.fetch_add(1);
  }

 private:
  CThreadState& state;
};

// Progress and figures.
std::atomic<uint64_t> gWorkerCycles{0};
// The link as the worker left it after its last cycle, for a failure's message (the worker's own members).
std::atomic<int> gLinkStateSeen{-1}, gReadStatusSeen{-1}, gDeviceOpenSeen{-1};
std::atomic<size_t> gActionsSeen{0};
std::atomic<int64_t> gLastCycleEndMs{-1};
std::atomic<bool> gStopSenders{false}, gStopChaos{false}, gStopReaders{false}, gStopWatchdog{false};
std::atomic<bool> gLinkStable{false};  // the running link may be read (between cuif_init and cuif_exit)
std::atomic<uint64_t> gSent{0}, gRefused{0}, gEvents{0}, gLinkUps{0}, gLinkLost{0}, gErrorsLogged{0};
std::atomic<uint64_t> gDrops{0}, gStalls{0}, gBursts{0}, gMalformed{0}, gEmpty{0}, gOversized{0}, gRaw{0};
std::atomic<uint64_t> gFloods{0}, gFloodMessages{0};
// The parting words: reports "INFO,1,3,<hi>,<lo>" numbered from gPartingFrom, all of them in the host's
// pipe when the CU hangs up; how many the readers have decoded, and how many reports or events the error
// log has told lost.
constexpr int32_t PARTING_INFO = 3;
std::atomic<uint32_t> gPartingFrom{0}, gPartingTo{0};
std::atomic<uint64_t> gPartingSeen{0}, gLossesTold{0};
std::atomic<uint64_t> gPartings{0}, gPartingWords{0}, gPartingsShort{0}, gPartingReadFailures{0};
std::string gPartingProblem;  // the chaos thread's alone until it has ended
platform::CFaultTable* gFaults = nullptr;  // installed for the whole run
#if !defined(_WIN32)
constexpr bool READER_LAGS = true;
#else
// The Windows pipe has no reader thread to lag: the host takes one report per cycle from the pipe, so the
// CU seldom gets all its words into it in time, and the hang-ups are not required there.
constexpr bool READER_LAGS = false;
#endif
// Messages the CU was given that are longer than a report, and the log lines that say a read found one.
std::atomic<uint64_t> gLongSent{0}, gTooLongLogged{0};
std::atomic<size_t> gMaxActions{0}, gMaxEvents{0};
std::atomic<int64_t> gRunStartMs{0};  // when the senders began
bool gHangWorker = false;  // --hang-worker: the watchdog is expected to fire, and then ends the run with 0
bool gFastPacing = false;  // --fast: the link in fast pacing, where the worker never rests while texts wait
// The most heap in use while the system ran, sampled by the watchdog: every queue is bounded, so the eight
// senders must not make it grow by more than a few megabytes, however long the run.
std::atomic<size_t> gPeakHeap{0};
constexpr size_t HEAP_GROWTH_LIMIT = 16 * 1024 * 1024;

std::vector<std::unique_ptr<CThreadState>> gStates;
CThreadState* stateFor(const std::string& name) {
  gStates.push_back(std::make_unique<CThreadState>());
  gStates.back()->name = name;
  return gStates.back().get();
}

// What the CU received, collected by the watchdog as it goes (the engine's record is taken each time).
// The soak's own locks are critical sections on Windows: a contended std::mutex there keeps an event for
// the rest of its life, which the handle count would take for the library's.
using CSoakLock = platform::CRecursiveLock;
using CSoakHolder = std::lock_guard<CSoakLock>;
struct CReceived {
  CSoakLock m;
  uint64_t texts = 0;
  uint64_t outOfOrder = 0;
  uint64_t unexpected = 0;
  std::string firstProblem;
  std::map<std::string, int64_t> lastCounter;         // per key: the counter of its latest text
  std::map<std::string, std::string> sinceFinalDrop;  // per key: the latest text after the final drop
  int64_t finalFromMs = -1;                           // texts recorded from then on count as after it
};
CReceived gReceived;
CSoakLock gRunnerMutex;
sim::CSimRunner* gRunner = nullptr;

/// The resend key and order counter of a text the senders make ("K3,17#", "V,3,17#", "M,206#", "S3,x17#");
/// false for any other text. The counter is -1 where a key's texts carry none.
bool parseSent(const std::string& t, std::string& key, int64_t& counter) {
  int a = 0;
  long long c = 0;
  char tail = 0;
  if (std::sscanf(t.c_str(), "K%d,%lld%c", &a, &c, &tail) == 3 && tail == '#') {
    key = "K" + std::to_string(a);
  } else if (std::sscanf(t.c_str(), "V,%d,%lld%c", &a, &c, &tail) == 3 && tail == '#') {
    key = "V" + std::to_string(a) + "@--m";
  } else if (std::sscanf(t.c_str(), "S%d,x%lld%c", &a, &c, &tail) == 3 && tail == '#') {
    key = "S" + std::to_string(a);
  } else if (std::sscanf(t.c_str(), "M,%d%c", &a, &tail) == 2 && tail == '#') {
    key = "M" + std::to_string(a / 2) + "@--m";
    c = -1;
  } else {
    return false;
  }
  counter = c;
  return t == std::string(t.c_str());  // no embedded zero byte
}

void collectTexts() {
  std::vector<sim::CRecordedText> got;
  {
    CSoakHolder g(gRunnerMutex);
    if (!gRunner) return;
    got = gRunner->takeTexts();
  }
  CSoakHolder g(gReceived.m);
  for (const sim::CRecordedText& r : got) {
    ++gReceived.texts;
    if (r.text == "SMD,7#" || r.text == "VER?#") continue;
    std::string key;
    int64_t counter = 0;
    if (!parseSent(r.text, key, counter)) {
      if (gReceived.firstProblem.empty()) gReceived.firstProblem = "unexpected text \"" + r.text + "\"";
      ++gReceived.unexpected;
      continue;
    }
    if (counter >= 0) {
      auto it = gReceived.lastCounter.find(key);
      if (it != gReceived.lastCounter.end() && counter < it->second) {
        if (gReceived.firstProblem.empty()) {
          gReceived.firstProblem = r.text + " after counter " + std::to_string(it->second);
        }
        ++gReceived.outOfOrder;
      }
      gReceived.lastCounter[key] = std::max(counter, it == gReceived.lastCounter.end() ? counter : it->second);
    }
    if (gReceived.finalFromMs >= 0 && static_cast<int64_t>(r.atMs) >= gReceived.finalFromMs) {
      gReceived.sinceFinalDrop[key] = r.text;
    }
  }
}

using testsupport::handleCount;
using testsupport::threadCount;

using testsupport::describeHandles;
using testsupport::heapInUse;

void printFigures(std::FILE* out, double minutes);

/// Reports what every thread was doing and every thread's stack; then aborts.
[[noreturn]] void stuck(const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::fprintf(stderr, "\nsoak: WATCHDOG: ");
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "\nsoak: thread states at %lld ms:\n", static_cast<long long>(nowMs()));
  for (const auto& s : gStates) {
    const int64_t since = s->since.load();
    if (since >= 0) {
      std::fprintf(stderr, "  %-10s inside %s for %lld ms (%llu calls done)\n", s->name.c_str(), s->call.load(),
                   static_cast<long long>(nowMs() - since), static_cast<unsigned long long>(s->calls.load()));
    } else {
      std::fprintf(stderr, "  %-10s between calls, last %s (%llu calls done)\n", s->name.c_str(), s->call.load(),
                   static_cast<unsigned long long>(s->calls.load()));
    }
  }
  std::fprintf(stderr, "  worker     %llu poll cycles\n", static_cast<unsigned long long>(gWorkerCycles.load()));
  printFigures(stderr, static_cast<double>(nowMs() - gRunStartMs) / 60000.0);
  soak::printStacks();
  std::fflush(stderr);
  if (gHangWorker) std::_Exit(0);  // the hang was asked for: the watchdog did its job
  std::abort();
}

void sender(int t, CThreadState& st, std::map<std::string, std::string>& latest) {
  uint32_t c = 0;
  uint64_t seed = 0x2545F4914F6CDD1Dull * static_cast<uint64_t>(t + 1);
  while (!gStopSenders.load()) {
    ++c;
    int32_t tt = t;
    int32_t cc = static_cast<int32_t>(c);
    std::string text, key;
    int32_t rc = 0;
    switch (c % 4) {
      case 0: {
        CInCall in(st, "cuif_sendToCU");
        rc = cuif_sendToCU(ID_K, &tt, &cc, nullptr, nullptr);
        text = "K" + std::to_string(t) + "," + std::to_string(c) + "#";
        key = "K" + std::to_string(t);
        break;
      }
      case 1: {
        CInCall in(st, "cuif_sendToCU");
        rc = cuif_sendToCU(ID_V, &tt, &cc, nullptr, nullptr);
        text = "V," + std::to_string(t) + "," + std::to_string(c) + "#";
        key = "V" + std::to_string(t) + "@--m";
        break;
      }
      case 2: {
        int32_t m = 2 * (100 + t) + static_cast<int32_t>((c / 4) % 2);
        CInCall in(st, "cuif_sendToCU");
        rc = cuif_sendToCU(ID_M, &m, nullptr, nullptr, nullptr);
        text = "M," + std::to_string(m) + "#";
        key = "M" + std::to_string(100 + t) + "@--m";
        break;
      }
      default: {
        std::string s = "x" + std::to_string(c);
        CInCall in(st, "cuif_sendToCU");
        rc = cuif_sendToCU(ID_S, &tt, s.c_str(), nullptr, nullptr);
        text = "S" + std::to_string(t) + "," + s + "#";
        key = "S" + std::to_string(t);
        break;
      }
    }
    if (rc == 1) {
      latest[key] = text;
      gSent.fetch_add(1);
    } else {
      gRefused.fetch_add(1);
    }
    if (c % 1024 == 0) {
      CInCall in(st, "cuif_getCmdIdFromString");
      if (cuif_getCmdIdFromString("KT") != ID_K) gRefused.fetch_add(1);
    }
    // Bursts of 1 to 16 calls, 1 to 16 ms apart: at times more than the link can carry, so the queue
    // bound is reached, at times less.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    if ((seed >> 60) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1 + ((seed >> 32) & 15)));
  }
}

/// Trace lines taken, lines the trace said it dropped, and lines that were not whole trace lines.
std::atomic<uint64_t> gTraceLines{0}, gTraceDropped{0}, gTraceMalformed{0};
std::mutex gTraceProblemMutex;
std::string gTraceProblem;

/// Takes the trace kept in the process: every line must be a header or a timed line, whole, and the
/// "dropped" lines are added up. The readers rest half the time, so the buffer fills and drops lines.
void takeTrace(CThreadState& st) {
  static const std::string DROPPED = "\"kind\":\"dropped\",\"count\":";
  std::vector<char> buf(65536);
  for (;;) {
    int32_t n;
    {
      CInCall in(st, "cuif_getTrace");
      n = cuif_getTrace(buf.data(), static_cast<int32_t>(buf.size()));
    }
    if (n <= 0) return;
    const std::string lines(buf.data(), static_cast<size_t>(n));
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
      end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(at, end - at);
      gTraceLines.fetch_add(1);
      const bool shaped = !line.empty() && (line.rfind("{\"t\":", 0) == 0 || line.rfind("{\"kind\":\"header\",", 0) == 0) &&
                          line.back() == '}' && end < lines.size();
      if (!shaped) {
        if (gTraceMalformed.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> g(gTraceProblemMutex);
          gTraceProblem = line.substr(0, 200);
        }
      }
      const size_t d = line.find(DROPPED);
      if (d != std::string::npos) gTraceDropped.fetch_add(std::strtoull(line.c_str() + d + DROPPED.size(), nullptr, 10));
    }
  }
}

/// The newest lines of the error log the readers took, for a failure's message.
constexpr size_t KEPT_ERROR_LINES = 12;
CSoakLock gErrorLinesMutex;
std::deque<std::string> gLastErrorLines;

void keepErrorLines(const std::string& lines) {
  CSoakHolder g(gErrorLinesMutex);
  for (size_t at = 0, end; at < lines.size(); at = end + 1) {
    end = lines.find_first_of("\r\n", at);
    if (end == std::string::npos) end = lines.size();
    if (end == at) continue;
    gLastErrorLines.push_back(std::to_string(nowMs()) + " ms: " + lines.substr(at, std::min<size_t>(end - at, 300)));
    if (gLastErrorLines.size() > KEPT_ERROR_LINES) gLastErrorLines.pop_front();
  }
}

/// Takes the error log's lines and counts those that say a read found a message longer than a report.
void takeErrorLog(CThreadState& st) {
  static const std::string TOO_LONG = "recvCB: Read buffer too small (ERROR_MORE_DATA)";
  // Every way the library tells of reports or events it could not keep: the number before or after.
  static const struct {
    const char* text;
    bool numberBefore;
  } LOSSES[] = {{" oldest were lost", true}, {" oldest were dropped", true}, {"closed with ", false}};
  std::vector<char> buf(8192);
  for (;;) {
    int32_t n;
    {
      CInCall in(st, "cuif_getErrorLog");
      n = cuif_getErrorLog(buf.data(), static_cast<int32_t>(buf.size()));
    }
    if (n <= 0) return;
    const std::string lines(buf.data(), static_cast<size_t>(n));
    keepErrorLines(lines);
    for (size_t at = lines.find(TOO_LONG); at != std::string::npos; at = lines.find(TOO_LONG, at + 1)) {
      gTooLongLogged.fetch_add(1);
    }
    for (size_t from = 0, to; from < lines.size(); from = to + 1) {
      to = std::min(lines.find('\n', from), lines.size());
      const std::string line = lines.substr(from, to - from);
      if (line.find("action queue") != std::string::npos) continue;  // commands, not reports or events
      for (const auto& loss : LOSSES) {
        const size_t at = line.find(loss.text);
        if (at == std::string::npos) continue;
        size_t digits = at + (loss.numberBefore ? 0 : std::strlen(loss.text));
        if (loss.numberBefore) {
          while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
        }
        gLossesTold.fetch_add(std::strtoull(line.c_str() + digits, nullptr, 10));
      }
    }
  }
}

// The slow host: while the senders run, both readers leave the events alone for 5 s in every 10, so the
// event queue fills and its trims run; link up and link lost must still all be read. A poll cycle may take
// at most MAX_CYCLE_MS, even while the CU reads nothing: the reads and the events wait for it. A cycle takes
// about 0.5 s at worst here; the margin is for two sanitized soaks side by side on two cores, and a cycle
// held by senders or a stalled CU took many seconds.
constexpr int64_t MAX_CYCLE_MS = 2500;
std::atomic<int64_t> gLongestCycleMs{0};
bool readersResting() { return gLinkStable.load() && !gStopSenders.load() && nowMs() % 10000 < 5000; }

void reader(CThreadState& st) {
  while (!gStopReaders.load()) {
    if (readersResting()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int32_t value = 0;
    int32_t code;
    {
      CInCall in(st, "cuif_getEvent");
      code = cuif_getEvent(value);
    }
    if (code == EV_NO_EVENT) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      continue;
    }
    if (gEvents.fetch_add(1) % 64 == 0) takeTrace(st);
    if (code == EV_LINK_UP && value == 0) gLinkUps.fetch_add(1);
    if (code == EV_LINK_LOST) gLinkLost.fetch_add(1);
    if (code == EV_INFO && ((value >> 16) & 0xFF) == PARTING_INFO) {
      const uint32_t n = static_cast<uint32_t>(value & 0xFFFF);
      if (n >= gPartingFrom.load() && n < gPartingTo.load()) gPartingSeen.fetch_add(1);
    }
    if (code == EV_ERROR_LOGGED) {
      gErrorsLogged.fetch_add(1);
      takeErrorLog(st);
    }
  }
}

constexpr size_t REPORT_BYTES = 61;
/// Bytes the library reads from the pipe at a time, and the longest message a flood sends: longer, so that
/// a read finds a message it cannot hold already waiting, and has to read on for the rest.
constexpr uint32_t READ_BYTES = 4096;
constexpr uint32_t FLOOD_LONGEST = 5000;

/// The misbehaving CU: a drop every 2 to 4 s, a stall every 3 to 6 s, bursts, bad reports, and floods of
/// messages of any size from empty to longer than a read, back to back, each now and then cut short by a
/// drop while the pipe still holds some of them; and every 4 to 8 s parting words, 20 to 200 numbered
/// reports that all go into the pipe before the CU hangs up with the host's commands unread, while the
/// host's reader lags behind. Each one must be decoded, or the loss told: a report the host lost without
/// a word is a failure.
void chaos(sim::CSimRunner& cu, CThreadState& st) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto rnd = [&](uint32_t lo, uint32_t hi) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return lo + static_cast<uint32_t>(seed % (hi - lo + 1));
  };
  int64_t now = nowMs();
  int64_t nextDrop = now + rnd(2000, 4000), nextStall = now + rnd(3000, 6000);
  int64_t nextBurst = now + rnd(300, 1000), nextBad = now + rnd(100, 400), nextFlood = now + rnd(500, 1500);
  int64_t nextParting = now + rnd(4000, 8000), partingCheckAt = -1;
  uint32_t partingNumber = 1, partingCount = 0;
  uint64_t lossesBefore = 0;
  static const char* const BURSTS[] = {"*", "C,130", "C,60", "O,1,3", "CMP,1", "PUL,1,1", "E,5", "INFO,1,2,5,17"};
  while (!gStopChaos.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CInCall in(st, "the CU's test interface");
    now = nowMs();
    // The readers must have been awake since the words' end was told: a check that falls in their rest,
    // or before they have caught up after it, waits for the next waking half.
    const bool readersCaughtUp = now % 10000 >= 6000;
    if (partingCheckAt >= 0 && now >= partingCheckAt && readersCaughtUp) {
      // Long enough for the reconnection and the decoding.
      const uint64_t seen = gPartingSeen.load();
      if (seen < partingCount) {
        gPartingsShort.fetch_add(1);
        const uint64_t told = gLossesTold.load() - lossesBefore;
        if (partingCount - seen > told && gPartingProblem.empty()) {
          gPartingProblem = std::to_string(seen) + " of " + std::to_string(partingCount) +
                            " parting words were decoded, and the losses told meanwhile come to " +
                            std::to_string(told);
        }
      }
      partingCheckAt = -1;
      gPartingTo.store(0);
    }
    // In the readers' waking half of their period, once they have caught up with what their rest left
    // (and its losses have been told), so that none of the words waits in a full event queue for them.
    const int64_t phase = now % 10000;
    if (partingCheckAt < 0 && now >= nextParting && phase >= 6000 && phase < 6400) {
      partingCount = rnd(20, 200);
      if (partingNumber + partingCount > 0xFFFF) partingNumber = 1;
      gPartingSeen.store(0);
      gPartingFrom.store(partingNumber);
      gPartingTo.store(partingNumber + partingCount);
      lossesBefore = gLossesTold.load();
      // The host's reader lags behind (a loaded machine) and the CU reads nothing meanwhile: the words all
      // wait in the host's socket when the CU hangs up with the host's commands unread.
      if (READER_LAGS) gFaults->failNext(platform::Sys::Recv, EAGAIN, 0);
      for (uint32_t i = 0; i < partingCount; ++i, ++partingNumber) {
        const std::string text = "0,INFO,1," + std::to_string(PARTING_INFO) + "," + std::to_string(partingNumber / 256) +
                                 "," + std::to_string(partingNumber % 256);
        std::vector<uint8_t> report(REPORT_BYTES, 0);
        std::copy(text.begin(), text.end(), report.begin() + 1);
        cu.sendRaw(std::move(report));
      }
      // All of them in the pipe, then the hang-up at once; one cut short by a stall is not counted.
      bool allSent = cu.waitUntil([](const sim::CSimEngine& e) { return e.framesWaiting() == 0; }, 1500);
      // Every other time the CU stays, and the connection ends on the host's side instead: its reader,
      // catching up, fails a read with the words still in its socket, which its close then discards. The
      // CU, in this process too, reads nothing meanwhile, so the failure is the host's.
      const bool readFails = READER_LAGS && gPartings.load() % 2 == 1;
      if (readFails) {
        cu.stallFor(300);
        const uint64_t failedBefore = gFaults->failures(platform::Sys::Recv);
        gFaults->failNext(platform::Sys::Recv, EIO);
        allSent = allSent && testsupport::waitFor([&] { return gFaults->failures(platform::Sys::Recv) > failedBefore; },
                                                  1000, std::chrono::milliseconds(1));
        if (allSent) gPartingReadFailures.fetch_add(1);
      } else {
        // The host's writes wait too, so that only its reader, once it catches up, finds the hang-up.
        if (READER_LAGS) gFaults->failNext(platform::Sys::Send, EAGAIN, 0);
        cu.dropFor(rnd(50, 300));
        gDrops.fetch_add(1);
        cu.waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, 1000);
      }
      gFaults->heal(platform::Sys::Recv);
      gFaults->heal(platform::Sys::Send);
      if (allSent) {
        gPartings.fetch_add(1);
        gPartingWords.fetch_add(partingCount);
        partingCheckAt = nowMs() + 2000;
      } else {
        gPartingTo.store(0);
      }
      nextParting = now + rnd(4000, 8000);
    }
    if (now >= nextDrop) {
      const uint32_t dropMs = rnd(50, 800);
      cu.dropFor(dropMs);
      gDrops.fetch_add(1);
      nextDrop = now + rnd(2000, 4000);
      // Half the floods are sent while the peer is away: the CU sends them the moment the library is back,
      // so its first reads on the new connection find messages already waiting.
      if (rnd(0, 1) == 0) nextFlood = std::min(nextFlood, now + rnd(0, dropMs));
    }
    if (now >= nextStall) {
      cu.stallFor(rnd(200, 2000));
      gStalls.fetch_add(1);
      nextStall = now + rnd(3000, 6000);
    }
    if (now >= nextBurst) {
      cu.burst(BURSTS[rnd(0, sizeof BURSTS / sizeof BURSTS[0] - 1)], rnd(20, 400));
      gBursts.fetch_add(1);
      nextBurst = now + rnd(300, 1000);
    }
    if (now >= nextBad) {
      switch (rnd(0, 3)) {
        case 0:
          cu.sendMalformed();
          gMalformed.fetch_add(1);
          break;
        case 1:
          cu.sendEmpty();
          gEmpty.fetch_add(1);
          break;
        case 2:
          cu.sendOversized(rnd(62, FLOOD_LONGEST));
          gOversized.fetch_add(1);
          gLongSent.fetch_add(1);
          break;
        default: {
          std::vector<uint8_t> raw(rnd(0, 80));
          for (uint8_t& b : raw) b = static_cast<uint8_t>(rnd(0, 255));
          if (raw.size() > REPORT_BYTES) gLongSent.fetch_add(1);
          cu.sendRaw(std::move(raw));
          gRaw.fetch_add(1);
          break;
        }
      }
      nextBad = now + rnd(100, 400);
    }
    if (now >= nextFlood) {
      const uint32_t count = rnd(20, 200);
      for (uint32_t i = 0; i < count; ++i) {
        // Empty ones and ones longer than a read in good measure, whatever the uniform sizes give.
        const uint32_t kind = rnd(0, 3);
        const uint32_t len = kind == 0 ? 0 : kind == 1 ? rnd(READ_BYTES + 1, FLOOD_LONGEST) : rnd(1, FLOOD_LONGEST);
        std::vector<uint8_t> raw(len);
        for (uint8_t& b : raw) b = static_cast<uint8_t>(rnd(0, 255));
        if (len > REPORT_BYTES) gLongSent.fetch_add(1);
        cu.sendRaw(std::move(raw));
      }
      gFloods.fetch_add(1);
      gFloodMessages.fetch_add(count);
      if (rnd(0, 2) == 0) nextDrop = std::min(nextDrop, now + rnd(50, 500));
      nextFlood = now + rnd(1000, 3000);
    }
  }
}

/// Checks progress every 100 ms, samples the queues and collects what the CU received.
void watchdog() {
  uint64_t lastCycles = gWorkerCycles.load();
  int64_t lastChange = nowMs();
  while (!gStopWatchdog.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = nowMs();
    const uint64_t cycles = gWorkerCycles.load();
    if (cycles != lastCycles || !gLinkStable.load()) {
      lastCycles = cycles;
      lastChange = now;
    } else if (now - lastChange > STUCK_MS) {
      stuck("the worker made no poll cycle for %lld ms", static_cast<long long>(now - lastChange));
    }
    for (const auto& s : gStates) {
      const int64_t since = s->since.load();
      if (since >= 0 && now - since > STUCK_MS) {
        stuck("%s has been inside %s for %lld ms", s->name.c_str(), s->call.load(),
              static_cast<long long>(now - since));
      }
    }
    if (gLinkStable.load()) {
      gPeakHeap.store(std::max(gPeakHeap.load(), heapInUse()));
      CManikinLink* link = CRuntime::getInstance().link();
      // Sampled only when free: a lock held for good is a stuck call to report, not a wait of the watchdog's.
      if (link->getLock()->try_lock()) {
        gMaxActions.store(std::max(gMaxActions.load(), link->actionQueue.size()));
        gMaxEvents.store(std::max(gMaxEvents.load(), link->eventQueue.size()));
        link->getLock()->unlock();
      }
    }
    collectTexts();
  }
}

std::string definitions(const std::string& socketPath) {
  return "[TARGET]\nname=Korvan\nvid=pipe\npid=" + socketPath +
         "\ncmd_cnt=4\n"
         "[COMMANDS]\n"
         "cmd_000_name=KT\ncmd_000_id=20\ncmd_000_fmt=K<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
         "cmd_001_name=VT\ncmd_001_id=21\ncmd_001_fmt=V,<arg0>,<arg1>\ncmd_001_arg0_type=int\ncmd_001_arg1_type=int\n"
         "cmd_002_name=MT\ncmd_002_id=22\ncmd_002_fmt=M,<arg0>\ncmd_002_arg0_type=int\n"
         "cmd_003_name=ST\ncmd_003_id=23\ncmd_003_fmt=S<arg0>,<arg1>\ncmd_003_arg0_type=int\n"
         "cmd_003_arg1_type=char_string\n" +
         (gFastPacing ? "[LINK]\npacing=fast\n" : "");
}

std::unique_ptr<sim::CSimRunner> startCU(const std::string& socketPath) {
  sim::CSimOptions options;
  sim::CSimOptions::forModel("korvan", options);
  options.heartbeatMs = 200;
  std::string err;
  auto cu = sim::CSimRunner::start(options, {}, err);
  if (!cu || !cu->listen(socketPath, err)) {
    std::fprintf(stderr, "soak: cannot start the simulated CU: %s\n", err.c_str());
    std::exit(1);
  }
  return cu;
}

/// Polls pred every 10 ms for up to ms.
bool waitFor(const std::function<bool()>& pred, int64_t ms) {
  return testsupport::waitFor(pred, static_cast<uint32_t>(ms), std::chrono::milliseconds(10));
}

void printFigures(std::FILE* out, double minutes) {
  CSoakHolder g(gReceived.m);
  std::fprintf(out,
               "soak: %.2f min; reconnections survived %llu (drops %llu, link lost %llu); commands sent %llu, "
               "refused %llu; events read %llu (error lines %llu); texts at the CU %llu, out of order %llu, "
               "unexpected %llu; CU bursts %llu, stalls %llu, malformed %llu, empty %llu, oversized %llu, raw %llu, "
               "floods %llu (%llu messages), longer than a report %llu (logged %llu); "
               "ends after parting words %llu (%llu by a failed read of ours; %llu words, %llu short with the loss told); "
               "worker cycles %llu; largest action queue %zu, event queue %zu; trace lines %llu (dropped %llu, "
               "malformed %llu)\n",
               minutes, static_cast<unsigned long long>(gLinkUps.load() ? gLinkUps.load() - 1 : 0),
               static_cast<unsigned long long>(gDrops.load()), static_cast<unsigned long long>(gLinkLost.load()),
               static_cast<unsigned long long>(gSent.load()), static_cast<unsigned long long>(gRefused.load()),
               static_cast<unsigned long long>(gEvents.load()), static_cast<unsigned long long>(gErrorsLogged.load()),
               static_cast<unsigned long long>(gReceived.texts), static_cast<unsigned long long>(gReceived.outOfOrder),
               static_cast<unsigned long long>(gReceived.unexpected), static_cast<unsigned long long>(gBursts.load()),
               static_cast<unsigned long long>(gStalls.load()), static_cast<unsigned long long>(gMalformed.load()),
               static_cast<unsigned long long>(gEmpty.load()), static_cast<unsigned long long>(gOversized.load()),
               static_cast<unsigned long long>(gRaw.load()), static_cast<unsigned long long>(gFloods.load()),
               static_cast<unsigned long long>(gFloodMessages.load()), static_cast<unsigned long long>(gLongSent.load()),
               static_cast<unsigned long long>(gTooLongLogged.load()), static_cast<unsigned long long>(gPartings.load()),
               static_cast<unsigned long long>(gPartingReadFailures.load()), static_cast<unsigned long long>(gPartingWords.load()), static_cast<unsigned long long>(gPartingsShort.load()),
               static_cast<unsigned long long>(gWorkerCycles.load()),
               gMaxActions.load(), gMaxEvents.load(), static_cast<unsigned long long>(gTraceLines.load()),
               static_cast<unsigned long long>(gTraceDropped.load()), static_cast<unsigned long long>(gTraceMalformed.load()));
}

int gFailures = 0;
void fail(const std::string& what) {
  std::fprintf(stderr, "soak: FAILED: %s\n", what.c_str());
  ++gFailures;
}

/// What the link, the worker and the CU were doing, for a failure about the link: the link's state as the
/// worker's last cycle left it, the newest error lines, the worker's cycles then and now, and the CU's side.
void describeLink(const char* when, uint64_t cyclesBefore, sim::CSimRunner& cu) {
  static const char* const STATES[] = {"closed", "opening", "up", "lost"};
  static const char* const READS[] = {"idle", "in flight", "finished", "failed"};
  const int state = gLinkStateSeen.load(), read = gReadStatusSeen.load();
  std::fprintf(stderr,
               "soak:   link %s: state %s, read %s, device open %d, %zu actions queued; last cycle ended at %lld ms "
               "(now %lld ms); worker cycles %llu before the wait, %llu after\n",
               when, state >= 0 && state < 4 ? STATES[state] : "?", read >= 0 && read < 4 ? READS[read] : "?",
               gDeviceOpenSeen.load(), gActionsSeen.load(), static_cast<long long>(gLastCycleEndMs.load()),
               static_cast<long long>(nowMs()), static_cast<unsigned long long>(cyclesBefore),
               static_cast<unsigned long long>(gWorkerCycles.load()));
  std::fprintf(stderr, "soak:   the CU: %s\n", cu.describe().c_str());
  // The error lines not yet taken by a reader come first, so the newest are all here.
  std::vector<char> buf(8192);
  for (int32_t n; (n = cuif_getErrorLog(buf.data(), static_cast<int32_t>(buf.size()))) > 0;) {
    keepErrorLines(std::string(buf.data(), static_cast<size_t>(n)));
  }
  CSoakHolder g(gErrorLinesMutex);
  std::fprintf(stderr, "soak:   the newest error lines:\n");
  for (const std::string& line : gLastErrorLines) std::fprintf(stderr, "soak:     %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--hang-worker") {  // shows the watchdog at work: the worker's 20th cycle never ends
      gHangWorker = true;
      --i;
      continue;
    }
    if (opt == "--fast") {
      gFastPacing = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) opt.clear();
    char* end = nullptr;
    double v = std::strtod(argv[i + 1], &end);
    if (!end || *end || v <= 0 || (opt != "--seconds" && opt != "--minutes")) {
      std::fprintf(stderr, "usage: %s [--seconds N | --minutes N] [--hang-worker] [--fast]\n", argv[0]);
      return 2;
    }
    seconds = opt == "--minutes" ? v * 60 : v;
  }
  soak::allowStackDump();
  platform::CScopedFaultTable faults;  // fails nothing unless told; outlives every cuif_exit
  gFaults = &faults;

  const std::string dir = testsupport::tempDir();
  const std::string socketPath = testsupport::pipeAddress(dir);
  // The error log's copy into a pipe nobody reads: a copy that waits on its target shows as a stuck call.
  testsupport::copyErrorLogIntoAStalledPipe(dir);
  // The library prints two diagnostics of its write path on standard output; under this load they come
  // by the thousand, so they go to a file and are counted. The figures go to standard error.
  const std::string diagnostics = dir + "/stdout.txt";
  if (!std::freopen(diagnostics.c_str(), "w", stdout)) {
    std::fprintf(stderr, "soak: cannot redirect standard output\n");
    return 1;
  }
  std::printf("soak: the library's diagnostics\n");  // stdout's buffer exists before the counts below
  std::fflush(stdout);
  // So does standard error's: msvcrt (as Wine runs it) allocates a buffer of 4096 bytes at the first
  // write to an unbuffered stream and keeps it, and the first figures, a minute into the run, would
  // otherwise count it as the library's.
  std::fprintf(stderr, "soak: %.0f s under load\n", seconds);
  const std::string ini = testsupport::writeFile(dir, "soak.ini", definitions(socketPath));
  setWorkerPollForTesting([](CManikinLink& link) {
    const int64_t start = nowMs();
    link.poll();
    if (gLinkStable.load()) gLongestCycleMs.store(std::max(gLongestCycleMs.load(), nowMs() - start));
    gLinkStateSeen.store(link.linkState);
    gReadStatusSeen.store(CLinkProbe::readStatus(link));
    gDeviceOpenSeen.store(link.deviceOpen);
    {
      platform::CLockHolder g(*link.getLock());
      gActionsSeen.store(link.actionQueue.size());
    }
    gLastCycleEndMs.store(nowMs());
    if (gWorkerCycles.fetch_add(1) == 20 && gHangWorker && gLinkStable.load()) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  });
  CThreadState* mainState = stateFor("main");
  for (int t = 0; t < SENDERS; ++t) stateFor("sender " + std::to_string(t));
  for (int r = 0; r < READERS; ++r) stateFor("reader " + std::to_string(r));
  CThreadState* chaosState = stateFor("CU chaos");

  // A first session, a second long under the same load, sets up what lives for the process (the
  // definitions, per-thread state, and on Windows the event a std::mutex keeps once it has been waited
  // for), so the counts below compare like with like.
  // The trace kept in the process, on for the whole run: its buffer lives as long as the process.
  if (cuif_enableTrace(1 << 20) != 1) {
    std::fprintf(stderr, "soak: cuif_enableTrace failed\n");
    return 1;
  }
  {
    auto cu = startCU(socketPath);
    if (cuif_init(ini.c_str()) != 1) {
      std::fprintf(stderr, "soak: cuif_init failed\n");
      return 1;
    }
    cu->waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, 20000);
    std::vector<std::map<std::string, std::string>> ignored(SENDERS);
    std::vector<std::thread> warm;
    for (int r = 0; r < READERS; ++r) warm.emplace_back(reader, std::ref(*gStates[1 + SENDERS + r]));
    for (int t = 0; t < SENDERS; ++t) warm.emplace_back(sender, t, std::ref(*gStates[1 + t]), std::ref(ignored[t]));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    gStopSenders.store(true);
    gStopReaders.store(true);
    for (auto& t : warm) t.join();
    cuif_exit();
    gStopSenders.store(false);
    gStopReaders.store(false);
    for (auto* n : {&gSent, &gRefused, &gEvents, &gLinkUps, &gLinkLost, &gErrorsLogged, &gWorkerCycles, &gTooLongLogged,
                    &gTraceLines, &gTraceDropped, &gTraceMalformed}) {
      n->store(0);
    }
  }
  std::thread dog(watchdog);
  const size_t threads0 = threadCount();
  const size_t fds0 = handleCount();
  const std::string fdsAtStart = describeHandles();
  const size_t heap0 = heapInUse();

  auto cu = startCU(socketPath);
  {
    CSoakHolder g(gRunnerMutex);
    gRunner = cu.get();
  }
  {
    CInCall in(*mainState, "cuif_init");
    if (cuif_init(ini.c_str()) != 1) {
      std::fprintf(stderr, "soak: cuif_init failed\n");
      return 1;
    }
  }
  gLinkStable.store(true);

  std::vector<std::map<std::string, std::string>> latest(SENDERS);
  std::vector<std::thread> senders, readers;
  for (int r = 0; r < READERS; ++r) readers.emplace_back(reader, std::ref(*gStates[1 + SENDERS + r]));
  for (int t = 0; t < SENDERS; ++t) senders.emplace_back(sender, t, std::ref(*gStates[1 + t]), std::ref(latest[t]));
  std::thread misbehave(chaos, std::ref(*cu), std::ref(*chaosState));

  gRunStartMs.store(nowMs());
  const int64_t end = nowMs() + static_cast<int64_t>(seconds * 1000);
  int64_t nextReport = nowMs() + 60000;
  while (nowMs() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (nowMs() >= nextReport) {
      printFigures(stderr, static_cast<double>(nowMs() - gRunStartMs) / 60000.0);
      nextReport += 60000;
    }
  }

  // The end: senders first, then the CU behaves, and one last drop must bring the latest texts back.
  const int64_t runEndMs = nowMs();
  gStopSenders.store(true);
  for (auto& t : senders) t.join();
  gStopChaos.store(true);
  misbehave.join();
  if (!gPartingProblem.empty()) fail(gPartingProblem);
  if (READER_LAGS && seconds >= 60 && gPartings.load() == 0) fail("the CU never hung up after its parting words");
  cu->stallFor(0);
  if (!waitFor(
          [] {
            CManikinLink* link = CRuntime::getInstance().link();
            platform::CLockHolder g(*link->getLock());
            return link->actionQueue.empty();
          },
          30000)) {
    fail("the action queue did not drain after the senders stopped");
  }
  uint32_t connections0 = 0;
  cu->inspect([&](const sim::CSimEngine& e) { connections0 = e.connections(); });
  constexpr uint32_t FINAL_DROP_MS = 300;
  {
    CSoakHolder g(gReceived.m);
    gReceived.finalFromMs = cu->nowMs() + FINAL_DROP_MS;
  }
  const uint64_t cyclesAtDrop = gWorkerCycles.load();
  const int64_t finalDropAtMs = nowMs();
  const std::string cuAtDrop = cu->describe();
  cu->dropFor(FINAL_DROP_MS);
  gDrops.fetch_add(1);
  if (!cu->waitUntil([&](const sim::CSimEngine& e) { return e.connections() > connections0; }, 30000)) {
    fail("no reconnection after the final drop");
    std::fprintf(stderr, "soak:   the final drop came at %lld ms; the CU then: %s\n", static_cast<long long>(finalDropAtMs),
                 cuAtDrop.c_str());
    describeLink("30 s after the final drop", cyclesAtDrop, *cu);
  }
  std::map<std::string, std::string> expected;
  for (const auto& m : latest) expected.insert(m.begin(), m.end());
  auto missing = [&] {
    std::vector<std::string> out;
    CSoakHolder g(gReceived.m);
    for (const auto& [key, text] : expected) {
      auto it = gReceived.sinceFinalDrop.find(key);
      if (it == gReceived.sinceFinalDrop.end() || it->second != text) {
        out.push_back(key + " wants " + text + " has " +
                      (it == gReceived.sinceFinalDrop.end() ? std::string("nothing") : it->second));
      }
    }
    return out;
  };
  if (!waitFor([&] { return missing().empty(); }, 30000)) {
    for (const std::string& m : missing()) fail("after the last reconnection the CU lacks the latest text: " + m);
  }
  if (expected.size() != 4u * SENDERS) fail("only " + std::to_string(expected.size()) + " keys were sent");

  // One link up to begin with and one after each loss: a trim that took one would leave them unequal.
  if (!waitFor([] { return gLinkUps.load() == gLinkLost.load() + 1; }, 30000)) {
    fail("link events went missing: " + std::to_string(gLinkUps.load()) + " link up, " +
         std::to_string(gLinkLost.load()) + " link lost read");
  }
  gStopReaders.store(true);
  for (auto& t : readers) t.join();
  gLinkStable.store(false);
  {
    CInCall in(*mainState, "cuif_exit");
    cuif_exit();
  }
  collectTexts();
  {
    CSoakHolder g(gRunnerMutex);
    gRunner = nullptr;
    cu.reset();
  }

  if (gMaxActions.load() > QUEUE_LIMIT) fail("the action queue grew past its bound");
  if (gMaxEvents.load() > QUEUE_LIMIT) fail("the event queue grew past its bound");
  if (gLongestCycleMs.load() > MAX_CYCLE_MS) {
    fail("a poll cycle took " + std::to_string(gLongestCycleMs.load()) + " ms: the reads and the events waited");
  }
  {
    CSoakHolder g(gReceived.m);
    if (gReceived.outOfOrder || gReceived.unexpected) fail("the CU received texts out of order or unexpected: " +
                                                          gReceived.firstProblem);
  }
  // Each such line stands for one message longer than a report; more lines than messages means reads of
  // other messages (empty ones, say) were told as too long.
  if (gTooLongLogged.load() > gLongSent.load()) {
    fail(std::to_string(gTooLongLogged.load()) + " reads were logged as longer than a report, but the CU was given only " +
         std::to_string(gLongSent.load()) + " such messages");
  }
  if (gRefused.load() != 0) fail(std::to_string(gRefused.load()) + " host calls were refused");
  if (gTraceLines.load() == 0) fail("no trace line was taken");
  if (gTraceMalformed.load() != 0) {
    std::lock_guard<std::mutex> g(gTraceProblemMutex);
    fail(std::to_string(gTraceMalformed.load()) + " trace lines were not whole, the first: " + gTraceProblem);
  }
  if (gLinkUps.load() < 2) fail("no reconnection was seen");
  if (!waitFor([&] { return threadCount() == threads0; }, 5000)) {
    fail("threads: " + std::to_string(threads0) + " before, " + std::to_string(threadCount()) +
         " after");
  }
  if (!waitFor([&] { return testsupport::handlesBackTo(fds0); }, 5000)) {
    fail("descriptors: " + std::to_string(fds0) + " before, " + std::to_string(handleCount()) +
         " after: " + describeHandles() + " (at the start: " + fdsAtStart + ")");
  }
  // The soak's own records go first, so that what is left is the library's.
  {
    CSoakHolder g(gReceived.m);
    std::map<std::string, int64_t>().swap(gReceived.lastCounter);
    std::map<std::string, std::string>().swap(gReceived.sinceFinalDrop);
  }
  {
    CSoakHolder g(gErrorLinesMutex);
    std::deque<std::string>().swap(gLastErrorLines);
  }
  std::vector<std::map<std::string, std::string>>().swap(latest);
  std::vector<std::thread>().swap(senders);
  std::vector<std::thread>().swap(readers);
  std::map<std::string, std::string>().swap(expected);
  const size_t heap1 = heapInUse();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr size_t HEAP_SLACK = 4 * 1024;  // an exact count of live bytes
#else
  constexpr size_t HEAP_SLACK = 64 * 1024;  // the allocator's own bookkeeping moves too
#endif
  if (heap1 > heap0 + HEAP_SLACK) {
    fail("heap: " + std::to_string(heap0) + " bytes in use before, " + std::to_string(heap1) + " after");
  }
  if (gPeakHeap.load() > heap0 + HEAP_GROWTH_LIMIT) {
    fail("heap: " + std::to_string(heap0) + " bytes in use before, up to " + std::to_string(gPeakHeap.load()) +
         " during the run");
  }
  gStopWatchdog.store(true);
  dog.join();
  std::fflush(stdout);
  size_t diagnosticLines = 0;
  if (std::FILE* f = std::fopen(diagnostics.c_str(), "r")) {
    for (int ch; (ch = std::fgetc(f)) != EOF;) diagnosticLines += ch == '\n';
    std::fclose(f);
  }
  printFigures(stderr, static_cast<double>(runEndMs - gRunStartMs) / 60000.0);
  std::fprintf(stderr, "soak: longest poll cycle %lld ms\n", static_cast<long long>(gLongestCycleMs.load()));
  std::fprintf(stderr, "soak: %zu diagnostic lines on standard output; threads %zu, descriptors %zu, heap %zu -> %zu bytes (at most %zu while running); %s\n",
               diagnosticLines > 0 ? diagnosticLines - 1 : 0, threads0, fds0, heap0, heap1, gPeakHeap.load(),
               gFailures ? "FAILED" : "passed");
  return gFailures ? 1 : 0;
}
