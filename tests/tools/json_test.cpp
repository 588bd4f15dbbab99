// The tools' JSON reader (serve's bodies, the bridge's command messages) and writer: where a refusal
// points, the numbers JSON forbids, and strings that stay valid JSON whatever their bytes.
#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace {

using namespace cuifctl;

/// The position a refusal names, counted from 0, or npos.
size_t namedOffset(const std::string& err, const CJsonTexts& t) {
  const size_t w = err.rfind(t.where);
  if (w == std::string::npos) return std::string::npos;
  return std::stoul(err.substr(w + std::string(t.where).size())) - static_cast<size_t>(t.firstByte);
}

/// The reasons a text can get only because it ends where it does.
bool endsTooSoon(const std::string& err, const CJsonTexts& t) {
  for (const char* r : {t.endsEarly, t.unclosed, t.openEscape, t.escapeShort, t.pointDigits, t.exponentDigits,
                        t.keyNotString, t.noColon, t.arrayNext, t.objectNext}) {
    if (err.rfind(std::string(r) + t.where, 0) == 0) return true;
  }
  return false;
}

const CJsonTexts* const WORDINGS[] = {&SERVE_JSON_TEXTS, &BRIDGE_JSON_TEXTS};

// Each refusal names the first byte that cannot stand where it is (a bad escape by its backslash, a bad
// digit of one by itself; a text that ends too soon by its end), in both wordings: the text before that byte still starts a JSON text.
TEST(JsonReader, RefusalsNameTheByteThatIsWrong) {
  const struct {
    const char* text;
    const char* CJsonTexts::*reason;
    size_t offset;
  } cases[] = {
      {"\"a\x01\"", &CJsonTexts::control, 2},
      {"{\"k\":\"\t\"}", &CJsonTexts::control, 6},
      {"\"ab\\", &CJsonTexts::openEscape, 4},
      {"\"a\\x\"", &CJsonTexts::unknownEscape, 2},
      {"\"a\\u12\"", &CJsonTexts::escapeNotHex, 6},
      {"\"\\u00g0\"", &CJsonTexts::escapeNotHex, 5},
      {"\"a\\u12", &CJsonTexts::escapeShort, 6},
      {"\"a\\ud800\"", &CJsonTexts::lone, 2},
      {"\"\\udc00x\"", &CJsonTexts::lone, 1},
      {"\"x\\ud800\\u0041\"", &CJsonTexts::highNoLow, 2},
      {"01", &CJsonTexts::leadingZero, 0},
      {"[1,-012]", &CJsonTexts::leadingZero, 4},
      {"-x", &CJsonTexts::notValue, 0},
      {"[1, }", &CJsonTexts::notValue, 4},
      {"-", &CJsonTexts::endsEarly, 1},
      {"[1,", &CJsonTexts::endsEarly, 3},
      {"1.e5", &CJsonTexts::pointDigits, 2},
      {"1e+", &CJsonTexts::exponentDigits, 3},
      {"{\"a\" 1}", &CJsonTexts::noColon, 5},
      {"{ 1:2}", &CJsonTexts::keyNotString, 2},
      {"[1 2]", &CJsonTexts::arrayNext, 3},
      {"{\"a\":1 \"b\"}", &CJsonTexts::objectNext, 7},
      {"{} x", &CJsonTexts::after, 3},
      {"\"abc", &CJsonTexts::unclosed, 4},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[ []]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", &CJsonTexts::tooDeep, 34},
  };
  for (const CJsonTexts* t : WORDINGS) {
    for (const auto& c : cases) {
      CJsonValue v;
      std::string err;
      ASSERT_FALSE(readJson(c.text, *t, v, err)) << c.text;
      EXPECT_EQ(err, t->*c.reason + std::string(t->where) + std::to_string(c.offset + static_cast<size_t>(t->firstByte)))
          << c.text;
      const std::string before = std::string(c.text).substr(0, c.offset);
      std::string beforeErr;
      if (!readJson(before, *t, v, beforeErr)) {
        EXPECT_TRUE(endsTooSoon(beforeErr, *t) && namedOffset(beforeErr, *t) == before.size())
            << c.text << ": the text before the named byte is refused as " << beforeErr;
      }
    }
  }
  // A low escape that is not hexadecimal: serve names its bad digit, the bridge the surrogate left alone.
  CJsonValue v;
  std::string err;
  EXPECT_FALSE(readJson("\"\\ud800\\u00x0\"", SERVE_JSON_TEXTS, v, err));
  EXPECT_EQ(err, "a \\u escape that is not hexadecimal at byte 12");
  EXPECT_FALSE(readJson("\"\\ud800\\u00x0\"", BRIDGE_JSON_TEXTS, v, err));
  EXPECT_EQ(err, "a lone surrogate at offset 1");
}

// JSON writes no number with a leading zero; one zero before a point or an exponent is a number.
TEST(JsonReader, NumbersAsJsonWritesThem) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"0", true}, {"-0", true}, {"0.5", true}, {"-0.0e+1", true}, {"10", true}, {"[0,0]", true}, {"0E7", true},
      {"01", false}, {"-01", false}, {"00", false}, {"-007", false}, {"{\"a\":00.5}", false}, {"[0,012]", false},
  };
  for (const CJsonTexts* t : WORDINGS) {
    for (const auto& c : cases) {
      CJsonValue v;
      std::string err;
      EXPECT_EQ(readJson(c.text, *t, v, err), c.ok) << c.text << ": " << err;
      if (!c.ok) {
        EXPECT_EQ(err.rfind(t->leadingZero, 0), 0u) << c.text << ": " << err;
      }
    }
  }
  CJsonValue v;
  std::string err;
  ASSERT_TRUE(readJson("-0.0e+1", SERVE_JSON_TEXTS, v, err)) << err;
  EXPECT_EQ(v.text, "-0.0e+1") << "a number keeps the text it was written as";
}

// One writer for every JSON text the tools print or serve: valid JSON whatever the bytes, and UTF-8 text
// kept as it is; a stray byte is written as the character of its value, as the library's trace does.
TEST(JsonWriter, AnyBytesGiveValidJsonAndUtf8StaysAsItIs) {
  const struct {
    std::string bytes;
    const char* json;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("a\0b\x01\x1f\x7f", 6), R"("a\u0000b\u0001\u001f\u007f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xfe", R"("\u00ff\u00fe")"},
      {"\xc3", R"("\u00c3")"},                                // cut short at the end
      {"\xc3(", R"("\u00c3(")"},                              // cut short by another character
      {"\xe2\x82", R"("\u00e2\u0082")"},
      {"\xc0\xaf", R"("\u00c0\u00af")"},                       // an overlong '/'
      {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},             // a surrogate
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},    // past U+10FFFF
      {"\x80\xc3\xa9", "\"\\u0080\xc3\xa9\""},                    // a stray continuation, then a letter
  };
  for (const auto& c : cases) {
    const std::string json = jsonString(c.bytes);
    EXPECT_EQ(json, c.json) << c.bytes;
    CJsonValue v;
    std::string err;
    ASSERT_TRUE(readJson(json, SERVE_JSON_TEXTS, v, err)) << json << ": " << err;
    EXPECT_EQ(v.kind, CJsonValue::String);
  }
  // Text that is UTF-8 reads back as it was written.
  CJsonValue v;
  std::string err;
  const std::string text = "BP,120,80# \"caf\xc3\xa9\" \\ \xf0\x9f\x98\x80\t";
  ASSERT_TRUE(readJson(jsonString(text), BRIDGE_JSON_TEXTS, v, err)) << err;
  EXPECT_EQ(v.text, text);
}

}  // namespace
