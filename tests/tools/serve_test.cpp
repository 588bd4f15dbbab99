// cuifctl serve over HTTP, as a browser and a stranger reach it: the tool runs against the simulated CU
// playing examples/cpr.scenario, and each test talks to it with cpp-httplib's client and with plain
// sockets (a client that never reads, the 33rd stream); the same tests run in the Windows build.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "json_value.h"
#include "process.h"
#include "rawsocket.h"
#include "tracelines.h"

namespace servetest {

using tooltest::CChild;
using Clock = std::chrono::steady_clock;

/// One stream message.
struct CMessage {
  // What follows "event: " in the message, such as "sent" or "hello"; empty when the message has
  // no such line.
  std::string kind;
  std::string data;
};

/// Splits stream text into whole messages, keeping an unfinished one for later.
std::vector<CMessage> takeMessages(std::string& pending) {
  // A piece of the stream can end anywhere, so the caller keeps pending between calls. From
  // "event: sent\ndata: {}\n\nevent: ev" this takes one message, kind "sent" with data "{}", and
  // leaves "event: ev" for the next piece to complete.
  std::vector<CMessage> out;
  for (size_t end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
    const std::string block = pending.substr(0, end);
    pending.erase(0, end + 2);
    if (block.rfind(":", 0) == 0) continue;  // a comment (keep-alive)
    CMessage m;
    for (const std::string& line : tooltest::linesOf(block)) {
      // "event: " is 7 characters and "data: " is 6, which is where the values start. A second
      // line of the same field would replace the first, so the data must be on one line.
      if (line.rfind("event: ", 0) == 0) m.kind = line.substr(7);
      if (line.rfind("data: ", 0) == 0) m.data = line.substr(6);
    }
    out.push_back(m);
  }
  return out;
}

// A text that does not parse is recorded as a failure and the test goes on with whatever v holds,
// since gtest's ASSERT macros cannot be used in a function that returns a value.
tooltest::CJson json(const std::string& text) {
  tooltest::CJson v;
  std::string err;
  EXPECT_TRUE(tooltest::parseJson(text, v, err)) << err << ": " << text;
  return v;
}

/// A plain TCP connection that sends one request and reads only what the test asks for.
class CSocket {
 public:
  // A small receive buffer, so that a client that never reads fills up soon.
  explicit CSocket(int port) : socket(port, 4096) {}
  bool send(const std::string& request) { return socket.send(request); }
  /// The status line's code, read within ms; 0 when none came.
  int status(int ms) {
    // Bytes that arrive together with the status line are dropped with this buffer, so ask for the
    // status once per answer.
    std::string got;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (got.find("\r\n") == std::string::npos && Clock::now() < until) {
      char b[256];
      const int n = socket.receive(b, sizeof b, 100);
      // Zero ends the wait at once, while a negative count only goes round again until the
      // deadline. A connection that stays quiet therefore uses up ms and gives 0.
      if (n == 0) break;
      if (n > 0) got.append(b, static_cast<size_t>(n));
    }
    std::smatch m;
    // The code must stand at the very start of the answer: "HTTP/1.1 404 Not Found" gives 404, and
    // a line cut off before its third digit gives 0.
    return std::regex_search(got, m, std::regex("^HTTP/1\\.[01] (\\d{3})")) ? std::stoi(m[1]) : 0;
  }

 private:
  tooltest::CRawSocket socket;
};

// Each test gets a tool process of its own. SetUp reads the port and the token from the line the
// tool prints, the helpers put them into requests, and TearDown stops the process and checks its
// exit status, so a tool that does not end properly fails the test too.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
    // number is then known only from the tool's output.
    ASSERT_TRUE(server.start({CUIFCTL_PATH, "serve", CUIF_SOURCE_DIR "/examples/demo.ini", "--port", "0"}));
    ASSERT_TRUE(server.waitFor("/?token=", 20000)) << server.out() << server.err();
    // The first wait can be over while the token is still being printed. The pattern below needs
    // all 32 digits and the end of the line, so wait for the newline as well.
    ASSERT_TRUE(server.waitFor("\n", 2000));
    std::smatch m;
    // The matches in m point into this string, so it has to live until the port and the token have
    // been copied out.
    const std::string out = server.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("serving \\S+ at http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{32})\n")))
        << out;
    port = std::stoi(m[1]);
    token = m[2];
    host = "127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    // The end of its standard input is what stops the tool; no signal is sent. gtest runs TearDown
    // after a failed SetUp or test body too.
    server.closeInput();
    EXPECT_EQ(server.wait(20000), 0) << server.err();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    // A server that never answers makes the request fail after 10 s instead of hanging the test.
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers withToken(httplib::Headers h = {}) const {
    // Headers is a multimap, so this adds a token and does not replace one already there. A test
    // of a wrong or missing token has to build its headers without this helper.
    h.emplace("X-Cuif-Token", token);
    return h;
  }
  /// The session as /api/session tells it, once the link is up with the CU's version (or after 10 s).
  tooltest::CJson sessionOnceUp() const {
    const auto until = Clock::now() + std::chrono::seconds(10);
    tooltest::CJson session;
    while (Clock::now() < until) {
      session = json(client().Get("/api/session", withToken())->body);
      if (session["link"]["state"].text == "up" && !session["cuVersion"].text.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a timeout this is the last session read, perhaps with the link still down, so callers
    // check the state themselves.
    return session;
  }

  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers h = {}) const {
    return client().Post(path.c_str(), withToken(h), body, "application/json");
  }

  /// Reads the stream on a thread of its own until stop, passing each message to onMessage.
  std::thread reader(std::atomic<bool>& stop, std::function<void(const CMessage&)> onMessage,
                     std::atomic<int>* status = nullptr) const {
    // The thread uses stop, this fixture and whatever onMessage holds by reference, so join it
    // before any of them goes out of scope. onMessage runs on this thread, which is why the tests
    // share data with it through a mutex or atomics.
    return std::thread([this, &stop, onMessage, status] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10, 0);
      std::string pending;
      auto r = c.Get(("/api/stream?token=" + token).c_str(), [&](const char* data, size_t n) {
        pending.append(data, n);
        for (const CMessage& m : takeMessages(pending)) onMessage(m);
        // Returning false makes the client break off the request, which is how a reader ends. stop
        // is looked at only after a piece has arrived, so a join may last until the stream's next
        // piece or the read timeout.
        return !stop.load();
      });
      if (status != nullptr && r) *status = r->status;
    });
  }

  CChild server;
  int port = 0;
  std::string token;
  std::string host;
};

// The token is checked before the path: an unknown request is answered 404 with the token and 403
// without it. The place of the token matters as well, since the session refuses the right token in
// its query while the trace accepts it there.
TEST_F(Serve, EveryApiRequestNeedsTheToken) {
  struct CCase {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "/api/session", {}, 403},
      {"a wrong token", "/api/session", {{"X-Cuif-Token", std::string(32, '0')}}, 403},
      {"the token in the query of a request that takes it in the header", "/api/session?token=" + token, {}, 403},
      {"the stream without a token", "/api/stream", {}, 403},
      {"the trace with a wrong query token", "/api/trace?token=x", {}, 403},
      {"the session with the token", "/api/session", {{"X-Cuif-Token", token}}, 200},
      {"the trace with its query token", "/api/trace?token=" + token, {}, 200},
      {"an unknown request with the token", "/api/nothing", {{"X-Cuif-Token", token}}, 404},
      {"an unknown request without it", "/api/nothing", {}, 403},
  };
  for (const auto& c : cases) {
    auto r = client().Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    if (c.status != 200) {
      // A refusal is one JSON object with a reason. The answers with 200 are not parsed here,
      // because a trace is one object per line and not a single JSON text.
      const auto answer = json(r->body);
      EXPECT_FALSE(answer["ok"].boolean) << c.what;
      EXPECT_FALSE(answer["reason"].text.empty()) << c.what << ": " << r->body;
    }
  }
  // The text is closed with '#' as a raw text must be, so the 403 comes from the token and not
  // from the body.
  auto r = client().Post("/api/raw", {{"X-Cuif-Token", "wrong"}}, R"({"text":"BP,1,2#"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST_F(Serve, RefusesForeignOriginsOversizedAndOtherBodies) {
  const std::string body = R"({"name":"BPSET","args":[120,80]})";
  // Every case carries the right token, so a refusal comes from the origin, the content type, the
  // size or the syntax. The oversized body is well-formed JSON of 70028 bytes against a limit of
  // 65536, so its 413 cannot be mistaken for a syntax error.
  struct CCase {
    const char* what;
    httplib::Headers headers;
    std::string body;
    const char* type;
    int status;
  } cases[] = {
      {"another site's page", {{"Origin", "http://evil.example"}}, body, "application/json", 403},
      {"the same host on another port", {{"Origin", "http://127.0.0.1:1"}}, body, "application/json", 403},
      {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, body, "application/json", 403},
      {"a form", {}, "name=BPSET", "application/x-www-form-urlencoded", 415},
      {"a body over 64 KiB", {}, R"({"name":"BPSET","args":[")" + std::string(70000, '1') + R"("]})", "application/json", 413},
      {"not JSON", {}, "{name:BPSET}", "application/json", 400},
      {"the page's own origin", {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}}, body, "application/json", 200},
  };
  for (const auto& c : cases) {
    auto r = client().Post("/api/command", withToken(c.headers), c.body, c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_EQ(json(r->body)["ok"].boolean, c.status == 200) << c.what << ": " << r->body;
  }
}

TEST_F(Serve, ServesOnlyItsBuiltInFiles) {
  // No token is sent: the page and its script are served without one, unlike the requests under
  // /api/.
  for (const char* path : {"/", "/index.html", "/app.js"}) {
    auto r = client().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_FALSE(r->body.empty()) << path;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos) << path;
  }
  EXPECT_EQ(client().Get("/")->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The licences of what the tool holds: its HTTP library always, uPlot where the page has it.
  auto licences = client().Get("/licenses.txt");
  ASSERT_TRUE(licences);
  ASSERT_EQ(licences->status, 200);
  const std::string& text = licences->body;
  const size_t httplib = text.find("cpp-httplib (the HTTP server of cuifctl serve");
  ASSERT_NE(httplib, std::string::npos) << text;
  // The search starts at the library's name, so a permission text that stands earlier in the file
  // does not count.
  EXPECT_NE(text.find("Permission is hereby granted", httplib), std::string::npos) << "its licence follows its name";
  // uPlot's licence is asked for only when the tool really serves uPlot; without the file there is
  // nothing to check.
  if (client().Get("/uplot.min.js")->status == 200) {
    const size_t uplot = text.find("uPlot ");
    ASSERT_NE(uplot, std::string::npos) << text;
    EXPECT_NE(text.find("Permission is hereby granted", uplot), std::string::npos);
  }
  // Every other path, however written, names nothing: the request never reaches the file system.
  for (const char* path : {"/etc/passwd", "/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/assets/index.html",
                           "/web/assets/app.js", "/INDEX.HTML", "/index.html/", "//index.html", "/app.js%00",
                           "/CMakeLists.txt", "/.git/config"}) {
    // Sent as written, past the client's own path handling.
    CSocket s(port);
    ASSERT_TRUE(s.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(s.status(5000), 404) << path;
  }
  // A chunked body would be read whole before its size is known: refused before it is read.
  CSocket chunked(port);
  // The chunk size 10000 is hexadecimal for the 65536 bytes that follow. The closing chunk of
  // length zero is never sent, so a server that read the body to its end could not answer in time;
  // the 411 has to come from the headers.
  ASSERT_TRUE(chunked.send("POST /api/raw HTTP/1.1\r\nHost: " + host + "\r\nX-Cuif-Token: " + token +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "10000\r\n" + std::string(0x10000, 'a') + "\r\n"));
  EXPECT_EQ(chunked.status(5000), 411);
  // A built-in path answers GET only, and as it lies outside /api/ the refusal is 404 even without
  // a token.
  auto r = client().Post("/", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(Serve, CommandsAreCheckedAndTheirTextsReachTheLink) {
  // A raw text is not kept for a link that comes up later, as a command is: send once the link is up.
  ASSERT_EQ(sessionOnceUp()["link"]["state"].text, "up");
  std::atomic<bool> stop{false};
  // The reader's thread adds to sent while this thread searches it, so both take this lock.
  std::mutex mutex;
  std::vector<std::string> sent;
  std::thread t = reader(stop, [&](const CMessage& m) {
    if (m.kind != "sent") return;
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(json(m.data)["text"].text);
  });
  auto r = post("/api/command", R"({"name":"BPSET","args":[123,77]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json(r->body)["id"].number, 107);
  r = post("/api/command", R"({"name":"BPSET","args":[120.5,80]})");
  EXPECT_EQ(r->status, 400);
  // The reason counts arguments from 1 and quotes the number as it was written.
  EXPECT_EQ(json(r->body)["reason"].text, "BPSET argument 1: \"120.5\" is not a 32-bit integer");
  r = post("/api/raw", R"({"text":"BR,14#"})");
  EXPECT_EQ(r->status, 200) << r->body;
  r = post("/api/raw", R"({"text":"BR,14"})");
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(json(r->body)["reason"].text.find("no closing '#'"), std::string::npos) << r->body;
  // The answer carries the method's result and flag; the text the call causes, BR,19#, is looked
  // for on the stream below.
  r = post("/api/method", R"({"name":"SetBreathRate","args":[19]})");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json(r->body)["result"].number, 0);
  EXPECT_EQ(json(r->body)["flag"].number, -1);
  r = post("/api/method", R"({"name":"SetBreathRate","args":["fast"]})");
  EXPECT_EQ(r->status, 400) << r->body;

  const auto until = Clock::now() + std::chrono::seconds(10);
  auto has = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(sent.begin(), sent.end(), text) != sent.end();
  };
  // An answer of 200 says only that the request was accepted. The texts show up on the stream
  // later, so all three get up to 10 s.
  while (Clock::now() < until && !(has("BP,123,77#") && has("BR,14#") && has("BR,19#"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Set before the join, as nothing else ends this reader. After the join no other thread touches
  // sent.
  stop = true;
  t.join();
  EXPECT_TRUE(has("BP,123,77#"));
  EXPECT_TRUE(has("BR,14#"));
  EXPECT_TRUE(has("BR,19#"));
  // Had 120.5 been cut to 120, the refused command would have gone out as exactly this text.
  EXPECT_FALSE(has("BP,120,80#")) << "a refused command was sent";
}

TEST_F(Serve, TheSessionAndItsTraceDescribeWhatHappened) {
  // The link comes up, then a command goes out, so the trace has both.
  const tooltest::CJson session = sessionOnceUp();
  EXPECT_EQ(session["format"].number, 1);
  EXPECT_EQ(session["model"].text, "Korvan");
  EXPECT_EQ(session["link"]["state"].text, "up");
  EXPECT_FALSE(session["cuVersion"].text.empty());
  EXPECT_FALSE(session["library"].text.empty());
  bool bpset = false;
  for (const auto& c : session["commands"].items) {
    if (c["name"].text != "BPSET") continue;
    bpset = true;
    EXPECT_EQ(c["id"].number, 107);
    EXPECT_EQ(c["template"].text, "BP,<arg0>,<arg1>");
    // One entry for each of <arg0> and <arg1>; asserted, because the next line indexes the list.
    ASSERT_EQ(c["args"].items.size(), 2u);
    EXPECT_EQ(c["args"].items[0].text, "int");
  }
  EXPECT_TRUE(bpset);
  bool setBP = false;
  // A method called SetBP with another number of parameters does not count.
  for (const auto& m : session["methods"].items) setBP = setBP || (m["name"].text == "SetBP" && m["params"].items.size() == 2);
  EXPECT_TRUE(setBP) << "the model's SetBP is among the methods";

  EXPECT_EQ(session["setPressure"].kind, tooltest::CJson::Null) << "no set values before a blood-pressure text";
  ASSERT_EQ(post("/api/command", R"({"name":"BPSET","args":[111,66]})")->status, 200);
  // Once the text has gone out, the session has its set values, and a page that opens later is told them.
  tooltest::CJson now;
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    now = json(client().Get("/api/session", withToken())->body);
    if (now["setPressure"].kind != tooltest::CJson::Null) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(now["setPressure"]["systolic"].number, 111);
  EXPECT_EQ(now["setPressure"]["diastolic"].number, 66);
  std::atomic<bool> stop{false};
  std::atomic<bool> told{false};
  std::thread late = reader(stop, [&](const CMessage& m) {
    if (m.kind != "setpressure") return;
    const tooltest::CJson d = json(m.data);
    told = d["systolic"].number == 111 && d["diastolic"].number == 66;
    // The callback ends its own reader: the receiver looks at stop right after it and breaks off,
    // so the join below needs no help from this thread.
    stop = true;
  });
  late.join();
  EXPECT_TRUE(told) << "a stream opened after the text tells the set values";
  auto r = client().Get(("/api/trace?token=" + token).c_str());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Disposition").find("cuif-trace.jsonl"), std::string::npos);
  std::vector<std::string> kinds;
  bool queued = false;
  for (const std::string& line : tooltest::linesOf(r->body)) {
    cuifctl::CTraceLine l;
    std::string err;
    ASSERT_TRUE(cuifctl::parseTraceLine(line, l, err)) << err << ": " << line;
    kinds.push_back(l.kind);
    queued = queued || (l.kind == "queued" && l.text("text") == "BP,111,66#");
  }
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds[0], "header");
  EXPECT_TRUE(queued) << "the command sent is in the trace";
}

// 20 pages at once, one of them never reading: the 19 others get every event in the library's order, with
// nothing dropped, and keep up with the newest.
TEST_F(Serve, TwentyClientsKeepUpWhileOneNeverReads) {
  // It lives until the end of the test and is never asked for its status, so nothing takes the
  // stream out of its small receive buffer.
  CSocket stalled(port);
  ASSERT_TRUE(stalled.send("GET /api/stream?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  constexpr int READERS = 19;
  std::atomic<bool> stop{false};
  struct CSeen {
    std::mutex mutex;
    std::vector<int64_t> seqs;
    int dropped = 0;
    bool helloFirst = false;
    int messages = 0;
  };
  // All 19 are made here and the vector must not grow later: the readers hold references into it,
  // and a CSeen cannot be moved because of its mutex.
  std::vector<CSeen> seen(READERS);
  std::vector<std::thread> threads;
  for (int k = 0; k < READERS; ++k) {
    // k is captured by value, since the loop goes on changing it while the threads run.
    threads.push_back(reader(stop, [&seen, k](const CMessage& m) {
      CSeen& s = seen[static_cast<size_t>(k)];
      std::lock_guard<std::mutex> lock(s.mutex);
      // The count goes up after the comparison, so only a page's first message decides helloFirst.
      if (s.messages++ == 0) s.helloFirst = m.kind == "hello";
      if (m.kind == "dropped") ++s.dropped;
      if (m.kind == "event") s.seqs.push_back(static_cast<int64_t>(json(m.data)["seq"].number));
    }));
  }
  // Commands keep the link busy while the scenario plays.
  for (int i = 0; i < 20; ++i) {
    post("/api/command", "{\"name\":\"BPSET\",\"args\":[" + std::to_string(100 + i) + ",60]}");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto newest = [&](CSeen& s) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.seqs.empty() ? int64_t{0} : s.seqs.back();
  };
  // The newest event any page has at this moment, taken once. Events keep arriving, so a target
  // that moved along might never be reached by all; a fixed one gives the slower pages 5 s to
  // catch up.
  int64_t target = 0;
  for (auto& s : seen) target = std::max(target, newest(s));
  ASSERT_GT(target, 0) << "no events reached any page";
  const auto until = Clock::now() + std::chrono::seconds(5);
  auto allThere = [&] {
    for (auto& s : seen) {
      if (newest(s) < target) return false;
    }
    return true;
  };
  while (Clock::now() < until && !allThere()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  for (auto& t : threads) t.join();
  for (int k = 0; k < READERS; ++k) {
    // The readers are joined, so their results can be read without the lock.
    CSeen& s = seen[static_cast<size_t>(k)];
    EXPECT_TRUE(s.helloFirst) << "page " << k;
    EXPECT_EQ(s.dropped, 0) << "page " << k;
    ASSERT_FALSE(s.seqs.empty()) << "page " << k;
    EXPECT_GE(s.seqs.back(), target) << "page " << k << " fell behind";
    // A page may start at any number, but each one after it must be exactly one higher: 5, 6, 7
    // passes, while 5, 7 (lost), 5, 5 (repeated) and 6, 5 (reordered) fail.
    for (size_t i = 1; i < s.seqs.size(); ++i) {
      ASSERT_EQ(s.seqs[i], s.seqs[i - 1] + 1) << "page " << k << " lost or reordered an event";
    }
  }
}

TEST_F(Serve, AtMost32StreamsAtOnce) {
  // Keeps the 32 connections open until the test ends; one closed early could free a place for the
  // 33rd.
  std::vector<std::unique_ptr<CSocket>> streams;
  for (int k = 0; k < 32; ++k) {
    streams.push_back(std::make_unique<CSocket>(port));
    ASSERT_TRUE(streams.back()->send("GET /api/stream?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    // Waiting for each 200 means the stream has been admitted before the next one asks, so exactly
    // 32 are open when the extra one comes.
    ASSERT_EQ(streams.back()->status(5000), 200) << "stream " << k;
  }
  CSocket extra(port);
  ASSERT_TRUE(extra.send("GET /api/stream?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  EXPECT_EQ(extra.status(5000), 503);
  // And requests still get through beside the 32 streams.
  auto r = client().Get("/api/session", withToken());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(ServeCommandLine, RefusesWhatItCannotServeSafely) {
  const std::string ini = CUIF_SOURCE_DIR "/examples/demo.ini";
  // Status 2 is for refused arguments, 1 for an acceptable command line whose address cannot be
  // listened on. The token with spaces is 26 characters long, so it fails for its characters and
  // not its length; the last case's token has exactly 16, the fewest allowed.
  struct CCase {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--bind", "0.0.0.0"}, 2, "is not a loopback address: give --token"},
      {{"--token", "short"}, 2, "--token is 5 characters, fewer than 16"},
      {{"--token", "has spaces in it, sixteen+"}, 2, "--token holds a character"},
      {{"--port", "70000"}, 2, "is not a port number"},
      {{"--port", "80x"}, 2, "is not a port number"},
      {{"--bind", "192.0.2.1", "--token", "0123456789abcdef"}, 1, "cannot listen on 192.0.2.1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {CUIFCTL_PATH, "serve", ini};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = tooltest::runProgram(argv, "", "", 20000);
    EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The line with the page's address goes to standard output, so empty output means the tool
    // stopped before announcing anything.
    EXPECT_EQ(r.out, "") << "nothing served";
  }
}

}  // namespace servetest
