#pragma once
// The core task functions that are written, X(task ID, function name), and their declarations.
// The task table registers these under their IDs; every other ID of the list waits for its
// provider. Reference tasks are listed by their default ID (218 + semantic).
#include "kinet/krTask.h"

#define KR_WRITTEN_CORE_TASKS(X)                                      \
  X(0, TaskAnimSyncEventsUpdateTimePos)                               \
  X(1, TaskAnimSyncEventsUpdateSyncEventPos)                          \
  X(14, TaskInitSyncEventTrackFromDiscreteEventTrack)                 \
  X(15, TaskInitUnitLengthSyncEventTrack)                             \
  X(16, TaskSampleEventsFromSourceTracks)                             \
  X(17, TaskSampleEventsFromSourceTracksIncDurationEvents)            \
  X(18, TaskInitEventTrackDurationSetFromSource)                      \
  X(19, TaskInitEmptyEventTrackDurationSet)                           \
  X(20, TaskInitSampledEventsBuffer)                                  \
  X(34, TaskCombine2x2SampledEventsBuffers)                           \
  X(35, TaskCombine2x2SampledEventsBuffersAndSampleDurationEvents)    \
  X(36, TaskBlend2x2DurationEventTrackSets)                           \
  X(37, TaskBlend2x2SyncEventTracks)                                  \
  X(43, TaskTriangleCombineSampledEventsBuffers)                      \
  X(44, TaskTriangleCombineSampledEventsBuffersAndSampleDurationEvents) \
  X(45, TaskTriangleBlendDurationEventTrackSets)                      \
  X(46, TaskTriangleBlendSyncEventTracks)                             \
  X(48, TaskCombineAllSampledEventsBuffers)                           \
  X(49, TaskCombineAllSampledEventsBuffersAndSampleDurationEvents)    \
  X(54, TaskBlendAllDurationEventTrackSets)                           \
  X(55, TaskBlendAllSyncEventTracks)                                  \
  X(90, TaskCombine2SampledEventsBuffers)                             \
  X(91, TaskCombine2SampledEventsBuffersAndSampleDurationEvents)      \
  X(92, TaskBlend2DurationEventTrackSets)                             \
  X(133, TaskBlend2SyncEventsUpdateTimeViaTimePos)                    \
  X(134, TaskBlend2SyncEventsUpdateTimeViaSyncEventPos)               \
  X(135, TaskBlend2SyncEventTracks)                                   \
  X(136, TaskScaleUpdateTime)                                         \
  X(137, TaskScaleUpdateSyncEventTrack)                               \
  X(138, TaskSetUpdateTimeViaControlParam)                            \
  X(144, TaskApplyGlobalTimeUpdateTimePos)                            \
  X(153, TaskMirrorUpdateTimeViaSyncEventPos)                         \
  X(154, TaskMirrorUpdateTimeViaTimePos)                              \
  X(188, TaskScaleToDuration)                                         \
  X(189, TaskScaleToDurationSyncEventTrack)                           \
  X(211, TaskSampledEventsBufferEmitMessageAndPassThrough)            \
  X(218, TaskCreateReferenceToInputAttribTypeUpdatePlaybackPos)       \
  X(219, TaskCreateReferenceToInputAttribTypeUpdateSyncEventPlaybackPos) \
  X(220, TaskCreateReferenceToInputAttribTypePlaybackPos)             \
  X(221, TaskCreateReferenceToInputAttribTypePlaybackPos)             \
  X(222, TaskCreateReferenceToInputAttribTypePlaybackPos)             \
  X(224, TaskCreateReferenceToInputAttribTypeTransformBuffer)         \
  X(225, TaskCreateReferenceToInputAttribTypeTrajectoryDeltaTransform) \
  X(226, TaskCreateReferenceToInputAttribTypeTransform)               \
  X(227, TaskCreateReferenceToInputAttribTypeTransformBuffer)         \
  X(230, TaskCreateReferenceToInputAttribTypeSyncEventTrack)          \
  X(231, TaskCreateReferenceToInputAttribTypeSampledEvents)           \
  X(232, TaskCreateReferenceToInputAttribTypeDurationEventTrackSet)   \
  X(245, TaskCreateReferenceToInputAttribTypeFloat)                   \
  X(246, TaskCreateReferenceToInputAttribTypeVector3)                 \
  X(247, TaskCreateReferenceToInputAttribTypeVector4)                 \
  X(254, TaskCreateReferenceToInputAttribTypeUIntArray)               \
  X(265, TaskCreateReferenceToInputAttribTypeBoolArray)

namespace KR {

void TaskAnimSyncEventsUpdateTimePos(TaskParameters* p);
void TaskAnimSyncEventsUpdateSyncEventPos(TaskParameters* p);
void TaskInitSyncEventTrackFromDiscreteEventTrack(TaskParameters* p);
void TaskInitUnitLengthSyncEventTrack(TaskParameters* p);
void TaskSampleEventsFromSourceTracks(TaskParameters* p);
void TaskSampleEventsFromSourceTracksIncDurationEvents(TaskParameters* p);
void TaskInitEventTrackDurationSetFromSource(TaskParameters* p);
void TaskInitEmptyEventTrackDurationSet(TaskParameters* p);
void TaskInitSampledEventsBuffer(TaskParameters* p);
void TaskCombine2x2SampledEventsBuffers(TaskParameters* p);
void TaskCombine2x2SampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskBlend2x2DurationEventTrackSets(TaskParameters* p);
void TaskBlend2x2SyncEventTracks(TaskParameters* p);
void TaskTriangleCombineSampledEventsBuffers(TaskParameters* p);
void TaskTriangleCombineSampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskTriangleBlendDurationEventTrackSets(TaskParameters* p);
void TaskTriangleBlendSyncEventTracks(TaskParameters* p);
void TaskCombineAllSampledEventsBuffers(TaskParameters* p);
void TaskCombineAllSampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskBlendAllDurationEventTrackSets(TaskParameters* p);
void TaskBlendAllSyncEventTracks(TaskParameters* p);
void TaskCombine2SampledEventsBuffers(TaskParameters* p);
void TaskCombine2SampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskBlend2DurationEventTrackSets(TaskParameters* p);
void TaskBlend2SyncEventsUpdateTimeViaTimePos(TaskParameters* p);
void TaskBlend2SyncEventsUpdateTimeViaSyncEventPos(TaskParameters* p);
void TaskBlend2SyncEventTracks(TaskParameters* p);
void TaskScaleUpdateTime(TaskParameters* p);
void TaskScaleUpdateSyncEventTrack(TaskParameters* p);
void TaskSetUpdateTimeViaControlParam(TaskParameters* p);
void TaskApplyGlobalTimeUpdateTimePos(TaskParameters* p);
void TaskMirrorUpdateTimeViaSyncEventPos(TaskParameters* p);
void TaskMirrorUpdateTimeViaTimePos(TaskParameters* p);
void TaskScaleToDuration(TaskParameters* p);
void TaskScaleToDurationSyncEventTrack(TaskParameters* p);
void TaskSampledEventsBufferEmitMessageAndPassThrough(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeUpdatePlaybackPos(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeUpdateSyncEventPlaybackPos(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypePlaybackPos(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeTransformBuffer(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeTrajectoryDeltaTransform(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeTransform(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeSyncEventTrack(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeSampledEvents(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeDurationEventTrackSet(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeFloat(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeVector3(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeVector4(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeUIntArray(TaskParameters* p);
void TaskCreateReferenceToInputAttribTypeBoolArray(TaskParameters* p);

}  // namespace KR
