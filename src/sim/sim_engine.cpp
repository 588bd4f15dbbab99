// The simulated CU's logic: recording and answering commands, heartbeats, the scenario's timers, pacing,
// drops and stalls, all as functions of the time the caller passes.
#include "sim/sim_engine.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

// How long a recorded drop waits for the reports before it to go out.
constexpr uint32_t REPLAY_DROP_GRACE_MS = 50;

std::string lower(const std::string& s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A command's name: its text up to the first "," or "#".
std::string commandName(const std::string& text) { return text.substr(0, text.find_first_of(",#")); }

}  // namespace

bool CSimOptions::forModel(const std::string& name, CSimOptions& out) {
  std::string n = lower(name);
  CSimOptions o;
  if (n == "korvan") {
    o.model = "korvan";
    o.version = "K2.1";
  } else if (n == "pelidor") {
    o.model = "pelidor";
    o.version = "P1.4";
  } else {
    return false;
  }
  out = o;
  return true;
}

CSimEngine::CSimEngine(CSimOptions o, CScenario s) : options(std::move(o)), scenario(std::move(s)) {
  if (!scenario.model.empty()) CSimOptions::forModel(scenario.model, options);
  if (scenario.setsVersion) options.version = scenario.version;
  if (scenario.setsHeartbeat) options.heartbeatMs = scenario.heartbeatMs;
  if (scenario.setsInterval) options.reportIntervalMs = scenario.intervalMs;
  for (auto& e : scenario.entries) {
    entryNext.push_back(e.atMs);
    entryFired.push_back(0);
  }
}

void CSimEngine::onConnect(uint32_t now) {
  isConnected = true;
  dropRequested = false;
  dropping = false;
  ++connectCount;
  haveRead = haveWritten = false;
  nextHeartbeat = now + options.heartbeatMs;
  if (!scriptStarted) {
    scriptStarted = true;
    scriptStart = now;
  }
}

void CSimEngine::onDisconnect(uint32_t) {
  isConnected = false;
  dropRequested = false;
  lostCount += outbox.size();
  outbox.clear();
}

bool CSimEngine::acceptAllowed(uint32_t now) const { return !isConnected && !dropActive(now); }

bool CSimEngine::dropActive(uint32_t now) const { return dropping && !due(now, dropUntil); }

bool CSimEngine::mayRead(uint32_t now) const {
  if (!isConnected || dropRequested) return false;
  if (stalled && !due(now, stallUntil)) return false;
  return !haveRead || options.reportIntervalMs == 0 || due(now, lastRead + options.reportIntervalMs);
}

void CSimEngine::onReport(const uint8_t* data, size_t len, uint32_t now) {
  ++readCount;
  haveRead = true;
  lastRead = now;
  if (len == 0) return;
  if (data[0] != 0) ++badIds;
  // The text runs from byte 1 to the first zero byte or the end of the message.
  std::string text;
  for (size_t i = 1; i < len && data[i] != 0; ++i) text.push_back(static_cast<char>(data[i]));
  size_t start = 0;
  while (start < text.size()) {
    size_t hash = text.find('#', start);
    size_t end = hash == std::string::npos ? text.size() : hash + 1;
    handleText(text.substr(start, end - start), now);
    start = end;
  }
}

void CSimEngine::handleText(const std::string& text, uint32_t now) {
  if (recorded.size() < RECORD_LIMIT) {
    recorded.push_back({text, now});
  } else {
    ++unrecorded;
  }
  if (isReplay) return;
  if (text == "VER?#") pushText("VER," + options.version);
  if (text.empty() || text.back() != '#') return;  // a cut piece is no command
  std::string name = commandName(text);
  for (auto& e : scenario.entries) {
    if (e.kind != CScenarioEntry::Kind::On || e.trigger != name) continue;
    if (e.atMs == 0) {
      pushText(e.body);
    } else if (delayed.size() < DELAYED_REPLY_LIMIT) {
      delayed.push_back({now + e.atMs, e.body});
    } else {
      ++lostCount;
    }
  }
}

void CSimEngine::advance(uint32_t now) {
  if (stalled && due(now, stallUntil)) stalled = false;
  if (dropping && due(now, dropUntil)) dropping = false;
  if (!isConnected) {
    // Timed messages that fall due with nobody connected are lost; the timers still run.
    if (!scriptStarted) return;
  }
  if (isConnected && options.heartbeatMs > 0 && due(now, nextHeartbeat)) {
    pushText("*");
    // One heartbeat for a late step, not a burst of the missed ones.
    nextHeartbeat += options.heartbeatMs;
    if (due(now, nextHeartbeat)) nextHeartbeat = now + options.heartbeatMs;
  }
  // Delayed replies in the order of their times; those due with nobody connected are lost.
  std::stable_sort(delayed.begin(), delayed.end(),
                   [](const Delayed& a, const Delayed& b) { return static_cast<int32_t>(a.at - b.at) < 0; });
  size_t fired = 0;
  while (fired < delayed.size() && due(now, delayed[fired].at)) {
    if (isConnected) {
      pushText(delayed[fired].body);
    } else {
      ++lostCount;
    }
    ++fired;
  }
  delayed.erase(delayed.begin(), delayed.begin() + static_cast<std::ptrdiff_t>(fired));
  // Reports that fall due while the host is away for a recorded drop wait for its return: the recording
  // shows that it read them. With the host gone of its own accord they are lost, as a CU's are.
  while (!replayHeld() && replayNext < replayFrames.size() && due(now - scriptStart, replayFrames[replayNext].atMs)) {
    if (isConnected) {
      push(Out{{}, std::move(replayFrames[replayNext].bytes), true, true, 0});
    } else {
      ++lostCount;
    }
    ++replayNext;
  }
  // A drop waits for the reports before it to go out (the host read them before its link ended), but not
  // for long: a host that reads nothing still loses its link on time.
  while (dropNext < replayDrops.size() && due(now - scriptStart, replayDrops[dropNext].atMs) &&
         (outbox.empty() || due(now - scriptStart, replayDrops[dropNext].atMs + REPLAY_DROP_GRACE_MS))) {
    dropFor(replayDrops[dropNext].forMs, now);
    connectsAtDrop = connectCount;
    ++dropNext;
  }
  for (size_t i = 0; i < scenario.entries.size(); ++i) {
    const auto& e = scenario.entries[i];
    if (e.kind == CScenarioEntry::Kind::On) continue;
    while (true) {
      bool done = e.kind == CScenarioEntry::Kind::At ? entryFired[i] > 0
                                                      : (e.repeat != 0 && entryFired[i] >= e.repeat);
      if (done || !due(now - scriptStart, entryNext[i])) break;
      ++entryFired[i];
      if (isConnected) {
        pushText(e.body);
      } else {
        ++lostCount;
      }
      if (e.kind == CScenarioEntry::Kind::At) break;
      entryNext[i] += e.periodMs;
    }
  }
}

bool CSimEngine::mayWrite(uint32_t now) const {
  if (!isConnected || dropRequested || outbox.empty()) return false;
  return !haveWritten || options.reportIntervalMs == 0 || due(now, lastWrite + options.reportIntervalMs);
}

const std::vector<uint8_t>* CSimEngine::frontFrame() {
  if (outbox.empty()) return nullptr;
  Out& o = outbox.front();
  if (!o.built) {
    o.built = true;
    if (!o.raw) {
      std::string text = std::to_string(nextSeq++) + "," + o.body;
      size_t size = std::max(o.size, wire::REPORT_SIZE);
      if (o.size > wire::REPORT_SIZE) {
        // Oversized: the text runs on past byte 60 with filler.
        while (text.size() < size - 1) text.push_back('Z');
      } else if (text.size() > wire::PAYLOAD_SIZE) {
        text.resize(wire::PAYLOAD_SIZE);
      }
      o.bytes.assign(size, 0);
      std::copy(text.begin(), text.end(), o.bytes.begin() + 1);
    }
  }
  return &o.bytes;
}

void CSimEngine::frameSent(uint32_t now) {
  if (outbox.empty()) return;
  outbox.pop_front();
  ++sentCount;
  haveWritten = true;
  lastWrite = now;
}

void CSimEngine::frameLost(uint32_t now) {
  if (outbox.empty()) return;
  outbox.pop_front();
  ++lostCount;
  haveWritten = true;
  lastWrite = now;
}

bool CSimEngine::nextFrame(uint32_t now, std::vector<uint8_t>& out) {
  if (!mayWrite(now)) return false;
  out = *frontFrame();
  frameSent(now);
  return true;
}

bool CSimEngine::nextWake(uint32_t now, uint32_t& at) const {
  bool any = false;
  uint32_t best = 0;
  auto consider = [&](uint32_t t) {
    if (due(now, t)) t = now;  // already due
    if (!any || static_cast<int32_t>(t - best) < 0) best = t;
    any = true;
  };
  if (stalled) consider(stallUntil);
  if (dropping) consider(dropUntil);
  if (isConnected) {
    if (options.heartbeatMs > 0) consider(nextHeartbeat);
    if (!outbox.empty() && haveWritten && options.reportIntervalMs > 0) consider(lastWrite + options.reportIntervalMs);
    if (haveRead && options.reportIntervalMs > 0 && !due(now, lastRead + options.reportIntervalMs)) {
      consider(lastRead + options.reportIntervalMs);
    }
  }
  for (const Delayed& d : delayed) consider(d.at);
  if (scriptStarted) {
    for (size_t i = 0; i < scenario.entries.size(); ++i) {
      const auto& e = scenario.entries[i];
      if (e.kind == CScenarioEntry::Kind::On) continue;
      bool done = e.kind == CScenarioEntry::Kind::At ? entryFired[i] > 0 : (e.repeat != 0 && entryFired[i] >= e.repeat);
      if (!done) consider(scriptStart + entryNext[i]);
    }
    if (!replayHeld() && replayNext < replayFrames.size()) consider(scriptStart + replayFrames[replayNext].atMs);
    if (dropNext < replayDrops.size()) {
      const uint32_t at = scriptStart + replayDrops[dropNext].atMs;
      consider(outbox.empty() || !due(now, at) ? at : at + REPLAY_DROP_GRACE_MS);
    }
  }
  at = best;
  return any;
}

void CSimEngine::push(Out o) {
  if (outbox.size() >= OUTBOX_LIMIT) {
    ++lostCount;
    return;
  }
  outbox.push_back(std::move(o));
}

void CSimEngine::inject(const std::string& body) { pushText(body); }

// The work is bounded by the outbox, not by the count: what cannot be queued is counted lost at once.
uint32_t CSimEngine::burst(const std::string& body, uint32_t count) {
  const size_t room = outbox.size() < OUTBOX_LIMIT ? OUTBOX_LIMIT - outbox.size() : 0;
  const uint32_t queued = static_cast<uint32_t>(std::min<size_t>(count, room));
  for (uint32_t i = 0; i < queued; ++i) pushText(body);
  lostCount += count - queued;
  return queued;
}

void CSimEngine::sendRaw(std::vector<uint8_t> bytes) { push(Out{{}, std::move(bytes), true, true, 0}); }

void CSimEngine::sendMalformed() {
  // Built now so that its length is exact whatever the sequence number's width.
  std::string text = std::to_string(nextSeq++) + ",MALFORMED,";
  while (text.size() < wire::PAYLOAD_SIZE) text.push_back('X');
  text.resize(wire::PAYLOAD_SIZE);
  std::vector<uint8_t> bytes(wire::REPORT_SIZE, 0);
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  push(Out{{}, std::move(bytes), true, true, 0});
}

void CSimEngine::sendEmpty() { sendRaw({}); }

void CSimEngine::sendOversized(size_t len) { push(Out{"BIG,", {}, false, false, std::max(len, wire::REPORT_SIZE + 1)}); }

void CSimEngine::dropFor(uint32_t ms, uint32_t now) {
  dropRequested = isConnected;
  dropping = true;
  dropUntil = now + ms;
}

void CSimEngine::stallFor(uint32_t ms, uint32_t now) {
  stalled = true;
  stallUntil = now + ms;
}

void CSimEngine::setReplay(std::vector<CReplayFrame> frames, std::vector<CReplayDrop> drops) {
  replayDrops = std::move(drops);
  dropNext = 0;
  isReplay = true;
  options.heartbeatMs = 0;
  scenario = CScenario{};
  entryNext.clear();
  entryFired.clear();
  replayFrames = std::move(frames);
  replayNext = 0;
}

void CSimEngine::setHeartbeat(uint32_t ms, uint32_t now) {
  options.heartbeatMs = ms;
  nextHeartbeat = now + ms;
}

}  // namespace sim
