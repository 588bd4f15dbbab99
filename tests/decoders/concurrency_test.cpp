// The decoders beside other threads: a reader under the link's lock sees all of a message's events or
// none; messages that append nothing take no lock; the host's limits and cell value change while the
// worker decodes; two decoders decode on two threads undisturbed.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "decoder_support.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"

using namespace decodertest;
using namespace std::chrono_literals;

namespace {

TEST(DecoderConcurrency, ReaderUnderTheLockNeverSeesPartOfAMessage) {
  const std::vector<std::pair<std::string, size_t>> messages = {
      {"x,O,1,3", 6}, {"x,*", 3}, {"x,VER,ABCDEFGHIJ", 12}, {"x,O,2,3", 4}};
  constexpr int ROUNDS = 3000;
  size_t total = 0;
  std::vector<size_t> messageEnds;  // event counts at which a message ends
  for (int i = 0; i < ROUNDS; ++i) {
    for (const auto& m : messages) {
      total += m.second;
      messageEnds.push_back(total);
    }
  }

  platform::CRecursiveLock lock;
  CEventQueue queue;
  CSharedCell cell(&lock);
  CKorvanDecoder decoder(&cell);
  std::thread worker([&] {
    std::vector<Report> reports;
    for (const auto& m : messages) {
      reports.push_back(makeReport(m.first));
    }
    for (int i = 0; i < ROUNDS; ++i) {
      for (const Report& r : reports) {
        decoder.processReport(r.data(), queue, &lock);
      }
    }
  });

  // Take everything there is at each holding; every holding must end on a message boundary.
  size_t taken = 0;
  std::vector<size_t> holdingEnds;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (taken < total && std::chrono::steady_clock::now() < deadline) {
    platform::CLockHolder hold(lock);
    if (!queue.empty()) {
      taken += queue.size();
      queue.clear();
      holdingEnds.push_back(taken);
    }
  }
  worker.join();
  ASSERT_EQ(taken, total);
  for (size_t end : holdingEnds) {
    EXPECT_TRUE(std::binary_search(messageEnds.begin(), messageEnds.end(), end)) << "split at event " << end;
  }
}

TEST(DecoderConcurrency, MessagesThatAppendNothingTakeNoLock) {
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  CKorvanDecoder korvan(&cell);
  CPelidorDecoder pelidor;

  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    platform::CLockHolder hold(lock);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();

  const std::vector<std::pair<CReportDecoder*, std::string>> free = {
      {&korvan, "x,*:"}, {&korvan, "x,*#"}, {&korvan, "x,BAT"}, {&korvan, "x,FOO"}, {&korvan, ""},
      {&pelidor, "x,*:"}, {&pelidor, "x,*#"}, {&pelidor, "x,D"}, {&pelidor, "x,INFO,1,2,5,17"},
  };
  for (const auto& [decoder, text] : free) {
    SCOPED_TRACE(text);
    auto done = std::async(std::launch::async, [&, d = decoder, t = text] { return decode(*d, t, lock); });
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready) << "waited for the lock";
  }
  // The control: a message with events does wait for the holder.
  auto waiting = std::async(std::launch::async, [&] { return decode(korvan, "x,Q", lock); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  holder.join();
  EXPECT_EQ(waiting.get().events, (Events{{1143, 0}}));
}

TEST(DecoderConcurrency, HostSettersBesideTheWorkersDecoding) {
  gKorvanAboveSystolic = false;
  gPelidorAboveSystolic = false;
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  CKorvanDecoder korvan(&cell);
  CPelidorDecoder pelidor;

  // The host thread switches between two settings; under either, 120 is above systolic and 50 below
  // diastolic, so every pair of readings ends one cycle whatever the interleaving.
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      const bool odd = (i & 1u) != 0;
      korvan.setBloodPressure(odd ? 100 : 90, odd ? 80 : 60);
      pelidor.setBloodPressure(odd ? 100 : 90, odd ? 80 : 60);
      cell.setValue(odd ? 95 : 70);
    }
  });

  const Report d = makeReport("x,D");
  const Report high = makeReport("x,C,120");
  const Report low = makeReport("x,C,50");
  constexpr int ROUNDS = 5000;
  int cycles = 0;
  int badEcg = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    CEventQueue q;
    korvan.processReport(d.data(), q, &lock);
    for (CReportDecoder* decoder : {static_cast<CReportDecoder*>(&korvan), static_cast<CReportDecoder*>(&pelidor)}) {
      decoder->processReport(high.data(), q, &lock);
      decoder->processReport(low.data(), q, &lock);
    }
    for (const CEvent& e : q) {
      if (e.code == 1113 && e.value != 150 && e.value != -100 && e.value != -800) ++badEcg;
      if (e.code == 1116) ++cycles;
    }
  }
  stop = true;
  host.join();
  EXPECT_EQ(badEcg, 0);
  EXPECT_EQ(cycles, 2 * ROUNDS);
}

struct Script {
  bool korvan;
  std::vector<std::string> messages;
};

Events runScript(const Script& s, int rounds) {
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  cell.setValue(93);
  std::unique_ptr<CReportDecoder> decoder;
  if (s.korvan) {
    decoder = std::make_unique<CKorvanDecoder>(&cell);
  } else {
    decoder = std::make_unique<CPelidorDecoder>();
  }
  std::vector<Report> reports;
  for (const std::string& m : s.messages) {
    reports.push_back(makeReport(m));
  }
  CEventQueue q;
  for (int i = 0; i < rounds; ++i) {
    for (const Report& r : reports) {
      decoder->processReport(r.data(), q, &lock);
    }
  }
  return Events(q.begin(), q.end());
}

TEST(DecoderConcurrency, DecodersOnSeparateThreadsDoNotDisturbEachOther) {
  gKorvanAboveSystolic = false;
  gPelidorAboveSystolic = false;
  // Only one script per model reads "C", since each model's flag is process-wide; each script's "C"
  // cycle ends with its flag clear, so every round starts alike.
  const std::vector<Script> scripts = {
      {true, {"1,VER,KORVAN-1.2.3", "2,O,1,3", "3,C,130", "4,INFO,1,2,5,17", "5,PUL,2,1", "6,C,70", "7,D"}},
      {false, {"1,VER,pel", "2,O,2,3,more,fields,to,split,here", "3,C,150", "4,PUL,1", "5,BAT,1", "6,C,15"}},
      {true, {"9,*", "10,VER,x", "11,JAW,1", "12,O,3,1", "13,Q\r\n14,E", "15,PAL"}},
      {false, {"a,CMP,1", "b,VER,zz,top", ",,c,,ERR,2", "d,O,1", "e,JAW,1"}},
  };
  constexpr int ROUNDS = 2000;
  std::vector<Events> expected;
  for (const Script& s : scripts) {
    const Events once = runScript(s, 1);
    ASSERT_FALSE(once.empty());
    Events all;
    for (int i = 0; i < ROUNDS; ++i) {
      all.insert(all.end(), once.begin(), once.end());
    }
    expected.push_back(all);
  }

  std::vector<Events> got(scripts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scripts.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = runScript(scripts[i], ROUNDS); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_TRUE(got[i] == expected[i]) << "script " << i << " was disturbed";
  }
}

}  // namespace
