// Figures of the running link, tried as a host would: the simulated CU listening on the `pipe` transport,
// the library driven through its C API, and a plain client of the same kind of socket, measured in the
// same run (mostly in the same seconds, against a CU of its own), as the reference.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "decoders/korvan_decoder.h"
#include "link/link.h"
#include "report_mix.h"
#include "figures.h"
#include "figures/os.h"
#include "sim/sim_runner.h"
#include "platform/msgsock.h"

namespace figures {

namespace {

constexpr int32_t PING_ID = 1;
constexpr double CAP_MS = 3000;  // a sample waits no longer than this

std::unique_ptr<sim::CSimRunner> startCU(const std::string& socket, uint32_t heartbeatMs, uint32_t reportIntervalMs = 1) {
  sim::CSimOptions options;
  sim::CSimOptions::forModel("korvan", options);
  options.heartbeatMs = heartbeatMs;
  options.reportIntervalMs = reportIntervalMs;
  std::string err;
  auto runner = sim::CSimRunner::start(options, {}, err);
  if (!runner || !runner->listen(socket, err)) {
    std::fprintf(stderr, "cuif_figures: simulated CU at %s: %s\n", socket.c_str(), err.c_str());
    return nullptr;
  }
  return runner;
}

std::string writeDefinitions(const std::string& dir, const std::string& socket, bool fast) {
  const std::string path = dir + (fast ? "/fast.ini" : "/default.ini");
  std::ofstream f(path);
  f << "[TARGET]\nname=Korvan\nvid=pipe\npid=" << socket << "\ncmd_cnt=1\n[COMMANDS]\n"
    << "cmd_000_name=PING\ncmd_000_id=" << PING_ID << "\ncmd_000_fmt=PING,<arg0>\ncmd_000_arg0_type=int\n";
  if (fast) f << "[LINK]\npacing=fast\n";
  return path;
}

const char* modeName(bool fast) { return fast ? "fast" : "default"; }

/// Pops events until one with code (and, when value >= 0, that value) arrives; its time in ms, or capMs.
double waitEvent(int32_t code, Clock::time_point since, double capMs, int32_t wantValue = -1) {
  for (;;) {
    int32_t value = 0;
    const int32_t got = cuif_getEvent(value);
    if (got == code && (wantValue < 0 || value == wantValue)) return msSince(since);
    if (got == EV_NO_EVENT || got == 0) {
      if (msSince(since) >= capMs) return capMs;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
}

void drainEvents() {
  int32_t value = 0;
  while (cuif_getEvent(value) != EV_NO_EVENT) {
  }
}

/// Waits until the CU has recorded text; the time since `since` in ms, or capMs.
double waitText(sim::CSimRunner& cu, const std::string& text, Clock::time_point since, double capMs) {
  bool got = cu.waitUntil(
      [&](const sim::CSimEngine& e) {
        const auto& t = e.texts();
        for (size_t i = t.size(), seen = 0; i > 0 && seen < 64; --i, ++seen) {
          if (t[i - 1].text == text) return true;
        }
        return false;
      },
      static_cast<uint32_t>(capMs));
  return got ? msSince(since) : capMs;
}

size_t textCount(sim::CSimRunner& cu) {
  size_t n = 0;
  cu.inspect([&](const sim::CSimEngine& e) { n = e.texts().size(); });
  return n;
}

/// One running library: definitions (re)read for the mode, cuif_init, and (with a CU) the link up.
struct CSession {
  CSession(const std::string& dir, const std::string& socket, bool fast, bool waitForLink = true) {
    CCommandRegistry::getInstance().resetForTesting();
    const std::string ini = writeDefinitions(dir, socket, fast);
    const auto t = Clock::now();
    ok = cuif_init(ini.c_str()) == 1;
    initMs = msSince(t);
    if (ok && waitForLink) {
      linkUpMs = waitEvent(EV_LINK_UP, t, 10000, 0);
      ok = linkUpMs < 10000;
    }
  }
  ~CSession() { cuif_exit(); }
  bool ok = false;
  double initMs = 0;
  double linkUpMs = 0;
};

/// The reference: a plain client of a CU's socket, one report per message, no pacing of its own.
struct CPlainClient {
  explicit CPlainClient(const std::string& socket) {
    std::string err;
    for (int i = 0; i < 200 && h == msgsock::NO_HANDLE; ++i) {
      h = msgsock::connectTo(socket, err);
      if (h == msgsock::NO_HANDLE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~CPlainClient() { msgsock::closeHandle(h); }
  CPlainClient(const CPlainClient&) = delete;
  CPlainClient& operator=(const CPlainClient&) = delete;
  /// Reads one message, waiting up to waitMs; its payload, or empty.
  std::string receive(int waitMs) {
    msgsock::WaitItem item;
    item.h = h;
    item.read = true;
    msgsock::waitAny(&item, 1, waitMs);
    uint8_t buf[61] = {};
    size_t full = 0;
    std::string err;
    if (msgsock::receiveMessage(h, buf, sizeof buf, full, err) != msgsock::Io::Done) return {};
    return std::string(reinterpret_cast<const char*>(buf + 1), strnlen(reinterpret_cast<const char*>(buf + 1), 60));
  }
  /// Sends one text in a report of its own, waiting while the socket is full.
  bool send(const std::string& text) {
    uint8_t report[61] = {};
    std::memcpy(report + 1, text.data(), std::min<size_t>(text.size(), 60));
    for (;;) {
      std::string err;
      const msgsock::Io io = msgsock::sendMessage(h, report, sizeof report, err);
      if (io == msgsock::Io::Done) return true;
      if (io != msgsock::Io::WouldBlock) return false;
      msgsock::WaitItem item;
      item.h = h;
      item.write = true;
      msgsock::waitAny(&item, 1, 100);
    }
  }
  msgsock::Handle h = msgsock::NO_HANDLE;
};

bool waitConnected(sim::CSimRunner& cu) {
  return cu.waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, 5000);
}

std::mt19937 gRandom(12);  // fixed: the same gaps every run
std::mutex gRandomLock;

int randomMs(int maxMs) {
  std::lock_guard<std::mutex> g(gRandomLock);
  return std::uniform_int_distribution<int>(0, maxMs)(gRandom);
}

using os::currentThreadId;
using os::residentMB;
using os::threadIds;

void threadCost(int tid, double& cpuMs, long& switches) {
  if (!os::threadCost(tid, cpuMs, switches)) cpuMs = 0;
}

void threadsCost(const std::vector<int>& ids, double& cpuMs, long& switches) {
  cpuMs = 0;
  switches = 0;
  for (int id : ids) {
    double c;
    long w;
    threadCost(id, c, w);
    cpuMs += c;
    switches = w < 0 || switches < 0 ? -1 : switches + w;
  }
}

/// A thread that stops when told, or when its wait is up: for the loops of the references.
struct CStopFlag {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  /// Waits up to ms; true when told to stop.
  bool waitFor(int ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return stop; });
  }
  void set() {
    {
      std::lock_guard<std::mutex> g(m);
      stop = true;
    }
    cv.notify_all();
  }
  bool isSet() {
    std::lock_guard<std::mutex> g(m);
    return stop;
  }
};

/// What a child process measured: its "figure KEY VALUE" and "sample KEY VALUE" lines (the library prints
/// its own lines on the same output; ours are told apart by their first word).
struct CChildOutput {
  std::map<std::string, double> figures;
  std::map<std::string, std::vector<double>> samples;
};

CChildOutput childResults(FILE* p) {
  CChildOutput out;
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char key[64];
    double value = 0;
    if (std::sscanf(line, "figure %63s %lf", key, &value) == 2) out.figures[key] = value;
    if (std::sscanf(line, "sample %63s %lf", key, &value) == 2) out.samples[key].push_back(value);
  }
  os::finishChild(p);
  return out;
}

/// A child process of this program in a directory of its own under dir, started now and read later.
FILE* startChildIn(const std::string& dir, const std::string& kind, const std::string& sub, const std::string& args = "") {
  const std::string childDir = dir + "/" + sub;
  std::error_code ec;
  std::filesystem::create_directory(childDir, ec);
  return os::startChild(selfPath(), "--child " + kind + " " + os::quoted(childDir) + (args.empty() ? "" : " " + args));
}

// ---------------------------------------------------------------------------------------------------
// Latency. The CU's only messages are its heartbeats, "*", at the stated rate (injected by the bench on
// a fixed beat, the CU's own timer off, so that each one's send time is known): a pure stream. Each
// one's event latency is from its injection to the host's cuif_getEvent of its EV_VERSION_END. Meanwhile
// the host sends commands at random times, one at a time, as a host does: a random pause, a command,
// its arrival at the CU. The plain client runs the same in the same seconds, against a CU of its own.

struct CLatencies {
  std::vector<double> command, event;
};

/// The k-th arrival belongs to the k-th injection.
std::vector<double> matched(const std::vector<Clock::time_point>& sent, const std::vector<Clock::time_point>& got) {
  std::vector<double> out;
  for (size_t i = 0; i < sent.size(); ++i) {
    out.push_back(i < got.size() ? std::min(CAP_MS, std::chrono::duration<double, std::milli>(got[i] - sent[i]).count())
                                 : CAP_MS);
  }
  return out;
}

/// One run: ours (in the mode) and the plain client in the same window of windowMs, which goes on (up to
/// LATENCY_WINDOW_CAP_MS) until ours has minSamples command samples.
constexpr double LATENCY_WINDOW_CAP_MS = 120000;
void latencyRun(const std::string& dir, int rate, bool fast, int windowMs, size_t minSamples, CLatencies& ours,
                CLatencies& ref) {
  const std::string ourSocket = os::socketAddress(dir, "cu"), refSocket = os::socketAddress(dir, "plain");
  auto ourCU = startCU(ourSocket, 0);
  auto refCU = startCU(refSocket, 0);
  if (!ourCU || !refCU) return;
  CSession session(dir, ourSocket, fast);
  if (!session.ok) return;
  CPlainClient client(refSocket);
  if (!waitConnected(*refCU)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the link's start-up texts are through
  drainEvents();
  client.receive(0);

  std::atomic<bool> streaming{true};
  std::atomic<bool> open{true};  // the window: cleared once ours has its samples
  std::vector<Clock::time_point> ourSent, refSent, ourGot, refGot;
  std::mutex sentLock;
  const auto start = Clock::now();
  const double endCapMs = LATENCY_WINDOW_CAP_MS + CAP_MS;  // no loop outlasts this
  std::thread stream([&] {
    const auto beat = std::chrono::microseconds(1000000 / rate);
    for (auto next = start; open; next += beat) {
      std::this_thread::sleep_until(next);
      std::lock_guard<std::mutex> g(sentLock);
      ourSent.push_back(Clock::now());
      ourCU->inject("*");
      refSent.push_back(Clock::now());
      refCU->inject("*");
    }
  });
  // The host's event loop: a heartbeat ends in EV_VERSION_END; a version reply (its EV_CONTACT carries
  // a character) ends the same way and is skipped.
  std::thread ourEvents([&] {
    bool version = false;
    while (msSince(start) < endCapMs) {
      int32_t value = 0;
      const int32_t code = cuif_getEvent(value);
      if (code == EV_CONTACT && value != 0) version = true;
      if (code == EV_VERSION_END) {
        if (!version) ourGot.push_back(Clock::now());
        version = false;
      }
      if (code == EV_NO_EVENT) {
        size_t sent;
        {
          std::lock_guard<std::mutex> g(sentLock);
          sent = ourSent.size();
        }
        if (!streaming && ourGot.size() >= sent) break;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  });
  std::thread refEvents([&] {
    while (msSince(start) < endCapMs) {
      const std::string m = client.receive(5);
      if (m.size() >= 2 && m.compare(m.size() - 2, 2, ",*") == 0) refGot.push_back(Clock::now());
      if (m.empty() && !streaming) {
        std::lock_guard<std::mutex> g(sentLock);
        if (refGot.size() >= refSent.size()) break;
      }
    }
  });
  std::thread refCommands([&] {
    for (int i = 0; open; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(randomMs(20)));
      const std::string text = "PING," + std::to_string(i) + "#";
      const auto t = Clock::now();
      client.send(text);
      ref.command.push_back(waitText(*refCU, text, t, CAP_MS));
    }
  });
  // Ours, on this thread: pauses up to 200 ms for the default link (its cycle is up to 200 ms long),
  // 20 ms for the fast one, so that the send times fall anywhere in the link's cycle.
  for (int32_t i = 0; msSince(start) < windowMs || (ours.command.size() < minSamples && msSince(start) < LATENCY_WINDOW_CAP_MS);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(randomMs(fast ? 20 : 200)));
    const std::string text = "PING," + std::to_string(i) + "#";
    const auto t = Clock::now();
    cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
    ours.command.push_back(waitText(*ourCU, text, t, CAP_MS));
  }
  open = false;
  stream.join();
  streaming = false;
  refCommands.join();
  ourEvents.join();
  refEvents.join();
  ours.event = matched(ourSent, ourGot);
  ref.event = matched(refSent, refGot);
}

/// The default link's latency runs need minutes each for P99_SAMPLES commands (a command waits up to a
/// cycle of 200 ms), so each runs in a process of its own, all at once, beside the other groups.
constexpr int LATENCY_RATES[] = {1, 10, 50};
int latencyWindowMs(int rate) { return rate == 1 ? 6000 : 4000; }

int latencyChild(const std::string& dir, int rate) {
  CLatencies ours, ref;
  latencyRun(dir, rate, false, latencyWindowMs(rate), P99_SAMPLES, ours, ref);
  if (ours.command.empty()) return 1;
  auto print = [](const char* key, const std::vector<double>& v) {
    for (double x : v) std::printf("sample %s %.4f\n", key, x);
  };
  print("command", ours.command);
  print("event", ours.event);
  print("refcommand", ref.command);
  print("refevent", ref.event);
  std::fflush(stdout);
  return 0;
}

/// The default runs' children, by rate, and the rows they fill in.
std::map<int, std::vector<FILE*>> gDefaultLatency;
std::map<int, size_t> gDefaultLatencyRow;  // the command row; the event row follows it

void startDefaultLatencies(const std::string& dir) {
  for (int rate : LATENCY_RATES) {
    for (int run = 0; run < RUNS; ++run) {
      gDefaultLatency[rate].push_back(
          startChildIn(dir, "latency", "latency" + std::to_string(rate) + "-" + std::to_string(run), std::to_string(rate)));
    }
  }
}

void latencyRows(CTable& table, size_t at, const std::string& mode, const std::vector<std::vector<double>>& ourCommand,
                 const std::vector<std::vector<double>>& ourEvent, const std::vector<std::vector<double>>& refCommand,
                 const std::vector<std::vector<double>>& refEvent) {
  table.at(at) = {"command latency `cuif_sendToCU` → CU, CU at " + mode, latencies(ourCommand, CAP_MS),
                  latencies(refCommand, CAP_MS) + " (plain client)", medianP50(ourCommand) / medianP50(refCommand)};
  table.at(at + 1) = {"event latency CU → `cuif_getEvent`, a pure stream of " + mode, latencies(ourEvent, CAP_MS),
                      latencies(refEvent, CAP_MS) + " (plain client)", medianP50(ourEvent) / medianP50(refEvent)};
}

/// The fast rows, measured here; the default rows' places, filled in by finishDefaultLatencies.
void latencyFigures(CTable& table, const std::string& dir) {
  table.section("Latency (the CU's heartbeats at the given rate are all it sends; commands at random times, one at a "
                "time; samples capped at 3 s; the default link's runs at once in processes of their own beside the "
                "idle, start-and-stop and tracing groups, each until it has " + std::to_string(P99_SAMPLES) + " commands)");
  for (int rate : LATENCY_RATES) {
    const std::string at = std::to_string(rate) + " msg/s, ";
    gDefaultLatencyRow[rate] = table.add({"command latency `cuif_sendToCU` → CU, CU at " + at + "default", "no result from its runs", "", 0});
    table.add({"event latency CU → `cuif_getEvent`, a pure stream of " + at + "default", "no result from its runs", "", 0});
    std::vector<std::vector<double>> ourCommand, ourEvent, refCommand, refEvent;
    for (int run = 0; run < RUNS; ++run) {
      CLatencies ours, ref;
      latencyRun(dir, rate, true, latencyWindowMs(rate), 0, ours, ref);
      ourCommand.push_back(ours.command);
      ourEvent.push_back(ours.event);
      refCommand.push_back(ref.command);
      refEvent.push_back(ref.event);
    }
    const size_t fastRow = table.add({});
    table.add({});
    latencyRows(table, fastRow, at + "fast", ourCommand, ourEvent, refCommand, refEvent);
  }
}

void finishDefaultLatencies(CTable& table) {
  for (auto& [rate, children] : gDefaultLatency) {
    std::vector<std::vector<double>> ourCommand, ourEvent, refCommand, refEvent;
    for (FILE* child : children) {
      CChildOutput got = childResults(child);
      if (got.samples["command"].empty()) continue;
      ourCommand.push_back(got.samples["command"]);
      ourEvent.push_back(got.samples["event"]);
      refCommand.push_back(got.samples["refcommand"]);
      refEvent.push_back(got.samples["refevent"]);
    }
    if (!ourCommand.empty() && gDefaultLatencyRow.count(rate)) {
      latencyRows(table, gDefaultLatencyRow[rate], std::to_string(rate) + " msg/s, default", ourCommand, ourEvent,
                  refCommand, refEvent);
    }
  }
  gDefaultLatency.clear();
}

// ---------------------------------------------------------------------------------------------------
// Inbound.

/// Pops events until `expected` of code arrived, or none came for quietMs (or, before the first, capMs);
/// the arrival times in ms since the first.
std::vector<double> arrivals(int32_t code, size_t expected, double quietMs, double capMs, double stopAfterMs = 1e300) {
  std::vector<double> out;
  const auto start = Clock::now();
  Clock::time_point first{}, last = start;
  while (out.size() < expected) {
    int32_t value = 0;
    const int32_t got = cuif_getEvent(value);
    if (got == code) {
      const auto now = Clock::now();
      if (out.empty()) first = now;
      out.push_back(std::chrono::duration<double, std::milli>(now - first).count());
      last = now;
      if (out.back() >= stopAfterMs) break;
    } else if (got == EV_NO_EVENT || got == 0) {
      if (out.empty() ? msSince(start) >= capMs : msSince(last) >= quietMs) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  return out;
}

/// The plain client's arrivals of messages ending in suffix, likewise.
std::vector<double> plainArrivals(CPlainClient& client, const std::string& suffix, size_t expected, double quietMs) {
  std::vector<double> out;
  Clock::time_point first{};
  while (out.size() < expected) {
    const std::string m = client.receive(static_cast<int>(out.empty() ? CAP_MS : quietMs));
    if (m.empty()) break;
    if (m.size() < suffix.size() || m.compare(m.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const auto now = Clock::now();
    if (out.empty()) first = now;
    out.push_back(std::chrono::duration<double, std::milli>(now - first).count());
  }
  return out;
}

/// Reports per second between fromMs and toMs of the arrivals (toMs 0: up to the last).
double ratePerSecond(const std::vector<double>& at, double fromMs = 0, double toMs = 0) {
  if (at.size() < 2) return 0;
  if (toMs <= 0) return static_cast<double>(at.size() - 1) / (std::max(at.back(), 1e-3) / 1000);
  const auto n = std::count_if(at.begin(), at.end(), [&](double t) { return t >= fromMs && t < toMs; });
  return static_cast<double>(n) / ((toMs - fromMs) / 1000);
}

/// Keeps the CU's outbox topped up until `total` one-event messages have been queued, so that an
/// uncapped CU sends as fast as the socket takes for longer than one outbox lasts.
void feed(sim::CSimRunner& cu, const std::string& body, uint64_t total, const std::atomic<bool>& stop) {
  uint64_t queued = 0, sent0 = 0;
  cu.inspect([&](const sim::CSimEngine& e) { sent0 = e.framesSent(); });
  while (queued < total && !stop) {
    uint64_t sent = 0;
    cu.inspect([&](const sim::CSimEngine& e) { sent = e.framesSent() - sent0; });
    const uint64_t waiting = queued - std::min(queued, sent);
    const uint64_t room = waiting < sim::CSimEngine::OUTBOX_LIMIT ? sim::CSimEngine::OUTBOX_LIMIT - waiting : 0;
    if (room > 0) queued += cu.burst(body, static_cast<uint32_t>(std::min<uint64_t>(room, total - queued)));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The row of the default link's sustained pace, filled in from the default burst's run, and the plain
// client's rate at the same CU pacing.
size_t gSustainedRow = SIZE_MAX;
double gCappedReference = 0;

void inboundFigures(CTable& table, const std::string& dir) {
  table.section("Inbound (the CU sends one-event messages; its link paced at 1 report/ms, or uncapped: as fast as "
                "the socket takes)");
  const std::string socket = os::socketAddress(dir, "cu"), plainSocket = os::socketAddress(dir, "plain");
  constexpr int UNCAPPED = 40000;
  CRuns refCapped, refUncapped, defaultRamp, fastCapped, fastUncapped;
  for (int run = 0; run < RUNS; ++run) {
    for (uint32_t interval : {1u, 0u}) {
      auto cu = startCU(plainSocket, 0, interval);
      if (!cu) return;
      CPlainClient client(plainSocket);
      waitConnected(*cu);
      std::atomic<bool> stop{false};
      const size_t count = interval ? 2000 : UNCAPPED;
      std::thread feeder([&] { feed(*cu, "BAT,1", count, stop); });
      const auto at = plainArrivals(client, ",BAT,1", count, 1000);
      stop = true;
      feeder.join();
      (interval ? refCapped : refUncapped).add(ratePerSecond(at));
    }
    {
      // The default link's first seconds of a long burst: the short-sleep end of the worker's sleep ramp.
      // The sleeps then grow by one poll cycle a pass to 100 ms and start at 0 again, about every half
      // minute under a burst, so the sustained pace is taken over whole ramps, from the default burst.
      auto cu = startCU(socket, 0);
      CSession session(dir, socket, false);
      if (session.ok) {
        drainEvents();
        cu->burst("BAT,1", 4000);
        const auto at = arrivals(EV_BATTERY, 4000, 3000, CAP_MS, 3000);
        defaultRamp.add(ratePerSecond(at, 0, 3000));
      }
    }
    for (uint32_t interval : {1u, 0u}) {
      auto cu = startCU(socket, 0, interval);
      CSession session(dir, socket, true);
      if (!session.ok) continue;
      drainEvents();
      std::atomic<bool> stop{false};
      const size_t count = interval ? 2000 : UNCAPPED;
      std::thread feeder([&] { feed(*cu, "BAT,1", count, stop); });
      const auto at = arrivals(EV_BATTERY, count, 1000, CAP_MS);
      stop = true;
      feeder.join();
      (interval ? fastCapped : fastUncapped).add(ratePerSecond(at));
    }
  }
  const std::string capped = " (plain client; the USB full-speed limit is 1000)";
  gSustainedRow = table.add({"sustained inbound, default, over a whole burst of 4096 (the default burst's runs below)",
                             "no result (the burst group gives it)", spread(refCapped, "reports/s") + capped, 0});
  gCappedReference = refCapped.median();
  table.add({"inbound, default, the first 3 s of a burst (the worker's sleeps still short: each pass sleeps as long "
             "as the one before took, growing to 100 ms, then 0 again)",
             spread(defaultRamp, "reports/s"), spread(refCapped, "reports/s") + capped,
             defaultRamp.median() / refCapped.median()});
  table.add({"sustained inbound, fast (2000 reports)", spread(fastCapped, "reports/s"), spread(refCapped, "reports/s") + capped,
             fastCapped.median() / refCapped.median()});
  table.add({"sustained inbound, fast, CU uncapped (" + std::to_string(UNCAPPED) + " reports)", spread(fastUncapped, "reports/s"),
             spread(refUncapped, "reports/s") + " (plain client, CU uncapped)", fastUncapped.median() / refUncapped.median()});
}

// A burst from a CU that cannot be held back, as a USB device cannot: what the host's side does not take
// at once is lost at the CU. The reference is a plain client that reads as it comes.
constexpr uint32_t BURST = 4096;

/// The CU's frames so far, sent or lost, and those lost.
std::pair<uint64_t, uint64_t> burstFrames(sim::CSimRunner& cu) {
  uint64_t n = 0, lost = 0;
  cu.inspect([&](const sim::CSimEngine& e) {
    n = e.framesSent() + e.framesLost();
    lost = e.framesLost();
  });
  return {n, lost};
}

/// After a burst: waits until the CU has sent or lost all of it; how many it lost.
double burstLost(sim::CSimRunner& cu, std::pair<uint64_t, uint64_t> before) {
  cu.waitUntil([&](const sim::CSimEngine& e) { return e.framesSent() + e.framesLost() >= before.first + BURST; }, 20000);
  return static_cast<double>(burstFrames(cu).second - before.second);
}

void burstRun(const std::string& dir, bool fast, CRuns& lost, CRuns& got, CRuns& seconds) {
  const std::string socket = os::socketAddress(dir, "cu");
  auto cu = startCU(socket, 0);
  if (!cu) return;
  CSession session(dir, socket, fast);
  if (!session.ok) return;
  drainEvents();
  cu->setHoldBack(false);
  const auto before = burstFrames(*cu);
  const auto t = Clock::now();
  cu->burst("BAT,1", BURST);
  // The default link hands on what its ring took at its own pace: wait while events keep coming.
  const auto at = arrivals(EV_BATTERY, BURST, fast ? 2000 : 10000, CAP_MS);
  seconds.add(msSince(t) / 1000);
  got.add(static_cast<double>(at.size()));
  lost.add(burstLost(*cu, before));
}

/// The default link's runs, each in a process of its own: one takes minutes, so the RUNS of them run at
/// once beside the other groups (their workers are asleep nearly all the time). Started before them, read
/// by burstFigures.
std::vector<FILE*> startDefaultBursts(const std::string& dir) {
  std::vector<FILE*> out;
  for (int run = 0; run < RUNS; ++run) out.push_back(startChildIn(dir, "burst", "burst" + std::to_string(run)));
  return out;
}

int burstChild(const std::string& dir) {
  CRuns lost, got, seconds;
  burstRun(dir, false, lost, got, seconds);
  if (seconds.values.empty()) return 1;
  std::printf("figure lost %.0f\nfigure got %.0f\nfigure seconds %.3f\n", lost.median(), got.median(), seconds.median());
  std::fflush(stdout);
  return 0;
}

// The default burst's row, its reference, and the reference's time; filled in by finishDefaultBursts.
size_t gDefaultBurstRow = SIZE_MAX;
std::string gBurstReference;
double gBurstReferenceSeconds = 0;

void burstFigures(CTable& table, const std::string& dir) {
  table.section("Burst of 4096 at 1 report/ms from a CU that is not held back (what the host does not take at once "
                "is lost at the CU)");
  const std::string plainSocket = os::socketAddress(dir, "plain");
  CRuns refLost, refSeconds, refGot, fastLost, fastGot, fastSeconds;
  for (int run = 0; run < RUNS; ++run) {
    {
      auto cu = startCU(plainSocket, 0);
      if (!cu) return;
      CPlainClient client(plainSocket);
      waitConnected(*cu);
      cu->setHoldBack(false);
      const auto before = burstFrames(*cu);
      const auto t = Clock::now();
      cu->burst("BAT,1", BURST);
      const auto at = plainArrivals(client, ",BAT,1", BURST, 1000);
      refSeconds.add(msSince(t) / 1000);
      refGot.add(static_cast<double>(at.size()));
      refLost.add(burstLost(*cu, before));
    }
    burstRun(dir, true, fastLost, fastGot, fastSeconds);
  }
  const std::string ref = spread(refLost, "lost") + "; " + spread(refGot, "received") + " in " + spread(refSeconds, "s") +
                          " (plain client reading as it comes)";
  table.add({"burst of 4096, fast", spread(fastLost, "lost at the CU") + "; " + spread(fastGot, "events") + " in " +
                                        spread(fastSeconds, "s"),
             ref, fastSeconds.median() / refSeconds.median()});
  gBurstReference = ref;
  gBurstReferenceSeconds = refSeconds.median();
  gDefaultBurstRow = table.add({"burst of 4096, default", "no result from its runs", ref, 0});
}

void finishDefaultBursts(CTable& table, const std::vector<FILE*>& children) {
  CRuns dLost, dGot, dSeconds, dRate;
  for (FILE* child : children) {
    auto d = childResults(child).figures;
    if (d.size() != 3 || d["seconds"] <= 0) continue;
    dLost.add(d["lost"]);
    dGot.add(d["got"]);
    dSeconds.add(d["seconds"]);
    dRate.add(d["got"] / d["seconds"]);
  }
  if (dSeconds.values.empty() || gDefaultBurstRow == SIZE_MAX) return;
  if (gSustainedRow != SIZE_MAX) {
    CRow& row = table.at(gSustainedRow);
    row.ours = spread(dRate, "reports/s") + " (" + spread(dGot, "") + " in " + spread(dSeconds, "s") + ")";
    row.ratio = gCappedReference > 0 ? dRate.median() / gCappedReference : 0;
  }
  table.at(gDefaultBurstRow) = {
      "burst of 4096, default (" + std::to_string(dSeconds.values.size()) +
          " runs at once, each in a process of its own beside the idle, start-and-stop and tracing groups: its "
          "delivery takes minutes)",
      spread(dLost, "lost at the CU") + " (the ring takes them); " + spread(dGot, "events") + ", delivered over " +
          spread(dSeconds, "s"),
      gBurstReference, gBurstReferenceSeconds > 0 ? dSeconds.median() / gBurstReferenceSeconds : 0};
}

// ---------------------------------------------------------------------------------------------------
// 1000 commands queued at once.

/// Waits until the CU has received nothing new for 500 ms; the time of its last new text since t, in s.
double quietAfter(sim::CSimRunner& cu, Clock::time_point t) {
  size_t last = textCount(cu);
  auto quietSince = Clock::now();
  double lastAt = 0;
  while (msSince(quietSince) < 500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t now = textCount(cu);
    if (now != last) {
      last = now;
      quietSince = Clock::now();
      lastAt = msSince(t) / 1000;
    }
  }
  return lastAt;
}

size_t pingsSince(sim::CSimRunner& cu, size_t before, std::string* firstText = nullptr) {
  size_t pings = 0;
  cu.inspect([&](const sim::CSimEngine& e) {
    for (size_t i = before; i < e.texts().size(); ++i) {
      if (e.texts()[i].text.rfind("PING,", 0) != 0) continue;
      if (pings++ == 0 && firstText) *firstText = e.texts()[i].text;
    }
  });
  return pings;
}

void queuedFigures(CTable& table, const std::string& dir) {
  table.section("1000 commands queued at once");
  const std::string socket = os::socketAddress(dir, "cu"), plainSocket = os::socketAddress(dir, "plain");
  CRuns refGot, refSeconds;
  struct Mode {
    CRuns accepted, got, errors, seconds;
    std::string first;
  } modes[2];
  for (int run = 0; run < RUNS; ++run) {
    {
      auto cu = startCU(plainSocket, 0);
      if (!cu) return;
      CPlainClient client(plainSocket);
      waitConnected(*cu);
      const size_t before = textCount(*cu);
      const auto t = Clock::now();
      for (int i = 0; i < 1000; ++i) client.send("PING," + std::to_string(i) + "#");
      refSeconds.add(quietAfter(*cu, t));
      refGot.add(static_cast<double>(pingsSince(*cu, before)));
    }
    for (bool fast : {false, true}) {
      Mode& m = modes[fast];
      auto cu = startCU(socket, 0);
      CSession session(dir, socket, fast);
      if (!session.ok) continue;
      drainEvents();
      const size_t before = textCount(*cu);
      int accepted = 0;
      const auto t = Clock::now();
      for (int i = 0; i < 1000; ++i) accepted += cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
      m.seconds.add(quietAfter(*cu, t));
      int errors = 0;
      int32_t value = 0;
      for (int32_t code = cuif_getEvent(value); code != EV_NO_EVENT; code = cuif_getEvent(value)) errors += code == EV_ERROR_LOGGED;
      m.accepted.add(accepted);
      m.errors.add(errors);
      m.got.add(static_cast<double>(pingsSince(*cu, before, &m.first)));
    }
  }
  for (bool fast : {false, true}) {
    const Mode& m = modes[fast];
    table.add({std::string("1000 × `cuif_sendToCU` at once, ") + modeName(fast),
               spread(m.accepted, "returned 1") + "; the CU got " + spread(m.got, "") + " (first " + m.first + ") in " +
                   spread(m.seconds, "s") + "; error lines (1147): " + spread(m.errors, ""),
               "the CU got " + spread(refGot, "") + " in " + spread(refSeconds, "s") +
                   " (plain client, one text a report, waiting while the socket is full)",
               m.got.median() / refGot.median()});
  }
}

// ---------------------------------------------------------------------------------------------------
// Idle: the library's threads over a window, beside a plain client doing the same job in the same window
// on a thread of its own: retrying its connect once a second with no device, else waiting on its socket.

/// Wake-ups need the system's count of a thread's context switches, which Windows does not give.
std::string wakeText(const CRuns& wakes) {
  if (!os::countsSwitches()) return "wake-ups/s not measurable here (no per-thread count of context switches)";
  return spread(wakes, "wake-ups/s");
}

/// Wine counts a thread's time in ticks of 10 ms: less than one tick in the window reads as none.
std::string cpuText(const CRuns& cpu) {
  if (os::underWine() && cpu.max() == 0) return "under 0.5 % of a core (Wine counts thread time in 10 ms ticks)";
  return spread(cpu, "% of a core");
}

void idleFigures(CTable& table, const std::string& dir) {
  table.section("Idle, the library's threads (worker and device reader) over 2 s");
  const std::string socket = os::socketAddress(dir, "cu"), plainSocket = os::socketAddress(dir, "plain");
  struct Case {
    const char* what;
    bool cu;
    uint32_t heartbeatMs;
  } cases[] = {{"no device", false, 0}, {"silent CU", true, 0}, {"CU with heartbeats (1/s)", true, 1000}};
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      CRuns cpu, wakes, refCpu, refWakes;
      for (int run = 0; run < RUNS; ++run) {
        std::unique_ptr<sim::CSimRunner> cu, refCU;
        if (c.cu) {
          cu = startCU(socket, c.heartbeatMs);
          refCU = startCU(plainSocket, c.heartbeatMs);
        }
        const std::set<int> before = threadIds();
        CSession session(dir, c.cu ? socket : os::socketAddress(dir, "nobody"), fast, c.cu);
        if (!session.ok) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<int> library;  // the worker and the device library's reader, started by the library
        for (int id : threadIds()) {
          if (!before.count(id)) library.push_back(id);
        }
        CStopFlag stop;
        std::atomic<int> refTid{0};
        std::thread ref([&] {
          refTid = currentThreadId();
          if (!c.cu) {
            do {
              std::string err;
              msgsock::closeHandle(msgsock::connectTo(os::socketAddress(dir, "nobody"), err));
            } while (!stop.waitFor(1000));
            return;
          }
          CPlainClient client(plainSocket);
          while (!stop.isSet()) client.receive(1000);
        });
        while (refTid == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double cpu0, cpu1, rcpu0, rcpu1;
        long sw0, sw1, rsw0, rsw1;
        threadsCost(library, cpu0, sw0);
        threadsCost({refTid}, rcpu0, rsw0);
        const auto t = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        threadsCost(library, cpu1, sw1);
        threadsCost({refTid}, rcpu1, rsw1);
        const double wall = msSince(t);
        stop.set();
        ref.join();
        cpu.add(100 * (cpu1 - cpu0) / wall);
        wakes.add(static_cast<double>(sw1 - sw0) / (wall / 1000));
        refCpu.add(100 * (rcpu1 - rcpu0) / wall);
        refWakes.add(static_cast<double>(rsw1 - rsw0) / (wall / 1000));
        drainEvents();
      }
      table.add({std::string("idle, ") + c.what + ", " + modeName(fast),
                 cpuText(cpu) + ", " + wakeText(wakes),
                 cpuText(refCpu) + ", " + wakeText(refWakes) +
                     (c.cu ? " (plain client waiting on its socket, 1 s at a time)" : " (plain client retrying once a second)"),
                 refCpu.median() > 0 ? cpu.median() / refCpu.median() : 0});
    }
  }
}

/// A peer that accepts at a socket path and reads, but never sends: a CU that is silent on connect (the
/// simulated CU greets a new connection).
struct CSilentPeer {
  explicit CSilentPeer(const std::string& path) {
    std::string err;
    listener = msgsock::listenAt(path, err);
    if (listener == msgsock::NO_HANDLE) std::fprintf(stderr, "cuif_figures: silent peer at %s: %s\n", path.c_str(), err.c_str());
    thread = std::thread([this] { serve(); });
  }
  ~CSilentPeer() {
    stop = true;
    thread.join();
    msgsock::closeHandle(conn);
    msgsock::closeHandle(listener);
  }
  void serve() {
    while (!stop) {
      msgsock::WaitItem items[2];
      items[0].h = listener;
      items[0].read = true;
      items[1].h = conn;
      items[1].read = true;
      msgsock::waitAny(items, conn == msgsock::NO_HANDLE ? 1 : 2, 20);
      std::string err;
      if (items[0].readable) {
        msgsock::Handle h = msgsock::acceptFrom(listener, err);
        if (h != msgsock::NO_HANDLE) {
          msgsock::closeHandle(conn);  // one connection at a time, the newest
          conn = h;
        }
      }
      if (conn != msgsock::NO_HANDLE && items[1].readable) {
        uint8_t buf[61];
        size_t full = 0;
        while (true) {
          const msgsock::Io io = msgsock::receiveMessage(conn, buf, sizeof buf, full, err);
          if (io == msgsock::Io::Done) continue;
          if (io != msgsock::Io::WouldBlock) {
            msgsock::closeHandle(conn);
            conn = msgsock::NO_HANDLE;
          }
          break;
        }
      }
    }
  }
  msgsock::Handle listener = msgsock::NO_HANDLE, conn = msgsock::NO_HANDLE;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// ---------------------------------------------------------------------------------------------------
// Start and stop, beside a thread's create and join (what cuif_init and cuif_exit must at least do) and
// a plain client's connect to a listening CU (what a link-up must at least wait for).

void lifecycleFigures(CTable& table, const std::string& dir) {
  constexpr int ROUNDS = 10;
  table.section("Start and stop (" + std::to_string(ROUNDS) + " rounds a run)");
  const std::string socket = os::socketAddress(dir, "cu"), plainSocket = os::socketAddress(dir, "plain");
  std::vector<std::vector<double>> threadRef, connectRef;
  struct Mode {
    std::vector<std::vector<double>> init, up, silentUp, exit;
  } modes[2];
  for (int run = 0; run < RUNS; ++run) {
    std::vector<double> threads, connects;
    {
      auto cu = startCU(plainSocket, 1000);
      for (int round = 0; round < ROUNDS; ++round) {
        auto t = Clock::now();
        std::thread([] {}).join();
        threads.push_back(msSince(t));
        std::string err;
        t = Clock::now();
        msgsock::Handle h = msgsock::connectTo(plainSocket, err);
        connects.push_back(msSince(t));
        msgsock::closeHandle(h);
      }
    }
    threadRef.push_back(threads);
    connectRef.push_back(connects);
    for (bool fast : {false, true}) {
      Mode& m = modes[fast];
      for (bool silent : {false, true}) {
        std::unique_ptr<sim::CSimRunner> cu;
        std::unique_ptr<CSilentPeer> peer;
        if (silent) {
          peer = std::make_unique<CSilentPeer>(os::socketAddress(dir, "silent"));
        } else {
          cu = startCU(socket, 1000);
        }
        std::vector<double> init, up, exit;
        for (int round = 0; round < ROUNDS; ++round) {
          auto session = std::make_unique<CSession>(dir, silent ? os::socketAddress(dir, "silent") : socket, fast);
          if (!session->ok) break;
          init.push_back(session->initMs);
          up.push_back(session->linkUpMs);
          std::this_thread::sleep_for(std::chrono::milliseconds(37 * round % 150));  // anywhere in a cycle
          const auto t = Clock::now();
          session.reset();
          exit.push_back(msSince(t));
        }
        if (!silent) {
          m.init.push_back(init);
          m.up.push_back(up);
          m.exit.push_back(exit);
        } else {
          m.silentUp.push_back(up);
        }
      }
    }
  }
  const std::string threadText = latencies(threadRef) + " (a thread's create and join)";
  const std::string connectText = latencies(connectRef) + " (a plain client's connect)";
  for (bool fast : {false, true}) {
    const Mode& m = modes[fast];
    const std::string mode = modeName(fast);
    table.add({"`cuif_init`, " + mode, latencies(m.init), threadText, medianP50(m.init) / medianP50(threadRef)});
    table.add({"link up after `cuif_init`, CU with heartbeats (1/s), " + mode, latencies(m.up), connectText,
               medianP50(m.up) / medianP50(connectRef)});
    table.add({"link up after `cuif_init`, a peer silent on connect, " + mode, latencies(m.silentUp), connectText,
               medianP50(m.silentUp) / medianP50(connectRef)});
    table.add({"`cuif_exit`, " + mode, latencies(m.exit), threadText, medianP50(m.exit) / medianP50(threadRef)});
  }
}

// ---------------------------------------------------------------------------------------------------
// Host cost and memory.

/// cuif_sendToCU's host cost and the bare push's, in ns per call of one thread.
struct CSendCost {
  double oursNs = 0;
  double refNs = 0;
};

/// Holds threads until all of them have come, then runs `whenAll` once, before any goes on. A plain mutex
/// and condition variable: under mingw and Wine a run with std::barrier once hung, cause not found.
class CSliceBarrier {
 public:
  CSliceBarrier(int threads, std::function<void()> whenAll) : count(threads), whenAll(std::move(whenAll)) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> hold(m);
    const uint64_t mine = generation;
    if (++arrived == count) {
      whenAll();
      arrived = 0;
      ++generation;
      allCame.notify_all();
      return;
    }
    allCame.wait(hold, [&] { return generation != mine; });
  }

 private:
  std::mutex m;
  std::condition_variable allCame;
  const int count;
  int arrived = 0;
  uint64_t generation = 0;
  std::function<void()> whenAll;
};

/// Both costs taken in alternating slices on the same threads, the first of each pair of slices ours and
/// the reference by turns: a shared machine's load moves between its cores from one second to the next,
/// and two figures taken on threads of their own, one after the other, can differ by 2× with no change in
/// the code. The barrier between slices stamps the end of each.
CSendCost sendCostNs(int threads, int callsPerThread) {
  constexpr int PAIRS = 10;
  const int slice = callsPerThread / PAIRS;
  CBareQueue queue;
  double sliceMs[2] = {0, 0};  // ours, the reference
  Clock::time_point mark;
  int ended = -1;  // slices ended so far; -1 until the first starts
  // Slice j of pair j / 2: the pairs start with ours and the reference by turns.
  auto whose = [](int j) { return (j % 2) ^ (j / 2 % 2); };
  CSliceBarrier sync(threads, [&] {
    const auto now = Clock::now();
    if (ended >= 0) sliceMs[whose(ended)] += std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    ++ended;
  });
  auto work = [&] {
    sync.arriveAndWait();
    for (int j = 0; j < 2 * PAIRS; ++j) {
      const int from = j / 2 * slice;
      if (whose(j) == 0) {
        for (int i = from; i < from + slice; ++i) cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
      } else {
        for (int i = from; i < from + slice; ++i) queue.push(i);
      }
      sync.arriveAndWait();
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  const double calls = static_cast<double>(slice) * PAIRS;
  return {sliceMs[0] * 1e6 / calls, sliceMs[1] * 1e6 / calls};
}

void costFigures(CTable& table, const std::string& dir) {
  table.section("Host cost of `cuif_sendToCU` (CU connected, a tight loop of calls; ours and the reference in "
                "alternating slices on the same threads, 10 slices each a run)");
  const std::string socket = os::socketAddress(dir, "cu");
  for (bool fast : {false, true}) {
    auto cu = startCU(socket, 1000);
    CSession session(dir, socket, fast);
    if (!session.ok) continue;
    for (int threads : {1, 8}) {
      const int calls = 200000 / threads;
      CRuns ours, ref;
      for (int run = 0; run < RUNS; ++run) {
        const CSendCost cost = sendCostNs(threads, calls);
        ours.add(cost.oursNs);
        ref.add(cost.refNs);
        drainEvents();
      }
      table.add({"`cuif_sendToCU` host cost, " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : "") + ", " +
                     modeName(fast),
                 spread(ours, "ns/call"), spread(ref, "ns/call") + " (bare mutex + deque push, trimmed to 512)",
                 ours.median() / ref.median()});
    }
  }
}

/// The largest resident size seen, sampled every millisecond while it runs.
struct CPeakSampler {
  CPeakSampler() : thread([this] {
      while (!stop) {
        const double now = residentMB();
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }) {}
  double finish() {
    stop = true;
    thread.join();
    return std::max(peak.load(), residentMB());
  }
  std::atomic<bool> stop{false};
  std::atomic<double> peak{0};
  std::thread thread;
};

constexpr int TIGHT_LOOP = 1000000;

/// In a fresh process: the resident size of a host (`default`, `fast`) or of the plain client (`plain`)
/// connected to a CU, then its peak and its size after a tight loop of 10^6 texts.
int memoryChild(const std::string& kind, const std::string& dir) {
  const std::string socket = os::socketAddress(dir, "mem");
  auto cu = startCU(socket, 1000);
  if (!cu) return 1;
  double init = 0, peak = 0, after = 0;
  if (kind == "plain") {
    CPlainClient client(socket);
    waitConnected(*cu);
    client.receive(300);
    init = residentMB();
    CPeakSampler sampler;
    barePushNs(1, TIGHT_LOOP);
    peak = sampler.finish();
    after = residentMB();
  } else {
    CSession session(dir, socket, kind == "fast");
    if (!session.ok) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    init = residentMB();
    CPeakSampler sampler;
    for (int32_t i = 0; i < TIGHT_LOOP; ++i) cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
    peak = sampler.finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drainEvents();
    after = residentMB();
  }
  // The library prints its own lines on standard output; ours are told apart by their first word.
  std::printf("figure init %.3f\nfigure peak %.3f\nfigure after %.3f\n", init, peak, after);
  std::fflush(stdout);
  return 0;
}

std::map<std::string, double> runChild(const std::string& args) {
  return childResults(os::startChild(selfPath(), "--child " + args)).figures;
}

void memoryRows(CTable& table, const std::string& dir) {
  table.section("Memory (resident size; each run in a fresh process, with the simulated CU in it)");
  std::map<std::string, CRuns> init, peak, after;
  for (int run = 0; run < RUNS; ++run) {
    for (const char* kind : {"plain", "default", "fast"}) {
      auto got = runChild(std::string("memory ") + kind + " " + os::quoted(dir));
      if (got.size() != 3) continue;
      init[kind].add(got["init"]);
      peak[kind].add(got["peak"]);
      after[kind].add(got["after"]);
    }
  }
  for (bool fast : {false, true}) {
    const std::string kind = modeName(fast);
    table.add({"after `cuif_init`, CU connected, " + kind, spread(init[kind], "MB"),
               spread(init["plain"], "MB") + " (plain client connected)", init[kind].median() / init["plain"].median()});
  }
  for (bool fast : {false, true}) {
    const std::string kind = modeName(fast);
    table.add({"during and after a tight loop of 10^6 `cuif_sendToCU`, " + kind,
               "peak " + spread(peak[kind], "MB") + ", after " + spread(after[kind], "MB"),
               "peak " + spread(peak["plain"], "MB") + ", after " + spread(after["plain"], "MB") +
                   " (plain client connected, the same texts pushed on a bare mutex + deque trimmed to 512)",
               peak[kind].median() / peak["plain"].median()});
  }
}

}  // namespace

void memoryFigures(CTable& table, const std::string& dir) {
  if (wanted("memory")) memoryRows(table, dir);
  if (wanted("cost")) costFigures(table, dir);
}

int childFigures(int argc, char** argv) {
  if (argc == 3 && std::string(argv[0]) == "memory") return memoryChild(argv[1], argv[2]);
  if (argc == 2 && std::string(argv[0]) == "burst") return burstChild(argv[1]);
  if (argc == 3 && std::string(argv[0]) == "latency") return latencyChild(argv[1], static_cast<int>(std::strtol(argv[2], nullptr, 10)));
  std::fprintf(stderr, "cuif_figures --child: memory plain|default|fast DIR, burst DIR, or latency DIR RATE\n");
  return 2;
}

namespace {

/// The link's decode as it was before the trace: the reference of the hooks' cost, called as a function
/// of its own as the link's is.
[[gnu::noinline]] void decodeWithoutTrace(CManikinLink& link, CReportDecoder& decoder, uint8_t* report) {
  platform::CLockHolder hold(link.lock);
  decoder.processReport(report, link.eventQueue, &link.lock);
  link.trimEvents();
}

/// ns per report of each of two decodes over the Korvan mix, RUNS rounds taken in turn, so that neither
/// has the warmer machine.
template <class Ours, class Reference>
void decodeNs(Ours&& ours, Reference&& reference, CRuns& oursNs, CRuns& referenceNs) {
  const std::vector<benchmix::Report> reports = benchmix::makeReports(benchmix::KORVAN_MIX);
  constexpr int ROUND = 200000;
  auto time = [&](auto&& decode) {
    std::vector<benchmix::Report> work(reports);
    const auto t = Clock::now();
    for (int i = 0; i < ROUND; ++i) decode(work[static_cast<size_t>(i) % work.size()].data());
    return msSince(t) * 1e6 / ROUND;
  };
  for (int round = 0; round < RUNS; ++round) {
    oursNs.add(time(ours));
    referenceNs.add(time(reference));
  }
}

/// The reference of the traced runs: a plain client's reading thread, its CPU per report while the CU
/// sends it `count` one-event reports at 1 report/ms.
double plainCpuUsPerReport(const std::string& dir, int count) {
  const std::string socket = os::socketAddress(dir, "plain");
  auto cu = startCU(socket, 0);
  if (!cu) return 0;
  CPlainClient client(socket);
  waitConnected(*cu);
  double cpu0 = 0, cpu1 = 0;
  long sw = 0;
  const int tid = currentThreadId();
  threadsCost({tid}, cpu0, sw);
  cu->burst("BAT,1", static_cast<uint32_t>(count));
  const auto at = plainArrivals(client, ",BAT,1", static_cast<size_t>(count), 1000);
  threadsCost({tid}, cpu1, sw);
  return (cpu1 - cpu0) * 1000 / std::max<double>(1, static_cast<double>(at.size()));
}

/// CPU of the library's threads per report, and what arrived, while the CU sends `count` one-event
/// reports at 1 report/ms to a fast-paced link; with a trace file, its lines and the lines dropped.
struct CTracedRun {
  bool ok = false;
  double cpuUsPerReport = 0;
  double reportsPerSecond = 0;
  int events = 0;
  size_t inLines = 0;
  size_t lines = 0;
  long dropped = 0;
};

CTracedRun tracedRun(const std::string& dir, const std::string& tracePath, int count) {
  CTracedRun run;
  const std::string socket = os::socketAddress(dir, "traced");
  if (tracePath.empty()) {
    os::setEnv("CUIF_TRACE", nullptr);
  } else {
    std::remove(tracePath.c_str());
    os::setEnv("CUIF_TRACE", tracePath.c_str());
  }
  {
    auto cu = startCU(socket, 0);
    if (!cu) return run;
    const std::set<int> before = threadIds();
    CSession session(dir, socket, true);
    os::setEnv("CUIF_TRACE", nullptr);
    if (!session.ok) return run;
    std::vector<int> library;  // the worker, the device reader, and the trace's writer when it runs
    for (int id : threadIds()) {
      if (!before.count(id)) library.push_back(id);
    }
    auto cpu = [&] {
      double total = 0;
      for (int id : library) {
        double c;
        long w;
        threadCost(id, c, w);
        total += c;
      }
      return total;
    };
    drainEvents();
    const double cpu0 = cpu();
    cu->burst("BAT,1", static_cast<uint32_t>(count));
    const std::vector<double> at = arrivals(EV_BATTERY, static_cast<size_t>(count), 1000, CAP_MS);
    run.events = static_cast<int>(at.size());
    run.cpuUsPerReport = (cpu() - cpu0) * 1000 / std::max(run.events, 1);
    run.reportsPerSecond = ratePerSecond(at);
    run.ok = true;
  }
  if (!tracePath.empty()) {
    std::ifstream f(tracePath);
    const std::string droppedKey = "\"kind\":\"dropped\",\"count\":";
    for (std::string line; std::getline(f, line);) {
      ++run.lines;
      if (line.find("\"kind\":\"in\"") != std::string::npos) ++run.inLines;
      const size_t at = line.find(droppedKey);
      if (at != std::string::npos) run.dropped += std::atol(line.c_str() + at + droppedKey.size());
    }
  }
  return run;
}

void traceFigures(CTable& table, const std::string& dir) {
  table.section("Tracing (`CUIF_TRACE`): the CU sends 3000 one-event reports at 1 report/ms, fast pacing");
  {
    // The hooks' cost with the trace unset, where it would show most: every report read.
    CCommandRegistry::getInstance().resetForTesting();
    CManikinLink link;
    CSharedCell cell(link.getLock());
    CKorvanDecoder decoder(&cell);
    link.setDecoder(&decoder);
    CRuns ours, reference;
    decodeNs(
        [&](uint8_t* r) {
          link.decodeReport(r);
          link.eventQueue.clear();
        },
        [&](uint8_t* r) {
          decodeWithoutTrace(link, decoder, r);
          link.eventQueue.clear();
        },
        ours, reference);
    table.add({"a report through the link's decode, `CUIF_TRACE` unset", spread(ours, "ns/report"),
               spread(reference, "ns/report") + " (the same decode, lock and trim, without the trace's check)",
               ours.median() / reference.median()});
  }
  // In turn, so that no kind of run has the quieter machine: a run's CPU time varies with what else the
  // machine does.
  CRuns plainCpu, offCpu, offRate, offEvents, onCpu, onRate, onEvents, onLines, onIn, onDropped;
  for (int round = 0; round < RUNS; ++round) {
    plainCpu.add(plainCpuUsPerReport(dir, 3000));
    const CTracedRun a = tracedRun(dir, "", 3000);
    const CTracedRun b = tracedRun(dir, dir + "/trace.jsonl", 3000);
    if (a.ok) {
      offCpu.add(a.cpuUsPerReport);
      offRate.add(a.reportsPerSecond);
      offEvents.add(a.events);
    }
    if (b.ok) {
      onCpu.add(b.cpuUsPerReport);
      onRate.add(b.reportsPerSecond);
      onEvents.add(b.events);
      onLines.add(static_cast<double>(b.lines));
      onIn.add(static_cast<double>(b.inLines));
      onDropped.add(static_cast<double>(b.dropped));
    }
  }
  if (offCpu.values.empty() || onCpu.values.empty()) return;
  table.add({"the library's threads at 1000 reports/s, `CUIF_TRACE` unset",
             spread(offCpu, "µs CPU/report") + "; " + spread(offRate, "reports/s") + ", " + spread(offEvents, "events"),
             spread(plainCpu, "µs CPU/report") + " (plain client's reading thread, the same reports)",
             offCpu.median() / plainCpu.median()});
  table.add({"the same, `CUIF_TRACE` to a file",
             spread(onCpu, "µs CPU/report") + "; " + spread(onRate, "reports/s") + ", " + spread(onEvents, "events") + "; " +
                 spread(onLines, "lines") + " (" + spread(onIn, "\"in\"") + "), " + spread(onDropped, "dropped"),
             spread(offCpu, "µs CPU/report") + " (unset, above)", onCpu.median() / offCpu.median()});
}

}  // namespace

void linkFigures(CTable& table, const std::string& dir) {
  // The default link's runs take minutes, so they run at once in processes of their own, beside the groups
  // that measure the library's own threads (idle, start and stop, tracing) rather than rates or fractions
  // of a millisecond that other processes would shift; under Wine every pipe operation of every process
  // also goes through Wine's one server. Their rows are filled in at the end.
  const bool latency = wanted("latency");
  const bool burst = wanted("burst");
  if (latency) latencyFigures(table, dir);
  if (wanted("inbound")) inboundFigures(table, dir);
  if (burst) burstFigures(table, dir);
  if (wanted("queued")) queuedFigures(table, dir);
  const std::vector<FILE*> defaultBursts = burst ? startDefaultBursts(dir) : std::vector<FILE*>{};
  if (latency) startDefaultLatencies(dir);
  if (wanted("idle")) idleFigures(table, dir);
  if (wanted("lifecycle")) lifecycleFigures(table, dir);
  if (wanted("trace")) traceFigures(table, dir);
  if (latency) finishDefaultLatencies(table);
  if (burst) finishDefaultBursts(table, defaultBursts);
}

}  // namespace figures
