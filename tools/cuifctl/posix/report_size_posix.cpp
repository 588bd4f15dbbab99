// The report descriptor a hidraw device declares, as sysfs shows it beside the device's uevent: readable
// by every user, so doctor reads it even where the node itself is denied.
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

}  // namespace cuifctl
