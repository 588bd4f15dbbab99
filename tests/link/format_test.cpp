// Turning a command id and its argument pointers into the queued command text, and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "commands/registry.h"
#include "cuif/events.h"
#include "link/link.h"
#include "support/support.h"

// Allocation failure on demand: the next N allocations of this program throw std::bad_alloc.
namespace {
// Atomic because the replaced operator new runs on whichever thread allocates, and the concurrent
// sender test has several of them. Zero, or a value below it, leaves allocations alone.
std::atomic<int> failAllocations{0};
}

void* operator new(size_t size) {
  // The first check keeps the counter still while no failure is asked for. fetch_sub returns the
  // value before the subtraction, so when two threads both see 1, one gets 1 and throws while the
  // other gets 0 and goes on to malloc; the counter is then -1, which counts as off.
  if (failAllocations.load() > 0 && failAllocations.fetch_sub(1) > 0) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, GCC at -O2 pairs the free() with the new-expression's allocation and warns
// of a mismatch that is not there (the replaced operator new allocates with malloc).
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The compiler may pick this sized form when it knows the type. It has to end in free() as well,
// because the memory came from malloc.
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Stands for an argument pointer the caller leaves null: pointerTo has no branch for it and falls
// through to nullptr.
struct Null {};
// A bool argument is handed over as the address of one byte. A raw byte instead of a C++ bool lets
// the table pass 2 and 255, which must both be written as 1.
struct Byte {
  unsigned char b;
};
using Arg = std::variant<Null, int32_t, double, std::string, Byte>;

// The result points into the variant itself, so the Arg must outlive the call that reads it. A
// string yields its NUL-terminated characters, not the address of the std::string object.
const void* pointerTo(const Arg& a) {
  if (std::holds_alternative<int32_t>(a)) return &std::get<int32_t>(a);
  if (std::holds_alternative<double>(a)) return &std::get<double>(a);
  if (std::holds_alternative<std::string>(a)) return std::get<std::string>(a).c_str();
  if (std::holds_alternative<Byte>(a)) return &std::get<Byte>(a).b;
  return nullptr;
}

// Runs one command from definition to queue: define() puts a template into the shared registry,
// send() calls the link with raw pointers, and queuedTexts() shows what was queued. gtest builds a
// new fixture for each test, so the link starts fresh, but the registry does not.
class SendCommand : public ::testing::Test {
 protected:
  // The registry is one instance for the whole process; without the reset, definitions made here
  // would still be there for the next test.
  void TearDown() override { CCommandRegistry::getInstance().resetForTesting(); }

  // Defining an id again replaces its earlier definition, which the formatting table relies on
  // when it redefines id 20 for every row.
  static void define(int32_t id, const std::string& fmt, std::vector<int32_t> types) {
    auto def = std::make_unique<CCommandDef>();
    def->id = id;
    def->name = "CMD" + std::to_string(id);
    def->fmt = fmt;
    def->argCount = static_cast<int32_t>(types.size());
    // The definition is filled with at most four types, while argCount above takes the full length
    // of the list.
    for (size_t k = 0; k < types.size() && k < 4; ++k) def->argTypes[k] = types[k];
    CCommandRegistry::getInstance().commands[id] = std::move(def);
  }

  // Pointers without an argument stay null, so send(20, {7}) passes one address and three nulls.
  // args may hold at most four entries, the size of p.
  int32_t send(int32_t id, const std::vector<Arg>& args) {
    const void* p[4] = {};
    for (size_t k = 0; k < args.size(); ++k) p[k] = pointerTo(args[k]);
    return link.sendCommand(id, p[0], p[1], p[2], p[3]);
  }

  // Copies the texts without popping, so a test can still look at the queue afterwards. Entries of
  // every action code are included.
  std::vector<std::string> queuedTexts() {
    std::vector<std::string> out;
    for (const CAction& a : link.actionQueue) out.push_back(a.text);
    return out;
  }

  CManikinLink link{&CCommandRegistry::getInstance()};
};

// One row of the table. An empty expected text with a null refusal means a silent refusal, as for
// a null argument pointer. No accepted command can be mistaken for that, since its text has at
// least the closing '#'.
struct FormatCase {
  const char* what;
  std::string fmt;
  std::vector<int32_t> types;
  std::vector<Arg> args;
  std::string expected;  // empty: nothing queued, result 0
  const char* refusal;   // what the logged line says when the command is refused with (1150, 0); null: none
};

// The two sides of the string limit: 55 characters pass, 56 are refused. "C," + 55 + "#" is 58
// bytes, below the report's 60, so those rows test the string limit alone.
const std::string S55(55, 's');
const std::string S56(56, 's');

// "ABCD," is 5 bytes, so with 54 characters and '#' the text is exactly 60; with S55 it is 61 and
// refused.
const std::string S54(54, 's');
// Fits the string limit by itself, but together with S55 the text is 2 + 55 + 1 + 55 + 1 = 114
// bytes.
const std::string S55B(55, 'b');
// Templates without arguments: the added '#' makes 60 bytes of the first and 61 of the second.
const std::string F59(59, 'f');
const std::string F60(60, 'f');

// Must stay below the string constants, which it copies while the program's globals are
// initialized in order of definition. Doubles are limited by written length: -99999999999.99 has
// 15 characters, 1e12 becomes 1000000000000.00 with 16. Four of the former pass one by one but
// make 2 + 4 * 15 + 3 + 1 = 66 bytes.
const std::vector<FormatCase> FORMAT_CASES = {
    {"int", "N,<arg0>", {ARG_INT}, {7}, "N,7#", nullptr},
    {"negative int", "N,<arg0>", {ARG_INT}, {-12}, "N,-12#", nullptr},
    {"int extremes", "N,<arg0>,<arg1>", {ARG_INT, ARG_INT}, {INT32_MIN, INT32_MAX}, "N,-2147483648,2147483647#", nullptr},
    {"double two places", "D,<arg0>", {ARG_DOUBLE}, {2.5}, "D,2.50#", nullptr},
    {"double rounded", "D,<arg0>", {ARG_DOUBLE}, {37.256}, "D,37.26#", nullptr},
    {"double zero", "D,<arg0>", {ARG_DOUBLE}, {0.0}, "D,0.00#", nullptr},
    {"double negative", "D,<arg0>", {ARG_DOUBLE}, {-1.0}, "D,-1.00#", nullptr},
    {"double wide", "D,<arg0>", {ARG_DOUBLE}, {1234.5}, "D,1234.50#", nullptr},
    {"double of 15 characters", "D,<arg0>", {ARG_DOUBLE}, {-99999999999.99}, "D,-99999999999.99#", nullptr},
    {"double of 16 characters", "D,<arg0>", {ARG_DOUBLE}, {1e12}, "",
     "argument 0 of CMD20 (id 20), 1e+12, is written with more than 15 characters: not sent"},
    {"double 1e20", "D,<arg0>", {ARG_DOUBLE}, {1e20}, "", "argument 0 of CMD20 (id 20), 1e+20, is written with more"},
    {"string", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("HELLO")}, "C,HELLO#", nullptr},
    {"empty string", "C,<arg0>", {ARG_CHAR_STRING}, {std::string()}, "C,#", nullptr},
    {"string of 55", "C,<arg0>", {ARG_CHAR_STRING}, {S55}, "C," + S55 + "#", nullptr},
    {"string of 56", "C,<arg0>", {ARG_CHAR_STRING}, {S56}, "",
     "argument 0 of CMD20 (id 20) holds more than 55 characters: not sent"},
    {"bool zero", "B,<arg0>", {ARG_BOOL}, {Byte{0}}, "B,0#", nullptr},
    {"bool one", "B,<arg0>", {ARG_BOOL}, {Byte{1}}, "B,1#", nullptr},
    {"bool two", "B,<arg0>", {ARG_BOOL}, {Byte{2}}, "B,1#", nullptr},
    {"bool 255", "B,<arg0>", {ARG_BOOL}, {Byte{255}}, "B,1#", nullptr},
    {"worked example", "PAIR,<arg0>,<arg1>", {ARG_INT, ARG_DOUBLE}, {5, 2.5, Null{}, Null{}}, "PAIR,5,2.50#", nullptr},
    {"no arguments", "RST", {}, {}, "RST#", nullptr},
    {"first occurrence only", "X,<arg0>,<arg0>", {ARG_INT}, {3}, "X,3,<arg0>#", nullptr},
    {"placeholder absent", "X,<arg1>", {ARG_INT}, {5}, "X,<arg1>#", nullptr},
    {"absent placeholder reads nothing", "X", {ARG_CHAR_STRING}, {S56}, "X#", nullptr},
    {"unknown type keeps placeholder", "U,<arg0>", {ARG_UNKNOWN}, {7}, "U,<arg0>#", nullptr},
    {"unknown type needs a pointer", "U,<arg0>", {ARG_UNKNOWN}, {Null{}}, "", nullptr},
    {"arguments written in order", "Q,<arg3>,<arg2>,<arg1>,<arg0>", {ARG_INT, ARG_INT, ARG_INT, ARG_INT}, {1, 2, 3, 4},
     "Q,4,3,2,1#", nullptr},
    {"placeholders beyond the count stay", "P,<arg0>,<arg1>", {ARG_INT}, {1, 2}, "P,1,<arg1>#", nullptr},
    {"null first pointer", "N,<arg0>", {ARG_INT}, {Null{}}, "", nullptr},
    {"null after a written argument", "N,<arg0>,<arg1>", {ARG_INT, ARG_INT}, {1, Null{}}, "", nullptr},
    {"failure after a written argument", "N,<arg0>,<arg1>", {ARG_INT, ARG_CHAR_STRING}, {1, S56}, "",
     "argument 1 of CMD20 (id 20) holds more than 55"},

    // A value is never read as a template: its text lands where its own placeholder stood.
    {"value holding a later placeholder", "A,<arg0>,<arg1>", {ARG_CHAR_STRING, ARG_INT}, {std::string("<arg1>"), 9},
     "A,<arg1>,9#", nullptr},
    {"value taking the next one's place", "AIR<arg0>,<arg1>", {ARG_CHAR_STRING, ARG_CHAR_STRING},
     {std::string("<arg1>"), std::string("Q")}, "AIR<arg1>,Q#", nullptr},
    {"value holding its own placeholder", "X,<arg0>,<arg0>", {ARG_CHAR_STRING}, {std::string("<arg0>")},
     "X,<arg0>,<arg0>#", nullptr},
    {"value completing a placeholder", "X<<arg0>arg1>,<arg1>", {ARG_CHAR_STRING, ARG_INT}, {std::string(""), 5},
     "X<arg1>,5#", nullptr},

    // A value must stay one field of one command, in printable ASCII.
    {"value holding '#'", "AIR<arg0>,<arg1>", {ARG_CHAR_STRING, ARG_CHAR_STRING},
     {std::string("1"), std::string("2#BP,300,200")}, "",
     "argument 1 of CMD20 (id 20) holds '#', which would end the command: not sent"},
    {"value of '#' alone", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("#")}, "", "holds '#'"},
    {"bell byte", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("a\x07")}, "",
     "argument 0 of CMD20 (id 20) holds a byte 0x07 outside printable ASCII: not sent"},
    {"line feed", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("a\nb")}, "", "a byte 0x0A outside printable ASCII"},
    {"carriage return", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("\r")}, "", "a byte 0x0D outside"},
    {"tab", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("\t")}, "", "a byte 0x09 outside"},
    {"delete", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("\x7F")}, "", "a byte 0x7F outside"},
    {"Latin-1 letter", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("caf\xE9")}, "", "a byte 0xE9 outside"},
    {"UTF-8 letter", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("caf\xC3\xA9")}, "", "a byte 0xC3 outside"},
    {"space to tilde pass", "C,<arg0>", {ARG_CHAR_STRING}, {std::string(" !~,<>")}, "C, !~,<>#", nullptr},
    {"bad value refused before a later null", "N,<arg0>,<arg1>", {ARG_CHAR_STRING, ARG_INT}, {std::string("#"), Null{}}, "",
     "argument 0 of CMD20 (id 20) holds '#'"},
    {"null before a later bad value", "N,<arg0>,<arg1>", {ARG_INT, ARG_CHAR_STRING}, {Null{}, std::string("#")}, "", nullptr},
    {"unread value is not looked at", "X,<arg1>", {ARG_CHAR_STRING}, {std::string("#\x01")}, "X,<arg1>#", nullptr},
    {"unknown type's value is not looked at", "U,<arg0>", {ARG_UNKNOWN}, {std::string("#")}, "U,<arg0>#", nullptr},
    {"the template's own bytes are the file's", "A#B,<arg0>", {ARG_INT}, {1}, "A#B,1#", nullptr},

    // The whole text, "#" included, travels in one report of 60 bytes.
    {"two strings of 55", "N,<arg0>,<arg1>", {ARG_CHAR_STRING, ARG_CHAR_STRING}, {S55, S55B}, "",
     "the text of CMD20 (id 20) would be 114 bytes; a report carries 60: not sent"},
    {"text of 60 bytes", "ABCD,<arg0>", {ARG_CHAR_STRING}, {S54}, "ABCD," + S54 + "#", nullptr},
    {"text of 61 bytes", "ABCD,<arg0>", {ARG_CHAR_STRING}, {S55}, "", "would be 61 bytes; a report carries 60"},
    {"template of 59", F59, {}, {}, F59 + "#", nullptr},
    {"template of 60", F60, {}, {}, "", "the text of CMD20 (id 20) would be 61 bytes"},
    {"numbers past the report", "N,<arg0>,<arg1>,<arg2>,<arg3>", {ARG_DOUBLE, ARG_DOUBLE, ARG_DOUBLE, ARG_DOUBLE},
     {-99999999999.99, -99999999999.99, -99999999999.99, -99999999999.99}, "", "would be 66 bytes"},
};

TEST_F(SendCommand, FormattingTable) {
  for (const FormatCase& c : FORMAT_CASES) {
    SCOPED_TRACE(c.what);
    // All rows share one link, so what an earlier row queued or logged has to go before this row
    // is judged.
    link.actionQueue.clear();
    link.eventQueue.clear();
    link.errorLog.clear();
    define(20, c.fmt, c.types);
    const int32_t result = send(20, c.args);
    if (c.expected.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(link.actionQueue.empty());
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(queuedTexts(), std::vector<std::string>{c.expected});
      EXPECT_EQ(link.actionQueue.front().code, ACT_SEND);
    }
    if (c.refusal) {
      // The refusal first, then the announcement of the line that says why.
      EXPECT_EQ(link.eventQueue, (CEventQueue{CEvent{EV_FORMAT_FAILED, 0}, CEvent{EV_ERROR_LOGGED, 0}}));
      // Searched as a substring: the log puts a line break before the message, and many rows give
      // just the telling part of it.
      EXPECT_NE(link.errorLog.find(c.refusal), std::string::npos) << link.errorLog;
    } else {
      // Covers accepted commands and refusals for a null pointer alike: neither may raise an event
      // or log a line.
      EXPECT_TRUE(link.eventQueue.empty());
      EXPECT_TRUE(link.errorLog.empty()) << link.errorLog;
    }
  }
}

// A locale whose decimal point is a comma, set for numbers: one of the system's, or on a POSIX system
// without one, made from its locale sources into a scratch folder. False when there is none to be had.
bool setCommaLocale() {
  // Systems name the same locale differently, and setlocale returns null for a name it does not
  // know. comma() then checks the effect, not the name.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "German_Germany.1252", "German", "de-DE"};
  const auto comma = [] { return std::string(std::localeconv()->decimal_point) == ","; };
  for (const char* n : names) {
    // On success the comma locale stays in force, so the caller has to set "C" again when done.
    if (std::setlocale(LC_NUMERIC, n) != nullptr && comma()) return true;
  }
#ifndef _WIN32
  const std::string dir = testsupport::tempDir();
  const std::string make = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  // LOCPATH makes glibc look for locales in the scratch folder. It is set after localedef has
  // succeeded, and before the setlocale call that depends on it.
  if (std::system(make.c_str()) == 0 && setenv("LOCPATH", dir.c_str(), 1) == 0 &&
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr && comma()) {
    return true;
  }
#endif
  // A name from the list may have been accepted without giving a comma, so the C locale is put
  // back before reporting failure.
  std::setlocale(LC_NUMERIC, "C");
  return false;
}

// A host that sets its user's locale (a German or French desktop) must not change what reaches the CU:
// "2,50" would be read there as two fields. The texts are those of the C locale, value for value.
TEST_F(SendCommand, NumbersAreWrittenAsInTheCLocaleWhateverTheHostsLocale) {
  // Chosen for rounding and for special texts: 0.125 and 0.375 are exact ties in binary, 1.005 and
  // 2.675 are stored slightly below what they say, and -0.0 keeps its sign.
  const double values[] = {2.5, -1.0, 0.0, -0.0, 0.125, 0.375, 1.005, 2.675, 99.999, -99999999999.99, 1e-9,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  std::vector<std::string> expected;
  for (double v : values) {
    char text[64];
    // snprintf follows LC_NUMERIC too, so the expected texts must be made before the locale is
    // switched; afterwards they would hold commas themselves.
    std::snprintf(text, sizeof text, "%4.2f", v);
    expected.push_back(std::string("D,") + text + "#");
  }
  if (!setCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma here (Debian: locales)";
  define(20, "D,<arg0>", {ARG_DOUBLE});
  for (size_t k = 0; k < std::size(values); ++k) {
    SCOPED_TRACE(expected[k]);
    link.actionQueue.clear();
    EXPECT_EQ(send(20, {values[k]}), 1);
    EXPECT_EQ(queuedTexts(), std::vector<std::string>{expected[k]});
  }
  // Later tests in this process expect a decimal point. The loop above uses EXPECT, not ASSERT, so
  // a mismatch does not skip this line.
  std::setlocale(LC_NUMERIC, "C");
}

TEST_F(SendCommand, UndefinedIdQueuesNothingAndReportsNothing) {
  define(10, "V,<arg0>", {ARG_INT});
  const int32_t v = 1;
  // All four pointers are valid, so the unknown id is the one possible reason for the 0.
  EXPECT_EQ(link.sendCommand(11, &v, &v, &v, &v), 0);
  EXPECT_EQ(link.sendCommand(-1, &v, &v, &v, &v), 0);
  EXPECT_TRUE(link.actionQueue.empty());
  // A recognizable value: getEvent on an empty queue must leave it untouched, which also shows
  // that no event was raised.
  int32_t value = 5;
  EXPECT_EQ(link.getEvent(value), EV_NO_EVENT);
  EXPECT_EQ(value, 5);
}

TEST_F(SendCommand, SentTextIsRememberedForResend) {
  define(10, "V,<arg0>,<arg1>", {ARG_INT, ARG_INT});
  const int32_t ch = 3, a = 60, b = 61;
  EXPECT_EQ(link.sendCommand(10, &ch, &a, nullptr, nullptr), 1);
  EXPECT_EQ(link.sendCommand(10, &ch, &b, nullptr, nullptr), 1);
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"V,3,60#", "V,3,61#"}));
  // Both texts start with V and 3 and so share one key: the queue keeps both, the cache the later
  // one.
  EXPECT_EQ(link.resendCache.items(), (std::map<std::string, std::string>{{"V3@--m", "V,3,61#"}}));
}

// A string with no terminator within reach is refused after a bounded look, not read on.
TEST_F(SendCommand, UnterminatedStringIsRefusedWithoutReadingPastIt) {
  define(30, "C,<arg0>", {ARG_CHAR_STRING});
  // The longest accepted string is 55 characters, so 56 bytes without a NUL are enough to refuse
  // it. The block is exactly that long, so a memory checker would notice a read of a 57th byte.
  const size_t size = 56;
  std::unique_ptr<char[]> raw(new char[size]);
  std::memset(raw.get(), 'u', size);
  EXPECT_EQ(link.sendCommand(30, raw.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(link.eventQueue, (CEventQueue{CEvent{EV_FORMAT_FAILED, 0}, CEvent{EV_ERROR_LOGGED, 0}}));
  EXPECT_TRUE(link.actionQueue.empty());
}

TEST_F(SendCommand, ArgumentCountAboveFourReadsOnlyFourPointers) {
  define(31, "F,<arg0>,<arg1>,<arg2>,<arg3>", {ARG_INT, ARG_INT, ARG_INT, ARG_INT});
  // Set after define(), which made it 4. sendCommand takes four pointers, so it has to stop there
  // whatever count the definition claims.
  CCommandRegistry::getInstance().commands[31]->argCount = 9;
  const int32_t v[4] = {1, 2, 3, 4};
  EXPECT_EQ(link.sendCommand(31, &v[0], &v[1], &v[2], &v[3]), 1);
  EXPECT_EQ(queuedTexts(), std::vector<std::string>{"F,1,2,3,4#"});
}

TEST_F(SendCommand, AllocationFailureWhileWritingAnArgumentReportsAndQueuesNothing) {
  define(32, "C,<arg0>", {ARG_CHAR_STRING});
  const std::string longText(40, 'a');  // beyond the short-string buffer, so writing it allocates
  // Armed directly before the call, so that the first allocation inside sendCommand is the one
  // that fails. Anything allocating in between would use it up.
  failAllocations = 1;
  EXPECT_EQ(link.sendCommand(32, longText.c_str(), nullptr, nullptr, nullptr), 0);
  // Disarmed before the checks below, which allocate themselves, in case the call made no
  // allocation.
  failAllocations = 0;
  // Unlike the other reported refusals, this one comes without EV_ERROR_LOGGED.
  EXPECT_EQ(link.eventQueue, (CEventQueue{CEvent{EV_FORMAT_FAILED, 0}}));
  EXPECT_TRUE(link.actionQueue.empty());
}

// Four threads send while a fifth takes. Texts of different threads may mix freely, but those of
// one thread must come out complete and in the order sent.
TEST_F(SendCommand, ConcurrentSendersKeepEachThreadsOrder) {
  define(40, "T<arg0>,<arg1>", {ARG_INT, ARG_INT});
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 120;  // 480 texts: below the queue limit, so nothing is trimmed
  std::atomic<bool> sendersDone{false};
  std::vector<std::string> taken;
  // Takes actions and events while the senders add them, so both queues are used from both ends at
  // once. What is left when the flag rises is drained after the join.
  std::thread consumer([&] {
    std::string text;
    int32_t value = 0;
    while (!sendersDone.load()) {
      if (link.popAction(text) == ACT_SEND) taken.push_back(text);
      link.getEvent(value);
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t) {
    senders.emplace_back([this, t] {
      for (int n = 0; n < PER_THREAD; ++n) {
        EXPECT_EQ(link.sendCommand(40, &t, &n, nullptr, nullptr), 1);
        // Adds load on the event queue between sends; these events are not checked.
        link.pushEvent(3000 + t, n);
      }
    });
  }
  for (std::thread& s : senders) s.join();
  sendersDone = true;
  // From here on the main thread is alone with taken, which has no lock of its own.
  consumer.join();
  std::string text;
  while (link.popAction(text) == ACT_SEND) taken.push_back(text);

  ASSERT_EQ(taken.size(), static_cast<size_t>(THREADS * PER_THREAD));
  // The number expected next from each sender, starting at 0.
  int next[THREADS] = {};
  for (const std::string& s : taken) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(s.c_str(), "T%d,%d#", &t, &n), 2) << s;
    // Must be fatal, since t is the index into next below.
    ASSERT_TRUE(t >= 0 && t < THREADS) << s;
    EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
    // Follows the number seen, so one misplaced text does not make every later one of that thread
    // fail.
    next[t] = n + 1;
  }
  for (int t = 0; t < THREADS; ++t) {
    // The word before the comma is the key, so every thread has its own entry, such as T0 with
    // "T0,119#". It matches if the cache takes texts in the order they were sent.
    EXPECT_EQ(link.resendCache.items().at("T" + std::to_string(t)), "T" + std::to_string(t) + "," + std::to_string(PER_THREAD - 1) + "#");
  }
}

}  // namespace
