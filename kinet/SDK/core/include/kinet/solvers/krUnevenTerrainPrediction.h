#pragma once
// Footstep prediction of the predictive uneven-terrain node: the timing of a foot's steps from
// its footstep duration events on the sync event track, and the motion model that extrapolates
// the character's recent root motion along an arc about up.
//
// Step timing. A footstep track's duration events mark the spans in which that foot is on the
// ground (a contact). A sync event stands for its middle: it is covered when a footstep event
// covers that position, and it is passed when the playback position crosses it. From the present
// position the search walks forward over the sync events, each visited once, for the first one
// ahead that a footstep event covers (the next contact), then backward from the one before it
// for a different contact (the previous one; the next contact itself, one cycle earlier, when
// there is none). The seven step times are seconds from now:
//   0 the previous contact's sync event, 1 its end (lift-off), 2 mid-swing, 3 the next contact's
//   start (touch-down), 4 its sync event, 5 the present as a fraction of [t0, t4], 6 mid-swing
//   as such a fraction.
// A track without events, of no duration, without a covered sync event, or whose step spans
// less than 1e-6 s leaves the steps unknown.
#include "kinet/krDurationEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/solvers/krUnevenTerrainState.h"

namespace KR {

struct UnevenTerrainStepTiming {
  u32 previousStepEvent, nextStepEvent;
  f32 stepTimes[7];
  u32 stepPhase;  // 0 before lift-off, 1 lifting, 2 lowering, 3 after touch-down
};

// The footstep track of a set whose user data equals `trackId`, or null.
const DurationEventTrack* unevenTerrainFootstepTrack(const DurationEventTrackSet* set, u32 trackId);

// Steps of a foot at real event position `eventPos` (index + fraction) on `track`. False, with
// `out` untouched, when the steps are unknown.
bool unevenTerrainStepTiming(const SyncEventTrack& track, const DurationEventTrack& footsteps, f32 eventPos,
                             UnevenTerrainStepTiming& out);

// The root's motion averaged over the history, extrapolated from a present root transform: a
// straight line, or a circle about up when the averaged turn per step is large enough.
class UnevenTerrainMotionModel {
 public:
  // `up` is the world up direction; an empty history gives a root that stays where it is.
  void build(const UnevenTerrainSampleHistory& history, const UnevenTerrainVector& up);
  // The root `t` seconds from now: position and rotation (x, y, z, w) from the present ones.
  void predict(const UnevenTerrainVector& position, const UnevenTerrainQuat& rotation, f32 t,
               UnevenTerrainVector& outPosition, UnevenTerrainQuat& outRotation) const;
  bool turning() const { return m_turning; }

 private:
  f32 m_up[3] = {0, 1, 0};
  f32 m_velocity[3] = {0, 0, 0};  // linear, world
  f32 m_yawRate = 0;              // radians per second about up
  bool m_turning = false;
};

}  // namespace KR
