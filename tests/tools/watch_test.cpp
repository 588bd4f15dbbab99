// cuifctl watch driven in a real terminal: a tmux server of this test's own, the view read from the
// pane, keys typed into it, and the terminal's state checked after the tool has ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "process.h"
#include "support/support.h"

namespace {

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    dir = testsupport::tempDir();
    server = "cuif-watch-test-" + std::to_string(getpid());
    done = dir + "/done";
  }

  /// Runs the tool in a pane on a definition file with these vid and pid.
  void startWatch(const std::string& vid = "sim", const std::string& pid = "korvan", int cols = 160) {
    ini = testsupport::writeFile(dir, "w.ini",
                                 "[TARGET]\nname=Korvan\nvid=" + vid + "\npid=" + pid + "\ncmd_cnt=1\n[COMMANDS]\n"
                                 "cmd_000_name=BPSET\ncmd_000_id=1\ncmd_000_fmt=BP,<arg0>,<arg1>\n"
                                 "cmd_000_arg0_type=int\ncmd_000_arg1_type=int\n");
    // The pane's shell runs the tool, then records its exit status and the terminal's modes.
    // The shell outlives a Ctrl-C meant for the tool (a trap is reset to the default in the tool).
    std::string command = "trap true INT; '" + std::string(CUIFCTL_PATH) + "' watch '" + ini + "'; echo EXIT=$? > '" + done +
                          ".tmp'; stty -a >> '" + done + ".tmp'; mv '" + done + ".tmp' '" + done + "'; exec sleep 600";
    auto r = tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", "40", "sh", "-c", command});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void TearDown() override {
    if (!server.empty()) tmux({"kill-server"});
  }

  tooltest::CResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-L", server});
    return tooltest::runProgram(args, "", "", 20000);
  }

  std::string screen() { return tmux({"capture-pane", "-p"}).out; }

  bool screenShows(const std::string& text, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string waitDone(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (access(done.c_str(), F_OK) == 0) return testsupport::readFile(done);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  void expectRestored(const std::string& record, int status) {
    EXPECT_NE(record.find("EXIT=" + std::to_string(status) + "\n"), std::string::npos) << record;
    // Canonical mode and echo are back on: the shell's terminal is as it was.
    EXPECT_EQ(record.find("-icanon"), std::string::npos) << record;
    EXPECT_EQ(record.find("-echo "), std::string::npos) << record;
    EXPECT_NE(record.find("icanon"), std::string::npos) << record;
    // The full-screen view is gone (the normal screen is back).
    std::string s = screen();
    EXPECT_EQ(s.find("q quits"), std::string::npos) << s;
  }

  std::string dir, server, ini, done;
};

TEST_F(WatchTest, ShowsTheLinkComingUpAndQuitsOnQ) {
  startWatch();
  ASSERT_TRUE(screenShows("link: up", 20000)) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("1145  link_up"), std::string::npos) << s;
  EXPECT_NE(s.find("target Korvan, vid sim, pid korvan"), std::string::npos) << s;
  // The view is redrawn in place: the heartbeat's count grows on the same line.
  ASSERT_TRUE(screenShows("1091  heartbeat                  0         2", 20000)) << screen();
  ASSERT_EQ(tmux({"send-keys", "q"}).status, 0);
  expectRestored(waitDone(20000), 0);
}

TEST_F(WatchTest, CtrlCQuitsAndRestoresTheTerminal) {
  startWatch();
  ASSERT_TRUE(screenShows("link: up", 20000)) << screen();
  ASSERT_EQ(tmux({"send-keys", "C-c"}).status, 0);
  expectRestored(waitDone(20000), 130);
}

TEST_F(WatchTest, ErrorLoggedRowShowsTheLoggedLine) {
  const std::string absent = dir + "/nobody.sock";
  startWatch("pipe", absent);
  ASSERT_TRUE(screenShows("no CU listening at " + absent + " (" + testsupport::absentConnectText() + ")", 20000)) << screen();
  EXPECT_NE(screen().find("1147  error_logged"), std::string::npos) << screen();
  ASSERT_EQ(tmux({"send-keys", "q"}).status, 0);
  expectRestored(waitDone(20000), 0);
}

// At 80 columns the reason is not cut: it stands on lines of its own under the row, wrapped to the width.
TEST_F(WatchTest, AnEightyColumnViewWrapsTheReasonInsteadOfCuttingIt) {
  // A reason longer than a line by itself (the path stays within what a definition file's value holds).
  const std::string absent = dir + "/nobody-listens-here.sock";
  const std::string reason = "no CU listening at " + absent + " (" + testsupport::absentConnectText() + ")";
  startWatch("pipe", absent, 80);
  // The lines under the row, up to the blank line that ends the table, without their spaces.
  auto underTheRow = [](const std::string& s) {
    size_t row = s.find("1147  error_logged");
    if (row == std::string::npos) return std::string();
    size_t from = s.find('\n', row) + 1;
    std::string under;
    for (char c : s.substr(from, s.find("\n\n", from) - from)) {
      if (c != ' ' && c != '\n') under += c;
    }
    return under;
  };
  std::string expected;
  for (char c : reason) {
    if (c != ' ') expected += c;
  }
  std::string s;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    s = screen();
    if (underTheRow(s).find(expected) != std::string::npos) break;
  }
  EXPECT_NE(underTheRow(s).find(expected), std::string::npos) << reason << "\n" << s;
  for (const std::string& line : tooltest::linesOf(s)) EXPECT_LE(line.size(), 80u) << line;
  ASSERT_EQ(tmux({"send-keys", "q"}).status, 0);
  expectRestored(waitDone(20000), 0);
}

}  // namespace
