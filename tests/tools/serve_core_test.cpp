// The parts of cuifctl serve below HTTP, on every system: the request rules, the stream clients' bounded
// queues (a stalled page loses its oldest messages, is told how many, and never holds up the others), the
// bounded trace store, and the typing of a request's body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "defs.h"
#include "serve_core.h"
#include "tracelines.h"

namespace servecore {

using namespace cuifctl;
using namespace cuifctl::serve;

// Thirty-two characters, the length newToken gives. The refusal cases append one character or
// change the first, so neither a matching beginning nor a matching end is enough.
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// One request and the result it must have. The text in what is printed with a failed expectation,
// so it has to tell the row apart from the others.
struct CCheckCase {
  const char* what;
  CRequestHead head;
  int status;  // 0: passes
};

// Leaves the tokens and the other header fields unset. The bare result is therefore refused with
// 403, and a case adds just the field it is about.
CRequestHead get(const std::string& path) {
  CRequestHead h;
  h.method = "GET";
  h.path = path;
  return h;
}

// A post that passes as it stands, so that when a case spoils one field the refusal comes from
// that field. If the rules come to require another field, it must be filled here too, or the
// passing cases fail. The host is what the origin cases are compared with: port 8080 matches it
// and port 8081 does not.
CRequestHead post(const std::string& path) {
  CRequestHead h;
  h.method = "POST";
  h.path = path;
  h.headerToken = TOKEN;
  h.host = "127.0.0.1:8080";
  h.contentType = "application/json";
  h.contentLength = 20;
  return h;
}

// Works on its own copy of the head and returns it, which lets a table row be written as one
// expression. F is a template parameter because the rows pass lambdas, and no two lambdas share a
// type.
template <typename F>
CRequestHead with(CRequestHead h, F change) {
  change(h);
  return h;
}

TEST(ServeRules, EachRequestIsPassedOrRefusedWithItsStatus) {
  // A query token counts for the stream and the trace but not for the session or a post; a
  // browser's EventSource, for one, cannot set a header of its own. A post without an origin
  // passes, while an origin that is given must agree with the host in scheme, name and port,
  // letter case aside. The length is checked on both sides of the edge: BODY_MAX passes, BODY_MAX
  // + 1 gives 413, and no length at all gives 411.
  const CCheckCase cases[] = {
      {"no token", get("/api/session"), 403},
      {"header token", with(get("/api/session"), [](auto& h) { h.headerToken = TOKEN; }), 0},
      {"wrong header token", with(get("/api/session"), [](auto& h) { h.headerToken = TOKEN + "0"; }), 403},
      {"a token one character off", with(get("/api/session"), [](auto& h) { h.headerToken = "1" + TOKEN.substr(1); }), 403},
      {"empty token", with(get("/api/session"), [](auto& h) { h.headerToken = ""; }), 403},
      {"query token for the stream", with(get("/api/stream"), [](auto& h) { h.queryToken = TOKEN; }), 0},
      {"query token for the trace", with(get("/api/trace"), [](auto& h) { h.queryToken = TOKEN; }), 0},
      {"wrong query token", with(get("/api/stream"), [](auto& h) { h.queryToken = "x"; }), 403},
      {"query token for the session", with(get("/api/session"), [](auto& h) { h.queryToken = TOKEN; }), 403},
      {"a post", post("/api/command"), 0},
      {"a post with only a query token",
       with(post("/api/command"), [](auto& h) { h.headerToken.reset(); h.queryToken = TOKEN; }), 403},
      {"a post without a token", with(post("/api/raw"), [](auto& h) { h.headerToken.reset(); }), 403},
      {"own origin", with(post("/api/raw"), [](auto& h) { h.origin = "http://127.0.0.1:8080"; }), 0},
      {"own origin, other letter case", with(post("/api/raw"), [](auto& h) { h.origin = "HTTP://127.0.0.1:8080"; }), 0},
      {"foreign origin", with(post("/api/raw"), [](auto& h) { h.origin = "http://evil.example"; }), 403},
      {"same host, other port", with(post("/api/raw"), [](auto& h) { h.origin = "http://127.0.0.1:8081"; }), 403},
      {"https origin", with(post("/api/raw"), [](auto& h) { h.origin = "https://127.0.0.1:8080"; }), 403},
      {"an opaque origin", with(post("/api/raw"), [](auto& h) { h.origin = "null"; }), 403},
      {"origin without a host", with(post("/api/raw"), [](auto& h) { h.origin = "http://x"; h.host.reset(); }), 403},
      {"cross-site fetch", with(post("/api/method"), [](auto& h) { h.fetchSite = "cross-site"; }), 403},
      {"same-origin fetch", with(post("/api/method"), [](auto& h) { h.fetchSite = "same-origin"; }), 0},
      {"body at the limit", with(post("/api/raw"), [](auto& h) { h.contentLength = BODY_MAX; }), 0},
      {"a body of no stated length (chunked)", with(post("/api/raw"), [](auto& h) { h.contentLength.reset(); }), 411},
      {"body over the limit", with(post("/api/raw"), [](auto& h) { h.contentLength = BODY_MAX + 1; }), 413},
      {"json with a charset", with(post("/api/raw"), [](auto& h) { h.contentType = "Application/JSON; charset=utf-8"; }), 0},
      {"a form", with(post("/api/raw"), [](auto& h) { h.contentType = "application/x-www-form-urlencoded"; }), 415},
      {"plain text", with(post("/api/raw"), [](auto& h) { h.contentType = "text/plain"; }), 415},
      {"no type", with(post("/api/raw"), [](auto& h) { h.contentType.reset(); }), 415},
      // The token is asked first: a stranger learns nothing about the rest.
      {"no token, foreign origin, too large",
       with(post("/api/raw"), [](auto& h) { h.headerToken.reset(); h.origin = "http://e"; h.contentLength = 1 << 30; }), 403},
  };
  for (const auto& c : cases) {
    const auto refusal = checkApiRequest(c.head, TOKEN);
    // An empty result means the request passes, which is folded into 0 to compare with the table.
    // The reason is printed only when there is one, as reading it from an empty result is not
    // allowed.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.what << (refusal ? ": " + refusal->reason : "");
    if (refusal) {
      EXPECT_FALSE(refusal->reason.empty()) << c.what;
    }
  }
}

TEST(ServeRules, TokensAndAddresses) {
  EXPECT_EQ(newToken().size(), 32u);
  // Two calls in a row must differ, so a constant or a token made once and reused would fail here.
  EXPECT_NE(newToken(), newToken());
  // A generated token has to meet the same rule as one given by the user; changing the alphabet or
  // length in one place without the other breaks this.
  EXPECT_EQ(tokenProblem(newToken()), "");
  // Eighteen characters, with the four punctuation marks that a URL carries unescaped: hyphen,
  // dot, underscore and tilde.
  EXPECT_EQ(tokenProblem("abc-DEF.123_456~78"), "");
  EXPECT_NE(tokenProblem("short"), "");
  EXPECT_NE(tokenProblem("sixteen chars ok"), "");  // a space needs escaping in the URL
  // Long enough, but the ampersand would end the token's value in a query string and start another
  // parameter.
  EXPECT_NE(tokenProblem("abcdefghijklmnop&x=1"), "");
  // The whole 127 block counts as loopback, not just 127.0.0.1.
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(isLoopback(yes)) << yes;
  // The wildcard addresses are refused because they listen on every interface. The near misses
  // have three parts, five parts, a last part above 255 or a first part of 128, and so catch a
  // check that only looks at how the text begins.
  for (const char* no : {"0.0.0.0", "::", "192.168.1.2", "127.0.0", "127.0.0.1.5", "127.0.0.1000", "128.0.0.1", ""}) {
    EXPECT_FALSE(isLoopback(no)) << no;
  }
}

/// The kind and data of one stream message.
std::pair<std::string, std::string> partsOf(const std::string& message) {
  // The first newline ends the event line, so the kind runs from offset 7 up to it.
  const size_t nl = message.find('\n');
  // These are EXPECTs because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(message.compare(0, 7, "event: "), 0) << message;
  EXPECT_EQ(message.compare(nl + 1, 6, "data: "), 0) << message;
  EXPECT_EQ(message.substr(message.size() - 2), "\n\n") << message;
  // The data starts 7 past the newline, after the newline itself and the 6 characters of its
  // label, and the closing blank line takes 2 more, hence the 9. For kind event and data 7 the
  // message has 22 characters with the newline at 12, which leaves 22 - 12 - 9 = 1 character of
  // data.
  return {message.substr(7, nl - 7), message.substr(nl + 7, message.size() - nl - 9)};
}

TEST(ServeQueues, AStalledClientLosesItsOldestAndIsToldHowMany) {
  // Room for 4 messages: of 1 to 10 the queue keeps 7 to 10 and loses 6. The notice about the loss
  // comes on top of those 4 and takes none of their places.
  CStreamClient client(4);
  for (int i = 1; i <= 10; ++i) client.push(sseMessage("event", std::to_string(i)));
  std::string m;
  ASSERT_TRUE(client.take(m, 0));
  EXPECT_EQ(partsOf(m), std::make_pair(std::string("dropped"), std::string("{\"count\":6,\"total\":6}")));
  for (int i = 7; i <= 10; ++i) {
    ASSERT_TRUE(client.take(m, 0));
    EXPECT_EQ(partsOf(m).second, std::to_string(i));
  }
  // The queue is drained and the loss already told, so a take that may not wait gives nothing, not
  // a second notice.
  EXPECT_FALSE(client.take(m, 0));
  for (int i = 11; i <= 16; ++i) client.push(sseMessage("event", std::to_string(i)));
  ASSERT_TRUE(client.take(m, 0));
  // Of 11 to 16 the queue keeps 13 to 16. The count is what was lost since the last notice, 2,
  // while the total goes on from before: 6 + 2 = 8.
  EXPECT_EQ(partsOf(m).second, "{\"count\":2,\"total\":8}");
  ASSERT_TRUE(client.take(m, 0));
  EXPECT_EQ(partsOf(m).second, "13");
  client.close();
  // Messages 14 to 16 are still unread here, yet the take fails: closing does not let the client
  // drain its queue first.
  EXPECT_FALSE(client.take(m, 1000));  // at once: a closed client ends its stream
}

TEST(ServeQueues, ALateClientGetsHelloThenTheLatestEventsThenLiveOnes) {
  // At most 2 clients, 16 messages a queue and 3 kept events, so of the five published below a
  // late client is given 3, 4 and 5.
  CStreamHub hub(2, 16, 3);
  for (int i = 1; i <= 5; ++i) hub.publish("event", std::to_string(i), true);
  hub.publish("rate", "{}");  // not kept
  auto client = hub.join("{\"now\":1}");
  ASSERT_NE(client, nullptr);
  // Published after the join, so it reaches the client as a live message, behind the kept ones.
  hub.publish("event", "6", true);
  std::vector<std::pair<std::string, std::string>> got;
  std::string m;
  while (client->take(m, 0)) got.push_back(partsOf(m));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"hello", "{\"now\":1}"}, {"event", "3"}, {"event", "4"}, {"event", "5"}, {"event", "6"}};
  EXPECT_EQ(got, want);
  // The returned client is not held here, yet it goes on taking a place: the hub counts a client
  // until leave is called, not until the caller lets go of it.
  EXPECT_NE(hub.join("{}"), nullptr);
  EXPECT_EQ(hub.join("{}"), nullptr) << "a third client beyond the limit of two";
  hub.leave(client);
  EXPECT_NE(hub.join("{}"), nullptr) << "a client that left frees its place";
  hub.close();
  EXPECT_EQ(hub.join("{}"), nullptr);
}

// A late client is sent the set values in order with the kept events, and once the events kept have moved
// past the last change, that change still comes first: the page starts from the values it began with.
TEST(ServeQueues, ALateClientStartsFromTheStateTheKeptEventsBeganIn) {
  CStreamHub hub(8, 64, 3);
  // Joins as a new page would, collects what is waiting without blocking, and leaves again, so
  // that repeated replays do not use up the hub's places.
  const auto replay = [&hub] {
    auto client = hub.join("{}");
    std::vector<std::string> got;
    std::string m;
    while (client && client->take(m, 0)) got.push_back(partsOf(m).first + " " + partsOf(m).second);
    hub.leave(client);
    return got;
  };
  using Want = std::vector<std::string>;
  hub.publishState("setpressure", "A");
  hub.publish("event", "1", true);
  EXPECT_EQ(replay(), (Want{"hello {}", "setpressure A", "event 1"}));
  // Event 1 falls out of the three kept. The change A came before it and is no longer among kept
  // events, but it is still the value in force when event 2 came, so it is sent first.
  for (const char* e : {"2", "3", "4"}) hub.publish("event", e, true);
  EXPECT_EQ(replay(), (Want{"hello {}", "setpressure A", "event 2", "event 3", "event 4"}));
  // B falls between events 4 and 5 and must be replayed there. A still leads, since it was in
  // force at event 3, the oldest one kept.
  hub.publishState("setpressure", "B");
  hub.publishState("other", "X");
  hub.publish("event", "5", true);
  EXPECT_EQ(replay(), (Want{"hello {}", "setpressure A", "event 3", "event 4", "setpressure B", "other X", "event 5"}))
      << "the changes kept do not count among the three events";
  // Now the kept events begin after B and X, so those two lead, and A is gone because B replaced
  // it within the same kind.
  for (const char* e : {"6", "7", "8"}) hub.publish("event", e, true);
  EXPECT_EQ(replay(), (Want{"hello {}", "setpressure B", "other X", "event 6", "event 7", "event 8"}))
      << "each kind's latest change before the kept events, once";
}

TEST(ServeSetPressure, TheBloodPressureTextGivesTheSetValues) {
  // Builds definitions whose first command has the format under test. The argument lines are
  // appended last and still belong to the commands section, as no other section has been opened
  // after it.
  const auto defsWith = [](const std::string& fmt, int args) {
    CDefinitions defs;
    std::string ini = "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=2\n[COMMANDS]\ncmd_000_name=BPSET\n"
                      "cmd_000_id=7\ncmd_000_fmt=" + fmt + "\ncmd_001_name=AIR\ncmd_001_id=9\ncmd_001_fmt=AIR\n";
    for (int k = 0; k < args; ++k) ini += "cmd_000_arg" + std::to_string(k) + "_type=int\n";
    defs.ini.parse(ini);
    defs.build();
    return defs;
  };
  const struct {
    const char* fmt;
    int args;
    const char* text;
    bool ok;
    // Compared only when ok is true; the zeros in the refused rows are fillers.
    int32_t systolic, diastolic;
  } cases[] = {
      {"BP,<arg0>,<arg1>", 2, "BP,120,80#", true, 120, 80},
      {"BP,<arg0>,<arg1>", 2, "BP,-5,500#", true, -5, 500},  // no range check, as the decoder has none
      {"BP,<arg0>,<arg1>", 2, "BP,2147483647,-2147483648#", true, INT32_MAX, INT32_MIN},
      {"BP,<arg0>,<arg1>", 2, "BP,2147483648,80#", false, 0, 0},
      {"BP,<arg0>,<arg1>", 2, "BP,120,80", false, 0, 0},
      {"BP,<arg0>,<arg1>", 2, "BP,abc,80#", false, 0, 0},
      {"BP,<arg0>,<arg1>", 2, "BP,,80#", false, 0, 0},
      {"BP,<arg0>,<arg1>", 2, "BPX,1,2#", false, 0, 0},
      {"BP,<arg0>,<arg1>", 2, "AIR#", false, 0, 0},
      {"P<arg1>:<arg0>", 2, "P80:120#", true, 120, 80},
      {"B.P(<arg0>)[<arg1>]+", 2, "B.P(1)[2]+#", true, 1, 2},
      {"B.P(<arg0>)[<arg1>]+", 2, "BxP(1)[2]+#", false, 0, 0},
      {"BP,<arg0>", 1, "BP,120#", false, 0, 0},
  };
  // The rows also fix three things about the format. Arguments go by their number and not their
  // place, so P80:120# read with arg1 first gives 120 over 80. Characters such as the dot,
  // brackets and plus stand for themselves, so BxP does not match B.P. A format with one argument
  // never yields a pair.
  for (const auto& c : cases) {
    // The definitions are a temporary that is gone after this statement, so the reader has to keep
    // its own copy of what it reads from them.
    const CSetPressureReader reader(defsWith(c.fmt, c.args));
    int32_t systolic = 0;
    int32_t diastolic = 0;
    EXPECT_EQ(reader.read(c.text, systolic, diastolic), c.ok) << c.fmt << " " << c.text;
    if (c.ok) {
      EXPECT_EQ(systolic, c.systolic) << c.text;
      EXPECT_EQ(diastolic, c.diastolic) << c.text;
    }
  }
}

// The publisher (the library's event pump) and a reading client go on at full speed while another
// client takes nothing at all: the reader gets every message in order, the stalled one only its newest.
TEST(ServeQueues, AStalledClientNeverHoldsUpThePublisherOrAnother) {
  // Uses the sizes serve itself is built with, not small ones picked for the test.
  CStreamHub hub(STREAM_CLIENTS_MAX, CLIENT_QUEUE_MAX, HISTORY_EVENTS);
  auto stalled = hub.join("{}");
  auto reader = hub.join("{}");
  constexpr int N = 50000;
  // Atomic because the reader thread writes both while this thread polls read to pace itself.
  std::atomic<bool> inOrder{true};
  std::atomic<int> read{0};
  std::thread readerThread([&] {
    std::string m;
    int next = 1;
    // The take may wait, up to its limit, for the publisher. If nothing comes in that time the
    // loop ends early and read stays short of N.
    while (next <= N && reader->take(m, 5000)) {
      const auto [kind, data] = partsOf(m);
      // The greeting from join is the first message and carries no number.
      if (kind == "hello") continue;
      // A dropped notice has another kind, so a loss in the reader's own queue clears the flag as
      // surely as a wrong number does.
      if (kind != "event" || data != std::to_string(next)) inOrder = false;
      read = next++;
    }
  });
  for (int i = 1; i <= N; ++i) {
    // At every thousandth event the publisher waits for the reader: at 5000 until 4000 has been
    // read. The reader is thus never more than 2000 events behind, which the queue size must allow
    // for.
    hub.publish("event", std::to_string(i), true);
    // The test keeps its own reader within a queue of the publisher, on however busy a machine; the
    // stalled client is what must not matter.
    if (i % 1000 == 0) {
      while (read.load() < i - 1000) std::this_thread::yield();
    }
  }
  // The results are checked after the join, when the reader can no longer change them.
  readerThread.join();
  EXPECT_TRUE(inOrder) << "the reader lost or reordered messages";
  EXPECT_EQ(read.load(), N);
  // The stalled client was sent N events and its hello, hence the + 1. With a queue of 1000, for
  // example, 50001 - 1000 = 49001 would be lost.
  EXPECT_EQ(stalled->droppedTotal(), static_cast<uint64_t>(N + 1 - CLIENT_QUEUE_MAX));
  std::string m;
  ASSERT_TRUE(stalled->take(m, 0));
  EXPECT_EQ(partsOf(m).first, "dropped");
  ASSERT_TRUE(stalled->take(m, 0));
  // The hello is the oldest message and counts among the lost. In the same example the 49001 lost
  // are the hello and events 1 to 49000, so the first one kept is event 49001, the same number as
  // the loss.
  EXPECT_EQ(partsOf(m).second, std::to_string(N + 1 - static_cast<int>(CLIENT_QUEUE_MAX)));
}

TEST(ServeTrace, AFullStoreKeepsItsHeaderAndTellsWhatItDropped) {
  // The twenty lines below have about 30 characters each, some three times the limit of 200, so
  // the store has to drop most of them.
  CTraceStore store(200);
  store.add("{\"kind\":\"header\",\"format\":1}");
  for (int i = 0; i < 20; ++i) store.add("{\"t\":" + std::to_string(i) + ".000000,\"kind\":\"closed\"}");
  const std::string text = store.text();
  std::vector<CTraceLine> lines;
  size_t start = 0;
  // Cuts the text at its newlines. Afterwards start stands just past the last one, which equals
  // the size of the text only if nothing follows it.
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    CTraceLine l;
    std::string err;
    EXPECT_TRUE(parseTraceLine(text.substr(start, nl - start), l, err)) << err;
    lines.push_back(l);
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "every line ends in a newline";
  // Must be an ASSERT, because the checks below index the first three lines.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].kind, "header");
  EXPECT_EQ(lines[1].kind, "dropped");
  EXPECT_EQ(static_cast<uint64_t>(lines[1].integer("count")), store.droppedLines());
  // Header and notice are not among the twenty, hence the 2. If 4 lines were kept, the text would
  // have 6 lines and the store would report 16 dropped.
  EXPECT_EQ(lines.size() - 2 + store.droppedLines(), 20u);
  EXPECT_EQ(lines[1].t, lines[2].t) << "the dropped line stands at the time of the first kept one";
  // The newest line survives, so it is the older ones that give way.
  EXPECT_EQ(lines.back().t, 19.0);
}

TEST(ServeBodies, JsonIsReadOrRefusedSayingWhere) {
  const char* good[] = {"{}", " {\"a\" : [1, -2.5e3, true, false, null, \"x\"]} ", "[]", "\"\\u00e9\\ud83d\\ude00\"",
                        "{\"name\":\"BPSET\",\"args\":[120,80]}"};
  for (const char* g : good) {
    CJson v;
    std::string err;
    EXPECT_TRUE(parseJson(g, v, err)) << g << ": " << err;
  }
  CJson v;
  std::string err;
  ASSERT_TRUE(parseJson("\"\\u00e9\\ud83d\\ude00\"", v, err));
  // The first escape becomes the two UTF-8 bytes of U+00E9. The other two are a surrogate pair and
  // become one character, U+1F600, in four bytes, not two characters of three bytes.
  EXPECT_EQ(v.text, "\xc3\xa9\xf0\x9f\x98\x80");
  // Among these are a trailing comma, a leading zero, a lone high surrogate, a second value after
  // the first and a raw newline inside a string, which lenient readers often let through.
  const char* bad[] = {"", "{", "{\"a\":}", "[1,]", "01x", "1.", "\"abc", "\"\\x\"", "\"\\ud800\"", "{} {}",
                       "tru", "{\"a\" 1}", "\"a\nb\""};
  for (const char* b : bad) {
    EXPECT_FALSE(parseJson(b, v, err)) << b;
    EXPECT_NE(err.find("byte"), std::string::npos) << b << ": " << err;
  }
  EXPECT_FALSE(parseJson(std::string(100, '[') + std::string(100, ']'), v, err)) << "nesting is bounded";
}

// serve and the bridge share one reader; each keeps its own wording, and serve counts bytes from 1.
TEST(ServeBodies, JsonRefusalsKeepServesWording) {
  // The whole text is compared, position included. In the first row the brace is byte 1 and the
  // key ends at byte 4, so the 1 found in place of the colon is byte 6. An unfinished string is
  // reported one past its end: three bytes of input, byte 4. For -007 the position is that of the
  // first zero, not of the minus sign.
  const struct {
    const char* body;
    const char* err;
  } cases[] = {
      {"{\"a\" 1}", "an object key with no ':' after it at byte 6"},
      {"\"\\ud800\\u0041\"", "a \\u escape pairs a high surrogate with no low one at byte 2"},
      {"\"a\\", "a string with no closing quote at byte 4"},
      {"[1 2]", "an array with no ',' or ']' after an item at byte 4"},
      {"tru", "not JSON at byte 1"},
      {"1 2", "text after the JSON value at byte 3"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "nested deeper than 32 at byte 34"},
      {"{\"args\":[-007]}", "a number with a leading zero at byte 11"},
  };
  for (const auto& c : cases) {
    CJson v;
    std::string err;
    EXPECT_FALSE(parseJson(c.body, v, err)) << c.body;
    EXPECT_EQ(err, c.err) << c.body;
  }
}

// Three commands that between them cover the int, double, bool and char_string types and a command
// with no arguments. The text is parsed first, since build works from the parsed entries.
CDefinitions korvanLike() {
  CDefinitions defs;
  defs.ini.parse(
      "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=3\n[COMMANDS]\n"
      "cmd_000_name=BPSET\ncmd_000_id=7\ncmd_000_fmt=BP,<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=int\n"
      "cmd_001_name=LEVEL\ncmd_001_id=8\ncmd_001_fmt=L,<arg0>,<arg1>,<arg2>\ncmd_001_arg0_type=double\n"
      "cmd_001_arg1_type=bool\ncmd_001_arg2_type=char_string\n"
      "cmd_002_name=AIR\ncmd_002_id=9\ncmd_002_fmt=AIR\n");
  defs.build();
  return defs;
}

TEST(ServeBodies, ArgumentsAreTypedAsARunScriptTypesThem) {
  // Numbers may also come as text, hexadecimal included, but a value is not bent to fit:
  // 4294967296 is refused, not wrapped to 0, true does not pass as 1, and 2 is no bool. The args
  // may be left out for a command that takes none. A method's name is refused with a pointer to
  // the path that takes methods.
  const CDefinitions defs = korvanLike();
  struct CCase {
    const char* body;
    bool ok;
    const char* reason;  // a piece of the reason
  } cases[] = {
      {R"({"name":"BPSET","args":[120,80]})", true, ""},
      {R"({"name":"BPSET","args":["120","0x50"]})", true, ""},
      {R"({"name":"BPSET","args":[120.5,80]})", false, "is not a 32-bit integer"},
      {R"({"name":"BPSET","args":[4294967296,80]})", false, "is not a 32-bit integer"},
      {R"({"name":"BPSET","args":[true,80]})", false, "is not a 32-bit integer"},
      {R"({"name":"BPSET","args":[120]})", false, "takes 2 arguments (int, int), not 1"},
      {R"({"name":"LEVEL","args":[1.5,true,"a b"]})", true, ""},
      {R"({"name":"LEVEL","args":[1e400,true,"x"]})", false, "is not a number"},
      {R"({"name":"LEVEL","args":[1.5,2,"x"]})", false, "is not a bool"},
      {R"({"name":"LEVEL","args":[1.5,"on",null]})", false, "argument 3 is not a number, a text or a bool"},
      {R"({"name":"AIR"})", true, ""},
      {R"({"name":"AIR","args":{}})", false, "\"args\" is not an array"},
      {R"({"name":"NOPE","args":[]})", false, "is neither a command"},
      {R"({"name":"SetBP","args":[120,80]})", false, "POST it to /api/method"},
      {R"({"args":[]})", false, "no \"name\""},
      {R"([1])", false, "not a JSON object"},
  };
  for (const auto& c : cases) {
    CJson body;
    std::string err;
    // Must hold before the step is tried, so that a refusal below is about the command and not
    // about broken JSON.
    ASSERT_TRUE(parseJson(c.body, body, err)) << c.body;
    CStep step;
    EXPECT_EQ(commandFromJson(body, defs, step, err), c.ok) << c.body << ": " << err;
    if (!c.ok) {
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.body << ": " << err;
    }
  }
  CJson body;
  std::string err;
  CStep step;
  ASSERT_TRUE(parseJson(R"({"name":"LEVEL","args":[-0.25,"off","a \"b\""]})", body, err));
  ASSERT_TRUE(commandFromJson(body, defs, step, err)) << err;
  EXPECT_EQ(step.def->idValue, 8);
  // The typed values are stored at the argument's own position, not packed by type: the bool is
  // argument 1 and so stands in bools[1]. Exact comparison is sound here because -0.25 has an
  // exact binary form.
  EXPECT_EQ(step.doubles[0], -0.25);
  EXPECT_EQ(step.bools[1], 0);
  // The text is kept with its JSON escapes resolved, as the plain characters a \"b\" stands for.
  EXPECT_EQ(step.args[2], "a \"b\"");
}

TEST(ServeBodies, MethodsAndRawTexts) {
  struct CCase {
    const char* body;
    bool ok;
    const char* reason;
  } methods[] = {
      {R"({"name":"SetBP","args":[120,80]})", true, ""},
      {R"({"name":"SetBP","args":[120]})", false, "takes 2 arguments"},
      {R"({"name":"SetBP","args":[120,"x"]})", false, "is not a int"},
      {R"({"name":"BPSET","args":[1,2]})", false, "no method"},
  };
  // The command name BPSET is refused here, as the method name SetBP is by commandFromJson, so the
  // two kinds of request do not stand in for each other.
  for (const auto& c : methods) {
    CJson body;
    std::string err;
    ASSERT_TRUE(parseJson(c.body, body, err)) << c.body;
    CStep step;
    EXPECT_EQ(methodFromJson(body, step, err), c.ok) << c.body << ": " << err;
    if (!c.ok) {
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.body << ": " << err;
    }
    if (c.ok) {
      // One fixed list is enough, as the only row that passes has these arguments.
      EXPECT_EQ(step.methodArgs, (std::vector<int32_t>{120, 80}));
    }
  }
  // The control character is written as an escape, so it is valid JSON and gets past the parser;
  // the refusal has to come from rawFromJson. A text that is a number is refused in the same words
  // as a missing one.
  struct CRaw {
    const char* body;
    bool ok;
    const char* reason;
  } raws[] = {
      {R"({"text":"BP,120,80#"})", true, ""},
      {R"({"text":"BP,120,80"})", false, "no closing '#'"},
      {R"({"text":"A\u0001#"})", false, "outside printable ASCII"},
      {R"({"text":""})", false, "is empty"},
      {R"({"text":5})", false, "no \"text\""},
  };
  for (const auto& c : raws) {
    CJson body;
    std::string err;
    ASSERT_TRUE(parseJson(c.body, body, err)) << c.body;
    std::string text;
    EXPECT_EQ(rawFromJson(body, text, err), c.ok) << c.body << ": " << err;
    if (!c.ok) {
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.body << ": " << err;
    }
  }
}

}  // namespace servecore
