// cuifctl run typed at a real terminal: a tmux server of this test's own, keys typed into its pane and
// the screen read back, the history file and the terminal's state checked after the session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "process.h"
#include "support/support.h"

namespace {

const char* const PROMPT = "cuif> ";

class RunSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    dir = testsupport::tempDir();
    server = "cuif-session-test-" + std::to_string(getpid());
    // The built-in simulated CU beats every second: events arrive while lines are typed.
    ini = testsupport::writeFile(dir, "s.ini",
                                 "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=2\n[COMMANDS]\n"
                                 "cmd_000_name=BPSET\ncmd_000_id=1\ncmd_000_fmt=BP,<arg0>,<arg1>\n"
                                 "cmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
                                 "cmd_001_name=LABEL\ncmd_001_id=2\ncmd_001_fmt=LBL,<arg0>,<arg1>\n"
                                 "cmd_001_arg0_type=char_string\ncmd_001_arg1_type=bool\n");
  }

  void TearDown() override {
    if (!server.empty()) tmux({"kill-server"});
  }

  /// Starts a session in a new pane (the previous one, if any, has ended). HOME and the state folder are
  /// the test's own, so the history is this test's and no ~/.editrc changes the keys.
  void startSession() {
    ++sessions;
    done = dir + "/done" + std::to_string(sessions);
    std::string command = "trap true INT; HOME='" + dir + "' XDG_STATE_HOME='" + dir + "/state' '" +
                          std::string(CUIFCTL_PATH) + "' run '" + ini + "'; echo EXIT=$? > '" + done + ".tmp'; stty -a >> '" +
                          done + ".tmp'; mv '" + done + ".tmp' '" + done + "'; exec sleep 600";
    auto r = sessions == 1 ? tmux({"new-session", "-d", "-x", "120", "-y", "40", "sh", "-c", command})
                           : tmux({"respawn-pane", "-k", "sh", "-c", command});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(screenShows("link_up", 20000)) << screen();
    ASSERT_TRUE(promptShows("", 20000)) << screen();
  }

  tooltest::CResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-L", server});
    return tooltest::runProgram(args, "", "", 20000);
  }

  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), k.begin(), k.end());
    ASSERT_EQ(tmux(args).status, 0);
  }
  /// Types text as it stands (no key names).
  void type(const std::string& text) { keys({"-l", text}); }

  std::string screen() { return tmux({"capture-pane", "-p", "-S", "-200"}).out; }

  /// The last line of the screen that is not empty: where the prompt and the typed line stand.
  std::string lastLine() {
    auto lines = tooltest::linesOf(screen());
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
    return lines.empty() ? "" : lines.back();
  }

  bool until(const std::function<bool()>& ok, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool screenShows(const std::string& text, int ms = 10000) {
    return until([&] { return screen().find(text) != std::string::npos; }, ms);
  }
  /// The prompt line holds exactly this typed text (trailing blanks aside).
  bool promptShows(const std::string& typed, int ms = 10000) {
    return until(
        [&] {
          std::string l = lastLine();
          while (!l.empty() && l.back() == ' ') l.pop_back();
          std::string want = PROMPT + typed;
          while (!want.empty() && want.back() == ' ') want.pop_back();
          return l == want;
        },
        ms);
  }

  size_t count(const std::string& text) {
    std::string s = screen();
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
  }

  std::string waitDone(int ms) {
    until([&] { return access(done.c_str(), F_OK) == 0; }, ms);
    return access(done.c_str(), F_OK) == 0 ? testsupport::readFile(done) : "";
  }

  void expectEndedWell(const std::string& record, int status = 0) {
    EXPECT_NE(record.find("EXIT=" + std::to_string(status) + "\n"), std::string::npos) << record << screen();
    // libedit has given the terminal back as it found it.
    EXPECT_EQ(record.find("-icanon"), std::string::npos) << record;
    EXPECT_EQ(record.find("-echo "), std::string::npos) << record;
    EXPECT_NE(screen().find("summary: "), std::string::npos) << screen();
  }

  std::string dir, server, ini, done;
  int sessions = 0;
};

TEST_F(RunSessionTest, TypedLinesKeepGoingAndTheHistoryOutlivesTheSession) {
  startSession();
  EXPECT_NE(screen().find("Type help for what you may type"), std::string::npos) << screen();
  type("BPSET 120 80");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("> BPSET 120 80 (id 1): queued")) << screen();
  // A typo, a line of wrong arguments and a wait that fails: each is told, and the prompt comes back.
  type("Bogus 1");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("error: \"Bogus\" is neither a command of the definition file")) << screen();
  type("BPSET x 1");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("error: BPSET argument 1: \"x\" is not a 32-bit integer")) << screen();
  type("wait pressure_cycle 200");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("> wait pressure_cycle: timed out")) << screen();
  ASSERT_TRUE(promptShows("")) << screen();
  // Up walks back through the lines typed, newest first.
  keys({"Up"});
  ASSERT_TRUE(promptShows("wait pressure_cycle 200")) << screen();
  keys({"Up"});
  keys({"Up"});
  ASSERT_TRUE(promptShows("Bogus 1")) << screen();
  keys({"Up"});
  ASSERT_TRUE(promptShows("BPSET 120 80")) << screen();
  keys({"Enter"});
  ASSERT_TRUE(until([&] { return count("> BPSET 120 80 (id 1): queued") == 2; }, 10000)) << screen();
  type("quit");
  keys({"Enter"});
  expectEndedWell(waitDone(20000));
  const std::string history = testsupport::readFile(dir + "/state/cuif/history");
  EXPECT_NE(history.find("BPSET\\040120\\04080\n"), std::string::npos) << history;
  EXPECT_NE(history.find("Bogus\\0401\n"), std::string::npos) << history;

  // The next session starts with that history.
  startSession();
  keys({"Up"});
  ASSERT_TRUE(promptShows("quit")) << screen();
  keys({"Up"});
  ASSERT_TRUE(promptShows("BPSET 120 80")) << screen();
  keys({"C-u", "C-d"});
  expectEndedWell(waitDone(20000));
}

TEST_F(RunSessionTest, TabCompletesFromTheDefinitionFileAndHelpListsIt) {
  startSession();
  // One match: the word is completed with a space after it.
  type("BPS");
  keys({"Tab"});
  ASSERT_TRUE(promptShows("BPSET ")) << screen();
  // At an argument: what the command takes.
  keys({"Tab"});
  ASSERT_TRUE(screenShows("BPSET int int   sends BP,<arg0>,<arg1>#")) << screen();
  ASSERT_TRUE(promptShows("BPSET ")) << screen();
  keys({"C-u"});
  // A method in any letter case, taking the method's own spelling.
  type("setbreat");
  keys({"Tab"});
  ASSERT_TRUE(promptShows("SetBreathRate ")) << screen();
  keys({"C-u"});
  // Several matches: they are listed and the line stays as typed.
  type("SetB");
  keys({"Tab"});
  ASSERT_TRUE(until([&] { return std::regex_search(screen(), std::regex(R"((^|\n)SetBP +SetBreathRate *\n)")); }, 10000))
      << screen();
  ASSERT_TRUE(promptShows("SetB")) << screen();
  keys({"C-u"});
  // A bool argument offers its words; wait offers the event names.
  type("LABEL x t");
  keys({"Tab"});
  ASSERT_TRUE(promptShows("LABEL x true ")) << screen();
  keys({"C-u"});
  type("wait link_");
  keys({"Tab"});
  ASSERT_TRUE(promptShows("wait link_")) << screen();  // link_lost and link_up
  ASSERT_TRUE(until([&] { return std::regex_search(screen(), std::regex(R"((^|\n)link_lost +link_up *\n)")); }, 10000))
      << screen();
  keys({"C-u"});
  type("help");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("commands of " + ini + " (2):")) << screen();
  EXPECT_NE(screen().find("  BPSET int int                 BP,<arg0>,<arg1>#"), std::string::npos) << screen();
  EXPECT_NE(screen().find("methods of the Korvan impersonator"), std::string::npos) << screen();
  type("help SetBP");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("SetBP int int   a method of the impersonator")) << screen();
  type("quit");
  keys({"Enter"});
  expectEndedWell(waitDone(20000));
}

// Events keep arriving (a heartbeat a second) while a line is half typed, the cursor inside it: each
// prints above, and the line, with the cursor where it was, is drawn again below.
TEST_F(RunSessionTest, EventsPrintAboveAHalfTypedLine) {
  startSession();
  type("BPSET 1 80");
  keys({"Left", "Left", "Left"});
  ASSERT_TRUE(promptShows("BPSET 1 80")) << screen();
  const size_t before = count("heartbeat");
  ASSERT_TRUE(until([&] { return count("heartbeat") >= before + 2; }, 10000)) << screen();
  ASSERT_TRUE(promptShows("BPSET 1 80")) << screen();
  // Nothing was printed into the line: the prompt stands only at its start, on the last line.
  const auto lines = tooltest::linesOf(screen());
  for (const auto& l : lines) {
    if (l.find("heartbeat") != std::string::npos) {
      EXPECT_EQ(l.find(PROMPT), std::string::npos) << screen();
    }
  }
  EXPECT_TRUE(std::regex_search(screen(), std::regex(R"(\n +[0-9]+\.[0-9]{3} +1091 +heartbeat +0\n)"))) << screen();
  type("2");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("> BPSET 12 80 (id 1): queued")) << screen();
  keys({"C-d"});
  expectEndedWell(waitDone(20000));
}

// Ctrl-C in the middle of typing ends the session as it ends a script: cuif_exit, the summary, 130, and
// the terminal as libedit found it.
TEST_F(RunSessionTest, CtrlCEndsTheSessionAndRestoresTheTerminal) {
  startSession();
  type("BPSET 1");
  ASSERT_TRUE(promptShows("BPSET 1")) << screen();
  keys({"C-c"});
  expectEndedWell(waitDone(20000), 130);
}

// After Ctrl-Z and fg a shell hands the terminal back in its own line mode, echo on: the session takes
// its mode back, so keys are edited again rather than echoed as they come.
TEST_F(RunSessionTest, TerminalLeftInLineModeIsTakenBack) {
  startSession();
  type("BPSET 1 2");
  keys({"Enter"});
  ASSERT_TRUE(screenShows("> BPSET 1 2 (id 1): queued")) << screen();
  const std::string tty = tooltest::linesOf(tmux({"display-message", "-p", "#{pane_tty}"}).out).at(0);
  auto r = tooltest::runProgram({"/bin/stty", "-F", tty, "icanon", "echo"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(until([&] { return tooltest::runProgram({"/bin/stty", "-F", tty, "-a"}).out.find("-icanon") != std::string::npos; },
                    10000));
  type("BPS");
  keys({"Up"});
  ASSERT_TRUE(promptShows("BPSET 1 2")) << screen();
  EXPECT_EQ(screen().find("^[[A"), std::string::npos) << screen();
  keys({"C-u", "C-d"});
  expectEndedWell(waitDone(20000));
}

}  // namespace
