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

std::string definitionFile(const std::string& dir, int commands) {
  const std::string path = dir + "/load" + std::to_string(commands) + ".ini";
  std::ofstream f(path);
  f << "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=" << commands << "\n\n[COMMANDS]\n";
  char p[32];
  for (int i = 0; i < commands; ++i) {
    std::snprintf(p, sizeof p, "cmd_%03d_", i);
    f << p << "name=COMMAND" << i << "\n" << p << "id=" << 1000 + i << "\n" << p << "fmt=C" << i << ",<arg0>,<arg1>\n"
      << p << "arg0_type=int\n" << p << "arg1_type=double\n";
  }
  return path;
}

/// A plain reading of the same file: its bytes, split into lines with memchr.
size_t plainRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t lines = 0;
  for (const char* p = text.data(); const char* nl = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)); p = nl + 1) ++lines;
  return lines;
}

template <class F>
double bestOfMs(int rounds, F f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, msSince(t));
  }
  return best;
}

void loaderFigures(CTable& table, const std::string& dir) {
  table.section("Loading the definition file (best of 3)");
  for (int n : {100, 1000, 10000}) {
    const std::string path = definitionFile(dir, n);
    const double ours = bestOfMs(3, [&] {
      CCommandRegistry r;
      r.load(path.c_str());
    });
    volatile size_t sink = 0;
    const double ref = bestOfMs(3, [&] { sink = plainRead(path); });
    table.add({"load " + std::to_string(n) + " commands", fixed(ours, 2) + " ms",
               fixed(ref, 3) + " ms (read the file, split its lines)", ours / ref});
  }
}

using benchmix::Report;

/// The plain reference: the payload's fields found with memchr at each comma.
size_t commaSplit(const Report& r) {
  const char* p = reinterpret_cast<const char*>(r.data() + 1);
  const char* end = p + strnlen(p, wire::PAYLOAD_SIZE);
  size_t fields = 1;
  while (const char* c = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)))) {
    ++fields;
    p = c + 1;
  }
  return fields;
}

template <class Decoder>
void decodingRow(CTable& table, const char* model, Decoder& decoder, const std::vector<std::string>& mix,
                 platform::CRecursiveLock& lock) {
  const std::vector<Report> reports = benchmix::makeReports(mix);
  constexpr int ROUNDS = 20000;
  CEventQueue queue;
  const double ours = bestOfMs(3, [&] {
    for (int i = 0; i < ROUNDS; ++i) {
      for (const Report& r : reports) decoder.processReport(r.data(), queue, &lock);
      if (queue.size() > 4096) queue.clear();
    }
  });
  volatile size_t sink = 0;
  const double ref = bestOfMs(3, [&] {
    size_t n = 0;
    for (int i = 0; i < ROUNDS; ++i) {
      for (const Report& r : reports) n += commaSplit(r);
    }
    sink = n;
  });
  const double count = static_cast<double>(ROUNDS) * static_cast<double>(reports.size());
  table.add({std::string("decoding, ") + model + " mix", fixed(ours * 1e6 / count, 0) + " ns/report",
             fixed(ref * 1e6 / count, 0) + " ns/report (memchr comma split)", ours / ref});
}

void decodingFigures(CTable& table) {
  table.section("Decoding (best of 3, a running session's mix of messages)");
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  cell.setValue(95);
  CKorvanDecoder korvan(&cell);
  decodingRow(table, "Korvan", korvan, benchmix::KORVAN_MIX, lock);
  CPelidorDecoder pelidor;
  decodingRow(table, "Pelidor", pelidor, benchmix::PELIDOR_MIX, lock);
}

}  // namespace

/// The reference for cuif_sendToCU's host cost: the same text pushed on a bare mutex and deque, trimmed
/// to the same 512 entries.
double barePushNs(int threads, int callsPerThread) {
  std::mutex m;
  std::deque<std::string> q;
  auto work = [&] {
    for (int i = 0; i < callsPerThread; ++i) {
      std::string text = "PING," + std::to_string(i) + "#";
      std::lock_guard<std::mutex> g(m);
      q.push_back(std::move(text));
      while (q.size() > 512) q.pop_front();
    }
  };
  auto t = Clock::now();
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  return msSince(t) * 1e6 / callsPerThread;
}

void hostFigures(CTable& table, const std::string& dir) {
  loaderFigures(table, dir);
  decodingFigures(table);
}

}  // namespace figures
