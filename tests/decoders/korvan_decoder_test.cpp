// The Korvan decoder: every message type of its table, short messages, the "O" kinds and sides, the
// "PUL" sites, "VER" bytes above 127, "INFO" packing, the "C" cycle and the types it does not know.
#include <memory>

#include "decoder_support.h"
#include "decoders/korvan_decoder.h"

using namespace decodertest;

namespace {

std::unique_ptr<CKorvanDecoder> makeKorvan(CSharedCell* cell) { return std::make_unique<CKorvanDecoder>(cell); }

const Events O_KIND1_TAIL = {{1055, 32}, {1056, 32}, {1027, 450}};

Events concat(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class KorvanDecoderTest : public DecoderTest {};

TEST_F(KorvanDecoderTest, EveryMessageTypeGivesItsEvents) {
  const std::vector<Row> rows = {
      // Signs of life.
      {"x,*", true, {{1036, 0}, {1091, 0}, {1037, 0}}, true},
      {"x,*;", true, {{1036, 0}, {1091, 0}, {1037, 0}}, true},
      {"x,*,7", true, {{1036, 0}, {1091, 0}, {1037, 0}}, true},
      {"x,*:", true, {}},
      {"x,*#", true, {}},
      {"x,VER,AB", true, {{1036, 65}, {1036, 66}, {1091, 0}, {1037, 0}}, true},
      {"x,VER", true, {{1091, 0}, {1037, 0}}, false},
      {"x,VER,\xC8", true, {{1036, -56}, {1091, 0}, {1037, 0}}, true},
      {"x,VER,\x7F\x80\xFF", true, {{1036, 127}, {1036, -128}, {1036, -1}, {1091, 0}, {1037, 0}}, true},
      {"x,CMP", true, {{1036, 0}}, true},
      {"x,CMP,1", true, {{1036, 0}, {1053, 33}}, true},
      {"x,CMP,01", true, {{1036, 0}}, true},
      {"x,CMP,2", true, {{1036, 0}}, true},
      // "O": kinds and sides.
      {"x,O,1,1", true, concat({{1036, 0}, {1044, 225}}, O_KIND1_TAIL), true},
      {"x,O,1,2", true, concat({{1036, 0}, {1043, 225}}, O_KIND1_TAIL), true},
      {"x,O,1,3", true, concat({{1036, 0}, {1043, 225}, {1044, 225}}, O_KIND1_TAIL), true},
      {"x,O,1,0", true, concat({{1036, 0}}, O_KIND1_TAIL), true},
      {"x,O,1,4", true, concat({{1036, 0}}, O_KIND1_TAIL), true},
      {"x,O,2,1", true, {{1036, 0}, {1044, 0}, {1027, 0}}, true},
      {"x,O,2,2", true, {{1036, 0}, {1043, 0}, {1027, 0}}, true},
      {"x,O,2,3", true, {{1036, 0}, {1044, 0}, {1043, 0}, {1027, 0}}, true},
      {"x,O,2,9", true, {{1036, 0}, {1027, 0}}, true},
      {"x,O,3,0", true, {{1036, 0}, {1144, 0}}, true},
      {"x,O,3,1", true, {{1036, 0}, {1144, 1}}, true},
      {"x,O,3,2", true, {{1036, 0}}, true},
      {"x,O,4,1", true, {{1036, 0}}, true},
      {"x,O,01,1", true, {{1036, 0}}, true},
      {"x,O,1", true, {{1036, 0}}, true},  // Korvan needs kind and side
      {"x,O", true, {{1036, 0}}, true},
      // "C" on a clear flag (the cycle itself is a sequence below).
      {"x,C,120", true, {{1100, 120}}},
      {"x,C,-7", true, {{1100, -7}}},
      {"x,C", true, {}},
      {"x,C,abc", true, {{1100, 0}}},
      {"x,C, +42mm", true, {{1100, 42}}},
      {"x,C,4294967396", true, {{1100, 100}}},               // wraps modulo 2^32
      {"x,C,99999999999", true, {{1100, 1215752191}}},
      {"x,C,2147483648", true, {{1100, INT32_MIN}}},
      {"x,C,-2147483648", true, {{1100, INT32_MIN}}},
      // "PUL": four sites, state in field 3.
      {"x,PUL,0,1", true, {{1060, 1}}},
      {"x,PUL,1,1", true, {{1059, 1}}},
      {"x,PUL,2", true, {{1101, 0}}},
      {"x,PUL,2,1", true, {{1101, 1}}},
      {"x,PUL,3,1", true, {{1103, 1}}},
      {"x,PUL,3,01", true, {{1103, 0}}},
      {"x,PUL,4,1", true, {}},
      {"x,PUL", true, {}},
      // Flags.
      {"x,BAT", true, {}},
      {"x,BAT,1", true, {{1032, 1}}},
      {"x,BAT,0", true, {{1032, 0}}},
      {"x,BAT,1.0", true, {{1032, 0}}},
      {"x,JAW", true, {{1098, 0}}},
      {"x,JAW,1", true, {{1098, 1}}},
      {"x,NEK", true, {}},
      {"x,NEK,1", true, {{1033, 1}}},
      {"x,NEK, 1", true, {{1033, 0}}},
      // Constants and the error state.
      {"x,E", true, {{1133, 1}}},
      {"x,ERR", true, {}},
      {"x,ERR,1", true, {}},
      {"x,ERR,2", true, {{1133, 0}}},
      {"x,Q", true, {{1143, 0}}},
      // The shared cell, offset and scaled with wrapping.
      {"x,D", true, {{1113, -800}}},
      {"x,PAL", true, {{1117, -800}}},
      {"x,D", true, {{1113, 150}}, false, 95},
      {"x,PAL,9", true, {{1117, 150}}, false, 95},
      {"x,D", true, {{1113, -810}}, false, INT32_MAX},
      {"x,PAL", true, {{1117, -800}}, false, INT32_MIN},
      // "INFO": kind 1 only, four numbers packed without masking.
      {"x,INFO,1,2,5,17", true, {{1145, 16909585}}},
      {"x,INFO,01,2,5,17", true, {{1145, 16909585}}},
      {"x,INFO,+1,0,0,0", true, {{1145, 16777216}}},
      {"x,INFO,1,255,255,255", true, {{1145, 33554431}}},
      {"x,INFO,1,0,0,300", true, {{1145, 16777516}}},  // spills into y
      {"x,INFO,1,256,0,0", true, {{1145, 16777216}}},  // spills into the kind's byte
      {"x,INFO,1,-1,0,0", true, {{1145, -65536}}},
      {"x,INFO,1,2,5", true, {}},
      {"x,INFO,2,2,5,17", true, {}},
      {"x,INFO", true, {}},
      // Not Korvan types.
      {"x,ver", false, {}},
      {"x,o,1,1", false, {}},
      {"x,FOO,1", false, {}},
      {"x,PULSE,1", false, {}},
      {"x,*x", false, {}},
      {"x,O ,1,1", false, {}},
  };
  expectRows(rows, makeKorvan);
  expectRows(SPLITTING_ROWS, makeKorvan);
}

TEST_F(KorvanDecoderTest, PressureCycleWithDefaultAndChangedLimits) {
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  CKorvanDecoder d(&cell);
  expectSteps(d, lock, PRESSURE_CYCLE);
  EXPECT_EQ(d.systolic.load(), -5);
  EXPECT_EQ(d.diastolic.load(), 500);

  // A "C" without a reading is too short on this model: no event, and the flag is left alone.
  expectSteps(d, lock, {
                           {"x,C,101", {{1100, 101}}, std::pair{100, 80}},
                           {"x,C", {}},
                           {"x,C,79", {{1100, 79}, {1116, 1}}},
                           {"x,C", {}},
                           {"x,C,79", {{1100, 79}}},
                       });
}

}  // namespace
