// The fleet bridge's core: addresses, payloads, the buffer, the back-off, command checks and the engine.
#include "bridge_core.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "cuif/events.h"

namespace cuifctl {

namespace {

// Turns library events into JSON messages, keeps them until the broker acknowledges them, and
// turns the broker's messages into checked commands. onEvent numbers and buffers messages on the
// event side; step, on the main loop's side, connects, polls, handles the news and hands waiting
// messages to the client. The two sides share the unit's state under stateMutex and the buffer
// under its own mutex, taken in that order when both are needed. State and command results bypass
// the buffer. A lost connection puts unacknowledged messages back to waiting, CBackoff spaces the
// new attempts, and finish drains the buffer at the end.
std::string numberText(double d) {
  char b[40];
  std::snprintf(b, sizeof b, "%.3f", d);
  return b;
}

}  // namespace

bool parseBrokerUrl(const std::string& url, CBrokerAddress& out, std::string& err) {
  CBrokerAddress a;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
    a.port = 1883;
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    a.port = 8883;
    a.tls = true;
  } else {
    err = "\"" + printableText(url) + "\" is no broker address: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/@?# ") != std::string::npos) {
    err = "\"" + printableText(url) + "\": a broker address holds a host and a port only (user and password go in "
          "--user and --password-file)";
    return false;
  }
  size_t colon = rest.rfind(':');
  if (!rest.empty() && rest[0] == '[') {  // [::1]:1883
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      err = "\"" + printableText(url) + "\": an IPv6 address in [ ] has no closing ]";
      return false;
    }
    a.host = rest.substr(1, close - 1);
    // Colons inside the brackets must not count, so the earlier search result is replaced. In
    // [::1]:1884 the ] is at 4 and the port's colon at 5; other text after the ] gives npos and is
    // refused.
    colon = close + 1 < rest.size() && rest[close + 1] == ':' ? close + 1 : std::string::npos;
    if (close + 1 < rest.size() && colon == std::string::npos) {
      err = "\"" + printableText(url) + "\": only a :PORT may follow the ]";
      return false;
    }
  } else {
    a.host = rest.substr(0, colon);
  }
  if (a.host.empty()) {
    err = "\"" + printableText(url) + "\" names no host";
    return false;
  }
  if (colon != std::string::npos) {
    const std::string p = rest.substr(colon + 1);
    int64_t v = 0;
    // Five digits at most keep stol from overflowing. 99999 still parses and fails on the range;
    // an empty port, as in "host:", fails here.
    bool digits = !p.empty() && p.size() <= 5;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    if (digits) v = std::stol(p);
    if (!digits || v < 1 || v > 65535) {
      err = "\"" + printableText(url) + "\": the port must be a number from 1 to 65535";
      return false;
    }
    a.port = static_cast<int>(v);
  }
  out = a;
  return true;
}

// Returns an empty string for a good name, else the rest of a sentence that the caller begins with
// the name. The name becomes one topic level, so the MQTT separator / and the wildcards + and #
// must stay out.
std::string unitNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.size() > 64) return "is longer than 64 characters";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return "holds \"" + printableText(std::string(1, c)) + "\": a unit name is letters, digits, - _ and . only";
  }
  return "";
}

CUnitTopics::CUnitTopics(const std::string& unit)
    : state("cuif/" + unit + "/state"),
      events("cuif/" + unit + "/events"),
      log("cuif/" + unit + "/log"),
      cmd("cuif/" + unit + "/cmd"),
      cmdResult("cuif/" + unit + "/cmd/result") {}

// ---- JSON -------------------------------------------------------------------------------------------

bool parseJsonValue(const std::string& text, CJsonValue& out, std::string& err) {
  return readJson(text, BRIDGE_JSON_TEXTS, out, err);
}

// ---- payloads ---------------------------------------------------------------------------------------

std::string isoTime(int64_t wallMs) {
  const std::time_t secs = static_cast<std::time_t>(wallMs / 1000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char b[80];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(wallMs % 1000));
  return b;
}

namespace {

// Gives two JSON members without braces or outer commas; the callers add those.
std::string stamp(double t, int64_t wallMs) {
  return "\"t\":" + numberText(t) + ",\"time\":" + jsonString(isoTime(wallMs));
}

}  // namespace

// Reads s without locking, so for the shared state the caller must hold stateMutex.
std::string statePayload(const CUnitState& s, double t, int64_t wallMs) {
  return "{\"format\":" + std::to_string(MQTT_FORMAT) + ",\"unit\":" + jsonString(s.unit) +
         ",\"online\":" + (s.online ? "true" : "false") + ",\"link\":" + jsonString(s.link) +
         ",\"since\":" + numberText(s.since) + ",\"version\":" + jsonString(s.version) +
         ",\"model\":" + jsonString(s.model) + ",\"library\":" + jsonString(s.library) +
         ",\"bridge\":" + jsonString(s.bridge) + ",\"events\":" + std::to_string(s.events) +
         ",\"dropped\":" + std::to_string(s.dropped) + "," + stamp(t, wallMs) + "}";
}

// Carries no t or time: the text is fixed when connecting, and the broker sends it later, at a
// moment the bridge cannot know.
std::string willPayload(const std::string& unit) {
  return "{\"format\":" + std::to_string(MQTT_FORMAT) + ",\"unit\":" + jsonString(unit) +
         ",\"online\":false,\"link\":\"unknown\",\"reason\":\"the bridge's connection to the broker ended without "
         "a goodbye (last will)\"}";
}

std::string eventPayload(uint64_t seq, double t, int64_t wallMs, int32_t code, const std::string& name, int32_t value,
                         const std::string& logged) {
  std::string s = "{\"format\":" + std::to_string(MQTT_FORMAT) + ",\"seq\":" + std::to_string(seq) + "," +
                  stamp(t, wallMs) + ",\"code\":" + std::to_string(code) + ",\"name\":" + jsonString(name) +
                  ",\"value\":" + std::to_string(value);
  if (code == EV_ERROR_LOGGED) s += ",\"logged\":" + jsonString(logged);
  return s + "}";
}

// A dropped count of 0 marks a line of the library; any other count marks the bridge's own note
// and adds the count and the running total.
std::string logPayload(double t, int64_t wallMs, const std::string& line, uint64_t dropped, uint64_t total) {
  std::string s = "{\"format\":" + std::to_string(MQTT_FORMAT) + "," + stamp(t, wallMs) +
                  ",\"source\":" + (dropped ? "\"bridge\"" : "\"library\"") + ",\"line\":" + jsonString(line);
  if (dropped) s += ",\"dropped\":" + std::to_string(dropped) + ",\"total\":" + std::to_string(total);
  return s + "}";
}

std::string droppedLine(uint64_t count, uint64_t capacity) {
  return "the bridge's buffer of " + std::to_string(capacity) + " messages was full: the " + std::to_string(count) +
         " oldest were dropped (their events' sequence numbers are missing)";
}

// ---- buffer -----------------------------------------------------------------------------------------

CBridgeBuffer::CBridgeBuffer(size_t capacity, size_t inFlight)
    : cap(capacity < 2 ? 2 : capacity), maxInFlight(inFlight < 1 ? 1 : inFlight) {
  // At least one message is never in flight, so a full buffer always has one it may drop.
  if (maxInFlight >= cap) maxInFlight = cap - 1;
}

// An entry's mid tells where it stands: 0 waiting, -1 taken by takeToSend but not yet confirmed by
// handed, above 0 published under that packet id. A full buffer gives up its oldest droppable
// entry: with a capacity of 3, entry 1 in flight and 2 and 3 waiting, pushing 4 erases 2.
void CBridgeBuffer::push(std::string topic, std::string payload) {
  std::lock_guard<std::mutex> lock(mutex);
  if (entries.size() >= cap) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // Never one handed over before a loss: the broker may have it already, and a count must only tell
      // of what is certainly missing.
      if (it->m.mid == 0 && !it->acked && !it->handedOnce && it->tells == 0) {
        entries.erase(it);
        ++droppedTotal;
        ++untold;
        break;
      }
    }
  }
  entries.push_back({{std::move(topic), std::move(payload), 0, ++serials}});
}

// Adds n to a note that still waits, or queues a new one, so a long overload does not pile up
// notes. A waiting note of 3 becomes 5 after 2 more drops; once handed over it stays as it was,
// and later drops get a note of their own.
void CBridgeBuffer::tellDrops(std::string topic, uint64_t n,
                              const std::function<std::string(uint64_t, uint64_t)>& payloadFor) {
  // payloadFor is called with this mutex held, so it must not call a member that locks it again:
  // std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex);
  told += n;
  for (auto& e : entries) {
    if (e.tells > 0 && e.m.mid == 0 && !e.handedOnce) {
      e.tells += n;
      e.m.payload = payloadFor(e.tells, told);
      return;
    }
  }
  // A note goes in without the capacity test, and its tells above 0 keeps push from dropping it,
  // which would lose the count.
  CEntry e{{std::move(topic), payloadFor(n, told), 0, ++serials}};
  e.tells = n;
  entries.push_back(std::move(e));
}

// Returns copies, so the caller publishes without the lock while events are still being pushed.
// Each message returned needs a call of handed, or connectionLost when publishing stops, else its
// place in flight stays taken.
std::vector<CQueuedMessage> CBridgeBuffer::takeToSend() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<CQueuedMessage> out;
  for (size_t k = 0; k < entries.size() && flying < maxInFlight; ++k) {
    if (entries[k].m.mid != 0 || entries[k].acked) continue;
    // Marked as being handed over, so that a drop on the event thread passes it by.
    entries[k].m.mid = -1;
    entries[k].handedOnce = true;
    ++flying;
    out.push_back(entries[k].m);
  }
  return out;
}

// Looks the entry up by serial, not by position, because a drop may have shifted the positions
// since takeToSend.
void CBridgeBuffer::handed(uint64_t serial, int mid) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& e : entries) {
    if (e.m.serial != serial) continue;
    // Any mid but -1 means the entry is no longer being handed over, for instance after
    // connectionLost, so a late id must not be stored.
    if (e.m.mid != -1) return;
    if (mid > 0) {
      e.m.mid = mid;
    } else {
      e.m.mid = 0;
      --flying;
    }
    return;
  }
}

// Acknowledgements may come out of order: of ids 5, 6 and 7, an answer to 6 only marks its entry,
// and the answer to 5 then removes both. Messages sent by publishDirect are not in the buffer, so
// their answers change nothing here.
void CBridgeBuffer::acknowledged(int mid) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& e : entries) {
    // mid > 0 keeps the markers 0 and -1 from matching, and !acked passes by an answered entry
    // whose id has been used again.
    if (mid > 0 && e.m.mid == mid && !e.acked) {
      e.acked = true;
      --flying;
      break;
    }
  }
  popAcknowledged();
}

// The caller must hold the mutex.
void CBridgeBuffer::popAcknowledged() {
  while (!entries.empty() && entries.front().acked) entries.pop_front();
}

// Puts unacknowledged entries back to waiting in their old order. They are sent again and the
// broker may see one twice, which QoS 1 allows; acknowledged ones keep their mark and are not
// resent.
void CBridgeBuffer::connectionLost() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& e : entries) {
    if (!e.acked) e.m.mid = 0;
  }
  flying = 0;
}

// Reading and zeroing under one lock gives each drop to one note only, even while push is counting
// more.
uint64_t CBridgeBuffer::takeUntoldDrops() {
  std::lock_guard<std::mutex> lock(mutex);
  const uint64_t n = untold;
  untold = 0;
  return n;
}

uint64_t CBridgeBuffer::dropped() const {
  std::lock_guard<std::mutex> lock(mutex);
  return droppedTotal;
}

// Includes acknowledged entries held behind an older unanswered one, so 0 means nothing is waiting
// or unanswered.
size_t CBridgeBuffer::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries.size();
}

size_t CBridgeBuffer::inFlightCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return flying;
}

// ---- back-off ---------------------------------------------------------------------------------------

CBackoff::CBackoff(uint32_t firstMs, uint32_t maxMs, uint32_t seed)
    : first(firstMs < 1 ? 1 : firstMs), max(maxMs < first ? first : maxMs), current(first), state(seed | 1) {}

// Returns the current wait less a pseudo-random cut of up to a fifth, then doubles the wait up to
// max. With first 200 and max 5000 the waits before the cut are 200, 400, 800, 1600, 3200 and then
// 5000; the first comes out between 160 and 200.
uint32_t CBackoff::next() {
  // xorshift32: enough to spread a fleet's attempts, and the same for the same seed.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  const uint32_t cut = current / 5 == 0 ? 0 : state % (current / 5 + 1);
  const uint32_t delay = current - cut;
  // Comparing with max / 2 before doubling keeps current * 2 from overflowing.
  current = current > max / 2 ? max : current * 2;
  return delay;
}

void CBackoff::reset() { current = first; }

// ---- commands ---------------------------------------------------------------------------------------

namespace {

/// A word as the script reader reads it back: quoted, with \" and \\ escaped.
std::string quotedWord(const std::string& w) {
  // Quoting keeps a value with spaces one word, and escaping keeps a quote inside it from ending
  // the word early: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : w) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Returns false with reason filled when the message is refused. The id is read before the other
// members are checked, so a refusal can still carry it back. On success either raw and text are
// set, or step is.
bool parseCommandMessage(const std::string& payload, const CDefinitions& defs, CBridgeCommand& out,
                         std::string& reason) {
  out = CBridgeCommand();
  CJsonValue v;
  std::string err;
  if (!parseJsonValue(payload, v, err)) {
    reason = "the message is not JSON: " + err;
    return false;
  }
  if (v.kind != CJsonValue::Object) {
    reason = "the message is not a JSON object";
    return false;
  }
  if (const CJsonValue* id = v.find("id")) {
    if (id->kind == CJsonValue::String || id->kind == CJsonValue::Number) {
      // The id is kept as text whatever its kind, and resultPayload writes it as a JSON string: an
      // id of 7 comes back as "7".
      out.id = id->text;
      out.hasId = true;
      if (id->kind == CJsonValue::Number) out.id = id->text;
    } else {
      reason = "\"id\" must be a string or a number";
      return false;
    }
  }
  // Unknown members are refused, not passed over, so a misspelt "args" does not send the command
  // without its arguments.
  for (const auto& [k, ignored] : v.members) {
    if (k != "id" && k != "name" && k != "args" && k != "raw") {
      reason = "unknown member \"" + printableText(k) + "\" (a command has name and args, or raw)";
      return false;
    }
  }
  const CJsonValue* name = v.find("name");
  const CJsonValue* args = v.find("args");
  const CJsonValue* raw = v.find("raw");
  if (raw != nullptr) {
    if (name != nullptr || args != nullptr) {
      reason = "a message has either raw or name and args, not both";
      return false;
    }
    if (raw->kind != CJsonValue::String) {
      reason = "\"raw\" must be a string";
      return false;
    }
    const std::string problem = rawTextProblem(raw->text);
    if (!problem.empty()) {
      reason = "raw: \"" + printableText(raw->text) + "\" " + problem;
      return false;
    }
    out.raw = true;
    out.text = raw->text;
    return true;
  }
  if (name == nullptr) {
    reason = "the message has neither \"name\" nor \"raw\"";
    return false;
  }
  if (name->kind != CJsonValue::String || name->text.empty()) {
    reason = "\"name\" must be a non-empty string";
    return false;
  }
  if (args != nullptr && args->kind != CJsonValue::Array) {
    reason = "\"args\" must be an array";
    return false;
  }
  // Typed as a script line is: the same reader, so the bridge takes exactly what cuifctl run takes.
  std::string line = quotedWord(name->text);
  // {"name":"BPSET","args":[120,80]} becomes the line "BPSET" 120 80. Missing args and an empty
  // array both leave the name alone.
  if (args != nullptr) {
    for (const CJsonValue& a : args->items) {
      switch (a.kind) {
        case CJsonValue::Number: line += " " + a.text; break;
        case CJsonValue::String: line += " " + quotedWord(a.text); break;
        case CJsonValue::Bool: line += a.boolean ? " true" : " false"; break;
        default:
          reason = "each argument must be a number, a string or a bool";
          return false;
      }
    }
  }
  // parseStep can succeed without giving a step, so both are tested; err may then be empty and a
  // general reason stands in.
  std::optional<CStep> step;
  if (!parseStep(line, 1, defs, step, err) || !step) {
    reason = err.empty() ? "not a command" : err;
    return false;
  }
  if (step->kind != CStep::Command) {
    reason = "\"" + printableText(name->text) + "\" is no command of the definition file" +
             (step->kind == CStep::Method ? " (it is a method of the older interface, which the bridge does not call)"
                                          : " (it is a statement of cuifctl's scripts)");
    return false;
  }
  out.step = std::move(step);
  return true;
}

// A failure carries its reason but neither name nor raw, as parsing may have stopped before either
// was known.
std::string resultPayload(const CBridgeCommand& c, bool ok, int32_t cmdId, const std::string& reason, double t,
                          int64_t wallMs) {
  std::string s = "{\"format\":" + std::to_string(MQTT_FORMAT) + ",";
  if (c.hasId) s += "\"id\":" + jsonString(c.id) + ",";
  s += "\"ok\":" + std::string(ok ? "true" : "false");
  if (ok && c.raw) s += ",\"raw\":" + jsonString(c.text);
  if (ok && !c.raw && c.step) s += ",\"name\":" + jsonString(c.step->name) + ",\"cmdId\":" + std::to_string(cmdId);
  if (!ok) s += ",\"reason\":" + jsonString(reason);
  return s + "," + stamp(t, wallMs) + "}";
}

// ---- the engine -------------------------------------------------------------------------------------

namespace {

/// Acknowledged messages in flight at once: enough to keep a loopback or LAN link busy, few enough that
/// a loss resends little.
constexpr size_t IN_FLIGHT = 64;

// The same unit name gives the same series of waits after each start. The unsigned multiplication
// wraps at 32 bits, as the hash needs.
uint32_t seedOf(const std::string& unit) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : unit) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

CBridge::CBridge(const CBridgeSettings& s, CBrokerClient& c, CBridgeHost& h, const CDefinitions& d, CUnitState initial,
                 Clock cl, WallClock w, Say sy)
    : settings(s),
      topics(s.unit),
      client(c),
      host(h),
      defs(d),
      clock(std::move(cl)),
      wall(std::move(w)),
      say(std::move(sy)),
      buf(s.bufferSize, IN_FLIGHT),
      backoff(s.backoffFirstMs, s.backoffMaxMs, seedOf(s.unit)),
      state(std::move(initial)) {}

uint64_t CBridge::eventsSeen() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state.events;
}

// Touches the state and the buffer but never the client, so the event side does not wait for the
// network.
void CBridge::onEvent(int32_t code, int32_t value, const std::string& name, const std::string& logged) {
  const double t = clock();
  const int64_t w = wall();
  std::lock_guard<std::mutex> lock(stateMutex);
  const uint64_t seq = ++state.events;
  // The push happens under the state's lock, so the buffer holds events in their sequence's order.
  buf.push(topics.events, eventPayload(seq, t, w, code, name, value, logged));
  if (code == EV_ERROR_LOGGED) buf.push(topics.log, logPayload(t, w, logged));
  if (code == EV_LINK_UP && value == 0) {
    state.link = "up";
    state.since = t;
    stateChanged = true;
  } else if (code == EV_LINK_LOST) {
    state.link = "lost";
    state.since = t;
    stateChanged = true;
  }
  // A version reply: its characters, then the heartbeat event that ends it.
  if (code == EV_CONTACT && value != 0) {
    // Contact values 49, 46 and 50 followed by a heartbeat make the version "1.2". A contact of 0
    // neither adds a character nor clears those collected.
    versionChars += static_cast<char>(static_cast<uint8_t>(value));
  } else if (code == EV_HEARTBEAT) {
    // A heartbeat with nothing collected must not blank the known version.
    if (!versionChars.empty() && versionChars != state.version) {
      state.version = versionChars;
      stateChanged = true;
    }
    versionChars.clear();
  } else if (code != EV_VERSION_END && code != EV_CONTACT) {
    // Another event in between breaks the reply off, so its characters are not joined to those of
    // a later one.
    versionChars.clear();
  }
}

// Goes past the buffer, so the message is not sent again after a loss. A failed publish counts as
// a lost connection: isConnected may be false on return.
void CBridge::publishDirect(const std::string& topic, const std::string& payload, bool retain) {
  int mid = 0;
  std::string err;
  if (!client.publish(topic, payload, 1, retain, mid, err)) lose("cannot publish on " + topic + ": " + err);
}

void CBridge::publishState() {
  std::string payload;
  {
    // The lock ends before publishing, so events are not held up by the client. stateChanged is
    // cleared together with the snapshot; a later change sets it again and goes out on a later
    // step.
    std::lock_guard<std::mutex> lock(stateMutex);
    state.dropped = buf.dropped();
    payload = statePayload(state, clock(), wall());
    stateChanged = false;
  }
  publishDirect(topics.state, payload, true);
}

// Brings the flags and the buffer back to the unconnected state. A problem that repeats is said
// once, so a broker that stays away does not give a line for each attempt.
void CBridge::lose(const std::string& why) {
  if (isConnected || connecting) client.disconnect();
  isConnected = false;
  connecting = false;
  buf.connectionLost();
  if (why != lastProblem) say(why);
  lastProblem = why;
}

// One turn of the loop: wait or connect, poll, handle the news, then send. isConnected, connecting
// and retryAt have no lock, so step and finish belong on one thread. nowMs must come from one
// clock across calls, as retryAt is kept between them.
void CBridge::step(uint64_t nowMs, int ms) {
  if (!isConnected && !connecting) {
    if (nowMs < retryAt) {
      // Waiting for the next attempt: the turn takes its time, so the loop does not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(static_cast<uint64_t>(ms), retryAt - nowMs)));
      return;
    }
    std::string err;
    CWill will{topics.state, willPayload(settings.unit)};
    // A true result means only that the attempt has begun; handleNews sets isConnected once the
    // broker has answered.
    if (client.connect(will, err)) {
      connecting = true;
    } else {
      retryAt = nowMs + backoff.next();
      if (err != lastProblem) say(err);
      lastProblem = err;
      return;
    }
  }
  CBrokerNews news;
  client.poll(ms, news);
  handleNews(news);
  // handleNews has given the connection up; setting the wait here makes a refusal or a loss back
  // off as a failed connect call does.
  if (!isConnected && !connecting) {
    retryAt = nowMs + backoff.next();
    return;
  }
  if (!isConnected) return;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    changed = stateChanged;
  }
  if (changed) publishState();
  // Tested again because publishState can itself lose the connection.
  if (isConnected) sendWaiting();
}

void CBridge::handleNews(CBrokerNews& news) {
  // Acknowledgements go first: if a loss in the same news were handled before them, connectionLost
  // would zero the ids and confirmed messages would be sent again.
  for (int mid : news.acked) buf.acknowledged(mid);
  if (news.refused) {
    lose("the broker refused the connection: " + news.why);
    return;
  }
  if (news.connected && connecting) {
    connecting = false;
    isConnected = true;
    // Reset when the broker accepts, not when an attempt begins, so repeated refusals keep
    // lengthening the wait.
    backoff.reset();
    if (!lastProblem.empty()) say("connected to the broker again");
    lastProblem.clear();
    std::string err;
    if (!client.subscribe(topics.cmd, 1, err)) {
      lose("cannot subscribe to " + topics.cmd + ": " + err);
      return;
    }
    // Published on every connection, changed or not, since the last will may have replaced the
    // state while the bridge was away.
    publishState();
    // Told after the reconnection, through the buffer so that it too waits for the broker's answer.
    tellDrops();
  }
  if (isConnected) {
    for (auto& [topic, payload] : news.messages) {
      if (topic == topics.cmd) handleCommand(payload);
    }
  }
  // A connection that ends before the broker answered was never up, so it was not lost: an address that
  // did not answer is told as when the connect call says so at once, anything else (TLS) as a failure.
  if (news.lost) {
    if (isConnected) lose("the connection to the broker was lost: " + news.why);
    else if (news.why.rfind("cannot reach the broker", 0) == 0) lose(news.why);
    else lose("the connection to the broker failed: " + news.why);
  }
}

void CBridge::handleCommand(const std::string& payload) {
  CBridgeCommand c;
  std::string reason;
  bool ok = parseCommandMessage(payload, defs, c, reason);
  // QoS 1 may deliver a message again after a reconnection: a command whose id was seen lately is
  // answered as before and never reaches the CU twice.
  if (c.hasId) {
    // Matching is by id alone: a different command under a remembered id gets the old result, and
    // so does a retry of a refused one. A sender needs a new id for each new command.
    for (const auto& [id, result] : recentResults) {
      if (id == c.id) {
        publishDirect(topics.cmdResult, result, false);
        return;
      }
    }
  }
  // After a failed parse neither branch runs, and reason keeps the parser's text.
  int32_t cmdId = 0;
  if (ok && c.raw) {
    ok = host.sendText(c.text, reason);
  } else if (ok) {
    cmdId = host.sendCommand(*c.step, reason);
    ok = cmdId != -1;
  }
  const std::string result = resultPayload(c, ok, cmdId, reason, clock(), wall());
  if (c.hasId) {
    // Remembered before publishing, so a redelivery is recognised even if this publish fails. At
    // most RECENT_IDS results are kept and the oldest leaves first; commands without an id are not
    // remembered.
    recentResults.emplace_back(c.id, result);
    if (recentResults.size() > RECENT_IDS) recentResults.pop_front();
  }
  publishDirect(topics.cmdResult, result, false);
}

void CBridge::tellDrops() {
  const uint64_t n = buf.takeUntoldDrops();
  if (n == 0) return;
  say(droppedLine(n, buf.capacity()));
  const double t = clock();
  const int64_t w = wall();
  // Read beforehand, so the callback, which runs under the buffer's lock, does not touch buf.
  const size_t capacity = buf.capacity();
  buf.tellDrops(topics.log, n, [&](uint64_t count, uint64_t total) {
    return logPayload(t, w, droppedLine(count, capacity), count, total);
  });
}

void CBridge::sendWaiting() {
  // Drops told while connected (the broker slower than the CU) go out at once.
  tellDrops();
  std::vector<CQueuedMessage> out = buf.takeToSend();
  for (size_t k = 0; k < out.size(); ++k) {
    int mid = 0;
    std::string err;
    if (!client.publish(out[k].topic, out[k].payload, 1, false, mid, err)) {
      // Through connectionLost this puts the failed message and those not yet tried back to
      // waiting.
      lose("cannot publish on " + out[k].topic + ": " + err);
      return;
    }
    buf.handed(out[k].serial, mid);
  }
}

// Call it after the last event, else the buffer may keep filling. steadyNow must read the clock
// that nowMs came from.
void CBridge::finish(uint64_t nowMs, int ms, const std::function<uint64_t()>& steadyNow) {
  const uint64_t end = nowMs + static_cast<uint64_t>(ms);
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    state.online = false;
    state.link = "stopped";
    state.since = clock();
    stateChanged = true;
  }
  // Everything waiting, acknowledged, then the stopped state: bounded by ms. With the broker away there is
  // nobody to hand anything to, and the end does not wait for it.
  bool tried = false;
  // tried lets one step run even without a connection, in case an attempt is due; if that leaves
  // no attempt under way, the loop ends. The time is tested between steps only, so the last step
  // may run past the limit.
  for (uint64_t now = nowMs; now < end && (isConnected || connecting || !tried); now = steadyNow()) {
    tried = true;
    step(now, 20);
    if (isConnected && buf.size() == 0) break;
  }
  if (isConnected) {
    publishState();
    CBrokerNews news;
    client.poll(50, news);  // let the state's packet leave before the goodbye
    client.disconnect();
    isConnected = false;
  } else {
    if (connecting) client.disconnect();
    connecting = false;
  }
  if (const size_t left = buf.size()) {
    say(std::to_string(left) + (left == 1 ? " message" : " messages") + " could not be handed to the broker before the end");
  }
}

}  // namespace cuifctl
