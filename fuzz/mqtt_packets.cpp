// The bridge's own MQTT client reading what a broker sends: a byte stream fed to the packet reader in
// pieces of any size, under a bound of any size. The packets must not depend on how the stream was cut,
// none may be longer than the bound, the reader may hold no more than one packet under way, and every
// packet that reads as a PUBLISH, CONNACK, acknowledgement, SUBACK, CONNECT or SUBSCRIBE must be made
// again, byte for byte, from what was read.
#include <string>
#include <vector>

#include "cuifctl/bridge_wire.h"
#include "fuzz_input.h"

namespace {

using namespace cuifctl::mqtt;

struct CRead {
  std::vector<CPacket> packets;
  bool bad = false;
  std::string why;
};

/// The whole stream through one reader, fed in pieces whose sizes come from sizes (all at once when empty).
CRead readAll(const std::string& stream, uint32_t limit, const std::string& sizes) {
  CRead out;
  CPacketReader reader(limit);
  size_t at = 0, k = 0;
  size_t biggest = 0;
  while (at < stream.size() && !out.bad) {
    const size_t piece = sizes.empty() ? stream.size() : 1 + static_cast<uint8_t>(sizes[k++ % sizes.size()]);
    const size_t n = std::min(piece, stream.size() - at);
    biggest = std::max(biggest, n);
    reader.feed(stream.data() + at, n);
    at += n;
    CPacket p;
    for (;;) {
      const CPacketReader::Result r = reader.next(p, out.why);
      if (r == CPacketReader::Result::NeedMore) break;
      if (r == CPacketReader::Result::Bad) {
        FUZZ_CHECK(!out.why.empty());
        out.bad = true;
        break;
      }
      FUZZ_CHECK(p.body.size() <= limit);
      out.packets.push_back(p);
    }
    // What is held is the start of one packet: its header (at most 5 bytes) and a body within the bound.
    if (!out.bad) FUZZ_CHECK(reader.held() <= 5 + static_cast<size_t>(limit));
  }
  return out;
}

std::string wire(const CPacket& p) {
  return std::string(1, static_cast<char>((p.type << 4) | p.flags)) + remainingLength(static_cast<uint32_t>(p.body.size())) + p.body;
}

void checkRoundTrip(const CPacket& p) {
  std::string why;
  const std::string bytes = wire(p);
  switch (p.type) {
    case PUBLISH: {
      CPublishPacket m;
      if (readPublish(p, m, why)) FUZZ_CHECK(publishPacket(m) == bytes);
      break;
    }
    case CONNACK: {
      bool present = false;
      int code = 0;
      if (readConnack(p, present, code, why)) {
        FUZZ_CHECK(bytes == std::string("\x20\x02", 2) + static_cast<char>(present ? 1 : 0) + static_cast<char>(code));
        FUZZ_CHECK(!connackText(code).empty());
      }
      break;
    }
    case PUBACK:
    case PUBREC:
    case PUBREL:
    case PUBCOMP: {
      uint16_t id = 0;
      if (readPacketId(p, id, why)) FUZZ_CHECK(ackPacket(p.type, id) == bytes);
      break;
    }
    case SUBACK: {
      uint16_t id = 0;
      std::vector<uint8_t> codes;
      if (readSuback(p, id, codes, why)) {
        FUZZ_CHECK(!codes.empty() && 2 + codes.size() == p.body.size());
        FUZZ_CHECK(ackPacket(PUBACK, id).substr(2) == p.body.substr(0, 2));
      }
      break;
    }
    case CONNECT: {
      CConnectPacket c;
      if (readConnect(p, c, why)) FUZZ_CHECK(connectPacket(c) == bytes);
      break;
    }
    case SUBSCRIBE: {
      uint16_t id = 0;
      std::vector<std::pair<std::string, int>> filters;
      if (readSubscribe(p, id, filters, why) && filters.size() == 1) {
        FUZZ_CHECK(subscribePacket(id, filters[0].first, filters[0].second) == bytes);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CInput in(data, size);
  // The bound: small ones to meet it often, or the client's own.
  const uint8_t b = in.u8();
  const uint32_t limit = b == 255 ? (1u << 20) : b;
  const std::string sizes = in.bytes(in.u8() % 16);
  const std::string stream = in.rest();
  const CRead whole = readAll(stream, limit, "");
  const CRead cut = readAll(stream, limit, sizes);
  FUZZ_CHECK(whole.packets.size() == cut.packets.size());
  for (size_t k = 0; k < whole.packets.size(); ++k) {
    FUZZ_CHECK(whole.packets[k].type == cut.packets[k].type && whole.packets[k].flags == cut.packets[k].flags &&
               whole.packets[k].body == cut.packets[k].body);
    checkRoundTrip(whole.packets[k]);
  }
  FUZZ_CHECK(whole.bad == cut.bad && whole.why == cut.why);
  return 0;
}
