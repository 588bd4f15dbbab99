// The overlapped plumbing of the Windows transports (named pipe, HID class driver): one ReadFileEx and
// one WriteFileEx at a time, whose completion routines run in the starting thread's alertable wait
// (SleepEx). Each operation has a record of its own with its own buffer; the caller's buffer is written
// only inside the completion routine. A record whose operation is still pending when the transport closes
// is cancelled, waited for, and then left to its routine to free, so no buffer is freed or reused while
// the system may still write to it; so is the record of a call that answered FALSE but still queued its
// routine (a warning such as ERROR_MORE_DATA). A write that finds the peer of a pipe closed ends only the
// writing: what the peer sent before it closed is still read, and then the connection ends.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tether/overlapped_win32.h"
#include "tether/transport.h"

class COverlappedTransport : public CTransport {
 public:
  /// Takes ownership of an overlapped handle; release closes it (after every operation has ended).
  /// name prefixes every error text ("pipe \\.\pipe\cu"). readSize is the size of each read. io: the
  /// calls it makes, a message pipe's unless told (the system-call table's entries, which the fault table
  /// counts as the POSIX side's calls: a socket's send and recv, a device node's write and read).
  COverlappedTransport(HANDLE h, std::function<void(HANDLE)> release, std::string name, size_t readSize,
                       CWin32Io io = systemWin32Io());
  ~COverlappedTransport() override;

  bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) override;
  bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) override;
  bool connected() override;
  void close() override;
  std::string failureText() override;
  bool peerClosedOnWrite() override { return writeClosed; }
  platform::Io takeLeftByPeer(uint8_t* buf, size_t cap, size_t& fullLen) override;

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

  HANDLE handle;
  std::function<void(HANDLE)> release;
  std::string name;
  CWin32Io io;
  std::string failure;
  bool broken = false;
  bool writeClosed = false;  // the peer closed: writes fail, reads take what it left
  DWORD bytesLeft = 0;       // ... which is this much more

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
};
