// Out of memory in the middle of a message's appends: the message's events are all taken back before
// the lock is released, the report still counts as recognised, and nothing escapes to the worker.
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "decoder_support.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"

// Allocation failure on demand: while failNextAllocation is set, the next allocation of this program
// throws std::bad_alloc and clears it.
namespace {
std::atomic<bool> failNextAllocation{false};
}

void* operator new(size_t size) {
  if (failNextAllocation.exchange(false)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The forms that do not throw come from the same heap, since the deletes below give it back there.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Kept out of line: inlined, GCC at -O2 pairs the free() with the new-expression's allocation and warns
// of a mismatch that is not there (the replaced operator new allocates with malloc).
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace decodertest;

TEST(DecoderOutOfMemory, AMessageIsAppendedWholeOrNotAtAll) {
  platform::FakeClock clock(50000);
  platform::ScopedClock scoped(clock);
  CBothModels models;
  const Report report = makeReport("x,O,1,3");  // six events
  const Events six = {{1036, 0}, {1043, 225}, {1044, 225}, {1055, 32}, {1056, 32}, {1027, 450}};
  for (CReportDecoder* decoder : models.both()) {
    // The queue's storage grows by blocks: with every number of events already queued, the failing
    // allocation falls on another of the six appends, or on none.
    int failures = 0;
    for (size_t queued = 0; queued < 300; ++queued) {
      SCOPED_TRACE("events already queued: " + std::to_string(queued));
      CEventQueue queue(queued, CEvent{1, 2});
      failNextAllocation = true;
      const bool recognised = decoder->processReport(report.data(), queue, &models.lock);
      const bool failed = !failNextAllocation.exchange(false);
      EXPECT_TRUE(recognised);
      const Events tail(queue.begin() + static_cast<ptrdiff_t>(queued), queue.end());
      EXPECT_EQ(tail, failed ? Events{} : six);
      EXPECT_EQ(queue.size(), queued + (failed ? 0 : six.size()));
      failures += failed;
      bool free = false;
      std::thread([&] {
        free = models.lock.try_lock();
        if (free) models.lock.unlock();
      }).join();
      EXPECT_TRUE(free) << "the lock is still held";
    }
    // More failures than blocks filled: some fell after the first of the six appends.
    EXPECT_GT(failures, static_cast<int>(300 / 64 + 2));
  }
}

}  // namespace
