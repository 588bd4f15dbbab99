// MQTT 3.1.1 packets as bytes: made for the broker, and read back with every length checked.
#include "bridge_wire.h"

namespace cuifctl::mqtt {

namespace {

// High byte first, as MQTT sends its integers: 1883 (0x075b) becomes 07 5b.
void putU16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}

// The length prefix has 16 bits, so s must be at most 65535 bytes.
void putString(std::string& out, const std::string& s) {
  putU16(out, static_cast<uint16_t>(s.size()));
  out += s;
}

// Puts the fixed header before a finished body: the type in the high nibble, the flags in the low
// one, then the body's length. SUBSCRIBE (8) with flags 2 starts with 0x82.
std::string packet(uint8_t type, uint8_t flags, const std::string& body) {
  std::string out(1, static_cast<char>((type << 4) | flags));
  out += remainingLength(static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

/// Reads the fields of a body in order; once one does not fit, every later read fails too.
class CBodyReader {
 public:
  // Only a reference is kept, so the packet's body must outlive the reader.
  explicit CBodyReader(const std::string& b) : body(b) {}
  bool u8(uint8_t& v) {
    if (at + 1 > body.size()) return fail();
    v = static_cast<uint8_t>(body[at++]);
    return true;
  }
  bool u16(uint16_t& v) {
    if (at + 2 > body.size()) return fail();
    v = static_cast<uint16_t>((static_cast<uint8_t>(body[at]) << 8) | static_cast<uint8_t>(body[at + 1]));
    at += 2;
    return true;
  }
  bool string(std::string& v) {
    uint16_t n = 0;
    if (!u16(n)) return false;
    if (at + n > body.size()) return fail();
    v = body.substr(at, n);
    at += n;
    return true;
  }
  std::string rest() {
    std::string r = body.substr(at);
    at = body.size();
    return r;
  }
  bool done() const { return at == body.size(); }
  bool ok() const { return good; }

 private:
  // A failed read does not go back or skip ahead, and a shorter read after it may still fit. The
  // flag stays false for good, so a row of reads can ignore their results and ask ok() once at the
  // end.
  bool fail() {
    good = false;
    return false;
  }
  const std::string& body;
  size_t at = 0;
  bool good = true;
};

std::string badBody(const CPacket& p, const std::string& what) {
  return "a malformed " + std::string(packetName(p.type)) + " packet (" + what + ")";
}

// The flags each type must carry in its first byte; PUBLISH's are its own (checked by readPublish).
int requiredFlags(uint8_t type) {
  switch (type) {
    // Negative tells CPacketReader::next to skip the check, as PUBLISH carries DUP, QoS and RETAIN
    // here.
    case PUBLISH: return -1;
    case PUBREL:
    case SUBSCRIBE:
    case UNSUBSCRIBE: return 2;
    default: return 0;
  }
}

}  // namespace

const char* packetName(uint8_t type) {
  static const char* const names[] = {"reserved",    "CONNECT", "CONNACK",  "PUBLISH",  "PUBACK",   "PUBREC",
                                      "PUBREL",      "PUBCOMP", "SUBSCRIBE", "SUBACK",  "UNSUBSCRIBE", "UNSUBACK",
                                      "PINGREQ",     "PINGRESP", "DISCONNECT", "reserved"};
  return names[type & 15];
}

// Seven bits a byte, lowest first, the top bit set while more follow. 300 is 2 * 128 + 44, so it
// gives 0xac 0x02. The loop runs at least once because 0 still needs its one byte.
std::string remainingLength(uint32_t n) {
  std::string out;
  do {
    uint8_t b = n % 128;
    n /= 128;
    if (n > 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (n > 0);
  return out;
}

// The flags byte tells the receiver which optional strings follow, and these have no marks of
// their own, so their order is fixed: client id, will topic, will payload, user, password.
// readConnect reads them in the same order.
std::string connectPacket(const CConnectPacket& c) {
  std::string body;
  putString(body, "MQTT");
  body += static_cast<char>(4);  // protocol level 4: 3.1.1
  uint8_t flags = 0;
  if (c.hasUser) flags |= 0x80;
  if (c.hasPassword) flags |= 0x40;
  if (c.hasWill) {
    // A retained will at QoS 1 gives 0x04 | 0x08 | 0x20 = 0x2c.
    flags |= 0x04 | static_cast<uint8_t>((c.willQos & 3) << 3);
    if (c.willRetain) flags |= 0x20;
  }
  if (c.cleanSession) flags |= 0x02;
  body += static_cast<char>(flags);
  putU16(body, c.keepaliveSeconds);
  putString(body, c.clientId);
  if (c.hasWill) {
    putString(body, c.willTopic);
    putString(body, c.willPayload);
  }
  if (c.hasUser) putString(body, c.user);
  if (c.hasPassword) putString(body, c.password);
  return packet(CONNECT, 0, body);
}

std::string publishPacket(const CPublishPacket& p) {
  std::string body;
  putString(body, p.topic);
  // At QoS 0 the id must be left out: the receiver would take its two bytes for the start of the
  // payload, which has no length of its own and runs to the packet's end.
  if (p.qos > 0) putU16(body, p.packetId);
  body += p.payload;
  // A first sending at QoS 1 with retain gives 2 | 1 = 3, so the packet starts with 0x33.
  const uint8_t flags = static_cast<uint8_t>((p.dup ? 8 : 0) | ((p.qos & 3) << 1) | (p.retain ? 1 : 0));
  return packet(PUBLISH, flags, body);
}

std::string ackPacket(uint8_t type, uint16_t packetId) {
  std::string body;
  putU16(body, packetId);
  return packet(type, type == PUBREL ? 2 : 0, body);
}

std::string subscribePacket(uint16_t packetId, const std::string& filter, int qos) {
  std::string body;
  putU16(body, packetId);
  putString(body, filter);
  body += static_cast<char>(qos & 3);
  return packet(SUBSCRIBE, 2, body);
}

std::string pingreqPacket() { return packet(PINGREQ, 0, ""); }
std::string disconnectPacket() { return packet(DISCONNECT, 0, ""); }

void CPacketReader::feed(const char* data, size_t size) {
  // What was read is let go before the buffer grows, so it holds little more than the packet under way.
  if (at > 0 && at == buf.size()) {
    buf.clear();
    at = 0;
  } else if (at > 4096 && at * 2 > buf.size()) {
    // Moving the rest to the front waits until more than half the buffer is read, so each erase
    // moves fewer bytes than it frees: with 5000 of 8000 read, 3000 move.
    buf.erase(0, at);
    at = 0;
  }
  buf.append(data, size);
}

void CPacketReader::clear() {
  buf.clear();
  at = 0;
}

// Nothing is consumed unless a whole packet is returned. After NeedMore the same header is parsed
// again once more bytes are fed; after Bad the same bytes stay in front, so only clear() makes the
// reader usable again.
CPacketReader::Result CPacketReader::next(CPacket& out, std::string& why) {
  const size_t have = buf.size() - at;
  if (have < 2) return Result::NeedMore;
  const uint8_t first = static_cast<uint8_t>(buf[at]);
  const uint8_t type = first >> 4, flags = first & 15;
  if (type == 0 || type == 15) {
    why = "a packet of the reserved type " + std::to_string(type);
    return Result::Bad;
  }
  if (const int want = requiredFlags(type); want >= 0 && flags != want) {
    why = "a " + std::string(packetName(type)) + " packet with the flags " + std::to_string(flags) + " (they must be " +
          std::to_string(want) + ")";
    return Result::Bad;
  }
  uint32_t length = 0;
  size_t k = 0;
  for (;; ++k) {
    // Checked before a fifth length byte is looked at, which also keeps the shift below at 21 bits
    // or less.
    if (k == 4) {
      why = "a " + std::string(packetName(type)) + " packet whose length runs over four bytes";
      return Result::Bad;
    }
    if (1 + k >= have) return Result::NeedMore;
    const uint8_t b = static_cast<uint8_t>(buf[at + 1 + k]);
    // The reverse of remainingLength: 0xac 0x02 gives 44 + (2 << 7) = 300, ending with k at 1.
    length |= static_cast<uint32_t>(b & 0x7f) << (7 * k);
    if ((b & 0x80) == 0) break;
  }
  // Refused before the body is waited for, so a large announced length never makes the buffer grow
  // towards it.
  if (length > limit) {
    why = "a " + std::string(packetName(type)) + " packet of " + std::to_string(length) +
          " bytes, more than the " + std::to_string(limit) + " this client takes";
    return Result::Bad;
  }
  // One type byte and k + 1 length bytes, as k is the index of the last length byte: 3 for a
  // length of 300.
  const size_t header = 2 + k;
  if (have < header + length) return Result::NeedMore;
  out.type = type;
  out.flags = flags;
  out.body.assign(buf, at + header, length);
  at += header + length;
  if (at == buf.size()) clear();
  return Result::Packet;
}

// True means well formed, not accepted: a refusal also returns true, with a returnCode other than
// 0. The size is tested before the first byte is looked at, so an empty body is never indexed.
bool readConnack(const CPacket& p, bool& sessionPresent, int& returnCode, std::string& why) {
  if (p.type != CONNACK || p.body.size() != 2 || (static_cast<uint8_t>(p.body[0]) & 0xfe) != 0) {
    why = badBody(p, p.body.size() != 2 ? std::to_string(p.body.size()) + " bytes, not 2" : "reserved flags set");
    return false;
  }
  sessionPresent = (p.body[0] & 1) != 0;
  returnCode = static_cast<uint8_t>(p.body[1]);
  return true;
}

bool readPublish(const CPacket& p, CPublishPacket& out, std::string& why) {
  out = CPublishPacket();
  out.qos = (p.flags >> 1) & 3;
  out.dup = (p.flags & 8) != 0;
  out.retain = (p.flags & 1) != 0;
  if (out.qos == 3) {
    why = badBody(p, "QoS 3");
    return false;
  }
  if (out.qos == 0 && out.dup) {
    why = badBody(p, "DUP set at QoS 0");
    return false;
  }
  CBodyReader r(p.body);
  r.string(out.topic);
  if (out.qos > 0) r.u16(out.packetId);
  // Asked before the id is judged, so that a body cut short is not reported as packet id 0.
  if (!r.ok()) {
    why = badBody(p, "it ends inside its topic or packet id");
    return false;
  }
  if (out.qos > 0 && out.packetId == 0) {
    why = badBody(p, "packet id 0");
    return false;
  }
  out.payload = r.rest();
  return true;
}

// The body must be exactly the id. The type is not checked, so the caller picks this reader by
// p.type.
bool readPacketId(const CPacket& p, uint16_t& id, std::string& why) {
  CBodyReader r(p.body);
  if (!r.u16(id) || !r.done()) {
    why = badBody(p, std::to_string(p.body.size()) + " bytes, not 2");
    return false;
  }
  return true;
}

bool readSuback(const CPacket& p, uint16_t& id, std::vector<uint8_t>& codes, std::string& why) {
  CBodyReader r(p.body);
  codes.clear();
  if (!r.u16(id) || r.done()) {
    why = badBody(p, "no return code");
    return false;
  }
  // The loop ends when u8 finds no byte left. That marks the reader as failed, so ok() says
  // nothing useful afterwards.
  for (uint8_t c = 0; r.u8(c);) {
    // 0x80 is the broker's refusal of a filter. It is passed on in codes, so true does not mean
    // that the subscription was granted.
    if (c > 2 && c != 0x80) {
      why = badBody(p, "return code " + std::to_string(c));
      return false;
    }
    codes.push_back(c);
  }
  return true;
}

bool readConnect(const CPacket& p, CConnectPacket& out, std::string& why) {
  out = CConnectPacket();
  CBodyReader r(p.body);
  std::string protocol;
  uint8_t level = 0, flags = 0;
  r.string(protocol);
  r.u8(level);
  r.u8(flags);
  r.u16(out.keepaliveSeconds);
  r.string(out.clientId);
  // Settled before the flags are used, since they decide which fields are read next.
  if (!r.ok() || protocol != "MQTT" || level != 4 || (flags & 1) != 0) {
    why = badBody(p, "not MQTT 3.1.1, or cut short");
    return false;
  }
  out.cleanSession = (flags & 0x02) != 0;
  out.hasWill = (flags & 0x04) != 0;
  out.willQos = (flags >> 3) & 3;
  out.willRetain = (flags & 0x20) != 0;
  out.hasPassword = (flags & 0x40) != 0;
  out.hasUser = (flags & 0x80) != 0;
  if (out.hasWill) {
    r.string(out.willTopic);
    r.string(out.willPayload);
  } else if (out.willQos != 0 || out.willRetain) {
    // QoS or retain bits without the will bit contradict each other; MQTT requires them to be zero
    // then.
    why = badBody(p, "will flags without a will");
    return false;
  }
  if (out.hasUser) r.string(out.user);
  if (out.hasPassword) r.string(out.password);
  // Bytes left over count as an error like missing ones, since either way the flags and the fields
  // disagree. A password needs a user name in MQTT 3.1.1.
  if (!r.ok() || !r.done() || out.willQos == 3 || (out.hasPassword && !out.hasUser)) {
    why = badBody(p, "its fields do not match its flags");
    return false;
  }
  return true;
}

// At least one filter is required, each followed by its QoS byte. On false, filters may already
// hold those read before the bad one.
bool readSubscribe(const CPacket& p, uint16_t& id, std::vector<std::pair<std::string, int>>& filters, std::string& why) {
  CBodyReader r(p.body);
  filters.clear();
  if (!r.u16(id) || r.done()) {
    why = badBody(p, "no topic filter");
    return false;
  }
  while (!r.done()) {
    std::string filter;
    uint8_t qos = 0;
    if (!r.string(filter) || !r.u8(qos) || qos > 2) {
      why = badBody(p, "a topic filter cut short or a QoS over 2");
      return false;
    }
    filters.emplace_back(filter, qos);
  }
  return true;
}

std::string connackText(int returnCode) {
  switch (returnCode) {
    case 0: return "Connection Accepted.";
    case 1: return "Connection Refused: unacceptable protocol version.";
    case 2: return "Connection Refused: identifier rejected.";
    case 3: return "Connection Refused: broker unavailable.";
    case 4: return "Connection Refused: bad user name or password.";
    case 5: return "Connection Refused: not authorised.";
    default: return "Connection Refused: unknown reason.";
  }
}

}  // namespace cuifctl::mqtt
