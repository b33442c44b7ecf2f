// Mirror tasks: poses and trajectory deltas reflected about the mirrored mapping's axis with its
// left and right channels exchanged (krMirrorLists.h), and sampled events, sync event tracks and
// duration event sets with their ids sent through the mapping's pairs.
#include <atomic>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krMirrorLists.h"
#include "krPoseTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

const AttribDataAnimMirroredMapping* mappingOf(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataAnimMirroredMapping>(p, index, ATTRIB_TYPE_ANIM_MIRRORED_MAPPING);
}

// The mapping's axis, or MIRROR_AXIS_COUNT (no mirroring) when it names none.
u32 axisOf(const AttribDataAnimMirroredMapping& m) {
  const u32 axis = getMirrorAxis(m);
  if (axis < MIRROR_AXIS_COUNT) return axis;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true, std::memory_order_relaxed))
    KNP::debugMessagef(__FILE__, __LINE__, "mirrored mapping names axis %u; poses and deltas pass unmirrored", axis);
  return MIRROR_AXIS_COUNT;
}

KNP::Quat asQuat(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
Vector4f asVec4(const KNP::Quat& q) { return {q.x, q.y, q.z, q.w}; }

void multiplyBy(Vector4f& q, const Vector4f& offset) { q = asVec4(KNP::Quat::product(asQuat(q), asQuat(offset))); }

// A delta (orientation and translation) reflected about `axis`, unchanged when it names none.
void reflectDelta(Vector4f& pos, Vector4f& att, u32 axis) {
  if (axis >= MIRROR_AXIS_COUNT) return;
  reflectPosition(pos, axis);
  reflectOrientation(att, axis);
}

// Channel 0 of a trajectory-delta buffer, or a delta attribute: identity when filtered out,
// unchanged when the rig's trajectory channel keeps its transform, else reflected.
void mirrorDelta(Vector4f& pos, Vector4f& att, u32 axis, const AnimRigDef* rig, const AttribDataUIntArray* keep) {
  if (rig && listed(keep, rig->getTrajectoryBoneIndex())) return;
  reflectDelta(pos, att, axis);
}

// The pose mirror (146, 148) into `out`, which has the input's channel count.
void mirrorPose(TaskParameters* p, TransformBuffer& out, const TransformBuffer& in, const AnimRigDef& rig,
                const AttribDataAnimMirroredMapping& mapping, const AttribDataUIntArray* keep) {
  copyChannels(out, in);
  const u32 axis = axisOf(mapping);
  if (axis >= MIRROR_AXIS_COUNT) return;
  const u32 n = out.getNumChannels();
  // 1. Object space (channels past the rig's joints keep their copy and have no parent).
  TransformBuffer::accumulateToObjectSpace(&out, &in, &rig);
  u32 hierarchy = rig.getNumBones();
  if (hierarchy > n) hierarchy = n;
  Vector4f* pos = out.getPosQuatChannelPos(0);
  Vector4f* att = out.getPosQuatChannelQuat(0);
  BitArray* used = out.getUsedFlags();
  // 2. Reflect every channel, exchange the pairs and apply the offsets.
  for (u32 i = 0; i < n; ++i) {
    reflectPosition(pos[i], axis);
    reflectOrientation(att[i], axis);
  }
  const MirroredChannelPair* pairs = getMirroredChannelPairs(mapping);
  for (u32 k = 0; k < getNumMirroredChannelPairs(mapping); ++k) {
    const MirroredChannelPair& pair = pairs[k];
    const u32 l = pair.m_left, r = pair.m_right;
    if (l >= n || r >= n || l == r) continue;
    const Vector4f lp = pos[l], la = att[l];
    const bool lu = used->isBitSet(l);
    pos[l] = pos[r], att[l] = att[r];
    pos[r] = lp, att[r] = la;
    if (used->isBitSet(r)) used->setBit(l); else used->clearBit(l);
    if (lu) used->setBit(r); else used->clearBit(r);
    multiplyBy(att[l], pair.m_leftOffset);
    multiplyBy(att[r], pair.m_rightOffset);
  }
  const Vector4f* offsets = getMirroredChannelOffsets(mapping);
  const u32* offsetChannels = getMirroredOffsetChannels(mapping);
  for (u32 k = 0; k < getNumMirroredChannelOffsets(mapping); ++k)
    if (offsetChannels[k] < n) multiplyBy(att[offsetChannels[k]], offsets[k]);
  // 3. Back to local space. Parents are read from an object-space copy in the frame's temporary
  // memory, so any parent order converts correctly; without it, last to first in place, which
  // is right for rigs stored parents first.
  KNP::MemoryAllocator* temp = tempAllocator(p);
  auto* copy = temp ? static_cast<Vector4f*>(temp->memAlloc(sizeof(Vector4f) * 2 * size_t(hierarchy ? hierarchy : 1), 16))
                    : nullptr;
  if (copy)
    for (u32 i = 0; i < hierarchy; ++i) copy[2 * i] = pos[i], copy[2 * i + 1] = att[i];
  for (u32 i = n; i-- > 0;) {
    if (!used->isBitSet(i)) {
      setIdentity(out, i);
      continue;
    }
    const u32 parent = i < hierarchy ? rig.getParentBoneIndex(i) : AnimRigDef::kNoParent;
    if (parent == AnimRigDef::kNoParent || parent == 0 || parent >= hierarchy) continue;
    const Vector4f& pp = copy ? copy[2 * parent] : pos[parent];
    const KNP::Quat pq = asQuat(copy ? copy[2 * parent + 1] : att[parent]);
    KNP::Vector3 local;
    KNP::Quat::inverseRotateVector(pq, local, {pos[i].x - pp.x, pos[i].y - pp.y, pos[i].z - pp.z, 0});
    pos[i] = {local.x, local.y, local.z, 0};
    att[i] = asVec4(KNP::Quat::product(pq.conjugate(), asQuat(att[i])));
  }
  // 4. The kept channels take the input's transforms.
  for (u32 k = 0; keep && k < keep->m_numValues; ++k) {
    const u32 c = keep->m_values[k];
    if (c >= n || c >= in.getNumChannels() || !used->isBitSet(c)) continue;
    pos[c] = *in.getPosQuatChannelPos(c);
    att[c] = *in.getPosQuatChannelQuat(c);
  }
  out.calculateFullFlag();
}

template <typename S>
TransformBuffer* mirrorPoseTask(TaskParameters* p) {
  const AnimRigDef* rig = rigOf(p, S::Rig);
  const AttribDataAnimMirroredMapping* mapping = mappingOf(p, S::Mapping);
  const TransformBuffer* in = bufferOf(p, S::In);
  if (!rig || !mapping || !in) return nullptr;
  TransformBuffer* out = createBuffer(p, S::Out, in->getNumChannels());
  if (out) mirrorPose(p, *out, *in, *rig, *mapping, channelList(p, S::Channels));
  return out;
}

// Sampled events of `in` with their ids mirrored into `out`, what does not fit reported.
void mirrorEvents(const AttribDataSampledEventsBuffer& in, AttribDataSampledEventsBuffer* out,
                  const AttribDataAnimMirroredMapping& mapping) {
  reportDroppedEventEntries("mirrored sampled events", mirrorSampledEventsBuffer(&in, out, &mapping));
}

AttribDataSampledEventsBuffer* createEventsOutput(TaskParameters* p, u32 index) {
  return static_cast<AttribDataSampledEventsBuffer*>(Task::createSampledEventsOutputAttrib(
      p, index, AttribDataSampledEventsBuffer::kDefaultDiscrete, AttribDataSampledEventsBuffer::kDefaultCurve));
}

}  // namespace

void TaskMirrorTransforms(TaskParameters* p) { mirrorPoseTask<TaskSlots::MirrorTransforms>(p); }

void TaskMirrorTrajectoryDeltaAndTransforms(TaskParameters* p) {
  using S = TaskSlots::MirrorDelta;
  TransformBuffer* out = mirrorPoseTask<S>(p);
  const TransformBuffer* in = bufferOf(p, S::In);
  if (!out || !out->getNumChannels()) return;
  if (!in->getUsedFlags()->isBitSet(0)) {
    setIdentity(*out, 0);
    out->getUsedFlags()->clearBit(0);
    out->setFullFlag(false);
    return;
  }
  Vector4f& pos = *out->getPosQuatChannelPos(0);
  Vector4f& att = *out->getPosQuatChannelQuat(0);
  pos = *in->getPosQuatChannelPos(0);
  att = *in->getPosQuatChannelQuat(0);
  out->getUsedFlags()->setBit(0);
  mirrorDelta(pos, att, axisOf(*mappingOf(p, S::Mapping)), rigOf(p, S::Rig), channelList(p, S::Channels));
  out->calculateFullFlag();
}

void TaskMirrorTrajectoryDelta(TaskParameters* p) {
  using S = TaskSlots::MirrorDelta;
  auto* in = inputAs<AttribDataTrajectoryDeltaTransform>(p, S::In, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
  const AttribDataAnimMirroredMapping* mapping = mappingOf(p, S::Mapping);
  if (!in || !mapping) return;
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, S::Out));
  if (!out) return;
  if (in->m_filteredOut) {
    out->m_deltaAtt = {0, 0, 0, 1};
    out->m_deltaPos = {0, 0, 0, 0};
    out->m_filteredOut = 1;
    return;
  }
  out->m_deltaAtt = in->m_deltaAtt;
  out->m_deltaPos = in->m_deltaPos;
  out->m_filteredOut = 0;
  mirrorDelta(out->m_deltaPos, out->m_deltaAtt, axisOf(*mapping), rigOf(p, S::Rig), channelList(p, S::Channels));
}

void TaskMirrorSampledEvents(TaskParameters* p) {
  using S = TaskSlots::MirrorSampledEvents;
  const AttribDataSampledEventsBuffer* in = sampledEvents(p, S::In);
  const AttribDataAnimMirroredMapping* mapping = mappingOf(p, S::Mapping);
  if (!in || !mapping) return;
  if (AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out)) mirrorEvents(*in, out, *mapping);
}

void TaskMirrorSampledAndSampleDurationEvents(TaskParameters* p) {
  using S = TaskSlots::MirrorSampledAndDuration;
  const AttribDataSampledEventsBuffer* in = sampledEvents(p, S::In);
  const AttribDataAnimMirroredMapping* mapping = mappingOf(p, S::Mapping);
  if (!in || !mapping) return;
  AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out);
  if (!out) return;
  // The child's events and the sampled duration events gather in a buffer of the frame's
  // temporary memory, which is then mirrored into the output.
  const DurationEventTrackSet* set = durationSet(p, S::DurationSet);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  auto* fraction = inputAs<AttribDataPlaybackPos>(p, S::FractionPos, ATTRIB_TYPE_PLAYBACK_POS);
  KNP::MemoryAllocator* temp = set && track && fraction ? tempAllocator(p) : nullptr;
  const AttribMemoryRequirements req = AttribDataSampledEventsBuffer::getMemoryRequirements(
      AttribDataSampledEventsBuffer::kDefaultDiscrete, AttribDataSampledEventsBuffer::kDefaultCurve);
  void* mem = temp ? temp->memAlloc(req.size, req.alignment) : nullptr;
  if (!mem) {
    mirrorEvents(*in, out, *mapping);
    return;
  }
  auto* gathered = static_cast<AttribDataSampledEventsBuffer*>(
      AttribDataSampledEventsBuffer::initInPlace(mem, AttribDataSampledEventsBuffer::kDefaultDiscrete,
                                                 AttribDataSampledEventsBuffer::kDefaultCurve)
          .m_attribData);
  u32 dropped = gathered->copyFrom(*in);
  dropped += set->sample(*gathered->m_curveBuffer, *track, fraction->m_previousPosReal, fraction->m_currentPosReal,
                         boolValue(p, S::Loop, true));
  reportDroppedEventEntries("sampled duration events", dropped);
  mirrorEvents(*gathered, out, *mapping);
}

void TaskMirrorSyncEventsAndOffset(TaskParameters* p) {
  using S = TaskSlots::MirrorSyncTrack;
  const SyncEventTrack* in = syncTrack(p, S::Track);
  const AttribDataAnimMirroredMapping* mapping = mappingOf(p, S::Mapping);
  if (!in || !mapping) return;
  auto* out = static_cast<AttribDataSyncEventTrack*>(Task::createSyncEventTrackOutputAttrib(p, S::Out));
  if (!out) return;
  SyncEventTrack& t = out->m_syncEventTrack;
  SyncEventTrack::copy(t, *in);
  if (t.getNumEvents())
    t.setStartEventIndex(wrapIndex(i64(in->getStartEventIndex()) + integerValue(p, S::Offset, 0), t.getNumEvents()));
  // The copy leaves the user data to the caller: each event takes its partner's id.
  const u32 n = t.getNumEvents() < SyncEventTrack::kMaxNumEvents ? t.getNumEvents() : SyncEventTrack::kMaxNumEvents;
  for (u32 i = 0; i < n; ++i) t.getEvent(i).m_userData = mapping->findMirroredEventId(in->getEvent(i).m_userData);
}

void TaskMirrorDurationEvents(TaskParameters* p) {
  using S = TaskSlots::MirrorDurationSet;
  const DurationEventTrackSet* in = durationSet(p, S::In);
  const AttribDataAnimMirroredMapping* mapping = mappingOf(p, S::Mapping);
  if (!in || !mapping) return;
  const u32 events = in->m_pool ? in->m_pool->m_used : 0;
  auto* out = static_cast<AttribDataDurationEventTrackSet*>(
      Task::createDurationEventTrackSetOutputAttrib(p, S::Out, in->m_numTracks, events));
  if (!out) {
    // Larger than the output's block: an empty set, the loss reported.
    if (Task::createDurationEventTrackSetOutputAttrib(p, S::Out, 0, 0))
      reportDroppedEventEntries("mirrored duration events", events);
    return;
  }
  MemoryResource r{reinterpret_cast<uintptr_t>(&out->m_set), p->m_parameters[S::Out].m_attribDataHandle.m_size - 16};
  DurationEventTrackSet* set = DurationEventTrackSet::copy(r, *in);
  if (!set) return;
  // A track's identity is its user data, as in the sampled events; its runtime ID stays.
  for (u32 t = 0; t < set->m_numTracks; ++t) {
    DurationEventTrack& track = set->m_tracks[t];
    track.m_userData = mapping->findMirroredTrackId(track.m_userData);
    for (u32 e = track.m_head, k = 0; e != kInvalidEventIndex && k < track.m_numEvents; e = track.m_pool->m_events[e].m_next, ++k)
      track.m_pool->m_events[e].m_userData = mapping->findMirroredEventId(track.m_pool->m_events[e].m_userData);
  }
}

}  // namespace KR
