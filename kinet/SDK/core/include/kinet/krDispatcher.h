#pragma once
// The dispatcher runs a network's resolved tasks through the global task table, timing them for
// the debug interface when it asks. The table is filled once at start-up (registerCoreTasks) on
// the main thread and only read afterwards.
#include "kinet/krTask.h"

namespace KR {

class TaskQueue;
class NetworkDebugInterface;

// Milliseconds between start and stop from the high-resolution counter. The counter frequency
// is read once into a global; start-up reads it first (ProfilingTimer::readFrequency).
struct ProfilingTimer {
  f32 m_elapsedMs;
  u64 m_startCount;
  u64 m_endCount;
  u8 m_enabled;

  static void readFrequency();
  static u64 frequency();
  static f32 ticksToMs(u64 ticks);
  void start();
  // Adds the interval to the accumulated time and returns the interval.
  f32 stop();
};

// What the dispatcher passes to tasks of one node (or of every retarget node) when enabled.
struct DebugDrawContext {
  u8 m_enabled;
  NodeID m_nodeID;
};

enum ExecuteResult : u32 {
  EXECUTE_RESULT_COMPLETE = 0,
  EXECUTE_RESULT_IN_PROGRESS = 1,
  EXECUTE_RESULT_QUEUING = 2,  // the network's status after queuing, before any execute
  EXECUTE_RESULT_EXTERNAL_TASK = 3,
};

class Dispatcher {
 public:
  // Virtual slots in this order.
  virtual ~Dispatcher() = default;
  virtual void destroy() = 0;
  virtual u32 execute(TaskQueue* queue, Task** externalTask, void* debugDrawContext) = 0;
  virtual NodeBinEntry* getAttribData(const AttribAddress& address) = 0;
  virtual bool registerTask(TaskFn fn, const char* name, u32 taskID) = 0;
  virtual TaskFn getTaskFunction(const Task* task) const = 0;
  virtual const char* getTaskName(u32 taskID) const = 0;
};

class DispatcherBasic final : public Dispatcher {
 public:
  static constexpr u32 kInitialTableSize = 256;

  // Allocates through the memory callbacks and adds to the byte total; the first one also makes
  // the global task table. Null when memory runs out.
  static DispatcherBasic* create();

  void destroy() override;
  u32 execute(TaskQueue* queue, Task** externalTask, void* debugDrawContext) override;
  NodeBinEntry* getAttribData(const AttribAddress& address) override;
  bool registerTask(TaskFn fn, const char* name, u32 taskID) override;
  TaskFn getTaskFunction(const Task* task) const override;
  const char* getTaskName(u32 taskID) const override;

  // The network copies its queue and allocators here at the start of every update.
  void setTaskQueue(TaskQueue* queue) { m_taskQueue = queue; }
  TaskQueue* getTaskQueue() const { return m_taskQueue; }
  void setDebugInterface(NetworkDebugInterface* debug) { m_debugInterface = debug; }
  NetworkDebugInterface* getDebugInterface() const { return m_debugInterface; }
  void setAllocators(KNP::MemoryAllocator* temp, KNP::MemoryAllocator* persistent) {
    m_tempAllocator = temp;
    m_persistentAllocator = persistent;
  }
  KNP::MemoryAllocator* getTempAllocator() const { return m_tempAllocator; }
  KNP::MemoryAllocator* getPersistentAllocator() const { return m_persistentAllocator; }

 private:
  DispatcherBasic() = default;
  ~DispatcherBasic() override = default;

  TaskQueue* m_taskQueue = nullptr;
  NetworkDebugInterface* m_debugInterface = nullptr;
  KNP::MemoryAllocator* m_tempAllocator = nullptr;
  KNP::MemoryAllocator* m_persistentAllocator = nullptr;
};

// The global task table (size and the two arrays), created with the first dispatcher.
u32 getTaskTableSize();
TaskFn getTaskTableFunction(u32 taskID);
const char* getTaskTableName(u32 taskID);
// Frees the table (library unload and tests); the next dispatcher creates it again.
void destroyTaskTable();

// Fills the registry's per-semantic reference tasks and the task table.
bool registerCoreTasks(Dispatcher* dispatcher);
// Tasks of the table written by the runtime core itself (the others wait for their providers).
bool isCoreTaskWritten(u32 taskID);
// Who provides a waiting task, by its name.
const char* getWaitingTaskProvider(const char* taskName);

}  // namespace KR
