// The fleet view's model: every unit the broker knows, from the bridges' topics (docs/mqtt.md), with its
// retained state, its latest events and its latest log lines, bounded; and the JSON and HTML the view
// serves from it. No broker and no HTTP here, so it is tested on every system.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cuifctl {

class CFleet {
 public:
  static constexpr size_t EVENTS_KEPT = 50;   // latest events of a unit
  static constexpr size_t LOG_KEPT = 20;      // latest log lines of a unit
  static constexpr size_t UNITS_MAX = 1000;   // units followed; more are counted, not kept

  /// A message of the broker (any thread). Topics other than a unit's state, events and log are passed
  /// over; a payload that is no JSON object is counted and passed over.
  void onMessage(const std::string& topic, const std::string& payload);

  /// {"format":1,"units":[{"unit","state":{...}|null,"events":[...],"log":[...]}],"ignored":N}, by name.
  std::string json() const;
  /// The fleet page: one row per unit (name, online, link, version, model, the latest event and log
  /// line), each name a link to the unit's page (unitLink + the name + linkSuffix).
  std::string overviewHtml(const std::string& unitLink, const std::string& linkSuffix) const;
  /// A unit's own page: its state and its kept events and log lines; empty when the broker never named it.
  std::string unitHtml(const std::string& unit, const std::string& backLink) const;
  size_t unitCount() const;

 private:
  struct CUnit {
    std::string state;  // the latest state payload, "" until one came
    std::deque<std::string> events, log;
  };
  mutable std::mutex mutex;
  std::map<std::string, CUnit> units;
  size_t ignored = 0;
};

/// What cuifctl serve --broker runs with.
struct CFleetOptions {
  std::string broker, user, passwordFile, cafile;
  std::string bind, token;
  int port = 0;
};
/// The fleet view's server (in builds with both the HTTP server and the MQTT client); its exit status.
int serveFleet(const CFleetOptions& options);
/// True when this build has the fleet view (an MQTT client beside the HTTP server).
bool fleetAvailable();

/// Text made safe inside HTML.
std::string htmlEscape(const std::string& text);

}  // namespace cuifctl
