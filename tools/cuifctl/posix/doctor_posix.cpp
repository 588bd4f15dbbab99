// doctor's POSIX part: the report descriptor a hidraw device declares, as sysfs shows it beside the
// device's uevent (readable by every user, so it is read even where the node itself is denied), the socket
// at a pipe address, and the udev rule.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../doctor.h"

namespace cuifctl {

namespace {
bool readReportDescriptor(const CUsbHidRoots& roots, const CUsbHidDevice& device, std::vector<uint8_t>& descriptor,
                          std::string& why) {
  const std::string path = roots.classDir + "/" + device.name + "/device/report_descriptor";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  descriptor.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (descriptor.empty()) {
    why = path + " is empty";
    return false;
  }
  return true;
}
}  // namespace

bool declaredReportLengths(const CUsbHidRoots& roots, const CUsbHidDevice& device, CReportLengths& lengths,
                           std::string& why) {
  std::vector<uint8_t> descriptor;
  return readReportDescriptor(roots, device, descriptor, why) && reportLengthsOf(descriptor, lengths, why);
}

PipePresence pipePresence(const std::string& address, std::string& what) {
  std::error_code ec;
  const auto st = std::filesystem::status(address, ec);
  if (!std::filesystem::exists(st)) {
    what = "no socket at " + address;
    return PipePresence::No;
  }
  if (!std::filesystem::is_socket(st)) {
    what = address + " is not a socket";
    return PipePresence::No;
  }
  what = "a socket is at " + address;
  return PipePresence::Yes;
}

std::string deniedCommands(const std::string& file) {
  return ": cuifctl udev-rule " + file +
         " | sudo tee /etc/udev/rules.d/70-cuif.rules, then sudo udevadm control --reload && sudo udevadm trigger "
         "--subsystem-match=hidraw, and plug the unit in again";
}

}  // namespace cuifctl
