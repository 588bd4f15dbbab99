// cuifctl devices on Windows, run as a program over the system's HID device-interface list. Under Wine
// that list holds Wine's own virtual devices (a HID mouse and keyboard) or none, never a CU: the tests
// take whatever is there, hold the text and the JSON against each other, and let the library's choice
// fall on a device that is present. The Linux-only option and selector are refused with a text that says
// why. What the list shows of a device that fails part way is tested against the scripted HID calls
// (tests/tether/usb_hid_win32_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "devices_table.h"
#include "process.h"
#include "support/support.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using tooltest::linesOf;
using tooltest::columns;
using tooltest::definitionFile;
using tooltest::runProgram;

const char NONE[] = "no HID devices in the HID device-interface list";

/// A text field of one JSON line ("" when absent); the values here hold no escaped quotes.
std::string field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "";
  const size_t end = json.find('"', at + key.size());
  return json.substr(at + key.size(), end - at - key.size());
}

/// The JSON form of a text: a path's backslashes doubled.
std::string unescaped(std::string json) {
  for (size_t at = json.find("\\\\"); at != std::string::npos; at = json.find("\\\\", at + 1)) json.erase(at, 1);
  return json;
}

struct CListed {
  std::vector<std::string> rows;  // the table's lines below its head
  std::vector<std::string> json;  // one object per device
};

CListed listed() {
  CListed l;
  auto r = runProgram({CUIFCTL_PATH, "devices"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = linesOf(r.out);
  EXPECT_FALSE(lines.empty());
  if (lines.size() == 1) {
    EXPECT_EQ(lines[0], NONE);
  } else if (!lines.empty()) {
    EXPECT_THAT(columns(lines[0]), ElementsAre("NODE", "VID:PID", "ACCESS", "SERIAL", "PRODUCT"));
    l.rows.assign(lines.begin() + 1, lines.end());
  }
  r = runProgram({CUIFCTL_PATH, "devices", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One array, one device a line inside it ("[]" when there is none).
  for (std::string line : linesOf(r.out)) {
    if (line == "[" || line == "]" || line == "[]") continue;
    if (!line.empty() && line.back() == ',') line.pop_back();
    l.json.push_back(line);
  }
  return l;
}

TEST(DevicesToolWindows, ListsTheSystemsHidInterfacesInTextAndJson) {
  const CListed l = listed();
  ASSERT_EQ(l.json.size(), l.rows.size());
  for (size_t i = 0; i < l.rows.size(); ++i) {
    SCOPED_TRACE(l.json[i]);
    const std::vector<std::string> row = columns(l.rows[i]);
    ASSERT_EQ(row.size(), 5u) << l.rows[i];
    const std::string node = unescaped(field(l.json[i], "node"));
    EXPECT_EQ(row[0], node);
    EXPECT_EQ(node.rfind("\\\\?\\hid#", 0), 0u) << "a device path of the HID interface class";
    EXPECT_EQ(node.find(unescaped(field(l.json[i], "name"))), 4u) << "the name is the path without its frame";
    EXPECT_EQ(row[2], field(l.json[i], "access"));
    EXPECT_THAT(row[2], testing::AnyOf("yes", "denied", "no node", "unknown"));
    if (row[1] != "?") {
      EXPECT_EQ(row[1], field(l.json[i], "vid") + ":" + field(l.json[i], "pid"));
      EXPECT_EQ(row[4], unescaped(field(l.json[i], "product")));
    }
    // What the Windows calls do not give is left out.
    EXPECT_THAT(l.json[i], Not(HasSubstr("\"bus\"")));
    EXPECT_THAT(l.json[i], Not(HasSubstr("\"bus_path\"")));
  }
}

TEST(DevicesToolWindows, DefinitionFileChoosesAmongTheDevicesPresent) {
  const std::string dir = testsupport::tempDir();
  const CListed l = listed();
  // Under Wine no device has a CU's ids, so nothing matches them.
  for (const char* pid : {"0x0102", "0x0102@A100"}) {
    SCOPED_TRACE(pid);
    const std::string ini = definitionFile(dir, "0x1FC9", pid);
    auto r = runProgram({CUIFCTL_PATH, "devices", ini});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ini + ": vid 0x1FC9, pid " + pid + ": no device matches");
  }
  // A device that is there and opens: the library's choice falls on it, by its ids and by its serial number.
  for (const std::string& json : l.json) {
    if (field(json, "access") != "yes" || field(json, "vid").empty()) continue;
    const std::string node = unescaped(field(json, "node"));
    std::vector<std::string> pids = {"0x" + field(json, "pid")};
    if (!field(json, "serial").empty()) pids.push_back(pids[0] + "@" + field(json, "serial"));
    for (const std::string& pid : pids) {
      SCOPED_TRACE(pid);
      const std::string ini = definitionFile(dir, "0x" + field(json, "vid"), pid);
      auto r = runProgram({CUIFCTL_PATH, "devices", ini});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      auto lines = linesOf(r.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), ini + ": vid 0x" + field(json, "vid") + ", pid " + pid + ": the library opens " + node);
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& s) { return s.rfind("* " + node + " ", 0) == 0; }), 1)
          << r.out;
    }
    break;
  }
}

TEST(DevicesToolWindows, NodeSelectorAndSysfsRootSayTheyDoNotApply) {
  const std::string dir = testsupport::tempDir();
  const std::string why = "a device node cannot select the unit on Windows (select it by its serial number)";
  const std::string ini = definitionFile(dir, "0x1FC9", "0x0102@/dev/hidraw4");
  auto r = runProgram({CUIFCTL_PATH, "devices", ini});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  auto lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), ini + ": vid 0x1FC9, pid 0x0102@/dev/hidraw4: " + why);
  r = runProgram({CUIFCTL_PATH, "devices", "--json", ini});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  lines = linesOf(r.out);
  ASSERT_FALSE(lines.empty());
  // The choice opens the document, before the devices.
  EXPECT_EQ(field(lines.front(), "problem"), why) << lines.front();
  EXPECT_THAT(lines.front(), HasSubstr("\"chosen\":null"));
  // The linter says the same of the file, at the pid's line.
  r = runProgram({CUIFCTL_PATH, "check", ini});
  EXPECT_THAT(r.out, HasSubstr(ini + ":4: warning: pid: " + why + "; on this system no device is ever opened"));

  r = runProgram({CUIFCTL_PATH, "devices", "--root", dir});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cuifctl devices: --root: Windows lists its HID devices through the system, not from a folder of "
                   "files\n");
}

}  // namespace
