// cuifctl check against a table of broken definition files, and the tools' reading of a definition
// file held against the library's own reader and loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <regex>

#include "commands/registry.h"
#include "cuif/events.h"
#include "defs.h"
#include "fold.h"
#include "json_value.h"
#include "ini.h"
#include "platform/profile.h"
#include "process.h"
#include "support/support.h"

namespace {

using tooltest::runProgram;

// Escapes regex metacharacters by putting a backslash before each match ("$&" stands for the
// matched text). Paths need this because an unescaped dot in "case0.ini" would match any
// character.
std::string quotedRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]*+?{}\\])"), "\\$&");
}

// Builds on the source directory, so the path holds whatever directory the test runs in.
std::string example(const char* name) { return std::string(CUIF_SOURCE_DIR) + "/examples/" + name; }

/// A small valid file of a target that selects no model.
std::string generic(const std::string& commands, const std::string& count = "1") {
  return "[TARGET]\nname=Bench\nvid=sim\npid=korvan\ncmd_cnt=" + count + "\n[COMMANDS]\n" + commands;
}

/// korvan.ini with one text replaced (the text must be there).
std::string korvanWith(const std::string& from, const std::string& to) {
  std::string text = testsupport::readFile(example("korvan.ini"));
  size_t at = text.find(from);
  // A missing text is only recorded as a failure here, since the ASSERT macros return void and
  // cannot be used in a function that returns a string. The test goes on with the file unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  // Only the first occurrence is replaced. The guard is needed because replace throws when its
  // position is npos.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Works as korvanWith does, on pelidor.ini: the first occurrence is replaced, and a text that is
// not there fails the test but still returns the unchanged file.
std::string pelidorWith(const std::string& from, const std::string& to) {
  std::string text = testsupport::readFile(example("pelidor.ini"));
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CheckExamples, ShippedDefinitionFilesHaveNoProblems) {
  // The demo's scenario path is taken from the directory the demo runs in, the repository's root.
  for (const char* name : {"korvan.ini", "pelidor.ini", "demo.ini", "fast.ini"}) {
    // With --strict a warning fails the check too, so status 0 here means neither errors nor
    // warnings.
    auto r = runProgram({CUIFCTL_PATH, "check", "--strict", example(name)}, "", CUIF_SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    auto lines = tooltest::linesOf(r.out);
    // A fit file prints its summary and nothing else. This has to be an ASSERT because the next
    // line indexes the first element.
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_NE(lines[0].find(": no problems;"), std::string::npos) << lines[0];
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// The definition file of the reference page, as a reader would copy it, is fit to use.
TEST(CheckExamples, TheDefinitionFilePagesExamplePassesWithWarningsOnly) {
  const std::string readme = testsupport::readFile(std::string(CUIF_SOURCE_DIR) + "/docs/definition-file.md");
  // The search is for the opening fence with its newline, seven characters in all, so the text to
  // copy starts at start + 7.
  const size_t start = readme.find("```ini\n");
  ASSERT_NE(start, std::string::npos);
  // Searching from after the opening fence keeps this from finding that same fence again.
  const size_t end = readme.find("```", start + 7);
  ASSERT_NE(end, std::string::npos);
  std::string path = testsupport::writeFile(testsupport::tempDir(), "readme.ini", readme.substr(start + 7, end - start - 7));
  auto r = runProgram({CUIFCTL_PATH, "check", path});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("error: "), std::string::npos) << r.out;
  // The line number is left open, so the page can gain or lose lines without breaking the test;
  // only the path, the severity and the message are fixed.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(quotedRegex(path) + ":[0-9]+: warning: \\[COMMANDS\\]: Korvan command SOUND is missing")))
      << r.out;
  // The same file fails under --strict, which shows that the warnings were there and that only the
  // option turns them into a failure.
  EXPECT_EQ(runProgram({CUIFCTL_PATH, "check", "--strict", path}).status, 1);
}

// One broken file and what check must say of it. The list of expected messages need not be
// complete: a file may give further problems, which the test lets pass as long as their form and
// the exit status agree.
struct CBrokenCase {
  const char* what;
  std::string text;
  std::vector<std::string> expected;  // "SEVERITY KEY: start of the message", told at some line of the file
};

// The table serves two tests: check must report each problem, and DefinitionsMatchTheLibraryLoader
// loads the same texts with the library and the tools and compares the results. A case added here
// is therefore held to both.
std::vector<CBrokenCase> brokenCases() {
  // A sound record with id 10 and one int argument. Cases add their own flaw around it, for
  // example a cmd_001 that takes id 10 again.
  const std::string one = "cmd_000_name=A\ncmd_000_id=10\ncmd_000_fmt=A,<arg0>\ncmd_000_arg0_type=int\n";
  // Several cases sit on exact lengths. 62 X and "<arg0>" make 68 characters, and the 63 that are
  // read end at "<", so the placeholder is lost and a second warning follows. 55 X, a comma, a
  // double of at least four characters and "#" make 61 bytes, one more than a report carries. The
  // id 4294967297 is 2^32 + 1 and so wraps to 1.
  return {
      {"a missing target key", "[TARGET]\nname=Bench\npid=x\ncmd_cnt=1\n[COMMANDS]\n" + one, {"error vid: missing"}},
      {"a missing command key", generic("cmd_000_name=A\ncmd_000_fmt=A\n"),
       {"error cmd_000_id: missing; the command is stored under id 0"}},
      {"a value that reads as absent", generic("cmd_000_name=__failed__\ncmd_000_id=1\ncmd_000_fmt=A\n"),
       {"error cmd_000_name: the value \"__failed__\" reads as absent"}},
      {"an unknown argument type", generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A,<arg0>\ncmd_000_arg0_type=Int\n"),
       {"error cmd_000_arg0_type: unknown argument type \"Int\""}},
      {"a duplicate id", generic(one + "cmd_001_name=B\ncmd_001_id=10\ncmd_001_fmt=B\n", "2"),
       {"error cmd_001_id: id 10 is already used by cmd_000 (A); this record (B) is dropped"}},
      {"a name carried by several ids", generic(one + "cmd_001_name=A\ncmd_001_id=5\ncmd_001_fmt=B\n", "2"),
       {"warning cmd_000_name: name \"A\" is carried by ids 5 (cmd_001), 10 (cmd_000); a lookup by name gives 10"}},
      {"a placeholder with no declared argument", generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A,<arg0>,<arg1>\n"
                                                          "cmd_000_arg0_type=int\n"),
       {"warning cmd_000_fmt: placeholder <arg1> has no declared argument"}},
      {"a declared argument with no placeholder", generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A,<arg0>\n"
                                                          "cmd_000_arg0_type=int\ncmd_000_arg1_type=bool\n"),
       {"warning cmd_000_arg1_type: argument 2 has no placeholder <arg1> in cmd_000_fmt"}},
      {"a repeated placeholder", generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=X,<arg0>,<arg0>\ncmd_000_arg0_type=int\n"),
       {"warning cmd_000_fmt: placeholder <arg0> appears 2 times; only the first is filled"}},
      {"a value cut at 63 characters",
       generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=" + std::string(62, 'X') + "<arg0>\ncmd_000_arg0_type=int\n"),
       {"warning cmd_000_fmt: value of 68 characters; only the first 63 are read",
        "warning cmd_000_arg0_type: argument 1 has no placeholder <arg0> in cmd_000_fmt (it lies beyond the 63 characters"}},
      {"a template that never fits a report",
       generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=" + std::string(55, 'X') + ",<arg0>\ncmd_000_arg0_type=double\n"),
       {"warning cmd_000_fmt: every text of this template is at least 61 bytes with its \"#\" (each value at its "
        "shortest); a report carries 60, so every call is refused"}},
      {"keys beyond the count", generic(one + "cmd_001_name=B\ncmd_001_id=11\ncmd_001_fmt=B\n", "1"),
       {"warning cmd_cnt: counts 1 command, but the file has keys for cmd_001 too; it is never read"}},
      {"a count beyond the keys", generic(one, "3"),
       {"error cmd_cnt: 3 commands, but cmd_001 to cmd_002 have no keys"}},
      {"a gap in the numbering", generic(one + "cmd_002_name=C\ncmd_002_id=12\ncmd_002_fmt=C\n", "3"),
       {"error cmd_cnt: 3 commands, but cmd_001 has no keys"}},
      {"a count with trailing text", generic(one, "1abc"), {"warning cmd_cnt: \"1abc\" reads as 1"}},
      {"an id with trailing text", generic("cmd_000_name=A\ncmd_000_id=42x\ncmd_000_fmt=A\n"),
       {"warning cmd_000_id: \"42x\" reads as 42"}},
      {"an id beyond 32 bits", generic("cmd_000_name=A\ncmd_000_id=4294967297\ncmd_000_fmt=A\n"),
       {"warning cmd_000_id: \"4294967297\" does not fit 32 bits and wraps to 1"}},
      {"a gap in the argument types",
       generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A,<arg0>\ncmd_000_arg0_type=int\ncmd_000_arg2_type=int\n"),
       {"warning cmd_000_arg2_type: never read: cmd_000_arg1_type is absent"}},
      {"a fifth argument type",
       generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=<arg0><arg1><arg2><arg3>\ncmd_000_arg0_type=int\n"
               "cmd_000_arg1_type=int\ncmd_000_arg2_type=int\ncmd_000_arg3_type=int\ncmd_000_arg4_type=int\n"),
       {"warning cmd_000_arg4_type: never read: a command has at most four arguments"}},
      {"a vid that picks no transport", "[TARGET]\nname=Bench\nvid=usb\npid=1\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"error vid: unknown vid scheme \"usb\""}},
      {"a scenario file that is not there", "[TARGET]\nname=Bench\nvid=sim\npid=nosuch.scenario\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"error pid: no scenario file nosuch.scenario (a relative path is taken from the definition file's folder"}},
      {"a vendor id out of range", "[TARGET]\nname=Bench\nvid=0x1FC9A\npid=0102\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"error vid: vendor id \"0x1FC9A\" is out of range (at most 0xFFFF)"}},
      {"a product id out of range", "[TARGET]\nname=Bench\nvid=1fc9\npid=10102\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"error pid: product id \"10102\" is out of range"}},
      {"a product id that is not hexadecimal", "[TARGET]\nname=Bench\nvid=1fc9\npid=cu.sock\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"error pid: \"cu.sock\" is no hexadecimal USB product id"}},
      {"a pipe without its path", "[TARGET]\nname=Bench\nvid=pipe\npid=\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"error pid: vid \"pipe\" needs the socket path as pid"}},
      {"a comment after a value", generic("cmd_000_name=X\ncmd_000_id=1\ncmd_000_fmt=X,<arg0> ; trailing comment\n"
                                          "cmd_000_arg0_type=int\n"),
       {"warning cmd_000_fmt: a \";\" after the value is part of it: the value is \"X,<arg0> ; trailing comment\""}},
      {"a NUL byte inside a value", generic(std::string("cmd_000_name=X\ncmd_000_id=1\ncmd_000_fmt=X") + '\0' + "Y\n"),
       {"warning cmd_000_fmt: the value holds a NUL byte after \"X\"; nothing after it is read"}},
      {"a key with the wrong index width", generic(one + "cmd_1_name=B\n"),
       {"warning cmd_1_name: never read: the key of command 1 is written cmd_001_name"}},
      {"a key read twice", generic(one + "cmd_000_ID=11\n"), {"warning cmd_000_ID: appears again; the first, at line"}},
      {"an unknown pacing", generic(one) + "[LINK]\npacing=Fast\n",
       {"warning pacing: \"Fast\" is neither fast nor default; the default pacing is used"}},
      {"an unknown key in [LINK]", generic(one) + "[LINK]\npacing=fast\nspeed=1\n", {"warning speed: unknown key in [LINK]"}},
      {"a target name in the wrong letter case", korvanWith("name=Korvan", "name=korvan"),
       {"warning name: \"korvan\" selects no model"}},
      {"a Korvan command missing", korvanWith("cmd_007_name=BPSET", "cmd_007_name=BPSETX"),
       {"warning [COMMANDS]: Korvan command BPSET is missing; SetBP is refused"}},
      {"a Korvan command with a double", korvanWith("cmd_007_arg1_type=int", "cmd_007_arg1_type=double"),
       {"error cmd_007_arg1_type: BPSET argument 2 is double, but SetBP passes a 32-bit integer"}},
      {"a Korvan flag read as int", korvanWith("cmd_013_arg0_type=bool", "cmd_013_arg0_type=int"),
       {"error cmd_013_arg0_type: AUGAP argument 1 is int, but PulseAuscultationGap passes a one-byte flag"}},
      {"a Korvan command with more arguments than its method passes",
       korvanWith("cmd_007_fmt=BP,<arg0>,<arg1>", "cmd_007_fmt=BP,<arg0>,<arg1>,<arg2>\ncmd_007_arg2_type=int"),
       {"error cmd_007_arg2_type: BPSET declares 3 arguments but SetBP passes 2; every call is refused"}},
      {"a Pelidor text cell read as int", pelidorWith("cmd_006_arg0_type=char_string", "cmd_006_arg0_type=int"),
       {"error cmd_006_arg0_type: VOLUME argument 1 is int, but SoundVolume (and SoundOff) passes a one-character text"}},
  };
}

// Checks each case at three levels: the expected messages are present, the exit status follows
// from the severities printed, and the whole output keeps its form and order.
TEST(CheckBrokenFiles, EveryProblemIsFoundAndNamed) {
  std::string dir = testsupport::tempDir();
  int n = 0;
  for (const auto& c : brokenCases()) {
    SCOPED_TRACE(c.what);
    std::string path = testsupport::writeFile(dir, "case" + std::to_string(n++) + ".ini", c.text);
    auto r = runProgram({CUIFCTL_PATH, "check", path});
    bool anError = false;
    for (const auto& e : c.expected) {
      // The first word of the entry is the severity and the rest is the key and message: "error
      // vid: missing" becomes ": error: vid: missing", as it stands in a printed line after the
      // line number.
      const std::string severity = e.substr(0, e.find(' '));
      anError = anError || severity == "error";
      const std::string told = ": " + severity + ": " + e.substr(severity.size() + 1);
      bool found = false;
      for (const auto& l : tooltest::linesOf(r.out)) {
        found = found || (std::regex_search(l, std::regex("^" + quotedRegex(path) + ":[1-9][0-9]*: ")) && l.find(told) != std::string::npos);
      }
      EXPECT_TRUE(found) << "expected PATH:LINE" << told << "\nin\n" << r.out;
    }
    // Errors fail the check, warnings only with --strict.
    const bool errorPrinted = r.out.find(": error: ") != std::string::npos;
    // Holds in one direction only: an expected error must have been printed, but a case that
    // expects just warnings may bring an error as well.
    EXPECT_TRUE(errorPrinted || !anError) << r.out;
    // The status is compared with the severities that were printed, not with those the table
    // expects, so extra problems in a case do not upset it.
    EXPECT_EQ(r.status, errorPrinted ? 1 : 0) << r.out;
    // Every case has at least one problem, so --strict fails them all, the ones with only warnings
    // included.
    EXPECT_EQ(runProgram({CUIFCTL_PATH, "check", "--strict", path}).status, 1);
    // Every line but the summary is FILE:LINE: SEVERITY: KEY: message, as compilers write them; errors
    // come before warnings.
    auto lines = tooltest::linesOf(r.out);
    // Must stop the test when nothing was printed, because lines.back() is used below.
    ASSERT_FALSE(lines.empty());
    const std::string quotedPath = quotedRegex(path);
    bool warningSeen = false;
    // Stops before the last line, which is the summary. Writing i + 1 on the left avoids the
    // unsigned wrap that lines.size() - 1 would give on an empty list.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      std::smatch m;
      // The key is matched as a run without colons, so the first colon after the severity ends it
      // and the message may hold colons of its own. The captured severity is used for the order
      // check below.
      ASSERT_TRUE(std::regex_search(lines[i], m, std::regex("^" + quotedPath + ":[1-9][0-9]*: (error|warning): [^:]+: ")))
          << lines[i];
      // Once a warning has been seen this stays true, so an error on any later line breaks the
      // order.
      warningSeen = warningSeen || m[1] == "warning";
      EXPECT_FALSE(warningSeen && m[1] == "error") << "an error after a warning: " << lines[i];
    }
    // The summary opens with the count of one severity, in singular or plural, followed by a
    // semicolon or by a comma when more is to come.
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(": [0-9]+ (error|warning)s?[;,]"))) << lines.back();
    // The summary says when the library itself would refuse the file (the loader's verdict is held
    // against the library's own in IniReading below).
    cuifctl::CDefinitions defs;
    std::string err;
    // The file is loaded again inside the test process, so the sentence in the program's summary
    // can be compared with loaderOk.
    ASSERT_TRUE(defs.load(path, err));
    // Compares two truths, so it fails both when the sentence is missing for a file the loader
    // refuses and when it is printed for one it accepts.
    EXPECT_EQ(lines.back().find("cuif_init returns 0") != std::string::npos, !defs.loaderOk()) << lines.back();
  }
}

// Only a template that no values can fit is reported: one that fits with short values passes --strict.
TEST(CheckBrokenFiles, TemplatesThatFitWithShortValuesPass) {
  // The first template has 55 X and a double: four characters at the shortest and the "#" give
  // exactly the 60 bytes a report carries. The second has 50 X and 13 characters of placeholders
  // and comma, exactly the 63 that are read, so neither the limit on the value nor the limit on
  // the report may raise a warning.
  const std::string x55(55, 'X');
  const std::string text = generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=" + x55 + "<arg0>\ncmd_000_arg0_type=double\n"
                                   "cmd_001_name=B\ncmd_001_id=2\ncmd_001_fmt=" + x55.substr(5) + "<arg0>,<arg1>\n"
                                   "cmd_001_arg0_type=char_string\ncmd_001_arg1_type=bool\n",
                                   "2");
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "fits.ini", text);
  auto r = runProgram({CUIFCTL_PATH, "check", "--strict", path});
  EXPECT_EQ(r.status, 0) << r.out;
}

// A model method whose command is unbound is refused by the impersonator, never sent as id 0; a dropped
// record of that name is named, at its line.
TEST(CheckBrokenFiles, UnboundModelCommandsAreRefusedAndTheirDropNamed) {
  const std::string dir = testsupport::tempDir();
  std::string text = korvanWith("cmd_007_name=BPSET", "cmd_007_name=BPSETX");
  // Gives a real command the id 0. If an unbound method fell back to id 0 it would now find this
  // record, so the case tells a refusal apart from such a fallback. The 14 is the length of the
  // text replaced.
  text.replace(text.find("cmd_000_id=100"), 14, "cmd_000_id=0");
  auto r = runProgram({CUIFCTL_PATH, "check", testsupport::writeFile(dir, "zero.ini", text)});
  // The newline right after "refused" is part of the text looked for: no record was dropped here,
  // so the message must end there with no reason added.
  EXPECT_NE(r.out.find(": warning: [COMMANDS]: Korvan command BPSET is missing; SetBP is refused\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("in its place"), std::string::npos) << r.out;
  // Now the name is right but the id is the one cmd_006 already holds. The earlier record keeps
  // the id, cmd_007 is dropped, and the message has to give that as the reason.
  text = korvanWith("cmd_007_id=107", "cmd_007_id=106");
  const std::string path = testsupport::writeFile(dir, "drop.ini", text);
  r = runProgram({CUIFCTL_PATH, "check", path});
  // The line is worked out as one more than the newlines before the key, so the test still holds
  // when korvan.ini gains or loses lines. The cast gives the iterator arithmetic a signed offset.
  const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find("cmd_007_name")), '\n'));
  EXPECT_NE(r.out.find(path + ":" + std::to_string(line) + ": warning: [COMMANDS]: Korvan command BPSET is missing; SetBP is "
                       "refused (the definition file drops cmd_007 (BPSET): its id 106 is already used by cmd_006 (SOUND))"),
            std::string::npos)
      << r.out;
}

TEST(CheckBrokenFiles, FlagAndTextCellsAcceptTheirTypesOnly) {
  // int cells that only carry 0 or 1 may be declared bool: CHST, and SOUND's continuous value.
  std::string dir = testsupport::tempDir();
  std::string text = korvanWith("cmd_003_arg0_type=int", "cmd_003_arg0_type=bool");
  // The 21 is the length of "cmd_006_arg2_type=int". The text is edited a second time in place
  // because korvanWith always starts again from the shipped file.
  text.replace(text.find("cmd_006_arg2_type=int"), 21, "cmd_006_arg2_type=bool");
  text += "[LINK]\npacing=fast\n";  // the opt-in key is known
  auto r = runProgram({CUIFCTL_PATH, "check", testsupport::writeFile(dir, "ok.ini", text)});
  EXPECT_EQ(r.status, 0) << r.out;
  // A plain int cell may not.
  text = korvanWith("cmd_008_arg0_type=int", "cmd_008_arg0_type=bool");
  r = runProgram({CUIFCTL_PATH, "check", testsupport::writeFile(dir, "bad.ini", text)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cmd_008_arg0_type: BRSET argument 1 is bool, but SetBreathRate passes a 32-bit integer"),
            std::string::npos)
      << r.out;
}

// Status 2 is kept apart from status 1: 1 means the file was read and has problems, 2 means the
// command line was wrong or the file could not be read. A script can rely on the difference.
TEST(CheckUsage, BadUsageAndUnreadableFilesExitTwoWithOneLine) {
  auto r = runProgram({CUIFCTL_PATH, "check", "/nonexistent/dir/x.ini"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(tooltest::linesOf(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("/nonexistent/dir/x.ini"), std::string::npos);
  r = runProgram({CUIFCTL_PATH, "check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing FILE.ini"), std::string::npos) << r.err;
  // A second file is refused rather than ignored, so nobody takes the result for one that covers
  // both.
  r = runProgram({CUIFCTL_PATH, "check", "a.ini", "b.ini"});
  EXPECT_EQ(r.status, 2);
  r = runProgram({CUIFCTL_PATH, "frobnicate"});
  EXPECT_EQ(r.status, 2);
  // Asking for help is no error: the usage goes to standard output with status 0, even though the
  // file that check requires is missing.
  for (const char* sub : {"check", "commands", "run", "watch", "events"}) {
    r = runProgram({CUIFCTL_PATH, sub, "--help"});
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_NE(r.out.find("usage: cuifctl " + std::string(sub)), std::string::npos) << r.out;
  }
}

TEST(Events, TableListsEveryCodeWithNameAndDescription) {
  auto r = runProgram({CUIFCTL_PATH, "events"});
  ASSERT_EQ(r.status, 0);
  size_t count = 0;
  // The table comes from the library linked into the test, which also fills in the count, so a
  // newly added event is covered here without a change.
  const cuif_event_info* table = cuif_event_table(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string row = std::to_string(table[i].code);
    // The code is padded with spaces to seven characters and the name follows at once. Code and
    // name are looked for as one text, so a name printed beside the wrong code is caught.
    row.resize(7, ' ');
    row += table[i].name;
    EXPECT_NE(r.out.find(row), std::string::npos) << row;
    EXPECT_NE(r.out.find(table[i].description), std::string::npos) << table[i].description;
  }
}

// The tools must read a definition file as the library does: the same INI rules, the same records.

struct CIniCase {
  // One text and the keys to ask of it. No expected values are written down: the library's reader
  // gives the answer and the tools must give the same.
  const char* what;
  std::string text;
  std::vector<std::pair<std::string, std::string>> lookups;  // section, key
};

TEST(IniReading, AnswersAsTheLibraryReader) {
  // At 80 characters it is longer than the 63 that a lookup returns, so both readers have to cut
  // it, with and without quotes.
  const std::string longValue(80, 'v');
  const std::vector<CIniCase> cases = {
      {"letter case of names", "[Target]\nNAME=Korvan\n", {{"TARGET", "name"}, {"target", "Name"}, {"TARGET", "vid"}}},
      {"white space", "  [ TARGET ]  \n   vid   =   0x1FC9   \n", {{"TARGET", "vid"}}},
      {"quotes", "[S]\na=\"  x  \"\nb='y'\nc=\"z'\nd=\"\"\ne=\"\n", {{"S", "a"}, {"S", "b"}, {"S", "c"}, {"S", "d"}, {"S", "e"}}},
      {"comments", "; c\n[S]\n;a=1\na=2\n# b=3\n", {{"S", "a"}, {"S", "# b"}}},
      {"first of equal keys", "[S]\na=1\nA=2\n", {{"S", "a"}}},
      {"first of equal sections", "[S]\na=1\n[T]\nb=0\n[S]\na=2\nb=3\n", {{"S", "a"}, {"S", "b"}, {"T", "b"}}},
      {"byte order mark", "\xEF\xBB\xBF[S]\na=1\n", {{"S", "a"}}},
      {"section without bracket", "[S\na=1\n", {{"S", "a"}}},
      {"key before any section", "a=1\n[S]\nb=2\n", {{"S", "a"}, {"S", "b"}}},
      {"equals in the value", "[S]\na=b=c\n", {{"S", "a"}}},
      {"empty value", "[S]\na=\n", {{"S", "a"}}},
      {"CR LF", "[S]\r\na=1\r\nb = 2 \r\n", {{"S", "a"}, {"S", "b"}}},
      {"a NUL in a value", std::string("[S]\na=x\0y\n", 11), {{"S", "a"}}},
      {"long values", "[S]\na=" + longValue + "\nb=\"" + longValue + "\"\n", {{"S", "a"}, {"S", "b"}}},
      {"a line without equals", "[S]\nnoequals\na=1\n", {{"S", "a"}, {"S", "noequals"}}},
  };
  std::string dir = testsupport::tempDir();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = testsupport::writeFile(dir, "ini" + std::to_string(n++) + ".ini", c.text);
    cuifctl::CIniFile ini;
    std::string err;
    ASSERT_TRUE(ini.load(path, err)) << err;
    for (const auto& [section, key] : c.lookups) {
      // Room for 63 characters and the terminating NUL, the limit that check reports for a value.
      char buf[64];
      platform::getPrivateProfileString(section.c_str(), key.c_str(), "__failed__", buf, sizeof buf, path.c_str());
      const cuifctl::CIniEntry* e = ini.find(section, key);
      // The tools keep the full value, so it is cut here to what the library would return. An
      // absent key becomes the same "__failed__" that was passed as the default above, so absence
      // is compared as well.
      std::string ours = e ? e->value.substr(0, cuifctl::INI_VALUE_MAX) : "__failed__";
      // Converting buf to a string ends it at the first NUL, so in the case with a NUL inside the
      // value the tools' reading must end there too.
      EXPECT_EQ(ours, std::string(buf)) << section << "/" << key;
    }
  }
}

// A file of many commands is read, and each of its keys looked up, in n log n name comparisons (a scan of
// the section for each key once made a check of 10,000 commands take 20 s), and each key answers as the
// first of its name, whatever its letter case.
TEST(IniReading, ManyCommandsAreReadInNLogNWork) {
  constexpr int COMMANDS = 10000;
  std::string text = generic("", std::to_string(COMMANDS));
  for (int i = 0; i < COMMANDS; ++i) {
    char p[16];
    // About one command in seven is written in capitals, starting with 3. The number is padded to
    // three digits at least, so command 7 is CMD_007-style and command 1000 simply has four
    // digits.
    std::snprintf(p, sizeof p, i % 7 == 3 ? "CMD_%03d" : "cmd_%03d", i);
    text += std::string(p) + "_name=N" + std::to_string(i) + "\n" + p + "_id=" + std::to_string(i) + "\n";
    text += i % 100 == 50 ? std::string(p) + "_fmt\n" : "";  // no value: reads as absent, hides the next
    text += std::string(p) + "_fmt=F" + std::to_string(i) + "\n";
    if (i % 1000 == 999) text += std::string(p) + "_Name=late\n";  // a repeat: never read
  }
  text += "[commands]\ncmd_000_name=again\n";  // a repeated section: never read
  cuifctl::CDefinitions defs;
  // The text is parsed from memory, and build then makes the commands from the parsed entries, so
  // parse has to come first.
  defs.ini.parse(text);
  defs.build();
  ASSERT_EQ(defs.commands.size(), static_cast<size_t>(COMMANDS));
  // The samples pick out the special records: 0 is repeated in the second section, 3 and 7773 are
  // in capitals, 50 has the format line without a value, 999 has a repeated name, and the last is
  // the end of the list.
  for (int i : {0, 3, 50, 999, 5003, 7773, COMMANDS - 1}) {
    SCOPED_TRACE(i);
    const cuifctl::CDefCommand& c = defs.commands[static_cast<size_t>(i)];
    EXPECT_EQ(c.name.text(), "N" + std::to_string(i));
    EXPECT_EQ(c.idValue, i);
    EXPECT_EQ(c.fmt.text(), i % 100 == 50 ? "__failed__" : "F" + std::to_string(i));
  }
  // All ids differ, so every record must be kept and none dropped as a duplicate.
  EXPECT_EQ(defs.byId.size(), static_cast<size_t>(COMMANDS));
  // The loader takes the section in one pass; the tools' own questions (check asks each key) go by name.
  for (int i = 0; i < COMMANDS; ++i) {
    // The name is asked in small letters throughout, padded by hand to three digits. For the
    // records written in capitals the lookup succeeds only if letter case is ignored.
    const std::string p = "cmd_" + std::string(i < 100 ? (i < 10 ? "00" : "0") : "") + std::to_string(i);
    for (const char* field : {"_name", "_id", "_fmt"}) {
      const cuifctl::CIniEntry* e = defs.ini.find("COMMANDS", p + field);
      const bool hidden = field == std::string("_fmt") && i % 100 == 50;  // behind its line without a value
      EXPECT_EQ(e == nullptr, hidden) << p << field;
    }
  }
  // Counts the lines of the text: three for each command, 100 format lines without a value, 10
  // repeated names, and 8 more for the six header lines and the two of the repeated section. That
  // makes 30,118.
  const double lines = 3.0 * COMMANDS + COMMANDS / 100 + COMMANDS / 1000 + 8;
  // The first part allows for sorting the lines, about 1.9 million comparisons, and the second for
  // a binary search at each lookup. Scanning the section would take about 15,000 comparisons a
  // key, some 450 million for the 30,000 keys, so the bound leaves room for other details but not
  // for a scan.
  const double bound = 4.0 * lines * (std::log2(lines) + 1.0) + 2.0 * defs.ini.lookups() * (std::log2(lines) + 2.0);
  // Makes sure that lookups are really being counted; with a counter that stands still the bound
  // below would mean little.
  EXPECT_GT(defs.ini.lookups(), 3u * COMMANDS);
  EXPECT_LT(static_cast<double>(defs.ini.comparisons()), bound);
}

TEST(IniReading, DefinitionsMatchTheLibraryLoader) {
  std::vector<std::string> texts;
  for (const auto& c : brokenCases()) texts.push_back(c.text);
  texts.push_back(testsupport::readFile(example("korvan.ini")));
  texts.push_back(testsupport::readFile(example("pelidor.ini")));
  // A negative count and a negative id: neither is in the table above, and both sides must treat
  // them alike.
  texts.push_back(generic("cmd_000_name=A\ncmd_000_id=-7\ncmd_000_fmt=A\n", "-3"));
  std::string dir = testsupport::tempDir();
  int n = 0;
  for (const auto& text : texts) {
    std::string path = testsupport::writeFile(dir, "defs" + std::to_string(n++) + ".ini", text);
    SCOPED_TRACE(path);
    CCommandRegistry& reg = CCommandRegistry::getInstance();
    // The registry is one object for the whole process. Without the reset, records of the text
    // before could remain and be compared with this one.
    reg.resetForTesting();
    bool ok = reg.load(path.c_str());
    cuifctl::CDefinitions defs;
    std::string err;
    ASSERT_TRUE(defs.load(path, err)) << err;
    // The texts include files that the library refuses. The verdicts are compared, not required to
    // be true, and the fields are compared in either case.
    EXPECT_EQ(defs.loaderOk(), ok);
    EXPECT_EQ(defs.targetName.text(), reg.targetName);
    EXPECT_EQ(defs.vid.text(), reg.vid);
    EXPECT_EQ(defs.pid.text(), reg.pid);
    // Equal sizes, together with the search below that must find each id, show that both sides
    // hold the same set of ids and not just that one contains the other.
    ASSERT_EQ(defs.byId.size(), reg.commands.size());
    for (const auto& [id, pos] : defs.byId) {
      const CCommandDef* d = reg.findCommand(id);
      ASSERT_NE(d, nullptr) << id;
      // The map gives the position of the record that holds the id. The list of commands also has
      // the dropped records, so it cannot be walked side by side with the registry.
      const cuifctl::CDefCommand& c = defs.commands[pos];
      EXPECT_EQ(c.name.text(), d->name);
      EXPECT_EQ(c.fmt.text(), d->fmt);
      ASSERT_EQ(static_cast<int32_t>(c.argTypes.size()), d->argCount);
      for (size_t k = 0; k < c.argTypes.size(); ++k) EXPECT_EQ(c.typeAt(k), d->argTypes[k]);
    }
    // Covers names carried by several ids: in the case where A has ids 5 and 10, both sides must
    // answer 10.
    for (const auto& [name, id] : defs.byName) EXPECT_EQ(reg.idFromName(name.c_str()), id) << name;
  }
  // Leaves the shared registry empty for the tests that run after this one in the same process.
  CCommandRegistry::getInstance().resetForTesting();
}

// Each message points at the line an editor should jump to: the key's own line, the line of the
// section that lacks a key, or the scenario's bad line; a header without "]" is told once.
TEST(CheckLines, EveryMessageNamesItsFileAndLine) {
  struct CCase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;  // every problem line, "LINE: SEVERITY: message" after the file name
  };
  const std::string one = "cmd_000_name=A\ncmd_000_id=10\ncmd_000_fmt=A,<arg0>\ncmd_000_arg0_type=int\n";
  // Here the lists are complete, so a follow-up message is a failure as well. With "[COMMANDS"
  // left open, only the header may be told and not each key below as missing, while the last case
  // shows that a real problem under such a header is still reported.
  const std::vector<CCase> cases = {
      {"a key's own line", generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A,<arg0>\ncmd_000_arg0_type=Int\n"),
       {"10: error: cmd_000_arg0_type: unknown argument type \"Int\""}},
      {"an absent key at its section", "; x\n[TARGET]\nname=Bench\npid=x\ncmd_cnt=1\n[COMMANDS]\n" + one,
       {"2: error: vid: missing"}},
      {"an absent command key at its command", generic("cmd_000_name=A\ncmd_000_fmt=A\n"),
       {"7: error: cmd_000_id: missing; the command is stored under id 0"}},
      {"a header without its bracket, once", korvanWith("[COMMANDS]", "[COMMANDS"),
       {"__COMMANDS__: error: section header \"[COMMANDS\" has no closing \"]\"; the library reads no section there, "
        "so the keys below it belong to the section before it"}},
      {"a header without its bracket and a real problem below it",
       "[TARGET]\nname=Bench\nvid=sim\npid=korvan\ncmd_cnt=1\n[COMMANDS\n" + one + "cmd_000_arg1_type=bool\n",
       {"6: error: section header \"[COMMANDS\" has no closing \"]\"",
        "11: warning: cmd_000_arg1_type: argument 2 has no placeholder <arg1> in cmd_000_fmt"}},
  };
  const std::string dir = testsupport::tempDir();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = testsupport::writeFile(dir, "lines" + std::to_string(n++) + ".ini", c.text);
    auto r = runProgram({CUIFCTL_PATH, "check", path});
    auto lines = tooltest::linesOf(r.out);
    // One line for each expected problem and one for the summary; anything more or less fails.
    ASSERT_EQ(lines.size(), c.lines.size() + 1) << r.out;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      std::string want = c.lines[i];
      const size_t mark = want.find("__COMMANDS__");
      if (mark != std::string::npos) {
        // The line of [COMMANDS in korvan.ini.
        const std::string text = testsupport::readFile(path);
        // Puts the line number in place of the 12 characters of the mark. It is counted in the
        // file as written, so it follows korvan.ini when that changes.
        want.replace(mark, 12, std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find("[COMMANDS")), '\n')));
      }
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix: the path, the line and the start of the message must open the printed line.
      EXPECT_EQ(lines[i].rfind(path + ":" + want, 0), 0u) << lines[i] << "\nwanted " << want;
    }
    EXPECT_EQ(r.status, 1);
  }
}

// The scenario of a simulated CU is read by the simulator's own reader: a misspelt statement is an
// error at its line, before anything runs.
TEST(CheckLines, ScenarioIsReadByTheSimulatorsReader) {
  const std::string dir = testsupport::tempDir();
  // The misspelt statement is on the third line, after a comment, so the expected 3 also shows
  // that comment lines are counted.
  testsupport::writeFile(dir, "bad.scenario", "model korvan\n# fine\nevrey 500 send CMP,1\n");
  testsupport::writeFile(dir, "good.scenario", "model korvan\nevery 500 send CMP,1\n");
  for (const auto& [scenario, want] : std::vector<std::pair<std::string, std::string>>{
           {"bad.scenario", "bad.scenario:3: error: unknown statement \"evrey\""}, {"good.scenario", ""}}) {
    SCOPED_TRACE(scenario);
    const std::string ini = testsupport::writeFile(
        dir, "s.ini", "[TARGET]\nname=Bench\nvid=sim\npid=" + scenario + "\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=A\n"
                      "cmd_000_id=1\ncmd_000_fmt=A\n");
    // Run from the folder with a bare file name, so the scenario is named without a folder and the
    // whole line can be compared.
    auto r = runProgram({CUIFCTL_PATH, "check", "s.ini"}, "", dir);
    EXPECT_EQ(r.status, want.empty() ? 0 : 1) << r.out;
    if (!want.empty()) {
      // Compares the complete first line, which names the scenario file and its line, not the
      // definition file that refers to it. The checked access throws if nothing was printed.
      EXPECT_EQ(tooltest::linesOf(r.out).at(0), want) << r.out;
    }
  }
}

// --json gives one JSON document of the same problems, its numbers numbers; the summary names the file
// read, in full.
TEST(CheckJson, OneDocumentOfTheSameProblems) {
  const std::string dir = testsupport::tempDir();
  // The edit causes a single error, so the counts and the one entry in problems are known
  // beforehand.
  const std::string path = testsupport::writeFile(dir, "j.ini", korvanWith("cmd_007_arg1_type=int", "cmd_007_arg1_type=double"));
  auto r = runProgram({CUIFCTL_PATH, "check", "--json", path});
  EXPECT_EQ(r.status, 1);
  tooltest::CJson doc;
  std::string err;
  ASSERT_TRUE(tooltest::parseJson(r.out, doc, err)) << err << "\n" << r.out;
  EXPECT_EQ(doc["file"].text, path);
  // The kind is tested apart from the value, because a number written in quotes would be a string
  // to whoever reads the document.
  EXPECT_EQ(doc["errors"].kind, tooltest::CJson::Number);
  EXPECT_EQ(doc["errors"].number, 1);
  EXPECT_EQ(doc["commands"].number, 15);
  EXPECT_FALSE(doc["passed"].boolean);
  ASSERT_EQ(doc["problems"].items.size(), 1u);
  const tooltest::CJson& p = doc["problems"].items[0];
  EXPECT_EQ(p["severity"].text, "error");
  EXPECT_EQ(p["key"].text, "cmd_007_arg1_type");
  EXPECT_EQ(p["line"].kind, tooltest::CJson::Number);
  const std::string text = testsupport::readFile(path);
  EXPECT_EQ(p["line"].number, 1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find("cmd_007_arg1_type")), '\n'));
  EXPECT_EQ(p["message"].text.rfind("BPSET argument 2 is double", 0), 0u) << p["message"].text;
  // Run from the file's folder with its bare name, the text summary names the file it read in full.
  r = runProgram({CUIFCTL_PATH, "check", "j.ini"}, "", dir);
  const auto lines = tooltest::linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  // Takes everything after the last "; read ", which is seven characters long, up to the end of
  // the line as the path.
  const std::string read = lines.back().substr(lines.back().rfind("; read ") + 7);
  // Asks whether both names lead to the same file instead of comparing their spelling, which can
  // differ, for example when the temporary folder is reached through a symbolic link.
  EXPECT_TRUE(std::filesystem::equivalent(read, path)) << lines.back();
  EXPECT_TRUE(std::filesystem::path(read).is_absolute()) << read;
}

TEST(Events, JsonIsOneArrayWithNumericCodes) {
  auto r = runProgram({CUIFCTL_PATH, "events", "--json"});
  ASSERT_EQ(r.status, 0);
  tooltest::CJson doc;
  std::string err;
  ASSERT_TRUE(tooltest::parseJson(r.out, doc, err)) << err;
  size_t count = 0;
  const cuif_event_info* table = cuif_event_table(&count);
  // The same number of entries is required before the loop walks both lists by index. The
  // comparison also fixes the order, which must be that of the table.
  ASSERT_EQ(doc.items.size(), count);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(doc.items[i]["code"].kind, tooltest::CJson::Number);
    EXPECT_EQ(doc.items[i]["code"].number, table[i].code);
    EXPECT_EQ(doc.items[i]["name"].text, table[i].name);
    EXPECT_EQ(doc.items[i]["description"].text, table[i].description);
  }
}

// cuifctl commands: what the file offers and how the model's methods bind to it, as text and as JSON.
TEST(CommandsTool, ListsCommandsDropsAndBindings) {
  const std::string dir = testsupport::tempDir();
  // BPSET's record takes an id already used, so the loader drops it and SetBP binds to nothing.
  std::string text = korvanWith("cmd_007_id=107", "cmd_007_id=106");
  const std::string path = testsupport::writeFile(dir, "c.ini", text);
  auto r = runProgram({CUIFCTL_PATH, "commands", path});
  EXPECT_EQ(r.status, 0) << r.err;
  // The columns are separated by any number of spaces, so their widths may change. The newlines at
  // both ends make the pattern cover the whole row, so nothing may follow the method name.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  108 +BRSET +BR,<arg0> +int +SetBreathRate\n)"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  109 +RURQSET +RR,<arg0>,<arg1>,<arg2> +int, int, bool +ECGRunning\n)")))
      << r.out;
  EXPECT_NE(r.out.find("dropped: cmd_007 (BPSET): id 106 is already used by cmd_006 (SOUND)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  SetBreathRate -> BRSET (id 108)\n"), std::string::npos) << r.out;
  // The text looked for stops after the name of the dropped record; the rest of the reason is left
  // open here.
  EXPECT_NE(r.out.find("  SetBP -> BPSET: unbound, the file has no command of that name; SetBP is refused: the file drops cmd_007"),
            std::string::npos)
      << r.out;
  r = runProgram({CUIFCTL_PATH, "commands", "--json", path});
  EXPECT_EQ(r.status, 0);
  tooltest::CJson doc;
  std::string err;
  ASSERT_TRUE(tooltest::parseJson(r.out, doc, err)) << err << "\n" << r.out;
  EXPECT_EQ(doc["model"].text, "Korvan");
  // The shipped file has 15 records. The one that was dropped is listed under dropped and not
  // here.
  ASSERT_EQ(doc["commands"].items.size(), 14u);
  // Points into doc, so it is good only until doc is parsed into again further down.
  const tooltest::CJson* rr = nullptr;
  for (const auto& c : doc["commands"].items) {
    if (c["name"].text == "RURQSET") rr = &c;
  }
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ((*rr)["id"].number, 109);
  EXPECT_EQ((*rr)["template"].text, "RR,<arg0>,<arg1>,<arg2>");
  ASSERT_EQ((*rr)["arguments"].items.size(), 3u);
  EXPECT_EQ((*rr)["arguments"].items[2].text, "bool");
  ASSERT_EQ(doc["dropped"].items.size(), 1u);
  EXPECT_EQ(doc["dropped"].items[0]["heldBy"].text, "cmd_006");
  size_t unbound = 0;
  for (const auto& b : doc["bindings"].items) {
    if (b["bound"].boolean) continue;
    ++unbound;
    EXPECT_EQ(b["command"].text, "BPSET");
    // An unbound method has null as its id and not 0, because 0 can be the id of a real command.
    EXPECT_EQ(b["id"].kind, tooltest::CJson::Null);
  }
  EXPECT_EQ(unbound, 1u);
  // A target that selects no model has no bindings; a file that cannot be read is bad usage.
  r = runProgram({CUIFCTL_PATH, "commands", "--json", testsupport::writeFile(dir, "g.ini", generic("cmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A\n"))});
  // Parses into the same doc as before, so this also relies on the parser replacing the old
  // content: the model must now be null and the list of bindings empty.
  ASSERT_TRUE(tooltest::parseJson(r.out, doc, err)) << err;
  EXPECT_EQ(doc["model"].kind, tooltest::CJson::Null);
  EXPECT_TRUE(doc["bindings"].items.empty());
  EXPECT_EQ(runProgram({CUIFCTL_PATH, "commands", dir + "/missing.ini"}).status, 2);
}

// The display says each reason once: a text told before is counted, and its count is taken once.
TEST(RepeatFolding, EachTextOnceAndItsRepeatsCounted) {
  cuifctl::CRepeatFolder f;
  const std::vector<std::pair<std::string, bool>> feed = {
      {"no CU listening", false}, {"sendReport: no device is open", false}, {"sendReport: no device is open", true},
      {"no CU listening", true},  {"sendReport: no device is open", true},  {"", false}, {"", false}};
  double t = 0;
  // The time goes up by one with each text, so the seven texts come at 1 to 7. The first sight of
  // a text gives false and is shown; a repeat gives true and is only counted. The empty text is
  // never folded, even the second time.
  for (const auto& [text, folded] : feed) EXPECT_EQ(f.fold(text, t += 1), folded) << text;
  auto told = f.take();
  // Texts come in the order they were first told. The report text was repeated at 3 and 5, which
  // gives a count of 2 and a last time of 5; the empty text is not among them.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].text, "no CU listening");
  EXPECT_EQ(told[0].count, 1u);
  EXPECT_EQ(told[1].count, 2u);
  EXPECT_EQ(told[1].lastAt, 5);
  EXPECT_TRUE(f.take().empty()) << "a count is told once";
  // Taking the counts clears the counts alone. The text is still known as told, so its next
  // appearance is folded and starts a new count.
  EXPECT_TRUE(f.fold("no CU listening", 8)) << "a text stays told";
  EXPECT_EQ(cuifctl::repeatedText(1), "repeated once");
  EXPECT_EQ(cuifctl::repeatedText(14), "repeated 14 times");
  // Beyond the texts it keeps, a new text is told every time: never lost.
  cuifctl::CRepeatFolder many;
  // Fills the folder with as many different texts as it keeps, so the next one finds no room.
  for (size_t i = 0; i < cuifctl::CRepeatFolder::KEPT; ++i) many.fold("line " + std::to_string(i), 0);
  EXPECT_FALSE(many.fold("one more", 0));
  // The second time gives false again: a text that could not be kept is not recognised, so it is
  // shown twice instead of being hidden without a count.
  EXPECT_FALSE(many.fold("one more", 0));
}

}  // namespace
