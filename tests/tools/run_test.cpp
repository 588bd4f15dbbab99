// cuifctl run against the simulated CU: a CU listening on a socket in this process, reached with vid
// "pipe", so the test sees both what the CU received and what the tool printed.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "json_value.h"
#include "process.h"
#include "sim_cu_test.h"

namespace {

using tooltest::runProgram;

const char* const COMMANDS =
    "[COMMANDS]\n"
    "cmd_000_name=BPSET\ncmd_000_id=7\ncmd_000_fmt=BP,<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
    "cmd_001_name=LABEL\ncmd_001_id=8\ncmd_001_fmt=LBL,<arg0>,<arg1>,<arg2>\ncmd_001_arg0_type=char_string\n"
    "cmd_001_arg1_type=double\ncmd_001_arg2_type=bool\n"
    "cmd_002_name=BRSET\ncmd_002_id=9\ncmd_002_fmt=BR,<arg0>\ncmd_002_arg0_type=int\n";

class RunTest : public tooltest::CSimCuTest {
 protected:
  RunTest() : CSimCuTest(COMMANDS, 3) {}
  void SetUp() override { startCu("heartbeat 0\non BP send C,150\n"); }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(RunTest, ScriptSendsTypedCommandsAndMethodsAndPrintsEvents) {
  std::string s = script(
      "# typed by the definition file\n"
      "wait link_up 10000\n"
      "BPSET 120 80\n"
      "LABEL \"two words\" 2.5 true\n"
      "SetBreathRate 12\n"
      "wait 1100\n"
      "flush\n");
  auto r = runProgram({CUIFCTL_PATH, "run", ini, s});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto texts = received();
  EXPECT_TRUE(contains(texts, "BP,120,80#")) << r.out;
  EXPECT_TRUE(contains(texts, "LBL,two words,2.50,1#"));
  EXPECT_TRUE(contains(texts, "BR,12#"));
  // The CU answered the pressure command; the tool printed the event with its time, code, name, value.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +[0-9]+\.[0-9]{3} +1100 +pressure +150\n)"))) << r.out;
  // Link up comes before anything the CU says, so it may be the first line.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n) +[0-9]+\.[0-9]{3} +1145 +link_up +0\n)"))) << r.out;
  EXPECT_NE(r.out.find("> SetBreathRate 12: result 0, flag -1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("summary: "), std::string::npos);
  EXPECT_NE(r.out.find("3 commands sent, 0 refused"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +1100 +pressure +1\n)"))) << r.out;
}

TEST_F(RunTest, JsonPrintsOneObjectPerLine) {
  std::string s = script("wait link_up 10000\nBPSET 120 80\nwait pressure\n");
  auto r = runProgram({CUIFCTL_PATH, "run", "--json", ini, s});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto lines = tooltest::linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\{"[a-z]+":.*\})"))) << l;
  }
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\{"t":[0-9.]+,"event":1100,"name":"pressure","value":150\})")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(\{"t":[0-9.]+,"command":"BPSET","id":7,"args":\[120,80\],"result":1\})")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\{"t":[0-9.]+,"wait":1100,"matched":true,"value":150\})")));
  EXPECT_TRUE(std::regex_search(lines.back(),
                                std::regex(R"(^\{"summary":\{"seconds":[0-9.]+,"sent":1,"refused":0,"library":"[^"]+","events":\{.*"pressure":\{"code":1100,"count":1\}.*\}\}\}$)")))
      << lines.back();
}

TEST_F(RunTest, FailedWaitExitsOneNamingTheLine) {
  std::string s = script("wait link_up 10000\nwait pressure_cycle 300\nBPSET 1 2\n");
  auto r = runProgram({CUIFCTL_PATH, "run", ini, s});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(s + ":2: wait pressure_cycle: no event 1116 within 300 ms"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("summary: "), std::string::npos) << r.out;
  EXPECT_FALSE(contains(received(), "BP,1,2#")) << "the script goes no further than the failed wait";
}

TEST_F(RunTest, RefusedCommandsCountAndExitOne) {
  // SetBreathRate 101 is out of range; a method without an impersonator is refused too.
  auto r = runProgram({CUIFCTL_PATH, "run", ini, script("wait link_up 10000\nSetBreathRate 101\nBPSET 1 2\n")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(":2: SetBreathRate refused"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("1 command sent, 1 refused"), std::string::npos) << r.out;
  r = runProgram({CUIFCTL_PATH, "run", definitions("Bench"), script("SetBP 120 80\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("selects no model"), std::string::npos) << r.err;
}

TEST_F(RunTest, DefinitionFileTheLibraryRefusesExitsOne) {
  std::string bad = testsupport::writeFile(dir, "bad.ini", "[TARGET]\nname=Korvan\nvid=pipe\npid=" + socketPath + "\n");
  auto r = runProgram({CUIFCTL_PATH, "run", bad, script("BPSET 1 2\n")}, "", "", 60000);
  EXPECT_EQ(r.status, 2) << "BPSET is not defined there, so the script is refused first";
  r = runProgram({CUIFCTL_PATH, "run", bad, script("wait link_up 100\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cuifctl run: cuif_init failed for " + bad), std::string::npos) << r.err;
}

TEST_F(RunTest, BadScriptLinesExitTwoBeforeAnythingIsOpened) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BPSET 120\n", ":1: BPSET takes 2 arguments (int, int), not 1"},
      {"BPSET 120 high\n", ":1: BPSET argument 2: \"high\" is not a 32-bit integer"},
      {"LABEL x 2.5 maybe\n", ":1: LABEL argument 3: \"maybe\" is not a bool"},
      {"\nwait nothing_like_it\n", ":2: wait: \"nothing_like_it\" is no event code or name"},
      {"SetBP 1\n", ":1: SetBP takes 2 arguments (int, int), not 1"},
      {"ECGModeChange 300\n", ":1: ECGModeChange argument 1: \"300\" is not a unsigned char"},
      {"Bogus 1\n", ":1: \"Bogus\" is neither a command"},
      {"LABEL \"open 1 1\n", ":1: unterminated quote"},
      {"sleep soon\n", ":1: sleep: \"soon\" is not a time"},
      // The line's own bytes are told escaped, never raw: no control character reaches the terminal.
      {std::string("Bo\x1b[2Jgus\x01\xff 1\n"), ":1: \"Bo\\x1B[2Jgus\\x01\\xFF\" is neither a command"},
  };
  for (const auto& [text, message] : cases) {
    std::string s = script(text);
    auto r = runProgram({CUIFCTL_PATH, "run", ini, s});
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_NE(r.err.find(s + message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
  EXPECT_EQ(cu->texts().size(), 0u);
  bool connected = true;
  cu->inspect([&](const sim::CSimEngine& e) { connected = e.connections() > 0; });
  EXPECT_FALSE(connected);
  auto r = runProgram({CUIFCTL_PATH, "run", dir + "/missing.ini", script("quit\n")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.ini"), std::string::npos);
  r = runProgram({CUIFCTL_PATH, "run", ini, dir + "/missing.script"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.script"), std::string::npos);
}

TEST_F(RunTest, LinesFromStandardInputRunOneByOne) {
  // A bad typed line is reported and the session goes on; it is bad usage all the same, as in a file.
  auto r = runProgram({CUIFCTL_PATH, "run", ini, "-"}, "wait link_up 10000\nBPSET x y\nBRSET 30\nquit\nBRSET 31\n");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("<stdin>:2: BPSET argument 1"), std::string::npos) << r.err;
  auto texts = received();
  EXPECT_TRUE(contains(texts, "BR,30#"));
  EXPECT_FALSE(contains(texts, "BR,31#")) << "nothing after quit";
}

TEST_F(RunTest, InterruptEndsWithExitAndSummary) {
  tooltest::CChild c;
  ASSERT_TRUE(c.start({CUIFCTL_PATH, "run", ini, script("wait link_up 10000\necho ready\nsleep 600000\n")}));
  ASSERT_TRUE(c.waitFor("# ready", 20000)) << c.out() << c.err();
  c.signal(SIGINT);
  EXPECT_EQ(c.wait(20000), 130) << c.err();
  EXPECT_NE(c.out().find("summary: "), std::string::npos) << c.out();
  // cuif_exit closed the link: the CU sees the connection end.
  EXPECT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, 10000));
}

// When the link does not come up, the error log says why: each line beside its event, and the last one
// at the end of the wait that failed.
TEST_F(RunTest, AbsentSocketAndUnknownSchemePrintTheirReasons) {
  const std::string absent = testsupport::pipeAddress(dir + "/nobody");  // nobody listens there
  const std::string reason = "no CU listening at " + absent + " (" + testsupport::absentConnectText() + ")";
  struct CCase {
    std::string vid, pid, reason;
  };
  const std::vector<CCase> cases = {
      {"pipe", absent, reason},
      {"usb", "1", "no device for vid \"usb\" and pid \"1\": expected a hexadecimal vendor and product id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vid);
    std::string file = testsupport::writeFile(dir, "unreachable.ini",
                                              "[TARGET]\nname=Korvan\nvid=" + c.vid + "\npid=" + c.pid + "\ncmd_cnt=3\n" + COMMANDS);
    auto r = runProgram({CUIFCTL_PATH, "run", file, script("wait link_up 1500\n")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n) +[0-9.]+ +1147 +error_logged +0  )" +
                                                    std::regex_replace(c.reason, std::regex(R"([.^$|()\[\]*+?{}\\])"), "\\$&"))))
        << r.out;
    // The reason is said once on standard output, by its event; the wait's line does not repeat it.
    EXPECT_NE(r.out.find("> wait link_up: timed out\n"), std::string::npos) << r.out;
    size_t told = 0;
    for (size_t at = r.out.find(c.reason); at != std::string::npos; at = r.out.find(c.reason, at + 1)) ++told;
    EXPECT_EQ(told, 1u) << r.out;
    EXPECT_NE(r.err.find(":1: wait link_up: no event 1145 within 1500 ms; last logged error: " + c.reason),
              std::string::npos)
        << r.err;
    r = runProgram({CUIFCTL_PATH, "run", "--json", file, script("wait link_up 1500\n")});
    const std::string inJson = std::regex_replace(c.reason, std::regex(R"(["\\])"), "\\$&");  // a pipe name's too
    EXPECT_NE(r.out.find("\"event\":1147,\"name\":\"error_logged\",\"value\":0,\"log\":\"" + inJson), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"wait\":1145,\"matched\":false,\"lastLogged\":\"" + inJson), std::string::npos) << r.out;
  }
}

// The CU's version reply arrives as one event per character: the text shows the text, JSON each event.
TEST_F(RunTest, VersionTextShowsAsTextWhileJsonKeepsItsEvents) {
  const std::string s = script("wait version_end 10000\n");
  auto r = runProgram({CUIFCTL_PATH, "run", ini, s});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n) +[0-9.]+ +1036 +contact +version K2\.1\n)"))) << r.out;
  EXPECT_EQ(r.out.find("contact          75"), std::string::npos) << r.out;
  r = runProgram({CUIFCTL_PATH, "run", "--json", ini, s});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string values;
  for (const auto& l : tooltest::linesOf(r.out)) {
    if (l.find("\"event\":1037") != std::string::npos) break;
    std::smatch m;
    if (std::regex_search(l, m, std::regex(R"("event":1036,"name":"contact","value":([0-9]+))")) && m[1] != "0") {
      values += m[1].str() + " ";
    }
  }
  EXPECT_EQ(values, "75 50 46 49 ") << r.out;
}

// --json output is JSON alone, whatever the library prints on its standard output (it keeps printing,
// to standard error); every line parses, and values keep their types.
TEST_F(RunTest, JsonStaysJsonWhileTheLibraryPrints) {
  const std::string absent = testsupport::pipeAddress(dir + "/nobody");
  const std::string file = testsupport::writeFile(dir, "absent.ini", "[TARGET]\nname=Korvan\nvid=pipe\npid=" + absent +
                                                                         "\ncmd_cnt=3\n" + COMMANDS);
  // The link has no device, so each send fails and the library says so on its standard output.
  const std::string s = script("BPSET 120 80\nLABEL \"two words\" 2.5 on\nsleep 1200\n");
  auto r = runProgram({CUIFCTL_PATH, "run", "--json", file, s});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("error while sending, ioPending = false"), std::string::npos) << r.err;
  const auto lines = tooltest::linesOf(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  bool label = false;
  for (const auto& l : lines) {
    tooltest::CJson doc;
    std::string err;
    ASSERT_TRUE(tooltest::parseJson(l, doc, err)) << err << ": " << l;
    ASSERT_EQ(doc.kind, tooltest::CJson::Object) << l;
    if (doc["command"].text != "LABEL") continue;
    label = true;
    const auto& args = doc["args"].items;
    ASSERT_EQ(args.size(), 3u) << l;
    EXPECT_EQ(args[0].text, "two words");
    EXPECT_EQ(args[1].kind, tooltest::CJson::Number);
    EXPECT_EQ(args[1].number, 2.5);
    EXPECT_EQ(args[2].kind, tooltest::CJson::Bool);
    EXPECT_TRUE(args[2].boolean);
  }
  EXPECT_TRUE(label) << r.out;
  // Without --json the library's lines stay where the library puts them.
  r = runProgram({CUIFCTL_PATH, "run", file, s});
  EXPECT_NE(r.out.find("error while sending, ioPending = false"), std::string::npos) << r.out;
}

// A script that names a command the definition file dropped is told why, and a refused model method
// says why: the reason the library logged, else the command the file does not bind.
TEST_F(RunTest, DroppedCommandsAndRefusedMethodsSayWhy) {
  const std::string dropped = testsupport::writeFile(
      dir, "dropped.ini", "[TARGET]\nname=Korvan\nvid=pipe\npid=" + socketPath + "\ncmd_cnt=4\n" + COMMANDS +
                              "cmd_003_name=BPSETX\ncmd_003_id=9\ncmd_003_fmt=BX,<arg0>\ncmd_003_arg0_type=int\n");
  auto r = runProgram({CUIFCTL_PATH, "run", dropped, script("BPSETX 1\n")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(":1: \"BPSETX\" is no command here: the definition file drops cmd_003 (BPSETX): its id 9 is "
                       "already used by cmd_002 (BRSET)"),
            std::string::npos)
      << r.err;
  // Korvan's SetBP sends BPSET, which this file does not have.
  std::string renamed = testsupport::readFile(ini);
  renamed.replace(renamed.find("BPSET"), 5, "BPNEW");
  const std::string unbound = testsupport::writeFile(dir, "unbound.ini", renamed);
  r = runProgram({CUIFCTL_PATH, "run", unbound, script("wait link_up 10000\nSetBP 120 80\nSetBP 121 81\n")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const auto errs = tooltest::linesOf(r.err);
  ASSERT_EQ(errs.size(), 2u) << r.err;
  // The first time the library logs the reason; the second time it logs nothing, and the tool says it.
  EXPECT_TRUE(std::regex_search(errs[0], std::regex(":2: SetBP refused: [^:]+: impersonator: the definitions have no "
                                                    "command named BPSET; nothing is sent for it$")))
      << errs[0];
  EXPECT_TRUE(std::regex_search(errs[1], std::regex(":3: SetBP refused: [^:]+: the definition file has no command named BPSET$")))
      << errs[1];
}

// Windows looks a bare definition-file name up in its own directory: the tool hands the library the
// full path of the file it read, so a bare name means the file here on every system.
TEST_F(RunTest, BareFileNameMeansTheFileHere) {
  auto r = runProgram({CUIFCTL_PATH, "run", "Korvan.ini", script("wait link_up 10000\nBPSET 1 2\n")}, "", dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(received(), "BP,1,2#")) << r.out;
}

#if !defined(_WIN32)  // a shell's pipe into head and /dev/full are this machine's own tools
// The output going away ends the run: a closed pipe stops it quietly, a full disk with a message, and
// neither reports success.
TEST_F(RunTest, OutputThatCannotBeWrittenEndsTheRun) {
  const std::string heartbeats = testsupport::writeFile(dir, "beating.ini",
                                                        "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=3\n" + std::string(COMMANDS));
  const std::string s = script("wait link_up 10000\necho one\necho two\nsleep 600000\n");
  auto r = runProgram({"/bin/bash", "-c", "'" + std::string(CUIFCTL_PATH) + "' run '" + heartbeats + "' '" + s +
                                              "' | head -2; echo \"status ${PIPESTATUS[0]}\" >&2"},
                      "", "", 30000);
  ASSERT_NE(r.status, -1) << "the run went on after its reader had gone";
  EXPECT_EQ(tooltest::linesOf(r.out).size(), 2u) << r.out;
  EXPECT_NE(r.err.find("status 1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;

  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"events"}, {"run", heartbeats, s}, {"check", ini}, {"--version"}}) {
    std::string line = "'" + std::string(CUIFCTL_PATH) + "'";
    for (const auto& a : command) line += " '" + a + "'";
    r = runProgram({"/bin/bash", "-c", line + " > /dev/full"}, "", "", 30000);
    EXPECT_EQ(r.status, 1) << command[0] << ": " << r.err;
    EXPECT_NE(r.err.find("cuifctl: cannot write the output: No space left on device"), std::string::npos)
        << command[0] << ": " << r.err;
  }
}
#endif

TEST(RunUsage, VersionAndWatchWithoutATerminal) {
  auto r = runProgram({CUIFCTL_PATH, "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("cuifctl [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
  // The test's pipes are no terminal: watch says so in one line and opens nothing.
  std::string file = testsupport::writeFile(testsupport::tempDir(), "w.ini",
                                            "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=3\n" + std::string(COMMANDS));
  r = runProgram({CUIFCTL_PATH, "watch", file}, "", "", 20000);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tooltest::linesOf(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("cuifctl watch: standard output is no terminal"), std::string::npos) << r.err;
}

}  // namespace
