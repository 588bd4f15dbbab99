// The fleet bridge's core without a broker (so on every system): addresses, the command check, the
// buffer, the back-off, and the engine driven through a scripted client.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bridge_core.h"
#include "cuif/events.h"
#include "fleet_core.h"
#include "json_value.h"
#include "support/support.h"

namespace {

using namespace cuifctl;

std::string example(const char* name) { return std::string(CUIF_SOURCE_DIR) + "/examples/" + name; }

const CDefinitions& korvan() {
  static CDefinitions defs = [] {
    CDefinitions d;
    std::string err;
    EXPECT_TRUE(d.load(example("korvan.ini"), err)) << err;
    return d;
  }();
  return defs;
}

tooltest::CJson parsed(const std::string& text) {
  tooltest::CJson j;
  std::string err;
  EXPECT_TRUE(tooltest::parseJson(text, j, err)) << err << " in " << text;
  return j;
}

TEST(BridgeCore, BrokerAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    bool tls;
    const char* errPart;
  };
  const Case cases[] = {
      {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884, false, ""},
      {"mqtt://broker.local", true, "broker.local", 1883, false, ""},
      {"mqtts://broker.local", true, "broker.local", 8883, true, ""},
      {"mqtts://broker.local:9000/", true, "broker.local", 9000, true, ""},
      {"mqtt://[::1]:1890", true, "::1", 1890, false, ""},
      {"tcp://host:1883", false, "", 0, false, "no broker address"},
      {"mqtt://", false, "", 0, false, "names no host"},
      {"mqtt://host:0", false, "", 0, false, "from 1 to 65535"},
      {"mqtt://host:65536", false, "", 0, false, "from 1 to 65535"},
      {"mqtt://host:12x", false, "", 0, false, "from 1 to 65535"},
      {"mqtt://user:pw@host", false, "", 0, false, "--password-file"},
      {"mqtt://host/topic", false, "", 0, false, "host and a port only"},
      {"mqtt://[::1", false, "", 0, false, "no closing ]"},
  };
  for (const Case& c : cases) {
    CBrokerAddress a;
    std::string err;
    EXPECT_EQ(parseBrokerUrl(c.url, a, err), c.ok) << c.url << ": " << err;
    if (c.ok) {
      EXPECT_EQ(a.host, c.host) << c.url;
      EXPECT_EQ(a.port, c.port) << c.url;
      EXPECT_EQ(a.tls, c.tls) << c.url;
    } else {
      EXPECT_NE(err.find(c.errPart), std::string::npos) << c.url << ": " << err;
    }
  }
  EXPECT_EQ(unitNameProblem("ward-3.bed_2"), "");
  for (const char* bad : {"", "a/b", "a+", "a#", "a b", "\x01"}) EXPECT_NE(unitNameProblem(bad), "") << bad;
  EXPECT_NE(unitNameProblem(std::string(65, 'a')), "");
}

TEST(BridgeCore, JsonReader) {
  const char* good[] = {"{}", "[]", " {\"a\":[1,-2.5e3,true,false,null,\"x\\u00e9\\n\"]} ", "\"\\ud83d\\ude00\"", "0"};
  for (const char* g : good) {
    CJsonValue v;
    std::string err;
    EXPECT_TRUE(parseJsonValue(g, v, err)) << g << ": " << err;
  }
  CJsonValue v;
  std::string err;
  ASSERT_TRUE(parseJsonValue("{\"s\":\"a\\\"b\",\"n\":-12.5}", v, err));
  EXPECT_EQ(v.find("s")->text, "a\"b");
  EXPECT_EQ(v.find("n")->number, -12.5);
  const char* bad[] = {"", "{", "{\"a\"}", "{\"a\":1,}", "[1,]", "01", "1.", "-", "tru", "\"\\x\"", "\"a",
                       "\"\\ud800\"", "{} x", "\"\x01\"", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"};
  for (const char* b : bad) {
    EXPECT_FALSE(parseJsonValue(b, v, err)) << b;
    EXPECT_NE(err.find("offset"), std::string::npos) << b << ": " << err;
  }
}

// The reader serve shares keeps the bridge's own wording, offsets counted from 0, and no leading zeros.
TEST(BridgeCore, JsonRefusalsKeepTheBridgesWording) {
  const struct {
    const char* text;
    const char* err;
  } cases[] = {
      {"{\"a\" 1}", "expected ':' at offset 5"},
      {"\"\\ud800\\u0041\"", "a lone surrogate at offset 1"},
      {"\"a\\", "an open escape at offset 3"},
      {"[1 2]", "expected ',' or ']' at offset 3"},
      {"tru", "not a JSON value at offset 0"},
      {"-007", "a number with a leading zero at offset 1"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "nesting deeper than 32 levels at offset 33"},
  };
  for (const auto& c : cases) {
    CJsonValue v;
    std::string err;
    EXPECT_FALSE(parseJsonValue(c.text, v, err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

// Each message as the broker delivers it, and what the check makes of it: the same typing and the same
// refusals as a script line of cuifctl run.
TEST(BridgeCore, CommandMessagesCheckedAsScriptLines) {
  struct Case {
    const char* payload;
    bool ok;
    const char* reasonPart;
  };
  const Case cases[] = {
      {R"({"name":"BPSET","args":[120,80]})", true, ""},
      {R"({"name":"BPSET","args":["120","0x50"],"id":"r1"})", true, ""},
      {R"({"name":"AIR"})", true, ""},
      {R"({"raw":"BP,120,80#","id":7})", true, ""},
      {R"(not json)", false, "not JSON"},
      {R"([1,2])", false, "not a JSON object"},
      {R"({"args":[1]})", false, "neither \"name\" nor \"raw\""},
      {R"({"name":"BPSET","args":[120]})", false, "BPSET takes 2 arguments (int, int), not 1"},
      {R"({"name":"BPSET","args":[120.5,80]})", false, "\"120.5\" is not a 32-bit integer"},
      {R"({"name":"BPSET","args":[3000000000,80]})", false, "is not a 32-bit integer"},
      {R"({"name":"BPSET","args":[{},80]})", false, "a number, a string or a bool"},
      {R"({"name":"BPSET","args":"120,80"})", false, "\"args\" must be an array"},
      {R"({"name":"NOPE"})", false, "neither a command of the definition file nor a method"},
      {R"({"name":"Terminate"})", false, "method of the older interface"},
      {R"({"name":"wait","args":["link_up"]})", false, "statement of cuifctl's scripts"},
      {R"({"name":7})", false, "\"name\" must be a non-empty string"},
      {R"({"raw":"BP,120,80"})", false, "has no closing '#'"},
      {R"({"raw":"BP,\u0001#"})", false, "outside printable ASCII"},
      {R"({"raw":"BP#","name":"AIR"})", false, "either raw or name and args"},
      {R"({"raw":5})", false, "\"raw\" must be a string"},
      {R"({"name":"AIR","extra":1})", false, "unknown member \"extra\""},
      {R"({"name":"AIR","id":[1]})", false, "\"id\" must be a string or a number"},
  };
  for (const Case& c : cases) {
    CBridgeCommand cmd;
    std::string reason;
    EXPECT_EQ(parseCommandMessage(c.payload, korvan(), cmd, reason), c.ok) << c.payload << ": " << reason;
    if (!c.ok) {
      EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.payload << ": " << reason;
    }
    // The result is JSON whatever the message held, and carries the id it came with.
    const tooltest::CJson r = parsed(resultPayload(cmd, c.ok, 0, reason, 1.5, 0));
    EXPECT_EQ(r["ok"].boolean, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r["reason"].text, reason);
    }
  }
  CBridgeCommand cmd;
  std::string reason;
  ASSERT_TRUE(parseCommandMessage(R"({"name":"BPSET","args":["120","0x50"],"id":"r1"})", korvan(), cmd, reason));
  EXPECT_EQ(cmd.step->ints[0], 120);
  EXPECT_EQ(cmd.step->ints[1], 80);
  EXPECT_EQ(parsed(resultPayload(cmd, true, 107, "", 0, 0))["id"].text, "r1");
}

TEST(BridgeCore, PayloadsAreJsonWithEveryField) {
  CUnitState s;
  s.unit = "u1";
  s.model = "Korvan";
  s.version = "K\"2\x01";
  s.link = "up";
  const tooltest::CJson st = parsed(statePayload(s, 2.25, 1767225600123));
  EXPECT_EQ(st["format"].number, MQTT_FORMAT);
  EXPECT_EQ(st["version"].text, "K\"2\x01");
  EXPECT_EQ(st["time"].text, "2026-01-01T00:00:00.123Z");
  EXPECT_TRUE(st["online"].boolean);
  const tooltest::CJson will = parsed(willPayload("u1"));
  EXPECT_FALSE(will["online"].boolean);
  EXPECT_EQ(will["unit"].text, "u1");
  const tooltest::CJson ev = parsed(eventPayload(42, 1.0, 0, EV_ERROR_LOGGED, "error_logged", 0, "line \"x\""));
  EXPECT_EQ(ev["seq"].number, 42);
  EXPECT_EQ(ev["logged"].text, "line \"x\"");
  EXPECT_FALSE(parsed(eventPayload(1, 1.0, 0, EV_LINK_UP, "link_up", 0, "")).has("logged"));
  EXPECT_EQ(parsed(logPayload(1.0, 0, "full", 5, 12))["dropped"].number, 5);
  EXPECT_EQ(parsed(logPayload(1.0, 0, "full", 5, 12))["total"].number, 12);
}

TEST(BridgeCore, BufferDropsTheOldestNotInFlightAndCountsThem) {
  CBridgeBuffer b(5, 2);
  for (int k = 1; k <= 5; ++k) b.push("t", std::to_string(k));
  std::vector<CQueuedMessage> out = b.takeToSend();
  ASSERT_EQ(out.size(), 2u);  // in flight at most 2
  EXPECT_EQ(out[0].payload, "1");
  b.handed(out[0].serial, 11);
  b.handed(out[1].serial, 12);
  EXPECT_TRUE(b.takeToSend().empty());
  // Full: 6 and 7 push out 3 and 4 (1 and 2 are in flight and may yet arrive).
  b.push("t", "6");
  b.push("t", "7");
  EXPECT_EQ(b.dropped(), 2u);
  EXPECT_EQ(b.takeUntoldDrops(), 2u);
  EXPECT_EQ(b.takeUntoldDrops(), 0u);
  b.acknowledged(12);  // out of order: 1 still holds the front
  EXPECT_EQ(b.size(), 5u);
  b.acknowledged(11);
  EXPECT_EQ(b.size(), 3u);  // 5, 6, 7
  // A loss: what was handed and not acknowledged goes again, in order, before what follows.
  out = b.takeToSend();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].payload, "5");
  b.handed(out[0].serial, 13);
  b.handed(out[1].serial, 0);  // the client refused it: back to unsent
  EXPECT_EQ(b.inFlightCount(), 1u);
  b.connectionLost();
  out = b.takeToSend();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].payload, "5");
  EXPECT_EQ(out[1].payload, "6");
  b.acknowledged(999);  // an unknown id changes nothing
  EXPECT_EQ(b.size(), 3u);
  // The line that tells of drops never pushes out an event.
  CBridgeBuffer full(3, 1);
  for (int k = 0; k < 3; ++k) full.push("t", "e");
  full.tellDrops("log", 1, [](uint64_t n, uint64_t) { return std::to_string(n); });
  EXPECT_EQ(full.size(), 4u);
  EXPECT_EQ(full.dropped(), 0u);
}

// Events keep coming while the line that tells of drops waits behind a full flight: the line is never the
// one dropped (its count would be lost), and while it waits unsent it grows to tell the sum. Once handed to
// the client it may have arrived, so later drops get a line of their own.
TEST(BridgeCore, TheLineThatTellsOfDropsIsNeverDroppedAndTellsTheSum) {
  CBridgeBuffer b(3, 2);
  const auto line = [](uint64_t n, uint64_t total) { return "told " + std::to_string(n) + " of " + std::to_string(total); };
  int mids = 100;
  const auto fly = [&] {
    std::vector<std::string> sent;
    for (const auto& m : b.takeToSend()) {
      b.handed(m.serial, ++mids);
      sent.push_back(m.payload);
    }
    return sent;
  };
  uint64_t told = 0;
  const auto push = [&](int k) {
    b.push("t", std::to_string(k));
    if (const uint64_t n = b.takeUntoldDrops()) {
      b.tellDrops("log", n, line);
      told += n;
    }
  };
  for (int k = 1; k <= 3; ++k) push(k);
  EXPECT_EQ(fly(), (std::vector<std::string>{"1", "2"}));
  for (int k = 4; k <= 12; ++k) push(k);
  EXPECT_EQ(b.dropped(), 9u);  // 3 to 11; the line was never one of them
  EXPECT_EQ(told, 9u);
  // The flight lands: one line tells all nine.
  b.acknowledged(101);
  b.acknowledged(102);
  EXPECT_EQ(fly(), (std::vector<std::string>{"told 9 of 9", "12"}));
  // Handed once, a line may have arrived and is not made again: the next drop is told apart, and after a
  // loss both go again as they were.
  push(13);
  push(14);  // pushes out 13
  EXPECT_EQ(told, 10u);
  b.connectionLost();
  EXPECT_EQ(fly(), (std::vector<std::string>{"told 9 of 9", "12"}));
  b.acknowledged(105);
  b.acknowledged(106);
  EXPECT_EQ(fly(), (std::vector<std::string>{"14", "told 1 of 10"}));
  EXPECT_EQ(b.dropped(), 10u);
}

TEST(BridgeCore, BackoffDoublesToItsLimitWithJitterAndResets) {
  CBackoff b(200, 5000, 1234);
  const uint32_t nominal[] = {200, 400, 800, 1600, 3200, 5000, 5000};
  for (uint32_t n : nominal) {
    const uint32_t d = b.next();
    EXPECT_LE(d, n);
    EXPECT_GE(d, n - n / 5);
  }
  b.reset();
  EXPECT_LE(b.next(), 200u);
  // Two units with different seeds do not wait the same.
  CBackoff x(1000, 1000, 1), y(1000, 1000, 2);
  bool differ = false;
  for (int k = 0; k < 8; ++k) differ = differ || x.next() != y.next();
  EXPECT_TRUE(differ);
}

// ---- the engine through a scripted client ----------------------------------------------------------

struct CPublished {
  std::string topic, payload;
  bool retain;
  int mid;
};

class CScriptedClient : public CBrokerClient {
 public:
  bool brokerUp = true;       // connect succeeds and the broker accepts
  bool autoAck = true;        // each publish acknowledged at the next poll
  std::string refuse;         // the broker refuses with this reason
  std::string failConnecting; // the connection ends with this reason before the broker answers
  int connects = 0;
  bool open = false;
  CWill will;
  std::vector<CPublished> published;
  std::vector<std::string> subscribed;
  std::vector<std::pair<std::string, std::string>> inbox;  // delivered at the next poll

  bool connect(const CWill& w, std::string& err) override {
    ++connects;
    if (!brokerUp) {
      err = "cannot reach the broker at test: Connection refused";
      return false;
    }
    will = w;
    open = true;
    pendingConnack = true;
    return true;
  }
  void disconnect() override { open = false; }
  bool publish(const std::string& topic, const std::string& payload, int, bool retain, int& mid,
               std::string& err) override {
    if (!open) {
      err = "not connected";
      return false;
    }
    mid = ++lastMid;
    published.push_back({topic, payload, retain, mid});
    if (autoAck) unacked.push_back(mid);
    return true;
  }
  bool subscribe(const std::string& topic, int, std::string&) override {
    subscribed.push_back(topic);
    return true;
  }
  void poll(int, CBrokerNews& news) override {
    if (!open) return;
    if (pendingConnack) {
      pendingConnack = false;
      if (!failConnecting.empty()) {
        open = false;
        news.lost = true;
        news.why = failConnecting;
        return;
      }
      if (!refuse.empty()) {
        news.refused = true;
        news.why = refuse;
        return;
      }
      news.connected = true;
      return;
    }
    if (!brokerUp) {
      news.lost = true;
      news.why = "broker gone";
      return;
    }
    news.acked = std::move(unacked);
    unacked.clear();
    news.messages = std::move(inbox);
    inbox.clear();
  }
  std::vector<std::string> on(const std::string& topic) const {
    std::vector<std::string> out;
    for (const auto& p : published) {
      if (p.topic == topic) out.push_back(p.payload);
    }
    return out;
  }

 private:
  bool pendingConnack = false;
  int lastMid = 0;
  std::vector<int> unacked;
};

class CFakeHost : public CBridgeHost {
 public:
  std::vector<std::string> sent;
  bool refuse = false;
  int32_t sendCommand(const CStep& s, std::string& reason) override {
    if (refuse) {
      reason = "cuif_sendToCU returned 0";
      return -1;
    }
    sent.push_back(s.name + ":" + std::to_string(s.ints[0]));
    return s.def->idValue;
  }
  bool sendText(const std::string& text, std::string&) override {
    sent.push_back("raw:" + text);
    return true;
  }
};

struct CEngine {
  CScriptedClient client;
  CFakeHost host;
  std::vector<std::string> said;
  double t = 0;
  uint64_t now = 1000;
  std::unique_ptr<CBridge> bridge;
  explicit CEngine(size_t buffer = 100) {
    CBridgeSettings s;
    s.unit = "u7";
    s.bufferSize = buffer;
    CUnitState st;
    st.unit = "u7";
    st.model = "Korvan";
    bridge = std::make_unique<CBridge>(s, client, host, korvan(), st, [this] { return t; }, [] { return int64_t(0); },
                                       [this](const std::string& l) { said.push_back(l); });
  }
  void turn(int n = 1) {
    for (int k = 0; k < n; ++k) bridge->step(now, 0);
  }
  std::vector<uint64_t> seqs() const {
    std::vector<uint64_t> out;
    for (const auto& p : client.on("cuif/u7/events")) out.push_back(static_cast<uint64_t>(parsed(p)["seq"].number));
    return out;
  }
};

TEST(BridgeEngine, EventsBeforeTheBrokerGoOutInOrderAfterTheRetainedState) {
  CEngine e;
  e.bridge->onEvent(EV_LINK_UP, 0, "link_up", "");
  for (int k = 0; k < 9; ++k) e.bridge->onEvent(EV_CONTACT, 0, "contact", "");
  e.turn(3);
  ASSERT_TRUE(e.bridge->connected());
  EXPECT_EQ(e.client.subscribed, std::vector<std::string>{"cuif/u7/cmd"});
  EXPECT_EQ(e.client.will.topic, "cuif/u7/state");
  ASSERT_FALSE(e.client.published.empty());
  EXPECT_EQ(e.client.published[0].topic, "cuif/u7/state");
  EXPECT_TRUE(e.client.published[0].retain);
  EXPECT_EQ(parsed(e.client.published[0].payload)["link"].text, "up");
  EXPECT_EQ(e.seqs(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  e.turn(2);
  EXPECT_EQ(e.bridge->buffer().size(), 0u);
  // An error-log line goes to the log topic too; a version reply updates the state.
  e.bridge->onEvent(EV_ERROR_LOGGED, 0, "error_logged", "sendReport failed");
  for (char c : std::string("K2.1")) e.bridge->onEvent(EV_CONTACT, c, "contact", "");
  e.bridge->onEvent(EV_HEARTBEAT, 0, "heartbeat", "");
  e.bridge->onEvent(EV_VERSION_END, 0, "version_end", "");
  e.turn(2);
  ASSERT_EQ(e.client.on("cuif/u7/log").size(), 1u);
  EXPECT_EQ(parsed(e.client.on("cuif/u7/log")[0])["line"].text, "sendReport failed");
  EXPECT_EQ(parsed(e.client.on("cuif/u7/state").back())["version"].text, "K2.1");
}

TEST(BridgeEngine, ALostBrokerResendsTheUnacknowledgedAndTellsTheOverflowAfterReconnecting) {
  CEngine e(20);
  e.turn(2);
  ASSERT_TRUE(e.bridge->connected());
  e.client.autoAck = false;  // handed over, never acknowledged
  for (int k = 0; k < 5; ++k) e.bridge->onEvent(EV_CONTACT, 0, "contact", "");
  e.turn();
  EXPECT_EQ(e.seqs().size(), 5u);
  e.client.brokerUp = false;
  e.turn();  // the loss is seen
  EXPECT_FALSE(e.bridge->connected());
  // Away: 30 more into a buffer of 20, so 15 are dropped: the oldest never handed over. The 5 handed and
  // unacknowledged may have reached the broker, so they are kept and sent again.
  for (int k = 0; k < 30; ++k) e.bridge->onEvent(EV_CONTACT, 0, "contact", "");
  const int attempts = e.client.connects;
  e.turn(5);
  EXPECT_EQ(e.client.connects, attempts) << "no retry before the back-off";
  e.client.published.clear();
  e.client.brokerUp = true;
  e.client.autoAck = true;
  for (int k = 0; k < 40 && !e.bridge->connected(); ++k) {
    e.now += 100;
    e.turn();
  }
  ASSERT_TRUE(e.bridge->connected());
  e.turn(3);
  std::vector<uint64_t> expected{1, 2, 3, 4, 5};
  for (uint64_t s = 21; s <= 35; ++s) expected.push_back(s);
  EXPECT_EQ(e.seqs(), expected);
  const auto logs = e.client.on("cuif/u7/log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(parsed(logs[0])["dropped"].number, 15);
  EXPECT_NE(parsed(logs[0])["line"].text.find("the 15 oldest were dropped"), std::string::npos);
  EXPECT_EQ(parsed(e.client.on("cuif/u7/state")[0])["dropped"].number, 15);
}

// After a reconnection the broker is slow to acknowledge, and events keep coming: the line that tells of
// the drops waits behind a full flight and must not be the one pushed out. What the log topic tells, the
// state's count and the missing sequence numbers agree.
TEST(BridgeEngine, DropsWhileTheBrokerIsSlowAfterAReconnectionAreAllTold) {
  CEngine e(20);
  e.turn(2);
  ASSERT_TRUE(e.bridge->connected());
  e.client.brokerUp = false;
  e.turn();
  for (int k = 0; k < 30; ++k) e.bridge->onEvent(EV_CONTACT, 0, "contact", "");
  e.client.brokerUp = true;
  e.client.autoAck = false;
  for (int k = 0; k < 40 && !e.bridge->connected(); ++k) {
    e.now += 100;
    e.turn();
  }
  ASSERT_TRUE(e.bridge->connected());
  for (int k = 0; k < 10; ++k) {
    e.bridge->onEvent(EV_CONTACT, 0, "contact", "");
    e.turn();
  }
  e.client.autoAck = true;
  // What was handed and never acknowledged goes again after the next loss, and is then acknowledged.
  e.client.brokerUp = false;
  e.turn();
  e.client.brokerUp = true;
  for (int k = 0; k < 40 && !e.bridge->connected(); ++k) {
    e.now += 100;
    e.turn();
  }
  ASSERT_TRUE(e.bridge->connected());
  e.turn(5);
  EXPECT_EQ(e.bridge->buffer().size(), 0u);
  const uint64_t total = e.bridge->eventsSeen();
  const std::vector<uint64_t> seqs = e.seqs();
  const std::set<uint64_t> seen(seqs.begin(), seqs.end());
  uint64_t told = 0;
  // A line sent again after the loss repeats its total; the highest is the count.
  for (const auto& p : e.client.on("cuif/u7/log")) told = std::max(told, static_cast<uint64_t>(parsed(p)["total"].number));
  EXPECT_EQ(total, 40u);
  EXPECT_GT(told, 10u);
  EXPECT_EQ(told, total - seen.size());
  EXPECT_EQ(static_cast<uint64_t>(parsed(e.client.on("cuif/u7/state").back())["dropped"].number), told);
}

TEST(BridgeEngine, RetriesWithBackoffAndSaysEachProblemOnce) {
  CEngine e;
  e.client.brokerUp = false;
  std::vector<uint64_t> attemptsAt;
  for (int ms = 0; ms <= 6000; ms += 10) {
    e.now = 1000 + ms;
    const int before = e.client.connects;
    e.turn();
    if (e.client.connects != before) attemptsAt.push_back(e.now);
  }
  ASSERT_GE(attemptsAt.size(), 5u);
  for (size_t k = 2; k < attemptsAt.size(); ++k) {
    EXPECT_GE(attemptsAt[k] - attemptsAt[k - 1], attemptsAt[k - 1] - attemptsAt[k - 2]) << "the waits grow";
  }
  EXPECT_EQ(e.said.size(), 1u);
  // A refusal (bad credentials) is said, and retried the same way.
  e.client.brokerUp = true;
  e.client.refuse = "not authorised";
  e.now += 10000;
  e.turn(2);
  EXPECT_FALSE(e.bridge->connected());
  ASSERT_EQ(e.said.size(), 2u);
  EXPECT_NE(e.said[1].find("refused the connection: not authorised"), std::string::npos);
  // A connection that fails before the broker answers was never up, so it is not told as lost.
  e.client.refuse.clear();
  e.client.failConnecting = "cannot reach the broker at test: Connection timed out";
  e.now += 10000;
  e.turn(2);
  EXPECT_FALSE(e.bridge->connected());
  ASSERT_EQ(e.said.size(), 3u);
  EXPECT_EQ(e.said[2], e.client.failConnecting);
  e.client.failConnecting = "A TLS error occurred.";
  e.now += 10000;
  e.turn(2);
  ASSERT_EQ(e.said.size(), 4u);
  EXPECT_EQ(e.said[3], "the connection to the broker failed: A TLS error occurred.");
}

TEST(BridgeEngine, CommandsReachTheHostAndEveryMessageIsAnswered) {
  CEngine e;
  e.turn(2);
  e.client.inbox = {{"cuif/u7/cmd", R"({"name":"BPSET","args":[120,80],"id":"a"})"},
                    {"cuif/u7/cmd", R"({"raw":"BP,1,2#"})"},
                    {"cuif/u7/cmd", R"({"name":"BPSET","args":[1]})"},
                    {"cuif/u7/cmd", "\xff\xfe"}};
  e.turn();
  EXPECT_EQ(e.host.sent, (std::vector<std::string>{"BPSET:120", "raw:BP,1,2#"}));
  const auto results = e.client.on("cuif/u7/cmd/result");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(parsed(results[0])["ok"].boolean);
  EXPECT_EQ(parsed(results[0])["id"].text, "a");
  EXPECT_EQ(parsed(results[0])["cmdId"].number, 107);
  EXPECT_TRUE(parsed(results[1])["ok"].boolean);
  EXPECT_NE(parsed(results[2])["reason"].text.find("takes 2 arguments"), std::string::npos);
  EXPECT_NE(parsed(results[3])["reason"].text.find("not JSON"), std::string::npos);
  // The same command again (QoS 1 gives a message twice around a reconnection): answered as before, and
  // not sent to the CU again.
  e.client.inbox = {{"cuif/u7/cmd", R"({"name":"BPSET","args":[120,80],"id":"a"})"}};
  e.turn();
  EXPECT_EQ(e.host.sent.size(), 2u);
  EXPECT_EQ(e.client.on("cuif/u7/cmd/result").back(), results[0]);
  e.host.refuse = true;
  e.client.inbox = {{"cuif/u7/cmd", R"({"name":"AIR"})"}};
  e.turn();
  EXPECT_EQ(parsed(e.client.on("cuif/u7/cmd/result").back())["reason"].text, "cuif_sendToCU returned 0");
}

TEST(BridgeEngine, FinishHandsOverWhatWaitsThenSaysStopped) {
  CEngine e;
  for (int k = 0; k < 3; ++k) e.bridge->onEvent(EV_CONTACT, 0, "contact", "");
  uint64_t clock = 5000;
  e.bridge->finish(clock, 1000, [&clock] { return clock += 10; });
  EXPECT_EQ(e.seqs().size(), 3u);
  const tooltest::CJson last = parsed(e.client.on("cuif/u7/state").back());
  EXPECT_EQ(last["link"].text, "stopped");
  EXPECT_FALSE(last["online"].boolean);
  EXPECT_EQ(last["events"].number, 3);
  EXPECT_FALSE(e.client.open);
  // With no broker at all, the end is bounded and says what was left.
  CEngine away;
  away.client.brokerUp = false;
  away.bridge->onEvent(EV_CONTACT, 0, "contact", "");
  clock = 0;
  away.bridge->finish(clock, 500, [&clock] { return clock += 10; });
  EXPECT_NE(away.said.back().find("1 message could not be handed"), std::string::npos);
}

// ---- the fleet view's model ---------------------------------------------------------------------

TEST(FleetView, KeepsEveryUnitsStateAndItsLatestEventsAndLinesBounded) {
  CFleet f;
  CUnitState s;
  s.unit = "u1";
  s.link = "up";
  s.version = "K<2>";
  f.onMessage("cuif/u1/state", statePayload(s, 1, 0));
  for (uint64_t k = 1; k <= CFleet::EVENTS_KEPT + 5; ++k) {
    f.onMessage("cuif/u1/events", eventPayload(k, 1, 0, EV_CONTACT, "contact", 0, ""));
  }
  f.onMessage("cuif/u1/log", logPayload(2, 0, "link lost: <gone>"));
  f.onMessage("cuif/u2/events", eventPayload(1, 1, 0, EV_LINK_UP, "link_up", 0, ""));  // no state yet
  // Passed over: not a unit's topic, a command, no JSON object, a name that is no topic level.
  f.onMessage("cuif/u3/cmd", "{}");
  f.onMessage("other/u4/state", "{}");
  f.onMessage("cuif/u5/state", "not json");
  f.onMessage("cuif/u+/state", "{}");
  EXPECT_EQ(f.unitCount(), 2u);
  const tooltest::CJson j = parsed(f.json());
  ASSERT_EQ(j["units"].items.size(), 2u);
  const tooltest::CJson& u1 = j["units"].items[0];
  EXPECT_EQ(u1["unit"].text, "u1");
  EXPECT_EQ(u1["state"]["version"].text, "K<2>");
  ASSERT_EQ(u1["events"].items.size(), CFleet::EVENTS_KEPT);
  EXPECT_EQ(u1["events"].items.back()["seq"].number, CFleet::EVENTS_KEPT + 5);
  EXPECT_EQ(u1["log"].items[0]["line"].text, "link lost: <gone>");
  EXPECT_EQ(j["units"].items[1]["state"].kind, tooltest::CJson::Null);
  EXPECT_EQ(j["ignored"].number, 1);  // the one that is no JSON
  // The pages escape what the broker carried, and link each unit to its own page.
  const std::string page = f.overviewHtml("/unit/", "?token=T");
  EXPECT_NE(page.find("<a href=\"/unit/u1?token=T\">u1</a>"), std::string::npos) << page;
  EXPECT_NE(page.find("K&lt;2&gt;"), std::string::npos);
  EXPECT_EQ(page.find("K<2>"), std::string::npos);
  const std::string unit = f.unitHtml("u1", "/?token=T");
  EXPECT_NE(unit.find("link lost: &lt;gone&gt;"), std::string::npos);
  EXPECT_EQ(f.unitHtml("nobody", "/"), "");
}

}  // namespace
