// Record and replay end to end: a session against the simulated CU playing examples/cpr.scenario, traced
// through the library with CUIF_TRACE, played back by the in-process simulated CU (a .jsonl pid) and by
// cuif-sim --replay --check; every run must give the host the same events in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "process.h"
#include "sim/trace.h"
#include "support/support.h"

namespace recordreplay {

using testsupport::setVariable;
using Clock = std::chrono::steady_clock;
using CEventList = std::vector<std::pair<int32_t, int32_t>>;

/// How long the host's session runs after link up: the scenario's pulse checks and its first compression
/// and heartbeat, with the cuff deflation that the host's blood pressure starts.
constexpr auto SESSION = std::chrono::milliseconds(2300);

/// examples/korvan.ini with another address.
std::string korvanDefinitions(const std::string& vid, const std::string& pid) {
  std::string text = testsupport::readFile(CUIF_SOURCE_DIR "/examples/korvan.ini");
  text = std::regex_replace(text, std::regex("\nvid=sim\r?\n"), "\nvid=" + vid + "\n");
  text = std::regex_replace(text, std::regex("\npid=korvan\r?\n"), "\npid=" + pid + "\n");
  return text;
}

class RecordReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    CCommandRegistry::getInstance().resetForTesting();
    dir = testsupport::tempDir();
  }
  void TearDown() override {
    cuif_exit();
    setVariable("CUIF_TRACE", nullptr);
    CCommandRegistry::getInstance().resetForTesting();
  }

  /// Pops every waiting event into events.
  static void drain(CEventList& events) {
    int32_t value = 0;
    for (int32_t c = cuif_getEvent(value); c != EV_NO_EVENT && c != 0; c = cuif_getEvent(value)) {
      events.push_back({c, value});
    }
  }

  /// The host's side, the same in every run: link up, a blood pressure, then the session's events until
  /// SESSION after link up and at least until want events have come (a replay's last report may come a
  /// little later than it did when recorded).
  CEventList runHost(const std::string& ini, size_t want = 0) {
    CEventList events;
    CCommandRegistry::getInstance().resetForTesting();
    EXPECT_EQ(cuif_init(ini.c_str()), 1) << ini;
    const auto bound = Clock::now() + std::chrono::seconds(20);
    auto linkUp = [&] {
      for (const auto& e : events) {
        if (e.first == EV_LINK_UP && e.second == 0) return true;
      }
      return false;
    };
    while (!linkUp() && Clock::now() < bound) {
      drain(events);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(linkUp()) << ini;
    int32_t systolic = 120, diastolic = 80;
    EXPECT_EQ(cuif_sendToCU(cuif_getCmdIdFromString("BPSET"), &systolic, &diastolic, nullptr, nullptr), 1);
    const auto end = Clock::now() + SESSION;
    while ((Clock::now() < end || events.size() < want) && Clock::now() < bound) {
      drain(events);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain(events);
    cuif_exit();
    return events;
  }

  /// Records the session with CUIF_TRACE into dir/rec.jsonl and returns the host's events.
  CEventList record() {
    std::filesystem::copy_file(CUIF_SOURCE_DIR "/examples/cpr.scenario", dir + "/cpr.scenario");
    // The scenario named relative to the definition file's folder, as the demo names it.
    const std::string ini = testsupport::writeFile(dir, "record.ini", korvanDefinitions("sim", "cpr.scenario"));
    tracePath = dir + "/rec.jsonl";
    setVariable("CUIF_TRACE", tracePath.c_str());
    CEventList events = runHost(ini);
    setVariable("CUIF_TRACE", nullptr);
    return events;
  }

  std::string dir;
  std::string tracePath;
};

std::string describe(const CEventList& events) {
  std::string out;
  for (const auto& [code, value] : events) out += "(" + std::to_string(code) + "," + std::to_string(value) + ") ";
  return out;
}

TEST_F(RecordReplay, AReplayedSessionGivesTheHostTheSameEventsAndTheHostSendsTheSameTexts) {
  const CEventList recorded = record();
  ASSERT_GT(recorded.size(), 10u) << describe(recorded);

  // The trace holds the session: its events are the host's, in order.
  sim::CTrace trace;
  std::string err;
  ASSERT_TRUE(sim::CTrace::load(tracePath, trace, err)) << err;
  ASSERT_EQ(trace.sessions.size(), 1u);
  CEventList traced;
  for (const auto& l : trace.sessions[0].lines) {
    if (l.kind == sim::CTraceLine::Kind::Event) traced.push_back({l.code, l.value});
  }
  // The host took them in order; a report read as the host ended may have given the trace one more.
  ASSERT_GE(traced.size(), recorded.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), traced.begin()))
      << "traced:   " << describe(traced) << "\nrecorded: " << describe(recorded);

  // The in-process simulated CU plays it, named relative to the definition file's folder.
  const std::string replayIni = testsupport::writeFile(dir, "replay.ini", korvanDefinitions("sim", "rec.jsonl"));
  const CEventList replayed = runHost(replayIni, traced.size());
  EXPECT_EQ(replayed, traced) << "replayed: " << describe(replayed) << "\ntraced:   " << describe(traced);

  // cuif-sim plays it behind a pipe and compares what the host sends with the recording.
  const std::string socketPath = testsupport::pipeAddress(dir);
  tooltest::CChild sim;
  ASSERT_TRUE(sim.start({CUIF_SIM_PATH, "--listen", socketPath, "--replay", tracePath, "--check"}));
  ASSERT_TRUE(sim.waitFor("listening on " + socketPath, 20000)) << sim.out() << sim.err();
  const std::string pipeIni = testsupport::writeFile(dir, "pipe.ini", korvanDefinitions("pipe", socketPath));
  const CEventList checked = runHost(pipeIni, traced.size());
  EXPECT_EQ(checked, traced) << "checked:  " << describe(checked) << "\ntraced:   " << describe(traced);
  EXPECT_EQ(sim.wait(20000), 0) << sim.out() << sim.err();
  EXPECT_NE(sim.out().find("recorded command texts, in order"), std::string::npos) << sim.out();
  EXPECT_EQ(sim.out().find("difference"), std::string::npos) << sim.out();
}

}  // namespace recordreplay
