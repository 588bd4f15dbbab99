// The address schemes: each opener says whether it takes the two identifier texts and opens them. The
// first opener whose matcher takes the texts opens them; none: openAddress says which forms are accepted.
#pragma once

#include <memory>
#include <string>

#include "tether/transport.h"

class CSimulatedUnitSlot;

/// What an opener may keep between the opens of one CTether.
struct COpenContext {
  CSimulatedUnitSlot& simulatedUnit;
};

struct CSchemeOpener {
  bool (*matches)(const std::string& vid, const std::string& pid);
  std::unique_ptr<CTransport> (*open)(const std::string& vid, const std::string& pid, COpenContext& ctx,
                                      std::string& err);
};

extern const CSchemeOpener REGISTERED_OPENER;  // schemes a test registered, looked up first
extern const CSchemeOpener PIPE_OPENER;
extern const CSchemeOpener SIM_OPENER;
extern const CSchemeOpener USB_HID_OPENER;

/// Opens the device named by the two texts; nullptr with err set (naming the texts and why).
std::unique_ptr<CTransport> openAddress(const std::string& vid, const std::string& pid, COpenContext& ctx,
                                        std::string& err);

/// The pid with a file path in it taken from folder, for the schemes whose pid names a file.
std::string pidFromFolder(const std::string& vid, const std::string& pid, const std::string& folder);
/// The "sim" scheme's part of that: a scenario or trace path, not a model name.
std::string simPidFromFolder(const std::string& pid, const std::string& folder);

/// "vid \"V\" and pid \"P\"", as every address error text names the two texts.
std::string quotedPair(const std::string& vid, const std::string& pid);
/// ASCII comparison without regard to case.
bool equalsNoCase(const std::string& a, const char* b);
