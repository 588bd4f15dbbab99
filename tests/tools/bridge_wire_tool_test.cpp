// Where cuifctl has the bridge's own MQTT client (the Windows build): it refuses mqtts:// with the reason,
// and runs a unit's session over mqtt:// against a broker that the test plays over a real TCP connection
// on 127.0.0.1 (the built-in simulated CU behind it).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "bridge_wire.h"
#include "common/tcp.h"
#include "process.h"

namespace {

using namespace cuifctl::mqtt;

TEST(BridgeWireTool, RefusesTlsWithTheReason) {
  const std::string ini = std::string(CUIF_SOURCE_DIR) + "/examples/korvan.ini";
  const auto r = tooltest::runProgram({CUIFCTL_PATH, "bridge", ini, "--broker", "mqtts://127.0.0.1:8883", "--unit", "u1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cuifctl bridge: mqtts:// needs TLS, which this build's MQTT client does not have"), std::string::npos)
      << r.err;
  const auto help = tooltest::runProgram({CUIFCTL_PATH, "bridge", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.find("is not in this build"), std::string::npos) << help.out;
}

/// The broker's side of one connection: reads the tool's packets, acknowledging each QoS 1 message.
class CPlayedBroker {
 public:
  explicit CPlayedBroker(std::unique_ptr<cuiftools::CTcpConnection> c) : conn(std::move(c)) {}
  /// Reads until pred accepts a packet (every packet read is kept in seen), for up to ms.
  bool until(const std::function<bool(const CPacket&)>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      CPacket p;
      std::string why;
      while (reader.next(p, why) == CPacketReader::Result::Packet) {
        seen.push_back(p);
        CPublishPacket m;
        if (p.type == PUBLISH && readPublish(p, m, why) && m.qos == 1) send(ackPacket(PUBACK, m.packetId));
        if (pred(p)) return true;
      }
      conn->wait(20, false);
      char chunk[4096];
      const cuiftools::CTcpResult r = conn->receive(chunk, sizeof chunk);
      if (r.ended) return false;
      reader.feed(chunk, r.bytes);
    }
    return false;
  }
  void send(const std::string& bytes) {
    size_t at = 0;
    for (int k = 0; at < bytes.size() && k < 1000; ++k) {
      const cuiftools::CTcpResult r = conn->send(bytes.data() + at, bytes.size() - at);
      if (r.ended) return;
      at += r.bytes;
      if (r.bytes == 0) conn->wait(5, true);
    }
  }
  std::vector<CPacket> seen;

 private:
  std::unique_ptr<cuiftools::CTcpConnection> conn;
  CPacketReader reader{1 << 20};
};

/// A PUBLISH on topic whose payload holds text.
std::function<bool(const CPacket&)> published(const std::string& topic, const std::string& text) {
  return [topic, text](const CPacket& p) {
    CPublishPacket m;
    std::string why;
    return p.type == PUBLISH && readPublish(p, m, why) && m.topic == topic && m.payload.find(text) != std::string::npos;
  };
}

TEST(BridgeWireTool, RunsAUnitAgainstAPlayedBroker) {
  cuiftools::CTcpListener listener;
  std::string err;
  ASSERT_TRUE(listener.listen(err)) << err;
  tooltest::CChild bridge;
  ASSERT_TRUE(bridge.start({CUIFCTL_PATH, "bridge", std::string(CUIF_SOURCE_DIR) + "/examples/korvan.ini", "--broker",
                            "mqtt://127.0.0.1:" + std::to_string(listener.port()), "--unit", "w1"}));
  auto conn = listener.accept(30000);
  ASSERT_TRUE(conn) << bridge.err();
  CPlayedBroker broker(std::move(conn));
  ASSERT_TRUE(broker.until([&](const CPacket& q) { return q.type == CONNECT; }, 10000)) << bridge.err();
  CConnectPacket c;
  ASSERT_TRUE(readConnect(broker.seen.back(), c, err)) << err;
  EXPECT_EQ(c.clientId, "cuif-w1");
  EXPECT_FALSE(c.cleanSession);
  EXPECT_EQ(c.willTopic, "cuif/w1/state");
  EXPECT_TRUE(c.willRetain);
  EXPECT_EQ(c.willQos, 1);
  broker.send(std::string("\x20\x02\x00\x00", 4));
  ASSERT_TRUE(broker.until([](const CPacket& q) { return q.type == SUBSCRIBE; }, 10000)) << bridge.err();
  uint16_t id = 0;
  std::vector<std::pair<std::string, int>> filters;
  ASSERT_TRUE(readSubscribe(broker.seen.back(), id, filters, err)) << err;
  EXPECT_EQ(filters, (std::vector<std::pair<std::string, int>>{{"cuif/w1/cmd", 1}}));
  broker.send(std::string("\x90\x03", 2) + ackPacket(PUBACK, id).substr(2) + std::string(1, '\x01'));
  // The simulated CU answers the version request: the retained state says so, and the events follow.
  ASSERT_TRUE(broker.until(published("cuif/w1/state", "\"version\":\"K2.1\""), 20000)) << bridge.err();
  ASSERT_TRUE(broker.until(published("cuif/w1/events", "\"seq\":3,"), 20000)) << bridge.err();
  // A command: acknowledged, sent, and answered.
  broker.send(publishPacket({"cuif/w1/cmd", R"({"id":"c1","raw":"VER?#"})", 1, false, false, 77}));
  ASSERT_TRUE(broker.until(published("cuif/w1/cmd/result", "\"ok\":true"), 10000)) << bridge.err();
  bool acked = false;
  for (const CPacket& q : broker.seen) acked = acked || (q.type == PUBACK && q.body == std::string("\x00\x4d", 2));
  EXPECT_TRUE(acked);
  // The end of its input: the stopped state, then the goodbye.
  bridge.closeInput();
  ASSERT_TRUE(broker.until(published("cuif/w1/state", "\"link\":\"stopped\""), 10000)) << bridge.err();
  EXPECT_TRUE(broker.until([](const CPacket& q) { return q.type == DISCONNECT; }, 10000)) << bridge.err();
  EXPECT_EQ(bridge.wait(15000), 0) << bridge.err();
}

}  // namespace
