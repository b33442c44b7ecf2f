#pragma once
// The threads the library starts for its own work: one per HTTP request and the timer thread.
// None is detached. A thread that has ended is joined when the next one starts, and the unload
// joins all of them once they have reported their work done, so no thread still runs the
// library's code (its last instructions after that report) when the library is freed or its
// image unmapped.
#include <functional>

namespace Nimbra::ORSK {

// Starts entry on a library thread. 0, or the OS error number when the thread could not be
// created (entry is then not run).
int StartLibraryThread(std::function<void()> entry);

// True on a thread started by StartLibraryThread.
bool OnLibraryThread();

// Joins every library thread but the calling one. Only for the unload, once every thread has
// reported its work done: each join then waits for a thread's last instructions at most. The
// calling thread, when it is a library thread, is detached instead: nothing waits for itself.
void JoinLibraryThreads();

// Called by the library's entry, whose unload drains and joins the threads. Without it (the
// internal libraries linked into a program) the process's end joins those that have ended.
void SetThreadsJoinedByUnload();

// Library threads started and not yet joined.
int LibraryThreadCountForTesting();

}  // namespace Nimbra::ORSK
