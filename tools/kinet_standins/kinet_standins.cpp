/*
 * Supplies small artificial nodes, tasks and assets to the kinet runtime and describes networks
 * built from them. registerStandIns comes first: it hands the functions to the manager and fills
 * g_ids, whose values the node builders and addStandInTables write into definitions. When an
 * attribute is requested, a queue function found through those tables queues a task and ties its
 * parameters to children, parent or definition values; the pose, add and copy tasks then read
 * those parameters by index. Rigs and clips are registered under object IDs that the definitions
 * name, and playback nodes also need a source bound before they have something to play.
 */
#include "tools/kinet_standins/kinet_standins.h"

#include <atomic>
#include <cstring>
#include <string>

#include "kinet/krAttribData.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"

namespace kinetstandins {

namespace ak = assetkit::network;
using namespace KR;

namespace {

// Bounds the counter array. Messages to nodes with an ID of 4096 or more are still handled, but
// they are not counted and messageCount gives 0 for them.
constexpr u16 kMaxCountedNodes = 4096;
// Indexed by node ID alone, so nodes with the same ID in different networks share a counter. Each
// counter stands by itself and orders no other data, which is why relaxed atomics are enough.
std::atomic<u32> g_messageCounts[kMaxCountedNodes];

// Outputs are tagged with the set the node was last updated with, so the node's bin must already
// have been updated when a queue function runs.
AnimSetIndex animSetOf(const Network* net, NodeID node) { return net->getNodeBin(node)->m_lastUpdateAnimSetIdx; }

// Folds a null attribute and one of another type into a null buffer, so the tasks need one check
// before they touch channels. The type test must precede the cast, which checks nothing itself.
TransformBuffer* bufferOf(AttribData* a) {
  return a && a->m_type == ATTRIB_TYPE_TRANSFORM_BUFFER ? static_cast<AttribDataTransformBuffer*>(a)->m_transformBuffer
                                                        : nullptr;
}

// --- tasks ---

void poseTask(TaskParameters* p) {
  // Indices follow the layout poseQueue sets up: 0 output, 1 rig, 2 offset. Change both together.
  const AttribData* rig = p->getInput(1);
  // A missing rig, an attribute of another type or a null rig pointer counts as zero bones; the
  // output is then still requested, with no channels to fill.
  const u32 bones = rig && rig->m_type == ATTRIB_TYPE_RIG && static_cast<const AttribDataRig*>(rig)->m_rig
                        ? static_cast<const AttribDataRig*>(rig)->m_rig->getNumBones()
                        : 0;
  TransformBuffer* out = bufferOf(Task::createTransformBufferOutputAttrib(p, 0, bones));
  if (!out) return;
  const AttribData* offset = p->getInput(2);
  // Without a float input the pose stands at x = 0. With an offset of 2, bone 3 lands at (2, 3,
  // 0).
  const f32 x = offset && offset->m_type == ATTRIB_TYPE_FLOAT ? static_cast<const AttribDataFloat*>(offset)->m_value : 0;
  for (u32 i = 0; i < bones; ++i) {
    *out->getPosQuatChannelPos(i) = {x, f32(i), 0, 0};
    *out->getPosQuatChannelQuat(i) = {0, 0, 0, 1};
    // The channel is marked used only after both its position and attitude are written.
    out->getUsedFlags()->setBit(i);
  }
  // Comes after the loop because it has to see the final used bits.
  out->calculateFullFlag();
}

// Combines two poses channel by channel. With pose offsets 4 and 5, channel i holds (4, i, 0) and
// (5, i, 0), and the sum is (9, 2i, 0).
void addTask(TaskParameters* p) {
  const TransformBuffer* a = bufferOf(p->getInput(1));
  const TransformBuffer* b = bufferOf(p->getInput(2));
  // If either input is absent the task ends before it creates an output.
  if (!a || !b) return;
  // Stops at the shorter input so that neither buffer is read past its end: 5 and 3 channels give
  // an output of 3.
  const u32 n = a->getNumChannels() < b->getNumChannels() ? a->getNumChannels() : b->getNumChannels();
  TransformBuffer* out = bufferOf(Task::createTransformBufferOutputAttrib(p, 0, n));
  if (!out) return;
  for (u32 i = 0; i < n; ++i) {
    const Vector4f pa = *a->getPosQuatChannelPos(i);
    const Vector4f pb = *b->getPosQuatChannelPos(i);
    *out->getPosQuatChannelPos(i) = {pa.x + pb.x, pa.y + pb.y, pa.z + pb.z, 0};
    *out->getPosQuatChannelQuat(i) = *a->getPosQuatChannelQuat(i);
    // The first input's attitude is kept even where only the second input marks the channel as
    // used.
    if (a->getUsedFlags()->isBitSet(i) || b->getUsedFlags()->isBitSet(i)) out->getUsedFlags()->setBit(i);
  }
  out->calculateFullFlag();
}

// Here the input is parameter 0 and the output parameter 1, the reverse of the pose and add tasks,
// to match passQueue.
void copyTask(TaskParameters* p) {
  const TransformBuffer* in = bufferOf(p->getInput(0));
  if (!in) return;
  const u32 n = in->getNumChannels();
  TransformBuffer* out = bufferOf(Task::createTransformBufferOutputAttrib(p, 1, n));
  if (!out) return;
  for (u32 i = 0; i < n; ++i) {
    *out->getPosQuatChannelPos(i) = *in->getPosQuatChannelPos(i);
    *out->getPosQuatChannelQuat(i) = *in->getPosQuatChannelQuat(i);
    // Unused channels have their values copied too, but their bit is not set, so the output
    // reports the same used channels as the input.
    if (in->getUsedFlags()->isBitSet(i)) out->getUsedFlags()->setBit(i);
  }
  out->calculateFullFlag();
}

// --- node functions ---

Task* poseQueue(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  // The third argument is the number of parameters; indices 0 to 2 are filled in below. A null
  // task is passed on to the caller as null.
  Task* task = queue->queueTask(kPoseTask, node, 3, param);
  if (!task) return nullptr;
  const AnimSetIndex set = animSetOf(net, node);
  Task::initOutputParam(net, task, 0, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID,
                        net->getCurrentFrameNo(), set);
  // Read from node 0, not from this node: networkNode puts the rig attribute in its own
  // description, so the network node has to be node 0 of the definition.
  Task::initDefInputParam(net, task, 1, ATTRIB_SEMANTIC_RIG, ATTRIB_TYPE_RIG, 0, set);
  // The offset comes from this node's own definition, where poseNode stored it.
  Task::initDefInputParam(net, task, 2, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, node, set);
  return task;
}

// Asks for the child's transform buffer of the current frame and accepts whichever animation set
// the child produced it for.
void childInput(Network* net, Task* task, u32 index, NodeID child) {
  Task::initInputParam(net, task, index, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, child,
                       INVALID_NODE_ID, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
}

Task* addQueue(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(node);
  // Checked before queueTask, so a node short of children leaves no task with unset inputs in the
  // queue.
  if (c->m_numActiveChildNodes < 2) return nullptr;
  Task* task = queue->queueTask(kAddTask, node, 3, param);
  if (!task) return nullptr;
  Task::initOutputParam(net, task, 0, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID,
                        net->getCurrentFrameNo(), animSetOf(net, node));
  // Child order matters: addTask takes the attitudes from parameter 1, hence from the first child.
  childInput(net, task, 1, c->m_activeChildNodeIDs[0]);
  childInput(net, task, 2, c->m_activeChildNodeIDs[1]);
  return task;
}

Task* passQueue(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(node);
  if (c->m_numActiveChildNodes < 1) return nullptr;
  // Input at 0 and output at 1 is the layout shared with eventBlendQueueTime, the other
  // pass-through here, which gives the same trailing arguments.
  Task* task = queue->queueTask(kCopyTask, node, 2, param, false, 1, 0, true);
  if (!task) return nullptr;
  childInput(net, task, 0, c->m_activeChildNodeIDs[0]);
  Task::initOutputParam(net, task, 1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID,
                        net->getCurrentFrameNo(), animSetOf(net, node));
  return task;
}

// Event blend: the blend of its two children's sync tracks (task 135), duration sets (task 92)
// and sampled events (task 91) by its ATTRIB_SEMANTIC_CP_FLOAT weight; its update time is a
// pass-through of its parent's.
void ownInput(Network* net, Task* task, u32 index, AttribDataSemantic s, u16 type, NodeID owner) {
  // The owner is the node whose output is read. The event blend passes a child for data to be
  // blended and its own ID for results it produces itself.
  Task::initInputParam(net, task, index, s, type, owner, INVALID_NODE_ID, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(),
                       ANIMATION_SET_ANY);
}
// Takes the animation set from the task's owning node, so the task must have been queued with the
// blend's own node ID.
void ownOutput(Network* net, Task* task, u32 index, AttribDataSemantic s, u16 type) {
  Task::initOutputParam(net, task, index, s, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                        animSetOf(net, task->m_owningNodeID));
}

Task* eventBlendQueueTime(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  // Time flows down the tree while the other attributes flow up, so this input looks to the active
  // parent instead of the children.
  const NodeID parent = net->getNodeConnections(node)->m_activeParentNodeID;
  Task* task = queue->queueTask(getSemanticRefTask(ATTRIB_SEMANTIC_UPDATE_TIME_POS), node, 2, param, false, 1, 0, true);
  if (!task) return nullptr;
  // Unlike the inputs made by childInput and ownInput, this one names the requesting node as well
  // as the owner.
  Task::initInputParam(net, task, 0, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, node,
                       TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  ownOutput(net, task, 1, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  return task;
}

Task* eventBlendQueueSyncTrack(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(node);
  if (c->m_numActiveChildNodes < 2) return nullptr;
  using S = TaskSlots::Blend2Tracks;
  // S::Offset serves as the parameter count here, so the slots filled in below must all lie under
  // it.
  Task* task = queue->queueTask(135, node, S::Offset, param);
  if (!task) return nullptr;
  ownOutput(net, task, S::Out, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  ownInput(net, task, S::A, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, c->m_activeChildNodeIDs[0]);
  ownInput(net, task, S::B, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, c->m_activeChildNodeIDs[1]);
  Task::initDefInputParam(net, task, S::StartIndex, ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX, ATTRIB_TYPE_UINT, node, 0);
  // The weight is the node's own definition value, the same one used for the duration sets and
  // sampled events, which keeps the three blends in step.
  Task::initDefInputParam(net, task, S::Weights, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, node, 0);
  return task;
}

Task* eventBlendQueueDurationSet(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(node);
  if (c->m_numActiveChildNodes < 2) return nullptr;
  using S = TaskSlots::Blend2Sets;
  Task* task = queue->queueTask(92, node, S::Offset, param);
  if (!task) return nullptr;
  ownOutput(net, task, S::Out, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  // Relies on the slot for the second child coming directly after S::A.
  for (u32 i = 0; i < 2; ++i)
    ownInput(net, task, S::A + i, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
             c->m_activeChildNodeIDs[i]);
  // This is the node's own blended track, so a request for the duration set also draws on the
  // output of eventBlendQueueSyncTrack, and through it on both children's tracks.
  ownInput(net, task, S::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, node);
  Task::initDefInputParam(net, task, S::Weights, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, node, 0);
  // The matching mode is a definition value; eventBlendNetwork sets it to 1.
  Task::initDefInputParam(net, task, S::Mode, ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, ATTRIB_TYPE_UINT, node, 0);
  Task::initDefInputParam(net, task, S::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, node, 0);
  return task;
}

// Last link of the chain: the sampled events need this node's own duration set and sync track as
// well as both children's events, so one request here involves the other two blend tasks.
Task* eventBlendQueueEvents(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* param) {
  const NodeID node = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(node);
  if (c->m_numActiveChildNodes < 2) return nullptr;
  using S = TaskSlots::Combine2Duration;
  Task* task = queue->queueTask(91, node, S::Count, param);
  if (!task) return nullptr;
  ownOutput(net, task, S::Out, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  for (u32 i = 0; i < 2; ++i)
    ownInput(net, task, S::A + i, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER,
             c->m_activeChildNodeIDs[i]);
  ownInput(net, task, S::DurationSet, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
           node);
  ownInput(net, task, S::SyncTrack, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, node);
  Task::initDefInputParam(net, task, S::Weights, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, node, 0);
  Task::initDefInputParam(net, task, S::Loop, ATTRIB_SEMANTIC_LOOP, ATTRIB_TYPE_BOOL, node, 0);
  return task;
}

// Updates the children with this node's own animation set and then reports the node itself as the
// connected one. Both children of an add or blend node are updated whatever the weight, since
// their queue functions need two active children.
NodeID updateChildren(NodeDef* def, Network* net) {
  const NodeID node = def->getNodeID();
  const AnimSetIndex set = animSetOf(net, node);
  // Unset child slots are skipped, so a description may leave a child invalid.
  for (u16 i = 0; i < def->getNumChildNodes(); ++i)
    if (def->getChildNodeID(i) != INVALID_NODE_ID) net->updateNodeInstanceConnections(def->getChildNodeID(i), set);
  return node;
}

// Reports the node without descending. The network node uses it too, so its children are not
// updated from here; the definition names the tree's root separately in updateTables.root.
NodeID updateLeaf(NodeDef* def, Network*) { return def->getNodeID(); }

// Returns the bit set for one output pin, creating its storage on first use and refreshing the
// value on each call. The result belongs to the slot, not to the caller.
AttribData* emitterOutput(NodeDef* def, u16 pin, Network* net) {
  NodeBin* bin = net->getNodeBin(def->getNodeID());
  // Pins beyond the bin's count have no slot. standInTree gives its emitter one pin, so only pin 0
  // answers there.
  if (pin >= bin->m_numOutputCPs) return nullptr;
  OutputCPSlot& slot = bin->m_outputCPs[pin];
  if (!slot.m_attribDataHandle.m_attribData) {
    // The slot holds the one reference; the network's release drops it.
    slot.m_attribDataHandle = AttribDataUInt::create(net->getPersistentAllocator(), 0, 1);
    // Without storage the pin yields null, and the slot stays empty so that the next call tries
    // again.
    if (!slot.m_attribDataHandle.m_attribData) return nullptr;
  }
  // Read again on each call, so a changed definition value shows up at once. A missing value or
  // one of another type becomes 0, which means no bits are raised.
  const AttribData* bits = def->getAttribData(ATTRIB_SEMANTIC_CP_UINT, animSetOf(net, def->getNodeID()));
  static_cast<AttribDataUInt*>(slot.m_attribDataHandle.m_attribData)->m_value =
      bits && bits->m_type == ATTRIB_TYPE_UINT ? static_cast<const AttribDataUInt*>(bits)->m_value : 0;
  return slot.m_attribDataHandle.m_attribData;
}

// An inactive stand-in drops what its bin holds.
void deleteInstance(const NodeDef* def, Network* net, u16) { net->cleanNodeData(def->getNodeID()); }

// Reports the message as handled even when the node ID is too large to be counted.
bool countMessages(const Message*, NodeID node, Network*) {
  if (node < kMaxCountedNodes) g_messageCounts[node].fetch_add(1, std::memory_order_relaxed);
  return true;
}

// All zero until registerStandIns fills it. Callers get a reference to this one object, so it must
// not be moved or rebuilt.
StandInIDs g_ids;

}  // namespace

const StandInIDs& registerStandIns() {
  Manager& m = Manager::getInstance();
  // The manager itself is asked whether poseQueue is known, with ID 0 meaning it is not. A manager
  // that has lost its registrations is therefore filled again, and g_ids with it.
  if (m.getQueueFnID(poseQueue)) return g_ids;
  m.registerQueueFn(poseQueue, "standInPoseQueue");
  m.registerQueueFn(addQueue, "standInAddQueue");
  m.registerQueueFn(passQueue, "standInPassThroughQueue");
  m.registerQueueFn(eventBlendQueueTime, "standInEventBlendQueueTime");
  m.registerQueueFn(eventBlendQueueSyncTrack, "standInEventBlendQueueSyncTrack");
  m.registerQueueFn(eventBlendQueueDurationSet, "standInEventBlendQueueDurationSet");
  m.registerQueueFn(eventBlendQueueEvents, "standInEventBlendQueueEvents");
  m.registerUpdateConnectionsFn(updateChildren, "standInUpdateChildren");
  m.registerUpdateConnectionsFn(updateLeaf, "standInUpdateLeaf");
  m.registerOutputCPFn(emitterOutput, "standInEmitterOutput");
  m.registerHandleMessagesFn(countMessages, "standInCountMessages");
  m.registerDeleteInstanceFn(deleteInstance, "standInDeleteInstance");
  // IDs are looked up by function pointer, so the registrations above must come first.
  g_ids.poseQueueFn = m.getQueueFnID(poseQueue);
  g_ids.addQueueFn = m.getQueueFnID(addQueue);
  g_ids.passQueueFn = m.getQueueFnID(passQueue);
  g_ids.updateChildrenFn = m.getUpdateConnectionsFnID(updateChildren);
  g_ids.updateLeafFn = m.getUpdateConnectionsFnID(updateLeaf);
  g_ids.emitterOutputFn = m.getOutputCPFnID(emitterOutput);
  g_ids.countMessagesFn = m.getHandleMessagesFnID(countMessages);
  g_ids.deleteInstanceFn = m.getDeleteInstanceFnID(deleteInstance);
  // From here on some functions are the runtime's own and are looked up without being registered,
  // which is why the runtime has to be initialised beforehand.
  g_ids.networkDeleteInstanceFn = m.getDeleteInstanceFnID(nodeNetworkDeleteInstance);
  g_ids.networkFindGeneratingNodeFn = m.getFindGeneratingNodeFnID(nodeNetworkFindGeneratingNodeForSemantic);
  // The positions in this array are a contract with addStandInTables, which assigns each entry to
  // its semantic by index.
  g_ids.networkQueueFns[0] = m.getQueueFnID(nodeNetworkQueueUpdateCharacterController);
  g_ids.networkQueueFns[1] = m.getQueueFnID(nodeNetworkQueueUpdatePhysics);
  g_ids.networkQueueFns[2] = m.getQueueFnID(nodeNetworkQueueUpdateRoot);
  g_ids.networkQueueFns[3] = m.getQueueFnID(nodeNetworkQueueMergePhysicsRigTransformBuffer);
  // Same contract as for the network functions: the order is update time, sync track, duration
  // set, sampled events.
  g_ids.eventBlendQueueFns[0] = m.getQueueFnID(eventBlendQueueTime);
  g_ids.eventBlendQueueFns[1] = m.getQueueFnID(eventBlendQueueSyncTrack);
  g_ids.eventBlendQueueFns[2] = m.getQueueFnID(eventBlendQueueDurationSet);
  g_ids.eventBlendQueueFns[3] = m.getQueueFnID(eventBlendQueueEvents);
  g_ids.playbackTimeQueueFn = m.getQueueFnID(nodeAnimSyncEventsQueueTimePosDynamicSyncTrack);
  g_ids.playbackEventsQueueFn = m.getQueueFnID(nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack);
  g_ids.playbackUpdateConnectionsFn = m.getUpdateConnectionsFnID(nodeAnimSyncEventsUpdateConnections);
  g_ids.playbackFindGeneratingNodeFn = m.getFindGeneratingNodeFnID(nodeAnimSyncEventsFindGeneratingNodeForSemantic);
  // The dispatcher is needed just to reach registerTask and is destroyed at once; the task
  // registrations have to outlive it.
  DispatcherBasic* d = DispatcherBasic::create();
  if (d) {
    d->registerTask(poseTask, "StandInPoseTask", kPoseTask);
    d->registerTask(addTask, "StandInAddTask", kAddTask);
    d->registerTask(copyTask, "StandInCopyTask", kCopyTask);
    d->destroy();
  }
  return g_ids;
}

std::unique_ptr<ak::AlignedBlob> makeRig(u32 bones) {
  ak::RigDesc rig;
  // Three bones give the parents 0xFFFFFFFF, 0, 1 and the names bone0, bone1, bone2; the first
  // value marks the root.
  for (u32 i = 0; i < bones; ++i) {
    rig.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    rig.boneNames.push_back("bone" + std::to_string(i));
  }
  auto blob = std::make_unique<ak::AlignedBlob>(ak::Rig(rig));
  Manager& m = Manager::getInstance();
  // The asset is located in place before it is registered. A failure returns null and frees the
  // blob while nothing refers to it yet. The type number 1 must agree with the one given to
  // registerObject.
  if (!m.getAssetLocator(1)(blob->data(), blob->size())) return nullptr;
  // A second call replaces the rig under the same ID, so definitions that name kRigObjectID find
  // the new one.
  if (m.getObjectPtrFromObjectID(kRigObjectID)) m.unregisterObject(kRigObjectID);
  if (!m.registerObject(blob->data(), 1, kRigObjectID)) return nullptr;
  return blob;
}

ak::NodeDesc networkNode(const StandInIDs& ids, std::vector<u16> children) {
  ak::NodeDesc n;
  n.typeID = kNetworkNodeType;
  n.children = std::move(children);
  n.name = "Network";
  n.queueTable = kNetworkTable;
  n.deleteInstanceFn = ids.networkDeleteInstanceFn;
  // The leaf function suffices because the walk into the tree starts at updateTables.root.
  n.updateConnectionsFn = ids.updateLeafFn;
  n.findGeneratingNodeFn = ids.networkFindGeneratingNodeFn;
  // The rig is named by object ID, so makeRig must have registered it before the definition is put
  // to use.
  n.attribs = {{ATTRIB_SEMANTIC_RIG, 0, ak::Rig(kRigObjectID)}};
  return n;
}

namespace {
// Common base of the node kinds below; callers add children, attributes and handlers.
ak::NodeDesc leaf(u32 type, u16 parent, u16 table, u32 updateFn, const char* prefix, u16 id) {
  ak::NodeDesc n;
  // Calls registerStandIns itself, so the runtime must be initialised even when the caller already
  // holds the IDs.
  n.deleteInstanceFn = registerStandIns().deleteInstanceFn;
  n.typeID = type;
  n.parent = parent;
  n.queueTable = table;
  n.updateConnectionsFn = updateFn;
  // Most callers pass the parent's ID, so siblings start with equal names, for example two called
  // Pose3. The network builders rename nodes by index afterwards.
  n.name = std::string(prefix) + std::to_string(id);
  return n;
}
}  // namespace

ak::NodeDesc poseNode(const StandInIDs& ids, u16 parent, f32 offset) {
  ak::NodeDesc n = leaf(kPoseNodeType, parent, kPoseTable, ids.updateLeafFn, "Pose", parent);
  n.attribs = {{ATTRIB_SEMANTIC_CP_FLOAT, 0, ak::Float(offset)}};
  return n;
}
ak::NodeDesc addNode(const StandInIDs& ids, u16 parent, u16 childA, u16 childB) {
  ak::NodeDesc n = leaf(kAddNodeType, parent, kAddTable, ids.updateChildrenFn, "Add", parent);
  n.children = {childA, childB};
  return n;
}
ak::NodeDesc passNode(const StandInIDs& ids, u16 parent, u16 child) {
  ak::NodeDesc n = leaf(kPassNodeType, parent, kPassTable, ids.updateChildrenFn, "Pass", parent);
  n.children = {child};
  return n;
}
ak::NodeDesc emitterNode(const StandInIDs& ids, u16 parent, u32 bits, const std::vector<ak::EmittedMessage>& map) {
  ak::NodeDesc n = leaf(kEmitterNodeType, parent, kNoQueueTable, ids.updateLeafFn, "Emitter", parent);
  // Emitters answer through an output pin rather than a queued task, hence an output table
  // together with the empty queue table.
  n.outputTable = kEmitterOutputTable;
  n.attribs = {{ATTRIB_SEMANTIC_CP_UINT, 0, ak::UInt(bits)},
               {ATTRIB_SEMANTIC_EMITTED_MESSAGES_MAP, 0, ak::EmittedMessageMap(map)}};
  return n;
}
ak::NodeDesc counterNode(const StandInIDs& ids, u16 parent) {
  ak::NodeDesc n = leaf(kCounterNodeType, parent, kNoQueueTable, ids.updateLeafFn, "Counter", parent);
  n.handleMessagesFn = ids.countMessagesFn;
  return n;
}

void addStandInTables(const StandInIDs& ids, ak::NetworkDesc& d) {
  // Replaces whatever tables the description had, so further tables must be appended after this
  // call. The 7 rows match the QueueTable values 0 to 6, and 0 in a cell means no function, which
  // leaves kNoQueueTable empty.
  d.queueTables.assign(7, std::vector<u32>(d.numSemantics, 0));
  d.queueTables[kEventBlendTable][ATTRIB_SEMANTIC_UPDATE_TIME_POS] = ids.eventBlendQueueFns[0];
  d.queueTables[kEventBlendTable][ATTRIB_SEMANTIC_SYNC_EVENT_TRACK] = ids.eventBlendQueueFns[1];
  d.queueTables[kEventBlendTable][ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET] = ids.eventBlendQueueFns[2];
  d.queueTables[kEventBlendTable][ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER] = ids.eventBlendQueueFns[3];
  // Five time-related semantics share one queue function, so a request for one of them arrives at
  // the same place.
  for (u16 s : {ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS,
                ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    d.queueTables[kPlaybackTable][s] = ids.playbackTimeQueueFn;
  d.queueTables[kPlaybackTable][ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER] = ids.playbackEventsQueueFn;
  d.queueTables[kNetworkTable][ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED] = ids.networkQueueFns[0];
  d.queueTables[kNetworkTable][ATTRIB_SEMANTIC_PHYSICS_UPDATED] = ids.networkQueueFns[1];
  d.queueTables[kNetworkTable][ATTRIB_SEMANTIC_ROOT_UPDATED] = ids.networkQueueFns[2];
  d.queueTables[kNetworkTable][ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER] = ids.networkQueueFns[3];
  d.queueTables[kPoseTable][ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = ids.poseQueueFn;
  d.queueTables[kAddTable][ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = ids.addQueueFn;
  d.queueTables[kPassTable][ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = ids.passQueueFn;
  d.outputCPTables.assign(2, std::vector<u32>(d.numSemantics, 0));
  // Although the rows are as wide as the queue tables, the column here is the output pin, not a
  // semantic.
  d.outputCPTables[kEmitterOutputTable][0] = ids.emitterOutputFn;
}

// Node IDs are positions in d.nodes and must fit in u16. With at least two nodes and the emitter,
// the counter's ID is numNodes + 2, so its messages are counted up to numNodes = 4093.
ak::NetworkDesc standInTree(const StandInIDs& ids, u32 numNodes, bool emitter) {
  ak::NetworkDesc d;
  // Must be pushed first to become node 0. Its children are filled in at the end, once their IDs
  // are known.
  d.nodes.push_back(networkNode(ids, {}));
  // Appends the subtree of `count` nodes below `parent` and returns its top node.
  auto build = [&](auto& self, u16 parent, u32 count) -> u16 {
    // Taken before the push, when the vector's size is exactly the ID the new node will get.
    const u16 id = u16(d.nodes.size());
    if (count <= 1) {
      d.nodes.push_back(poseNode(ids, parent, f32(id)));
      return id;
    }
    // An odd remainder cannot be split into two equal halves, so a pass-through uses up one node.
    // A count of 4 leaves 3, which becomes an add node over two poses.
    if ((count - 1) % 2 == 1) {
      d.nodes.push_back(passNode(ids, parent, 0));
      // Recursion grows d.nodes and may move it. C++17 evaluates the right side of an assignment
      // first, so nodes[id] is looked up after that growth; a reference taken earlier would
      // dangle.
      d.nodes[id].children[0] = self(self, id, count - 1);
      return id;
    }
    d.nodes.push_back(addNode(ids, parent, 0, 0));
    // The first subtree is built completely before the second. For an add node with ID 3 and a
    // count of 3, the poses become nodes 4 and 5.
    const u16 a = self(self, id, (count - 1) / 2);
    const u16 b = self(self, id, (count - 1) / 2);
    d.nodes[id].children = {a, b};
    return id;
  };
  // The root is a pass-through over the rest, so its output can be kept without a copy.
  const u16 root = u16(d.nodes.size());
  d.nodes.push_back(passNode(ids, 0, 0));
  // Zero or one requested node still gives a root over one pose. Five give root 1, pass-through 2,
  // add 3 and poses 4 and 5, so channel i of the root ends up at (9, 2i, 0).
  d.nodes[root].children[0] = numNodes > 1 ? build(build, root, numNodes - 1) : build(build, root, 1);
  std::vector<u16> netChildren = {root};
  d.withUpdateTables = true;
  d.updateTables.root = root;
  if (emitter) {
    const u16 e = u16(d.nodes.size());
    // Holds only because the counter is pushed directly after the emitter.
    const u16 counter = u16(e + 1);
    // 0x3 raises bits 0 and 1, one for each entry of the map: the first sends 77, the second sends
    // 5 to the counter.
    d.nodes.push_back(emitterNode(ids, 0, 0x3, {{77, 0xFFFF, 1}, {5, counter, 1}}));
    d.nodes.push_back(counterNode(ids, 0));
    netChildren.push_back(e);
    netChildren.push_back(counter);
    d.updateTables.requestEmitterNodes = {e};
    // The message number must match the one in the emitter's map for the counter to be listed as
    // its receiver.
    d.updateTables.interests = {{5, {counter}}};
    d.updateTables.emittedRequests = {{0, 5, root}};
  }
  d.nodes[0].children = netChildren;
  // Starts at 1 to keep the network node's name. Numbering by index makes the names unique.
  for (size_t i = 1; i < d.nodes.size(); ++i) {
    const u32 t = d.nodes[i].typeID;
    const char* kind = t == kPoseNodeType  ? "Pose"
                       : t == kAddNodeType ? "Add"
                       : t == kPassNodeType ? "Pass"
                       : t == kEmitterNodeType ? "Emitter"
                                               : "Counter";
    d.nodes[i].name = std::string(kind) + std::to_string(i);
  }
  // Needs one entry for each node, so it follows the last push.
  d.updateTables.nodeInfos.resize(d.nodes.size());
  // Element 0 of netChildren is the tree's root and element 1 the emitter.
  if (emitter) d.updateTables.nodeInfos[netChildren[1]].outputPins = 1;
  addStandInTables(ids, d);
  return d;
}

// Runs before the members are destroyed, so the track blobs still exist while the manager lets go
// of them.
StandInClip::~StandInClip() {
  Manager& m = Manager::getInstance();
  for (const std::vector<u32>* list : {&discreteIDs, &curveIDs, &durationIDs})
    for (u32 id : *list) m.unregisterObject(id);
}

std::unique_ptr<StandInClip> makeClip(u32 firstTrackID, f32 duration, const std::vector<ak::EventTrackDesc>& discrete,
                                      const std::vector<ak::EventTrackDesc>& curve,
                                      const std::vector<ak::EventTrackDesc>& durationTracks) {
  // Created first so that an early return destroys it and thereby unregisters the tracks
  // registered so far.
  auto clip = std::make_unique<StandInClip>();
  clip->source.assign(64, 0);
  // Copies the float bytewise into bytes 0x28 to 0x2B, because the block is a plain byte vector.
  std::memcpy(clip->source.data() + 0x28, &duration, 4);
  Manager& m = Manager::getInstance();
  // One counter runs through the three lists. Starting at 100 with two discrete, no curve and one
  // duration track, the IDs are 100, 101 and 102.
  u32 id = firstTrackID;
  const std::pair<const std::vector<ak::EventTrackDesc>*, u32> lists[] = {
      {&discrete, 3}, {&curve, 4}, {&durationTracks, 5}};
  for (const auto& [list, type] : lists)
    for (const ak::EventTrackDesc& desc : *list) {
      auto blob = std::make_unique<ak::AlignedBlob>(ak::EventTrackAsset(desc), 8);
      if (!m.getAssetLocator(type)(blob->data(), blob->size())) return nullptr;
      // An object already under this ID is displaced, so clips alive together need ID ranges that
      // do not overlap; otherwise destroying one would unregister the other's track.
      if (m.getObjectPtrFromObjectID(id)) m.unregisterObject(id);
      if (!m.registerObject(blob->data(), type, id)) return nullptr;
      (type == 3 ? clip->discreteIDs : type == 4 ? clip->curveIDs : clip->durationIDs).push_back(id++);
      // Moving the pointer leaves the blob where it is, so the address given to registerObject
      // stays valid.
      clip->tracks.push_back(std::move(blob));
    }
  return clip;
}

ak::NodeDesc playbackNode(const StandInIDs& ids, u16 parent, const StandInClip& clip, u32 animID, bool loop) {
  ak::NodeDesc n = leaf(ak::kNodeTypeAnimationSource, parent, kPlaybackTable, ids.playbackUpdateConnectionsFn,
                        "Playback", parent);
  n.findGeneratingNodeFn = ids.playbackFindGeneratingNodeFn;
  // The source attribute must stay first, because sampledPlaybackNetwork replaces attribs[0].
  n.attribs = {{ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(animID, 1)},
               {ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0, ak::SourceEventTracks(clip.discreteIDs, clip.curveIDs, clip.durationIDs)},
               {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(loop)}};
  return n;
}

ak::NetworkDesc playbackNetwork(const StandInIDs& ids, const StandInClip& clip, bool loop) {
  ak::NetworkDesc d;
  d.nodes.push_back(networkNode(ids, {1}));
  d.nodes.push_back(playbackNode(ids, 0, clip, 10, loop));
  // The node builder named it after its parent, Playback0; this gives it its own index as in the
  // other networks.
  d.nodes[1].name = "Playback1";
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  d.updateTables.nodeInfos.resize(d.nodes.size());
  addStandInTables(ids, d);
  return d;
}

ak::NetworkDesc sampledPlaybackNetwork(const StandInIDs& ids, const StandInClip& clip, const ak::SourceAnimDesc& source,
                                       bool loop) {
  ak::NetworkDesc d = playbackNetwork(ids, clip, loop);
  d.nodes[1].attribs[0] = {ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(source)};
  const Manager& m = Manager::getInstance();
  // Works on a copy, so kPlaybackTable itself keeps its meaning for other nodes.
  std::vector<u32> table = d.queueTables[kPlaybackTable];
  table[ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = m.getQueueFnID(nodeAnimSyncEventsQueueSampleTransformsFromAnimSource);
  table[ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM] = m.getQueueFnID(nodeAnimSyncEventsQueueTrajectoryDeltaTransform);
  // Taken before the push: with tables 0 to 6 present, the new one gets index 7.
  d.nodes[1].queueTable = u16(d.queueTables.size());
  d.queueTables.push_back(std::move(table));
  return d;
}

// Needs at least one blend, since the last playback node's parent is computed as 2 * numBlends -
// 1.
ak::NetworkDesc eventBlendNetwork(const StandInIDs& ids, const StandInClip& clip, u32 numBlends) {
  ak::NetworkDesc d;
  d.nodes.push_back(networkNode(ids, {1}));
  // Blend i (node 2i + 1) over playback node 2i + 2 and the next blend; the last blend over two
  // playback nodes.
  for (u32 i = 0; i < numBlends; ++i) {
    // Two blends give blend 1 over nodes 2 and 3, and blend 3 over nodes 4 and 5. Nodes 2, 4 and 5
    // are playback nodes.
    const u16 self = u16(2 * i + 1);
    ak::NodeDesc b = leaf(kEventBlendNodeType, i == 0 ? 0 : u16(self - 2), kEventBlendTable, ids.updateChildrenFn,
                          "EventBlend", self);
    // Names nodes that are pushed later; the push order below has to keep these numbers true.
    b.children = {u16(self + 1), u16(self + 2)};
    b.attribs = {{ATTRIB_SEMANTIC_CP_FLOAT, 0, ak::Float(0.4f)},
                 {ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP, 0, ak::UInt(1)},
                 {ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
    d.nodes.push_back(b);
    // Each playback node gets its own animation ID. With two blends they are 10, 11 and, for the
    // final node, 12.
    d.nodes.push_back(playbackNode(ids, self, clip, 10 + i, true));
  }
  d.nodes.push_back(playbackNode(ids, u16(2 * numBlends - 1), clip, 10 + numBlends, true));
  for (size_t i = 1; i < d.nodes.size(); ++i)
    d.nodes[i].name = (d.nodes[i].typeID == kEventBlendNodeType ? "EventBlend" : "Playback") + std::to_string(i);
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  d.updateTables.nodeInfos.resize(d.nodes.size());
  addStandInTables(ids, d);
  return d;
}

u32 bindClipEverywhere(KR::Network* net, StandInClip& clip) {
  u32 bound = 0;
  // Tries each node and adds the result as 0 or 1; nodes without a source attribute refuse the
  // binding and count as 0.
  for (NodeID n = 0; n < net->getNetworkDef()->getNumNodeDefs(); ++n) bound += bindClip(net, n, clip);
  return bound;
}

bool bindClip(KR::Network* net, KR::NodeID node, StandInClip& clip) { return bindSource(net, node, clip.source.data()); }

bool bindSource(KR::Network* net, KR::NodeID node, void* source) {
  // The attribute belongs to the definition, not to the instance, so networks that share the
  // definition share the binding.
  const NodeDef* def = net->getNetworkDef()->getNodeDef(node);
  AttribData* a = def ? def->getAttribData(ATTRIB_SEMANTIC_SOURCE_ANIM, 0) : nullptr;
  // Nodes of other kinds have no such attribute, and false tells the caller that nothing was
  // changed.
  if (!a || a->m_type != ATTRIB_TYPE_SOURCE_ANIM) return false;
  AttribDataSourceAnim::setAnimation(a, source);
  return true;
}

u32 messageCount(u16 node) {
  return node < kMaxCountedNodes ? g_messageCounts[node].load(std::memory_order_relaxed) : 0;
}
// Clears the counters one at a time, so reset while no network is running if the counts must all
// start from the same moment.
void resetMessageCounts() {
  for (auto& c : g_messageCounts) c.store(0, std::memory_order_relaxed);
}

}  // namespace kinetstandins
