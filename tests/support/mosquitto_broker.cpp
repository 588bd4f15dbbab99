// The bridge tests' and figures' Mosquitto: its config, its start with a readiness check, its stop.
#include "support/mosquitto_broker.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "process.h"

namespace testsupport {

namespace {
const char* const MOSQUITTO = "/usr/sbin/mosquitto";
}

int freeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

CMosquitto::CMosquitto(std::string d) : dir(std::move(d)) {}

CMosquitto::~CMosquitto() { stop(); }

bool CMosquitto::start(const std::string& conf, int wanted) {
  stop();
  const passwd* me = getpwuid(getuid());
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = wanted != 0 ? wanted : freeLoopbackPort();
    // Run as ourselves: started as root, Mosquitto would switch to its own user, who cannot read dir.
    std::ofstream(dir + "/mosquitto.conf") << "listener " << port << " 127.0.0.1\nuser " << (me != nullptr ? me->pw_name : "root")
                                           << "\nlog_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                                           << conf;
    child = std::make_unique<tooltest::CChild>();
    if (!child->start({MOSQUITTO, "-c", dir + "/mosquitto.conf"})) {
      said = "cannot start " + std::string(MOSQUITTO);
      child.reset();
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (child->err().find(" running") != std::string::npos) return true;
      if (child->wait(20) >= 0) break;  // ended: the port was taken meanwhile, or a bad config
    }
    said = child->err();
    child->signal(SIGKILL);
    child->wait(5000);
    child.reset();
    if (wanted != 0) return false;
  }
  return false;
}

void CMosquitto::stop() {
  if (!child) return;
  child->signal(SIGTERM);
  if (child->wait(10000) < 0) {
    child->signal(SIGKILL);
    child->wait(5000);
  }
  child.reset();
}

}  // namespace testsupport
