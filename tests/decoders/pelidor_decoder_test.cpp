// The Pelidor decoder: every message type of its table, its short-message rules (no field-count checks),
// the one-state "PUL" and "BAT", the "C" cycle, and the Korvan types it does not know.
#include <memory>

#include "decoder_support.h"
#include "decoders/pelidor_decoder.h"

using namespace decodertest;

namespace {

std::unique_ptr<CPelidorDecoder> makePelidor(CSharedCell*) { return std::make_unique<CPelidorDecoder>(); }

class PelidorDecoderTest : public DecoderTest {};

TEST_F(PelidorDecoderTest, EveryMessageTypeGivesItsEvents) {
  const std::vector<Row> rows = {
      // Signs of life: the shared handlers.
      {"x,*", true, {{1036, 0}, {1091, 0}, {1037, 0}}, true},
      {"x,*;", true, {{1036, 0}, {1091, 0}, {1037, 0}}, true},
      {"x,*:", true, {}},
      {"x,*#", true, {}},
      {"x,VER,AB", true, {{1036, 65}, {1036, 66}, {1091, 0}, {1037, 0}}, true},
      {"x,VER", true, {{1091, 0}, {1037, 0}}, false},
      {"x,VER,\xC8\x80", true, {{1036, -56}, {1036, -128}, {1091, 0}, {1037, 0}}, true},
      {"x,CMP", true, {{1036, 0}}, true},
      {"x,CMP,1", true, {{1036, 0}, {1053, 33}}, true},
      // "O" without a field-count check.
      {"x,O,1,3", true, {{1036, 0}, {1043, 225}, {1044, 225}, {1055, 32}, {1056, 32}, {1027, 450}}, true},
      {"x,O,1,1", true, {{1036, 0}, {1044, 225}, {1055, 32}, {1056, 32}, {1027, 450}}, true},
      {"x,O,1,2", true, {{1036, 0}, {1043, 225}, {1055, 32}, {1056, 32}, {1027, 450}}, true},
      {"x,O,1", true, {{1036, 0}, {1055, 32}, {1056, 32}, {1027, 450}}, true},
      {"x,O,2,3", true, {{1036, 0}, {1044, 0}, {1043, 0}, {1027, 0}}, true},
      {"x,O,2,1", true, {{1036, 0}, {1044, 0}, {1027, 0}}, true},
      {"x,O,2,2", true, {{1036, 0}, {1043, 0}, {1027, 0}}, true},
      {"x,O,2", true, {{1036, 0}, {1027, 0}}, true},
      {"x,O,3,0", true, {{1036, 0}, {1144, 0}}, true},
      {"x,O,3,1", true, {{1036, 0}, {1144, 1}}, true},
      {"x,O,3", true, {{1036, 0}}, true},
      {"x,O", true, {{1036, 0}}, true},
      // "C" on a clear flag: an absent reading is 0.
      {"x,C", true, {{1100, 0}}},
      {"x,C,120", true, {{1100, 120}}},
      {"x,C,4294967295", true, {{1100, -1}}},
      // "PUL": one state in field 2.
      {"x,PUL,1", true, {{1104, 1}}},
      {"x,PUL,0", true, {{1104, 0}}},
      {"x,PUL", true, {{1104, 0}}},
      {"x,PUL,2,1", true, {{1104, 0}}},
      {"x,PUL,1,0", true, {{1104, 1}}},
      // "BAT" whatever the field count.
      {"x,BAT", true, {{1032, 0}}},
      {"x,BAT,1", true, {{1032, 1}}},
      {"x,BAT,01", true, {{1032, 0}}},
      // The shared constants and "ERR".
      {"x,E", true, {{1133, 1}}},
      {"x,ERR", true, {}},
      {"x,ERR,2", true, {{1133, 0}}},
      {"x,Q", true, {{1143, 0}}},
      // Korvan-only types are not Pelidor types.
      {"x,JAW,1", false, {}},
      {"x,NEK,1", false, {}},
      {"x,D", false, {}},
      {"x,PAL", false, {}},
      {"x,INFO,1,2,5,17", false, {}},
      {"x,pul,1", false, {}},
      {"x,FOO", false, {}},
  };
  expectRows(rows, makePelidor);
  expectRows(SPLITTING_ROWS, makePelidor);
}

TEST_F(PelidorDecoderTest, PressureCycleWithDefaultAndChangedLimits) {
  platform::CRecursiveLock lock;
  CPelidorDecoder d;
  expectSteps(d, lock, PRESSURE_CYCLE);
  EXPECT_EQ(d.systolic.load(), -5);
  EXPECT_EQ(d.diastolic.load(), 500);

  // A "C" without a reading is the reading 0 on this model, which ends a cycle.
  expectSteps(d, lock, {
                           {"x,C", {{1100, 0}}, std::pair{100, 80}},
                           {"x,C,101", {{1100, 101}}},
                           {"x,C", {{1100, 0}, {1116, 1}}},
                       });
}

}  // namespace
