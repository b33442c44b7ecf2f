#pragma once
// Node functions still waiting for the node library, the IK/retargeting/terrain solvers or the
// playback node. Each one is registered under its real name and ID with a stub that reports once
// through the debug print and fails safely. When a function lands, delete its line here and
// define it in its own source; the registration lists do not change.

#define KR_PENDING_QUEUE_FNS(X) \
  X(nodeBlend2QueueBlend2TransformBuffsAddAttAddPos) \
  X(nodeBlend2QueueBlend2TransformBuffsAddAttInterpPos) \
  X(nodeBlend2QueueBlend2TransformBuffsInterpAttAddPos) \
  X(nodeBlend2QueueBlend2TransformBuffsInterpAttInterpPos) \
  X(nodeBlend2QueueTrajectoryDeltaTransformAddAttAddPos) \
  X(nodeBlend2QueueTrajectoryDeltaTransformAddAttInterpPos) \
  X(nodeBlend2QueueTrajectoryDeltaTransformAddAttSlerpPos) \
  X(nodeBlend2QueueTrajectoryDeltaTransformInterpAttAddPos) \
  X(nodeBlend2QueueTrajectoryDeltaTransformInterpAttInterpPos) \
  X(nodeBlend2QueueTrajectoryDeltaTransformInterpAttSlerpPos) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosSlerpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosSlerpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosSlerpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosSlerpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosInterpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosInterpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosInterpTraj) \
  X(nodeBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosInterpTraj) \
  X(nodeBlend2SyncEventsQueueSyncEventTrack) \
  X(nodeBlend2SyncEventsQueueBlend2DurationEventTrackSets) \
  X(nodeBlend2SyncEventsQueueTimePos) \
  X(nodeBlend2QueueSampledEventsBuffers) \
  X(nodeBlend2SyncEventsQueueSampledEventsBuffers) \
  X(nodeSubtractiveBlendQueueTransformBuffsSubtractAttSubtractPos) \
  X(nodeSubtractiveBlendQueueTrajectoryDeltaTransformSubtractAttSubtractPos) \
  X(nodeSubtractiveBlendQueueTrajectoryDeltaTransformSubtractAttSlerpPos) \
  X(nodeSubtractiveBlendQueueTrajectoryDeltaAndTransformsSubtractAttSubtractPosSlerpTraj) \
  X(nodeSubtractiveBlendQueueTrajectoryDeltaAndTransformsSubtractAttSubtractPosInterpTraj) \
  X(nodeBlend2x2QueueBlendTransformBuffsInterpAttInterpPos) \
  X(nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttInterpPos) \
  X(nodeBlend2x2QueueTrajectoryDeltaTransformInterpAttSlerpPos) \
  X(nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttInterpTraj) \
  X(nodeBlend2x2QueueTrajectoryDeltaAndTransformsInterpPosInterpAttSlerpTraj) \
  X(nodeBlend2x2QueueSampledEventsBuffers) \
  X(nodeBlend2x2SyncEventsQueueSyncEventTrack) \
  X(nodeBlend2x2SyncEventsQueueBlend2x2DurationEventTrackSets) \
  X(nodeBlend2x2SyncEventsQueueSampledEventsBuffers) \
  X(nodeBlendAllQueueBlendTransformBuffsInterpAttInterpPos) \
  X(nodeBlendAllQueueTrajectoryDeltaTransformInterpAttInterpPos) \
  X(nodeBlendAllQueueTrajectoryDeltaTransformInterpAttSlerpPos) \
  X(nodeBlendAllQueueTrajectoryDeltaAndTransformsInterpTraj) \
  X(nodeBlendAllQueueTrajectoryDeltaAndTransformsSlerpTraj) \
  X(nodeBlendAllQueueSampledEventsBuffers) \
  X(nodeBlendAllSyncEventsQueueSyncEventTrack) \
  X(nodeBlendAllSyncEventsQueueBlend2DurationEventTrackSets) \
  X(nodeBlendAllSyncEventsQueueSampledEventsBuffers) \
  X(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsAddAttAddPos) \
  X(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsAddAttInterpPos) \
  X(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsInterpAttAddPos) \
  X(nodeFeatherBlend2QueueFeatherBlend2TransformBuffsInterpAttInterpPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttAddPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttInterpPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaTransformAddAttSlerpPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaTransformInterpAttAddPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaTransformInterpAttInterpPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaTransformInterpAttSlerpPos) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosSlerpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosSlerpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosSlerpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosSlerpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttAddPosInterpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsAddAttInterpPosInterpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttAddPosInterpTraj) \
  X(nodeFeatherBlend2QueueTrajectoryDeltaAndTransformsInterpAttInterpPosInterpTraj) \
  X(nodeRetargetQueueUpdateTransforms) \
  X(nodeRetargetQueueTrajectoryDeltaTransform) \
  X(nodeRetargetQueueTrajectoryDeltaAndTransforms) \
  X(nodeScaleCharacterQueueUpdateTransforms) \
  X(nodeScaleCharacterQueueTrajectoryDeltaTransform) \
  X(nodeScaleCharacterQueueTrajectoryDeltaAndTransforms) \
  X(nodeBasicUnevenTerrainQueueIKSetupTransforms) \
  X(nodeBasicUnevenTerrainQueueFootLiftingTargets) \
  X(nodeBasicUnevenTerrainQueueTransformBuffs) \
  X(nodePredictiveUnevenTerrainQueueIKSetup) \
  X(nodePredictiveUnevenTerrainQueueFootLiftingTargets) \
  X(nodePredictiveUnevenTerrainQueueTransformBuffs) \
  X(nodeMirrorQueueTransformBuff) \
  X(nodeMirrorQueueTrajectoryDeltaTransform) \
  X(nodeMirrorQueueTrajectoryDeltaAndTransforms) \
  X(nodeMirrorQueueSampledEventsBuffer) \
  X(nodeMirrorQueueSyncEventsBuffer) \
  X(nodeMirrorQueueDurationEventsBuffer) \
  X(nodeMirrorQueueTimePos) \
  X(nodeModifyJointTransformQueueTransforms) \
  X(nodeModifyJointTransformQueueTrajectoryDeltaAndTransforms)

#define KR_PENDING_UPDATE_CONNECTIONS_FNS(X) \
  X(nodeBlend2SyncEventsAdditiveUpdateConnections) \
  X(nodeBlend2SyncEventsUpdateConnections) \
  X(nodeBlend2AdditiveUpdateConnections) \
  X(nodeBlend2UpdateConnections) \
  X(nodeSubtractiveBlendUpdateConnections) \
  X(nodeSubtractiveBlendSyncEventsUpdateConnections) \
  X(nodeFeatherBlend2UpdateConnectionsFixBlendWeight) \
  X(nodeFeatherBlend2SyncEventsUpdateConnectionsFixBlendWeight) \
  X(nodeBlendNUpdateConnections) \
  X(nodeBlend2x2UpdateConnections) \
  X(nodeBlend2x2SyncEventsUpdateConnections) \
  X(nodeBlendNxMUpdateConnections) \
  X(nodeBlendAllUpdateConnections) \
  X(nodePredictiveUnevenTerrainUpdateConnections) \
  X(nodeRetargetUpdateConnections) \
  X(nodeScaleCharacterUpdateConnections)

#define KR_PENDING_OUTPUT_CP_FNS(X)

#define KR_PENDING_INIT_INSTANCE_FNS(X)

#define KR_PENDING_FIND_GENERATING_NODE_FNS(X) \
  X(nodeBlend2FindGeneratingNodeForSemantic) \
  X(nodeBlendNFindGeneratingNodeForSemantic) \
  X(nodeBlend2SyncEventsFindGeneratingNodeForSemantic) \
  X(nodeBlendNSyncEventsFindGeneratingNodeForSemantic)

#define KR_PENDING_DELETE_INSTANCE_FNS(X)

#define KR_PENDING_HANDLE_MESSAGES_FNS(X) \
  X(nodeRetargetUpdateOffsetsAndScaleMessageHandler) \
  X(nodeScaleCharacterMessageHandler)
