// A build whose cuifctl has no serve (no HTTP library was there when it was built): the HTTP-level tests
// are skipped with the build's reason, and the tool itself gives that reason rather than serving.
#include <gtest/gtest.h>

#include "process.h"

TEST(ServeMissing, TheToolSaysWhyAndTheHttpTestsSkip) {
  auto r = tooltest::runProgram({CUIFCTL_PATH, "serve", CUIF_SOURCE_DIR "/examples/demo.ini"}, "", "", 20000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(std::string("cuifctl serve: not in this build: ") + CUIFCTL_SERVE_MISSING), std::string::npos)
      << r.err;
  GTEST_SKIP() << "cuifctl serve's HTTP-level tests: not in this build: " << CUIFCTL_SERVE_MISSING;
}
