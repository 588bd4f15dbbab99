// Choosing the transport from the two identifier texts: the openers in order, first match wins.
#include <cctype>
#include <cstring>

#include "openers/opener.h"

namespace {
// The order is the precedence: a scheme registered by a test is asked before the built-in ones and
// can take over their texts.
const CSchemeOpener* const OPENERS[] = {&REGISTERED_OPENER, &PIPE_OPENER, &SIM_OPENER, &USB_HID_OPENER};
}  // namespace

// Asks the matchers in the same order as openAddress, so the pid is rewritten only when the sim
// opener would get it; a relative pipe path comes back unchanged.
std::string pidFromFolder(const std::string& vid, const std::string& pid, const std::string& folder) {
  for (const CSchemeOpener* o : OPENERS) {
    if (!o->matches(vid, pid)) continue;
    return o == &SIM_OPENER ? simPidFromFolder(pid, folder) : pid;
  }
  return pid;
}

std::string quotedPair(const std::string& vid, const std::string& pid) {
  return "vid \"" + vid + "\" and pid \"" + pid + "\"";
}

bool equalsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::unique_ptr<CTransport> openAddress(const std::string& vid, const std::string& pid, COpenContext& ctx,
                                        std::string& err) {
  for (const CSchemeOpener* o : OPENERS) {
    // The first match is final: "PIPE" with an empty pid fails with the pipe opener's own text,
    // and no later opener is tried.
    if (o->matches(vid, pid)) return o->open(vid, pid, ctx, err);
  }
  err = "no device for " + quotedPair(vid, pid) +
        ": expected a hexadecimal vendor and product id (a USB HID device, e.g. 0x1FC9 and 0x0102, or "
        "0x0102@SERIAL or 0x0102@/dev/hidrawN for one of several units), "
        "\"pipe\" and a socket path, or \"sim\" and korvan, pelidor or the path of a scenario file (or of a recorded "
        "trace, *.jsonl)";
  return nullptr;
}
