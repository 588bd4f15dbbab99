// CTether: placeholder until the transports land; every open fails with a readable reason.
#include "tether/tether.h"

#include <cstring>

struct CTether::State {
  std::string err;
};

CTether::CTether() : state(new State) {}
CTether::~CTether() = default;

bool CTether::init(const char* vid, const char* pid) {
  state->err = std::string("no transport for vid \"") + (vid ? vid : "") + "\", pid \"" + (pid ? pid : "") + "\"";
  return false;
}
bool CTether::exit(bool) { return true; }
void CTether::exitLinkPoll() {}
bool CTether::initLinkPoll() { return false; }
bool CTether::checkLink() { return false; }
bool CTether::sendReport(const uint8_t*, int, LPOVERLAPPED_COMPLETION_ROUTINE, bool*) { return false; }
bool CTether::receiveReport(uint8_t*, int, LPOVERLAPPED_COMPLETION_ROUTINE, bool*) { return false; }
DWORD CTether::getWriteResult() { return 0; }
DWORD CTether::getReadResult() { return 0; }
void CTether::writeDone() {}
void CTether::readDone() {}
int CTether::getErrStrLen() { return static_cast<int>(state->err.size()); }
bool CTether::getErrStr(char* buf, int len) {
  if (!buf || len < 0 || static_cast<size_t>(len) > state->err.size()) return false;
  std::memcpy(buf, state->err.data(), static_cast<size_t>(len));
  return true;
}
void CTether::clearErrorStr() { state->err.clear(); }
