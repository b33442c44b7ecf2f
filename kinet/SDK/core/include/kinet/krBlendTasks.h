#pragma once
// Blend tasks: the blend kernels over the transform buffers and trajectory deltas of a task's
// parameters. Parameter 0 is the output; the inputs follow: Blend2 and FeatherBlend2 source 0,
// source 1, weights (FeatherBlend2: then the channel alphas); Blend2x2 sources 0 to 3, weights;
// TriangleBlend sources 0 to 2, weights; BlendAll sources in parameters 1 to N, weights last.
//
// Weights are the transform list of a blend-weights attribute, or a float array (BlendAll); a
// weight past the list's count reads 0. Channel alphas are a float array with one alpha per rig
// channel; the trajectory channel is channel 0, and an empty array gives it alpha 1.
//
// Intermediate buffers (Blend2x2, TriangleBlend, BlendAll) come from the dispatcher's temporary
// allocator, the network's frame memory; without it the task writes no output.
#include "kinet/krTask.h"

namespace KR {

#define KR_BLEND_TASKS(X)                                                \
  X(TaskBlend2TransformBuffsAddAttAddPos)                                \
  X(TaskBlend2TransformBuffsAddAttInterpPos)                             \
  X(TaskBlend2TransformBuffsInterpAttAddPos)                             \
  X(TaskBlend2TransformBuffsInterpAttInterpPos)                          \
  X(TaskBlend2TransformBuffsSubtractAttSubtractPos)                      \
  X(TaskBlend2x2TransformBuffsInterpAttInterpPos)                        \
  X(TaskBlend2x2TrajectoryDeltaTransformsInterpAttInterpPos)             \
  X(TaskBlend2x2TrajectoryDeltaTransformsInterpAttSlerpPos)              \
  X(TaskBlend2x2TrajectoryDeltaAndTransformsInterpTraj)                  \
  X(TaskBlend2x2TrajectoryDeltaAndTransformsSlerpTraj)                   \
  X(TaskTriangleBlendTransformBuffsInterpAttInterpPos)                   \
  X(TaskTriangleBlendTrajectoryDeltaTransformsInterpAttInterpPos)        \
  X(TaskTriangleBlendTrajectoryDeltaTransformsInterpAttSlerpPos)         \
  X(TaskTriangleBlendTrajectoryDeltaAndTransformsInterpTraj)             \
  X(TaskTriangleBlendTrajectoryDeltaAndTransformsSlerpTraj)              \
  X(TaskBlendAllTransformBuffsInterpAttInterpPos)                        \
  X(TaskBlendAllTrajectoryDeltaTransformsInterpAttInterpPos)             \
  X(TaskBlendAllTrajectoryDeltaTransformsInterpAttSlerpPos)              \
  X(TaskBlendAllTrajectoryDeltaAndTransformsSlerpTraj)                   \
  X(TaskBlendAllTrajectoryDeltaAndTransformsInterpTraj)                  \
  X(TaskFeatherBlend2TransformBuffsAddAttAddPos)                         \
  X(TaskFeatherBlend2TransformBuffsAddAttInterpPos)                      \
  X(TaskFeatherBlend2TransformBuffsInterpAttAddPos)                      \
  X(TaskFeatherBlend2TransformBuffsInterpAttInterpPos)                   \
  X(TaskBlend2TrajectoryDeltaTransformsAddAttAddPos)                     \
  X(TaskBlend2TrajectoryDeltaTransformsAddAttInterpPos)                  \
  X(TaskBlend2TrajectoryDeltaTransformsAddAttSlerpPos)                   \
  X(TaskBlend2TrajectoryDeltaTransformsInterpAttAddPos)                  \
  X(TaskBlend2TrajectoryDeltaTransformsInterpAttInterpPos)               \
  X(TaskBlend2TrajectoryDeltaTransformsInterpAttSlerpPos)                \
  X(TaskBlend2TrajectoryDeltaTransformsSubtractAttSubtractPos)           \
  X(TaskBlend2TrajectoryDeltaTransformsSubtractAttSlerpPos)              \
  X(TaskBlend2TrajectoryAndTransformsAddAttAddPosSlerpTraj)              \
  X(TaskBlend2TrajectoryAndTransformsAddAttInterpPosSlerpTraj)           \
  X(TaskBlend2TrajectoryAndTransformsInterpAttAddPosSlerpTraj)           \
  X(TaskBlend2TrajectoryAndTransformsInterpAttInterpPosSlerpTraj)        \
  X(TaskBlend2TrajectoryAndTransformsSubtractAttSubtractPosSlerpTraj)    \
  X(TaskBlend2TrajectoryAndTransformsAddAttAddPosInterpTraj)             \
  X(TaskBlend2TrajectoryAndTransformsAddAttInterpPosInterpTraj)          \
  X(TaskBlend2TrajectoryAndTransformsInterpAttAddPosInterpTraj)          \
  X(TaskBlend2TrajectoryAndTransformsInterpAttInterpPosInterpTraj)       \
  X(TaskBlend2TrajectoryAndTransformsSubtractAttSubtractPosInterpTraj)   \
  X(TaskBlend2TransformsAddAttAddPosPassDestTraj)                        \
  X(TaskBlend2TransformsAddAttInterpPosPassDestTraj)                     \
  X(TaskBlend2TransformsInterpAttAddPosPassDestTraj)                     \
  X(TaskBlend2TransformsInterpAttInterpPosPassDestTraj)                  \
  X(TaskBlend2TransformsAddAttAddPosPassSourceTraj)                      \
  X(TaskBlend2TransformsAddAttInterpPosPassSourceTraj)                   \
  X(TaskBlend2TransformsInterpAttAddPosPassSourceTraj)                   \
  X(TaskBlend2TransformsInterpAttInterpPosPassSourceTraj)                \
  X(TaskFeatherBlend2TrajectoryDeltaTransformsAddAttAddPos)              \
  X(TaskFeatherBlend2TrajectoryDeltaTransformsAddAttInterpPos)           \
  X(TaskFeatherBlend2TrajectoryDeltaTransformsAddAttSlerpPos)            \
  X(TaskFeatherBlend2TrajectoryDeltaTransformsInterpAttAddPos)           \
  X(TaskFeatherBlend2TrajectoryDeltaTransformsInterpAttInterpPos)        \
  X(TaskFeatherBlend2TrajectoryDeltaTransformsInterpAttSlerpPos)         \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttAddPosSlerpTraj)  \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttInterpPosSlerpTraj) \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttAddPosSlerpTraj) \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttInterpPosSlerpTraj) \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttAddPosInterpTraj)  \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsAddAttInterpPosInterpTraj) \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttAddPosInterpTraj) \
  X(TaskFeatherBlend2TrajectoryDeltaAndTransformsInterpAttInterpPosInterpTraj)

#define KR_DECLARE_BLEND_TASK(name) void name(TaskParameters* p);
KR_BLEND_TASKS(KR_DECLARE_BLEND_TASK)
#undef KR_DECLARE_BLEND_TASK

}  // namespace KR
