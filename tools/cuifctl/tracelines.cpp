// Reading trace lines (a strict JSON object reader, small because the lines are flat) and printing them
// for people.
#include "tracelines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "script.h"

namespace cuifctl {

namespace {

/// A JSON reader over one line; nested values are checked and skipped.
class CReader {
 public:
  explicit CReader(const std::string& s) : s(s) {}

  bool object(CTraceLine& out, std::string& err) {
    space();
    if (!take('{')) return fail("not a JSON object", err);
    space();
    if (take('}')) return end(err);
    for (;;) {
      space();
      std::string key;
      if (!string(key)) return fail("expected a key in quotes", err);
      space();
      if (!take(':')) return fail("expected ':' after \"" + printableText(key) + "\"", err);
      space();
      if (peek() == '"') {
        std::string v;
        if (!string(v)) return fail("bad string for \"" + printableText(key) + "\"", err);
        if (!out.strings.emplace(key, v).second) return fail("\"" + printableText(key) + "\" given twice", err);
      } else if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
        double v = 0;
        if (!number(v)) return fail("bad number for \"" + printableText(key) + "\"", err);
        if (!out.numbers.emplace(key, v).second) return fail("\"" + printableText(key) + "\" given twice", err);
      } else if (!skipValue(0)) {
        return fail("bad value for \"" + printableText(key) + "\"", err);
      }
      space();
      if (take('}')) return end(err);
      if (!take(',')) return fail("expected ',' or '}'", err);
    }
  }

 private:
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool take(char c) {
    if (peek() != c || i >= s.size()) return false;
    ++i;
    return true;
  }
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  bool fail(const std::string& why, std::string& err) {
    err = why + " at column " + std::to_string(i + 1);
    return false;
  }
  bool end(std::string& err) {
    space();
    if (i != s.size()) return fail("text after the object", err);
    return true;
  }

  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A \u escape below 0x100 stands for that byte: the trace writes a report's control and high bytes so.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i >= s.size()) return false;
      char e = s[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          if (cp < 0x100) {
            out.push_back(static_cast<char>(cp));
          } else {
            appendUtf8(out, cp);
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool digits() {
    size_t from = i;
    while (peek() >= '0' && peek() <= '9') ++i;
    return i > from;
  }

  bool number(double& v) {
    size_t from = i;
    take('-');
    if (peek() == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++i;
      if (peek() == '+' || peek() == '-') ++i;
      if (!digits()) return false;
    }
    std::string text = s.substr(from, i - from);
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(v);
  }

  bool word(const char* w) {
    size_t n = std::char_traits<char>::length(w);
    if (s.compare(i, n, w) != 0) return false;
    i += n;
    return true;
  }

  // Values kept by no reader of this format yet: checked, then passed over.
  bool skipValue(int depth) {
    if (depth > 32) return false;
    space();
    char c = peek();
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      double ignored = 0;
      return number(ignored);
    }
    if (word("true") || word("false") || word("null")) return true;
    if (c != '{' && c != '[') return false;
    const char close = c == '{' ? '}' : ']';
    ++i;
    space();
    if (take(close)) return true;
    for (;;) {
      space();
      if (close == '}') {
        std::string key;
        if (!string(key)) return false;
        space();
        if (!take(':')) return false;
      }
      if (!skipValue(depth + 1)) return false;
      space();
      if (take(close)) return true;
      if (!take(',')) return false;
    }
  }

  const std::string& s;
  size_t i = 0;
};

struct CRequired {
  const char* kind;
  std::vector<const char*> strings;
  std::vector<const char*> numbers;
};

const std::vector<CRequired>& requiredKeys() {
  static const std::vector<CRequired> table = {
      {"header", {}, {"format"}},
      {"out", {"text", "hex"}, {"t"}},
      {"in", {"text", "hex"}, {"t"}},
      {"event", {"name"}, {"t", "code", "value"}},
      {"log", {"text"}, {"t"}},
      {"queued", {"text"}, {"t"}},
      {"open", {"device"}, {"t"}},
      {"closed", {}, {"t"}},
      {"dropped", {}, {"t", "count"}},
  };
  return table;
}

std::string seconds(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%12.6f", t);
  return b;
}

}  // namespace

std::string CTraceLine::text(const std::string& key) const {
  auto it = strings.find(key);
  return it == strings.end() ? "" : it->second;
}

int64_t CTraceLine::integer(const std::string& key) const {
  auto it = numbers.find(key);
  if (it == numbers.end() || !(std::fabs(it->second) < 9.0e15)) return 0;
  return static_cast<int64_t>(it->second);
}

bool parseTraceLine(const std::string& line, CTraceLine& out, std::string& err) {
  out = CTraceLine{};
  CReader reader(line);
  if (!reader.object(out, err)) return false;
  auto kind = out.strings.find("kind");
  if (kind == out.strings.end()) {
    err = "no \"kind\"";
    return false;
  }
  out.kind = kind->second;
  for (const auto& r : requiredKeys()) {
    if (out.kind != r.kind) continue;
    for (const char* k : r.strings) {
      if (!out.strings.count(k)) {
        err = "a \"" + out.kind + "\" line without the text \"" + k + "\"";
        return false;
      }
    }
    for (const char* k : r.numbers) {
      if (!out.numbers.count(k)) {
        err = "a \"" + out.kind + "\" line without the number \"" + k + "\"";
        return false;
      }
    }
  }
  if (out.kind != "header" && !out.numbers.count("t")) {
    err = "a \"" + printableText(out.kind) + "\" line without the number \"t\"";
    return false;
  }
  auto t = out.numbers.find("t");
  out.t = t == out.numbers.end() ? 0 : t->second;
  return true;
}

bool isKnownTraceKind(const std::string& kind) {
  for (const auto& r : requiredKeys()) {
    if (kind == r.kind) return true;
  }
  return false;
}

std::string displayHex(const std::string& hex) {
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return printableText(hex);
  }
  size_t bytes = hex.size() / 2;
  size_t used = bytes;
  while (used > 0 && hex.compare(2 * (used - 1), 2, "00") == 0) --used;
  // Byte 0, the report id, is always shown, so a report of zeros still shows where it starts.
  if (used == 0 && bytes > 0) used = 1;
  std::string out;
  for (size_t k = 0; k < used; ++k) {
    if (k) out.push_back(' ');
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * k])));
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * k + 1])));
  }
  const size_t zeros = bytes - used;
  if (zeros > 0) out += ", then " + std::to_string(zeros) + " zero byte" + (zeros == 1 ? "" : "s");
  return out;
}

std::string displayTraceLine(const CTraceLine& l, bool hex) {
  const std::string at = seconds(l.t) + "  ";
  if (l.kind == "out" || l.kind == "in") {
    std::string s = at + (l.kind == "out" ? "out    " : "in     ") + printableText(l.text("text"));
    if (hex) s += "  [" + displayHex(l.text("hex")) + "]";
    return s;
  }
  if (l.kind == "event") {
    return at + "  event " + std::to_string(l.integer("code")) + " " + printableText(l.text("name")) + " " +
           std::to_string(l.integer("value"));
  }
  if (l.kind == "log") return at + "log    " + printableText(l.text("text"));
  if (l.kind == "queued") {
    std::string s = at + "queued " + printableText(l.text("text"));
    if (l.numbers.count("id")) s += "  (command id " + std::to_string(l.integer("id")) + ")";
    return s;
  }
  if (l.kind == "open") return at + "open   " + printableText(l.text("device"));
  if (l.kind == "closed") return at + "closed";
  if (l.kind == "dropped") {
    const int64_t n = l.integer("count");
    return at + "dropped " + std::to_string(n) + " trace line" + (n == 1 ? "" : "s") + " (the reader fell behind)";
  }
  return "";
}

std::string displayTraceHeader(const CTraceLine& h) {
  std::string s = "trace format " + std::to_string(h.integer("format"));
  static const char* const FIELDS[][2] = {{"library", "library"}, {"os", "os"},           {"model", "model"},
                                          {"address", "address"}, {"pacing", "pacing"},   {"definitions", "file"},
                                          {"start", "started"}};
  for (const auto& f : FIELDS) {
    auto it = h.strings.find(f[0]);
    if (it != h.strings.end()) s += std::string(", ") + f[1] + " " + printableText(it->second);
  }
  return s;
}

}  // namespace cuifctl
