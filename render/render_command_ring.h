#pragma once
// The render command ring: a byte ring of one producer (the main thread) and one consumer (the
// engine's render thread) with explicit commits. Bytes the producer puts become visible to the
// consumer only at CommitWrite (once a frame, after the end-of-frame command); bytes the
// consumer has read become free for the producer only at CommitRead (after a played frame).
// A side that needs more than the other side has committed spins, then sleeps on a semaphore
// the other side's commit signals.
//
// Positions are absolute 32-bit counters (lap base + offset) that wrap modulo 2^32; the ring
// size divides 2^32, so the wrap needs no special case. The ring carries no framing: both
// sides must issue the same sequence of widths and alignment choices, and then make the same
// wrap decisions (a span that does not fit in the rest of a lap starts the next lap at 0).
#include <atomic>
#include <cstring>

#include "common/base/types.h"
#include "platform/os/semaphore.h"

namespace corvane {

inline constexpr u32 kRenderCommandRingSize = 0x100000;  // 1 MB
inline constexpr u32 kRenderCommandRingSpinCount = 10000;

// One side's read or write state; only its own side touches it.
struct RingCursor {
  u32 offset = 0;    // position inside the current lap
  u32 limit = 0;     // how far the side may go in this lap without waiting
  u32 lapBase = 0;   // absolute position of the lap's start
  u32 size = 0;      // the ring size
  u8* buffer = nullptr;
};

class RenderCommandRing {
 public:
  // size: a power of two from 64 up to 2^31 (tests use small rings); the library's ring is
  // kRenderCommandRingSize. The storage comes from the "Misc" category, 64-byte aligned.
  explicit RenderCommandRing(u32 size = kRenderCommandRingSize);
  ~RenderCommandRing();
  RenderCommandRing(const RenderCommandRing&) = delete;
  RenderCommandRing& operator=(const RenderCommandRing&) = delete;

  // Producer: one value at the write cursor; an 8-byte value starts on a multiple of 8 when
  // aligned is set. Waits while the consumer has not released room.
  void Put32(u32 value) { PutBytes(&value, 4, false); }
  void Put64(u64 value, bool aligned) { PutBytes(&value, 8, aligned); }
  // Consumer: the mirror of Put; waits while the producer has not committed the bytes.
  u32 Get32() {
    u32 v;
    GetBytes(&v, 4, false);
    return v;
  }
  u64 Get64(bool aligned) {
    u64 v;
    GetBytes(&v, 8, aligned);
    return v;
  }

  // Publishes everything put so far to the consumer.
  void CommitWrite();
  // Releases everything read so far to the producer.
  void CommitRead();

  // Consumer: committed bytes that the consumer has not read yet.
  bool HasCommittedBytes() const;
  // Drops every byte not yet read and puts both sides back to the initial state, with both
  // positions at startPosition (a multiple of the size; tests start near the 2^32 wrap). Only
  // while neither side is inside a Put, Get or commit (the library's unload).
  void Reset(u32 startPosition = 0);

  u32 Size() const { return size_; }
  // Absolute positions, for tests.
  u32 ProducerPosition() const { return producerPosition_.load(std::memory_order_acquire); }
  u32 ConsumerPosition() const { return consumerPosition_.load(std::memory_order_acquire); }
  bool HasBuffer() const { return buffer_ != nullptr; }

  // Producer and consumer span waits: on return [start, end) of the current lap belongs to
  // the caller's side (both may move to the next lap).
  void WaitForWrite(u32& start, u32& end);
  void WaitForRead(u32& start, u32& end);

 private:
  struct Side {
    RingCursor* cursor;
    std::atomic<u32>* otherPosition;
    std::atomic<u32>* waiting;
    std::atomic<u32>* otherWaiting;
    os::Semaphore* own;
    os::Semaphore* other;
    bool producer;
  };
  void Wait(const Side& side, u32& start, u32& end);
  u32 Limit(const Side& side, u32 otherPosition) const;
  void Commit(RingCursor& cursor, std::atomic<u32>& position, std::atomic<u32>& otherWaiting, os::Semaphore& other);
  void InitialState(u32 startPosition);

  void PutBytes(const void* value, u32 width, bool aligned) {
    RingCursor& c = producer_;
    u32 start = aligned ? (c.offset + (width - 1)) & ~(width - 1) : c.offset;
    u32 end = start + width;
    if (end > c.limit) WaitForWrite(start, end);
    c.offset = end;
    std::memcpy(c.buffer + start, value, width);
  }
  void GetBytes(void* value, u32 width, bool aligned) {
    RingCursor& c = consumer_;
    u32 start = aligned ? (c.offset + (width - 1)) & ~(width - 1) : c.offset;
    u32 end = start + width;
    if (end > c.limit) WaitForRead(start, end);
    c.offset = end;
    std::memcpy(value, c.buffer + start, width);
  }

  // Each group on a cache line of its own, so the two threads never write the same line.
  alignas(64) u8* buffer_ = nullptr;
  u32 size_ = 0;
  alignas(64) std::atomic<u32> consumerPosition_{0};
  alignas(64) std::atomic<u32> producerPosition_{0};
  alignas(64) RingCursor consumer_;
  alignas(64) RingCursor producer_;
  alignas(64) os::Semaphore producerSemaphore_{0};
  os::Semaphore consumerSemaphore_{0};
  std::atomic<u32> producerWaiting_{0};
  std::atomic<u32> consumerWaiting_{0};
  u32 spinCount_ = kRenderCommandRingSpinCount;
};

// The library's ring, made by the static initialisers (step 4) and kept until the image goes.
RenderCommandRing& GetRenderCommandRing();
void CreateRenderCommandRing();

}  // namespace corvane
