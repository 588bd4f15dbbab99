// Shared pieces of the device library's tests: a raw socket peer the test steers report by report, and
// waits that run the calling thread's alertable wait until a routine has run (bounded, never a sleep).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/alertable.h"
#include "support/support.h"
#include "platform/msgsock.h"
#include "tether/tether.h"

namespace tethertest {

/// What the test's routines saw.
struct Seen {
  int writes = 0;
  int reads = 0;
  std::vector<DWORD> writeErrors;
  std::vector<DWORD> readErrors;
  std::vector<DWORD> writeResults;
  std::vector<DWORD> readResults;
  std::vector<void*> writeContexts;  // CTether::routineContext of each routine's record
  std::vector<void*> readContexts;
};
extern Seen gSeen;
extern CTether* gTetherUnderTest;
void CALLBACK writeRoutine(DWORD err, DWORD bytes, LPOVERLAPPED ov);
void CALLBACK readRoutine(DWORD err, DWORD bytes, LPOVERLAPPED ov);

/// Runs alertable waits until cond holds or about ms of real time passed.
template <class F>
bool pumpUntil(F cond, uint32_t ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    platform::alertableWait(50);
  }
  return true;
}

/// A listener at a temporary path and the one connection it accepted.
class CRawPeer {
 public:
  CRawPeer();
  ~CRawPeer();
  const std::string& path() const { return socketPath; }
  /// Accepts the connection a CTether made (it is waiting in the backlog).
  bool accept(uint32_t ms = 10000);
  bool send(const std::vector<uint8_t>& bytes);
  bool sendText(const std::string& text);
  /// One message, waiting up to ms; false on timeout or a closed connection.
  bool receive(std::vector<uint8_t>& out, uint32_t ms = 10000);
  /// Reads and discards everything waiting.
  int drain();
  void closeConnection();

  msgsock::Handle conn = msgsock::NO_HANDLE;

 private:
  std::string socketPath;
  msgsock::Handle listener = msgsock::NO_HANDLE;
};

/// The error text CTether holds now, and clears it.
std::string takeError(CTether& t);

std::vector<uint8_t> reportOf(const std::string& text);

}  // namespace tethertest
