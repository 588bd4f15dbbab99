// The request rules, queues, trace store and body reading of cuifctl serve.
#include "serve_core.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>


namespace cuifctl::serve {

namespace {

// Folds ASCII letters only and ignores the locale, so "Application/JSON" equals "application/json"
// on every system.
bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Blanks and tabs only; a text of nothing else gives "". " a b " has a = 1 and b = 3, so three
// characters remain: "a b".
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

/// The arguments of a body as the words a script line would hold: a number as written, a bool as
/// true/false, a text as it is.
bool argumentWords(const CJson& body, std::vector<std::string>& words, std::string& err) {
  words.clear();
  const CJson* args = body.member("args");
  // No "args" at all means no arguments and is not an error.
  if (args == nullptr) return true;
  if (args->kind != CJson::Array) {
    err = "\"args\" is not an array";
    return false;
  }
  for (size_t k = 0; k < args->items.size(); ++k) {
    const CJson& a = args->items[k];
    switch (a.kind) {
      case CJson::Number:
      // The number 5 and the text "5" give the same word; callStep decides by the definition
      // whether it fits.
      case CJson::String: words.push_back(a.text); break;
      case CJson::Bool: words.push_back(a.boolean ? "true" : "false"); break;
      default:
        err = "argument " + std::to_string(k + 1) + " is not a number, a text or a bool";
        return false;
    }
  }
  return true;
}

// Callers run this before argumentWords, so that a body that is no object is refused before its
// members are looked up.
bool nameOf(const CJson& body, std::string& name, std::string& err) {
  if (body.kind != CJson::Object) {
    err = "the body is not a JSON object";
    return false;
  }
  const CJson* n = body.member("name");
  if (n == nullptr || n->kind != CJson::String || n->text.empty()) {
    err = "the body has no \"name\" text";
    return false;
  }
  name = n->text;
  return true;
}

}  // namespace

bool parseJson(const std::string& text, CJson& out, std::string& err) {
  return readJson(text, SERVE_JSON_TEXTS, out, err);
}

// nullopt lets the request pass. The token comes first, so a caller without it is told nothing
// about the other rules.
std::optional<CRefusal> checkApiRequest(const CRequestHead& r, const std::string& token) {
  const bool post = r.method == "POST";
  // A browser's event stream and a plain download link cannot set a header of their own, so just
  // these two take the token from the URL.
  const bool queryAllowed = r.method == "GET" && (r.path == "/api/stream" || r.path == "/api/trace");
  // A header, if present, decides alone: a wrong one is not made good by a right ?token=.
  if (r.headerToken) {
    if (!sameSecret(*r.headerToken, token)) return CRefusal{403, "wrong token"};
  } else if (r.queryToken) {
    if (!queryAllowed) {
      return CRefusal{403, post ? "a request that changes state takes the token in the X-Cuif-Token header only"
                                : "this request takes the token in the X-Cuif-Token header"};
    }
    if (!sameSecret(*r.queryToken, token)) return CRefusal{403, "wrong token"};
  } else {
    return CRefusal{403, "no token (the X-Cuif-Token header, or ?token= for the stream and the trace)"};
  }
  if (!post) return std::nullopt;
  // Another page open in the same browser may send a request here, but its browser names its origin.
  if (r.origin) {
    if (!r.host || !equalsNoCase(*r.origin, "http://" + *r.host)) {
      return CRefusal{403, "the request comes from another origin (" + printableText(*r.origin) + ")"};
    }
  }
  if (r.fetchSite && equalsNoCase(trimmed(*r.fetchSite), "cross-site")) {
    return CRefusal{403, "the request comes from another site (Sec-Fetch-Site: cross-site)"};
  }
  // A chunked body would be read whole before its size is known.
  if (!r.contentLength) return CRefusal{411, "the body must state its length (Content-Length)"};
  if (*r.contentLength > BODY_MAX) {
    return CRefusal{413, "the body is " + std::to_string(*r.contentLength) + " bytes, more than " +
                             std::to_string(BODY_MAX)};
  }
  std::string type = r.contentType ? *r.contentType : "";
  // Parameters are cut off: "application/json; charset=utf-8" becomes "application/json". Without
  // a ';' find gives npos and the whole value stays.
  type = trimmed(type.substr(0, type.find(';')));
  if (!equalsNoCase(type, "application/json")) {
    return CRefusal{415, "the body must be JSON (Content-Type: application/json)"};
  }
  return std::nullopt;
}

bool sameSecret(const std::string& a, const std::string& b) {
  // An empty expected token matches nothing, not even an empty one.
  if (a.size() != b.size() || b.empty()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered over the full length without an early exit, so the time taken does
    // not show where the first one lies.
    diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

std::string newToken() {
  try {
    // Four draws of 32 bits, eight hex digits each, make 32 characters. %08x keeps leading zeros:
    // 0x1a becomes "0000001a". random_device throws when it has no source, and the caller gets "".
    std::random_device source;
    std::string t;
    for (int k = 0; k < 4; ++k) {
      char b[9];
      std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(source()));
      t += b;
    }
    return t;
  } catch (const std::exception&) {
    return "";
  }
}

// Returns "" for a usable token, else words that complete the sentence begun by "--token". The
// characters allowed need no escaping in a URL, where the token stands after ?token=.
std::string tokenProblem(const std::string& token) {
  if (token.size() < TOKEN_MIN) {
    return "is " + std::to_string(token.size()) + " characters, fewer than " + std::to_string(TOKEN_MIN);
  }
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
    if (!ok) return "holds a character other than letters, digits, '-', '.', '_' and '~'";
  }
  return "";
}

bool isLoopback(const std::string& address) {
  // Decides whether serve may run without --token, so a spelling not recognised here counts as
  // reachable from outside.
  if (address == "localhost" || address == "::1" || address == "[::1]") return true;
  // 127.x.y.z written as a dotted quad.
  if (address.compare(0, 4, "127.") != 0) return false;
  int parts = 2;  // "127" and the one being read
  int digits = 0;
  for (size_t i = 4; i < address.size(); ++i) {
    const char c = address[i];
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

// The blank line ends the message. json must be a single line, as a line end inside it would end
// the data field.
std::string sseMessage(const std::string& kind, const std::string& json) {
  return "event: " + kind + "\ndata: " + json + "\n\n";
}

void CStreamClient::push(std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (isClosed) return;
    // A full queue loses its oldest message, so the publisher never waits for a slow page: with
    // room for 3, pushing 4 onto 1, 2, 3 leaves 2, 3, 4. The capacity must be at least one.
    if (queue.size() >= capacity) {
      queue.pop_front();
      ++droppedSinceTake;
      ++dropped;
    }
    queue.push_back(std::move(message));
  }
  ready.notify_one();
}

// False means closed or nothing within ms. Once closed, messages still queued are not delivered.
bool CStreamClient::take(std::string& out, int ms) {
  std::unique_lock<std::mutex> lock(mutex);
  ready.wait_for(lock, std::chrono::milliseconds(ms), [&] { return isClosed || !queue.empty(); });
  if (isClosed) return false;
  // Told ahead of the next queued message because the lost ones were older, so the page sees the
  // gap where it lies. count starts again from 0 after each notice; total keeps growing.
  if (droppedSinceTake > 0) {
    out = sseMessage("dropped", "{\"count\":" + std::to_string(droppedSinceTake) + ",\"total\":" +
                                    std::to_string(dropped) + "}");
    droppedSinceTake = 0;
    return true;
  }
  if (queue.empty()) return false;
  out = std::move(queue.front());
  queue.pop_front();
  return true;
}

void CStreamClient::close() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    isClosed = true;
  }
  ready.notify_all();
}

bool CStreamClient::closed() const {
  std::lock_guard<std::mutex> lock(mutex);
  return isClosed;
}

uint64_t CStreamClient::droppedTotal() const {
  std::lock_guard<std::mutex> lock(mutex);
  return dropped;
}

std::shared_ptr<CStreamClient> CStreamHub::join(const std::string& helloJson) {
  // Held for the whole replay, so no message can be published between the history and the joining:
  // the page neither misses one nor gets it twice.
  std::lock_guard<std::mutex> lock(mutex);
  if (isClosed || clients.size() >= maxClients) return nullptr;
  auto client = std::make_shared<CStreamClient>(queueCapacity);
  client->push(sseMessage("hello", helloJson));
  // These are older than everything in history and so go first.
  for (const auto& s : statesBefore) client->push(s.second);
  for (const auto& k : history) client->push(k.message);
  clients.push_back(client);
  return client;
}

void CStreamHub::leave(const std::shared_ptr<CStreamClient>& client) {
  // The client's lock is released again before the hub's is taken; publish takes them the other
  // way round, nested, and cannot deadlock with this.
  client->close();
  std::lock_guard<std::mutex> lock(mutex);
  clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

// The caller holds mutex. An empty stateKind marks an event, any other a change of that state.
// With historyMax 2, the sequence S1, E1, S2, E2, E3 drops S1 and E1 and saves S1 in statesBefore;
// a new page gets S1, S2, E2, E3.
void CStreamHub::keep(CKept kept) {
  if (kept.stateKind.empty()) ++historyEvents;
  history.push_back(std::move(kept));
  // historyMax events, and the state changes among them; a run of changes alone is bounded too.
  while (historyEvents > historyMax || history.size() > 2 * historyMax) {
    CKept& gone = history.front();
    if (gone.stateKind.empty()) {
      --historyEvents;
    } else {
      auto it = std::find_if(statesBefore.begin(), statesBefore.end(),
                             [&](const auto& s) { return s.first == gone.stateKind; });
      if (it == statesBefore.end()) {
        statesBefore.emplace_back(gone.stateKind, std::move(gone.message));
      } else {
        // Entries leave oldest first, so this one is newer than the one saved and replaces it.
        it->second = std::move(gone.message);
      }
    }
    history.pop_front();
  }
}

void CStreamHub::publish(const std::string& kind, const std::string& json, bool keepIt) {
  const std::string message = sseMessage(kind, json);
  // Held over all pushes, so every page sees the messages in the same order; a push does not wait
  // for its reader.
  std::lock_guard<std::mutex> lock(mutex);
  if (keepIt) keep({"", message});
  for (const auto& c : clients) c->push(message);
}

void CStreamHub::publishState(const std::string& kind, const std::string& json) {
  const std::string message = sseMessage(kind, json);
  std::lock_guard<std::mutex> lock(mutex);
  keep({kind, message});
  for (const auto& c : clients) c->push(message);
}

void CStreamHub::close() {
  std::lock_guard<std::mutex> lock(mutex);
  isClosed = true;
  for (const auto& c : clients) c->close();
  // Later publishes reach nobody and join returns null, so a second close does no harm.
  clients.clear();
}

size_t CStreamHub::clientCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return clients.size();
}

void CTraceStore::add(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex);
  // Each link's trace starts with its header; the first is the one the download starts with.
  if (header.empty() && line.find("\"kind\":\"header\"") != std::string::npos) {
    header = line;
    return;
  }
  lines.push_back(line);
  // The 1 is the line end that text() adds. With maxBytes 10, two lines of 4 characters fill the
  // store and a third pushes out the first.
  bytes += line.size() + 1;
  while (bytes > maxBytes && !lines.empty()) {
    bytes -= lines.front().size() + 1;
    lines.pop_front();
    ++dropped;
  }
}

std::string CTraceStore::text() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::string out;
  out.reserve(bytes + header.size() + 64);
  if (!header.empty()) out += header + "\n";
  if (dropped > 0) {
    // At the time of the first line kept, so that t never goes back.
    std::string t = "0";
    if (!lines.empty()) {
      const size_t at = lines.front().find("\"t\":");
      if (at != std::string::npos) {
        // In {"t":1.25,"kind":...} at is 1, the value starts 4 further on and end is the comma at
        // 9, which leaves "1.25".
        const size_t end = lines.front().find_first_of(",}", at);
        t = lines.front().substr(at + 4, end - at - 4);
      }
    }
    out += "{\"t\":" + t + ",\"kind\":\"dropped\",\"count\":" + std::to_string(dropped) + "}\n";
  }
  for (const auto& l : lines) out += l + "\n";
  return out;
}

uint64_t CTraceStore::droppedLines() const {
  std::lock_guard<std::mutex> lock(mutex);
  return dropped;
}

CSetPressureReader::CSetPressureReader(const CDefinitions& defs) {
  const CDefCommand* c = defs.byNameLookup("BPSET");
  // any stays false, and read then refuses every text.
  if (c == nullptr || c->argTypes.size() < 2) return;
  // The template with each <argN> as a capture of anything but '#', then the '#' every text ends in.
  const std::string t = c->fmt.text();
  std::string re;
  for (size_t i = 0; i < t.size();) {
    // "BP=<arg0>,<arg1>" becomes "BP=([^#]*?),([^#]*?)" with order 0, 1; order records which
    // argument each capture holds, since a template may name them in another sequence. 6 is the
    // length of "<argN>".
    if (t.compare(i, 4, "<arg") == 0 && i + 5 < t.size() && t[i + 4] >= '0' && t[i + 4] <= '3' && t[i + 5] == '>') {
      order.push_back(t[i + 4] - '0');
      re += "([^#]*?)";
      i += 6;
      continue;
    }
    // Characters special to a regex are escaped so that the template's own text matches literally.
    if (std::string("\\^$.|?*+()[]{}").find(t[i]) != std::string::npos) re += '\\';
    re += t[i++];
  }
  pattern = std::regex(re + "#");
  any = true;
}

bool CSetPressureReader::read(const std::string& text, int32_t& systolic, int32_t& diastolic) const {
  std::smatch m;
  // The whole text must match, its '#' included. The outputs are written only on success.
  if (!any || !std::regex_match(text, m, pattern)) return false;
  bool have[2] = {false, false};
  int32_t values[2] = {0, 0};
  for (size_t k = 0; k < order.size(); ++k) {
    if (order[k] > 1) continue;
    // Group 0 is the whole match, so capture k is group k + 1. With order 1, 0 the words "80" and
    // "120" give systolic 120 and diastolic 80.
    const std::string word = m[k + 1].str();
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // The word must be a whole number to its end: "120" passes, "120.5" and "" do not.
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return false;
    values[order[k]] = v;
    have[order[k]] = true;
  }
  if (!have[0] || !have[1]) return false;
  systolic = values[0];
  diastolic = values[1];
  return true;
}

bool commandFromJson(const CJson& body, const CDefinitions& defs, CStep& out, std::string& err) {
  std::string name;
  std::vector<std::string> words;
  if (!nameOf(body, name, err) || !argumentWords(body, words, err)) return false;
  // A command of the definitions wins over a method of the same name; the hint is for names that
  // are a method only.
  if (defs.byNameLookup(name) == nullptr && findMethod(name) != nullptr) {
    err = "\"" + printableText(name) + "\" is a method of the older interface (POST it to /api/method)";
    return false;
  }
  return callStep(name, words, defs, out, err);
}

bool methodFromJson(const CJson& body, CStep& out, std::string& err) {
  std::string name;
  std::vector<std::string> words;
  if (!nameOf(body, name, err) || !argumentWords(body, words, err)) return false;
  if (findMethod(name) == nullptr) {
    err = "\"" + printableText(name) + "\" is no method of the older interface that cuifctl can call";
    return false;
  }
  // Empty definitions make callStep resolve the name as a method even where the session's file has
  // a command of that name.
  static const CDefinitions none;
  return callStep(name, words, none, out, err);
}

bool rawFromJson(const CJson& body, std::string& text, std::string& err) {
  // A body that is no object is treated like one without "text" and gets the same reason.
  const CJson* t = body.kind == CJson::Object ? body.member("text") : nullptr;
  if (t == nullptr || t->kind != CJson::String) {
    err = "the body has no \"text\" text";
    return false;
  }
  const std::string problem = rawTextProblem(t->text);
  if (!problem.empty()) {
    err = "the text " + printableText(problem);
    return false;
  }
  text = t->text;
  return true;
}

// The same shape for each refusal, so the page reads ok and reason without regard to the request.
std::string refusalJson(const std::string& reason) {
  return "{\"ok\":false,\"reason\":" + jsonString(reason) + "}";
}

}  // namespace cuifctl::serve
