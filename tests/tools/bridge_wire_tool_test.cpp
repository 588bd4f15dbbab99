// Where cuifctl has the bridge's own MQTT client (the Windows build): it refuses mqtts:// with the reason,
// before it starts the library.
#include <gtest/gtest.h>

#include "process.h"

namespace {

TEST(BridgeWireTool, RefusesTlsWithTheReason) {
  const std::string ini = std::string(CUIF_SOURCE_DIR) + "/examples/korvan.ini";
  const auto r = tooltest::runProgram({CUIFCTL_PATH, "bridge", ini, "--broker", "mqtts://127.0.0.1:8883", "--unit", "u1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cuifctl bridge: mqtts:// needs TLS, which this build's MQTT client does not have"), std::string::npos)
      << r.err;
  const auto help = tooltest::runProgram({CUIFCTL_PATH, "bridge", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("is not in this build"), std::string::npos) << help.out;
}

}  // namespace
