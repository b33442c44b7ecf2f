/*
 * Gives the core tasks one shared signature, a function taking a TaskParameters pointer, so the
 * dispatcher can call them through its task table by ID. Start-up fills that table on the main
 * thread before networks run, and afterwards it is only read. Arguments are found by position: the
 * time, event, duration and reference tasks take theirs from the enums in krCoreTaskSlots.h, which
 * the queuing code shares, so both sides must change together.
 */
#pragma once
// Declarations of the written time, event, duration, pass-through and transform tasks. The task
// list marks their first rows 2, so the task table registers these under their IDs.
#include "kinet/krTask.h"

namespace KR {

void TaskAnimSyncEventsUpdateTimePos(TaskParameters* p);
void TaskAnimSyncEventsUpdateSyncEventPos(TaskParameters* p);
void TaskInitSyncEventTrackFromDiscreteEventTrack(TaskParameters* p);
void TaskInitUnitLengthSyncEventTrack(TaskParameters* p);
void TaskSampleEventsFromSourceTracks(TaskParameters* p);
// Takes seven parameters where the plain variant takes five: the sync track and the duration set
// are added at the end.
void TaskSampleEventsFromSourceTracksIncDurationEvents(TaskParameters* p);
void TaskInitEventTrackDurationSetFromSource(TaskParameters* p);
void TaskInitEmptyEventTrackDurationSet(TaskParameters* p);
void TaskInitSampledEventsBuffer(TaskParameters* p);
void TaskBufferLastFramesTransformBuffer(TaskParameters* p);
void TaskBufferLastFramesTrajectoryDeltaAndTransformBuffer(TaskParameters* p);
void TaskBufferLastFramesTransformsZeroTrajectory(TaskParameters* p);
void TaskFilterTransforms(TaskParameters* p);
void TaskFilterTrajectoryDelta(TaskParameters* p);
void TaskFilterTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskGetBindPoseTransforms(TaskParameters* p);
void TaskCombine2x2SampledEventsBuffers(TaskParameters* p);
void TaskCombine2x2SampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskBlend2x2DurationEventTrackSets(TaskParameters* p);
void TaskBlend2x2SyncEventTracks(TaskParameters* p);
void TaskTriangleCombineSampledEventsBuffers(TaskParameters* p);
void TaskTriangleCombineSampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
// Unlike the two-source and 2x2 forms, the triangle layout has no offset slot; its loop flag comes
// last.
void TaskTriangleBlendDurationEventTrackSets(TaskParameters* p);
void TaskTriangleBlendSyncEventTracks(TaskParameters* p);
void TaskCombineAllSampledEventsBuffers(TaskParameters* p);
// Slots are counted back from the parameter count n: with n = 9, buffers fill 1 to 3, then set 4,
// track 5, fraction position 6, weights 7 and loop 8.
void TaskCombineAllSampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskBlendAllDurationEventTrackSets(TaskParameters* p);
// With n = 7 the tracks are slots 2 to 4, the weights 5 and the offset 6.
void TaskBlendAllSyncEventTracks(TaskParameters* p);
void TaskCombine2SampledEventsBuffers(TaskParameters* p);
void TaskCombine2SampledEventsBuffersAndSampleDurationEvents(TaskParameters* p);
void TaskBlend2DurationEventTrackSets(TaskParameters* p);
void TaskBlend2SyncEventsUpdateTimeViaTimePos(TaskParameters* p);
// The sync track precedes the loop flag here, the reverse of the TimePos variant, so the two
// parameter lists are not interchangeable.
void TaskBlend2SyncEventsUpdateTimeViaSyncEventPos(TaskParameters* p);
void TaskBlend2SyncEventTracks(TaskParameters* p);
void TaskScaleUpdateTime(TaskParameters* p);
void TaskScaleUpdateSyncEventTrack(TaskParameters* p);
void TaskSetUpdateTimeViaControlParam(TaskParameters* p);
void TaskApplyGlobalTimeUpdateTimePos(TaskParameters* p);
// Has no loop slot, because mirrored playback always loops.
void TaskMirrorUpdateTimeViaSyncEventPos(TaskParameters* p);
void TaskMirrorUpdateTimeViaTimePos(TaskParameters* p);
void TaskScaleToDuration(TaskParameters* p);
// The output is the last slot here but the first in TaskScaleUpdateSyncEventTrack.
void TaskScaleToDurationSyncEventTrack(TaskParameters* p);
void TaskSampledEventsBufferEmitMessageAndPassThrough(TaskParameters* p);
// The reference tasks put the input in slot 0 and the output in slot 1.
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
