// The "sim" transport: the built-in simulated CU behind CTether, reached over a socket pair, surviving its
// own drops, and replaced when another address is opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/sim_runner.h"
#include "support/support.h"
#include "tether/tether_fixture.h"

using namespace tethertest;

namespace {

// Opens a CTether with the vid "sim" and checks what the simulated CU does with commands, a
// dropped connection, a faulty scenario, a recorded trace and a switch to "pipe"; a separate table
// checks how a pid is joined to a folder. A test calls init first, then exchanges 61-byte reports
// whose completions land in the global gSeen. The routines that fill gSeen run inside the
// alertable waits of pumpUntil, so a test has to pump before it looks there.
class SimTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    gTetherUnderTest = &tether;
  }
  // The fixture's tether is destroyed after this, so the global pointer must not outlive it; the
  // routines skip the result lookup while it is null.
  void TearDown() override { gTetherUnderTest = nullptr; }

  // Reads reports until one whose text holds part, within a bound.
  bool readUntil(const std::string& part, std::string* got = nullptr) {
    for (int i = 0; i < 50; ++i) {
      bool pending = false;
      if (!tether.receiveReport(in, 61, readRoutine, &pending)) return false;
      // Taken before any wait, so a read that has already completed is still counted as new: its
      // routine cannot run until pumpUntil waits.
      int before = gSeen.reads;
      if (!pumpUntil([&] { return gSeen.reads > before; })) return false;
      std::string text;
      // Byte 0 is not text. The text starts at byte 1 and ends at the first zero, or after 60
      // characters in a full report.
      for (int k = 1; k < 61 && in[k]; ++k) text += static_cast<char>(in[k]);
      if (text.find(part) != std::string::npos) {
        if (got) *got = text;
        return true;
      }
    }
    return false;
  }
  bool send(const std::string& text) {
    auto r = reportOf(text);
    bool pending = false;
    // The local buffer may go away on return because sendReport is done with the caller's bytes by
    // then, even while the write is pending.
    return tether.sendReport(r.data(), 61, writeRoutine, &pending);
  }

  CTether tether;
  uint8_t in[61] = {};
};

TEST_F(SimTransport, ModelNameStartsASimulatedCUThatAnswers) {
  ASSERT_TRUE(tether.init("sim", "korvan")) << takeError(tether);
  EXPECT_TRUE(tether.checkLink());
  sim::CSimRunner* cu = tether.simulatedCU();
  ASSERT_NE(cu, nullptr);
  ASSERT_TRUE(send("SMD,7#VER?#"));
  std::string got;
  ASSERT_TRUE(readUntil(",VER,", &got));
  // Cutting at the first comma drops the sequence number, so "1,VER,K2.1" compares as ",VER,K2.1".
  EXPECT_EQ(got.substr(got.find(',')), ",VER,K2.1");
  ASSERT_TRUE(cu->waitForText("VER?#", 10000));
  // One report carried two commands; the CU records them separately, split after each '#', so the
  // first entry is "SMD,7#" alone.
  EXPECT_EQ(cu->texts()[0].text, "SMD,7#");
}

TEST_F(SimTransport, ADropEndsTheLinkAndTheSameSimulatedCUTakesTheReconnection) {
  ASSERT_TRUE(tether.init("sim", "pelidor"));
  sim::CSimRunner* cu = tether.simulatedCU();
  // The engine must hold the connection before dropFor, or there would be no link to lose.
  ASSERT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, 10000));
  cu->dropFor(50);
  bool pending = false;
  ASSERT_TRUE(tether.receiveReport(in, 61, readRoutine, &pending));
  // The loss shows as the read failing or, when the device library's reader saw the close before the read
  // was asked for, as the link being down with the read waiting for the next open.
  ASSERT_TRUE(pumpUntil([&] { return gSeen.reads == 1 || !tether.checkLink(); }));
  if (gSeen.reads == 1) {
    EXPECT_EQ(gSeen.readErrors[0], ERROR_DEVICE_NOT_CONNECTED);
  }
  EXPECT_FALSE(tether.checkLink());
  EXPECT_NE(takeError(tether).find("simulated CU pelidor"), std::string::npos);
  tether.exit(false);

  ASSERT_TRUE(tether.init("sim", "pelidor"));
  EXPECT_EQ(tether.simulatedCU(), cu);  // the same engine, its record kept
  ASSERT_TRUE(send("SMD,7#"));
  ASSERT_TRUE(cu->waitForText("SMD,7#", 10000));
  uint32_t n = 0;
  cu->inspect([&](const sim::CSimEngine& e) { n = e.connections(); });
  // The first open and the reconnection make two, which also shows that the engine's count
  // survived the drop.
  EXPECT_EQ(n, 2u);
}

TEST_F(SimTransport, BadScenarioFailsTheOpenWithItsLine) {
  std::string path = testsupport::writeFile(testsupport::tempDir(), "bad.sim", "heartbeat 100\nat then send x\n");
  EXPECT_FALSE(tether.init("sim", path.c_str()));
  EXPECT_EQ(takeError(tether), "scenario " + path + " line 2: bad time \"then\" (0 to 999999999)");
  EXPECT_EQ(tether.simulatedCU(), nullptr);
}

TEST_F(SimTransport, AnotherAddressStopsTheSimulatedCU) {
  ASSERT_TRUE(tether.init("sim", "korvan"));
  ASSERT_NE(tether.simulatedCU(), nullptr);
  CRawPeer peer;
  // No accept is needed: the connection waits in the listener's backlog, which is enough for init
  // to succeed.
  ASSERT_TRUE(tether.init("pipe", peer.path().c_str()));
  EXPECT_EQ(tether.simulatedCU(), nullptr);
}

TEST_F(SimTransport, PlaysARecordedTraceNamedByItsJsonlPath) {
  // The leading "00" is the report's byte 0. Each character then adds its high and low hex digit:
  // '4' is 0x34, so "41" extends it to "003431".
  std::string hex = "00";
  for (char c : std::string("41,PUL,2,1")) {
    static const char* d = "0123456789abcdef";
    hex += d[(c >> 4) & 15];
    hex += d[c & 15];
  }
  const std::string trace = testsupport::writeFile(
      testsupport::tempDir(), "rec.jsonl",
      "{\"kind\":\"header\",\"format\":1,\"library\":\"0.1.0\",\"os\":\"linux\",\"definitions\":\"k.ini\",\"model\":\"Korvan\",\"address\":\"sim:korvan\",\"pacing\":\"default\",\"start\":\"2026-12-25T21:00:00.000000Z\"}\n"
      "{\"t\":2.0,\"kind\":\"open\",\"device\":\"d\"}\n"
      "{\"t\":2.01,\"kind\":\"in\",\"text\":\"41,PUL,2,1\",\"hex\":\"" + hex + "\"}\n");
  ASSERT_TRUE(tether.init("sim", trace.c_str())) << takeError(tether);
  std::string got;
  ASSERT_TRUE(readUntil("PUL", &got));
  EXPECT_EQ(got, "41,PUL,2,1");  // the recorded sequence number, not the CU's own
}

TEST(SimAddress, APathInTheDefinitionFileIsTakenFromItsFolder) {
  namespace fs = std::filesystem;
  const std::string folder = testsupport::tempDir();
  const std::string inFolder = (fs::path(folder) / "cpr.scenario").lexically_normal().string();
  const std::string absolute = (fs::path(testsupport::tempDir()) / "other.jsonl").string();
  // Only a relative file path under "sim", in either case, is joined and normalized:
  // "sub/../../x.jsonl" from folder/sub ends as folder/x.jsonl. Model names, absolute paths, an
  // empty pid or folder, and other vids come back unchanged.
  struct CCase {
    const char* vid;
    std::string pid;
    std::string folder;
    std::string want;
  } cases[] = {
      {"sim", "cpr.scenario", folder, inFolder},
      {"SIM", "./sub/../cpr.scenario", folder, inFolder},
      {"sim", "sub/../../x.jsonl", folder + "/sub",
       (fs::path(folder) / "x.jsonl").lexically_normal().string()},
      {"sim", absolute, folder, absolute},
      {"sim", "korvan", folder, "korvan"},
      {"sim", "Pelidor", folder, "Pelidor"},
      {"sim", "", folder, ""},
      {"sim", "cpr.scenario", "", "cpr.scenario"},
      {"pipe", "cu.sock", folder, "cu.sock"},
      {"1fc9", "0102", folder, "0102"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CTether::pidFromFolder(c.vid, c.pid, c.folder), c.want) << c.vid << " " << c.pid << " in " << c.folder;
  }
}

}  // namespace
