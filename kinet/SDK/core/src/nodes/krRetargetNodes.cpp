// The retarget node (its child runs in another animation set, whose rig is mapped onto the
// node's) and the scale-character node (per-joint position scales set by message): connection
// updates that keep their state attributes, queuing of their tasks, and their message handlers
// (102 offsets, 103 scale, 104 scales).
#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRig.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krRetargetNodes.h"
#include "kinet/solvers/krRetarget.h"
#include "kinet/solvers/krRetargetTasks.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodequeue;

// Rig mappings and retarget storage statistics are looked up on node 0 of the network definition,
// not on the retarget node, so the retarget nodes of one network share them.
const NodeDef* networkNode(const Network* net) { return net->getNetworkDef()->getNodeDef(0); }

// The set the node's child runs in: the node definition's active-set attribute for the node's set.
AnimSetIndex sourceSetOf(const NodeDef* def, AnimSetIndex targetSet) {
  // A missing attribute, or one of another type, yields the target set itself. Source and target
  // are then equal, so the connection update prepares nothing and the child runs in the node's own
  // set.
  const AttribData* a = def->getAttribData(ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, targetSet);
  return a && a->m_type == ATTRIB_TYPE_UINT ? AnimSetIndex(static_cast<const AttribDataUInt*>(a)->m_value)
                                            : targetSet;
}

AnimSetIndex nodeSet(const Network* net, NodeID node) {
  const AnimSetIndex s = nodeShareBinAnimSet(net, node);
  return s == ANIMATION_SET_ANY ? net->getActiveAnimSetIndex() : s;
}

NodeBinEntry* binEntry(Network* net, NodeID node, AttribDataSemantic semantic) {
  return NodeBinFindEntry(net->getNodeBin(node), semantic, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
}

// Null covers three cases: no entry, an empty handle, and an attribute of another type. T must
// belong to the type constant passed in, because the cast rests on that comparison alone. The
// pointer is borrowed from the bin.
template <typename T>
T* binAttrib(Network* net, NodeID node, AttribDataSemantic semantic, u16 type) {
  NodeBinEntry* e = binEntry(net, node, semantic);
  AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == type ? static_cast<T*>(a) : nullptr;
}

// Puts a new attribute (made with the creator's one reference) in the node's bin, valid forever;
// the bin takes its own reference and the creator's is dropped.
bool addForever(Network* net, NodeID node, AttribDataSemantic semantic, const AttribDataHandle& h) {
  if (!h.m_attribData) return false;
  const bool ok =
      net->addAttribToBin({node, INVALID_NODE_ID, semantic, ANIMATION_SET_ANY, VALID_FOREVER}, h, LIFESPAN_FOREVER);
  // Dropped on failure as well, so a refused attribute does not keep the creator's reference.
  // Callers look the attribute up again through binAttrib instead of using the created pointer.
  attribRelease(h.m_attribData);
  return ok;
}

const AttribDataRigRetargetMapping* mappingFor(const Network* net, AnimSetIndex set) {
  const AttribData* a = networkNode(net)->getAttribData(ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, set);
  return a && a->m_type == ATTRIB_TYPE_RIG_RETARGET_MAPPING ? static_cast<const AttribDataRigRetargetMapping*>(a)
                                                             : nullptr;
}

const char* prepareFailure(Retarget::PrepareResult r) {
  switch (r) {
    case Retarget::PrepareResult::kJointCountMismatch: return "a mapping's joint count differs from its rig's";
    case Retarget::PrepareResult::kTooFewRigJoints: return "maxRigJoints is below the source rig's joint count";
    case Retarget::PrepareResult::kBadScale: return "a rig scale is not finite or not above 0";
    case Retarget::PrepareResult::kBadIndex: return "a retarget index is beyond the storage statistics' entries";
    case Retarget::PrepareResult::kTooFewPackets: return "the storage statistics' packet count is too small";
    default: return "a mapping or rig is missing";
  }
}

// Rebuilds the solver for one source and target pair from both mappings and both rigs. The
// connection update later compares the set indices written here to see whether the pair has
// changed.
void prepareState(Network* net, NodeID node, AttribDataRetargetState& state, AnimSetIndex source,
                  AnimSetIndex target) {
  state.m_sourceAnimSet = source;
  state.m_targetAnimSet = target;
  RetargetSolver& solver = *state.m_solver;
  const AttribDataRigRetargetMapping* sm = mappingFor(net, source);
  const AttribDataRigRetargetMapping* tm = mappingFor(net, target);
  const AnimRigDef* sr = net->getRig(source);
  const AnimRigDef* tr = net->getRig(target);
  // This starting value is never reported: with something missing the flag picks the message, and
  // otherwise prepare overwrites it.
  Retarget::PrepareResult r = Retarget::PrepareResult::kJointCountMismatch;
  bool missing = !sm || !tm || !sr || !tr;
  if (!missing)
    r = Retarget::prepare(solver, *sm, sr->getNumBones(), {sr->getNumBones(), sr->getParentBoneIndices()}, *tm,
                          tr->getNumBones(), {tr->getNumBones(), tr->getParentBoneIndices()});
  else
    solver.prepared = 0;
  // The pair is recorded either way, so a refused pair is reported once and not retried each frame.
  if (missing || r != Retarget::PrepareResult::kOk)
    KNP::debugMessagef(__FILE__, __LINE__, "Retarget node %u: sets %u to %u not prepared: %s", unsigned(node),
                       unsigned(source), unsigned(target),
                       missing ? "a mapping or rig is missing" : prepareFailure(r));
}

}  // namespace

// --- retarget ---

NodeID nodeRetargetUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  const AnimSetIndex target = nodeSet(net, id);
  const AnimSetIndex source = sourceSetOf(def, target);
  // Equal sets need no mapping, so no state is made here, and one left from an earlier pair stays
  // in the bin.
  if (source != target) {
    KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
    AttribDataUInt* set = binAttrib<AttribDataUInt>(net, id, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT);
    if (!set && addForever(net, id, ATTRIB_SEMANTIC_CP_UINT, AttribDataUInt::create(alloc, 0, 1)))
      set = binAttrib<AttribDataUInt>(net, id, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT);
    if (set) {
      set->m_value = target;
      // The entry was added as valid forever but is restamped with the current frame here;
      // binEntry asks for any frame, so the next update still finds it. The entry cannot be null,
      // since binAttrib has just reached the attribute through the same lookup.
      binEntry(net, id, ATTRIB_SEMANTIC_CP_UINT)->m_address.m_validFrame = net->getCurrentFrameNo();
    }
    auto* state = binAttrib<AttribDataRetargetState>(net, id, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                                     ATTRIB_TYPE_RETARGET_STATE);
    bool created = false;
    // An existing state is kept, because it holds the solver that offset and scale messages write
    // into. Without storage statistics none is made, and the child is still connected below.
    if (!state) {
      const AttribData* stats = networkNode(net)->getAttribData(ATTRIB_SEMANTIC_RETARGET_STORAGE_STATS, 0);
      if (stats && stats->m_type == ATTRIB_TYPE_RETARGET_STORAGE_STATS &&
          addForever(net, id, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                     AttribDataRetargetState::create(alloc, static_cast<const AttribDataRetargetStorageStats*>(stats),
                                                     1))) {
        state = binAttrib<AttribDataRetargetState>(net, id, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                                   ATTRIB_TYPE_RETARGET_STATE);
        created = state != nullptr;
      }
    }
    // Preparing is skipped while the pair stays the same: sets 1 to 0 are prepared once, and a
    // change to 2 to 0 prepares again. The created flag forces it for a new state, whose initial
    // set fields might happen to match.
    if (state && (created || state->m_sourceAnimSet != source || state->m_targetAnimSet != target))
      prepareState(net, id, *state, source, target);
  }
  if (def->getNumChildNodes()) net->updateNodeInstanceConnections(def->getChildNodeID(0), source);
  return id;
}

namespace {

// The child's set differs from the node's: the retarget task; else the child passes through.
Task* queueRetarget(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                    AttribDataSemantic semantic) {
  const NodeID id = def->getNodeID();
  const NodeID child = childOf(def, net);
  const AnimSetIndex target = nodeSet(net, id);
  // The source is read from the child's bin, so the task asks for the child's output under the set
  // the child is recorded in, not the one the definition names.
  const AnimSetIndex source = child == INVALID_NODE_ID ? target : nodeShareBinAnimSet(net, child);
  if (child == INVALID_NODE_ID || source == target || source == ANIMATION_SET_ANY)
    return queuePassThroughChild0(def, queue, net, dep);
  // The slot count has to agree with the parameters initialised below. Task 73 fills 5 (input,
  // output, two rigs, state), task 74 fills 7 (input, output, two rigs, two mappings, scale) and
  // task 75 fills 8, with both the state and the mappings.
  const u32 count = taskID == 73 ? u32(RetargetSlots::Transforms::Count)
                                 : (taskID == 74 ? u32(RetargetSlots::Delta::Count)
                                                 : u32(RetargetSlots::DeltaAndTransforms::Count));
  Task* task = queue->queueTask(taskID, id, count, dep);
  if (!task) return nullptr;
  const u16 type = taskID == 74 ? ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM : ATTRIB_TYPE_TRANSFORM_BUFFER;
  // The input is looked up under the source set and the output stored under the target set. A bare
  // trajectory delta (task 74) is stored for any set instead.
  Task::initInputParam(net, task, 0, semantic, type, child, id, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), source);
  Task::initOutputParam(net, task, 1, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                        taskID == 74 ? ANIMATION_SET_ANY : target);
  initRigParam(net, task, 2, source);
  initRigParam(net, task, 3, target);
  // Slots from 4 on depend on the task: the mappings sit at 4 and 5 for task 74, but at 5 and 6
  // for task 75, whose state comes first. Reordering these blocks changes the slot layout.
  u32 next = 4;
  if (taskID != 74)
    nodeShareInitOptionalNodeBinInput(net, task, next++, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                      ATTRIB_TYPE_RETARGET_STATE);
  if (taskID != 73) {
    Task::initDefInputParam(net, task, next++, ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, ATTRIB_TYPE_RIG_RETARGET_MAPPING,
                            0, source);
    Task::initDefInputParam(net, task, next++, ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, ATTRIB_TYPE_RIG_RETARGET_MAPPING,
                            0, target);
    // The message handler creates this float when the first valid scale message (103) arrives, so
    // the input has to be optional.
    nodeShareInitOptionalNodeBinInput(net, task, next++, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE_2, ATTRIB_TYPE_FLOAT);
  }
  return task;
}

bool finite(const f32* v, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

Task* nodeRetargetQueueUpdateTransforms(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueRetarget(def, queue, net, dep, 73, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
}
Task* nodeRetargetQueueTrajectoryDeltaTransform(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueRetarget(def, queue, net, dep, 74, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM);
}
Task* nodeRetargetQueueTrajectoryDeltaAndTransforms(NodeDef* def, TaskQueue* queue, Network* net,
                                                    TaskParameter* dep) {
  return queueRetarget(def, queue, net, dep, 75, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER);
}

// 102: 48-byte records {offset rotation, offset position, frame rotation, target joint}; a record
// holding a value that is not finite is skipped. 103: exactly one finite float, the target scale.
bool nodeRetargetUpdateOffsetsAndScaleMessageHandler(const Message* msg, NodeID node, Network* net) {
  // Every path returns true, so the result does not tell a caller whether the message changed
  // anything.
  if (!msg || !net || (msg->m_type != 102 && msg->m_type != 103)) return true;
  auto* state =
      binAttrib<AttribDataRetargetState>(net, node, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ATTRIB_TYPE_RETARGET_STATE);
  // The state is made by a connection update that finds differing sets. A message that comes
  // before that is dropped, not kept for later.
  if (!state || !state->m_solver) return true;
  const u8* data = static_cast<const u8*>(msg->m_data);
  const u64 size = data ? msg->m_dataSize : 0;
  if (msg->m_type == 102) {
    // A trailing partial record is ignored: 100 bytes give the records at 0 and 48, and the last 4
    // bytes are left over.
    for (u64 at = 0; at + 48 <= size; at += 48) {
      f32 floats[11];
      i32 joint;
      std::memcpy(floats, data + at, 44);
      std::memcpy(&joint, data + at + 44, 4);
      if (!finite(floats, 11)) continue;
      // The call takes the position first, while the record starts with the rotation: floats 0 to
      // 3 are the offset rotation, 4 to 6 the offset position and 7 to 10 the frame rotation.
      Retarget::setJointOffsets(*state->m_solver, u32(joint), floats + 4, floats, floats + 7);
    }
    return true;
  }
  if (size != 4) return true;
  f32 scale;
  std::memcpy(&scale, data, 4);
  if (!std::isfinite(scale)) return true;
  auto* f = binAttrib<AttribDataFloat>(net, node, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE_2, ATTRIB_TYPE_FLOAT);
  if (!f && addForever(net, node, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE_2,
                       AttribDataFloat::create(net->getPersistentAllocator(), 1.0f, 1)))
    f = binAttrib<AttribDataFloat>(net, node, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE_2, ATTRIB_TYPE_FLOAT);
  // The scale is kept in two places, the solver and the float that tasks 74 and 75 take as an
  // input, and both are written here so that they agree. The solver is set even when the float
  // could not be created.
  Retarget::setTargetScale(*state->m_solver, scale);
  if (f) f->m_value = scale;
  return true;
}

// --- scale character ---

NodeID nodeScaleCharacterUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  // An existing state is kept, so scales set by message survive later updates. A new one is
  // created with the network's largest bone count, so that it fits whichever set's rig the node
  // runs with.
  if (!binAttrib<AttribDataScaleCharacterState>(net, id, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                                ATTRIB_TYPE_SCALECHARACTER_STATE))
    addForever(net, id, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
               AttribDataScaleCharacterState::create(net->getPersistentAllocator(),
                                                     net->getNetworkDef()->getMaxBoneCount(), 1));
  if (def->getNumChildNodes()) net->updateNodeInstanceConnections(def->getChildNodeID(0), nodeSet(net, id));
  return id;
}

namespace {

Task* queueScaleCharacter(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                          AttribDataSemantic semantic) {
  const NodeID id = def->getNodeID();
  const AnimSetIndex set = nodeSet(net, id);
  const bool delta = taskID == 80;
  Task* task = queue->queueTask(taskID, id, taskID == 79 ? u32(ScaleCharacterSlots::Transforms::Count)
                                                         : u32(ScaleCharacterSlots::Delta::Count), dep);
  if (!task) return nullptr;
  const u16 type = delta ? ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM : ATTRIB_TYPE_TRANSFORM_BUFFER;
  Task::initInputParam(net, task, 0, semantic, type, childOf(def, net), id, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(),
                       set);
  Task::initOutputParam(net, task, 1, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(),
                        delta ? ANIMATION_SET_ANY : set);
  // The rig pushes the state back by one: the state is slot 2 for task 79 and slot 3 for tasks 80
  // and 81.
  u32 next = 2;
  if (taskID != 79) initRigParam(net, task, next++, set);
  nodeShareInitOptionalNodeBinInput(net, task, next, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                    ATTRIB_TYPE_SCALECHARACTER_STATE);
  return task;
}

}  // namespace

Task* nodeScaleCharacterQueueUpdateTransforms(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  return queueScaleCharacter(def, queue, net, dep, 79, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
}
Task* nodeScaleCharacterQueueTrajectoryDeltaTransform(NodeDef* def, TaskQueue* queue, Network* net,
                                                      TaskParameter* dep) {
  return queueScaleCharacter(def, queue, net, dep, 80, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM);
}
Task* nodeScaleCharacterQueueTrajectoryDeltaAndTransforms(NodeDef* def, TaskQueue* queue, Network* net,
                                                          TaskParameter* dep) {
  return queueScaleCharacter(def, queue, net, dep, 81, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER);
}

// 104: a mode byte, then from offset 4 either the trajectory joint's scale and every other
// joint's (mode 0, 8 bytes) or one scale per joint of the node's rig. Any other size, or a value
// that is not finite, changes nothing.
bool nodeScaleCharacterMessageHandler(const Message* msg, NodeID node, Network* net) {
  if (!msg || !net || msg->m_type != 104) return true;
  auto* state = binAttrib<AttribDataScaleCharacterState>(net, node, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE,
                                                         ATTRIB_TYPE_SCALECHARACTER_STATE);
  if (!state) return true;
  const AnimRigDef* rig = net->getRig(nodeSet(net, node));
  const u8* data = static_cast<const u8*>(msg->m_data);
  const u64 size = data ? msg->m_dataSize : 0;
  const u8 mode = size ? data[0] : 0;
  const u64 floats = size >= 4 ? size - 4 : 0;
  const u32 joints = rig ? rig->getNumBones() : 0;
  // Mode 0 needs 12 bytes in all. Another mode depends on the rig: 60 joints take 4 + 240 = 244
  // bytes. The state's own joint count is tested too, since the copy below writes one scale per
  // rig joint.
  const u64 expected = mode == 0 ? 8 : 4 * u64(joints);
  if (size < 4 || floats != expected || (mode != 0 && joints > state->m_numJoints)) {
    KNP::debugMessagef(__FILE__, __LINE__, "Scale character: invalid message size.");
    return true;
  }
  const u32 count = u32(floats / 4);
  f32 first[2];
  // The whole payload is checked before the state is touched, so one bad value rejects the message
  // without leaving half of it applied. Mode 0 has exactly two values, so both entries of first
  // are set.
  for (u32 i = 0; i < count; ++i) {
    f32 v;
    std::memcpy(&v, data + 4 + 4 * u64(i), 4);
    if (!std::isfinite(v)) return true;
    if (i < 2) first[i] = v;
  }
  if (mode == 0) {
    // The order matters: the second value fills the array, then the first overwrites the
    // trajectory joint. Values 2.0 and 1.5 give the trajectory joint 2.0 and the others 1.5.
    // Without a rig, joint 0 is taken as the trajectory joint.
    for (u32 i = 0; i < state->m_numJoints; ++i) state->m_jointScale[i] = first[1];
    const u32 trajectory = rig ? rig->getTrajectoryBoneIndex() : 0;
    if (trajectory < state->m_numJoints) state->m_jointScale[trajectory] = first[0];
  } else {
    // Joints of the state beyond the rig's count keep their earlier scale.
    std::memcpy(state->m_jointScale, data + 4, 4 * size_t(count));
  }
  return true;
}

// Neither direction alters the data, so the handler sees the floats in the byte order they arrive
// in.
bool scaleCharacterMessageDataToPlatform(void*) { return true; }
bool scaleCharacterMessageDataFromPlatform(void*) { return true; }

}  // namespace KR
