/*
 * Builds a 14-joint legged rig, a walk computed from formulas, its event tracks, and retarget
 * mappings for the rig. A time becomes a phase per leg, the phase an ankle position, and a
 * two-bone solve turns that and the pelvis height into joint rotations. The clip and
 * LeggedWalkJoint both take their pose from walkPose, so the second can give expected positions
 * for the first. Stance queries and event times rest on the same phase convention and must change
 * with it.
 */
#include "tools/assetkit/network/legged_rig_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace assetkit::network {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Q {
  double x = 0, y = 0, z = 0, w = 1;
};
Q aboutX(double a) { return {std::sin(0.5 * a), 0, 0, std::cos(0.5 * a)}; }
Q aboutZ(double a) { return {0, 0, std::sin(0.5 * a), std::cos(0.5 * a)}; }
Vec4 toVec(const Q& q) { return {f32(q.x), f32(q.y), f32(q.z), f32(q.w)}; }

const char* const kNames[kLeggedJoints] = {"root",  "pelvis", "hip_l",  "knee_l", "ankle_l", "toe_l", "hip_r",
                                           "knee_r", "ankle_r", "toe_r", "spine",  "chest",  "neck",  "head"};
// Indexed by the kLeg constants, in the same order as kNames. Parents come before their children,
// and the root's all-ones parent is what ends the climb in LeggedWalkJoint.
const u32 kParents[kLeggedJoints] = {0xFFFFFFFFu, 0, 1, 2, 3, 4, 1, 6, 7, 8, 1, 10, 11, 12};

// The walk's phase of leg `leg` at time t, in [0, 1): 0 is its touch-down.
double legPhase(const WalkDesc& w, u32 leg, double t) {
  double ph = t / w.cycleSeconds + (leg ? 0.5 : 0.0);
  // Taking off the floor also wraps negative times: a quarter cycle before 0 gives leg 0 phase
  // 0.75.
  ph -= std::floor(ph);
  return ph;
}

// The ankle in the character's frame: sliding back along the ground in stance, lifted forward
// on a smooth arc in swing.
WalkPoint ankleAt(const LeggedProportions& p, const WalkDesc& w, u32 leg, double t) {
  const double ph = legPhase(w, leg, t), b = w.stanceFraction, s = w.stride;
  const double x = leg ? -p.hipWidth : p.hipWidth;
  // Stance runs from half a stride ahead to half a stride behind, where swing takes over at u = 0,
  // so the path has no jump. With stride 0.8 and stance 0.6, phase 0.3 gives z = 0, and phase 0.8
  // gives u = 0.5, z = 0 at full step height. A stance fraction of 1 never reaches the division.
  if (ph < b) return {x, 0, 0.5 * s - s * ph / b};
  const double u = (ph - b) / (1 - b);
  const double ease = u * u * (3 - 2 * u);
  return {x, w.stepHeight * std::sin(kPi * u), -0.5 * s + s * ease};
}

// Crouched by `crouch`, and low enough that a stance foot at either end of the stride is within
// 0.97 of the leg even at the top of the bob.
double pelvisHeight(const LeggedProportions& p, const WalkDesc& w, double t) {
  const double reach = 0.97 * p.legLength(), half = 0.5 * w.stride;
  // The second bound is Pythagoras from hip to foot: leg length 1 and stride 0.6 allow a hip
  // height of about 0.922. The bob is subtracted because its top falls on each touch-down, when
  // the foot is farthest ahead. The inner max keeps the root real for strides too long for the
  // leg.
  const double base = std::min(double(p.pelvisHeight()) - w.crouch * p.legLength(),
                               p.hipDrop + std::sqrt(std::max(0.0, reach * reach - half * half)) - w.bob);
  return base + w.bob * std::cos(4 * kPi * t / w.cycleSeconds);
}

// The leg's world angles about x (from straight down towards +z) of the thigh and the shin that
// put the ankle at `ankle`, the knee bending forward.
void legAngles(const LeggedProportions& p, const WalkDesc& w, u32 leg, double t, double& thigh, double& shin) {
  const WalkPoint a = ankleAt(p, w, leg, t);
  const double hipY = pelvisHeight(p, w, t) - p.hipDrop;
  const double vy = a.y - hipY, vz = a.z;
  const double reach = (double(p.thigh) + p.shin) * 0.9999;
  // Kept just short of a straight leg, so the knee retains a slight bend even when the ankle is
  // out of reach.
  const double len = std::min(std::sqrt(vy * vy + vz * vz), reach);
  const double alpha = std::atan2(vz, -vy);
  // Law of cosines for the angle at the hip. Thigh and shin 0.5 with distance 0.8 give c = 0.8,
  // about 36.9 degrees; adding it to alpha puts the knee in front. The clamp covers an ankle too
  // close for the two bones to fold to.
  const double c = (double(p.thigh) * p.thigh + len * len - double(p.shin) * p.shin) / (2.0 * p.thigh * len);
  thigh = alpha + std::acos(std::clamp(c, -1.0, 1.0));
  const double ky = hipY - p.thigh * std::cos(thigh), kz = p.thigh * std::sin(thigh);
  shin = std::atan2(a.z - kz, -(a.y - ky));
}

// Local rotations of every joint at time t.
void walkPose(const LeggedProportions& p, const WalkDesc& w, double t, Q rot[kLeggedJoints], double& pelvisY) {
  for (u32 j = 0; j < kLeggedJoints; ++j) rot[j] = Q{};
  pelvisY = pelvisHeight(p, w, t);
  for (u32 leg = 0; leg < 2; ++leg) {
    double a1 = 0, a2 = 0;
    legAngles(p, w, leg, t, a1, a2);
    // A rotation about x by -a turns straight down (0, -1, 0) towards +z by a.
    rot[LegJoint(leg, 0)] = aboutX(-a1);
    // Rotations about one axis add, so each local angle is the wanted world angle less the
    // parent's: -a1 + (a1 - a2) = -a2 for the shin, then 0 for the foot. This needs the root and
    // pelvis to stay unrotated.
    rot[LegJoint(leg, 1)] = aboutX(a1 - a2);
    rot[LegJoint(leg, 2)] = aboutX(a2);  // the foot stays level
  }
  const double roll = w.sway * std::sin(2 * kPi * t / w.cycleSeconds);
  rot[kLegSpine] = aboutZ(0.6 * roll);
  rot[kLegChest] = aboutZ(0.4 * roll);
  // Undoes most of the spine's and chest's combined roll, leaving the head a fifth of it.
  rot[kLegNeck] = aboutZ(-0.8 * roll);
}

Q mul(const Q& a, const Q& b) {
  // Hamilton product: the result applies b first, then a.
  return {a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y, a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z,
          a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
WalkPoint rotate(const Q& q, const WalkPoint& v) {
  const Q p{v.x, v.y, v.z, 0};
  // The conjugate serves as the inverse, which holds for unit quaternions only.
  const Q r = mul(mul(q, p), Q{-q.x, -q.y, -q.z, q.w});
  return {r.x, r.y, r.z};
}

}  // namespace

// Offsets are in the parent's frame, so a joint carries the length of the bone above it: the knee
// lies one thigh below the hip.
Vec4 LeggedBindPosition(const LeggedProportions& p, u32 joint) {
  switch (joint) {
    case kLegPelvis: return {0, p.pelvisHeight(), 0, 0};
    case kLegHipL: return {p.hipWidth, -p.hipDrop, 0, 0};
    case kLegHipR: return {-p.hipWidth, -p.hipDrop, 0, 0};
    case kLegKneeL:
    case kLegKneeR: return {0, -p.thigh, 0, 0};
    case kLegAnkleL:
    case kLegAnkleR: return {0, -p.shin, 0, 0};
    case kLegToeL:
    case kLegToeR: return {0, 0, p.footLength, 0};
    case kLegSpine: return {0, p.spine, 0, 0};
    case kLegChest: return {0, p.chest, 0, 0};
    case kLegNeck: return {0, p.neck, 0, 0};
    case kLegHead: return {0, p.head, 0, 0};
    default: return {0, 0, 0, 0};
  }
}

RigDesc LeggedRig(const LeggedProportions& p) {
  RigDesc r;
  r.parents.assign(kParents, kParents + kLeggedJoints);
  r.boneNames.assign(kNames, kNames + kLeggedJoints);
  r.bindPose.numChannels = kLeggedJoints;
  for (u32 j = 0; j < kLeggedJoints; ++j) {
    r.bindPose.positions.push_back(LeggedBindPosition(p, j));
    r.bindPose.usedChannels.push_back(j);
  }
  r.bindPose.full = true;
  return r;
}

animation::ClipDesc LeggedWalkClip(const LeggedProportions& p, const WalkDesc& w) {
  animation::ClipDesc c;
  c.sampleFrequency = w.sampleFrequency;
  // One frame more than the intervals: a 1 s cycle at 30 Hz has 31 frames.
  c.numFrames = u32(std::lround(w.cycleSeconds * w.sampleFrequency)) + 1;
  c.channels.resize(kLeggedJoints - 1);
  for (u32 f = 0; f < c.numFrames; ++f) {
    // The last frame is the first one again, so the loop closes exactly.
    const double t = f + 1 == c.numFrames ? 0.0 : f / double(w.sampleFrequency);
    Q rot[kLeggedJoints];
    double pelvisY = 0;
    walkPose(p, w, t, rot, pelvisY);
    for (u32 j = 1; j < kLeggedJoints; ++j) {
      Vec4 pos = LeggedBindPosition(p, j);
      if (j == kLegPelvis) pos.y = f32(pelvisY);
      const Vec4 q = toVec(rot[j]);
      // Channel j - 1 belongs to joint j; the root has no channel, so the clip walks in place.
      c.channels[j - 1].positions.push_back({pos.x, pos.y, pos.z, 0});
      c.channels[j - 1].orientations.push_back({q.x, q.y, q.z, q.w});
    }
  }
  return c;
}

WalkPoint LeggedWalkJoint(const LeggedProportions& p, const WalkDesc& w, u32 joint, double t) {
  Q rot[kLeggedJoints];
  double pelvisY = 0;
  walkPose(p, w, t, rot, pelvisY);
  // Down the parent chain from the joint to the root, then back up.
  u32 chain[kLeggedJoints];
  u32 n = 0;
  // A joint index outside the rig leaves the chain empty and gives the origin.
  for (u32 j = joint; j < kLeggedJoints; j = kParents[j]) chain[n++] = j;
  WalkPoint pos{0, 0, 0};
  Q q{};
  for (u32 i = n; i-- > 0;) {
    const u32 j = chain[i];
    const Vec4 l = LeggedBindPosition(p, j);
    // The offset is turned by the parents' rotation alone; the joint's own is multiplied in
    // afterwards, since it moves only its children. The pelvis takes the walk's height here, as in
    // the clip.
    const WalkPoint r = rotate(q, {l.x, j == kLegPelvis ? pelvisY : double(l.y), l.z});
    pos = {pos.x + r.x, pos.y + r.y, pos.z + r.z};
    q = mul(q, rot[j]);
  }
  return pos;
}

bool LeggedWalkStance(const WalkDesc& w, u32 leg, double t) { return legPhase(w, leg, t) < w.stanceFraction; }

WalkTracks LeggedWalkTracks(const WalkDesc& w, u32 firstFootstepUserData) {
  WalkTracks t;
  t.sync.name = "steps";
  t.sync.userData = 1;
  t.sync.runtimeID = 1;
  // The steps at 0 and 0.5 are the touch-downs of leg 0 and leg 1 in legPhase.
  t.sync.events = {{0.0f, 0.0f, 1}, {0.5f, 0.0f, 2}};
  for (u32 leg = 0; leg < 2; ++leg) {
    EventTrackDesc& f = t.footsteps[leg];
    f.name = leg ? "footsteps_r" : "footsteps_l";
    f.userData = firstFootstepUserData + leg;
    f.runtimeID = 2 + leg;
    // The event lasts as long as the stance, so a right foot with stance 0.6 runs from 0.5 to 1.1,
    // past the cycle's end.
    f.events = {{leg ? 0.5f : 0.0f, w.stanceFraction, 1 + leg}};
  }
  return t;
}

RetargetMappingDesc LeggedRetargetMapping(const LeggedProportions& p, f32 neckRotationRatio) {
  RetargetMappingDesc d;
  d.rigScale = p.pelvisHeight();
  d.joints.resize(kLeggedJoints);
  for (u32 j = 0; j < kLeggedJoints; ++j) {
    RetargetJointDesc& r = d.joints[j];
    r.retargetIndex = i32(j);
    // The pelvis is the only joint whose position the walk clip animates; the others repeat their
    // bind offsets.
    r.keepBindPosition = j != kLegRoot && j != kLegPelvis;
    if (j == kLegNeck) r.rotationWeight = neckRotationRatio;
  }
  return d;
}

// Works on a copy and spoils one property per kind. The mapping passed in needs at least three
// joints, as entries 1 and 2 are written directly.
RetargetMappingDesc HostileRetargetMapping(RetargetMappingDesc d, HostileMapping kind) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  switch (kind) {
    case HostileMapping::kOneJointShort: d.joints.pop_back(); break;
    case HostileMapping::kIndexPastEntries: d.joints.back().retargetIndex = i32(d.joints.size()) + 5; break;
    case HostileMapping::kZeroScale: d.rigScale = 0; break;
    case HostileMapping::kNegativeScale: d.rigScale = -d.rigScale; break;
    case HostileMapping::kNaNScale: d.rigScale = nan; break;
    case HostileMapping::kNaNOffset: d.joints[1].offsetPosition.y = nan; break;
    case HostileMapping::kInfiniteWeight: d.joints[2].rotationWeight = std::numeric_limits<f32>::infinity(); break;
  }
  return d;
}

}  // namespace assetkit::network
