// The event pair and the event queue shared by the link and the decoders.
#pragma once

#include <cstdint>
#include <deque>

struct CEvent {
  int32_t code;
  int32_t value;
  bool operator==(const CEvent&) const = default;
};

using CEventQueue = std::deque<CEvent>;
