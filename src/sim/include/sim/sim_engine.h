// The simulated control unit's logic, without threads or sockets: every call takes the time in
// milliseconds, so tests step it deterministically and CSimRunner drives it in real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "sim/trace.h"
#include "tether/wire.h"

namespace sim {


struct CSimOptions {
  std::string model = "generic";
  /// Answered to "VER?#" as "<seq>,VER,<version>".
  std::string version = "1.0";
  /// Pacing of a full-speed interrupt endpoint: at most one report each way per interval; 0 turns it off.
  uint32_t reportIntervalMs = 1;
  /// "<seq>,*" every this many ms while connected; 0 turns heartbeats off.
  uint32_t heartbeatMs = 1000;
  /// true: a report the host's side cannot take yet waits for it (a socket holds the CU back). false: it is
  /// lost, as a USB device's report is when the host's buffer is full.
  bool holdBack = true;

  /// The defaults of a model name ("korvan", "pelidor", any case). False for another name.
  static bool forModel(const std::string& name, CSimOptions& out);
};

/// A command text the CU received, with its "#" (a trailing piece without "#" is recorded as it came).
struct CRecordedText {
  std::string text;
  uint32_t atMs;
};

class CSimEngine {
 public:
  /// The most texts recorded and frames waiting to go out; beyond that they are counted, not kept.
  static constexpr size_t RECORD_LIMIT = 100000;
  static constexpr size_t OUTBOX_LIMIT = 4096;

  explicit CSimEngine(CSimOptions options = {}, CScenario scenario = {});

  // Connection.
  void onConnect(uint32_t now);
  /// Anything not yet sent is lost with the connection, as on a real device.
  void onDisconnect(uint32_t now);
  bool connected() const { return isConnected; }
  /// True while a drop asked for by dropFor is due and the connection should be closed.
  bool dropPending() const { return dropRequested && isConnected; }
  /// False while connected or inside a drop's time.
  bool acceptAllowed(uint32_t now) const;
  /// True inside a drop's time.
  bool dropActive(uint32_t now) const;

  // Host to CU.
  /// Connected, not stalled, and the pacing allows the next report.
  bool mayRead(uint32_t now) const;
  /// One output report of the host: splits its text at "#", records and answers each command.
  void onReport(const uint8_t* data, size_t len, uint32_t now);

  // CU to host.
  /// Queues what is due by now: heartbeats and the scenario's timed messages.
  void advance(uint32_t now);
  /// Connected, something waits, and the pacing allows it.
  bool mayWrite(uint32_t now) const;
  /// The next message's bytes (its sequence number is given here, once); nullptr when none waits.
  const std::vector<uint8_t>* frontFrame();
  /// The front message went out.
  void frameSent(uint32_t now);
  /// The front message could not go out and is lost (back-pressure off); the pacing counts it as sent.
  void frameLost(uint32_t now);
  /// frontFrame and frameSent in one, when mayWrite allows; empty when nothing may go now.
  bool nextFrame(uint32_t now, std::vector<uint8_t>& out);
  /// The earliest time after now at which advance, mayRead or mayWrite may answer differently without
  /// any input; false when nothing is scheduled.
  bool nextWake(uint32_t now, uint32_t& at) const;

  // The test and tool interface.
  /// A message "<seq>,<body>".
  void inject(const std::string& body);
  /// count messages "<seq>,<body>"; returns how many fit the outbox (the rest are counted lost).
  uint32_t burst(const std::string& body, uint32_t count);
  /// Exactly these bytes as one message (no sequence number is added).
  void sendRaw(std::vector<uint8_t> bytes);
  /// A message of 60 characters filling bytes 1 to 60, so the report holds no zero byte after the id.
  void sendMalformed();
  /// A message of no bytes at all.
  void sendEmpty();
  /// A message of len bytes (over 61): report id, "<seq>,BIG," and filler.
  void sendOversized(size_t len = 100);
  /// Closes the connection now and accepts the next one after ms.
  void dropFor(uint32_t ms, uint32_t now);
  /// Reads nothing for ms.
  void stallFor(uint32_t ms, uint32_t now);
  void setReportInterval(uint32_t ms) { options.reportIntervalMs = ms; }
  void setHoldBack(bool on) { options.holdBack = on; }
  void setHeartbeat(uint32_t ms, uint32_t now);
  /// Plays a recording instead of being a CU: exactly these reports at their times since the host first
  /// connected, and nothing else (no heartbeats, no answers, no scenario: the recording holds the CU's),
  /// and goes away for each drop's time as the recorded link did.
  void setReplay(std::vector<CReplayFrame> frames, std::vector<CReplayDrop> drops = {});
  /// True while the host is away after a recorded drop and has not connected again.
  bool replayHeld() const { return !isConnected && dropNext > 0 && connectCount == connectsAtDrop; }
  bool replaying() const { return isReplay; }
  /// True once every recorded report and drop is played and the host has connected since the last drop.
  bool replayPlayed() const {
    return replayNext == replayFrames.size() && dropNext == replayDrops.size() && connectCount > connectsAtDrop;
  }

  // What happened.
  const std::vector<CRecordedText>& texts() const { return recorded; }
  /// Hands over the texts recorded so far and records afresh, so a long run is not held to RECORD_LIMIT.
  std::vector<CRecordedText> takeTexts() {
    std::vector<CRecordedText> out;
    out.swap(recorded);
    return out;
  }
  const CSimOptions& config() const { return options; }
  uint32_t connections() const { return connectCount; }
  uint64_t reportsRead() const { return readCount; }
  uint64_t framesSent() const { return sentCount; }
  /// Messages queued that have not gone out yet.
  size_t framesWaiting() const { return outbox.size(); }
  /// Messages that the CU meant to send but lost: queued while the outbox was full, pending at a drop,
  /// or refused by the host's side with back-pressure off.
  uint64_t framesLost() const { return lostCount; }
  uint64_t textsNotRecorded() const { return unrecorded; }
  /// Output reports whose byte 0 was not report id 0.
  uint64_t badReportIds() const { return badIds; }
  uint32_t nextSequence() const { return nextSeq; }
  /// The time of the host's first connection, which scenario and replay times count from; false before it.
  bool scriptStartMs(uint32_t& out) const {
    out = scriptStart;
    return scriptStarted;
  }

 private:
  struct Out {
    std::string body;            // a message "<seq>,<body>" unless raw
    std::vector<uint8_t> bytes;  // the frame once built
    bool raw = false;
    bool built = false;
    size_t size = 0;  // oversized messages: the length to fill to
  };
  void push(Out o);
  void pushText(const std::string& body) { push(Out{body, {}, false, false, 0}); }
  void handleText(const std::string& text, uint32_t now);
  static bool due(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

  CSimOptions options;
  CScenario scenario;
  std::vector<uint32_t> entryNext;   // per scenario entry: next firing, relative to scriptStart
  std::vector<uint32_t> entryFired;  // per scenario entry: how often it fired
  bool scriptStarted = false;
  uint32_t scriptStart = 0;

  bool isConnected = false;
  bool dropRequested = false;
  uint32_t dropUntil = 0;
  bool dropping = false;
  uint32_t stallUntil = 0;
  bool stalled = false;
  bool haveRead = false;
  uint32_t lastRead = 0;
  bool haveWritten = false;
  uint32_t lastWrite = 0;
  uint32_t nextHeartbeat = 0;

  struct Delayed {
    uint32_t at;
    std::string body;
  };
  std::deque<Out> outbox;
  std::vector<Delayed> delayed;  // replies waiting for their time, in no particular order
  std::vector<CRecordedText> recorded;
  uint32_t nextSeq = 1;
  uint32_t connectCount = 0;
  uint64_t readCount = 0;
  uint64_t sentCount = 0;
  uint64_t lostCount = 0;
  uint64_t unrecorded = 0;
  uint64_t badIds = 0;
  bool isReplay = false;
  std::vector<CReplayFrame> replayFrames;
  size_t replayNext = 0;
  std::vector<CReplayDrop> replayDrops;
  size_t dropNext = 0;
  uint32_t connectsAtDrop = 0;
};

}  // namespace sim
