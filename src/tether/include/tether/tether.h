// CTether: our device library. One object per link; it owns the transport that init() picks from the
// two identifier texts (hexadecimal vid/pid: USB HID; "pipe": a socket or named pipe; "sim": the built-in
// simulated CU). I/O is overlapped: operations start and return, and their completion routines run later
// on the calling thread inside an alertable wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/wintypes.h"

class CTransport;
namespace sim {
class CSimRunner;
}

/// The operation record behind the OVERLAPPED that a completion routine of CTether's reads and writes gets:
/// the routine finds its caller's own object in it (CTether::routineContext), as a ReadFileEx routine finds
/// what its caller put beside the OVERLAPPED it passed.
struct CTetherRecord {
  OVERLAPPED ov{};       // first: the routine's LPOVERLAPPED leads back to the record
  void* context = nullptr;
};

class CTether {
 public:
  CTether();
  virtual ~CTether();
  CTether(const CTether&) = delete;
  CTether& operator=(const CTether&) = delete;

  /// Opens the device named by the two texts. True: the device is open. An open, connected device at the
  /// same address is kept as it is.
  bool init(const char* vid, const char* pid);
  /// The pid as a definition file in folder means it: where the address scheme takes a file (the "sim"
  /// scheme's scenario or trace), a relative path is taken from folder; an absolute path, a model name and
  /// every other scheme's pid stay as written. An empty folder changes nothing.
  static std::string pidFromFolder(const std::string& vid, const std::string& pid, const std::string& folder);
  /// Closes the device and cancels what is in flight: those routines never run. The interface tells
  /// the disconnect action (true) from the supervision (false); both close the same way here.
  bool exit(bool fromDisconnect);
  /// Link watching is the transport's own connected state (checkLink), so there is nothing to start or
  /// stop; the two calls stay because callers make them, in this order, around every open.
  void exitLinkPoll();
  bool initLinkPoll();
  /// True while the transport is connected and has seen no fatal error, and after its connection ended
  /// for as long as reports that arrived before the end are waiting to be read: the loss is seen only once
  /// they have all been handed to reads.
  bool checkLink();
  /// True when the open device's connection has ended (the peer closed it, the device was removed, a fatal
  /// error), as against one that is not up yet; reports from before the end may still be waiting.
  bool connectionEnded();
  /// After the connection has ended: takes the oldest report that arrived before the end into buf (len
  /// bytes, zero padded) at once, without a routine; result as getReadResult would give it. False when
  /// none is left or the connection has not ended.
  bool takeReportAfterEnd(uint8_t* buf, int len, DWORD& result);
  /// While on, a device opened afterwards completes no read (a report that arrives is kept for it) until
  /// releaseReads, so that the caller can announce the link before anything read from it; the caller's
  /// wait still ends once a report is there. Off by default.
  void holdReadsUntilReleased(bool on);
  /// Ends the hold of the open device's reads; a pending read starts. Harmless when nothing is held.
  void releaseReads();

  /// Starts a write of len bytes. True: started, and routine runs in a later alertable wait of this thread.
  /// The bytes are taken at the call, so the caller may reuse buf at once. A write asked for while another
  /// is in flight waits behind it (up to 64 reports; beyond that false).
  bool sendReport(const uint8_t* buf, int len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending);
  /// Starts a read into buf (len bytes). True: started; buf holds the report when routine runs. A read
  /// asked for while one is pending does not start another: the pending one completes into this buffer.
  /// Without a connected device the read stays pending until the device opens.
  bool receiveReport(uint8_t* buf, int len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending);
  /// True when a report is waiting: a read has finished and its routine has not run yet, or the transport
  /// holds one that no read has taken.
  bool reportsWaiting();
  /// Sleeps up to ms, not alertably (no completion routine runs), ending early when a report is waiting or
  /// wakeInputWait is called. Under a fake clock a plain sleepMs(ms).
  void waitForInput(uint32_t ms);
  /// Ends the current or next waitForInput. Safe from any thread.
  void wakeInputWait();
  DWORD getWriteResult();
  DWORD getReadResult();
  /// The interface has callers call these last in their write and read completion routines. Nothing is
  /// left to do by then: an operation's state is settled before its routine runs.
  void writeDone();
  void readDone();

  /// What the completion routines of this object's reads and writes find with routineContext: the
  /// caller's own object. Null until set; set it before the first operation.
  void setRoutineContext(void* context);
  /// The context of the CTether whose read or write completion routine got ov; null for a null ov.
  static void* routineContext(LPOVERLAPPED ov);

  int getErrStrLen();
  /// Copies the first len characters of the pending error text into buf (the caller terminates it).
  bool getErrStr(char* buf, int len);
  void clearErrorStr();

  /// The built-in simulated CU while the "sim" transport is in use (it lives until another address is
  /// opened or this object is destroyed); nullptr otherwise. Safe to ask from any thread.
  sim::CSimRunner* simulatedCU();

 private:
  struct State;
  std::unique_ptr<State> state;
};
