// The transition's tasks: its clock, the destination's start and the eased weight (174-177), the
// sync-event track of a transition (178, 179) and the dead blend (182-184), with the dead-blend
// state, rates and integration they use.
#include <cmath>
#include <cstring>

#include "../krTaskInputs.h"
#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDebugInterface.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/nodes/krTransit.h"
#include "kinet/nodes/krTransitWeight.h"

namespace KR {

namespace {

// Single-precision machine epsilon. It is compared with a squared length in normaliseOrIdentity
// and with an angle in radians in blendTrajectory, so the two cut-offs differ in size.
constexpr f32 kEpsilon = 1.1920929e-7f;

using taskio::inputAs;

// An index past the parameter list gives null instead of an out-of-range read, so callers have to
// test the result.
AttribData* outputAt(TaskParameters* p, u32 index) { return index < p->m_numParameters ? p->getAttrib(index) : nullptr; }

// The blend-weights output with one weight in each list; null without room.
AttribData* createWeightsOutput(TaskParameters* p, u32 index, f32 w) {
  if (index >= p->m_numParameters) return nullptr;
  TaskParameter& param = p->m_parameters[index];
  auto* a = static_cast<AttribDataBlendWeights*>(param.m_attribDataHandle.m_attribData);
  // All refusals come before the first write, so a linked parameter or a block under 48 bytes is
  // left untouched and keeps its needs-create flag.
  if (!a || param.isLinked() || param.m_attribDataHandle.m_size < 48) return nullptr;
  // The allocator and reference count belong to the block already sitting in the slot. They are
  // read first and put back, so stamping the type does not disturb ownership.
  KNP::MemoryAllocator* allocator = a->m_allocator;
  const u16 refCount = a->m_refCount;
  a->m_allocator = allocator;
  a->setRefCountAndType(refCount, ATTRIB_TYPE_BLEND_WEIGHTS);
  a->m_unused = 0;
  a->m_maxNumWeights = 1;
  a->m_trajectoryAndTransformsNumWeights = 1;
  a->m_eventsNumWeights = 1;
  a->m_pad = 0;
  // The counts are in place before relocate runs on the block, and the weights are stored through
  // its array pointers only afterwards. Keep that order.
  AttribDataBlendWeights::relocate(a, a);
  a->m_trajectoryAndTransformsWeights[0] = w;
  a->m_eventsWeights[0] = w;
  // Clearing the flag marks the output as produced; it happens only once the whole attribute is
  // filled in.
  param.m_taskParamFlags &= ~u32(TPARAM_FLAG_NEEDS_CREATE);
  return a;
}

// Writes one playback update. If the output attribute can't be created the update is dropped
// silently, and the caller carries on with its other outputs.
void setUpdate(TaskParameters* p, u32 index, bool isFraction, bool isAbsolute, f32 value) {
  auto* u = static_cast<AttribDataUpdatePlaybackPos*>(Task::createUpdatePlaybackPosOutputAttrib(p, index));
  if (!u) return;
  u->m_isFraction = isFraction;
  u->m_isAbsolute = isAbsolute;
  u->m_value = value;
}

void setBool(TaskParameters* p, u32 index, bool value) { Task::createBoolOutputAttrib(p, index, value); }

// Reads the first trajectory-and-transforms weight. A missing input, another attribute type or an
// empty list all read as 0, which in blendTrajectory means the dead blend's side alone when both
// deltas are present.
f32 weightOf(const TaskParameters* p, u32 index) {
  const AttribData* a = p->getInput(index);
  if (!a || a->m_type != ATTRIB_TYPE_BLEND_WEIGHTS) return 0.0f;
  const auto* w = static_cast<const AttribDataBlendWeights*>(a);
  return w->m_trajectoryAndTransformsNumWeights && w->m_trajectoryAndTransformsWeights
             ? w->m_trajectoryAndTransformsWeights[0]
             : 0.0f;
}

// Looks a buffer up by task parameter; bufferIn does the same for an attribute taken from a node
// bin. Both return null on a type mismatch, so callers need only one null test.
const TransformBuffer* bufferOf(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataTransformBuffer>(p, index, ATTRIB_TYPE_TRANSFORM_BUFFER);
  return a ? a->m_transformBuffer : nullptr;
}
const TransformBuffer* bufferIn(const AttribData* a) {
  return a && a->m_type == ATTRIB_TYPE_TRANSFORM_BUFFER ? static_cast<const AttribDataTransformBuffer*>(a)->m_transformBuffer
                                                         : nullptr;
}

// Copies the channels the two buffers share. With 40 channels in out and 38 in in, channels 38 and
// 39 of out keep whatever data and used bits they had.
void copyPose(TransformBuffer* out, const TransformBuffer* in) {
  const u32 n = out->getNumChannels() < in->getNumChannels() ? out->getNumChannels() : in->getNumChannels();
  for (u32 i = 0; i < n; ++i) {
    *out->getPosQuatChannelPos(i) = *in->getPosQuatChannelPos(i);
    *out->getPosQuatChannelQuat(i) = *in->getPosQuatChannelQuat(i);
    // The bit is cleared as well as set, because out may still carry used bits from earlier
    // contents.
    if (in->getUsedFlags()->isBitSet(i))
      out->getUsedFlags()->setBit(i);
    else
      out->getUsedFlags()->clearBit(i);
  }
  // The full flag summarises the used bits, so it has to be worked out after the loop has changed
  // them.
  out->calculateFullFlag();
}

KNP::Quat quatOf(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
Vector4f vecOf(const KNP::Quat& q) { return {q.x, q.y, q.z, q.w}; }

void normaliseOrIdentity(KNP::Quat& q) {
  const f32 l2 = q.dot(q);
  // The test is on the squared length, so a quaternion shorter than about 0.000345 becomes
  // identity. That also keeps the division below away from zero.
  if (l2 < kEpsilon) {
    q = KNP::Quat::identity();
    return;
  }
  const f32 k = 1.0f / std::sqrt(l2);
  q = {q.x * k, q.y * k, q.z * k, q.w * k};
}

// The transition's clock and weight from the parent's update, shared by 174 and 175.
struct Clock {
  // current and previous are positions and delta is the step between them without a sign for
  // direction. first marks a clock that was started, not advanced, in this update.
  f32 current, previous, delta;
  bool first;
};
Clock advanceClock(const AttribDataUpdatePlaybackPos* parent, const AttribDataPlaybackPos* previous, bool backwards) {
  if (!parent->m_isAbsolute && previous) {
    const f32 cur = backwards ? previous->m_currentPosAdj - parent->m_value : previous->m_currentPosAdj + parent->m_value;
    return {cur, previous->m_currentPosAdj, parent->m_value, false};
  }
  return {parent->m_value, parent->m_value, 0.0f, true};
}
void writeClock(TaskParameters* p, u32 index, const Clock& c) {
  auto* out = static_cast<AttribDataPlaybackPos*>(Task::createPlaybackPosOutputAttrib(p, index));
  if (!out) return;
  // Adjusted and real positions are kept equal here, so a later update may read either of them.
  out->m_currentPosAdj = out->m_currentPosReal = c.current;
  out->m_previousPosAdj = out->m_previousPosReal = c.previous;
  out->m_delta = c.delta;
  // Set for any restarted clock, which includes a relative update that found no previous clock.
  out->m_setWithAbs = c.first;
}

// Returns a pointer into the caller's storage, or null when there is no input. The storage
// variable must outlive the use of the pointer.
const f32* startCPOf(const TaskParameters* p, u32 index, f32& storage) {
  auto* a = inputAs<AttribDataFloat>(p, index, ATTRIB_TYPE_FLOAT);
  if (!a) return nullptr;
  storage = a->m_value;
  return &storage;
}
const f32* sourcePosOf(const TaskParameters* p, u32 index, f32& storage) {
  auto* a = inputAs<AttribDataUpdateSyncEventPlaybackPos>(p, index, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  if (!a) return nullptr;
  // Event index and fraction are joined into one number: index 2 with fraction 0.25 becomes 2.25.
  // transitDestinationStart splits it again with floor.
  storage = f32(a->m_absPosAdj.m_index) + a->m_absPosAdj.m_fraction;
  return &storage;
}

void warnStart(NodeID node, const char* because, const char* detail) {
  KNP::debugMessagef(__FILE__, __LINE__,
                     "WARNING: Unable to accurately determine the start position of the destination of the transition "
                     "NodeID %d.",
                     node);
  KNP::debugMessagef(__FILE__, __LINE__, "%s", because);
  if (detail) KNP::debugMessagef(__FILE__, __LINE__, "%s", detail);
}

// Dead-blend blend of one transform buffer pair by mode.
void blendByMode(u32 mode, TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1, f32 w) {
  switch (mode) {
    case 1: blendTransformBuffsInterpAttAddPos(out, s0, s1, w); break;
    case 2: blendTransformBuffsAddAttInterpPos(out, s0, s1, w); break;
    case 3: blendTransformBuffsAddAttAddPos(out, s0, s1, w); break;
    // Mode 0 and any value without a case of its own interpolate both attitude and position.
    default: blendTransformBuffsInterpAttInterpPos(out, s0, s1, w); break;
  }
}

// The trajectory blend of 184 and 183: the dead blend's delta D against the destination's E.
void blendTrajectory(Vector4f& outAtt, Vector4f& outPos, bool& filtered, const TransformBuffer* rates, bool ratesHaveTraj,
                     const Vector4f* eAtt, const Vector4f* ePos, bool eFiltered, f32 weight, u32 mode, bool slerp, f32 dt) {
  // Identity and zero stand for no movement, and dFiltered stays true until usable rates have been
  // found.
  KNP::Quat dq = KNP::Quat::identity();
  KNP::Vector3 dp = KNP::Vector3::zero();
  bool dFiltered = true;
  if (rates && ratesHaveTraj) {
    const auto* lin = static_cast<const Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
    const auto* ang = static_cast<const Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
    if (lin && ang) {
      // Rate times dt gives a rotation vector whose length is the angle turned in this step.
      const KNP::Vector3 v{ang[0].x * dt, ang[0].y * dt, ang[0].z * dt, 0};
      const f32 angle = std::sqrt(v.dot(v));
      // Below the threshold dq stays identity, which avoids dividing by a zero angle.
      if (angle >= kEpsilon) {
        // Turns the rotation vector into a quaternion. A rate of 2 rad/s about z over 0.5 s is an
        // angle of 1, giving z = sin(0.5) = 0.479 and w = cos(0.5) = 0.878.
        const f32 k = std::sin(angle * 0.5f) / angle;
        dq = {v.x * k, v.y * k, v.z * k, std::cos(angle * 0.5f)};
      }
      dp = {lin[0].x * dt, lin[0].y * dt, lin[0].z * dt, 0};
      // A rate of zero still counts as a valid delta: the dead blend then says "stand still" and
      // takes part in the weighting, unlike a missing trajectory channel.
      dFiltered = false;
    }
  }
  const bool eValid = eAtt && ePos && !eFiltered;
  filtered = false;
  // With no dead-blend delta the destination is taken whole, whatever the weight. If that is
  // missing too, the result is an identity delta marked as filtered.
  if (dFiltered) {
    if (eValid) {
      outAtt = *eAtt;
      outPos = *ePos;
    } else {
      outAtt = {0, 0, 0, 1};
      outPos = {0, 0, 0, 0};
      filtered = true;
    }
    return;
  }
  // The mirror case: without a usable destination delta the dead blend's movement is used
  // unweighted.
  if (!eValid) {
    outAtt = vecOf(dq);
    outPos = {dp.x, dp.y, dp.z, 0};
    return;
  }
  // The weight is clamped only here, so the early returns above do not depend on it.
  const f32 w = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
  const KNP::Quat e = quatOf(*eAtt);
  KNP::Quat q;
  // Modes 2 and 3 add the attitude, and modes 1 and 3 further down add the position. This is the
  // same mode table as in blendByMode, and the two must stay in step.
  if (mode == 2 || mode == 3)
    blendQuatAddAtt(q, dq, e, w);
  else
    blendQuatInterpAtt(q, dq, e, w);
  outAtt = vecOf(q);
  const KNP::Vector3 ep{ePos->x, ePos->y, ePos->z, 0};
  KNP::Vector3 r;
  // The additive form keeps all of D and adds a share of E. With dp 1, ep 2 and w 0.5 it gives 2,
  // where the linear interpolation gives 1.5. The slerp flag matters only for modes that
  // interpolate position.
  if (mode == 1 || mode == 3)
    r = dp + ep * w;
  else if (slerp)
    r = KNP::Vector3::blendRotational(dp, ep, w);
  else
    r = dp + (ep - dp) * w;
  outPos = {r.x, r.y, r.z, 0};
}

const AttribDataDeadBlendState* deadBlendStateOf(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataDeadBlendState>(p, index, ATTRIB_TYPE_DEAD_BLEND_STATE);
}

// A missing clock reads as a zero step, so the integration moves nothing and the trajectory delta
// is zero.
f32 clockDelta(const TaskParameters* p, u32 index) {
  const auto* c = inputAs<AttribDataPlaybackPos>(p, index, ATTRIB_TYPE_PLAYBACK_POS);
  return c ? c->m_delta : 0.0f;
}

// The transit definition at parameter `index`, of either kind; null without one.
const AttribDataTransitDef* transitDefOf(const TaskParameters* p, u32 index) {
  const AttribData* d = p->getInput(index);
  // Both definition kinds are read through AttribDataTransitDef, so callers may touch only the
  // fields declared there.
  if (!d || (d->m_type != ATTRIB_TYPE_TRANSIT_DEF && d->m_type != ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF)) return nullptr;
  return static_cast<const AttribDataTransitDef*>(d);
}

}  // namespace

// --- dead-blend state and helpers ---

AttribDataHandle AttribDataDeadBlendState::create(KNP::MemoryAllocator* allocator, u16 refCount) {
  auto* a = static_cast<AttribDataDeadBlendState*>(allocator->memAlloc(sizeof(AttribDataDeadBlendState), 16));
  if (!a) return {};
  // Zeroing the block means a new state starts with both flags false and blend mode 0. An
  // allocation failure returns an empty handle before this point.
  std::memset(a, 0, sizeof(*a));
  a->m_allocator = allocator;
  a->setRefCountAndType(refCount, ATTRIB_TYPE_DEAD_BLEND_STATE);
  return {a, sizeof(*a), 16, 0};
}

// Null covers a node without a bin, a bin without the entry and an entry of another type, so the
// flag getters below report false in all three cases.
AttribDataDeadBlendState* findDeadBlendStateAttrib(const Network* net, NodeID node) {
  const NodeBin* bin = net->getNodeBin(node);
  const NodeBinEntry* e =
      bin ? bin->findEntry(ATTRIB_SEMANTIC_DEAD_BLEND_STATE, INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY) : nullptr;
  AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == ATTRIB_TYPE_DEAD_BLEND_STATE ? static_cast<AttribDataDeadBlendState*>(a) : nullptr;
}
bool getDeadBlendStateFlag0(const Network* net, NodeID node) {
  const AttribDataDeadBlendState* s = findDeadBlendStateAttrib(net, node);
  return s && s->m_destinationPhysical;
}
bool getDeadBlendStateFlag1(const Network* net, NodeID node) {
  const AttribDataDeadBlendState* s = findDeadBlendStateAttrib(net, node);
  return s && s->m_deadBlending;
}
bool getDeadBlendStateAnyFlag(const Network* net, NodeID node) {
  return getDeadBlendStateFlag0(net, node) || getDeadBlendStateFlag1(net, node);
}

// Tries the node itself, then its direct active children in order, and returns the first match. It
// does not look further down the tree.
NodeID findNonPhysicalOutputNode(const Network* net, NodeID node) {
  if (net->nodeHasNonPhysicalOutput(node)) return node;
  const NodeConnections* c = net->getNodeConnections(node);
  for (u16 i = 0; c && i < c->m_numActiveChildNodes; ++i)
    if (net->nodeHasNonPhysicalOutput(c->m_activeChildNodeIDs[i])) return c->m_activeChildNodeIDs[i];
  return INVALID_NODE_ID;
}

u32 getNonPhysicalOutputNodeMode(const Network* net, NodeID node) {
  const NodeID n = findNonPhysicalOutputNode(net, node);
  // Three outcomes: 2 when no output node is found, 1 when the node has no physics setup
  // definition, and otherwise the mode stored in that definition.
  if (n == INVALID_NODE_ID) return 2;
  const NodeDef* def = net->getNetworkDef()->getNodeDef(n);
  AttribData* a = def ? def->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0) : nullptr;
  if (!a || a->m_type != ATTRIB_TYPE_PHYSICS_SETUP) return 1;
  u32 mode;
  // The mode is the 32-bit value directly behind the attribute header. Copying the bytes avoids
  // reading them through a pointer of an unrelated type.
  std::memcpy(&mode, reinterpret_cast<const u8*>(a) + sizeof(AttribData), sizeof(mode));
  return mode;
}

// Derives angular rates from two earlier poses and stores the newer pose as the start of the
// integration. Linear rates stay zero, so deadBlendIntegrate holds the bone positions while
// rotations carry on.
void computeTransformRates(TransformBuffer* rates, TransformBuffer* state, bool enabled, f32 dt, u32 numChannels,
                           const TransformBuffer* previous, const TransformBuffer* beforePrevious) {
  auto* lin = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
  auto* ang = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
  const u32 n = numChannels < rates->getNumChannels() ? numChannels : rates->getNumChannels();
  // Every channel is zeroed first, so those skipped below, or all of them when rates are disabled
  // or a pose is missing, simply have no motion.
  for (u32 i = 0; lin && ang && i < rates->getNumChannels(); ++i) lin[i] = ang[i] = {0, 0, 0, 0};
  if (enabled && dt > 0.0f && previous && beforePrevious && lin && ang) {
    // Picks the smallest of the three channel counts. With n = 20 and poses of 18 and 25 channels,
    // m is 18.
    const u32 m = n < previous->getNumChannels() && n < beforePrevious->getNumChannels()
                      ? n
                      : (previous->getNumChannels() < beforePrevious->getNumChannels() ? previous->getNumChannels()
                                                                                         : beforePrevious->getNumChannels());
    // Starts at 1 because channel 0 is the trajectory, which seedRates fills in from the
    // trajectory delta.
    for (u32 i = 1; i < m; ++i) {
      if (!previous->getUsedFlags()->isBitSet(i) || !beforePrevious->getUsedFlags()->isBitSet(i)) continue;
      // The newer rotation times the inverse of the older one is the turn made between the frames.
      // deadBlendIntegrate puts the rate on the same side of the product, so change both or
      // neither.
      KNP::Quat d = KNP::Quat::product(quatOf(*previous->getPosQuatChannelQuat(i)),
                                       quatOf(*beforePrevious->getPosQuatChannelQuat(i)).conjugate());
      // q and -q are the same rotation. Making w non-negative selects the shorter way round,
      // without which a sign flip between frames would look like a very fast spin.
      if (d.w < 0.0f) d = d.negated();
      const KNP::Vector3 r = KNP::Quat::toRotationVector(d);
      const f32 k = 2.0f / dt;
      ang[i] = {r.x * k, r.y * k, r.z * k, 0};
    }
  }
  BitArray* used = rates->getUsedFlags();
  // Channels that were skipped count as used with a zero rate. seedRates may still take channel 0
  // out again.
  for (u32 w = 0; w < used->m_numWords; ++w) used->m_data[w] = 0xFFFFFFFFu;
  rates->setFullFlag(true);
  // The pose is copied even when the rates are disabled, since the dead blend needs a pose to
  // hold.
  if (previous && state) copyPose(state, previous);
}

// Advances the stored pose in place by one Euler step. The result is the start of the next step,
// so a second call with the same dt moves the pose twice.
void deadBlendIntegrate(TransformBuffer* state, const TransformBuffer* rates, f32 dt) {
  if (!state || !rates) return;
  const auto* lin = static_cast<const Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
  const auto* ang = static_cast<const Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
  if (!lin || !ang) return;
  const u32 n = state->getNumChannels() < rates->getNumChannels() ? state->getNumChannels() : rates->getNumChannels();
  for (u32 i = 0; i < n; ++i) {
    if (!state->getUsedFlags()->isBitSet(i) || !rates->getUsedFlags()->isBitSet(i)) continue;
    Vector4f& p = *state->getPosQuatChannelPos(i);
    p.x += dt * lin[i].x;
    p.y += dt * lin[i].y;
    p.z += dt * lin[i].z;
    Vector4f& qv = *state->getPosQuatChannelQuat(i);
    const KNP::Quat q = quatOf(qv);
    // The angular rate as a pure quaternion times q, scaled by half the step, is the change of q
    // over dt.
    const KNP::Quat wq = KNP::Quat::product({ang[i].x, ang[i].y, ang[i].z, 0}, q);
    const f32 h = 0.5f * dt;
    KNP::Quat r{q.x + h * wq.x, q.y + h * wq.y, q.z + h * wq.z, q.w + h * wq.w};
    // The Euler step lengthens the quaternion, so it is normalised each time. At 2 rad/s and dt
    // 0.1 the length grows by sqrt(1.01), about 1.005, and would build up over the frames.
    normaliseOrIdentity(r);
    qv = vecOf(r);
  }
}

namespace {

// The histories of the node's pose at f-1 and f-2: the first ancestor that has both, the bind
// pose while the network is young or nothing has them.
void findHistory(Network* net, NodeID node, const TransformBuffer*& previous, const TransformBuffer*& beforePrevious) {
  const u32 f = net->getCurrentFrameNo();
  const AnimSetIndex set = net->getActiveAnimSetIndex();
  const AnimRigDef* rig = net->getActiveRig();
  const TransformBuffer* bind = rig && rig->getBindPose() ? rig->getBindPose()->m_transformBuffer : nullptr;
  // The bind pose is the default for both, and it stands if the frame number is below 2 or the
  // walk ends without a result.
  previous = beforePrevious = bind;
  if (f < 2) return;
  // Frame 2 uses frame 1 for both poses, so the two are equal and the rates come out as zero. From
  // frame 3 on they are one frame apart.
  const u32 f1 = f - 1, f2 = f - 1 < 2 ? f - 1 : f - 2;
  NodeID n = node;
  // The step count is bounded by the number of nodes, so the walk ends even if no ancestor lookup
  // ever reports the root.
  for (u32 steps = 0; steps <= net->getNumNodes(); ++steps) {
    bool reached = false;
    n = net->findNearestFlaggedAncestor(n, &reached);
    const TransformBuffer* a = net->getNodeTransformsInAnimSet(n, f1, set);
    const TransformBuffer* b = net->getNodeTransformsInAnimSet(n, f2, set);
    if (a && b) {
      previous = a;
      beforePrevious = b;
      return;
    }
    if (!reached) {
      // At the root missing transforms fall back to one another, then to the bind pose.
      previous = a ? a : (b ? b : bind);
      beforePrevious = b ? b : previous;
      return;
    }
  }
}

// Fills and stores the rates and the starting pose of a dead blend. It returns 0 only when the
// node has no dead-blend state; not dead blending and a failed allocation both return 1 with
// nothing stored.
u32 seedRates(NodeID node, Network* net, bool trajectoryBuffer) {
  AttribDataDeadBlendState* state = findDeadBlendStateAttrib(net, node);
  if (!state) return 0;
  if (!state->m_deadBlending) return 1;
  const AnimRigDef* rig = net->getActiveRig();
  const u32 channels = rig ? rig->getNumBones() : 0;
  const TransformBuffer* previous = nullptr;
  const TransformBuffer* beforePrevious = nullptr;
  // The poses come from earlier frames, so their spacing is the previous frame's delta and not the
  // current one.
  f32 dt = net->getPreviousDeltaTime();
  const NodeBin* bin = net->getNodeBin(node);
  const u32 f = net->getCurrentFrameNo();
  const NodeBinEntry* trajectory = nullptr;
  // What the dead-blend cache of the last update kept (its entries are of the frame before).
  auto cached = [&](AttribDataSemantic semantic) {
    return bin ? bin->findEntry(semantic, INVALID_NODE_ID, f - 1, ANIMATION_SET_ANY) : nullptr;
  };
  const NodeBinEntry* t1 = cached(ATTRIB_SEMANTIC_UPDATE_TIME_POS_T_MINUS_ONE);
  const NodeDef* def = net->getNetworkDef()->getNodeDef(node);
  if (t1 && def && (def->getNodeFlags() & 0x400)) {
    const NodeBinEntry* e1 = cached(ATTRIB_SEMANTIC_TRANSFORM_BUFFER_T_MINUS_ONE);
    const NodeBinEntry* e2 = cached(ATTRIB_SEMANTIC_TRANSFORM_BUFFER_T_MINUS_TWO);
    previous = bufferIn(e1 ? e1->m_attribDataHandle.m_attribData : nullptr);
    beforePrevious = bufferIn(e2 ? e2->m_attribDataHandle.m_attribData : nullptr);
    trajectory = cached(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_T_MINUS_ONE);
    const auto* u = static_cast<const AttribDataUpdatePlaybackPos*>(t1->m_attribDataHandle.m_attribData);
    // The cached step replaces the network's delta because it belongs to the cached poses. An
    // absolute update holds a position, not a duration, and can't be divided by.
    if (u && u->m_type == ATTRIB_TYPE_UPDATE_PLAYBACK_POS && !u->m_isAbsolute) dt = u->m_value;
  }
  // If either cached pose is missing both are replaced, so the pair never mixes the cache with the
  // node history. A cached trajectory delta is still kept.
  if (!previous || !beforePrevious) findHistory(net, node, previous, beforePrevious);
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribDataHandle rh = AttribDataTransformBuffer::createVelocityBuffer(alloc, channels);
  const AttribDataHandle sh = AttribDataTransformBuffer::create(alloc, channels);
  // One of the two allocations may have succeeded, and nothing else owns it yet, so it is freed
  // here.
  if (!rh.m_attribData || !sh.m_attribData) {
    if (rh.m_attribData) alloc->memFree(rh.m_attribData);
    if (sh.m_attribData) alloc->memFree(sh.m_attribData);
    return 1;
  }
  // Records which animation set the buffers are laid out for; remapDeadBlendCache compares against
  // it.
  state->m_cachedAnimSet = net->getActiveAnimSetIndex();
  const u32 keep = 0xFFFFFFFD;
  net->addAttribToBin({node, INVALID_NODE_ID, ATTRIB_SEMANTIC_TRANSFORM_RATES, ANIMATION_SET_ANY, keep}, rh,
                      LIFESPAN_FOREVER);
  net->addAttribToBin({node, INVALID_NODE_ID, ATTRIB_SEMANTIC_DEAD_BLEND_TRANSFORMS_STATE, ANIMATION_SET_ANY, keep}, sh,
                      LIFESPAN_FOREVER);
  // The buffers are already in the bin at this point and are filled through these pointers
  // afterwards.
  TransformBuffer* rates = static_cast<AttribDataTransformBuffer*>(rh.m_attribData)->m_transformBuffer;
  TransformBuffer* pose = static_cast<AttribDataTransformBuffer*>(sh.m_attribData)->m_transformBuffer;
  AttribData* dbDef = def ? def->getAttribData(ATTRIB_SEMANTIC_DEAD_BLEND_DEF, 0) : nullptr;
  // The first byte behind the definition's header switches the rates on. Without a definition they
  // stay zero and the dead blend holds the last pose.
  const bool enabled = dbDef && reinterpret_cast<const u8*>(dbDef)[sizeof(AttribData)] != 0;
  computeTransformRates(rates, pose, enabled, dt, channels, previous, beforePrevious);
  // The trajectory channel.
  auto* lin = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
  auto* ang = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
  if (lin && ang && channels) {
    // Only the linear rate is set below. The angular rate of the trajectory stays zero, so the
    // dead blend continues the travel but not the turning.
    lin[0] = ang[0] = {0, 0, 0, 0};
    Vector4f pos{0, 0, 0, 0};
    bool have = false, full = false;
    // The last frame's movement comes either from channel 0 of a trajectory-delta buffer or from a
    // separate delta attribute, where the cached one is preferred to the one in the bin.
    if (trajectoryBuffer) {
      const NodeBinEntry* e = bin ? bin->findEntry(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, INVALID_NODE_ID,
                                                   f - 1, ANIMATION_SET_ANY)
                                  : nullptr;
      if (const TransformBuffer* b = bufferIn(e ? e->m_attribDataHandle.m_attribData : nullptr);
          b && b->getNumChannels()) {
        pos = *b->getPosQuatChannelPos(0);
        have = true;
      }
    } else {
      if (!trajectory && bin)
        trajectory = bin->findEntry(ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, INVALID_NODE_ID, f - 1, ANIMATION_SET_ANY);
      const AttribData* a = trajectory ? trajectory->m_attribDataHandle.m_attribData : nullptr;
      if (a && a->m_type == ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM) {
        const auto* d = static_cast<const AttribDataTrajectoryDeltaTransform*>(a);
        pos = d->m_deltaPos;
        have = true;
        full = d->m_filteredOut == 0xFF;
      }
    }
    // The delta is the distance covered in one step, so dividing by dt gives a speed: 0.05 in 0.02
    // s becomes 2.5. The dt test keeps a zero step from producing infinities.
    if (have && enabled && dt > 0.0f) lin[0] = {pos.x / dt, pos.y / dt, pos.z / dt, 0};
    // The rates carry a trajectory channel only when a trajectory delta was there to take it from.
    if (!trajectoryBuffer) {
      // A cleared bit makes blendTrajectory treat the dead blend as having no delta and use the
      // destination's alone. In the buffer variant the bit stays set, so a missing delta acts
      // there as a zero speed.
      if (have && !full)
        rates->getUsedFlags()->setBit(0);
      else
        rates->getUsedFlags()->clearBit(0);
      rates->calculateFullFlag();
    }
  }
  return 1;
}

}  // namespace

u32 initDeadBlendTransformRates(NodeID node, Network* net) { return seedRates(node, net, false); }

// Rebuilds the stored pose and rates for another animation set's rig. True means both buffers were
// replaced; on false the old ones are still in place.
bool remapDeadBlendCache(Network* net, NodeID node, AnimSetIndex animSet) {
  AttribDataDeadBlendState* state = findDeadBlendStateAttrib(net, node);
  NodeBin* bin = net->getNodeBin(node);
  if (!state || !bin || animSet == ANIMATION_SET_ANY || state->m_cachedAnimSet == animSet) return false;
  NodeBinEntry* poseEntry =
      bin->findEntry(ATTRIB_SEMANTIC_DEAD_BLEND_TRANSFORMS_STATE, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  NodeBinEntry* ratesEntry = bin->findEntry(ATTRIB_SEMANTIC_TRANSFORM_RATES, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME,
                                            ANIMATION_SET_ANY);
  const TransformBuffer* oldPose = bufferIn(poseEntry ? poseEntry->m_attribDataHandle.m_attribData : nullptr);
  const TransformBuffer* oldRates = bufferIn(ratesEntry ? ratesEntry->m_attribDataHandle.m_attribData : nullptr);
  const NetworkDef* def = net->getNetworkDef();
  const AnimRigDef* rig = def->getRig(animSet);
  if (!oldPose || !oldRates || !rig) return false;
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const u32 n = rig->getNumBones();
  const AttribDataHandle ph = AttribDataTransformBuffer::create(alloc, n, 1);
  const AttribDataHandle rh = AttribDataTransformBuffer::createVelocityBuffer(alloc, n, 1);
  // On failure the old buffers and the recorded set are unchanged, so a later call can try again.
  if (!ph.m_attribData || !rh.m_attribData) {
    if (ph.m_attribData) alloc->memFree(ph.m_attribData);
    if (rh.m_attribData) alloc->memFree(rh.m_attribData);
    return false;
  }
  TransformBuffer* pose = static_cast<AttribDataTransformBuffer*>(ph.m_attribData)->m_transformBuffer;
  TransformBuffer* rates = static_cast<AttribDataTransformBuffer*>(rh.m_attribData)->m_transformBuffer;
  const AnimSetIndex from = state->m_cachedAnimSet;
  def->mapTransformBufferBetweenAnimSets(oldPose, from, pose, animSet);
  // The rates go through the same channel maps, element by element.
  const u32* rigToShared = def->getRigToSharedMap(from);
  const u32* sharedToRig = def->getSharedToRigMap(animSet);
  const auto* oldLin = static_cast<const Vector4f*>(oldRates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
  const auto* oldAng = static_cast<const Vector4f*>(oldRates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
  auto* lin = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_LINEAR));
  auto* ang = static_cast<Vector4f*>(rates->getElementData(TB_ELEMENT_VELOCITY_ANGULAR));
  // Bits are set only for channels that receive a rate from a used source channel; the rest of the
  // new rig stays unused with zero rates.
  rates->getUsedFlags()->clearAll();
  for (u32 i = 0; i < n; ++i) lin[i] = ang[i] = {0, 0, 0, 0};
  const AnimRigDef* fromRig = def->getRig(from);
  u32 count = oldRates->getNumChannels();
  // The map is indexed by channels of the source rig, so the count must not go beyond that rig's
  // bones.
  if (fromRig && count > fromRig->getNumBones()) count = fromRig->getNumBones();
  for (u32 i = 0; rigToShared && sharedToRig && oldLin && oldAng && i < count; ++i) {
    const u32 shared = rigToShared[i];
    // A source bone without a shared counterpart is dropped. For the others the index goes through
    // two maps: if channel 5 maps to shared 9 and shared 9 to 7, old rate 5 lands in new channel
    // 7.
    if (shared == NetworkDef::kNoMapping) continue;
    const u32 d = sharedToRig[shared];
    // The destination index is checked before the write, since a shared bone need not exist in the
    // new rig.
    if (d >= n) continue;
    lin[d] = oldLin[i];
    ang[d] = oldAng[i];
    if (oldRates->getUsedFlags()->isBitSet(i)) rates->getUsedFlags()->setBit(d);
  }
  // Channel 0 is the trajectory, not a bone, so it is carried straight across and overrides
  // whatever the maps put there.
  if (n && oldRates->getNumChannels() && oldLin && oldAng) {
    lin[0] = oldLin[0];
    ang[0] = oldAng[0];
    if (oldRates->getUsedFlags()->isBitSet(0)) rates->getUsedFlags()->setBit(0);
  }
  rates->calculateFullFlag();
  // The old buffers are released only now because the mapping above still read from them. The
  // entries take the new handles straight afterwards.
  attribRelease(poseEntry->m_attribDataHandle.m_attribData);
  attribRelease(ratesEntry->m_attribDataHandle.m_attribData);
  poseEntry->m_attribDataHandle = ph;
  ratesEntry->m_attribDataHandle = rh;
  // Updated last, so a repeated call for the same set returns at the early test without mapping
  // again.
  state->m_cachedAnimSet = animSet;
  return true;
}
u32 initDeadBlendTrajectoryBufferRates(NodeID node, Network* net) { return seedRates(node, net, true); }

// Chooses where the destination begins. Modes 1 to 4 work out a position in sync events and
// convert it to time through the track; modes 0 and 5 need no track. The result says whether its
// value is a fraction or a time, and anything missing falls back to the definition's start
// fraction.
TransitStart transitDestinationStart(const AttribDataTransitDef* def, const f32* sourcePos, const SyncEventTrack* track,
                                     const f32* startCP, NodeID node, bool deadBlend) {
  const u32 mode = def->m_destinationStartMode;
  const TransitStart fallback{def->m_startFraction, true};
  if (mode == 0) return fallback;
  if (mode == 5) return startCP ? TransitStart{*startCP, false} : fallback;
  if (!track) {
    warnStart(node, "This is because the destination has not generated a sync event track this frame.",
              "A sync event track is the only way to get a duration value from the destination.");
    return fallback;
  }
  if ((mode == 1 || mode == 3 || mode == 4) && !sourcePos) {
    warnStart(node, "No source sync event position was generated this frame, this may result in unexpected behaviour.",
              nullptr);
    return fallback;
  }
  f32 pos = 0.0f;
  switch (mode) {
    case 1: {
      // Mode 1 takes the event from the definition and the phase from the source: source 3.4 and
      // start position 1.7 give 1 + 0.4 = 1.4.
      const f32 frac = *sourcePos - std::floor(*sourcePos);
      // For a tiny negative position, x - floor(x) can round up to exactly 1. Treating that as 0
      // keeps the start inside the intended event.
      pos = std::floor(def->m_startEventPosition) + (frac < 1.0f ? frac : 0.0f);
      break;
    }
    case 2: pos = def->m_startEventPosition; break;
    case 3: pos = *sourcePos; break;
    // The opposite of mode 1: the event comes from the source and the offset from the definition,
    // so source 3.4 with 0.25 gives 3.25.
    case 4: pos = std::floor(*sourcePos) + def->m_startEventPosition; break;
    default: return fallback;
  }
  const f32 n = f32(track->getNumEvents());
  // For a dead blend a position at or past the event count is replaced by a value just below zero;
  // with 4 events, 4.2 becomes -0.00001. Mode 3 keeps the source's position as it is.
  if (deadBlend && mode != 3 && pos >= n) pos = -0.00001f;
  if (deadBlend && mode == 2) pos = track->getRealEventPos(pos);
  const f32 fraction = track->eventPosToFraction(pos);
  // The event position becomes a fraction of the track and then a time: 0.25 of a 2 s track is
  // 0.5, returned as a non-fraction.
  return {fraction * track->getDuration(), false};
}

// --- tasks ---

namespace {

// The destination's update time: its start position on the transition's first update, else the
// parent's update (0 while the update is relative and the destination frozen). `S` names the
// slots of the time task.
template <typename S>
void destinationUpdate(TaskParameters* p, const AttribDataTransitDef* def, const AttribDataUpdatePlaybackPos* parent,
                       const Clock& clock, bool deadBlend) {
  // Only a restarted clock seeks. Both storage variables live in this block because the start
  // function reads them through pointers. The node ID passed along serves only the warnings.
  if (clock.first) {
    f32 posStorage, cpStorage;
    const TransitStart start = transitDestinationStart(
        def, sourcePosOf(p, S::SourceSyncEventPos, posStorage), taskio::syncTrack(p, S::DestSyncTrack),
        startCPOf(p, S::StartCP, cpStorage), p->m_parameters[S::Clock].m_attribAddress.m_owningNodeID, deadBlend);
    // The start is sent as an absolute update, so the destination jumps to it instead of stepping
    // by it.
    setUpdate(p, S::DestUpdateTime, start.isFraction, true, start.value);
  } else {
    // Freezing replaces only relative steps with 0; an absolute update still reaches a frozen
    // destination.
    setUpdate(p, S::DestUpdateTime, parent->m_isFraction, parent->m_isAbsolute,
              !parent->m_isAbsolute && def->m_freezeDestination ? 0.0f : parent->m_value);
  }
}

}  // namespace

void TaskTransitUpdateTimePos(TaskParameters* p) {
  using S = TaskSlots::TransitTimePos;
  const auto* parent = inputAs<AttribDataUpdatePlaybackPos>(p, S::ParentUpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  const AttribDataTransitDef* def = transitDefOf(p, S::Def);
  // Without a parent update or a definition no output is written at all.
  if (!parent || !def) return;
  const auto* previous = inputAs<AttribDataPlaybackPos>(p, S::PreviousClock, ATTRIB_TYPE_PLAYBACK_POS);
  // The direction comes from the earlier update's flag. The reversal worked out below goes to the
  // output and does not change this update's clock.
  const bool backwards = def->m_reversible && taskio::boolValue(p, S::PreviousReversed, false);
  const bool relative = !parent->m_isAbsolute;
  setUpdate(p, S::SourceUpdateTime, parent->m_isFraction, parent->m_isAbsolute,
            relative && def->m_freezeSource ? 0.0f : parent->m_value);
  // The clock uses the parent's full step even when the source or destination is frozen, so
  // freezing never stops the weight.
  const Clock clock = advanceClock(parent, previous, backwards);
  destinationUpdate<S>(p, def, parent, clock, false);
  writeClock(p, S::Clock, clock);
  const TransitWeight w = transitWeightFromTime(clock.current, def->m_duration, false);
  createWeightsOutput(p, S::Weights, w.weight);
  setBool(p, S::Complete, w.complete);
  setBool(p, S::Reversed, w.reversed);
}

void TaskTransitDeadBlendUpdateTimePos(TaskParameters* p) {
  using S = TaskSlots::TransitDeadBlendTimePos;
  const auto* parent = inputAs<AttribDataUpdatePlaybackPos>(p, S::ParentUpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  const AttribDataTransitDef* def = transitDefOf(p, S::Def);
  if (!parent || !def) return;
  const auto* previous = inputAs<AttribDataPlaybackPos>(p, S::PreviousClock, ATTRIB_TYPE_PLAYBACK_POS);
  // A dead blend is not run backwards, so the direction is fixed here whatever the definition
  // says.
  const Clock clock = advanceClock(parent, previous, false);
  destinationUpdate<S>(p, def, parent, clock, true);
  writeClock(p, S::Clock, clock);
  const TransitWeight w = transitWeightFromTime(clock.current, def->m_duration, false);
  // A reversed result is turned into weight 0, since this task has no output for the reversed
  // flag.
  const f32 weight = w.reversed ? 0.0f : w.weight;
  createWeightsOutput(p, S::Weights, weight);
  // The zero-duration test comes before the division, which short-circuiting then skips. With
  // duration 0.4 and clock 0.4 the ratio is 1, so the transition is complete even if the weight is
  // not exactly 1.
  setBool(p, S::Complete, weight == 1.0f || def->m_duration == 0.0f || clock.current / def->m_duration >= 1.0f);
}

namespace {

// The sync-event kinds: the clock counts the destination's sync events since the transition
// started; the state keeps the clock's start (value) and complete and reversed (flag bytes).
void syncEventsTimePos(TaskParameters* p, bool viaSyncEventPos) {
  using S = TaskSlots::TransitSyncEventsTimePos;
  const AttribDataTransitDef* def = transitDefOf(p, S::Def);
  if (!def) return;
  bool isFraction = false, isAbsolute = false;
  f32 value = 0.0f;
  if (viaSyncEventPos) {
    const auto* u = inputAs<AttribDataUpdateSyncEventPlaybackPos>(p, S::ParentUpdate,
                                                                  ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
    if (!u) return;
    isAbsolute = u->m_isAbs != 0;
    // A sync-event update is already in events, so index and fraction are simply added. The time
    // path converts its value further down.
    value = f32(u->m_deltaPos.m_index) + u->m_deltaPos.m_fraction;
  } else {
    const auto* u = inputAs<AttribDataUpdatePlaybackPos>(p, S::ParentUpdate, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    if (!u) return;
    isFraction = u->m_isFraction;
    isAbsolute = u->m_isAbsolute;
    value = u->m_value;
  }
  const auto* previous = inputAs<AttribDataPlaybackPos>(p, S::PreviousClock, ATTRIB_TYPE_PLAYBACK_POS);
  const auto* prevState = inputAs<AttribDataTransitSyncEvents>(p, S::PreviousState, ATTRIB_TYPE_TRANSIT_SYNC_EVENTS);
  // The high byte of the flags is the reversed mark and the low byte the complete mark, matching
  // how they are packed at the end of this function.
  const bool backwards = def->m_reversible && prevState && (prevState->m_flags >> 8) != 0;
  const SyncEventTrack* track = taskio::syncTrack(p, S::DestSyncTrack);
  setUpdate(p, S::SourceUpdate, isFraction, isAbsolute, !isAbsolute && def->m_freezeSource ? 0.0f : value);
  setUpdate(p, S::DestUpdate, isFraction, isAbsolute, !isAbsolute && def->m_freezeDestination ? 0.0f : value);
  // On a first or absolute update this clock starts at 0, unlike advanceClock, which starts at the
  // parent's value.
  Clock clock{0.0f, 0.0f, 0.0f, true};
  if (previous && !isAbsolute) {
    // Elapsed events of the step: the update over the destination's event rate.
    f32 elapsed = 0.0f;
    if (viaSyncEventPos) {
      elapsed = value;
    } else if (track && track->getDuration() > SyncEventTrack::kMinDuration) {
      const f32 n = f32(track->getNumEvents());
      // Brings the running count back into the range of one track. With no events 1 is used
      // instead, because fmod by zero gives NaN.
      const f32 start = std::fmod(previous->m_currentPosReal, n > 0 ? n : 1.0f);
      // A fraction spans the whole track, while a time is first divided by the duration. For 4
      // events in 2 s, a step of 0.1 is 0.4 events as a fraction but 0.2 as a time.
      const f32 step = isFraction ? value * n : value * n * track->getDurationReciprocal();
      elapsed = transitElapsedSyncEvents(start, start + step, track->getNumEvents());
    }
    const f32 cur = backwards ? previous->m_currentPosAdj - elapsed : previous->m_currentPosAdj + elapsed;
    clock = {cur, previous->m_currentPosAdj, elapsed, false};
  }
  writeClock(p, S::Clock, clock);
  const TransitWeight w = transitWeightFromTime(clock.current, def->m_duration, true);
  createWeightsOutput(p, S::Weights, w.weight < 0.0f ? 0.0f : w.weight);
  // A linked output or a block under 32 bytes is skipped. As in createWeightsOutput, the allocator
  // and reference count are carried over and only the contents are rewritten.
  if (auto* s = static_cast<AttribDataTransitSyncEvents*>(outputAt(p, S::State));
      s && !p->m_parameters[S::State].isLinked() && p->m_parameters[S::State].m_attribDataHandle.m_size >= 32) {
    KNP::MemoryAllocator* allocator = s->m_allocator;
    const u16 refCount = s->m_refCount;
    s->m_allocator = allocator;
    s->setRefCountAndType(refCount, ATTRIB_TYPE_TRANSIT_SYNC_EVENTS);
    s->m_unused = 0;
    s->m_value = 0;
    // Complete alone gives 0x0001, reversed alone 0x0100, and both together 0x0101.
    s->m_flags = u16((w.complete ? 1 : 0) | ((w.reversed ? 1 : 0) << 8));
    std::memset(s->m_pad, 0, sizeof(s->m_pad));
    p->m_parameters[S::State].m_taskParamFlags &= ~u32(TPARAM_FLAG_NEEDS_CREATE);
  }
}

}  // namespace

void TaskTransitSyncEventsUpdateTimeViaSyncEventPos(TaskParameters* p) { syncEventsTimePos(p, true); }
void TaskTransitSyncEventsUpdateTimeViaTimePos(TaskParameters* p) { syncEventsTimePos(p, false); }

void TaskTransitSyncEventsBlendSyncEventTracks(TaskParameters* p) {
  using S = TaskSlots::TransitTracks;
  const SyncEventTrack* a = taskio::syncTrack(p, S::A);
  const SyncEventTrack* b = taskio::syncTrack(p, S::B);
  auto* out = static_cast<AttribDataSyncEventTrack*>(Task::createSyncEventTrackOutputAttrib(p, S::Out));
  if (!out) return;
  if (a && b) {
    const f32 w = weightOf(p, S::Weights);
    SyncEventTrack::blend(out->m_syncEventTrack, *a, *b, w < 0.0f ? 0.0f : w, 0);
    // The start event index can't be interpolated, so it follows the nearer track; a weight of
    // exactly 0.5 picks b. It is set after the blend so that this choice stands.
    out->m_syncEventTrack.setStartEventIndex(w < 0.5f ? a->getStartEventIndex() : b->getStartEventIndex());
  } else if (a || b) {
    // With a single track the weight is ignored and the track is copied whole.
    SyncEventTrack::copy(out->m_syncEventTrack, a ? *a : *b);
  } else {
    // With no input the output still becomes a unit-length track, so readers get an initialised
    // one.
    out->m_syncEventTrack.initUnitLength();
  }
}

void TaskTransitSyncEventsPassThroughSyncEventTrack(TaskParameters* p) {
  using S = TaskSlots::TransitTrackPass;
  const SyncEventTrack* a = taskio::syncTrack(p, S::A);
  auto* out = static_cast<AttribDataSyncEventTrack*>(Task::createSyncEventTrackOutputAttrib(p, S::Out));
  if (!out) return;
  if (a)
    SyncEventTrack::copy(out->m_syncEventTrack, *a);
  else
    out->m_syncEventTrack.initUnitLength();
}

namespace {

void deadBlendTransforms(TaskParameters* p, bool withTrajectory) {
  using S = TaskSlots::DeadBlendTransforms;
  // This input is deliberately not const: it is the stored pose, and this task moves it forward in
  // place.
  auto* stateAttr = inputAs<AttribDataTransformBuffer>(p, S::State, ATTRIB_TYPE_TRANSFORM_BUFFER);
  const TransformBuffer* rates = bufferOf(p, S::Rates);
  const TransformBuffer* dest = bufferOf(p, S::Dest);
  const AttribDataDeadBlendState* db = deadBlendStateOf(p, S::DeadBlendState);
  // The destination decides the channel count, and the stored pose is asked only when there is
  // none. With neither, the output has 0 channels.
  const u32 channels = dest ? dest->getNumChannels() : (stateAttr ? stateAttr->m_transformBuffer->getNumChannels() : 0);
  auto* out = static_cast<AttribDataTransformBuffer*>(Task::createTransformBufferOutputAttrib(p, S::Out, channels));
  if (!out) return;
  TransformBuffer* o = out->m_transformBuffer;
  TransformBuffer* state = stateAttr ? stateAttr->m_transformBuffer : nullptr;
  const f32 dt = clockDelta(p, S::Clock);
  // The integration runs before the blend so the output shows this frame's extrapolated pose. It
  // comes after the output test, so a failed output leaves the stored pose where it was.
  if (state && rates) deadBlendIntegrate(state, rates, dt);
  const f32 w = weightOf(p, S::Weights);
  const u32 mode = db ? db->m_blendMode : 0;
  // The kernels run only when all three buffers agree on the channel count. If the stored pose has
  // 38 channels and the destination 40, the destination is copied and the weight is ignored.
  if (state && dest && state->getNumChannels() == o->getNumChannels() && dest->getNumChannels() == o->getNumChannels())
    blendByMode(mode, o, state, dest, w);
  else if (dest)
    copyPose(o, dest);
  else if (state)
    copyPose(o, state);
  if (!withTrajectory || !o->getNumChannels()) return;
  // Channel 0 holds the trajectory delta.
  Vector4f att, pos;
  bool filtered = false;
  const bool destUsed = dest && dest->getNumChannels() && dest->getUsedFlags()->isBitSet(0);
  // Channel 0 is replaced by a delta built from the rates and this frame's step. The stored pose
  // can't supply it, because its channel 0 accumulates over the frames.
  blendTrajectory(att, pos, filtered, rates, rates && rates->getUsedFlags()->isBitSet(0),
                  destUsed ? dest->getPosQuatChannelQuat(0) : nullptr, destUsed ? dest->getPosQuatChannelPos(0) : nullptr,
                  !destUsed, w, mode, db && db->m_slerpTrajectoryPosition, dt);
  *o->getPosQuatChannelQuat(0) = att;
  *o->getPosQuatChannelPos(0) = pos;
  if (filtered)
    o->getUsedFlags()->clearBit(0);
  else
    o->getUsedFlags()->setBit(0);
  // The bit of channel 0 may just have changed, so the full flag set by the blend or copy has to
  // be worked out again.
  o->calculateFullFlag();
}

}  // namespace

void TaskAnimDeadBlendTransformBuffs(TaskParameters* p) { deadBlendTransforms(p, false); }
void TaskAnimDeadBlendTrajectoryDeltaAndTransformBuffs(TaskParameters* p) { deadBlendTransforms(p, true); }

// Applies the channel 0 blend of deadBlendTransforms to a separate delta attribute. It reads the
// rates but does not advance the stored pose.
void TaskDeadBlendTrajectory(TaskParameters* p) {
  using S = TaskSlots::DeadBlendTrajectory;
  const TransformBuffer* rates = bufferOf(p, S::Rates);
  const auto* e = inputAs<AttribDataTrajectoryDeltaTransform>(p, S::Dest, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  const AttribDataDeadBlendState* db = deadBlendStateOf(p, S::DeadBlendState);
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, S::Out));
  if (!out) return;
  bool filtered = false;
  // Any non-zero filter mark on the destination's delta, or no delta at all, counts as filtered,
  // and blendTrajectory then relies on the rates alone.
  blendTrajectory(out->m_deltaAtt, out->m_deltaPos, filtered, rates, rates && rates->getUsedFlags()->isBitSet(0),
                  e ? &e->m_deltaAtt : nullptr, e ? &e->m_deltaPos : nullptr, e ? e->m_filteredOut != 0 : true,
                  weightOf(p, S::Weights), db ? db->m_blendMode : 0, db && db->m_slerpTrajectoryPosition, clockDelta(p, S::Clock));
  out->m_filteredOut = filtered ? 1 : 0;
}

}  // namespace KR
