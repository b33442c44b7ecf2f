/*
 * Flattens a network's task queue into plain records that hold no pointers into it, which `find`,
 * `count` and `describe` then read. A second, separate part maps function names to registry IDs by
 * searching the list that belongs to each kind of function.
 */
#include "tests/support/task_queue_recorder.h"

#include <cstring>

#include "kinet/krRegistry.h"

namespace kinettest {

void TaskQueueRecorder::record(const KR::Network* net) {
  // Clearing comes before the checks, so a null network or a missing queue leaves an empty record,
  // not the previous one.
  m_tasks.clear();
  const KR::TaskQueue* queue = net ? net->getTaskQueue() : nullptr;
  if (!queue || !queue->tasks()) return;
  for (u32 i = 0; i < queue->count(); ++i) {
    const KR::Task* t = queue->tasks()[i];
    // Null entries are skipped, so a recorded index can be lower than the queue index.
    if (!t) continue;
    RecordedTask r;
    r.id = t->m_taskID;
    r.owner = t->m_owningNodeID;
    r.flags[0] = t->m_external;
    r.flags[1] = t->m_flagB;
    r.flags[2] = t->m_flagC;
    r.flags[3] = t->m_passThroughCopy;
    for (u32 p = 0; p < t->m_numParams; ++p) {
      const KR::TaskParameter& src = t->params()[p];
      RecordedParam rp;
      rp.address = src.m_attribAddress;
      rp.flags = src.m_taskParamFlags;
      rp.lifespan = src.m_lifespan;
      rp.type = src.m_attribType;
      rp.linked = src.isLinked();
      // A link with a known producer stores that task's ID and leaves `bound` false. Otherwise,
      // even for a link without a task, `bound` tells whether the handle has data.
      if (rp.linked && src.linkedTask())
        rp.linkedTaskID = src.linkedTask()->m_taskID;
      else
        rp.bound = src.m_attribDataHandle.m_attribData != nullptr;
      r.params.push_back(rp);
    }
    m_tasks.push_back(std::move(r));
  }
}

// The pointer refers into the recorded list, so the next `record` invalidates it.
const RecordedTask* TaskQueueRecorder::find(u32 id, KR::NodeID owner) const {
  for (const RecordedTask& t : m_tasks)
    if (t.id == id && (owner == 0xFFFF || t.owner == owner)) return &t;
  return nullptr;
}

u32 TaskQueueRecorder::count(u32 id) const {
  u32 n = 0;
  for (const RecordedTask& t : m_tasks) n += t.id == id;
  return n;
}

// One parameter of node 3 with semantic 40, flags 32 and type 5 on task 12 reads `task 12 node 3
// params 1: [3/40 f32 t5]`.
std::string TaskQueueRecorder::describe() const {
  std::string s;
  for (const RecordedTask& t : m_tasks) {
    s += "task " + std::to_string(t.id) + " node " + std::to_string(t.owner) + " params " +
         std::to_string(t.params.size()) + ":";
    for (const RecordedParam& p : t.params)
      s += " [" + std::to_string(p.address.m_owningNodeID) + "/" + std::to_string(p.address.m_semantic) + " f" +
           std::to_string(p.flags) + " t" + std::to_string(p.type) + "]";
    s += "\n";
  }
  return s;
}

assetkit::network::FunctionResolver registryResolver() {
  using assetkit::network::FnKind;
  return [](FnKind kind, const std::string& name) -> u32 {
    const KR::Manager& m = KR::Manager::getInstance();
    u32 n = 0;
    // The switch picks a count and a name getter, so one search loop serves all kinds. A kind
    // without a case leaves n at 0, and the null getter is never called.
    const char* (KR::Manager::*nameOf)(u32) const = nullptr;
    switch (kind) {
      case FnKind::Queue: n = m.getNumQueueFns(); nameOf = &KR::Manager::getQueueFnName; break;
      case FnKind::OutputCP: n = m.getNumOutputCPFns(); nameOf = &KR::Manager::getOutputCPFnName; break;
      case FnKind::InitInstance: n = m.getNumInitInstanceFns(); nameOf = &KR::Manager::getInitInstanceFnName; break;
      case FnKind::DeleteInstance:
        n = m.getNumDeleteInstanceFns();
        nameOf = &KR::Manager::getDeleteInstanceFnName;
        break;
      case FnKind::UpdateConnections:
        n = m.getNumUpdateConnectionsFns();
        nameOf = &KR::Manager::getUpdateConnectionsFnName;
        break;
      case FnKind::FindGeneratingNode:
        n = m.getNumFindGeneratingNodeFns();
        nameOf = &KR::Manager::getFindGeneratingNodeFnName;
        break;
      case FnKind::HandleMessages:
        n = m.getNumHandleMessagesFns();
        nameOf = &KR::Manager::getHandleMessagesFnName;
        break;
    }
    // IDs count from 1 in registration order.
    for (u32 id = 1; id <= n; ++id) {
      const char* s = (m.*nameOf)(id);
      // If a name is registered twice, the lowest ID wins.
      if (s && name == s) return id;
    }
    // Zero means not found, as it is never a valid ID.
    return 0;
  };
}

}  // namespace kinettest
