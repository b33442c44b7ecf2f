// Task 86: the pose measurement of task 82, then each foot's step timing from its footstep
// duration events and, from the character's recent root motion, where the foot will touch down
// and where it will be at 35 % of the time to that. Task 87: the ground probes of the predictive
// node, below the feet and, every other frame while the prediction holds, below the predicted
// mid-step and footfall points in turn; the probes are kept from frame to frame, filtered by
// distance, lateral offset and slope, and the foot's target is fitted to the profile of the
// ground ahead.
#include <cmath>

#include "kinet/solvers/krUnevenTerrainPrediction.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "krUnevenTerrainCommon.h"

namespace KR {

using namespace terrain;

namespace {

// Marks a step event, a step phase or a probe choice as not known. Zero can't serve for this,
// since event 0, phase 0 and probe choice 0 each have a meaning of their own.
constexpr u32 kUnknown = 0xFFFFFFFFu;
constexpr f32 kMidStepFraction = 0.35f;

bool predictionEnabled(const TaskParameters* p, u32 index) { return boolValue(p, index, true); }

// Both limb entries are checked here because the callers index m_limbs[0] and m_limbs[1] without a
// test. A null result makes the steps unknown in the set-up task, and leaves the feet unprobed in
// the lifting task.
const AttribDataPredictiveUnevenTerrainPredictionDef* predictionDefOf(const TaskParameters* p, u32 index) {
  const auto* d = defOf<AttribDataPredictiveUnevenTerrainPredictionDef>(p, index,
                                                                         ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_PREDICTION_DEF);
  return d && d->m_numLimbs == 2 && d->m_limbs[0] && d->m_limbs[1] ? d : nullptr;
}

// A leg whose steps are not known this frame: its landing record is kept.
void unknownSteps(UnevenTerrainPredictionLeg& l) {
  // With nextStepEvent unknown, the next frame has no event to compare with, so it cannot report a
  // crossing.
  l.previousStepEvent = l.nextStepEvent = l.currentStepEvent = kUnknown;
  l.stepCrossed = 0;
  for (f32& t : l.stepTimes) t = 0.0f;
  l.stepPhase = kUnknown;
  l.predictionValid = l.curveValid = 0;
}

// Whether event position x lies after `from` and at or before `to` on a looping track of n.
bool passed(f32 x, f32 from, f32 to, f32 n) {
  auto ahead = [n](f32 a, f32 b) {  // forward distance from a to b in [0, n)
    f32 d = b - a;
    d -= n * std::floor(d / n);
    return d;
  };
  // Both distances are taken forward from `from`, so the wrap needs no special case. With n = 4,
  // from = 3.4 and to = 0.2 the step is 0.8, and x = 3.5 lies 0.1 ahead, so it was passed. An
  // event exactly at `from` gives 0 and is not counted again, as it belonged to the frame before.
  const f32 step = ahead(from, to);
  const f32 d = ahead(from, x);
  return d > 0.0f && d <= step;
}

}  // namespace

// Works in two passes over the legs. The first finds the step timing and whether a step was
// crossed; the second needs those times to predict the root and place the footfall. Between them
// the root's motion since last frame is added to the history the model averages.
[[gnu::flatten]] void TaskPredictiveUnevenTerrainIKSetup(TaskParameters* p) {
  using S = UnevenTerrainSlots::PredictiveSetup;
  static_assert(u32(S::Out) == u32(UnevenTerrainSlots::Setup::Out), "slots 0 to 6 as task 82");
  AttribDataBasicUnevenTerrainIKSetup* ik = measureIKSetup(p, S::Delta);
  auto* state = terrainOutput<AttribDataPredictiveUnevenTerrainIKPredictionState>(
      p, S::PredictionState, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE);
  if (!state) return;
  const auto* setup = setupOf(p, S::Def);
  const auto* def = predictionDefOf(p, S::PredictionDef);
  if (!predictionEnabled(p, S::Enabled) || !ik || !setup) {
    state->reset();
    return;
  }

  // Step timing.
  const auto* timePos = inputAs<const AttribDataPlaybackPos>(p, S::TimePos, ATTRIB_TYPE_PLAYBACK_POS);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  const DurationEventTrackSet* tracks = durationSet(p, S::DurationTracks);
  // Read before m_valid is set below: without a valid last frame the stored event position says
  // nothing about a crossing.
  const bool wasValid = state->m_valid != 0;
  const bool jumped = timePos && timePos->m_setWithAbs;
  bool havePosition = false;
  f32 E = 0.0f, N = 1.0f;
  if (timePos && track && track->getNumEvents() > 0 && track->getNumEvents() <= SyncEventTrack::kMaxNumEvents &&
      track->getDuration() > 0.0f && std::isfinite(track->getDuration()) && std::isfinite(timePos->m_currentPosReal)) {
    N = f32(track->getNumEvents());
    f32 fraction = timePos->m_currentPosReal / track->getDuration();
    // Wraps the position into one cycle, also for negative times: at a duration of 2 s, 2.5 s
    // gives 0.25 and -0.5 s gives 0.75. A tiny negative value can round up to exactly 1, which the
    // next line turns into 0.
    fraction -= std::floor(fraction);
    if (!(fraction >= 0.0f && fraction < 1.0f)) fraction = 0.0f;
    SyncEventPos real;
    track->fractionToRealSyncEventPos(fraction, real);
    E = f32(real.m_index) + real.m_fraction;
    if (!(E >= 0.0f && E <= N)) E = 0.0f;
    havePosition = true;
  }
  for (u32 i = 0; i < 2; ++i) {
    UnevenTerrainPredictionLeg& l = *state->limb(i);
    // Taken before the new timing overwrites it; the crossing test asks whether the step that was
    // next last frame has now been passed.
    const u32 lastNext = l.nextStepEvent;
    const DurationEventTrack* footsteps =
        def && tracks ? unevenTerrainFootstepTrack(tracks, def->m_limbs[i]->m_footstepEventTrackId) : nullptr;
    UnevenTerrainStepTiming t;
    if (!havePosition || !footsteps || !unevenTerrainStepTiming(*track, *footsteps, E, t)) {
      unknownSteps(l);
      continue;
    }
    // A step counts as made at the middle of its sync event. If event 1 was next and the position
    // went from 1.4 to 1.6, 1.5 was passed and the foot has landed. After a jump the positions in
    // between were not played, so no crossing is reported.
    l.stepCrossed = wasValid && !jumped && lastNext != kUnknown &&
                    passed(f32(lastNext) + 0.5f, state->m_eventPos, E, N);
    l.previousStepEvent = t.previousStepEvent;
    l.nextStepEvent = t.nextStepEvent;
    // E may equal N after the range check above, and the index must stay below N.
    l.currentStepEvent = u32(E) < u32(N) ? u32(E) : u32(N) - 1;
    for (u32 k = 0; k < 7; ++k) l.stepTimes[k] = t.stepTimes[k];
    l.stepPhase = t.stepPhase;
  }
  // Stored only after the loop, since both legs compare against last frame's position.
  state->m_eventPos = E;
  // The lifting task reads this to drop its stored probes after a jump.
  state->m_positionSet = jumped ? 1 : 0;
  state->m_valid = 1;
  ++state->m_numFramesValid;

  // Motion prediction: skipped, and the prediction reset, for an absolute update.
  const auto* time = inputAs<const AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  if (!time || time->m_isAbsolute) {
    state->reset();
    return;
  }
  const AttribDataCharacterProperties* cp = characterPropertiesOf(p, S::CharacterProperties);
  const IKTransform root = worldOf(cp);
  const f32 dt = time->m_value;
  // A step that is not finite or below 1e-6 s adds no sample: the history is kept.
  if (cp && std::isfinite(dt) && dt >= 1e-6f) {
    const f32* prev = cp->m_prevWorldRootTransform;
    f32 q[4];
    QuatFromRotationMatrix(prev, q);
    Quat prevRot{q[0], q[1], q[2], q[3]};
    prevRot.normaliseOrIdentity();
    const Vector3 prevPos{prev[12], prev[13], prev[14], 0};
    const Vector3 linear = (root.pos - prevPos) * (1.0f / dt);
    Quat turn = Quat::product(root.rot, prevRot.conjugate());
    // q and -q are the same rotation. Taking the one with w at or above 0 gives the shorter turn;
    // otherwise a small turn could be read as nearly a full one and yield a huge yaw rate.
    if (turn.w < 0.0f) turn = turn.negated();
    // The rotation vector holds half angles, hence the factor 2. A turn of 0.1 rad in 0.02 s gives
    // 0.05 * 100 = 5 rad/s.
    const Vector3 angular = Quat::toRotationVector(turn) * (2.0f / dt);
    // The model sums the whole history, so one sample that is not finite would zero its velocity
    // for as long as it stayed there.
    if (isFinite(linear) && isFinite(angular)) state->m_history.push(uv(linear), uv(angular), dt);
  }
  const Vector3 up = worldUp(*setup, ik->m_worldRootTransform);
  UnevenTerrainMotionModel model;
  model.build(state->m_history, uv(up));
  const UnevenTerrainQuat rootRot = uq(root.rot);
  for (u32 i = 0; i < 2; ++i) {
    UnevenTerrainPredictionLeg& l = *state->limb(i);
    if (l.stepPhase == kUnknown) {
      l.record.invalidate();
      l.predictionValid = l.curveValid = 0;
      continue;
    }
    UnevenTerrainQuat footfallRot, midRot;
    // stepTimes[4] is the time in seconds until the next step event. What is predicted is the
    // character root, not the foot; the foot's place is added below. With 0.8 s left, the mid-step
    // root is taken at 0.28 s.
    model.predict(uv(root.pos), rootRot, l.stepTimes[4], l.predictedRootAtFootfall, footfallRot);
    model.predict(uv(root.pos), rootRot, kMidStepFraction * l.stepTimes[4], l.predictedRootAtMidStep, midRot);
    const Vector3 G = vec(ik->limb(i)->footGroundPoint);
    // The foot point is kept relative to the character, so that a landing recorded now can be
    // carried along to a later root position and heading.
    const Vector3 local = inverseRotate(root.rot, G - root.pos);
    // Here the times are fractions of the step: entry 6 is mid-swing and entry 5 the present. The
    // record holds no valid curve until a crossing has given it a landing.
    l.record.init(uv(up), l.stepCrossed != 0, l.stepTimes[6], l.stepTimes[5], uv(local));
    l.curveValid = 0;
    if (l.record.valid()) {
      // At mid-swing the curve has reached its end, a + 3d - 2d = a + d, which is the recorded
      // landing. The foot is thus expected to come down at the same place relative to the root as
      // it did last time.
      const Vector3 point = vec(l.record.curve.evaluate(l.stepTimes[6]));
      const Vector3 footfall = rotate(quatOf(footfallRot).normalisedOrIdentity(), point) + vec(l.predictedRootAtFootfall);
      const Vector3 mid = rotate(quatOf(midRot).normalisedOrIdentity(), point) + vec(l.predictedRootAtMidStep);
      if (isFinite(footfall) && isFinite(mid)) {
        l.predictedFootfall = uv(footfall);
        l.predictedMidStep = uv(mid);
        l.curveValid = 1;
      }
    }
    // Set even when curveValid is not: the predicted root alone is enough for the lifting task's
    // ground frame, while its predicted probes need the curve too.
    l.predictionValid = 1;
  }
}

namespace {

// The line through o along n0 against the plane through `at` with normal n.
bool planeHit(const Vector3& n0, const Vector3& o, const Vector3& at, const Vector3& n, Vector3& out) {
  // A line nearly parallel to the plane has no usable hit, and the negated test also refuses a
  // NaN. With n0 = (0, 1, 0), o at the origin, n = (0.6, 0.8, 0) and `at` = (1, 0, 0), the hit
  // lies 0.6 / 0.8 = 0.75 up.
  const f32 d = n0.dot(n);
  if (!(std::fabs(d) >= 0.0001f)) return false;
  out = o + n0 * (n.dot(at - o) / d);
  return isFinite(out);
}

struct ProfilePoint {
  f32 s, u, f;   // side, up, forward
  f32 nu, nf;    // normal: up and forward components
  bool usable;
};

// The ground profile fit: samples in the frame relative to O, the target height at the foot's
// forward distance and the normal there. False when there is no fit.
bool fitProfile(const ProfilePoint* samples, u32 count, const Vector3& side, const Vector3& up, const Vector3& fwd,
                const Vector3& O, const Vector3& G, Vector3& target, Vector3& normal) {
  if (count < 2) return false;
  if (samples[count - 1].f - samples[0].f < 0.0001f) return false;
  const Vector3 g = G - O;
  const f32 sG = g.dot(side), fG = g.dot(fwd);
  const ProfilePoint& s0 = samples[0];
  if (!(std::fabs(s0.nu) > 1e-6f)) return false;
  // The first sample's plane slid along to the foot's forward distance. Ground rising forward has
  // a normal leaning back: with nf = -0.6, nu = 0.8 and the foot 0.1 further on, the height grows
  // by 0.075.
  const f32 h0 = s0.u - (fG - s0.f) * s0.nf / s0.nu;
  // Room for the foot's own point and, for each of at most two further samples, an edge and the
  // sample itself. More than three samples would overrun it.
  ProfilePoint profile[5];
  u32 n = 0;
  profile[n++] = {sG, h0, fG, s0.nu, s0.nf, s0.usable};
  for (u32 k = 1; k < count; ++k) {
    const ProfilePoint& a = samples[k - 1];
    const ProfilePoint& b = samples[k];
    // Samples behind the foot, or level with it, no longer matter for the step.
    if (!(b.f > fG)) continue;
    if (a.usable && b.usable) {
      const f32 du = b.u - a.u, df = b.f - a.f;
      const f32 det = b.nu * a.nf - b.nf * a.nu;
      if (std::fabs(det) > 0.0001f && std::fabs(df) > 1e-6f) {
        // Finds where the two samples' planes meet, seen from the side. The last condition below
        // keeps only an edge that stands above the straight line between the samples. Flat ground
        // at (f 0, u 0) and a 45 degree descent through (f 1, u -0.5) give lambda = -0.5 and an
        // edge at f 0.5, u 0. Without it the foot could be led through the crest of a step.
        const f32 lambda = (df * b.nf + du * b.nu) / det;
        const f32 t = -lambda * a.nu / df;
        const f32 cf = a.f - lambda * a.nu;
        if (t >= 0.0f && t <= 1.0f && cf > fG && lambda * (a.nf * df + a.nu * du) > 0.0f) {
          Vector3 m{0, a.nu + (b.nu - a.nu) * t, a.nf + (b.nf - a.nf) * t, 0};
          m.normaliseOrDefault();
          profile[n++] = {a.s, a.u + lambda * a.nf, cf, m.y, m.z, true};
        }
      }
    }
    profile[n++] = b;
  }
  // The point of largest elevation seen from O.
  u32 best = 0;
  // Compares u / f by cross multiplication, which avoids dividing by a small distance. A point at
  // f 2, u 0.3 beats one at f 1, u 0.1, as 0.3 * 1 - 0.1 * 2 > 0. On a tie the earlier point
  // stays.
  for (u32 k = 1; k < n; ++k)
    if (profile[k].u * profile[best].f - profile[best].u * profile[k].f > 0.0f) best = k;
  const ProfilePoint& b = profile[best];
  f32 height = b.u;
  // The foot rises along the straight line from O to that point: with the point at f 0.8, u 0.2
  // and the foot at f 0.2, the height is 0.05. A foot behind O stays at O's level.
  if (b.f > 0.0001f) {
    f32 r = fG / b.f;
    r = r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
    height = r * b.u;
  }
  target = O + side * sG + up * height + fwd * fG;
  f32 nu = profile[0].nu, nf = profile[0].nf;
  if (b.f - profile[0].f > 0.0001f) {
    f32 t = (fG - profile[0].f) / (b.f - profile[0].f);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    nu = (1.0f - t) * profile[0].nu + t * b.nu;
    nf = (1.0f - t) * profile[0].nf + t * b.nf;
  }
  Vector3 m{0, nu, nf, 0};
  m.normaliseOrDefault();
  normal = up * m.y + fwd * m.z;
  return isFinite(target) && isFinite(normal);
}

// A sample of the profile: the point relative to O and the normal in (up, forward) with its side
// part dropped. False when the normal has nothing left.
bool profileSample(const Vector3& point, const Vector3& n, bool usable, const Vector3& side, const Vector3& up,
                   const Vector3& fwd, const Vector3& O, ProfilePoint& out) {
  const Vector3 d = point - O;
  f32 nu = n.dot(up), nf = n.dot(fwd);
  const f32 l2 = nu * nu + nf * nf;
  // A normal pointing purely sideways has no slope along the path and could not be scaled to unit
  // length.
  if (!(l2 >= 1.1920929e-7f * 1.1920929e-7f)) return false;
  const f32 inv = 1.0f / std::sqrt(l2);
  out = {d.dot(side), d.dot(up), d.dot(fwd), nu * inv, nf * inv, usable};
  return true;
}

}  // namespace

// Stored probes are promoted and filtered before new rays are cast, so a predicted point takes
// part from the frame after its first hit. The targets come last and fall back in stages: profile
// fit, plane below the foot, no ground.
[[gnu::flatten]] void TaskPredictiveUnevenTerrainFootLiftingTarget(TaskParameters* p) {
  using S = UnevenTerrainSlots::PredictiveLifting;
  auto* out = terrainOutput<AttribDataBasicUnevenTerrainFootLiftingTarget>(
      p, S::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET);
  if (!out) return;
  auto* lifting = terrainOutput<AttribDataPredictiveUnevenTerrainFootLiftingState>(
      p, S::LiftingState, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE);
  const auto* setup = setupOf(p, S::Def);
  const auto* chain = chainOf(p, S::Chain);
  const auto* def = predictionDefOf(p, S::PredictionDef);
  const auto* ik = inputAs<const AttribDataBasicUnevenTerrainIKSetup>(p, S::IKSetup,
                                                                       ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP);
  const auto* pred = inputAs<const AttribDataPredictiveUnevenTerrainIKPredictionState>(
      p, S::PredictionState, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE);
  if (!lifting || !setup || !chain || !def || !ik || ik->m_numLimbs != 2 || !pred || pred->m_numLimbs != 2) {
    for (u32 i = 0; i < 2; ++i) unprobed(*out->limb(i), Vector3::zero(), {0, 1, 0, 0});
    if (lifting) lifting->resetLegs();
    return;
  }
  // 1-2. World up, prediction switch, planted feet.
  const Vector3 up = worldUp(*setup, ik->m_worldRootTransform);
  const bool enabled = predictionEnabled(p, S::Enabled);
  const f32 f = chain->m_footLiftingHeightFactor, L = ik->m_averageLegLength, H = ik->m_averageHipHeight;
  const f32 lift = f * H > 0.0f ? f * H : 0.0f;
  for (u32 i = 0; i < 2; ++i) {
    // Fills in a result without ground first, so that each early exit below leaves the leg in a
    // defined state.
    unprobed(*out->limb(i), vec(ik->limb(i)->footGroundPoint), up);
    const u32 phase = pred->limb(i)->stepPhase;
    // In phase 0 the previous contact has not ended yet; in phase 3 the next one has begun. An
    // unknown phase counts as not planted.
    out->limb(i)->footPlanted = phase == 0 || phase == 3 ? 1 : 0;
  }
  // 3. No probes at all.
  Network* net = networkOf(p);
  const AttribDataCharacterProperties* cp = networkCharacterProperties(net);
  if (!cp || !cp->m_groundProbeEnabled) {
    lifting->resetLegs();
    return;
  }
  // 4. The ground frame from the predicted root motion.
  const Vector3 root = vec(ik->m_worldRootTransform.rows[3]);
  Vector3 sum = Vector3::zero();
  for (u32 i = 0; i < 2; ++i) {
    const UnevenTerrainPredictionLeg& l = *pred->limb(i);
    if (l.predictionValid)
      sum = sum + (vec(l.predictedRootAtFootfall) - root) + (vec(l.predictedRootAtMidStep) - root);
  }
  // The cross product drops the vertical part of the travel. For up (0, 1, 0) and travel (0, 0, 2)
  // the side is (1, 0, 0) and forward (0, 0, 1). A character standing still gives no direction, so
  // the frame stays invalid and the slope checks and the fit are skipped.
  Vector3 side = up.cross(sum);
  const f32 sideLength = std::sqrt(side.dot(side));
  lifting->m_groundFrameValid = 0;
  if (sideLength > 0.0001f && std::isfinite(sideLength)) {
    side = side * (1.0f / sideLength);
    lifting->m_groundSide = uv(side);
    lifting->m_groundUp = uv(up);
    lifting->m_groundForward = uv(side.cross(up));
    lifting->m_groundOrigin = uv(root);
    lifting->m_groundFrameValid = 1;
  }
  const Vector3 frameSide = vec(lifting->m_groundSide), frameFwd = vec(lifting->m_groundForward);
  const Vector3 origin = vec(lifting->m_groundOrigin);
  const bool frameValid = lifting->m_groundFrameValid != 0;

  // 5. Promote last frame's predicted probes and filter them.
  const f32 T = def->m_minStepDistance * L;
  if (pred->m_positionSet || !ik->m_groundProbeEnabled || !enabled) {
    lifting->resetLegs();
  } else {
    for (u32 i = 0; i < 2; ++i) {
      const UnevenTerrainPredictionLeg& l = *pred->limb(i);
      UnevenTerrainProbeLeg& s = *lifting->limb(i);
      if (l.stepPhase == kUnknown) {
        lifting->resetLeg(i);
        continue;
      }
      // Once the step is made, the stored hits belong to a footfall that is already past.
      if (l.stepCrossed) s.midStepProbeFound = s.footfallProbeFound = 0;
      s.midStepProbeValid = s.midStepProbeFound;
      s.footfallProbeValid = s.footfallProbeFound;
      if (l.stepPhase == 0 || l.stepPhase == 3) {
        s.midStepProbeValid = s.footfallProbeValid = 0;
        // Forces the foot branch in the probing below, so a planted foot is probed again instead
        // of giving its turn to a predicted point.
        s.probePredicted = kUnknown;
      }
      const Vector3 G = vec(ik->limb(i)->footGroundPoint);
      // A predicted point too close to the foot, measured horizontally, adds nothing to the
      // profile. The footfall must also lie near the line of travel: within f * L sideways, or
      // within the set ratio of its forward distance.
      auto keeps = [&](const Vector3& point) {
        Vector3 d = point - G;
        d = d - up * d.dot(up);
        if (!(d.dot(d) >= T * T)) return false;
        if (!frameValid) return true;
        const Vector3 e = vec(l.predictedFootfall) - origin;
        const f32 lateral = std::fabs(e.dot(frameSide));
        return lateral <= f * L || lateral <= std::fabs(e.dot(frameFwd)) * def->m_maxLateralRatio;
      };
      if (s.midStepProbeValid && !keeps(vec(l.predictedMidStep))) s.midStepProbeValid = 0;
      if (s.footfallProbeValid && !keeps(vec(l.predictedFootfall))) s.footfallProbeValid = 0;
    }
  }

  // 6. Probing: the foot, or one predicted point.
  const Vector3 r{cp->m_worldRootTransform[12], cp->m_worldRootTransform[13], cp->m_worldRootTransform[14], 0};
  const f32 cutoff = chain->m_footAlignMaxCos;
  for (u32 i = 0; i < 2; ++i) {
    const UnevenTerrainPredictionLeg& l = *pred->limb(i);
    UnevenTerrainProbeLeg& s = *lifting->limb(i);
    const Vector3 G = vec(ik->limb(i)->footGroundPoint);
    Vector3 hit, normal;
    // In the air the turns run foot, predicted point, foot, the other predicted point. On a
    // predicted turn the foot's last hit stays valid and is used again as a plane. A missed foot
    // ray makes the next turn a foot probe too.
    if (!s.footProbeValid || !l.curveValid || s.probePredicted != 0) {
      s.footProbeValid = s.footNormalUsable = 0;
      // The ray starts `lift` above the foot's ground point and ends f * L below it.
      if (probeGround(net, G + up * lift, up * -(f * L + lift), hit, normal)) {
        s.footProbePoint = uv(hit);
        s.footProbeNormal = uv(normal);
        s.footProbeValid = 1;
        s.footNormalUsable = normal.dot(up) > cutoff ? 1 : 0;
      }
      s.probePredicted = 0;
      continue;
    }
    s.probePredicted = 1;
    const bool mid = s.probeFootfall == 1;
    const Vector3 P = vec(mid ? l.predictedMidStep : l.predictedFootfall);
    s.probeFootfall = mid ? 0 : 1;
    // Only the horizontal offset from the root is kept, so the ray's height is set from the
    // character and not from the predicted point.
    Vector3 d = P - r;
    d = d - up * d.dot(up);
    // Ground further off may lie further up or down: at distance 1.5 and a maximum slope of 0.5
    // the ray covers at least 0.75 each way.
    const f32 slope = std::sqrt(d.dot(d)) * def->m_maxStepSlope;
    const f32 rayLift = slope > lift ? slope : lift;
    const f32 reach = slope > f * L ? slope : f * L;
    u8& found = mid ? s.midStepProbeFound : s.footfallProbeFound;
    u8& usable = mid ? s.midStepNormalUsable : s.footfallNormalUsable;
    // Cleared before the ray, so that a miss keeps an old hit from being promoted next frame.
    found = usable = 0;
    if (probeGround(net, r + d + up * rayLift, up * -(reach + rayLift), hit, normal)) {
      (mid ? s.midStepProbePoint : s.footfallProbePoint) = uv(hit);
      (mid ? s.midStepProbeNormal : s.footfallProbeNormal) = uv(normal);
      found = 1;
      usable = normal.dot(up) > cutoff ? 1 : 0;
    }
  }

  // 7. Slope checks in the ground frame; a forward distance of 0 or less is not tested.
  const f32 maxSlope = def->m_maxStepSlope;
  for (u32 i = 0; frameValid && i < 2; ++i) {
    UnevenTerrainProbeLeg& s = *lifting->limb(i);
    // The mid-step height: of this frame's probe, else of the stored one.
    const Vector3 m = vec(s.midStepProbePoint) - origin;
    const f32 h1 = m.dot(up), w1 = m.dot(frameFwd);
    // The footfall is reached by way of the mid-step, so a mid-step that is too steep rules out
    // both. A height of 0.4 at 0.5 forward is a slope of 0.8.
    if (s.midStepProbeValid && w1 > 0.0f && std::fabs(h1) / w1 > maxSlope) s.midStepProbeValid = s.footfallProbeValid = 0;
    if (s.footfallProbeValid) {
      const Vector3 e = vec(s.footfallProbePoint) - origin;
      const f32 h2 = e.dot(up), w2 = e.dot(frameFwd);
      if (w2 > 0.0f && std::fabs(h2) / w2 > maxSlope) s.footfallProbeValid = 0;
      else if (s.midStepProbeFound && w2 - w1 > 0.0f && std::fabs(h2 - h1) / (w2 - w1) > maxSlope)
        s.footfallProbeValid = 0;
    }
  }

  // 8. Targets.
  const auto* previous = inputAs<const AttribDataBasicUnevenTerrainIKState>(p, S::PreviousIKState,
                                                                             ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE);
  const bool previousValid = previous && previous->m_numLimbs == 2 && previous->m_valid;
  for (u32 i = 0; i < 2; ++i) {
    const UnevenTerrainPredictionLeg& l = *pred->limb(i);
    const UnevenTerrainProbeLeg& s = *lifting->limb(i);
    UnevenTerrainLiftingLeg& t = *out->limb(i);
    if (!s.footProbeValid) continue;
    const Vector3 G = vec(ik->limb(i)->footGroundPoint);
    const Vector3 footNormal = vec(s.footProbeNormal);
    Vector3 X;
    // The hit may stem from the frame before, when the foot was elsewhere, so its plane is
    // extended to below the present foot. With a normal too steep to use, the ground is taken as
    // level at the hit's height.
    if (!planeHit(up, G, vec(s.footProbePoint), s.footNormalUsable ? footNormal : up, X)) continue;
    t.groundProbePoint = uv(X);
    if (frameValid && previousValid) {
      // The leg task stores here the target it used last frame, or the measured ground point if
      // there was none. The fit therefore continues from where the foot was last sent.
      const Vector3 O = vec(previous->limb(i)->last.footGroundPoint);
      // Samples: below the foot, then the predicted mid-step and footfall points where their
      // probe planes meet the vertical; a normal with nothing left in the up/forward plane ends
      // the fit.
      ProfilePoint samples[3];
      u32 n = 0;
      bool fits = profileSample(X, footNormal, s.footNormalUsable, frameSide, up, frameFwd, O, samples[n++]);
      Vector3 Y;
      if (fits && s.midStepProbeValid &&
          planeHit(up, vec(l.predictedMidStep), vec(s.midStepProbePoint),
                   s.midStepNormalUsable ? vec(s.midStepProbeNormal) : up, Y))
        fits = profileSample(Y, vec(s.midStepProbeNormal), s.midStepNormalUsable, frameSide, up, frameFwd, O,
                             samples[n++]);
      if (fits && s.footfallProbeValid &&
          planeHit(up, vec(l.predictedFootfall), vec(s.footfallProbePoint),
                   s.footfallNormalUsable ? vec(s.footfallProbeNormal) : up, Y))
        fits = profileSample(Y, vec(s.footfallProbeNormal), s.footfallNormalUsable, frameSide, up, frameFwd, O,
                             samples[n++]);
      {
        Vector3 target, normal;
        if (fits && isFinite(O) && fitProfile(samples, n, frameSide, up, frameFwd, O, G, target, normal)) {
          t.targetPosition = uv(target);
          t.targetNormal = uv(normal);
          t.groundFound = 1;
        }
      }
    }
    // Reached without a ground frame, without a previous state or when the fit fails. The probe's
    // normal is passed on even if steep, since the leg task limits the tilt itself.
    if (!t.groundFound) {
      t.targetPosition = uv(X);
      t.targetNormal = uv(footNormal);
      t.groundFound = 1;
    }
  }
}

}  // namespace KR
