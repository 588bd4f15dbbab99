// The fleet bridge's figures for `make bench`: events per second through one bridge, the latency from the
// CU to an MQTT subscriber beside the same CU read by the library alone, and the bridge's memory beside
// cuifctl run's. A Mosquitto started here on 127.0.0.1 (a free port), the simulated CU as cuif-sim, the
// bridge as cuifctl bridge; the subscriber and the library-alone reference run in this process.
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cuif/cuif.h"
#include "cuif/events.h"
#include "bridge_core.h"
#include "process.h"
#include "support/mosquitto_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using tooltest::CChild;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's samples keep their order, then rounds p·(n−1) to the nearest
// index. With 300 samples p 0.99 gives 296.01, so index 296, and p 0.5 gives 149.5, which rounds
// up to 150. No samples give 0, which main checks for before it divides by a reference.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// f must hold exactly one conversion, for a double; text beyond 63 characters is cut.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

/// The resident size of a process in MB, now (VmRSS) or at its peak (VmHWM).
double residentMb(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Skips the key and the one character after it; strtod passes over the remaining blanks. The
    // kernel counts in kB, so 20480 becomes 20 MB. A process that has ended or a missing key falls
    // through to 0.
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key) + 1, nullptr) / 1024.0;
  }
  return 0;
}

/// The subscriber: every event value of the unit with its arrival time.
class CSubscriber {
 public:
  // The callbacks are set before connecting, and the loop thread starts last, in the body, when
  // the members it uses are initialised. The callbacks then run on that thread, while take() is
  // called from another.
  explicit CSubscriber(int port) {
    mosquitto_lib_init();
    mosq = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "cuif/bench/events", 1);
    });
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int, const int*) {
      // The broker has confirmed the subscription. Callers wait for this flag before they let
      // anything publish, since a message sent earlier would not reach this client.
      static_cast<CSubscriber*>(self)->ready = true;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<CSubscriber*>(self);
      // The payload is copied by its stated length because MQTT payloads carry no terminating
      // zero, which atoi below needs.
      const std::string p(static_cast<const char*>(m->payload), m->payloadlen);
      const size_t c = p.find("\"code\":");
      const size_t v = p.find("\"value\":");
      if (c == std::string::npos || v == std::string::npos) return;
      std::lock_guard<std::mutex> lock(s->mutex);
      // 7 and 8 are the lengths of the two keys, so atoi starts right at the number: code 1100
      // with value 77 is stored as {1100, 77}. The arrival time is taken here, so a late take()
      // does not lengthen a latency.
      s->events.push_back({std::atoi(p.c_str() + c + 7), std::atoi(p.c_str() + v + 8), Clock::now()});
    });
    mosquitto_connect(mosq, "127.0.0.1", port, 10);
    thread = std::thread([this] {
      while (!stopping) mosquitto_loop(mosq, 5, 1);
    });
  }
  ~CSubscriber() {
    // The loop thread still uses mosq, so it must have ended before the client is destroyed; its 5
    // ms loop timeout keeps this wait short.
    stopping = true;
    thread.join();
    mosquitto_destroy(mosq);
  }
  struct CGot {
    int code, value;
    Clock::time_point at;
  };
  std::vector<CGot> take() {
    // Swapping keeps the lock for a moment only, so the message callback is hardly held up, and
    // each event is handed out once.
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<CGot> out;
    out.swap(events);
    return out;
  }
  std::atomic<bool> ready{false};

 private:
  mosquitto* mosq;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<CGot> events;
};

// pred may have side effects, such as popping events. It is asked once more after the deadline, so
// it runs at least once even when ms is 0.
bool waitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// got both looks for v and fills in its arrival time, so the time reported is the one got
// recorded, not the moment this loop noticed it. After 3 s without v the answer is false and at is
// left unset.
bool waitUntilGot(const std::function<bool(int, Clock::time_point&)>& got, int v, Clock::time_point& at) {
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    if (got(v, at)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

const int SAMPLES = 300;
const size_t CAPACITY_EVENTS = 50000;

/// Latency samples: "send C,v" written to the CU at a random moment, until got(v) says it arrived.
std::vector<double> latencies(CChild& cu, const std::function<bool(int, Clock::time_point&)>& got) {
  std::mt19937 rng(7);
  std::vector<double> out;
  for (int k = 0; k < SAMPLES; ++k) {
    // Values run from 30 to 229, so neighbouring samples differ and a late reading is not taken
    // for the next one. They repeat from sample 200 on, which is why the got functions drop older
    // readings after a match.
    const int v = 30 + k % 200;
    // A pause of 5 to 14 ms. The fixed seed gives both paths the same sequence of pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 10));
    const auto sent = Clock::now();
    cu.write("send C," + std::to_string(v) + "\n");
    Clock::time_point at;
    // A value that never arrives adds no sample, so the n in the table shows how many of the 300
    // came through.
    if (!waitUntilGot(got, v, at)) continue;
    out.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
  }
  return out;
}

/// Counts the events of a unit a subscriber receives, until n have come (at most 60 s); events/s.
double receiveRate(CSubscriber& sub, size_t n, const std::function<void()>& driveOnce, Clock::time_point start) {
  // driveOnce does the publishing side's work on this thread between counts; without it the
  // publisher would make no progress.
  size_t got = 0;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (got < n && Clock::now() < end) {
    driveOnce();
    got += sub.take().size();
  }
  // When the 60 s run out first, this is still the rate of what did arrive. 50000 events in 2000
  // ms give 25000 events/s.
  return got / (msSince(start) / 1000.0);
}

// The engine needs a host to be constructed with, but this measurement only feeds it events, so
// every command or text is refused with a reason.
class CNoHost : public cuifctl::CBridgeHost {
 public:
  int32_t sendCommand(const cuifctl::CStep&, std::string& reason) override {
    reason = "none";
    return -1;
  }
  bool sendText(const std::string&, std::string& reason) override {
    reason = "none";
    return false;
  }
};

// Runs the bridge's engine inside this process, with no CU: one thread hands it events while this
// one steps it and counts what comes back through the broker.
double engineRate(int port, const std::string& dir) {
  CSubscriber sub(port);
  waitUntil([&] { return sub.ready.load(); }, 10000);
  cuifctl::CBrokerSettings bs;
  bs.address = {"127.0.0.1", port, false};
  bs.clientId = "cuif-bench";
  std::string err;
  auto client = cuifctl::makeBrokerClient(bs, err);
  cuifctl::CDefinitions defs;
  defs.load(dir + "/unit.ini", err);
  CNoHost host;
  cuifctl::CBridgeSettings settings;
  settings.unit = "bench";
  // Room for the whole batch and 10 more, since the feeder can hand over all events before many
  // have been published.
  settings.bufferSize = CAPACITY_EVENTS + 10;
  cuifctl::CUnitState st;
  st.unit = "bench";
  const auto t0 = Clock::now();
  cuifctl::CBridge bridge(settings, *client, host, defs, st, [&] { return msSince(t0) / 1000; }, [] { return int64_t(0); },
                          [](const std::string& l) { std::fprintf(stderr, "bridge: %s\n", l.c_str()); });
  auto nowMs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  };
  // At most 100 steps to get connected, so that connecting is not part of the measured time.
  for (int k = 0; k < 100 && !bridge.connected(); ++k) bridge.step(nowMs(), 10);
  // Whatever arrived during the connect is thrown away, or it would count towards the 50000.
  sub.take();
  const auto start = Clock::now();
  // The library's pump hands events over one by one from its own thread, as here.
  std::thread feeder([&] {
    for (size_t k = 0; k < CAPACITY_EVENTS; ++k) bridge.onEvent(EV_PRESSURE_READING, 77, "pressure", "");
  });
  const double rate = receiveRate(sub, CAPACITY_EVENTS, [&] { bridge.step(nowMs(), 1); }, start);
  // The feeder must be done before finish, so that no onEvent call meets an engine that is closing
  // or gone.
  feeder.join();
  bridge.finish(nowMs(), 2000, nowMs);
  return rate;
}

// The reference for engineRate: the same number of messages, topic and subscriber code, with
// libmosquitto called directly.
double plainPublisherRate(int port) {
  CSubscriber sub(port);
  waitUntil([&] { return sub.ready.load(); }, 10000);
  mosquitto* m = mosquitto_new("plain-bench", true, nullptr);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(m, 64);
  mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect(m, "127.0.0.1", port, 10);
  // Up to half a second of network turns, to complete the connect before the clock starts.
  for (int k = 0; k < 50; ++k) mosquitto_loop(m, 10, 1);
  sub.take();
  // The code and value keys must stay in this text: the subscriber ignores a payload without them,
  // and receiveRate would then count nothing until its 60 s are up.
  const std::string payload = "{\"format\":1,\"seq\":12345,\"t\":1.234,\"time\":\"2026-12-25T23:50:04.515Z\",\"code\":1100,"
                              "\"name\":\"pressure\",\"value\":77}";
  const auto start = Clock::now();
  size_t queued = 0;
  const double rate = receiveRate(sub, CAPACITY_EVENTS, [&] {
    // libmosquitto keeps what is beyond its in-flight limit queued; hand it a little at a time.
    for (int k = 0; k < 64 && queued < CAPACITY_EVENTS; ++k, ++queued) {
      // At most 64 messages a call, so 782 calls queue all 50000; later calls only run the network
      // loop until the last ones have arrived.
      mosquitto_publish(m, nullptr, "cuif/bench/events", static_cast<int>(payload.size()), payload.data(), 1, false);
    }
    mosquitto_loop(m, 1, 1);
  }, start);
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  return rate;
}

}  // namespace

// The measurements run one after another and share one broker, one directory and one definition
// file, so none competes with another for the machine.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cuif_bridge_figures OUT.md\n");
    return 2;
  }
  const std::string dir = (std::filesystem::temp_directory_path() / ("cuif-bridge-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  testsupport::CMosquitto broker(dir);
  // In Mosquitto a queue limit of 0 means no limit. With a limit the broker could drop messages
  // for a subscriber that lags, and receiveRate would wait for them in vain.
  if (!broker.start("allow_anonymous true\nmax_queued_messages 0\nset_tcp_nodelay true\nlog_type information\n")) {
    std::fprintf(stderr, "cuif_bridge_figures: mosquitto did not start: %s\n", broker.said.c_str());
    return 1;
  }
  const int port = broker.port;
  const std::string sock = dir + "/cu.sock";
  {
    std::ifstream in(std::string(CUIF_SOURCE_DIR) + "/examples/korvan.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // 18 is the length of the searched text, its line break included. The example must contain
    // these two lines exactly as written: otherwise find returns npos and replace throws.
    text.replace(text.find("vid=sim\npid=korvan"), 18, "vid=pipe\npid=" + sock);
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(dir + "/unit.ini") << text;
  }
  // No heartbeat, so the CU sends only what it is told to, at a USB full-speed unit's pace (a report a
  // millisecond): the most a real unit sends.
  CChild cu;
  cu.start({CUIF_SIM_PATH, "--listen", sock, "--model", "korvan", "--heartbeat", "0"});
  cu.waitFor("listening on", 10000);

  std::vector<std::string> rows;
  std::fprintf(stderr, "cuif_bridge_figures: the library alone\n");
  // ---- the library alone, in this process ----
  std::vector<double> refLat;
  {
    if (cuif_init((dir + "/unit.ini").c_str()) != 1) {
      std::fprintf(stderr, "cuif_bridge_figures: cuif_init failed\n");
      return 1;
    }
    int32_t value = 0;
    // Pops events and discards them until the link is up, so the first sample does not include
    // connecting.
    waitUntil([&] { return cuif_getEvent(value) == EV_LINK_UP; }, 10000);
    std::vector<std::pair<int, Clock::time_point>> seen;
    // Empties the library's queue, keeping the pressure readings. Their time is the moment they
    // are popped, which is when a host would see them.
    auto pull = [&] {
      for (;;) {
        const int32_t code = cuif_getEvent(value);
        if (code == EV_NO_EVENT) return;
        if (code == EV_PRESSURE_READING) seen.push_back({value, Clock::now()});
      }
    };
    std::fprintf(stderr, "cuif_bridge_figures: link up, latency\n");
    refLat = latencies(cu, [&](int v, Clock::time_point& at) {
      pull();
      for (const auto& [val, t] : seen) {
        if (val == v) {
          // t refers into seen, so it must be copied before the clear.
          at = t;
          seen.clear();
          return true;
        }
      }
      return false;
    });
    // The library lets go of the CU before the cuifctl processes use the same socket.
    cuif_exit();
  }
  // cuifctl run's memory with the same file: the tool and the library without the bridge.
  double runRss = 0;
  {
    CChild run;
    run.start({CUIFCTL_PATH, "run", dir + "/unit.ini"});
    // Time to start up and connect, so that the size read is that of a running tool.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    runRss = residentMb(run.pid(), "VmRSS:");
    run.closeInput();
    run.wait(10000);
  }
  std::fprintf(stderr, "cuif_bridge_figures: through the bridge\n");
  // ---- through the bridge ----
  CSubscriber sub(port);
  // The subscription stands before the bridge starts, so its link-up event cannot be missed.
  waitUntil([&] { return sub.ready.load(); }, 10000);
  CChild bridge;
  bridge.start({CUIFCTL_PATH, "bridge", dir + "/unit.ini", "--broker", "mqtt://127.0.0.1:" + std::to_string(port), "--unit",
                "bench", "--buffer", "100000"});
  std::vector<CSubscriber::CGot> got;
  waitUntil([&] {
    for (auto& g : sub.take()) got.push_back(g);
    return std::any_of(got.begin(), got.end(), [](const CSubscriber::CGot& g) { return g.code == EV_LINK_UP; });
  }, 10000);
  got.clear();
  const std::vector<double> ourLat = latencies(cu, [&](int v, Clock::time_point& at) {
    for (auto& g : sub.take()) got.push_back(g);
    for (const auto& g : got) {
      if (g.code == EV_PRESSURE_READING && g.value == v) {
        at = g.at;
        got.clear();
        return true;
      }
    }
    return false;
  });
  // Read while the process still runs, after the last latency sample; once it has ended the figure
  // would be 0.
  const double idleRss = residentMb(bridge.pid(), "VmRSS:");
  bridge.closeInput();
  bridge.wait(10000);
  cu.write("quit\n");
  cu.wait(5000);

  // ---- the bridge's own capacity: events handed to its engine as fast as it takes them ----
  std::fprintf(stderr, "cuif_bridge_figures: capacity\n");
  // The subscriber above stays connected during both rates, so the broker serves two subscribers
  // in each and the comparison stays even.
  const double ourRate = engineRate(port, dir);
  const double refRate = plainPublisherRate(port);
  broker.stop();
  std::filesystem::remove_all(dir);

  auto lat = [](const std::vector<double>& v) {
    return "p50 " + fmt("%.2f", percentile(v, 0.5)) + " ms, p99 " + fmt("%.2f", percentile(v, 0.99)) + " ms (n " +
           std::to_string(v.size()) + ")";
  };
  // Each ratio is ours over the reference: above 1 is better here, but worse in the latency and
  // memory rows. A reference of 0 gives 0 instead of a division by zero.
  rows.push_back("| events through one bridge's engine to a subscriber (" + std::to_string(CAPACITY_EVENTS) +
                 " events handed to it at once, QoS 1) | " + fmt("%.0f", ourRate) + " events/s | " + fmt("%.0f", refRate) +
                 " events/s (a bare libmosquitto publisher, QoS 1, 64 in flight, the same payloads) | " +
                 fmt("%.2f", refRate > 0 ? ourRate / refRate : 0) + "× |");
  // The trigger (a line on the simulated CU's standard input) costs both paths the same; the difference
  // is the bridge's.
  rows.push_back("| latency CU → MQTT subscriber (one message at a time, from a line on the CU's input) | " + lat(ourLat) +
                 ", the bridge adds " + fmt("%.2f", percentile(ourLat, 0.5) - percentile(refLat, 0.5)) + " ms at p50 | " + lat(refLat) +
                 " (CU → cuif_getEvent, the library alone) | " +
                 fmt("%.1f", percentile(refLat, 0.5) > 0 ? percentile(ourLat, 0.5) / percentile(refLat, 0.5) : 0) + "× |");
  rows.push_back("| bridge's memory (resident), connected and idle | " + fmt("%.2f", idleRss) + " MB | " + fmt("%.2f", runRss) +
                 " MB (cuifctl run, the same file) | " + fmt("%.2f", runRss > 0 ? idleRss / runRss : 0) + "× |");
  std::string text = "\n## The fleet bridge (one run; Mosquitto on 127.0.0.1; the CU at a report a millisecond)\n\n"
                     "| figure | ours | same-run reference | ratio |\n|---|---|---|---|\n";
  for (const auto& r : rows) text += r + "\n";
  std::fputs(text.c_str(), stdout);
  // Appends, so what OUT.md already holds is kept; the text's leading blank line separates the new
  // section.
  std::ofstream(argv[1], std::ios::app) << text;
  return 0;
}
