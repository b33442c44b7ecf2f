#pragma once
// Legged characters for the retarget and terrain data: a two-legged rig of chosen proportions
// (y up, facing +z, the ankle joint at the sole so that a planted foot's ankle lies on the
// ground), a walk on the spot for it (each stance foot slides back along the ground at the
// walking speed, so a root moved forward at that speed leaves it planted), the walk's footstep
// tracks, the retarget mapping of such a rig and hostile variants of mappings.
//
// Joints: root, pelvis, then each leg hip, knee, ankle, toe (left at +x, then right), then spine,
// chest, neck, head.
#include <vector>

#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/retarget_builder.h"

namespace assetkit::network {

enum LeggedJoint : u32 {
  kLegRoot,
  kLegPelvis,
  kLegHipL,
  kLegKneeL,
  kLegAnkleL,
  kLegToeL,
  kLegHipR,
  kLegKneeR,
  kLegAnkleR,
  kLegToeR,
  kLegSpine,
  kLegChest,
  kLegNeck,
  kLegHead,
  kLeggedJoints
};
// The hip, knee, ankle and toe of leg 0 (left) or 1 (right).
inline u32 LegJoint(u32 leg, u32 k) { return (leg ? kLegHipR : kLegHipL) + k; }

struct LeggedProportions {
  f32 hipWidth = 0.09f;   // each hip's distance from the middle
  f32 hipDrop = 0.05f;    // hips below the pelvis
  f32 thigh = 0.42f, shin = 0.42f;
  f32 footLength = 0.14f;  // ankle to toe
  f32 spine = 0.12f, chest = 0.14f, neck = 0.16f, head = 0.12f;  // segment lengths upwards
  f32 legLength() const { return thigh + shin; }
  f32 pelvisHeight() const { return hipDrop + thigh + shin; }  // in the bind pose, feet on the ground
  f32 height() const { return pelvisHeight() + spine + chest + neck + head; }
};

// Straight legs, feet on the ground at y = 0, every channel used.
RigDesc LeggedRig(const LeggedProportions& p);
// The bind pose's local transform of a joint.
Vec4 LeggedBindPosition(const LeggedProportions& p, u32 joint);

struct WalkDesc {
  f32 cycleSeconds = 1.0f;
  f32 sampleFrequency = 30;
  f32 stride = 0.6f;          // how far a stance foot slides back: speed = stride / (stance time)
  f32 stanceFraction = 0.6f;  // of the cycle
  f32 stepHeight = 0.12f;     // the swing's highest lift
  f32 crouch = 0.06f;         // pelvis below its bind height, as a fraction of the leg (at least so
                              // far that the stride's ends are within 0.97 of the leg)
  f32 bob = 0.01f;            // pelvis rise and fall twice a cycle
  f32 sway = 0.05f;           // spine roll (radians) once a cycle
  f32 speed() const { return stride / (stanceFraction * cycleSeconds); }
};

// Leg 0 touches down at the cycle's start, leg 1 half a cycle later; the clip's last frame
// equals its first. Channel c holds joint c + 1 (the root is not animated).
animation::ClipDesc LeggedWalkClip(const LeggedProportions& p, const WalkDesc& w);
// Where the walk puts a joint in the character's frame at time t (seconds), in double, for
// checks: the same construction the clip samples.
struct WalkPoint {
  double x, y, z;
};
WalkPoint LeggedWalkJoint(const LeggedProportions& p, const WalkDesc& w, u32 joint, double t);
// Whether leg `leg` stands on the ground at time t.
bool LeggedWalkStance(const WalkDesc& w, u32 leg, double t);

// The walk's event tracks: a discrete sync track with each touch-down (user data 1 + leg), and
// per leg a duration track whose events span that foot's stance (track user data
// `firstFootstepUserData` + leg), in clip fractions.
struct WalkTracks {
  EventTrackDesc sync;
  EventTrackDesc footsteps[2];
};
WalkTracks LeggedWalkTracks(const WalkDesc& w, u32 firstFootstepUserData);

// The mapping of a legged rig: every joint its own entry, the rig's scale its pelvis height;
// every joint below the pelvis keeps its bind position (the target's proportions stay), the
// neck takes `neckRotationRatio` of the retargeted rotation over its bind rotation.
RetargetMappingDesc LeggedRetargetMapping(const LeggedProportions& p, f32 neckRotationRatio = 1.0f);

// Mappings the retarget data must refuse, each made from a good one: the stored check refuses
// the values that are not finite, the preparation the rest.
enum class HostileMapping {
  kOneJointShort,     // fewer records than the rig has joints
  kIndexPastEntries,  // a retarget index beyond the statistics' entries
  kZeroScale,
  kNegativeScale,
  kNaNScale,
  kNaNOffset,
  kInfiniteWeight,
};
RetargetMappingDesc HostileRetargetMapping(RetargetMappingDesc good, HostileMapping kind);

}  // namespace assetkit::network
