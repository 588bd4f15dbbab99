// cuifctl run in a real terminal, where a person reads standard output and standard error in one
// place: a tmux server of this test's own, the pane read when the tool has ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "process.h"
#include "support/support.h"

namespace {

tooltest::CResult tmux(const std::string& server, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/tmux", "-L", server});
  return tooltest::runProgram(args, "", "", 20000);
}

// A wait that fails for a reason the library logged says the reason once on the screen: its event line
// tells it, the step's line and the script's error point at it.
TEST(RunInATerminal, AFailedWaitsReasonIsToldOnce) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = testsupport::tempDir();
  const std::string server = "cuif-run-terminal-test-" + std::to_string(getpid());
  const std::string absent = testsupport::pipeAddress(dir + "/nobody");
  const std::string ini = testsupport::writeFile(dir, "a.ini", "[TARGET]\nname=Bench\nvid=pipe\npid=" + absent +
                                                                   "\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=A\n"
                                                                   "cmd_000_id=1\ncmd_000_fmt=A\n");
  const std::string script = testsupport::writeFile(dir, "s.script", "wait link_up 1500\n");
  const std::string done = dir + "/done";
  const std::string command = "'" + std::string(CUIFCTL_PATH) + "' run '" + ini + "' '" + script + "'; echo EXIT=$? > '" +
                              done + "'; exec sleep 600";
  ASSERT_EQ(tmux(server, {"new-session", "-d", "-x", "250", "-y", "40", "sh", "-c", command}).status, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (access(done.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string screen = tmux(server, {"capture-pane", "-p", "-J"}).out;
  tmux(server, {"kill-server"});
  ASSERT_NE(testsupport::readFile(done).find("EXIT=1"), std::string::npos) << screen;
  const std::string reason = "no CU listening at " + absent;
  size_t told = 0;
  for (size_t at = screen.find(reason); at != std::string::npos; at = screen.find(reason, at + 1)) ++told;
  EXPECT_EQ(told, 1u) << screen;
  EXPECT_NE(screen.find("> wait link_up: timed out"), std::string::npos) << screen;
  EXPECT_NE(screen.find(":1: wait link_up: no event 1145 within 1500 ms; the last logged error is the line at "),
            std::string::npos)
      << screen;
}

}  // namespace
