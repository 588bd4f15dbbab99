// cuifctl serve's reading of a request: any body as JSON, then as a command, a method and a raw text
// against a small definition file; and any request head against the rules. A body that passes is one the
// library takes (its types, its count, a raw text cuif_sendText would take); a reason is printable ASCII
// (it reaches a page and a terminal); a head that passes carries the token, and a POST its own origin, no
// cross-site fetch and a stated length within the limit. The JSON reader, in serve's and the bridge's
// wording, takes only numbers as JSON writes them, and a refusal names the first byte that cannot stand
// where it is: the text before it reads, or is refused only for ending there. Any bytes written as a JSON
// string (the answers' reasons, the stream's texts) read back as one string, and the text read is written
// and read again unchanged.
#include <optional>
#include <string>

#include "cuifctl/defs.h"
#include "cuifctl/script.h"
#include "cuifctl/serve_core.h"
#include "fuzz_input.h"
#include "tool_definitions.h"

namespace {

using namespace cuifctl;
using namespace cuifctl::serve;

const char DEFINITIONS[] =
    "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=3\n[COMMANDS]\n"
    "cmd_000_name=BPSET\ncmd_000_id=10\ncmd_000_fmt=BP,<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
    "cmd_001_name=LEVEL\ncmd_001_id=11\ncmd_001_fmt=L,<arg0>,<arg1>,<arg2>\ncmd_001_arg0_type=double\n"
    "cmd_001_arg1_type=bool\ncmd_001_arg2_type=char_string\n"
    "cmd_002_name=AIR\ncmd_002_id=12\ncmd_002_fmt=AIR\n";

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

bool printable(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string lowerTrimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  std::string t = s.substr(a, s.find_last_not_of(" \t") - a + 1);
  for (char& c : t) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return t;
}

/// The next piece of the input, up to a NUL; nullopt for an empty one.
std::optional<std::string> piece(const std::string& text, size_t& at) {
  if (at > text.size()) return std::nullopt;
  size_t end = text.find('\0', at);
  if (end == std::string::npos) end = text.size();
  std::string p = text.substr(at, end - at);
  at = end + 1;
  if (p.empty()) return std::nullopt;
  return p;
}

/// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool jsonNumber(const std::string& n) {
  size_t i = n[0] == '-' ? 1 : 0;
  const size_t first = i;
  while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
  if (i == first || (n[first] == '0' && i > first + 1)) return false;
  if (i < n.size() && n[i] == '.') {
    const size_t from = ++i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    if (i == from) return false;
  }
  if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
    if (++i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
    const size_t from = i;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    if (i == from) return false;
  }
  return i == n.size();
}

bool numbersAsJsonWritesThem(const CJson& v) {
  if (v.kind == CJson::Number) return jsonNumber(v.text);
  for (const auto& item : v.items) {
    if (!numbersAsJsonWritesThem(item)) return false;
  }
  for (const auto& member : v.members) {
    if (!numbersAsJsonWritesThem(member.second)) return false;
  }
  return true;
}

/// The position a refusal names, counted from 0; false when it names none.
bool namedOffset(const std::string& err, const CJsonTexts& t, size_t& offset) {
  const size_t w = err.rfind(t.where);
  if (w == std::string::npos) return false;
  const std::string digits = err.substr(w + std::char_traits<char>::length(t.where));
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t n = std::stoul(digits);
  if (n < static_cast<size_t>(t.firstByte)) return false;
  offset = n - static_cast<size_t>(t.firstByte);
  return true;
}

bool endsTooSoon(const std::string& err, const CJsonTexts& t) {
  for (const char* r : {t.endsEarly, t.unclosed, t.openEscape, t.escapeShort, t.pointDigits, t.exponentDigits,
                        t.keyNotString, t.noColon, t.arrayNext, t.objectNext}) {
    if (err.rfind(std::string(r) + t.where, 0) == 0) return true;
  }
  return false;
}

void checkReader(const std::string& text, const CJsonTexts& t) {
  CJson v;
  std::string err;
  if (readJson(text, t, v, err)) {
    FUZZ_CHECK(numbersAsJsonWritesThem(v));
    return;
  }
  size_t at = 0;
  FUZZ_CHECK(namedOffset(err, t, at) && at <= text.size());
  const std::string before = text.substr(0, at);
  std::string beforeErr;
  size_t beforeAt = 0;
  if (!readJson(before, t, v, beforeErr)) {
    FUZZ_CHECK(endsTooSoon(beforeErr, t) && namedOffset(beforeErr, t, beforeAt) && beforeAt == before.size());
  }
}

void checkWriter(const std::string& text) {
  CJson once;
  std::string err;
  FUZZ_CHECK(readJson(jsonString(text), SERVE_JSON_TEXTS, once, err) && once.kind == CJson::String);
  CJson twice;
  FUZZ_CHECK(readJson(jsonString(once.text), SERVE_JSON_TEXTS, twice, err) && twice.text == once.text);
}

void checkBody(const std::string& text, const CDefinitions& defs) {
  checkWriter(text);
  checkReader(text, SERVE_JSON_TEXTS);
  checkReader(text, BRIDGE_JSON_TEXTS);
  CJson body;
  std::string err;
  if (!parseJson(text, body, err)) {
    FUZZ_CHECK(!err.empty() && printable(err));
    return;
  }
  CStep step;
  err.clear();
  if (commandFromJson(body, defs, step, err)) {
    FUZZ_CHECK(step.kind == CStep::Command && step.def != nullptr && step.def->kept);
    FUZZ_CHECK(step.args.size() == step.def->argTypes.size());
  } else {
    FUZZ_CHECK(!err.empty() && printable(err));
  }
  CStep method;
  err.clear();
  if (methodFromJson(body, method, err)) {
    FUZZ_CHECK(method.kind == CStep::Method && method.method != nullptr);
    FUZZ_CHECK(method.methodArgs.size() == method.method->params.size());
  } else {
    FUZZ_CHECK(!err.empty() && printable(err));
  }
  std::string raw;
  err.clear();
  if (rawFromJson(body, raw, err)) {
    FUZZ_CHECK(rawTextProblem(raw).empty());
  } else {
    FUZZ_CHECK(!err.empty() && printable(err));
  }
}

void checkHead(const std::string& text) {
  size_t at = 0;
  CRequestHead h;
  const auto method = piece(text, at);
  h.method = method && (*method)[0] % 2 ? "POST" : "GET";
  h.path = piece(text, at).value_or("/api/session");
  h.headerToken = piece(text, at);
  h.queryToken = piece(text, at);
  if (h.headerToken && *h.headerToken == "=") h.headerToken = TOKEN;  // so that passing heads are reached
  if (h.queryToken && *h.queryToken == "=") h.queryToken = TOKEN;
  h.origin = piece(text, at);
  h.host = piece(text, at);
  h.fetchSite = piece(text, at);
  h.contentType = piece(text, at);
  if (auto length = piece(text, at)) h.contentLength = static_cast<uint64_t>(length->size()) << (length->size() % 20);
  const auto refusal = checkApiRequest(h, TOKEN);
  if (refusal) {
    FUZZ_CHECK(refusal->status >= 400 && !refusal->reason.empty() && printable(refusal->reason));
    return;
  }
  FUZZ_CHECK(h.headerToken ? *h.headerToken == TOKEN : (h.queryToken && *h.queryToken == TOKEN));
  if (h.method != "POST") return;
  FUZZ_CHECK(h.headerToken && *h.headerToken == TOKEN);
  FUZZ_CHECK(!h.origin || (h.host && h.origin->size() == h.host->size() + 7));
  FUZZ_CHECK(!h.fetchSite || lowerTrimmed(*h.fetchSite) != "cross-site");
  FUZZ_CHECK(h.contentLength && *h.contentLength <= BODY_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CDefinitions defs = fuzz::toolDefinitions(DEFINITIONS);
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkBody(text, defs);
  checkHead(text);
  return 0;
}
