// Reports decoded per second by each model's decoder, over a mix of messages like a running session's:
// mostly heartbeats and pressure readings, some ventilation, pulse and version messages, a few unknown.
// Beside each, the same reports split at their commas with memchr: the least any decoder must do; and the
// same decoding with a test clock, which shows what the signs of life's tick-count reads cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "platform/clock.h"
#include "report_mix.h"

namespace {

using benchmix::commaSplit;
using benchmix::KORVAN_MIX;
using benchmix::makeReports;
using benchmix::PELIDOR_MIX;
using benchmix::Report;

/// One pass over the mix per iteration, so every message type weighs as often as the mix has it.
template <class Decoder>
void decodeMix(benchmark::State& state, Decoder& decoder, const std::vector<std::string>& mix,
               platform::CRecursiveLock& lock) {
  const std::vector<Report> reports = makeReports(mix);
  CEventQueue queue;
  for (auto _ : state) {
    for (const Report& r : reports) {
      benchmark::DoNotOptimize(decoder.processReport(r.data(), queue, &lock));
    }
    if (queue.size() > 4096) {  // the host drains the queue; keep it from growing without end
      queue.clear();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reports.size()));
  state.SetLabel("reports");
}

void splitMix(benchmark::State& state, const std::vector<std::string>& mix) {
  const std::vector<Report> reports = makeReports(mix);
  for (auto _ : state) {
    for (const Report& r : reports) {
      benchmark::DoNotOptimize(commaSplit(r));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reports.size()));
  state.SetLabel("reports");
}

void BM_KorvanMix(benchmark::State& state) {
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  cell.setValue(95);
  CKorvanDecoder decoder(&cell);
  decodeMix(state, decoder, KORVAN_MIX, lock);
}
BENCHMARK(BM_KorvanMix);

void BM_KorvanMixTestClock(benchmark::State& state) {
  platform::FakeClock clock(50000);
  platform::ScopedClock scoped(clock);
  BM_KorvanMix(state);
}
BENCHMARK(BM_KorvanMixTestClock);

void BM_KorvanMixCommaSplit(benchmark::State& state) { splitMix(state, KORVAN_MIX); }
BENCHMARK(BM_KorvanMixCommaSplit);

void BM_PelidorMix(benchmark::State& state) {
  platform::CRecursiveLock lock;
  CPelidorDecoder decoder;
  decodeMix(state, decoder, PELIDOR_MIX, lock);
}
BENCHMARK(BM_PelidorMix);

void BM_PelidorMixTestClock(benchmark::State& state) {
  platform::FakeClock clock(50000);
  platform::ScopedClock scoped(clock);
  BM_PelidorMix(state);
}
BENCHMARK(BM_PelidorMixTestClock);

void BM_PelidorMixCommaSplit(benchmark::State& state) { splitMix(state, PELIDOR_MIX); }
BENCHMARK(BM_PelidorMixCommaSplit);

}  // namespace
