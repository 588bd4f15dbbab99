// Figures of the host side that need no CU: loading a definition file, decoding reports, and what a
// cuif_sendToCU call costs its caller.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "figures.h"
#include "report_mix.h"
#include "tether/wire.h"

namespace figures {
namespace {

// Writes 7 lines of header and then 5 lines per command, so 100 commands make 507 lines. The count
// is part of the file name, which keeps the sizes apart in one directory.
std::string definitionFile(const std::string& dir, int commands) {
  const std::string path = dir + "/load" + std::to_string(commands) + ".ini";
  std::ofstream f(path);
  f << "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=" << commands << "\n\n[COMMANDS]\n";
  char p[32];
  for (int i = 0; i < commands; ++i) {
    // Three digits are the least, not the most: command 7 gets cmd_007_ and command 1000 gets
    // cmd_1000_.
    std::snprintf(p, sizeof p, "cmd_%03d_", i);
    f << p << "name=COMMAND" << i << "\n" << p << "id=" << 1000 + i << "\n" << p << "fmt=C" << i << ",<arg0>,<arg1>\n"
      << p << "arg0_type=int\n" << p << "arg1_type=double\n";
  }
  return path;
}

/// A plain reading of the same file: its bytes, split into lines with memchr.
size_t plainRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them this line would
  // declare a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t lines = 0;
  // Each found line break counts as one line and moves p past it, so text after the last break is
  // not counted and an empty file gives 0.
  for (const char* p = text.data(); const char* nl = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)); p = nl + 1) ++lines;
  return lines;
}

/// The times of RUNS rounds of each of two functions, taken in turn so that neither has the warmer machine.
template <class F, class G>
void timeInTurn(F ours, G reference, CRuns& oursMs, CRuns& referenceMs) {
  // Each round adds one time for each function, in the order ours, reference, ours, reference, so
  // a slow spell of the machine tends to touch both.
  for (int i = 0; i < RUNS; ++i) {
    auto t = Clock::now();
    ours();
    oursMs.add(msSince(t));
    t = Clock::now();
    reference();
    referenceMs.add(msSince(t));
  }
}

// Converts every run, not just the median, so the range shown keeps the same unit.
CRuns scaled(const CRuns& r, double factor) {
  CRuns out;
  for (double v : r.values) out.add(v * factor);
  return out;
}

void loaderFigures(CTable& table, const std::string& dir) {
  table.section("Loading the definition file");
  for (int n : {100, 1000, 10000}) {
    const std::string path = definitionFile(dir, n);
    // Writing the result to a volatile keeps the compiler from dropping the reading as unused.
    volatile size_t sink = 0;
    CRuns ours, ref;
    timeInTurn(
        [&] {
          // A new registry for each round, so every load starts empty. Its destruction falls
          // inside the timed function too.
          CCommandRegistry r;
          r.load(path.c_str());
        },
        [&] { sink = plainRead(path); }, ours, ref);
    table.add({"load " + std::to_string(n) + " commands", spread(ours, "ms"),
               spread(ref, "ms") + " (read the file, split its lines)", ours.median() / ref.median()});
  }
}

using benchmix::commaSplit;
using benchmix::Report;

// Times whole passes over the mix and turns them into ns per report. The reports are built
// beforehand, so making them costs neither side any measured time.
template <class Decoder>
void decodingRow(CTable& table, const char* model, Decoder& decoder, const std::vector<std::string>& mix,
                 platform::CRecursiveLock& lock) {
  const std::vector<Report> reports = benchmix::makeReports(mix);
  constexpr int ROUNDS = 20000;
  CEventQueue queue;
  volatile size_t sink = 0;
  CRuns oursMs, refMs;
  timeInTurn(
      [&] {
        for (int i = 0; i < ROUNDS; ++i) {
          for (const Report& r : reports) decoder.processReport(r.data(), queue, &lock);
          // Nobody reads these events, so the queue is emptied between passes once it exceeds
          // 4096, or it would grow through all 20000 rounds.
          if (queue.size() > 4096) queue.clear();
        }
      },
      [&] {
        size_t n = 0;
        for (int i = 0; i < ROUNDS; ++i) {
          for (const Report& r : reports) n += commaSplit(r);
        }
        sink = n;
      },
      oursMs, refMs);
  // From ms per round to ns per report. With a mix of 50 reports a round decodes a million, the
  // factor is 1, and 80 ms means 80 ns a report.
  const double nsPerReport = 1e6 / (static_cast<double>(ROUNDS) * static_cast<double>(reports.size()));
  const CRuns ours = scaled(oursMs, nsPerReport), ref = scaled(refMs, nsPerReport);
  table.add({std::string("decoding, ") + model + " mix", spread(ours, "ns/report"),
             spread(ref, "ns/report") + " (memchr comma split)", ours.median() / ref.median()});
}

void decodingFigures(CTable& table) {
  table.section("Decoding (a running session's mix of messages)");
  // Shared by the cell, both decoders' runs and their queues; declared first, so it outlives the
  // cell that points to it.
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  cell.setValue(95);
  CKorvanDecoder korvan(&cell);
  decodingRow(table, "Korvan", korvan, benchmix::KORVAN_MIX, lock);
  CPelidorDecoder pelidor;
  decodingRow(table, "Pelidor", pelidor, benchmix::PELIDOR_MIX, lock);
}

}  // namespace

void CBareQueue::push(int i) {
  // The text is built before the lock is taken, so threads contend only for the push and the trim.
  std::string text = "PING," + std::to_string(i) + "#";
  std::lock_guard<std::mutex> g(m);
  q.push_back(std::move(text));
  while (q.size() > 512) q.pop_front();
}

double barePushNs(int threads, int callsPerThread) {
  CBareQueue queue;
  auto work = [&] {
    for (int i = 0; i < callsPerThread; ++i) queue.push(i);
  };
  auto t = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  // Divided by the calls of one thread, not of all: 8 threads making 25000 calls each in 50 ms
  // give 2000 ns. Starting and joining the threads is included.
  return msSince(t) * 1e6 / callsPerThread;
}

void hostFigures(CTable& table, const std::string& dir) {
  if (wanted("loading")) loaderFigures(table, dir);
  if (wanted("decoding")) decodingFigures(table);
}

}  // namespace figures
