// The library used from elsewhere: `cmake --install` into a temporary prefix, then a host project outside
// the tree finds it with find_package(cuif), builds examples/host.c and runs it against the simulated CU.
#include <gtest/gtest.h>

#include <unistd.h>

#include "process.h"
#include "support/support.h"

namespace {

using tooltest::runProgram;

std::string flagsArg(const char* name, const std::string& flags) { return "-D" + std::string(name) + "=" + flags; }

class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix = new std::string(testsupport::tempDir() + "/prefix");
    install = new tooltest::CResult(
        runProgram({CUIF_CMAKE_COMMAND, "--install", CUIF_BINARY_DIR, "--prefix", *prefix}, "", "", 120000));
  }
  static void TearDownTestSuite() {
    delete prefix;
    delete install;
  }
  void SetUp() override { ASSERT_EQ(install->status, 0) << install->out << install->err; }

  static std::string* prefix;
  static tooltest::CResult* install;
};

std::string* InstalledPackage::prefix = nullptr;
tooltest::CResult* InstalledPackage::install = nullptr;

TEST_F(InstalledPackage, HostBuiltWithFindPackageRunsAgainstTheSimulator) {
  std::string build = testsupport::tempDir() + "/consumer";
  auto r = runProgram({CUIF_CMAKE_COMMAND, "-S", std::string(CUIF_SOURCE_DIR) + "/tests/tools/consumer", "-B", build,
                       "-G", CUIF_CMAKE_GENERATOR, "-DCMAKE_PREFIX_PATH=" + *prefix,
                       "-DCMAKE_C_COMPILER=" CUIF_C_COMPILER, flagsArg("CMAKE_C_FLAGS", CUIF_TEST_C_FLAGS),
                       "-DCUIF_HOST_SOURCE=" CUIF_SOURCE_DIR "/examples/host.c"},
                      "", "", 120000);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = runProgram({CUIF_CMAKE_COMMAND, "--build", build}, "", "", 120000);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The demo's definition file names its scenario relative to its own folder: the source tree's copy from
  // the tree's root, and the installed copy from a directory that has nothing of the demo in it.
  for (const auto& [ini, cwd] : {std::pair<std::string, std::string>{"examples/demo.ini", CUIF_SOURCE_DIR},
                                 {*prefix + "/share/cuif/examples/demo.ini", build}}) {
    r = runProgram({build + "/host", ini}, "", cwd, 30000);
    EXPECT_EQ(r.status, 0) << ini << " from " << cwd << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("event 1145 link_up 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("host: pressure reading 180"), std::string::npos) << r.out;
  }
}

TEST_F(InstalledPackage, PackageFilesAreInPlace) {
  for (const char* f : {"include/cuif/cuif.h", "include/cuif/events.h", "include/cuif/impersonator.h",
                        "lib/cmake/cuif/cuifConfig.cmake", "lib/cmake/cuif/cuifConfigVersion.cmake",
                        "lib/cmake/cuif/cuifTargets.cmake", "lib/pkgconfig/cuif.pc", "bin/cuifctl", "bin/cuif-sim",
                        "share/cuif/examples/korvan.ini", "share/cuif/examples/pelidor.ini", "share/cuif/examples/fast.ini",
                        "share/cuif/examples/demo.ini", "share/cuif/examples/demo.script",
                        "share/cuif/examples/cpr.scenario", "share/cuif/examples/host.c",
                        "share/cuif/udev/70-cuif.rules"}) {
    EXPECT_EQ(access((*prefix + "/" + f).c_str(), F_OK), 0) << f;
  }
  // The installed examples are fit to use from anywhere: the demo's scenario path is taken from its folder.
  for (const char* f : {"examples/korvan.ini", "examples/pelidor.ini", "examples/demo.ini", "examples/fast.ini"}) {
    auto r = runProgram({*prefix + "/bin/cuifctl", "check", "--strict", *prefix + "/share/cuif/" + f}, "",
                        testsupport::tempDir(), 20000);
    EXPECT_EQ(r.status, 0) << f << "\n" << r.out << r.err;
  }
}

TEST_F(InstalledPackage, PkgConfigGivesWorkingFlags) {
  if (access("/usr/bin/pkg-config", X_OK) != 0) GTEST_SKIP() << "pkg-config is not installed";
  auto r = runProgram({"/usr/bin/pkg-config", "--cflags", "--libs", "cuif"}, "", "", 20000,
                      {{"PKG_CONFIG_PATH", *prefix + "/lib/pkgconfig"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("-lcuif"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/include"), std::string::npos) << r.out;
  // Compile and link the host with exactly those flags.
  std::string out = testsupport::tempDir() + "/host-pc";
  // Appended, not a chain of + on a temporary (GCC 12 at -O2 with the precompiled test headers misreads it).
  std::string cmd = CUIF_C_COMPILER " " CUIF_TEST_C_FLAGS " " CUIF_SOURCE_DIR "/examples/host.c -o ";
  cmd += out;
  cmd += ' ';
  cmd += r.out;
  auto c = runProgram({"/bin/sh", "-c", cmd}, "", "", 60000);
  EXPECT_EQ(c.status, 0) << cmd << "\n" << c.err;
}

TEST_F(InstalledPackage, InstalledDemoRunsFromAnyDirectory) {
  // The demo's first steps: the scenario's answer to a blood pressure shows that it was found.
  const std::string dir = testsupport::tempDir();
  const std::string script = testsupport::writeFile(dir, "s.script", "wait link_up 10000\nSetBP 120 80\nwait pressure_cycle 5000\n");
  auto r = runProgram({*prefix + "/bin/cuifctl", "run", *prefix + "/share/cuif/examples/demo.ini", script}, "", dir, 30000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("No such file"), std::string::npos) << r.out;
}

TEST_F(InstalledPackage, InstalledToolFindsTheInstalledLibrary) {
  std::string dir = testsupport::tempDir();
  std::string script = testsupport::writeFile(dir, "s.script", "wait link_up 10000\n");
  auto r = runProgram({*prefix + "/bin/cuifctl", "run", "examples/korvan.ini", script}, "", CUIF_SOURCE_DIR, 30000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("library " + *prefix + "/bin/../lib/libcuif.so"), std::string::npos) << r.out;
}

// The documentation beside the package: the README with the pages it links, the bash completion of both
// tools, and the man pages, built from their scdoc sources, where man finds them.
TEST_F(InstalledPackage, DocumentationManPagesAndCompletionAreInPlace) {
  for (const char* f : {"share/doc/cuif/README.md", "share/doc/cuif/HACKING.md", "share/doc/cuif/docs/c-api.md",
                        "share/bash-completion/completions/cuifctl", "share/bash-completion/completions/cuif-sim"}) {
    EXPECT_EQ(access((*prefix + "/" + f).c_str(), F_OK), 0) << f;
  }
#ifdef CUIF_HAVE_SCDOC
  for (const char* f : {"share/man/man1/cuifctl.1", "share/man/man1/cuif-sim.1", "share/man/man5/cuif.ini.5"}) {
    EXPECT_EQ(access((*prefix + "/" + f).c_str(), F_OK), 0) << f;
  }
  if (access("/usr/bin/man", X_OK) != 0) return;
  for (const char* page : {"cuifctl", "cuif-sim", "cuif.ini"}) {
    auto r = runProgram({"/usr/bin/man", "-M", *prefix + "/share/man", "-P", "cat", page}, "", "", 20000,
                        {{"MANWIDTH", "100"}});
    EXPECT_EQ(r.status, 0) << page << ": " << r.err;
    EXPECT_NE(r.out.find(std::string(page) + " - "), std::string::npos) << r.out;
  }
#else
  GTEST_SKIP() << "scdoc was not found at configure time: the man pages are not built";
#endif
}

}  // namespace
