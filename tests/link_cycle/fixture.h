// The link driven cycle by cycle on the test thread: a scripted device, a fake clock that moves only inside
// the waits, and a decoder that records what it is handed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "link/link.h"
#include "platform/clock.h"
#include "support/scripted_transport.h"

inline void PrintTo(const CEvent& e, std::ostream* os) { *os << "(" << e.code << ", " << e.value << ")"; }

/// A fake clock that runs a hook whenever a wait sleeps on it, so a test can make something happen in the
/// middle of a cycle (during the write wait, say).
class CHookClock : public platform::FakeClock {
 public:
  using platform::FakeClock::FakeClock;
  void sleep(uint32_t ms) override {
    platform::FakeClock::sleep(ms);
    if (onSleep) onSleep(ms);
  }
  std::function<void(uint32_t)> onSleep;
};

class CRecordingDecoder : public CReportDecoder {
 public:
  bool processReport(const uint8_t* report, CEventQueue&, platform::CRecursiveLock*) override {
    reports.push_back(testsupport::payloadOf(std::vector<uint8_t>(report, report + 61)));
    if (onReport) onReport();
    return true;
  }
  bool versionDue() override { return due; }
  void setBloodPressure(int32_t, int32_t) override {}

  std::vector<std::string> reports;
  bool due = false;
  std::function<void()> onReport;
};

class LinkCycleTest : public ::testing::Test {
 protected:
  static constexpr uint32_t START_TICK = 5000000;

  void SetUp() override {
    CManikinLink::supervisionStarted = false;
    CManikinLink::supervisionTick = 0;
    link = std::make_unique<CManikinLink>();
    link->open(testsupport::CScriptedDevice::SCHEME, "unit");
  }
  void TearDown() override { link.reset(); }

  void cycle(int times = 1) {
    for (int i = 0; i < times; ++i) link->poll();
  }

  /// Two cycles with the link reported up: the first opens the device, the second sees the link up. A third
  /// sends what link up queued; the reports written so far are then forgotten.
  void bringUp() {
    device.linkUp = true;
    cycle(3);
    ASSERT_EQ(link->linkState, LINK_UP);
    device.reports.clear();
    drainEvents();
  }

  std::vector<CEvent> drainEvents() {
    std::vector<CEvent> out;
    int32_t value = 0;
    for (int32_t code = link->getEvent(value); code != 1146; code = link->getEvent(value)) out.push_back({code, value});
    return out;
  }

  std::vector<std::string> queuedTexts() {
    std::vector<std::string> out;
    for (auto& a : link->actionQueue) out.push_back(a.code == ACT_SEND ? a.text : "#" + std::to_string(a.code));
    return out;
  }

  CHookClock clock{START_TICK};
  platform::ScopedClock scopedClock{clock};
  testsupport::CScriptedDevice device;  // outlives the link, which holds its transport
  std::unique_ptr<CManikinLink> link;
};
