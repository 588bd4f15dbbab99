// cuifctl serve --broker: the fleet view. Every unit the broker knows, from the bridges' topics: its
// state, its latest events and log lines, and a page of its own. No definition file and no library: the
// units' own bridges hold those. The same token rules as the session's dashboard.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bridge_core.h"
#include "cli.h"
#include "fleet_core.h"
#include "session.h"
#include "serve_core.h"
#include "serve_run.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;
using namespace serve;

namespace {

// In MQTT a + stands for exactly one topic level, so cuif/+/state takes in cuif/bp-07/state but
// not cuif/a/b/state. One subscription thus covers units that first appear later.
const char* const TOPICS[] = {"cuif/+/state", "cuif/+/events", "cuif/+/log"};

/// Follows the broker on a thread of its own, reconnecting with back-off, until ending.
void followBroker(CBrokerClient& client, CFleet& fleet, const std::atomic<bool>& ending) {
  // The back-off paces both retry paths below: a connect that fails at once and a connection that
  // is refused or lost later.
  CBackoff backoff(200, 5000, 1);
  bool open = false;
  std::string lastProblem;
  // Prints a problem only when its text differs from the last one, so a broker that stays away
  // gives one line, not one for each retry.
  auto say = [&lastProblem](const std::string& why) {
    if (why != lastProblem) std::fprintf(stderr, "cuifctl serve: %s\n", why.c_str());
    lastProblem = why;
  };
  while (!ending) {
    // open only means that connect succeeded. The broker's answer comes later through poll, as
    // news.connected or news.refused.
    if (!open) {
      std::string err;
      if (!client.connect(CWill{}, err)) {
        say(err);
        // The wait is cut into 20 ms slices so that ending is noticed soon, even when the back-off
        // has grown to seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoff.next());
        while (!ending && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      open = true;
    }
    CBrokerNews news;
    client.poll(50, news);
    // Subscriptions are made at each accepted connection, because a session that is not persistent
    // leaves none at the broker.
    if (news.connected) {
      backoff.reset();
      std::string err;
      for (const char* t : TOPICS) {
        if (!client.subscribe(t, 1, err)) {
          // A failed subscription is turned into a loss, so the branch below disconnects and tries
          // again instead of running on with some topics missing.
          news.lost = true;
          news.why = "cannot subscribe to " + std::string(t) + ": " + err;
        }
      }
      // lastProblem is empty at a first connection without trouble, so nothing is printed then.
      // say stores its own text there, hence the clearing afterwards.
      if (!lastProblem.empty()) say("connected to the broker again");
      lastProblem.clear();
    }
    // Messages are handed over before the loss is dealt with, so those that arrived in the same
    // poll still count.
    for (const auto& [topic, payload] : news.messages) fleet.onMessage(topic, payload);
    if (news.refused || news.lost) {
      say((news.refused ? "the broker refused the connection: " : "the connection to the broker was lost: ") + news.why);
      client.disconnect();
      open = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(backoff.next()));
    }
  }
  if (open) client.disconnect();
}

std::string forbidden() {
  return "<!doctype html><html><body><p>This page needs the token the server printed (?token=).</p></body></html>";
}

}  // namespace

bool fleetAvailable() { return bridgeUnavailable() == nullptr; }

// Blocks until the end is asked for. Bad settings give EXIT_USAGE; a client that cannot be made or
// a port that cannot be bound gives EXIT_FAILED, before any thread starts.
int serveFleet(const CFleetOptions& o) {
  installEndHandlers();
  CBrokerSettings bs;
  std::string err;
  if (!parseBrokerUrl(o.broker, bs.address, err)) {
    std::fprintf(stderr, "cuifctl serve: --broker %s (see cuifctl serve --help)\n", err.c_str());
    return EXIT_USAGE;
  }
  if (!o.cafile.empty() && !bs.address.tls) {
    std::fprintf(stderr, "cuifctl serve: --cafile goes with an mqtts:// broker (see cuifctl serve --help)\n");
    return EXIT_USAGE;
  }
  bs.user = o.user;
  bs.cafile = o.cafile;
  bs.persistent = false;  // a view shows the present: nothing need be queued for it while away
  if (!o.passwordFile.empty()) {
    std::ifstream in(o.passwordFile, std::ios::binary);
    if (!in || !std::getline(in, bs.password) || bs.password.empty()) {
      std::fprintf(stderr, "cuifctl serve: cannot read a password from the first line of %s\n", o.passwordFile.c_str());
      return EXIT_USAGE;
    }
    // The file is read in binary mode, so a line ended by CRLF keeps its '\r': "abc\r" becomes
    // "abc".
    if (bs.password.back() == '\r') bs.password.pop_back();
  }
  std::unique_ptr<CBrokerClient> client = makeBrokerClient(bs, err);
  if (!client) {
    std::fprintf(stderr, "cuifctl serve: %s\n", err.c_str());
    return EXIT_FAILED;
  }

  httplib::Server http;
  // Port 0 takes any free port and bound holds the one received, which the printed URL needs. A
  // given port yields itself, or -1 when binding fails.
  const int bound = o.port == 0 ? http.bind_to_any_port(o.bind) : (http.bind_to_port(o.bind, o.port) ? o.port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "cuifctl serve: cannot listen on %s port %d (in use, or not an address of this machine)\n",
                 o.bind.c_str(), o.port);
    return EXIT_FAILED;
  }
  CFleet fleet;
  const std::string token = o.token;
  // A header, when present, decides alone: a wrong one is not made good by a right ?token=.
  auto tokenOk = [&token](const httplib::Request& req) {
    const std::string given = req.has_header("X-Cuif-Token") ? req.get_header_value("X-Cuif-Token")
                                                              : req.get_param_value("token");
    return sameSecret(given, token);
  };
  http.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!tokenOk(req)) {
      res.status = 403;
      res.set_content(forbidden(), "text/html; charset=utf-8");
      return;
    }
    // The token is passed on for the page's links, since a browser following a link sends no
    // X-Cuif-Token header.
    res.set_content(fleet.overviewHtml("/unit/", "?token=" + token), "text/html; charset=utf-8");
  });
  http.Get(R"(/unit/([A-Za-z0-9._-]{1,64}))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!tokenOk(req)) {
      res.status = 403;
      res.set_content(forbidden(), "text/html; charset=utf-8");
      return;
    }
    // matches[1] is the name captured by the route: /unit/bp-07 gives bp-07. An empty page means
    // the fleet does not know that unit.
    const std::string page = fleet.unitHtml(req.matches[1], "/?token=" + token);
    if (page.empty()) {
      res.status = 404;
      res.set_content("<!doctype html><html><body><p>The broker has named no such unit.</p></body></html>",
                      "text/html; charset=utf-8");
      return;
    }
    res.set_content(page, "text/html; charset=utf-8");
  });
  http.Get("/api/fleet", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // The API takes the header only, as the session's does.
    if (!req.has_header("X-Cuif-Token") || !sameSecret(req.get_header_value("X-Cuif-Token"), token)) {
      res.status = 403;
      res.set_content("{\"ok\":false,\"reason\":\"the X-Cuif-Token header is missing or wrong\"}", "application/json");
      return;
    }
    res.set_content(fleet.json(), "application/json");
  });

  std::atomic<bool> ending{false};
  // From here the broker thread feeds fleet while HTTP handlers read it, so whatever they call on
  // CFleet must stand concurrent use.
  std::thread broker([&] { followBroker(*client, fleet, ending); });
  std::thread listener([&http] { http.listen_after_bind(); });
  writeOutput("serving the fleet of " + o.broker + " at " + pageUrl(o.bind, bound, token) + "\n");
  std::fflush(stdout);
  waitForTheEnd();
  // ending and stop must come before the joins, as each thread runs until told. Both joins must
  // come before the return, because the threads use this function's locals by reference.
  ending = true;
  http.stop();
  listener.join();
  broker.join();
  return EXIT_OK;
}

}  // namespace cuifctl
