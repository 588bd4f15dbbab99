// The bridge's own MQTT 3.1.1 client, for builds without libmosquitto (the Windows cuifctl): the
// packets as bytes, read back with a bound on their size, and a CBrokerClient over the tools' TCP
// connection. The packet code is OS-free; the socket is the tools' platform layer's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge_core.h"

namespace cuifctl::mqtt {

/// Control packet types (the high nibble of a packet's first byte).
enum : uint8_t {
  CONNECT = 1,
  CONNACK = 2,
  PUBLISH = 3,
  PUBACK = 4,
  PUBREC = 5,
  PUBREL = 6,
  PUBCOMP = 7,
  SUBSCRIBE = 8,
  SUBACK = 9,
  UNSUBSCRIBE = 10,
  UNSUBACK = 11,
  PINGREQ = 12,
  PINGRESP = 13,
  DISCONNECT = 14,
};
/// The name of a packet type, for reasons ("PUBACK").
const char* packetName(uint8_t type);

/// The largest remaining length the four length bytes can carry.
constexpr uint32_t MAX_REMAINING_LENGTH = 268435455;
/// The remaining length's bytes (1 to 4); n at most MAX_REMAINING_LENGTH.
std::string remainingLength(uint32_t n);

struct CConnectPacket {
  std::string clientId;
  bool cleanSession = true;
  uint16_t keepaliveSeconds = 0;
  bool hasWill = false;
  std::string willTopic, willPayload;
  int willQos = 0;
  bool willRetain = false;
  bool hasUser = false, hasPassword = false;
  std::string user, password;
};
std::string connectPacket(const CConnectPacket& c);

struct CPublishPacket {
  std::string topic, payload;
  int qos = 0;
  bool retain = false, dup = false;
  uint16_t packetId = 0;  // with QoS 1 and 2 only
};
std::string publishPacket(const CPublishPacket& p);
/// PUBACK, PUBREC, PUBREL, PUBCOMP: the type and the packet id.
std::string ackPacket(uint8_t type, uint16_t packetId);
std::string subscribePacket(uint16_t packetId, const std::string& filter, int qos);
std::string pingreqPacket();
std::string disconnectPacket();

/// One packet as read: its type, the flags of its first byte, and what follows the length.
struct CPacket {
  uint8_t type = 0, flags = 0;
  std::string body;
};

/// Reads packets out of a byte stream. A packet is taken whole once its bytes are in; its length is
/// checked against the bound as soon as the length bytes are, so a peer cannot make it hold more.
class CPacketReader {
 public:
  explicit CPacketReader(uint32_t maxRemaining) : limit(maxRemaining) {}
  void feed(const char* data, size_t size);
  enum class Result { Packet, NeedMore, Bad };
  /// The next packet; Bad with why (the stream cannot go on) for a length over the bound or over four
  /// bytes, a reserved type, or flags the type forbids.
  Result next(CPacket& out, std::string& why);
  /// Bytes held: the start of a packet not yet whole.
  size_t held() const { return buf.size() - at; }
  void clear();

 private:
  uint32_t limit;
  std::string buf;
  size_t at = 0;
};

/// The broker's packets, read from their bodies; false with why when the body does not fit the type.
bool readConnack(const CPacket& p, bool& sessionPresent, int& returnCode, std::string& why);
bool readPublish(const CPacket& p, CPublishPacket& out, std::string& why);
/// PUBACK, PUBREC, PUBREL, PUBCOMP, UNSUBACK: the packet id.
bool readPacketId(const CPacket& p, uint16_t& id, std::string& why);
bool readSuback(const CPacket& p, uint16_t& id, std::vector<uint8_t>& codes, std::string& why);
/// The client's packets, read back (the tests' scripted broker, the fuzz target's round trips).
bool readConnect(const CPacket& p, CConnectPacket& out, std::string& why);
bool readSubscribe(const CPacket& p, uint16_t& id, std::vector<std::pair<std::string, int>>& filters, std::string& why);

/// A CONNACK's return code in the words of libmosquitto's client, so that both builds say the same.
std::string connackText(int returnCode);

}  // namespace cuifctl::mqtt

namespace cuifctl {

/// The bounds and the clock of the own client; the tests make them small and move the clock.
struct CWireOptions {
  uint32_t maxPacket = 1 << 20;      // the largest remaining length taken from the broker
  size_t maxUnsent = 8u << 20;       // bytes handed over and not yet taken by the connection
  uint32_t connectTimeoutMs = 10000; // for the TCP connection and then for the CONNACK
  std::function<uint64_t()> clock;   // steady milliseconds; the system's when empty
};

/// The reason the own client gives for an mqtts:// address.
extern const char* const WIRE_NO_TLS;

/// The own MQTT client: CONNECT with the settings' session, will, keep-alive and credentials; PUBLISH
/// at QoS 0 and 1 with PUBACK in; SUBSCRIBE; PUBLISH at QoS 0 and 1 in with PUBACK out; PINGREQ on the
/// keep-alive; DISCONNECT. No TLS: nullptr with err for mqtts://.
std::unique_ptr<CBrokerClient> makeWireClient(const CBrokerSettings& settings, const CWireOptions& options,
                                              std::string& err);

}  // namespace cuifctl
