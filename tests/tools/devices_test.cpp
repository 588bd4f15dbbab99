// cuifctl devices over a device list laid out like sysfs (text and JSON, the choice a definition file
// makes, what this user may open), cuifctl udev-rule and the installed template against udev's syntax,
// and cuifctl check on the USB HID address forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "devices_table.h"
#include "json_value.h"
#include "process.h"
#include "support/fake_sysfs.h"
#include "support/support.h"

namespace {

using testing::ElementsAre;
using tooltest::columns;
using tooltest::definitionFile;
using tooltest::runProgram;

// Bus, vendor and product in hexadecimal, in the form of a uevent's HID_ID. The tests expect the
// table to shorten this one to 1fc9:0102 and the JSON to give the bus as the number 3.
const char KORVAN_ID[] = "0003:00001FC9:00000102";

// Four devices that differ in what the tool can learn about them: one of another model, two units
// of the same model, and one without ids. GoogleTest builds a new fixture for each test, so a test
// may change nodes and modes without affecting the next.
class DevicesTool : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.plug("hidraw0", "1-1", "0003:0000046D:0000C31C", "", "Logitech USB Keyboard");
    sys.plug("hidraw7", "1-2", KORVAN_ID, "A100", "Korvan CU");
    // The port numbers fix the expected order: 1-1, 1-2, 1-3, 1-10. Sorting ports as text would
    // put 1-10 before 1-2, and sorting by node name would put hidraw2 before hidraw7, so either
    // mistake shows in the listing.
    sys.plug("hidraw2", "1-10", KORVAN_ID, "B200", "Korvan CU");
    // This uevent has a name but no HID_ID line, so the device must still be listed, with a
    // problem in place of its ids.
    sys.plugWithUevent("hidraw5", "1-3", "HID_NAME=half a device\n");
    std::filesystem::remove(node("hidraw2"));  // listed, but udev has not made its node yet
  }

  std::string node(const std::string& name) const { return sys.devDir + "/" + name; }

  tooltest::CResult devices(std::vector<std::string> extra) {
    std::vector<std::string> argv = {CUIFCTL_PATH, "devices", "--root", sys.root};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProgram(argv);
  }

  testsupport::CFakeSysfs sys;
  // definitionFile() uses the fixed name unit.ini, so successive calls in one test name the same
  // path. Run the tool on one definition before writing the next.
  std::string dir = testsupport::tempDir();
};

TEST_F(DevicesTool, ListsEveryDeviceInTheOrderOfChoice) {
  auto r = devices({});
  // A device without ids and one without a node are reported in their rows; neither makes the
  // listing fail or writes to standard error.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto lines = tooltest::linesOf(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_THAT(columns(lines[0]), ElementsAre("NODE", "VID:PID", "ACCESS", "SERIAL", "PRODUCT"));
  // An absent serial number is printed as a dash. A blank cell would vanish in columns(), which
  // drops empty parts, and the product would move into its place.
  EXPECT_THAT(columns(lines[1]), ElementsAre(node("hidraw0"), "046d:c31c", "yes", "-", "Logitech USB Keyboard"));
  EXPECT_THAT(columns(lines[2]), ElementsAre(node("hidraw7"), "1fc9:0102", "yes", "A100", "Korvan CU"));
  // The reason takes the product's column. Its single spaces do not split it, because columns()
  // cuts at two spaces or more.
  EXPECT_THAT(columns(lines[3]),
              ElementsAre(node("hidraw5"), "?", "yes", "-", "(no HID_ID in " + sys.classDir + "/hidraw5/device/uevent)"));
  EXPECT_THAT(columns(lines[4]), ElementsAre(node("hidraw2"), "1fc9:0102", "no node", "B200", "Korvan CU"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(DevicesTool, DefinitionFileMarksTheDeviceTheLibraryOpens) {
  struct Case {
    const char* what;
    std::string vid, pid;
    int status;
    std::string chosen;  // the node marked *, empty for none
    std::string last;    // the summary line after "FILE: vid VID, pid PID: "
  };
  // The ids are compared by value, so 0x0102 and 102 are the same product. What follows the @
  // narrows the match to one serial number or one node. A unit that matches but cannot be opened
  // yet is still the choice and gives status 0; status 1 means that nothing was chosen.
  const Case cases[] = {
      {"ids alone: the first in the order of choice", "0x1FC9", "0x0102", 0, node("hidraw7"),
       "the library opens " + node("hidraw7")},
      {"ids in the other notation", "1fc9", "102", 0, node("hidraw7"), "the library opens " + node("hidraw7")},
      {"a serial number", "0x1FC9", "0x0102@A100", 0, node("hidraw7"), "the library opens " + node("hidraw7")},
      {"a node", "0x1FC9", "0x0102@" + node("hidraw7"), 0, node("hidraw7"), "the library opens " + node("hidraw7")},
      {"a unit whose node is not there yet", "0x1FC9", "0x0102@B200", 0, node("hidraw2"),
       "the library opens " + node("hidraw2") + " (not now: no node)"},
      {"a serial number nobody has", "0x1FC9", "0x0102@Z9", 1, "", "no device matches"},
      {"another model", "0x1FC9", "0x0103", 1, "", "no device matches"},
      {"no product id", "0x1FC9", "0x01G2", 1, "", "no USB HID device: \"0x01G2\" is not a product id"},
      {"no USB HID address", "sim", "korvan", 1, "", "no USB HID device: \"sim\" is not a vendor id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ini = definitionFile(dir, c.vid, c.pid);
    auto r = devices({ini});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    auto lines = tooltest::linesOf(r.out);
    // The head, four devices and the summary make six lines. The listing stays complete even when
    // the definition matches nothing or holds no usable id.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    std::string marked;
    for (const auto& l : lines) {
      // Each row begins with a two-character mark, which has to be cut off before splitting: a
      // single space follows the star, so columns() would leave it attached to the node. With no
      // starred row, marked stays empty, as the cases without a choice expect.
      if (l.rfind("* ", 0) == 0) marked = columns(l.substr(2))[0];
    }
    EXPECT_EQ(marked, c.chosen) << r.out;
    // rfind with position 0 tests for a prefix, so text that the summary adds after c.last is
    // accepted.
    EXPECT_EQ(lines.back().rfind(ini + ": vid " + c.vid + ", pid " + c.pid + ": " + c.last, 0), 0u) << lines.back();
  }

  // Without a selector the other unit of the model is marked + : a match, not the choice.
  auto r = devices({definitionFile(dir, "1fc9", "102")});
  auto lines = tooltest::linesOf(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  // The space after the node name ends the comparison at the whole name; without it hidraw20 would
  // pass for hidraw2.
  EXPECT_EQ(lines[4].rfind("+ " + node("hidraw2") + " ", 0), 0u) << r.out;
  EXPECT_EQ(lines[1].rfind("  " + node("hidraw0") + " ", 0), 0u) << r.out;
}

TEST_F(DevicesTool, JsonGivesOneDocumentOfTheDevicesAndTheChoice) {
  const std::string ini = definitionFile(dir, "0x1FC9", "0x0102@A100");
  auto r = devices({"--json", ini});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  tooltest::CJson doc;
  std::string err;
  ASSERT_TRUE(tooltest::parseJson(r.out, doc, err)) << err << "\n" << r.out;
  // One device a line inside the document.
  auto lines = tooltest::linesOf(r.out);
  // The opening line with the choice, four devices and the closing line.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  const std::string iface = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  // The expected bus_path has its symbolic links resolved, while node keeps the root as it was
  // passed. Resolving the root here keeps the comparison valid when the temporary directory is
  // itself reached through a link.
  const std::string real = std::filesystem::canonical(sys.root).string();
  EXPECT_EQ(lines[2], "{\"node\":\"" + node("hidraw7") +
                          "\",\"name\":\"hidraw7\",\"bus\":3,\"vid\":\"1fc9\",\"pid\":\"0102\",\"product\":\"Korvan "
                          "CU\",\"serial\":\"A100\",\"access\":\"yes\",\"bus_path\":\"" + real + iface +
                          "\",\"matches\":true,\"chosen\":true},");
  EXPECT_EQ(lines[0], "{\"file\":\"" + ini + "\",\"vid\":\"0x1FC9\",\"pid\":\"0x0102@A100\",\"chosen\":\"" +
                          node("hidraw7") + "\",\"devices\":[");
  const auto& list = doc["devices"].items;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1]["bus"].kind, tooltest::CJson::Number);
  EXPECT_EQ(list[2]["problem"].text.rfind("no HID_ID in ", 0), 0u) << lines[3];
  EXPECT_EQ(list[3]["access"].text, "no node");
  // This unit has the right ids but serial number B200, so the selector @A100 rules it out as a
  // match, not just as the choice.
  EXPECT_FALSE(list[3]["matches"].boolean);
  EXPECT_FALSE(list[3]["chosen"].boolean);
  EXPECT_EQ(doc["chosen"].text, node("hidraw7"));
}

TEST_F(DevicesTool, NoDeviceAndNoDeviceList) {
  testsupport::CFakeSysfs empty;
  auto r = runProgram({CUIFCTL_PATH, "devices", "--root", empty.root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no HID devices in " + empty.classDir + "\n");
  // The same empty list gives status 1 once a definition file asks for a device, since nothing can
  // be chosen.
  r = runProgram({CUIFCTL_PATH, "devices", "--root", empty.root, definitionFile(dir, "0x1FC9", "0x0102")});
  EXPECT_EQ(r.status, 1);
  r = runProgram({CUIFCTL_PATH, "devices", "--json", "--root", empty.root});
  EXPECT_EQ(r.status, 0);
  // Without a definition file the JSON is a bare array; the enclosing object with the choice
  // appears when a file is given.
  EXPECT_EQ(r.out, "[]\n");
  // A device list that is missing is an error, unlike one that is present and empty.
  r = runProgram({CUIFCTL_PATH, "devices", "--root", dir + "/nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot list " + dir + "/nowhere/sys/class/hidraw"), std::string::npos) << r.err;
  r = runProgram({CUIFCTL_PATH, "devices", dir + "/missing.ini"});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST_F(DevicesTool, NodeThisUserMayNotOpenIsDenied) {
  ::chmod(node("hidraw7").c_str(), 0600);
  for (const char* name : {"hidraw0", "hidraw5"}) ::chmod(node(name).c_str(), 0666);
  std::vector<std::string> argv = {CUIFCTL_PATH, "devices", "--root", sys.root,
                                   definitionFile(dir, "0x1FC9", "0x0102")};
  if (geteuid() == 0) {
    // Root may open anything: run the tool as nobody, who must reach the tree but not the node.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root and setpriv is not installed";
    for (const std::string& d : {sys.root, dir}) ::chmod(d.c_str(), 0755);
    // The wrapper goes in front, so the definition file stays the last argument, which argv.back()
    // relies on below.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  auto r = runProgram(argv);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto lines = tooltest::linesOf(r.out);
  // The explanation of denied adds a line between the devices and the summary, making seven
  // instead of six.
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_THAT(columns(lines[2].substr(2)), ElementsAre(node("hidraw7"), "1fc9:0102", "denied", "A100", "Korvan CU"));
  EXPECT_EQ(lines[5], "denied: this user may not open the node; install the udev rule (cuifctl udev-rule FILE.ini)");
  EXPECT_EQ(lines[6], argv.back() + ": vid 0x1FC9, pid 0x0102: the library opens " + node("hidraw7") +
                          " (not now: denied)");
}

/// Every rule line of a rules file in udev's syntax: comma-separated KEY{ATTR}OP"VALUE", comparisons by
/// == on match keys, += on TAG.
void expectUdevSyntax(const std::string& text) {
  // The anchors make each item match as a whole, so a single = on a match key or a missing quote
  // fails.
  std::regex token("^(SUBSYSTEM|KERNEL|ATTRS\\{[A-Za-z]+\\})==\"[^\"]*\"$|^TAG\\+=\"[A-Za-z_]+\"$");
  int rules = 0;
  for (const std::string& line : tooltest::linesOf(text)) {
    if (line.empty() || line[0] == '#') continue;
    ++rules;
    std::stringstream in(line);
    std::string item;
    bool tagged = false;
    // Splitting at commas assumes that no quoted value contains one. The rule printed for a unit
    // yields four items: SUBSYSTEM, two ATTRS and TAG.
    while (std::getline(in, item, ',')) {
      // One space after a comma is accepted; a second would stay in the item and fail the pattern.
      if (!item.empty() && item[0] == ' ') item.erase(0, 1);
      EXPECT_TRUE(std::regex_match(item, token)) << "not udev syntax: [" << item << "] in " << line;
      tagged = tagged || item == "TAG+=\"uaccess\"";
    }
    EXPECT_TRUE(tagged) << line;
  }
  // Counting the rules also catches a file with nothing but comments, for which the loop would
  // check nothing.
  EXPECT_EQ(rules, 1) << text;
}

/// udevadm's own check where the installed udev has it (from systemd 253), else the syntax above.
void expectValidRules(const std::string& path) {
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  for (const char* udevadm : {"/usr/bin/udevadm", "/bin/udevadm"}) {
    if (access(udevadm, X_OK) != 0) continue;
    // A udevadm that does not know verify fails on its help too. Leaving the loop here leads to
    // the syntax check instead of reporting an old udev as a bad rule.
    if (runProgram({udevadm, "verify", "--help"}).status != 0) break;
    auto r = runProgram({udevadm, "verify", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return;
  }
  expectUdevSyntax(text.str());
}

TEST(UdevRuleTool, PrintsTheTemplateWithTheFilesIdsInLowerCase) {
  const std::string dir = testsupport::tempDir();
  // The product id mixes cases and has three digits, so the rule must show it lowered and padded:
  // 0xA0b becomes 0a0b. The selector @A100 stays in the heading comment but has no part in the
  // rule.
  auto r = runProgram({CUIFCTL_PATH, "udev-rule", definitionFile(dir, "0x1FC9", "0xA0b@A100")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = tooltest::linesOf(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "# For " + dir + "/unit.ini (vid 0x1FC9, pid 0xA0b@A100): every unit with these ids.");
  EXPECT_EQ(lines.back(), "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1fc9\", ATTRS{idProduct}==\"0a0b\", TAG+=\"uaccess\"");
  const std::string rules = testsupport::writeFile(dir, "70-cuif.rules", r.out);
  expectValidRules(rules);
  expectValidRules(std::string(CUIF_SOURCE_DIR) + "/packaging/udev/70-cuif.rules");

  // Only a USB HID address has a rule.
  r = runProgram({CUIFCTL_PATH, "udev-rule", std::string(CUIF_SOURCE_DIR) + "/examples/korvan.ini"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("names no USB HID device: \"sim\" is not a vendor id"), std::string::npos) << r.err;
  // The refusal leaves standard output empty, so output redirected into a rules file holds no
  // partial rule.
  EXPECT_EQ(r.out, "");
  r = runProgram({CUIFCTL_PATH, "udev-rule"});
  EXPECT_EQ(r.status, 2);
}

TEST(CheckTool, UsbHidAddressesWithAndWithoutSelector) {
  const std::string dir = testsupport::tempDir();
  struct Case {
    const char* vid;
    const char* pid;
    const char* problem;  // empty: none
  };
  const Case cases[] = {
      {"0x1FC9", "0x0102", ""},
      {"0x1FC9", "0x0102@A100", ""},
      {"0x1FC9", "0x0102@/dev/hidraw4", ""},
      {"1fc9", "102@serial with spaces", ""},
      {"0x1FC9", "0x0102@", "pid: nothing follows the @ of \"0x0102@\""},
      {"0x1FC9", "0x01G2", "pid: \"0x01G2\" is no hexadecimal USB product id"},
      {"0x1FC9", "@A100", "pid: \"\" is no hexadecimal USB product id"},
      // Not a USB HID address: the pid is the simulator's, here a scenario file that is not there.
      {"sim", "korvan@x", "pid: no scenario file korvan@x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vid) + " " + c.pid);
    const std::string ini = definitionFile(dir, c.vid, c.pid);
    auto r = runProgram({CUIFCTL_PATH, "check", ini});
    if (*c.problem == '\0') {
      EXPECT_NE(r.out.find(": no problems;"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(ini + ":4: error: " + c.problem), std::string::npos) << r.out;
    }
  }
}

}  // namespace
