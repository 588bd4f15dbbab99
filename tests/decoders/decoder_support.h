// Helpers of the decoder tests: building input reports, decoding a text, and running tables of message
// texts against the exact events they must give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cuif/events.h"
#include "decoders/decoder_base.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "platform/clock.h"

inline void PrintTo(const CEvent& e, std::ostream* os) { *os << "(" << e.code << ", " << e.value << ")"; }

namespace decodertest {

using Report = std::array<uint8_t, wire::REPORT_SIZE>;
using Events = std::vector<CEvent>;

/// A zero-padded input report carrying text (at most 60 characters) in bytes 1 to 60.
inline Report makeReport(const std::string& text) {
  EXPECT_LE(text.size(), wire::PAYLOAD_SIZE) << "test text too long";
  Report r{};
  std::memcpy(r.data() + 1, text.data(), std::min(text.size(), wire::PAYLOAD_SIZE));
  return r;
}

struct Decoded {
  bool recognised;
  Events events;
};

inline Decoded decodeReport(CReportDecoder& decoder, const uint8_t* report, platform::CRecursiveLock& lock) {
  CEventQueue q;
  const bool recognised = decoder.processReport(report, q, &lock);
  return {recognised, Events(q.begin(), q.end())};
}

inline Decoded decode(CReportDecoder& decoder, const std::string& text, platform::CRecursiveLock& lock) {
  const Report r = makeReport(text);
  return decodeReport(decoder, r.data(), lock);
}

/// One decoder of each model on one lock, the Korvan one with its shared cell, as the library makes them:
/// for the rules that hold for both models alike.
struct CBothModels {
  platform::CRecursiveLock lock;
  CSharedCell cell{&lock};
  CKorvanDecoder korvan{&cell};
  CPelidorDecoder pelidor;
  std::array<CDecoderBase*, 2> both() { return {&korvan, &pelidor}; }
};

/// One message and what it must give on a fresh decoder.
struct Row {
  std::string text;
  bool recognised;
  Events events;
  bool signOfLife = false;  // sets lastContactTick to the current tick count
  int32_t cell = 0;         // the shared cell's value (Korvan "D" and "PAL")
};

/// One step of a sequence on one decoder: optionally new limits, then a message and its events.
struct Step {
  std::string text;
  Events events;
  std::optional<std::pair<int32_t, int32_t>> bloodPressure = std::nullopt;
};

/// Starts each test with both "C" flags clear, as a freshly loaded library has them, and a fake clock
/// well past the first 4000 ms.
class DecoderTest : public ::testing::Test {
 protected:
  static constexpr uint32_t NOW = 50000;
  void SetUp() override {
    gKorvanAboveSystolic = false;
    gPelidorAboveSystolic = false;
  }
  void TearDown() override {
    gKorvanAboveSystolic = false;
    gPelidorAboveSystolic = false;
  }

  /// Runs each row on a fresh decoder from make(cell), checks result, events, lastContactTick, and that
  /// the event table describes every event given.
  template <class Make>
  void expectRows(const std::vector<Row>& rows, Make make) {
    for (const Row& row : rows) {
      SCOPED_TRACE("message \"" + row.text + "\"");
      gKorvanAboveSystolic = false;
      gPelidorAboveSystolic = false;
      platform::CRecursiveLock lock;
      CSharedCell cell(&lock);
      cell.setValue(row.cell);
      auto decoder = make(&cell);
      const Decoded d = decode(*decoder, row.text, lock);
      EXPECT_EQ(d.recognised, row.recognised);
      EXPECT_EQ(d.events, row.events);
      EXPECT_EQ(decoder->lastContactTick, row.signOfLife ? NOW : 0u);
      for (const CEvent& e : d.events) {
        EXPECT_NE(cuif_event_lookup(e.code, e.value), nullptr) << "no table row for " << e.code;
      }
    }
  }

  template <class Decoder>
  void expectSteps(Decoder& decoder, platform::CRecursiveLock& lock, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " \"" + s.text + "\"");
      if (s.bloodPressure) {
        decoder.setBloodPressure(s.bloodPressure->first, s.bloodPressure->second);
      }
      EXPECT_EQ(decode(decoder, s.text, lock).events, s.events);
    }
  }

  platform::FakeClock clock{NOW};
  platform::ScopedClock scopedClock{clock};
};

/// The splitting rules, the same on both models: every row gives the events of "x,VER,2.1" or "x,Q".
inline const Events VER_2_1 = {{1036, '2'}, {1036, '.'}, {1036, '1'}, {1091, 0}, {1037, 0}};
inline const std::vector<Row> SPLITTING_ROWS = {
    {"x,VER,2.1", true, VER_2_1, true},
    {"x,VER,2.1\r\n", true, VER_2_1, true},
    {",x,,VER,2.1", true, VER_2_1, true},
    {"\r\n,x\r\r\nVER\n2.1,,,\n", true, VER_2_1, true},
    {"x,VER,2.1,AB", true, VER_2_1, true},  // the version ends at the next separator
    {"0,,Q", true, {{1143, 0}}},
    {"x,Q\r\nx,E", true, {{1143, 0}}},  // the second line's fields are extra arguments
    {"x,VER,2.1\r\nx,Q", true, VER_2_1, true},
    {"x,VER,2.1,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q", true, VER_2_1, true},  // 20 fields
    {"VER,2.1", false, {}},  // no field 0: the type is "2.1"
    {"x,ver,2.1", false, {}},
    {"x, VER,2.1", false, {}},
    {"x,VER ,2.1", false, {}},
    {"x,VERS", false, {}},
    {"x", false, {}},
    {",,,\r\n", false, {}},
    {"", false, {}},
};

/// The "C" cycle, the same on both models: default limits, then changed ones (no range check).
inline const std::vector<Step> PRESSURE_CYCLE = {
    {"x,C,50", {{1100, 50}}},
    {"x,C,120", {{1100, 120}}},
    {"x,C,110", {{1100, 110}}},
    {"x,C,90", {{1100, 90}}},
    {"x,C,79", {{1100, 79}, {1116, 1}}},
    {"x,C,60", {{1100, 60}}},
    {"x,C,10", {{1100, 10}}},
    {"x,C,101", {{1100, 101}}},
    {"x,C,abc", {{1100, 0}, {1116, 1}}},  // no digits: 0, below 20
    // Limits 100/10: only a reading below 20 ends the cycle.
    {"x,C,150", {{1100, 150}}, std::pair{100, 10}},
    {"x,C,85", {{1100, 85}}},
    {"x,C,20", {{1100, 20}}},
    {"x,C,15", {{1100, 15}, {1116, 1}}},
    {"x,C,95", {{1100, 95}}, std::pair{90, 60}},
    {"x,C,70", {{1100, 70}}},
    {"x,C,59", {{1100, 59}, {1116, 1}}},
    // A reading above systolic and below diastolic at once sets and clears the flag in one message.
    {"x,C,0", {{1100, 0}, {1116, 1}}, std::pair{-5, 500}},
    {"x,C,-6", {{1100, -6}}},
};

}  // namespace decodertest
