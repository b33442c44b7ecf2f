#pragma once
// The library's three log functions and the main-thread rule they follow.
// Callbacks run only on the main thread (the thread that loaded the library).
#include "common/base/types.h"

namespace corvane {

using LogCallback = void (*)(const char* text);

// Id of the main thread; recorded by the library's static initialisers.
u32 MainThreadId();
void SetMainThreadId(u32 id);
bool IsMainThread();

// Warnings of the animation manager (slot 1), the general error log (slot 2) and the cloth
// system's error log (slot 3).
void ManagedLog0(const char* text);
void ManagedLog1(const char* text);
void ManagedLog2(const char* text);

// Hands log text written off the main thread to the slots, in order; runs on the main thread.
void FlushQueuedLogs();

// Slots are numbered 1 to 5; a null callback resets a slot to the function that does nothing.
void SetLogSlot(int slot, LogCallback callback);

}  // namespace corvane
