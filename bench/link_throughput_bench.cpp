// How many CU reports per second reach the host through the running link: the simulated CU sends a burst
// of one-event messages over the pipe transport and the host pops their events. In the default pacing
// the worker's sleeps (a pass sleeps as long as the pass before it took, below 100 ms) bound this, not the
// decoding; a short burst sees only the short-sleep start of that ramp (make bench's table gives the
// steady pace). Fast pacing is bounded by the CU's 1 report/ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "sim/sim_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cuif-bench-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

/// Pops events until `count` of code have arrived or the deadline passed; returns how many arrived.
int64_t drain(int32_t code, int64_t count, Clock::time_point deadline) {
  int64_t seen = 0;
  while (seen < count && Clock::now() < deadline) {
    int32_t value = 0;
    const int32_t got = cuif_getEvent(value);
    if (got == code) {
      ++seen;
    } else if (got == EV_NO_EVENT) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return seen;
}

void BM_LinkReportsPerSecond(benchmark::State& state) {
  const int64_t messages = state.range(0);
  const bool fast = state.range(1) != 0;
  const std::string dir = makeTempDir();
  if (dir.empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string socketPath = dir + "/cu.sock";
  const std::string ini = dir + "/throughput.ini";
  std::ofstream(ini) << "[TARGET]\nname=Korvan\nvid=pipe\npid=" << socketPath << "\ncmd_cnt=0\n"
                     << (fast ? "[LINK]\npacing=fast\n" : "");

  for (auto _ : state) {
    state.PauseTiming();
    CCommandRegistry::getInstance().resetForTesting();
    sim::CSimOptions options;
    options.heartbeatMs = 0;
    std::string err;
    std::unique_ptr<sim::CSimRunner> runner = sim::CSimRunner::start(options, {}, err);
    if (!runner || !runner->listen(socketPath, err) || cuif_init(ini.c_str()) != 1 ||
        drain(EV_LINK_UP, 1, Clock::now() + std::chrono::seconds(10)) != 1) {
      state.SkipWithError(("no link to the simulated CU: " + err).c_str());
      cuif_exit();
      break;
    }
    state.ResumeTiming();

    const auto start = Clock::now();
    runner->burst("Q", static_cast<uint32_t>(messages));  // each "Q" gives one event
    const int64_t arrived = drain(EV_Q_RECEIVED, messages, start + std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    cuif_exit();
    runner.reset();
    state.ResumeTiming();
    state.counters["reports_per_s"] = static_cast<double>(arrived) / seconds;
    if (arrived != messages) state.SkipWithError("not every report arrived in time");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_LinkReportsPerSecond)
    ->ArgNames({"reports", "fast"})
    ->Args({200, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
