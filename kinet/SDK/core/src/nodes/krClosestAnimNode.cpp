// The closest-animation node: pose matching against precomputed candidate poses, the yaw
// alignment, its attribute types and its queuing functions.
#include "kinet/nodes/krClosestAnimNode.h"

#include <new>
#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRig.h"
#include "kinet/krRuntimeMath.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krSwitchSequenceNodes.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

// Null stays null, so an offset of zero can stand for a list that is not there, such as a
// candidate without velocities.
template <typename T>
void addBase(T*& p, const void* base) {
  if (p) p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
template <typename T>
void subBase(T*& p, const void* base) {
  if (p) p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// Each packed position takes three 16-bit values after a 32-byte header, so 10 slots need 92
// bytes.
u64 positionSetSize(u32 n) { return 32 + 6 * u64(n); }
// Four 16-bit values per slot without a header, so 10 slots need 80 bytes.
u64 orientationSetSize(u32 n) { return 8 * u64(n); }

}  // namespace

// --- definition (35) ---

void AttribDataClosestAnimDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataClosestAnimDef*>(attr);
  AttribDataPlain::locate(a);
  // Rebased before the candidate test below, because that test may return early and the guarded
  // nodes are needed for live matching too.
  addBase(a->m_guardedNodes, a);
  // Only precomputed candidates are stored; a live definition's list is not read.
  if (!a->m_numCandidates || !a->m_precomputed || !a->m_candidates) {
    // Clearing the list also tells dislocate, which tests the same three fields, that there is
    // nothing to convert back.
    a->m_candidates = nullptr;
    return;
  }
  addBase(a->m_candidates, a);
  for (u32 i = 0; i < a->m_numCandidates; ++i) {
    // The entry must be an address before the record can be reached, and the record's four
    // pointers are in turn offsets from the attribute, not from the record.
    addBase(a->m_candidates[i], a);
    ClosestAnimCandidate* c = a->m_candidates[i];
    if (!c) continue;
    addBase(c->m_positions, a);
    addBase(c->m_orientations, a);
    addBase(c->m_linearVelocities, a);
    addBase(c->m_angularVelocities, a);
  }
}

void AttribDataClosestAnimDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataClosestAnimDef*>(attr);
  subBase(a->m_guardedNodes, a);
  if (!a->m_numCandidates || !a->m_precomputed || !a->m_candidates) return;
  // Each record's pointers are turned back while its entry can still be followed, then the entry
  // itself, and after the loop the list.
  for (u32 i = 0; i < a->m_numCandidates; ++i) {
    ClosestAnimCandidate* c = a->m_candidates[i];
    if (c) {
      subBase(c->m_positions, a);
      subBase(c->m_orientations, a);
      subBase(c->m_linearVelocities, a);
      subBase(c->m_angularVelocities, a);
    }
    subBase(a->m_candidates[i], a);
  }
  subBase(a->m_candidates, a);
}

bool AttribDataClosestAnimDef::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "closest-animation definition") || available < sizeof(AttribDataClosestAnimDef))
    return c.fail("closest-animation definition of %llu bytes", (unsigned long long)available);
  auto inside = [&](u64 rel, u64 bytes, u32 alignment, const char* what) {
    // The order of the tests matters: the offset is known to be within the available size before
    // it is subtracted from it.
    if (rel < sizeof(AttribDataClosestAnimDef) || rel > available || bytes > available - rel)
      return c.fail("closest-animation %s at %llu leaves the definition", what, (unsigned long long)rel);
    return c.aligned(attr + rel, alignment, what);
  };
  const u32 slots = c.read<u32>(attr + 60);
  const u32 guarded = c.read<u32>(attr + 96);
  // Checked before either early return below, since locate rebases this list whether or not there
  // are candidates.
  if (guarded && !inside(c.read<u64>(attr + 104), 2 * u64(guarded), 2, "guarded nodes")) return false;
  const u32 n = c.read<u32>(attr + 80);
  if (!n) return true;
  const u64 list = c.read<u64>(attr + 88);
  const bool precomputed = c.read<u8>(attr + 64) != 0;
  if (!precomputed) return true;  // the children are evaluated; no list is read
  if (!inside(list, 8 * u64(n), 8, "candidate list")) return false;
  // Locating rewrites the list, each candidate record and nothing else: none may be shared.
  for (u32 i = 0; i < n; ++i) {
    const u64 rel = c.read<u64>(attr + list + 8 * u64(i));
    if (!inside(rel, sizeof(ClosestAnimCandidate), 8, "candidate")) return false;
    // Writing a candidate's pointers would otherwise change list entries that are still to be
    // located. Two entries at 200 span 200 to 216, so a candidate at 208 is refused.
    if (rel < list + 8 * u64(n) && rel + sizeof(ClosestAnimCandidate) > list)
      return c.fail("closest-animation candidate %u overlaps the candidate list", i);
    // Each candidate is compared with all earlier ones. If two shared a record, locate would add
    // the base address to the same pointers twice.
    for (u32 j = 0; j < i; ++j) {
      const u64 other = c.read<u64>(attr + list + 8 * u64(j));
      if (rel < other + sizeof(ClosestAnimCandidate) && other < rel + sizeof(ClosestAnimCandidate))
        return c.fail("closest-animation candidates %u and %u overlap", j, i);
    }
    const u64 pos = c.read<u64>(attr + rel), att = c.read<u64>(attr + rel + 8);
    const u64 lin = c.read<u64>(attr + rel + 16), ang = c.read<u64>(attr + rel + 24);
    // Positions and orientations are required, while a velocity offset of zero means that the
    // candidate has none.
    if (!inside(pos, positionSetSize(slots), 4, "candidate positions") ||
        !inside(att, orientationSetSize(slots), 4, "candidate orientations") ||
        (lin && !inside(lin, positionSetSize(slots), 4, "candidate linear velocities")) ||
        (ang && !inside(ang, positionSetSize(slots), 4, "candidate angular velocities")))
      return false;
  }
  return true;
}

// --- per-anim-set definition (36) ---

void AttribDataClosestAnimDefAnimSet::locate(AttribData* attr) {
  // Needs no count test, because null lists stay null in addBase.
  auto* a = static_cast<AttribDataClosestAnimDefAnimSet*>(attr);
  AttribDataPlain::locate(a);
  addBase(a->m_weights, a);
  addBase(a->m_rigJoints, a);
  addBase(a->m_slots, a);
}

void AttribDataClosestAnimDefAnimSet::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataClosestAnimDefAnimSet*>(attr);
  subBase(a->m_weights, a);
  subBase(a->m_rigJoints, a);
  subBase(a->m_slots, a);
}

bool AttribDataClosestAnimDefAnimSet::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "closest-animation joints") || available < sizeof(AttribDataClosestAnimDefAnimSet))
    return c.fail("closest-animation joints of %llu bytes", (unsigned long long)available);
  const u32 slots = c.read<u32>(attr + 16);
  const u32 n = c.read<u32>(attr + 20);
  if (!n) return true;
  const u64 offsets[3] = {c.read<u64>(attr + 24), c.read<u64>(attr + 32), c.read<u64>(attr + 40)};
  // Weights take 4 bytes per joint; the rig joint and slot numbers take 2 each.
  const u64 sizes[3] = {4 * u64(n), 2 * u64(n), 2 * u64(n)};
  for (int k = 0; k < 3; ++k)
    if (offsets[k] < sizeof(AttribDataClosestAnimDefAnimSet) || offsets[k] > available ||
        sizes[k] > available - offsets[k] || !c.aligned(attr + offsets[k], k == 0 ? 4 : 2, "closest-animation list"))
      return c.fail("closest-animation joint list %d leaves its record", k);
  for (u32 i = 0; i < n; ++i) {
    const u16 slot = c.read<u16>(attr + offsets[2] + 2 * u64(i));
    // Matching uses the slot as an index into its pose arrays without testing it again, so a slot
    // outside the range has to be refused here.
    if (slot >= slots) return c.fail("closest-animation joint %u names slot %u of %u", i, slot, slots);
  }
  return true;
}

// --- matching ---

namespace {

using namespace nodequeue;
using KNP::Quat;
using KNP::Vector3;

// One frame compares poses alone; the second brings in motion when the definition uses velocity.
constexpr u32 kMaxFrames = 2;

// A pose of `n` slots in each matched frame.
struct Pose {
  Vector3* pos[kMaxFrames];
  Quat* att[kMaxFrames];
};

// A quaternion of almost no length has no usable direction and becomes the identity instead of
// being divided by a number near zero.
Quat normalised(const Quat& q) {
  const f32 l2 = q.dot(q);
  if (l2 < 1.1920929e-7f) return Quat::identity();
  const f32 inv = 1.0f / std::sqrt(l2);
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

Vector3 dequantise(const ClosestAnimPositionSet* s, u32 slot) {
  // Each component is the set's minimum plus a number of steps: with minimum -1, step 0.001 and a
  // stored 1500 the result is 0.5. The minimum and step are shared by all slots of the set.
  const u16* q = s->m_values + 3 * u64(slot);
  return {s->m_minimum[0] + f32(q[0]) * s->m_step[0], s->m_minimum[1] + f32(q[1]) * s->m_step[1],
          s->m_minimum[2] + f32(q[2]) * s->m_step[2], 0};
}

Quat dequantise(const i16* q, u32 slot) {
  const i16* v = q + 4 * u64(slot);
  // Maps 32767 to 1. The result is not renormalised here, so its length can differ slightly from
  // one by the rounding of the stored values.
  constexpr f32 k = 1.0f / 32767.0f;
  return {f32(v[0]) * k, f32(v[1]) * k, f32(v[2]) * k, f32(v[3]) * k};
}

// The candidate's pose: its first frame, and with two frames the first advanced by dt.
void candidatePose(const ClosestAnimCandidate& c, u32 slots, u32 frames, f32 dt, const Pose& out) {
  // Written frames are 0 and last, which are the same index when there is one frame; the loop then
  // skips the second half.
  const u32 last = frames - 1;
  for (u32 s = 0; s < slots; ++s) {
    out.pos[0][s] = dequantise(c.m_positions, s);
    out.att[0][s] = dequantise(c.m_orientations, s);
    if (frames < 2) continue;
    Vector3 p = out.pos[0][s];
    Quat q = out.att[0][s];
    // A missing velocity set leaves that part of the second frame equal to the first.
    if (c.m_linearVelocities) p = p + dequantise(c.m_linearVelocities, s) * dt;
    if (c.m_angularVelocities) {
      const Vector3 w = dequantise(c.m_angularVelocities, s);
      const Quat wq = Quat::product({w.x, w.y, w.z, 0}, q);
      const f32 h = 0.5f * dt;
      // One integration step of the rotation, q plus half of dt times the angular velocity times
      // q. From the identity, with 1 radian per second about y and dt 0.1, this gives (0, 0.05, 0,
      // 1), which is then scaled back to unit length because the step stretches it.
      q = normalised({q.x + h * wq.x, q.y + h * wq.y, q.z + h * wq.z, q.w + h * wq.w});
    }
    out.pos[last][s] = p;
    out.att[last][s] = q;
  }
}

// Sums the weighted squared distance and the weighted squared orientation difference over all
// frames and slots. Zero means a perfect match.
f32 poseError(const Pose& c, const Pose& o, u32 slots, u32 frames, const f32* posW, const f32* attW) {
  f32 error = 0.0f;
  for (u32 f = 0; f < frames; ++f)
    for (u32 s = 0; s < slots; ++s) {
      const Vector3 d = c.pos[f][s] - o.pos[f][s];
      // The absolute value makes q and -q count as equal, since both describe the same rotation.
      // The term runs from 0 for equal unit quaternions to 1 for a half turn between them.
      const f32 a = 1.0f - std::fabs(c.att[f][s].dot(o.att[f][s]));
      error += posW[s] * d.dot(d) + attW[s] * (a * a);
    }
  return error;
}

ClosestAnimState* stateOf(Network* net, NodeID node) {
  return static_cast<ClosestAnimState*>(nodevalues::nodeState(net, node, ATTRIB_TYPE_CLOSEST_ANIM_STATE));
}

// Returns the existing state or creates one, and gives null if memory or the bin entry cannot be
// had. A new state starts with the identity as its offset and with pass-through on, so the node
// forwards its child's output until a match has set an offset.
ClosestAnimState* ensureState(Network* net, NodeID node) {
  if (ClosestAnimState* s = stateOf(net, node)) return s;
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  auto* s = static_cast<ClosestAnimState*>(alloc ? alloc->memAlloc(sizeof(ClosestAnimState), 16) : nullptr);
  if (!s) return nullptr;
  std::memset(s, 0, sizeof(*s));
  s->m_allocator = alloc;
  s->setRefCountAndType(1, ATTRIB_TYPE_CLOSEST_ANIM_STATE);
  s->m_offset[3] = 1.0f;
  s->m_passThrough = 1;
  // The state is looked up again after it is added, so the caller gets what the bin actually
  // holds.
  return nodevalues::addNodeState(net, node, {s, sizeof(*s), 16, 0}) ? stateOf(net, node) : nullptr;
}

// Puts the child in the first place of the active list before updating its connections. It does
// nothing for an invalid child or for a node with no room for active children.
void makeOnlyActiveChild(Network* net, NodeID node, NodeID child) {
  NodeConnections* c = net->getNodeConnections(node);
  if (!c || !c->m_maxNumActiveChildNodes || child == INVALID_NODE_ID) return;
  c->m_activeChildNodeIDs[0] = child;
  c->m_numActiveChildNodes = 1;
  net->updateNodeInstanceConnections(child, animSetOf(net, node));
}

// The weighted slots, the current pose and the scratch of one matching, all from the network's
// temporary-memory provider.
struct Matching {
  u32 slots = 0, numFrames = 0;
  f32 *w = nullptr, *posW = nullptr, *attW = nullptr, *alignW = nullptr;
  f32 (*cPos)[3] = nullptr;
  f32 (*oPos)[3] = nullptr;
  Pose current{}, candidate{};
};

// World transforms of the weighted joints of `buffer` into their slots of frame `f` of `pose`;
// empty slots hold zero and the identity.
void worldPose(const AttribDataClosestAnimDef* d, const AttribDataClosestAnimDefAnimSet* js, const AnimRigDef* rig,
               const TransformBuffer* buffer, const Pose& pose, u32 slots, u32 f) {
  // The root is placed at the origin with the definition's matching orientation, so where the
  // character stands in the world does not affect the comparison.
  const Vector3 zero = Vector3::zero();
  const Quat rootAtt{d->m_matchingOrientation[0], d->m_matchingOrientation[1], d->m_matchingOrientation[2],
                     d->m_matchingOrientation[3]};
  for (u32 s = 0; s < slots; ++s) {
    pose.pos[f][s] = zero;
    pose.att[f][s] = Quat::identity();
  }
  for (u32 i = 0; i < js->m_numJoints; ++i) {
    const u32 joint = js->m_rigJoints[i];
    // A joint beyond the rig or the buffer is skipped, and its slot keeps the zero position and
    // identity set above.
    if (joint >= rig->getNumBones() || joint >= buffer->getNumChannels()) continue;
    calcJointWorldTransform(joint, zero, rootAtt, buffer, rig, pose.pos[f][js->m_slots[i]], pose.att[f][js->m_slots[i]]);
  }
}

// Fills in everything about the matching that does not depend on the candidate: the arrays, the
// weights and the current pose. The arrays belong to scratch, which therefore has to outlive m.
// False means that an allocation failed and m must not be used.
bool prepare(Matching& m, NetworkTempMemory& scratch, const AttribDataClosestAnimDef* d,
             const AttribDataClosestAnimDefAnimSet* js, const AnimRigDef* rig, const TransformBuffer* const* frames,
             u32 numFrames) {
  m.slots = js->m_numSlots;
  m.numFrames = numFrames;
  const u32 slots = m.slots;
  // One block holds three runs of weights: the raw ones, those for positions and those for
  // orientations.
  m.w = scratch.allocArray<f32>(3 * slots);
  for (u32 f = 0; f < numFrames; ++f) {
    m.current.pos[f] = scratch.allocArray<Vector3>(slots);
    m.current.att[f] = scratch.allocArray<Quat>(slots);
    m.candidate.pos[f] = scratch.allocArray<Vector3>(slots);
    m.candidate.att[f] = scratch.allocArray<Quat>(slots);
    if (!m.current.pos[f] || !m.current.att[f] || !m.candidate.pos[f] || !m.candidate.att[f]) return false;
  }
  m.cPos = reinterpret_cast<f32 (*)[3]>(scratch.allocArray<f32>(3 * slots * numFrames));
  m.oPos = reinterpret_cast<f32 (*)[3]>(scratch.allocArray<f32>(3 * slots * numFrames));
  m.alignW = scratch.allocArray<f32>(slots * numFrames);
  if (!m.w || !m.cPos || !m.oPos || !m.alignW) return false;
  m.posW = m.w + slots;
  m.attW = m.w + 2 * slots;
  // Slots that no joint names keep a weight of zero and add nothing to the error. The other two
  // runs are filled completely by the loop below and need no clearing.
  std::memset(m.w, 0, sizeof(f32) * slots);
  for (u32 i = 0; i < js->m_numJoints; ++i) m.w[js->m_slots[i]] = js->m_weights[i];
  for (u32 s = 0; s < slots; ++s) {
    // Splits each weight between position and orientation. With weight 2, share 0.25, position
    // scale 1 and orientation scale 4, the position weight is 1.5 and the orientation weight is 2.
    m.posW[s] = m.w[s] * (1.0f - d->m_orientationShare) * d->m_positionScale;
    m.attW[s] = m.w[s] * d->m_orientationShare * d->m_orientationScale;
  }
  for (u32 f = 0; f < numFrames; ++f) worldPose(d, js, rig, frames[f], m.current, slots, f);
  return true;
}

// The candidate index whose pose is closest, or -1 when none can be compared; `offset` the
// alignment of the winner. `fill(k)` puts candidate k's pose into m.candidate (false: skip it).
template <typename Fill>
i32 matchCandidates(Matching& m, const AttribDataClosestAnimDef* d, u32 numCandidates, f32 offset[4], Fill fill) {
  const u32 slots = m.slots, numFrames = m.numFrames;
  i32 best = -1;
  f32 bestError = 0.0f;
  for (u32 k = 0; k < numCandidates; ++k) {
    // A candidate that cannot supply a pose is passed over, so a failed one cannot win.
    if (!fill(k)) continue;
    Pose& candidate = m.candidate;
    f32 q[4] = {0, 0, 0, 1};
    if (d->m_rotationMatching) {
      for (u32 f = 0; f < numFrames; ++f)
        for (u32 s = 0; s < slots; ++s) {
          // Both frames go into one flat list so that a single rotation is found for them
          // together: with 10 slots, slot 3 of the second frame is entry 13.
          const u32 at = f * slots + s;
          m.cPos[at][0] = candidate.pos[f][s].x, m.cPos[at][1] = candidate.pos[f][s].y;
          m.cPos[at][2] = candidate.pos[f][s].z;
          m.oPos[at][0] = m.current.pos[f][s].x, m.oPos[at][1] = m.current.pos[f][s].y;
          m.oPos[at][2] = m.current.pos[f][s].z;
          // Position weights are used, as the alignment is worked out from positions and takes no
          // account of orientations.
          m.alignW[at] = m.posW[s];
        }
      closestAnimAlignment(m.cPos, m.oPos, m.alignW, slots * numFrames, d->m_minimumScalarPart, q);
      const Quat r{q[0], q[1], q[2], q[3]};
      // A scalar part of exactly 1 is the identity, for instance after a refused turn, and the
      // candidate's pose needs no change.
      if (q[3] != 1.0f)
        for (u32 f = 0; f < numFrames; ++f)
          for (u32 s = 0; s < slots; ++s) {
            Vector3 p;
            Quat::rotateVector(r, p, candidate.pos[f][s]);
            candidate.pos[f][s] = p;
            // Positions and orientations are turned together, so the error that follows measures
            // what is left after the best yaw has been removed.
            candidate.att[f][s] = Quat::product(r, candidate.att[f][s]);
          }
    }
    const f32 error = poseError(candidate, m.current, slots, numFrames, m.posW, m.attW);
    // The first usable candidate is taken whatever its error. A later one has to be strictly
    // better, so a tie goes to the lower index.
    if (best < 0 || error < bestError) {
      best = i32(k);
      bestError = error;
      // The offset turns about the definition's up axis by the alignment's angle.
      offset[0] = q[1] * d->m_upAxis[0];
      offset[1] = q[1] * d->m_upAxis[1];
      offset[2] = q[1] * d->m_upAxis[2];
      offset[3] = q[3];
    }
  }
  return best;
}

i32 matchPrecomputed(Matching& m, const AttribDataClosestAnimDef* d, u16 numChildren, f32 dt, f32 offset[4]) {
  // A candidate's index is also the index of the child to play, so with 5 candidates and 3
  // children just the first 3 are compared.
  const u32 numCandidates = d->m_numCandidates < numChildren ? d->m_numCandidates : numChildren;
  // The stored pose sets are sized for the definition's slots; joint lists that use more slots
  // would read past their end.
  if (!numCandidates || !d->m_candidates || m.slots > d->m_numSlots) return -1;
  return matchCandidates(m, d, numCandidates, offset, [&](u32 k) {
    const ClosestAnimCandidate* cand = d->m_candidates[k];
    // Velocities may be absent, since candidatePose copes without them, but a pose needs both of
    // these sets.
    if (!cand || !cand->m_positions || !cand->m_orientations) return false;
    candidatePose(*cand, m.slots, m.numFrames, dt, m.candidate);
    return true;
  });
}

// Adds the node's update time (and a zero sync-event position) of `frame` to its bin: absolute 0
// in the first frame, the step dt after it.
void addCandidateTime(Network* net, NodeID node, u32 frame, bool absolute, f32 value) {
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribAddress time{node, INVALID_NODE_ID, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ANIMATION_SET_ANY, frame};
  const AttribAddress sync{node, INVALID_NODE_ID, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ANIMATION_SET_ANY, frame};
  const AttribDataHandle t = AttribDataUpdatePlaybackPos::create(alloc, false, absolute, value, 1);
  const AttribDataHandle p = AttribDataUpdateSyncEventPlaybackPos::create(alloc, 1);
  if (t.m_attribData) {
    // Each record is created with one reference, which is given up here after it has been put in
    // the bin. These entries are stored with an unlimited lifespan, so matchLive clears them out
    // of the bin itself.
    net->addAttribToBin(time, t, LIFESPAN_FOREVER);
    attribRelease(t.m_attribData);
  }
  if (p.m_attribData) {
    net->addAttribToBin(sync, p, LIFESPAN_FOREVER);
    attribRelease(p.m_attribData);
  }
}

// Lets a candidate child go after its evaluation: its instance, its active bit, the node's
// active list and its kept transforms.
void dropCandidate(Network* net, NodeID node, NodeID child) {
  // Called both before and after a candidate is evaluated, so each starts without leftovers and
  // leaves none for the next.
  if (const NodeDef* childDef = net->getNetworkDef()->getNodeDef(child))
    if (childDef->getDeleteNodeInstanceFn()) NodeDef::deleteNodeInstance(childDef, net, 0);
  if (NodeConnections* cc = net->getNodeConnections(child)) cc->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  if (NodeConnections* c = net->getNodeConnections(node)) c->m_numActiveChildNodes = 0;
  net->removePostUpdateAccessAttrib(child, ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  if (NodeBin* bin = net->getNodeBin(child)) bin->m_lastFrameUpdate = 0xFFFFFFFF;
}

// Live matching: each candidate child is evaluated on its own at frame 1 (absolute time 0) and,
// with two frames, at frame 2 (a step of dt), in a queue of its own; the update's frame, queue,
// the node's bin and the guarded nodes' stamps are put back afterwards.
i32 matchLive(Network* net, NodeDef* def, Matching& m, const AttribDataClosestAnimDef* d, ClosestAnimState* state,
              NetworkTempMemory& scratch, f32 dt, f32 offset[4]) {
  const NodeID id = def->getNodeID();
  const u16 numChildren = def->getNumChildNodes();
  KNP::MemoryAllocator* temp = net->getTempAllocator();
  void* queueMemory = temp ? temp->memAlloc(sizeof(TaskQueue), 16) : nullptr;
  u32* guarded = d->m_numGuardedNodes ? scratch.allocArray<u32>(d->m_numGuardedNodes) : nullptr;
  // Checked before anything is changed, so this early return has nothing to put back.
  if (!queueMemory || (d->m_numGuardedNodes && !guarded)) return -1;
  const u32 frame = net->getCurrentFrameNo();
  TaskQueue* updateQueue = net->getTaskQueue();
  NodeBin* bin = net->getNodeBin(id);
  const u32 binFrame = bin->m_lastFrameUpdate;
  // The evaluation may update these nodes and move their frame stamps. The stamps are noted in
  // list order and written back by the same index at the end.
  for (u32 i = 0; i < d->m_numGuardedNodes; ++i) {
    const NodeBin* g = net->getNodeBin(d->m_guardedNodes[i]);
    guarded[i] = g ? g->m_lastFrameUpdate : 0;
  }
  auto* queue = new (queueMemory) TaskQueue();
  queue->init(net);
  // From here until the old queue is put back, work queued through the network goes to the
  // separate queue, away from the update that is in progress.
  net->setTaskQueue(queue);
  // While this is set, nodeClosestAnimFindGeneratingNodeForSemantic refuses searches that come up
  // from a child, so a candidate under test does not reach into the rest of the network.
  state->m_evaluating = 1;
  const AnimRigDef* rig = net->getActiveRig();
  const u32 bones = net->getActiveRigBoneCount();
  const AttribDataClosestAnimDefAnimSet* joints = static_cast<const AttribDataClosestAnimDefAnimSet*>(
      nodevalues::defRecord(def, net, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, sizeof(AttribDataClosestAnimDefAnimSet)));
  const i32 best = matchCandidates(m, d, numChildren, offset, [&](u32 k) {
    const NodeID child = def->getChildNodeID(u16(k));
    dropCandidate(net, id, child);
    bool ok = true;
    for (u32 f = 0; f < m.numFrames && ok; ++f) {
      const u32 at = f + 1;
      ok = queue->allocateTaskArray();
      if (!ok) break;
      // The times are put in this node's bin under its own ID before the child runs: absolute 0
      // for frame 1, then a step of dt for frame 2. This gives the two poses the same spacing as
      // the current ones.
      addCandidateTime(net, id, at, f == 0, f == 0 ? 0.0f : dt);
      ok = evaluateSingleChild(net, id, u16(k), at);
      // The child's transforms are looked up under the evaluation's frame number, not the frame of
      // the update in progress.
      const NodeBinEntry* e = ok ? NodeBinFindEntry(net->getNodeBin(child), ATTRIB_SEMANTIC_TRANSFORM_BUFFER,
                                                    INVALID_NODE_ID, at, ANIMATION_SET_ANY)
                                 : nullptr;
      const AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
      const TransformBuffer* buffer =
          a && a->m_type == ATTRIB_TYPE_TRANSFORM_BUFFER ? static_cast<const AttribDataTransformBuffer*>(a)->m_transformBuffer
                                                         : nullptr;
      // A buffer with another channel count than the active rig cannot be compared joint by joint,
      // so the candidate is skipped.
      ok = ok && buffer && buffer->getNumChannels() == bones && joints;
      // Copies the pose into the matching's own arrays, which is needed because the child's
      // instance is dropped right after the loop.
      if (ok) worldPose(d, joints, rig, buffer, m.candidate, m.slots, f);
    }
    dropCandidate(net, id, child);
    return ok;
  });
  // The node's bin keeps only its state and its playback-position initialisation.
  NodeBinEntry** link = &bin->m_attributes;
  // Removes the time entries added for the candidates along with other leftovers. The link pointer
  // moves on past entries that are kept and stays in place after a removal.
  while (NodeBinEntry* e = *link) {
    const AttribDataSemantic s = e->m_address.m_semantic;
    if (s == ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE || s == ATTRIB_SEMANTIC_PLAYBACK_POS_INIT) {
      link = &e->m_next;
      continue;
    }
    *link = e->m_next;
    e->releaseAttrib();
    e->m_allocator->memFree(e);
  }
  // The update's queue has queued nothing yet (connections come first): task lists the
  // evaluation left in the bins belong to the evaluation's queue.
  for (u32 n = 0; n < net->getNumNodes(); ++n) {
    NodeBin* b = net->getNodeBin(NodeID(n));
    b->m_queuedTasks = nullptr;
    b->m_taskListEpoch = 0;
  }
  net->setTaskQueue(updateQueue);
  // The evaluation ran at frames 1 and 2. The update's number has to return before anything else
  // in this frame is looked up or stamped.
  net->setCurrentFrameNo(frame);
  bin->m_lastFrameUpdate = binFrame;
  for (u32 i = 0; i < d->m_numGuardedNodes; ++i)
    if (NodeBin* g = net->getNodeBin(d->m_guardedNodes[i])) g->m_lastFrameUpdate = guarded[i];
  state->m_evaluating = 0;
  return best;
}


}  // namespace

// Finds the turn about the y axis that brings the points c closest to the points o in the weighted
// least-squares sense, and writes it as a quaternion in x, y, z, w order. Heights are ignored,
// because a turn about y does not change them.
void closestAnimAlignment(const f32 (*c)[3], const f32 (*o)[3], const f32* w, u32 count, f32 minimumScalarPart,
                          f32 out[4]) {
  f32 s = 0.0f, a = 0.0f, b = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    s += w[i] * (c[i][0] * c[i][0] + c[i][2] * c[i][2]);
    // The sums a and b are proportional to the cosine and sine of the angle. For one point c = (1,
    // 0, 0) and o = (0, 0, 1) with weight 1, a is 0 and b is 1, a quarter turn.
    a += w[i] * (c[i][0] * o[i][0] + c[i][2] * o[i][2]);
    b += w[i] * (c[i][0] * o[i][2] - c[i][2] * o[i][0]);
  }
  // Points that all lie on the axis, or have no weight, say nothing about the angle. Both sums
  // become zero and the cosine and sine below then fall back to no turn.
  if (s > 1e-7f) {
    a /= s;
    b /= s;
  } else {
    a = b = 0.0f;
  }
  // Dividing by the length leaves a pure rotation, so a difference in size between the two poses
  // has no influence.
  const f32 l = std::sqrt(a * a + b * b);
  const f32 cosine = l > 1e-7f ? a / l : 1.0f;
  const f32 sine = l > 1e-7f ? b / l : 0.0f;
  // This is the trace of the rotation matrix, used to pick the larger quaternion part to divide
  // by. The quarter turn gives t = 1, qw = 0.7071 and qy = -0.7071.
  const f32 t = 1.0f + 2.0f * cosine;
  f32 qw, qy;
  if (t > 0.0f) {
    qw = std::sqrt(t + 1.0f) / 2.0f;
    qy = -sine / (2.0f * qw);
  } else {
    // Taken when the cosine is -0.5 or less, where qw gets small. A half turn has t = -1 and gives
    // qy = 1 and qw = 0, with no division by zero.
    qy = std::sqrt(3.0f - t) / 2.0f;
    qw = -sine / (2.0f * qy);
  }
  // The scalar part shrinks as the turn grows, so this limits the angle. With a minimum of 0.9 the
  // quarter turn, at 0.7071, is refused and replaced by no turn at all, not by a smaller one.
  if (minimumScalarPart > std::fabs(qw)) {
    qw = 1.0f;
    qy = 0.0f;
  }
  out[0] = 0.0f;
  out[1] = qy;
  out[2] = 0.0f;
  out[3] = qw;
}

// --- node functions ---

NodeID nodeClosestAnimUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  nodevalues::inputAttrib(def, net, 0);
  NodeConnections* c = net->getNodeConnections(id);
  if (!c) return id;
  // The choice is made once and then kept: while a child is active, just its connections are
  // updated. Deleting the instance clears the active list, and the next update matches again.
  if (c->m_numActiveChildNodes == 1 && c->m_activeChildNodeIDs[0] != INVALID_NODE_ID) {
    net->updateNodeInstanceConnections(c->m_activeChildNodeIDs[0], animSetOf(net, id));
    return id;
  }
  const u16 numChildren = def->getNumChildNodes();
  if (!numChildren) return id;
  const auto* d = static_cast<const AttribDataClosestAnimDef*>(
      nodevalues::defRecord(def, net, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, sizeof(AttribDataClosestAnimDef), 0));
  // A record of another type is treated as missing. Without a definition the node still runs and
  // plays its first child.
  if (d && d->m_type != ATTRIB_TYPE_CLOSEST_ANIM_DEF) d = nullptr;
  const AnimSetIndex set = animSetOf(net, id);
  const auto* js = static_cast<const AttribDataClosestAnimDefAnimSet*>(nodevalues::defRecord(
      def, net, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, sizeof(AttribDataClosestAnimDefAnimSet)));
  if (js && js->m_type != ATTRIB_TYPE_CLOSEST_ANIM_DEF_ANIM_SET) js = nullptr;
  // The root's pose of the last frame (and the one before, with velocities); a buffer of
  // another channel count than the active rig's is not the character's pose.
  const NodeID root = net->getRootNodeID();
  const u32 f = net->getCurrentFrameNo();
  const u32 bones = net->getActiveRigBoneCount();
  const bool twoFrames = d && d->m_useVelocity;
  const TransformBuffer* frames[kMaxFrames] = {};
  const TransformBuffer* last = net->getNodeTransformsInAnimSet(root, f - 1, set);
  const TransformBuffer* before = twoFrames ? net->getNodeTransformsInAnimSet(root, f - 2, set) : nullptr;
  if (last && last->getNumChannels() != bones) last = nullptr;
  if (before && before->getNumChannels() != bones) before = nullptr;
  ClosestAnimState* state = ensureState(net, id);
  if (state) state->m_evaluating = 0;
  const bool rotation = d && d->m_rotationMatching;
  u32 numFrames = 0;
  // Velocity matching needs both frames, and if either is missing there is no comparison at all.
  // The frames are ordered old to new, the order in which candidatePose fills the candidate.
  if (twoFrames && before && last) {
    frames[0] = before;
    frames[1] = last;
    numFrames = 2;
  } else if (last && !twoFrames) {
    frames[0] = last;
    numFrames = 1;
  }
  f32 offset[4] = {0, 0, 0, 1};
  i32 chosen = -1;
  // Matching is worth its cost when there are several children to choose from or a yaw to find for
  // a single one. The node's animation set must be the active one, because the rig and bone count
  // used here belong to that set.
  if (d && (rotation || numChildren > 1) && numFrames && js && js->m_numJoints &&
      set == net->getActiveAnimSetIndex()) {
    // Owns the arrays that prepare hands out, so m must not be used beyond this block.
    NetworkTempMemory scratch(net);
    Matching m;
    const AnimRigDef* rig = net->getActiveRig();
    if (rig && js->m_numSlots && prepare(m, scratch, d, js, rig, frames, numFrames)) {
      const f32 dt = net->getPreviousDeltaTime();
      // Live matching needs the state for its evaluating flag, so without a state nothing is
      // chosen. Precomputed matching does not touch the state.
      chosen = d->m_precomputed ? matchPrecomputed(m, d, numChildren, dt, offset)
                                : (state ? matchLive(net, def, m, d, state, scratch, dt, offset) : -1);
    }
  }
  // Written even when nothing was chosen: the offset is then the identity and pass-through stays
  // on. Without rotation matching the state is left alone.
  if (state && rotation) {
    std::memcpy(state->m_offset, offset, sizeof(offset));
    state->m_passThrough = chosen >= 0 ? 0 : 1;
    state->m_value = d->m_stateValue;
  }
  // The first child is the fallback, so the node has something to play on the first frame or when
  // no candidate could be compared.
  makeOnlyActiveChild(net, id, def->getChildNodeID(u16(chosen >= 0 ? chosen : 0)));
  return id;
}

// Asks the network to keep the root's results beyond the update, because
// nodeClosestAnimUpdateConnections reads the root's transforms from earlier frames.
void nodeClosestAnimInitInstance(NodeDef* def, Network* net) {
  const auto* d = static_cast<const AttribDataClosestAnimDef*>(def->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0));
  const bool velocity = d && d->m_type == ATTRIB_TYPE_CLOSEST_ANIM_DEF && d->m_useVelocity;
  const NodeID root = net->getRootNodeID();
  if (root != INVALID_NODE_ID) {
    // Velocity matching also reads the frame before the last one, so it asks for 3 here where pose
    // matching asks for 2.
    net->addPostUpdateAccessAttrib(root, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, velocity ? 3 : 2);
    net->addPostUpdateAccessAttrib(root, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, velocity ? 3 : 2);
    net->addPostUpdateAccessAttrib(root, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, 2);
  }
  nodeShareInitInstanceInvalidateAllChildren(def, net);
}

void nodeClosestAnimDeleteInstance(const NodeDef* def, Network* net, u16 arg) {
  nodeShareDeleteInstanceWithChildren(def, net, arg);
  // An empty active list is what makes the next connections update choose a child afresh.
  if (NodeConnections* c = net->getNodeConnections(def->getNodeID())) c->m_numActiveChildNodes = 0;
}

NodeID nodeClosestAnimFindGeneratingNodeForSemantic(NodeID, bool fromParent, AttribDataSemantic semantic, NodeDef* def,
                                                    Network* net) {
  const NodeID id = def->getNodeID();
  const auto* d = static_cast<const AttribDataClosestAnimDef*>(def->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0));
  const bool rotation = d && d->m_type == ATTRIB_TYPE_CLOSEST_ANIM_DEF && d->m_rotationMatching;
  // With rotation matching the node queues tasks of its own for these outputs, so the search ends
  // here. Other semantics are passed along.
  if (rotation && (semantic == ATTRIB_SEMANTIC_TRANSFORM_BUFFER || semantic == ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM))
    return id;
  const NodeConnections* c = net->getNodeConnections(id);
  if (!c) return INVALID_NODE_ID;
  NodeID next = INVALID_NODE_ID;
  if (fromParent) {
    // A search from the parent goes on down into the chosen child; one from a child goes up to the
    // active parent.
    next = c->m_numActiveChildNodes ? c->m_activeChildNodeIDs[0] : INVALID_NODE_ID;
  } else {
    const ClosestAnimState* s = stateOf(net, id);
    if (s && s->m_evaluating) return INVALID_NODE_ID;
    next = c->m_activeParentNodeID;
  }
  NodeDef* nextDef = net->getNetworkDef()->getNodeDef(next);
  const FindGeneratingNodeForSemanticFn find = nextDef ? nextDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  // This node's ID is passed as the place the search came from, and the direction stays the same.
  return find ? find(id, fromParent, semantic, nextDef, net) : INVALID_NODE_ID;
}

namespace {

// The state's pass-through (or no state): the child's output goes on unchanged.
bool passesThrough(Network* net, NodeID node) {
  // Checked by each queue function before it creates a task, so a node without a matched offset
  // costs no task of its own.
  const ClosestAnimState* s = stateOf(net, node);
  return !s || s->m_passThrough;
}

void stateParam(Network* net, Task* task, u32 index, AnimSetIndex set) {
  initExistingInputParam(net, task, index, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, ATTRIB_TYPE_CLOSEST_ANIM_STATE,
                         task->m_owningNodeID, INVALID_NODE_ID, VALID_FOREVER, set, TPARAM_FLAG_INPUT);
}

// Binds a parameter to the child's output of the current frame, using the child's own animation
// set, which can differ from this node's.
void childInput(Network* net, Task* task, u32 index, NodeID child, AttribDataSemantic s, u16 type) {
  Task::initInputParam(net, task, index, s, type, child, task->m_owningNodeID, TPARAM_FLAG_INPUT,
                       net->getCurrentFrameNo(), animSetOf(net, child));
}

// Tasks 155 and 157: output, child buffer, rig, child sync track, child rates, the control
// parameter, [child trajectory delta], state, update time, own rates, dead-blend positions.
Task* queueBuffers(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep, bool merged) {
  const NodeID id = def->getNodeID();
  if (passesThrough(net, id)) return queuePassThroughChild0(def, queue, net, dep);
  const AttribDataSemantic s = merged ? ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER : ATTRIB_SEMANTIC_TRANSFORM_BUFFER;
  // The merged task takes one parameter less, as it has no separate input for the child's
  // trajectory delta. The number given here has to match the parameters filled in below.
  Task* task = queue->queueTask(merged ? 157 : 155, id, merged ? 10 : 11, dep);
  if (!task) return nullptr;
  const NodeID child = childOf(def, net);
  const AnimSetIndex set = animSetOf(net, id);
  const NodeConnections* c = net->getNodeConnections(id);
  // The update time is read from the parent that is active now; the parent in the definition is
  // used when none is recorded.
  const NodeID parent = c && c->m_activeParentNodeID != INVALID_NODE_ID ? c->m_activeParentNodeID : def->getParentNodeID();
  // Counting up keeps the parameters without gaps when the optional one is left out: the state is
  // parameter 7 in task 155 and 6 in task 157.
  u32 i = 0;
  initFrameOutputParam(net, task, i++, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  childInput(net, task, i++, child, s, ATTRIB_TYPE_TRANSFORM_BUFFER);
  initRigParam(net, task, i++, set);
  childInput(net, task, i++, child, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  childInput(net, task, i++, child, ATTRIB_SEMANTIC_TRANSFORM_RATES, ATTRIB_TYPE_TRANSFORM_BUFFER);
  Task::initParamFromInputCP(net, task, i++, ATTRIB_SEMANTIC_CP_FLOAT, 0);
  if (!merged)
    childInput(net, task, i++, child, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  stateParam(net, task, i++, ANIMATION_SET_ANY);
  Task::initInputParam(net, task, i++, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, parent, id,
                       TPARAM_FLAG_INPUT, net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  // These two inputs are this node's own results from an earlier frame, which is why any frame is
  // accepted.
  initExistingInputParam(net, task, i++, ATTRIB_SEMANTIC_TRANSFORM_RATES, ATTRIB_TYPE_TRANSFORM_BUFFER, id,
                         INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  initExistingInputParam(net, task, i++, ATTRIB_SEMANTIC_DEAD_BLEND_TRANSFORMS_STATE, ATTRIB_TYPE_TRANSFORM_BUFFER, id,
                         INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  return task;
}

}  // namespace

Task* nodeClosestAnimQueueTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueBuffers(d, q, n, p, false);
}
Task* nodeClosestAnimQueueTrajectoryDeltaAndTransforms(NodeDef* d, TaskQueue* q, Network* n, TaskParameter* p) {
  return queueBuffers(d, q, n, p, true);
}

// Task 156: output trajectory delta, the child's trajectory delta, sync track and rates, the
// state.
Task* nodeClosestAnimQueueTrajectoryDeltaTransform(NodeDef* def, TaskQueue* queue, Network* net, TaskParameter* dep) {
  const NodeID id = def->getNodeID();
  // Uses the same pass-through test as queueBuffers, so the trajectory and the transforms are
  // either both handled by this node's tasks or both taken from the child.
  if (passesThrough(net, id)) return queuePassThroughChild0(def, queue, net, dep);
  Task* task = queue->queueTask(156, id, 5, dep);
  if (!task) return nullptr;
  const NodeID child = childOf(def, net);
  // The indices are fixed here because no parameter is optional; 0 to 4 fill the 5 places
  // requested above.
  initFrameOutputParam(net, task, 0, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  childInput(net, task, 1, child, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  childInput(net, task, 2, child, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  childInput(net, task, 3, child, ATTRIB_SEMANTIC_TRANSFORM_RATES, ATTRIB_TYPE_TRANSFORM_BUFFER);
  stateParam(net, task, 4, 0xFFFD);
  return task;
}

}  // namespace KR
