// The tests' view of CManikinLink's private state: the few members a test reads or a step it drives
// directly, so that the rest of the suite goes through the link's own interface.
#pragma once

#include <cstddef>

#include "link/link.h"

class CLinkProbe {
 public:
  using CWorkerWait = CManikinLink::CWorkerWait;

  /// Events the trims dropped that no line has told yet (under the link's lock).
  static size_t droppedEvents(const CManikinLink& link) { return link.droppedEvents; }
  /// The state of the read into inReport (worker only).
  static int readStatus(const CManikinLink& link) { return link.readStatus; }
  /// The worker's side of fast pacing's wake-ups, for a test that plays the worker.
  static bool enterTextWait(CManikinLink& link, CWorkerWait wait) { return link.enterTextWait(wait); }
  static void leaveTextWait(CManikinLink& link) { link.leaveTextWait(); }
};
