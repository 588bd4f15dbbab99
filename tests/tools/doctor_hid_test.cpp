// cuifctl doctor on the USB HID steps, over a device list laid out like sysfs: a unit that is absent, one
// this user may not open, and the report sizes a unit's descriptor declares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <vector>

#include "process.h"
#include "support/fake_sysfs.h"
#include "support/support.h"

namespace {

using tooltest::runProgram;

const char DOCTOR_UNIT_ID[] = "0003:00001FC9:00000102";

/// A vendor-defined collection with one input and one output report of count bytes, without report ids;
/// numbered: report 1 of count bytes, and a report 2 of 8 bytes that is not the longest.
std::string hidDescriptor(uint8_t count, bool numbered = false) {
  const std::vector<uint8_t> head = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
  const std::vector<uint8_t> reports = {0x95, count, 0x09, 0x01, 0x81, 0x02, 0x95, count, 0x09, 0x01, 0x91, 0x02};
  std::vector<uint8_t> d = head;
  if (numbered) d.insert(d.end(), {0x85, 0x01});
  d.insert(d.end(), reports.begin(), reports.end());
  if (numbered) d.insert(d.end(), {0xA4, 0x85, 0x02, 0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0xB4});  // push, report 2, pop
  d.push_back(0xC0);
  return std::string(d.begin(), d.end());
}

class DoctorHid : public ::testing::Test {
 protected:
  void SetUp() override { ini = testsupport::writeFile(dir, "unit.ini", "[TARGET]\nname=Korvan\nvid=0x1FC9\npid=0x0102\ncmd_cnt=0\n"); }

  void plugUnit(uint8_t payloadBytes, bool numbered = false) {
    sys.plug("hidraw7", "1-2", DOCTOR_UNIT_ID, "A100", "Korvan CU");
    std::ofstream(sys.classDir + "/hidraw7/device/report_descriptor", std::ios::binary)
        << hidDescriptor(payloadBytes, numbered);
  }

  std::string lineOf(const std::string& out, const std::string& step) {
    for (const std::string& l : tooltest::linesOf(out)) {
      if (std::regex_match(l, std::regex("(passed|FAILED|skipped) +" + step + " .*"))) return l;
    }
    return "";
  }

  testsupport::CFakeSysfs sys;
  std::string dir = testsupport::tempDir();
  std::string ini;
};

TEST_F(DoctorHid, AbsentUnitSaysToPlugItIn) {
  sys.plug("hidraw0", "1-1", "0003:0000046D:0000C31C", "", "Logitech USB Keyboard");
  auto r = runProgram({CUIFCTL_PATH, "doctor", "--root", sys.root, ini});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(lineOf(r.out, "present"), "FAILED   present        no USB HID device 1FC9:0102 in " + sys.classDir +
                                          " (1 HID device there); next: plug the unit in and power it; cuifctl "
                                          "devices " + ini + " shows what is there")
      << r.out;
  EXPECT_EQ(lineOf(r.out, "access"), "skipped  access         no unit is present") << r.out;
  EXPECT_EQ(lineOf(r.out, "report-size"), "skipped  report-size    no unit is present") << r.out;
}

TEST_F(DoctorHid, DeclaredReportSizeIsHeldTo61) {
  struct CCase {
    uint8_t payload;
    bool numbered;
    std::string line;
  };
  const std::string good = "passed   report-size    input report 61 bytes, output report 61 bytes (report id byte included)";
  bool plugged = false;
  for (const CCase& c : {CCase{60, false, good}, CCase{60, true, good},
                         CCase{64, false, "FAILED   report-size    input report 65 bytes, output report 65 bytes (report id "
                                          "byte included), not 61; next: this is not the CU's interface, or its firmware "
                                          "differs: send us cuifctl devices --json"}}) {
    SCOPED_TRACE(std::to_string(c.payload) + (c.numbered ? " numbered" : ""));
    if (plugged) sys.unplug("hidraw7");
    plugged = true;
    plugUnit(c.payload, c.numbered);
    auto r = runProgram({CUIFCTL_PATH, "doctor", "--root", sys.root, ini});
    EXPECT_EQ(lineOf(r.out, "present").rfind("passed   present        " + sys.devDir + "/hidraw7 serial \"A100\"", 0), 0u)
        << r.out;
    EXPECT_EQ(lineOf(r.out, "report-size"), c.line) << r.out;
  }
}

TEST_F(DoctorHid, NodeThisUserMayNotOpenNamesTheUdevRule) {
  plugUnit(60);
  ::chmod((sys.devDir + "/hidraw7").c_str(), 0600);
  std::vector<std::string> argv = {CUIFCTL_PATH, "doctor", "--root", sys.root, ini};
  if (geteuid() == 0) {
    // Root may open anything: run the tool as nobody, who must reach the tree but not the node.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root and setpriv is not installed";
    for (const std::string& d : {sys.root, dir}) ::chmod(d.c_str(), 0755);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  auto r = runProgram(argv);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(lineOf(r.out, "access"),
                               std::regex("FAILED   access         this user may not open " + sys.devDir +
                                          "/hidraw7.*; next: .*cuifctl udev-rule " + ini +
                                          R"( \| sudo tee /etc/udev/rules\.d/70-cuif\.rules, then .*)")))
      << r.out;
  EXPECT_EQ(lineOf(r.out, "open"), "skipped  open           access is denied") << r.out;
  // The descriptor in sysfs is readable by everyone: the size is still checked.
  EXPECT_EQ(lineOf(r.out, "report-size").rfind("passed", 0), 0u) << r.out;
}

}  // namespace
