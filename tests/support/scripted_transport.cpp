// The scripted device: a CTransport whose operations follow the test's script, with completions queued for
// the starting thread's next alertable wait.
#include "support/scripted_transport.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>

#include "platform/alertable.h"
#include "tether/transport.h"

namespace testsupport {

ScriptRead ScriptRead::report(const std::string& text, DWORD error) {
  std::vector<uint8_t> bytes(61, 0);
  std::memcpy(bytes.data() + 1, text.data(), std::min<size_t>(text.size(), 60));
  return raw(std::move(bytes), error);
}

ScriptRead ScriptRead::raw(std::vector<uint8_t> bytes, DWORD error) {
  ScriptRead r;
  r.kind = REPORT;
  r.bytes = std::move(bytes);
  r.error = error;
  return r;
}

ScriptRead ScriptRead::startFails(const std::string& why) {
  ScriptRead r;
  r.kind = START_FAILS;
  r.startError = why;
  return r;
}

std::string payloadOf(const std::vector<uint8_t>& report) {
  std::string out;
  for (size_t i = 1; i < report.size() && i <= 60 && report[i] != 0; ++i) out += static_cast<char>(report[i]);
  return out;
}

class CScriptedDevice::CTransportImpl : public CTransport {
 public:
  explicit CTransportImpl(CScriptedDevice& d) : device(d) {}
  ~CTransportImpl() override { close(); }

  bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) override {
    ScriptWrite step = device.writeDefault;
    if (!device.writeSteps.empty()) {
      step = device.writeSteps.front();
      device.writeSteps.pop_front();
    }
    if (!step.starts) {
      err = step.startError;
      return false;
    }
    device.reports.emplace_back(report, report + len);
    Op& op = add(Op::WRITE, std::move(done));
    op.dropsLink = step.dropsLink;
    if (step.completes) finish(op, step.error, step.bytes);
    return true;
  }

  bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) override {
    ScriptRead step;
    if (!device.readSteps.empty()) {
      step = device.readSteps.front();
      device.readSteps.pop_front();
    }
    if (step.kind == ScriptRead::START_FAILS) {
      err = step.startError;
      return false;
    }
    ++device.readsStarted;
    Op& op = add(Op::READ, std::move(done));
    op.buf = buf;
    op.len = len;
    if (step.kind == ScriptRead::REPORT) {
      op.bytes = step.bytes;
      finish(op, step.error, static_cast<DWORD>(std::min(step.bytes.size(), len)));
    }
    return true;
  }

  bool connected() override {
    ++device.linkChecks;
    return !closed && device.linkUp && !device.peerClosed;
  }

  std::string failureText() override { return device.peerClosed ? "scripted unit: the peer closed the connection" : ""; }

  // A report step waiting at the front is a report that the device holds and no read has taken yet.
  bool inputWaiting() override {
    return !closed && !device.readSteps.empty() && device.readSteps.front().kind == ScriptRead::REPORT;
  }

  void close() override {
    if (closed) return;
    closed = true;
    for (auto& op : ops) platform::cancelCompletions(&op->ov);
    ops.clear();
    ++device.closes;
    if (device.open == this) device.open = nullptr;
  }

  struct Op {
    OVERLAPPED ov{};  // hEvent leads the completion back to the operation
    enum Kind { WRITE, READ } kind;
    Done done;
    bool queued = false;
    uint8_t* buf = nullptr;
    size_t len = 0;
    std::vector<uint8_t> bytes;
    bool dropsLink = false;
    CTransportImpl* owner = nullptr;
  };

  Op& add(Op::Kind kind, Done done) {
    auto op = std::make_unique<Op>();
    op->kind = kind;
    op->done = std::move(done);
    op->owner = this;
    op->ov.hEvent = op.get();
    ops.push_back(std::move(op));
    return *ops.back();
  }

  // The completion runs in the starting thread's next alertable wait, as an overlapped one would.
  static void finish(Op& op, DWORD error, DWORD bytes) {
    op.queued = true;
    platform::queueCompletion(&CTransportImpl::complete, error, bytes, &op.ov);
  }

  static void CALLBACK complete(DWORD error, DWORD bytes, LPOVERLAPPED ov) {
    Op* op = static_cast<Op*>(ov->hEvent);  // cancelled operations never get here
    CTransportImpl* self = op->owner;
    auto it = std::find_if(self->ops.begin(), self->ops.end(), [op](auto& p) { return p.get() == op; });
    std::unique_ptr<Op> mine = std::move(*it);
    self->ops.erase(it);
    if (mine->dropsLink) self->device.linkUp = false;
    if (mine->kind == Op::READ) {
      std::memset(mine->buf, 0, mine->len);
      size_t n = std::min(mine->bytes.size(), mine->len);
      if (n > 0) std::memcpy(mine->buf, mine->bytes.data(), n);
    }
    mine->done(error, bytes);
  }

  Op* inFlight(Op::Kind kind) {
    for (auto& op : ops) {
      if (op->kind == kind && !op->queued) return op.get();
    }
    return nullptr;
  }

  CScriptedDevice& device;
  std::list<std::unique_ptr<Op>> ops;
  bool closed = false;
};

namespace {
CScriptedDevice* gDevice = nullptr;
}

CScriptedDevice::CScriptedDevice() {
  if (gDevice) throw std::logic_error("one scripted device at a time");
  gDevice = this;
  registerTransport(SCHEME, [](const std::string&, const std::string&, std::string& err) -> std::unique_ptr<CTransport> {
    CScriptedDevice& d = *gDevice;
    if (!d.openError.empty()) {
      err = d.openError;
      return nullptr;
    }
    auto t = std::make_unique<CTransportImpl>(d);
    d.open = t.get();
    ++d.opens;
    return t;
  });
}

CScriptedDevice::~CScriptedDevice() {
  unregisterTransport(SCHEME);
  gDevice = nullptr;
}

std::vector<std::string> CScriptedDevice::payloads() const {
  std::vector<std::string> out;
  for (auto& r : reports) out.push_back(payloadOf(r));
  return out;
}

bool CScriptedDevice::completeWrite(DWORD error, DWORD bytes) {
  auto* op = open ? open->inFlight(CTransportImpl::Op::WRITE) : nullptr;
  if (!op) return false;
  CTransportImpl::finish(*op, error, bytes);
  return true;
}

bool CScriptedDevice::completeRead(const ScriptRead& how) {
  auto* op = open ? open->inFlight(CTransportImpl::Op::READ) : nullptr;
  if (!op) return false;
  op->bytes = how.bytes;
  CTransportImpl::finish(*op, how.error, static_cast<DWORD>(std::min(how.bytes.size(), op->len)));
  return true;
}

void CScriptedDevice::feed(const ScriptRead& how) {
  if (how.kind == ScriptRead::REPORT && completeRead(how)) return;
  readSteps.push_back(how);
}

bool CScriptedDevice::readInFlight() const { return open && open->inFlight(CTransportImpl::Op::READ) != nullptr; }

int CScriptedDevice::writesInFlight() const {
  if (!open) return 0;
  int n = 0;
  for (auto& op : open->ops) n += op->kind == CTransportImpl::Op::WRITE && !op->queued;
  return n;
}

}  // namespace testsupport
