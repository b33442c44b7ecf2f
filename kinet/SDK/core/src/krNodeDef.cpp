/*
 * Turns node definitions and their function tables from a stored form, with registered IDs in
 * place of function addresses and pointers held relative to their owner, into a usable one, and
 * back again. Table sets have to be located before the nodes, because NodeDef::locate copies table
 * pointers out of the owner's sets. The way back converts the data behind a pointer before the
 * pointer itself. The lookups at the end work on located nodes and return null for what a node
 * lacks.
 */
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krAttribData.h"
#include "kinet/krLocate.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistry.h"

namespace KR {

namespace {

// Function slots hold a registered ID in their low 32 bits while stored.
template <typename Fn>
u32 storedID(const Fn& slot) {
  u64 v;
  // Copying the bytes avoids reading a function pointer object through an integer type. It relies
  // on slots of 8 bytes.
  std::memcpy(&v, &slot, 8);
  return u32(v);
}
// Writes all 8 bytes, so the upper half of a stored slot is zero: ID 5 becomes 0x0000000000000005.
template <typename Fn>
void storeID(Fn& slot, u32 id) {
  const u64 v = id;
  std::memcpy(&slot, &v, 8);
}

template <typename Fn, typename Lookup>
void locateFnTableSet(FunctionTableSet<Fn>* set, Lookup lookup, int line) {
  const u32 runtimeSemantics = Manager::getInstance().getNumSemantics();
  // A differing count is only reported. The loops below go by the count stored in the set, so a
  // table written with 40 semantics is walked for 40 entries even when the runtime knows 45.
  if (set->m_numSemantics != runtimeSemantics)
    KNP::debugMessagef("kinet\\SDK\\core\\src\\krNodeDef", line,
                       "WARNING: On dislocate (in asset complier) the num semantics was: %d, but on locate (at "
                       "runtime) the num semantics is: %d",
                       int(set->m_numSemantics), int(runtimeSemantics));
  // Outermost first: m_tables must be an address before its elements can be read, and each table
  // before its entries.
  refixPtr(set->m_tables, set);
  for (u32 t = 0; t < set->m_numTables; ++t) {
    refixPtr(set->m_tables[t], set);
    Fn* table = set->m_tables[t];
    for (u32 s = 0; s < set->m_numSemantics; ++s) table[s] = lookup(storedID(table[s]));
  }
}

template <typename Fn, typename ReverseLookup>
void dislocateFnTableSet(FunctionTableSet<Fn>* set, ReverseLookup reverse) {
  for (u32 t = set->m_numTables; t-- > 0;) {
    Fn* table = set->m_tables[t];
    // Entries are converted while the table pointer is still an address; after unfixPtr it can no
    // longer be followed.
    for (u32 s = 0; s < set->m_numSemantics; ++s) storeID(table[s], reverse(table[s]));
    unfixPtr(set->m_tables[t], set);
  }
  unfixPtr(set->m_tables, set);
}

}  // namespace

void locateQueueFnTableSet(QueueFnTableSet* set) {
  const Manager& m = Manager::getInstance();
  locateFnTableSet(set, [&m](u32 id) { return m.getQueueFn(id); }, 1126);
}
void locateOutputCPFnTableSet(OutputCPFnTableSet* set) {
  const Manager& m = Manager::getInstance();
  locateFnTableSet(set, [&m](u32 id) { return m.getOutputCPFn(id); }, 1176);
}
void dislocateQueueFnTableSet(QueueFnTableSet* set) {
  const Manager& m = Manager::getInstance();
  dislocateFnTableSet(set, [&m](QueueAttrTaskFn fn) { return m.getQueueFnID(fn); });
}
void dislocateOutputCPFnTableSet(OutputCPFnTableSet* set) {
  const Manager& m = Manager::getInstance();
  dislocateFnTableSet(set, [&m](OutputCPTaskFn fn) { return m.getOutputCPFnID(fn); });
}

bool NodeDef::locate(NodeDef* node, NetworkDef* owner) {
  const Manager& m = Manager::getInstance();
  node->m_owningNetworkDef = owner;
  refixOptionalPtr(node->m_childNodeIDs, node);
  refixOptionalPtr(node->m_inputCPConnections, node);
  refixOptionalPtr(node->m_nodeAttribDataHandles, node);
  for (u16 i = 0; i < node->m_numAttribDataHandles; ++i) {
    AttribDataHandle& h = node->m_nodeAttribDataHandles[i];
    if (!h.m_attribData) continue;
    // The pointer has to be fixed before m_type can be read; the type then selects the function
    // that locates the attribute's own contents.
    refixPtr(h.m_attribData, node);
    m.getAttribLocateFn(h.m_attribData->m_type)(h.m_attribData);
  }
  // Every slot is rewritten, ID 0 included: the stored slot's upper half must not survive as a
  // function address.
  node->m_messageHandlerFn = m.getHandleMessagesFn(storedID(node->m_messageHandlerFn));
  node->m_initNodeInstanceFn = m.getInitInstanceFn(storedID(node->m_initNodeInstanceFn));
  node->m_deleteNodeInstanceFn = m.getDeleteInstanceFn(storedID(node->m_deleteNodeInstanceFn));
  node->m_updateNodeConnectionsFn = m.getUpdateConnectionsFn(storedID(node->m_updateNodeConnectionsFn));
  node->m_findGeneratingNodeFn = m.getFindGeneratingNodeFn(storedID(node->m_findGeneratingNodeFn));
  const QueueFnTableSet* qs = owner->m_queueFnSet;
  // An index beyond the set, or an owner without a set, leaves the pointer null, and
  // getTaskQueueingFn then returns null for every semantic.
  node->m_taskQueuingFns = qs && node->m_queueFnTableIndex < qs->m_numTables ? qs->m_tables[node->m_queueFnTableIndex]
                                                                             : nullptr;
  const OutputCPFnTableSet* os = owner->m_outputCPFnSet;
  node->m_outputCPTaskFns =
      os && node->m_outputCPFnTableIndex < os->m_numTables ? os->m_tables[node->m_outputCPFnTableIndex] : nullptr;
  node->m_semanticLookupTable = const_cast<SemanticLookupTable*>(owner->getSemanticLookupTable(node->m_nodeTypeID));
  refixOptionalPtr(node->m_nodeSpecificData, node);
  return true;
}

bool NodeDef::dislocate(NodeDef* node) {
  const Manager& m = Manager::getInstance();
  unfixOptionalPtr(node->m_nodeSpecificData, node);
  // These three were taken from the owner during locate, which looks them up afresh, so they are
  // cleared and not made relative.
  node->m_semanticLookupTable = nullptr;
  node->m_outputCPTaskFns = nullptr;
  node->m_taskQueuingFns = nullptr;
  // A null slot is left as it is; its zero bits read back as ID 0.
  if (node->m_findGeneratingNodeFn) storeID(node->m_findGeneratingNodeFn, m.getFindGeneratingNodeFnID(node->m_findGeneratingNodeFn));
  storeID(node->m_updateNodeConnectionsFn, m.getUpdateConnectionsFnID(node->m_updateNodeConnectionsFn));
  storeID(node->m_deleteNodeInstanceFn, m.getDeleteInstanceFnID(node->m_deleteNodeInstanceFn));
  if (node->m_initNodeInstanceFn) storeID(node->m_initNodeInstanceFn, m.getInitInstanceFnID(node->m_initNodeInstanceFn));
  if (node->m_messageHandlerFn) storeID(node->m_messageHandlerFn, m.getHandleMessagesFnID(node->m_messageHandlerFn));
  for (u16 i = node->m_numAttribDataHandles; i-- > 0;) {
    AttribDataHandle& h = node->m_nodeAttribDataHandles[i];
    if (!h.m_attribData) continue;
    // Runs before unfixPtr, since the type and the contents are both reached through the address.
    m.getAttribDislocateFn(h.m_attribData->m_type)(h.m_attribData);
    unfixPtr(h.m_attribData, node);
  }
  unfixOptionalPtr(node->m_nodeAttribDataHandles, node);
  unfixOptionalPtr(node->m_inputCPConnections, node);
  unfixOptionalPtr(node->m_childNodeIDs, node);
  node->m_owningNetworkDef = nullptr;
  return true;
}

// A null node, or one without a delete function, is accepted and nothing happens.
void NodeDef::deleteNodeInstance(const NodeDef* node, Network* net, u16 arg) {
  if (node && node->m_deleteNodeInstanceFn) node->m_deleteNodeInstanceFn(node, net, arg);
}

// Handles lie set after set, and the lookup table gives the slot within a set. With 3 attributes
// per set, set 2 and slot 1 give index 2 * 3 + 1 = 7, which needs at least 8 handles. A handle in
// range may still hold null data, so callers must check the result.
AttribData* NodeDef::getAttribData(AttribDataSemantic semantic, AnimSetIndex animSet) const {
  const SemanticLookupTable* t = m_semanticLookupTable;
  // Lookup arrays hold as many entries as the tables were written with.
  const QueueFnTableSet* set = m_owningNetworkDef ? m_owningNetworkDef->m_queueFnSet : nullptr;
  const u32 numSemantics = set ? set->m_numSemantics : Manager::getInstance().getNumSemantics();
  if (!t || semantic >= numSemantics) return nullptr;
  const u8 slot = t->m_lookup[semantic];
  if (slot == SemanticLookupTable::kInvalid || slot >= t->m_numAttribsPerAnimSet) return nullptr;
  const u64 index = u64(animSet) * t->m_numAttribsPerAnimSet + slot;
  if (index >= m_numAttribDataHandles) return nullptr;
  return m_nodeAttribDataHandles[index].m_attribData;
}

// The limit is the count the tables were stored with, not the runtime's. A non-null table means
// the owner had a queue set at locate time, which is why that pointer is not tested again.
QueueAttrTaskFn NodeDef::getTaskQueueingFn(AttribDataSemantic semantic) const {
  if (!m_taskQueuingFns || semantic >= m_owningNetworkDef->m_queueFnSet->m_numSemantics) return nullptr;
  return m_taskQueuingFns[semantic];
}
// Here the index is a pin number, though the set keeps its table length in m_numSemantics.
OutputCPTaskFn NodeDef::getOutputCPTaskFn(u16 pin) const {
  if (!m_outputCPTaskFns || pin >= m_owningNetworkDef->m_outputCPFnSet->m_numSemantics) return nullptr;
  return m_outputCPTaskFns[pin];
}

}  // namespace KR
