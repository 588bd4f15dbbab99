// The bridge's delivery through a broker that comes and goes, acknowledges late or never, and refuses a
// publish now and then, while events keep coming into a small buffer. Once the broker is steady again and
// everything has gone out, every event is either there or counted: the drop counts told on the log topic
// add up to the state's count and to the sequence numbers missing, events first arrive in order, and the
// buffer stays within its bound meanwhile.
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "cuif/events.h"
#include "cuifctl/bridge_core.h"
#include "cuifctl/defs.h"
#include "cuifctl/json.h"
#include "fuzz_input.h"
#include "tool_definitions.h"

namespace {

using namespace cuifctl;

const char DEFINITIONS[] = "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=1\n[COMMANDS]\n"
                           "cmd_000_name=AIR\ncmd_000_id=12\ncmd_000_fmt=AIR\n";

// A broker as the bridge sees it through the client: what reached it while the connection was open is
// what a subscriber gets (QoS 1: perhaps more than once).
class CFlakyBroker : public CBrokerClient {
 public:
  bool up = true, autoAck = true, refuseNext = false;
  std::vector<std::pair<std::string, std::string>> received;
  std::deque<int> unacked;

  bool connect(const CWill&, std::string& err) override {
    if (!up) {
      err = "cannot reach the broker";
      return false;
    }
    open = true;
    connack = true;
    unacked.clear();  // a new connection: what the old one had not acknowledged never will be
    pending.acked.clear();
    return true;
  }
  void disconnect() override { open = false; }
  bool publish(const std::string& topic, const std::string& payload, int, bool, int& mid, std::string& err) override {
    if (!open || refuseNext) {
      refuseNext = false;
      err = "refused";
      return false;
    }
    mid = ++lastMid;
    received.emplace_back(topic, payload);
    unacked.push_back(mid);
    return true;
  }
  bool subscribe(const std::string&, int, std::string&) override { return true; }
  void poll(int, CBrokerNews& news) override {
    if (!open) return;
    if (connack) {
      connack = false;
      news.connected = true;
      return;
    }
    if (!up) {
      open = false;
      news.lost = true;
      news.why = "gone";
      return;
    }
    if (autoAck) ackSome(unacked.size(), news);
    if (!pending.acked.empty()) {
      news.acked.insert(news.acked.end(), pending.acked.begin(), pending.acked.end());
      pending.acked.clear();
    }
  }
  void ackSome(size_t n, CBrokerNews& into) {
    for (; n > 0 && !unacked.empty(); --n) {
      into.acked.push_back(unacked.front());
      unacked.pop_front();
    }
  }
  CBrokerNews pending;  // acknowledgements given by hand, told at the next poll

 private:
  bool open = false, connack = false;
  int lastMid = 0;
};

class CNoHost : public CBridgeHost {
 public:
  int32_t sendCommand(const CStep&, std::string&) override { return -1; }
  bool sendText(const std::string&, std::string&) override { return false; }
};

uint64_t numberIn(const std::string& payload, const char* key) {
  CJsonValue v;
  std::string err;
  FUZZ_CHECK(readJson(payload, BRIDGE_JSON_TEXTS, v, err));
  const CJsonValue* f = v.find(key);
  return f && f->kind == CJsonValue::Number ? static_cast<uint64_t>(f->number) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CDefinitions defs = fuzz::toolDefinitions(DEFINITIONS);
  fuzz::CInput in(data, size);
  CBridgeSettings s;
  s.unit = "u";
  s.bufferSize = 2 + in.u8() % 40;
  CUnitState st;
  st.unit = "u";
  CFlakyBroker broker;
  CNoHost host;
  double t = 0;
  uint64_t now = 1000;
  // Every payload is made at its own time, so a line sent twice is told apart from a new one.
  CBridge bridge(s, broker, host, defs, st, [&t] { return t += 0.001; }, [] { return int64_t(0); },
                 [](const std::string&) {});
  size_t losses = 0;
  for (int ops = 0; ops < 400 && !in.empty(); ++ops) {
    const uint8_t op = in.u8();
    switch (op % 8) {
      case 0:
      case 1:
        for (int k = 1 + op / 8 % 8; k > 0; --k) bridge.onEvent(EV_CONTACT, 0, "contact", "");
        break;
      case 2:
        bridge.step(now, 0);
        break;
      case 3:
        if (broker.up) ++losses;
        broker.up = !broker.up;
        break;
      case 4:
        broker.autoAck = !broker.autoAck;
        break;
      case 5:
        broker.ackSome(op / 8 % 8, broker.pending);
        break;
      case 6:
        now += 10u * (op / 8);
        break;
      case 7:
        broker.refuseNext = true;
        break;
    }
    // Only what waits unsent and messages that tell of drops are kept past the capacity: at most one of
    // those waits unsent, and the others were handed over once in a connection since lost.
    FUZZ_CHECK(bridge.buffer().size() <= bridge.buffer().capacity() + 1 + losses + 64);
  }
  broker.up = true;
  broker.autoAck = true;
  broker.refuseNext = false;
  for (int k = 0; k < 400 && !(bridge.connected() && bridge.buffer().size() == 0); ++k) {
    now += 100;
    bridge.step(now, 0);
  }
  FUZZ_CHECK(bridge.connected());
  FUZZ_CHECK(bridge.buffer().size() == 0);
  std::set<uint64_t> seen;
  std::set<std::string> lines;
  uint64_t told = 0, total = 0, last = 0;
  for (const auto& [topic, payload] : broker.received) {
    if (topic == "cuif/u/events") {
      const uint64_t seq = numberIn(payload, "seq");
      if (seen.insert(seq).second) {
        FUZZ_CHECK(seq > last);  // first arrivals in order
        last = seq;
      }
    } else if (topic == "cuif/u/log") {
      total = std::max(total, numberIn(payload, "total"));
      if (lines.insert(payload).second) told += numberIn(payload, "dropped");
    }
  }
  FUZZ_CHECK(told == bridge.buffer().dropped());
  FUZZ_CHECK(total == told);
  FUZZ_CHECK(told == bridge.eventsSeen() - seen.size());
  return 0;
}
