// The scenario reader: a full file, and a table of bad lines each failing with its file and line.
#include <gtest/gtest.h>

#include "sim/scenario.h"
#include "support/support.h"

namespace {

using sim::CScenario;
using Kind = sim::CScenarioEntry::Kind;

TEST(Scenario, ReadsEveryStatement) {
  std::string dir = testsupport::tempDir();
  std::string path = testsupport::writeFile(dir, "s.txt",
                                            "# a comment\n"
                                            "\n"
                                            "model pelidor\r\n"
                                            "version 3.0b\n"
                                            "heartbeat 250\n"
                                            "interval 0\n"
                                            "  at 500 send C,120,80  \n"
                                            "every 545 send CMP,1\n"
                                            "every 10 repeat 2 from 7 send O,1,2\n"
                                            "on BPSET send C,1 2\n"
                                            "on BPSET after 400 send C,90\n");
  CScenario sc;
  std::string err;
  ASSERT_TRUE(CScenario::load(path, sc, err)) << err;
  EXPECT_EQ(sc.model, "pelidor");
  EXPECT_EQ(sc.version, "3.0b");
  EXPECT_TRUE(sc.setsHeartbeat);
  EXPECT_EQ(sc.heartbeatMs, 250u);
  EXPECT_TRUE(sc.setsInterval);
  EXPECT_EQ(sc.intervalMs, 0u);
  ASSERT_EQ(sc.entries.size(), 5u);
  EXPECT_EQ(sc.entries[0].kind, Kind::At);
  EXPECT_EQ(sc.entries[0].atMs, 500u);
  EXPECT_EQ(sc.entries[0].body, "C,120,80");
  EXPECT_EQ(sc.entries[0].line, 7);
  EXPECT_EQ(sc.entries[1].kind, Kind::Every);
  EXPECT_EQ(sc.entries[1].atMs, 545u);
  EXPECT_EQ(sc.entries[1].periodMs, 545u);
  EXPECT_EQ(sc.entries[1].repeat, 0u);
  EXPECT_EQ(sc.entries[2].atMs, 7u);
  EXPECT_EQ(sc.entries[2].repeat, 2u);
  EXPECT_EQ(sc.entries[3].kind, Kind::On);
  EXPECT_EQ(sc.entries[3].trigger, "BPSET");
  EXPECT_EQ(sc.entries[3].body, "C,1 2");
  EXPECT_EQ(sc.entries[3].atMs, 0u);
  EXPECT_EQ(sc.entries[4].trigger, "BPSET");
  EXPECT_EQ(sc.entries[4].atMs, 400u);
  EXPECT_EQ(sc.entries[4].body, "C,90");
}

TEST(Scenario, BadLinesFailTheFileNamingTheLine) {
  struct Case {
    std::string line;
    std::string why;
  };
  const Case cases[] = {
      {"sned 5 x", "unknown statement \"sned\""},
      {"at soon send x", "bad time \"soon\""},
      {"at 5", "expected \"send\""},
      {"at 5 post x", "expected \"send\""},
      {"at 5 send", "bad message \"\""},
      {"at 5 send " + std::string(50, 'x'), "bad message"},
      {"at 5 send a\tb", "bad message"},
      {"at 1000000000 send x", "bad time"},
      {"at -5 send x", "bad time"},
      {"every 0 send x", "period must be at least 1"},
      {"every 10 repeat 0 send x", "count must be at least 1"},
      {"every 10 repeat send x", "bad count \"send\""},
      {"on send x", "expected \"send\""},
      {"on BP#SET send x", "bad command name"},
      {"on BP after send x", "bad delay \"send\""},
      {"on BP after 1000000000 send x", "bad delay"},
      {"model zorbax", "unknown model \"zorbax\""},
      {"model korvan extra", "unexpected text"},
      {"heartbeat", "missing milliseconds"},
      {"interval 5 ms", "unexpected text"},
      {"version a,b", "bad version text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CScenario sc;
    std::string err;
    EXPECT_FALSE(CScenario::parse("at 1 send ok\n" + c.line + "\nat 2 send ok\n", "demo.sim", sc, err));
    EXPECT_EQ(err.rfind("scenario demo.sim line 2: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
  }
}

TEST(Scenario, UnreadableFileIsNamed) {
  CScenario sc;
  std::string err;
  std::string path = testsupport::tempDir() + "/missing.sim";
  EXPECT_FALSE(CScenario::load(path, sc, err));
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_FALSE(CScenario::load(testsupport::tempDir(), sc, err));  // a directory
  EXPECT_FALSE(err.empty());
}

}  // namespace
