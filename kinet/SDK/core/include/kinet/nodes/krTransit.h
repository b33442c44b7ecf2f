#pragma once
// Transit nodes: a running transition between two states of a state machine, blending its source
// (child 0) into its destination (child 1), and the dead blend that replaces a source driven by
// physics with its extrapolated last pose. The tasks the queuing functions put on the queue and
// their parameter slots; the dead-blend state and the transform-rate helpers the nodes call.
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krRegistrations.h"
#include "kinet/krTask.h"
#include "kinet/nodes/krTransitDef.h"

namespace KR {

class TransformBuffer;
class AnimRigDef;

// Dead-blend state (ATTRIB_TYPE_DEAD_BLEND_STATE, 63; 32 bytes, alignment 16), kept in the transit
// node's bin under ATTRIB_SEMANTIC_DEAD_BLEND_STATE, valid for every frame.
struct AttribDataDeadBlendState : AttribData {
  u32 m_blendMode;          // 0 interpolate both, 1 interpolated attitude and additive position,
                            // 2 additive attitude and interpolated position, 3 additive both
  f32 m_duration;
  u8 m_destinationPhysical;  // flag byte 0
  u8 m_deadBlending;         // flag byte 1: the source is physical; its rates are seeded once
  u16 m_slerpTrajectoryPosition;
  AnimSetIndex m_cachedAnimSet;  // the anim set whose rig the cached pose and rates are in
  u16 m_pad;
  static AttribDataHandle create(KNP::MemoryAllocator* allocator, u16 refCount);
};
static_assert(sizeof(AttribDataDeadBlendState) == 32);

AttribDataDeadBlendState* findDeadBlendStateAttrib(const Network* net, NodeID node);
bool getDeadBlendStateFlag0(const Network* net, NodeID node);
bool getDeadBlendStateFlag1(const Network* net, NodeID node);
bool getDeadBlendStateAnyFlag(const Network* net, NodeID node);
// The node, or the first of its active children in order, whose output is not physical; 0xFFFF.
NodeID findNonPhysicalOutputNode(const Network* net, NodeID node);
// 2 without such a node; 1 when its node-specific definition is no physics set-up; else the
// set-up's mode word.
u32 getNonPhysicalOutputNodeMode(const Network* net, NodeID node);
// Seed the rates of a dead blend that starts: 0 without a dead-blend state, else 1.
u32 initDeadBlendTransformRates(NodeID node, Network* net);
u32 initDeadBlendTrajectoryBufferRates(NodeID node, Network* net);
// A cached dead-blend pose of another anim set than `animSet` is carried over to that anim set's
// rig through the rigs' channel maps, with its rates; false when nothing was cached or memory ran
// out (the old cache is kept then).
bool remapDeadBlendCache(Network* net, NodeID node, AnimSetIndex animSet);

// The transform rates of two successive poses: every rate cleared; with `enabled` and dt above
// 0 each channel from 1 used in both poses gets the angular rate (2 / dt) x the rotation vector
// of q(f-1) x conj(q(f-2)) (sign made positive first) and linear rate 0. The rates' used flags
// are all set, and `state` receives a copy of the f-1 pose.
void computeTransformRates(TransformBuffer* rates, TransformBuffer* state, bool enabled, f32 dt, u32 numChannels,
                           const TransformBuffer* previous, const TransformBuffer* beforePrevious);

// One dead-blend step of dt: position += dt x linear rate; q += (dt / 2) (w q) with w the angular
// rate as a pure quaternion, normalised (identity below a squared length of 1.1920929e-7).
void deadBlendIntegrate(TransformBuffer* state, const TransformBuffer* rates, f32 dt);

// The start position of a transition's destination (start modes 0 to 5), as a fraction or an
// absolute time. `sourcePos` (index plus fraction) and `destTrack` may be null; the warnings go
// to the debug print with the transit node's ID. With `deadBlend` positions at or past the
// track's event count become -0.00001 (modes 1, 2, 4) and mode 2 counts from the track's start.
struct TransitStart {
  f32 value;
  bool isFraction;
};
class SyncEventTrack;
TransitStart transitDestinationStart(const AttribDataTransitDef* def, const f32* sourcePos,
                                     const SyncEventTrack* destTrack, const f32* startCP, NodeID transitNode,
                                     bool deadBlend);

// Parameter slots of the transit tasks, shared by the queuing functions and the tasks.
namespace TaskSlots {
// 174 TaskTransitUpdateTimePos; without a start control parameter the last slot is absent.
struct TransitTimePos {
  enum : u32 { ParentUpdateTime, Def, PreviousClock, PreviousReversed, SourceSyncEventPos, DestSyncTrack,
               SourceUpdateTime, DestUpdateTime, Clock, Weights, Complete, Reversed, StartCP, Count };
};
// 175 TaskTransitDeadBlendUpdateTimePos.
struct TransitDeadBlendTimePos {
  enum : u32 { ParentUpdateTime, Def, PreviousClock, SourceSyncEventPos, DestSyncTrack, DestUpdateTime, Clock,
               Weights, Complete, StartCP, Count };
};
// 177 TaskTransitSyncEventsUpdateTimeViaTimePos and 176 ...ViaSyncEventPos: the parent's update
// (time or sync-event position), the definition, the previous clock and reversed flag, the
// destination's track, the children's sync-event updates, the clock, weights and the
// transition state (complete and reversed flags).
struct TransitSyncEventsTimePos {
  enum : u32 { ParentUpdate, Def, PreviousClock, PreviousState, DestSyncTrack, SourceUpdate, DestUpdate, Clock,
               Weights, State, Count };
};
// 178 TaskTransitSyncEventsBlendSyncEventTracks; 179 passes slot A through.
struct TransitTracks {
  enum : u32 { Out, A, B, Weights, Count };
};
struct TransitTrackPass {
  enum : u32 { Out, A, Count };
};
// 182 TaskAnimDeadBlendTransformBuffs and 183 ...TrajectoryDeltaAndTransformBuffs. The clock is the
// transition's own this frame: its delta is the step the cached pose is carried on by.
struct DeadBlendTransforms {
  enum : u32 { Out, State, Rates, Dest, Weights, DeadBlendState, Clock, Count };
};
// 184 TaskDeadBlendTrajectory.
struct DeadBlendTrajectory {
  enum : u32 { Out, Rates, Dest, Weights, DeadBlendState, Clock, Count };
};
}  // namespace TaskSlots

void TaskTransitUpdateTimePos(TaskParameters* p);
void TaskTransitDeadBlendUpdateTimePos(TaskParameters* p);
void TaskTransitSyncEventsUpdateTimeViaSyncEventPos(TaskParameters* p);
void TaskTransitSyncEventsUpdateTimeViaTimePos(TaskParameters* p);
void TaskTransitSyncEventsBlendSyncEventTracks(TaskParameters* p);
void TaskTransitSyncEventsPassThroughSyncEventTrack(TaskParameters* p);
void TaskAnimDeadBlendTransformBuffs(TaskParameters* p);
void TaskAnimDeadBlendTrajectoryDeltaAndTransformBuffs(TaskParameters* p);
void TaskDeadBlendTrajectory(TaskParameters* p);

}  // namespace KR
