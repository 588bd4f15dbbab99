// A scripted device for tests: a transport registered by scheme name whose every open, write, read and link
// check answers as the test says, and which records the reports written to it. Its completions are queued
// for the thread that started the operation, so they run in that thread's next alertable wait.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace testsupport {

/// What one write does.
struct ScriptWrite {
  bool starts = true;         // false: startWrite fails with startError
  std::string startError = "scripted write refused";
  bool completes = true;      // false: it stays in flight until completeWrite
  DWORD error = 0;            // the completion's error code
  DWORD bytes = 61;           // bytes the completion reports moved
  bool dropsLink = false;     // the device is gone by the time the write completes
};

/// What one read does.
struct ScriptRead {
  enum Kind { REPORT, PENDING, START_FAILS };
  Kind kind = PENDING;
  std::vector<uint8_t> bytes;  // REPORT: copied into the reader's buffer (cut to its length, zero padded)
  DWORD error = 0;             // REPORT: the completion's error code
  std::string startError = "scripted read refused";

  /// A report whose payload (from byte 1) is text.
  static ScriptRead report(const std::string& text, DWORD error = 0);
  static ScriptRead raw(std::vector<uint8_t> bytes, DWORD error = 0);
  static ScriptRead pending() { return {}; }
  static ScriptRead startFails(const std::string& why);
};

/// The device behind the "script" scheme. One at a time; it registers the scheme while it exists.
class CScriptedDevice {
 public:
  static constexpr const char* SCHEME = "script";

  CScriptedDevice();
  ~CScriptedDevice();
  CScriptedDevice(const CScriptedDevice&) = delete;
  CScriptedDevice& operator=(const CScriptedDevice&) = delete;

  // Opening. While openError is not empty every open fails with it.
  std::string openError;
  int opens = 0;   // successful opens
  int closes = 0;  // transports closed

  /// What a link check answers while the device is open.
  bool linkUp = false;
  /// The peer has ended the connection: link checks answer down, and the transport says why, as against a
  /// link that is only not up yet.
  bool peerClosed = false;
  int linkChecks = 0;

  /// Writes take their steps from the front; once empty, writeDefault applies.
  std::deque<ScriptWrite> writeSteps;
  ScriptWrite writeDefault;
  /// Every report a started write carried, whole.
  std::vector<std::vector<uint8_t>> reports;
  /// The payloads written: bytes 1 on up to the first zero byte, as text.
  std::vector<std::string> payloads() const;

  /// Reads take their steps from the front; once empty, a read stays in flight.
  std::deque<ScriptRead> readSteps;
  int readsStarted = 0;

  /// Completes the write or the read that stays in flight; false when there is none.
  bool completeWrite(DWORD error = 0, DWORD bytes = 61);
  bool completeRead(const ScriptRead& how);
  /// Completes the read in flight with a REPORT step, or else keeps the step for the next read.
  void feed(const ScriptRead& how);
  bool readInFlight() const;
  int writesInFlight() const;

  /// The open transport, when there is one (internal).
  class CTransportImpl;
  CTransportImpl* open = nullptr;
};

/// The bytes 1 to 60 of a report as text, up to the first zero byte.
std::string payloadOf(const std::vector<uint8_t>& report);

}  // namespace testsupport
