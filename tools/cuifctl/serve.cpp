// cuifctl serve: a session, as run starts one, shown and driven from a browser. The page's files are built
// in; the session's events, link state, version, sent texts and message rate are pushed to each page by
// Server-Sent Events through a bounded queue of its own; commands, raw texts and methods come back as
// JSON requests checked as run checks a script line. Every /api/ request needs the session's token.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cuif/events.h"
#include "cuif/impersonator.h"
#include "defs.h"
#include "eventinfo.h"
#include "bridge_core.h"
#include "fleet_core.h"
#include "library.h"
#include "methods.h"
#include "models.h"
#include "script.h"
#include "serve_core.h"
#include "serve_run.h"
#include "session.h"
#include "tracelines.h"
#include "tracing.h"
#include "web/files.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;
using namespace serve;

namespace {

/// One thread per open stream (httplib writes a response on the connection's own thread), and as many
/// again for requests and idle keep-alive connections.
constexpr size_t HTTP_THREADS = STREAM_CLIENTS_MAX + 16;
/// A stream whose reader has taken nothing for this long is closed: its queue has been dropping already.
constexpr int STALLED_WRITE_SECONDS = 10;
/// A comment line now and then, so that a page that went away is noticed on an idle link.
constexpr auto KEEPALIVE = std::chrono::seconds(15);
/// How long a refused call waits for the reason the library logs for it (it arrives within milliseconds).
constexpr int REASON_WAIT_MS = 200;
/// After a loss the library tries to reopen the device every cycle: the page says "reconnecting" once
/// the loss has stood this long.
constexpr double RECONNECTING_AFTER_S = 1.0;

// Three decimals, so 12.34567 becomes "12.346". Callers put it into the JSON bare, as a number.
std::string secondsText(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", t);
  return b;
}

/// The type names the page knows an argument by.
const char* argTypeName(int32_t code) {
  switch (code) {
    case TYPE_INT: return "int";
    case TYPE_DOUBLE: return "double";
    case TYPE_CHAR_STRING: return "string";
    case TYPE_BOOL: return "bool";
    default: return "unknown";
  }
}

/// The running session: the library, its events and trace, and what the page is told.
class CServeSession {
 public:
  // lib and defs are held by reference and must outlive the session. The pump only gets its
  // callback here; start() is a separate step taken once the object is whole, because onEvent uses
  // members declared after pump, such as mutex and linkState.
  CServeSession(CLibrary& lib, const CDefinitions& defs, const std::string& ini)
      : lib(lib), defs(defs), ini(ini), pump(lib, clock, [this](const CEvent& e) { onEvent(e); }), setPressure(defs) {}

  // Both threads capture this, so stop() has to run before the session is destroyed: a std::thread
  // destroyed while still joinable ends the program.
  void start() {
    pump.start();
    traceThread = std::thread([this] { traceLoop(); });
    tickThread = std::thread([this] { tickLoop(); });
  }

  /// Stops the threads and the library; the trace's last lines are kept.
  void stop() {
    // Closing the hub first wakes the streams that wait for a message; whatever the threads
    // publish from here on reaches no page.
    hub.close();
    pump.stop();
    lib.exit();
    // Set only after lib.exit(): traceLoop makes one more full pass once it sees this, and so
    // collects what the library traced while it was shutting down. Set earlier, that pass could
    // end before those lines exist.
    stopping = true;
    if (tickThread.joinable()) tickThread.join();
    if (traceThread.joinable()) traceThread.join();
  }

  // Public because the stream route joins and leaves it, and commandServe closes it ahead of
  // stop().
  CStreamHub hub;
  // Filled on the trace thread and read by the download route on an HTTP thread; the store has a
  // lock of its own.
  CTraceStore trace;

  // The first message of each stream. It gives the session clock's present, the clock that also
  // stamps the "sent" and "rate" messages, so the page can place their "t".
  std::string helloJson() const { return "{\"now\":" + secondsText(clock.now()) + "}"; }

  // What a page needs to draw itself before the stream brings changes. Texts go through
  // jsonString; linkState goes in as it is, being one of four fixed words: starting, up, lost,
  // reconnecting.
  std::string sessionJson() {
    std::string s = "{\"format\":1,\"model\":" + jsonString(defs.targetName.text()) + ",\"definitions\":" + jsonString(ini);
    {
      // These fields are written by the pump, trace and tick threads. The lock ends before the
      // command loop, which reads only the constant definitions.
      std::lock_guard<std::mutex> lock(mutex);
      s += ",\"library\":" + jsonString(libraryVersion) + ",\"cuVersion\":" + jsonString(cuVersion) +
           ",\"link\":{\"state\":\"" + linkState + "\",\"since\":" + secondsText(linkSince) + "}" +
           ",\"setPressure\":" + (setPressureJson.empty() ? "null" : setPressureJson);
    }
    s += ",\"now\":" + secondsText(clock.now()) + ",\"commands\":[";
    bool first = true;
    for (const auto& c : defs.commands) {
      // Commands skipped here are why the comma depends on first and not on an index.
      if (!c.kept) continue;
      // The std::string around the choice is needed: two plain character pointers cannot be joined
      // with +.
      s += std::string(first ? "" : ",") + "{\"name\":" + jsonString(c.name.text()) + ",\"id\":" +
           std::to_string(c.idValue) + ",\"template\":" + jsonString(c.fmt.text()) + ",\"args\":[";
      for (size_t k = 0; k < c.argTypes.size(); ++k) s += std::string(k ? "," : "") + "\"" + argTypeName(c.typeAt(k)) + "\"";
      s += "]}";
      first = false;
    }
    s += "],\"methods\":[";
    first = true;
    // An empty list, and so an empty array, when modelCommands knows no table for the target.
    for (const CMethod* m : modelMethods()) {
      s += std::string(first ? "" : ",") + "{\"name\":" + jsonString(m->name) + ",\"params\":[";
      for (size_t k = 0; k < m->params.size(); ++k) s += std::string(k ? "," : "") + "\"" + paramName(m->params[k]) + "\"";
      s += std::string("],\"flag\":") + (m->hasFlag ? "true" : "false") + "}";
      first = false;
    }
    return s + "]}";
  }

  /// A command already typed: sent with cuif_sendToCU. The status and the answer's JSON.
  int sendCommand(const CStep& s, std::string& answer) {
    // Held through the call and the wait for its reason, so that a second page's command cannot
    // log a line that this one would take for its own. A refused call can therefore hold up the
    // next one by REASON_WAIT_MS.
    std::lock_guard<std::mutex> one(sending);
    const int32_t id = lib.getCmdIdFromString(s.name.c_str());
    // The id has to be known on both sides: the library gives -1 for a name it lacks, and the
    // definition found by the id supplies the argument types used below.
    auto it = defs.byId.find(id);
    if (id == -1 || it == defs.byId.end()) {
      answer = refusalJson("the library knows no command named " + printableText(s.name));
      return 400;
    }
    const CDefCommand& def = defs.commands[it->second];
    // sendToCU takes its arguments as four untyped pointers; def tells argumentPointers which
    // types to set them up for.
    const void* p[4];
    argumentPointers(s, def, p);
    // Taken before the call, since the reason can be logged while the call is still running; a
    // mark taken afterwards could already include it, and the wait would then run out.
    const uint64_t before = loggedMark();
    if (lib.sendToCU(id, p[0], p[1], p[2], p[3]) != 0) {
      answer = "{\"ok\":true,\"id\":" + std::to_string(id) + "}";
      return 200;
    }
    // Empty if nothing was logged in time; the answer then carries the bare return value alone.
    const std::string why = loggedSince(before);
    answer = refusalJson("cuif_sendToCU returned 0" + (why.empty() ? std::string() : ": " + why));
    return 400;
  }

  int sendRaw(const std::string& text, std::string& answer) {
    std::lock_guard<std::mutex> one(sending);
    // sendText is null when the loaded library lacks that export, so this is tested before each
    // use.
    if (lib.sendText == nullptr) {
      answer = refusalJson("the library does not export cuif_sendText (an older build)");
      return 400;
    }
    // Non-zero is success. The text arrives here already checked by rawFromJson; a refusal gets a
    // fixed reason, with no wait for a logged line.
    if (lib.sendText(text.c_str()) != 0) {
      answer = "{\"ok\":true}";
      return 200;
    }
    answer = refusalJson("cuif_sendText returned 0 (no link)");
    return 400;
  }

  int callMethod(const CStep& s, std::string& answer) {
    std::lock_guard<std::mutex> one(sending);
    // Null has two causes, an export that is not there or a get that returned no object, and each
    // has its own message.
    CManikinComImpersonator* obj = lib.getImpersonator ? lib.getImpersonator() : nullptr;
    if (obj == nullptr) {
      answer = refusalJson(lib.getImpersonator ? "the target of " + ini + " selects no model, so there is no impersonator"
                                               : "the library does not export CManikinComImpersonator::get");
      return 400;
    }
    CMethodCall call;
    // As in sendCommand, the mark must precede the call.
    const uint64_t before = loggedMark();
    s.method->call(obj, s.methodArgs.data(), call, lib.freeString);
    // Values of one name (GetLimits' six limits) go together in an array.
    std::map<std::string, std::vector<int64_t>> outputs;
    // The map sorts by name, so the order of first appearance is kept apart. Outputs Min=1, Max=9,
    // Min=2 become {"Min":[1,2],"Max":9}; by the map alone Max would come first.
    std::vector<std::string> order;
    for (const auto& [name, v] : call.outputs) {
      if (outputs.find(name) == outputs.end()) order.push_back(name);
      outputs[name].push_back(v);
    }
    std::string fields = "\"result\":" + std::to_string(call.result);
    // null tells the page that the method has a flag but did not write it, which differs from
    // writing 0.
    if (call.hasFlag) fields += ",\"flag\":" + (call.flagWritten ? std::to_string(call.flag) : std::string("null"));
    fields += ",\"outputs\":{";
    for (size_t i = 0; i < order.size(); ++i) {
      const auto& vs = outputs[order[i]];
      fields += (i ? "," : "") + jsonString(order[i]) + ":";
      // A name with one value gives a bare number, one with several an array; the page has to
      // accept both.
      if (vs.size() == 1) {
        fields += std::to_string(vs[0]);
      } else {
        fields += "[";
        for (size_t k = 0; k < vs.size(); ++k) fields += (k ? "," : "") + std::to_string(vs[k]);
        fields += "]";
      }
    }
    fields += "},\"text\":" + jsonString(call.text);
    // Accepted needs a result of 0 and, for a method with a flag, that the flag was written and
    // equals VARIANT_TRUE. A result of 0 with an unwritten flag is thus refused, with the reason
    // "flag not VARIANT_TRUE".
    const bool accepted = call.result == 0 && (!call.hasFlag || (call.flagWritten && call.flag == VARIANT_TRUE));
    if (accepted) {
      answer = "{\"ok\":true," + fields + "}";
      return 200;
    }
    // A line logged by the library is preferred; unboundReason is asked only when the wait brought
    // none.
    std::string why = loggedSince(before);
    if (why.empty()) why = unboundReason(defs, s.name);
    // A non-zero result is named ahead of the flag: result 5 with nothing further known gives just
    // "result 5". The refusal still carries all fields, so the page can show outputs and text.
    const std::string reason = (call.result != 0 ? "result " + std::to_string(call.result) : "flag not VARIANT_TRUE") +
                               (why.empty() ? "" : ": " + why);
    answer = "{\"ok\":false,\"reason\":" + jsonString(reason) + "," + fields + "}";
    return 400;
  }

 private:
  /// The methods the model's impersonator implements: those that send one of its commands.
  std::vector<const CMethod*> modelMethods() const {
    // Found by reading the words of each command's sentBy text and keeping the methods whose names
    // are among them.
    std::vector<const CMethod*> out;
    const auto* table = modelCommands(defs.targetName.text());
    if (table == nullptr) return out;
    std::set<std::string> names;
    for (const auto& mc : *table) {
      // "SoundVolume (and SoundOff)", "A, B": every method named in the text.
      std::string word;
      // The loop has no end condition because the closing '\0' must still pass through the else
      // branch to store the last word. "SoundVolume (and SoundOff)" yields SoundVolume, and,
      // SoundOff; a word like "and" drops out below, provided no method bears that name.
      for (const char* c = mc.sentBy;; ++c) {
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) {
          word.push_back(*c);
        } else {
          if (!word.empty()) names.insert(word);
          word.clear();
          if (*c == '\0') break;
        }
      }
    }
    // Walking the full method list, not the set, keeps its order and lists a method once even if
    // several commands name it.
    for (const auto& m : allMethods()) {
      // These pointers refer into what allMethods() returns, so that list must outlast them.
      if (names.count(m.name) != 0) out.push_back(&m);
    }
    return out;
  }

  // Called from the pump's thread and the tick thread. The JSON is built under the lock but
  // published after it, so mutex is never held while the hub takes its own locks. A page that
  // joins later reads the state from sessionJson.
  void setLink(const char* state, double at) {
    std::string json;
    {
      std::lock_guard<std::mutex> lock(mutex);
      linkState = state;
      linkSince = at;
      json = "{\"state\":\"" + linkState + "\",\"since\":" + secondsText(at) + "}";
    }
    hub.publish("link", json);
  }

  /// The version's characters arrive one event each; the page gets the text once it is whole.
  void endVersion() {
    // The usual case: onEvent calls this for every event that is not a version character.
    if (pendingVersion.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      cuVersion = pendingVersion;
    }
    hub.publish("version", "{\"text\":" + jsonString(pendingVersion) + "}");
    // Emptied so that the next run of characters, after a new link for instance, starts a fresh
    // text.
    pendingVersion.clear();
  }

  // On the event pump's thread: formatted once, then only queued to each client.
  void onEvent(const CEvent& e) {
    // Starts at 1 and rises by one per event, so a page can tell from the numbers where events
    // were dropped.
    const uint64_t n = ++seq;
    std::string json = "{\"seq\":" + std::to_string(n) + ",\"t\":" + secondsText(e.t) + ",\"code\":" +
                       std::to_string(e.code) + ",\"name\":" + jsonString(e.name) + ",\"value\":" + std::to_string(e.value);
    if (e.code == EV_ERROR_LOGGED) json += ",\"logged\":" + jsonString(e.logged);
    // The true keeps the event in the hub's history, from which a page that joins later is served.
    hub.publish("event", json + "}", true);
    // Only printable ASCII is gathered. Contacts 0x31, 0x2E, 0x32 build "1.2", and the next event
    // of any other code or value ends the text and publishes it.
    if (e.code == EV_CONTACT && e.value >= 0x20 && e.value < 0x7f) {
      pendingVersion.push_back(static_cast<char>(e.value));
    } else {
      endVersion();
    }
    // A link-up event with a value other than 0 leaves the state as it was.
    if (e.code == EV_LINK_UP && e.value == 0) setLink("up", e.t);
    if (e.code == EV_LINK_LOST) setLink("lost", e.t);
    // Empty lines are not counted: they would end a wait in loggedSince without giving a reason.
    if (e.code == EV_ERROR_LOGGED && !e.logged.empty()) {
      std::lock_guard<std::mutex> lock(mutex);
      // Count and text change under one lock, so a waiter that sees the new count also finds its
      // line.
      ++loggedCount;
      lastLogged = e.logged;
      logged.notify_all();
    }
  }

  uint64_t loggedMark() {
    // A count and not the text, because the same line may be logged twice in a row.
    std::lock_guard<std::mutex> lock(mutex);
    return loggedCount;
  }
  /// The line the library logged after the mark, waiting a little for the pump to bring it: the library
  /// logs a refusal's reason before the call returns.
  std::string loggedSince(uint64_t mark) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns at once if the line has come already: with a mark of 7, a count of 8 ends the wait.
    // The wait releases mutex, which onEvent needs to deliver the line. This must not run on the
    // pump's thread, which would then be waiting for itself. If several lines came, the newest is
    // returned.
    logged.wait_for(lock, std::chrono::milliseconds(REASON_WAIT_MS), [&] { return loggedCount > mark; });
    return loggedCount > mark ? lastLogged : "";
  }

  void traceLoop() {
    std::vector<char> buffer(256 * 1024);
    // Holds the unfinished end of a read until the rest arrives, since a read can stop in the
    // middle of a line.
    std::string partial;
    for (;;) {
      // Read before the draining, not after: when it is true the library has already exited, so
      // the pass below gets everything. Tested afterwards, lines added between the last empty read
      // and the test would be lost.
      const bool last = stopping;
      for (;;) {
        const int32_t got = lib.getTrace(buffer.data(), static_cast<int32_t>(buffer.size()));
        // Nothing more for now; the outer loop pauses and tries again, or ends.
        if (got <= 0) break;
        partial.append(buffer.data(), static_cast<size_t>(got));
        size_t start = 0;
        // Whole lines are handed on and the used part is erased once at the end. "a\nb\nc" gives
        // the lines "a" and "b", start moves from 0 to 2 to 4, and "c" stays in partial.
        for (size_t nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
          traceLine(partial.substr(start, nl - start));
          start = nl + 1;
        }
        partial.erase(0, start);
      }
      if (last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void traceLine(const std::string& line) {
    // Stored before parsing, so the download also holds lines that parseTraceLine refuses.
    trace.add(line);
    CTraceLine l;
    std::string err;
    if (!parseTraceLine(line, l, err)) return;
    if (l.kind == "in") {
      // Only counted here; tickLoop takes the count once a second for the "rate" message.
      ++messagesIn;
    } else if (l.kind == "out") {
      // One report carries several texts, each ended by '#'.
      const std::string text = l.text("text");
      // One time for all texts of the report: the moment this thread handles the line, not a time
      // taken from the line.
      const std::string t = secondsText(clock.now());
      size_t start = 0;
      for (size_t hash = text.find('#'); hash != std::string::npos; hash = text.find('#', start)) {
        // The +1 keeps the '#': "A=1#B=2#" is published as "A=1#" and "B=2#". CSetPressureReader
        // relies on it, as its pattern ends in '#'.
        const std::string one = text.substr(start, hash - start + 1);
        hub.publish("sent", "{\"t\":" + t + ",\"text\":" + jsonString(one) + "}");
        noteSetPressure(t, one);
        start = hash + 1;
      }
    } else if (l.kind == "header") {
      // sessionJson reads the version on HTTP threads.
      std::lock_guard<std::mutex> lock(mutex);
      libraryVersion = l.text("library");
    }
  }

  /// A text that sets the pressure lines: the page is told, and a page that comes later is told too.
  void noteSetPressure(const std::string& t, const std::string& text) {
    int32_t systolic = 0;
    int32_t diastolic = 0;
    // False for texts of other commands, and for each text if the definitions have no usable
    // BPSET.
    if (!setPressure.read(text, systolic, diastolic)) return;
    std::string json;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // n starts at 1 and rises with each setting, so one that a page meets both in the session's
      // JSON and in the stream can be recognised as the same.
      setPressureJson = "{\"n\":" + std::to_string(++setPressureCount) + ",\"t\":" + t + ",\"systolic\":" +
                        std::to_string(systolic) + ",\"diastolic\":" + std::to_string(diastolic) + "}";
      json = setPressureJson;
    }
    // publishState, unlike publish, lets a later page learn the latest setting even after it has
    // left the history.
    hub.publishState("setpressure", json);
  }

  void tickLoop() {
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!stopping) {
      // Short sleeps instead of a whole second, so that the join in stop() does not have to wait
      // long.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() < next) continue;
      // Counted on from the planned time, not from now, so small delays do not add up. After a
      // hold-up of three seconds the ticks owed follow about 20 ms apart.
      next += std::chrono::seconds(1);
      const double now = clock.now();
      // exchange reads and clears in one step: a message counted at that moment falls into the
      // next second instead of being lost.
      hub.publish("rate", "{\"t\":" + secondsText(now) + ",\"in\":" + std::to_string(messagesIn.exchange(0)) + "}");
      bool reconnecting = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Lost at 10.2, a tick at 11.0 finds 0.8 s and waits; the one at 12.0 finds 1.8 s and
        // changes the state. As only "lost" qualifies, the change is published once per loss.
        reconnecting = linkState == "lost" && now - linkSince >= RECONNECTING_AFTER_S;
      }
      // Outside the block above because setLink locks the same mutex, which is not recursive. The
      // state's "since" becomes this tick's time, not that of the loss.
      if (reconnecting) setLink("reconnecting", now);
    }
  }

  CLibrary& lib;
  const CDefinitions& defs;
  const std::string ini;
  // Declared before pump, whose constructor is given it.
  CSessionClock clock;
  CEventPump pump;
  std::thread traceThread;
  std::thread tickThread;
  // Set by stop(), read by the trace and tick threads.
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> seq{0};
  std::atomic<uint64_t> messagesIn{0};
  std::string pendingVersion;  // the event pump's own
  std::mutex sending;          // one call into the library at a time, as a script makes them
  // Guards the link state, the two versions, the pressure setting and the logged line with their
  // counts. sendCommand and callMethod take it while they hold sending, so sending must never be
  // taken with this one held.
  std::mutex mutex;
  std::condition_variable logged;
  std::string linkState = "starting";
  double linkSince = 0;
  std::string cuVersion;
  std::string libraryVersion;
  const CSetPressureReader setPressure;  // the trace thread's
  uint64_t setPressureCount = 0;
  std::string setPressureJson;  // the latest, "" before the first
  uint64_t loggedCount = 0;
  std::string lastLogged;
};

// no-store, because the session's state and a command's answer are true only for the moment they
// were given.
void answerJson(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, "application/json");
}

// Tells an absent header from an empty one. checkApiRequest needs the difference: an empty token
// header is a wrong token, not a reason to look at the query.
std::optional<std::string> headerOf(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// Copies out just what checkApiRequest judges, which keeps those rules free of httplib.
CRequestHead headOf(const httplib::Request& req) {
  CRequestHead h;
  h.method = req.method;
  h.path = req.path;
  h.headerToken = headerOf(req, "X-Cuif-Token");
  if (req.has_param("token")) h.queryToken = req.get_param_value("token");
  h.origin = headerOf(req, "Origin");
  h.host = headerOf(req, "Host");
  h.fetchSite = headerOf(req, "Sec-Fetch-Site");
  h.contentType = headerOf(req, "Content-Type");
  // Without the header contentLength stays unset, which a POST is refused for with 411.
  if (auto length = headerOf(req, "Content-Length")) {
    char* end = nullptr;
    // "12x" stops at the x and an empty value reads no digit; both become UINT64_MAX and so 413. A
    // number too large for the type is returned as the largest one, with the same outcome.
    const unsigned long long n = std::strtoull(length->c_str(), &end, 10);
    // A length that is no number is told as too large: the body is not read.
    h.contentLength = end != length->c_str() && *end == '\0' ? n : UINT64_MAX;
  }
  return h;
}

/// A POST's body as JSON; false with the answer set.
bool bodyJson(const httplib::Request& req, httplib::Response& res, CJson& body) {
  if (req.body.size() > BODY_MAX) {  // its stated length was checked; this is the read one
    answerJson(res, 413, refusalJson("the body is more than " + std::to_string(BODY_MAX) + " bytes"));
    return false;
  }
  std::string err;
  if (parseJson(req.body, body, err)) return true;
  answerJson(res, 400, refusalJson("the body is not JSON: " + err));
  return false;
}

// The handlers keep references to session, defs, token and ending, so these have to live until the
// server has stopped listening.
void routes(httplib::Server& http, CServeSession& session, const CDefinitions& defs, const std::string& token,
            const std::atomic<bool>& ending) {
  // Runs before a route is chosen, so a route added under /api/ is covered without doing anything
  // itself. The page's own files lie outside and load without a token.
  http.set_pre_routing_handler([&token](const httplib::Request& req, httplib::Response& res) {
    if (req.path.compare(0, 5, "/api/") != 0) return httplib::Server::HandlerResponse::Unhandled;
    if (auto refusal = checkApiRequest(headOf(req), token)) {
      answerJson(res, refusal->status, refusalJson(refusal->reason));
      // The body, if any, is not read: the connection cannot carry another request.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled lets httplib go on to the routes below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.Get("/api/session", [&session](const httplib::Request&, httplib::Response& res) {
    answerJson(res, 200, session.sessionJson());
  });
  http.Get("/api/trace", [&session](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // attachment makes the browser save the trace instead of showing it.
    res.set_header("Content-Disposition", "attachment; filename=\"cuif-trace.jsonl\"");
    res.set_content(session.trace.text(), "application/jsonl");
  });
  http.Get("/api/stream", [&session, &ending](const httplib::Request&, httplib::Response& res) {
    // Null when the places are taken or the hub is closed. Each successful join needs its leave,
    // done by the release callback at the end, or the place would stay taken.
    auto client = session.hub.join(session.helloJson());
    if (!client) {
      answerJson(res, 503, refusalJson(std::to_string(STREAM_CLIENTS_MAX) + " stream clients are connected already"));
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // Shared and on the heap, since httplib goes on calling the provider after this handler has
    // returned.
    auto lastWrite = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, lastWrite, &ending](size_t, httplib::DataSink& sink) {
          std::string message;
          // httplib calls the provider repeatedly; waiting up to 100 ms here keeps that from being
          // a busy loop and bounds how late ending is noticed. Returning true without writing
          // means "call again"; a failed write returns false and ends the stream.
          if (client->take(message, 100)) {
            *lastWrite = std::chrono::steady_clock::now();
            return sink.write(message.data(), message.size());
          }
          // take gives false both for a closed client and for an empty queue; here the two are
          // told apart.
          if (client->closed() || ending) {
            sink.done();
            return true;
          }
          if (std::chrono::steady_clock::now() - *lastWrite >= KEEPALIVE) {
            *lastWrite = std::chrono::steady_clock::now();
            // A line that starts with ':' is a comment in an event stream, which the browser
            // skips. 14 is its length with the two line ends.
            return sink.write(": keep-alive\n\n", 14);
          }
          return true;
        },
        [&session, client](bool) { session.hub.leave(client); });
  });
  http.Post("/api/command", [&session, &defs](const httplib::Request& req, httplib::Response& res) {
    CJson body;
    if (!bodyJson(req, res, body)) return;
    CStep step;
    std::string err;
    // Name and arguments are checked against the definitions first, so a malformed request is
    // answered with 400 without calling the library.
    if (!commandFromJson(body, defs, step, err)) return answerJson(res, 400, refusalJson(err));
    std::string answer;
    const int status = session.sendCommand(step, answer);
    answerJson(res, status, answer);
  });
  http.Post("/api/raw", [&session](const httplib::Request& req, httplib::Response& res) {
    CJson body;
    if (!bodyJson(req, res, body)) return;
    std::string text;
    std::string err;
    if (!rawFromJson(body, text, err)) return answerJson(res, 400, refusalJson(err));
    std::string answer;
    const int status = session.sendRaw(text, answer);
    answerJson(res, status, answer);
  });
  http.Post("/api/method", [&session](const httplib::Request& req, httplib::Response& res) {
    CJson body;
    if (!bodyJson(req, res, body)) return;
    CStep step;
    std::string err;
    // Takes no definitions, since a method is looked up by its own name and not in the file.
    if (!methodFromJson(body, step, err)) return answerJson(res, 400, refusalJson(err));
    std::string answer;
    const int status = session.callMethod(step, answer);
    answerJson(res, status, answer);
  });
  // Everything else is a built-in file or nothing: no path reaches the file system.
  http.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    // httplib tries the routes in the order they were added, so this one must stay last; only
    // /api/ paths that no GET route above matched get here.
    if (req.path.compare(0, 5, "/api/") == 0) return answerJson(res, 404, refusalJson("no such request"));
    const web::CFile* f = web::findFile(req.path);
    if (f == nullptr) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    // The browser may keep the file but has to ask again before using it, so a newer tool's page
    // is not hidden by an old copy.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char*>(f->data), f->size, f->type);
  });
  http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // A handler's own answer stays; this fills in errors that httplib raised itself, such as 413
    // from set_payload_max_length.
    if (!res.body.empty()) return;
    const std::string what = res.status == 413   ? "the body is more than " + std::to_string(BODY_MAX) + " bytes"
                             : res.status == 404 ? "no such request"
                                                 : "HTTP status " + std::to_string(res.status);
    // API callers get the same refusal JSON as from the handlers, so the page needs one way to
    // read errors.
    if (req.path.compare(0, 5, "/api/") == 0) {
      res.set_content(refusalJson(what), "application/json");
    } else {
      res.set_content(what + "\n", "text/plain");
    }
  });
  // The page is all the server's own: nothing from elsewhere, and never inside another site's frame.
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                            {"X-Frame-Options", "DENY"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Content-Security-Policy",
                             "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                             "frame-ancestors 'none'"}});
}

// The limits are printed from the constants in use. Their order and types have to match the
// conversions in the text: port, token length, body bytes, queue length, stall seconds, streams,
// MiB.
void help() {
  std::printf(
      "usage: cuifctl serve FILE.ini [--port N] [--bind ADDR] [--token T] [--library PATH] | --broker URL [--user USER] "
      "[--password-file FILE] [--cafile FILE] [--port N] [--bind ADDR] [--token T]\n"
      "\n"
      "Initialises the library with FILE.ini, as run does, and serves a dashboard of the session to a\n"
      "browser: the link's state, the CU's version, the events as they come, plots, a form per command of\n"
      "the file, the model's methods, a raw-text box, and the session's trace to download. It prints\n"
      "  serving FILE.ini at http://ADDR:PORT/?token=T\n"
      "on standard output and runs until Ctrl-C or the end of standard input.\n"
      "\n"
      "  --port N          the TCP port (default %d; 0 takes any free port, and the URL names it)\n"
      "  --bind ADDR       the address to listen on (default 127.0.0.1, this machine only); any address\n"
      "                    that is not a loopback one needs --token\n"
      "  --token T         the token every request of the page carries (at least %zu letters, digits,\n"
      "                    '-', '.', '_' or '~'); without it a random one of 128 bits is made\n"
      "  --library PATH    the cuif library to load (default: the installed one beside the tool, else the\n"
      "                    one of the build tree)\n"
      "\n"
      "The page's files are built into the tool; no request path reaches the file system. Every /api/\n"
      "request needs the token (the X-Cuif-Token header; ?token= only for the event stream and the trace\n"
      "download) or is refused with 403; a request that changes state (POST) needs the header, its own\n"
      "origin and no cross-site fetch (403), a JSON body (415) of a stated length (411) and at most\n"
      "%zu bytes (413). Each page has a queue of %zu messages: a page that falls behind loses its\n"
      "oldest and is told how many, and one whose connection takes nothing for %d s is closed; neither\n"
      "slows the library or another page. At most %zu pages stream at once (503 after). The\n"
      "downloadable trace keeps the newest %zu MiB.\n"
      "\n"
      "With --broker URL (mqtt:// or mqtts://, as cuifctl bridge takes it) and no definition file it serves\n"
      "the fleet view instead: every unit the broker knows from its bridges (docs/mqtt.md), its state, its\n"
      "latest events and log lines, and a page of its own (/unit/NAME), at the same address and with the\n"
      "same token; /api/fleet gives the same as JSON (X-Cuif-Token header). --user, --password-file and\n"
      "--cafile are as for bridge. It prints\n"
      "  serving the fleet of URL at http://ADDR:PORT/?token=T\n"
      "\n"
      "Exit status: 0 after Ctrl-D (the end of input), 1 cuif_init failed or the address could not be\n"
      "bound, 2 bad usage or an unreadable file, 130 after Ctrl-C.\n",
      DEFAULT_PORT, TOKEN_MIN, BODY_MAX, CLIENT_QUEUE_MAX, STALLED_WRITE_SECONDS, STREAM_CLIENTS_MAX,
      TRACE_STORE_BYTES / (1024 * 1024));
}

}  // namespace

// Everything that can fail cheaply comes first: options, port, token, definitions, the socket;
// then the library, the session, and last the listening thread.
int commandServe(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  std::string portText;
  std::string bind = "127.0.0.1";
  std::string token;
  std::string libraryPath;
  if (!args.option("--port", portText) || !args.option("--bind", bind) || !args.option("--token", token) ||
      !args.option("--library", libraryPath)) {
    return EXIT_USAGE;
  }
  // The fleet view: every unit a broker knows, with no definition file of its own.
  CFleetOptions fleet;
  if (!args.option("--broker", fleet.broker) || !args.option("--user", fleet.user) ||
      !args.option("--password-file", fleet.passwordFile) || !args.option("--cafile", fleet.cafile)) {
    return EXIT_USAGE;
  }
  std::string ini;
  if (fleet.broker.empty()) {
    if (!args.positional(ini, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
    // Refused instead of ignored, so that a forgotten --broker is noticed.
    if (!fleet.user.empty() || !fleet.passwordFile.empty() || !fleet.cafile.empty()) {
      args.usageError("--user, --password-file and --cafile go with --broker");
      return EXIT_USAGE;
    }
  } else {
    if (args.optionalPositional(ini)) {
      args.usageError("with --broker serve shows the fleet and takes no definition file (" + printableText(ini) + ")");
      return EXIT_USAGE;
    }
    if (!args.noMore()) return EXIT_USAGE;
    if (!fleetAvailable()) {
      std::fprintf(stderr, "cuifctl serve: --broker: %s\n", bridgeUnavailable());
      return EXIT_FAILED;
    }
  }
  int port = DEFAULT_PORT;
  if (!portText.empty()) {
    char* end = nullptr;
    const long p = std::strtol(portText.c_str(), &end, 10);
    // No digits at all, as in "abc", leaves end at the start; "80x" leaves it at the x. A number
    // too large for long comes back as the largest long and fails the range.
    if (*end != '\0' || end == portText.c_str() || p < 0 || p > 65535) {
      args.usageError("--port \"" + printableText(portText) + "\" is not a port number (0 to 65535)");
      return EXIT_USAGE;
    }
    port = static_cast<int>(p);
  }
  const bool tokenGiven = !token.empty();
  if (tokenGiven) {
    if (std::string why = tokenProblem(token); !why.empty()) {
      args.usageError("--token " + why);
      return EXIT_USAGE;
    }
  } else if (!isLoopback(bind)) {
    args.usageError("--bind " + printableText(bind) +
                    " is not a loopback address: give --token as well, since anyone who reaches it could drive "
                    "the manikin");
    return EXIT_USAGE;
  } else {
    token = newToken();
    // newToken's sign of failure. sameSecret refuses an empty token, so a server started with one
    // could not be used.
    if (token.empty()) {
      std::fprintf(stderr, "cuifctl serve: the system gives no random numbers for a token: give --token\n");
      return EXIT_FAILED;
    }
  }

  // The fleet view shares the checked address, port and token but needs neither a definition file
  // nor the library.
  if (!fleet.broker.empty()) {
    fleet.bind = bind;
    fleet.port = port;
    fleet.token = token;
    return serveFleet(fleet);
  }

  CDefinitions defs;
  std::string err;
  if (!defs.load(ini, err)) {
    std::fprintf(stderr, "cuifctl serve: %s\n", err.c_str());
    return EXIT_USAGE;
  }

  httplib::Server http;
  // httplib takes ownership of the pool and deletes it.
  http.new_task_queue = [] { return new httplib::ThreadPool(HTTP_THREADS); };
  http.set_payload_max_length(BODY_MAX);
  // A write blocked for this long fails, which ends the stream and frees its place in the hub.
  http.set_write_timeout(STALLED_WRITE_SECONDS, 0);
  // Bound before the library starts: a taken port fails at once, with nothing to undo.
  const int bound = port == 0 ? http.bind_to_any_port(bind) : (http.bind_to_port(bind, port) ? port : -1);
  // With --port 0 bound is the port the system chose, and the printed URL uses it; a failed bind
  // gives -1.
  if (bound <= 0) {
    std::fprintf(stderr, "cuifctl serve: cannot listen on %s port %d (in use, or not an address of this machine)\n",
                 bind.c_str(), port);
    return EXIT_FAILED;
  }

  // Declared before session, so it is destroyed after the object that refers to it.
  CLibrary lib;
  if (!startTracedLibrary("serve", fullPathOf(ini), libraryPath, lib)) return EXIT_FAILED;
  CServeSession session(lib, defs, ini);
  std::atomic<bool> ending{false};
  // The routes are set and the session runs before the listener starts, so the first request finds
  // both ready.
  routes(http, session, defs, token, ending);
  session.start();
  // listen_after_bind blocks until http.stop(), hence a thread of its own while this one waits for
  // the end.
  std::thread listener([&http] { http.listen_after_bind(); });

  writeOutput("serving " + ini + " at " + pageUrl(bind, bound, token) + "\n");
  // Output to a pipe is buffered in blocks; a program that waits for the URL would otherwise not
  // see it yet.
  std::fflush(stdout);
  waitForTheEnd();
  // The order matters. ending and the hub's close let the stream providers finish, stop() ends the
  // listening, and the join waits for requests in progress. Only then may session.stop() shut the
  // library down, since a handler still running could call into it.
  ending = true;
  session.hub.close();
  http.stop();
  listener.join();
  session.stop();
  return EXIT_OK;
}

}  // namespace cuifctl
