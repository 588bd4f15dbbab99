// The test support's own counters: a leak check that counts nothing would pass every session.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

TEST(TestSupport, HandleCountFollowsHandlesOpenedAndClosed) {
  const std::string dir = testsupport::tempDir();
  const std::string path = testsupport::writeFile(dir, "f", "x");
  const size_t before = testsupport::handleCount();
  const std::string kindsBefore = testsupport::describeHandles();
  ASSERT_GT(before, 0u) << "a running process has handles of its own";
  std::vector<std::FILE*> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(std::fopen(path.c_str(), "rb"));
    ASSERT_NE(files.back(), nullptr);
  }
  EXPECT_GE(testsupport::handleCount(), before + 8);
  EXPECT_FALSE(testsupport::handlesBackTo(before)) << "8 handles left open: " << testsupport::describeHandles();
#if defined(_WIN32)
  const std::string kind = "File ";  // by the object's kind, among the process's own files
#else
  const std::string kind = path + " 8";  // by what the descriptor names
#endif
  EXPECT_NE(testsupport::describeHandles().find(kind), std::string::npos) << testsupport::describeHandles();
  EXPECT_NE(testsupport::describeHandles(), kindsBefore);
  for (std::FILE* f : files) std::fclose(f);
  EXPECT_TRUE(testsupport::handlesBackTo(before)) << testsupport::describeHandles();
}

}  // namespace
