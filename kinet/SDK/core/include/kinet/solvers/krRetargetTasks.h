#pragma once
// The tasks of the retarget and scale-character nodes, registered under their IDs by the task
// table. Parameter slots are given with each node's queuing functions (krRetargetNodes.cpp,
// krScaleCharacterNode.cpp) and in the slot structs below.
#include "kinet/krTask.h"

namespace KR {

namespace RetargetSlots {
// 73 TaskRetargetTransforms
struct Transforms {
  enum : u32 { Input, Output, SourceRig, TargetRig, State, Count };
};
// 74 TaskRetargetTrajectoryDeltaTransform
struct Delta {
  enum : u32 { Input, Output, SourceRig, TargetRig, SourceMapping, TargetMapping, Scale, Count };
};
// 75 TaskRetargetTrajectoryDeltaAndTransforms
struct DeltaAndTransforms {
  enum : u32 { Input, Output, SourceRig, TargetRig, State, SourceMapping, TargetMapping, Scale, Count };
};
}  // namespace RetargetSlots

namespace ScaleCharacterSlots {
// 79 TaskScaleCharacterTransforms
struct Transforms {
  enum : u32 { Input, Output, State, Count };
};
// 80 TaskScaleCharacterDeltaTransform, 81 TaskScaleCharacterDeltaAndTransforms
struct Delta {
  enum : u32 { Input, Output, Rig, State, Count };
};
}  // namespace ScaleCharacterSlots

void TaskRetargetTransforms(TaskParameters* p);
void TaskRetargetTrajectoryDeltaTransform(TaskParameters* p);
void TaskRetargetTrajectoryDeltaAndTransforms(TaskParameters* p);
void TaskScaleCharacterTransforms(TaskParameters* p);
void TaskScaleCharacterDeltaTransform(TaskParameters* p);
void TaskScaleCharacterDeltaAndTransforms(TaskParameters* p);

}  // namespace KR
