// Decoder state over time: the version-request timing on the fake clock, how often each sign of life
// refreshes the contact time, and the process-wide "C" flags, separate per model, that outlive every decoder.
#include <memory>

#include "api/running_system.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "decoder_support.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "support/support.h"

using namespace decodertest;

namespace {

class VersionDueTest : public ::testing::Test {
 protected:
  void SetUp() override { clock.set(10000); }
  platform::FakeClock clock;
  platform::ScopedClock scoped{clock};
  platform::CRecursiveLock lock;
  CSharedCell cell{&lock};
};

TEST_F(VersionDueTest, DueAtStartThenEveryMoreThan4000MsWithoutSignOfLife) {
  CKorvanDecoder d(&cell);
  EXPECT_TRUE(d.versionDue());  // lastContactTick starts at 0
  EXPECT_FALSE(d.versionDue());
  clock.advance(4000);
  EXPECT_FALSE(d.versionDue());  // exactly 4000 is not more than 4000
  clock.advance(1);
  EXPECT_TRUE(d.versionDue());
  EXPECT_EQ(d.lastContactTick, 14001u);
  EXPECT_FALSE(d.versionDue());
}

TEST_F(VersionDueTest, SignOfLifeMovesTheNextRequest) {
  CPelidorDecoder d;
  ASSERT_TRUE(d.versionDue());  // request at 10000
  clock.advance(3000);
  decode(d, "x,*", lock);  // 13000
  clock.advance(1001);
  EXPECT_FALSE(d.versionDue());  // 4001 after the request, but 1001 after the sign of life
  clock.set(17000);
  EXPECT_FALSE(d.versionDue());
  clock.advance(1);
  EXPECT_TRUE(d.versionDue());

  // Which messages count as a sign of life.
  const std::vector<std::pair<std::string, bool>> messages = {
      {"x,O,1,1", true}, {"x,CMP", true}, {"x,*;", true}, {"x,VER,7", true},
      {"x,VER", false},  {"x,E", false},  {"x,C,90", false}, {"x,*:", false}, {"x,FOO", false},
  };
  for (const auto& [text, alive] : messages) {
    SCOPED_TRACE(text);
    d.lastContactTick = 0;
    clock.advance(10);
    decode(d, text, lock);
    EXPECT_EQ(d.lastContactTick, alive ? clock.now() : 0u);
  }
}

TEST_F(VersionDueTest, NotDueWhileTheTickCountIsAtMost4000AndRightAcrossTheWrap) {
  clock.set(4000);
  CKorvanDecoder d(&cell);
  EXPECT_FALSE(d.versionDue());
  clock.set(4001);
  EXPECT_TRUE(d.versionDue());

  clock.set(0xFFFFFF00u);
  EXPECT_TRUE(d.versionDue());
  clock.advance(4000);  // wrapped to 0xEA0
  EXPECT_FALSE(d.versionDue());
  clock.advance(1);
  EXPECT_TRUE(d.versionDue());
}

/// A clock that moves on by 100 ms at every read.
class SteppingClock : public platform::IClock {
 public:
  uint32_t now() override { return next.fetch_add(100); }
  void sleep(uint32_t) override {}
  std::atomic<uint32_t> next{10000};
};

TEST(VersionDue, ComparesTheSecondReadAndRemembersTheFirst) {
  SteppingClock stepping;
  platform::ScopedClock scoped(stepping);
  CPelidorDecoder d;
  EXPECT_TRUE(d.versionDue());  // t1 10000, t2 10100
  EXPECT_EQ(d.lastContactTick, 10000u);
  stepping.next = 14000;  // t1 14000, t2 14100: 4100 after t1
  EXPECT_TRUE(d.versionDue());
  EXPECT_EQ(d.lastContactTick, 14000u);
  stepping.next = 17900;  // t2 18000: exactly 4000
  EXPECT_FALSE(d.versionDue());
}

TEST(SignOfLife, VersionRefreshesPerCharacterTheOthersOncePerMessage) {
  // Each clock read is 100 ms later, so the reads tell how often the contact time was refreshed, and
  // the stored time is the one of the last refresh.
  SteppingClock stepping;
  platform::ScopedClock scoped(stepping);
  CBothModels models;
  const std::vector<std::pair<std::string, uint32_t>> messages = {
      {"x,VER,ABC", 3}, {"x,VER,\xC8", 1}, {"x,VER", 0}, {"x,O,1,3", 1}, {"x,O", 1},
      {"x,*", 1},       {"x,*;", 1},        {"x,CMP,1", 1}, {"x,Q", 0},   {"x,*#", 0},
  };
  for (CDecoderBase* d : models.both()) {
    for (const auto& [text, refreshes] : messages) {
      SCOPED_TRACE(text);
      d->lastContactTick = 7;
      const uint32_t start = 20000;
      stepping.next = start;
      decode(*d, text, models.lock);
      EXPECT_EQ((stepping.next.load() - start) / 100, refreshes);
      EXPECT_EQ(d->lastContactTick, refreshes ? start + 100 * (refreshes - 1) : 7u);
    }
  }
}

class AboveSystolicFlagTest : public DecoderTest {};

TEST_F(AboveSystolicFlagTest, OutlivesTheDecoderAndIsSeparatePerModel) {
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  {
    CKorvanDecoder first(&cell);
    decode(first, "x,C,120", lock);
  }
  EXPECT_TRUE(gKorvanAboveSystolic.load());
  EXPECT_FALSE(gPelidorAboveSystolic.load());
  {
    CPelidorDecoder pelidor;  // the Korvan flag means nothing to the Pelidor "C"
    EXPECT_EQ(decode(pelidor, "x,C,79", lock).events, (Events{{1100, 79}}));
    decode(pelidor, "x,C,150", lock);
  }
  {
    auto second = std::make_unique<CKorvanDecoder>(&cell);
    EXPECT_EQ(decode(*second, "x,C,79", lock).events, (Events{{1100, 79}, {1116, 1}}));
    EXPECT_EQ(decode(*second, "x,C,79", lock).events, (Events{{1100, 79}}));
  }
  EXPECT_FALSE(gKorvanAboveSystolic.load());
  EXPECT_TRUE(gPelidorAboveSystolic.load());  // the Korvan cycle did not touch it
  CPelidorDecoder again;
  EXPECT_EQ(decode(again, "x,C,10", lock).events, (Events{{1100, 10}, {1116, 1}}));
  EXPECT_FALSE(gPelidorAboveSystolic.load());
}

/// The decoder that cuif_init made for a definition file naming target. The device address reaches no
/// device, so the worker never hands a report to the decoder and the test can feed it its own.
CReportDecoder* initModel(const std::string& target) {
  CCommandRegistry::getInstance().resetForTesting();
  const std::string ini = testsupport::writeFile(testsupport::tempDir(), "model.ini",
                                                 "[TARGET]\nname=" + target + "\nvid=nowhere\npid=0\ncmd_cnt=0\n");
  EXPECT_EQ(cuif_init(ini.c_str()), 1);
  return CRuntime::getInstance().system.decoder.get();
}

TEST(AboveSystolicFlag, SurvivesCuifExitAndCuifInit) {
  gKorvanAboveSystolic = false;
  gPelidorAboveSystolic = false;
  platform::CRecursiveLock lock;  // the test's own queue and lock: the worker may be polling meanwhile
  for (const char* target : {"Korvan", "Pelidor"}) {
    SCOPED_TRACE(target);
    CReportDecoder* first = initModel(target);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(decode(*first, "x,C,120", lock).events, (Events{{1100, 120}}));
    cuif_exit();
    EXPECT_EQ(CRuntime::getInstance().system.decoder.get(), nullptr);

    ASSERT_EQ(cuif_init(nullptr), 1);  // the kept definitions
    CReportDecoder* second = CRuntime::getInstance().system.decoder.get();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(decode(*second, "x,C,79", lock).events, (Events{{1100, 79}, {1116, 1}}));
    cuif_exit();
  }
  CCommandRegistry::getInstance().resetForTesting();
}

}  // namespace
