// The fleet bridge's core, the same on every system: the broker address, the topics and JSON payloads,
// the bounded buffer of messages not yet acknowledged, the reconnection back-off, the check of a command
// message, and the engine that ties them to a broker client behind a small interface. The MQTT client
// itself (libmosquitto) lives in a file of its own, chosen by the build.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "defs.h"
#include "json.h"
#include "script.h"

namespace cuifctl {

/// The version of the topic layout and payloads (docs/mqtt.md); every payload carries it as "format".
constexpr int MQTT_FORMAT = 1;

/// A broker address: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883, TLS).
struct CBrokerAddress {
  std::string host;
  int port = 0;
  bool tls = false;
};
/// False with err saying what is wrong with the text.
bool parseBrokerUrl(const std::string& url, CBrokerAddress& out, std::string& err);
/// A unit name is one topic level: 1 to 64 of A-Z a-z 0-9 - _ . (no '/', '+', '#', no spaces). "" when
/// fine, else why not.
std::string unitNameProblem(const std::string& name);

/// The topics of a unit.
struct CUnitTopics {
  explicit CUnitTopics(const std::string& unit);
  std::string state, events, log, cmd, cmdResult;
};

/// Parses one JSON document; false with err naming the offset and what was expected.
bool parseJsonValue(const std::string& text, CJsonValue& out, std::string& err);

/// The fields of the unit's state payload.
struct CUnitState {
  std::string unit, model, library, bridge;
  bool online = true;
  std::string link = "starting";  // starting, up, lost, or stopped when the bridge ends
  double since = 0;               // session seconds of the link's last change
  std::string version;            // the CU's latest version text, "" until one came
  uint64_t events = 0;            // events published so far (the last sequence number)
  uint64_t dropped = 0;           // messages dropped from the full buffer since the start
};

/// The payloads. t is session seconds, wallMs the wall clock in milliseconds since 1970 (UTC).
std::string statePayload(const CUnitState& s, double t, int64_t wallMs);
/// The last will: the unit offline because its bridge's connection ended without a goodbye.
std::string willPayload(const std::string& unit);
std::string eventPayload(uint64_t seq, double t, int64_t wallMs, int32_t code, const std::string& name, int32_t value,
                         const std::string& logged);
/// A log line; the bridge's own line about drops also carries how many (dropped) and the sum over it and
/// every such line before (total), which a line delivered twice repeats.
std::string logPayload(double t, int64_t wallMs, const std::string& line, uint64_t dropped = 0, uint64_t total = 0);
/// The wall clock as ISO 8601 UTC with milliseconds.
std::string isoTime(int64_t wallMs);

/// The line logged after messages were dropped from the full buffer.
std::string droppedLine(uint64_t count, uint64_t capacity);

/// One message waiting to reach the broker: kept until the broker acknowledges it.
struct CQueuedMessage {
  std::string topic;
  std::string payload;
  int mid = 0;  // the client's message id while handed to it, 0 when not (yet, or again after a loss)
  uint64_t serial = 0;  // the buffer's own number for it
};

/// The bounded buffer between the library's events and the broker. Every message stays until the broker
/// acknowledges it; at most inFlight are handed to the client at once. A full buffer drops its oldest
/// message never handed over and counts it. Safe to call from the event thread and the bridge's loop at once.
class CBridgeBuffer {
 public:
  CBridgeBuffer(size_t capacity, size_t inFlight);
  /// Appends; when full, the oldest message never handed to the client goes first, counted.
  void push(std::string topic, std::string payload);
  /// Appends the line that tells of n drops, made by payloadFor(count, total), total being the drops told
  /// by it and every line before. It pushes nothing out and is never dropped itself: either would lose a
  /// count or need a line of its own. While an earlier such line still waits, never handed to the client,
  /// that one is made again to tell the sum, so they cannot pile up.
  void tellDrops(std::string topic, uint64_t n, const std::function<std::string(uint64_t, uint64_t)>& payloadFor);
  /// The next messages to hand to the client (at most the room left in flight); call handed() for each.
  std::vector<CQueuedMessage> takeToSend();
  /// Records the client's id of a message taken; mid 0 (the client refused it) puts it back, unsent.
  void handed(uint64_t serial, int mid);
  /// The broker acknowledged the message of that id.
  void acknowledged(int mid);
  /// The connection was lost: every message handed and not acknowledged is to be sent again.
  void connectionLost();
  /// Messages dropped since the last call (and so not yet told), and since the start.
  uint64_t takeUntoldDrops();
  uint64_t dropped() const;
  size_t size() const;
  size_t inFlightCount() const;
  size_t capacity() const { return cap; }

 private:
  struct CEntry {
    CQueuedMessage m;
    bool acked = false;
    bool handedOnce = false;  // it may have reached the broker, so its count is told already
    uint64_t tells = 0;       // the drops this line tells of; 0 for every other message
  };
  void popAcknowledged();
  mutable std::mutex mutex;
  std::deque<CEntry> entries;
  uint64_t serials = 0;
  size_t cap, maxInFlight;
  size_t flying = 0;
  uint64_t droppedTotal = 0, untold = 0, told = 0;
};

/// The reconnection delay: from first, doubling after each failed attempt up to max, with up to a fifth
/// taken off at random (from seed) so that a fleet does not reconnect in step after a broker restart.
class CBackoff {
 public:
  CBackoff(uint32_t firstMs, uint32_t maxMs, uint32_t seed);
  /// The delay before the next attempt, and the one after will be longer.
  uint32_t next();
  /// A connection came up: start again from the first delay.
  void reset();

 private:
  uint32_t first, max, current, state;
};

/// A command message checked as cuifctl run checks a script line: a command of the definition file with
/// its arguments typed by the file, or a raw text to the CU.
struct CBridgeCommand {
  std::string id;     // the sender's id, echoed in the result ("" when none given)
  bool hasId = false;
  bool raw = false;
  std::string text;   // raw: the text
  std::optional<CStep> step;  // command: the parsed step
};
/// Reads {"name":"BPSET","args":[120,80]} or {"raw":"BP,120,80#"} (with an optional "id"). False with
/// reason when the message is no such thing; out.id is filled whenever the message had one.
bool parseCommandMessage(const std::string& payload, const CDefinitions& defs, CBridgeCommand& out,
                         std::string& reason);
/// The result payload: ok with the library's command id (0 for a raw text), or not ok with the reason.
std::string resultPayload(const CBridgeCommand& c, bool ok, int32_t cmdId, const std::string& reason, double t,
                          int64_t wallMs);

/// What happened on the broker's connection since the last poll.
struct CBrokerNews {
  bool connected = false;      // the broker accepted the session
  bool refused = false;        // the broker refused it (reason in why)
  bool lost = false;           // the connection ended (reason in why)
  std::string why;
  std::vector<int> acked;      // message ids the broker acknowledged
  std::vector<std::pair<std::string, std::string>> messages;  // (topic, payload) received
};

/// The last will the client registers with each connection.
struct CWill {
  std::string topic, payload;
};

/// An MQTT client as the bridge uses it. One connection at a time; every call on the bridge's thread.
class CBrokerClient {
 public:
  virtual ~CBrokerClient() = default;
  /// Opens a connection (the broker's answer comes through poll). False with err when it cannot start.
  virtual bool connect(const CWill& will, std::string& err) = 0;
  /// Ends the connection politely (the broker drops the will); nothing after it.
  virtual void disconnect() = 0;
  /// Hands a message over; its id, acknowledged later through poll for QoS 1. False with err.
  virtual bool publish(const std::string& topic, const std::string& payload, int qos, bool retain, int& mid,
                       std::string& err) = 0;
  virtual bool subscribe(const std::string& topic, int qos, std::string& err) = 0;
  /// Runs the connection for up to ms and tells what happened.
  virtual void poll(int ms, CBrokerNews& news) = 0;
};

/// How a command reaches the CU: through the library in cuifctl, a fake in the tests.
class CBridgeHost {
 public:
  virtual ~CBridgeHost() = default;
  /// Sends a parsed command; the library's command id, or -1 with reason.
  virtual int32_t sendCommand(const CStep& s, std::string& reason) = 0;
  /// Sends a raw text; false with reason.
  virtual bool sendText(const std::string& text, std::string& reason) = 0;
};

struct CBridgeSettings {
  std::string unit;
  size_t bufferSize = 10000;
  uint32_t backoffFirstMs = 200;
  uint32_t backoffMaxMs = 5000;
};

/// The bridge: events in, messages out, commands from the broker to the host, reconnection by itself.
class CBridge {
 public:
  using Clock = std::function<double()>;         // session seconds
  using WallClock = std::function<int64_t()>;    // ms since 1970
  using Say = std::function<void(const std::string&)>;  // a line for the tool's standard error
  CBridge(const CBridgeSettings& settings, CBrokerClient& client, CBridgeHost& host, const CDefinitions& defs,
          CUnitState initial, Clock clock, WallClock wall, Say say);

  /// An event delivered by the library (any thread).
  void onEvent(int32_t code, int32_t value, const std::string& name, const std::string& logged);
  /// One turn of the loop: connects when due (nowMs on a steady clock), runs the client for up to ms,
  /// hands over what waits.
  void step(uint64_t nowMs, int ms);
  /// Ends: hands over what waits for up to ms, publishes the stopped state and disconnects.
  void finish(uint64_t nowMs, int ms, const std::function<uint64_t()>& steadyNow);

  bool connected() const { return isConnected; }
  const CBridgeBuffer& buffer() const { return buf; }
  uint64_t eventsSeen() const;

 private:
  void handleNews(CBrokerNews& news);
  void handleCommand(const std::string& payload);
  void publishState();
  void publishDirect(const std::string& topic, const std::string& payload, bool retain);
  void sendWaiting();
  void tellDrops();  // the drops not yet told: said, and a line through the buffer
  void lose(const std::string& why);

  CBridgeSettings settings;
  CUnitTopics topics;
  CBrokerClient& client;
  CBridgeHost& host;
  const CDefinitions& defs;
  Clock clock;
  WallClock wall;
  Say say;
  CBridgeBuffer buf;
  CBackoff backoff;
  mutable std::mutex stateMutex;  // the state and the sequence, written by the event thread
  CUnitState state;
  bool stateChanged = false;
  std::string versionChars;
  bool connecting = false, isConnected = false;
  uint64_t retryAt = 0;
  std::string lastProblem;  // said once until it changes
  static constexpr size_t RECENT_IDS = 256;
  std::deque<std::pair<std::string, std::string>> recentResults;  // (id, result) of the latest commands
};

}  // namespace cuifctl

namespace cuifctl {

/// What a client needs to reach the broker.
struct CBrokerSettings {
  CBrokerAddress address;
  std::string clientId;           // "cuif-" + the unit: the same each run, so the session persists
  bool persistent = true;         // false: a clean session (a viewer that needs no queue kept for it)
  std::string user, password;     // no user: no credentials sent
  std::string cafile;             // TLS: the CA certificates; empty takes the system's
  int keepaliveSeconds = 10;
};

// The client of this build: one file per client library, picked by the build (libmosquitto where it is
// found, else none).
/// Why cuifctl bridge is not in this build, or nullptr when it is.
const char* bridgeUnavailable();
/// A client for the settings, or nullptr with err.
std::unique_ptr<CBrokerClient> makeBrokerClient(const CBrokerSettings& settings, std::string& err);

}  // namespace cuifctl
