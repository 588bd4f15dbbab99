// The one JSON value and reader of cuifctl's serve and bridge: request bodies and command messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cuifctl {

/// A JSON value. A number keeps the text it was written as, so that an argument is typed from what the
/// sender wrote, as a script's word is; `number` is that text read as a double.
struct CJsonValue {
  // Out of line: a member holds CJsonValue itself, complete only after the class.
  CJsonValue();
  CJsonValue(const CJsonValue&);
  CJsonValue(CJsonValue&&) noexcept;
  CJsonValue& operator=(const CJsonValue&);
  CJsonValue& operator=(CJsonValue&&) noexcept;
  ~CJsonValue();

  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;                                        // String; for Number, the number as written
  std::vector<CJsonValue> items;                           // Array
  std::vector<std::pair<std::string, CJsonValue>> members;  // Object, in order
  /// The member of that name, or nullptr.
  const CJsonValue* find(const std::string& name) const;
  const CJsonValue* member(const std::string& name) const { return find(name); }
};

/// How a caller words what is wrong with a text, and where. Each caller keeps the texts its users and
/// tests already know; the grammar is the same for all.
struct CJsonTexts {
  const char* where;          // " at byte " or " at offset "
  int firstByte;              // the number the first byte is given: 1 or 0
  const char* after;          // text after the value
  const char* tooDeep;        // nesting deeper than 32
  const char* notValue;       // no value starts here
  const char* endsEarly;
  const char* pointDigits;
  const char* exponentDigits;
  const char* escapeShort;    // \u with fewer than four digits left
  const char* escapeNotHex;
  const char* highNoLow;      // a high surrogate followed by a \u that is no low one
  const char* lowNotHex;      // nullptr: the escape's own text
  const char* lone;
  const char* control;
  const char* unclosed;
  const char* openEscape;     // a backslash at the very end
  const char* unknownEscape;
  const char* keyNotString;
  const char* noColon;
  const char* arrayNext;
  const char* objectNext;
  const char* leadingZero;    // "01", "-01": JSON writes no number so
};

/// serve's texts: "... at byte N", counted from 1.
extern const CJsonTexts SERVE_JSON_TEXTS;
/// The bridge's texts: "... at offset N", counted from 0.
extern const CJsonTexts BRIDGE_JSON_TEXTS;

/// Reads one JSON text (nesting at most 32 deep, nothing after it but white space). False with err saying,
/// in the caller's texts, what is wrong and where: the position of the first byte that cannot stand there
/// (an escape's backslash, or its bad digit; the end of the text when it ends too soon), so that the text
/// before that position is still the start of some JSON text.
bool readJson(const std::string& text, const CJsonTexts& texts, CJsonValue& out, std::string& err);

/// Text as a JSON string literal, valid JSON whatever the bytes were, as the library's trace writes its
/// texts: '"' and '\\' escaped, \n \r \t, every other control byte and 0x7F as \u00XX, well-formed
/// UTF-8 kept as it is, and any other byte (a stray byte of a file name or of a device's string) as \u00XX
/// of its value.
std::string jsonString(const std::string& s);

}  // namespace cuifctl
