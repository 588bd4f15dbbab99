// The fixture of the tools' tests against the simulated CU: a CU listening on a socket in this process,
// reached with vid "pipe", so that a test sees both what the CU received and what the tool printed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_runner.h"
#include "support/support.h"

namespace tooltest {

/// A Korvan CU on a socket, and a definition file that reaches it with the test's commands.
class CSimCuTest : public ::testing::Test {
 protected:
  /// commands: the [COMMANDS] section of every definition file, count the commands it holds.
  CSimCuTest(std::string commands, int count) : commands(std::move(commands)), commandCount(count) {}

  /// A fresh folder and a CU playing scenarioText (after its model line), listening there; ini reaches it.
  void startCu(const std::string& scenarioText) {
    cu.reset();
    dir = testsupport::tempDir();
    socketPath = testsupport::pipeAddress(dir);
    sim::CScenario scenario;
    std::string err;
    ASSERT_TRUE(sim::CScenario::parse("model korvan\n" + scenarioText, "test", scenario, err)) << err;
    cu = sim::CSimRunner::start(sim::CSimOptions{}, scenario, err);
    ASSERT_NE(cu, nullptr) << err;
    ASSERT_TRUE(cu->listen(socketPath, err)) << err;
    ini = definitions("Korvan");
  }

  /// A definition file of this target name for the CU's socket.
  std::string definitions(const std::string& target) {
    return testsupport::writeFile(dir, target + ".ini",
                                  "[TARGET]\nname=" + target + "\nvid=pipe\npid=" + socketPath + "\ncmd_cnt=" +
                                      std::to_string(commandCount) + "\n" + commands);
  }

  std::string script(const std::string& text) { return testsupport::writeFile(dir, "s.script", text); }

  /// The texts the CU received, in order.
  std::vector<std::string> received() {
    std::vector<std::string> texts;
    for (const auto& t : cu->texts()) texts.push_back(t.text);
    return texts;
  }

  const std::string commands;
  const int commandCount;
  std::string dir;
  std::string socketPath;
  std::string ini;
  std::unique_ptr<sim::CSimRunner> cu;
};

}  // namespace tooltest
