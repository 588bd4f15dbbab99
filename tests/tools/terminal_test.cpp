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

// A reason the library logged is told once on the screen: its error_logged line tells it, and the step
// and the script's error that it explains point at that line.
TEST(RunInATerminal, ALoggedReasonIsToldOnce) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = testsupport::tempDir();
  const std::string absent = testsupport::pipeAddress(dir + "/nobody");
  // BPSET is renamed, so SetBP binds to nothing; BRSET binds, so the library says why once.
  const std::string commands = "[COMMANDS]\ncmd_000_name=BPNEW\ncmd_000_id=1\ncmd_000_fmt=BP,<arg0>,<arg1>\n"
                               "cmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
                               "cmd_001_name=BRSET\ncmd_001_id=2\ncmd_001_fmt=BR,<arg0>\ncmd_001_arg0_type=int\n";
  struct CCase {
    const char* what;
    std::string vid, pid, script, reason;
    std::vector<std::string> pointers;  // what the screen shows instead of the reason again
  };
  const std::vector<CCase> cases = {
      {"a failed wait", "pipe", absent, "wait link_up 1500\n", "no CU listening at " + absent,
       {"> wait link_up: timed out", ":1: wait link_up: no event 1145 within 1500 ms; the last logged error is the line at "}},
      {"a refused method", "sim", "korvan", "wait link_up 10000\nSetBP 120 80\n",
       "the definitions have no command named BPSET",
       {":2: SetBP refused: result 1; its reason is the error_logged line at "}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string server = "cuif-run-terminal-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    const std::string ini = testsupport::writeFile(dir, "a.ini", "[TARGET]\nname=Korvan\nvid=" + c.vid + "\npid=" + c.pid +
                                                                     "\ncmd_cnt=2\n" + commands);
    const std::string script = testsupport::writeFile(dir, "s.script", c.script);
    const std::string done = dir + "/done" + std::to_string(n);
    const std::string command = "'" + std::string(CUIFCTL_PATH) + "' run '" + ini + "' '" + script + "'; echo EXIT=$? > '" +
                                done + "'; exec sleep 600";
    ASSERT_EQ(tmux(server, {"new-session", "-d", "-x", "250", "-y", "40", "sh", "-c", command}).status, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (access(done.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string screen = tmux(server, {"capture-pane", "-p", "-J"}).out;
    tmux(server, {"kill-server"});
    EXPECT_NE(testsupport::readFile(done).find("EXIT=1"), std::string::npos) << screen;
    size_t told = 0;
    for (size_t at = screen.find(c.reason); at != std::string::npos; at = screen.find(c.reason, at + 1)) ++told;
    EXPECT_EQ(told, 1u) << screen;
    for (const auto& p : c.pointers) EXPECT_NE(screen.find(p), std::string::npos) << p << "\n" << screen;
  }
}

}  // namespace
