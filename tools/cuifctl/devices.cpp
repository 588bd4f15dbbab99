// cuifctl devices: the USB HID devices present, and with a definition file the one the library would
// open. cuifctl udev-rule: the udev rule that lets the logged-in user open a definition file's device.
// Both read the device list and the address through the library's own sources, so they show the
// library's choice.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "defs.h"
#include "session.h"
#include "tether/usb_hid_devices.h"
#include "udev_template.h"

namespace cuifctl {

namespace {

/// Names and serial numbers come from the devices: control characters would upset the terminal.
std::string printable(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    // The cast matters where char is signed: a byte such as 0xc3 from UTF-8 text would be
    // negative, compare below 0x20 and be replaced.
    const unsigned char u = static_cast<unsigned char>(c);
    // One byte is replaced by one byte, so the length stays the same; 0x20 and everything above it
    // except 0x7f passes through.
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// Four lower-case digits with leading zeros, so 0x5 gives "0005"; udev compares ids as text, so
// the rule printed below relies on this form.
std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

const char* accessWord(platform::OpenFailure a) {
  switch (a) {
    case platform::OpenFailure::None: return "yes";
    case platform::OpenFailure::AccessDenied: return "denied";
    case platform::OpenFailure::NotFound: return "no node";
    default: return "unknown";
  }
}

/// The definition file's two texts, read as the library's loader reads them.
bool loadAddressTexts(const char* command, const std::string& file, std::string& vid, std::string& pid) {
  CDefinitions defs;
  std::string err;
  // The load fails only when the file cannot be read. A missing vid or pid key still gets through,
  // and its text is then "__failed__".
  if (!defs.load(file, err)) {
    std::fprintf(stderr, "cuifctl %s: %s\n", command, err.c_str());
    return false;
  }
  vid = defs.vid.text();
  pid = defs.pid.text();
  return true;
}

std::string addressText(const std::string& vid, const std::string& pid) { return "vid " + vid + ", pid " + pid; }

// matches and chosen point into devices, so the vector must not grow or be reordered once they are
// set, and a copy of the struct would still point into the original's devices.
struct CListing {
  std::vector<CUsbHidDevice> devices;
  std::vector<const CUsbHidDevice*> matches;  // in the order the library tries them
  // Stays nullptr without a definition file, without a usable address, or when nothing matches.
  const CUsbHidDevice* chosen = nullptr;

  bool matched(const CUsbHidDevice& d) const {
    for (const CUsbHidDevice* m : matches) {
      // Compares addresses, not contents, so d has to be an element of devices itself; two units
      // with equal ids stay distinct.
      if (m == &d) return true;
    }
    return false;
  }
};

void printText(const CListing& l, bool withFile) {
  if (l.devices.empty()) return;
  // Row 0 is the header, so the device at index i stands in row i + 1; the marker code below
  // counts on exactly one row per device.
  std::vector<std::vector<std::string>> rows = {{"NODE", "VID:PID", "ACCESS", "SERIAL", "PRODUCT"}};
  for (const CUsbHidDevice& d : l.devices) {
    if (d.idsKnown) {
      rows.push_back({d.node, hex4(d.vid) + ":" + hex4(d.pid), accessWord(d.access),
                      d.serial.empty() ? "-" : printable(d.serial), printable(d.product)});
    } else {
      // Without ids the reason takes the product column, in brackets, which keeps all rows at five
      // cells.
      rows.push_back({d.node, "?", accessWord(d.access), "-", "(" + printable(d.problem) + ")"});
    }
  }
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    if (withFile) {
      const CUsbHidDevice* d = i == 0 ? nullptr : &l.devices[i - 1];
      // The chosen device is in matches too, so it has to be tested first or it would show "+"
      // instead of "*".
      line = d == nullptr ? "  " : d == l.chosen ? "* " : l.matched(*d) ? "+ " : "  ";
    }
    for (size_t c = 0; c < rows[i].size(); ++c) {
      line += rows[i][c];
      // Pads to the column width plus two: "?" under "VID:PID" values of 9 characters gets 10
      // spaces. The last cell gets none, so lines carry no trailing blanks from padding.
      if (c + 1 < rows[i].size()) line += std::string(width[c] - rows[i][c].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

/// The devices as one JSON array, one device a line.
std::string jsonDevices(const CListing& l, bool withFile) {
  // Device texts go to jsonString as they were read, without printable, so a JSON reader does not
  // get the "?" replacements of the table.
  std::string list = "[";
  for (const CUsbHidDevice& d : l.devices) {
    std::string o = "{\"node\":" + jsonString(d.node) + ",\"name\":" + jsonString(d.name);
    // What the system does not tell (Windows: the bus and where on it) is left out, not made up.
    if (d.idsKnown) {
      if (d.busKnown) o += ",\"bus\":" + std::to_string(d.bus);
      o += ",\"vid\":" + jsonString(hex4(d.vid)) + ",\"pid\":" + jsonString(hex4(d.pid)) + ",\"product\":" +
           jsonString(d.product) + ",\"serial\":" + jsonString(d.serial);
    } else {
      o += ",\"problem\":" + jsonString(d.problem);
    }
    o += ",\"access\":" + jsonString(accessWord(d.access));
    if (!d.busPath.empty()) o += ",\"bus_path\":" + jsonString(d.busPath);
    if (withFile) {
      // The std::string is needed to start the concatenation: a literal and the const char* of the
      // conditional cannot be added.
      o += std::string(",\"matches\":") + (l.matched(d) ? "true" : "false") + ",\"chosen\":" +
           (&d == l.chosen ? "true" : "false");
    }
    // A size above 1 means an object already follows the "[", so a comma is due. With no devices
    // the list stays "[" and the return below closes it as "[]".
    list += (list.size() > 1 ? ",\n" : "\n") + o + "}";
  }
  return list + (list.size() > 1 ? "\n]" : "]");
}

}  // namespace

int commandDevices(CArgs& args) {
  if (args.wantsHelp()) {
    std::puts(
        "usage: cuifctl devices [FILE.ini] [--json] [--root DIR]\n"
        "\n"
        "Lists the HID devices present: node, vendor and product id, whether this user may open the\n"
        "node (yes, denied, no node), serial number and product name, in the order the library tries\n"
        "them (by where they are plugged in). With a definition file, the device the library would open\n"
        "is marked * and other devices its vid and pid also match are marked +.\n"
        "\n"
        "  --json      one JSON array of the devices ([] when there is none); with a file, one object:\n"
        "              file, vid, pid, chosen (the node, or null), problem when no device can be chosen,\n"
        "              and devices, the array\n"
        "  --root DIR  read DIR/sys/class/hidraw and DIR/dev instead of the system's (a copy of them)\n"
        "\n"
        "A node that is denied needs the udev rule: cuifctl udev-rule FILE.ini.\n"
        "\n"
        "On Windows the list is the HID device-interface list, in the order of the device paths: NODE\n"
        "is the device path, ACCESS whether it opens for reading and writing now (denied: another program\n"
        "or the system holds it, as for keyboards and mice). JSON has no bus and no bus_path there, and\n"
        "--root and a @/dev/... selector do not apply (select a unit by its serial number).\n"
        "\n"
        "Exit status: 0 success, 1 no device matches the file (or the list cannot be read), 2 bad usage\n"
        "or an unreadable file.");
    return EXIT_OK;
  }
  const bool json = args.flag("--json");
  std::string root;
  if (!args.option("--root", root)) return EXIT_USAGE;
  std::string file;
  const bool withFile = args.optionalPositional(file);
  if (!args.noMore()) return EXIT_USAGE;

  std::string vid, pid;
  // Without a file the two texts stay empty and are not parsed; the withFile test on the address
  // below guards the same case.
  if (withFile && !loadAddressTexts("devices", file, vid, pid)) return EXIT_USAGE;
  CUsbHidRoots roots = systemUsbHidRoots();
  std::string rootWhy;
  // The roots start as the system's and are replaced only when --root was given; a bad directory
  // counts as bad usage, a failed listing as status 1.
  if (!root.empty() && !usbHidRootsUnder(root, roots, rootWhy)) {
    std::fprintf(stderr, "cuifctl devices: --root: %s\n", rootWhy.c_str());
    return EXIT_USAGE;
  }

  CListing l;
  std::string why;
  if (!listUsbHidDevices(roots, l.devices, why)) {
    std::fprintf(stderr, "cuifctl devices: %s\n", why.c_str());
    return EXIT_FAILED;
  }
  CUsbHidAddress address;
  std::string addressWhy;
  const bool isAddress = withFile && parseUsbHidAddress(vid, pid, address, addressWhy);
  // An address this system cannot select by: no device is chosen, and the text says why.
  std::string selectorWhy;
  // Three outcomes follow from the two flags: not an address (addressWhy tells), an address that
  // cannot be used here (selectorWhy tells), or selectable. Both output forms below tell them
  // apart this way.
  const bool selectable = isAddress && usbHidSelectorUsable(address, selectorWhy);
  if (selectable) {
    // Must come after the listing has filled l.devices, since the candidates are pointers into it.
    l.matches = usbHidCandidates(l.devices, address);
    // The library takes the first that opens; the access check says which that will be.
    for (const CUsbHidDevice* d : l.matches) {
      if (d->access == platform::OpenFailure::None) {
        l.chosen = d;
        break;
      }
    }
    // When no match opens, the first one is still chosen, so the user learns which node is in the
    // way. Two denied units give the first with "(not now: denied)" and exit status 0.
    if (l.chosen == nullptr && !l.matches.empty()) l.chosen = l.matches.front();
  }

  if (json) {
    // One document: the array of devices, or with a file an object holding the choice and the array.
    if (withFile) {
      // The c_str() pointers belong to temporaries that live until the end of this whole
      // statement, so the printf must stay a single expression.
      std::printf("{\"file\":%s,\"vid\":%s,\"pid\":%s,\"chosen\":%s%s,\"devices\":%s}\n", jsonString(file).c_str(),
                  jsonString(vid).c_str(), jsonString(pid).c_str(),
                  l.chosen ? jsonString(l.chosen->node).c_str() : "null",
                  selectable ? "" : (",\"problem\":" + jsonString(isAddress ? selectorWhy : addressWhy)).c_str(),
                  jsonDevices(l, true).c_str());
    } else {
      std::printf("%s\n", jsonDevices(l, false).c_str());
    }
  } else {
    // printText prints nothing for an empty list, not even the header, so this line stands in for
    // the table.
    if (l.devices.empty()) std::printf("no HID devices in %s\n", usbHidListName(roots).c_str());
    printText(l, withFile);
    bool denied = false;
    // Looks at the whole list, not only the matches, so the advice can appear although the file's
    // own device opens.
    for (const CUsbHidDevice& d : l.devices) denied = denied || d.access == platform::OpenFailure::AccessDenied;
    if (denied) std::printf("denied: %s\n", usbHidDeniedAdvice().c_str());
    if (withFile) {
      const std::string head = file + ": " + addressText(vid, pid);
      if (!isAddress) {
        std::printf("%s: no USB HID device: %s\n", head.c_str(), addressWhy.c_str());
      } else if (!selectable) {
        std::printf("%s: %s\n", head.c_str(), selectorWhy.c_str());
      } else if (l.chosen == nullptr) {
        std::printf("%s: no device matches\n", head.c_str());
      } else {
        const bool now = l.chosen->access == platform::OpenFailure::None;
        // The last three pieces are all empty when the device opens now; otherwise they form, for
        // example, " (not now: no node)".
        std::printf("%s: the library opens %s%s%s%s\n", head.c_str(), l.chosen->node.c_str(), now ? "" : " (not now: ",
                    now ? "" : accessWord(l.chosen->access), now ? "" : ")");
      }
    }
  }
  // Without a file an empty list is still success. With one, status 1 means no device was chosen,
  // not that the chosen one is denied.
  return withFile && l.chosen == nullptr ? EXIT_FAILED : EXIT_OK;
}

int commandUdevRule(CArgs& args) {
  if (args.wantsHelp()) {
    std::puts(
        "usage: cuifctl udev-rule FILE.ini\n"
        "\n"
        "Prints the udev rule that lets the user logged in at the seat open the definition file's USB\n"
        "HID device (by its vid and pid, every unit of the model). To activate it:\n"
        "\n"
        "  cuifctl udev-rule FILE.ini | sudo tee /etc/udev/rules.d/70-cuif.rules\n"
        "  sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw\n"
        "\n"
        "Exit status: 0 success, 1 the file names no USB HID device, 2 bad usage or an unreadable file.");
    return EXIT_OK;
  }
  std::string file;
  if (!args.positional(file, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
  std::string vid, pid;
  if (!loadAddressTexts("udev-rule", file, vid, pid)) return EXIT_USAGE;
  CUsbHidAddress address;
  std::string why;
  // Only the texts are parsed and no device list is read, so the rule can be made before the unit
  // is plugged in.
  if (!parseUsbHidAddress(vid, pid, address, why)) {
    std::fprintf(stderr, "cuifctl udev-rule: %s: %s names no USB HID device: %s\n", file.c_str(),
                 addressText(vid, pid).c_str(), why.c_str());
    return EXIT_FAILED;
  }
  // Starts with "#" so that udev skips it when the output is piped straight into a rules file;
  // errors go to stderr and stay out of that file.
  std::printf("# For %s (%s): every unit with these ids.\n", file.c_str(), addressText(vid, pid).c_str());
  // The template's rule lines with the ids filled in; its comments as they are.
  const std::string text = UDEV_RULE_TEMPLATE;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the text's end; start then passes the size and the
    // loop stops. A text that does end in a newline gives no extra empty line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Comment lines are left alone, so a placeholder mentioned in one is printed unchanged.
    if (line.empty() || line[0] != '#') {
      // The quotes are part of the search text, so only a complete quoted value is replaced, not
      // the same letters inside a longer word.
      for (auto [from, to] : {std::pair{std::string("\"vvvv\""), hex4(address.vid)},
                              std::pair{std::string("\"pppp\""), hex4(address.pid)}}) {
        // Searching on from at + 1 cannot find the new text again: v and p are not hexadecimal
        // digits, so a filled-in id never looks like a placeholder.
        for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + 1)) {
          line.replace(at, from.size(), "\"" + to + "\"");
        }
      }
    }
    std::printf("%s\n", line.c_str());
  }
  return EXIT_OK;
}

}  // namespace cuifctl
