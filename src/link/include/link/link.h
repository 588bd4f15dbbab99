// CManikinLink: the one object between the host's threads and the CU. It owns the device library
// object, the action and event queues, the error log and the resend cache; the worker thread runs its
// poll cycle and supervision.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/event.h"
#include "platform/alertable.h"
#include "platform/lock.h"
#include "platform/wake.h"
#include "platform/wintypes.h"
#include "tether/tether.h"
#include "tether/wire.h"

class CCommandRegistry;
class CReportDecoder;

enum : int { ACT_CONNECT = 1, ACT_DISCONNECT = 2, ACT_SEND = 3 };
enum : int { LINK_CLOSED = 0, LINK_OPENING = 1, LINK_UP = 2, LINK_LOST = 3 };

/// Most entries the action queue and the event queue keep.
constexpr size_t QUEUE_LIMIT = 512;
/// The error log is replaced by a notice once it has grown past this many characters.
constexpr size_t ERROR_LOG_LIMIT = 4096;
/// Supervision gives an opening link, or a lost one, this long before it closes it.
constexpr uint32_t LINK_TIMEOUT_MS = 12000;

/// The text that replaces an error log grown past ERROR_LOG_LIMIT.
constexpr char ERROR_LOG_CLEARED[] = "Err cleared (growth management)";

/// Receives each error line as it is logged, for a copy outside the library (a file, a debugger).
class CErrorLogCopy {
 public:
  virtual ~CErrorLogCopy() = default;
  /// Called under the link's lock: must not wait on the copy's target.
  virtual void copyLine(const char* line) = 0;
  /// A line the copy has to log about itself (its target failed), once; empty when there is none. The
  /// worker logs it, since the copy's own writer never takes the link's lock.
  virtual std::string takeNotice() { return {}; }
};

/// Receives everything that crosses the link, for a trace outside it. Each call may come under the link's
/// lock, from the worker or from a host thread, and must not wait on the trace's target.
class CLinkTrace {
 public:
  virtual ~CLinkTrace() = default;
  /// A report handed to the device (outbound) or read from it, all its bytes.
  virtual void report(bool outbound, const uint8_t* bytes, size_t length) = 0;
  virtual void event(int32_t code, int32_t value) = 0;
  virtual void logLine(const char* line) = 0;
  /// A text handed to the action queue; commandId is NO_COMMAND_ID unless it came from a command.
  virtual void queued(const std::string& text, int32_t commandId) = 0;
  virtual void opened(const std::string& device) = 0;
  virtual void closed() = 0;
  /// A line the trace has to log about itself (its target failed), once; empty when there is none. The
  /// worker logs it, since the trace's own writer never takes the link's lock.
  virtual std::string takeNotice() { return {}; }
  static constexpr int32_t NO_COMMAND_ID = INT32_MIN;
};

struct CAction {
  int code;
  std::string text;
};

class CLinkInterface {
 public:
  virtual bool open(const char* vid, const char* pid) = 0;
  virtual void close() = 0;
  virtual int32_t getEvent(int32_t& value) = 0;
  virtual int isOpen() = 0;
  virtual int32_t sendCommand(int32_t cmdId, const void* a1, const void* a2, const void* a3, const void* a4) = 0;
  virtual void flush() = 0;
  virtual void poll() = 0;
  virtual void setDecoder(CReportDecoder* d) = 0;
  virtual platform::CRecursiveLock* getLock() = 0;

 protected:
  ~CLinkInterface() = default;
};

/// The latest command text per resend key.
class CResendCache {
 public:
  /// The key of a command text; empty when the text is not remembered.
  static std::string resendKey(const std::string& text);
  void remember(const std::string& text);
  /// remember with the key already computed (not empty): the caller works it out before taking the lock.
  void rememberUnder(std::string&& key, std::string&& text) { entries.insert_or_assign(std::move(key), std::move(text)); }
  void clear() { entries.clear(); }
  /// Entries in ascending byte order of their keys.
  const std::map<std::string, std::string>& items() const { return entries; }

 private:
  std::map<std::string, std::string> entries;  // std::string compares bytes as unsigned char
};

// Who may touch what. Each member says which side owns it:
//   worker      only the worker thread (the poll cycle, the supervision and the completion routines, which
//               run inside the worker's alertable waits), never under the lock;
//   under lock  any thread, holding `lock`;
//   before start  set by the api layer before the worker starts, read without the lock afterwards;
//   any thread  safe from any thread by itself (an atomic, or a call that takes the lock).
// Tests see the private part through CLinkProbe (tests/support/link_probe.h).
class CManikinLink : public CLinkInterface {
 public:
  /// definitions: what sendCommand formats from; they must outlive the link. Without them (nullptr) the
  /// link knows no command and sendCommand refuses every id.
  explicit CManikinLink(const CCommandRegistry* definitions = nullptr);
  virtual ~CManikinLink();
  CManikinLink(const CManikinLink&) = delete;
  CManikinLink& operator=(const CManikinLink&) = delete;

  // The link's operations, in their slot order. Host threads: open, close, getEvent, isOpen, sendCommand,
  // flush, setDecoder, getLock (those that touch the link's state take the lock). Worker: poll.
  bool open(const char* vid, const char* pid) override;
  void close() override;
  int32_t getEvent(int32_t& value) override;
  int isOpen() override;
  int32_t sendCommand(int32_t cmdId, const void* a1, const void* a2, const void* a3, const void* a4) override;
  void flush() override;
  void poll() override;
  void setDecoder(CReportDecoder* d) override;
  platform::CRecursiveLock* getLock() override;

  // What the api layer adds on top (the raw-text and error-log exports, the worker's waits, the trace).
  /// Queues a raw text as it is, not remembered for resending: 1 when queued, 0 (nothing queued) for
  /// NULL, an empty text, one not ending in '#', a byte outside printable ASCII or more than a payload.
  /// Any thread.
  int32_t sendText(const char* text);
  /// The rule sendText applies.
  static bool acceptableRawText(const char* text);
  /// Moves the oldest whole lines of errorLog into buffer, each followed by '\n', NUL-terminated and at
  /// most size - 1 characters; returns how many characters. 0 (and nothing moved) when the log is empty
  /// or its oldest line does not fit. Any thread.
  int32_t takeErrorLines(char* buffer, int32_t size);
  /// Called on the worker thread before its first cycle, so that wakeWorker can reach its waits.
  void attachWorker();
  /// Ends the worker's current or next wait: the pause between cycles and the alertable waits of a cycle
  /// (a completion routine that does nothing). Any thread; harmless without a worker.
  void wakeWorker();
  /// For cuif_exit: the worker is to stop. Ends its waits, and the cycle under way skips its read wait.
  /// Any thread.
  void requestStop();
  /// The worker's pause between cycles, which wakeWorker ends early (in fast pacing also a report
  /// arriving). Worker.
  void pauseBetweenCycles(uint32_t ms);
  /// Fast pacing: true while texts are queued or reports wait at the device, so the worker skips its
  /// pause. Worker.
  bool workWaiting();
  /// The trace of the link, when one was asked for: set once (at the start, or by a host thread while the
  /// worker runs) and kept until the link goes. The hooks do nothing without it. Any thread.
  void attachTrace(std::unique_ptr<CLinkTrace> t);
  CLinkTrace* trace() const { return traceSink.load(std::memory_order_acquire); }

  // The queues' operations, each taking the lock itself: any thread.
  /// Taken by value, so that a finished text moves into the queue rather than being copied there.
  void queueText(std::string text, int32_t commandId = CLinkTrace::NO_COMMAND_ID);
  int popAction(std::string& out);
  void pushEvent(int32_t code, int32_t value);
  /// Trims eventQueue to at most limit events. The oldest go first, except link up (1145 with the value 0)
  /// and link lost (1058), which the host must always see; what goes is counted in droppedEvents.
  void trimEvents(size_t limit = QUEUE_LIMIT);
  void appendError(const char* line);
  void rememberForResend(const std::string& text);

  // The poll cycle's steps and the supervision: worker.
  void superviseLink();
  void doConnect();
  void doDisconnect();
  void restartLinkPoll();
  void requeueOnLinkUp();
  bool recvReport(uint8_t* buffer);
  /// Hands one input report to the decoder (if any) and keeps the event queue in its bound.
  void decodeReport(uint8_t* buffer);
  static bool alertableSleep(uint32_t ms);
  void fetchLibraryError();
  static void CALLBACK sendCB(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);
  static void CALLBACK recvCB(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);

  // The link's members. The lock comes first, so that it is built before and outlives everything that
  // may take it while the link is built or destroyed.
  platform::CRecursiveLock lock;
  /// Worker; built and destroyed with the link. Of its calls only wakeInputWait and simulatedCU are made
  /// from other threads.
  CTether tether;
  /// Worker; the device library's while a read is in flight into it (readStatus).
  uint8_t inReport[wire::REPORT_SIZE] = {};
  uint8_t outReport[wire::REPORT_SIZE] = {};  // worker
  bool linkPollActive = false;                // worker
  std::string vid;                            // open, before start; the worker reads them
  std::string pid;
  int deviceOpen = 0;                    // under lock
  std::string errorLog;                  // under lock
  CReportDecoder* decoder = nullptr;     // before start (setDecoder); not owned
  std::deque<CAction> actionQueue;       // under lock
  CEventQueue eventQueue;                // under lock; the decoder appends to it holding the lock
  CResendCache resendCache;              // under lock
  int linkState = LINK_CLOSED;           // worker

  // Set by the api layer.
  /// The command definitions sendCommand formats from, given at construction; read without the lock.
  const CCommandRegistry* const definitions;
  /// Fast pacing (an opt-in of the definition file): a queued text ends the cycle's waits, and the worker
  /// does not pause while texts are queued or reports wait. Before start.
  bool fastPacing = false;
  /// Where each logged line is copied as well; null when nobody asked for a copy. Before start; its
  /// copyLine runs under lock.
  std::unique_ptr<CErrorLogCopy> errorCopy;

  /// The supervision's timestamp: one for the whole process, not one per link, as the supervision's rules
  /// have it; the process's first superviseLink call sets it. Worker, and one worker at a time.
  static uint32_t supervisionTick;
  static bool supervisionStarted;

 private:
  friend class CLinkProbe;

  /// Which of the worker's waits a queued text is to end (fast pacing).
  enum class CWorkerWait { NONE, PAUSE, READ };

  /// queueText without the resend cache: appends (ACT_SEND, text), trims the queue to its bound.
  void appendText(std::string text, int32_t commandId);
  /// appendText's work, under lock: which of the worker's waits the caller must end once it lets go of it.
  CWorkerWait appendLocked(std::string&& text, int32_t commandId);
  /// popAction, but 0 when the front entry is a text: for a cycle that writes nothing.
  int popActionUnlessText(std::string& out);
  /// Moves the texts at the front of actionQueue, up to max of them and up to the first other action, to
  /// the back of out in one hold of the lock; how many.
  size_t takeTexts(size_t max, std::vector<std::string>& out);
  /// How many actions a cycle takes: those queued when it begins, at most QUEUE_LIMIT.
  size_t actionsToTake();
  /// Puts texts back at the front of actionQueue, in their order; over the limit the oldest go, counted.
  void requeueTexts(std::vector<std::string>& texts);

  /// Logs one line for the entries the action queue's trim dropped since the last cycle, if any. Worker.
  void reportDroppedActions();
  /// Logs one line for the reports the device library refused in this cycle's writes and the texts they
  /// carried, if any (each refusal is also printed on standard output). Worker.
  void reportUnsentTexts();
  /// Logs one line for the events the trims dropped, if any, unless the last such line's 1147 still waits
  /// in the queue: a host that is not reading is told once, and the rest once it has read that one. Worker.
  void reportDroppedEvents();

  /// Fast pacing, on the worker before a wait that a queued text should end: from now on the next text
  /// queued wakes it (once). False, and nothing is told, when a text the cycle could take is queued
  /// already: the worker should not wait at all. While a write is stalled texts cannot go, so the wait is
  /// not ended for them. Default pacing: true, and no text ever wakes the worker.
  bool enterTextWait(CWorkerWait wait);
  /// The wait is over: texts queued from now on wake nothing, the worker sees them before its next wait.
  void leaveTextWait();
  /// Ends the given wait of the worker (no-op for NONE). Any thread; called without the lock held.
  void wakeFor(CWorkerWait wait);
  /// Fast pacing: true when this cycle's supervision step will move the link on by itself (the device is
  /// open and connected but the link not announced yet), so that its read wait need not be waited out.
  bool linkStepDue();

  /// Writes the cycle's packets in order. After a write whose wait ends without its completion, the rest
  /// go back to the front of the action queue for a later cycle. Worker.
  void writePackets(std::vector<std::vector<std::string>>& packets);
  /// How the wait after a write ended.
  enum class CWriteWait { COMPLETED, TIMED_OUT, STOPPING };
  /// Waits up to 250 ms for the write after which sendCB had run `completionsBefore` times to complete.
  CWriteWait waitForWrite(uint32_t completionsBefore);
  /// The connection has ended: decodes every report that arrived before the end. Worker.
  void decodeBeforeLoss();
  /// Closing or opening the device may cancel the read in flight; the next cycle asks for a read again.
  void forgetReadInFlight();

  /// The device opened (an "open" line, unless one stands already) and its connection ended. Worker.
  void traceOpened();
  void traceClosed();

  /// Entries the action queue's trim dropped since the last cycle. Under lock.
  size_t droppedActions = 0;
  /// Events the event queue's trims dropped and no line has told yet. Under lock.
  size_t droppedEvents = 0;
  /// Where the 1147 of the last line about dropped events waits in eventQueue (how many events stand
  /// before it), or NO_NOTICE once the host has taken it or a trim has dropped it. Under lock.
  static constexpr size_t NO_NOTICE = static_cast<size_t>(-1);
  size_t eventNoticeAt = NO_NOTICE;

  /// A write did not complete within its wait: the CU is taking nothing. Until a write completes, or the
  /// device is closed or opened, the cycles write nothing more and the texts wait in the action queue,
  /// so the reads and the events go on. Worker.
  bool writeStalled = false;
  /// Reports the device library refused in this cycle, and the texts in them. Worker.
  size_t unsentReports = 0;
  size_t unsentTexts = 0;
  /// How often sendCB has run; the write waits tell their own write's completion by it. Worker.
  uint32_t writeCompletions = 0;
  /// The worker's thread, for the wake-ups; set by attachWorker. Any thread.
  std::atomic<platform::AlertTarget> workerTarget{nullptr};
  /// The record of the wake-ups queued to the worker (wakeWorker, wakeFor); their routine ignores it.
  OVERLAPPED wakeRecord{};
  /// The worker's wait that the next queued text ends, NONE while it runs. Under lock. Senders wake the
  /// worker only through this, so a send while the worker runs costs no system call.
  CWorkerWait textWakes = CWorkerWait::NONE;
  std::atomic<bool> stopRequested{false};  // any thread
  platform::CWakeSignal pauseSignal;       // the worker pauses on it; any thread notifies

  /// The read into inReport: the buffer belongs to the device library while a read is in flight, and only
  /// the bytes of a read that finished without error go to the decoder. Closing or reopening the device
  /// cancels the read in flight. Worker.
  enum : int { READ_IDLE = 0, READ_IN_FLIGHT = 1, READ_FINISHED = 2, READ_FAILED = 3 };
  int readStatus = READ_IDLE;

  std::unique_ptr<CLinkTrace> traceOwner;        // set once by attachTrace; kept until the link goes
  std::atomic<CLinkTrace*> traceSink{nullptr};   // any thread
  bool tracedOpen = false;  // an "open" line stands without its "closed"; worker
};

/// The newest link's tether, null once it is gone: process-wide because the completion routines' contract
/// has them test it for null before they ask the device anything. They find their link in their record.
extern CTether* gTether;
