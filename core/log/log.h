#pragma once
// The library's three log functions and the main-thread rule they follow.
// Callbacks run only on the main thread (the thread that loaded the library). Text logged on
// another thread waits in a bounded queue (kLogQueueCapacity entries; on overflow the oldest
// are dropped and counted) until the next log call on the main thread, or FlushQueuedLogs,
// hands it to its slot, in order.
#include <atomic>

#include "common/base/types.h"

namespace corvane {

using LogCallback = void (*)(const char* text);

inline constexpr size_t kLogQueueCapacity = 256;

namespace detail {
inline constinit std::atomic<u32> gMainThreadId{0};
}  // namespace detail

// Id of the main thread; recorded by the library's static initialisers. Read on every job
// call, so it is inline.
inline u32 MainThreadId() { return detail::gMainThreadId.load(std::memory_order_relaxed); }
void SetMainThreadId(u32 id);
// True on the main thread. The first call makes sure the update scheduler exists.
bool IsMainThread();

// Warnings of the animation manager (slot 1), the general error log (slot 2) and the cloth
// system's error log (slot 3). The text is only borrowed for the call.
void ManagedLog0(const char* text);
void ManagedLog1(const char* text);
void ManagedLog2(const char* text);

// Hands log text written off the main thread to the slots, in order; does nothing elsewhere.
void FlushQueuedLogs();

// Texts waiting in the queue, and texts dropped because it was full.
size_t QueuedLogCount();
u64 DroppedLogCount();

// Slots are numbered 1 to 5; a null callback resets a slot to the function that does nothing.
void SetLogSlot(int slot, LogCallback callback);

}  // namespace corvane
