// The JSON reader of cuifctl serve and bridge.
#include "json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/utf8.h"

namespace cuifctl {

const CJsonTexts SERVE_JSON_TEXTS = {
    " at byte ", 1, "text after the JSON value", "nested deeper than 32", "not JSON",
    "the text ends where a value should be", "a number with no digits after its point",
    "a number with no digits in its exponent", "a \\u escape cut short", "a \\u escape that is not hexadecimal",
    "a \\u escape pairs a high surrogate with no low one", nullptr, "a lone surrogate in a \\u escape",
    "a control byte inside a string", "a string with no closing quote", "a string with no closing quote",
    "an unknown escape in a string", "an object key that is not a string", "an object key with no ':' after it",
    "an array with no ',' or ']' after an item", "an object with no ',' or '}' after a member", true, true};

const CJsonTexts BRIDGE_JSON_TEXTS = {
    " at offset ", 0, "text after the JSON value", "nesting deeper than 32 levels", "not a JSON value",
    "the text ends where a value should be", "a number with no digits after its point",
    "a number with no digits in its exponent", "a short \\u escape", "a bad \\u escape", "a lone surrogate",
    "a lone surrogate", "a lone surrogate", "a control byte in a string", "an unterminated string",
    "an open escape", "an unknown escape", "expected a string", "expected ':'", "expected ',' or ']'",
    "expected ',' or '}'", false, false};

CJsonValue::CJsonValue() = default;
CJsonValue::CJsonValue(const CJsonValue&) = default;
CJsonValue::CJsonValue(CJsonValue&&) noexcept = default;
CJsonValue& CJsonValue::operator=(const CJsonValue&) = default;
CJsonValue& CJsonValue::operator=(CJsonValue&&) noexcept = default;
CJsonValue::~CJsonValue() = default;

const CJsonValue* CJsonValue::find(const std::string& name) const {
  for (const auto& [k, v] : members) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

constexpr int DEPTH_MAX = 32;

class CJsonReader {
 public:
  CJsonReader(const std::string& text, const CJsonTexts& texts) : s(text), t(texts) {}

  bool document(CJsonValue& out, std::string& err) {
    if (!value(out, 0)) {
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
  bool literal(const char* word) {
    const std::string w(word);
    if (s.compare(at, w.size(), w) != 0) return fail(t.notValue);
    at += w.size();
    return true;
  }
  bool digits() {
    const size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return at > from;
  }

  bool value(CJsonValue& out, int depth) {
    if (depth > DEPTH_MAX) return fail(t.tooDeep);
    blanks();
    if (at >= s.size()) return fail(t.endsEarly);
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
    if (at < s.size() && s[at] == '-') ++at;
    if (at >= s.size() || s[at] < '0' || s[at] > '9') return fail(t.notValue);
    if (s[at] == '0' && !t.leadingZeros) {
      ++at;
    } else {
      digits();
    }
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
    out.number = std::strtod(out.text.c_str(), nullptr);
    return true;
  }

  bool hex4(uint32_t& v) {
    if (at + 4 > s.size()) return fail(t.escapeShort);
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s[at++];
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
      const unsigned char c = static_cast<unsigned char>(s[at++]);
      if (c == '"') return true;
      if (c < 0x20) {
        if (!t.controlPast) --at;
        return fail(t.control);
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at >= s.size()) return fail(t.openEscape);
      const char e = s[at++];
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
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
            at += 2;
            uint32_t low = 0;
            if (!hex4(low)) return t.lowNotHex != nullptr ? fail(t.lowNotHex) : false;
            if (low < 0xDC00 || low >= 0xE000) return fail(t.highNoLow);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp < 0xE000) {
            return fail(t.lone);
          }
          sim::appendUtf8(out, cp);
          break;
        }
        default: return fail(t.unknownEscape);
      }
    }
    return fail(t.unclosed);
  }

  bool array(CJsonValue& out, int depth) {
    ++at;
    out.kind = CJsonValue::Array;
    blanks();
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

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool readJson(const std::string& text, const CJsonTexts& texts, CJsonValue& out, std::string& err) {
  out = CJsonValue{};
  return CJsonReader(text, texts).document(out, err);
}

}  // namespace cuifctl
