// Two-bone IK and lock foot: one limb of the child's pose solved with the two-bone solver in the
// frame of the limb root's parent and blended in by a weight. The lock foot pins the ankle in a
// frame that follows the accumulated trajectory while a footstep event lasts, and eases it back
// to the animation afterwards.
#include <cmath>

#include "kinet/solvers/krIKTaskSlots.h"
#include "kinet/solvers/krIKTasks.h"
#include "krIKTaskCommon.h"

namespace KR {

using namespace iktask;

namespace {

// Both tasks copy the input pose, bring their target into the frame of the limb root's parent, run
// TwoBoneIK::solve on the limb's local transforms and let blendLimb mix the solved rotations into
// the output. twoBoneIK keeps nothing between updates. lockFoot keeps a state attribute: it
// accumulates the trajectory, holds or moves a pinned ankle in that frame and stores the animated
// ankle last for the next update. pose.fill has to run on the limb before blendLimb, which reads
// the output channels without testing whether they are used. correctBall follows the blend because
// it measures the finished pose.
struct Limb {
  u32 root, mid, end;
};

// The limb ending at `end` (mid its parent, root the mid's parent); false outside the rig.
bool limbOf(const Pose& pose, i64 end, Limb& limb) {
  const i64 mid = pose.parent(end), root = pose.parent(mid);
  // pose.parent gives -1 for an index outside, so a missing mid also leaves the root outside and
  // needs no test of its own.
  if (!pose.inside(end) || !pose.inside(root)) return false;
  limb = {u32(root), u32(mid), u32(end)};
  return true;
}

void blendLimb(Pose& pose, const Limb& limb, const IKTransform* solved, f32 weight) {
  const u32 ids[3] = {limb.root, limb.mid, limb.end};
  for (u32 i = 0; i < 3; ++i) {
    Quat q = quat(*pose.out->getPosQuatChannelQuat(ids[i]));
    // Weight 0 keeps the rotation already in the output, weight 1 takes the solved one. Positions
    // are not touched, so bone lengths stay.
    q.fastSlerpShortest(solved[i].rot, weight);
    pose.setRotation(ids[i], q);
  }
}

void twoBoneIK(TaskParameters* p, bool merged) {
  const auto S = IKSlots::TwoBoneIK::of(merged);
  const char* name = merged ? "TaskTwoBoneIKTrajectoryDeltaAndTransforms" : "TaskTwoBoneIKTransforms";
  const TransformBuffer* in = bufferOf(p, S.in);
  if (!in) return;
  const AnimRigDef* rig = rigOf(p, S.rig);
  TransformBuffer* out = copyInputToOutput(p, S.out, in, rig);
  if (!out) return;
  auto* setup = defOf<AttribDataTwoBoneIKSetup>(p, S.setup, ATTRIB_TYPE_TWO_BONE_IK_SETUP);
  auto* chain = defOf<AttribDataTwoBoneIKChain>(p, S.chain, ATTRIB_TYPE_TWO_BONE_IK_CHAIN);
  Pose pose(out, rig);
  if (!setup || !chain || !pose.bind) return reportPassThrough(p, S.out, name, "no set-up, chain or rig");
  Limb limb;
  if (!limbOf(pose, chain->m_endJointIndex, limb)) return reportPassThrough(p, S.out, name, "a joint outside the rig");
  const bool relative = setup->m_targetRelativeToJoint != 0;
  if (relative && !pose.inside(chain->m_referenceJointIndex))
    return reportPassThrough(p, S.out, name, "the reference joint lies outside the rig");

  Quat orientation;
  if (!vector4CP(p, S.orientation, orientation)) orientation = setup->m_defaultTargetOrientation;
  orientation.normaliseOrIdentity();
  Vector3 position;
  const bool hasPosition = vector3CP(p, S.target, position);
  if (relative) {
    // The reference joint in character space: the input pose accumulated in the output's memory.
    TransformBuffer::accumulateToObjectSpace(out, in, rig);
    const u32 ref = chain->m_referenceJointIndex;
    const Vector3 refPos = vec(*out->getPosQuatChannelPos(ref));
    const Quat refRot = quat(*out->getPosQuatChannelQuat(ref)).normalisedOrIdentity();
    position = hasPosition ? refPos + rotate(refRot, position) : refPos;
    if (setup->m_targetOrientationFromJoint) orientation = refRot;
    // The output served as scratch for character-space transforms. pose.accumulate and pose.fill
    // below read it as local ones, so the input has to be copied back first.
    copyChannels(*out, *in);
  } else if (!hasPosition) {
    // No target: the limb keeps its pose; only the limb's channels are completed.
    pose.fill(limb.root), pose.fill(limb.mid), pose.fill(limb.end);
    out->calculateFullFlag();
    return;
  }
  f32 swivel;
  if (!floatCP(p, S.swivel, swivel)) swivel = isFinite(setup->m_defaultSwivelAngle) ? setup->m_defaultSwivelAngle : 0.0f;
  const f32 weight = weightCP(p, S.weight, setup->m_defaultBlendWeight);
  const f32 twist = weightCP(p, S.twist, setup->m_defaultTwistWeight);

  // A world position is world * delta * pose, so the two are undone in that order. With the
  // character at x = 10 and a delta of 1, both unrotated, a target at x = 12 becomes 2 and then 1.
  if (setup->m_targetInWorldSpace) {
    const IKTransform world = worldOf(characterPropertiesOf(p, S.characterProperties));
    position = inverseRotate(world.rot, position - world.pos);
    orientation = Quat::product(world.rot.conjugate(), orientation);
  }
  if (setup->m_targetInWorldSpace || setup->m_targetBeforeTrajectoryDelta) {
    const IKTransform delta = merged ? channel0Of(in) : deltaOf(p, S.delta);
    position = inverseRotate(delta.rot, position - delta.pos);
    orientation = Quat::product(delta.rot.conjugate(), orientation);
  }

  // The walk stops before joint 0, so this frame does not contain the trajectory held there.
  const IKTransform frame = pose.accumulate(pose.parent(limb.root), 1);
  IKTransform j[4] = {pose.fill(limb.root), pose.fill(limb.mid), pose.fill(limb.end), IKTransform::identity()};
  TwoBoneIKParams params = TwoBoneIKParams::defaults(chain->m_hingeAxis);
  params.poleReferenceAxis = chain->m_hingeAxis;
  params.poleDirection = chain->m_referenceAxisInCharacterSpace
                             ? inverseRotate(frame.rot, chain->m_midJointReferenceAxis)
                             : chain->m_midJointReferenceAxis;
  params.usePoleDirection = true;
  params.endOrientationWeight =
      setup->m_keepEndJointOrientation || setup->m_updateEndJointOrientation ? 1.0f : 0.0f;
  params.twistWeight = twist;
  params.swivelAngle = swivel;
  params.maxReachFraction = 0.99999f;
  params.preventHingeFlip = true;
  IKTransform target{inverseRotate(frame.rot, position - frame.pos), Quat::product(frame.rot.conjugate(), orientation)};
  // The end joint's present orientation, root * mid * end, becomes the target, so bending the limb
  // does not tilt it.
  if (setup->m_keepEndJointOrientation)
    target.rot = Quat::product(Quat::product(j[0].rot, j[1].rot), j[2].rot).normalisedOrIdentity();
  TwoBoneIK::solve(params, j, target);
  blendLimb(pose, limb, j, weight);
  out->calculateFullFlag();
}

// --- lock foot ---

constexpr f32 kEaseTable[6] = {0.0f, 0.632f, 0.86466f, 0.9502f, 0.98168f, 0.99326f};

f32 heightOf(const Vector3& v, u32 axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
void setHeight(Vector3& v, u32 axis, f32 h) { (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = h; }
Vector3 upOf(u32 axis) { return {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f, 0}; }

// The ball-joint correction: when the second joint (the toe) lies more than the threshold below
// the ground height after the solve, the ball joint turns about the chain's direction (in the
// ball joint's frame) until the toe is on the ground, or as near as that axis allows. So the
// ball of a planted foot stays on the ground.
void correctBall(Pose& pose, const AttribDataLockFootChain& chain, const IKTransform& trajectory, u32 up) {
  const u32 ball = chain.m_ballIndex, second = chain.m_secondIndex;
  if (!pose.inside(ball) || !pose.inside(second) || ball == second) return;
  const IKTransform ballWorld = trajectory.compose(pose.accumulate(ball, 1));
  const IKTransform secondWorld = trajectory.compose(pose.accumulate(second, 1));
  const f32 ground = chain.m_groundHeight;
  if (!(ground - heightOf(secondWorld.pos, up) > chain.m_ballThreshold)) return;
  Vector3 axis{chain.m_ballDirection[0], chain.m_ballDirection[1], chain.m_ballDirection[2], 0};
  if (!(axis.dot(axis) > 1e-12f)) return;
  axis = rotate(ballWorld.rot, axis.normalisedOrDefault());
  // Heights of the toe as it turns by phi about the axis: along + A cos(phi) + B sin(phi).
  const Vector3 v = secondWorld.pos - ballWorld.pos;
  const Vector3 along = axis * axis.dot(v), across = v - along, side = axis.cross(across);
  // The toe's height is the share along the axis plus R * cos(phi - base). With R near zero no
  // turn changes the height, hence the return.
  const f32 A = heightOf(across, up), B = heightOf(side, up);
  const f32 R = std::sqrt(A * A + B * B);
  if (!(R > 1e-6f)) return;
  // c is the cosine that puts the toe on the ground; the clamp takes the nearest height when the
  // ground is out of reach. With a level axis, ground 0, the ball at 2, A = -4 and B = 0, c = -2 /
  // 4 = -0.5 and a turn of 60 degrees lifts the toe from -2 to 0.
  f32 c = (ground - heightOf(ballWorld.pos, up) - heightOf(along, up)) / R;
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  const f32 base = std::atan2(B, A), spread = std::acos(c);
  // Unwrapped, 300 degrees would not be seen as the shorter -60, and the choice between the two
  // solutions below would go by the wrong size.
  auto wrap = [](f32 a) {
    const f32 twoPi = 6.2831853f;
    a = std::fmod(a, twoPi);
    return a > 3.1415927f ? a - twoPi : (a < -3.1415927f ? a + twoPi : a);
  };
  const f32 first = wrap(base - spread), other = wrap(base + spread);
  const f32 phi = std::fabs(first) < std::fabs(other) ? first : other;
  const f32 s = std::sin(0.5f * phi);
  const Quat turn{axis.x * s, axis.y * s, axis.z * s, std::cos(0.5f * phi)};
  // The turn in the ball joint's parent frame, applied before its local rotation.
  const IKTransform local = pose.local(ball);
  const Quat parentRot = Quat::product(ballWorld.rot, local.rot.conjugate());
  pose.setRotation(ball, Quat::product(Quat::product(Quat::product(parentRot.conjugate(), turn), parentRot), local.rot));
}

void lockFoot(TaskParameters* p, bool merged) {
  const auto S = IKSlots::LockFoot::of(merged);
  const char* name = merged ? "TaskLockFootTrajectoryDeltaAndTransforms" : "TaskLockFootTransforms";
  const TransformBuffer* in = bufferOf(p, S.in);
  if (!in) return;
  // The state: last update's, or created now.
  AttribDataLockFootState* state = nullptr;
  bool hasPrevious = false;
  if (needsCreate(p, S.state)) {
    state = static_cast<AttribDataLockFootState*>(Task::createLockFootStateOutputAttrib(p, S.state));
  } else if (AttribData* a = p->getAttrib(S.state); a && a->m_type == ATTRIB_TYPE_LOCK_FOOT_STATE &&
                                                      attribIsCreated(a)) {
    state = static_cast<AttribDataLockFootState*>(a);
    // The pin and trajectory carry on only from an attribute that was already created; a new one
    // starts over below.
    hasPrevious = true;
  }
  const AnimRigDef* rig = rigOf(p, S.rig);
  TransformBuffer* out = copyInputToOutput(p, S.out, in, rig);
  if (!out) return;
  auto* setup = defOf<AttribDataLockFootSetup>(p, S.setup, ATTRIB_TYPE_LOCK_FOOT_SETUP);
  auto* chain = defOf<AttribDataLockFootChain>(p, S.chain, ATTRIB_TYPE_LOCK_FOOT_CHAIN);
  Pose pose(out, rig);
  if (!state || !setup || !chain || !pose.bind) return reportPassThrough(p, S.out, name, "no state, set-up, chain or rig");
  const u32 hip = chain->m_hipIndex, knee = chain->m_kneeIndex, ankle = chain->m_ankleIndex;
  const bool useBall = chain->m_useBallHeight != 0;
  // The three local transforms are composed straight after one another, so knee and ankle have to
  // be direct children. A joint between them would be left out of the sum.
  if (!pose.inside(ankle) || pose.parent(ankle) != i64(knee) || pose.parent(knee) != i64(hip) ||
      (useBall && !pose.inside(chain->m_ballIndex)) || setup->m_upAxisIndex > 2)
    return reportPassThrough(p, S.out, name, "a leg joint outside the rig");
  const u32 up = setup->m_upAxisIndex;

  const f32 blend = weightCP(p, S.weight, setup->m_defaultBlendWeight);
  const f32 twist = weightCP(p, S.twist, setup->m_defaultTwistWeight);
  bool seen = false;
  if (const AttribDataSampledEventsBuffer* events = sampledEvents(p, S.events))
    if (const TriggeredDiscreteEventsBuffer* d = events->m_discreteBuffer)
      for (u32 i = 0; i < d->m_numTriggeredEvents && !seen; ++i)
        seen = d->m_triggeredEvents[i].m_sourceEventUserData == chain->m_footstepUserData;
  auto* time = inputAs<const AttribDataUpdatePlaybackPos>(p, S.updateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  // An absolute time is a jump: there is no step to advance by, and the state starts over.
  // Negative or non-finite steps count as 0.
  f32 dt = time && !time->m_isAbsolute ? time->m_value : 0.0f;
  if (!isFinite(dt) || dt < 0.0f) dt = 0.0f;
  const bool jump = time && time->m_isAbsolute;

  // A lock starts on the first update that has the event after one without it. The flag is set
  // again after reset, which clears it.
  state->m_lockStarts = seen && !state->m_seenPreviously;
  if (!hasPrevious || jump) {
    state->reset();
    state->m_lockStarts = seen;
  }
  // The accumulated trajectory.
  const IKTransform delta = merged ? channel0Of(in) : deltaOf(p, S.delta);
  // Position before rotation: the delta is given in the last update's trajectory frame, whose
  // rotation the next line replaces.
  state->m_trajectoryPos = state->m_trajectoryPos + rotate(state->m_trajectoryRot, delta.pos);
  state->m_trajectoryRot = Quat::product(state->m_trajectoryRot, delta.rot).normalisedOrIdentity();

  // At the start of a lock the frame restarts at the character's present place, which keeps the
  // coordinates small. Stored points are re-expressed before the trajectory is cleared, so they
  // stay put in space: with an unrotated trajectory at (100, 0, 0), a pin at (103, 0, 0) becomes
  // (3, 0, 0).
  if (state->m_lockStarts && !setup->m_noReexpression) {
    const Quat inv = state->m_trajectoryRot.conjugate();
    KNP::Quat::inverseRotateVectorW(state->m_trajectoryRot, state->m_previousPos - state->m_trajectoryPos,
                                    state->m_previousPos);
    KNP::Quat::inverseRotateVectorW(state->m_trajectoryRot, state->m_pinnedPos - state->m_trajectoryPos,
                                    state->m_pinnedPos);
    state->m_previousRot = Quat::product(inv, state->m_previousRot);
    state->m_pinnedRot = Quat::product(inv, state->m_pinnedRot);
    state->m_trajectoryPos = Vector3::zero();
    state->m_trajectoryRot = Quat::identity();
  }

  // The animated leg in the accumulated-trajectory frame.
  const IKTransform trajectory{state->m_trajectoryPos, state->m_trajectoryRot};
  const IKTransform hipParent = pose.accumulate(pose.parent(hip), 1);
  const IKTransform legFrame = trajectory.compose(hipParent);
  IKTransform j[4] = {pose.fill(hip), pose.fill(knee), pose.fill(ankle), IKTransform::identity()};
  const IKTransform animated = legFrame.compose(j[0]).compose(j[1]).compose(j[2]);
  if (!hasPrevious) {
    state->m_previousPos = state->m_pinnedPos = animated.pos;
    state->m_previousRot = state->m_pinnedRot = animated.rot;
  }

  bool free = state->m_free != 0;
  const bool continues = seen && state->m_seenPreviously;
  if (continues) {
    state->m_easeTime = 0.0f;
  } else if (free) {
    state->m_easeTime = 0.0f;
  } else {
    const f32 w = lockFootCatchUpWeight(chain->m_catchUpRate, dt);
    // The pin takes the share w of its gap and 1 - w of the foot's own motion, so the gap left is
    // (previous - pinned) * (1 - w). From pinned 0, previous 9, animated 10 and w = 0.25 it moves
    // to 2.5 + 0.75 = 3.25, leaving 6.75.
    state->m_pinnedPos = state->m_pinnedPos + (animated.pos - state->m_pinnedPos) * w +
                         (animated.pos - state->m_previousPos) * (1.0f - w);
    Quat D = Quat::product(animated.rot, state->m_previousRot.conjugate());
    if (D.w < 0.0f) D = D.negated();
    D.fastSlerpInPlace(Quat::identity(), 1.0f - w, std::fabs(D.w));
    Quat pinned = state->m_pinnedRot;
    pinned.fastSlerpShortest(animated.rot, w);
    state->m_pinnedRot = Quat::product(D, pinned).normalisedOrIdentity();
    const Vector3 gap = animated.pos - state->m_pinnedPos;
    const f32 radius = chain->m_catchUpRadius;
    if (gap.dot(gap) < radius * radius) free = true;
    state->m_easeTime += dt;
  }
  // This has to run before the planted test below. On the first planted update a free foot is
  // still marked free, so it is pinned where the animation has it now and held there afterwards.
  if (free) {
    state->m_pinnedPos = animated.pos;
    state->m_pinnedRot = animated.rot;
  }
  if (seen) {
    free = false;
    if (!setup->m_lockHeight) setHeight(state->m_pinnedPos, up, heightOf(animated.pos, up));
  }
  if (!chain->m_lockOrientation) state->m_pinnedRot = animated.rot;
  if (chain->m_groundClamp && chain->m_groundHeight > heightOf(state->m_pinnedPos, up)) {
    setHeight(state->m_pinnedPos, up, chain->m_groundHeight);
    // Clearing free makes a foot raised by the clamp ease back on later updates instead of jumping
    // to the animation.
    free = false;
    state->m_easeTime = 0.0f;
  }
  if (useBall) {
    // The ball relative to the ankle, carried by the pinned ankle.
    const IKTransform ballWorld = trajectory.compose(pose.accumulate(chain->m_ballIndex, 1));
    IKTransform offset = ballWorld;
    IKTransformToLocal(offset, animated);
    const Vector3 ball = state->m_pinnedPos + rotate(state->m_pinnedRot, offset.pos);
    const f32 above = heightOf(state->m_pinnedPos, up) - heightOf(ball, up);
    if (above < chain->m_minBallHeight) {
      free = false;
      state->m_easeTime = 0.0f;
      if (!chain->m_lockOrientation) {
        // Raised by the shortfall: with a minimum of 3 and the ankle 1 above the ball, the ankle
        // goes up by 2.
        setHeight(state->m_pinnedPos, up, heightOf(state->m_pinnedPos, up) + chain->m_minBallHeight - above);
      } else {
        // Turn the foot about the ankle in the vertical plane of the ankle-to-ball line until the
        // ball lies the minimum height below the ankle.
        const Vector3 v = ball - state->m_pinnedPos;
        const f32 len = std::sqrt(v.dot(v));
        Vector3 flat = v;
        setHeight(flat, up, 0.0f);
        // The ankle-to-ball length is kept: length 5 and minimum 3 leave 4 horizontally. Limiting
        // the drop to the length keeps the square root's argument from going negative.
        const f32 drop = chain->m_minBallHeight < len ? chain->m_minBallHeight : len;
        const f32 horizontal = std::sqrt(len * len - drop * drop);
        Vector3 wanted = flat.dot(flat) > 1e-12f ? flat.normalisedOrDefault() * horizontal : Vector3::zero();
        setHeight(wanted, up, -drop);
        state->m_pinnedRot = Quat::product(Quat::forRotation(v, wanted), state->m_pinnedRot).normalisedOrIdentity();
      }
    }
  }
  if (chain->m_lockOrientation && !free) {
    // The foot's yaw: it follows the animation as the lock begins and settles on its own over
    // the ease of ten times the time under the lock, so a planted foot keeps its yaw.
    state->m_orientationLockTime += dt;
    const Vector3 axis = upOf(up);
    Vector3 a = rotate(state->m_pinnedRot, chain->m_footDirection), b = rotate(animated.rot, chain->m_footDirection);
    setHeight(a, up, 0.0f);
    setHeight(b, up, 0.0f);
    Quat yaw = IKRotationAboutAxis(a, b, axis);
    if (yaw.w < 0.0f) yaw = yaw.negated();
    // The longer the lock lasts, the less yaw is taken from the animation: after 0.1 seconds the
    // ease is 0.632, so about 0.368 of the difference is still applied.
    yaw.fastSlerpInPlace(Quat::identity(), lockFootEase(10.0f * state->m_orientationLockTime), std::fabs(yaw.w));
    state->m_pinnedRot = Quat::product(yaw, state->m_pinnedRot).normalisedOrIdentity();
    // Below 1 the whole rotation, not just the yaw, eases towards the animation on a timer of its
    // own.
    if (chain->m_orientationFollowThreshold < 1.0f) {
      state->m_followTime += dt;
      state->m_pinnedRot.fastSlerpShortest(animated.rot, lockFootEase(10.0f * state->m_followTime));
      state->m_pinnedRot.normaliseOrIdentity();
      if (state->m_followTime > 0.5f) state->m_followLong = 1;
    }
  } else {
    state->m_orientationLockTime = 0.0f;
    state->m_followTime = 0.0f;
    state->m_followLong = 0;
  }
  state->m_free = free ? 1 : 0;

  TwoBoneIKParams params = TwoBoneIKParams::defaults(chain->m_hingeAxis);
  params.endOrientationWeight = 1.0f;
  params.twistWeight = twist;
  params.maxReachFraction = isFinite(chain->m_maxReachFraction) ? chain->m_maxReachFraction : 0.99999f;
  params.preventHingeFlip = true;
  // The pin and legFrame are both in the accumulated-trajectory frame, so the target comes out in
  // the hip's parent frame, where j is given.
  IKTransform target{inverseRotate(legFrame.rot, state->m_pinnedPos - legFrame.pos),
                     Quat::product(legFrame.rot.conjugate(), state->m_pinnedRot)};
  TwoBoneIK::solve(params, j, target);
  blendLimb(pose, {hip, knee, ankle}, j, blend);
  if (chain->m_ballCorrection) correctBall(pose, *chain, trajectory, up);

  // Stored last, since the release above needs last update's values. This is the animated ankle,
  // not the solved one.
  state->m_previousPos = animated.pos;
  state->m_previousRot = animated.rot;
  state->m_seenPreviously = seen ? 1 : 0;
  out->calculateFullFlag();
}

}  // namespace

f32 lockFootEase(f32 x) {
  if (!(x > 0.0f)) return 0.0f;
  if (x > 5.0f) x = 5.0f;
  u32 i = u32(x);
  // x = 5 would give i = 5 and read past the table; held at 4, f is 1 and the last entry comes
  // out. x = 2.5 gives (0.86466 + 0.9502) / 2 = 0.90743.
  if (i > 4) i = 4;
  const f32 f = x - f32(i);
  const f32 e = (1.0f - f) * kEaseTable[i] + f * kEaseTable[i + 1];
  return e < 1.0f ? e : 1.0f;
}

f32 lockFootCatchUpWeight(f32 rate, f32 dt) {
  // A rate of 1 would divide by zero below. A rate of 0.5 with a step of 1/60 second gives 0.5 /
  // 0.75 = 0.667, which eases to a weight of about 0.421.
  if (rate >= 1.0f) return 1.0f;
  return lockFootEase(60.0f * rate * dt / (1.0f - rate * rate));
}

// The merged variants take the trajectory delta from channel 0 of the input pose, the others from
// a delta attribute.
void TaskTwoBoneIKTransforms(TaskParameters* p) { twoBoneIK(p, false); }
void TaskTwoBoneIKTrajectoryDeltaAndTransforms(TaskParameters* p) { twoBoneIK(p, true); }
void TaskLockFootTransforms(TaskParameters* p) { lockFoot(p, false); }
void TaskLockFootTrajectoryDeltaAndTransforms(TaskParameters* p) { lockFoot(p, true); }

}  // namespace KR
