// Reports decoded per second by each model's decoder, over a mix of messages like a running session's:
// mostly heartbeats and pressure readings, some ventilation, pulse and version messages, a few unknown.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "report_mix.h"

namespace {

using benchmix::KORVAN_MIX;
using benchmix::makeReports;
using benchmix::PELIDOR_MIX;
using benchmix::Report;

template <class Decoder>
void decodeMix(benchmark::State& state, Decoder& decoder, const std::vector<std::string>& mix,
               platform::CRecursiveLock& lock) {
  const std::vector<Report> reports = makeReports(mix);
  CEventQueue queue;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.processReport(reports[next].data(), queue, &lock));
    if (++next == reports.size()) {
      next = 0;
    }
    if (queue.size() > 4096) {  // the host drains the queue; keep it from growing without end
      queue.clear();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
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

void BM_PelidorMix(benchmark::State& state) {
  platform::CRecursiveLock lock;
  CPelidorDecoder decoder;
  decodeMix(state, decoder, PELIDOR_MIX, lock);
}
BENCHMARK(BM_PelidorMix);

}  // namespace
