// cuifctl run against the simulated CU: a CU listening on a socket in this process, reached with vid
// "pipe", so the test sees both what the CU received and what the tool printed.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "process.h"
#include "sim/sim_runner.h"
#include "support/support.h"

namespace {

using tooltest::runProgram;

const char* const COMMANDS =
    "[COMMANDS]\n"
    "cmd_000_name=BPSET\ncmd_000_id=7\ncmd_000_fmt=BP,<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
    "cmd_001_name=LABEL\ncmd_001_id=8\ncmd_001_fmt=LBL,<arg0>,<arg1>,<arg2>\ncmd_001_arg0_type=char_string\n"
    "cmd_001_arg1_type=double\ncmd_001_arg2_type=bool\n"
    "cmd_002_name=BRSET\ncmd_002_id=9\ncmd_002_fmt=BR,<arg0>\ncmd_002_arg0_type=int\n";

/// A simulated CU on a socket, and a definition file that reaches it.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::tempDir();
    socketPath = testsupport::pipeAddress(dir);
    sim::CScenario scenario;
    std::string err;
    ASSERT_TRUE(sim::CScenario::parse("model korvan\nheartbeat 0\non BP send C,150\n", "test", scenario, err)) << err;
    cu = sim::CSimRunner::start(sim::CSimOptions{}, scenario, err);
    ASSERT_NE(cu, nullptr) << err;
    ASSERT_TRUE(cu->listen(socketPath, err)) << err;
    ini = definitions("Korvan");
  }

  std::string definitions(const std::string& target) {
    return testsupport::writeFile(dir, target + ".ini",
                                  "[TARGET]\nname=" + target + "\nvid=pipe\npid=" + socketPath + "\ncmd_cnt=3\n" + COMMANDS);
  }

  std::string script(const std::string& text) { return testsupport::writeFile(dir, "s.script", text); }

  std::vector<std::string> received() {
    std::vector<std::string> texts;
    for (const auto& t : cu->texts()) texts.push_back(t.text);
    return texts;
  }

  std::string dir;
  std::string socketPath;
  std::string ini;
  std::unique_ptr<sim::CSimRunner> cu;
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
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +[0-9]+\.[0-9]{3} +1145 +link_up +0\n)"))) << r.out;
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
      r.out, std::regex(R"(\{"t":[0-9.]+,"command":"BPSET","id":7,"args":\["120","80"\],"result":1\})")))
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
      {"BPSET 120 high\n", ":1: BPSET argument 1: \"high\" is not a 32-bit integer"},
      {"LABEL x 2.5 maybe\n", ":1: LABEL argument 2: \"maybe\" is not a bool"},
      {"\nwait nothing_like_it\n", ":2: wait: \"nothing_like_it\" is no event code or name"},
      {"SetBP 1\n", ":1: SetBP takes 2 arguments (int, int), not 1"},
      {"ECGModeChange 300\n", ":1: ECGModeChange argument 1: \"300\" is not a unsigned char"},
      {"Bogus 1\n", ":1: \"Bogus\" is neither a command"},
      {"LABEL \"open 1 1\n", ":1: unterminated quote"},
      {"sleep soon\n", ":1: sleep: \"soon\" is not a time"},
  };
  for (const auto& [text, message] : cases) {
    std::string s = script(text);
    auto r = runProgram({CUIFCTL_PATH, "run", ini, s});
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_NE(r.err.find(s + message), std::string::npos) << r.err;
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
  // A bad typed line is reported and the session goes on.
  auto r = runProgram({CUIFCTL_PATH, "run", ini, "-"}, "wait link_up 10000\nBPSET x y\nBRSET 30\nquit\nBRSET 31\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("<stdin>:2: BPSET argument 0"), std::string::npos) << r.err;
  auto texts = received();
  EXPECT_TRUE(contains(texts, "BR,30#"));
  EXPECT_FALSE(contains(texts, "BR,31#")) << "nothing after quit";
}

TEST_F(RunTest, InterruptEndsWithExitAndSummary) {
  tooltest::CChild c;
  ASSERT_TRUE(c.start({CUIFCTL_PATH, "run", ini, script("wait link_up 10000\necho ready\nsleep 600000\n")}));
  ASSERT_TRUE(c.waitFor("# ready", 20000)) << c.out() << c.err();
  c.signal(SIGINT);
  EXPECT_EQ(c.wait(20000), 0) << c.err();
  EXPECT_NE(c.out().find("summary: "), std::string::npos) << c.out();
  // cuif_exit closed the link: the CU sees the connection end.
  EXPECT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, 10000));
}

}  // namespace
