#pragma once
// Operating-system threads with a name, a stack size and a priority level.
#include <functional>
#include <memory>
#include <string>

#include "common/base/types.h"

namespace os {

// The five priority levels the runtime asks for. Inherit keeps what the thread was created with.
enum class ThreadPriority : i32 { Lowest = 0, BelowNormal = 1, Inherit = 2, Normal = 3, Highest = 4 };

// The relative priority (-2 .. +2, Windows style) a level maps to; Inherit maps to nothing and
// any level outside the table counts as Normal.
struct PriorityMapping {
  bool apply;
  i32 relative;
};
PriorityMapping MapPriority(i32 level);

// Id of the calling thread, as the OS knows it.
u32 CurrentThreadId();
// Id of this process, as the OS knows it.
u32 CurrentProcessId();

// Relative priority of the calling thread (-2 .. +2 as mapped from the OS nice value).
i32 CurrentThreadRelativePriority();

// Name of the calling thread as debuggers show it ("" when unknown).
std::string CurrentThreadName();

void SleepMilliseconds(u32 ms);

// Starts a detached thread running entry; nobody joins it. Returns 0, or the OS error number
// when the thread could not be created (entry is then not run).
int StartDetachedThread(std::function<void()> entry);
void YieldThread();

class Thread {
 public:
  using Entry = std::function<u32()>;

  Thread() = default;
  ~Thread();  // joins a thread that was started and not yet joined
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread: applies the priority level, sets the name (cut to what the OS keeps),
  // then runs entry. Returns false when the OS refuses the thread. stackSize 0: default.
  bool Start(Entry entry, const char* name, size_t stackSize, i32 priorityLevel);
  // Waits for the entry to return and gives its result.
  u32 Join();
  bool Joinable() const;
  u32 Id() const;  // OS id of the started thread (0 before it runs)

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace os
