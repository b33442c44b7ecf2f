/*
 * Gives nodes shared callbacks for forwarding attributes, updating connections, deleting and
 * initialising instances and finding the node that generates an attribute, plus helpers that bind
 * task parameters. Forwarding follows the direction of the semantic: the source is a child or the
 * active parent, and a two-parameter task carries the attribute from there to this node. The
 * generator search recognises forwarding nodes by the address of their queuing function, so
 * registration and search depend on each other. The last part turns stored offsets into pointers
 * in place; for a prediction-model set, the whole blob is checked before the first pointer is
 * written.
 */
#include "kinet/nodes/krNodeShare.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krPredictionModelNDMesh.h"

namespace KR {

namespace {

// Semantics with this sense are read from a child; every other sense is read from the active
// parent.
constexpr u32 kSenseChildToParent = 2;

AnimSetIndex binAnimSet(const Network* net, NodeID node) { return nodeShareBinAnimSet(net, node); }

// The pass-through task with its input from `source` and this node's output.
Task* queuePassThrough(NodeID source, AnimSetIndex inputAnimSet, NodeDef* node, TaskQueue* queue, Network* net,
                       TaskParameter* dep) {
  // Tested before dep is dereferenced. A missing child or parent arrives here as INVALID_NODE_ID,
  // so nothing is queued for it.
  if (!dep || source == INVALID_NODE_ID) return nullptr;
  const NodeID id = node->getNodeID();
  const AttribDataSemantic semantic = dep->m_attribAddress.m_semantic;
  const u32 taskID = Manager::getInstance().getPassThroughTaskID(semantic);
  // The two parameters asked for here are the input at index 0 and the output at index 1 that are
  // bound below.
  Task* task = queue->queueTask(taskID, id, 2, dep, false, 1, 0, true);
  if (!task) return nullptr;
  // The input is owned by the source and targeted at this node, while the output has no target.
  // Their anim sets may differ: a child last updated in set 2 under a node in set 0 can be read in
  // set 2 and published in set 0.
  Task::initInputParam(net, task, 0, semantic, dep->m_attribType, source, id, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), inputAnimSet);
  Task::initOutputParam(net, task, 1, semantic, dep->m_attribType, INVALID_NODE_ID, net->getCurrentFrameNo(),
                        binAnimSet(net, id));
  return task;
}

// The node a pass-through of the dependent parameter's semantic reads from.
NodeID passThroughSource(const NodeConnections* c, u16 childIndex, AttribDataSemantic semantic) {
  if (!c) return INVALID_NODE_ID;
  // childIndex counts only in this branch. With one active child, index 1 fails 1 < 1 and gives
  // INVALID_NODE_ID, so the caller queues no task.
  if (Manager::getInstance().getAttribSemanticSense(semantic) == kSenseChildToParent)
    return childIndex < c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[childIndex] : INVALID_NODE_ID;
  return c->m_activeParentNodeID;
}

void updateInput(NodeDef* node, Network* net, u16 i, bool optional) {
  // A pin the definition doesn't have is ignored, so callers can name fixed pins without looking
  // at the count.
  if (i >= node->getNumInputCPConnections()) return;
  const CPConnection& cp = node->getInputCPConnection(i);
  // Only optional pins are tested for a source; a compulsory pin is taken to be connected.
  if (optional && cp.m_sourceNodeID == INVALID_NODE_ID) return;
  net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
}

// Inputs [0, required) must be there; the rest are updated when connected.
void updateInputs(NodeDef* node, Network* net, u16 required, bool others) {
  // With required 2, others true and four pins, pins 0 and 1 are updated as compulsory, and pins 2
  // and 3 only if they have a source. With others false, pins from required on are left alone.
  for (u16 i = 0; i < node->getNumInputCPConnections(); ++i) {
    if (i < required)
      updateInput(node, net, i, false);
    else if (others)
      updateInput(node, net, i, true);
  }
}

void updateActiveChildren(NodeDef* node, Network* net, u16 max) {
  const NodeID id = node->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  if (!c) return;
  // The children are updated in this node's last anim set, not in the one recorded in their own
  // bins.
  const AnimSetIndex set = binAnimSet(net, id);
  // max limits the walk to the first children: 1 with three active children updates child 0 alone,
  // and kAll leaves the count as it is.
  const u16 n = c->m_numActiveChildNodes < max ? c->m_numActiveChildNodes : max;
  for (u16 i = 0; i < n; ++i)
    if (c->m_activeChildNodeIDs[i] != INVALID_NODE_ID) net->updateNodeInstanceConnections(c->m_activeChildNodeIDs[i], set);
}

// Serves both as a child limit and as a count of compulsory inputs; in either role it means no
// restriction.
constexpr u16 kAll = 0xFFFF;

}  // namespace

Task* queuePassThroughOnChildIndex(u16 childIndex, NodeDef* node, TaskQueue* queue, Network* net,
                                   TaskParameter* dep) {
  // Needed here although queuePassThrough tests dep too, because the semantic is read from it
  // first.
  if (!dep) return nullptr;
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  const NodeID source = passThroughSource(c, childIndex, dep->m_attribAddress.m_semantic);
  // A dependent that names a specific anim set is served from the set the source was last updated
  // in, which may be another one. A request for any set stays a request for any set.
  const AnimSetIndex set =
      dep->m_attribAddress.m_animSetIndex < ANIMATION_SET_ANY ? binAnimSet(net, source) : ANIMATION_SET_ANY;
  return queuePassThrough(source, set, node, queue, net, dep);
}

// Differs from the index variant in two ways: the caller names the child directly, without a look
// at the active children, and the input keeps the anim set of the dependent parameter. For
// semantics that don't run from child to parent, sourceNode is ignored and the active parent is
// used.
Task* queuePassThroughOnChildNodeID(NodeID sourceNode, NodeDef* node, TaskQueue* queue, Network* net,
                                    TaskParameter* dep) {
  if (!dep) return nullptr;
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  const bool fromChild =
      Manager::getInstance().getAttribSemanticSense(dep->m_attribAddress.m_semantic) == kSenseChildToParent;
  const NodeID source = fromChild ? sourceNode : (c ? c->m_activeParentNodeID : INVALID_NODE_ID);
  return queuePassThrough(source, dep->m_attribAddress.m_animSetIndex, node, queue, net, dep);
}

// --- registered functions ---

Task* queuePassThroughChild0(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // The address of this function is also a marker: filterNodeFindGeneratingNodeForSemantic looks
  // past a node only when this very function is registered for the semantic. A wrapper with the
  // same effect would make the node count as the generator.
  return queuePassThroughOnChildIndex(0, node, queue, net, dep);
}
// The generator search below doesn't treat this function as forwarding, so a node that registers
// it is returned as the generator itself.
Task* queuePassThroughChild1(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queuePassThroughOnChildIndex(1, node, queue, net, dep);
}

// Like the other callbacks of this group it returns the node's own ID, but it updates neither
// inputs nor children.
NodeID nodeShareUpdateConnectionsNULL(NodeDef* node, Network*) { return node->getNodeID(); }
NodeID nodeShareUpdateConnectionsChildren(NodeDef* node, Network* net) {
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildrenInputCPs(NodeDef* node, Network* net) {
  // With kAll as the required count, the pins are handled as compulsory and none is tested for a
  // source.
  updateInputs(node, net, kAll, false);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildrenOptionalInputCPs(NodeDef* node, Network* net) {
  // A required count of 0 makes each pin optional, so unconnected ones are skipped.
  updateInputs(node, net, 0, true);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildren1CompulsoryManyOptionalInputCPs(NodeDef* node, Network* net) {
  updateInputs(node, net, 1, true);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnectionsChildren2CompulsoryManyOptionalInputCPs(NodeDef* node, Network* net) {
  updateInputs(node, net, 2, true);
  updateActiveChildren(node, net, kAll);
  return node->getNodeID();
}
// Touches pin 0 and active child 0 only; further pins or children of the node are not updated
// here.
NodeID nodeShareUpdateConnections1Child1InputCP(NodeDef* node, Network* net) {
  updateInput(node, net, 0, false);
  updateActiveChildren(node, net, 1);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnections1Child1OptionalInputCP(NodeDef* node, Network* net) {
  updateInput(node, net, 0, true);
  updateActiveChildren(node, net, 1);
  return node->getNodeID();
}
NodeID nodeShareUpdateConnections1Child2OptionalInputCP(NodeDef* node, Network* net) {
  updateInput(node, net, 0, true);
  updateInput(node, net, 1, true);
  updateActiveChildren(node, net, 1);
  return node->getNodeID();
}

void nodeShareDeleteInstanceNULL(const NodeDef*, Network*, u16) {}
void nodeShareDeleteInstanceNoChildren(const NodeDef* node, Network* net, u16) { net->cleanNodeData(node->getNodeID()); }
// Walks the children of the definition, not the active ones, so children that are inactive at the
// moment are handled as well. The node's own data goes last, after its children are done.
void nodeShareDeleteInstanceWithChildren(const NodeDef* node, Network* net, u16 fromParent) {
  const NetworkDef* def = net->getNetworkDef();
  for (u16 i = 0; i < node->getNumChildNodes(); ++i) {
    const NodeID child = node->getChildNodeID(i);
    if (child == INVALID_NODE_ID) continue;
    const NodeDef* childDef = def->getNodeDef(child);
    if (!childDef) continue;
    // A child with the keep flag retains its instance, but it still loses its active flag below.
    if (!(childDef->getNodeFlags() & NodeDef::NODE_FLAG_KEEP_INSTANCE))
      NodeDef::deleteNodeInstance(childDef, net, fromParent);
    // Clears just the active bit and leaves the other flags of the connections as they were.
    if (NodeConnections* c = net->getNodeConnections(child)) c->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  }
  net->cleanNodeData(node->getNodeID());
}

void nodeShareInitInstanceInvalidateAllChildren(NodeDef* node, Network* net) {
  NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c) return;
  // Runs over the capacity rather than the active count: with room for four and one active child,
  // all four slots are reset, so no old ID remains when the count grows again.
  for (u16 i = 0; i < c->m_maxNumActiveChildNodes; ++i) c->m_activeChildNodeIDs[i] = INVALID_NODE_ID;
  c->m_numActiveChildNodes = 0;
}

// --- helpers of the node families ---

AnimSetIndex nodeShareBinAnimSet(const Network* net, NodeID node) {
  // A null network or a node without a bin gives ANIMATION_SET_ANY, so callers need no test of
  // their own.
  const NodeBin* bin = net ? net->getNodeBin(node) : nullptr;
  return bin ? bin->m_lastUpdateAnimSetIdx : ANIMATION_SET_ANY;
}

// Begins the search at the active parent, with this node as the asker and fromParent false, so the
// parent can go on upwards. A parent without a definition or a search function ends it with
// INVALID_NODE_ID.
NodeID nodeShareFindParentGeneratingNode(NodeID node, AttribDataSemantic semantic, Network* net) {
  const NodeConnections* c = net->getNodeConnections(node);
  if (!c) return INVALID_NODE_ID;
  NodeDef* parentDef = net->getNetworkDef()->getNodeDef(c->m_activeParentNodeID);
  const FindGeneratingNodeForSemanticFn find = parentDef ? parentDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  const NodeID g = find ? find(node, false, semantic, parentDef, net) : INVALID_NODE_ID;
  // A search that leads back to the asking node counts as not found, so a caller never gets its
  // own node as the source.
  return g == node ? INVALID_NODE_ID : g;
}

void nodeShareInitInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                        NodeID owner, NodeID target, AnimSetIndex animSet) {
  Task::initInputParam(net, task, index, semantic, attribType, owner, target, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), animSet);
}

void nodeShareInitOutput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                         AnimSetIndex animSet) {
  Task::setOutputParam(net, task, index, semantic, attribType, INVALID_NODE_ID, net->getCurrentFrameNo(), animSet);
}

namespace {
// Binds straight to an entry the caller has already looked up and queues nothing to produce it.
// Without an entry the parameter is still filled in completely, with an empty handle.
void fillBinInput(Task* task, u32 index, AttribDataSemantic semantic, u16 attribType, u32 flags,
                  u32 validFrame, const NodeBinEntry* e) {
  if (!task || index >= task->m_numParams) return;
  TaskParameter& p = task->params()[index];
  // The address names the task's own node even when the entry was found through its parents, so it
  // need not tell where the attribute lives.
  p.m_attribAddress = {task->m_owningNodeID, INVALID_NODE_ID, semantic, ANIMATION_SET_ANY, validFrame};
  p.m_taskParamFlags = flags;
  p.m_lifespan = 0;
  p.m_attribType = attribType;
  p.m_pad = 0;
  p.m_attribDataHandle = e ? e->m_attribDataHandle : AttribDataHandle{};
}
}  // namespace

// Looks for the current frame and sets the input flag alone, unlike the two variants below, which
// add TPARAM_FLAG_FOUR and accept an entry of any frame.
void nodeShareInitNodeBinInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType) {
  if (!task) return;
  const u32 frame = net->getCurrentFrameNo();
  const NodeBinEntry* e =
      NodeBinFindEntry(net->getNodeBin(task->m_owningNodeID), semantic, INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  fillBinInput(task, index, semantic, attribType, TPARAM_FLAG_INPUT, frame, e);
}

void nodeShareInitOptionalNodeBinInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                       u16 attribType) {
  if (!task) return;
  const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(task->m_owningNodeID), semantic, INVALID_NODE_ID,
                                           VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  // The lookup takes an entry of any frame, but the address records VALID_FOREVER, not the frame
  // of the entry found.
  fillBinInput(task, index, semantic, attribType, TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR, VALID_FOREVER, e);
}

// Extends the search beyond the node's own bin to pass-through parents, and records the current
// frame in the address although an entry of any frame is accepted.
void nodeShareInitPassThroughParentsInput(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                          u16 attribType) {
  if (!task) return;
  const NodeBinEntry* e = net->findAttribThroughPassThroughParents(semantic, task->m_owningNodeID, INVALID_NODE_ID,
                                                                   VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  fillBinInput(task, index, semantic, attribType, TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR, net->getCurrentFrameNo(),
               e);
}

// --- single-output initialisation ---

namespace {
constexpr u32 TASK_INIT_UNIT_LENGTH_SYNC_EVENT_TRACK = 15;
constexpr u32 TASK_INIT_EMPTY_EVENT_TRACK_DURATION_SET = 19;
constexpr u32 TASK_INIT_SAMPLED_EVENTS_BUFFER = 20;

// The output is addressed to the current frame and any anim set, in contrast to the unit-length
// track below, which is valid in every frame.
Task* queueSingleOutput(u32 taskID, u8 flagB, AttribDataSemantic semantic, u16 type, NodeDef* node, TaskQueue* queue,
                        Network* net, TaskParameter* dep) {
  Task* task = queue->queueTask(taskID, node->getNodeID(), 1, dep, false, flagB, 0, false);
  if (task) nodeShareInitOutput(net, task, 0, semantic, type, ANIMATION_SET_ANY);
  return task;
}
}  // namespace

Task* queueInitEmptyEventTrackDurationSet(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueSingleOutput(TASK_INIT_EMPTY_EVENT_TRACK_DURATION_SET, 0, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
                           ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, node, queue, net, dep);
}

Task* queueInitSampledEventsTrack(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueSingleOutput(TASK_INIT_SAMPLED_EVENTS_BUFFER, 0, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
                           ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, node, queue, net, dep);
}

Task* queueInitUnitLengthSyncEventTrack(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // The unit track is made once and kept: valid in every frame, permanent.
  Task* task = queue->queueTask(TASK_INIT_UNIT_LENGTH_SYNC_EVENT_TRACK, node->getNodeID(), 1, dep, false, 1, 0, false);
  if (!task) return nullptr;
  Task::initOutputParam(net, task, 0, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, INVALID_NODE_ID,
                        VALID_FOREVER, ANIMATION_SET_ANY);
  // Set after initOutputParam so that binding the parameter can't replace it. The address makes
  // the track valid in every frame; this makes the stored attribute last.
  task->params()[0].m_lifespan = LIFESPAN_FOREVER;
  return task;
}

// --- output control-parameter attributes made at init ---

namespace {
// Expects an attribute created with a reference count of 0 and adds the slot's reference itself.
// nodevalues::ensureOutput does the reverse: it creates with a count of 1 and stores without
// adding one.
void storeFirstOutputCP(NodeDef* node, Network* net, const AttribDataHandle& h, bool resetFrame) {
  NodeBin* bin = net->getNodeBin(node->getNodeID());
  // Without a new attribute the slot keeps what it holds.
  if (!h.m_attribData) return;
  if (!bin || !bin->m_numOutputCPs) {
    // Raising the count from 0 to 1 and dropping it again is what triggers the release; an
    // attribute left at 0 would never be freed.
    attribAddRef(h.m_attribData);
    attribRelease(h.m_attribData);  // nowhere to keep it: back to its allocator
    return;
  }
  OutputCPSlot& slot = bin->m_outputCPs[0];
  AttribData* old = slot.m_attribDataHandle.m_attribData;
  // The new reference is taken before the old one is dropped. If both are the same attribute with
  // a count of 1, it goes to 2 and back to 1; the other order would reach 0 and free it while the
  // slot still points to it.
  attribAddRef(h.m_attribData);
  slot.m_attribDataHandle = h;
  if (resetFrame) slot.m_lastUpdateFrame = 0;
  attribRelease(old);
}
}  // namespace

void nodeShareInitInstanceCreateFloatOutputAttribute(NodeDef* node, Network* net) {
  storeFirstOutputCP(node, net, AttribDataFloat::create(net->getPersistentAllocator(), 0.0f, 0), true);
}

void nodeShareInitInstanceCreateVector3OutputAttribute(NodeDef* node, Network* net) {
  storeFirstOutputCP(node, net, AttribDataVector3::createZero(net->getPersistentAllocator(), 0), false);
}

// --- find generating node ---

NodeID filterNodeFindGeneratingNodeForSemantic(NodeID, bool fromParent, AttribDataSemantic semantic, NodeDef* node,
                                               Network* net) {
  const NodeID id = node->getNodeID();
  const QueueAttrTaskFn queueFn = node->getTaskQueueingFn(semantic);
  // Any other queuing function means this node produces the attribute itself, and no function at
  // all means the semantic can't be had here.
  if (queueFn != &queuePassThroughChild0) return queueFn ? id : INVALID_NODE_ID;
  const NodeConnections* c = net->getNodeConnections(id);
  if (!c) return INVALID_NODE_ID;
  // The search keeps its direction: a request from the parent goes down to active child 0, one
  // from a child goes up to the active parent.
  const NodeID next = fromParent ? (c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[0] : INVALID_NODE_ID)
                                 : c->m_activeParentNodeID;
  NodeDef* nextDef = net->getNetworkDef()->getNodeDef(next);
  const FindGeneratingNodeForSemanticFn find = nextDef ? nextDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  // This node becomes the asker for the next one. If the next node uses this same function and has
  // a queuing function of its own for the semantic, its ID comes back through the chain.
  return find ? find(id, fromParent, semantic, nextDef, net) : INVALID_NODE_ID;
}

// --- registry callbacks ---

bool locateOffsetField(void* record) {
  // The offset at byte 8 counts from the start of the record, not from the field: a record at
  // 0x1000 with offset 0x20 gets the pointer 0x1020. Run it once per record, since a second run
  // would add the base to a finished pointer.
  if (!record) return false;
  u8* base = static_cast<u8*>(record);
  u64 offset;
  std::memcpy(&offset, base + 8, sizeof offset);
  void* p = base + offset;
  std::memcpy(base + 8, &p, sizeof p);
  return true;
}

// Inverse of locateOffsetField: pointer 0x1020 in a record at 0x1000 becomes offset 0x20 again.
// The record must still be at the address where it was located.
bool dislocateOffsetField(void* record) {
  if (!record) return false;
  u8* base = static_cast<u8*>(record);
  u8* p;
  std::memcpy(&p, base + 8, sizeof p);
  const u64 offset = u64(p - base);
  std::memcpy(base + 8, &offset, sizeof offset);
  return true;
}

namespace {

// Header and record share one layout: a 32-bit count at byte 0 and a self-relative offset to the
// array at byte 8.
constexpr u64 kAsset11HeaderSize = 16;
constexpr u64 kAsset11RecordSize = 16;
// An entry holds the key block offset at byte 0, the pointer list offset at byte 8 and a 16-bit
// pointer count at byte 16.
constexpr u64 kAsset11EntrySize = 24;

using ModelValidateFn = bool (*)(BlobCheck& check, u64 offset, u64 available);

// The check of each prediction-model type the runtime registers.
ModelValidateFn modelValidateFn(u32 type) {
  // A type without a check here makes validateAsset11 reject the asset even if it is registered,
  // so a new model type needs an entry in both places.
  return type == PREDICTMODELTYPE_ND_MESH ? &PredictionModelNDMesh::validate : nullptr;
}

// The target of the self-relative offset stored at `field`; `out` 0 for a null offset.
bool selfRelative(BlobCheck& c, u64 field, u64& out, const char* what) {
  // The offset counts from the field itself: 24 stored at position 8 leads to 32. The field has to
  // be checked before this call, because it is read at once. A null offset succeeds, and the
  // caller decides whether that is allowed.
  const u64 rel = c.read<u64>(field);
  out = 0;
  return rel == 0 || c.at(field, rel, out, what);
}

// Visits the same structure as locateAssetType11Records. Fields which that function overwrites
// with pointers go through claim, counts it merely reads go through readOnly; a change to the
// layout has to be made in both functions.
bool validateAsset11(BlobCheck& c) {
  const Manager& m = Manager::getInstance();
  if (!c.aligned(0, 8, "asset") || !c.range(0, kAsset11HeaderSize, "asset header") ||
      !c.readOnly(0, 8, "record count") || !c.claim(8, 8, "record array offset"))
    return false;
  const u32 numRecords = c.read<u32>(0);
  u64 records = 0;
  if (!selfRelative(c, 8, records, "record array")) return false;
  // A null array is accepted only together with a count of 0; the entry and pointer lists below
  // follow the same rule.
  if (numRecords && !records) return c.fail("%u records without a record array", numRecords);
  if (numRecords && !c.array(records, numRecords, kAsset11RecordSize, 8, "record array")) return false;
  for (u32 r = 0; r < numRecords; ++r) {
    // With the array at 32, record 2 starts at 64 and its entry list offset is at 72.
    const u64 rec = records + r * kAsset11RecordSize;
    if (!c.readOnly(rec, 8, "entry count") || !c.claim(rec + 8, 8, "entry list offset")) return false;
    const u32 numEntries = c.read<u32>(rec);
    u64 entries = 0;
    if (!selfRelative(c, rec + 8, entries, "entry list")) return false;
    if (numEntries && !entries) return c.fail("record %u has %u entries without a list", r, numEntries);
    if (numEntries && !c.array(entries, numEntries, kAsset11EntrySize, 8, "entry list")) return false;
    for (u32 e = 0; e < numEntries; ++e) {
      const u64 entry = entries + e * kAsset11EntrySize;
      if (!c.claim(entry, 16, "entry offsets") || !c.readOnly(entry + 16, 8, "pointer count")) return false;
      u64 key = 0, list = 0;
      // The key block may be null; otherwise its start must lie in the blob.
      if (!selfRelative(c, entry, key, "entry key block") || (key && !c.range(key, 1, "entry key block")) ||
          !selfRelative(c, entry + 8, list, "pointer list"))
        return false;
      const u16 numPointers = c.read<u16>(entry + 16);
      if (numPointers && !list) return c.fail("entry with %u pointers has no pointer list", numPointers);
      if (numPointers && (!c.array(list, numPointers, 8, 8, "pointer list") || !c.claim(list, 8u * numPointers, "pointer list")))
        return false;
      for (u16 i = 0; i < numPointers; ++i) {
        u64 model = 0;
        if (!selfRelative(c, list + 8u * i, model, "prediction model")) return false;
        // Empty slots in a pointer list are allowed, and the locating pass skips them too.
        if (!model) continue;
        if (!c.range(model, 4, "prediction model")) return false;
        const u32 type = c.read<u32>(model);
        // The range test comes first because the type is used as an index into the registered
        // functions.
        if (type >= m.getNumPredictionModels() || !m.getRegisteredFunctionAt(type))
          return c.fail("prediction model type %u is not registered", type);
        const ModelValidateFn validate = modelValidateFn(type);
        if (!validate) return c.fail("prediction model type %u has no check", type);
        // The model's own check gets the bytes from its start to the end of the blob: 256 for a
        // model at 144 in a blob of 400.
        if (!validate(c, model, c.size() - model)) return false;
      }
    }
  }
  return c.finish();
}

template <typename T>
T* locateSelfRelative(u8* field) {
  // Replaces the offset by a pointer in the same eight bytes, with 0 becoming null. The field
  // can't be read as an offset afterwards, so callers go on with the returned pointer.
  u64 rel;
  std::memcpy(&rel, field, sizeof rel);
  T* p = rel ? reinterpret_cast<T*>(field + rel) : nullptr;
  std::memcpy(field, &p, sizeof p);
  return p;
}

}  // namespace

// Expects an asset that validateAsset11 has accepted and that has not been located yet. It works
// from the outside in, because each array's address is known only once the field leading to it has
// been converted.
bool locateAssetType11Records(void* asset) {
  if (!asset) return false;
  const Manager& m = Manager::getInstance();
  u8* base = static_cast<u8*>(asset);
  u32 numRecords;
  std::memcpy(&numRecords, base, 4);
  u8* records = locateSelfRelative<u8>(base + 8);
  bool ok = true;
  for (u32 r = 0; r < numRecords && records; ++r) {
    u8* rec = records + r * kAsset11RecordSize;
    u32 numEntries;
    std::memcpy(&numEntries, rec, 4);
    u8* entries = locateSelfRelative<u8>(rec + 8);
    for (u32 e = 0; e < numEntries && entries; ++e) {
      u8* entry = entries + e * kAsset11EntrySize;
      locateSelfRelative<u8>(entry);
      u8* list = locateSelfRelative<u8>(entry + 8);
      u16 numPointers;
      std::memcpy(&numPointers, entry + 16, 2);
      for (u16 i = 0; i < numPointers && list; ++i) {
        u8* model = locateSelfRelative<u8>(list + 8u * i);
        if (!model) continue;
        u32 type;
        std::memcpy(&type, model, 4);
        const PredictionModelLocateFn fn = type < m.getNumPredictionModels() ? m.getRegisteredFunctionAt(type) : nullptr;
        // The model is located before ok is looked at, so one failure doesn't keep later models
        // from being located, yet the final result stays false.
        ok = fn && fn(model) && ok;
      }
    }
  }
  return ok;
}

bool locateAssetType11(void* asset, u64 size) {
  BlobCheck c(asset, size, "prediction-model set");
  if (!asset) return c.fail("no asset");
  if (size < kAsset11HeaderSize) return c.fail("%llu bytes are too few", (unsigned long long)size);
  // No offset is converted here until the whole asset has passed, so a rejected one is not left
  // half located.
  if (!validateAsset11(c)) return false;
  return locateAssetType11Records(asset);
}

}  // namespace KR
