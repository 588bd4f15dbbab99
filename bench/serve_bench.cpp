// `cuif_serve_bench OUT.md CUIFCTL`: cuifctl serve's event-to-page latency, beside the library's own.
// The simulated CU on the `pipe` transport sends only heartbeats, injected one at a time at random
// intervals (its own timer off), so each one's send time is known. The reference is a host in this
// process pulling events with cuif_getEvent; the figure is the time to the page's stream (cpp-httplib's
// client reading /api/stream), with 1 page, and with 20 pages of which one never reads (the figure is the
// slowest of the 19 that read). Appends its rows to OUT.md (the table of `make bench`).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cuif/cuif.h"
#include "cuif/events.h"
#include "sim/sim_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int SAMPLES = 300;      // a run's heartbeats: enough for a p99
constexpr double CAP_MS = 3000;   // a sample waits no longer than this
constexpr int READERS_OF_20 = 19;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string latencies(const std::vector<double>& v) {
  return "p50 " + fixed(percentile(v, 0.5), 2) + " ms, p99 " + fixed(percentile(v, 0.99), 2) + " ms; n " +
         std::to_string(v.size());
}

std::unique_ptr<sim::CSimRunner> startCU(const std::string& socket) {
  sim::CSimOptions options;
  sim::CSimOptions::forModel("korvan", options);
  options.heartbeatMs = 0;  // the bench injects each heartbeat
  std::string err;
  auto runner = sim::CSimRunner::start(options, {}, err);
  if (!runner || !runner->listen(socket, err)) {
    std::fprintf(stderr, "cuif_serve_bench: simulated CU at %s: %s\n", socket.c_str(), err.c_str());
    return nullptr;
  }
  return runner;
}

std::string writeDefinitions(const std::string& dir, const std::string& name, const std::string& socket) {
  const std::string path = dir + "/" + name;
  std::ofstream f(path);
  f << "[TARGET]\nname=Korvan\nvid=pipe\npid=" << socket << "\ncmd_cnt=1\n[COMMANDS]\n"
    << "cmd_000_name=PING\ncmd_000_id=1\ncmd_000_fmt=PING,<arg0>\ncmd_000_arg0_type=int\n"
    // The fast link reads each report as it comes, so what is measured is the way to the page.
    << "[LINK]\npacing=fast\n";
  return path;
}

/// A pause of 2 to 10 ms between heartbeats, so that none meets a poll at the same phase each time.
void pause(std::mt19937& random) {
  std::uniform_int_distribution<int> us(2000, 10000);
  std::this_thread::sleep_for(std::chrono::microseconds(us(random)));
}

/// The library alone: each heartbeat's time from injection to the host's cuif_getEvent of its
/// EV_VERSION_END, polling as a busy host does.
std::vector<double> libraryAlone(const std::string& dir) {
  const std::string socket = dir + "/ref.sock";
  auto cu = startCU(socket);
  std::vector<double> out;
  if (!cu) return out;
  const std::string ini = writeDefinitions(dir, "ref.ini", socket);
  if (cuif_init(ini.c_str()) != 1) return out;
  std::mt19937 random(1);
  auto waitFor = [](int32_t code, Clock::time_point since) {
    for (;;) {
      int32_t value = 0;
      const int32_t got = cuif_getEvent(value);
      if (got == code) return msBetween(since, Clock::now());
      if (got == EV_NO_EVENT || got == 0) {
        if (msBetween(since, Clock::now()) >= CAP_MS) return CAP_MS;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  };
  waitFor(EV_LINK_UP, Clock::now());
  for (int i = 0; i < SAMPLES; ++i) {
    pause(random);
    const auto t0 = Clock::now();
    cu->inject("*");
    out.push_back(waitFor(EV_VERSION_END, t0));
  }
  cuif_exit();
  return out;
}

/// cuifctl serve as a child: its standard input a pipe (its end ends the server), its output read for
/// the URL.
class CServer {
 public:
  bool start(const std::string& cuifctl, const std::string& ini) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(cuifctl.c_str(), cuifctl.c_str(), "serve", ini.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input = in[1];
    std::string text;
    char b[512];
    std::smatch m;
    const std::regex url("http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)\n");
    while (!std::regex_search(text, m, url)) {
      const ssize_t n = ::read(out[0], b, sizeof b);
      if (n <= 0) return false;
      text.append(b, static_cast<size_t>(n));
    }
    port = std::stoi(m[1]);
    token = m[2];
    output = out[0];
    // Its later output (the library's own lines) is read and let go, so the child never blocks on it.
    drain = std::thread([this] {
      char d[4096];
      while (::read(output, d, sizeof d) > 0) {
      }
    });
    return true;
  }
  void stop() {
    if (input >= 0) ::close(input);
    input = -1;
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
    if (drain.joinable()) drain.join();
    if (output >= 0) ::close(output);
    output = -1;
  }
  ~CServer() { stop(); }

  int port = 0;
  std::string token;

 private:
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::thread drain;
};

/// One page: the times its stream brought each EV_VERSION_END.
class CPage {
 public:
  CPage(int port, const std::string& token) {
    thread = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      std::string pending;
      c.Get(("/api/stream?token=" + token).c_str(), [&](const char* data, size_t n) {
        const auto now = Clock::now();
        pending.append(data, n);
        for (size_t end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
          const std::string block = pending.substr(0, end);
          pending.erase(0, end + 2);
          if (block.rfind("event: hello", 0) == 0) connected = true;
          if (block.rfind("event: event", 0) == 0 && block.find("\"code\":1037,") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back(now);
          }
        }
        return !stopping.load();
      });
      connected = true;  // or failed: either way, nothing more comes
    });
  }
  ~CPage() {
    stopping = true;
    thread.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals.size();
  }
  Clock::time_point at(size_t k) {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals[k];
  }
  std::atomic<bool> connected{false};
  std::atomic<bool> stopping{false};

 private:
  std::thread thread;
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
};

/// A page that asks for the stream and never reads a byte.
class CStalledPage {
 public:
  CStalledPage(int port, const std::string& token) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string request = "GET /api/stream?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  ~CStalledPage() { ::close(fd); }

 private:
  int fd = -1;
};

/// Each heartbeat's time from injection to the slowest reading page's stream.
std::vector<double> throughServe(const std::string& dir, const std::string& cuifctl, int readers, bool stalled) {
  const std::string socket = dir + "/serve" + std::to_string(readers) + ".sock";
  auto cu = startCU(socket);
  std::vector<double> out;
  if (!cu) return out;
  CServer server;
  if (!server.start(cuifctl, writeDefinitions(dir, "serve" + std::to_string(readers) + ".ini", socket))) {
    std::fprintf(stderr, "cuif_serve_bench: %s serve did not start\n", cuifctl.c_str());
    return out;
  }
  {
    std::unique_ptr<CStalledPage> never;
    if (stalled) never = std::make_unique<CStalledPage>(server.port, server.token);
    std::vector<std::unique_ptr<CPage>> pages;
    for (int k = 0; k < readers; ++k) pages.push_back(std::make_unique<CPage>(server.port, server.token));
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (auto& p : pages) {
      while (!p->connected && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The link up and the version exchange over before the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<size_t> base;
    for (auto& p : pages) base.push_back(p->count());
    std::mt19937 random(2);
    for (int i = 0; i < SAMPLES; ++i) {
      pause(random);
      const auto t0 = Clock::now();
      cu->inject("*");
      double worst = 0;
      for (size_t k = 0; k < pages.size(); ++k) {
        const size_t want = base[k] + static_cast<size_t>(i) + 1;
        while (pages[k]->count() < want && msBetween(t0, Clock::now()) < CAP_MS) {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        worst = std::max(worst, pages[k]->count() >= want ? msBetween(t0, pages[k]->at(want - 1)) : CAP_MS);
      }
      out.push_back(worst);
    }
    for (auto& p : pages) p->stopping = true;
    // One more message wakes each page's receiver to see that it is to stop.
    cu->inject("*");
  }
  server.stop();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cuif_serve_bench OUT.md CUIFCTL\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string dir = std::filesystem::temp_directory_path() / ("cuif-serve-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto start = Clock::now();
  const auto reference = libraryAlone(dir);
  const auto one = throughServe(dir, argv[2], 1, false);
  const auto twenty = throughServe(dir, argv[2], READERS_OF_20, true);
  std::filesystem::remove_all(dir);
  if (reference.empty() || one.empty() || twenty.empty()) return 1;
  const double ref50 = percentile(reference, 0.5);
  std::string rows =
      "\n## `cuifctl serve`: event to the page\n\n"
      "Written by `make bench` (" + fixed(msBetween(start, Clock::now()) / 1000, 0) + " s). The simulated CU on the "
      "`pipe` transport, fast pacing, sends one heartbeat at a time, 2 to 10 ms apart, " + std::to_string(SAMPLES) + " a run, "
      "1 run; a sample is the time from the CU's send to its EV_VERSION_END, capped at 3 s. The reference is a "
      "host pulling `cuif_getEvent` in a tight loop in the same run; serve's own pump polls every 2 ms.\n\n"
      "| figure | ours | same-run reference | ratio |\n|---|---|---|---|\n"
      "| event → page's stream, 1 page | " + latencies(one) + " | " + latencies(reference) +
      " (the library alone, `cuif_getEvent`) | " + fixed(percentile(one, 0.5) / ref50, 2) + "× |\n"
      "| event → page's stream, 20 pages, one never reading (the slowest of the 19 others) | " + latencies(twenty) +
      " | " + latencies(reference) + " (the library alone, `cuif_getEvent`) | " +
      fixed(percentile(twenty, 0.5) / ref50, 2) + "× |\n";
  std::ofstream f(argv[1], std::ios::app);
  f << rows;
  std::fputs(rows.c_str(), stdout);
  return f ? 0 : 1;
}
