// cuifctl bridge against a real Mosquitto that the test starts on 127.0.0.1 on a free port, with a
// password file and an ACL: a fleet of simulated units, each a cuif-sim playing a scenario and a bridge;
// a broker restart mid-run; commands and the broker's access control. Nothing leaves 127.0.0.1, every
// wait has its limit, and every process is stopped by its own pid.
#include <gtest/gtest.h>
#ifdef CUIF_TEST_FLEET_VIEW
#include <httplib.h>
#endif
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "bridge_wire.h"
#include "json_value.h"
#include "process.h"
#include "support/mosquitto_broker.h"
#include "support/support.h"

namespace {

using tooltest::CChild;
using tooltest::CJson;

const char* const MOSQUITTO = "/usr/sbin/mosquitto";
const char* const MOSQUITTO_PASSWD = "/usr/bin/mosquitto_passwd";
const char* const PASSWORD = "pw-for-tests";

CJson parsed(const std::string& text) {
  CJson j;
  std::string err;
  EXPECT_TRUE(tooltest::parseJson(text, j, err)) << err << " in " << text;
  return j;
}

/// The broker of one test: its own config, password file, ACL and persistence folder in dir.
class CBroker {
 public:
  explicit CBroker(const std::string& d, const std::vector<std::string>& units) : dir(d) {
    std::vector<std::string> users = units;
    users.push_back("operator");
    users.push_back("viewer");
    const std::string pw = dir + "/passwd";
    for (size_t k = 0; k < users.size(); ++k) {
      std::vector<std::string> argv = {MOSQUITTO_PASSWD, "-b"};
      if (k == 0) argv.push_back("-c");
      argv.insert(argv.end(), {pw, users[k], PASSWORD});
      const auto r = tooltest::runProgram(argv, "", "", 20000);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    // The ACL the documentation shows: each bridge its own unit's topics, the operator every command
    // topic, the viewer nothing to write.
    testsupport::writeFile(dir, "acl",
                           "pattern write cuif/%u/state\npattern write cuif/%u/events\npattern write cuif/%u/log\n"
                           "pattern write cuif/%u/cmd/result\npattern read cuif/%u/cmd\n"
                           "user operator\ntopic read cuif/#\ntopic write cuif/+/cmd\n"
                           "user viewer\ntopic read cuif/#\n");
  }

  /// Starts on port (a free one when 0); false with the broker's words when it does not come up.
  bool start(int wanted = 0) {
    return broker.start("allow_anonymous false\npassword_file " + dir + "/passwd\nacl_file " + dir + "/acl\n" +
                            "persistence true\npersistence_location " + dir + "/\n" +
                            "max_queued_messages 0\nset_tcp_nodelay true\nlog_type information\n" + extraConf,
                        wanted);
  }
  void stop() { broker.stop(); }

  std::string dir;
  std::string extraConf;  // more listeners
  testsupport::CMosquitto broker{dir};
  const int& port = broker.port;
  const std::string& said = broker.said;
};

struct CMessage {
  std::string topic, payload;
  bool retained = false;
};

/// An MQTT client of the test: records every message of its subscriptions, by topic, and reconnects
/// when the broker goes away and comes back. The network runs on libmosquitto's own thread, so the lock
/// here guards only the records and is held for no network wait: a test thread that checks the records
/// while a fleet's messages pour in does not queue behind the client's polling.
class CWatcher {
 public:
  CWatcher(const std::string& user, int port, const std::string& id = "", bool persistent = false,
           std::vector<std::string> subs = {"cuif/#"})
      : subscriptions(std::move(subs)) {
    mosquitto_lib_init();
    mosq = mosquitto_new(id.empty() ? nullptr : id.c_str(), !persistent, this);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(mosq, user.c_str(), PASSWORD);
    mosquitto_reconnect_delay_set(mosq, 1, 1, false);
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
      auto* w = static_cast<CWatcher*>(self);
      if (rc != 0) return;
      for (const auto& s : w->subscriptions) mosquitto_subscribe(m, nullptr, s.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int, const int*) {
      auto* w = static_cast<CWatcher*>(self);
      std::lock_guard<std::mutex> lock(w->mutex);
      ++w->subscribed;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* w = static_cast<CWatcher*>(self);
      CMessage got{m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain};
      std::lock_guard<std::mutex> lock(w->mutex);
      w->byTopic[got.topic].push_back(std::move(got));
    });
    // A first connection that fails is retried by the network thread, as a lost one is.
    mosquitto_connect(mosq, "127.0.0.1", port, 5);
    mosquitto_loop_start(mosq);
  }
  ~CWatcher() {
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
  }
  /// Waits up to ms for the subscriptions to be granted (count of them since the start).
  bool ready(int count = 1, uint32_t ms = 10000) {
    return testsupport::waitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return subscribed >= count;
    }, ms);
  }
  void publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
  }
  /// The messages on topic from the from-th on, as they arrived.
  std::vector<CMessage> on(const std::string& topic, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = byTopic.find(topic);
    if (it == byTopic.end() || from >= it->second.size()) return {};
    return {it->second.begin() + static_cast<std::ptrdiff_t>(from), it->second.end()};
  }
  /// Waits up to ms for a message on topic that pred accepts; each message is looked at once.
  bool waitFor(const std::string& topic, const std::function<bool(const CJson&)>& pred, uint32_t ms, CJson* got = nullptr) {
    size_t seen = 0;
    return testsupport::waitFor([&] {
      for (const auto& m : on(topic, seen)) {
        ++seen;
        CJson j = parsed(m.payload);
        if (pred(j)) {
          if (got != nullptr) *got = j;
          return true;
        }
      }
      return false;
    }, ms, std::chrono::milliseconds(20));
  }
  size_t count(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = byTopic.find(topic);
    return it == byTopic.end() ? 0 : it->second.size();
  }

 private:
  std::vector<std::string> subscriptions;
  mosquitto* mosq = nullptr;
  std::mutex mutex;
  int subscribed = 0;
  std::map<std::string, std::vector<CMessage>> byTopic;
};

/// One unit: a simulated CU playing the scenario, and its bridge.
struct CUnit {
  std::string name, dir, ini;
  CChild cu, bridge;
};

// A busy CPR session: a compression every 40 ms (two events each) and the heartbeat.
const char* const SCENARIO = "model korvan\nversion K2.1\nheartbeat 1000\nevery 40 from 100 send CMP,1\n";

class BridgeBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(MOSQUITTO, X_OK) != 0 || access(MOSQUITTO_PASSWD, X_OK) != 0) {
      GTEST_SKIP() << "no mosquitto here (Debian: mosquitto); .ci/install-deps installs it";
    }
    dir = testsupport::tempDir();
  }

  void makeUnits(int n, const std::string& extraConf = "") {
    for (int k = 0; k < n; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "u%02d", k);
      names.push_back(name);
    }
    broker = std::make_unique<CBroker>(dir, names);
    broker->extraConf = extraConf;
    ASSERT_TRUE(broker->start()) << broker->said;
    testsupport::writeFile(dir, "busy.scenario", SCENARIO);
    std::string korvan = testsupport::readFile(std::string(CUIF_SOURCE_DIR) + "/examples/korvan.ini");
    for (const auto& name : names) {
      auto u = std::make_unique<CUnit>();
      u->name = name;
      u->dir = dir + "/" + name;
      std::filesystem::create_directory(u->dir);
      std::string text = korvan;
      text.replace(text.find("vid=sim\npid=korvan"), 18, "vid=pipe\npid=" + testsupport::pipeAddress(u->dir));
      u->ini = testsupport::writeFile(u->dir, "unit.ini", text);
      units.push_back(std::move(u));
    }
    testsupport::writeFile(dir, "password", std::string(PASSWORD) + "\n");
  }

  void startUnit(CUnit& u, const std::vector<std::string>& extra = {}, std::string url = "") {
    if (url.empty()) url = "mqtt://127.0.0.1:" + std::to_string(broker->port);
    ASSERT_TRUE(u.cu.start({CUIF_SIM_PATH, "--listen", testsupport::pipeAddress(u.dir), "--scenario", dir + "/busy.scenario"}));
    ASSERT_TRUE(u.cu.waitFor("listening on", 10000)) << u.cu.err();
    std::vector<std::string> argv = {CUIFCTL_PATH, "bridge", u.ini, "--broker", url,
                                     "--unit", u.name, "--user", u.name, "--password-file", dir + "/password"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(u.bridge.start(argv));
  }

  /// Ends bridges as a person would (the end of their input), all at once, and waits for each: a fleet's
  /// bridges hand over their last messages side by side, not one after another.
  void stopBridges(const std::vector<CUnit*>& which) {
    for (CUnit* u : which) u->bridge.closeInput();
    for (CUnit* u : which) EXPECT_EQ(u->bridge.wait(15000), 0) << u->name << ": " << u->bridge.err();
  }
  void stopBridge(CUnit& u) { stopBridges({&u}); }
  /// The first n units (all of them when n is more).
  std::vector<CUnit*> firstUnits(size_t n = SIZE_MAX) {
    std::vector<CUnit*> out;
    for (size_t k = 0; k < n && k < units.size(); ++k) out.push_back(units[k].get());
    return out;
  }

  void TearDown() override {
    // Every process told first, then each waited for: a fleet ends in the time of its slowest.
    for (auto& u : units) {
      u->bridge.signal(SIGKILL);
      u->cu.signal(SIGTERM);
    }
    for (auto& u : units) {
      u->bridge.wait(5000);
      u->cu.wait(5000);
    }
    units.clear();
    broker.reset();
  }

  static std::vector<uint64_t> seqsOf(const std::vector<CMessage>& ms) {
    std::vector<uint64_t> out;
    for (const auto& m : ms) out.push_back(static_cast<uint64_t>(parsed(m.payload)["seq"].number));
    return out;
  }

  std::string dir;
  std::vector<std::string> names;
  std::unique_ptr<CBroker> broker;
  std::vector<std::unique_ptr<CUnit>> units;
};

/// How long the fleet runs, in seconds, from CUIF_FLEET_SECONDS (CI's main run asks for a minute); 0, the
/// default, runs it until every unit has its first events, some seconds.
int fleetSeconds() {
  const char* text = std::getenv("CUIF_FLEET_SECONDS");
  int seconds = 0;
  if (text == nullptr) return 0;
  const char* end = text + std::strlen(text);
  const auto r = std::from_chars(text, end, seconds);
  return r.ec == std::errc() && r.ptr == end && seconds > 0 && seconds <= 600 ? seconds : 0;
}

// Twenty units, each checked event by event by its number, for as long as fleetSeconds says (a few
// seconds by default: a longer run shows faults of the buffer or the broker's sessions that build up).
TEST_F(BridgeBroker, TwentyUnitsEveryEventOnceInOrderStateRetainedWillOnKill) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(20));
  CWatcher watcher("operator", broker->port, "control-room");
  ASSERT_TRUE(watcher.ready());
  const auto started = std::chrono::steady_clock::now();
  for (auto& u : units) ASSERT_NO_FATAL_FAILURE(startUnit(*u));
  const int EVENTS_EACH = 250;
  for (auto& u : units) {
    ASSERT_TRUE(testsupport::waitFor([&] { return watcher.count("cuif/" + u->name + "/events") >= EVENTS_EACH; }, 45000,
                                     std::chrono::milliseconds(50)))
        << u->name << " has " << watcher.count("cuif/" + u->name + "/events") << " events; " << u->bridge.err();
  }
  std::this_thread::sleep_until(started + std::chrono::seconds(fleetSeconds()));
  // A client that comes later is given every unit's state, retained, with the link up and the version.
  {
    CWatcher late("viewer", broker->port, "", false, {"cuif/+/state"});
    ASSERT_TRUE(late.ready());
    for (auto& u : units) {
      CJson st;
      ASSERT_TRUE(late.waitFor("cuif/" + u->name + "/state", [](const CJson& j) { return j["link"].text == "up"; }, 10000, &st))
          << u->name;
      EXPECT_TRUE(late.on("cuif/" + u->name + "/state")[0].retained);
      EXPECT_EQ(st["version"].text, "K2.1");
      EXPECT_EQ(st["model"].text, "Korvan");
      EXPECT_TRUE(st["online"].boolean);
    }
  }
  // The last will, on a bridge killed at once.
  CUnit& killed = *units.back();
  killed.bridge.signal(tooltest::KILL_SIGNAL);
  killed.bridge.wait(5000);
  CJson will;
  EXPECT_TRUE(watcher.waitFor("cuif/" + killed.name + "/state", [](const CJson& j) { return !j["online"].boolean; }, 15000, &will));
  EXPECT_NE(will["reason"].text.find("last will"), std::string::npos);
  stopBridges(firstUnits(units.size() - 1));
  for (size_t k = 0; k + 1 < units.size(); ++k) {
    CUnit& u = *units[k];
    CJson last;
    ASSERT_TRUE(watcher.waitFor("cuif/" + u.name + "/state", [](const CJson& j) { return j["link"].text == "stopped"; }, 10000, &last))
        << u.name;
    const uint64_t total = static_cast<uint64_t>(last["events"].number);
    ASSERT_TRUE(testsupport::waitFor([&] { return watcher.count("cuif/" + u.name + "/events") >= total; }, 10000));
    // Every event once, in its order: the numbers 1 to the last, as they arrived.
    const std::vector<uint64_t> seqs = seqsOf(watcher.on("cuif/" + u.name + "/events"));
    ASSERT_EQ(seqs.size(), total) << u.name;
    for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1) << u.name << " at " << i;
  }
  // The killed unit: what it published before it died, in order and once.
  const std::vector<uint64_t> seqs = seqsOf(watcher.on("cuif/" + killed.name + "/events"));
  for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1) << killed.name << " at " << i;
}

// The broker goes away mid-run and comes back: a unit whose buffer holds the gap loses nothing; one
// whose buffer is too small tells exactly how many it dropped, and those are exactly the numbers missing.
// Disabled for now: about one run in ten, the small unit's state counts some 90 dropped while the log
// lines that tell drops reach the subscriber with only 2, so a drop-count line is lost around the
// reconnection. Run it with --gtest_also_run_disabled_tests while that is mended.
TEST_F(BridgeBroker, BrokerRestartLosesNothingWithinTheBufferAndCountsTheOverflow) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(2));
  auto watcher = std::make_unique<CWatcher>("operator", broker->port, "control-room", true);
  ASSERT_TRUE(watcher->ready());
  CUnit& big = *units[0];
  CUnit& small = *units[1];
  ASSERT_NO_FATAL_FAILURE(startUnit(big));
  ASSERT_NO_FATAL_FAILURE(startUnit(small, {"--buffer", "20"}));
  for (CUnit* u : {&big, &small}) {
    ASSERT_TRUE(testsupport::waitFor([&] { return watcher->count("cuif/" + u->name + "/events") >= 50; }, 30000))
        << u->bridge.err();
  }
  const int port = broker->port;
  broker->stop();
  // Away for about 1.5 s: some 75 events for each unit, more than the small buffer holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(broker->start(port)) << broker->said;
  ASSERT_TRUE(watcher->waitFor("cuif/" + small.name + "/log", [](const CJson& j) { return j["dropped"].number > 0; }, 20000))
      << small.bridge.err();
  for (CUnit* u : {&big, &small}) {
    const size_t before = watcher->count("cuif/" + u->name + "/events");
    ASSERT_TRUE(testsupport::waitFor([&] { return watcher->count("cuif/" + u->name + "/events") >= before + 50; }, 20000));
  }
  stopBridge(big);
  stopBridge(small);
  for (CUnit* u : {&big, &small}) {
    CJson last;
    ASSERT_TRUE(watcher->waitFor("cuif/" + u->name + "/state", [](const CJson& j) { return j["link"].text == "stopped"; }, 10000, &last));
    const uint64_t total = static_cast<uint64_t>(last["events"].number);
    // QoS 1 may give a message twice around a reconnection; the sequence number tells them apart.
    std::set<uint64_t> seen;
    ASSERT_TRUE(testsupport::waitFor([&] {
      seen.clear();
      for (uint64_t s : seqsOf(watcher->on("cuif/" + u->name + "/events"))) seen.insert(s);
      return !seen.empty() && *seen.rbegin() == total;
    }, 10000));
    uint64_t told = 0;
    // QoS 1 may give a line twice too; it repeats its total, and the highest is the count.
    for (const auto& m : watcher->on("cuif/" + u->name + "/log")) {
      told = std::max(told, static_cast<uint64_t>(parsed(m.payload)["total"].number));
    }
    EXPECT_EQ(total - seen.size(), told) << u->name;
    EXPECT_EQ(static_cast<uint64_t>(last["dropped"].number), told) << u->name;
    EXPECT_TRUE(u == &big ? told == 0 : told > 20) << u->name << " told " << told;
  }
}

// A command for one unit reaches that unit's CU only, as its exact text; a client without the right to
// publish commands reaches no CU; a malformed message is answered with the reason.
TEST_F(BridgeBroker, CommandsReachOnlyTheirUnitAndTheAclKeepsOthersOut) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(3));
  CWatcher op("operator", broker->port, "operator-desk");
  CWatcher viewer("viewer", broker->port, "viewer-desk");
  ASSERT_TRUE(op.ready());
  ASSERT_TRUE(viewer.ready());
  for (auto& u : units) ASSERT_NO_FATAL_FAILURE(startUnit(*u));
  for (auto& u : units) {
    ASSERT_TRUE(op.waitFor("cuif/" + u->name + "/state", [](const CJson& j) { return j["link"].text == "up"; }, 20000))
        << u->bridge.err();
  }
  op.publish("cuif/u01/cmd", R"({"id":"bp1","name":"BPSET","args":[121,77]})");
  CJson r;
  ASSERT_TRUE(op.waitFor("cuif/u01/cmd/result", [](const CJson& j) { return j["id"].text == "bp1"; }, 10000, &r));
  EXPECT_TRUE(r["ok"].boolean) << r["reason"].text;
  ASSERT_TRUE(units[1]->cu.waitFor("recv BP,121,77#", 10000)) << units[1]->cu.out();
  // The viewer may read but not command: the broker drops its message, so no result and no text; the
  // operator's marker after it shows the unit has taken what came before.
  viewer.publish("cuif/u02/cmd", R"({"id":"sneak","raw":"XV,9#"})");
  op.publish("cuif/u02/cmd", R"({"id":"marker","raw":"MK,5#"})");
  ASSERT_TRUE(op.waitFor("cuif/u02/cmd/result", [](const CJson& j) { return j["id"].text == "marker"; }, 10000));
  ASSERT_TRUE(units[2]->cu.waitFor("recv MK,5#", 10000));
  // Malformed messages are answered, and nothing reaches the CU.
  op.publish("cuif/u00/cmd", "{\"name\":\"BPSET\",\"args\":[1");
  op.publish("cuif/u00/cmd", R"({"id":"bad-arity","name":"BPSET","args":[1]})");
  ASSERT_TRUE(op.waitFor("cuif/u00/cmd/result", [](const CJson& j) { return j["id"].text == "bad-arity"; }, 10000, &r));
  EXPECT_FALSE(r["ok"].boolean);
  EXPECT_NE(r["reason"].text.find("BPSET takes 2 arguments"), std::string::npos) << r["reason"].text;
  const auto results = op.on("cuif/u00/cmd/result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(parsed(results[0].payload)["reason"].text.find("not JSON"), std::string::npos) << results[0].payload;
  stopBridges(firstUnits());
  for (size_t k = 0; k < units.size(); ++k) {
    const std::string out = units[k]->cu.out();
    EXPECT_EQ(out.find("BP,121,77#") != std::string::npos, k == 1) << units[k]->name;
    EXPECT_EQ(out.find("XV,9#"), std::string::npos) << units[k]->name;
    EXPECT_EQ(out.find("MK,5#") != std::string::npos, k == 2) << units[k]->name;
  }
  for (const auto& m : op.on("cuif/u02/cmd/result")) EXPECT_EQ(parsed(m.payload)["id"].text, "marker");
  EXPECT_EQ(op.count("cuif/u01/cmd/result"), 1u);
}

// A bridge whose broker refuses its credentials says so and keeps trying; a broker nobody serves is
// retried with back-off, told once.
TEST_F(BridgeBroker, RefusedCredentialsAndAnAbsentBrokerAreToldOnce) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(1));
  CUnit& u = *units[0];
  testsupport::writeFile(dir, "wrong", "not-the-password\n");
  ASSERT_TRUE(u.cu.start({CUIF_SIM_PATH, "--listen", testsupport::pipeAddress(u.dir), "--scenario", dir + "/busy.scenario"}));
  ASSERT_TRUE(u.cu.waitFor("listening on", 10000));
  ASSERT_TRUE(u.bridge.start({CUIFCTL_PATH, "bridge", u.ini, "--broker", "mqtt://127.0.0.1:" + std::to_string(broker->port),
                              "--unit", u.name, "--user", u.name, "--password-file", dir + "/wrong"}));
  EXPECT_TRUE(u.bridge.waitFor("the broker refused the connection: Connection Refused: ", 10000, true))
      << u.bridge.err();
  stopBridge(u);
  const int port = broker->port;
  broker->stop();
  CChild lone;
  ASSERT_TRUE(lone.start({CUIFCTL_PATH, "bridge", u.ini, "--broker", "mqtt://127.0.0.1:" + std::to_string(port), "--unit", u.name}));
  EXPECT_TRUE(lone.waitFor("cannot reach the broker at 127.0.0.1:" + std::to_string(port) + ": Connection refused", 10000, true))
      << lone.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // several attempts
  lone.closeInput();
  EXPECT_EQ(lone.wait(15000), 0);
  const std::string err = lone.err();
  size_t told = 0;
  for (size_t at = err.find("cannot reach"); at != std::string::npos; at = err.find("cannot reach", at + 1)) ++told;
  EXPECT_EQ(told, 1u) << err;
}

// mqtts:// with the CA given by --cafile: a certificate for 127.0.0.1 signed by a CA made here. A bridge
// given another CA refuses the broker.
TEST_F(BridgeBroker, TlsWithTheGivenCaAndRefusedWithAnother) {
#ifdef CUIFCTL_OWN_MQTT
  GTEST_SKIP() << "cuifctl is built on its own MQTT client, which has no TLS (BridgeWireTool checks it says so)";
#endif
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl here (Debian: openssl)";
  const std::string d = testsupport::tempDir();
  testsupport::writeFile(d, "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
       "-days", "2", "-subj", "/CN=cuif test CA"},
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/other.key", "-out",
       d + "/other.pem", "-days", "2", "-subj", "/CN=another CA"},
      {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/srv.key", "-out", d + "/srv.csr", "-subj",
       "/CN=127.0.0.1"},
      {"/usr/bin/openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", d + "/srv.pem", "-days", "2", "-extfile", d + "/ext.cnf"},
  };
  for (const auto& argv : steps) {
    const auto r = tooltest::runProgram(argv, "", "", 30000);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const int tlsPort = testsupport::freeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(makeUnits(2, "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + d + "/ca.pem\ncertfile " + d +
                                           "/srv.pem\nkeyfile " + d + "/srv.key\n"));
  CWatcher watcher("operator", broker->port, "tls-watch");
  ASSERT_TRUE(watcher.ready());
  const std::string url = "mqtts://127.0.0.1:" + std::to_string(tlsPort);
  ASSERT_NO_FATAL_FAILURE(startUnit(*units[0], {"--cafile", d + "/ca.pem"}, url));
  ASSERT_NO_FATAL_FAILURE(startUnit(*units[1], {"--cafile", d + "/other.pem"}, url));
  EXPECT_TRUE(watcher.waitFor("cuif/u00/state", [](const CJson& j) { return j["link"].text == "up"; }, 20000))
      << units[0]->bridge.err();
  EXPECT_TRUE(testsupport::waitFor([&] { return watcher.count("cuif/u00/events") > 10; }, 20000));
  EXPECT_TRUE(units[1]->bridge.waitFor("the connection to the broker failed: ", 20000, true) ||
              units[1]->bridge.waitFor("cannot reach the broker", 100, true))
      << units[1]->bridge.err();
  EXPECT_EQ(watcher.count("cuif/u01/state"), 0u);
  stopBridges(firstUnits());
}

// The bridge's own MQTT client (the Windows build's) against the same broker, run in this process: the
// engine with a host that records the commands, the client's session, will, keep-alive and refusals.
class COwnClientHost : public cuifctl::CBridgeHost {
 public:
  int32_t sendCommand(const cuifctl::CStep& s, std::string&) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(s.name);
    return s.def->idValue;
  }
  bool sendText(const std::string& text, std::string&) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(text);
    return true;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> sent;
};

uint64_t steadyNowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

class BridgeBrokerOwnClient : public BridgeBroker {
 protected:
  cuifctl::CBrokerSettings settingsFor(const std::string& unit, const std::string& password = PASSWORD) const {
    cuifctl::CBrokerSettings bs;
    bs.address = {"127.0.0.1", broker->port, false};
    bs.clientId = "cuif-" + unit;
    bs.user = unit;
    bs.password = password;
    return bs;
  }
  std::unique_ptr<cuifctl::CBrokerClient> client(const cuifctl::CBrokerSettings& bs) {
    std::string err;
    auto c = cuifctl::makeWireClient(bs, cuifctl::CWireOptions(), err);
    EXPECT_TRUE(c) << err;
    return c;
  }
  /// Polls until the broker answered the connection (true when it accepted), for up to 10 s.
  static bool answered(cuifctl::CBrokerClient& c, cuifctl::CBrokerNews& got) {
    const uint64_t end = steadyNowMs() + 10000;
    while (steadyNowMs() < end) {
      c.poll(20, got);
      if (got.connected) return true;
      if (got.refused || got.lost) return false;
    }
    return false;
  }
};

TEST_F(BridgeBrokerOwnClient, EveryEventOnceInOrderCommandsTakenStateStopped) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(1));
  CWatcher watcher("operator", broker->port, "own-watch");
  ASSERT_TRUE(watcher.ready());
  cuifctl::CDefinitions defs;
  std::string err;
  ASSERT_TRUE(defs.load(units[0]->ini, err)) << err;
  auto c = client(settingsFor("u00"));
  COwnClientHost host;
  cuifctl::CBridgeSettings settings;
  settings.unit = "u00";
  cuifctl::CUnitState initial;
  initial.unit = "u00";
  initial.model = "Korvan";
  std::vector<std::string> said;
  cuifctl::CBridge bridge(settings, *c, host, defs, initial, [] { return 0.0; }, [] { return int64_t(0); },
                          [&said](const std::string& l) { said.push_back(l); });
  // More events than the client has in flight at once, some before the connection, the rest while it runs.
  const int EVENTS = 1000;
  for (int k = 0; k < 200; ++k) bridge.onEvent(1053, k, "cmp_flag", "");
  // The bridge runs on this thread; the watcher's messages are counted every 50 ms only, since each count
  // holds the watcher's lock while it scans them all.
  const uint64_t end = steadyNowMs() + 30000;
  int sentAfter = 200;
  for (uint64_t check = 0; steadyNowMs() < end;) {
    for (int k = 0; k < 50 && sentAfter < EVENTS; ++k, ++sentAfter) bridge.onEvent(1053, sentAfter, "cmp_flag", "");
    bridge.step(steadyNowMs(), 2);
    if (steadyNowMs() < check) continue;
    if (watcher.count("cuif/u00/events") >= static_cast<size_t>(EVENTS)) break;
    check = steadyNowMs() + 50;
  }
  const std::vector<uint64_t> seqs = seqsOf(watcher.on("cuif/u00/events"));
  ASSERT_EQ(seqs.size(), static_cast<size_t>(EVENTS)) << ::testing::PrintToString(said);
  for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1) << "at " << i;
  // A command through the broker reaches the host and is answered.
  watcher.publish("cuif/u00/cmd", R"({"id":"own1","raw":"MK,1#"})");
  CJson r;
  const uint64_t until = steadyNowMs() + 10000;
  while (steadyNowMs() < until && !watcher.waitFor("cuif/u00/cmd/result", [](const CJson& j) { return j["id"].text == "own1"; }, 0, &r)) {
    for (const uint64_t turn = steadyNowMs() + 50; steadyNowMs() < turn;) bridge.step(steadyNowMs(), 5);
  }
  EXPECT_TRUE(r["ok"].boolean) << r["reason"].text;
  EXPECT_EQ(host.texts(), std::vector<std::string>{"MK,1#"});
  bridge.finish(steadyNowMs(), 3000, steadyNowMs);
  CJson last;
  ASSERT_TRUE(watcher.waitFor("cuif/u00/state", [](const CJson& j) { return j["link"].text == "stopped"; }, 10000, &last));
  EXPECT_EQ(static_cast<int>(last["events"].number), EVENTS);
  EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
}

// The will on a connection cut without a goodbye, and none on one ended politely; the commands sent while
// a persistent session was away come at its return; a quiet connection held by its pings.
TEST_F(BridgeBrokerOwnClient, WillSessionAndKeepAlive) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(2));
  CWatcher watcher("operator", broker->port, "own-watch");
  ASSERT_TRUE(watcher.ready());
  std::string err;
  cuifctl::CBrokerNews news;
  {
    auto polite = client(settingsFor("u01"));
    ASSERT_TRUE(polite->connect({"cuif/u01/state", R"({"online":false,"polite":true})"}, err)) << err;
    ASSERT_TRUE(answered(*polite, news)) << news.why;
    polite->disconnect();
    auto cut = client(settingsFor("u00"));
    ASSERT_TRUE(cut->connect({"cuif/u00/state", R"({"online":false})"}, err)) << err;
    ASSERT_TRUE(answered(*cut, news)) << news.why;
    ASSERT_TRUE(cut->subscribe("cuif/u00/cmd", 1, err)) << err;
    for (int k = 0; k < 10; ++k) cut->poll(10, news);
  }  // both gone; the second without its DISCONNECT
  ASSERT_TRUE(watcher.waitFor("cuif/u00/state", [](const CJson& j) { return !j["online"].boolean; }, 10000));
  watcher.publish("cuif/u00/cmd", R"({"raw":"AWAY,1#"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(watcher.count("cuif/u01/state"), 0u);
  // Back with the same id: the command kept for it arrives, without a new subscription.
  cuifctl::CBrokerSettings bs = settingsFor("u00");
  bs.keepaliveSeconds = 1;
  auto back = client(bs);
  ASSERT_TRUE(back->connect({}, err)) << err;
  news = cuifctl::CBrokerNews();
  ASSERT_TRUE(answered(*back, news)) << news.why;
  std::vector<std::string> got;
  for (const auto& m : news.messages) got.push_back(m.second);
  // Quiet for 2.5 keep-alives: the broker, which ends a client silent for one and a half, keeps it.
  bool lost = false;
  for (const uint64_t end = steadyNowMs() + 2500; steadyNowMs() < end && !lost;) {
    back->poll(50, news);
    lost = news.lost;
    for (const auto& m : news.messages) got.push_back(m.second);
  }
  EXPECT_FALSE(lost) << news.why;
  EXPECT_EQ(got, std::vector<std::string>{R"({"raw":"AWAY,1#"})"});
  back->disconnect();
}

TEST_F(BridgeBrokerOwnClient, RefusalsInLibmosquittosWords) {
  for (int code = 0; code <= 7; ++code) EXPECT_EQ(cuifctl::mqtt::connackText(code), mosquitto_connack_string(code)) << code;
  ASSERT_NO_FATAL_FAILURE(makeUnits(1));
  auto c = client(settingsFor("u00", "not-the-password"));
  std::string err;
  ASSERT_TRUE(c->connect({}, err)) << err;
  cuifctl::CBrokerNews news;
  EXPECT_FALSE(answered(*c, news));
  EXPECT_TRUE(news.refused);
  EXPECT_EQ(news.why.rfind("Connection Refused: ", 0), 0u) << news.why;
}

#ifdef CUIF_TEST_FLEET_VIEW
/// A GET on 127.0.0.1: the status and the body.
std::pair<int, std::string> httpGet(int port, const std::string& path, const httplib::Headers& headers = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(5, 0);
  auto r = c.Get(path, headers);
  if (!r) return {-1, ""};
  return {r->status, r->body};
}

// The fleet view: serve --broker shows every unit the broker knows, each linked to a page of its own with
// its latest events, and needs the token as the dashboard does.
TEST_F(BridgeBroker, FleetViewShowsEveryUnitAndItsOwnPage) {
  ASSERT_NO_FATAL_FAILURE(makeUnits(2));
  for (auto& u : units) ASSERT_NO_FATAL_FAILURE(startUnit(*u));
  CChild view;
  ASSERT_TRUE(view.start({CUIFCTL_PATH, "serve", "--broker", "mqtt://127.0.0.1:" + std::to_string(broker->port), "--user",
                          "viewer", "--password-file", dir + "/password", "--port", "0"}));
  ASSERT_TRUE(view.waitFor("/?token=", 10000)) << view.err();
  const std::string out = view.out();
  const size_t colon = out.rfind(':', out.find("/?token="));
  const int port = std::atoi(out.c_str() + colon + 1);
  const std::string token = out.substr(out.find("/?token=") + 8, 32);
  ASSERT_GT(port, 0) << out;
  tooltest::CJson fleet;
  ASSERT_TRUE(testsupport::waitFor([&] {
    const auto [status, body] = httpGet(port, "/api/fleet", {{"X-Cuif-Token", token}});
    if (status != 200) return false;
    fleet = parsed(body);
    if (fleet["units"].items.size() != 2) return false;
    for (const auto& u : fleet["units"].items) {
      if (u["state"]["link"].text != "up" || u["events"].items.size() < 5) return false;
    }
    return true;
  }, 20000, std::chrono::milliseconds(100))) << view.err();
  EXPECT_EQ(fleet["units"].items[0]["unit"].text, "u00");
  const auto [status, page] = httpGet(port, "/?token=" + token);
  EXPECT_EQ(status, 200);
  for (const char* name : {"u00", "u01"}) {
    EXPECT_NE(page.find("<a href=\"/unit/" + std::string(name) + "?token=" + token + "\">" + name + "</a>"), std::string::npos) << page;
  }
  EXPECT_NE(page.find("K2.1"), std::string::npos);
  const auto [unitStatus, unitPage] = httpGet(port, "/unit/u01?token=" + token);
  EXPECT_EQ(unitStatus, 200);
  EXPECT_NE(unitPage.find("latest events"), std::string::npos);
  EXPECT_NE(unitPage.find("cmp_flag"), std::string::npos) << unitPage;
  // The token, as on the dashboard: no page, no data without it.
  EXPECT_EQ(httpGet(port, "/").first, 403);
  EXPECT_EQ(httpGet(port, "/unit/u01?token=wrong").first, 403);
  EXPECT_EQ(httpGet(port, "/api/fleet?token=" + token).first, 403);
  EXPECT_EQ(httpGet(port, "/unit/nobody?token=" + token).first, 404);
  // A unit that goes away shows offline.
  units[0]->bridge.signal(tooltest::KILL_SIGNAL);
  EXPECT_TRUE(testsupport::waitFor([&] {
    const auto [st, body] = httpGet(port, "/api/fleet", {{"X-Cuif-Token", token}});
    return st == 200 && !parsed(body)["units"].items[0]["state"]["online"].boolean;
  }, 15000, std::chrono::milliseconds(100)));
  view.closeInput();
  EXPECT_EQ(view.wait(10000), 0) << view.err();
  stopBridge(*units[1]);
}
#endif

}  // namespace
