// Sampling tasks: transforms, delta trajectory, and both, with one body per family that takes the
// format's sampler through the source's function table.
#include "kinet/krAnimSampleTasks.h"

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistry.h"
#include "kinet/krRigToAnimMap.h"

namespace KR {

namespace {

// The file text and line the missing-source report carries.
constexpr const char* kMissingSourceFile = "kinet\\SDK\\core\\include\\kinet/krAnimSampleTasks";
constexpr int kMissingSourceLine = 58;

// Both types hold x, y, z, w in the same order, so the two conversions copy member by member and
// do not normalise.
KNP::Quat toQuat(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
Vector4f fromQuat(const KNP::Quat& q) { return {q.x, q.y, q.z, q.w}; }

// Motion from (p0, q0) to (p1, q1) in the frame of q0.
void relativeMotion(const Vector4f& p0, const Vector4f& q0, const Vector4f& p1, const Vector4f& q1, KNP::Quat& att,
                    KNP::Vector3& pos) {
  // The world-space displacement is turned by the inverse of q0, so a step ahead of the character
  // reads the same whichever way it faced at the start.
  const KNP::Quat c = toQuat(q0);
  KNP::Quat::inverseRotateVector(c, pos, {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, 0});
  pos.w = 0;
  // For unit quaternions this is the rotation that takes q0 to q1: q0 times att gives q1 again.
  att = KNP::Quat::product(c.conjugate(), toQuat(q1));
}

// Without a map the buffer still gets one channel, because the missing-source pose writes channel
// 0 and gives up on a buffer with no channels.
u32 mapChannelCount(const RigToAnimMap* map) { return map ? map->getRigChannelBits()->m_numBits : 1; }

// Source, map and position may each be null here; what is absent is printed as zero. The registry
// is asked for an ID only when there is a map to look up.
void reportMissingSource(const AttribDataSourceAnim* src, const AttribDataPlaybackPos* pos) {
  const u32 mapID = src && src->m_rigToAnimMap
                        ? u32(Manager::getInstance().getObjectIDFromObjectPtr(src->m_rigToAnimMap))
                        : 0;
  KNP::debugMessagef(kMissingSourceFile, kMissingSourceLine,
                     "ERROR!! assetId = %08x, rigToAnimMapAssetId = %08x, m_currentPosAdj = %f, "
                     "m_currentPosReal = %f, m_delta = %f",
                     src ? src->m_animID : 0u, mapID, pos ? double(pos->m_currentPosAdj) : 0.0,
                     pos ? double(pos->m_currentPosReal) : 0.0, pos ? double(pos->m_delta) : 0.0);
}

// Replaces overridden channels by the record's transforms, mirrored across x = 0.
void applyChannelOverrides(const TaskParameters* p, TransformBuffer* out, const RigToAnimMap* map) {
  // The task's context pointer is read as the override record. Null, or a record lacking one of
  // its three arrays, leaves the sampled pose as it is.
  const auto* rec = static_cast<const ChannelOverrideRecord*>(p->m_debugDrawContext);
  if (!rec || !rec->m_transforms || !rec->m_channelEnabled || !rec->m_transformIndex) return;
  // The smaller of the two counts bounds the loop, so neither the record's arrays nor the output
  // are indexed past their end.
  const u32 n = rec->m_numChannels < out->getNumChannels() ? rec->m_numChannels : out->getNumChannels();
  for (u32 i = 0; i < n; ++i) {
    // Channels reach their transform through an index. A disabled channel, or an index that is
    // negative or past the record's transforms, keeps the sampled value.
    const i32 t = rec->m_transformIndex[i];
    if (!rec->m_channelEnabled[i] || t < 0 || u32(t) >= rec->m_numTransforms) continue;
    // Mirroring negates x of the position, so (2, 1, 0) becomes (-2, 1, 0). A rotation axis
    // mirrors the other way round: its x stays while y and z change sign.
    const ChannelOverrideRecord::Transform& x = rec->m_transforms[t];
    *out->getPosQuatChannelPos(i) = {-x.pos[0], x.pos[1], x.pos[2], 0};
    *out->getPosQuatChannelQuat(i) = {x.quat[0], -x.quat[1], -x.quat[2], x.quat[3]};
  }
  *out->getPosQuatChannelPos(0) = {0, 0, 0, 0};
  *out->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
  // The loop may have overridden channel 0, which is why it is reset to identity after the loop
  // and not before.
  padTransformBufferToFour(out);
  // The used flags are taken from the map again, so they do not depend on which channels the
  // record replaced.
  if (map) copyMapBitsToUsedFlags(out, map);
}

// Samples the source into `out`; a missing source, or a source, map, output and rig that do not
// fit each other, give the missing-source pose.
void sampleSourceInto(const TaskParameters* p, TransformBuffer* out, const AttribDataSourceAnim* src,
                      const AttribDataPlaybackPos* pos, const AttribDataRig* rig) {
  // The map is fetched apart from the animation, so that a source without animation data still
  // gets its used flags from the map.
  const RigToAnimMap* map = src ? src->m_rigToAnimMap : nullptr;
  const auto* anim = src ? static_cast<const AnimSourceBase*>(src->m_anim) : nullptr;
  if (!anim || !anim->m_functionTable) {
    reportMissingSource(src, pos);
    setMissingSourcePose(out, map);
    return;
  }
  // This must come before the sampler call: the samplers index the output by the map's rig
  // channels and the animation's tables by its animation channels without repeating the test.
  if (!animSourceFits(anim, map, out, rig)) {
    setMissingSourcePose(out, map);
    return;
  }
  // A channel count of 0 with a null list asks for the whole pose. Without a playback position the
  // clip is sampled at time 0.
  anim->m_functionTable->sampleTransforms(anim, pos ? pos->m_currentPosAdj : 0.0f, rig, map, 0, nullptr, out,
                                          nullptr);
  applyChannelOverrides(p, out, map);
}

// Gives null as soon as one link is absent: animation, function table, getter, trajectory or its
// sample function. Callers therefore need only one test before calling computeTrajectoryDelta.
const TrajectorySourceBase* trajectoryOf(const AttribDataSourceAnim* src) {
  const auto* anim = src ? static_cast<const AnimSourceBase*>(src->m_anim) : nullptr;
  if (!anim || !anim->m_functionTable || !anim->m_functionTable->getTrajectorySource) return nullptr;
  const TrajectorySourceBase* t = anim->m_functionTable->getTrajectorySource(anim);
  return t && t->m_sample ? t : nullptr;
}

// An input that is not there counts as "did not loop".
bool looped(const TaskParameters* p, u32 index) {
  const auto* b = static_cast<const AttribDataBool*>(p->getInput(index));
  return b && b->m_value != 0;
}

// Slots are 0 playback position, 1 source, then the output. A format that needs the rig takes it
// in slot 2, which pushes the output to slot 3; the parameter counts in KR_FORMAT_QUEUES follow
// from this.
void taskSampleTransforms(TaskParameters* p, bool withRig) {
  const u32 outIndex = withRig ? 3 : 2;
  const auto* pos = static_cast<const AttribDataPlaybackPos*>(p->getInput(0));
  const auto* src = static_cast<const AttribDataSourceAnim*>(p->getInput(1));
  const auto* rig = withRig ? static_cast<const AttribDataRig*>(p->getInput(2)) : nullptr;
  auto* out = static_cast<AttribDataTransformBuffer*>(
      Task::createTransformBufferOutputAttrib(p, outIndex, mapChannelCount(src ? src->m_rigToAnimMap : nullptr)));
  if (!out || !out->m_transformBuffer) return;
  sampleSourceInto(p, out->m_transformBuffer, src, pos, rig);
}

// Slots are 0 output, 1 source, 2 playback position and 3 the looped flag. No rig is needed, so
// this layout is shared by the four formats.
void taskDeltaTrajectory(TaskParameters* p) {
  auto* out = static_cast<AttribDataTrajectoryDeltaTransform*>(Task::createTrajectoryDeltaOutputAttrib(p, 0));
  if (!out) return;
  const auto* src = static_cast<const AttribDataSourceAnim*>(p->getInput(1));
  const auto* pos = static_cast<const AttribDataPlaybackPos*>(p->getInput(2));
  const TrajectorySourceBase* trajectory = trajectoryOf(src);
  // Without a trajectory the result is identity motion with m_filteredOut set, which tells it
  // apart from a clip that has a trajectory but stands still.
  if (!trajectory || !pos) {
    out->m_deltaPos = {0, 0, 0, 0};
    out->m_deltaAtt = {0, 0, 0, 1};
    out->m_filteredOut = 1;
    return;
  }
  computeTrajectoryDelta(trajectory, src, pos, looped(p, 3), out->m_deltaAtt, out->m_deltaPos);
  out->m_filteredOut = 0;
}

// Slots 0 to 3 are as in taskDeltaTrajectory, with a transform buffer as the output, and the rig,
// where used, comes in slot 4. The trajectory delta travels in channel 0 of the buffer.
void taskDeltaTrajectoryAndTransforms(TaskParameters* p, bool withRig) {
  const auto* src = static_cast<const AttribDataSourceAnim*>(p->getInput(1));
  const auto* pos = static_cast<const AttribDataPlaybackPos*>(p->getInput(2));
  const auto* rig = withRig ? static_cast<const AttribDataRig*>(p->getInput(4)) : nullptr;
  AttribDataTransformBuffer* out = nullptr;
  if (p->m_numParameters == 0) return;
  const TaskParameter& param = p->m_parameters[0];
  // A buffer that already exists is written in place unless the slot asks for creation; otherwise
  // a new one is made with the map's channel count.
  if (!(param.m_taskParamFlags & TPARAM_FLAG_NEEDS_CREATE) && attribIsCreated(param.m_attribDataHandle.m_attribData))
    out = static_cast<AttribDataTransformBuffer*>(param.m_attribDataHandle.m_attribData);
  else
    out = static_cast<AttribDataTransformBuffer*>(
        Task::createTransformBufferOutputAttrib(p, 0, mapChannelCount(src ? src->m_rigToAnimMap : nullptr)));
  if (!out || !out->m_transformBuffer) return;
  TransformBuffer* buffer = out->m_transformBuffer;
  // The pose must be sampled before the delta is written, since sampling and the missing-source
  // pose both end by setting channel 0 to identity.
  sampleSourceInto(p, buffer, src, pos, rig);
  const TrajectorySourceBase* trajectory = trajectoryOf(src);
  if (trajectory && pos) {
    computeTrajectoryDelta(trajectory, src, pos, looped(p, 3), *buffer->getPosQuatChannelQuat(0),
                           *buffer->getPosQuatChannelPos(0));
    // Bit 0 of the used flags says whether channel 0 carries a real delta; the other branch clears
    // it after the sampler has set it.
    buffer->getUsedFlags()->setBit(0);
  } else {
    *buffer->getPosQuatChannelPos(0) = {0, 0, 0, 0};
    *buffer->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
    buffer->getUsedFlags()->clearBit(0);
  }
  // The sampler computed the full flag with bit 0 set, so it is worked out again now that the bit
  // may have been cleared.
  buffer->calculateFullFlag();
}

Task* queueFor(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* param, u32 taskID, u32 numParams,
               AnimSourceTaskKind kind, bool withRig) {
  return nodeAnimSyncEventsQueueSourceTask(node, queue, net, param, taskID, numParams, kind, withRig);
}

}  // namespace

void computeTrajectoryDelta(const TrajectorySourceBase* trajectory, const AttribDataSourceAnim* source,
                            const AttribDataPlaybackPos* pos, bool loopedOnUpdate, Vector4f& deltaAtt,
                            Vector4f& deltaPos) {
  Vector4f q0, p0, q1, p1;
  trajectory->m_sample(trajectory, pos->m_previousPosAdj, &q0, &p0);
  trajectory->m_sample(trajectory, pos->m_currentPosAdj, &q1, &p1);
  // A position that was set absolutely is a jump and not playback, so it yields no motion however
  // far apart the two samples lie.
  if (pos->m_setWithAbs) {
    deltaPos = {0, 0, 0, 0};
    deltaAtt = {0, 0, 0, 1};
    return;
  }
  KNP::Quat att;
  KNP::Vector3 d;
  if (!loopedOnUpdate) {
    relativeMotion(p0, q0, p1, q1, att, d);
  } else {
    // Playing backwards the clip is left through its start and entered through its end.
    const bool back = source && source->m_playBackwards;
    // Identity stands in for both clip ends when there is no source to read them from.
    const AttribDataSourceAnim::Transform identity{{0, 0, 0, 0}, {0, 0, 0, 1}};
    const AttribDataSourceAnim::Transform& start = source ? (back ? source->m_trajectoryAtEnd : source->m_trajectoryAtStart) : identity;
    const AttribDataSourceAnim::Transform& end = source ? (back ? source->m_trajectoryAtStart : source->m_trajectoryAtEnd) : identity;
    KNP::Quat a0, a1;
    KNP::Vector3 d0, d1;
    // A looped step is split in two: from the previous sample to the end where the clip is left,
    // then from the end where it is entered to the current sample. With a clip running from z = 0
    // to 10, previous at 9 and current at 1, the legs are 1 and 1, giving 2 where a plain
    // difference would give -8.
    relativeMotion(p0, q0, end.pos, end.att, a0, d0);
    relativeMotion(start.pos, start.att, p1, q1, a1, d1);
    KNP::Vector3 r;
    // The second leg is expressed in its own starting frame, so it is turned by the first leg's
    // rotation before the two are added.
    KNP::Quat::rotateVector(a0, r, d1);
    d = {d0.x + r.x, d0.y + r.y, d0.z + r.z, 0};
    att = KNP::Quat::product(a0, a1);
  }
  deltaPos = {d.x, d.y, d.z, 0};
  deltaAtt = fromQuat(att);
}

// Fills the parameter in either case, but returns null with an empty handle when the node bin has
// no entry at that address, so the caller can tell that the data is absent.
NodeBinEntry* initParamFromNodeBinChecked(Network* net, Task* task, u32 index, AttribDataSemantic semantic,
                                          u16 attribType, NodeID targetNode, u32 validFrame, AnimSetIndex animSet) {
  TaskParameter& param = task->params()[index];
  param.m_attribAddress = {task->m_owningNodeID, targetNode, semantic, animSet, validFrame};
  param.m_attribType = attribType;
  param.m_taskParamFlags = TPARAM_FLAG_OUTPUT | TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;
  param.m_lifespan = LIFESPAN_FOREVER;
  param.m_attribDataHandle = {};
  NodeBinEntry* e = net->findAttribNodeBinEntry(param.m_attribAddress);
  if (!e) return nullptr;
  param.m_attribDataHandle = e->m_attribDataHandle;
  // The lookup used the requested frame; only afterwards is the entry restamped with the current
  // frame and the new lifespan. The parameter keeps the address as requested.
  e->m_lifespan = 0xFFFF;
  e->m_address.m_validFrame = net->getCurrentFrameNo();
  return e;
}

void initParamFromNodeBin(Network* net, Task* task, u32 index, AttribDataSemantic semantic, u16 attribType,
                          NodeID targetNode, u32 validFrame, AnimSetIndex animSet) {
  initParamFromNodeBinChecked(net, task, index, semantic, attribType, targetNode, validFrame, animSet);
  // Must follow the call, which sets the input flags as well; here the parameter is left as an
  // output only.
  task->params()[index].m_taskParamFlags = TPARAM_FLAG_OUTPUT;
}

// Each use defines three queuing functions for one format, differing in task ID and parameter
// count. The delta task takes four parameters and no rig in each of them.
#define KR_FORMAT_QUEUES(F, transformsID, deltaID, bothID, rig, transformsParams, bothParams)                   \
  Task* queueTransforms##F(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* p) {                          \
    return queueFor(n, q, net, p, transformsID, transformsParams, AnimSourceTaskKind::Transforms, rig);         \
  }                                                                                                              \
  Task* queueTrajectoryDelta##F(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* p) {                     \
    return queueFor(n, q, net, p, deltaID, 4, AnimSourceTaskKind::TrajectoryDelta, false);                      \
  }                                                                                                              \
  Task* queueTrajectoryDeltaAndTransforms##F(NodeDef* n, TaskQueue* q, Network* net, TaskParameter* p) {        \
    return queueFor(n, q, net, p, bothID, bothParams, AnimSourceTaskKind::TrajectoryDeltaAndTransforms, rig);   \
  }
// Columns two to four are the task IDs, for ASA 2, 6 and 10. QSA alone passes true for the rig, so
// its pose tasks take one parameter more: 4 and 5 where the others take 3 and 4.
KR_FORMAT_QUEUES(ASA, 2, 6, 10, false, 3, 4)
KR_FORMAT_QUEUES(MBA, 3, 7, 11, false, 3, 4)
KR_FORMAT_QUEUES(NSA, 4, 8, 12, false, 3, 4)
KR_FORMAT_QUEUES(QSA, 5, 9, 13, true, 4, 5)
#undef KR_FORMAT_QUEUES

// The four members of a family differ only in the sampler the source's table holds.
void TaskSampleTransformsFromAnimSourceASA(TaskParameters* p) { taskSampleTransforms(p, false); }
void TaskSampleTransformsFromAnimSourceMBA(TaskParameters* p) { taskSampleTransforms(p, false); }
void TaskSampleTransformsFromAnimSourceNSA(TaskParameters* p) { taskSampleTransforms(p, false); }
void TaskSampleTransformsFromAnimSourceQSA(TaskParameters* p) { taskSampleTransforms(p, true); }
void TaskUpdateDeltaTrajectoryFromTrajectorySourceASA(TaskParameters* p) { taskDeltaTrajectory(p); }
void TaskUpdateDeltaTrajectoryFromTrajectorySourceMBA(TaskParameters* p) { taskDeltaTrajectory(p); }
void TaskUpdateDeltaTrajectoryFromTrajectorySourceNSA(TaskParameters* p) { taskDeltaTrajectory(p); }
void TaskUpdateDeltaTrajectoryFromTrajectorySourceQSA(TaskParameters* p) { taskDeltaTrajectory(p); }
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceASA(TaskParameters* p) {
  taskDeltaTrajectoryAndTransforms(p, false);
}
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceMBA(TaskParameters* p) {
  taskDeltaTrajectoryAndTransforms(p, false);
}
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceNSA(TaskParameters* p) {
  taskDeltaTrajectoryAndTransforms(p, false);
}
void TaskUpdateDeltaTrajectoryAndTransformsFromSourceQSA(TaskParameters* p) {
  taskDeltaTrajectoryAndTransforms(p, true);
}

}  // namespace KR
