// Turning a command id and its argument pointers into the queued command text, and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "commands/registry.h"
#include "cuif/events.h"
#include "link/link.h"

// Allocation failure on demand: the next N allocations of this program throw std::bad_alloc.
namespace {
std::atomic<int> failAllocations{0};
}

void* operator new(size_t size) {
  if (failAllocations.load() > 0 && failAllocations.fetch_sub(1) > 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined, GCC at -O2 pairs the free() with the new-expression's allocation and warns
// of a mismatch that is not there (the replaced operator new allocates with malloc).
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

struct Null {};
struct Byte {
  unsigned char b;
};
using Arg = std::variant<Null, int32_t, double, std::string, Byte>;

const void* pointerTo(const Arg& a) {
  if (std::holds_alternative<int32_t>(a)) return &std::get<int32_t>(a);
  if (std::holds_alternative<double>(a)) return &std::get<double>(a);
  if (std::holds_alternative<std::string>(a)) return std::get<std::string>(a).c_str();
  if (std::holds_alternative<Byte>(a)) return &std::get<Byte>(a).b;
  return nullptr;
}

class SendCommand : public ::testing::Test {
 protected:
  void TearDown() override { CCommandRegistry::getInstance().resetForTesting(); }

  static void define(int32_t id, const std::string& fmt, std::vector<int32_t> types) {
    auto def = std::make_unique<CCommandDef>();
    def->id = id;
    def->name = "CMD" + std::to_string(id);
    def->fmt = fmt;
    def->argCount = static_cast<int32_t>(types.size());
    for (size_t k = 0; k < types.size() && k < 4; ++k) def->argTypes[k] = types[k];
    CCommandRegistry::getInstance().commands[id] = std::move(def);
  }

  int32_t send(int32_t id, const std::vector<Arg>& args) {
    const void* p[4] = {};
    for (size_t k = 0; k < args.size(); ++k) p[k] = pointerTo(args[k]);
    return link.sendCommand(id, p[0], p[1], p[2], p[3]);
  }

  std::vector<std::string> queuedTexts() {
    std::vector<std::string> out;
    for (const CAction& a : link.actionQueue) out.push_back(a.text);
    return out;
  }

  CManikinLink link;
};

struct FormatCase {
  const char* what;
  std::string fmt;
  std::vector<int32_t> types;
  std::vector<Arg> args;
  std::string expected;  // empty: nothing queued, result 0
  bool formatEvent;      // (1150, 0) expected
};

const std::string S55(55, 's');
const std::string S56(56, 's');

const std::vector<FormatCase> FORMAT_CASES = {
    {"int", "N,<arg0>", {ARG_INT}, {7}, "N,7#", false},
    {"negative int", "N,<arg0>", {ARG_INT}, {-12}, "N,-12#", false},
    {"int extremes", "N,<arg0>,<arg1>", {ARG_INT, ARG_INT}, {INT32_MIN, INT32_MAX}, "N,-2147483648,2147483647#", false},
    {"double two places", "D,<arg0>", {ARG_DOUBLE}, {2.5}, "D,2.50#", false},
    {"double rounded", "D,<arg0>", {ARG_DOUBLE}, {37.256}, "D,37.26#", false},
    {"double zero", "D,<arg0>", {ARG_DOUBLE}, {0.0}, "D,0.00#", false},
    {"double negative", "D,<arg0>", {ARG_DOUBLE}, {-1.0}, "D,-1.00#", false},
    {"double wide", "D,<arg0>", {ARG_DOUBLE}, {1234.5}, "D,1234.50#", false},
    {"double of 15 characters", "D,<arg0>", {ARG_DOUBLE}, {-99999999999.99}, "D,-99999999999.99#", false},
    {"double of 16 characters", "D,<arg0>", {ARG_DOUBLE}, {1e12}, "", true},
    {"double 1e20", "D,<arg0>", {ARG_DOUBLE}, {1e20}, "", true},
    {"string", "C,<arg0>", {ARG_CHAR_STRING}, {std::string("HELLO")}, "C,HELLO#", false},
    {"empty string", "C,<arg0>", {ARG_CHAR_STRING}, {std::string()}, "C,#", false},
    {"string of 55", "C,<arg0>", {ARG_CHAR_STRING}, {S55}, "C," + S55 + "#", false},
    {"string of 56", "C,<arg0>", {ARG_CHAR_STRING}, {S56}, "", true},
    {"bool zero", "B,<arg0>", {ARG_BOOL}, {Byte{0}}, "B,0#", false},
    {"bool one", "B,<arg0>", {ARG_BOOL}, {Byte{1}}, "B,1#", false},
    {"bool two", "B,<arg0>", {ARG_BOOL}, {Byte{2}}, "B,1#", false},
    {"bool 255", "B,<arg0>", {ARG_BOOL}, {Byte{255}}, "B,1#", false},
    {"worked example", "PAIR,<arg0>,<arg1>", {ARG_INT, ARG_DOUBLE}, {5, 2.5, Null{}, Null{}}, "PAIR,5,2.50#", false},
    {"no arguments", "RST", {}, {}, "RST#", false},
    {"first occurrence only", "X,<arg0>,<arg0>", {ARG_INT}, {3}, "X,3,<arg0>#", false},
    {"placeholder absent", "X,<arg1>", {ARG_INT}, {5}, "X,<arg1>#", false},
    {"absent placeholder reads nothing", "X", {ARG_CHAR_STRING}, {S56}, "X#", false},
    {"unknown type keeps placeholder", "U,<arg0>", {ARG_UNKNOWN}, {7}, "U,<arg0>#", false},
    {"unknown type needs a pointer", "U,<arg0>", {ARG_UNKNOWN}, {Null{}}, "", false},
    {"value holding a later placeholder", "A,<arg0>,<arg1>", {ARG_CHAR_STRING, ARG_INT}, {std::string("<arg1>"), 9},
     "A,9,<arg1>#", false},
    {"arguments written in order", "Q,<arg3>,<arg2>,<arg1>,<arg0>", {ARG_INT, ARG_INT, ARG_INT, ARG_INT}, {1, 2, 3, 4},
     "Q,4,3,2,1#", false},
    {"placeholders beyond the count stay", "P,<arg0>,<arg1>", {ARG_INT}, {1, 2}, "P,1,<arg1>#", false},
    {"null first pointer", "N,<arg0>", {ARG_INT}, {Null{}}, "", false},
    {"null after a written argument", "N,<arg0>,<arg1>", {ARG_INT, ARG_INT}, {1, Null{}}, "", false},
    {"failure after a written argument", "N,<arg0>,<arg1>", {ARG_INT, ARG_CHAR_STRING}, {1, S56}, "", true},
};

TEST_F(SendCommand, FormattingTable) {
  for (const FormatCase& c : FORMAT_CASES) {
    SCOPED_TRACE(c.what);
    link.actionQueue.clear();
    link.eventQueue.clear();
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
    if (c.formatEvent) {
      EXPECT_EQ(link.eventQueue, (CEventQueue{CEvent{EV_FORMAT_FAILED, 0}}));
    } else {
      EXPECT_TRUE(link.eventQueue.empty());
    }
  }
}

TEST_F(SendCommand, UndefinedIdQueuesNothingAndReportsNothing) {
  define(10, "V,<arg0>", {ARG_INT});
  const int32_t v = 1;
  EXPECT_EQ(link.sendCommand(11, &v, &v, &v, &v), 0);
  EXPECT_EQ(link.sendCommand(-1, &v, &v, &v, &v), 0);
  EXPECT_TRUE(link.actionQueue.empty());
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
  EXPECT_EQ(link.resendCache.items(), (std::map<std::string, std::string>{{"V3@--m", "V,3,61#"}}));
}

// A string with no terminator within reach is refused after a bounded look, not read on.
TEST_F(SendCommand, UnterminatedStringIsRefusedWithoutReadingPastIt) {
  define(30, "C,<arg0>", {ARG_CHAR_STRING});
  const size_t size = 56;
  std::unique_ptr<char[]> raw(new char[size]);
  std::memset(raw.get(), 'u', size);
  EXPECT_EQ(link.sendCommand(30, raw.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(link.eventQueue, (CEventQueue{CEvent{EV_FORMAT_FAILED, 0}}));
  EXPECT_TRUE(link.actionQueue.empty());
}

TEST_F(SendCommand, ArgumentCountAboveFourReadsOnlyFourPointers) {
  define(31, "F,<arg0>,<arg1>,<arg2>,<arg3>", {ARG_INT, ARG_INT, ARG_INT, ARG_INT});
  CCommandRegistry::getInstance().commands[31]->argCount = 9;
  const int32_t v[4] = {1, 2, 3, 4};
  EXPECT_EQ(link.sendCommand(31, &v[0], &v[1], &v[2], &v[3]), 1);
  EXPECT_EQ(queuedTexts(), std::vector<std::string>{"F,1,2,3,4#"});
}

TEST_F(SendCommand, AllocationFailureWhileWritingAnArgumentReportsAndQueuesNothing) {
  define(32, "C,<arg0>", {ARG_CHAR_STRING});
  const std::string longText(40, 'a');  // beyond the short-string buffer, so writing it allocates
  failAllocations = 1;
  EXPECT_EQ(link.sendCommand(32, longText.c_str(), nullptr, nullptr, nullptr), 0);
  failAllocations = 0;
  EXPECT_EQ(link.eventQueue, (CEventQueue{CEvent{EV_FORMAT_FAILED, 0}}));
  EXPECT_TRUE(link.actionQueue.empty());
}

TEST_F(SendCommand, ConcurrentSendersKeepEachThreadsOrder) {
  define(40, "T<arg0>,<arg1>", {ARG_INT, ARG_INT});
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 120;  // 480 texts: below the queue limit, so nothing is trimmed
  std::atomic<bool> sendersDone{false};
  std::vector<std::string> taken;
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
        link.pushEvent(3000 + t, n);
      }
    });
  }
  for (std::thread& s : senders) s.join();
  sendersDone = true;
  consumer.join();
  std::string text;
  while (link.popAction(text) == ACT_SEND) taken.push_back(text);

  ASSERT_EQ(taken.size(), static_cast<size_t>(THREADS * PER_THREAD));
  int next[THREADS] = {};
  for (const std::string& s : taken) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(s.c_str(), "T%d,%d#", &t, &n), 2) << s;
    ASSERT_TRUE(t >= 0 && t < THREADS) << s;
    EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
    next[t] = n + 1;
  }
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(link.resendCache.items().at("T" + std::to_string(t)), "T" + std::to_string(t) + "," + std::to_string(PER_THREAD - 1) + "#");
  }
}

}  // namespace
