// What cuifctl serve's two views (a session, a fleet) share around their HTTP server: the address they
// print and the wait for the end, Ctrl-C or the end of standard input.
#pragma once

#include <string>

#include "common/system.h"

namespace cuifctl::serve {

/// http://ADDR:PORT/?token=T, an IPv6 address in brackets.
inline std::string pageUrl(const std::string& bind, int port, const std::string& token) {
  const std::string host = bind.find(':') != std::string::npos && bind[0] != '[' ? "[" + bind + "]" : bind;
  return "http://" + host + ":" + std::to_string(port) + "/?token=" + token;
}

/// Returns at Ctrl-C or at the end of standard input; lines typed meanwhile are read and passed over.
inline void waitForTheEnd() {
  using namespace cuiftools;
  while (!endRequested()) {
    const InputState st = waitForInput(100);
    if (st == InputState::Ended) return;
    std::string line;
    if (st == InputState::Ready && !readInputLine(line)) return;
  }
}

}  // namespace cuifctl::serve
