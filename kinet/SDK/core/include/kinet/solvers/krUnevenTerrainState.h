#pragma once
// The uneven-terrain runtime records (types 70, 71, 72, 74, 75), laid out for a leg count: the
// fixed fields, then one pointer per leg (8-aligned), then the leg records (16-aligned), all in
// one block. They are created in a task parameter's memory (initInResource) and relocated by
// recomputing the pointers from that layout. The tasks create them with two legs.
#include "kinet/solvers/krUnevenTerrainDefs.h"

namespace KR {

// Three rotation rows and a translation row (the runtime's Matrix34).
struct UnevenTerrainTransform {
  UnevenTerrainVector rows[4];
};
struct UnevenTerrainQuat {
  f32 x, y, z, w;
};

// The input pose of one leg: hip parent, hip, knee and ankle in world space and the foot's
// contact point (in the ankle's frame, and dropped onto the animation's ground plane).
struct UnevenTerrainLegPose {
  UnevenTerrainTransform hipParentWorld, hipWorld, kneeWorld, ankleWorld;
  UnevenTerrainVector footContactLocal;
  UnevenTerrainVector footGroundPoint;
  f32 footHeight;
  u32 pad[3];
};
static_assert(sizeof(UnevenTerrainLegPose) == 304);

// A record of `Leg` legs after the fixed part `Self`: pointer array, then the legs.
template <typename Self, typename Leg, u16 Type>
struct UnevenTerrainLegRecord : AttribData {
  static constexpr u64 kFixedSize = sizeof(Self);
  static constexpr u64 arrayOffset() { return (kFixedSize + 7) / 8 * 8; }
  static constexpr u64 legsOffset(u32 n) { return (arrayOffset() + 8 * u64(n) + 15) / 16 * 16; }
  static constexpr AttribMemoryRequirements getMemoryRequirements(u32 n) {
    return {(legsOffset(n) + sizeof(Leg) * u64(n) + 15) / 16 * 16, 16};
  }
  // The record with `numLimbs` legs, zeroed apart from what each type's creator sets; its
  // allocator field is left as the caller's memory had it.
  static AttribDataHandle initInResource(MemoryResource& r, u32 numLimbs);
  // `attr` is the copied record, `location` its address from now on.
  static void relocate(AttribData* attr, void* location);

  Leg* limb(u32 i) const { return limbArray()[i]; }
  Leg** limbArray() const {
    return reinterpret_cast<Leg**>(reinterpret_cast<uintptr_t>(this) + arrayOffset());
  }
  u32 numLimbs() const { return static_cast<const Self*>(this)->m_numLimbs; }
};

struct UnevenTerrainLiftingLeg {
  UnevenTerrainVector groundProbePoint;  // zero when nothing was found
  UnevenTerrainVector targetPosition;
  UnevenTerrainVector targetNormal;      // world up when nothing was found
  u8 groundFound;
  u8 footPlanted;  // predictive only: on the ground (step phase 0 or 3)
  u8 pad[14];
};
static_assert(sizeof(UnevenTerrainLiftingLeg) == 64);

struct UnevenTerrainStateLeg {
  UnevenTerrainLegPose last;  // last frame's leg transforms and foot data
  UnevenTerrainVector footTargetPosition, footTargetVelocity;
  UnevenTerrainQuat footOrientation;
  UnevenTerrainVector footAngularVelocity;
  UnevenTerrainVector lastFootTargetCharacter;
  UnevenTerrainVector footVelocityCharacter;
};
static_assert(sizeof(UnevenTerrainStateLeg) == 400);

struct UnevenTerrainProbeLeg {
  UnevenTerrainVector footProbePoint, midStepProbePoint, footfallProbePoint;
  UnevenTerrainVector footProbeNormal, midStepProbeNormal, footfallProbeNormal;
  u8 footProbeValid, midStepProbeFound, footfallProbeFound, midStepProbeValid, footfallProbeValid;
  u8 footNormalUsable, midStepNormalUsable, footfallNormalUsable;
  u32 probePredicted;  // 0: probe the foot next, 1: a predicted point; created all ones
  u32 probeFootfall;   // 1: mid-step next, 0: footfall next
};
static_assert(sizeof(UnevenTerrainProbeLeg) == 112);

// The foot's predicted path over one step, as a cubic per axis in the step fraction u (0 at
// the last contact's sync event, 1 at the next one): the foot's ground point in the root's axes,
// moving from where it is now (fraction `from`) to where it landed at the last crossing of its
// step event, which it reaches by mid-swing (fraction `to`) and keeps up to the next contact.
struct UnevenTerrainPredictionCurve {
  f32 coefficients[3][4];  // per axis: a + b s + c s^2 + d s^3, s = (u - from) / (to - from)
  UnevenTerrainVector landing;  // the ground point at the last crossing, in the root's axes
  UnevenTerrainVector up;       // the up direction the curve was set up with
  f32 from, to;
  u32 numLandings;  // crossings seen since the record was initialised
  u8 valid;
  u8 pad[3];
  // The point at step fraction u: the start point before `from`, the landing from `to` on.
  UnevenTerrainVector evaluate(f32 u) const;
};
static_assert(sizeof(UnevenTerrainPredictionCurve) <= 328);

// The per-leg prediction record: the curve and its evaluation state; `index` is all ones while
// no landing is known (invalid), else the number of the last landing.
struct UnevenTerrainPredictionRecord {
  u32 index;
  UnevenTerrainPredictionCurve curve;
  u8 pad[328 - sizeof(UnevenTerrainPredictionCurve)];
  // Set up from the up direction, whether the step event was crossed this frame (the foot is on
  // the ground at its contact's sync event: `footPoint` becomes the landing), the mid-swing
  // fraction d6, the present fraction d5 and the foot's ground point in the root's axes. The
  // curve is valid once a landing is known and the fractions are finite.
  void init(const UnevenTerrainVector& up, bool stepCrossed, f32 midSwing, f32 now, const UnevenTerrainVector& footPoint);
  void invalidate();
  bool valid() const { return index != 0xFFFFFFFFu && curve.valid; }
};
static_assert(sizeof(UnevenTerrainPredictionRecord) == 332);

struct UnevenTerrainPredictionLeg {
  UnevenTerrainVector predictedRootAtFootfall, predictedRootAtMidStep;
  UnevenTerrainVector predictedFootfall, predictedMidStep;
  UnevenTerrainPredictionRecord record;
  u32 previousStepEvent, nextStepEvent, currentStepEvent;  // all ones when unknown
  u8 stepCrossed;
  u8 pad0[3];
  f32 stepTimes[7];
  u32 stepPhase;  // 0 before lift-off, 1 lifting, 2 lowering, 3 after touch-down; all ones: unknown
  u8 predictionValid;
  u8 curveValid;
  u8 pad1[2];
};
static_assert(sizeof(UnevenTerrainPredictionLeg) == 448);

// A ring of the character's last four motion samples.
struct UnevenTerrainMotionSample {
  UnevenTerrainVector linearVelocity, angularVelocity;
  f32 dt;
  u32 pad[3];
};
struct UnevenTerrainSampleHistory {
  static constexpr u32 kCapacity = 4;
  UnevenTerrainMotionSample samples[kCapacity];
  u32 numSamples;
  u32 firstSample;
  u32 pad[2];
  void push(const UnevenTerrainVector& linear, const UnevenTerrainVector& angular, f32 dt);
  void clear() { numSamples = firstSample = 0; }
  // The i-th oldest sample, i below numSamples.
  const UnevenTerrainMotionSample& at(u32 i) const { return samples[(firstSample + i) % kCapacity]; }
};

// Type 70.
struct AttribDataBasicUnevenTerrainIKSetup
    : UnevenTerrainLegRecord<AttribDataBasicUnevenTerrainIKSetup, UnevenTerrainLegPose,
                             ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP> {
  UnevenTerrainTransform m_worldRootTransform;
  UnevenTerrainTransform m_hipsParentWorldTransform;
  UnevenTerrainTransform m_hipsWorldTransform;
  UnevenTerrainQuat m_groundRotation;
  f32 m_averageLegLength;
  f32 m_averageHipHeight;
  u8 m_groundProbeEnabled;
  u8 m_pad[3];
  u32 m_numLimbs;
};

// Type 71.
struct AttribDataBasicUnevenTerrainFootLiftingTarget
    : UnevenTerrainLegRecord<AttribDataBasicUnevenTerrainFootLiftingTarget, UnevenTerrainLiftingLeg,
                             ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET> {
  u32 m_numLimbs;
};

// Type 72.
struct AttribDataBasicUnevenTerrainIKState
    : UnevenTerrainLegRecord<AttribDataBasicUnevenTerrainIKState, UnevenTerrainStateLeg,
                             ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE> {
  UnevenTerrainVector m_hipsPosition, m_hipsVelocity;
  UnevenTerrainVector m_hipsDrop, m_hipsDropVelocity, m_hipsDropTarget;
  u8 m_valid;  // 0 after creation: the first evaluation runs without smoothing
  u8 m_pad[3];
  u32 m_numLimbs;
};

// Type 74.
struct AttribDataPredictiveUnevenTerrainIKPredictionState
    : UnevenTerrainLegRecord<AttribDataPredictiveUnevenTerrainIKPredictionState, UnevenTerrainPredictionLeg,
                             ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE> {
  UnevenTerrainSampleHistory m_history;
  u16 m_valid;
  u16 m_pad;
  u32 m_numFramesValid;
  f32 m_eventPos;       // last frame's position on the sync event track (index + fraction)
  u8 m_positionSet;     // last frame's playback position was set, not advanced
  u8 m_pad1[3];
  u32 m_numLimbs;
  // Re-initialises one leg (step events and phase unknown, prediction invalid) / invalidates
  // everything.
  void initLeg(u32 leg);
  void reset();
};

// Type 75.
struct AttribDataPredictiveUnevenTerrainFootLiftingState
    : UnevenTerrainLegRecord<AttribDataPredictiveUnevenTerrainFootLiftingState, UnevenTerrainProbeLeg,
                             ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE> {
  UnevenTerrainVector m_groundSide, m_groundUp, m_groundForward, m_groundOrigin;
  u8 m_groundFrameValid;
  u8 m_pad[3];
  u32 m_numLimbs;
  // Clears the probe flags of every leg / of one leg.
  void resetLegs();
  void resetLeg(u32 leg);
};

// By type: the memory of a record of `numLimbs` legs, and the record laid out in `r` with each
// type's starting values (74: step events unknown and predictions invalid; 75: the probe
// toggle all ones; 70: the ground rotation identity; everything else zero). A null handle
// for another type or too little memory.
AttribMemoryRequirements unevenTerrainMemoryRequirements(u16 type, u32 numLimbs);
AttribDataHandle unevenTerrainInitInResource(u16 type, MemoryResource& r, u32 numLimbs);

}  // namespace KR
