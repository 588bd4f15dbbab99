// CPU time an idle running system costs: the process's CPU time over a window (10 s by default) after
// cuif_init, with no device at the pipe path and with a connected simulated CU that sends nothing (no
// heartbeats), each in the default pacing and in fast pacing. The counter cpu_pct is the share of one core; the simulated CU runs in this
// process, so its own thread is counted too.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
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

double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A fresh directory for the socket and the definition file, removed when the benchmark ends.
struct CTempDir {
  CTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cuif-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~CTempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

std::string writeDefinitions(const std::string& dir, const std::string& socketPath, bool fast) {
  const std::string ini = dir + "/idle.ini";
  std::ofstream(ini) << "[TARGET]\nname=Generic\nvid=pipe\npid=" << socketPath << "\ncmd_cnt=0\n"
                     << (fast ? "[LINK]\npacing=fast\n" : "");
  return ini;
}

bool waitLinkUp(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int32_t value = 0;
    if (cuif_getEvent(value) == EV_LINK_UP && value == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void measureIdle(benchmark::State& state, bool withCU, bool fast) {
  const auto window = std::chrono::milliseconds(state.range(0));
  CTempDir tmp;
  const std::string dir = tmp.path;
  const std::string socketPath = dir + "/cu.sock";
  for (auto _ : state) {
    state.PauseTiming();
    CCommandRegistry::getInstance().resetForTesting();
    std::unique_ptr<sim::CSimRunner> runner;
    if (withCU) {
      sim::CSimOptions options;
      options.heartbeatMs = 0;
      std::string err;
      runner = sim::CSimRunner::start(options, {}, err);
      if (!runner || !runner->listen(socketPath, err)) {
        state.SkipWithError(("simulated CU: " + err).c_str());
        break;
      }
    }
    if (cuif_init(writeDefinitions(dir, socketPath, fast).c_str()) != 1) {
      state.SkipWithError("cuif_init failed");
      break;
    }
    if (withCU && !waitLinkUp(std::chrono::seconds(10))) {
      state.SkipWithError("no link up");
      cuif_exit();
      break;
    }
    state.ResumeTiming();

    const double cpuBefore = processCpuMs();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double cpuMs = processCpuMs() - cpuBefore;
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();

    state.PauseTiming();
    cuif_exit();
    runner.reset();
    state.ResumeTiming();
    state.counters["cpu_ms"] = cpuMs;
    state.counters["cpu_pct"] = 100.0 * cpuMs / wallMs;
  }
}

void BM_IdleWorkerNoDevice(benchmark::State& state) { measureIdle(state, false, false); }
void BM_IdleWorkerSilentCU(benchmark::State& state) { measureIdle(state, true, false); }
void BM_IdleWorkerNoDeviceFast(benchmark::State& state) { measureIdle(state, false, true); }
void BM_IdleWorkerSilentCUFast(benchmark::State& state) { measureIdle(state, true, true); }

BENCHMARK(BM_IdleWorkerNoDevice)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleWorkerSilentCU)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleWorkerNoDeviceFast)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleWorkerSilentCUFast)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
