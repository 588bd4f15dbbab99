// The JSON reader of cuifctl serve and bridge.
#include "json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/utf8.h"

namespace cuifctl {

// Turns JSON text into a CJsonValue tree, and bytes into JSON string literals. readJson runs a
// recursive-descent CJsonReader in which one position, at, moves through the text: value picks the
// branch by the first character, and array and object call value again one level deeper. A failure
// stores its wording in why and returns false up to document, which adds the position. The wording
// comes from tables filled by position, so their strings must follow the field order of
// CJsonTexts.
const CJsonTexts SERVE_JSON_TEXTS = {
    " at byte ", 1, "text after the JSON value", "nested deeper than 32", "not JSON",
    "the text ends where a value should be", "a number with no digits after its point",
    "a number with no digits in its exponent", "a \\u escape cut short", "a \\u escape that is not hexadecimal",
    "a \\u escape pairs a high surrogate with no low one", nullptr, "a lone surrogate in a \\u escape",
    "a control byte inside a string", "a string with no closing quote", "a string with no closing quote",
    "an unknown escape in a string", "an object key that is not a string", "an object key with no ':' after it",
    "an array with no ',' or ']' after an item", "an object with no ',' or '}' after a member",
    "a number with a leading zero"};

const CJsonTexts BRIDGE_JSON_TEXTS = {
    " at offset ", 0, "text after the JSON value", "nesting deeper than 32 levels", "not a JSON value",
    "the text ends where a value should be", "a number with no digits after its point",
    "a number with no digits in its exponent", "a short \\u escape", "a bad \\u escape", "a lone surrogate",
    "a lone surrogate", "a lone surrogate", "a control byte in a string", "an unterminated string",
    "an open escape", "an unknown escape", "expected a string", "expected ':'", "expected ',' or ']'",
    "expected ',' or '}'", "a number with a leading zero"};

CJsonValue::CJsonValue() = default;
CJsonValue::CJsonValue(const CJsonValue&) = default;
CJsonValue::CJsonValue(CJsonValue&&) noexcept = default;
CJsonValue& CJsonValue::operator=(const CJsonValue&) = default;
CJsonValue& CJsonValue::operator=(CJsonValue&&) noexcept = default;
CJsonValue::~CJsonValue() = default;

const CJsonValue* CJsonValue::find(const std::string& name) const {
  // Duplicate names are all kept in members and the first one wins: for {"a":1,"a":2} this finds
  // 1.
  for (const auto& [k, v] : members) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

// Bounds the recursion of value, array and object, and so the stack a long run of "[" can use. The
// outermost value has depth 0, so a value inside 32 arrays is still read and one inside 33 is
// refused.
constexpr int DEPTH_MAX = 32;

class CJsonReader {
 public:
  CJsonReader(const std::string& text, const CJsonTexts& texts) : s(text), t(texts) {}

  bool document(CJsonValue& out, std::string& err) {
    if (!value(out, 0)) {
      // at counts from 0: a failure on the first byte reads "at byte 1" with serve's texts and "at
      // offset 0" with the bridge's.
      err = why + t.where + std::to_string(at + static_cast<size_t>(t.firstByte));
      return false;
    }
    blanks();
    if (at != s.size()) {
      err = std::string(t.after) + t.where + std::to_string(at + static_cast<size_t>(t.firstByte));
      return false;
    }
    return true;
  }

 private:
  void blanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  }
  bool fail(const char* what) {
    why = what;
    return false;
  }
  /// Fails naming the byte at pos rather than the one the reader has reached.
  bool failAt(const char* what, size_t pos) {
    at = pos;
    return fail(what);
  }
  bool literal(const char* word) {
    const std::string w(word);
    // A word cut short by the end of the text compares unequal too. "truex" passes here, and the
    // caller then refuses the x as something that cannot follow a value.
    if (s.compare(at, w.size(), w) != 0) return fail(t.notValue);
    at += w.size();
    return true;
  }
  bool digits() {
    const size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return at > from;
  }

  // Expects a fresh out, since array and object append to it. On success at stands just behind the
  // value, with any blanks after it still unread.
  bool value(CJsonValue& out, int depth) {
    blanks();
    if (at >= s.size()) return fail(t.endsEarly);
    if (depth > DEPTH_MAX) return fail(t.tooDeep);
    const char c = s[at];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.kind = CJsonValue::String;
      return string(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = CJsonValue::Bool;
      out.boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out.kind = CJsonValue::Null;
      return literal("null");
    }
    return number(out);
  }

  bool number(CJsonValue& out) {
    const size_t start = at;
    if (s[at] == '-') ++at;
    if (at >= s.size()) return fail(t.endsEarly);
    // Any character that starts no other kind of value also ends up here, so this is where "x" or
    // a stray "]" is refused. For "-x" the minus is named, not the x.
    if (s[at] < '0' || s[at] > '9') return failAt(t.notValue, start);
    // For "01" the position named is the zero; for "-01" it is the zero after the minus. "0",
    // "0.5" and "0e1" pass.
    if (s[at] == '0' && at + 1 < s.size() && s[at + 1] >= '0' && s[at + 1] <= '9') return fail(t.leadingZero);
    digits();
    if (at < s.size() && s[at] == '.') {
      ++at;
      if (!digits()) return fail(t.pointDigits);
    }
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      ++at;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
      if (!digits()) return fail(t.exponentDigits);
    }
    out.kind = CJsonValue::Number;
    out.text = s.substr(start, at - start);
    // Only the syntax is checked, not the range: 1e999 is accepted, number becomes what strtod
    // gives on overflow, and text keeps the digits as written.
    out.number = std::strtod(out.text.c_str(), nullptr);
    return true;
  }

  // Called after an escape's "u": a bad digit is named by itself, a text that ends first by its end.
  bool hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k, ++at) {
      if (at >= s.size()) return fail(t.escapeShort);
      const char h = s[at];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
      else return fail(t.escapeNotHex);
    }
    return true;
  }

  // Called at the opening quote.
  bool string(std::string& out) {
    ++at;
    out.clear();
    while (at < s.size()) {
      // Remembers the backslash, because at has moved on by the time an escape proves wrong and
      // most escape errors name its start.
      const size_t here = at;
      const unsigned char c = static_cast<unsigned char>(s[at++]);
      if (c == '"') return true;
      if (c < 0x20) return failAt(t.control, here);
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at >= s.size()) return fail(t.openEscape);
      const char e = s[at++];
      if (const char plain = sim::plainEscape(e)) {
        out.push_back(plain);
        continue;
      }
      switch (e) {
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
            at += 2;
            uint32_t low = 0;
            // With a text in lowNotHex the error moves to the first escape's backslash; with
            // nullptr the wording and the position hex4 set stay, naming the bad digit or the end
            // of the text.
            if (!hex4(low)) return t.lowNotHex != nullptr ? failAt(t.lowNotHex, here) : false;
            if (low < 0xDC00 || low >= 0xE000) return failAt(t.highNoLow, here);
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp < 0xE000) {
            return failAt(t.lone, here);
          }
          sim::appendUtf8(out, cp);
          break;
        }
        default: return failAt(t.unknownEscape, here);
      }
    }
    return fail(t.unclosed);
  }

  bool array(CJsonValue& out, int depth) {
    ++at;
    out.kind = CJsonValue::Array;
    blanks();
    // An empty array is accepted only here, before the first item, so in "[1,]" the "]" is read as
    // a value and refused.
    if (at < s.size() && s[at] == ']') {
      ++at;
      return true;
    }
    for (;;) {
      CJsonValue item;
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      blanks();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == ']') {
        ++at;
        return true;
      }
      return fail(t.arrayNext);
    }
  }

  bool object(CJsonValue& out, int depth) {
    ++at;
    out.kind = CJsonValue::Object;
    blanks();
    if (at < s.size() && s[at] == '}') {
      ++at;
      return true;
    }
    for (;;) {
      blanks();
      // Also catches a comma before the closing brace: in {"a":1,} the "}" stands where a key must
      // start.
      if (at >= s.size() || s[at] != '"') return fail(t.keyNotString);
      std::string key;
      if (!string(key)) return false;
      blanks();
      if (at >= s.size() || s[at] != ':') return fail(t.noColon);
      ++at;
      CJsonValue v;
      if (!value(v, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(v));
      blanks();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == '}') {
        ++at;
        return true;
      }
      return fail(t.objectNext);
    }
  }

  const std::string& s;
  const CJsonTexts& t;
  size_t at = 0;
  std::string why;
};

}  // namespace

namespace {

/// How many bytes of a well-formed UTF-8 character of two to four bytes start at i (no overlong form, no
/// surrogate, nothing past U+10FFFF), or 0.
size_t utf8Char(const std::string& s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  // Leads C0, C1 and F5 upward, and stray continuation bytes, leave n at 0. The length check has
  // to come before the reads at i + 1 and beyond.
  if (n == 0 || i + n > s.size()) return 0;
  // The second byte's range is narrower after the leads that could start an overlong form, a surrogate
  // or a character past U+10FFFF.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  // ED A0 80 would be the surrogate U+D800; A0 is above 9F, so it is refused.
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      ++i;
    } else if (const size_t n = utf8Char(s, i)) {
      out.append(s, i, n);
      i += n;
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
      ++i;
    }
  }
  return out + "\"";
}

bool readJson(const std::string& text, const CJsonTexts& texts, CJsonValue& out, std::string& err) {
  // Clears what an earlier read left, so text must not be a string inside out. After a failure out
  // can hold the part read so far.
  out = CJsonValue{};
  return CJsonReader(text, texts).document(out, err);
}

}  // namespace cuifctl
