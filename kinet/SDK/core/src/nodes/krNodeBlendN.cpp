// Blends of more than two children: nodeBlendN (two neighbours along a weight list), Blend2x2
// (four children on two axes), BlendNxM (a 2x2 cell of a grid) and BlendAll (every child with a
// non-zero weight). BlendN and BlendNxM leave a blend-source list of the form the Blend2 and
// Blend2x2 queuing functions read.
#include "kinet/nodes/krNodeBlendN.h"

#include <cmath>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/nodes/krBlendNxMDef.h"
#include "krBlendNodeCommon.h"

namespace KR {

using namespace blendnode;

namespace {

// Drops a child that a blend no longer uses. A node flagged to keep its instance is not deleted,
// but its active flag is cleared all the same.
void deleteChild(Network* net, NodeID child, NodeID parent) {
  const NodeDef* def = net->getNetworkDef()->getNodeDef(child);
  if (!def) return;
  if (!(def->getNodeFlags() & NodeDef::NODE_FLAG_KEEP_INSTANCE)) NodeDef::deleteNodeInstance(def, net, parent);
  // The connections are fetched again after the deletion and tested, since they may be gone by
  // then. The cast brings the complement, which is computed as an int, back to the width of the
  // mask.
  if (NodeConnections* c = net->getNodeConnections(child)) c->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
}

// Linear search over the first n entries; n = 0 gives false without reading the list. Callers use
// that to test only the part of a list already filled.
bool contains(const NodeID* list, u32 n, NodeID id) {
  for (u32 i = 0; i < n; ++i)
    if (list[i] == id) return true;
  return false;
}

// Child i of the definition; an index at or beyond the children selects the last child.
NodeID childAt(const NodeDef* node, u32 i) {
  const u16 n = node->getNumChildNodes();
  // Without this exit n - 1 would be -1 and the cast would turn it into index 65535. With three
  // children, index 5 gives child 2.
  if (n == 0) return INVALID_NODE_ID;
  return node->getChildNodeID(u16(i < n ? i : n - 1));
}

// The neighbours of x along a list of `count` weights over `children` children: wrapping when
// the list holds one weight more than there are children, else clamped to at most the child
// count of weights.
WeightInterval childInterval(f32 x, const f32* w, u32 count, u32 children) {
  // Four weights over three children take the wrapped form, which is told the child count, 3, and
  // not the weight count. The test for children keeps one weight with no children out of this
  // path. Otherwise surplus weights are ignored: five weights over three children use the first
  // three, so no index beyond the children results.
  if (children && count == children + 1) return interpolateWeightListWrapped(x, children, w);
  return interpolateWeightList(x, count < children ? count : children, w);
}

// Four cell children, with the x weight and y weight, blended by the Blend2x2 selection.
void select2x2(NodeDef* node, Network* net, AttribDataBlendWeights* weights, f32 wx, f32 wy, const NodeID cell[4]) {
  // Events get both axis weights unreduced, whatever sources the selection keeps for the
  // transforms.
  const f32 events[2] = {wx, wy};
  setBlendEventWeights(weights, 2, events);
  selectBlend2x2Sources(net->getNodeConnections(node->getNodeID()), weights,
                        nodeAlwaysBlend(node, nodeShareBinAnimSet(net, node->getNodeID())), wx, wy, cell);
}

// Shared by the plain and the sync-event Blend2x2, which differ only in passInit. Input 0 drives
// the x axis and input 1 the y axis. The active list and the source list are both written before
// the children are updated.
NodeID blend2x2Update(NodeDef* node, Network* net, bool passInit) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeights2Attrib(node, net);
  u32 n = 0;
  const f32* w = nodeChildWeights(node, set, &n);
  const f32 x = nodeInputFloat(node, net, 0), y = nodeInputFloat(node, net, 1);
  // The first two weights bound x and the next two bound y. With the weights 0, 2, 10, 20, x is
  // measured between 0 and 2 and y between 10 and 20; with only two weights, y falls back to 0 to
  // 1 and w[2] is not read.
  const f32 wx = n >= 2 ? calculateBlend2Weight(x, w[0], w[1]) : calculateBlend2Weight(x, 0, 1);
  const f32 wy = n >= 4 ? calculateBlend2Weight(y, w[2], w[3]) : calculateBlend2Weight(y, 0, 1);
  // With fewer than four children childAt repeats the last one, so three children give the cell 0,
  // 1, 2, 2.
  const NodeID cell[4] = {childAt(node, 0), childAt(node, 1), childAt(node, 2), childAt(node, 3)};
  setActiveChildren(c, node, 4);
  select2x2(node, net, weights, wx, wy, cell);
  if (passInit) passPlaybackPosInitToChildren(node, net);
  updateActiveChildren(node, net);
  return id;
}

// BlendAll's normalised weights: a float per child in the node's own bin (semantic
// ATTRIB_SEMANTIC_CP_FLOAT), made on first use and re-stamped every update.
AttribDataFloatArray* blendAllWeights(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  const u32 n = node->getNumChildNodes();
  // Looked up for any frame, because the entry still carries the stamp of the update that last
  // touched it.
  NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(id), ATTRIB_SEMANTIC_CP_FLOAT, INVALID_NODE_ID,
                                     VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  if (e) {
    auto* a = static_cast<AttribDataFloatArray*>(e->m_attribDataHandle.m_attribData);
    // An entry of another type or with too few values is not replaced: the result is null and the
    // caller must cope without weights. The size test guarantees callers at least one value per
    // child.
    if (!a || a->m_type != ATTRIB_TYPE_FLOAT_ARRAY || a->m_numValues < n) return nullptr;
    // Moves the entry to the current frame, so the weights written in this update count as this
    // frame's.
    e->m_address.m_validFrame = net->getCurrentFrameNo();
    return a;
  }
  // The array stays in the bin across frames (LIFESPAN_FOREVER), so it comes from the persistent
  // allocator and not from temporary memory.
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribDataHandle h = AttribDataFloatArray::create(alloc, n, 0);
  if (!h.m_attribData) return nullptr;
  const AttribAddress address{id, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, ANIMATION_SET_ANY,
                              net->getCurrentFrameNo()};
  // The bin holds the attribute only if it was added; on failure it still belongs to this function
  // and would leak unless freed here.
  if (!net->addAttribToBin(address, h, LIFESPAN_FOREVER)) {
    alloc->memFree(h.m_attribData);
    return nullptr;
  }
  return static_cast<AttribDataFloatArray*>(h.m_attribData);
}

constexpr AttribDataSemantic kTransforms = ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
constexpr AttribDataSemantic kDelta = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM;
constexpr AttribDataSemantic kDeltaAndTransforms = ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER;
constexpr AttribDataSemantic kEvents = ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER;
constexpr u16 kBufferType = ATTRIB_TYPE_TRANSFORM_BUFFER;
constexpr u16 kDeltaType = ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM;
constexpr u16 kEventsType = ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER;

// Four sources: the 2x2 task; two: the Blend2 interpolating task of the semantic; else the
// single source passed through.
Task* blend2x2OrFewer(u32 task4, u32 task2, AttribDataSemantic semantic, u16 type, NodeDef* node, TaskQueue* queue,
                      Network* net, TaskParameter* dep) {
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  // Missing connections count as no sources, so the branches for 4 and 2, which read c, are
  // reached only with a valid pointer.
  const u16 n = c ? c->m_numBlendSources : 0;
  if (n == 4) return queueBlend2x2Task(node, queue, net, dep, task4, semantic, type, c->m_blendSourceNodeIDs);
  if (n == 2)
    return queueBlend2Task(node, queue, net, dep, task2, semantic, type, c->m_blendSourceNodeIDs[0],
                           c->m_blendSourceNodeIDs[1]);
  return passSingleSource(node, queue, net, dep);
}

}  // namespace

// --- BlendAll queuing, shared with its sync-event variant ---

Task* queueBlendAllTask(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                        AttribDataSemantic semantic, u16 type, u8 flagC) {
  const NodeID id = node->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  // With no active child there is nothing to combine, and null is returned without queuing
  // anything.
  if (!c || c->m_numActiveChildNodes == 0) return nullptr;
  // A single child needs no weights, as its normalised weight is 1, so its result is passed
  // through directly.
  if (c->m_numActiveChildNodes == 1) return queuePassThroughOnChildNodeID(c->m_activeChildNodeIDs[0], node, queue, net, dep);
  const u32 k = c->m_numActiveChildNodes;
  // Parameter 0 is the output, 1 to k are the children in active-list order, and k + 1 is the
  // weight array, which makes k + 2. Three active children give five parameters, with the weights
  // at index 4. Weight i belongs to parameter 1 + i, so both orders must stay as
  // nodeBlendAllUpdateConnections left them.
  Task* task = queue->queueTask(taskID, id, k + 2, dep, false, kQueueFlagB, flagC, false);
  if (!task) return nullptr;
  nodeShareInitOutput(net, task, 0, semantic, type, nodeShareBinAnimSet(net, id));
  for (u32 i = 0; i < k; ++i) childInput(net, task, 1 + i, semantic, type, c->m_activeChildNodeIDs[i]);
  nodeShareInitNodeBinInput(net, task, k + 1, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT_ARRAY);
  return task;
}

// --- update connections ---

NodeID nodeBlendNUpdateConnections(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeightsAttrib(node, net);
  const f32 x = nodeInputFloat(node, net, 0);
  u32 count = 0;
  const f32* w = nodeChildWeights(node, set, &count);
  // The interval names two neighbouring children and the fraction between them. An input on or
  // outside an end may give the same child twice, which the code below treats as one source.
  const WeightInterval i = childInterval(x, w, count, node->getNumChildNodes());
  const NodeID lower = childAt(node, i.lower), upper = childAt(node, i.upper);
  if (c) {
    // Children of the previous pair that neither slot keeps.
    const NodeID pair[2] = {lower, upper};
    // Runs before the slots are overwritten, since it needs the previous pair. Going from children
    // 1 and 2 to 2 and 3 deletes only child 1; child 2 survives although it changes slots. The
    // second contains test skips a child already handled in an earlier slot.
    for (u16 k = 0; k < c->m_numActiveChildNodes && k < 2; ++k) {
      const NodeID old = c->m_activeChildNodeIDs[k];
      if (old != INVALID_NODE_ID && !contains(pair, 2, old) && !contains(c->m_activeChildNodeIDs, k, old))
        deleteChild(net, old, id);
    }
    c->m_activeChildNodeIDs[0] = lower;
    // The second slot is used only when the list has room for it and the children differ, so a
    // child never appears twice in the active list.
    if (c->m_maxNumActiveChildNodes > 1 && upper != lower) {
      c->m_activeChildNodeIDs[1] = upper;
      c->m_numActiveChildNodes = 2;
    } else {
      c->m_numActiveChildNodes = c->m_maxNumActiveChildNodes ? 1 : 0;
    }
  }
  setBlendEventWeights(weights, 1, &i.fraction);
  // Equal neighbours would blend a child with itself, so always-blend is forced off and the weight
  // is 0, whatever the definition asks for.
  if (upper == lower) {
    selectBlend2Sources(c, weights, false, 0.0f, lower, upper);
  } else {
    selectBlend2Sources(c, weights, nodeAlwaysBlend(node, set), i.fraction, lower, upper);
  }
  updateActiveChildren(node, net);
  return id;
}

NodeID nodeBlend2x2UpdateConnections(NodeDef* node, Network* net) { return blend2x2Update(node, net, true); }
NodeID nodeBlend2x2SyncEventsUpdateConnections(NodeDef* node, Network* net) { return blend2x2Update(node, net, false); }

NodeID nodeBlendNxMUpdateConnections(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeights2Attrib(node, net);
  const f32 x = nodeInputFloat(node, net, 0), y = nodeInputFloat(node, net, 1);
  // The definition is stored per animation set; a node that is not bound to one set reads the
  // entry of set 0.
  const AttribData* a = node->getAttribData(ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, set == ANIMATION_SET_ANY ? 0 : set);
  // Without a grid definition these zero intervals stay in force, and all four cell entries become
  // child 0.
  WeightInterval ix{0, 0, 0.0f}, iy{0, 0, 0.0f};
  u32 n = 1;
  if (a && a->m_type == ATTRIB_TYPE_BLEND_NXM_DEF) {
    const auto* d = static_cast<const AttribDataBlendNxMDef*>(a);
    // Number of children per grid row, used as the stride below; the minimum of 1 keeps rows
    // distinct when the x list is empty.
    n = d->m_numWeightsX ? d->m_numWeightsX : 1;
    ix = d->m_wrapWeightsX ? interpolateWeightListWrapped(x, d->m_numWeightsX, d->m_weightsX)
                           : interpolateWeightList(x, d->m_numWeightsX, d->m_weightsX);
    iy = d->m_wrapWeightsY ? interpolateWeightListWrapped(y, d->m_numWeightsY, d->m_weightsY)
                           : interpolateWeightList(y, d->m_numWeightsY, d->m_weightsY);
  }
  // Children are stored row by row along x, so the index is ix + n * iy. With n = 4, x between
  // columns 1 and 2 and y between rows 0 and 1, the cell is 1, 2, 5, 6. The order, x first and
  // then y, is the one the 2x2 selection expects.
  const NodeID cell[4] = {childAt(node, ix.lower + n * iy.lower), childAt(node, ix.upper + n * iy.lower),
                          childAt(node, ix.lower + n * iy.upper), childAt(node, ix.upper + n * iy.upper)};
  select2x2(node, net, weights, ix.fraction, iy.fraction, cell);
  // The active list holds each cell child once.
  NodeID active[4];
  u16 count = 0;
  // On a grid edge the cell can repeat children: 3, 3, 7, 7 becomes the active list 3, 7. Listing
  // each once keeps it from being held and updated twice.
  for (NodeID child : cell)
    if (child != INVALID_NODE_ID && !contains(active, count, child)) active[count++] = child;
  net->deleteUnusedChildConnections(id, count, active);
  updateActiveChildren(node, net);
  return id;
}

// Rebuilds the active list from the inputs, normalises the weights to a sum of 1 and deletes the
// children that dropped out. Active entry i and weight i always describe the same child, which the
// queued task relies on.
NodeID nodeBlendAllUpdateConnections(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  const u16 numChildren = node->getNumChildNodes();
  if (!c || numChildren == 0) return id;
  NetworkTempMemory scratch(net);
  NodeID* old = scratch.allocArray<NodeID>(c->m_numActiveChildNodes);
  f32* values = scratch.allocArray<f32>(numChildren);
  const u16 numOld = old ? c->m_numActiveChildNodes : 0;
  // The active list is rewritten in place below, so the previous one is copied first; otherwise
  // the children to delete could not be found.
  for (u16 i = 0; i < numOld; ++i) old[i] = c->m_activeChildNodeIDs[i];
  // Children with a non-zero input (a NaN counts as non-zero) enter the list in child order.
  u16 n = 0;
  f32 sum = 0.0f;
  for (u16 i = 0; i < numChildren && i < c->m_maxNumActiveChildNodes; ++i) {
    const f32 v = nodeInputFloat(node, net, i);
    if (v == 0.0f) continue;
    // Packed like the active list, not indexed by child. Inputs 0, 2, 0, 6 make children 1 and 3
    // active with the values 2 and 6, and the sum 8 gives the weights 0.25 and 0.75.
    if (values) values[n] = v;
    c->m_activeChildNodeIDs[n++] = node->getChildNodeID(i);
    sum += v;
  }
  AttribDataFloatArray* weights = blendAllWeights(node, net);
  // None non-zero, or values that cancel out or are not numbers: every child, equal weights.
  if (n == 0 || !(sum != 0.0f) || std::isnan(sum) || !values) {
    n = numChildren < c->m_maxNumActiveChildNodes ? numChildren : c->m_maxNumActiveChildNodes;
    for (u16 i = 0; i < n; ++i) c->m_activeChildNodeIDs[i] = node->getChildNodeID(i);
    if (weights)
      for (u32 i = 0; i < weights->m_numValues; ++i) weights->m_values[i] = i < n ? 1.0f / f32(n) : 0.0f;
  } else if (weights) {
    // The array has a value for each child, so those beyond the n active ones are set to 0 and no
    // weights of an earlier, longer list remain.
    for (u32 i = 0; i < weights->m_numValues; ++i) weights->m_values[i] = i < n ? values[i] / sum : 0.0f;
  }
  c->m_numActiveChildNodes = n;
  // Only after the new list is complete can it be told which old children are really gone; those
  // in both lists keep their instance.
  for (u16 i = 0; i < numOld; ++i)
    if (!contains(c->m_activeChildNodeIDs, n, old[i])) deleteChild(net, old[i], id);
  updateActiveChildren(node, net);
  return id;
}

// --- queuing ---

#define KR_BLEND2X2_QUEUE(name, task4, task2, semantic, type)                     \
  Task* name(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) { \
    return blend2x2OrFewer(task4, task2, semantic, type, node, queue, net, dep);  \
  }
// The first ID is the four-source task, the second the Blend2 task with the same modes: 27 is the
// Blend2 transform task that interpolates attitude and position. A changed mode has to be changed
// in both columns, or the result would jump when the selection goes from four sources to two.
KR_BLEND2X2_QUEUE(nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos, 29, 27, kTransforms, kBufferType)
KR_BLEND2X2_QUEUE(nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttInterpPos, 30, 97, kDelta, kDeltaType)
KR_BLEND2X2_QUEUE(nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttSlerpPos, 31, 98, kDelta, kDeltaType)
KR_BLEND2X2_QUEUE(nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttInterpTraj, 32, 109,
                  kDeltaAndTransforms, kBufferType)
KR_BLEND2X2_QUEUE(nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttSlerpTraj, 33, 104,
                  kDeltaAndTransforms, kBufferType)
#undef KR_BLEND2X2_QUEUE

// The events of all four children are combined whatever the transform selection kept.
Task* nodeBlend2x2QueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // Takes the active list directly, so it works even when the transform selection kept one or two
  // sources; fewer than four active children go to passSingleSource.
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c || c->m_numActiveChildNodes < 4) return passSingleSource(node, queue, net, dep);
  return queueBlend2x2Task(node, queue, net, dep, kTaskCombine2x2SampledEventsBuffers, kEvents, kEventsType,
                           c->m_activeChildNodeIDs);
}

// flagC goes unchanged to queueTask. It is 1 in the rows that output a transform buffer and 0 in
// those for a trajectory delta or events.
#define KR_BLENDALL_QUEUE(name, task, semantic, type, flagC)                       \
  Task* name(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) { \
    return queueBlendAllTask(node, queue, net, dep, task, semantic, type, flagC);  \
  }
KR_BLENDALL_QUEUE(nodeBlendAllQueueBlendTransformBuffsInterpAttInterpPos, 47, kTransforms, kBufferType, 1)
KR_BLENDALL_QUEUE(nodeBlendAllQueueTrajectoryDeltaTransformInterpAttInterpPos, 50, kDelta, kDeltaType, 0)
KR_BLENDALL_QUEUE(nodeBlendAllQueueTrajectoryDeltaTransformInterpAttSlerpPos, 51, kDelta, kDeltaType, 0)
KR_BLENDALL_QUEUE(nodeBlendAllQueueTrajectoryDeltaAndTransformsInterpTraj, 53, kDeltaAndTransforms, kBufferType, 1)
KR_BLENDALL_QUEUE(nodeBlendAllQueueTrajectoryDeltaAndTransformsSlerpTraj, 52, kDeltaAndTransforms, kBufferType, 1)
KR_BLENDALL_QUEUE(nodeBlendAllQueueSampledEventsBuffers, kTaskCombineAllSampledEventsBuffers, kEvents, kEventsType, 0)
#undef KR_BLENDALL_QUEUE

// --- generating nodes ---

NodeID nodeBlendNFindGeneratingNodeForSemantic(NodeID, bool, AttribDataSemantic semantic, NodeDef* node, Network*) {
  // Answers from the semantic alone, without looking at who asks or at the network. A semantic not
  // listed gives INVALID_NODE_ID; the search is not carried on into the children.
  switch (semantic) {
    case ATTRIB_SEMANTIC_UPDATE_TIME_POS:
    case kTransforms:
    case kDelta:
    case kDeltaAndTransforms:
    case kEvents:
      return node->getNodeID();
    default:
      return INVALID_NODE_ID;
  }
}

NodeID nodeBlendNSyncEventsFindGeneratingNodeForSemantic(NodeID, bool, AttribDataSemantic semantic, NodeDef* node,
                                                         Network*) {
  // Follows the same scheme as the plain variant, with the sync-event, fraction and event-track
  // semantics among those the node answers for itself.
  switch (semantic) {
    case ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS:
    case ATTRIB_SEMANTIC_TIME_POS:
    case ATTRIB_SEMANTIC_FRACTION_POS:
    case kTransforms:
    case kDelta:
    case kDeltaAndTransforms:
    case ATTRIB_SEMANTIC_SYNC_EVENT_TRACK:
    case kEvents:
    case ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET:
      return node->getNodeID();
    default:
      return INVALID_NODE_ID;
  }
}

}  // namespace KR
