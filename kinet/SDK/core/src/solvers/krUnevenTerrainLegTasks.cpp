// Task 84 (also 85, 88, 89): the child's pose with each foot's contact moved to its target and
// tilted to the ground, the pelvis lowered so that both legs reach, each leg solved as a
// hip-knee-ankle chain, feet and pelvis smoothed with speed and acceleration limits along up,
// and the result blended with the input by the pelvis and overall weights.
#include <cmath>

#include "kinet/solvers/krTwoBoneIK.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "krUnevenTerrainCommon.h"

namespace KR {

using namespace terrain;

namespace {

constexpr f32 kFollowBlend = 0.4f;

struct Limits {
  bool speed, accel;
  f32 maxSpeed, maxAccel;
};

f32 clampAbs(f32 v, f32 m) { return v > m ? m : (v < -m ? -m : v); }

// The position follower: from (p, v) towards `target` moving at `vTarget`, the acceleration's
// and the velocity's components along up limited.
void follow(Vector3& p, Vector3& v, const Vector3& target, const Vector3& vTarget, f32 dt, const Vector3& up,
            const Limits& lim) {
  const Vector3 goal = (p + vTarget * dt) * kFollowBlend + target * (1.0f - kFollowBlend);
  Vector3 acc = ((goal - p) * (1.0f / dt) - v) * (1.0f / dt);
  if (lim.accel && lim.maxAccel > 1e-5f) {
    const f32 a = acc.dot(up);
    // Braking to stop at the goal along up uses half the limit.
    const f32 vUp = v.dot(up), dist = (goal - p).dot(up);
    const bool braking = vUp * dist > 0.0f && vUp * vUp >= std::fabs(dist) * lim.maxAccel;
    const f32 limited = braking ? (vUp > 0.0f ? -0.5f : 0.5f) * lim.maxAccel : clampAbs(a, lim.maxAccel);
    acc = acc + up * (limited - a);
  }
  v = v + acc * dt;
  if (lim.speed) {
    const f32 s = v.dot(up);
    v = v + up * (clampAbs(s, lim.maxSpeed) - s);
  }
  p = p + v * dt;
}

// The velocity limiter: the velocity from pPrev to pNew over dt with its component along up
// limited in speed and, against vPrev's, in acceleration.
Vector3 limitVelocity(const Vector3& pPrev, const Vector3& vPrev, const Vector3& pNew, f32 dt, const Vector3& up,
                      const Limits& lim) {
  const Vector3 v = (pNew - pPrev) * (1.0f / dt);
  f32 a = v.dot(up);
  if (lim.speed) a = clampAbs(a, lim.maxSpeed);
  const f32 before = vPrev.dot(up);
  if (lim.accel && std::fabs((a - before) / dt) > lim.maxAccel) a = before + (a > before ? 1.0f : -1.0f) * lim.maxAccel * dt;
  return v + up * (a - v.dot(up));
}

// The orientation follower on rotation vectors (half angles) over the shorter arc.
void followRotation(Quat& q, Vector3& w, Quat target, f32 dt, const Limits& lim) {
  if (q.dot(target) < 0.0f) target = target.negated();
  const Vector3 d = Quat::toRotationVector(Quat::product(target, q.conjugate()));
  const Vector3 goal = w * (0.5f * dt * kFollowBlend) + d * (1.0f - kFollowBlend);
  Vector3 acc = (goal * (2.0f / dt) - w) * (1.0f / dt);
  if (lim.accel && lim.maxAccel > 1e-5f) {
    const f32 a = std::sqrt(acc.dot(acc));
    if (a > lim.maxAccel) acc = acc * (lim.maxAccel / a);
  }
  w = w + acc * dt;
  if (lim.speed) {
    const f32 s = std::sqrt(w.dot(w));
    if (s > lim.maxSpeed) w = w * (lim.maxSpeed / s);
  }
  q = Quat::product(Quat::fromRotationVector(w * (0.5f * dt)), q).normalisedOrIdentity();
}

IKTransform toLocal(const IKTransform& frame, const IKTransform& world) {
  return {inverseRotate(frame.rot, world.pos - frame.pos), Quat::product(frame.rot.conjugate(), world.rot)};
}

// Channel j of `out` blended from `in` (bind pose where the input lacks it) by w.
void blendChannel(Pose& out, const Pose& in, u32 j, f32 w) {
  const IKTransform a = in.local(j), b = out.fill(j);
  Quat q = a.rot;
  q.fastSlerpShortest(b.rot, w);
  out.setPosition(j, a.pos + (b.pos - a.pos) * w);
  out.setRotation(j, q);
}

// A weight control parameter: absent or not finite gives 1 (full effect).
f32 weightOf(const TaskParameters* p, u32 index) {
  f32 w;
  return floatCP(p, index, w) ? clamp01(w) : 1.0f;
}

bool finiteLeg(const UnevenTerrainStateLeg& l) {
  return isFinite(vec(l.footTargetPosition)) && isFinite(vec(l.footTargetVelocity)) &&
         isFinite(quatOf(l.footOrientation)) && isFinite(vec(l.footAngularVelocity)) &&
         isFinite(vec(l.lastFootTargetCharacter)) && isFinite(vec(l.footVelocityCharacter));
}

}  // namespace

[[gnu::flatten]] void TaskBasicUnevenTerrainTransforms(TaskParameters* p) {
  using S = UnevenTerrainSlots::Transforms;
  const char* name = "TaskBasicUnevenTerrainTransforms";
  const TransformBuffer* in = bufferOf(p, S::In);
  if (!in) return;
  TransformBuffer* outBuffer = createBuffer(p, S::Out, in->getNumChannels());
  if (!outBuffer) return;
  copyChannels(*outBuffer, *in);
  AttribDataBasicUnevenTerrainIKState* state = nullptr;
  if (needsCreate(p, S::State)) {
    state = static_cast<AttribDataBasicUnevenTerrainIKState*>(
        Task::createUnevenTerrainOutputAttrib(p, S::State, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE));
  } else if (AttribData* a = p->getAttrib(S::State);
             a && attribIsCreated(a) && a->m_type == ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE) {
    state = static_cast<AttribDataBasicUnevenTerrainIKState*>(a);
  }
  const AnimRigDef* rig = rigOf(p, S::Rig);
  const auto* setup = defOf<AttribDataBasicUnevenTerrainSetup>(p, S::Def, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_SETUP);
  const auto* chain = defOf<AttribDataBasicUnevenTerrainChain>(p, S::Chain, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN);
  const auto* ik =
      inputAs<const AttribDataBasicUnevenTerrainIKSetup>(p, S::IKSetup, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  const auto* targets = inputAs<const AttribDataBasicUnevenTerrainFootLiftingTarget>(
      p, S::Lifting, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  Pose pose(outBuffer, rig);
  LegJoints legs[2];
  if (!state || state->m_numLimbs != 2 || !setup || !chain || !ik || ik->m_numLimbs != 2 || !targets ||
      targets->m_numLimbs != 2 || !chainJoints(pose, *chain, legs))
    return reportPassThrough(p, S::Out, name, "no state, set-up, chain, targets or rig joints");
  const u32 pelvis = chain->m_hipsJointIndex;

  // Time: an absolute update, a step below 1e-6 s or one that is not finite has no rates.
  auto* time = inputAs<const AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  const f32 dt = time && !time->m_isAbsolute && isFinite(time->m_value) ? time->m_value : 0.0f;
  const bool rates = dt >= 1e-6f;
  const f32 rate = rates ? 1.0f / dt : 0.0f;
  const f32 x = (rate - 60.0f) / 240.0f;
  const f32 k = rate > 60.0f ? 1.0f - x + 3.0f * x : 1.0f;
  const bool smooth = state->m_valid && rates;

  const IKTransform root = transformOf(ik->m_worldRootTransform);
  const Vector3 up = worldUp(*setup, ik->m_worldRootTransform);
  const f32 L = ik->m_averageLegLength, H = ik->m_averageHipHeight;
  const f32 f = chain->m_footLiftingHeightFactor;
  const f32 maxLift = H * f > 0.0f ? H * f : 0.0f;
  const Vector3 measuredPelvis = vec(ik->m_hipsWorldTransform.rows[3]);  // only its place is used
  const IKTransform pelvisParent = transformOf(ik->m_hipsParentWorldTransform);
  const bool probing = ik->m_groundProbeEnabled != 0;
  const Vector3 upChar = inverseRotate(root.rot, up);  // up in character space

  // The pelvis offset of last frame: feet without ground keep their height relative to it.
  f32 e = 0.0f;
  if (state->m_valid && chain->m_hipsHeightControlEnabled && isFinite(vec(state->m_hipsPosition)))
    e = (pointOf(root, vec(state->m_hipsPosition)) - measuredPelvis).dot(up);

  const Limits footLimits{chain->m_footLimitSpeed != 0, chain->m_footLimitAcceleration != 0, L * chain->m_footMaxSpeed,
                          k * L * chain->m_footMaxAcceleration};
  const Limits angularLimits{chain->m_footLimitAngularSpeed != 0, chain->m_footLimitAngularAcceleration != 0,
                             chain->m_footMaxAngularSpeed, k * chain->m_footMaxAngularAcceleration};
  const Limits hipsLimits{chain->m_hipsLimitSpeed != 0, chain->m_hipsLimitAcceleration != 0, L * chain->m_hipsMaxSpeed,
                          k * L * chain->m_hipsMaxAcceleration};

  Vector3 ankleGoal[2];
  Quat footRotation[2];
  Vector3 contactChar[2];
  bool dropVertical[2] = {false, false};
  for (u32 i = 0; i < 2; ++i) {
    const UnevenTerrainLegPose& m = *ik->limb(i);
    const UnevenTerrainLiftingLeg& t = *targets->limb(i);
    UnevenTerrainStateLeg& s = *state->limb(i);
    const Vector3 G = vec(m.footGroundPoint);
    const Vector3 goal = t.groundFound ? vec(t.targetPosition) : G + up * e;
    // The foot tilted to the ground, within the alignment limits.
    Quat q = Quat::forRotation(up, vec(t.targetNormal));
    f32 cosine = 2.0f * q.w * q.w - 1.0f;
    if (!isFinite(q) || cosine < chain->m_footAlignCutoffCos) {
      q = Quat::identity();
      cosine = 1.0f;
    } else if (cosine < chain->m_footAlignMaxCos) {
      const f32 w = std::sqrt((chain->m_footAlignMaxCos + 1.0f) * 0.5f);
      Vector3 axis{q.x, q.y, q.z, 0};
      axis.normaliseOrDefault();
      const f32 sv = std::sqrt(1.0f - w * w);
      q = {axis.x * sv, axis.y * sv, axis.z * sv, w};
      cosine = chain->m_footAlignMaxCos;
    }
    const Quat R = Quat::product(q, quatOf(ik->m_groundRotation)).normalisedOrIdentity();
    const IKTransform ankle = transformOf(m.ankleWorld);
    const Vector3 c = pointOf(ankle, vec(m.footContactLocal));
    const f32 inv = cosine > 1e-3f ? 1.0f / cosine : 1.0f;
    const Vector3 shift = (G - c) * (1.0f - inv) + (goal - G) + (c - rotate(R, c));
    IKTransform moved{rotate(R, ankle.pos) + shift, Quat::product(R, ankle.rot).normalisedOrIdentity()};
    Vector3 contact = pointOf(moved, vec(m.footContactLocal));
    auto clampLift = [&](Vector3& v) {
      const f32 h = (v - root.pos).dot(up);
      if (h > maxLift) v = v - up * (h - maxLift);
    };
    clampLift(contact);
    // Smoothing in character space, restarted after a jump or on values that are not finite.
    Vector3 cc = inverseRotate(root.rot, contact - root.pos);
    const bool restart = !finiteLeg(s) || (vec(s.lastFootTargetCharacter) - cc).dot(vec(s.lastFootTargetCharacter) - cc) >
                                              (L * f) * (L * f);
    // A foot on the ground (the predictive node's step phase, while probing) follows in world
    // space and keeps no velocity; one in the air follows in character space.
    const bool planted = t.footPlanted && probing;
    if (smooth && !restart && planted) {
      Vector3 pw = vec(s.footTargetPosition);
      Vector3 vw = rotate(root.rot, vec(s.footVelocityCharacter));
      const Vector3 vTarget = limitVelocity(pw, vw, contact, dt, up, footLimits);
      follow(pw, vw, contact, vTarget, dt, up, footLimits);
      contact = pw;
      clampLift(contact);
      cc = inverseRotate(root.rot, contact - root.pos);
      s.footVelocityCharacter = uv(Vector3::zero());
    } else if (smooth && !restart) {
      Vector3 pc = vec(s.lastFootTargetCharacter), vc = vec(s.footVelocityCharacter);
      const Vector3 vTarget = (vc + (cc - pc) * rate) * 0.5f;
      follow(pc, vc, cc, vTarget, dt, upChar, footLimits);
      cc = pc;
      s.footVelocityCharacter = uv(vc);
      contact = pointOf(root, cc);
      clampLift(contact);
      cc = inverseRotate(root.rot, contact - root.pos);
    } else {
      s.footVelocityCharacter = uv(Vector3::zero());
    }
    // A foot that passes through the ground from above since last frame is pushed back up
    // onto it, and its velocity loses the up part. Without a last frame to compare with, the
    // foot counts as coming from above.
    if (chain->m_footPlacementOnSurface && t.groundFound) {
      const Vector3 probe = vec(t.targetPosition);
      const f32 below = (probe - contact).dot(up);
      const Vector3 lastContact = vec(s.footTargetPosition);
      const bool cameFromAbove =
          !smooth || restart || !isFinite(lastContact) || (lastContact - probe).dot(up) > 0.001f;
      if (below > 0.001f && cameFromAbove) {
        contact = contact + up * below;
        cc = inverseRotate(root.rot, contact - root.pos);
        dropVertical[i] = true;
      }
    }
    contactChar[i] = cc;
    footRotation[i] = moved.rot;
    ankleGoal[i] = contact - rotate(moved.rot, vec(m.footContactLocal));
  }

  // The pelvis: lowered so that each leg with ground can reach its goal.
  if (chain->m_hipsHeightControlEnabled) {
    f32 offset = 0.0f;
    for (u32 i = 0; i < 2; ++i) {
      f32 s = 0.0f;
      if (targets->limb(i)->groundFound && probing) {
        const Vector3 hip = vec(ik->limb(i)->hipWorld.rows[3]), knee = vec(ik->limb(i)->kneeWorld.rows[3]);
        const Vector3 ankle = vec(ik->limb(i)->ankleWorld.rows[3]);
        const f32 len = std::sqrt((knee - hip).dot(knee - hip)) + std::sqrt((ankle - knee).dot(ankle - knee));
        const f32 reach = len * chain->m_legReachFactor;
        s = reachRoot(hip, ankleGoal[i], up, reach);
        if (std::fabs(s) > reach * 0.5f) s = -reach * 0.5f;
      }
      if (s < offset) offset = s;
    }
    Vector3 goalChar = inverseRotate(root.rot, measuredPelvis + up * offset - root.pos);
    Vector3 pc = vec(state->m_hipsPosition), vc = vec(state->m_hipsVelocity);
    if (smooth && isFinite(pc) && isFinite(vc)) {
      follow(pc, vc, goalChar, Vector3::zero(), dt, upChar, hipsLimits);
    } else {
      pc = goalChar;
      vc = Vector3::zero();
    }
    state->m_hipsPosition = uv(pc);
    state->m_hipsVelocity = uv(vc);
    state->m_hipsDrop = uv(up * offset);
    const Vector3 placed = pointOf(root, pc);
    pose.fill(pelvis);
    pose.setPosition(pelvis, inverseRotate(pelvisParent.rot, placed - pelvisParent.pos));
  }
  // The pelvis weight.
  const f32 pelvisWeight = weightOf(p, S::PelvisWeight);
  if (pelvisWeight < 0.9999f) blendChannel(pose, Pose(const_cast<TransformBuffer*>(in), rig), pelvis, pelvisWeight);
  const IKTransform pelvisWorld = cat(pelvisParent, pose.fill(pelvis));

  // Each leg solved onto its ankle goal, within reach.
  TwoBoneIKParams params = TwoBoneIKParams::defaults(Vector3::zero());
  params.maxReachFraction = chain->m_legReachFactor;
  params.preventHingeFlip = true;
  params.endOrientationWeight = 1.0f;
  for (u32 i = 0; i < 2; ++i) {
    const LegJoints& l = legs[i];
    UnevenTerrainStateLeg& s = *state->limb(i);
    // The hip below the placed pelvis; the foot contact in the ankle's frame is the measured one.
    LegMeasure m;
    measureLeg(pose, pelvis, l, pelvisWorld, m, false);
    const f32 reach = m.length * chain->m_legReachFactor;
    const Vector3 goal = ankleGoal[i] - up * reachRoot(m.hip.pos, ankleGoal[i], up, reach);
    IKTransform j[4] = {pose.fill(l.hip), pose.fill(l.knee), pose.fill(l.ankle), IKTransform::identity()};
    params.hingeAxis = params.poleReferenceAxis = vec(chain->m_limbs[i]->m_kneeRotationAxis);
    TwoBoneIK::solve(params, j, toLocal(m.hipParent, {goal, footRotation[i]}));
    pose.setRotation(l.hip, j[0].rot);
    pose.setRotation(l.knee, j[1].rot);
    // The ankle's orientation, smoothed.
    Quat ankleRot = j[2].rot.normalisedOrIdentity();
    Quat stored = quatOf(s.footOrientation);
    Vector3 w = vec(s.footAngularVelocity);
    if (smooth && isFinite(stored) && isFinite(w) && stored.dot(stored) > 0.5f) {
      followRotation(stored, w, ankleRot, dt, angularLimits);
      ankleRot = stored;
    } else {
      w = Vector3::zero();
    }
    pose.setRotation(l.ankle, ankleRot);
    s.footOrientation = uq(ankleRot);
    s.footAngularVelocity = uv(w);
    // What the next frame smooths from: the solved leg below the same hip parent; the joints
    // below the ankle keep their local transforms, so the contact keeps its place in the
    // ankle's frame.
    const IKTransform hipAfter = cat(m.hipParent, pose.local(l.hip));
    const IKTransform kneeAfter = cat(hipAfter, pose.local(l.knee));
    s.last.hipParentWorld = rowsOf(m.hipParent);
    s.last.hipWorld = rowsOf(hipAfter);
    s.last.kneeWorld = rowsOf(kneeAfter);
    s.last.ankleWorld = rowsOf(cat(kneeAfter, pose.local(l.ankle)));
    s.last.footContactLocal = ik->limb(i)->footContactLocal;
    s.last.footGroundPoint = targets->limb(i)->groundFound ? targets->limb(i)->targetPosition : ik->limb(i)->footGroundPoint;
    s.last.footHeight = 0.0f;
    Vector3 v = rates ? (contactChar[i] - vec(s.lastFootTargetCharacter)) * rate : Vector3::zero();
    if (dropVertical[i]) {
      v = v - upChar * v.dot(upChar);
    }
    if (!smooth) v = Vector3::zero();
    s.footTargetVelocity = uv(v);
    s.footTargetPosition = uv(pointOf(root, contactChar[i]));
    s.lastFootTargetCharacter = uv(contactChar[i]);
  }
  state->m_valid = 1;

  // The overall weight.
  const f32 weight = weightOf(p, S::Weight);
  if (weight < 0.9999f) {
    const Pose inPose(const_cast<TransformBuffer*>(in), rig);
    blendChannel(pose, inPose, pelvis, weight);
    for (const LegJoints& l : legs) {
      blendChannel(pose, inPose, l.hip, weight);
      blendChannel(pose, inPose, l.knee, weight);
      blendChannel(pose, inPose, l.ankle, weight);
    }
  }
  outBuffer->calculateFullFlag();
}

}  // namespace KR
