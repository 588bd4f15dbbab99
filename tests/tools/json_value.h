// A small JSON reader for the tools' tests: every --json output is parsed as JSON, not matched as text,
// so a stray line or a number written as a string is caught.
#pragma once

#include <cstdlib>
#include <functional>
#include <tuple>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tooltest {

// Reads a whole JSON document into a tree of values that a test can index by member name.
// parseJson walks the text once with a single offset shared by its local lambdas: value handles
// whatever stands next and calls itself for nested items and members, while string reads both keys
// and string values. The first failure writes the message with the current offset and unwinds as
// false through the nested calls. In the finished tree, kind tells which of the other fields
// carries the content.
struct CJson {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<CJson> items;                 // Array
  std::vector<std::pair<std::string, CJson>> members;  // Object, in order

  /// The member of that name, or a null value.
  const CJson& operator[](const std::string& name) const {
    // Static, so the returned reference outlives the call; being Null without members, it lets
    // doc["a"]["b"] be asked even when "a" is absent.
    static const CJson none;
    for (const auto& [k, v] : members) {
      if (k == name) return v;
    }
    return none;
  }
  // Tells an absent member from one present as null, which operator[] alone cannot.
  bool has(const std::string& name) const {
    for (const auto& [k, v] : members) {
      if (k == name) return true;
    }
    return false;
  }
};

/// Parses one JSON document (white space around it allowed); false with err naming the offset.
inline bool parseJson(const std::string& s, CJson& out, std::string& err) {
  size_t i = 0;
  auto blank = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  };
  auto fail = [&](const char* what) {
    err = std::string(what) + " at offset " + std::to_string(i);
    return false;
  };
  // A std::function declared ahead of its body, because the lambda must call itself for nested
  // values.
  std::function<bool(CJson&)> value;
  auto string = [&](std::string& into) {
    if (i >= s.size() || s[i] != '"') return fail("expected a string");
    ++i;
    while (i < s.size() && s[i] != '"') {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      // The unsigned copy matters: where char is signed, UTF-8 bytes from 0x80 up would be
      // negative and refused here.
      if (c < 0x20) return fail("a control byte in a string");
      if (c != '\\') {
        into += s[i++];
        continue;
      }
      if (++i >= s.size()) return fail("an open escape");
      const char e = s[i++];
      switch (e) {
        case '"': into += '"'; break;
        case '\\': into += '\\'; break;
        case '/': into += '/'; break;
        case 'b': into += '\b'; break;
        case 'f': into += '\f'; break;
        case 'n': into += '\n'; break;
        case 'r': into += '\r'; break;
        case 't': into += '\t'; break;
        case 'u': {
          if (i + 4 > s.size()) return fail("a short \\u escape");
          const long cp = std::strtol(s.substr(i, 4).c_str(), nullptr, 16);
          i += 4;
          into += cp < 0x80 ? static_cast<char>(cp) : '?';
          break;
        }
        default: return fail("an unknown escape");
      }
    }
    if (i >= s.size()) return fail("an open string");
    ++i;
    return true;
  };
  value = [&](CJson& v) -> bool {
    blank();
    if (i >= s.size()) return fail("expected a value");
    const char c = s[i];
    if (c == '{') {
      v.kind = CJson::Object;
      ++i;
      blank();
      if (i < s.size() && s[i] == '}') return ++i, true;
      for (;;) {
        blank();
        std::string key;
        if (!string(key)) return false;
        blank();
        if (i >= s.size() || s[i] != ':') return fail("expected ':'");
        ++i;
        CJson member;
        if (!value(member)) return false;
        // Duplicate names are kept in order; operator[] then finds the first.
        v.members.emplace_back(key, std::move(member));
        blank();
        // After a comma the loop demands another key, so {"a":1,} fails with "expected a string"
        // at offset 7.
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == '}') return ++i, true;
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.kind = CJson::Array;
      ++i;
      blank();
      if (i < s.size() && s[i] == ']') return ++i, true;
      for (;;) {
        CJson item;
        if (!value(item)) return false;
        v.items.push_back(std::move(item));
        blank();
        if (i < s.size() && s[i] == ',') { ++i; continue; }
        if (i < s.size() && s[i] == ']') return ++i, true;
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.kind = CJson::String;
      return string(v.text);
    }
    for (const auto& [word, kind, b] : {std::tuple{"true", CJson::Bool, true}, std::tuple{"false", CJson::Bool, false},
                                        std::tuple{"null", CJson::Null, false}}) {
      // compare clips at the end of the text, so a cut-off "tru" simply does not match.
      if (s.compare(i, std::string(word).size(), word) == 0) {
        v.kind = kind;
        v.boolean = b;
        i += std::string(word).size();
        return true;
      }
    }
    const size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return fail("expected a value");
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-')) ++i;
    v.kind = CJson::Number;
    // In [-1.5e2] start is 1 and the scan stops at the bracket at 7, so "-1.5e2" becomes -150.
    v.number = std::strtod(s.substr(start, i - start).c_str(), nullptr);
    return true;
  };
  // Clears a reused value, since string and the loops append to what is there.
  out = CJson{};
  if (!value(out)) return false;
  blank();
  if (i != s.size()) return fail("text after the document");
  return true;
}

}  // namespace tooltest
