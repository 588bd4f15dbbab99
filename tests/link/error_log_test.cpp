// Reading the error log out: whole lines, oldest first, each moved out exactly once, and the log's own
// line breaks and growth limit unchanged by the reading.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/link.h"

namespace {

struct TakeCase {
  const char* name;
  std::string log;   // errorLog before the read
  int32_t size;      // the caller's buffer size
  std::string read;  // what the buffer holds after it
  std::string left;  // errorLog after it
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class TakeErrorLines : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeErrorLines, MovesOnlyWholeLinesThatFit) {
  const TakeCase& c = GetParam();
  CManikinLink link;
  link.errorLog = c.log;
  std::vector<char> buffer(static_cast<size_t>(c.size > 0 ? c.size : 1), '?');
  const int32_t got = link.takeErrorLines(buffer.data(), c.size);
  EXPECT_EQ(got, static_cast<int32_t>(c.read.size()));
  if (c.size > 0) {
    EXPECT_EQ(std::string(buffer.data()), c.read);
  }
  EXPECT_EQ(link.errorLog, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeErrorLines,
    ::testing::Values(
        TakeCase{"EmptyLog", "", 100, "", ""},
        TakeCase{"AllLinesFit", "\r\nfirst\r\nsecond", 100, "first\nsecond\n", ""},
        TakeCase{"ExactFitLeavesRoomForTheNul", "\r\nabc", 5, "abc\n", ""},
        TakeCase{"OneShortOfTheNul", "\r\nabc", 4, "", "\r\nabc"},
        TakeCase{"SecondLineWaits", "\r\nabc\r\ndefgh", 8, "abc\n", "\r\ndefgh"},
        TakeCase{"SizeOneTakesNothing", "\r\nabc", 1, "", "\r\nabc"},
        TakeCase{"SizeZero", "\r\nabc", 0, "", "\r\nabc"},
        TakeCase{"EmptyLineIsALine", "\r\n\r\nafter", 100, "\nafter\n", ""},
        TakeCase{"NoticeOfAGrownLogComesFirst", "Err cleared (growth management)\r\nnew", 100,
                 "Err cleared (growth management)\nnew\n", ""},
        TakeCase{"NoticeAloneWhenTheNextDoesNotFit", "Err cleared (growth management)\r\nnewer", 36,
                 "Err cleared (growth management)\n", "\r\nnewer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TakeErrorLines, NullBufferMovesNothing) {
  CManikinLink link;
  link.appendError("kept");
  EXPECT_EQ(link.takeErrorLines(nullptr, 100), 0);
  EXPECT_EQ(link.errorLog, "\r\nkept");
}

// What is left after a read is still a log of the same shape: new lines go after it, and its growth
// limit counts only what has not been read.
TEST(TakeErrorLines, LogKeepsItsRulesAfterAPartialRead) {
  CManikinLink link;
  link.appendError("one");
  link.appendError("two");
  char buffer[5];
  ASSERT_EQ(link.takeErrorLines(buffer, sizeof buffer), 4);
  link.appendError("three");
  EXPECT_EQ(link.errorLog, "\r\ntwo\r\nthree");

  link.errorLog = std::string(ERROR_LOG_LIMIT + 1, 'x');
  std::vector<char> big(ERROR_LOG_LIMIT + 10);
  ASSERT_EQ(link.takeErrorLines(big.data(), static_cast<int32_t>(big.size())),
            static_cast<int32_t>(ERROR_LOG_LIMIT + 2));
  link.appendError("after");
  EXPECT_EQ(link.errorLog, "\r\nafter");
}

// Each line logged reaches the copy, and so does the notice that replaces a grown log.
TEST(ErrorLogCopy, GetsEveryLineAsLogged) {
  struct CRecorder : CErrorLogCopy {
    std::vector<std::string>* lines;
    explicit CRecorder(std::vector<std::string>* l) : lines(l) {}
    void copyLine(const char* line) override { lines->push_back(line); }
  };
  std::vector<std::string> lines;
  CManikinLink link;
  link.errorCopy = std::make_unique<CRecorder>(&lines);
  link.appendError("first");
  link.appendError(nullptr);
  link.errorLog.append(ERROR_LOG_LIMIT, 'x');
  link.appendError("last");
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "Err cleared (growth management)", "last"}));
}

}  // namespace
