// The overlapped plumbing of the Windows transports (named pipe, HID class driver): one ReadFileEx and
// one WriteFileEx at a time, whose completion routines run in the starting thread's alertable wait
// (SleepEx). Each operation has a record of its own with its own buffer; the caller's buffer is written
// only inside the completion routine. A record whose operation is still pending when the transport closes
// is cancelled, waited for, and then left to its routine to free, so no buffer is freed or reused while
// the system may still write to it; so is the record of a call that answered FALSE but still queued its
// routine (a warning such as ERROR_MORE_DATA). A write that finds the peer of a pipe closed ends only the
// writing: what the peer sent before it closed is still read, and then the connection ends.
// A transport made with read-ahead also offers readNow: one overlapped read always pending on an event,
// taken by the device library's reader thread into its ring, so that a burst is drained as it comes
// however long the caller's thread sleeps (as on POSIX); the caller's reads are then served from the ring.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tether/overlapped_win32.h"
#include "tether/transport.h"

class COverlappedTransport : public CTransport {
 public:
  /// Takes ownership of an overlapped handle; release closes it (after every operation has ended).
  /// name prefixes every error text ("pipe \\.\pipe\cu"). readSize is the size of each read. io: the
  /// calls it makes, a message pipe's unless told (the system-call table's entries, which the fault table
  /// counts as the POSIX side's calls: a socket's send and recv, a device node's write and read). With
  /// readAhead (which needs io.readFile) the reads may also be taken by readNow on another thread.
  COverlappedTransport(HANDLE h, std::function<void(HANDLE)> release, std::string name, size_t readSize,
                       CWin32Io io = systemWin32Io(), bool readAhead = false);
  ~COverlappedTransport() override;

  bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) override;
  bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) override;
  bool connected() override;
  void close() override;
  std::string failureText() override;
  bool peerClosedOnWrite() override { return writeClosed; }
  platform::Io takeLeftByPeer(uint8_t* buf, size_t cap, size_t& fullLen) override;
  size_t discardWaiting(size_t limit) override;
  bool canReadNow() const override { return readAhead; }
  msgsock::Handle inputHandle() override { return readAhead ? aheadEvent : msgsock::NO_HANDLE; }
  platform::Io readNow(uint8_t* buf, size_t cap, size_t& fullLen) override;

  /// Milliseconds close waits for a cancelled operation to end before it gives up (and keeps its record).
  static constexpr DWORD CANCEL_WAIT_MS = 5000;

 protected:
  /// What goes on the wire for one report; false with why when it cannot be sent as it is.
  virtual bool shapeWrite(const uint8_t* report, size_t len, std::vector<uint8_t>& out, std::string& why);
  /// The text of a failed operation's error code.
  virtual std::string errorText(DWORD e);

 private:
  struct Op;
  static void CALLBACK writeRoutine(DWORD e, DWORD n, LPOVERLAPPED ov);
  static void CALLBACK readRoutine(DWORD e, DWORD n, LPOVERLAPPED ov);
  void writeFinished(DWORD e, DWORD n);
  void readFinished(DWORD e, DWORD n);
  bool issueRead();
  void fail(const std::string& why);
  /// A write ended with error e.
  void failWrite(DWORD e);
  void abandon(Op*& op);
  /// The read-ahead ended with e: the connection is over.
  platform::Io aheadFailed(DWORD e);
  /// One message that is already waiting, read whole (its first cap bytes into buf, fullLen its length)
  /// without waiting. WouldBlock: none is waiting (the read started for it is cancelled); Failed: the read
  /// failed with e. Either way fullLen counts what was read of a message before.
  platform::Io readWaitingMessage(uint8_t* buf, size_t cap, size_t& fullLen, DWORD& e);

  HANDLE handle;
  std::function<void(HANDLE)> release;
  std::string name;
  CWin32Io io;
  std::mutex failureLock;  // failure: readNow runs on the device library's reader thread
  std::string failure;
  std::atomic<bool> broken{false};
  std::atomic<bool> writeClosed{false};  // the peer closed: writes fail, reads take what it left
  DWORD bytesLeft = 0;                   // ... which is this much more (without read-ahead)

  Op* writeOp = nullptr;  // pending while set
  size_t writeLen = 0;
  Done writeDone;

  Op* readOp = nullptr;
  size_t readSize;
  uint8_t* readBuf = nullptr;
  size_t readLen = 0;
  size_t readFull = 0;  // bytes of a message longer than one read, so far
  bool draining = false;
  Done readDone;

  // The read-ahead, owned by the thread that calls readNow.
  bool readAhead;
  msgsock::Handle aheadEvent = msgsock::NO_HANDLE;  // signalled when the pending read has completed
  OVERLAPPED aheadOv{};
  std::vector<uint8_t> aheadBuf;
  std::vector<uint8_t> aheadMessage;  // the parts so far of a message longer than one read
  size_t aheadFull = 0;
  bool aheadPending = false;
  bool aheadEnded = false;
};
