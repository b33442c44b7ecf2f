#pragma once
// The library's entry and exit on this platform: the module path, the drain that runs before the
// library's objects die, and the self-unload that the interface's uninstall starts.
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

// The full path of the loaded module ("" before the entry ran).
std::string ModulePath();

// Stops the timer and waits for its thread, then waits for running HTTP transfers (at most
// ORSK_HTTP_TIMEOUT seconds), then joins every library thread, so none still runs the
// library's code. On a timer or request thread its own thread is neither waited for nor
// joined. Safe to run more than once. False when transfers still run (nothing is joined then).
bool DrainLibraryThreads();

// The unload clean-up: the drain, then the task manager with its tasks and every other
// process-wide object of the library go. When transfers still run after the wait, their
// objects are left alive rather than pulled from under them.
void UnloadLibrary();

// Starts the thread that unloads the library. On Linux that thread drains the library and
// records the request instead of unmapping the module. When that thread cannot start, the
// drain runs on the calling thread, which it never waits for.
void StartSelfUnload();
// Internal tests only: the self-unload thread "cannot start".
void SetFailSelfUnloadThreadForTesting(bool fail);
// How many self-unload requests were recorded.
u32 SelfUnloadRequestCount();

}  // namespace Nimbra::ORSK
