/*
 * Passes debug data from one network instance on to a list of clients. The reporting methods test
 * their category bit first and then call every client in the list with the instance ID and current
 * frame number. Value logs also depend on the innermost entry of a scope stack, and task reports
 * on the task ID remembered between beginTask() and endTask(). setClient() has to come before
 * scopes can be pushed, and term() releases the tables it allocated.
 */
#include "kinet/krNetworkDebugInterface.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetwork.h"
#include "kinet/krRegistry.h"
#include "platform/comms/debug_client.h"

namespace KR {

// --- client list ---

DebugClientList* getDebugClientList() {
  static DebugClientList s_list;
  return &s_list;
}

bool DebugClientList::add(comms::DebugClient* client) {
  // Duplicates are accepted: a client added twice is called twice per event and needs two remove()
  // calls.
  if (!client || m_numClients >= kMaxClients) return false;
  m_clients[m_numClients++] = client;
  return true;
}
bool DebugClientList::remove(comms::DebugClient* client) {
  for (u32 i = 0; i < m_numClients; ++i)
    if (m_clients[i] == client) {
      // Closes the gap so that the clients stay contiguous and in order: removing B from {A, B, C}
      // moves C to slot 1 and leaves a count of 2.
      for (u32 k = i + 1; k < m_numClients; ++k) m_clients[k - 1] = m_clients[k];
      --m_numClients;
      return true;
    }
  return false;
}
void DebugClientList::notifyAll() {
  for (u32 i = 0; i < m_numClients; ++i) m_clients[i]->notify();
}

namespace {
struct Category {
  const char* name;
  u32 flag;
};
// A category index is a row of this table, not a bit position; the two lookups below answer null
// or 0 past the end.
constexpr Category kCategories[kNumDebugOutputCategories] = {
    {"Task Queuing", DEBUG_OUTPUT_TASK_QUEUING},
    {"Task Execution", DEBUG_OUTPUT_TIMINGS},
    {"Emitted Control Params", DEBUG_OUTPUT_NODE_VALUES},
    {"Update Request Emitter Nodes", DEBUG_OUTPUT_MESSAGES},
    {"Attrib Data Lifespans", DEBUG_OUTPUT_ATTRIB_LIFESPANS},
    {"Connections", DEBUG_OUTPUT_SCALARS},
};
}  // namespace

const char* getDebugOutputCategoryName(u32 index) {
  return index < kNumDebugOutputCategories ? kCategories[index].name : nullptr;
}
u32 getDebugOutputCategoryFlag(u32 index) { return index < kNumDebugOutputCategories ? kCategories[index].flag : 0; }

// --- interface ---

void NetworkDebugInterface::init() {
  // Resets fields but frees nothing, so the string tables of a live interface have to be released
  // first, as term() does.
  m_clients = nullptr;
  m_instanceID = 0;
  m_network = nullptr;
  m_outputFlags = 0;
  m_numTimings = 0;
  m_numScopes = 0;
  m_scopeStrings = nullptr;
  m_numScopeStrings = 0;
  m_valueStrings = nullptr;
  m_numValueStrings = 0;
  m_currentTaskID = 0xFFFFFFFF;
  m_currentNodeID = INVALID_NODE_ID;
  m_drawNodeFilter = INVALID_NODE_ID;
}

void NetworkDebugInterface::setClient(u32 instanceID, Network* net, DebugClientList* clients) {
  // Frees the old string tables before new ones replace them. term() also runs init(), so output
  // flags, timings and the draw filter fall back to their defaults and must be set again after a
  // change of clients.
  if (m_clients) term();
  m_instanceID = instanceID;
  m_network = net;
  m_clients = clients;
  m_numScopes = 0;
  m_scopeStrings = static_cast<const char**>(KNP::Memory::allocCounted(sizeof(char*) * kMaxScopeStrings, 16));
  m_valueStrings = static_cast<const char**>(KNP::Memory::allocCounted(sizeof(char*) * kMaxScopeStrings, 16));
  m_numScopeStrings = m_numValueStrings = 0;
}

void NetworkDebugInterface::term() {
  if (m_clients) {
    KNP::Memory::freeCounted(m_scopeStrings);
    KNP::Memory::freeCounted(m_valueStrings);
  }
  init();
}

u32 NetworkDebugInterface::frame() const { return m_network ? m_network->getCurrentFrameNo() : 0; }

bool NetworkDebugInterface::addTiming(NodeID node, u32 kind, f32 ms) {
  // Times for the same node and kind are summed: 0.2 ms and then 0.3 ms give one entry of 0.5 ms.
  // A full table therefore still accepts known pairs and returns false just for a new one.
  for (u32 i = 0; i < m_numTimings; ++i)
    if (m_timings[i].m_nodeID == node && m_timings[i].m_kind == kind) {
      m_timings[i].m_ms += ms;
      return true;
    }
  if (m_numTimings >= kMaxTimings) return false;
  m_timings[m_numTimings++] = {node, kind, ms};
  return true;
}

void NetworkDebugInterface::reportTask(const Task* task, Dispatcher* dispatcher) {
  if (!has(DEBUG_OUTPUT_TASK_QUEUING) || !task) return;
  beginTask(task->m_taskID, dispatcher ? dispatcher->getTaskName(task->m_taskID) : nullptr, task->m_owningNodeID);
  for (u32 i = 0; i < task->m_numParams; ++i) taskParameter(task->params()[i]);
  endTask();
}

void NetworkDebugInterface::beginTask(u32 taskID, const char* taskName, NodeID owningNode) {
  if (!has(DEBUG_OUTPUT_TASK_QUEUING)) return;
  // Remembered because taskParameter() and endTask() take no task ID; parameters sent outside a
  // begin/end pair carry 0xFFFFFFFF.
  m_currentTaskID = taskID;
  for (u32 i = 0; i < m_clients->count(); ++i)
    m_clients->at(i)->taskQueued(m_instanceID, frame(), taskID, taskName ? taskName : "", owningNode);
}

void NetworkDebugInterface::taskParameter(const TaskParameter& p) {
  if (!has(DEBUG_OUTPUT_TASK_QUEUING)) return;
  const Manager* m = Manager::getInstancePtr();
  const char* semantic = m && p.m_attribAddress.m_semantic < m->getNumSemantics()
                             ? m->getSemanticName(p.m_attribAddress.m_semantic)
                             : nullptr;
  for (u32 i = 0; i < m_clients->count(); ++i)
    m_clients->at(i)->taskParameter(m_instanceID, frame(), m_currentTaskID, semantic ? semantic : "",
                                    p.m_attribAddress.m_owningNodeID, p.m_attribAddress.m_targetNodeID,
                                    p.m_attribAddress.m_validFrame, (p.m_taskParamFlags & TPARAM_FLAG_INPUT) != 0,
                                    (p.m_taskParamFlags & TPARAM_FLAG_OUTPUT) != 0, p.m_lifespan);
}

void NetworkDebugInterface::endTask() {
  if (!has(DEBUG_OUTPUT_TASK_QUEUING)) return;
  for (u32 i = 0; i < m_clients->count(); ++i) m_clients->at(i)->taskQueueEnd(m_instanceID, frame(), m_currentTaskID);
  m_currentTaskID = 0xFFFFFFFF;
}

bool NetworkDebugInterface::scopeAllows() const {
  // With no scope open nothing passes. Only the innermost scope counts: a disabled outer scope
  // does not silence an enabled inner one, and kind 1 passes whatever its enabled flag says.
  if (m_numScopes == 0) return false;
  const Scope& s = m_scopes[m_numScopes - 1];
  return s.kind == 1 || s.enabled;
}

u32 NetworkDebugInterface::internString(const char* text) {
  // Compares addresses, not characters, and keeps the pointer itself, so the text must outlive the
  // table and equal texts at two addresses take two entries. Entries stay when scopes are popped.
  for (u32 i = 0; i < m_numScopeStrings; ++i)
    if (m_scopeStrings[i] == text) return i;
  if (!m_scopeStrings || m_numScopeStrings >= kMaxScopeStrings) return 0xFFFFFFFF;
  m_scopeStrings[m_numScopeStrings] = text;
  return m_numScopeStrings++;
}

bool NetworkDebugInterface::pushScope(u32 kind, const char* name, NodeID node, bool enabled) {
  // Callers should pop only after a push that returned true, since popScope() after a refused push
  // would close the enclosing scope.
  if (!m_clients || m_numScopes >= kMaxScopes) return false;
  m_scopes[m_numScopes++] = {kind, internString(name), node, u8(enabled ? 1 : 0)};
  return true;
}
void NetworkDebugInterface::popScope() {
  if (m_numScopes) --m_numScopes;
}

void NetworkDebugInterface::logFloat(NodeID node, const char* name, f32 value, const f32* extra, u32 numExtra) {
  if (!has(DEBUG_OUTPUT_NODE_VALUES) || !scopeAllows()) return;
  for (u32 i = 0; i < m_clients->count(); ++i)
    m_clients->at(i)->logFloat(m_instanceID, frame(), node, name, value, extra, numExtra);
}

void NetworkDebugInterface::logVector3(NodeID node, const char* name, const f32* xyz, const f32* extra,
                                       u32 numExtra) {
  if (!has(DEBUG_OUTPUT_NODE_VALUES) || !scopeAllows()) return;
  for (u32 i = 0; i < m_clients->count(); ++i)
    m_clients->at(i)->logVector3(m_instanceID, frame(), node, name, xyz, extra, numExtra);
}

void NetworkDebugInterface::logScalarValue(const char* name, f32 value, u32 extra) {
  if (!has(DEBUG_OUTPUT_SCALARS) || !scopeAllows()) return;
  // scopeAllows() has made sure that a scope is open, so the index cannot wrap below 0.
  // stringIndex is 0xFFFFFFFF if the string table was full at push time.
  const Scope& s = m_scopes[m_numScopes - 1];
  for (u32 i = 0; i < m_clients->count(); ++i)
    m_clients->at(i)->scalarValue(m_instanceID, frame(), s.stringIndex, s.node, name, value, extra);
}

void NetworkDebugInterface::drawPoint(const f32* position, f32 size, const u8* colour) {
  if (!has(DEBUG_OUTPUT_SCALARS)) return;
  // A filter of INVALID_NODE_ID lets every node through; a filter of 7 passes just the points
  // drawn while the current node is 7.
  if (m_drawNodeFilter != INVALID_NODE_ID && m_drawNodeFilter != m_currentNodeID) return;
  for (u32 i = 0; i < m_clients->count(); ++i)
    m_clients->at(i)->drawPoint(m_instanceID, frame(), m_currentNodeID, position, size, colour);
}

void NetworkDebugInterface::reportMessage(u32 messageID, NodeID target, u8 status) {
  if (!has(DEBUG_OUTPUT_MESSAGES)) return;
  for (u32 i = 0; i < m_clients->count(); ++i) m_clients->at(i)->message(m_instanceID, frame(), messageID, target, status);
}

}  // namespace KR
