// The definition-file loader and the registry's lookups: what a load stores and reports for each shape of
// file, the decimal conversion, and the name index.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/definition_fixtures.h"
#include "commands/registry.h"
#include "platform/faults.h"
#include "platform/profile.h"
#include "support/support.h"

namespace {

const char EXAMPLE[] =
    "[TARGET]\n"
    "name=Korvan\n"
    "vid=VVVV\n"
    "pid=PPPP\n"
    "cmd_cnt=3\n"
    "\n"
    "[COMMANDS]\n"
    "cmd_000_name=SETLEVEL\n"
    "cmd_000_id=10\n"
    "cmd_000_fmt=LVL,<arg0>\n"
    "cmd_000_arg0_type=int\n"
    "cmd_001_name=SETPAIR\n"
    "cmd_001_id=11\n"
    "cmd_001_fmt=PAIR,<arg0>,<arg1>\n"
    "cmd_001_arg0_type=int\n"
    "cmd_001_arg1_type=double\n"
    "cmd_002_name=RESET\n"
    "cmd_002_id=12\n"
    "cmd_002_fmt=RST\n";

/// A definition file with the TARGET section filled and the given count and COMMANDS lines.
std::string definitions(const std::string& count, const std::string& commands) {
  std::string text = "[TARGET]\nname=Other\nvid=none\npid=none\n";
  if (!count.empty()) text += "cmd_cnt=" + count + "\n";
  return text + "[COMMANDS]\n" + commands;
}

/// The COMMANDS lines of one complete command without arguments.
std::string command(int index, const std::string& name, const std::string& id) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "cmd_%03d_", index);
  return std::string(prefix) + "name=" + name + "\n" + prefix + "id=" + id + "\n" + prefix + "fmt=" + name + "\n";
}

/// A reader that answers a key at a time only, as the system's does for a file it cannot vouch for: the
/// load then asks every key, where a reader that offers a section's lines has it read in one pass.
class CKeyByKey final : public platform::CProfileSource {
 public:
  explicit CKeyByKey(const char* path) : file(path) {}
  uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const override {
    return file.get(section, key, def, out, size);
  }
  const std::vector<platform::CProfileEntry>* batch(const char*) const override { return nullptr; }
  std::vector<std::string_view> keyNames(const char* section) const override { return file.keyNames(section); }

 private:
  platform::CProfileFile file;
};

/// Each case runs with the library's reader (one pass over the commands) and with one asked key by key.
class Loader : public ::testing::TestWithParam<bool> {
 protected:
  bool keyByKey() const { return GetParam(); }
  bool loadFile(CCommandRegistry& r, const std::string& path) const {
    return keyByKey() ? r.load(CKeyByKey(path.c_str()), path.c_str()) : r.load(path.c_str());
  }
  bool load(const std::string& text) { return loadFile(registry, testsupport::writeFile(dir, "defs.ini", text)); }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (const auto& [id, def] : registry.commands) out.push_back(id);
    return out;
  }
  const CCommandDef& def(int32_t id) const {
    const CCommandDef* d = registry.findCommand(id);
    if (!d) throw std::runtime_error("no command " + std::to_string(id));
    return *d;
  }

  std::string dir = testsupport::tempDir();
  CCommandRegistry registry;
};

TEST_P(Loader, ExampleFile) {
  EXPECT_TRUE(load(EXAMPLE));
  EXPECT_TRUE(registry.loaded);
  EXPECT_EQ(registry.targetName, "Korvan");
  EXPECT_EQ(registry.vid, "VVVV");
  EXPECT_EQ(registry.pid, "PPPP");
  ASSERT_EQ(ids(), (std::vector<int32_t>{10, 11, 12}));

  EXPECT_EQ(def(10).name, "SETLEVEL");
  EXPECT_EQ(def(10).fmt, "LVL,<arg0>");
  EXPECT_EQ(def(10).argCount, 1);
  EXPECT_EQ(def(10).argTypes[0], ARG_INT);

  EXPECT_EQ(def(11).argCount, 2);
  EXPECT_EQ(def(11).argTypes[0], ARG_INT);
  EXPECT_EQ(def(11).argTypes[1], ARG_DOUBLE);
  EXPECT_EQ(def(11).argTypes[2], 0);

  EXPECT_EQ(def(12).name, "RESET");
  EXPECT_EQ(def(12).argCount, 0);
  EXPECT_EQ(def(12).fmt, "RST");

  EXPECT_EQ(registry.idFromName("SETPAIR"), 11);
  EXPECT_EQ(registry.idFromName("setpair"), -1);
}

TEST_P(Loader, CommandCount) {
  const std::string three = command(0, "A", "1") + command(1, "B", "2") + command(2, "C", "3");
  struct Row {
    const char* count;  // "" leaves the key out
    bool ok;
    size_t stored;
  } rows[] = {{"0", true, 0}, {"-3", true, 0}, {"abc", true, 0}, {"", false, 0},
              {"3abc", true, 3}, {"2", true, 2}, {" +3", true, 3}};
  for (const Row& r : rows) {
    CCommandRegistry fresh;
    std::string path = testsupport::writeFile(dir, "count.ini", definitions(r.count, three));
    EXPECT_EQ(loadFile(fresh, path), r.ok) << "cmd_cnt=" << r.count;
    EXPECT_EQ(fresh.commands.size(), r.stored) << "cmd_cnt=" << r.count;
    EXPECT_TRUE(fresh.loaded);
  }
}

TEST_P(Loader, ArgumentTypes) {
  EXPECT_FALSE(load(definitions("4",
                                command(0, "ALL", "1") +
                                    "cmd_000_arg0_type=int\ncmd_000_arg1_type=double\n"
                                    "cmd_000_arg2_type=char_string\ncmd_000_arg3_type=bool\n"
                                    "cmd_000_arg4_type=Int\n" +  // never read: at most four
                                    command(1, "GAP", "2") +
                                    "cmd_001_arg0_type=bool\ncmd_001_arg2_type=Int\n" +  // arg2 never read
                                    command(2, "BAD", "3") + "cmd_002_arg0_type=Int\ncmd_002_arg1_type=int\n" +
                                    command(3, "SPACE", "4") + "cmd_003_arg0_type= double \n")));
  EXPECT_EQ(def(1).argCount, 4);
  EXPECT_EQ(std::vector<int32_t>(def(1).argTypes, def(1).argTypes + 4),
            (std::vector<int32_t>{ARG_INT, ARG_DOUBLE, ARG_CHAR_STRING, ARG_BOOL}));
  EXPECT_EQ(def(2).argCount, 1);
  EXPECT_EQ(def(2).argTypes[0], ARG_BOOL);
  EXPECT_EQ(def(2).argTypes[2], 0);
  // An unknown name counts as an argument, its code is 0, the command is stored and the load fails.
  EXPECT_EQ(def(3).argCount, 2);
  EXPECT_EQ(def(3).argTypes[0], ARG_UNKNOWN);
  EXPECT_EQ(def(3).argTypes[1], ARG_INT);
  EXPECT_EQ(def(4).argTypes[0], ARG_DOUBLE);  // the reader trims the value

  // Without the bad names the same file loads cleanly: only they made it fail.
  CCommandRegistry clean;
  std::string path = testsupport::writeFile(
      dir, "clean.ini",
      definitions("3", command(0, "GAP", "2") + "cmd_000_arg0_type=bool\ncmd_000_arg2_type=Int\n" +
                           command(1, "X", "3") + command(2, "FIVE", "4") +
                           "cmd_002_arg0_type=int\ncmd_002_arg1_type=int\ncmd_002_arg2_type=int\n"
                           "cmd_002_arg3_type=int\ncmd_002_arg4_type=Int\n"));
  EXPECT_TRUE(loadFile(clean, path));
  ASSERT_NE(clean.findCommand(4), nullptr);
  EXPECT_EQ(clean.findCommand(4)->argCount, 4);
}

TEST_P(Loader, AbsentKeysAreStoredAsFailedAndFailTheLoad) {
  EXPECT_FALSE(load(definitions("4",
                                "cmd_000_name=NOID\ncmd_000_fmt=N\n"    // no id: stored under 0
                                "cmd_001_id=5\ncmd_001_fmt=F\n"         // no name
                                "cmd_002_name=NOFMT\ncmd_002_id=6\n"    // no template
                                "cmd_003_name=LATE0\ncmd_003_id=0\n"    // id 0 taken: dropped
                                "cmd_003_fmt=L\n")));
  ASSERT_EQ(ids(), (std::vector<int32_t>{0, 5, 6}));
  EXPECT_EQ(def(0).name, "NOID");
  EXPECT_EQ(def(5).name, "__failed__");
  EXPECT_EQ(def(6).fmt, "__failed__");
  EXPECT_EQ(registry.idFromName("__failed__"), 5);
  EXPECT_EQ(registry.idFromName("LATE0"), -1);

  for (const char* key : {"name", "vid", "pid"}) {
    CCommandRegistry fresh;
    std::string text = definitions("0", "");
    text.replace(text.find(std::string(key) + "="), std::string(key).size(), "other");
    EXPECT_FALSE(loadFile(fresh, testsupport::writeFile(dir, "target.ini", text))) << key;
  }
}

TEST_P(Loader, MissingFileReadsAsAllAbsent) {
  EXPECT_FALSE(registry.load((dir + "/missing.ini").c_str()));
  EXPECT_TRUE(registry.loaded);
  EXPECT_EQ(registry.targetName, "__failed__");
  EXPECT_EQ(registry.vid, "__failed__");
  EXPECT_EQ(registry.pid, "__failed__");
  EXPECT_TRUE(registry.commands.empty());
  EXPECT_TRUE(registry.nameIndex.empty());

  CCommandRegistry directory;
  EXPECT_FALSE(directory.load(dir.c_str()));
  EXPECT_TRUE(directory.commands.empty());
}

TEST_P(Loader, DuplicateIdsKeepTheFirstAndSharedNamesGiveTheLargestId) {
  EXPECT_TRUE(load(definitions("6", command(0, "FIRST", "30") + command(1, "TWIN", "20") + command(2, "SECOND", "30") +
                                        command(3, "TWIN", "5") + command(4, "NEG", "-4") + command(5, "", "10"))));
  ASSERT_EQ(ids(), (std::vector<int32_t>{-4, 5, 10, 20, 30}));  // ascending, negative first
  EXPECT_EQ(def(30).name, "FIRST");
  EXPECT_EQ(registry.idFromName("SECOND"), -1);
  EXPECT_EQ(registry.idFromName("TWIN"), 20);
  EXPECT_EQ(registry.idFromName(""), 10);  // an empty name is a name
  EXPECT_EQ(registry.idFromName(nullptr), -1);
  EXPECT_EQ(registry.nameIndex.size(), 4u);  // FIRST, TWIN, NEG, ""
}

TEST_P(Loader, EmptyNameIsFoundOnlyWhenDefined) {
  EXPECT_TRUE(load(definitions("1", command(0, "ONLY", "1"))));
  EXPECT_EQ(registry.idFromName(""), -1);
  EXPECT_EQ(registry.idFromName("ONLY "), -1);
  EXPECT_EQ(registry.findCommand(2), nullptr);
}

TEST_P(Loader, ValuesAreCutTo63Characters) {
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(static_cast<char>('a' + i % 26));
  EXPECT_TRUE(load(definitions("1", "cmd_000_name=LONG\ncmd_000_id=1\ncmd_000_fmt=" + seventy + "\n")));
  EXPECT_EQ(def(1).fmt, seventy.substr(0, 63));

  std::string out;
  std::string path = testsupport::writeFile(dir, "v.ini", "[S]\nk=" + seventy + "\n");
  readProfileValue("S", "k", out, path.c_str());
  EXPECT_EQ(out, seventy.substr(0, PROFILE_VALUE_MAX));
  readProfileValue("S", "absent", out, path.c_str());
  EXPECT_EQ(out, PROFILE_ABSENT);
  // A value that really is the absent text counts as absent.
  EXPECT_FALSE(load(definitions("1", command(0, "__failed__", "1"))));
}

TEST_P(Loader, IdText) {
  EXPECT_TRUE(load(definitions("3", command(0, "A", "42x") + command(1, "B", "-7") + command(2, "C", "x42"))));
  EXPECT_EQ(registry.idFromName("A"), 42);
  EXPECT_EQ(registry.idFromName("B"), -7);
  EXPECT_EQ(registry.idFromName("C"), 0);
}

// Indices that no key names all give the same "__failed__" record under id 0; a huge count must not make
// the load read each of them.
TEST_P(Loader, HugeCountStoresWhatAFullPassWould) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(load(definitions("2147483647", command(0, "A", "7") + command(2, "C", "0") +  // id 0 taken first by 1
                                                  command(5, "F", "9") +
                                                  "CMD_006_NAME=UPPER\nCmd_006_Id=12\ncmd_006_FMT=U\n" +
                                                  command(1500000000, "FAR", "99"))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(ids(), (std::vector<int32_t>{0, 7, 9, 12, 99}));
  EXPECT_EQ(def(0).name, "__failed__");  // index 1
  EXPECT_EQ(def(0).fmt, "__failed__");
  EXPECT_EQ(def(0).argCount, 0);
  EXPECT_EQ(registry.idFromName("C"), -1);  // index 2 came after index 1 took id 0
  EXPECT_EQ(registry.idFromName("UPPER"), 12);
  EXPECT_EQ(registry.idFromName("FAR"), 99);

  // Below the named index it is not read.
  CCommandRegistry shorter;
  std::string path = testsupport::writeFile(dir, "short.ini", definitions("1500000000", command(1500000000, "FAR", "99")));
  EXPECT_FALSE(loadFile(shorter, path));
  EXPECT_EQ(shorter.idFromName("FAR"), -1);
  EXPECT_EQ(shorter.commands.size(), 1u);
}

// A large file, written with the reader's quirks spread through it (letter case of keys, spaced and
// quoted values, comments, a repeated key, a gap, a second COMMANDS section), loads as a key-by-key
// reading of the same file would: every definition as written, the first of repeated keys, nothing from
// the later section.
TEST_P(Loader, TenThousandCommandsLoadAsWritten) {
  constexpr int COUNT = 10000;
  constexpr int GAP = 4321;  // no keys: a record of "__failed__" texts under id 0
  const char* TYPES[] = {"int", "double", "char_string", "bool"};
  std::string text = "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=" + std::to_string(COUNT) + "\n[COMMANDS]\n";
  for (int i = 0; i < COUNT; ++i) {
    if (i == GAP) continue;
    char p[32];
    std::snprintf(p, sizeof p, i % 7 == 0 ? "CMD_%03d_" : "cmd_%03d_", i);
    text += std::string(p) + "name=" + (i % 5 == 0 ? "\"N" + std::to_string(i) + "\"" : "N" + std::to_string(i)) + "\n";
    text += std::string(p) + "id = " + std::to_string(i + 1) + "\n";
    if (i % 11 == 0) text += "; " + std::string(p) + "fmt=commented\n";
    text += std::string(p) + "fmt=F" + std::to_string(i) + ",<arg0>\n";
    text += std::string(p) + "fmt=repeated\n";
    for (int k = 0; k < i % 5; ++k) text += std::string(p) + "arg" + std::to_string(k) + "_type=" + TYPES[(i + k) % 4] + "\n";
  }
  text += "[commands]\ncmd_000_name=LATE\ncmd_000_id=99999\ncmd_000_fmt=L\n";
  EXPECT_FALSE(load(text));  // the gap's keys are absent

  ASSERT_EQ(registry.commands.size(), static_cast<size_t>(COUNT));  // COUNT - 1 ids and the gap's id 0
  EXPECT_EQ(def(0).name, "__failed__");
  for (int i = 0; i < COUNT; ++i) {
    if (i == GAP) continue;
    const CCommandDef& d = def(i + 1);
    ASSERT_EQ(d.name, "N" + std::to_string(i)) << i;
    ASSERT_EQ(d.fmt, "F" + std::to_string(i) + ",<arg0>") << i;
    ASSERT_EQ(d.argCount, i % 5) << i;
    for (int k = 0; k < i % 5; ++k) ASSERT_EQ(d.argTypes[k], (i + k) % 4 + 1) << i << " arg " << k;
    ASSERT_EQ(registry.idFromName(d.name.c_str()), i + 1);
  }
  EXPECT_EQ(registry.idFromName("LATE"), -1);
  EXPECT_EQ(registry.findCommand(99999), nullptr);
}

// The order of the keys in the file does not matter, and of two keys equal but for letter case the first
// in the file is read, wherever they stand.
TEST_P(Loader, KeysInAnyOrderAndTheFirstOfEqualKeysWins) {
  EXPECT_TRUE(load(definitions("3", "cmd_002_fmt=C\ncmd_001_name=B\nCMD_002_NAME=C\ncmd_000_id=1\ncmd_001_id=2\n"
                                    "cmd_000_name=A\ncmd_002_id=3\ncmd_000_fmt=A\ncmd_001_fmt=B\ncmd_002_name=LATE\n"
                                    "cmd_000_ID=99\ncmd_001_arg0_type=int\n")));
  ASSERT_EQ(ids(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(def(1).name, "A");
  EXPECT_EQ(def(2).argCount, 1);
  EXPECT_EQ(def(3).name, "C");
  EXPECT_EQ(registry.idFromName("LATE"), -1);
}

// A key without "=" reads as absent and hides a later key of that name, as a reading of that key answers.
TEST_P(Loader, KeyWithoutValueIsAbsentAndHidesALaterOne) {
  EXPECT_FALSE(load(definitions("2", "cmd_000_name\ncmd_000_name=LATE\ncmd_000_id=1\ncmd_000_fmt=A\n"
                                     "cmd_001_name=B\ncmd_001_id=2\ncmd_001_fmt\ncmd_001_FMT=LATE\n")));
  ASSERT_EQ(ids(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(def(1).name, "__failed__");
  EXPECT_EQ(def(2).fmt, "__failed__");
  EXPECT_EQ(registry.idFromName("LATE"), -1);
}

// The opt-in pacing key: only "fast" switches it on, and the key never changes what the load reports.
TEST_P(Loader, PacingKeyIsOptional) {
  const std::string base = definitions("1", command(0, "A", "1"));
  struct Row {
    const char* link;
    bool fast;
  } rows[] = {{"", false}, {"[LINK]\npacing=fast\n", true}, {"[link]\nPACING = fast \n", true},
              {"[LINK]\npacing=Fast\n", false}, {"[LINK]\npacing=default\n", false}, {"[LINK]\n", false}};
  for (const Row& r : rows) {
    CCommandRegistry fresh;
    EXPECT_TRUE(loadFile(fresh, testsupport::writeFile(dir, "pacing.ini", base + r.link))) << r.link;
    EXPECT_EQ(fresh.fastPacing, r.fast) << r.link;
    EXPECT_EQ(fresh.commands.size(), 1u);
  }
  // The shipped example of the fast link, and the standard one beside it.
  for (const char* name : {"fast.ini", "korvan.ini"}) {
    CCommandRegistry shipped;
    EXPECT_TRUE(shipped.load((std::string(CUIF_SOURCE_DIR) + "/examples/" + name).c_str())) << name;
    EXPECT_EQ(shipped.fastPacing, std::string(name) == "fast.ini") << name;
    EXPECT_EQ(shipped.commands.size(), 15u) << name;
  }
}

// A file that cannot be taken in (memory runs out) reads as absent as a whole: the load fails and stores
// nothing, rather than succeeding with part of the definitions.
TEST_P(Loader, AFileThatCannotBeTakenInLoadsAsAbsentNotAsPartOfIt) {
  std::string commands;
  for (int i = 0; i < 100; ++i) commands += command(i, "C" + std::to_string(i), std::to_string(100 + i));
  {
    platform::CScopedFaultTable faults;
    faults.failNext(platform::Sys::Alloc, ENOMEM);
    EXPECT_FALSE(load(definitions("100", commands)));
    EXPECT_EQ(faults.failures(platform::Sys::Alloc), 1u);
  }
  EXPECT_TRUE(registry.commands.empty());
  EXPECT_EQ(registry.targetName, "__failed__");
}

// A key with an empty name names no command and hides none after it (a key list that it ended early, as a
// lone NUL ends a double-NUL list, once lost the rest).
TEST_P(Loader, KeyWithAnEmptyNameHidesNoIndex) {
  EXPECT_TRUE(load(definitions("3", "=x\n" + command(0, "A", "1") + command(1, "B", "2") + command(2, "C", "3"))));
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3}));
}

// A file the system reads as one command A with id 1: on Windows the loader takes the system's answers, so
// the library loads what the system reads; our reader elsewhere reads LF and CRLF lines of ANSI or UTF-8
// text only, and keeps a DOS end-of-file byte in the value.
TEST_P(Loader, ShapesTheSystemReadsLoadAsTheSystemReadsThem) {
  for (const fixtures::CShape& shape : fixtures::shapesOfOneCommand()) {
    SCOPED_TRACE(shape.what);
    CCommandRegistry fresh;
    const bool ok = fresh.load(testsupport::writeFile(dir, "shape.ini", shape.text).c_str());
#if defined(_WIN32)
    EXPECT_TRUE(ok);
    EXPECT_EQ(fresh.targetName, "Other");
    ASSERT_EQ(fresh.commands.size(), 1u);
    EXPECT_EQ(fresh.idFromName("A"), 1);
    EXPECT_EQ(fresh.findCommand(1)->fmt, "A");
#else
    const std::string what = shape.what;
    if (what == "0x1A after a value") {
      EXPECT_TRUE(ok);
      EXPECT_EQ(fresh.idFromName("A\x1A"), 1);
    } else if (what == "one lone CR") {
      EXPECT_FALSE(ok);  // the name runs on over the CR into the id's line; the id is absent
      EXPECT_EQ(fresh.idFromName("A\rcmd_000_id=1"), 0);
    } else {
      EXPECT_FALSE(ok);  // no line our reader can read
      EXPECT_EQ(fresh.targetName, "__failed__");
      EXPECT_TRUE(fresh.commands.empty());
    }
#endif
  }
}

// Many sections before and after the two the loader reads (the reader once scanned the sections so far
// for each header: 100,000 took 19 s).
TEST_P(Loader, ManySectionsAroundTheDefinitions) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "[s" + std::to_string(i) + "]\nk=v\n";
  text += fixtures::ONE_COMMAND + "[target]\nname=LATE\n";
  for (int i = 0; i < 50000; ++i) text += "[t" + std::to_string(i) + "]\nk=v\n";
  EXPECT_TRUE(load(text));
  EXPECT_EQ(registry.targetName, "Other");
  EXPECT_EQ(registry.idFromName("A"), 1);
}

INSTANTIATE_TEST_SUITE_P(Readers, Loader, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "KeyByKey" : "OnePass"; });

/// What a listener is told: each index read with its record's fate and its lines, and the runs of indices
/// without a key.
struct CToldLoad final : CLoadListener {
  struct Read {
    int32_t index;
    std::string name;
    bool stored;
    std::vector<uint32_t> lines;  // argument types read, then name, id, fmt; 0 where none
  };
  std::vector<Read> reads;
  std::vector<std::pair<int32_t, int32_t>> absent;
  void commandRead(int32_t index, const CCommandDef& def, bool stored, const CCommandLines& l) override {
    Read r{index, def.name, stored, {}};
    auto line = [](const platform::CProfileEntry* e) { return e ? e->line : 0u; };
    for (int k = 0; k < def.argCount; ++k) r.lines.push_back(line(l.argTypes[k]));
    for (const platform::CProfileEntry* e : {l.name, l.id, l.fmt}) r.lines.push_back(line(e));
    reads.push_back(r);
  }
  void absentRead(int32_t from, int32_t to) override { absent.emplace_back(from, to); }
};

TEST_P(Loader, AListenerIsToldEachIndexReadWithTheLinesOfItsKeys) {
  // Line 7 on: index 0; index 1 drops (id 1 again); 2 to 4 have no key; 5 is named; 6 to 7 none.
  const std::string text = definitions("8", "cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A\ncmd_000_arg0_type=int\n"
                                            "cmd_001_name=B\ncmd_001_id=1\ncmd_001_fmt=B\n"
                                            "cmd_005_name=F\ncmd_005_id\ncmd_005_id=6\ncmd_005_fmt=F\n");
  const std::string path = testsupport::writeFile(dir, "told.ini", text);
  CToldLoad told;
  // Our reader tells its lines on every system (the Windows reader's listing has no line numbers).
  EXPECT_FALSE(keyByKey() ? registry.load(CKeyByKey(path.c_str()), path.c_str(), &told)
                          : registry.load(platform::CProfileFile(path.c_str()), path.c_str(), &told));
  ASSERT_EQ(told.reads.size(), 4u);
  EXPECT_EQ(told.reads[0].index, 0);
  EXPECT_TRUE(told.reads[0].stored);
  EXPECT_EQ(told.reads[1].index, 1);
  EXPECT_FALSE(told.reads[1].stored);
  EXPECT_EQ(told.reads[2].index, 2);  // the all-absent record, stored under id 0
  EXPECT_EQ(told.reads[2].name, "__failed__");
  EXPECT_TRUE(told.reads[2].stored);
  EXPECT_EQ(told.reads[3].index, 5);
  EXPECT_EQ(told.reads[3].name, "F");
  EXPECT_EQ(told.absent, (std::vector<std::pair<int32_t, int32_t>>{{3, 5}, {6, 8}}));
  if (keyByKey()) return;  // a reader asked key by key cannot tell the lines
  EXPECT_EQ(told.reads[0].lines, (std::vector<uint32_t>{10, 7, 8, 9}));
  EXPECT_EQ(told.reads[2].lines, (std::vector<uint32_t>{0, 0, 0}));
  // A key without a value answers for its key, and hides the later line: the id is absent.
  EXPECT_EQ(told.reads[3].lines, (std::vector<uint32_t>{14, 0, 17}));
}

TEST(ParseDecimal, Conversions) {
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {{"42", 42},
              {"  \t\n42", 42},
              {"+5", 5},
              {"-7", -7},
              {"-0", 0},
              {"42x", 42},
              {"3abc", 3},
              {"x42", 0},
              {"", 0},
              {"__failed__", 0},
              {"- 7", 0},
              {"--5", 0},
              {"+-5", 0},
              {"2147483647", 2147483647},
              {"2147483648", INT32_MIN},
              {"-2147483648", INT32_MIN},
              {"4294967295", -1},
              {"4294967296", 0},
              {"-4294967297", -1},
              {"99999999999999999999", 1661992959}};
  for (const Row& r : rows) EXPECT_EQ(parseDecimal(r.text), r.value) << '"' << r.text << '"';
  EXPECT_EQ(parseDecimal(nullptr), 0);
}

TEST(Registry, BeforeAnyLoadNothingIsFound) {
  CCommandRegistry registry;
  EXPECT_EQ(registry.idFromName("A"), -1);
  EXPECT_EQ(registry.idFromName(""), -1);
  EXPECT_EQ(registry.findCommand(0), nullptr);
  registry.commands.emplace(3, std::make_unique<CCommandDef>(CCommandDef{"A", 3, 0, {}, "A"}));
  registry.buildNameIndex();  // not loaded: no index
  EXPECT_EQ(registry.idFromName("A"), -1);
}

TEST(Registry, OneInstancePerProcessAndResetForgetsTheDefinitions) {
  CCommandRegistry& a = CCommandRegistry::getInstance();
  EXPECT_EQ(&a, &CCommandRegistry::getInstance());
  std::string dir = testsupport::tempDir();
  ASSERT_TRUE(a.load(testsupport::writeFile(dir, "defs.ini", EXAMPLE).c_str()));
  EXPECT_EQ(a.idFromName("RESET"), 12);
  a.resetForTesting();
  EXPECT_FALSE(a.loaded);
  EXPECT_TRUE(a.commands.empty());
  EXPECT_EQ(a.idFromName("RESET"), -1);
  EXPECT_EQ(a.targetName, "");
}

}  // namespace
