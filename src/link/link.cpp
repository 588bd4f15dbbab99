// CManikinLink's object and queues: construction, the host-side operations, the action and event
// queues with their 512-entry limit and the lines that tell what their trims dropped, and the error log.
#include "link/link.h"

#include <cstdio>
#include <cstring>

#include "cuif/events.h"

// Process-wide by the completion routines' contract, which tests it for null (link.h).
CTether* gTether = nullptr;

// Members are built in declaration order (the lock first, so it outlives everything that may take it
// during destruction). The completion routines find this link in the record of their operation.
CManikinLink::CManikinLink(const CCommandRegistry* defs) : definitions(defs) {
  gTether = &tether;
  tether.setRoutineContext(this);
}

// The tether cancels its routines when it closes, with the link; the pointer goes with it, but a newer
// link's pointer is left alone.
CManikinLink::~CManikinLink() {
  // The device closes with the link: the trace says so, and nothing reaches the trace once it goes.
  traceClosed();
  traceSink.store(nullptr);
  platform::cancelCompletions(&wakeRecord);  // wake-ups still queued to the worker go with the link
  if (gTether == &tether) gTether = nullptr;
}

bool CManikinLink::open(const char* vidText, const char* pidText) {
  platform::CLockHolder hold(lock);
  vid = vidText ? vidText : "";
  pid = pidText ? pidText : "";
  actionQueue.push_front(CAction{ACT_CONNECT, std::string()});
  return true;
}

void CManikinLink::close() {
  platform::CLockHolder hold(lock);
  actionQueue.push_front(CAction{ACT_DISCONNECT, std::string()});
}

int32_t CManikinLink::getEvent(int32_t& value) {
  platform::CLockHolder hold(lock);
  if (eventQueue.empty()) return EV_NO_EVENT;
  const CEvent ev = eventQueue.front();
  eventQueue.pop_front();
  if (eventNoticeAt != NO_NOTICE) eventNoticeAt = eventNoticeAt == 0 ? NO_NOTICE : eventNoticeAt - 1;
  value = ev.value;
  return ev.code;
}

int CManikinLink::isOpen() {
  platform::CLockHolder hold(lock);
  return deviceOpen;
}

void CManikinLink::setDecoder(CReportDecoder* d) {
  platform::CLockHolder hold(lock);
  if (!decoder) decoder = d;
}

platform::CRecursiveLock* CManikinLink::getLock() { return &lock; }

// The key and the copy for the resend cache are made before the lock is taken (they only read the text), so
// that host threads sending at once hold the lock only to move them into the two containers; the worker is
// woken after the lock is let go. The text itself is moved, never copied, into the queue.
void CManikinLink::queueText(std::string text, int32_t commandId) {
  std::string key = CResendCache::resendKey(text);
  std::string remembered = key.empty() ? std::string() : text;
  CWorkerWait wake = CWorkerWait::NONE;
  {
    platform::CLockHolder hold(lock);
    if (!key.empty()) resendCache.rememberUnder(std::move(key), std::move(remembered));
    wake = appendLocked(std::move(text), commandId);
  }
  wakeFor(wake);
}

void CManikinLink::appendText(std::string text, int32_t commandId) {
  CWorkerWait wake = CWorkerWait::NONE;
  {
    platform::CLockHolder hold(lock);
    wake = appendLocked(std::move(text), commandId);
  }
  wakeFor(wake);
}

CManikinLink::CWorkerWait CManikinLink::appendLocked(std::string&& text, int32_t commandId) {
  if (CLinkTrace* t = trace()) t->queued(text, commandId);
  CAction& entry = actionQueue.emplace_back();
  entry.code = ACT_SEND;
  entry.text = std::move(text);
  while (actionQueue.size() > QUEUE_LIMIT) {
    actionQueue.pop_front();
    ++droppedActions;
  }
  // Only the first text queued while the worker waits wakes it; the others find it woken.
  const CWorkerWait wake = textWakes;
  textWakes = CWorkerWait::NONE;
  return wake;
}

bool CManikinLink::acceptableRawText(const char* text) {
  if (!text || !*text) return false;
  size_t length = 0;
  for (const char* p = text; *p; ++p, ++length) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte > 0x7E || length >= wire::PAYLOAD_SIZE) return false;
  }
  return text[length - 1] == '#';
}

// The same road as a command's text, but past the resend cache: a raw text is the user's experiment, and
// sending it again after a reconnection would repeat it behind their back.
int32_t CManikinLink::sendText(const char* text) {
  if (!acceptableRawText(text)) return 0;
  appendText(text, CLinkTrace::NO_COMMAND_ID);
  return 1;
}

void CManikinLink::attachTrace(std::unique_ptr<CLinkTrace> t) {
  if (!t || traceOwner) return;
  traceOwner = std::move(t);
  traceSink.store(traceOwner.get(), std::memory_order_release);
}

void CManikinLink::traceOpened() {
  CLinkTrace* t = trace();
  if (!t || tracedOpen) return;  // an open device at the same address is kept: still the one connection
  tracedOpen = true;
  t->opened(vid + ":" + pid);
}

void CManikinLink::traceClosed() {
  CLinkTrace* t = trace();
  if (!t || !tracedOpen) return;
  tracedOpen = false;
  t->closed();
}

// One line per cycle, however many were dropped, so a host flooding the queue does not flood the log too.
void CManikinLink::reportDroppedActions() {
  platform::CLockHolder hold(lock);
  if (droppedActions == 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "action queue over %zu entries: the %zu oldest were dropped", QUEUE_LIMIT,
                droppedActions);
  droppedActions = 0;
  appendError(line);
}

void CManikinLink::reportDroppedEvents() {
  platform::CLockHolder hold(lock);
  if (droppedEvents == 0) return;
  // One line at a time: its 1147 waits among the host's events, and until the host has taken it (or it
  // went the way of the oldest itself), a second one would only take the place of another event.
  if (eventNoticeAt != NO_NOTICE && eventNoticeAt < eventQueue.size() &&
      eventQueue[eventNoticeAt].code == EV_ERROR_LOGGED) {
    return;
  }
  trimEvents(QUEUE_LIMIT - 1);  // room for the line's own 1147, so telling one drop does not make the next
  char line[96];
  std::snprintf(line, sizeof line, "event queue over %zu entries: the %zu oldest were dropped", QUEUE_LIMIT,
                droppedEvents);
  droppedEvents = 0;
  appendError(line);
  eventNoticeAt = eventQueue.empty() ? NO_NOTICE : eventQueue.size() - 1;
}

namespace {
// The wake-up's completion: it only ends the wait it runs in.
void CALLBACK wakeRoutine(DWORD, DWORD, LPOVERLAPPED) {}
}  // namespace

void CManikinLink::attachWorker() { workerTarget.store(platform::currentAlertTarget()); }

void CManikinLink::wakeWorker() {
  pauseSignal.notify();
  tether.wakeInputWait();
  if (platform::AlertTarget t = workerTarget.load()) platform::queueCompletionTo(t, wakeRoutine, 0, 0, &wakeRecord);
}

bool CManikinLink::enterTextWait(CWorkerWait wait) {
  if (!fastPacing) return true;
  platform::CLockHolder hold(lock);
  if (writeStalled) return true;
  if (!actionQueue.empty()) return false;
  textWakes = wait;
  return true;
}

void CManikinLink::leaveTextWait() {
  if (!fastPacing) return;
  platform::CLockHolder hold(lock);
  textWakes = CWorkerWait::NONE;
}

// Each wake-up is kept until a wait takes it, so one that comes just before the worker's wait still ends it.
void CManikinLink::wakeFor(CWorkerWait wait) {
  switch (wait) {
    case CWorkerWait::PAUSE:
      tether.wakeInputWait();
      break;
    case CWorkerWait::READ:
      if (platform::AlertTarget t = workerTarget.load()) platform::queueCompletionTo(t, wakeRoutine, 0, 0, &wakeRecord);
      break;
    case CWorkerWait::NONE:
      break;
  }
}

bool CManikinLink::linkStepDue() {
  if (!fastPacing || (linkState != LINK_CLOSED && linkState != LINK_OPENING)) return false;
  return tether.checkLink();
}

// Fast pacing also ends the pause when a report arrives; neither pause runs a completion routine.
void CManikinLink::pauseBetweenCycles(uint32_t ms) {
  if (fastPacing) {
    if (!enterTextWait(CWorkerWait::PAUSE)) return;
    tether.waitForInput(ms);
    leaveTextWait();
  } else {
    pauseSignal.pause(ms);
  }
}

void CManikinLink::requestStop() {
  stopRequested.store(true);
  wakeWorker();
}

bool CManikinLink::workWaiting() {
  {
    platform::CLockHolder hold(lock);
    if (!actionQueue.empty()) return true;
  }
  return tether.reportsWaiting();
}

int CManikinLink::popAction(std::string& out) {
  platform::CLockHolder hold(lock);
  if (actionQueue.empty()) return 0;
  CAction& front = actionQueue.front();
  const int code = front.code;
  out = std::move(front.text);
  actionQueue.pop_front();
  return code;
}

int CManikinLink::popActionUnlessText(std::string& out) {
  platform::CLockHolder hold(lock);
  if (actionQueue.empty() || actionQueue.front().code == ACT_SEND) return 0;
  return popAction(out);
}

size_t CManikinLink::takeTexts(size_t max, std::vector<std::string>& out) {
  platform::CLockHolder hold(lock);
  size_t taken = 0;
  while (taken < max && !actionQueue.empty() && actionQueue.front().code == ACT_SEND) {
    out.push_back(std::move(actionQueue.front().text));
    actionQueue.pop_front();
    ++taken;
  }
  return taken;
}

size_t CManikinLink::actionsToTake() {
  platform::CLockHolder hold(lock);
  return actionQueue.size() < QUEUE_LIMIT ? actionQueue.size() : QUEUE_LIMIT;
}

void CManikinLink::requeueTexts(std::vector<std::string>& texts) {
  platform::CLockHolder hold(lock);
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) actionQueue.push_front(CAction{ACT_SEND, std::move(*it)});
  while (actionQueue.size() > QUEUE_LIMIT) {
    actionQueue.pop_front();
    ++droppedActions;
  }
}

void CManikinLink::pushEvent(int32_t code, int32_t value) {
  platform::CLockHolder hold(lock);
  eventQueue.push_back(CEvent{code, value});
  if (CLinkTrace* t = trace()) t->event(code, value);
  trimEvents();
}

namespace {
// The link's own state changes: a host that missed one would go on believing the link up, or down.
bool isLinkChange(const CEvent& e) { return e.code == EV_LINK_LOST || (e.code == EV_LINK_UP && e.value == 0); }
}  // namespace

void CManikinLink::trimEvents(size_t limit) {
  platform::CLockHolder hold(lock);
  if (eventQueue.size() <= limit) return;
  size_t excess = eventQueue.size() - limit;
  droppedEvents += excess;
  // The link changes among the oldest move up over the events that go, so the order stays as it was.
  size_t index = 0;
  size_t goneBeforeNotice = 0;
  bool noticeGone = false;
  auto kept = eventQueue.begin();
  auto next = eventQueue.begin();
  for (; next != eventQueue.end() && excess > 0; ++next, ++index) {
    if (isLinkChange(*next)) {
      *kept++ = *next;
      continue;
    }
    if (index < eventNoticeAt) {
      ++goneBeforeNotice;
    } else if (index == eventNoticeAt) {
      noticeGone = true;
    }
    --excess;
  }
  eventQueue.erase(kept, next);
  // Nothing but link changes left (hundreds of losses unread): the bound still holds, the oldest go.
  if (excess > 0) eventQueue.erase(eventQueue.begin(), eventQueue.begin() + static_cast<std::ptrdiff_t>(excess));
  if (eventNoticeAt != NO_NOTICE) eventNoticeAt = noticeGone ? NO_NOTICE : eventNoticeAt - goneBeforeNotice;
}

void CManikinLink::appendError(const char* line) {
  platform::CLockHolder hold(lock);
  // Queued under the lock, so the copy holds the lines in the log's own order; the copy's writer writes them.
  CLinkTrace* t = trace();
  if (errorLog.size() > ERROR_LOG_LIMIT) {
    errorLog = ERROR_LOG_CLEARED;
    if (errorCopy) errorCopy->copyLine(ERROR_LOG_CLEARED);
    if (t) t->logLine(ERROR_LOG_CLEARED);
  }
  errorLog += "\r\n";
  if (line) errorLog += line;
  if (errorCopy) errorCopy->copyLine(line ? line : "");
  if (t) t->logLine(line ? line : "");
  pushEvent(EV_ERROR_LOGGED, 0);
}

void CManikinLink::rememberForResend(const std::string& text) {
  platform::CLockHolder hold(lock);
  resendCache.remember(text);
}

// Every line is preceded by its break, except the notice that replaced a grown log, which starts it.
int32_t CManikinLink::takeErrorLines(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  const size_t room = static_cast<size_t>(size) - 1;
  platform::CLockHolder hold(lock);
  size_t taken = 0;
  size_t written = 0;
  while (taken < errorLog.size()) {
    const size_t start = errorLog.compare(taken, 2, "\r\n") == 0 ? taken + 2 : taken;
    size_t end = errorLog.find("\r\n", start);
    if (end == std::string::npos) end = errorLog.size();
    const size_t length = end - start;
    if (length + 1 > room - written) break;
    std::memcpy(buffer + written, errorLog.data() + start, length);
    written += length;
    buffer[written++] = '\n';
    taken = end;
  }
  errorLog.erase(0, taken);
  buffer[written] = '\0';
  return static_cast<int32_t>(written);
}
