// What Tab offers and help tells in a cuifctl run session, from a definition file read by the tool's
// own reader; and the statement table against the parser.
#include <gtest/gtest.h>

#include "process.h"
#include "script.h"
#include "support/support.h"
#include "vocabulary.h"

namespace {

using cuifctl::CCompletion;
using cuifctl::CDefinitions;
using cuifctl::CVocabulary;

class VocabularyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(defs.load(testsupport::writeFile(
                              testsupport::tempDir(), "v.ini",
                              "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=3\n[COMMANDS]\n"
                              "cmd_000_name=BPSET\ncmd_000_id=1\ncmd_000_fmt=BP,<arg0>,<arg1>\n"
                              "cmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
                              "cmd_001_name=LABEL\ncmd_001_id=2\ncmd_001_fmt=LBL,<arg0>,<arg1>\n"
                              "cmd_001_arg0_type=char_string\ncmd_001_arg1_type=bool\n"
                              // Dropped: an earlier command holds its id, so it cannot be sent.
                              "cmd_002_name=BPOLD\ncmd_002_id=1\ncmd_002_fmt=BPO\n"),
                          err))
        << err;
  }
  CDefinitions defs;
};

TEST_F(VocabularyTest, CompletesTheWordAtTheCursor) {
  const CVocabulary words(defs, "v.ini", true);
  struct CCase {
    std::string before;
    size_t start;
    std::vector<std::string> matches;
    std::string hint;
  };
  const std::vector<CCase> cases = {
      {"BP", 0, {"BPSET"}, ""},  // a dropped command is not offered
      {"  bps", 2, {"BPSET"}, ""},
      {"SetB", 0, {"SetBP", "SetBreathRate"}, ""},
      {"wa", 0, {"wait"}, ""},
      {"he", 0, {"help"}, ""},
      {"help SetBr", 5, {"SetBreathRate"}, "help [NAME]"},
      {"wait link_", 5, {"link_lost", "link_up"}, "wait EVENT [MS]"},
      {"wait link_up ", 13, {}, "wait EVENT [MS]"},
      {"BPSET ", 6, {}, "BPSET int int   sends BP,<arg0>,<arg1>#"},
      {"LABEL \"two words\" ", 18, {"false", "true"}, "LABEL char_string bool   sends LBL,<arg0>,<arg1>#"},
      {"LABEL x T", 8, {"true"}, "LABEL char_string bool   sends LBL,<arg0>,<arg1>#"},
      {"LABEL \"open quo", 6, {}, ""},  // inside a quote there is nothing to offer
      {"\"\"", 0, {}, ""},          // nor after a closed one: no name is written in quotes
      {"LABEL x \"T\"", 8, {}, ""},
      {"SetBP 1 ", 8, {}, "SetBP int int   a method of the impersonator"},
      {"Bogus ", 6, {}, ""},
      {"sleep ", 6, {}, "sleep MS"},
      {"ra", 0, {"raw"}, ""},
      {"raw BP,1", 4, {}, "raw TEXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const CCompletion got = words.complete(c.before);
    EXPECT_EQ(got.start, c.start);
    EXPECT_EQ(got.matches, c.matches);
    EXPECT_EQ(got.hint, c.hint);
  }
  // Every first word: statements, help, the file's commands and the methods.
  const auto all = words.complete("").matches;
  for (const char* w : {"wait", "sleep", "raw", "echo", "flush", "quit", "help", "BPSET", "LABEL", "SetBP", "GetBP"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), w), all.end()) << w;
  }
  EXPECT_EQ(std::find(all.begin(), all.end(), "BPOLD"), all.end());
}

TEST_F(VocabularyTest, WithoutAnImpersonatorNoMethodIsOffered) {
  const CVocabulary words(defs, "v.ini", false);
  EXPECT_TRUE(words.complete("SetB").matches.empty());
  EXPECT_EQ(words.complete("SetBP ").hint, "");
  std::string text;
  EXPECT_TRUE(words.help("", 80, text));
  EXPECT_NE(text.find("no methods: the target \"Korvan\" selects no model"), std::string::npos) << text;
  EXPECT_FALSE(words.help("SetBP", 80, text));
}

TEST_F(VocabularyTest, HelpListsEverythingOrTellsOne) {
  const CVocabulary words(defs, "v.ini", true);
  std::string text;
  ASSERT_TRUE(words.help("", 80, text));
  for (const auto& s : cuifctl::statements()) EXPECT_NE(text.find(std::string("  ") + s.word), std::string::npos) << s.word;
  EXPECT_NE(text.find("commands of v.ini (2):\n  BPSET int int                 BP,<arg0>,<arg1>#\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  LABEL char_string bool        LBL,<arg0>,<arg1>#\n"), std::string::npos) << text;
  EXPECT_NE(text.find("methods of the Korvan impersonator"), std::string::npos) << text;
  for (const auto& line : tooltest::linesOf(text)) EXPECT_LE(line.size(), 80u) << line;
  ASSERT_TRUE(words.help("wait", 80, text));
  EXPECT_EQ(text, "wait EVENT [MS]   wait for an event by code or name, 10000 ms unless given\n");
  ASSERT_TRUE(words.help("LABEL", 80, text));
  EXPECT_EQ(text, "LABEL char_string bool   sends LBL,<arg0>,<arg1>#\n");
  EXPECT_FALSE(words.help("Bogus", 80, text));
  EXPECT_EQ(text, "help: \"Bogus\" is no statement, no command of v.ini and no method of the impersonator (help lists them)\n");
  std::string name;
  EXPECT_TRUE(CVocabulary::isHelp("  help  SetBP", name));
  EXPECT_EQ(name, "SetBP");
  EXPECT_TRUE(CVocabulary::isHelp("help", name));
  EXPECT_EQ(name, "");
  EXPECT_FALSE(CVocabulary::isHelp("helpful 1", name));
}

// Every word of the statement table is one the parser takes as that statement, never as a command or
// method name: help and completion offer only what runs.
TEST(StatementTable, EveryWordIsAStatementOfTheParser) {
  CDefinitions none;
  none.build();
  for (const auto& s : cuifctl::statements()) {
    SCOPED_TRACE(s.word);
    std::optional<cuifctl::CStep> step;
    std::string err;
    cuifctl::parseStep(s.word, 1, none, step, err);
    EXPECT_EQ(err.find("is neither a command"), std::string::npos) << err;
    if (step) {
      EXPECT_NE(step->kind, cuifctl::CStep::Command);
      EXPECT_NE(step->kind, cuifctl::CStep::Method);
    }
  }
}

}  // namespace
