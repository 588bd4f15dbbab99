// A fixture for the model impersonators: definitions loaded into the registry, a link without a
// worker (so every queued command text stays in its action queue), and a decoder that records the
// blood pressure it is given.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "decoders/decoder.h"
#include "link/link.h"
#include "support/support.h"

class CRecordingDecoder : public CReportDecoder {
 public:
  bool processReport(const uint8_t*, CEventQueue&, platform::CRecursiveLock*) override { return false; }
  bool versionDue() override { return false; }
  void setBloodPressure(int32_t s, int32_t d) override {
    systolic = s;
    diastolic = d;
  }
  int32_t systolic = 100;
  int32_t diastolic = 80;
};

class ModelFixture : public ::testing::Test {
 public:
  /// A flag value no method writes: a flag still holding it was left alone.
  static constexpr short UNTOUCHED = 0x1234;

 protected:
  void SetUp() override { CCommandRegistry::getInstance().resetForTesting(); }
  static std::unique_ptr<CManikinLink>& fixtureLink() {
    static std::unique_ptr<CManikinLink> owned;
    return owned;
  }
  void TearDown() override {
    fixtureLink().reset();
    CCommandRegistry::getInstance().resetForTesting();
  }

  // Appended, not a chain of + on a temporary: GCC 12 at -O2 with the precompiled test headers takes that
  // chain's copies for writes past the string's own buffer.
  static std::string example(const char* name) {
    std::string path = CUIF_SOURCE_DIR "/examples/";
    path += name;
    return path;
  }

  /// Loads a definition file; the registry reads only one per process run, as cuif_init does.
  static void load(const std::string& path) { ASSERT_TRUE(CCommandRegistry::getInstance().load(path.c_str())); }
  /// Loads definitions given as INI text.
  static void loadText(const std::string& text) {
    load(testsupport::writeFile(testsupport::tempDir(), "defs.ini", text));
  }
  /// A link that formats from the registry's definitions, for the impersonators made after it.
  static void startLink() { fixtureLink() = std::make_unique<CManikinLink>(&CCommandRegistry::getInstance()); }
  /// The link the impersonators are given; nullptr before startLink.
  static CManikinLink* link() { return fixtureLink().get(); }

  /// The command texts queued since the last call.
  static std::vector<std::string> sent() {
    std::vector<std::string> texts;
    CManikinLink* link = ModelFixture::link();
    if (!link) return texts;
    for (const CAction& a : link->actionQueue) {
      EXPECT_EQ(a.code, ACT_SEND);
      texts.push_back(a.text);
    }
    link->actionQueue.clear();
    return texts;
  }
};

/// Definitions in INI form from (name, id, template, types) rows.
struct CDef {
  std::string name;
  int32_t id;
  std::string fmt;
  std::vector<std::string> types;
};

inline std::string definitions(const std::string& target, const std::vector<CDef>& defs) {
  std::string out = "[TARGET]\nname=" + target + "\nvid=none\npid=none\ncmd_cnt=" + std::to_string(defs.size()) +
                    "\n[COMMANDS]\n";
  char key[32];
  for (size_t i = 0; i < defs.size(); ++i) {
    std::snprintf(key, sizeof key, "cmd_%03zu_", i);
    out += key + std::string("name=") + defs[i].name + "\n";
    out += key + std::string("id=") + std::to_string(defs[i].id) + "\n";
    out += key + std::string("fmt=") + defs[i].fmt + "\n";
    for (size_t k = 0; k < defs[i].types.size(); ++k) {
      out += key + std::string("arg") + std::to_string(k) + "_type=" + defs[i].types[k] + "\n";
    }
  }
  return out;
}

/// One call through the interface and what it must give.
struct CCallCase {
  const char* what;
  std::function<LONG(CManikinComImpersonator&, short*)> call;
  LONG result;
  short flag;  // ModelFixture::UNTOUCHED when the method must leave it alone
  std::vector<std::string> texts;
};

/// The flags the call tables expect: true, false, and left alone.
constexpr short T = VARIANT_TRUE;
constexpr short F = VARIANT_FALSE;
constexpr short U = ModelFixture::UNTOUCHED;
