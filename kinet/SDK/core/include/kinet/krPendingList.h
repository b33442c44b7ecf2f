#pragma once
// Node functions still waiting for the node library, the IK/retargeting/terrain solvers or the
// playback node. Each one is registered under its real name and ID with a stub that reports once
// through the debug print and fails safely. When a function lands, delete its line here and
// define it in its own source; the registration lists do not change.

#define KR_PENDING_QUEUE_FNS(X) \
  X(nodeFreezePassThroughLastTransforms) \
  X(nodeFreezePassThroughLastTrajectoryDeltaAndTransforms) \
  X(nodeFreezePassThroughLastTransformsOnce) \
  X(nodeFreezePassThroughLastTrajectoryDeltaAndTransformsOnce) \
  X(nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos) \
  X(nodeScatterBlend2DQueueTrajectoryDeltaTransformInterpAttInterpPos) \
  X(nodeScatterBlend2DQueueTrajectoryDeltaTransformInterpAttSlerpPos) \
  X(nodeScatterBlend2DQueueTrajectoryDeltaAndTransformsInterpPosInterpAttInterpTraj) \
  X(nodeScatterBlend2DQueueTrajectoryDeltaAndTransformsInterpPosInterpAttSlerpTraj) \
  X(nodeScatterBlend2DQueueSampledEventsBuffers) \
  X(nodeScatterBlend2DSyncEventsQueueSyncEventTrack) \
  X(nodeScatterBlend2DSyncEventsQueueBlend3DurationEventTrackSets) \
  X(nodeScatterBlend2DSyncEventsQueueSampledEventsBuffers) \
  X(grouperQueuePassThroughFromParent) \
  X(nodeFilterTransformsQueueFilterTransforms) \
  X(nodeFilterTransformsQueueFilterTrajectoryDeltaTransform) \
  X(nodeFilterTransformsQueueFilterTrajectoryDeltaAndTransforms) \
  X(nodeApplyBindPoseQueueApplyBindPoseTransforms) \
  X(nodeApplyBindPoseQueueApplyBindPoseTrajectoryDeltaAndTransforms) \
  X(nodeApplyGlobalTimeQueueUpdateTimePos) \
  X(nodeHeadLookQueueHeadLookTransformBuffs) \
  X(nodeHeadLookQueueHeadLookTrajectoryDeltaAndTransformBuffs) \
  X(nodeHeadLookQueueHeadLookSetup) \
  X(nodeGunAimIKQueueGunAimIKTransformBuffs) \
  X(nodeGunAimIKQueueGunAimIKTrajectoryDeltaAndTransformBuffs) \
  X(nodeGunAimIKQueueGunAimIKSetup) \
  X(nodeTwoBoneIKQueueTwoBoneIKTransformBuffs) \
  X(nodeTwoBoneIKQueueTwoBoneIKTrajectoryDeltaAndTransformBuffs) \
  X(nodeTwoBoneIKQueueTwoBoneIKSetup) \
  X(nodeLockFootQueueLockFootTransformBuffs) \
  X(nodeLockFootQueueLockFootTrajectoryDeltaAndTransformsBuffs) \
  X(nodeHipsIKQueueUpdateTransforms) \
  X(nodeHipsIKQueueUpdateTrajectoryDeltaAndTransforms) \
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
  X(nodeClosestAnimQueueTransforms) \
  X(nodeClosestAnimQueueTrajectoryDeltaTransform) \
  X(nodeClosestAnimQueueTrajectoryDeltaAndTransforms) \
  X(nodeSingleFrameQueueUpdateTimePos) \
  X(nodePlaySpeedModifierQueueUpdateTime) \
  X(nodePlaySpeedModifierQueueEventTrack) \
  X(nodeScaleToDurationQueueUpdateTime) \
  X(nodeScaleToDurationQueueSyncEventTrack) \
  X(nodeSmoothTransformsQueueTransforms) \
  X(nodeSmoothTransformsQueueTrajectoryDeltaAndTransforms) \
  X(nodeExtractJointInfoObjectQueueTransforms) \
  X(nodeExtractJointInfoObjectQueueTrajectoryDeltaAndTransforms) \
  X(nodeExtractJointInfoLocalQueueTransforms) \
  X(nodeExtractJointInfoLocalQueueTrajectoryDeltaAndTransforms) \
  X(nodeExtractJointInfoObjectJointSelectQueueTransforms) \
  X(nodeExtractJointInfoObjectJointSelectQueueTrajectoryDeltaAndTransforms) \
  X(nodeExtractJointInfoLocalJointSelectQueueTransforms) \
  X(nodeExtractJointInfoLocalJointSelectQueueTrajectoryDeltaAndTransforms) \
  X(nodeEmitMessageOnDiscreteEventQueueSampledEventsBuffers) \
  X(nodeModifyJointTransformQueueTransforms) \
  X(nodeModifyJointTransformQueueTrajectoryDeltaAndTransforms)

#define KR_PENDING_UPDATE_CONNECTIONS_FNS(X) \
  X(nodeScatterBlend1DOfflineUpdateConnections) \
  X(nodeScatterBlend1DUpdateConnections) \
  X(nodeScatterBlend2DOfflineUpdateConnections) \
  X(nodeScatterBlend2DUpdateConnections) \
  X(nodeTwoBoneIKUpdateConnections) \
  X(nodeLockFootUpdateConnections) \
  X(nodePredictiveUnevenTerrainUpdateConnections) \
  X(nodeClosestAnimUpdateConnections) \
  X(nodeSwitchUpdateConnections) \
  X(nodeSequenceUpdateConnections) \
  X(nodeRetargetUpdateConnections) \
  X(nodeScaleCharacterUpdateConnections) \
  X(nodeExtractJointInfoJointSelectUpdateConnections) \
  X(nodeCCOverrideUpdateConnections) \
  X(nodeFreezeUpdateConnections)

#define KR_PENDING_OUTPUT_CP_FNS(X) \
  X(nodeControlParamFloatEmittedCPUpdateFloat) \
  X(nodeControlParamVector3EmittedCPUpdateVector3) \
  X(nodeControlParamVector4EmittedCPUpdateVector4) \
  X(nodeControlParamBoolEmittedCPUpdateBool) \
  X(nodeControlParamIntEmittedCPUpdateInt) \
  X(nodeControlParamUIntEmittedCPUpdateUInt) \
  X(nodeOperatorFunctionOutputCPUpdateFloat) \
  X(nodeOperatorRandomFloatOutputCPUpdateFloat) \
  X(nodeOperatorArithmeticOutputCPUpdateFloat) \
  X(nodeOperatorArithmeticOutputCPUpdateVector) \
  X(nodeOperatorOneInputArithmeticOutputCPUpdateFloat) \
  X(nodeOperatorOneInputArithmeticOutputCPUpdateVector) \
  X(nodeOperatorNoiseGenOutputCPUpdateFloat) \
  X(nodeOperatorSmoothFloatCriticallyDampFloat) \
  X(nodeOperatorSmoothFloatCriticallyDampVector) \
  X(nodeOperatorRateOfChangeFloat) \
  X(nodeOperatorRateOfChangeVector) \
  X(nodeOperatorRampFloatOutputCPUpdateFloat) \
  X(nodeOperatorFloatsToVector3OutputCPUpdateVector3) \
  X(nodeOperatorRayCastOutputCPUpdate) \
  X(nodeOperatorVector3ToFloatsOutputCPUpdate) \
  X(nodeOperatorVector3DotOutputCPUpdate) \
  X(nodeOperatorVector3NormaliseOutputCPUpdate) \
  X(nodeOperatorVector3DistanceOutputCPUpdate) \
  X(nodeOperatorVector3CrossProductOutputCPUpdate) \
  X(nodeOperatorVector3AngleOutputCPUpdate) \
  X(nodeNullEmitMessageOutputCPUpdate)

#define KR_PENDING_INIT_INSTANCE_FNS(X) \
  X(nodeControlParamBoolInitInstance) \
  X(nodeControlParamFloatInitInstance) \
  X(nodeControlParamIntInitInstance) \
  X(nodeControlParamUIntInitInstance) \
  X(nodeControlParamVector3InitInstance) \
  X(nodeControlParamVector4InitInstance) \
  X(nodeOperatorRayCastInitInstance) \
  X(nodeOperatorSmoothDampFloatInitInstance) \
  X(nodeOperatorSmoothDampVectorInitInstance) \
  X(nodeOperatorRateOfChangeFloatInitInstance) \
  X(nodeOperatorRateOfChangeVectorInitInstance) \
  X(nodeOperatorVector3ToFloatsInitInstance) \
  X(nodeOperatorRandomFloatInitInstance) \
  X(nodeClosestAnimInitInstance) \
  X(nodeCCOverrideInitInstance) \
  X(nodeFreezeInitInstance)

#define KR_PENDING_FIND_GENERATING_NODE_FNS(X) \
  X(nodeFreezeHasQueuingFunction) \
  X(nodeClosestAnimFindGeneratingNodeForSemantic)

#define KR_PENDING_DELETE_INSTANCE_FNS(X) \
  X(nodeClosestAnimDeleteInstance) \
  X(nodeSequenceAndSwitchDeleteInstance) \
  X(nodeCCOverrideDeleteInstance)

#define KR_PENDING_HANDLE_MESSAGES_FNS(X) \
  X(nodeRetargetUpdateOffsetsAndScaleMessageHandler) \
  X(nodeScaleCharacterMessageHandler) \
  X(nodeCCOverrideHandleMessages)
