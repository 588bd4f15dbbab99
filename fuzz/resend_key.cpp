// Resend keys: any texts, one after another into one cache, which must hold the latest text of each key.
#include <map>
#include <string>

#include "fuzz_input.h"
#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CInput in(data, size);
  CResendCache cache;
  std::map<std::string, std::string> expected;
  while (!in.empty()) {
    const std::string text = in.until('\n');
    const std::string key = CResendCache::resendKey(text);
    FUZZ_CHECK(key == CResendCache::resendKey(text));  // a key depends on the text only
    if (!key.empty()) {
      const size_t comma = text.find(',');
      FUZZ_CHECK(comma != std::string::npos && comma > 0);
      expected[key] = text;
    }
    cache.remember(text);
    if (!key.empty()) {
      auto it = cache.items().find(key);
      FUZZ_CHECK(it != cache.items().end() && it->second == text);
    }
    FUZZ_CHECK(cache.items().size() == expected.size());
  }
  FUZZ_CHECK(cache.items() == expected);
  return 0;
}
