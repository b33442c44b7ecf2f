#pragma once
// The tasks of the basic uneven-terrain node, registered under their IDs by the task table: the
// pose measurement (82), the ground probes below the feet (83) and the leg IK with the pelvis
// move and the smoothing (84, also under 85, 88 and 89). Parameter slots below; the node's
// queuing functions (krUnevenTerrainNodes.cpp) bind them in this order.
#include "kinet/krTask.h"

namespace KR {

namespace UnevenTerrainSlots {
// 82 TaskBasicUnevenTerrainIKSetup
struct Setup {
  enum : u32 { Def, Chain, ControllerUpdated, CharacterProperties, Rig, Pose, Out, Delta, Count };
};
// 83 TaskBasicUnevenTerrainFootLiftingTarget
struct Lifting {
  enum : u32 { Def, Chain, IKSetup, ControllerUpdated, Out, Count };
};
// 84 TaskBasicUnevenTerrainTransforms
struct Transforms {
  enum : u32 {
    UpdateTime,
    In,
    Out,
    Rig,
    ControllerUpdated,
    Def,
    Chain,
    IKSetup,
    Lifting,
    State,
    PelvisWeight,
    Weight,
    Count
  };
};
}  // namespace UnevenTerrainSlots

void TaskBasicUnevenTerrainIKSetup(TaskParameters* p);
void TaskBasicUnevenTerrainFootLiftingTarget(TaskParameters* p);
void TaskBasicUnevenTerrainTransforms(TaskParameters* p);

}  // namespace KR
