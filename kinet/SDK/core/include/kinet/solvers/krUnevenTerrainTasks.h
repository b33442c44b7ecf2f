#pragma once
// The tasks of the uneven-terrain nodes, registered under their IDs by the task table: the pose
// measurement (82), the ground probes below the feet (83) and the leg IK with the pelvis move
// and the smoothing (84, also under 85, 88 and 89) of the basic node; the predictive node's
// measurement with the footstep prediction (86) and its probes below the feet and below the
// predicted footfalls, fitted to the ground ahead (87), before the same leg IK (88). Parameter
// slots below; the nodes' queuing functions (krUnevenTerrainNodes.cpp) bind them in this order.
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
// 86 TaskPredictiveUnevenTerrainIKSetup: slots 0 to 6 as 82.
struct PredictiveSetup {
  enum : u32 {
    Def,
    Chain,
    ControllerUpdated,
    CharacterProperties,
    Rig,
    Pose,
    Out,
    TimePos,
    SyncTrack,
    DurationTracks,
    UpdateTime,
    PredictionState,
    PredictionDef,
    Enabled,
    Delta,
    Count
  };
};
// 87 TaskPredictiveUnevenTerrainFootLiftingTarget
struct PredictiveLifting {
  enum : u32 {
    Def,
    Chain,
    PredictionDef,
    IKSetup,
    ControllerUpdated,
    PredictionState,
    Out,
    LiftingState,
    PreviousIKState,
    Enabled,
    Count
  };
};
}  // namespace UnevenTerrainSlots

void TaskBasicUnevenTerrainIKSetup(TaskParameters* p);
void TaskBasicUnevenTerrainFootLiftingTarget(TaskParameters* p);
void TaskBasicUnevenTerrainTransforms(TaskParameters* p);
void TaskPredictiveUnevenTerrainIKSetup(TaskParameters* p);
void TaskPredictiveUnevenTerrainFootLiftingTarget(TaskParameters* p);

}  // namespace KR
