// Pass-through copies (TaskCreateReferenceToInputAttribType*): when resolution kept the task
// because the input lives in temporary memory and the output outlives the frame, the input's
// body is copied into the output and the copy's internal pointers are fixed to their new place.
// An output that already aliases its input is left alone.
#include <atomic>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "krTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

using S = TaskSlots::Reference;
using RelocateFn = void (*)(AttribData*, void*);

// The flag is shared by all attribute types and all callers, so one message appears per process
// and later shortfalls pass silently. The atomic exchange lets exactly one thread see false.
// Relaxed order is enough because no other data is published through the flag.
void reportTooSmall(u16 type, u64 needed, u64 have) {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true, std::memory_order_relaxed))
    KNP::debugMessagef(__FILE__, __LINE__,
                       "pass-through copy of attribute type %u needs %llu bytes, its output has %llu; not copied",
                       unsigned(type), static_cast<unsigned long long>(needed), static_cast<unsigned long long>(have));
}

// Copies `bytes` of the input (header excluded) into the output block and marks it created.
void copyBody(TaskParameters* p, u16 type, u64 bytes, RelocateFn relocate) {
  // Without the needs-create flag there is nothing to fill, so the output stays as it is.
  if (!needsCreate(p, S::Out)) return;
  AttribData* in = input(p, S::In, type);
  TaskParameter& outParam = p->m_parameters[S::Out];
  AttribData* out = outParam.m_attribDataHandle.m_attribData;
  // An aliasing output already holds the data, and memcpy must not be given overlapping blocks.
  if (!in || in == out) return;
  // Both sizes count the header, so they compare directly. On a shortfall nothing is written and
  // the needs-create flag stays set.
  if (bytes > outParam.m_attribDataHandle.m_size) {
    reportTooSmall(type, bytes, outParam.m_attribDataHandle.m_size);
    return;
  }
  // The copy starts behind the header so that the output keeps its own reference count and does
  // not take over the input's.
  std::memcpy(reinterpret_cast<u8*>(out) + sizeof(AttribData), reinterpret_cast<const u8*>(in) + sizeof(AttribData),
              bytes - sizeof(AttribData));
  // Restores the type beside the output's existing count, since the header was left out of the
  // copy.
  out->setRefCountAndType(out->m_refCount, type);
  out->m_unused = 0;
  // Must follow the memcpy: the copied pointers still refer to the input's block until they are
  // rebased on the output.
  if (relocate) relocate(out, out);
  // Cleared last, so that every early return above leaves the output marked as not yet created.
  outParam.m_taskParamFlags &= ~u32(TPARAM_FLAG_NEEDS_CREATE);
}

// For types whose size is a constant and whose body holds no internal pointers, hence no relocate
// function.
template <typename T>
void copyFixed(TaskParameters* p, u16 type) {
  copyBody(p, type, T::getMemoryRequirements().size, nullptr);
}

// The size depends on the element count, so the input is read before copyBody looks it up again. A
// null input copies nothing.
template <typename A>
void copyArray(TaskParameters* p, u16 type) {
  auto* in = inputAs<A>(p, S::In, type);
  if (in) copyBody(p, type, A::getMemoryRequirements(in->m_numValues).size, &A::relocate);
}

}  // namespace

// In these wrappers the template type supplies the size, while the number selects the input and is
// stamped on the output. The two must name the same attribute.
void TaskCreateReferenceToInputAttribTypeUpdatePlaybackPos(TaskParameters* p) {
  copyFixed<AttribDataUpdatePlaybackPos>(p, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
}
void TaskCreateReferenceToInputAttribTypeUpdateSyncEventPlaybackPos(TaskParameters* p) {
  copyFixed<AttribDataUpdateSyncEventPlaybackPos>(p, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
}
void TaskCreateReferenceToInputAttribTypePlaybackPos(TaskParameters* p) {
  copyFixed<AttribDataPlaybackPos>(p, ATTRIB_TYPE_PLAYBACK_POS);
}
void TaskCreateReferenceToInputAttribTypeTrajectoryDeltaTransform(TaskParameters* p) {
  copyFixed<AttribDataTrajectoryDeltaTransform>(p, ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
}
void TaskCreateReferenceToInputAttribTypeTransform(TaskParameters* p) {
  copyFixed<AttribDataTransform>(p, ATTRIB_TYPE_TRANSFORM);
}
void TaskCreateReferenceToInputAttribTypeSyncEventTrack(TaskParameters* p) {
  copyFixed<AttribDataSyncEventTrack>(p, ATTRIB_TYPE_SYNC_EVENT_TRACK);
}
void TaskCreateReferenceToInputAttribTypeFloat(TaskParameters* p) { copyFixed<AttribDataFloat>(p, ATTRIB_TYPE_FLOAT); }
void TaskCreateReferenceToInputAttribTypeVector3(TaskParameters* p) {
  copyFixed<AttribDataVector3>(p, ATTRIB_TYPE_VECTOR3);
}
void TaskCreateReferenceToInputAttribTypeVector4(TaskParameters* p) {
  copyFixed<AttribDataVector4>(p, ATTRIB_TYPE_VECTOR4);
}
void TaskCreateReferenceToInputAttribTypeUIntArray(TaskParameters* p) {
  copyArray<AttribDataUIntArray>(p, ATTRIB_TYPE_UINT_ARRAY);
}
void TaskCreateReferenceToInputAttribTypeBoolArray(TaskParameters* p) {
  copyArray<AttribDataBoolArray>(p, ATTRIB_TYPE_BOOL_ARRAY);
}
void TaskCreateReferenceToInputAttribTypeTransformBuffer(TaskParameters* p) {
  auto* in = inputAs<AttribDataTransformBuffer>(p, S::In, ATTRIB_TYPE_TRANSFORM_BUFFER);
  if (!in || !in->m_transformBuffer) return;
  // The input's recorded block size is preferred. When it is 0 the size is worked out from the
  // channel count.
  const u64 given = p->m_parameters[S::In].m_attribDataHandle.m_size;
  const u64 bytes = given ? given : AttribDataTransformBuffer::getMemoryRequirements(in->m_transformBuffer->getNumChannels()).size;
  copyBody(p, ATTRIB_TYPE_TRANSFORM_BUFFER, bytes, &AttribDataTransformBuffer::relocate);
}
void TaskCreateReferenceToInputAttribTypeSampledEvents(TaskParameters* p) {
  const AttribDataSampledEventsBuffer* in = sampledEvents(p, S::In);
  // This path bypasses copyBody, so it repeats the tests for a wanted output and for aliasing.
  if (!in || !needsCreate(p, S::Out) || p->getAttrib(S::Out) == in) return;
  auto* out = static_cast<AttribDataSampledEventsBuffer*>(Task::createSampledEventsOutputAttrib(
      p, S::Out, in->m_discreteBuffer->m_capacity, in->m_curveBuffer->m_capacity));
  // If a buffer with the input's capacities cannot be created, the default capacities are tried.
  // Entries may then be dropped, and copyFrom's result is reported.
  if (!out)
    out = static_cast<AttribDataSampledEventsBuffer*>(Task::createSampledEventsOutputAttrib(
        p, S::Out, AttribDataSampledEventsBuffer::kDefaultDiscrete, AttribDataSampledEventsBuffer::kDefaultCurve));
  if (out) reportDroppedEventEntries("passed-through sampled events", out->copyFrom(*in));
}
void TaskCreateReferenceToInputAttribTypeDurationEventTrackSet(TaskParameters* p) {
  const DurationEventTrackSet* in = durationSet(p, S::In);
  if (!in || !needsCreate(p, S::Out) || p->getAttrib(S::Out) == p->getInput(S::In)) return;
  TaskParameter& outParam = p->m_parameters[S::Out];
  // Sized by the pool entries in use, not by the pool's capacity.
  const u64 needed = AttribDataDurationEventTrackSet::getMemoryRequirements(in->m_numTracks, in->m_pool->m_used).size;
  if (needed > outParam.m_attribDataHandle.m_size) {
    reportTooSmall(ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, needed, outParam.m_attribDataHandle.m_size);
    return;
  }
  // Created with zero counts because the copy below brings in the real tracks.
  auto* out = static_cast<AttribDataDurationEventTrackSet*>(
      Task::createDurationEventTrackSetOutputAttrib(p, S::Out, 0, 0));
  if (!out) return;
  // The resource begins at the set inside the block, so the 16 bytes in front of it are taken off
  // the available size.
  MemoryResource r{reinterpret_cast<uintptr_t>(&out->m_set), outParam.m_attribDataHandle.m_size - 16};
  DurationEventTrackSet::copy(r, *in);
}

}  // namespace KR
