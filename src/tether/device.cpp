// Error texts of the device shared by both halves of CTether.
#include "device.h"

#include "openers/opener.h"

void CDevice::noteLoss() {
  if (!transport) return;
  std::string why = transport->failureText();
  raise(SRC_LINK, why.empty() ? "device " + quotedPair(vid, pid) + ": connection lost" : why);
}

void CDevice::noteFailure(ErrorSource src, const char* operation, DWORD e) {
  if (!transport) return;
  // Once the connection is gone, e is left out of the text and only the loss is told.
  if (!transport->connected()) {
    noteLoss();
    return;
  }
  std::string why = transport->failureText();
  if (!why.empty()) {
    // Raised under SRC_LINK rather than src, so a read and a write failing in turn for the same
    // reason add its text once.
    raise(SRC_LINK, why);
  } else {
    raise(src, std::string(operation) + ": device " + quotedPair(vid, pid) + ": the operation ended with error " +
                   std::to_string(e));
  }
}
