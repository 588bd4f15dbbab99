// End to end: the simulated CU sends each model's messages over the pipe transport, and the host's
// cuif_getEvent returns exactly their events in order; a second host thread reading during a burst of
// multi-event messages never finds a message split.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "cuif/impersonator.h"
#include "decoders/decoder_base.h"
#include "sim/sim_runner.h"
#include "support/support.h"

inline void PrintTo(const CEvent& e, std::ostream* os) { *os << "(" << e.code << ", " << e.value << ")"; }

namespace {

using namespace std::chrono_literals;
using Events = std::vector<CEvent>;

/// The simulated CU answers "VER?#" with this; the link asks whenever 4 s pass without a sign of life.
const std::string SIM_VERSION = "9.9.9";

Events versionReply() {
  Events e;
  for (char c : SIM_VERSION) e.push_back({EV_CONTACT, c});
  e.push_back({EV_HEARTBEAT, 0});
  e.push_back({EV_VERSION_END, 0});
  return e;
}

/// One message the CU sends and the events it must give.
struct Message {
  std::string body;  // without field 0: the CU puts its sequence number there
  Events events;
};

class DecodersEndToEnd : public ::testing::Test {
 protected:
  void start(const std::string& target) {
    CCommandRegistry::getInstance().resetForTesting();
    sim::CSimOptions options;
    ASSERT_TRUE(sim::CSimOptions::forModel(target, options));
    options.version = SIM_VERSION;
    options.heartbeatMs = 0;  // only the messages the test sends
    std::string err;
    runner = sim::CSimRunner::start(options, {}, err);
    ASSERT_TRUE(runner) << err;
    const std::string dir = testsupport::tempDir();
    ASSERT_TRUE(runner->listen(testsupport::pipeAddress(dir), err)) << err;
    const std::string ini = testsupport::writeFile(
        dir, "e2e.ini", "[TARGET]\nname=" + target + "\nvid=pipe\npid=" + testsupport::pipeAddress(dir) + "\ncmd_cnt=0\n");
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    // The link's first version request may be answered before or after the link reports itself up.
    Events got;
    CEvent e{};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (popEvent(e, deadline)) {
      got.push_back(e);
      dropVersionReply(got);
      if (e == CEvent{EV_LINK_UP, 0}) break;
    }
    ASSERT_EQ(got, (Events{{EV_LINK_UP, 0}}));
  }

  void TearDown() override {
    cuif_exit();
    runner.reset();
    CCommandRegistry::getInstance().resetForTesting();
  }

  /// Pops one event, waiting for it until the deadline; false when none came.
  static bool popEvent(CEvent& e, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
      int32_t value = 0;
      const int32_t code = cuif_getEvent(value);
      if (code != EV_NO_EVENT) {
        e = {code, value};
        return true;
      }
      std::this_thread::sleep_for(1ms);  // poll interval of the wait, bounded by the deadline
    }
    return false;
  }

  /// Pops events until count have come (version replies, which the link may ask for at any time, are
  /// taken out), or a generous time has passed.
  static Events collect(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    Events got;
    CEvent e{};
    while (got.size() < count && popEvent(e, deadline)) {
      got.push_back(e);
      dropVersionReply(got);
    }
    return got;
  }

  static void dropVersionReply(Events& got) {
    static const Events reply = versionReply();
    if (got.size() >= reply.size() && std::equal(reply.begin(), reply.end(), got.end() - reply.size())) {
      got.resize(got.size() - reply.size());
    }
  }

  /// Sends the messages, then a closing one, and checks that exactly the messages' events arrive, in order,
  /// and nothing else before the closing message's.
  void expectSequence(const std::vector<Message>& messages) {
    Events expected;
    for (const Message& m : messages) {
      runner->inject(m.body);
      expected.insert(expected.end(), m.events.begin(), m.events.end());
    }
    const Message closing{"VER,ZZ", {{EV_CONTACT, 'Z'}, {EV_CONTACT, 'Z'}, {EV_HEARTBEAT, 0}, {EV_VERSION_END, 0}}};
    runner->inject(closing.body);
    expected.insert(expected.end(), closing.events.begin(), closing.events.end());
    EXPECT_EQ(collect(expected.size()), expected);
  }

  std::unique_ptr<sim::CSimRunner> runner;
};

const Events O_1_3 = {{1036, 0}, {1043, 225}, {1044, 225}, {1055, 32}, {1056, 32}, {1027, 450}};
const Events O_2_3 = {{1036, 0}, {1044, 0}, {1043, 0}, {1027, 0}};

TEST_F(DecodersEndToEnd, KorvanMessagesGiveTheirEventsInOrder) {
  start("Korvan");
  expectSequence({
      {"O,1,3", O_1_3},
      {"O,2,3", O_2_3},
      {"O,3,1", {{1036, 0}, {1144, 1}}},
      {"O,1", {{1036, 0}}},
      {"C,120", {{1100, 120}}},
      {"C,110", {{1100, 110}}},
      {"C,79", {{1100, 79}, {1116, 1}}},
      {"C", {}},
      {"PUL,0,1", {{1060, 1}}},
      {"PUL,2", {{1101, 0}}},
      {"PUL,4,1", {}},
      {"BAT,1", {{1032, 1}}},
      {"BAT", {}},
      {"JAW", {{1098, 0}}},
      {"NEK,1", {{1033, 1}}},
      {"E", {{1133, 1}}},
      {"ERR,2", {{1133, 0}}},
      {"Q", {{1143, 0}}},
      {"D", {{1113, -800}}},
      {"INFO,1,2,5,17", {{1145, 16909585}}},
      {"INFO,2,2,5,17", {}},
      {"VER,AB", {{1036, 'A'}, {1036, 'B'}, {1091, 0}, {1037, 0}}},
      {"CMP,1", {{1036, 0}, {1053, 33}}},
      {"*", {{1036, 0}, {1091, 0}, {1037, 0}}},
      {"*;", {{1036, 0}, {1091, 0}, {1037, 0}}},
      {"*:", {}},
      {"ver,1", {}},
      {"FOO,1,2", {}},
  });

  // The value the host hands the impersonator reaches "D" and "PAL".
  CManikinComImpersonator* impersonator = CManikinComImpersonator::get();
  ASSERT_NE(impersonator, nullptr);
  short done = 0;
  EXPECT_EQ(impersonator->setExternalECGData(95, 0, 0, &done), 0);
  expectSequence({
      {"D", {{1113, 150}}},
      {"PAL", {{1117, 150}}},
  });
}

TEST_F(DecodersEndToEnd, RawReportsReachTheDecoderWhole) {
  start("Korvan");
  // A version byte above 127, two lines in one report, and 60 characters without a zero byte: what only
  // raw bytes can carry.
  runner->sendRaw({0, '7', ',', 'V', 'E', 'R', ',', 200});
  runner->sendRaw({0, '8', ',', 'Q', '\r', '\n', '9', ',', 'E'});
  std::vector<uint8_t> full(61, 'A');  // 60 characters, no zero byte after the report id
  full[0] = 0;
  const std::string head = "1,VER,";
  std::copy(head.begin(), head.end(), full.begin() + 1);
  runner->sendRaw(full);
  Events expected = {{1036, -56}, {1091, 0}, {1037, 0}, {1143, 0}};
  for (size_t i = 0; i < 60 - head.size(); ++i) expected.push_back({1036, 'A'});
  expected.push_back({1091, 0});
  expected.push_back({1037, 0});
  EXPECT_EQ(collect(expected.size()), expected);
}

TEST_F(DecodersEndToEnd, PelidorMessagesGiveTheirEventsInOrder) {
  start("Pelidor");
  expectSequence({
      {"O,1,3", O_1_3},
      {"O,2,3", O_2_3},
      {"O,1", {{1036, 0}, {1055, 32}, {1056, 32}, {1027, 450}}},
      {"O,2", {{1036, 0}, {1027, 0}}},
      {"C,120", {{1100, 120}}},
      {"C", {{1100, 0}, {1116, 1}}},
      {"PUL,1", {{1104, 1}}},
      {"PUL,2,1", {{1104, 0}}},
      {"BAT", {{1032, 0}}},
      {"BAT,1", {{1032, 1}}},
      {"E", {{1133, 1}}},
      {"ERR,2", {{1133, 0}}},
      {"Q", {{1143, 0}}},
      {"VER,AB", {{1036, 'A'}, {1036, 'B'}, {1091, 0}, {1037, 0}}},
      {"CMP", {{1036, 0}}},
      {"*", {{1036, 0}, {1091, 0}, {1037, 0}}},
      {"*#", {}},
      {"JAW,1", {}},
      {"NEK,1", {}},
      {"D", {}},
      {"PAL", {}},
      {"INFO,1,2,5,17", {}},
  });
}

TEST_F(DecodersEndToEnd, ReaderThreadNeverFindsAMessageSplitDuringABurst) {
  start("Korvan");
  // Multi-event messages, each starting with an event that tells which it is.
  const std::vector<Message> burst = {
      {"O,1,3", O_1_3},
      {"VER,ABCDEFGH",
       {{1036, 'A'}, {1036, 'B'}, {1036, 'C'}, {1036, 'D'}, {1036, 'E'}, {1036, 'F'}, {1036, 'G'}, {1036, 'H'},
        {1091, 0}, {1037, 0}}},
      {"PUL,1,1", {{1059, 1}}},
      {"O,2,3", O_2_3},
  };
  constexpr uint32_t ROUNDS = 50;
  const Events reply = versionReply();

  std::vector<std::string> faults;
  size_t messagesRead = 0;
  std::thread reader([&] {
    auto pop = [](CEvent& e) {
      int32_t value = 0;
      e.code = cuif_getEvent(value);
      e.value = value;
      return e.code != EV_NO_EVENT;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    size_t next = 0;  // which burst message comes next
    while (messagesRead < ROUNDS * burst.size() && std::chrono::steady_clock::now() < deadline &&
           faults.size() < 10) {
      CEvent first{};
      if (!pop(first)) {
        std::this_thread::yield();  // between messages the reader may wait
        continue;
      }
      const bool isReply = first == reply.front();
      const Events& want = isReply ? reply : burst[next].events;
      Events got{first};
      CEvent e{};
      while (got.size() < want.size() && pop(e)) got.push_back(e);
      if (got != want) {
        faults.push_back("message " + std::to_string(messagesRead) + " (" + (isReply ? "reply" : burst[next].body) +
                         ") came as " + std::to_string(got.size()) + " of " + std::to_string(want.size()) +
                         " events or other ones");
      }
      if (!isReply) {
        next = (next + 1) % burst.size();
        ++messagesRead;
      }
    }
  });
  for (uint32_t i = 0; i < ROUNDS; ++i) {
    for (const Message& m : burst) runner->inject(m.body);
  }
  reader.join();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(messagesRead, ROUNDS * burst.size());
}

}  // namespace
