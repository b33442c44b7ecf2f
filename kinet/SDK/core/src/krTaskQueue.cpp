/*
 * Builds a network's list of tasks for an update and finds memory for their parameters. queueTask
 * finds or creates a task on its node's list and links the requesting parameter to it, while
 * appendTask gives a task its place in the array. resolveDependencies then walks the array once,
 * allocating outputs, replacing links with attribute handles and dropping copies that a shared
 * handle can replace. Producers must therefore stand before their consumers. Tasks and array live
 * in the network's temporary allocator, so allocateTaskArray has to run after a reset, before new
 * tasks are queued.
 */
#include "kinet/krTaskQueue.h"

#include <atomic>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetwork.h"
#include "kinet/krRegistry.h"

namespace KR {

namespace {

// One report per key for a process; a duplicate line on a race between workers is harmless.
template <u32 N>
struct OnceFlags {
  u32 words[(N + 31) / 32] = {};
  bool first(u32 key) {
    // Keys past the end share the last bit: with N = 4096, task 5000 uses bit 4095, so one report
    // there silences the others.
    if (key >= N) key = N - 1;
    std::atomic_ref<u32> w(words[key / 32]);
    const u32 bit = 1u << (key % 32);
    // fetch_or returns the word as it was before, so a zero bit means this call was the one that
    // set it.
    return (w.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
  }
};
OnceFlags<4096> g_refusedTaskIDs;
// The extra slot collects type numbers that are out of range.
OnceFlags<kMaxAttribTypes + 1> g_unallocatableTypes;

// An invalid node ID on either side acts as a wildcard.
bool targetsMatch(NodeID a, NodeID b) { return a == b || a == INVALID_NODE_ID || b == INVALID_NODE_ID; }

// Until resolveDependencies runs, the handle's attribute pointer really holds the producing Task,
// and TPARAM_FLAG_LINKED is what tells the two apart. Two parameters linked to one task count as
// two dependants.
void link(TaskParameter* param, Task* task) {
  if (!param) return;
  param->m_attribDataHandle = {reinterpret_cast<AttribData*>(task), 0, 0, 0};
  param->m_taskParamFlags |= TPARAM_FLAG_LINKED;
  ++task->m_numDependants;
}

}  // namespace

void TaskQueue::init(Network* net) {
  m_tasks = nullptr;
  m_count = 0;
  m_capacity = 0;
  m_initialCapacity = kInitialCapacity;
  m_remaining = 0;
  m_network = net;
  m_numElided = 0;
  m_epoch = 1;
}

// A list stamped with an older epoch points at tasks of an earlier round, whose temporary memory
// may be gone. It is emptied on first access, which saves visiting every node bin when a round
// starts.
Task*& TaskQueue::taskList(NodeBin* bin) {
  if (bin->m_taskListEpoch != m_epoch) {
    bin->m_queuedTasks = nullptr;
    bin->m_taskListEpoch = m_epoch;
  }
  return bin->m_queuedTasks;
}

bool TaskQueue::allocateTaskArray() {
  ++m_epoch;
  m_count = 0;
  m_remaining = 0;
  m_numElided = 0;
  m_tasks = static_cast<Task**>(m_network->getTempAllocator()->memAlloc(sizeof(Task*) * m_initialCapacity, 16));
  m_capacity = m_tasks ? m_initialCapacity : 0;
  return m_tasks != nullptr;
}

bool TaskQueue::appendTask(Task* task) {
  // Also covers a queue without an array: capacity 0 grows to kInitialCapacity, and after that the
  // size doubles.
  if (m_count == m_capacity) {
    const u32 grown = m_capacity ? 2 * m_capacity : kInitialCapacity;
    auto** fresh = static_cast<Task**>(m_network->getTempAllocator()->memAlloc(sizeof(Task*) * grown, 16));
    if (!fresh) return false;
    // The old array stays in the temporary allocator until the next reset.
    if (m_count) std::memcpy(fresh, m_tasks, sizeof(Task*) * m_count);
    m_tasks = fresh;
    m_capacity = grown;
  }
  m_tasks[m_count++] = task;
  return true;
}

Task* TaskQueue::createTask(u32 taskID, NodeID node, u32 numParams, bool external, u8 flagB, u8 flagC) {
  NodeBin* bin = m_network->getNodeBin(node);
  KNP::MemoryAllocator* temp = m_network->getTempAllocator();
  if (!bin || !temp) return nullptr;
  const u64 size = Task::blockSize(numParams);
  auto* task = static_cast<Task*>(temp->memAlloc(size, 16));
  if (!task) return nullptr;
  // Zeroing leaves the parameters without flags and with null handles, which resolveDependencies
  // reads as not linked and not yet allocated.
  std::memset(static_cast<void*>(task), 0, size);
  task->m_allocator = temp;
  task->m_numParams = numParams;
  task->m_taskID = taskID;
  task->m_external = external ? 1 : 0;
  task->m_flagB = flagB;
  task->m_flagC = flagC;
  task->m_owningNodeID = node;
  // The task joins its node's list here, so later requests can find it, but it is not in m_tasks
  // until appendTask is called.
  Task*& head = taskList(bin);
  task->m_nextInNode = head;
  head = task;
  return task;
}

// Returns a task only when it is new and its parameters still have to be filled in. Null covers
// both an existing task, to which the parameter is now linked, and a failure, where the parameter
// stays unlinked.
Task* TaskQueue::queueTask(u32 taskID, NodeID node, u32 numParams, TaskParameter* requestingParam, bool external,
                           u8 flagB, u8 flagC, bool passThroughCopy) {
  NodeBin* bin = m_network->getNodeBin(node);
  if (!bin) return nullptr;
  for (Task* t = taskList(bin); t; t = t->m_nextInNode)
    if (t->m_taskID == taskID) {
      link(requestingParam, t);
      return nullptr;
    }
  // A task ID without a function must not run; refusing it here leaves the input empty.
  if (!getTaskTableFunction(taskID)) {
    if (g_refusedTaskIDs.first(taskID))
      KNP::debugMessagef(__FILE__, __LINE__, "task %u has no registered function and is not queued", taskID);
    return nullptr;
  }
  Task* task = createTask(taskID, node, numParams, external, flagB, flagC);
  if (!task) return nullptr;
  task->m_passThroughCopy = passThroughCopy ? 1 : 0;
  link(requestingParam, task);
  return task;
}

// Reserves raw memory for an output and marks it as not created; the value itself is built later
// by the task. Lifespan 0 selects the temporary allocator, anything longer the persistent one. On
// failure the parameter is left as it was.
bool TaskQueue::allocateOutput(TaskParameter& param, AttribData** freeLists) {
  const Manager& m = Manager::getInstance();
  const u16 type = param.m_attribType;
  AttribMemReqsFn memReqs =
      type < kMaxAttribTypes && type <= m.getHighestAttribType() ? m.getAttribMemoryRequirementsFn(type) : nullptr;
  if (!memReqs) {
    if (g_unallocatableTypes.first(type < kMaxAttribTypes ? type : kMaxAttribTypes))
      KNP::debugMessagef(__FILE__, __LINE__, "attribute type %u has no memory requirements; its outputs stay empty",
                         type);
    return false;
  }
  AttribMemoryRequirements reqs{};
  memReqs(reqs, m_network->getNetworkDef());
  const u32 alignment = reqs.alignment < 16 ? 16 : reqs.alignment;
  KNP::MemoryAllocator* allocator =
      param.m_lifespan == 0 ? m_network->getTempAllocator() : m_network->getPersistentAllocator();
  AttribData* a = nullptr;
  if (param.m_lifespan == 0 && freeLists && type < kNumAttribTypeSlots && freeLists[type]) {
    a = freeLists[type];
    // While a block waits on a free list, its m_allocator field holds the next block, so the real
    // allocator is written back below.
    freeLists[type] = reinterpret_cast<AttribData*>(a->m_allocator);
  } else {
    a = static_cast<AttribData*>(allocator->memAlloc(reqs.size, alignment));
    if (!a) return false;
  }
  a->m_allocator = allocator;
  a->setRefCountAndType(0, type);
  a->m_unused = kAttribNotCreatedMark;
  param.m_attribDataHandle = {a, reqs.size, alignment, 0};
  param.m_taskParamFlags |= TPARAM_FLAG_NEEDS_CREATE;
  return true;
}

void TaskQueue::bindLinked(TaskParameter& param, bool decrementProducer) {
  Task* producer = param.linkedTask();
  // The link is cleared first, so an input without a matching output ends up empty rather than
  // pointing at a Task.
  param.m_attribDataHandle = {};
  param.m_taskParamFlags &= ~u32(TPARAM_FLAG_LINKED);
  if (!producer) return;
  TaskParameter* outs = producer->params();
  for (u32 i = 0; i < producer->m_numParams; ++i) {
    const TaskParameter& o = outs[i];
    if (!(o.m_taskParamFlags & TPARAM_FLAG_OUTPUT) || o.m_attribAddress.m_semantic != param.m_attribAddress.m_semantic ||
        !targetsMatch(o.m_attribAddress.m_targetNodeID, param.m_attribAddress.m_targetNodeID))
      continue;
    // The first matching output wins. Its handle must already be set, which is why the producer
    // has to be resolved earlier.
    param.m_attribDataHandle = o.m_attribDataHandle;
    break;
  }
  (void)decrementProducer;
}

void TaskQueue::resolveDependencies() {
  AttribData* freeLists[kNumAttribTypeSlots] = {};
  KNP::MemoryAllocator* temp = m_network->getTempAllocator();
  u32 write = 0;
  m_numElided = 0;
  // Kept tasks are moved down in place; write never passes read, so no unread entry is
  // overwritten.
  for (u32 read = 0; read < m_count; ++read) {
    Task* task = m_tasks[read];
    TaskParameter* params = task->params();
    if (task->m_passThroughCopy && task->m_numParams >= 2) {
      TaskParameter& in = params[0];
      TaskParameter& out = params[1];
      // The producer keeps its dependants: its outputs are not recycled this frame.
      if (in.isLinked()) bindLinked(in, false);
      const AttribData* source = in.m_attribDataHandle.m_attribData;
      bool keep = false;
      // A real copy is needed only when a temporary source must outlive the frame. Otherwise the
      // output shares the source's handle and the task is dropped.
      if (source && source->m_allocator == temp && out.m_lifespan > 0) {
        keep = allocateOutput(out, nullptr);
      } else {
        out.m_attribDataHandle = in.m_attribDataHandle;
        // Without this flag the recycling step below passes over the shared attribute, which
        // belongs to another task.
        out.m_taskParamFlags &= ~u32(TPARAM_FLAG_NEEDS_CREATE);
      }
      if (out.m_lifespan > 0 && out.m_attribDataHandle.m_attribData)
        NodeBin::addAttrib(m_network, out.m_attribAddress, out.m_attribDataHandle, out.m_lifespan);
      if (keep)
        m_tasks[write++] = task;
      else
        ++m_numElided;
      continue;
    }
    // Outputs are allocated before the inputs are bound and released, so a task cannot be given
    // the memory of its own input as output.
    for (u32 i = 0; i < task->m_numParams; ++i) {
      TaskParameter& p = params[i];
      if ((p.m_taskParamFlags & TPARAM_FLAG_OUTPUT) && !p.m_attribDataHandle.m_attribData) {
        if (allocateOutput(p, freeLists) && p.m_lifespan > 0)
          NodeBin::addAttrib(m_network, p.m_attribAddress, p.m_attribDataHandle, p.m_lifespan);
      }
    }
    for (u32 i = 0; i < task->m_numParams; ++i) {
      TaskParameter& p = params[i];
      if ((p.m_taskParamFlags & TPARAM_FLAG_OUTPUT_CP) && !p.m_attribDataHandle.m_attribData) {
        // Slots outlive the frame, so their attributes come from the persistent allocator: a
        // slot never points into temporary memory that the next update resets.
        const u16 lifespan = p.m_lifespan;
        // A lifespan of 0 is raised to 1 just for the call, to select the persistent allocator,
        // and is put back afterwards.
        p.m_lifespan = lifespan ? lifespan : 1;
        const bool ok = allocateOutput(p, nullptr);
        p.m_lifespan = lifespan;
        NodeBin* bin = m_network->getNodeBin(p.m_attribAddress.m_owningNodeID);
        const u16 pin = p.m_attribAddress.m_targetNodeID;
        if (ok && bin && pin < bin->m_numOutputCPs) {
          OutputCPSlot& slot = bin->m_outputCPs[pin];
          AttribData* old = slot.m_attribDataHandle.m_attribData;
          // The new attribute gains its reference before the slot's old one is released.
          attribAddRef(p.m_attribDataHandle.m_attribData);
          slot.m_attribDataHandle = p.m_attribDataHandle;
          slot.m_lastUpdateFrame = VALID_FOREVER;
          attribRelease(old);
        }
      }
    }
    for (u32 i = 0; i < task->m_numParams; ++i) {
      TaskParameter& p = params[i];
      if (!p.isLinked()) continue;
      Task* producer = p.linkedTask();
      bindLinked(p, true);
      // Once the last dependant is bound, the producer's temporary outputs can serve later tasks
      // of the same attribute type. This sharing relies on tasks running in array order, as a
      // later task may write where an earlier one still reads.
      if (producer && producer->m_numDependants && --producer->m_numDependants == 0) {
        TaskParameter* outs = producer->params();
        for (u32 k = 0; k < producer->m_numParams; ++k) {
          TaskParameter& o = outs[k];
          AttribData* a = o.m_attribDataHandle.m_attribData;
          if ((o.m_taskParamFlags & (TPARAM_FLAG_OUTPUT | TPARAM_FLAG_NEEDS_CREATE)) ==
                  (TPARAM_FLAG_OUTPUT | TPARAM_FLAG_NEEDS_CREATE) &&
              o.m_lifespan == 0 && a && a->m_allocator == temp && o.m_attribType < kNumAttribTypeSlots) {
            a->m_allocator = reinterpret_cast<KNP::MemoryAllocator*>(freeLists[o.m_attribType]);
            freeLists[o.m_attribType] = a;
          }
        }
      }
    }
    m_tasks[write++] = task;
  }
  m_count = write;
  m_remaining = write;
  // The next array starts with room for as many tasks as were kept here.
  if (write > m_initialCapacity) m_initialCapacity = write;
}

bool TaskQueue::finishIfComplete() {
  if (m_remaining > 0) return false;
  m_count = 0;
  return true;
}

// Frees nothing, as the array belongs to the temporary allocator. The learned initial capacity and
// the epoch are kept.
void TaskQueue::clearTaskArray() {
  m_tasks = nullptr;
  m_capacity = 0;
  m_count = 0;
  m_remaining = 0;
}

}  // namespace KR
