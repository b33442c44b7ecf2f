#pragma once
// Parameter slots of the core time, event and duration tasks: the one table that the task
// functions read and the queuing functions write. Tasks with a variable number of children give
// the slots around the children as functions of the parameter count n.
#include "kinet/krTypes.h"

namespace KR {
namespace TaskSlots {

// 0 TaskAnimSyncEventsUpdateTimePos
struct AnimUpdateTimePos {
  enum : u32 { UpdateTime, UpdateSyncEventPos, TimePos, AnimSamplePos, FractionPos, Looped, Loop, SourceAnim,
               SyncTrack, PlaybackPosInit, Count };
};
// 1 TaskAnimSyncEventsUpdateSyncEventPos
struct AnimUpdateSyncEventPos {
  enum : u32 { ParentSyncEventPos, TimePos, UpdateSyncEventPos, AnimSamplePos, FractionPos, Looped, Loop,
               SourceAnim, SyncTrack, Count };
};
// 133 TaskBlend2SyncEventsUpdateTimeViaTimePos (loop before the track, as the blend node queues it)
struct Blend2ViaTimePos {
  enum : u32 { UpdateTime, TimePos, FractionPos, Loop, SyncTrack, UpdateSyncEventPos, Looped, PlaybackPosInit,
               Count };
};
// 134 TaskBlend2SyncEventsUpdateTimeViaSyncEventPos
struct Blend2ViaSyncEventPos {
  enum : u32 { ParentSyncEventPos, TimePos, FractionPos, SyncTrack, Loop, UpdateSyncEventPos, Looped, Count };
};
// 154 TaskMirrorUpdateTimeViaTimePos and 153 TaskMirrorUpdateTimeViaSyncEventPos: always looping.
struct MirrorViaTimePos {
  enum : u32 { UpdateTime, TimePos, FractionPos, SyncTrack, UpdateSyncEventPos, Looped, PlaybackPosInit, Count };
};
struct MirrorViaSyncEventPos {
  enum : u32 { ParentSyncEventPos, TimePos, FractionPos, SyncTrack, UpdateSyncEventPos, Looped, Count };
};
// 14 TaskInitSyncEventTrackFromDiscreteEventTrack
struct InitSyncTrack {
  enum : u32 { Out, SourceEventTracks, SourceAnim, Loop, Offset, Count };
};
// 16 TaskSampleEventsFromSourceTracks; 17 adds the node's sync track and duration set.
struct SampleEvents {
  enum : u32 { Out, SourceEventTracks, TimePos, SourceAnim, Loop, SyncTrack, DurationSet, Count };
  static constexpr u32 kCountWithoutDuration = 5;
};
// 135 TaskBlend2SyncEventTracks; 37 TaskBlend2x2SyncEventTracks; 46 TaskTriangleBlendSyncEventTracks.
// The slot after the weights is optional: a UINT or INT there is the sync-event offset.
struct Blend2Tracks {
  enum : u32 { Out, A, B, StartIndex, Weights, Offset, Count };
};
struct Blend2x2Tracks {
  enum : u32 { Out, A, B, C, D, StartIndex, Weights, Offset, Count };
};
struct TriangleTracks {
  enum : u32 { Out, A, B, C, StartIndex, Weights, Offset, Count };
};
// 55 TaskBlendAllSyncEventTracks: 0 out, 1 start index, 2..n-3 tracks, n-2 weights, n-1 offset.
struct BlendAllTracks {
  enum : u32 { Out, StartIndex, FirstTrack };
  static constexpr u32 numTracks(u32 n) { return n >= 4 ? n - 4 : 0; }
  static constexpr u32 weights(u32 n) { return n - 2; }
  static constexpr u32 offset(u32 n) { return n - 1; }
};
// 90 TaskCombine2SampledEventsBuffers, 34 TaskCombine2x2SampledEventsBuffers, 43
// TaskTriangleCombineSampledEventsBuffers: the buffers after the output, then the weights. The
// duration variants (91, 35, 44) follow with the duration set, sync track, fraction position,
// then the weights and the loop flag.
struct Combine2 {
  enum : u32 { Out, A, B, Weights, Count };
};
struct Combine2Duration {
  enum : u32 { Out, A, B, DurationSet, SyncTrack, FractionPos, Weights, Loop, Count };
};
struct Combine2x2 {
  enum : u32 { Out, A, B, C, D, Weights, Count };
};
struct Combine2x2Duration {
  enum : u32 { Out, A, B, C, D, DurationSet, SyncTrack, FractionPos, Weights, Loop, Count };
};
struct TriangleCombine {
  enum : u32 { Out, A, B, C, Weights, Count };
};
struct TriangleCombineDuration {
  enum : u32 { Out, A, B, C, DurationSet, SyncTrack, FractionPos, Weights, Loop, Count };
};
// 48 TaskCombineAllSampledEventsBuffers: 0 out, 1..n-2 buffers, n-1 weights.
// 49 (duration): 0 out, 1..n-6 buffers, then set, track, fraction position, weights, loop.
struct CombineAll {
  static constexpr u32 numBuffers(u32 n) { return n >= 2 ? n - 2 : 0; }
  static constexpr u32 weights(u32 n) { return n - 1; }
};
struct CombineAllDuration {
  static constexpr u32 numBuffers(u32 n) { return n >= 6 ? n - 6 : 0; }
  static constexpr u32 durationSet(u32 n) { return n - 5; }
  static constexpr u32 syncTrack(u32 n) { return n - 4; }
  static constexpr u32 fractionPos(u32 n) { return n - 3; }
  static constexpr u32 weights(u32 n) { return n - 2; }
  static constexpr u32 loop(u32 n) { return n - 1; }
};
// 136 TaskScaleUpdateTime, 137 TaskScaleUpdateSyncEventTrack, 138 TaskSetUpdateTimeViaControlParam,
// 144 TaskApplyGlobalTimeUpdateTimePos, 188 TaskScaleToDuration, 189 TaskScaleToDurationSyncEventTrack.
struct ScaleUpdateTime {
  enum : u32 { UpdateTime, Speed, Out, Count };
};
struct ScaleSyncTrack {
  enum : u32 { Out, Track, Speed, Count };
};
struct SetUpdateTimeViaCP {
  enum : u32 { ControlParam, Out, Count };
};
struct ApplyGlobalTime {
  enum : u32 { UpdateTime, Out, Count };
};
struct ScaleToDuration {
  enum : u32 { UpdateTime, SourceDuration, TargetDuration, Out, Count };
};
struct ScaleToDurationTrack {
  enum : u32 { Track, Duration, Out, Count };
};
// 211 TaskSampledEventsBufferEmitMessageAndPassThrough
struct EmitMessage {
  enum : u32 { In, Out, MessageEvents, EmittedMessages, Count };
};
// 218-265 TaskCreateReferenceToInputAttribType*, 232 for duration sets.
struct Reference {
  enum : u32 { In, Out, Count };
};
// 18 TaskInitEventTrackDurationSetFromSource, 19 TaskInitEmptyEventTrackDurationSet.
struct InitDurationSet {
  enum : u32 { Out, SourceEventTracks, Loop, SourceAnim, SyncTrack, Count };
};
// 92 TaskBlend2DurationEventTrackSets, 36 TaskBlend2x2DurationEventTrackSets, 45
// TaskTriangleBlendDurationEventTrackSets.
struct Blend2Sets {
  enum : u32 { Out, A, B, SyncTrack, Weights, Mode, Loop, Offset, Count };
};
struct Blend2x2Sets {
  enum : u32 { Out, A, B, C, D, SyncTrack, Weights, Mode, Loop, Offset, Count };
};
struct TriangleSets {
  enum : u32 { Out, A, B, C, SyncTrack, Weights, Mode, Loop, Count };
};
// 54 TaskBlendAllDurationEventTrackSets: 0 out, 1 track, 2 mode, 3 loop, 4..n-2 sets, n-1 weights.
struct BlendAllSets {
  enum : u32 { Out, SyncTrack, Mode, Loop, FirstSet };
  static constexpr u32 numSets(u32 n) { return n >= 5 ? n - 5 : 0; }
  static constexpr u32 weights(u32 n) { return n - 1; }
};

// 142 TaskApplyBindPoseTransforms, 143 TaskApplyBindPoseTrajectoryDeltaAndTransforms.
struct ApplyBindPose {
  enum : u32 { In, Rig, Out, Count };
};
// 146 TaskMirrorTransforms; 147 TaskMirrorTrajectoryDelta and 148
// TaskMirrorTrajectoryDeltaAndTransforms (the same roles, output first). The channel list holds
// the channels that keep their unmirrored transforms.
struct MirrorTransforms {
  enum : u32 { Rig, Mapping, Channels, In, Out, Count };
};
struct MirrorDelta {
  enum : u32 { Out, Mapping, Channels, Rig, In, Count };
};
// 149 TaskMirrorSampledEvents
struct MirrorSampledEvents {
  enum : u32 { Out, In, Mapping, Count };
};
// 150 TaskMirrorSampledAndSampleDurationEvents; the loop flag is on when absent.
struct MirrorSampledAndDuration {
  enum : u32 { Out, In, DurationSet, SyncTrack, FractionPos, Loop, Mapping, Count };
};
// 151 TaskMirrorSyncEventsAndOffset: the output's start index is the input track's plus the
// offset, wrapped. The playback-position initialiser is read by the time tasks, not here.
struct MirrorSyncTrack {
  enum : u32 { Out, Track, Offset, Mapping, PlaybackPosInit, Count };
};
// 152 TaskMirrorDurationEvents
struct MirrorDurationSet {
  enum : u32 { In, Out, Mapping, Count };
};
// 168 to 170: the marker output.
struct NetworkMarker {
  enum : u32 { Out, Count };
};
// 171 TaskNetworkMergePhysicsRigTransformBuffers: then (buffer, byte mask) pairs.
struct MergePhysicsRig {
  enum : u32 { Rig, Out, FirstPair };
  static constexpr u32 numPairs(u32 n) { return n > 2 ? (n - 2) / 2 : 0; }
};
// 180 TaskDeadBlendCacheState
struct DeadBlendCacheState {
  enum : u32 { Transforms, TrajectoryDelta, UpdateTime, TransformsA, TransformsB, OutTransformsTMinusTwo,
               OutTransformsTMinusOne, OutTrajectoryDeltaTMinusOne, OutUpdateTimeTMinusOne, Count };
};
// 186 TaskOutputSmoothTransformsTransforms, 187 TaskOutputSmoothTransformsTrajectoryDeltaAndTransforms.
struct SmoothTransforms {
  enum : u32 { Rig, In, Out, Earlier1, Earlier2, Earlier3, Weights, UpdateTime, EarlierUpdateTime, Multiplier,
               Count };
};
// 203 to 210 the joint-information tasks. JointIndex (CP_UINT) names the joint; the JointSelect
// variants take it from JointSelect (CP_INT) when that is present. AngleSelect (CP_INT) picks
// what OutAngle receives: 0 the rotation angle 2 acos(w), 1 to 3 the first to third Euler angle.
// VectorIsEuler (CP_BOOL) makes OutVector the three Euler angles instead of the joint's position.
// Angles are in degrees.
struct ExtractJointInfo {
  enum : u32 { In, JointIndex, AngleSelect, VectorIsEuler, Rig, Out, OutVector, OutAngle, JointSelect, Count };
  static constexpr u32 kCountWithoutSelect = 8;
};

}  // namespace TaskSlots
}  // namespace KR
