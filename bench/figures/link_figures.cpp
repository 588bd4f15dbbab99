// Figures of the running link, tried as a host would: the simulated CU listening on the `pipe` transport,
// the library driven through its C API, and a plain client of the same socket as the reference.
#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "decoders/korvan_decoder.h"
#include "link/link.h"
#include "report_mix.h"
#include "figures.h"
#include "sim/sim_runner.h"
#include "platform/msgsock.h"

namespace figures {

double barePushNs(int threads, int callsPerThread);

namespace {

constexpr int32_t PING_ID = 1;
constexpr double CAP_MS = 3000;  // a sample waits no longer than this

std::unique_ptr<sim::CSimRunner> startCU(const std::string& socket, uint32_t heartbeatMs) {
  sim::CSimOptions options;
  sim::CSimOptions::forModel("korvan", options);
  options.heartbeatMs = heartbeatMs;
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
  void drain() {
    while (!receive(0).empty()) {
    }
  }
  double command(sim::CSimRunner& cu, int n) {
    drain();
    const std::string text = "PING," + std::to_string(n) + "#";
    uint8_t report[61] = {};
    std::memcpy(report + 1, text.data(), text.size());
    std::string err;
    const auto t = Clock::now();
    msgsock::sendMessage(h, report, sizeof report, err);
    return waitText(cu, text, t, CAP_MS);
  }
  double event(sim::CSimRunner& cu) {
    drain();
    const auto t = Clock::now();
    cu.inject("JAW,1");
    while (msSince(t) < CAP_MS) {
      if (receive(5).find(",JAW,1") != std::string::npos) return msSince(t);
    }
    return CAP_MS;
  }
  msgsock::Handle h = msgsock::NO_HANDLE;
};

std::mt19937 gRandom(12);  // fixed: the same gaps every run

void gap() {
  std::uniform_int_distribution<int> ms(5, 40);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms(gRandom)));
}

struct CLatencies {
  std::vector<double> command, event;
};

CLatencies ourLatencies(const std::string& dir, int rate, bool fast) {
  CLatencies out;
  const std::string socket = dir + "/cu.sock";
  auto cu = startCU(socket, static_cast<uint32_t>(1000 / rate));
  if (!cu) return out;
  CSession session(dir, socket, fast);
  if (!session.ok) return out;
  const auto budget = Clock::now();
  for (int i = 0; i < 20 && msSince(budget) < 7000; ++i) {
    drainEvents();
    const auto t = Clock::now();
    cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
    const std::string text = "PING," + std::to_string(i) + "#";
    out.command.push_back(waitText(*cu, text, t, CAP_MS));
    gap();
    drainEvents();
    const auto e = Clock::now();
    cu->inject("JAW,1");
    out.event.push_back(waitEvent(EV_JAW, e, CAP_MS));
    gap();
  }
  return out;
}

CLatencies plainLatencies(const std::string& dir, int rate) {
  CLatencies out;
  const std::string socket = dir + "/plain.sock";
  auto cu = startCU(socket, static_cast<uint32_t>(1000 / rate));
  if (!cu) return out;
  CPlainClient client(socket);
  for (int i = 0; i < 20; ++i) {
    out.command.push_back(client.command(*cu, i));
    gap();
    out.event.push_back(client.event(*cu));
    gap();
  }
  return out;
}

void latencyFigures(CTable& table, const std::string& dir) {
  table.section("Latency (CU sending heartbeats at the given rate; samples 5 to 40 ms apart, capped at 3 s)");
  for (int rate : {1, 10, 50}) {
    const CLatencies ref = plainLatencies(dir, rate);
    for (bool fast : {false, true}) {
      const CLatencies ours = ourLatencies(dir, rate, fast);
      const std::string at = std::to_string(rate) + " msg/s, " + (fast ? "fast" : "default");
      table.add({"command latency `cuif_sendToCU` → CU, " + at, percentiles(ours.command, CAP_MS),
                 percentiles(ref.command) + " (plain client)", percentile(ours.command, 0.5) / percentile(ref.command, 0.5)});
      table.add({"event latency CU → `cuif_getEvent`, " + at, percentiles(ours.event, CAP_MS),
                 percentiles(ref.event) + " (plain client)", percentile(ours.event, 0.5) / percentile(ref.event, 0.5)});
    }
  }
}

/// Messages of a burst of "BAT,1" that arrive within windowMs of the first.
int countBurst(int32_t code, int expected, double windowMs, double& firstMs, double& spanMs) {
  const auto start = Clock::now();
  int seen = 0;
  Clock::time_point first{};
  while (seen < expected) {
    int32_t value = 0;
    const int32_t got = cuif_getEvent(value);
    if (got == code) {
      if (seen++ == 0) first = Clock::now();
    } else if (got == EV_NO_EVENT || got == 0) {
      if (seen > 0 && msSince(first) >= windowMs) break;
      if (seen == 0 && msSince(start) >= CAP_MS) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  firstMs = seen ? std::chrono::duration<double, std::milli>(first - start).count() : 0;
  spanMs = seen ? msSince(first) : 0;
  return seen;
}

void inboundFigures(CTable& table, const std::string& dir) {
  table.section("Inbound (the CU sends a burst of one-event messages, paced at 1 report/ms)");
  const std::string plainSocket = dir + "/plain.sock";
  double refRate = 0;
  {
    auto cu = startCU(plainSocket, 0);
    CPlainClient client(plainSocket);
    cu->burst("BAT,1", 3000);
    int n = 0;
    Clock::time_point first{};
    while (n < 3000) {
      if (client.receive(500).empty()) break;
      if (n++ == 0) first = Clock::now();
      if (msSince(first) >= 1000) break;
    }
    refRate = n / (msSince(first) / 1000);
  }
  const std::string socket = dir + "/cu.sock";
  for (bool fast : {false, true}) {
    auto cu = startCU(socket, 0);
    if (!cu) continue;
    CSession session(dir, socket, fast);
    if (!session.ok) continue;
    drainEvents();
    cu->burst("BAT,1", 5000);
    double firstMs = 0, spanMs = 0;
    const int seen = countBurst(EV_BATTERY, 5000, 3000, firstMs, spanMs);
    const double rate = seen / (std::max(spanMs, 1.0) / 1000);
    table.add({std::string("sustained inbound, ") + (fast ? "fast" : "default"), fixed(rate, 0) + " reports/s",
               fixed(refRate, 0) + " reports/s (plain client; the USB full-speed limit is 1000)", rate / refRate});
  }
  // A burst from a CU that cannot be held back, as a USB device cannot: what the host's side does not
  // take at once is lost at the CU. The reference is a plain client that reads nothing during the burst.
  uint64_t refLost = 0;
  {
    auto cu = startCU(plainSocket, 0);
    CPlainClient client(plainSocket);
    cu->waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, 5000);
    cu->setHoldBack(false);
    cu->burst("BAT,1", 4096);
    cu->waitUntil([](const sim::CSimEngine& e) { return e.framesSent() + e.framesLost() >= 4096; }, 20000);
    cu->inspect([&](const sim::CSimEngine& e) { refLost = e.framesLost(); });
  }
  for (bool fast : {false, true}) {
    auto cu = startCU(socket, 0);
    CSession session(dir, socket, fast);
    if (!session.ok) continue;
    drainEvents();
    cu->setHoldBack(false);
    uint64_t sentBefore = 0;
    cu->inspect([&](const sim::CSimEngine& e) { sentBefore = e.framesSent() + e.framesLost(); });
    const auto t = Clock::now();
    cu->burst("BAT,1", 4096);
    std::string arrived;
    if (fast) {
      double firstMs = 0, spanMs = 0;
      const int seen = countBurst(EV_BATTERY, 4096, 15000, firstMs, spanMs);
      arrived = "; " + std::to_string(seen) + " events in " + fixed(msSince(t) / 1000, 1) + " s";
    }
    cu->waitUntil([&](const sim::CSimEngine& e) { return e.framesSent() + e.framesLost() >= sentBefore + 4096; }, 20000);
    uint64_t lost = 0;
    cu->inspect([&](const sim::CSimEngine& e) { lost = e.framesLost(); });
    drainEvents();
    table.add({std::string("burst of 4096 at 1 report/ms, CU not held back, ") + (fast ? "fast" : "default"),
               std::to_string(lost) + " lost at the CU" + arrived + (fast ? "" : " (taken into the ring; the link hands them on at its own pace)"),
               std::to_string(refLost) + " lost (plain client not reading during the burst)", 0});
  }
}

void queuedFigures(CTable& table, const std::string& dir) {
  table.section("1000 commands queued at once");
  const std::string socket = dir + "/cu.sock";
  for (bool fast : {false, true}) {
    auto cu = startCU(socket, 0);
    CSession session(dir, socket, fast);
    if (!session.ok) continue;
    drainEvents();
    const size_t before = textCount(*cu);
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) accepted += cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
    // Until nothing more arrives for half a second.
    size_t last = before;
    auto quietSince = Clock::now();
    while (msSince(quietSince) < 500) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const size_t now = textCount(*cu);
      if (now != last) {
        last = now;
        quietSince = Clock::now();
      }
    }
    int errors = 0;
    int32_t value = 0;
    for (int32_t code = cuif_getEvent(value); code != EV_NO_EVENT; code = cuif_getEvent(value)) errors += code == EV_ERROR_LOGGED;
    std::string firstText;
    size_t pings = 0;
    cu->inspect([&](const sim::CSimEngine& e) {
      for (size_t i = before; i < e.texts().size(); ++i) {
        if (e.texts()[i].text.rfind("PING,", 0) != 0) continue;
        if (pings++ == 0) firstText = e.texts()[i].text;
      }
    });
    table.add({std::string("1000 × `cuif_sendToCU` at once, ") + (fast ? "fast" : "default"),
               std::to_string(accepted) + " returned 1; the CU got " + std::to_string(pings) +
                   " (first " + firstText + "); " + std::to_string(errors) + " error line (1147)",
               "", 0});
  }
}

std::set<int> threadIds() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    }
    closedir(d);
  }
  return ids;
}

/// A thread's CPU time in ms (the kernel's per-thread clock) and its context switches so far.
void threadCost(int tid, double& cpuMs, long& switches) {
  timespec ts{};
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);  // per thread, scheduler time
  cpuMs = clock_gettime(clock, &ts) == 0 ? ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6 : 0;
  switches = 0;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) switches += std::atol(line.substr(line.find(':') + 1).c_str());
  }
}

void idleFigures(CTable& table, const std::string& dir) {
  table.section("Idle, the library's threads (worker and device reader) over 3 s");
  const std::string socket = dir + "/cu.sock";
  struct Case {
    const char* what;
    bool cu;
    uint32_t heartbeatMs;
  } cases[] = {{"no device", false, 0}, {"silent CU", true, 0}, {"CU with heartbeats (1/s)", true, 1000}};
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      std::unique_ptr<sim::CSimRunner> cu;
      if (c.cu) cu = startCU(socket, c.heartbeatMs);
      const std::set<int> before = threadIds();
      CSession session(dir, c.cu ? socket : dir + "/nobody.sock", fast, c.cu);
      if (!session.ok) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::vector<int> library;  // the worker and the device library's reader, started by the library
      for (int id : threadIds()) {
        if (!before.count(id)) library.push_back(id);
      }
      auto cost = [&](double& cpu, long& sw) {
        cpu = 0;
        sw = 0;
        for (int id : library) {
          double c;
          long w;
          threadCost(id, c, w);
          cpu += c;
          sw += w;
        }
      };
      double cpu0, cpu1;
      long sw0, sw1;
      cost(cpu0, sw0);
      const auto t = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      cost(cpu1, sw1);
      const double wall = msSince(t);
      table.add({std::string("idle, ") + c.what + ", " + (fast ? "fast" : "default"),
                 fixed(100 * (cpu1 - cpu0) / wall, 3) + "% of a core, " + fixed((sw1 - sw0) / (wall / 1000), 1) +
                     " wake-ups/s",
                 "", 0});
      drainEvents();
    }
  }
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double sendCostNs(int threads, int callsPerThread) {
  auto work = [&] {
    for (int i = 0; i < callsPerThread; ++i) cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);
  };
  auto t = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  return msSince(t) * 1e6 / callsPerThread;
}

}  // namespace

void memoryFigures(CTable& table, const std::string& dir) {
  table.section("Memory and host cost (default pacing, CU connected)");
  const std::string socket = dir + "/cu.sock";
  auto cu = startCU(socket, 1000);
  const double bare = residentMB();
  CSession session(dir, socket, false);
  if (!session.ok) return;
  const double afterInit = residentMB();
  table.add({"resident memory after `cuif_init`", fixed(afterInit, 1) + " MB", fixed(bare, 1) + " MB before it",
             afterInit / bare});
  for (int threads : {1, 8}) {
    const int calls = 200000 / threads;
    const double ours = sendCostNs(threads, calls);
    const double ref = barePushNs(threads, calls);
    table.add({"`cuif_sendToCU` host cost, " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : ""),
               fixed(ours, 0) + " ns/call", fixed(ref, 0) + " ns/call (bare mutex + deque push)", ours / ref});
  }
  int32_t i = 0;
  for (; i < 1000000 - 400000; ++i) cuif_sendToCU(PING_ID, &i, nullptr, nullptr, nullptr);  // 4 × 10^5 above
  drainEvents();
  const double afterMillion = residentMB();
  table.add({"resident memory after 10^6 commands", fixed(afterMillion, 1) + " MB", fixed(afterInit, 1) + " MB after `cuif_init`",
             afterMillion / afterInit});
}

namespace {

void lifecycleFigures(CTable& table, const std::string& dir) {
  table.section("Start and stop (10 rounds each, CU connected)");
  const std::string socket = dir + "/cu.sock";
  auto cu = startCU(socket, 1000);
  for (bool fast : {false, true}) {
    std::vector<double> init, up, exit;
    for (int round = 0; round < 10; ++round) {
      auto session = std::make_unique<CSession>(dir, socket, fast);
      if (!session->ok) break;
      init.push_back(session->initMs);
      up.push_back(session->linkUpMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(37 * round % 150));  // anywhere in a cycle
      const auto t = Clock::now();
      session.reset();
      exit.push_back(msSince(t));
    }
    const std::string mode = fast ? "fast" : "default";
    table.add({"`cuif_init`, " + mode, percentiles(init), "", 0});
    table.add({"link up after `cuif_init`, " + mode, percentiles(up), "", 0});
    table.add({"`cuif_exit`, " + mode, percentiles(exit), "", 0});
  }
}

/// The link's decode as it was before the trace: the reference of the hooks' cost, called as a function
/// of its own as the link's is.
[[gnu::noinline]] void decodeWithoutTrace(CManikinLink& link, CReportDecoder& decoder, uint8_t* report) {
  platform::CLockHolder hold(link.lock);
  decoder.processReport(report, link.eventQueue, &link.lock);
  link.trimEvents();
}

/// ns per report of each of two decodes over the Korvan mix, best of 5 rounds taken in turn, so that
/// neither has the warmer machine.
template <class Ours, class Reference>
void decodeNs(Ours&& ours, Reference&& reference, double& oursNs, double& referenceNs) {
  const std::vector<benchmix::Report> reports = benchmix::makeReports(benchmix::KORVAN_MIX);
  constexpr int ROUND = 200000;
  auto time = [&](auto&& decode) {
    std::vector<benchmix::Report> work(reports);
    const auto t = Clock::now();
    for (int i = 0; i < ROUND; ++i) decode(work[static_cast<size_t>(i) % work.size()].data());
    return msSince(t) * 1e6 / ROUND;
  };
  oursNs = referenceNs = 1e300;
  for (int round = 0; round < 5; ++round) {
    oursNs = std::min(oursNs, time(ours));
    referenceNs = std::min(referenceNs, time(reference));
  }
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
  const std::string socket = dir + "/traced.sock";
  if (tracePath.empty()) {
    unsetenv("CUIF_TRACE");
  } else {
    std::remove(tracePath.c_str());
    setenv("CUIF_TRACE", tracePath.c_str(), 1);
  }
  {
    auto cu = startCU(socket, 0);
    if (!cu) return run;
    const std::set<int> before = threadIds();
    CSession session(dir, socket, true);
    unsetenv("CUIF_TRACE");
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
    double firstMs = 0, spanMs = 0;
    run.events = countBurst(EV_BATTERY, count, 10000, firstMs, spanMs);
    run.cpuUsPerReport = (cpu() - cpu0) * 1000 / std::max(run.events, 1);
    run.reportsPerSecond = run.events / (std::max(spanMs, 1.0) / 1000);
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
    double ours = 0, reference = 0;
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
    table.add({"a report through the link's decode, `CUIF_TRACE` unset (best of 5)", fixed(ours, 0) + " ns/report",
               fixed(reference, 0) + " ns/report (the same decode, lock and trim, without the trace's check)",
               ours / reference});
  }
  // In turn, the better of two runs each: a run's CPU time varies with what else the machine does.
  CTracedRun off, on;
  for (int round = 0; round < 2; ++round) {
    const CTracedRun a = tracedRun(dir, "", 3000);
    const CTracedRun b = tracedRun(dir, dir + "/trace.jsonl", 3000);
    if (a.ok && (!off.ok || a.cpuUsPerReport < off.cpuUsPerReport)) off = a;
    if (b.ok && (!on.ok || b.cpuUsPerReport < on.cpuUsPerReport)) on = b;
  }
  if (!off.ok || !on.ok) return;
  table.add({"the library's threads at 1000 reports/s, `CUIF_TRACE` unset (better of 2)",
             fixed(off.cpuUsPerReport, 1) + " µs CPU/report; " + fixed(off.reportsPerSecond, 0) + " reports/s, " +
                 std::to_string(off.events) + " events",
             "", 0});
  table.add({"the same, `CUIF_TRACE` to a file (better of 2)",
             fixed(on.cpuUsPerReport, 1) + " µs CPU/report; " + fixed(on.reportsPerSecond, 0) + " reports/s, " +
                 std::to_string(on.events) + " events; " + std::to_string(on.lines) + " lines (" +
                 std::to_string(on.inLines) + " \"in\"), " + std::to_string(on.dropped) + " dropped",
             fixed(off.cpuUsPerReport, 1) + " µs CPU/report (unset, above)", on.cpuUsPerReport / off.cpuUsPerReport});
}

}  // namespace

void linkFigures(CTable& table, const std::string& dir) {
  latencyFigures(table, dir);
  inboundFigures(table, dir);
  queuedFigures(table, dir);
  idleFigures(table, dir);
  lifecycleFigures(table, dir);
  traceFigures(table, dir);
}

}  // namespace figures
