// The fleet view's model and what it renders.
#include "fleet_core.h"

#include "bridge_core.h"

namespace cuifctl {

namespace {

/// "cuif/NAME/KIND" split, for KIND state, events or log; false for any other topic.
bool unitTopic(const std::string& topic, std::string& unit, std::string& kind) {
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  if (topic.rfind("cuif/", 0) != 0) return false;
  // 5 is the length of "cuif/". In "cuif/a1/state" the slash is found at 7, giving unit "a1" and
  // kind "state"; "cuif/a/b/state" gives kind "b/state" and is refused below.
  const size_t slash = topic.find('/', 5);
  if (slash == std::string::npos) return false;
  unit = topic.substr(5, slash - 5);
  kind = topic.substr(slash + 1);
  // unit and kind are already overwritten when this returns false, so callers must look at the
  // result first. json() writes the unit name without escaping and relies on this name check.
  return unitNameProblem(unit).empty() && (kind == "state" || kind == "events" || kind == "log");
}

// Flattens a scalar member to text for a table cell. A missing member, null, an array or an object
// all become "", which the pages show as an empty cell or leave out.
std::string member(const CJsonValue& v, const char* name) {
  const CJsonValue* m = v.find(name);
  if (m == nullptr) return "";
  switch (m->kind) {
    case CJsonValue::String: return m->text;
    case CJsonValue::Number: return m->text;
    case CJsonValue::Bool: return m->boolean ? "true" : "false";
    default: return "";
  }
}

// The parse result is dropped on purpose of display: onMessage keeps only payloads that parsed as
// objects, so the text that can fail here is the empty state of a unit heard only through events
// or log.
CJsonValue parsed(const std::string& payload) {
  CJsonValue v;
  std::string err;
  parseJsonValue(payload, v, err);
  return v;
}

const char* const STYLE =
    "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}td,th{border:1px solid #ccc;"
    "padding:.3em .6em;text-align:left}th{background:#eee}.off{color:#a00}.on{color:#070}</style>";

}  // namespace

// Works character by character in one pass, so the ampersands it adds are not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Both quote characters are covered, so the result also fits
// inside attribute values.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Files a payload under its unit as raw text; json() later splices that text in and the HTML pages
// parse it again. Parsing comes before the lock, so a long payload does not hold up readers.
void CFleet::onMessage(const std::string& topic, const std::string& payload) {
  std::string unit, kind;
  if (!unitTopic(topic, unit, kind)) return;
  CJsonValue v;
  std::string err;
  const bool object = parseJsonValue(payload, v, err) && v.kind == CJsonValue::Object;
  std::lock_guard<std::mutex> lock(mutex);
  // At UNITS_MAX a new unit is refused, but known ones keep updating. This must precede
  // units[unit] below, which would create the entry. Topics that unitTopic refuses are not counted
  // as ignored.
  if (!object || (units.find(unit) == units.end() && units.size() >= UNITS_MAX)) {
    ++ignored;
    return;
  }
  CUnit& u = units[unit];
  if (kind == "state") {
    // Only the latest state is kept, whereas events and log lines accumulate.
    u.state = payload;
    return;
  }
  std::deque<std::string>& kept = kind == "events" ? u.events : u.log;
  kept.push_back(payload);
  // Each call adds one entry, so removing one from the front is enough to hold the limit; the
  // oldest goes first.
  if (kept.size() > (kind == "events" ? EVENTS_KEPT : LOG_KEPT)) kept.pop_front();
}

size_t CFleet::unitCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return units.size();
}

// Payloads go in unquoted, which yields valid JSON only because onMessage admits nothing but
// objects. A unit "a" with state {"online":true} and nothing else gives
// {"unit":"a","state":{"online":true},"events":[],"log":[]}.
std::string CFleet::json() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::string s = "{\"format\":1,\"units\":[";
  bool firstUnit = true;
  for (const auto& [name, u] : units) {
    s += std::string(firstUnit ? "" : ",") + "{\"unit\":\"" + name + "\",\"state\":" + (u.state.empty() ? "null" : u.state);
    firstUnit = false;
    for (const auto* list : {&u.events, &u.log}) {
      // Comparing addresses tells which of the two lists this round writes.
      s += list == &u.events ? ",\"events\":[" : ",\"log\":[";
      for (size_t k = 0; k < list->size(); ++k) s += (k ? "," : "") + (*list)[k];
      s += "]";
    }
    s += "}";
  }
  return s + "],\"ignored\":" + std::to_string(ignored) + "}";
}

std::string CFleet::overviewHtml(const std::string& unitLink, const std::string& linkSuffix) const {
  std::lock_guard<std::mutex> lock(mutex);
  std::string s = "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
                  "<title>cuif fleet</title>" + std::string(STYLE) + "</head><body><h1>cuif fleet</h1><p>" +
                  std::to_string(units.size()) + (units.size() == 1 ? " unit" : " units") +
                  " known to the broker</p><table><tr><th>unit</th><th>online</th><th>link</th><th>CU version</th>"
                  "<th>model</th><th>events</th><th>latest event</th><th>latest log line</th></tr>";
  for (const auto& [name, u] : units) {
    const CJsonValue st = parsed(u.state);
    // A unit that has sent no state yet has no such member and is shown as offline.
    const bool online = member(st, "online") == "true";
    std::string latest;
    if (!u.events.empty()) {
      // New entries are pushed at the back, so back() is the last one received, whatever its seq
      // says.
      const CJsonValue e = parsed(u.events.back());
      latest = member(e, "name") + " " + member(e, "value") + " (seq " + member(e, "seq") + ")";
    }
    const std::string logLine = u.log.empty() ? "" : member(parsed(u.log.back()), "line");
    s += "<tr><td><a href=\"" + htmlEscape(unitLink + name + linkSuffix) + "\">" + htmlEscape(name) + "</a></td>" +
         "<td class=\"" + (online ? "on\">online" : "off\">offline") + "</td><td>" + htmlEscape(member(st, "link")) +
         "</td><td>" + htmlEscape(member(st, "version")) + "</td><td>" + htmlEscape(member(st, "model")) + "</td><td>" +
         htmlEscape(member(st, "events")) + "</td><td>" + htmlEscape(latest) + "</td><td>" + htmlEscape(logLine) +
         "</td></tr>";
  }
  return s + "</table></body></html>";
}

// Returns "" for a unit not in the map; a known unit's page is never empty, so callers can tell
// the two apart.
std::string CFleet::unitHtml(const std::string& unit, const std::string& backLink) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = units.find(unit);
  if (it == units.end()) return "";
  // This reference points into the map, so it may be used only while the lock is held.
  const CUnit& u = it->second;
  const CJsonValue st = parsed(u.state);
  std::string s = "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
                  "<title>cuif " + htmlEscape(unit) + "</title>" + STYLE + "</head><body><p><a href=\"" +
                  htmlEscape(backLink) + "\">the fleet</a></p><h1>" + htmlEscape(unit) + "</h1><table>";
  for (const char* k : {"online", "link", "since", "version", "model", "library", "bridge", "events", "dropped", "time", "reason"}) {
    const std::string v = member(st, k);
    // Members the state lacks get no row, but a false Bool does, since member() returns "false"
    // for it.
    if (!v.empty()) s += "<tr><th>" + std::string(k) + "</th><td>" + htmlEscape(v) + "</td></tr>";
  }
  s += "</table><h2>latest events</h2><table><tr><th>seq</th><th>t</th><th>code</th><th>name</th><th>value</th></tr>";
  // Runs backwards to put the newest entry at the top, as does the log table below.
  for (auto e = u.events.rbegin(); e != u.events.rend(); ++e) {
    const CJsonValue v = parsed(*e);
    s += "<tr><td>" + htmlEscape(member(v, "seq")) + "</td><td>" + htmlEscape(member(v, "t")) + "</td><td>" +
         htmlEscape(member(v, "code")) + "</td><td>" + htmlEscape(member(v, "name")) + "</td><td>" +
         htmlEscape(member(v, "value")) + "</td></tr>";
  }
  s += "</table><h2>errors and log lines</h2><table><tr><th>time</th><th>line</th></tr>";
  for (auto l = u.log.rbegin(); l != u.log.rend(); ++l) {
    const CJsonValue v = parsed(*l);
    s += "<tr><td>" + htmlEscape(member(v, "time")) + "</td><td>" + htmlEscape(member(v, "line")) + "</td></tr>";
  }
  return s + "</table></body></html>";
}

}  // namespace cuifctl
