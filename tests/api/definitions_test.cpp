// The read-only view of the definitions: a reading of a file of its own gives what cuif_init's load
// gives, with the reasons it fails, and leaves the process's definitions alone; NULL asks the process's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "support/support.h"

namespace {

// Four records that between them cover the cases the tests need: PAIR with two known types, LOW
// with a negative id and no arguments, TEXT with the type "Int", which differs from int only in
// case, and AGAIN, which takes id 11 a second time. A change here moves the counts, id lists and
// problem text expected below.
const char FILE_TEXT[] =
    "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=4\n[LINK]\npacing=fast\n[COMMANDS]\n"
    "cmd_000_name=PAIR\ncmd_000_id=11\ncmd_000_fmt=PAIR,<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=double\n"
    "cmd_001_name=LOW\ncmd_001_id=-5\ncmd_001_fmt=LOW\n"
    "cmd_002_name=TEXT\ncmd_002_id=7\ncmd_002_fmt=T,<arg0>,<arg1>,<arg2>,<arg3>\ncmd_002_arg0_type=char_string\n"
    "cmd_002_arg1_type=bool\ncmd_002_arg2_type=Int\ncmd_002_arg3_type=int\n"
    "cmd_003_name=AGAIN\ncmd_003_id=11\ncmd_003_fmt=A\n";

// The registry is one object for the whole process, so it is reset on both sides of each test: a
// load in one test must not show up in another that expects empty definitions.
class Definitions : public ::testing::Test {
 protected:
  void SetUp() override { CCommandRegistry::getInstance().resetForTesting(); }
  void TearDown() override { CCommandRegistry::getInstance().resetForTesting(); }
  std::string write(const std::string& text) { return testsupport::writeFile(dir, "defs.ini", text); }
  // Walks the commands through the API. The third argument 1 asks for the first command, and the 0
  // passed as id is then no lower bound, since -5 is found. After that each id found is the key
  // for the next step, until the call returns 0.
  static std::vector<int32_t> ids(const cuif_Definitions* defs) {
    std::vector<int32_t> out;
    cuif_CommandInfo info;
    for (int32_t ok = cuif_getNextCommand(defs, 0, 1, &info); ok; ok = cuif_getNextCommand(defs, info.id, 0, &info)) {
      out.push_back(info.id);
    }
    return out;
  }
  // The returned length leaves out the NUL. Text beyond the buffer would be left off by whole
  // lines, so expected texts must stay below 4096 characters.
  static std::string problems(const cuif_Definitions* defs) {
    char buf[4096];
    const int32_t n = cuif_getDefinitionProblems(defs, buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
  }
  std::string dir = testsupport::tempDir();
};

TEST_F(Definitions, AReadingGivesWhatTheLoadGivesAndLeavesTheProcessAlone) {
  cuif_Definitions* defs = cuif_readDefinitions(write(FILE_TEXT).c_str());
  ASSERT_NE(defs, nullptr);
  EXPECT_EQ(cuif_getDefinitionsResult(defs), 0);  // the unknown type "Int"
  EXPECT_EQ(problems(defs),
            "cmd_002_arg2_type: unknown argument type \"Int\" (the types are int, double, char_string and bool, "
            "case-sensitive)\n");
  cuif_TargetInfo target;
  ASSERT_EQ(cuif_getTarget(defs, &target), 1);
  EXPECT_STREQ(target.name, "Korvan");
  EXPECT_STREQ(target.vid, "sim");
  EXPECT_STREQ(target.pid, "korvan");
  EXPECT_EQ(target.fastPacing, 1);
  // Dropped records count here, unlike in cuif_getCommandCount below.
  EXPECT_EQ(target.commandCount, 4);
  EXPECT_EQ(cuif_getCommandCount(defs), 3);  // id 11 again is dropped
  // Ascending by id, not in file order, which is 11, -5, 7.
  EXPECT_EQ(ids(defs), (std::vector<int32_t>{-5, 7, 11}));

  cuif_CommandInfo info;
  ASSERT_EQ(cuif_getCommand(defs, 11, &info), 1);
  EXPECT_STREQ(info.name, "PAIR");
  EXPECT_STREQ(info.fmt, "PAIR,<arg0>,<arg1>");
  EXPECT_EQ(info.argCount, 2);
  // int is 1 and double is 2; slots past argCount hold 0.
  EXPECT_EQ(std::vector<int32_t>(info.argTypes, info.argTypes + 4), (std::vector<int32_t>{1, 2, 0, 0}));
  ASSERT_EQ(cuif_getCommand(defs, 7, &info), 1);
  EXPECT_EQ(info.argCount, 4);
  // The third 0 is the unknown "Int", and the command is kept all the same. Only argCount tells
  // such an argument from an unused slot.
  EXPECT_EQ(std::vector<int32_t>(info.argTypes, info.argTypes + 4), (std::vector<int32_t>{3, 4, 0, 1}));
  EXPECT_EQ(cuif_getCommand(defs, 12, &info), 0);
  // 11 is the highest id, so the walk ends here.
  EXPECT_EQ(cuif_getNextCommand(defs, 11, 0, &info), 0);
  EXPECT_EQ(cuif_getCommand(defs, 11, nullptr), 0);
  // Every index read, kept or dropped, in index order.
  ASSERT_EQ(cuif_getRecordCount(defs), 4);
  cuif_RecordInfo record;
  // Records go by index, not id. The first holder of id 11 is kept, and the dropped one can still
  // be read.
  ASSERT_EQ(cuif_getRecord(defs, 3, &record), 1);
  EXPECT_EQ(record.index, 3);
  EXPECT_EQ(record.kept, 0);
  EXPECT_STREQ(record.command.name, "AGAIN");
  ASSERT_EQ(cuif_getRecord(defs, 0, &record), 1);
  EXPECT_EQ(record.kept, 1);
  EXPECT_EQ(record.command.id, 11);
  EXPECT_EQ(cuif_getRecord(defs, 4, &record), 0);
  EXPECT_EQ(cuif_getRecord(defs, -1, &record), 0);

  // The process has loaded nothing: its definitions are empty, and cuif_getCmdIdFromString finds nothing.
  EXPECT_FALSE(CCommandRegistry::getInstance().loaded);
  EXPECT_EQ(cuif_getCommandCount(nullptr), 0);
  EXPECT_EQ(cuif_getTarget(nullptr, &target), 0);
  EXPECT_EQ(cuif_getCmdIdFromString("PAIR"), -1);
  cuif_freeDefinitions(defs);
}

TEST_F(Definitions, NullAsksTheProcessDefinitions) {
  // The load reports failure because of "Int", yet its three usable commands stay in place, as the
  // checks below show.
  ASSERT_FALSE(CCommandRegistry::getInstance().load(write(FILE_TEXT).c_str()));  // as the first cuif_init does
  cuif_CommandInfo info;
  EXPECT_EQ(cuif_getCommandCount(nullptr), 3);
  EXPECT_EQ(ids(nullptr), (std::vector<int32_t>{-5, 7, 11}));
  // LOW has id -5, so a negative id is not in itself a failed lookup; -1 is the value for an
  // unknown name.
  ASSERT_EQ(cuif_getCommand(nullptr, cuif_getCmdIdFromString("LOW"), &info), 1);
  EXPECT_STREQ(info.fmt, "LOW");
  EXPECT_EQ(info.argCount, 0);
  // Results and problems belong to readings only.
  EXPECT_EQ(cuif_getDefinitionsResult(nullptr), -1);
  char buf[16] = "x";
  EXPECT_EQ(cuif_getDefinitionProblems(nullptr, buf, sizeof buf), 0);
  cuif_freeDefinitions(nullptr);
}

// The result is 1 for a complete file, 0 for one read with problems and -1 where no file could be
// read. Keyless commands in a row share one line, so a count of 2000000000 gives four lines: three
// for index 0 and one for the rest.
TEST_F(Definitions, ResultsAndTheReasonsForEachShapeOfFile) {
  struct Row {
    const char* what;
    std::string text;  // "" for no file at all
    int32_t result;
    const char* problems;
  } rows[] = {
      {"complete", "[TARGET]\nname=X\nvid=v\npid=p\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A\n", 1, ""},
      {"no file", "", -1, "name: missing\nvid: missing\npid: missing\ncmd_cnt: missing\n"},
      {"a value that reads as absent, and gaps",
       "[TARGET]\nname=__failed__\nvid=v\npid=p\ncmd_cnt=6\n[COMMANDS]\ncmd_001_name=B\ncmd_001_id=2\ncmd_001_fmt\n"
       "cmd_005_id=3\ncmd_005_fmt=F\n",
       0,
       "name: the value \"__failed__\" reads as absent\ncmd_000_name: missing\ncmd_000_id: missing\n"
       "cmd_000_fmt: missing\ncmd_001_fmt: missing\ncmd_002 to cmd_004: missing (no key of these commands is in the "
       "file)\ncmd_005_name: missing\n"},
      {"a huge count", "[TARGET]\nname=X\nvid=v\npid=p\ncmd_cnt=2000000000\n[COMMANDS]\n", 0,
       "cmd_000_name: missing\ncmd_000_id: missing\ncmd_000_fmt: missing\ncmd_001 to cmd_1999999999: missing (no key "
       "of these commands is in the file)\n"},
  };
  for (const Row& r : rows) {
    const std::string path = r.text.empty() ? dir + "/missing.ini" : write(r.text);
    cuif_Definitions* defs = cuif_readDefinitions(path.c_str());
    // Even a missing file gives an object, which carries the result and reasons and has to be
    // freed.
    ASSERT_NE(defs, nullptr);
    EXPECT_EQ(cuif_getDefinitionsResult(defs), r.result) << r.what;
    EXPECT_EQ(problems(defs), r.problems) << r.what;
    cuif_freeDefinitions(defs);
  }
  // A directory is no definition file either.
  cuif_Definitions* defs = cuif_readDefinitions(dir.c_str());
  EXPECT_EQ(cuif_getDefinitionsResult(defs), -1);
  cuif_freeDefinitions(defs);
}

TEST_F(Definitions, ProblemsComeAsWholeLinesThatFit) {
  cuif_Definitions* defs = cuif_readDefinitions((dir + "/missing.ini").c_str());
  char buf[32];
  // With no zero left in the buffer, the string comparison below shows that the call writes the
  // NUL itself.
  std::memset(buf, 'x', sizeof buf);
  // The first line takes 14 characters and the second 13 more. With the NUL that is 28, which the
  // 32 bytes of buf could hold but the 20 passed here cannot.
  EXPECT_EQ(cuif_getDefinitionProblems(defs, buf, 20), 14);  // the second line would need 27 characters
  EXPECT_EQ(std::string(buf), "name: missing\n");
  EXPECT_EQ(cuif_getDefinitionProblems(defs, buf, 14), 0);  // not even the first, with its NUL
  cuif_freeDefinitions(defs);
}

}  // namespace
