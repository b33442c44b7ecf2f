#pragma once
// Typed reads of task parameters shared by the core time, event and duration tasks. An input is
// absent when it is unbound, not yet created, of another type, or beyond the parameter count.
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krDispatcher.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krEventTrack.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krTask.h"

namespace KR {
namespace taskio {

inline AttribData* input(const TaskParameters* p, u32 index, u16 type) {
  AttribData* a = p->getInput(index);
  return a && a->m_type == type ? a : nullptr;
}
template <typename T>
T* inputAs(const TaskParameters* p, u32 index, u16 type) {
  return static_cast<T*>(input(p, index, type));
}
inline const SyncEventTrack* syncTrack(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataSyncEventTrack>(p, index, ATTRIB_TYPE_SYNC_EVENT_TRACK);
  return a ? &a->m_syncEventTrack : nullptr;
}
inline bool boolValue(const TaskParameters* p, u32 index, bool absent) {
  auto* a = inputAs<AttribDataBool>(p, index, ATTRIB_TYPE_BOOL);
  return a ? a->m_value != 0 : absent;
}
inline f32 floatValue(const TaskParameters* p, u32 index, f32 absent) {
  auto* a = inputAs<AttribDataFloat>(p, index, ATTRIB_TYPE_FLOAT);
  return a ? a->m_value : absent;
}
// A UINT or INT value (start indices, offsets, matching modes); `absent` otherwise.
inline i64 integerValue(const TaskParameters* p, u32 index, i64 absent) {
  AttribData* a = p->getInput(index);
  if (!a) return absent;
  if (a->m_type == ATTRIB_TYPE_UINT) return static_cast<AttribDataUInt*>(a)->m_value;
  if (a->m_type == ATTRIB_TYPE_INT) return static_cast<AttribDataInt*>(a)->m_value;
  return absent;
}
// Weight k of a blend-weights (its event list: the time and event tasks blend events),
// float-array or float attribute; 0 when absent.
inline f32 weight(const TaskParameters* p, u32 index, u32 k) {
  AttribData* a = p->getInput(index);
  if (!a) return 0.0f;
  if (a->m_type == ATTRIB_TYPE_BLEND_WEIGHTS) {
    auto* w = static_cast<AttribDataBlendWeights*>(a);
    return k < w->m_eventsNumWeights && w->m_eventsWeights ? w->m_eventsWeights[k] : 0.0f;
  }
  if (a->m_type == ATTRIB_TYPE_FLOAT_ARRAY) {
    auto* w = static_cast<AttribDataFloatArray*>(a);
    return k < w->m_numValues && w->m_values ? w->m_values[k] : 0.0f;
  }
  if (a->m_type == ATTRIB_TYPE_FLOAT && k == 0) return static_cast<AttribDataFloat*>(a)->m_value;
  return 0.0f;
}
inline AttribDataSampledEventsBuffer* sampledEvents(const TaskParameters* p, u32 index) {
  return inputAs<AttribDataSampledEventsBuffer>(p, index, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
}
inline const DurationEventTrackSet* durationSet(const TaskParameters* p, u32 index) {
  auto* a = inputAs<AttribDataDurationEventTrackSet>(p, index, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET);
  return a ? &a->m_set : nullptr;
}
// True when the output parameter holds a value from an earlier update (bound from the node bin).
inline bool hasEarlierValue(const TaskParameters* p, u32 index) {
  if (index >= p->m_numParameters) return false;
  const TaskParameter& param = p->m_parameters[index];
  return !(param.m_taskParamFlags & (TPARAM_FLAG_NEEDS_CREATE | TPARAM_FLAG_LINKED)) &&
         attribIsCreated(param.m_attribDataHandle.m_attribData) && param.m_attribDataHandle.m_attribData;
}
// True while the parameter's memory is still waiting for its builder.
inline bool needsCreate(const TaskParameters* p, u32 index) {
  return index < p->m_numParameters && (p->m_parameters[index].m_taskParamFlags & TPARAM_FLAG_NEEDS_CREATE) &&
         p->m_parameters[index].m_attribDataHandle.m_attribData;
}
// The temporary allocator of the network the task runs for (intermediate results of the frame).
inline KNP::MemoryAllocator* tempAllocator(const TaskParameters* p) {
  return p->m_dispatcher ? static_cast<DispatcherBasic*>(p->m_dispatcher)->getTempAllocator() : nullptr;
}

}  // namespace taskio
}  // namespace KR
