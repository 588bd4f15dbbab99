// The USB HID devices of Linux, from sysfs: for each /sys/class/hidraw/hidrawN the HID device's uevent
// (HID_ID, HID_NAME, HID_UNIQ), where the device sits on the bus, and whether this user may open
// /dev/hidrawN.
#include <algorithm>
#include <cctype>
#include <fstream>

#include "tether/usb_hid_devices.h"

namespace {

// sysfs attributes are at most a page; a larger file is no uevent of the kernel's.
constexpr size_t UEVENT_MAX = 65536;

/// "hidraw" and a number: only such names are taken, so a node path is always devDir/hidrawN.
bool isHidrawName(const std::string& name) {
  constexpr size_t prefix = 6;
  if (name.size() <= prefix || name.compare(0, prefix, "hidraw") != 0) return false;
  return std::all_of(name.begin() + prefix, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// 1 to 8 hexadecimal digits and nothing else, at most max.
bool hexField(const std::string& s, uint32_t max, uint32_t& value) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!std::isxdigit(c)) return false;
    v = v * 16u + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  if (v > max) return false;
  value = v;
  return true;
}

/// "bbbb:vvvvvvvv:pppppppp" as the kernel writes HID_ID; ids beyond 16 bits are no USB ids.
bool parseHidId(const std::string& text, CUsbHidDevice& d) {
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return false;
  uint32_t bus = 0, vid = 0, pid = 0;
  if (!hexField(text.substr(0, a), 0xFFFF, bus) || !hexField(text.substr(a + 1, b - a - 1), 0xFFFF, vid) ||
      !hexField(text.substr(b + 1), 0xFFFF, pid)) {
    return false;
  }
  d.busKnown = true;
  d.bus = static_cast<uint16_t>(bus);
  d.vid = static_cast<uint16_t>(vid);
  d.pid = static_cast<uint16_t>(pid);
  return true;
}

void readUevent(const std::string& path, CUsbHidDevice& d) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    d.problem = "cannot read " + path;
    return;
  }
  std::string text;
  char chunk[4096];
  while (text.size() <= UEVENT_MAX && f.read(chunk, sizeof chunk).gcount() > 0) {
    text.append(chunk, static_cast<size_t>(f.gcount()));
  }
  if (text.size() > UEVENT_MAX) {
    d.problem = path + " is longer than a uevent file can be";
    return;
  }
  bool idSeen = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    auto value = [&line](const char* key, std::string& out) {
      const size_t n = std::char_traits<char>::length(key);
      if (line.compare(0, n, key) != 0) return false;
      out = line.substr(n);
      return true;
    };
    std::string v;
    if (!idSeen && value("HID_ID=", v)) {
      idSeen = true;
      if (!parseHidId(v, d)) {
        d.problem = "unreadable HID_ID \"" + v + "\" in " + path;
        return;
      }
    } else if (value("HID_NAME=", v)) {
      d.product = v;
    } else if (value("HID_UNIQ=", v)) {
      d.serial = v;
    }
  }
  if (!idSeen) {
    d.problem = "no HID_ID in " + path;
    return;
  }
  d.idsKnown = true;
}

/// The folder of the USB interface the HID device hangs from. The HID device's own folder carries a
/// number counted up at every plug (0003:1FC9:0102.0005), so it is left out of the order.
std::string busPathOf(const std::string& entry) {
  std::string real, why;
  if (!platform::resolvePath(entry + "/device", real, why)) return entry;
  const size_t slash = real.rfind('/');
  return slash == std::string::npos || slash == 0 ? real : real.substr(0, slash);
}

/// Text order in which runs of digits compare by value (port 1-2 before port 1-10, hidraw9 before
/// hidraw10); texts equal that way are told apart bytewise, so the order is total.
int naturalCompare(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Leading zeros do not count; then the longer run is the larger number.
      while (i + 1 < ie && a[i] == '0') ++i;
      while (j + 1 < je && b[j] == '0') ++j;
      if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
      const int c = a.compare(i, ie - i, b, j, je - j);
      if (c != 0) return c;
      i = ie;
      j = je;
    } else if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    } else {
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j ? -1 : 1;
  return a.compare(b);
}

/// Both paths lead to the same node (a selector may name a link to it, such as a udev SYMLINK).
bool sameNode(const std::string& selector, const std::string& resolvedSelector, const std::string& node) {
  if (selector == node) return true;
  std::string real, why;
  return !resolvedSelector.empty() && platform::resolvePath(node, real, why) && real == resolvedSelector;
}

}  // namespace

CUsbHidRoots systemUsbHidRoots() { return {"/sys/class/hidraw", "/dev"}; }

bool usbHidRootsUnder(const std::string& dir, CUsbHidRoots& roots, std::string&) {
  roots = {dir + "/sys/class/hidraw", dir + "/dev"};
  return true;
}

std::string usbHidListName(const CUsbHidRoots& roots) { return roots.classDir; }

std::string usbHidDeniedAdvice() {
  return "this user may not open the node; install the udev rule (cuifctl udev-rule FILE.ini)";
}

bool usbHidSelectorUsable(const CUsbHidAddress&, std::string&) { return true; }

bool listUsbHidDevices(const CUsbHidRoots& roots, std::vector<CUsbHidDevice>& devices, std::string& why) {
  devices.clear();
  std::vector<std::string> names;
  std::string listWhy;
  if (!platform::listDirectory(roots.classDir, names, listWhy)) {
    why = "cannot list " + roots.classDir + ": " + listWhy;
    return false;
  }
  for (const std::string& name : names) {
    if (!isHidrawName(name)) continue;
    CUsbHidDevice d;
    d.name = name;
    d.node = roots.devDir + "/" + name;
    const std::string entry = roots.classDir + "/" + name;
    d.busPath = busPathOf(entry);
    readUevent(entry + "/device/uevent", d);
    d.access = platform::readWriteAccess(d.node, d.accessWhy);
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(), [](const CUsbHidDevice& a, const CUsbHidDevice& b) {
    const int byBus = naturalCompare(a.busPath, b.busPath);
    return byBus != 0 ? byBus < 0 : naturalCompare(a.name, b.name) < 0;
  });
  return true;
}

std::vector<const CUsbHidDevice*> usbHidCandidates(const std::vector<CUsbHidDevice>& devices,
                                                   const CUsbHidAddress& address) {
  std::string resolvedSelector, why;
  if (!address.node.empty() && !platform::resolvePath(address.node, resolvedSelector, why)) resolvedSelector.clear();
  std::vector<const CUsbHidDevice*> out;
  for (const CUsbHidDevice& d : devices) {
    if (!d.idsKnown || d.vid != address.vid || d.pid != address.pid) continue;
    if (!address.serial.empty() && d.serial != address.serial) continue;
    if (!address.node.empty() && !sameNode(address.node, resolvedSelector, d.node)) continue;
    out.push_back(&d);
  }
  return out;
}
