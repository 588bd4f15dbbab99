// Splitting a report into fields: separators, the 15-field limit, a 60-character text without NUL
// (nothing past byte 60 read), an empty report, and byte 0 never read; events go at the back of the
// link's queue, which the decoder does not trim.
#include <memory>

#include "decoder_support.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"

using namespace decodertest;

namespace {

std::vector<std::string> split(const std::string& text, int32_t& count) {
  const Report r = makeReport(text);
  char buffer[wire::REPORT_SIZE];
  CFieldList fields;
  fields.fill("stale");  // every slot must be overwritten
  count = splitReport(r.data(), buffer, fields);
  return std::vector<std::string>(fields.begin(), fields.end());
}

std::vector<std::string> padded(std::vector<std::string> v) {
  v.resize(MAX_FIELDS);
  return v;
}

TEST(SplitReport, FieldsAndCount) {
  struct Case {
    std::string text;
    int32_t count;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"x,VER,2.1", 3, {"x", "VER", "2.1"}},
      {",x,,VER,2.1,\r\n", 3, {"x", "VER", "2.1"}},
      {"0,,Q", 2, {"0", "Q"}},
      {"x,Q\r\nx,E", 4, {"x", "Q", "x", "E"}},
      {"a\rb\nc", 3, {"a", "b", "c"}},
      {" x , Q ", 2, {" x ", " Q "}},  // spaces are part of a field
      {"x;Q", 1, {"x;Q"}},
      {"", 0, {}},
      {",,,", 0, {}},
      {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19", 15,
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}},
      {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14", 15,
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    int32_t count = -1;
    EXPECT_EQ(split(c.text, count), padded(c.fields));
    EXPECT_EQ(count, c.count);
  }
}

TEST(SplitReport, SixtyCharactersWithoutNulAreTakenWholeAndNothingAfterIsRead) {
  // A version of 54 characters fills the payload to byte 60; the canary behind the report would add
  // characters to the version if it were read.
  const std::string version(54, 'A');
  const std::string text = "x,VER," + version;
  ASSERT_EQ(text.size(), wire::PAYLOAD_SIZE);
  struct {
    uint8_t report[wire::REPORT_SIZE];
    uint8_t canary[8];
  } block;
  block.report[0] = 0;
  std::memcpy(block.report + 1, text.data(), text.size());
  std::memset(block.canary, 'Z', sizeof block.canary);

  Events expected(54, CEvent{1036, 'A'});
  expected.push_back({1091, 0});
  expected.push_back({1037, 0});
  platform::CRecursiveLock lock;
  CPelidorDecoder pelidor;
  Decoded d = decodeReport(pelidor, block.report, lock);
  EXPECT_TRUE(d.recognised);
  EXPECT_EQ(d.events, expected);

  // On the heap with exactly 61 bytes, the address sanitizer would catch a read past the end.
  auto exact = std::make_unique<uint8_t[]>(wire::REPORT_SIZE);
  std::memcpy(exact.get(), block.report, wire::REPORT_SIZE);
  CSharedCell cell(&lock);
  CKorvanDecoder korvan(&cell);
  d = decodeReport(korvan, exact.get(), lock);
  EXPECT_TRUE(d.recognised);
  EXPECT_EQ(d.events, expected);

  char buffer[wire::REPORT_SIZE];
  CFieldList fields;
  EXPECT_EQ(splitReport(exact.get(), buffer, fields), 3);
  EXPECT_EQ(fields[2], version);
}

TEST(SplitReport, AllZeroReportAndByteZeroAreNotMessages) {
  platform::FakeClock clock(50000);
  platform::ScopedClock scoped(clock);
  CBothModels models;
  for (CDecoderBase* decoder : models.both()) {
    Report zero{};
    Decoded d = decodeReport(*decoder, zero.data(), models.lock);
    EXPECT_FALSE(d.recognised);
    EXPECT_TRUE(d.events.empty());

    // Byte 0 is the report id: with it the text would read "x,*".
    Report r = makeReport(",*");
    r[0] = 'x';
    d = decodeReport(*decoder, r.data(), models.lock);
    EXPECT_FALSE(d.recognised);
    EXPECT_TRUE(d.events.empty());
    EXPECT_EQ(decoder->lastContactTick, 0u);
  }
}

TEST(DecoderAppends, AtTheBackOfAQueueItLeavesUntrimmed) {
  platform::FakeClock clock(50000);
  platform::ScopedClock scoped(clock);
  CBothModels models;
  const Events o13 = {{1036, 0}, {1043, 225}, {1044, 225}, {1055, 32}, {1056, 32}, {1027, 450}};
  for (CDecoderBase* decoder : models.both()) {
    // More than the link's 512: trimming is the link's own business, when it next appends.
    CEventQueue q(600, CEvent{1, 2});
    q.front() = CEvent{7, 7};
    const Report r = makeReport("x,O,1,3");
    EXPECT_TRUE(decoder->processReport(r.data(), q, &models.lock));
    ASSERT_EQ(q.size(), 600 + o13.size());
    EXPECT_EQ(q.front(), (CEvent{7, 7}));
    EXPECT_EQ(Events(q.end() - static_cast<std::ptrdiff_t>(o13.size()), q.end()), o13);
  }
}

}  // namespace
