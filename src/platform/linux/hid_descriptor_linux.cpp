// The report descriptor of a hidraw node, through the hidraw ioctls.
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "../posix/posix_handle.h"
#include "../posix/sys_posix.h"
#include "platform/devnode.h"

namespace platform {

bool readHidReportDescriptor(Handle h, std::vector<uint8_t>& descriptor) {
  int size = 0;
  if (sys().ioctl(fdOf(h), HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
  hidraw_report_descriptor desc{};
  desc.size = static_cast<uint32_t>(std::min<int>(size, HID_MAX_DESCRIPTOR_SIZE));
  if (sys().ioctl(fdOf(h), HIDIOCGRDESC, &desc) < 0) return false;
  descriptor.assign(desc.value, desc.value + desc.size);
  return true;
}

}  // namespace platform
