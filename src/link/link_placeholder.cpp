// Placeholder for the link's host side (object, queues, formatting, resend cache) until it lands.
#include "link/link.h"

// Publishes the current link and its tether through two global pointers, while the other calls,
// apart from the decoder and lock accessors, ignore their arguments and give fixed answers.
CManikinLink* gLink = nullptr;
CTether* gTether = nullptr;

CManikinLink::CManikinLink() { gLink = this; gTether = &tether; }
// Clears both pointers whichever link is destroyed, so readers must test them for null.
CManikinLink::~CManikinLink() { gLink = nullptr; gTether = nullptr; }
bool CManikinLink::open(const char*, const char*) { return true; }
void CManikinLink::close() {}
// The reference argument is left unwritten, so the caller's variable keeps its earlier value.
int32_t CManikinLink::getEvent(int32_t&) { return 1146; }
int CManikinLink::isOpen() { return 0; }
int32_t CManikinLink::sendCommand(int32_t, const void*, const void*, const void*, const void*) { return 0; }
// The first non-null decoder stays; a later call does not replace it.
void CManikinLink::setDecoder(CReportDecoder* d) { if (!decoder) decoder = d; }
platform::CRecursiveLock* CManikinLink::getLock() { return &lock; }
void CManikinLink::queueText(const std::string&) {}
int CManikinLink::popAction(std::string&) { return 0; }
void CManikinLink::pushEvent(int32_t, int32_t) {}
void CManikinLink::appendError(const char*) {}
void CManikinLink::rememberForResend(const std::string&) {}
std::string CResendCache::resendKey(const std::string&) { return {}; }
void CResendCache::remember(const std::string&) {}
bool CManikinLink::formatValue(int32_t, const void*, std::string&) { return false; }
