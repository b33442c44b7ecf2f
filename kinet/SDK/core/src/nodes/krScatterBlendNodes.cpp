// Scatter-blend node functions: update connections of the 1D and 2D nodes (and their offline
// variants) and the 2D node's queuing functions. The 1D node queues through the Blend2 functions.
#include "kinet/nodes/krScatterBlendNodes.h"

#include <atomic>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistrations.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krBlendShare.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krScatterBlend1D.h"

namespace KR {

namespace {

// Task IDs of the core task list.
enum : u32 {
  // These numbers are handed straight to the queue functions as task IDs, so each has to equal the
  // ID under which the core task list registers that task. The Blend2 entries serve the two-child
  // case and the Triangle entries the three-child case.
  kTask_TaskBlend2TransformBuffsInterpAttInterpPos = 27,
  kTask_TaskTriangleBlendTransformBuffsInterpAttInterpPos = 38,
  kTask_TaskTriangleBlendTrajectoryDeltaTransformsInterpAttInterpPos = 39,
  kTask_TaskTriangleBlendTrajectoryDeltaTransformsInterpAttSlerpPos = 40,
  kTask_TaskTriangleBlendTrajectoryDeltaAndTransformsInterpTraj = 41,
  kTask_TaskTriangleBlendTrajectoryDeltaAndTransformsSlerpTraj = 42,
  kTask_TaskTriangleCombineSampledEventsBuffers = 43,
  kTask_TaskTriangleCombineSampledEventsBuffersAndSampleDurationEvents = 44,
  kTask_TaskTriangleBlendDurationEventTrackSets = 45,
  kTask_TaskTriangleBlendSyncEventTracks = 46,
  kTask_TaskBlend2TrajectoryDeltaTransformsInterpAttInterpPos = 97,
  kTask_TaskBlend2TrajectoryDeltaTransformsInterpAttSlerpPos = 98,
  kTask_TaskBlend2TrajectoryAndTransformsInterpAttInterpPosSlerpTraj = 104,
  kTask_TaskBlend2TrajectoryAndTransformsInterpAttInterpPosInterpTraj = 109,
};

// Scratch that has nothing to give: the location then falls back to its projection's default.
class NoScratch final : public KNP::MemoryAllocator {
 public:
  // A null result stands for "no scratch available", so code given this allocator has to cope with
  // null. Since nothing is ever handed out, memFree has nothing to do.
  void* memAlloc(size_t, u32) override { return nullptr; }
  void memFree(void*) override {}
};

// Reports at most once per process. The flag is shared by the 1D and 2D nodes, so the first
// unusable node of either kind silences the message for all later ones.
void reportUnusable(const char* what, NodeID node) {
  // Worker threads of parallel networks may get here at once.
  static std::atomic<bool> reported{false};
  // exchange returns the previous value, so exactly one thread sees false and goes on to print.
  // Relaxed order is enough because no other data is published through the flag.
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  KNP::debugMessagef(__FILE__, __LINE__, "%s node %u has no usable definition; it keeps no children", what, node);
}

// Turns the bin's animation set into one that can be used for a definition lookup and for updating
// children: a bin that is valid for any set is treated as set 0, other values pass unchanged.
AnimSetIndex animSetOf(const Network* net, NodeID node) {
  const AnimSetIndex set = nodeShareBinAnimSet(net, node);
  return set == ANIMATION_SET_ANY ? 0 : set;
}

// Looks up the node's definition for one animation set and checks its type tag before the cast.
// The caller must pass the tag that belongs to T, since the static_cast itself checks nothing. A
// missing attribute and one of another type both give null.
template <typename T>
const T* definitionOf(const NodeDef* node, u16 type, AnimSetIndex set) {
  const AttribData* a = node->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, set);
  return a && a->m_type == type ? static_cast<const T*>(a) : nullptr;
}

// Drops every connection of a node whose definition cannot be used.
void keepNoChildren(NodeDef* node, Network* net) {
  // With a blend source count of zero, queueByActiveCount returns no task for this node. The
  // delete call gets an empty keep list, so no child counts as still used.
  if (NodeConnections* c = net->getNodeConnections(node->getNodeID())) c->m_numBlendSources = 0;
  net->deleteUnusedChildConnections(node->getNodeID(), 0, nullptr);
}

// Writes the weights used for blending trajectory and transforms; the event weights are set
// separately through setBlendEventWeights. A null attribute is ignored. The stored count is the
// clamped one, so with room for 2 a request for 3 copies two values and records 2, and readers
// never run past the array.
void setTransformWeights(AttribDataBlendWeights* w, u16 n, const f32* values) {
  if (!w) return;
  if (n > w->m_maxNumWeights) n = w->m_maxNumWeights;
  for (u16 i = 0; i < n; ++i) w->m_trajectoryAndTransformsWeights[i] = values[i];
  w->m_trajectoryAndTransformsNumWeights = n;
}

// Records which children the blend tasks read, in blend order. Slots past n are overwritten with
// INVALID_NODE_ID so that no ID from an earlier update, when more children were active, stays
// behind. n is clamped first, which keeps the stored count within the array.
void setBlendSources(NodeConnections* c, u16 n, const NodeID* ids) {
  if (n > NodeConnections::kMaxBlendSources) n = NodeConnections::kMaxBlendSources;
  for (u16 i = 0; i < NodeConnections::kMaxBlendSources; ++i) c->m_blendSourceNodeIDs[i] = i < n ? ids[i] : INVALID_NODE_ID;
  c->m_numBlendSources = n;
}

// The offline variants: a stored weight and child list copied as they are (clamped to the room,
// children that are not nodes of the network left out).
template <typename Def, u16 kWeights, u16 kChildren>
NodeID offlineUpdate(NodeDef* node, Network* net, u16 type) {
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeightsAttribN(node, net, kWeights);
  const Def* def = definitionOf<Def>(node, type, 0);
  // Without a connections record there is nothing to clear, so the ID is returned at once. If only
  // the weights or the definition is missing, the children are dropped, so the node is not queued
  // with sources from an earlier update.
  if (!c || !weights || !def) {
    if (c) keepNoChildren(node, net);
    return id;
  }
  // Starts at zero so that entries offlineWeights does not fill hold a defined value.
  f32 w[kWeights] = {};
  NodeID stored[kChildren], children[kChildren];
  const u16 numWeights = def->offlineWeights(w);
  const u16 numStored = def->offlineChildren(stored);
  u16 n = 0;
  // Compacts the list while filtering and keeps the order. In a network of 50 nodes, a stored list
  // of 4, 900, 7 becomes 4, 7 with n equal to 2.
  for (u16 i = 0; i < numStored; ++i)
    if (stored[i] < net->getNumNodes()) children[n++] = stored[i];
  setBlendEventWeights(weights, numWeights, w);
  setTransformWeights(weights, numWeights, w);
  setBlendSources(c, n, children);
  // Children that dropped out are released before the kept ones are updated. Both steps use the
  // filtered list, so an ID outside the network reaches neither.
  net->deleteUnusedChildConnections(id, n, children);
  const AnimSetIndex set = animSetOf(net, id);
  for (u16 i = 0; i < n; ++i) net->updateNodeInstanceConnections(children[i], set);
  return id;
}

// --- 2D queuing ---

// Three active children: the triangle blend; two: the two-way blend; one: its pass-through.
Task* queueByActiveCount(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 triangleTask,
                         u32 blend2Task, AttribDataSemantic semantic, u16 type) {
  // Reads the blend sources written by the last connection update, so that update has to run
  // before queuing. The count picks the task, while the semantic and type say which attribute is
  // blended.
  const NodeConnections* c = net->getNodeConnections(node->getNodeID());
  if (!c) return nullptr;
  const NodeID* s = c->m_blendSourceNodeIDs;
  switch (c->m_numBlendSources) {
    // This is the state keepNoChildren leaves behind: no sources, hence no task.
    case 0:
      return nullptr;
    // A single source needs no weights, so the child's result is passed through and no blend task
    // is queued.
    case 1:
      return queuePassThroughOnChildNodeID(s[0], node, queue, net, dep);
    case 2:
      return queueBlend2Task(node, queue, net, dep, blend2Task, semantic, type, s[0], s[1]);
    default:
      return queueBlend3Task(node, queue, net, dep, triangleTask, semantic, type, 3, s);
  }
}

// The connected children (the triangle's three corners).
u32 connectedChildren(const Network* net, NodeID node, const NodeID*& ids) {
  // Reads the connected children, not the blend sources. The two differ when a corner has dropped
  // out of the blend: the 2D node keeps it connected, so the event tasks below still get three
  // inputs while the transform tasks may use one or two. On a zero return without a connections
  // record, ids is left untouched, so callers check the count before reading it.
  const NodeConnections* c = net->getNodeConnections(node);
  if (!c) return 0;
  ids = c->m_activeChildNodeIDs;
  return c->m_numActiveChildNodes < 3 ? c->m_numActiveChildNodes : 3;
}

}  // namespace

// Finds the 2D node's persistent state, or creates it on first use. Null means that the node has
// no bin, that the existing entry is of another type, or that creation failed; the 2D update then
// treats the node as unusable.
AttribDataType80* getScatterBlend2DStateAttrib(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  NodeBin* bin = net->getNodeBin(id);
  if (!bin) return nullptr;
  // The search accepts any frame, so the entry is found whichever frame it was last stamped with.
  if (NodeBinEntry* e = NodeBinFindEntry(bin, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, INVALID_NODE_ID,
                                         VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY)) {
    auto* a = static_cast<AttribDataType80*>(e->m_attribDataHandle.m_attribData);
    if (!a || a->m_type != ATTRIB_TYPE_80_RESERVED) return nullptr;
    // Restamps the entry with the current frame, so the same memory serves this update and keeps
    // what the previous one wrote.
    e->m_address.m_validFrame = net->getCurrentFrameNo();
    return a;
  }
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribDataHandle h = AttribDataType80::create(alloc, 0);
  if (!h.m_attribData) return nullptr;
  auto* a = static_cast<AttribDataType80*>(h.m_attribData);
  // A new state is cleared so that the first weight computation does not read leftover memory.
  std::memset(a->m_state, 0, sizeof(a->m_state));
  const AttribAddress address{id, INVALID_NODE_ID, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ANIMATION_SET_ANY,
                              net->getCurrentFrameNo()};
  // Until the bin accepts the handle, the block still belongs to this function. If adding fails it
  // must be freed here, or it would leak from the persistent allocator.
  if (!net->addAttribToBin(address, h, LIFESPAN_FOREVER)) {
    alloc->memFree(h.m_attribData);
    return nullptr;
  }
  return a;
}

// Supplies scratch memory for the weight computation of the same name. When the network has no
// temporary allocator, NoScratch takes its place, so the computation still runs.
void scatterBlend2DComputeWeights(Network* net, NodeDef* node, const AttribDataScatterBlend2DDef& def,
                                  const f32 point[2], ScatterBlend2DState& state) {
  KNP::MemoryAllocator* temp = net->getTempMemoryAllocator();
  NoScratch none;
  scatterBlend2DComputeWeights(temp ? *temp : none, node->getChildNodeIDs(), def, point, state);
  // Released only after the computation is done with the scratch, and only if an allocator was
  // really obtained.
  if (temp) net->releaseTempMemoryAllocator(temp);
}

// --- 1D ---

NodeID nodeScatterBlend1DUpdateConnections(NodeDef* node, Network* net) {
  // Turns one control input into two children and a weight, then switches the connections over to
  // them. It fills the blend sources and the active child list, which the queuing functions read
  // afterwards.
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  if (!c) return id;
  const AnimSetIndex set = animSetOf(net, id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeightsAttrib(node, net);
  const auto* def = definitionOf<AttribDataScatterBlend1DDef>(node, ATTRIB_TYPE_SCATTER_BLEND_1D_DEF, set);
  // The tests run left to right, so def is known to be non-null before its members are read.
  // childIndicesFit guards the child lookup below against indices beyond the node's child list.
  if (!weights || !def || !def->m_intervalVertices || !def->childIndicesFit(node->getNumChildNodes())) {
    if (!def || !def->m_intervalVertices) reportUnusable("scatter blend 1D", id);
    keepNoChildren(node, net);
    return id;
  }
  // The scale brings the control value into the units of the sample positions: an input of 1.5
  // with a scale of 2 is located at 3.
  const f32 x = nodeInputFloat(node, net, 0) * def->m_inputScale;
  ScatterBlend1DResult r{};
  scatterBlend1DComputeWeights(node->getChildNodeIDs(), *def, x, r);
  // Only the second child's weight is stored. The same value goes to the event weights and to the
  // choice of blend sources, which keeps the two in step.
  const f32 upper = r.m_childWeights[1];
  setBlendEventWeights(weights, 1, &upper);
  selectBlend2Sources(c, weights, nodeAlwaysBlend(node, set), upper, r.m_childNodeIDs[0], r.m_childNodeIDs[1]);
  // Children connected before that are neither of the two are released.
  const NetworkDef* netDef = net->getNetworkDef();
  // Has to run before the list is overwritten below, since it reads the previous update's
  // children. If 3 and 5 were connected and 5 and 8 are wanted now, 3 is released, 5 is skipped,
  // and the list then becomes 5, 8. IDs outside the network are skipped because they have no
  // definition or connections to look up.
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i) {
    const NodeID old = c->m_activeChildNodeIDs[i];
    if (old == r.m_childNodeIDs[0] || old == r.m_childNodeIDs[1] || old >= net->getNumNodes()) continue;
    const NodeDef* oldDef = netDef->getNodeDef(old);
    // A node flagged to keep its instance is not deleted, but its active flag is cleared below all
    // the same.
    if (oldDef && !(oldDef->getNodeFlags() & NodeDef::NODE_FLAG_KEEP_INSTANCE))
      NodeDef::deleteNodeInstance(oldDef, net, old);
    net->getNodeConnections(old)->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  }
  // Both results can name the same child. It is then listed and updated once instead of twice.
  const u16 n = r.m_childNodeIDs[0] == r.m_childNodeIDs[1] ? 1 : 2;
  // The list has a fixed capacity, so the count is clamped before writing, and only children that
  // were really listed are updated.
  const u16 room = c->m_maxNumActiveChildNodes < n ? c->m_maxNumActiveChildNodes : n;
  for (u16 i = 0; i < room; ++i) c->m_activeChildNodeIDs[i] = r.m_childNodeIDs[i];
  c->m_numActiveChildNodes = room;
  for (u16 i = 0; i < room; ++i) net->updateNodeInstanceConnections(r.m_childNodeIDs[i], set);
  return id;
}

// Room for two weights and two children. The control input is not read on this path; the stored
// values decide the blend.
NodeID nodeScatterBlend1DOfflineUpdateConnections(NodeDef* node, Network* net) {
  return offlineUpdate<AttribDataScatterBlend1DDef, 2, 2>(node, net, ATTRIB_TYPE_SCATTER_BLEND_1D_DEF);
}

// --- 2D ---

NodeID nodeScatterBlend2DUpdateConnections(NodeDef* node, Network* net) {
  // Locates the two control inputs in the triangulation, gets three corner children with weights,
  // and then splits the result: the corners stay connected, while the active subset becomes the
  // blend sources that queueByActiveCount reads.
  const NodeID id = node->getNodeID();
  NodeConnections* c = net->getNodeConnections(id);
  if (!c) return id;
  const AnimSetIndex set = animSetOf(net, id);
  AttribDataBlendWeights* weights = getOrCreateBlendWeights2Attrib(node, net);
  AttribDataType80* stateAttr = getScatterBlend2DStateAttrib(node, net);
  const auto* def = definitionOf<AttribDataScatterBlend2DDef>(node, ATTRIB_TYPE_SCATTER_BLEND_2D_DEF, set);
  if (!weights || !stateAttr || !def || !def->hasTriangulation() ||
      def->m_numSampleVertices > node->getNumChildNodes()) {
    // The test is repeated so that only a bad definition is reported. A failure to get the weights
    // or the state attribute takes the same exit silently, because the message speaks of the
    // definition.
    if (!def || !def->hasTriangulation() || def->m_numSampleVertices > node->getNumChildNodes())
      reportUnusable("scatter blend 2D", id);
    keepNoChildren(node, net);
    return id;
  }
  // Each axis has its own scale: inputs 0.5 and 2 with scales 10 and 3 give the point 5, 6.
  const f32 point[2] = {nodeInputFloat(node, net, 0) * def->m_inputScales[0],
                        nodeInputFloat(node, net, 1) * def->m_inputScales[1]};
  // A reference into the persistent attribute, not a copy, so the corners and weights computed
  // here are still there at the next update.
  ScatterBlend2DState& state = scatterBlend2DState(stateAttr);
  scatterBlend2DComputeWeights(net, node, *def, point, state);

  f32 blend3[2], active[2];
  u16 numActiveWeights = 0, numActive = 0;
  NodeID activeIDs[3];
  // Yields two sets of weights. blend3 goes to the event weights and belongs to the full triangle;
  // active goes to the transform weights and belongs to the children in activeIDs, whose number
  // may be smaller. Mixing them up would pair weights with the wrong children once a corner drops
  // out.
  scatterBlend2DSelectActiveChildren(nodeAlwaysBlend(node, set), state.m_weights, state.m_childNodeIDs, blend3,
                                     numActiveWeights, active, numActive, activeIDs);
  setBlendEventWeights(weights, 2, blend3);
  setTransformWeights(weights, numActiveWeights, active);
  setBlendSources(c, numActive, activeIDs);
  // All three corners stay connected even when one is not active.
  net->deleteUnusedChildConnections(id, 3, state.m_childNodeIDs);
  // Corners may repeat, and a child should be updated once per pass. With corners 4, 4, 9 the
  // second 4 matches the first and is skipped, so 4 and 9 are updated once each.
  for (u16 k = 0; k < 3; ++k) {
    bool repeated = false;
    for (u16 j = 0; j < k; ++j) repeated = repeated || state.m_childNodeIDs[j] == state.m_childNodeIDs[k];
    if (!repeated) net->updateNodeInstanceConnections(state.m_childNodeIDs[k], set);
  }
  return id;
}

// Two weights are enough for three children here too, as in the live update, which also stores two
// event weights for the triangle.
NodeID nodeScatterBlend2DOfflineUpdateConnections(NodeDef* node, Network* net) {
  return offlineUpdate<AttribDataScatterBlend2DDef, 2, 3>(node, net, ATTRIB_TYPE_SCATTER_BLEND_2D_DEF);
}

// This and the four functions below differ only in the task pair and the attribute they hand to
// queueByActiveCount. The two tasks of a pair must use the same interpolation, or the result would
// change in kind when a corner becomes inactive.
Task* nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos(NodeDef* node, TaskQueue* queue, Network* net,
                                                                  TaskParameter* dep) {
  return queueByActiveCount(node, queue, net, dep, kTask_TaskTriangleBlendTransformBuffsInterpAttInterpPos,
                            kTask_TaskBlend2TransformBuffsInterpAttInterpPos, ATTRIB_SEMANTIC_TRANSFORM_BUFFER,
                            ATTRIB_TYPE_TRANSFORM_BUFFER);
}

Task* nodeScatterBlend2DQueueTrajectoryDeltaTransformInterpAttInterpPos(NodeDef* node, TaskQueue* queue, Network* net,
                                                                       TaskParameter* dep) {
  return queueByActiveCount(node, queue, net, dep, kTask_TaskTriangleBlendTrajectoryDeltaTransformsInterpAttInterpPos,
                            kTask_TaskBlend2TrajectoryDeltaTransformsInterpAttInterpPos,
                            ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
}

Task* nodeScatterBlend2DQueueTrajectoryDeltaTransformInterpAttSlerpPos(NodeDef* node, TaskQueue* queue, Network* net,
                                                                      TaskParameter* dep) {
  return queueByActiveCount(node, queue, net, dep, kTask_TaskTriangleBlendTrajectoryDeltaTransformsInterpAttSlerpPos,
                            kTask_TaskBlend2TrajectoryDeltaTransformsInterpAttSlerpPos,
                            ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
}

Task* nodeScatterBlend2DQueueTrajectoryDeltaAndTransformsInterpPosInterpAttInterpTraj(NodeDef* node, TaskQueue* queue,
                                                                                     Network* net,
                                                                                     TaskParameter* dep) {
  // The semantic names the combined trajectory delta and transforms, yet the data is stored as an
  // ordinary transform buffer, hence the differing type.
  return queueByActiveCount(node, queue, net, dep, kTask_TaskTriangleBlendTrajectoryDeltaAndTransformsInterpTraj,
                            kTask_TaskBlend2TrajectoryAndTransformsInterpAttInterpPosInterpTraj,
                            ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
}

Task* nodeScatterBlend2DQueueTrajectoryDeltaAndTransformsInterpPosInterpAttSlerpTraj(NodeDef* node, TaskQueue* queue,
                                                                                    Network* net,
                                                                                    TaskParameter* dep) {
  return queueByActiveCount(node, queue, net, dep, kTask_TaskTriangleBlendTrajectoryDeltaAndTransformsSlerpTraj,
                            kTask_TaskBlend2TrajectoryAndTransformsInterpAttInterpPosSlerpTraj,
                            ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
}

// Uses the connected corners rather than the active count, so events are combined from all three
// children even when the pose comes from fewer. With fewer than three connected there is no task,
// not a two-way fallback.
Task* nodeScatterBlend2DQueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID* children = nullptr;
  const u32 n = connectedChildren(net, node->getNodeID(), children);
  if (n != 3) return nullptr;
  return queueBlend3Task(node, queue, net, dep, kTask_TaskTriangleCombineSampledEventsBuffers,
                         ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, n, children);
}

Task* nodeScatterBlend2DSyncEventsQueueSyncEventTrack(NodeDef* node, TaskQueue* queue, Network* net,
                                                     TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const NodeID* children = nullptr;
  if (!dep || connectedChildren(net, id, children) != 3) return nullptr;
  // The 7 is the number of parameters and must match the slots filled below: output 0, the
  // children's tracks 1 to 3, the start event index 4, the weights 5 and the initial playback
  // position 6.
  Task* task = queue->queueTask(kTask_TaskTriangleBlendSyncEventTracks, id, 7, dep, false, 1, 0, false);
  if (!task) return nullptr;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  nodeShareInitOutput(net, task, 0, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, set);
  for (u32 i = 0; i < 3; ++i)
    nodeShareInitInput(net, task, 1 + i, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, children[i],
                       INVALID_NODE_ID, set);
  Task::initDefInputParam(net, task, 4, ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, ATTRIB_TYPE_UINT, id, 0);
  nodeShareInitNodeBinInput(net, task, 5, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  nodeShareInitPassThroughParentsInput(net, task, 6, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, ATTRIB_TYPE_PLAYBACK_POS_INIT);
  return task;
}

Task* nodeScatterBlend2DSyncEventsQueueBlend3DurationEventTrackSets(NodeDef* node, TaskQueue* queue, Network* net,
                                                                   TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const NodeID* children = nullptr;
  if (!dep || connectedChildren(net, id, children) != 3) return nullptr;
  // Eight parameters, slots 0 to 7. Changing the inputs means changing this count and the slot
  // numbers together.
  Task* task = queue->queueTask(kTask_TaskTriangleBlendDurationEventTrackSets, id, 8, dep, false, 1, 0, false);
  if (!task) return nullptr;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  nodeShareInitOutput(net, task, 0, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
                      set);
  for (u32 i = 0; i < 3; ++i)
    nodeShareInitInput(net, task, 1 + i, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET,
                       ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, children[i], INVALID_NODE_ID, set);
  // The node's own blended sync track, the attribute
  // nodeScatterBlend2DSyncEventsQueueSyncEventTrack outputs, not a child's.
  nodeShareInitInput(net, task, 4, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, id,
                     INVALID_NODE_ID, set);
  nodeShareInitNodeBinInput(net, task, 5, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  Task::initDefInputParam(net, task, 6, ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, ATTRIB_TYPE_INT, id, 0);
  Task::initDefInputParam(net, task, 7, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, id, 0);
  return task;
}

// Chooses between two tasks that produce the same output attribute, so whoever asks for the
// sampled events need not know which one ran.
Task* nodeScatterBlend2DSyncEventsQueueSampledEventsBuffers(NodeDef* node, TaskQueue* queue, Network* net,
                                                           TaskParameter* dep) {
  const NodeID id = node->getNodeID();
  const NodeID* children = nullptr;
  const u32 n = connectedChildren(net, id, children);
  if (!dep || n != 3) return nullptr;
  // A node above that drives the sync-event position: the children's buffers are combined as
  // they are; else the node samples its own duration events too.
  if (nodeShareFindParentGeneratingNode(id, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, net) != INVALID_NODE_ID)
    return queueBlend3Task(node, queue, net, dep, kTask_TaskTriangleCombineSampledEventsBuffers,
                           ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, n, children);
  // Nine parameters, slots 0 to 8: besides the children's buffers, the task needs the node's own
  // duration tracks, sync track and position to sample its own events.
  Task* task = queue->queueTask(kTask_TaskTriangleCombineSampledEventsBuffersAndSampleDurationEvents, id, 9, dep, false,
                                1, 0, false);
  if (!task) return nullptr;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  nodeShareInitOutput(net, task, 0, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, set);
  for (u32 i = 0; i < 3; ++i)
    nodeShareInitInput(net, task, 1 + i, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER,
                       children[i], INVALID_NODE_ID, set);
  nodeShareInitInput(net, task, 4, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, id,
                     INVALID_NODE_ID, set);
  nodeShareInitInput(net, task, 5, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, id, INVALID_NODE_ID,
                     set);
  // The fraction position is stored as a playback position, so the semantic and the type differ on
  // purpose. Like slots 4 and 5, it is read from this node itself.
  nodeShareInitInput(net, task, 6, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_TYPE_PLAYBACK_POS, id, INVALID_NODE_ID, set);
  nodeShareInitNodeBinInput(net, task, 7, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  Task::initDefInputParam(net, task, 8, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, id, 0);
  return task;
}

}  // namespace KR
