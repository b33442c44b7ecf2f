#pragma once
// TaskQueue: the frame's tasks of one network instance, queued producers before consumers and
// resolved into run order. All queue memory comes from the network's allocators: tasks, arrays
// and temporary attributes from the temporary (per-frame) one, attributes with a lifespan from
// the persistent one.
#include "kinet/krTask.h"

namespace KR {

class TaskQueue {
 public:
  static constexpr u32 kInitialCapacity = 8;
  static constexpr u32 kNumAttribTypeSlots = 256;

  void init(Network* net);
  // Start of an update: a fresh array of initialCapacity entries. Count and remaining go back to
  // 0, so an update that never finished is dropped with its temporary memory.
  bool allocateTaskArray();
  // Appends; the array doubles in the temporary allocator when full. False when memory runs out.
  bool appendTask(Task* task);
  // Allocates and fills a task and pushes it on the front of the node's task list; no search,
  // not appended. Null when memory runs out.
  Task* createTask(u32 taskID, NodeID node, u32 numParams, bool external, u8 flagB, u8 flagC);
  // Links `requestingParam` to the node's task of this ID when there is one (returns null), or
  // creates the task, links the parameter to it and returns it for the caller to append. A task
  // ID without a registered function is refused: null, the parameter stays empty (logged once).
  Task* queueTask(u32 taskID, NodeID node, u32 numParams, TaskParameter* requestingParam, bool external = false,
                  u8 flagB = 1, u8 flagC = 0, bool passThroughCopy = false);
  void resolveDependencies();
  bool finishIfComplete();
  void clearTaskArray();

  Task** tasks() const { return m_tasks; }
  u32 count() const { return m_count; }
  u32 capacity() const { return m_capacity; }
  u32 initialCapacity() const { return m_initialCapacity; }
  u32 remaining() const { return m_remaining; }
  void decrementRemaining() {
    if (m_remaining) --m_remaining;
  }
  Network* network() const { return m_network; }
  // Tasks dropped by pass-through elision in the last resolution (statistics).
  u32 numElided() const { return m_numElided; }

  // Test access: sets count and remaining as a dispatcher would see them.
  void setCountsForTest(u32 count, u32 remaining) {
    m_count = count;
    m_remaining = remaining;
  }

 private:
  // Memory of an output during resolution: lifespan 0 from the type's free list or the temporary
  // allocator, otherwise from the persistent one. False when the type has no memory function
  // (logged once per type) or memory runs out; the handle then stays empty.
  bool allocateOutput(TaskParameter& param, AttribData** freeLists);
  void bindLinked(TaskParameter& param, bool decrementProducer);
  Task*& taskList(NodeBin* bin);

  Task** m_tasks;
  u32 m_count;
  u32 m_capacity;
  u32 m_initialCapacity;
  u32 m_remaining;
  Network* m_network;
  u32 m_numElided;
  u32 m_epoch;
};

}  // namespace KR
