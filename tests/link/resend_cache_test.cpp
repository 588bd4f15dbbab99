// Resend keys of command texts, and which text the cache keeps per key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link.h"

namespace {

struct KeyCase {
  const char* text;
  const char* key;  // "" = not remembered
};

const KeyCase KEY_CASES[] = {
    {"V,3,60#", "V3@--m"},
    {"V,12,5#", "V1@--m"},  // one character only
    {"V,", "V@--m"},        // nothing after the comma
    {"S,2,1#", "S2@--m"},
    {"S,2,0#", ""},
    {"S,2, \t-5#", "S2@--m"},       // white space and a sign before the digits
    {"S,2,+0#", ""},
    {"S,2,x7#", ""},                // no digits: 0
    {"S,2#", "S2@--m"},             // the last comma is the first one: "2#" gives 2
    {"S,2,4294967296#", ""},        // 2^32 wraps to 0
    {"S,2,4294967297#", "S2@--m"},  // wraps to 1
    {"S,2,99999999999999999999#", "S2@--m"},
    {"M,7#", "M3@--m"},
    {"M,6#", "M3@--m"},
    {"M,-3#", "M-1@--m"},  // halving truncates toward zero
    {"M,-1#", "M0@--m"},
    {"M, +9,1#", "M4@--m"},
    {"M,abc#", "M0@--m"},
    {"M,#", "M0@--m"},
    {"M,2147483647#", "M1073741823@--m"},
    {"M,2147483648#", "M-1073741824@--m"},  // wraps to the most negative value
    {"M,-2147483648#", "M-1073741824@--m"},
    {"M,4294967295#", "M0@--m"},  // wraps to -1
    {"CC,4#", "CC"},
    {"SMD,7#", "SMD"},
    {"VV,3#", "VV"},
    {"v,3#", "v"},  // words are compared case-sensitively
    {"m,7#", "m"},
    {"VER?#", ""},
    {",5#", ""},
    {",", ""},
    {"", ""},
};

TEST(ResendKey, Table) {
  for (const KeyCase& c : KEY_CASES) {
    EXPECT_EQ(CResendCache::resendKey(c.text), c.key) << "text: " << c.text;
  }
}

std::vector<std::string> keysOf(const CResendCache& cache) {
  std::vector<std::string> keys;
  for (const auto& entry : cache.items()) keys.push_back(entry.first);
  return keys;
}

TEST(ResendCache, LatestTextPerKeyAndKeylessTextsLeaveEntriesAlone) {
  CResendCache cache;
  cache.remember("S,2,1#");
  cache.remember("S,2,0#");  // no key: the earlier setting stays
  cache.remember("M,6#");
  cache.remember("M,7#");
  cache.remember("CC,1#");
  cache.remember("CC,2#");
  cache.remember("VER?#");
  cache.remember(",CC,3#");
  const std::map<std::string, std::string> expected = {
      {"CC", "CC,2#"}, {"M3@--m", "M,7#"}, {"S2@--m", "S,2,1#"}};
  EXPECT_EQ(cache.items(), expected);
  cache.clear();
  EXPECT_TRUE(cache.items().empty());
}

TEST(ResendCache, KeysVisitedInUnsignedByteOrder) {
  CResendCache cache;
  for (const char* text : {"V,3,1#", "\xC3\x84,1#", "SMD,1#", "S,2,1#", "M,20#", "M,7#", "CC,1#", "C,1#"}) {
    cache.remember(text);
  }
  // M10@--m before M3@--m (byte order, not number order); a byte above 0x7F sorts after every ASCII key.
  const std::vector<std::string> expected = {"C", "CC", "M10@--m", "M3@--m", "S2@--m", "SMD", "V3@--m", "\xC3\x84"};
  EXPECT_EQ(keysOf(cache), expected);
}

TEST(ResendCache, QueuedTextsAreRememberedOnlyWithAKey) {
  CManikinLink link;
  for (const char* text : {"CC,1#", ",CC,2#", "CC2#", "VER?#", "S,1,0#", "V,3,60#"}) link.queueText(text);
  EXPECT_EQ(link.actionQueue.size(), 6u);  // every text is queued as it is
  const std::map<std::string, std::string> expected = {{"CC", "CC,1#"}, {"V3@--m", "V,3,60#"}};
  EXPECT_EQ(link.resendCache.items(), expected);
}

}  // namespace
