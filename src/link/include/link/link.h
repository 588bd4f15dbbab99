// CManikinLink: the one object between the host's threads and the CU. It owns the device library
// object, the action and event queues, the error log and the resend cache; the worker thread runs its
// poll cycle and supervision.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "link/event.h"
#include "platform/lock.h"
#include "platform/wintypes.h"
#include "tether/tether.h"
#include "tether/wire.h"

class CReportDecoder;

enum : int { ACT_CONNECT = 1, ACT_DISCONNECT = 2, ACT_SEND = 3 };
enum : int { LINK_CLOSED = 0, LINK_OPENING = 1, LINK_UP = 2, LINK_LOST = 3 };

/// Most entries the action queue and the event queue keep.
constexpr size_t QUEUE_LIMIT = 512;
/// The error log is replaced by a notice once it has grown past this many characters.
constexpr size_t ERROR_LOG_LIMIT = 4096;
/// Supervision gives an opening link, or a lost one, this long before it closes it.
constexpr uint32_t LINK_TIMEOUT_MS = 12000;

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
  void clear() { entries.clear(); }
  /// Entries in ascending byte order of their keys.
  const std::map<std::string, std::string>& items() const { return entries; }

 private:
  std::map<std::string, std::string> entries;  // std::string compares bytes as unsigned char
};

class CManikinLink : public CLinkInterface {
 public:
  CManikinLink();
  virtual ~CManikinLink();
  CManikinLink(const CManikinLink&) = delete;
  CManikinLink& operator=(const CManikinLink&) = delete;

  bool open(const char* vid, const char* pid) override;
  void close() override;
  int32_t getEvent(int32_t& value) override;
  int isOpen() override;
  int32_t sendCommand(int32_t cmdId, const void* a1, const void* a2, const void* a3, const void* a4) override;
  void flush() override;
  void poll() override;
  void setDecoder(CReportDecoder* d) override;
  platform::CRecursiveLock* getLock() override;

  // Internal operations.
  void queueText(const std::string& text);
  int popAction(std::string& out);
  void pushEvent(int32_t code, int32_t value);
  void appendError(const char* line);
  void rememberForResend(const std::string& text);

  void superviseLink();
  void doConnect();
  void doDisconnect();
  void restartLinkPoll();
  void requeueOnLinkUp();

  bool recvReport(uint8_t* buffer);
  static bool alertableSleep(uint32_t ms);
  void fetchLibraryError();
  static void CALLBACK sendCB(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);
  static void CALLBACK recvCB(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);

  /// Formats one argument value of the given type; false when it cannot be written (the text would not
  /// fit its buffer, or the type reads nothing).
  static bool formatValue(int32_t type, const void* arg, std::string& out);

  // Members, in the documented order.
  platform::CRecursiveLock lock;
  CTether tether;
  uint8_t inReport[wire::REPORT_SIZE] = {};
  uint8_t outReport[wire::REPORT_SIZE] = {};
  bool linkPollActive = false;
  std::string vid;
  std::string pid;
  int deviceOpen = 0;
  std::string errorLog;
  CReportDecoder* decoder = nullptr;
  std::deque<CAction> actionQueue;
  CEventQueue eventQueue;
  CResendCache resendCache;
  int linkState = LINK_CLOSED;

  /// The read into inReport: the buffer belongs to the device library while a read is in flight, and only
  /// the bytes of a read that finished without error go to the decoder. Closing or reopening the device
  /// cancels the read in flight.
  enum : int { READ_IDLE = 0, READ_IN_FLIGHT = 1, READ_FINISHED = 2, READ_FAILED = 3 };
  int readStatus = READ_IDLE;

  /// The supervision's timestamp, one per process; set by the first superviseLink call.
  static uint32_t supervisionTick;
  static bool supervisionStarted;
};

/// The two process-wide pointers the completion routines use; null when no link exists.
extern CManikinLink* gLink;
extern CTether* gTether;
