// The reader of one JSON Lines object, shared by every reader of the link's trace (the simulator's replay,
// cuif-sim --check, cuifctl monitor and record): strict JSON, the object's plain members kept, nested values
// checked and passed over. Strings are bytes, as the trace writes them: a \u escape below 0x100 stands for
// that byte (a report's control and high bytes, a stray byte of a log line), any other for its UTF-8.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "sim/utf8.h"

namespace sim {

struct CJsonValue {
  enum class Type { Null, Bool, Number, String, Object, Array };
  Type type = Type::Null;
  std::string text;  // String: the decoded text; Number: the lexeme
  bool integral = false;
  int64_t integer = 0;  // Number, when integral and within int64
  double number = 0;
};

inline const char* jsonTypeName(CJsonValue::Type t) {
  switch (t) {
    case CJsonValue::Type::Null: return "null";
    case CJsonValue::Type::Bool: return "a boolean";
    case CJsonValue::Type::Number: return "a number";
    case CJsonValue::Type::String: return "a string";
    case CJsonValue::Type::Object: return "an object";
    case CJsonValue::Type::Array: return "an array";
  }
  return "?";
}

/// One line's JSON: an object whose members are kept where they are plain values; nested objects and
/// arrays are checked and skipped (no known key holds one). Errors read "bad JSON: ... at column N".
class CJsonLine {
  static constexpr int DEPTH_LIMIT = 64;

 public:
  explicit CJsonLine(const std::string& s) : s(s) {}

  bool parseObject(std::map<std::string, CJsonValue>& members, std::string& why) {
    skipSpace();
    if (!eat('{')) return fail(why, "expected an object (\"{\")");
    skipSpace();
    if (!eat('}')) {
      for (;;) {
        skipSpace();
        std::string key;
        if (peek() != '"') return fail(why, "expected a key in double quotes");
        if (!string(key, why)) return false;
        skipSpace();
        if (!eat(':')) return fail(why, "expected \":\" after key \"" + key + "\"");
        CJsonValue v;
        if (!value(v, 1, why)) return false;
        if (!members.emplace(key, std::move(v)).second) return fail(why, "key \"" + key + "\" appears twice");
        skipSpace();
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail(why, "expected \",\" or \"}\"");
      }
    }
    skipSpace();
    if (i != s.size()) return fail(why, "text after the object");
    return true;
  }

 private:
  bool fail(std::string& why, const std::string& what) {
    if (i >= s.size()) {
      why = "bad JSON: " + what + " at the end of the line";
    } else {
      why = "bad JSON: " + what + " at column " + std::to_string(i + 1);
    }
    return false;
  }
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  void skipSpace() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s.compare(i, n, word) != 0) return false;
    i += n;
    return true;
  }

  bool value(CJsonValue& v, int depth, std::string& why) {
    skipSpace();
    char c = peek();
    if (c == '"') {
      v.type = CJsonValue::Type::String;
      return string(v.text, why);
    }
    if (c == '{' || c == '[') {
      if (depth >= DEPTH_LIMIT) return fail(why, "nested more than " + std::to_string(DEPTH_LIMIT) + " deep");
      v.type = c == '{' ? CJsonValue::Type::Object : CJsonValue::Type::Array;
      return nested(c == '{', depth, why);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.type = CJsonValue::Type::Number;
      return number(v, why);
    }
    if (literal("true") || literal("false")) {
      v.type = CJsonValue::Type::Bool;
      return true;
    }
    if (literal("null")) {
      v.type = CJsonValue::Type::Null;
      return true;
    }
    return fail(why, "expected a value");
  }

  bool nested(bool object, int depth, std::string& why) {
    ++i;
    skipSpace();
    if (eat(object ? '}' : ']')) return true;
    for (;;) {
      skipSpace();
      if (object) {
        std::string key;
        if (peek() != '"') return fail(why, "expected a key in double quotes");
        if (!string(key, why)) return false;
        skipSpace();
        if (!eat(':')) return fail(why, "expected \":\"");
      }
      CJsonValue inner;
      if (!value(inner, depth + 1, why)) return false;
      skipSpace();
      if (eat(',')) continue;
      if (eat(object ? '}' : ']')) return true;
      return fail(why, object ? "expected \",\" or \"}\"" : "expected \",\" or \"]\"");
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t& out) {
    if (s.size() - i < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hexDigit(s[i + static_cast<size_t>(k)]);
      if (d < 0) return false;
      out = out * 16 + static_cast<uint32_t>(d);
    }
    i += 4;
    return true;
  }
  bool string(std::string& out, std::string& why) {
    ++i;  // the opening quote
    out.clear();
    for (;;) {
      if (i >= s.size()) return fail(why, "unterminated string");
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return fail(why, "control byte in a string (write it as \\u00XX)");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      ++i;
      char e = peek();
      ++i;
      if (const char plain = plainEscape(e)) {
        out.push_back(plain);
        continue;
      }
      switch (e) {
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return fail(why, "bad \\u escape (four hexadecimal digits)");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(why, "bad \\u escape (a lone low surrogate)");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (!eat('\\') || !eat('u') || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) {
              return fail(why, "bad \\u escape (a high surrogate without its low one)");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          // A code below 0x100 is the byte itself: the trace writes each byte it does not keep as it is so.
          if (cp < 0x100) {
            out.push_back(static_cast<char>(cp));
          } else {
            appendUtf8(out, cp);
          }
          break;
        }
        default:
          --i;
          return fail(why, "bad escape in a string");
      }
    }
  }

  bool number(CJsonValue& v, std::string& why) {
    size_t start = i;
    eat('-');
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i;
    } else {
      return fail(why, "bad number");
    }
    bool integral = true;
    if (eat('.')) {
      integral = false;
      if (!(peek() >= '0' && peek() <= '9')) return fail(why, "bad number (a digit after \".\")");
      while (peek() >= '0' && peek() <= '9') ++i;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++i;
      if (peek() == '+' || peek() == '-') ++i;
      if (!(peek() >= '0' && peek() <= '9')) return fail(why, "bad number (a digit in the exponent)");
      while (peek() >= '0' && peek() <= '9') ++i;
    }
    v.text = s.substr(start, i - start);
    const char* b = v.text.data();
    const char* e = b + v.text.size();
    if (integral) {
      auto r = std::from_chars(b, e, v.integer);
      v.integral = r.ec == std::errc() && r.ptr == e;
    }
    auto r = std::from_chars(b, e, v.number);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v.number)) v.number = HUGE_VAL;
    return true;
  }

  const std::string& s;
  size_t i = 0;
};

}  // namespace sim
