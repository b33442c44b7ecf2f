// Control-parameter nodes publish the values the game sets (emitter nodes may override them);
// the freeze node holds the network's previous pose; the grouper passes its parent's attribute
// through; the filter, bind-pose and global-time nodes queue one task each.
#include "kinet/nodes/krControlParamNodes.h"

#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krNodeShare.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodevalues;
using namespace nodequeue;

// --- control parameters ---

const AttribDataUIntArray* emitterList(const NodeDef* def, Network* net) {
  // The list counts only if it is a uint array with a value pointer and at least two values,
  // because entries are read in pairs. Null therefore means "no emitters", and initControlParam
  // and emittedUpdate both branch on that.
  const auto* a = static_cast<const AttribDataUIntArray*>(defRecord(def, net, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 32, 0));
  return a && a->m_type == ATTRIB_TYPE_UINT_ARRAY && a->m_values && a->m_numValues >= 2 ? a : nullptr;
}

// Creates the output on pin 0 and seeds it from the default value in the definition. Vectors and
// scalars take different routes: a vector goes in as the initial value given to ensureOutput, a
// scalar or bool is copied in afterwards. Without an output slot nothing is created, and the
// slot's update frame stays untouched.
void initControlParam(NodeDef* def, Network* net, AttribDataSemantic semantic, u16 type) {
  const NodeID id = def->getNodeID();
  OutputCPSlot* slot = outputSlot(net, id, 0);
  if (!slot) return;
  const AttribData* value = def->getAttribData(semantic, 0);
  Vector4f v{0, 0, 0, 0};
  // A default of another type is ignored rather than converted, since the casts below rely on
  // m_type to tell the layout. The output then starts from the zero vector passed to ensureOutput.
  if (value && value->m_type == type) {
    // Both vector types are read through AttribDataVector3, so this relies on m_value being a
    // four-component vector at the same place in either one.
    if (type == ATTRIB_TYPE_VECTOR3 || type == ATTRIB_TYPE_VECTOR4)
      v = static_cast<const AttribDataVector3*>(value)->m_value;
  }
  AttribData* out = ensureOutput(net, id, 0, type, v);
  if (!out) return;
  // The type has to be tested again because v carries vectors only; up to here a scalar default
  // has not reached the output. Bool is assigned directly and the remaining types go through
  // AttribDataScalar::copy.
  if (value && value->m_type == type) {
    if (type == ATTRIB_TYPE_BOOL)
      static_cast<AttribDataBool*>(out)->m_value = static_cast<const AttribDataBool*>(value)->m_value;
    else if (type != ATTRIB_TYPE_VECTOR3 && type != ATTRIB_TYPE_VECTOR4)
      AttribDataScalar::copy(value, out);
  }
  // A value set from outside stays valid until it is set again; with emitters the update runs
  // every frame so that an active emitter can override it.
  slot->m_lastUpdateFrame = emitterList(def, net) ? 0 : VALID_FOREVER;
}

// Copies the first active emitter's value into the output; without one the output keeps its
// value.
AttribData* emittedUpdate(NodeDef* def, Network* net, u16 type) {
  const NodeID id = def->getNodeID();
  // The output is fetched before the emitters are looked at, so every path below can return it
  // with the value it already holds.
  AttribData* out = ensureOutput(net, id, 0, type);
  const AttribDataUIntArray* list = emitterList(def, net);
  if (!out || !list) return out;
  const u32 frame = net->getCurrentFrameNo();
  // Each emitter takes two values, so an odd last value is ignored: five values give 5 / 2 = 2
  // emitters. List order is priority order, as the loop returns at the first active one.
  for (u32 i = 0; i < list->m_numValues / 2; ++i) {
    const ControlParamEmitter e = controlParamEmitterAt(list->m_values, i);
    const NodeBin* bin = net->getNodeBin(e.emitterNode);
    // An emitter counts as active only if its bin was already updated in this frame. In frame 42 a
    // bin stamped 41 is skipped, and so is one that will be stamped 42 later on, so the result
    // depends on the emitter node being updated before this call.
    if (!bin || bin->m_lastFrameUpdate != frame) continue;
    // The value is pulled through the source node's own update. If that gives nothing, the search
    // stops here and the output keeps its value; later emitters in the list are not tried.
    const AttribData* src = net->updateOutputCPAttrib(e.sourceNode, e.sourcePin);
    if (!src) return out;
    switch (type) {
      case ATTRIB_TYPE_BOOL:
        // Bool converts to and from nothing: a source of another type leaves the output as it was.
        if (src->m_type == ATTRIB_TYPE_BOOL) AttribDataBool::copy(src, out);
        break;
      case ATTRIB_TYPE_VECTOR3:
        if (src->m_type == ATTRIB_TYPE_VECTOR3 || src->m_type == ATTRIB_TYPE_VECTOR4) {
          Vector4f v = static_cast<const AttribDataVector3*>(src)->m_value;
          // A Vector3 output may be fed from a Vector4, so the fourth component is cleared: (1, 2,
          // 3, 4) is stored as (1, 2, 3, 0). The work is done on a copy so that the source
          // attribute is not changed.
          v.w = 0.0f;
          static_cast<AttribDataVector3*>(out)->m_value = v;
        }
        break;
      case ATTRIB_TYPE_VECTOR4:
        if (src->m_type == ATTRIB_TYPE_VECTOR3 || src->m_type == ATTRIB_TYPE_VECTOR4) AttribDataVector::copy(src, out);
        break;
      default:
        // Float, int and uint sources are accepted for any of the three output types. Bool and
        // vector sources are left out, and the output then keeps its value.
        if (src->m_type == ATTRIB_TYPE_FLOAT || src->m_type == ATTRIB_TYPE_INT || src->m_type == ATTRIB_TYPE_UINT)
          AttribDataScalar::copy(src, out);
        break;
    }
    // The first active emitter ends the loop even when its type did not fit and nothing was
    // copied.
    return out;
  }
  return out;
}

// --- freeze ---

Task* queueFreeze(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                  AttribDataSemantic semantic, bool once) {
  const NodeID id = def->getNodeID();
  // The three parameters are the pose to hold, the rig and the output. The caller's task ID has to
  // name a task with this layout.
  Task* task = queue->queueTask(taskID, id, 3, dep);
  if (!task) return nullptr;
  const AnimSetIndex set = animSetOf(net, id);
  // The pose comes from the network's root, not from a child, and no frame is named, because the
  // pose to hold was made in an earlier frame. nodeFreezeInitInstance registers the access to this
  // root attribute.
  initExistingInputParam(net, task, 0, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER, net->getRootNodeID(), INVALID_NODE_ID,
                         VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  initRigParam(net, task, 1, set);
  // With once set, the output is stamped valid for all frames, so one task serves the whole
  // freeze. Otherwise it is valid for the current frame only and a new task is needed in the next
  // one.
  Task::initOutputParam(net, task, 2, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER, INVALID_NODE_ID,
                        once ? VALID_FOREVER : net->getCurrentFrameNo(), set);
  // The stamp alone would not keep the data: the lifespan has to be raised as well. This must
  // follow initOutputParam, which sets up the parameter.
  if (once) task->params()[2].m_lifespan = LIFESPAN_FOREVER;
  return task;
}

// --- filter, bind pose, global time ---

const AttribData* boneIDs(const NodeDef* def, Network* net) {
  // ANIMATION_SET_ANY is a marker and no index, so the lookup uses set 0 in its place.
  return def->getAttribData(ATTRIB_SEMANTIC_BONE_IDS, animSetOf(net, def->getNodeID()) == ANIMATION_SET_ANY
                                                          ? 0
                                                          : animSetOf(net, def->getNodeID()));
}

void initBoneIDsParam(NodeDef* def, Network* net, Task* task, u32 index) {
  const AttribData* ids = boneIDs(def, net);
  // The record is looked up only for its type, with a uint array assumed if there is none. The
  // parameter itself carries the node's set unchanged, even when that is ANIMATION_SET_ANY.
  Task::initDefInputParam(net, task, index, ATTRIB_SEMANTIC_BONE_IDS, ids ? ids->m_type : u16(ATTRIB_TYPE_UINT_ARRAY),
                          def->getNodeID(), animSetOf(net, def->getNodeID()));
}

// Serves two parameter layouts, chosen by task ID. Task 139 takes input, bone IDs, output; the
// other tasks take output, input, bone IDs, rig.
Task* queueFilter(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                  AttribDataSemantic semantic, u16 type) {
  const NodeID id = def->getNodeID();
  // The count must match the branch below: slots 0 to 2 are filled for task 139, slots 0 to 3
  // otherwise.
  Task* task = queue->queueTask(taskID, id, taskID == 139 ? 3 : 4, dep);
  if (!task) return nullptr;
  const NodeID child = childOf(def, net);
  if (taskID == 139) {
    initFrameInputParam(net, task, 0, semantic, type, child, id);
    initBoneIDsParam(def, net, task, 1);
    initFrameOutputParam(net, task, 2, semantic, type);
  } else {
    initFrameOutputParam(net, task, 0, semantic, type);
    initFrameInputParam(net, task, 1, semantic, type, child, id);
    initBoneIDsParam(def, net, task, 2);
    initRigParam(net, task, 3, animSetOf(net, id));
  }
  return task;
}

// Tasks 142 and 143 share one layout of input, rig and output, so only the semantic differs
// between them. Input and output use the same semantic, which keeps a merged request merged.
Task* queueBindPose(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                    AttribDataSemantic semantic) {
  const NodeID id = def->getNodeID();
  Task* task = queue->queueTask(taskID, id, 3, dep);
  if (!task) return nullptr;
  initFrameInputParam(net, task, 0, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER, childOf(def, net), id);
  initRigParam(net, task, 1, animSetOf(net, id));
  initFrameOutputParam(net, task, 2, semantic, ATTRIB_TYPE_TRANSFORM_BUFFER);
  return task;
}

}  // namespace

// --- registered functions ---

void nodeControlParamFloatInitInstance(NodeDef* d, Network* n) {
  initControlParam(d, n, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT);
}
void nodeControlParamVector3InitInstance(NodeDef* d, Network* n) {
  initControlParam(d, n, ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_TYPE_VECTOR3);
}
void nodeControlParamVector4InitInstance(NodeDef* d, Network* n) {
  initControlParam(d, n, ATTRIB_SEMANTIC_CP_VECTOR4, ATTRIB_TYPE_VECTOR4);
}
void nodeControlParamBoolInitInstance(NodeDef* d, Network* n) {
  initControlParam(d, n, ATTRIB_SEMANTIC_CP_BOOL, ATTRIB_TYPE_BOOL);
}
void nodeControlParamIntInitInstance(NodeDef* d, Network* n) { initControlParam(d, n, ATTRIB_SEMANTIC_CP_INT, ATTRIB_TYPE_INT); }
void nodeControlParamUIntInitInstance(NodeDef* d, Network* n) {
  initControlParam(d, n, ATTRIB_SEMANTIC_CP_UINT, ATTRIB_TYPE_UINT);
}

// The pin argument has no name in these update functions because emittedUpdate works on pin 0
// only.
AttribData* nodeControlParamFloatEmittedCPUpdateFloat(NodeDef* d, u16, Network* n) {
  return emittedUpdate(d, n, ATTRIB_TYPE_FLOAT);
}
AttribData* nodeControlParamVector3EmittedCPUpdateVector3(NodeDef* d, u16, Network* n) {
  return emittedUpdate(d, n, ATTRIB_TYPE_VECTOR3);
}
AttribData* nodeControlParamVector4EmittedCPUpdateVector4(NodeDef* d, u16, Network* n) {
  return emittedUpdate(d, n, ATTRIB_TYPE_VECTOR4);
}
AttribData* nodeControlParamBoolEmittedCPUpdateBool(NodeDef* d, u16, Network* n) {
  return emittedUpdate(d, n, ATTRIB_TYPE_BOOL);
}
AttribData* nodeControlParamIntEmittedCPUpdateInt(NodeDef* d, u16, Network* n) {
  return emittedUpdate(d, n, ATTRIB_TYPE_INT);
}
AttribData* nodeControlParamUIntEmittedCPUpdateUInt(NodeDef* d, u16, Network* n) {
  return emittedUpdate(d, n, ATTRIB_TYPE_UINT);
}

void nodeFreezeInitInstance(NodeDef* def, Network* net) {
  const NodeID root = net->getRootNodeID();
  // Without a root there is nothing to register, but the children are still handled below. Both
  // semantics are registered because the queuing functions read either one, depending on which
  // form of the pose is requested.
  if (root != INVALID_NODE_ID) {
    net->addPostUpdateAccessAttrib(root, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
    net->addPostUpdateAccessAttrib(root, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, 2);
  }
  nodeShareInitInstanceInvalidateAllChildren(def, net);
}

NodeID nodeFreezeUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  // Nothing is taken from this call here; it is made for the current frame and the node's own set.
  // The children are not visited, since queueFreeze reads the root's pose instead of theirs.
  net->getNodeTransformsInAnimSet(id, net->getCurrentFrameNo(), animSetOf(net, id));
  return id;
}

// The semantic alone decides. For the five listed here the node answers for itself; for any other
// it reports that no node queues it.
NodeID nodeFreezeHasQueuingFunction(NodeID, bool, AttribDataSemantic semantic, NodeDef* def, Network*) {
  switch (semantic) {
    case ATTRIB_SEMANTIC_TRANSFORM_BUFFER:
    case ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER:
    case ATTRIB_SEMANTIC_SYNC_EVENT_TRACK:
    case ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER:
    case ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET:
      return def->getNodeID();
    default:
      return INVALID_NODE_ID;
  }
}

Task* nodeFreezePassThroughLastTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueFreeze(d, q, n, p, 21, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, false);
}
// Runs the same task 21 as the per-frame function; only the output's validity and lifespan differ.
Task* nodeFreezePassThroughLastTransformsOnce(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueFreeze(d, q, n, p, 21, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, true);
}
Task* nodeFreezePassThroughLastTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueFreeze(d, q, n, p, 22, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, false);
}
Task* nodeFreezePassThroughLastTrajectoryDeltaAndTransformsOnce(NodeDef* d, TaskQueue* q, Network* n,
                                                                 TaskParameter* p) {
  return queueFreeze(d, q, n, p, 23, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, true);
}

Task* grouperQueuePassThroughFromParent(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  // The dependent parameter is the only description of what is wanted, so without it there is
  // nothing to queue.
  if (!dep) return nullptr;
  const NodeID id = def->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  // The parent active at run time is preferred, and the one in the definition is the fallback. If
  // neither exists there is no source to pass on, and null is returned.
  const NodeID parent = c && c->m_activeParentNodeID != INVALID_NODE_ID ? c->m_activeParentNodeID : def->getParentNodeID();
  if (parent == INVALID_NODE_ID) return nullptr;
  const AttribDataSemantic semantic = dep->m_attribAddress.m_semantic;
  const u16 type = dep->m_attribType;
  const u16 lifespan = dep->m_lifespan;
  const AnimSetIndex set = dep->m_attribAddress.m_animSetIndex;
  // The task ID depends on the requested semantic, so one function serves every attribute that the
  // manager has a pass-through task for.
  Task* task = queue->queueTask(Manager::getInstance().getPassThroughTaskID(semantic), id, 2, dep, false, 1, 0, true);
  if (!task) return nullptr;
  Task::initInputParam(net, task, 0, semantic, type, parent, id, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), set);
  // The parent's attribute must live as long as the requester asked for, so its lifespan replaces
  // the one set by initInputParam.
  task->params()[0].m_lifespan = lifespan;
  Task::initOutputParam(net, task, 1, semantic, type, INVALID_NODE_ID, net->getCurrentFrameNo(), set);
  return task;
}

Task* nodeFilterTransformsQueueFilterTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueFilter(d, q, n, p, 139, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
}
// Works on the trajectory delta alone, hence its own attribute type; the other two filters work on
// transform buffers.
Task* nodeFilterTransformsQueueFilterTrajectoryDeltaTransform(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueFilter(d, q, n, p, 140, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
}
Task* nodeFilterTransformsQueueFilterTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                  TaskParameter* p) {
  return queueFilter(d, q, n, p, 141, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, ATTRIB_TYPE_TRANSFORM_BUFFER);
}

Task* nodeApplyBindPoseQueueApplyBindPoseTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueBindPose(d, q, n, p, 142, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
}
Task* nodeApplyBindPoseQueueApplyBindPoseTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n,
                                                                      TaskParameter* p) {
  return queueBindPose(d, q, n, p, 143, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER);
}

Task* nodeApplyGlobalTimeQueueUpdateTimePos(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  Task* task = queue->queueTask(144, def->getNodeID(), 2, dep);
  if (!task) return nullptr;
  // Time is read from node 0 and not from the parent, unlike the nodes that take their update time
  // from above. The output republishes it as this node's own time position for the same frame.
  Task::initInputParam(net, task, 0, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, 0,
                       INVALID_NODE_ID, TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  Task::initOutputParam(net, task, 1, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS,
                        INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  return task;
}

}  // namespace KR
