// The simulated CU's thread: one loop that steps the engine, moves reports within its pacing, and sleeps in
// one wait on the connection, the listener and a wake-up handle until the engine's next deadline.
#include "sim/sim_runner.h"

#include <algorithm>
#include <cctype>

namespace sim {

// Runs a CSimEngine on a thread of its own and joins it to message sockets. The start functions
// settle the options, scenario or replay plan, build the runner and pass it to launch, which
// starts run. Callers then alter the engine through change or look at it through inspect,
// waitUntil and texts, all under the mutex m, which run also holds except while it sleeps. A
// change ends with a wake-up signal so that run works out its next deadline anew, and run notifies
// cv when connections or reports have moved.
bool isTracePath(const std::string& pid) {
  static const char SUFFIX[] = ".jsonl";
  constexpr size_t n = sizeof SUFFIX - 1;
  // A name that is nothing but the suffix does not count as a trace.
  if (pid.size() <= n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (std::tolower(static_cast<unsigned char>(pid[pid.size() - n + k])) != SUFFIX[k]) return false;
  }
  return true;
}

CSimRunner::CSimRunner(CSimOptions options, CScenario scenario)
    : engine(std::move(options), std::move(scenario)), started(std::chrono::steady_clock::now()) {}

std::unique_ptr<CSimRunner> CSimRunner::start(CSimOptions options, CScenario scenario, std::string& err) {
  return launch(std::unique_ptr<CSimRunner>(new CSimRunner(std::move(options), std::move(scenario))), err);
}

std::unique_ptr<CSimRunner> CSimRunner::startReplay(CReplayPlan plan, std::string& err) {
  std::unique_ptr<CSimRunner> r(new CSimRunner(CSimOptions{}, CScenario{}));
  // The replay must be set before launch: no thread shares the engine yet, so no lock is needed.
  r->engine.setReplay(std::move(plan.frames), std::move(plan.drops));
  return launch(std::move(r), err);
}

std::unique_ptr<CSimRunner> CSimRunner::launch(std::unique_ptr<CSimRunner> r, std::string& err) {
  if (r->wakeup.handle() == msgsock::NO_HANDLE) {
    err = "simulated CU: no wake-up handle could be made";
    return nullptr;
  }
  try {
    // The thread keeps a plain pointer to the runner. Moving the unique_ptr leaves the object
    // where it is, and the destructor joins the thread before the object goes away.
    r->thread = std::thread([p = r.get()] { p->run(); });
  } catch (const std::system_error& e) {
    err = std::string("simulated CU: the thread could not start: ") + e.what();
    return nullptr;
  }
  return r;
}

std::unique_ptr<CSimRunner> CSimRunner::startFor(const std::string& modelOrScenario, std::string& err) {
  CSimOptions options;
  CScenario scenario;
  if (modelOrScenario.empty()) {
    err = "vid \"sim\" needs korvan, pelidor or the path of a scenario file (or of a recorded trace, *.jsonl) as pid";
    return nullptr;
  }
  if (isTracePath(modelOrScenario)) {
    CTrace trace;
    CReplayPlan plan;
    if (!CTrace::load(modelOrScenario, trace, err)) return nullptr;
    // front() needs no check: CTrace::parse fails unless the first line is a header, so a loaded
    // trace has at least one session. Later sessions are not played, and speed 1.0 keeps the
    // recorded timing.
    if (!CReplayPlan::build(trace.sessions.front(), 1.0, plan, err)) {
      err = "trace " + modelOrScenario + ": " + err;
      return nullptr;
    }
    return startReplay(std::move(plan), err);
  }
  // Model names are tried first, so a scenario file called just "korvan" has to be given with a
  // directory, such as ./korvan. For a scenario the options keep their defaults, and the engine's
  // constructor lays the file's settings over them.
  if (!CSimOptions::forModel(modelOrScenario, options) && !CScenario::load(modelOrScenario, scenario, err)) return nullptr;
  return start(std::move(options), std::move(scenario), err);
}

CSimRunner::~CSimRunner() {
  {
    std::lock_guard<std::mutex> g(m);
    stopping = true;
  }
  // run may be asleep with no deadline, so the flag alone would not end it. The handles are closed
  // only after the join, since the thread uses them in its wait without holding the mutex.
  wakeup.signal();
  if (thread.joinable()) thread.join();
  msgsock::closeHandle(conn);
  for (auto h : attached) msgsock::closeHandle(h);
  msgsock::closeHandle(listener);
  if (!listenPath.empty()) msgsock::removeSocketFile(listenPath);
}

bool CSimRunner::listen(const std::string& path, std::string& err) {
  msgsock::Handle h = msgsock::listenAt(path, err);
  if (h == msgsock::NO_HANDLE) return false;
  {
    std::lock_guard<std::mutex> g(m);
    if (listener != msgsock::NO_HANDLE) {
      msgsock::closeHandle(h);
      err = "simulated CU: already listening at " + listenPath;
      return false;
    }
    listener = h;
    listenPath = path;
  }
  wakeup.signal();
  return true;
}

void CSimRunner::attach(msgsock::Handle h) {
  {
    std::lock_guard<std::mutex> g(m);
    // The runner owns the handle from here on. Attached handles queue up and are taken one at a
    // time, ahead of the listener, whenever there is no connection and the engine accepts one.
    attached.push_back(h);
  }
  wakeup.signal();
}

uint32_t CSimRunner::nowMs() const {
  auto d = std::chrono::steady_clock::now() - started;
  // The count wraps after about 49.7 days, so times are to be compared by their signed difference,
  // as nextWake does, and not by size.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void CSimRunner::change(const std::function<void(CSimEngine&, uint32_t)>& fn) {
  {
    std::lock_guard<std::mutex> g(m);
    // fn runs with m held and m is not recursive, so fn must not call back into a runner method
    // that locks.
    fn(engine, nowMs());
  }
  wakeup.signal();
}

void CSimRunner::inject(const std::string& body) {
  change([&](CSimEngine& e, uint32_t) { e.inject(body); });
}
uint32_t CSimRunner::burst(const std::string& body, uint32_t count) {
  uint32_t queued = 0;
  // change runs the lambda before it returns, so queued is set by the time it is read.
  change([&](CSimEngine& e, uint32_t) { queued = e.burst(body, count); });
  return queued;
}
void CSimRunner::sendRaw(std::vector<uint8_t> bytes) {
  change([&](CSimEngine& e, uint32_t) { e.sendRaw(std::move(bytes)); });
}
void CSimRunner::sendMalformed() {
  change([](CSimEngine& e, uint32_t) { e.sendMalformed(); });
}
void CSimRunner::sendEmpty() {
  change([](CSimEngine& e, uint32_t) { e.sendEmpty(); });
}
void CSimRunner::sendOversized(size_t len) {
  change([len](CSimEngine& e, uint32_t) { e.sendOversized(len); });
}
void CSimRunner::dropFor(uint32_t ms) {
  change([ms](CSimEngine& e, uint32_t now) { e.dropFor(ms, now); });
}
void CSimRunner::stallFor(uint32_t ms) {
  change([ms](CSimEngine& e, uint32_t now) { e.stallFor(ms, now); });
}
void CSimRunner::setReportInterval(uint32_t ms) {
  change([ms](CSimEngine& e, uint32_t) { e.setReportInterval(ms); });
}
void CSimRunner::setHeartbeat(uint32_t ms) {
  change([ms](CSimEngine& e, uint32_t now) { e.setHeartbeat(ms, now); });
}

void CSimRunner::setHoldBack(bool on) {
  change([on](CSimEngine& e, uint32_t) { e.setHoldBack(on); });
}

std::vector<CRecordedText> CSimRunner::texts() const {
  std::lock_guard<std::mutex> g(m);
  return engine.texts();
}

std::vector<CRecordedText> CSimRunner::takeTexts() {
  std::lock_guard<std::mutex> g(m);
  return engine.takeTexts();
}

bool CSimRunner::waitForText(const std::string& text, uint32_t timeoutMs, size_t fromIndex) const {
  return waitUntil(
      [&](const CSimEngine& e) {
        const auto& t = e.texts();
        for (size_t i = fromIndex; i < t.size(); ++i) {
          if (t[i].text == text) return true;
        }
        return false;
      },
      timeoutMs);
}

bool CSimRunner::waitUntil(const std::function<bool(const CSimEngine&)>& pred, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> g(m);
  // pred is tested at once, after each notification and a last time at the timeout, with m held
  // each time; it must not call a runner method that locks.
  return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pred(engine); });
}

void CSimRunner::inspect(const std::function<void(const CSimEngine&)>& fn) const {
  std::lock_guard<std::mutex> g(m);
  fn(engine);
}

std::string CSimRunner::describe() const {
  std::lock_guard<std::mutex> g(m);
  const uint32_t now = nowMs();
  std::string out = std::string(conn != msgsock::NO_HANDLE ? "connected" : "not connected") + ", " +
                    std::to_string(engine.connections()) + " connections so far, ";
  if (listenPath.empty()) {
    out += "no listener";
  } else if (listener != msgsock::NO_HANDLE) {
    out += "listening at " + listenPath;
  } else {
    out += std::string("not listening at ") + listenPath +
           (listenerClosedForDrop ? (engine.dropActive(now) ? " (closed for a drop)" : " (the drop is over; listening again failed)")
                                  : "");
  }
  if (engine.dropActive(now)) out += ", a drop under way";
  if (!engine.acceptAllowed(now)) out += ", accepting nobody";
  return out;
}

void CSimRunner::closeConnection(uint32_t now) {
  msgsock::closeHandle(conn);
  conn = msgsock::NO_HANDLE;
  // Clears the engine's outbox and counts its frames as lost, so nothing meant for this host
  // reaches the next one.
  engine.onDisconnect(now);
  cv.notify_all();
}

// A host that connects during a drop must find nobody there, as with a CU that is switched off: the
// listener is closed for the drop's time (its socket file stays, so a connect is refused) and opened
// again when the time is up. A path that cannot be listened on again is retried.
void CSimRunner::followDrop(uint32_t now) {
  if (engine.dropActive(now)) {
    if (listener != msgsock::NO_HANDLE && !listenPath.empty()) {
      msgsock::closeHandle(listener);
      listener = msgsock::NO_HANDLE;
      listenerClosedForDrop = true;
    }
  } else if (listenerClosedForDrop) {
    std::string ignored;
    listener = msgsock::listenAt(listenPath, ignored);
    // If listening fails the flag stays set, so the next pass tries again; run caps its sleep at
    // 100 ms for that.
    listenerClosedForDrop = listener == msgsock::NO_HANDLE;
  }
}

void CSimRunner::run() {
  std::vector<uint8_t> buf(4096);
  // The lock is held for the whole pass and released only around the wait, so calls from other
  // threads take effect between passes.
  std::unique_lock<std::mutex> lk(m);
  while (!stopping) {
    uint32_t now = nowMs();
    engine.advance(now);
    // The listener goes first, so a host that sees its connection closed finds nobody listening.
    followDrop(now);
    if (conn != msgsock::NO_HANDLE && engine.dropPending()) closeConnection(now);
    if (conn == msgsock::NO_HANDLE && engine.acceptAllowed(now)) {
      msgsock::Handle h = msgsock::NO_HANDLE;
      if (!attached.empty()) {
        h = attached.front();
        attached.pop_front();
      } else if (listener != msgsock::NO_HANDLE) {
        std::string ignored;  // a failed accept is retried at the next readiness
        h = msgsock::acceptFrom(listener, ignored);
      }
      if (h != msgsock::NO_HANDLE) {
        conn = h;
        engine.onConnect(now);
        // The first connection starts the scenario's clock, so an entry "at 0" falls due at this
        // moment. The second step queues it in time for the write loop below.
        engine.advance(now);
        cv.notify_all();
      }
    }

    bool wantWrite = false, wantRead = false, lost = false;
    std::string why;
    while (conn != msgsock::NO_HANDLE && engine.mayWrite(now)) {
      const std::vector<uint8_t>* f = engine.frontFrame();
      msgsock::Io r = msgsock::sendMessage(conn, f->data(), f->size(), why);
      if (r == msgsock::Io::Done) {
        engine.frameSent(now);
        cv.notify_all();
      } else if (r == msgsock::Io::WouldBlock) {
        // Without holdBack a report that the socket cannot take is dropped and counted lost, and
        // the next one is tried. With it the report stays at the front of the outbox until the
        // socket is writable; frontFrame builds it once, so the retry carries the same sequence
        // number.
        if (!engine.config().holdBack) {
          engine.frameLost(now);
          cv.notify_all();
          continue;
        }
        wantWrite = true;
        break;
      } else {
        lost = true;
        break;
      }
    }
    while (!lost && conn != msgsock::NO_HANDLE && engine.mayRead(now)) {
      size_t full = 0;
      msgsock::Io r = msgsock::receiveMessage(conn, buf.data(), buf.size(), full, why);
      if (r == msgsock::Io::Done) {
        // full may exceed the buffer when a message is longer than 4096 bytes, so the length is
        // capped to what buf can hold.
        engine.onReport(buf.data(), std::min(full, buf.size()), now);
        cv.notify_all();
      } else if (r == msgsock::Io::WouldBlock) {
        wantRead = true;
        break;
      } else {
        lost = true;
      }
    }
    if (lost) {
      closeConnection(now);
      continue;  // take the next connection at once
    }
    // wantWrite is tested first because a held-back report still passes mayWrite: going round
    // again would only meet the same full socket.
    if (!wantWrite && conn != msgsock::NO_HANDLE && engine.mayWrite(now)) continue;  // replies to what was just read

    int timeout = -1;
    uint32_t at;
    // The signed difference stays right across the wrap of the clock: now 5000 and a deadline of
    // 5250 give 250 ms.
    if (engine.nextWake(now, at)) timeout = static_cast<int>(std::max<int32_t>(0, static_cast<int32_t>(at - now)));
    if (listenerClosedForDrop && !engine.dropActive(now) && (timeout < 0 || timeout > 100)) timeout = 100;
    msgsock::WaitItem items[3];
    items[0].h = wakeup.handle();
    items[0].read = true;
    size_t n = 1;
    // The listener is watched only when a connection could be taken. Otherwise a waiting host
    // would keep it readable and end each wait at once.
    if (conn == msgsock::NO_HANDLE && listener != msgsock::NO_HANDLE && engine.acceptAllowed(now)) {
      items[n].h = listener;
      items[n].read = true;
      ++n;
    }
    // When pacing or a stall forbids reading, wantRead stays false and the connection is not
    // watched for input, as data already there would cut the sleep short. nextWake supplies the
    // time when reading may go on.
    if (conn != msgsock::NO_HANDLE && (wantRead || wantWrite)) {
      items[n].h = conn;
      items[n].read = wantRead;
      items[n].write = wantWrite;
      ++n;
    }
    lk.unlock();
    msgsock::waitAny(items, n, timeout);
    if (items[0].readable) wakeup.drain();
    lk.lock();
  }
}

}  // namespace sim
