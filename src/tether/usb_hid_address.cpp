// The text form of a USB HID address: hexadecimal vendor and product ids, and after the product id an
// optional selector that picks one of several units of one model.
#include <cctype>
#include <cstdio>

#include "tether/usb_hid_devices.h"

namespace {

size_t digitsStart(const std::string& s) {
  return (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
}

/// The value of a text isUsbHidId accepted (at most four hexadecimal digits, so it fits).
uint16_t usbId(const std::string& s) {
  uint32_t v = 0;
  for (size_t i = digitsStart(s); i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    v = v * 16u + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

bool isUsbHidId(const std::string& s) {
  size_t i = digitsStart(s);
  size_t digits = s.size() - i;
  if (digits < 1 || digits > 4) return false;
  for (; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool looksLikeUsbHidAddress(const std::string& vid, const std::string& pid) {
  return isUsbHidId(vid) && isUsbHidId(pid.substr(0, pid.find('@')));
}

bool parseUsbHidAddress(const std::string& vid, const std::string& pid, CUsbHidAddress& address, std::string& why) {
  const size_t at = pid.find('@');
  const std::string product = pid.substr(0, at);
  if (!isUsbHidId(vid)) {
    why = "\"" + vid + "\" is not a vendor id (1 to 4 hexadecimal digits, with or without 0x)";
    return false;
  }
  if (!isUsbHidId(product)) {
    why = "\"" + product + "\" is not a product id (1 to 4 hexadecimal digits, with or without 0x)";
    return false;
  }
  address = CUsbHidAddress{};
  address.vid = usbId(vid);
  address.pid = usbId(product);
  if (at == std::string::npos) return true;
  const std::string selector = pid.substr(at + 1);
  if (selector.empty()) {
    why = "nothing follows the @ of \"" + pid + "\" (expected @SERIAL or @/dev/hidrawN)";
    return false;
  }
  (selector[0] == '/' ? address.node : address.serial) = selector;
  return true;
}

std::string CUsbHidAddress::describe() const {
  char id[16];
  std::snprintf(id, sizeof id, "%04X:%04X", vid, pid);
  std::string text = std::string("USB HID device ") + id;
  if (!node.empty()) text += "@" + node;
  if (!serial.empty()) text += "@" + serial;
  return text;
}
