// The own MQTT client over the tools' TCP connection: one connection at a time, driven by poll on the
// bridge's thread. Bytes handed over wait in a bounded output; the broker's packets are read with a bound
// on their size. The keep-alive and the waits for the broker's answers run on the injected clock.
#include <algorithm>
#include <chrono>
#include <set>

#include "bridge_wire.h"
#include "common/tcp.h"

namespace cuifctl {

const char* const WIRE_NO_TLS = "mqtts:// needs TLS, which this build's MQTT client does not have";

namespace {

using namespace mqtt;

uint64_t systemMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

class CWireClient : public CBrokerClient {
 public:
  CWireClient(const CBrokerSettings& s, const CWireOptions& o)
      : settings(s), options(o), reader(o.maxPacket) {
    if (!options.clock) options.clock = systemMs;
  }

  bool connect(const CWill& will, std::string& err) override {
    drop();
    if (settings.address.tls) {
      err = WIRE_NO_TLS;
      return false;
    }
    std::string why;
    if (!tcp.start(settings.address.host, settings.address.port, why)) {
      err = "cannot reach the broker at " + where() + ": " + why;
      return false;
    }
    CConnectPacket c;
    c.clientId = settings.clientId;
    // A persistent session (clean session off): the broker keeps the unit's subscription and the
    // commands sent to it while the bridge is away.
    c.cleanSession = !settings.persistent;
    c.keepaliveSeconds = static_cast<uint16_t>(std::clamp(settings.keepaliveSeconds, 0, 65535));
    if (!will.topic.empty()) {
      c.hasWill = true;
      c.willTopic = will.topic;
      c.willPayload = will.payload;
      c.willQos = 1;
      c.willRetain = true;
    }
    c.hasUser = !settings.user.empty();
    c.user = settings.user;
    c.hasPassword = c.hasUser && !settings.password.empty();
    c.password = settings.password;
    out = connectPacket(c);
    phase = Phase::Tcp;
    phaseSince = options.clock();
    return true;
  }

  void disconnect() override {
    if (phase == Phase::Open) {
      // The goodbye, so that the broker drops the will; a short bounded wait for it to leave.
      out += disconnectPacket();
      const uint64_t end = options.clock() + 100;
      while (!out.empty() && options.clock() < end) {
        if (!flush()) break;
        if (!out.empty()) tcp.wait(10, true);
      }
    }
    drop();
  }

  bool publish(const std::string& topic, const std::string& payload, int qos, bool retain, int& mid,
               std::string& err) override {
    if (phase == Phase::Idle) {
      err = "not connected";
      return false;
    }
    if (qos < 0 || qos > 1) {
      err = "QoS " + std::to_string(qos) + " is not offered by this build's MQTT client (0 and 1 are)";
      return false;
    }
    if (!topicFits(topic, err)) return false;
    CPublishPacket p{topic, payload, qos, retain, false, 0};
    if (payload.size() > MAX_REMAINING_LENGTH - topic.size() - 4) {
      err = "a payload of " + std::to_string(payload.size()) + " bytes is more than MQTT carries";
      return false;
    }
    if (!takeId(p.packetId, err)) return false;
    std::string bytes = publishPacket(p);
    if (!room(bytes.size(), err)) {
      inFlight.erase(p.packetId);
      return false;
    }
    out += bytes;
    // A QoS 0 message needs no answer: it counts as delivered once handed over, told at the next poll.
    if (qos == 0) sentQos0.push_back(p.packetId);
    mid = p.packetId;
    return true;
  }

  bool subscribe(const std::string& topic, int qos, std::string& err) override {
    if (phase == Phase::Idle) {
      err = "not connected";
      return false;
    }
    if (topic.empty() || topic.size() > 65535) {
      err = "a topic filter of 1 to 65535 bytes";
      return false;
    }
    uint16_t id = 0;
    if (!takeId(id, err)) return false;
    std::string bytes = subscribePacket(id, topic, std::clamp(qos, 0, 1));
    if (!room(bytes.size(), err)) {
      inFlight.erase(id);
      return false;
    }
    subscribing.insert(id);
    out += bytes;
    return true;
  }

  void poll(int ms, CBrokerNews& newsOut) override {
    const uint64_t start = options.clock();
    for (uint16_t id : sentQos0) {
      news.acked.push_back(id);
      inFlight.erase(id);
    }
    sentQos0.clear();
    int left = std::max(ms, 0);
    while (phase != Phase::Idle) {
      // A wait that saw nothing has used the time: the loop ends on it whatever the clock says.
      if (!turn(left) || phase == Phase::Idle || newsWaiting()) break;
      const uint64_t spent = options.clock() - start;
      if (spent >= static_cast<uint64_t>(ms)) break;
      left = ms - static_cast<int>(spent);
    }
    newsOut = std::move(news);
    news = CBrokerNews();
  }

 private:
  enum class Phase { Idle, Tcp, Connack, Open };

  std::string where() const {
    const std::string& h = settings.address.host;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(settings.address.port);
  }

  bool newsWaiting() const {
    return news.connected || news.refused || news.lost || !news.acked.empty() || !news.messages.empty();
  }

  static bool topicFits(const std::string& topic, std::string& err) {
    if (topic.empty() || topic.size() > 65535 || topic.find_first_of("+#") != std::string::npos ||
        topic.find('\0') != std::string::npos) {
      err = "the topic \"" + topic.substr(0, 80) + "\" is no topic name (1 to 65535 bytes, without + # or NUL)";
      return false;
    }
    return true;
  }

  /// A packet id not in use on this connection.
  bool takeId(uint16_t& id, std::string& err) {
    if (inFlight.size() >= 65535) {
      err = "65535 packets await the broker's answer";
      return false;
    }
    do {
      nextId = static_cast<uint16_t>(nextId == 65535 ? 1 : nextId + 1);
    } while (inFlight.count(nextId) != 0);
    id = nextId;
    inFlight.insert(id);
    return true;
  }

  bool room(size_t more, std::string& err) {
    if (out.size() + more > options.maxUnsent) {
      err = "the broker has not taken the last " + std::to_string(out.size()) + " bytes sent to it";
      return false;
    }
    return true;
  }

  void lose(const std::string& why) {
    if (!news.refused && !news.lost) {
      news.lost = true;
      news.why = why;
    }
    drop();
  }

  void drop() {
    tcp.close();
    reader.clear();
    out.clear();
    inFlight.clear();
    subscribing.clear();
    sentQos0.clear();
    pingSentAt = 0;
    pingOut = false;
    phase = Phase::Idle;
  }

  /// Writes what the connection takes now; false once it has ended (lost).
  bool flush() {
    while (!out.empty()) {
      const cuiftools::CTcpResult r = tcp.send(out.data(), out.size());
      if (r.ended) {
        lose(r.why.empty() ? "the broker closed the connection" : r.why);
        return false;
      }
      if (r.bytes == 0) break;
      out.erase(0, r.bytes);
      lastSent = options.clock();
    }
    return true;
  }

  /// One wait on the connection (up to ms) and what it brings; false when the wait saw nothing.
  bool turn(int ms) {
    const uint64_t now = options.clock();
    const uint64_t timeout = options.connectTimeoutMs;
    if (phase == Phase::Tcp) {
      std::string why;
      const auto st = tcp.connecting(ms, why);
      if (st == cuiftools::CTcpConnection::State::Failed) {
        lose("cannot reach the broker at " + where() + ": " + why);
      } else if (st == cuiftools::CTcpConnection::State::Open) {
        phase = Phase::Connack;
        phaseSince = options.clock();
        flush();
        return true;
      } else if (options.clock() - phaseSince >= timeout) {
        lose("cannot reach the broker at " + where() + ": no answer within " + seconds(timeout));
      }
      return false;
    }
    if (phase == Phase::Connack && now - phaseSince >= timeout) {
      lose("the broker at " + where() + " did not answer the connection within " + seconds(timeout));
      return false;
    }
    if (phase == Phase::Open) keepAlive(now);
    if (phase == Phase::Idle || !flush()) return false;
    const cuiftools::CTcpReady ready = tcp.wait(ms, !out.empty());
    if (ready.writable && !flush()) return false;
    if (ready.readable) readAvailable();
    return ready.readable || ready.writable;
  }

  void keepAlive(uint64_t now) {
    const uint64_t period = static_cast<uint64_t>(settings.keepaliveSeconds) * 1000;
    if (period == 0) return;
    // No answer to a ping within the keep-alive: the broker or the way to it is gone.
    if (pingOut && now - pingSentAt >= period) {
      lose("the broker did not answer the keep-alive ping within " + seconds(period));
      return;
    }
    if (!pingOut && now - lastSent >= period) {
      out += pingreqPacket();
      pingOut = true;
      pingSentAt = now;
    }
  }

  static std::string seconds(uint64_t ms) {
    const std::string whole = std::to_string(ms / 1000);
    return (ms % 1000 == 0 ? whole : whole + "." + std::to_string(ms % 1000 / 100)) + " s";
  }

  void readAvailable() {
    // Bounded per turn, so a broker that keeps sending does not hold the bridge's loop.
    char chunk[16384];
    for (int k = 0; k < 16 && phase != Phase::Idle; ++k) {
      const cuiftools::CTcpResult r = tcp.receive(chunk, sizeof chunk);
      if (r.ended) {
        lose(r.why.empty() ? "the broker closed the connection" : r.why);
        return;
      }
      if (r.bytes == 0) return;
      reader.feed(chunk, r.bytes);
      if (!takePackets()) return;
      if (r.bytes < sizeof chunk) return;
    }
  }

  /// Handles every whole packet read; false once the connection has ended.
  bool takePackets() {
    CPacket p;
    std::string why;
    for (;;) {
      const CPacketReader::Result r = reader.next(p, why);
      if (r == CPacketReader::Result::NeedMore) return true;
      if (r == CPacketReader::Result::Bad || !handle(p, why)) {
        lose("the broker sent " + why);
        return false;
      }
      if (phase == Phase::Idle) return false;
    }
  }

  /// One packet of the broker's; false with why (the broker sent ...) when it breaks the protocol.
  bool handle(const CPacket& p, std::string& why) {
    if (phase == Phase::Connack && p.type != CONNACK) {
      why = "a " + std::string(packetName(p.type)) + " packet before its CONNACK";
      return false;
    }
    switch (p.type) {
      case CONNACK: {
        bool present = false;
        int code = 0;
        if (phase != Phase::Connack) {
          why = "a second CONNACK packet";
          return false;
        }
        if (!readConnack(p, present, code, why)) return false;
        if (code != 0) {
          news.refused = true;
          news.why = connackText(code);
          drop();
          return true;
        }
        phase = Phase::Open;
        news.connected = true;
        return true;
      }
      case PUBLISH: {
        CPublishPacket m;
        if (!readPublish(p, m, why)) return false;
        if (m.qos == 2) {
          why = "a QoS 2 message, above the QoS 1 this client subscribes with";
          return false;
        }
        if (m.qos == 1) {
          std::string err;
          const std::string ack = ackPacket(PUBACK, m.packetId);
          if (!room(ack.size(), err)) {
            why.clear();
            lose(err);
            return true;
          }
          out += ack;
        }
        news.messages.emplace_back(std::move(m.topic), std::move(m.payload));
        return true;
      }
      case PUBACK: {
        uint16_t id = 0;
        if (!readPacketId(p, id, why)) return false;
        // An id not in flight is an answer repeated: nothing to tell.
        if (subscribing.count(id) == 0 && inFlight.erase(id) != 0) news.acked.push_back(id);
        return true;
      }
      case SUBACK: {
        uint16_t id = 0;
        std::vector<uint8_t> codes;
        if (!readSuback(p, id, codes, why)) return false;
        // A refused filter (0x80) is the broker's access control at work, which libmosquitto's client
        // passes over too; the publishing goes on.
        if (subscribing.erase(id) != 0) inFlight.erase(id);
        return true;
      }
      case PINGRESP:
        pingOut = false;
        return true;
      default:
        why = "a " + std::string(packetName(p.type)) + " packet, which this client never asks for";
        return false;
    }
  }

  CBrokerSettings settings;
  CWireOptions options;
  cuiftools::CTcpConnection tcp;
  CPacketReader reader;
  Phase phase = Phase::Idle;
  uint64_t phaseSince = 0, lastSent = 0, pingSentAt = 0;
  bool pingOut = false;
  std::string out;               // bytes for the broker not yet taken by the connection
  std::set<uint16_t> inFlight;   // packet ids awaiting the broker's answer
  std::set<uint16_t> subscribing;
  std::vector<uint16_t> sentQos0;
  uint16_t nextId = 0;
  CBrokerNews news;
};

}  // namespace

std::unique_ptr<CBrokerClient> makeWireClient(const CBrokerSettings& settings, const CWireOptions& options,
                                              std::string& err) {
  if (settings.address.tls) {
    err = WIRE_NO_TLS;
    return nullptr;
  }
  return std::make_unique<CWireClient>(settings, options);
}

}  // namespace cuifctl
