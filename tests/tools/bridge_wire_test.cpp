// The bridge's own MQTT client: its packets against bytes laid out by hand, the reader's bounds and cuts,
// and the client against a broker scripted here over a real TCP connection on 127.0.0.1, its clock moved
// by the test. Runs on every system (under Wine too).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge_wire.h"
#include "common/tcp.h"

namespace {

using namespace cuifctl;
using namespace cuifctl::mqtt;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

TEST(BridgeWirePackets, RemainingLengthAtTheEdgesOfEachByteCount) {
  const struct {
    uint32_t n;
    const char* bytes;
  } cases[] = {{0, "00"},           {127, "7f"},           {128, "8001"},           {16383, "ff7f"},
               {16384, "808001"},   {2097151, "ffff7f"},   {2097152, "80808001"},   {268435455, "ffffff7f"}};
  for (const auto& c : cases) {
    EXPECT_EQ(hex(remainingLength(c.n)), c.bytes) << c.n;
    // Read back: the header alone is whole for an empty body, else the reader waits for the body, and
    // holds only the header meanwhile; a bound one below refuses it at once.
    const std::string header = "\x30" + remainingLength(c.n);
    CPacketReader reader(MAX_REMAINING_LENGTH);
    reader.feed(header.data(), header.size());
    CPacket p;
    std::string why;
    EXPECT_EQ(reader.next(p, why), c.n == 0 ? CPacketReader::Result::Packet : CPacketReader::Result::NeedMore) << c.n;
    if (c.n == 0) continue;
    EXPECT_EQ(reader.held(), header.size());
    CPacketReader bounded(c.n - 1);
    bounded.feed(header.data(), header.size());
    ASSERT_EQ(bounded.next(p, why), CPacketReader::Result::Bad) << c.n;
    EXPECT_EQ(why, "a PUBLISH packet of " + std::to_string(c.n) + " bytes, more than the " + std::to_string(c.n - 1) +
                       " this client takes");
  }
}

TEST(BridgeWirePackets, ClientPacketsAreLaidOutAsTheProtocolSays) {
  CConnectPacket c;
  c.clientId = "cuif-u1";
  c.cleanSession = false;
  c.keepaliveSeconds = 10;
  c.hasWill = true;
  c.willTopic = "cuif/u1/state";
  c.willPayload = "off";
  c.willQos = 1;
  c.willRetain = true;
  c.hasUser = c.hasPassword = true;
  c.user = "u1";
  c.password = "pw";
  const struct {
    std::string bytes, want;
  } cases[] = {
      // Flags 0xec: user, password, will retained at QoS 1, clean session off.
      {connectPacket(c),
       "102f" "00044d515454" "04" "ec" "000a" "0007" + hex("cuif-u1") + "000d" + hex("cuif/u1/state") + "0003" + hex("off") +
           "0002" + hex("u1") + "0002" + hex("pw")},
      {connectPacket(CConnectPacket{"", true, 0, false, "", "", 0, false, false, false, "", ""}), "100c00044d51545404020000" "0000"},
      {publishPacket({"a/b", "hi", 1, true, false, 7}), "3309" "0003" + hex("a/b") + "0007" + hex("hi")},
      {publishPacket({"a/b", "hi", 0, false, false, 0}), "3007" "0003" + hex("a/b") + hex("hi")},
      {ackPacket(PUBACK, 0x1234), "40021234"},
      {ackPacket(PUBREL, 1), "62020001"},
      {subscribePacket(5, "cuif/u1/cmd", 1), "8210" "0005" "000b" + hex("cuif/u1/cmd") + "01"},
      {pingreqPacket(), "c000"},
      {disconnectPacket(), "e000"},
  };
  for (const auto& k : cases) EXPECT_EQ(hex(k.bytes), k.want);
  // And read back as the scripted broker reads them.
  CPacketReader reader(1 << 20);
  const std::string bytes = connectPacket(c);
  reader.feed(bytes.data(), bytes.size());
  CPacket p;
  std::string why;
  ASSERT_EQ(reader.next(p, why), CPacketReader::Result::Packet);
  CConnectPacket back;
  ASSERT_TRUE(readConnect(p, back, why)) << why;
  EXPECT_EQ(back.clientId, "cuif-u1");
  EXPECT_FALSE(back.cleanSession);
  EXPECT_EQ(back.willPayload, "off");
  EXPECT_EQ(back.password, "pw");
}

// A stream of packets fed in every way it can be cut gives the same packets, and holds no more than the
// one under way.
TEST(BridgeWirePackets, AStreamCutAnywhereGivesTheSamePackets) {
  const std::string big(200, 'x');  // a two-byte length
  const std::string stream = unhex("20020000") + publishPacket({"t", big, 1, false, false, 3}) + unhex("d000") +
                             publishPacket({"cuif/u/cmd", "{}", 0, false, false, 0}) + unhex("90030001" "01");
  for (size_t piece = 1; piece <= stream.size(); piece = piece < 8 ? piece + 1 : piece * 2) {
    CPacketReader reader(1 << 20);
    std::vector<uint8_t> types;
    CPacket p;
    std::string why;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      for (auto r = reader.next(p, why); r != CPacketReader::Result::NeedMore; r = reader.next(p, why)) {
        ASSERT_EQ(r, CPacketReader::Result::Packet) << why;
        types.push_back(p.type);
        if (p.type == PUBLISH && p.flags == 2) {
          CPublishPacket m;
          ASSERT_TRUE(readPublish(p, m, why)) << why;
          EXPECT_EQ(m.payload, big);
          EXPECT_EQ(m.packetId, 3);
        }
      }
      EXPECT_LE(reader.held(), big.size() + 8);
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{CONNACK, PUBLISH, PINGRESP, PUBLISH, SUBACK})) << "in pieces of " << piece;
    EXPECT_EQ(reader.held(), 0u);
  }
}

// What the broker may send wrongly: the reader or the packet's own reading says what, and the client
// ends the connection on it.
TEST(BridgeWirePackets, MalformedPacketsAreToldWhatIsWrong) {
  const struct {
    const char* bytes;
    const char* why;
  } cases[] = {
      {"0000", "a packet of the reserved type 0"},
      {"f000", "a packet of the reserved type 15"},
      {"41020001", "a PUBACK packet with the flags 1 (they must be 0)"},
      {"60020001", "a PUBREL packet with the flags 0 (they must be 2)"},
      {"30ffffffff01", "a PUBLISH packet whose length runs over four bytes"},
      {"2003000000", "a malformed CONNACK packet (3 bytes, not 2)"},
      {"20020200", "a malformed CONNACK packet (reserved flags set)"},
      {"3600", "a malformed PUBLISH packet (QoS 3)"},
      {"38020000", "a malformed PUBLISH packet (DUP set at QoS 0)"},
      {"3003000574", "a malformed PUBLISH packet (it ends inside its topic or packet id)"},
      {"32050001740000", "a malformed PUBLISH packet (packet id 0)"},
      {"4003000100", "a malformed PUBACK packet (3 bytes, not 2)"},
      {"90020001", "a malformed SUBACK packet (no return code)"},
      {"9003000103", "a malformed SUBACK packet (return code 3)"},
  };
  for (const auto& c : cases) {
    const std::string bytes = unhex(c.bytes);
    CPacketReader reader(1 << 20);
    reader.feed(bytes.data(), bytes.size());
    CPacket p;
    std::string why;
    const auto r = reader.next(p, why);
    if (r == CPacketReader::Result::Packet) {
      bool present = false;
      int code = 0;
      uint16_t id = 0;
      std::vector<uint8_t> codes;
      CPublishPacket m;
      const bool ok = p.type == CONNACK  ? readConnack(p, present, code, why)
                      : p.type == PUBLISH ? readPublish(p, m, why)
                      : p.type == SUBACK  ? readSuback(p, id, codes, why)
                                          : readPacketId(p, id, why);
      EXPECT_FALSE(ok) << c.bytes;
    } else {
      EXPECT_EQ(r, CPacketReader::Result::Bad) << c.bytes;
    }
    EXPECT_EQ(why, c.why) << c.bytes;
  }
}

/// A broker played by the test: it accepts the client's connection on 127.0.0.1 and reads its packets;
/// the client is polled meanwhile, on the same thread, so its bytes leave.
class CScriptedBroker {
 public:
  CScriptedBroker() {
    std::string err;
    EXPECT_TRUE(listener.listen(err)) << err;
  }
  int port() const { return listener.port(); }

  /// Polls the client (collecting its news) until pred holds, for up to 3 s of real time.
  bool until(CBrokerClient& client, const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      CBrokerNews n;
      client.poll(5, n);
      merge(n);
      if (!conn) conn = listener.accept(0);
      if (conn) read();
      if (pred()) return true;
    }
    return false;
  }
  /// The next packet of the client's, of the type wanted.
  bool expect(CBrokerClient& client, uint8_t type, CPacket* got = nullptr) {
    const bool ok = until(client, [&] { return !packets.empty(); });
    if (!ok) return false;
    CPacket p = packets.front();
    packets.erase(packets.begin());
    if (got != nullptr) *got = p;
    EXPECT_EQ(int(p.type), int(type)) << packetName(p.type) << " instead of " << packetName(type);
    return p.type == type;
  }
  void send(const std::string& bytes) {
    ASSERT_TRUE(conn);
    size_t at = 0;
    for (int k = 0; at < bytes.size() && k < 1000; ++k) {
      const cuiftools::CTcpResult r = conn->send(bytes.data() + at, bytes.size() - at);
      ASSERT_FALSE(r.ended) << r.why;
      at += r.bytes;
      if (r.bytes == 0) conn->wait(5, true);
    }
    ASSERT_EQ(at, bytes.size());
  }
  /// Ends the broker's side of the connection, ready for the next one.
  void hangUp() {
    conn.reset();
    reader.clear();
    packets.clear();
    ended = false;
  }

  CBrokerNews news;  // everything the client told, merged
  std::vector<CPacket> packets;
  bool ended = false;  // the client closed its end

 private:
  void merge(CBrokerNews& n) {
    news.connected = news.connected || n.connected;
    if (n.refused || n.lost) {
      news.refused = news.refused || n.refused;
      news.lost = news.lost || n.lost;
      news.why = n.why;
    }
    news.acked.insert(news.acked.end(), n.acked.begin(), n.acked.end());
    news.messages.insert(news.messages.end(), n.messages.begin(), n.messages.end());
  }
  void read() {
    char chunk[4096];
    for (;;) {
      const cuiftools::CTcpResult r = conn->receive(chunk, sizeof chunk);
      if (r.ended) ended = true;
      if (r.bytes == 0) break;
      reader.feed(chunk, r.bytes);
    }
    CPacket p;
    std::string why;
    while (reader.next(p, why) == CPacketReader::Result::Packet) packets.push_back(p);
  }

  cuiftools::CTcpListener listener;
  std::unique_ptr<cuiftools::CTcpConnection> conn;
  CPacketReader reader{1 << 20};
};

class BridgeWireClient : public ::testing::Test {
 protected:
  std::unique_ptr<CBrokerClient> make(const std::string& user = "u1", const std::string& password = "pw",
                                      uint32_t maxPacket = 1 << 20) {
    settings.address = {"127.0.0.1", broker.port(), false};
    settings.clientId = "cuif-u1";
    settings.user = user;
    settings.password = password;
    settings.keepaliveSeconds = 10;
    CWireOptions o;
    o.clock = [this] { return now; };
    o.maxPacket = maxPacket;
    std::string err;
    auto c = makeWireClient(settings, o, err);
    EXPECT_TRUE(c) << err;
    return c;
  }
  /// Connects and has the broker accept: the CONNECT it read in connect.
  void open(CBrokerClient& c, CConnectPacket* connect = nullptr) {
    std::string err;
    ASSERT_TRUE(c.connect({"cuif/u1/state", "{\"online\":false}"}, err)) << err;
    CPacket p;
    ASSERT_TRUE(broker.expect(c, CONNECT, &p));
    std::string why;
    CConnectPacket got;
    ASSERT_TRUE(readConnect(p, got, why)) << why;
    if (connect != nullptr) *connect = got;
    broker.send(unhex("20020000"));
    ASSERT_TRUE(broker.until(c, [&] { return broker.news.connected; }));
  }

  CScriptedBroker broker;
  CBrokerSettings settings;
  uint64_t now = 1000;
};

TEST_F(BridgeWireClient, ConnectCarriesTheSessionWillAndCredentials) {
  auto c = make();
  CConnectPacket got;
  ASSERT_NO_FATAL_FAILURE(open(*c, &got));
  EXPECT_EQ(got.clientId, "cuif-u1");
  EXPECT_FALSE(got.cleanSession);
  EXPECT_EQ(got.keepaliveSeconds, 10);
  EXPECT_TRUE(got.hasWill);
  EXPECT_EQ(got.willTopic, "cuif/u1/state");
  EXPECT_EQ(got.willPayload, "{\"online\":false}");
  EXPECT_EQ(got.willQos, 1);
  EXPECT_TRUE(got.willRetain);
  EXPECT_EQ(got.user, "u1");
  EXPECT_EQ(got.password, "pw");
  // No user: no credentials at all; a viewer's clean session.
  broker.hangUp();
  settings.persistent = false;
  c = make("", "");
  ASSERT_NO_FATAL_FAILURE(open(*c, &got));
  EXPECT_FALSE(got.hasUser);
  EXPECT_FALSE(got.hasPassword);
  EXPECT_TRUE(got.cleanSession);
}

TEST_F(BridgeWireClient, RefusalsAreWordedAsLibmosquittoWordsThem) {
  for (int code = 1; code <= 6; ++code) {
    auto c = make();
    std::string err;
    ASSERT_TRUE(c->connect({}, err)) << err;
    ASSERT_TRUE(broker.expect(*c, CONNECT));
    broker.send(unhex("200200") + std::string(1, static_cast<char>(code)));
    ASSERT_TRUE(broker.until(*c, [&] { return broker.news.refused; })) << code;
    EXPECT_EQ(broker.news.why, connackText(code));
    EXPECT_FALSE(broker.news.connected);
    broker.hangUp();
    broker.news = CBrokerNews();
  }
  EXPECT_EQ(connackText(5), "Connection Refused: not authorised.");
}

TEST_F(BridgeWireClient, PublishesAreAcknowledgedAndCommandsAnswered) {
  auto c = make();
  ASSERT_NO_FATAL_FAILURE(open(*c));
  std::string err;
  ASSERT_TRUE(c->subscribe("cuif/u1/cmd", 1, err)) << err;
  CPacket p;
  ASSERT_TRUE(broker.expect(*c, SUBSCRIBE, &p));
  uint16_t subId = 0;
  std::vector<std::pair<std::string, int>> filters;
  ASSERT_TRUE(readSubscribe(p, subId, filters, err)) << err;
  EXPECT_EQ(filters, (std::vector<std::pair<std::string, int>>{{"cuif/u1/cmd", 1}}));
  broker.send(unhex("9003") + ackPacket(PUBACK, subId).substr(2) + unhex("01"));
  // Two events at QoS 1 and the state retained: each its own id, acknowledged when the broker says so.
  int first = 0, second = 0, state = 0;
  ASSERT_TRUE(c->publish("cuif/u1/events", "{\"seq\":1}", 1, false, first, err)) << err;
  ASSERT_TRUE(c->publish("cuif/u1/events", "{\"seq\":2}", 1, false, second, err)) << err;
  ASSERT_TRUE(c->publish("cuif/u1/state", "{}", 1, true, state, err)) << err;
  EXPECT_NE(first, second);
  CPublishPacket m;
  for (int mid : {first, second, state}) {
    ASSERT_TRUE(broker.expect(*c, PUBLISH, &p));
    ASSERT_TRUE(readPublish(p, m, err)) << err;
    EXPECT_EQ(m.packetId, mid);
    EXPECT_EQ(m.qos, 1);
    EXPECT_EQ(m.retain, mid == state);
  }
  broker.send(ackPacket(PUBACK, static_cast<uint16_t>(second)) + ackPacket(PUBACK, static_cast<uint16_t>(first)) +
              ackPacket(PUBACK, static_cast<uint16_t>(first)));  // the repeat is passed over
  ASSERT_TRUE(broker.until(*c, [&] { return broker.news.acked.size() >= 2; }));
  EXPECT_EQ(broker.news.acked, (std::vector<int>{second, first}));
  EXPECT_TRUE(broker.news.messages.empty());
  // A command at QoS 1: delivered, and answered with its own id; one at QoS 0 needs no answer.
  broker.send(publishPacket({"cuif/u1/cmd", "{\"raw\":\"A#\"}", 1, false, false, 0x0102}) +
              publishPacket({"cuif/u1/cmd", "{\"raw\":\"B#\"}", 0, false, false, 0}));
  ASSERT_TRUE(broker.expect(*c, PUBACK, &p));
  uint16_t id = 0;
  ASSERT_TRUE(readPacketId(p, id, err));
  EXPECT_EQ(id, 0x0102);
  ASSERT_TRUE(broker.until(*c, [&] { return broker.news.messages.size() == 2; }));
  EXPECT_EQ(broker.news.messages[0], (std::pair<std::string, std::string>{"cuif/u1/cmd", "{\"raw\":\"A#\"}"}));
  EXPECT_EQ(broker.news.messages[1].second, "{\"raw\":\"B#\"}");
  // The goodbye.
  c->disconnect();
  ASSERT_TRUE(broker.expect(*c, DISCONNECT));
  EXPECT_FALSE(c->publish("cuif/u1/events", "x", 1, false, first, err));
  EXPECT_EQ(err, "not connected");
}

TEST_F(BridgeWireClient, KeepAlivePingsWhenQuietAndEndsWhenThePingIsNotAnswered) {
  auto c = make();
  ASSERT_NO_FATAL_FAILURE(open(*c));
  now += 9999;
  CBrokerNews n;
  c->poll(5, n);
  EXPECT_TRUE(broker.packets.empty());
  now += 1;
  ASSERT_TRUE(broker.expect(*c, PINGREQ));
  broker.send(unhex("d000"));
  ASSERT_TRUE(broker.until(*c, [] { return true; }));
  // Something sent meanwhile counts as a sign of life: the next ping comes a keep-alive after it.
  now += 5000;
  int mid = 0;
  std::string err;
  ASSERT_TRUE(c->publish("cuif/u1/events", "x", 0, false, mid, err));
  ASSERT_TRUE(broker.expect(*c, PUBLISH));
  ASSERT_TRUE(broker.until(*c, [&] { return !broker.news.acked.empty(); }));  // QoS 0: done once handed over
  EXPECT_EQ(broker.news.acked.back(), mid);
  now += 9000;
  c->poll(5, n);
  EXPECT_TRUE(broker.packets.empty());
  now += 1000;
  ASSERT_TRUE(broker.expect(*c, PINGREQ));
  // Unanswered for a keep-alive: the connection is taken as gone.
  now += 10000;
  ASSERT_TRUE(broker.until(*c, [&] { return broker.news.lost; }));
  EXPECT_EQ(broker.news.why, "the broker did not answer the keep-alive ping within 10 s");
  ASSERT_TRUE(broker.until(*c, [&] { return broker.ended; }));
}

TEST_F(BridgeWireClient, TheConnectionEndsWithAReasonOnWhatTheBrokerGetsWrong) {
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {unhex("3d") + remainingLength(5000), "the broker sent a PUBLISH packet of 5000 bytes, more than the 4096 this client takes"},
      {unhex("300a0003612f"), "the broker closed the connection"},  // cut short, then closed
      {unhex("34050001740001"), "the broker sent a QoS 2 message, above the QoS 1 this client subscribes with"},
      {unhex("20020000"), "the broker sent a second CONNACK packet"},
      {unhex("50020001"), "the broker sent a PUBREC packet, which this client never asks for"},
  };
  for (const auto& k : cases) {
    auto c = make("u1", "pw", 4096);
    ASSERT_NO_FATAL_FAILURE(open(*c));
    broker.send(k.bytes);
    if (std::string(k.why) == "the broker closed the connection") broker.hangUp();
    ASSERT_TRUE(broker.until(*c, [&] { return broker.news.lost; })) << k.why;
    EXPECT_EQ(broker.news.why, k.why);
    broker.hangUp();
    broker.news = CBrokerNews();
  }
  // A packet before the CONNACK.
  auto c = make();
  std::string err;
  ASSERT_TRUE(c->connect({}, err));
  ASSERT_TRUE(broker.expect(*c, CONNECT));
  broker.send(unhex("d000"));
  ASSERT_TRUE(broker.until(*c, [&] { return broker.news.lost; }));
  EXPECT_EQ(broker.news.why, "the broker sent a PINGRESP packet before its CONNACK");
}

TEST_F(BridgeWireClient, NoAnswerToTheConnectionAndNobodyListeningAreTold) {
  auto c = make();
  std::string err;
  ASSERT_TRUE(c->connect({}, err));
  ASSERT_TRUE(broker.expect(*c, CONNECT));
  now += 10000;
  ASSERT_TRUE(broker.until(*c, [&] { return broker.news.lost; }));
  EXPECT_EQ(broker.news.why, "the broker at 127.0.0.1:" + std::to_string(broker.port()) + " did not answer the connection within 10 s");
  // A port nobody listens on: told by connect, or by the poll after it, in the same words.
  int port = 0;
  {
    cuiftools::CTcpListener gone;
    ASSERT_TRUE(gone.listen(err));
    port = gone.port();
  }
  settings.address.port = port;
  CWireOptions o;
  auto lone = makeWireClient(settings, o, err);
  std::string why;
  if (lone->connect({}, why)) {
    CBrokerNews n;
    for (int k = 0; k < 100 && !n.lost; ++k) lone->poll(20, n);
    why = n.why;
  }
  EXPECT_EQ(why.rfind("cannot reach the broker at 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << why;
  // And TLS is libmosquitto's alone.
  settings.address.tls = true;
  EXPECT_FALSE(makeWireClient(settings, o, err));
  EXPECT_EQ(err, "mqtts:// needs TLS, which this build's MQTT client does not have");
}

}  // namespace
