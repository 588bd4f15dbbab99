// Where cuifctl was built without an MQTT client (the Windows build), bridge says so and why, and fails.
#include <gtest/gtest.h>

#include "process.h"

namespace {

TEST(BridgeAbsent, SaysItIsNotInThisBuildAndWhy) {
  const auto r = tooltest::runProgram({CUIFCTL_PATH, "bridge", "unit.ini", "--broker", "mqtt://127.0.0.1:1883", "--unit", "u1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cuifctl bridge: cuifctl bridge is not in this build: "), std::string::npos) << r.err;
#ifdef _WIN32
  EXPECT_NE(r.err.find("the Windows build has no MQTT client library"), std::string::npos) << r.err;
#endif
  // Its help still tells what it would do, and why it is absent.
  const auto help = tooltest::runProgram({CUIFCTL_PATH, "bridge", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("is not in this build"), std::string::npos) << help.out;
}

}  // namespace
