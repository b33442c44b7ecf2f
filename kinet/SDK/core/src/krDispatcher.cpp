/*
 * Runs the tasks of a queue through one global table that maps task IDs to functions and names.
 * create makes the first table, registerTask fills it and enlarges it when an ID lies past the
 * end, and execute looks up the function of each task and calls it with the task's parameters.
 * Dispatchers share the table, so a registration through one is seen by the others. The profiling
 * timer supplies the durations that execute passes to the debug interface.
 */
#include "kinet/krDispatcher.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/teardown.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDebugInterface.h"
#include "platform/os/clock.h"

namespace KR {

// --- profiling timer ---

namespace {
// Written on first use; start-up reads it first, so workers only read it afterwards.
std::atomic<u64> g_counterFrequency{0};
}  // namespace

void ProfilingTimer::readFrequency() {
  if (g_counterFrequency.load(std::memory_order_acquire) == 0)
    g_counterFrequency.store(os::CounterFrequency(), std::memory_order_release);
}
u64 ProfilingTimer::frequency() {
  readFrequency();
  return g_counterFrequency.load(std::memory_order_acquire);
}
f32 ProfilingTimer::ticksToMs(u64 ticks) {
  // At 10,000,000 counts per second, 5,000 ticks give 0.5 ms. A frequency of zero yields 0 instead
  // of a division by zero.
  const u64 f = frequency();
  return f ? f32(f64(ticks) * 1000.0 / f64(f)) : 0.0f;
}
void ProfilingTimer::start() { m_startCount = os::ReadCounter(); }
f32 ProfilingTimer::stop() {
  m_endCount = os::ReadCounter();
  // An end count below the start count is taken as no time, since the unsigned difference would
  // wrap to a huge value.
  const f32 ms = ticksToMs(m_endCount >= m_startCount ? m_endCount - m_startCount : 0);
  m_elapsedMs += ms;
  return ms;
}

// --- the global task table ---

namespace {
struct TaskTable {
  u32 size;
  TaskFn* fns;
  const char** names;
};
TaskTable g_table{0, nullptr, nullptr};

// The new size must exceed the current one, because the old entries are copied whole. Both arrays
// are obtained before g_table changes, so a failed allocation leaves the old table usable.
bool growTable(u32 size) {
  auto* fns = static_cast<TaskFn*>(KNP::Memory::allocCounted(sizeof(TaskFn) * size, 16));
  auto* names = static_cast<const char**>(KNP::Memory::allocCounted(sizeof(const char*) * size, 16));
  if (!fns || !names) {
    KNP::Memory::freeCounted(fns);
    KNP::Memory::freeCounted(names);
    return false;
  }
  std::memset(fns, 0, sizeof(TaskFn) * size);
  std::memset(names, 0, sizeof(const char*) * size);
  if (g_table.size) {
    std::memcpy(fns, g_table.fns, sizeof(TaskFn) * g_table.size);
    std::memcpy(names, g_table.names, sizeof(const char*) * g_table.size);
  }
  // The first table registers its own clean-up, so the library's unload frees it.
  if (!g_table.fns) base::AtTeardown(&destroyTaskTable);
  KNP::Memory::freeCounted(g_table.fns);
  KNP::Memory::freeCounted(g_table.names);
  g_table = {size, fns, names};
  return true;
}
}  // namespace

u32 getTaskTableSize() { return g_table.size; }
TaskFn getTaskTableFunction(u32 taskID) { return taskID < g_table.size ? g_table.fns[taskID] : nullptr; }
const char* getTaskTableName(u32 taskID) { return taskID < g_table.size ? g_table.names[taskID] : nullptr; }
void destroyTaskTable() {
  KNP::Memory::freeCounted(g_table.fns);
  KNP::Memory::freeCounted(g_table.names);
  g_table = {0, nullptr, nullptr};
}

// --- dispatcher ---

DispatcherBasic* DispatcherBasic::create() {
  ProfilingTimer::readFrequency();
  if (!g_table.size && !growTable(kInitialTableSize)) return nullptr;
  void* mem = KNP::Memory::allocCounted(sizeof(DispatcherBasic), alignof(DispatcherBasic));
  if (!mem) return nullptr;
  return new (mem) DispatcherBasic();
}

void DispatcherBasic::destroy() {
  this->~DispatcherBasic();
  KNP::Memory::freeCounted(this);
}

bool DispatcherBasic::registerTask(TaskFn fn, const char* name, u32 taskID) {
  // Grows to exactly taskID + 1: ID 300 in a table of 256 makes 301 entries, with the unregistered
  // ones null. Registering an ID again replaces its entry.
  if (taskID >= g_table.size && !growTable(taskID + 1)) return false;
  g_table.fns[taskID] = fn;
  g_table.names[taskID] = name;
  return true;
}

TaskFn DispatcherBasic::getTaskFunction(const Task* task) const { return getTaskTableFunction(task->m_taskID); }
const char* DispatcherBasic::getTaskName(u32 taskID) const { return getTaskTableName(taskID); }

NodeBinEntry* DispatcherBasic::getAttribData(const AttribAddress& address) {
  // The lookup goes through the queue that execute was last given.
  if (!m_taskQueue || !m_taskQueue->network()) return nullptr;
  const NodeBin* bin = m_taskQueue->network()->getNodeBin(address.m_owningNodeID);
  return NodeBinFindEntry(bin, address.m_semantic, address.m_targetNodeID, address.m_validFrame,
                          address.m_animSetIndex);
}

u32 DispatcherBasic::execute(TaskQueue* queue, Task** externalTask, void* debugDrawContext) {
  m_taskQueue = queue;
  ProfilingTimer::readFrequency();
  const auto* draw = static_cast<const DebugDrawContext*>(debugDrawContext);
  Network* net = queue->network();
  const NetworkDef* def = net ? net->getNetworkDef() : nullptr;
  NetworkDebugInterface* debug = m_debugInterface;
  while (queue->remaining() != 0) {
    // Tasks run in array order: with a count of 5 and 3 remaining, index 2 is next.
    Task* task = queue->tasks()[queue->count() - queue->remaining()];
    if (task->m_external) {
      // The remaining count is not lowered for an external task, so it is still the current task
      // when the caller receives it.
      if (externalTask) *externalTask = task;
      return EXECUTE_RESULT_EXTERNAL_TASK;
    }
    const bool timing = debug && debug->has(DEBUG_OUTPUT_TIMINGS);
    const bool tracking = debug && debug->has(DEBUG_OUTPUT_SCALARS);
    ProfilingTimer timer{};
    if (timing) timer.start();
    if (tracking) debug->setCurrentNodeID(task->m_owningNodeID);
    // A null entry counts as done: nothing may run in its place.
    if (TaskFn fn = getTaskFunction(task)) {
      void* context = nullptr;
      if (draw && draw->m_enabled) {
        const NodeDef* node = def ? def->getNodeDef(task->m_owningNodeID) : nullptr;
        // The drawing context reaches only tasks of the selected node and of retarget nodes; the
        // rest get null.
        if (task->m_owningNodeID == draw->m_nodeID || (node && node->getNodeTypeID() == NODE_TYPE_RETARGET))
          context = debugDrawContext;
      }
      TaskParameters params{task->params(), task->m_numParams, this, context};
      fn(&params);
    }
    queue->decrementRemaining();
    if (timing) debug->addTiming(task->m_owningNodeID, 0, timer.stop());
    if (tracking) debug->setCurrentNodeID(INVALID_NODE_ID);
  }
  return queue->finishIfComplete() ? EXECUTE_RESULT_COMPLETE : EXECUTE_RESULT_IN_PROGRESS;
}

}  // namespace KR
