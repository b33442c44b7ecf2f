#include "render/render_command_ring.h"

#include <new>
#include <stdexcept>

#include "core/memory/tracked_memory.h"

namespace corvane {

RenderCommandRing::RenderCommandRing(u32 size) : size_(size) {
  if (size < 64 || size > 0x80000000u || (size & (size - 1)) != 0) throw std::invalid_argument("ring size");
  buffer_ = static_cast<u8*>(TrackedAlignedAlloc(size, 64, kCategoryMisc));
  if (!buffer_) throw std::bad_alloc();
  InitialState(0);
}

RenderCommandRing::~RenderCommandRing() {
  if (!buffer_) return;
  TrackedAlignedFree(buffer_);
  buffer_ = nullptr;
  consumer_ = {};
  producer_ = {};
  consumerPosition_.store(0, std::memory_order_relaxed);
  producerPosition_.store(0, std::memory_order_relaxed);
  producerWaiting_.store(0, std::memory_order_relaxed);
  consumerWaiting_.store(0, std::memory_order_relaxed);
  spinCount_ = kRenderCommandRingSpinCount;
}

void RenderCommandRing::InitialState(u32 start) {
  start &= ~(size_ - 1);
  consumerPosition_.store(start, std::memory_order_relaxed);
  producerPosition_.store(start, std::memory_order_relaxed);
  consumer_ = {0, 0, start, size_, buffer_};
  producer_ = {0, size_, start, size_, buffer_};
  producerWaiting_.store(0, std::memory_order_relaxed);
  consumerWaiting_.store(0, std::memory_order_relaxed);
  while (producerSemaphore_.TryWait()) {
  }
  while (consumerSemaphore_.TryWait()) {
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void RenderCommandRing::Reset(u32 startPosition) { InitialState(startPosition); }

u32 RenderCommandRing::Limit(const Side& side, u32 otherPosition) const {
  const RingCursor& c = *side.cursor;
  // Differences of absolute positions are taken modulo 2^32 and read as signed.
  const i32 room = side.producer ? static_cast<i32>(otherPosition + c.size - c.lapBase)
                                 : static_cast<i32>(otherPosition - c.lapBase);
  if (room < 0) return 0;
  return static_cast<u32>(room) > c.size ? c.size : static_cast<u32>(room);
}

void RenderCommandRing::Wait(const Side& side, u32& start, u32& end) {
  RingCursor& c = *side.cursor;
  // 1. A span that does not fit in the rest of the lap starts the next one.
  if (end > c.size) {
    end -= start;
    start = 0;
    c.lapBase += c.size;
    c.offset = 0;
  }
  // 2. The room the other side has committed.
  u32 seen = side.otherPosition->load(std::memory_order_seq_cst);
  c.limit = Limit(side, seen);
  if (end <= c.limit) return;
  // 3. Spin, then sleep; the pass counter is never reset within the call.
  u32 passes = 0;
  for (;;) {
    if (passes < spinCount_) {
      ++passes;
    } else {
      side.waiting->fetch_add(1, std::memory_order_seq_cst);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      u32 one = 1;
      // The other side committed since the limit was computed: the coming wait must not block.
      if (side.otherPosition->load(std::memory_order_seq_cst) != seen &&
          side.waiting->compare_exchange_strong(one, 0, std::memory_order_seq_cst))
        side.own->Signal();
      // Wake the other side before sleeping, so both never sleep at once.
      one = 1;
      if (side.otherWaiting->compare_exchange_strong(one, 0, std::memory_order_seq_cst)) side.other->Signal();
      side.own->Wait();
    }
    seen = side.otherPosition->load(std::memory_order_seq_cst);
    c.limit = Limit(side, seen);
    if (end <= c.limit) return;
  }
}

void RenderCommandRing::WaitForWrite(u32& start, u32& end) {
  const Side side{&producer_, &consumerPosition_, &producerWaiting_, &consumerWaiting_,
                  &producerSemaphore_, &consumerSemaphore_, true};
  Wait(side, start, end);
}

void RenderCommandRing::WaitForRead(u32& start, u32& end) {
  const Side side{&consumer_, &producerPosition_, &consumerWaiting_, &producerWaiting_,
                  &consumerSemaphore_, &producerSemaphore_, false};
  Wait(side, start, end);
}

void RenderCommandRing::Commit(RingCursor& cursor, std::atomic<u32>& position, std::atomic<u32>& otherWaiting,
                               os::Semaphore& other) {
  // The bytes are ordered before the position, the position before the check of the flag.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  position.store(cursor.lapBase + cursor.offset, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  u32 one = 1;
  if (otherWaiting.compare_exchange_strong(one, 0, std::memory_order_seq_cst)) other.Signal();
}

void RenderCommandRing::CommitWrite() { Commit(producer_, producerPosition_, consumerWaiting_, consumerSemaphore_); }

void RenderCommandRing::CommitRead() { Commit(consumer_, consumerPosition_, producerWaiting_, producerSemaphore_); }

bool RenderCommandRing::HasCommittedBytes() const {
  const u32 read = consumer_.lapBase + consumer_.offset;
  return static_cast<i32>(producerPosition_.load(std::memory_order_acquire) - read) > 0;
}

namespace {
// Storage of the library's ring: built by the static initialisers' step, destroyed with the
// image (its destructor runs at the image's unload).
struct RingHolder {
  alignas(RenderCommandRing) unsigned char storage[sizeof(RenderCommandRing)] = {};
  RenderCommandRing* ring = nullptr;
  ~RingHolder() {
    if (ring) ring->~RenderCommandRing();
    ring = nullptr;
  }
};
constinit RingHolder gRing;
}  // namespace

void CreateRenderCommandRing() {
  if (!gRing.ring) gRing.ring = new (gRing.storage) RenderCommandRing(kRenderCommandRingSize);
}

RenderCommandRing& GetRenderCommandRing() {
  // Programs that link the core without its start-up make the ring on first use.
  if (!gRing.ring) CreateRenderCommandRing();
  return *gRing.ring;
}

}  // namespace corvane
