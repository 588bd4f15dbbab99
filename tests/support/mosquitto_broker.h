// A Mosquitto broker for the bridge's tests and figures: started on 127.0.0.1 with a config file of its
// own, ready once it says it runs, stopped by its own pid; and a free loopback port to put it on.
#pragma once

#include <memory>
#include <string>

namespace tooltest {
class CChild;
}

namespace testsupport {

/// A TCP port on 127.0.0.1 that was free a moment ago (0 when none could be had). Someone may take it
/// meanwhile: CMosquitto::start tries another then.
int freeLoopbackPort();

class CMosquitto {
 public:
  /// The broker's files (its config, and what the caller's lines put there) go in dir.
  explicit CMosquitto(std::string dir);
  ~CMosquitto();
  CMosquitto(const CMosquitto&) = delete;
  CMosquitto& operator=(const CMosquitto&) = delete;

  /// Starts the broker listening on 127.0.0.1:wanted, or on a free port when wanted is 0 (another one when
  /// that is taken before the broker binds it), with conf's lines after the listener, running as this
  /// process's user and logging to its standard error. Waits up to 10 s for it to say it runs; false, with
  /// its words in said, when it does not.
  bool start(const std::string& conf, int wanted = 0);
  /// Ends it with SIGTERM (Mosquitto saves its persistent sessions then), SIGKILL after 10 s.
  void stop();

  int port = 0;
  std::string said;

 private:
  std::string dir;
  std::unique_ptr<tooltest::CChild> child;
};

}  // namespace testsupport
