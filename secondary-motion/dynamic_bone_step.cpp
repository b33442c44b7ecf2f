// The per-frame step of a dynamic bone set: configuration refresh, targets from the animated
// pose, bend rest values, colliders, the iterations, and the write-back into the skeleton.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "character/bone_set.h"
#include "character/skeleton.h"
#include "core/log/log.h"
#include "core/math/bone_math.h"
#include "secondary-motion/bone_set_registry.h"
#include "secondary-motion/dynamic_bone_set.h"

namespace corvane {

namespace lanes {
#include "common/simd/vec4_sse.h"
#include "common/pbd/particle_lanes.h"
}  // namespace lanes

namespace {

using lanes::F4;
using lanes::M4;
using lanes::ParticleLanes;
using lanes::GatherParticles;
using lanes::ScatterParticles;

// Added under the square roots in Iterate so that two particles at one point give a tiny length
// and not a division by zero. It is also the threshold below which a stretch or a swing axis
// counts as none.
constexpr f32 kEps = pbd::kEpsilon;

inline Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
inline f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline f32 Length3(const Vector4& a) { return std::sqrt(Dot3(a, a)); }
// Leaves p.w alone, so the constraint loops change only x, y and z.
inline void AddScaled(Vector4& p, const Vector4& e, f32 k) {
  p.x += e.x * k;
  p.y += e.y * k;
  p.z += e.z * k;
}

// The record at position r, or a fixed default past the records (the data's records never
// shrink while a set is built on them, so this guards only against foreign changes).
inline const BonePhysicalRecord& RecordAt(const BoneSetData& data, i32 r) {
  static const BonePhysicalRecord kNone{0, 9999.0f, 0.0f, 1.0f};
  return r >= 0 && static_cast<size_t>(r) < data.boneConfigs.size() ? data.boneConfigs[static_cast<size_t>(r)] : kNone;
}

// Bones with this flag keep the model position and rotation they came with: WriteBack reads them
// but writes neither back. Their particles are pulled onto their targets instead (see
// UpdateTargets).
inline bool AttachDriven(const Skeleton& s, u32 bone) { return (s.boneFlags[bone] & kBoneModelSetByAttach) != 0; }

// The rotation that turns the direction from pivot to current onto the direction from pivot
// to goal: its angle from the triangle's sides, its axis v x u (identity when degenerate).
Quat SwingBetween(const Vector4& u, const Vector4& v, const Vector4& w) {
  // The axis is current x goal, so a positive angle turns v onto u. With v = (1, 0, 0) and u = (0,
  // 1, 0) the axis is (0, 0, 1), w = (-1, 1, 0) and ww = 2, so c = 0. The result is then (0, 0,
  // 0.707, 0.707), a quarter turn about z.
  const Vector4 axis{v.y * u.z - v.z * u.y, v.z * u.x - v.x * u.z, v.x * u.y - v.y * u.x, 0.0f};
  // Exactly opposite directions have a zero axis too and also give the identity. The test below is
  // written as a negated "greater than", so a NaN length ends there as well.
  const f32 axisLength = Length3(axis);
  // Parallel sides: no turn.
  if (!(axisLength > kEps)) return Quat::Identity();
  const f32 inv = 1.0f / axisLength;
  const f32 uu = Dot3(u, u), vv = Dot3(v, v), ww = Dot3(w, w);
  // Law of cosines with w as the side opposite the pivot. Rounding can push the quotient slightly
  // past 1 or -1, which the clamp takes back before 1 - c and 1 + c go under square roots.
  const f32 c = std::clamp(0.5f * (uu + vv - ww) / (std::sqrt(uu) * std::sqrt(vv) + kEps), -1.0f, 1.0f);
  // Half-angle forms of sin(acos(c) / 2) and cos(acos(c) / 2): the angle lies in [0, pi], and
  // with the unit axis the quaternion is unit.
  const f32 s = std::sqrt(std::max(0.0f, 0.5f * (1.0f - c))) * inv;
  return {axis.x * s, axis.y * s, axis.z * s, std::sqrt(std::max(0.0f, 0.5f * (1.0f + c)))};
}

}  // namespace

// Runs every frame, before anything that reads targets or motionConstraints. The part after the
// initialised test runs only on a start or restart: it puts the particles on their targets and
// measures the stretch rest lengths, which then stay fixed while targets go on following the
// animation.
void DynamicBoneSet::UpdateTargets(const Skeleton& s, const BoneSet& set, const BoneSetData& data,
                                   const SimulationFrame& frame) {
  const u32 n = static_cast<u32>(boneParticleCount);
  // Bone targets four at a time: the frame's 3 x 3 map of the model positions, w 0.
  {
    const float* transforms = &s.modelTransforms[0].position.x;  // 8 floats a bone
    const F4 m00 = F4::Set1(frame.to[0][0]), m01 = F4::Set1(frame.to[0][1]), m02 = F4::Set1(frame.to[0][2]);
    const F4 m10 = F4::Set1(frame.to[1][0]), m11 = F4::Set1(frame.to[1][1]), m12 = F4::Set1(frame.to[1][2]);
    const F4 m20 = F4::Set1(frame.to[2][0]), m21 = F4::Set1(frame.to[2][1]), m22 = F4::Set1(frame.to[2][2]);
    float* out = &targets[0].x;
    u32 i = 0;
    for (; i + 4 <= n; i += 4) {
      const u32* b = &set.boneIds[i];
      // Indices count rows of four floats, and a bone has two rows, position then rotation. Bone 5
      // has its position at row 10, float 40, and its rotation at row 11.
      const ParticleLanes p = GatherParticles(transforms, 2 * b[0], 2 * b[1], 2 * b[2], 2 * b[3]);
      const ParticleLanes t{m00 * p.x + m01 * p.y + m02 * p.z, m10 * p.x + m11 * p.y + m12 * p.z,
                            m20 * p.x + m21 * p.y + m22 * p.z, F4::Set1(0.0f)};
      ScatterParticles(t, out, i, i + 1, i + 2, i + 3);
    }
    // The last n % 4 bones: with n = 10, particles 0 to 7 go in two groups and 8 and 9 come here.
    // Both paths leave w at 0.
    for (; i < n; ++i) targets[i] = frame.ToSimulation(s.modelTransforms[set.boneIds[i]].position);
  }
  for (u32 i = 0; i < n; ++i) {
    const u32 b = set.boneIds[i];
    // Entry i belongs to particle i, with the tips following at n + k. motionOrder stores
    // positions in this list, so entries may be rewritten each frame but must not move.
    MotionConstraint& m = motionConstraints[i];
    m.particle = i;
    if (AttachDriven(s, b)) {
      // Anchored to itself with radius 0, the particle is pulled all the way to its target in
      // every iteration's motion pass, so it follows the attached bone.
      m.anchor = i;
      m.radius = 0.0f;
    } else {
      // A particle with no parent uses particle 0 as its anchor. For particle 0 itself that is its
      // own index, which makes the constraint hold it around its own target and not around another
      // particle.
      m.anchor = parents[i] >= 0 ? static_cast<u32>(parents[i]) : 0u;
      m.radius = RecordAt(data, recordIndex[i]).motionRadius;
    }
  }
  for (size_t k = 0; k < tips.size(); ++k) {
    const u32 t = tips[k], tip = n + static_cast<u32>(k);
    const u32 b = set.boneIds[t];
    const BoneTransform& model = s.modelTransforms[b];
    // The tip continues past the leaf by the leaf's own local offset, turned by the leaf's model
    // rotation. An unrotated leaf at (20, 0, 0) with local position (5, 0, 0) gets its tip at (25,
    // 0, 0), before the conversion to simulation space.
    const Vector4 r = QuatRotateVector(model.rotation, s.localTransforms[b].position);
    targets[tip] = frame.ToSimulation({model.position.x + r.x, model.position.y + r.y, model.position.z + r.z, 0.0f});
    MotionConstraint& m = motionConstraints[tip];
    if (AttachDriven(s, b)) {
      m = {tip, tip, 0.0f};
    } else {
      // A tip hangs on its leaf and shares the leaf's motion radius.
      m = {t, tip, RecordAt(data, recordIndex[t]).motionRadius};
    }
  }
  if (initialised) return;
  for (i32 i = 0; i < particleCount; ++i) {
    // Equal current and previous positions mean the particles start with no velocity.
    positions[i] = previousPositions[i] = {targets[i].x, targets[i].y, targets[i].z, 0.0f};
  }
  size_t c = 0;
  // Bone i fills entry i - 1 and tip k entry n - 1 + k. A bone without a parent still takes its
  // entry, since skipping it would shift the later ones away from the positions stored in
  // stretchOrder. A share of 0 for a parent at particle 0 leaves the whole correction to the
  // child.
  for (u32 i = 1; i < n; ++i) {
    const i32 p = parents[i];
    // A bone particle without a parent in the set (a repeated bone) gets a constraint that
    // never moves anything.
    stretchConstraints[c++] = p < 0 ? StretchConstraint{i, i, 0.0f, 0.0f}
                                    : StretchConstraint{static_cast<u32>(p), i, p == 0 ? 0.0f : 0.5f,
                                                        Length3(Sub(targets[i], targets[p]))};
  }
  for (size_t k = 0; k < tips.size(); ++k) {
    const u32 t = tips[k], tip = n + static_cast<u32>(k);
    stretchConstraints[c++] = {t, tip, t == 0 ? 0.0f : 0.5f, Length3(Sub(targets[tip], targets[t]))};
  }
  initialised = 1;
}

// Refills the list each frame from the current records and targets. The sequence of triples
// depends only on parents, childStart, childList and tips, so each triple lands on the same
// position every frame, as bendOrder requires.
void DynamicBoneSet::UpdateBendConstraints(const BoneSetData& data) {
  const u32 n = static_cast<u32>(boneParticleCount);
  u32 c = 0;
  // Starts at 1, so particle 0 is never the middle of a triple made here; each other bone with a
  // parent is the middle of one triple per child.
  for (u32 i = 1; i < n; ++i) {
    const i32 p = parents[i];
    if (p < 0) continue;
    const f32 stiffness = RecordAt(data, recordIndex[i]).bendStiffness;
    for (u32 k = childStart[i]; k < childStart[i + 1]; ++k)
      bendConstraints[c++] = {static_cast<u32>(p), i, childList[k], 0.0f, stiffness};
  }
  for (size_t k = 0; k < tips.size(); ++k) {
    const u32 t = tips[k], tip = n + static_cast<u32>(k);
    const i32 p = parents[t];
    if (p < 0) continue;
    bendConstraints[c++] = {static_cast<u32>(p), t, tip, 0.0f, RecordAt(data, recordIndex[tip]).bendStiffness};
  }
  // Rest values |tb - (ta + tb + tc) / 3| four triples at a time, then one by one, with the
  // same operations.
  const float* goals = &targets[0].x;
  const F4 three = F4::Set1(3.0f);
  u32 k = 0;
  for (; k + 4 <= c; k += 4) {
    BendConstraint* q = &bendConstraints[k];
    const ParticleLanes a = GatherParticles(goals, q[0].a, q[1].a, q[2].a, q[3].a);
    const ParticleLanes b = GatherParticles(goals, q[0].b, q[1].b, q[2].b, q[3].b);
    const ParticleLanes m = GatherParticles(goals, q[0].c, q[1].c, q[2].c, q[3].c);
    // The middle's offset from the centroid of the three, which is two thirds of its offset from
    // the midpoint of the ends. A straight, evenly spaced triple has rest value 0; a = (0, 0, 0),
    // b = (1, 0, 0), c = (1, 1, 0) gives (1/3, -1/3, 0), length 0.471.
    const F4 ex = b.x - (a.x + b.x + m.x) / three, ey = b.y - (a.y + b.y + m.y) / three,
             ez = b.z - (a.z + b.z + m.z) / three;
    const F4 rest = Sqrt(ex * ex + ey * ey + ez * ez);
    for (int l = 0; l < 4; ++l) q[l].restDistance = rest.Lane(l);
  }
  for (; k < c; ++k) {
    BendConstraint& q = bendConstraints[k];
    const Vector4& ta = targets[q.a];
    const Vector4& tb = targets[q.b];
    const Vector4& tc = targets[q.c];
    const Vector4 mean{(ta.x + tb.x + tc.x) / 3.0f, (ta.y + tb.y + tc.y) / 3.0f, (ta.z + tb.z + tc.z) / 3.0f, 0.0f};
    q.restDistance = Length3(Sub(tb, mean));
  }
}

// One solver iteration, in place on positions: integrate, then bend, stretch, motion and
// collision, each starting from what the one before left. targets and the rest values stay
// constant over all iterations of a frame.
void DynamicBoneSet::Iterate(const BoneSetData& data) {
  (void)data;
  Vector4* P = positions.data();
  Vector4* Q = previousPositions.data();
  float* rows = &P[0].x;
  const f32* bias = iteration.currentBias;
  const f32* previousBias = iteration.previousBias;
  {
    // Each particle's x, y and z in one register's lanes, w kept.
    const F4 s = F4::Set1(iteration.dampScale);
    const F4 b = F4::Set(bias[0], bias[1], bias[2], 0.0f);
    const F4 pb = F4::Set(previousBias[0], previousBias[1], previousBias[2], 0.0f);
    const M4 xyz = M4::FromBits(7);
    for (i32 i = 0; i < particleCount; ++i) {
      // Both rows are loaded before either is stored, because the new previous position is built
      // from the old current one. With p = 2, q = 1, s = 0.9, b = 0.01 and pb = 0 on one axis, p
      // becomes 2.91 and q becomes 2.
      const F4 p = F4::LoadU(&P[i].x), q = F4::LoadU(&Q[i].x);
      Select(xyz, p + ((p - q) * s + b), p).StoreU(&P[i].x);
      Select(xyz, p + pb, q).StoreU(&Q[i].x);
    }
  }
  const F4 eps = F4::Set1(kEps);
  if (bendEnabled) {
    const F4 third = F4::Set1(0.33333334f), minusHalf = F4::Set1(-0.5f), one = F4::Set1(1.0f);
    const BendConstraint* list = bendConstraints.data();
    const u32* order = bendOrder.data();
    // The four triples must have no particle in common. If two lanes held the same particle, both
    // would start from its old position and the later store would discard the other lane's
    // correction.
    for (u32 k = 0; k < bendBatched; k += 4) {
      const BendConstraint &c0 = list[order[k]], &c1 = list[order[k + 1]], &c2 = list[order[k + 2]],
                           &c3 = list[order[k + 3]];
      ParticleLanes a = GatherParticles(rows, c0.a, c1.a, c2.a, c3.a);
      ParticleLanes m = GatherParticles(rows, c0.b, c1.b, c2.b, c3.b);
      ParticleLanes c = GatherParticles(rows, c0.c, c1.c, c2.c, c3.c);
      const F4 ex = m.x - (a.x + m.x + c.x) * third, ey = m.y - (a.y + m.y + c.y) * third,
               ez = m.z - (a.z + m.z + c.z) * third;
      const F4 len = Sqrt((ex * ex + ey * ey + ez * ez) + eps);
      const F4 rest = F4::Set(c0.restDistance, c1.restDistance, c2.restDistance, c3.restDistance);
      const F4 stiffness = F4::Set(c0.stiffness, c1.stiffness, c2.stiffness, c3.stiffness);
      // Positive when the middle is too near the centroid, negative when too far. With rest 1,
      // length 2 and stiffness 0.5, kk is -0.25: the middle moves 0.5 towards the centroid and
      // each end 0.25 the opposite way, leaving length 1.5. The three moves add up to zero, so the
      // centroid stays put.
      const F4 kk = (rest / len - one) * stiffness;
      const F4 ke = minusHalf * kk;
      a.x = a.x + ex * ke, a.y = a.y + ey * ke, a.z = a.z + ez * ke;
      m.x = m.x + ex * kk, m.y = m.y + ey * kk, m.z = m.z + ez * kk;
      c.x = c.x + ex * ke, c.y = c.y + ey * ke, c.z = c.z + ez * ke;
      ScatterParticles(a, rows, c0.a, c1.a, c2.a, c3.a);
      ScatterParticles(m, rows, c0.b, c1.b, c2.b, c3.b);
      ScatterParticles(c, rows, c0.c, c1.c, c2.c, c3.c);
    }
    // The triples left over may share particles with one another, so each is solved on the result
    // of the one before.
    for (u32 k = bendBatched; k < bendOrder.size(); ++k) {
      const BendConstraint& c = list[order[k]];
      const Vector4 m{(P[c.a].x + P[c.b].x + P[c.c].x) * 0.33333334f, (P[c.a].y + P[c.b].y + P[c.c].y) * 0.33333334f,
                      (P[c.a].z + P[c.b].z + P[c.c].z) * 0.33333334f, 0.0f};
      const Vector4 e = Sub(P[c.b], m);
      // With the middle exactly on the centroid, e is zero and kEps keeps the quotient finite, so
      // nothing moves.
      const f32 len = std::sqrt(Dot3(e, e) + kEps);
      const f32 kk = (c.restDistance / len - 1.0f) * c.stiffness;
      AddScaled(P[c.a], e, -0.5f * kk);
      AddScaled(P[c.b], e, kk);
      AddScaled(P[c.c], e, -0.5f * kk);
    }
  }
  if (stretchEnabled) {
    const F4 one = F4::Set1(1.0f);
    const StretchConstraint* list = stretchConstraints.data();
    const u32* order = stretchOrder.data();
    for (u32 k = 0; k < stretchBatched; k += 4) {
      const StretchConstraint &c0 = list[order[k]], &c1 = list[order[k + 1]], &c2 = list[order[k + 2]],
                              &c3 = list[order[k + 3]];
      ParticleLanes f = GatherParticles(rows, c0.first, c1.first, c2.first, c3.first);
      ParticleLanes t = GatherParticles(rows, c0.second, c1.second, c2.second, c3.second);
      const F4 ex = t.x - f.x, ey = t.y - f.y, ez = t.z - f.z;
      const F4 len = Sqrt((ex * ex + ey * ey + ez * ez) + eps);
      const F4 rest = F4::Set(c0.restLength, c1.restLength, c2.restLength, c3.restLength);
      const F4 share = F4::Set(c0.share, c1.share, c2.share, c3.share);
      // The part of the present length that is too much. Rest 1 at length 1.25 gives 0.2, a
      // correction of 0.25 along e: with share 0.5 each end moves 0.125, with share 0 the second
      // particle moves all 0.25.
      const F4 x = one - rest / len;
      // Compression is never corrected.
      const M4 stretched = x > eps;
      // Saves the stores when no lane is stretched. In a mixed group the unstretched lanes are
      // stored back with the values they were loaded with.
      if (!stretched.Any()) continue;
      const F4 kf = share * x, kt = -(one - share) * x;
      f.x = Select(stretched, f.x + ex * kf, f.x), f.y = Select(stretched, f.y + ey * kf, f.y),
      f.z = Select(stretched, f.z + ez * kf, f.z);
      t.x = Select(stretched, t.x + ex * kt, t.x), t.y = Select(stretched, t.y + ey * kt, t.y),
      t.z = Select(stretched, t.z + ez * kt, t.z);
      ScatterParticles(f, rows, c0.first, c1.first, c2.first, c3.first);
      ScatterParticles(t, rows, c0.second, c1.second, c2.second, c3.second);
    }
    for (u32 k = stretchBatched; k < stretchOrder.size(); ++k) {
      const StretchConstraint& c = list[order[k]];
      const Vector4 e = Sub(P[c.second], P[c.first]);
      const f32 len = std::sqrt(Dot3(e, e) + kEps);
      // A constraint from a particle to itself has e = 0, so although x is 1 here, the two moves
      // below add nothing.
      const f32 x = 1.0f - c.restLength / len;
      if (!(x > kEps)) continue;  // compression is never corrected
      AddScaled(P[c.first], e, c.share * x);
      AddScaled(P[c.second], e, -(1.0f - c.share) * x);
    }
  }
  if (motionEnabled) {
    const F4 one = F4::Set1(1.0f), zero = F4::Set1(0.0f);
    const float* goals = &targets[0].x;
    const MotionConstraint* list = motionConstraints.data();
    const u32* order = motionOrder.data();
    for (u32 k = 0; k < motionBatched; k += 4) {
      const MotionConstraint &c0 = list[order[k]], &c1 = list[order[k + 1]], &c2 = list[order[k + 2]],
                             &c3 = list[order[k + 3]];
      ParticleLanes p = GatherParticles(rows, c0.particle, c1.particle, c2.particle, c3.particle);
      // The targets give the animated offset from anchor to particle, while the anchor's simulated
      // position gives the place to apply it.
      const ParticleLanes tp = GatherParticles(goals, c0.particle, c1.particle, c2.particle, c3.particle);
      const ParticleLanes ta = GatherParticles(goals, c0.anchor, c1.anchor, c2.anchor, c3.anchor);
      const ParticleLanes pa = GatherParticles(rows, c0.anchor, c1.anchor, c2.anchor, c3.anchor);
      // A constraint on its own particle aims at its target; one on an anchor follows it.
      const M4 follows = M4::FromBits((c0.anchor != c0.particle) | (c1.anchor != c1.particle) << 1 |
                                      (c2.anchor != c2.particle) << 2 | (c3.anchor != c3.particle) << 3);
      // The goal is the animated offset carried to where the anchor is now, so the limit moves
      // along with a swinging parent. For a particle that is its own anchor this formula would
      // return its present position and never pull, hence the choice of the bare target.
      const F4 gx = Select(follows, pa.x + (tp.x - ta.x), tp.x), gy = Select(follows, pa.y + (tp.y - ta.y), tp.y),
               gz = Select(follows, pa.z + (tp.z - ta.z), tp.z);
      const F4 ex = gx - p.x, ey = gy - p.y, ez = gz - p.z;
      const F4 radius = F4::Set(c0.radius, c1.radius, c2.radius, c3.radius);
      // The share of the way to the goal that brings the particle onto the sphere of the given
      // radius around it. At distance 4 with radius 3, f is 0.25 and the particle moves 1. Inside
      // the sphere f is negative and nothing moves; radius 0 gives f = 1, the goal itself. The
      // anchor is never moved.
      const F4 f = one - radius / Sqrt((ex * ex + ey * ey + ez * ez) + eps);
      const M4 outside = f > zero;
      if (!outside.Any()) continue;
      p.x = Select(outside, p.x + ex * f, p.x), p.y = Select(outside, p.y + ey * f, p.y),
      p.z = Select(outside, p.z + ez * f, p.z);
      ScatterParticles(p, rows, c0.particle, c1.particle, c2.particle, c3.particle);
    }
    for (u32 k = motionBatched; k < motionOrder.size(); ++k) {
      const MotionConstraint& c = list[order[k]];
      const Vector4& tp = targets[c.particle];
      Vector4 goal = tp;
      if (c.anchor != c.particle) {
        const Vector4& ta = targets[c.anchor];
        goal = {P[c.anchor].x + (tp.x - ta.x), P[c.anchor].y + (tp.y - ta.y), P[c.anchor].z + (tp.z - ta.z), 0.0f};
      }
      const Vector4 e = Sub(goal, P[c.particle]);
      const f32 f = c.radius / std::sqrt(Dot3(e, e) + kEps);
      if (1.0f - f > 0.0f) AddScaled(P[c.particle], e, 1.0f - f);
    }
  }
  // Last, so that no constraint of this iteration can push a particle back into a collider after
  // the pass has moved it.
  if (collisionEnabled) Collide();
}

bool DynamicBoneSet::ParticlesFinite() const {
  // Stops at particleCount and not paddedCount: the padding lanes hold NaN on purpose and would
  // make every step fail.
  for (i32 i = 0; i < particleCount; ++i) {
    const Vector4& p = positions[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

// The order is fixed: positions, then parents turned towards their children, then leaves turned
// towards their tips, then matrices from the finished transforms. localTransforms are only read.
void DynamicBoneSet::WriteBack(Skeleton& s, const BoneSet& set, const SimulationFrame& frame) {
  const u32 n = static_cast<u32>(boneParticleCount);
  auto plus = [](const Vector4& a, const Vector4& r) { return Vector4{a.x + r.x, a.y + r.y, a.z + r.z, 0.0f}; };
  // Every particle in model space once: a bone's position is also its children's pivot.
  for (i32 i = 0; i < particleCount; ++i) modelPositions[i] = frame.FromSimulation(positions[i]);
  // Positions first: a bone's swing reads its parent's new position, never its own.
  for (u32 i : boneOrder) {
    const u32 b = set.boneIds[i];
    // A bone driven by an attachment keeps its position, though its particle may have been moved
    // by collision.
    if (!AttachDriven(s, b)) s.modelTransforms[b].position = modelPositions[i];
  }
  // Each bone turns its parent so that the parent's direction to it points at its particle:
  // four bones with four different parents at a time, then the rest one by one.
  const float* model = &modelPositions[0].x;
  const float* transforms = &s.modelTransforms[0].position.x;  // 8 floats a bone
  const float* locals = &s.localTransforms[0].position.x;
  const F4 eps = F4::Set1(kEps), zero = F4::Set1(0.0f), one = F4::Set1(1.0f), two = F4::Set1(2.0f);
  const F4 half = F4::Set1(0.5f), minusOne = F4::Set1(-1.0f);
  const u32* order = swingOrder.data();
  // Two lanes with the same parent would both start from its old rotation, and the later store
  // would lose the other child's turn. Siblings therefore sit in different groups, and each group
  // gathers the rotations afresh.
  for (u32 k = 0; k < swingBatched; k += 4) {
    u32 i[4], b[4], pb[4];
    for (int l = 0; l < 4; ++l) {
      i[l] = order[k + l];
      b[l] = set.boneIds[i[l]];
      const i32 parentBone = s.parentIndices[b[l]];
      // A bone without a skeleton parent stands in for its own parent so that the gathers have a
      // valid index. Its result is thrown away at the store below.
      pb[l] = parentBone >= 0 ? static_cast<u32>(parentBone) : b[l];
    }
    // Already the new parent position, written by the loop above, except for an attachment-driven
    // parent, which still has its own.
    const ParticleLanes pp = GatherParticles(transforms, 2 * pb[0], 2 * pb[1], 2 * pb[2], 2 * pb[3]);
    const ParticleLanes r = GatherParticles(transforms, 2 * pb[0] + 1, 2 * pb[1] + 1, 2 * pb[2] + 1, 2 * pb[3] + 1);
    const ParticleLanes lp = GatherParticles(locals, 2 * b[0], 2 * b[1], 2 * b[2], 2 * b[3]);
    const ParticleLanes S = GatherParticles(model, i[0], i[1], i[2], i[3]);
    // parents[] is not negative for these particles, since swingOrder lists only those with a
    // parent.
    const ParticleLanes Sp = GatherParticles(model, static_cast<u32>(parents[i[0]]), static_cast<u32>(parents[i[1]]),
                                             static_cast<u32>(parents[i[2]]), static_cast<u32>(parents[i[3]]));
    // A: where the bone sits under its parent's current rotation (QuatRotateVector's terms).
    const F4 tx = two * (r.y * lp.z - r.z * lp.y), ty = two * (r.z * lp.x - r.x * lp.z), tz = two * (r.x * lp.y - r.y * lp.x);
    const F4 ax = pp.x + (lp.x + r.w * tx + (r.y * tz - r.z * ty));
    const F4 ay = pp.y + (lp.y + r.w * ty + (r.z * tx - r.x * tz));
    const F4 az = pp.z + (lp.z + r.w * tz + (r.x * ty - r.y * tx));
    // SwingBetween(S - Sp, A - Sp, S - A), four at a time.
    const F4 ux = S.x - Sp.x, uy = S.y - Sp.y, uz = S.z - Sp.z;
    const F4 vx = ax - Sp.x, vy = ay - Sp.y, vz = az - Sp.z;
    const F4 wx = S.x - ax, wy = S.y - ay, wz = S.z - az;
    const F4 cx = vy * uz - vz * uy, cy = vz * ux - vx * uz, cz = vx * uy - vy * ux;
    const F4 axisLength = Sqrt(cx * cx + cy * cy + cz * cz);
    const M4 turns = axisLength > eps;
    // Lanes without a turn divide by 1 in place of a near-zero length, and the selects below then
    // give them the identity quaternion.
    const F4 inv = one / Select(turns, axisLength, one);
    const F4 uu = ux * ux + uy * uy + uz * uz, vv = vx * vx + vy * vy + vz * vz, ww = wx * wx + wy * wy + wz * wz;
    const F4 c = Min(Max(half * (uu + vv - ww) / (Sqrt(uu) * Sqrt(vv) + eps), minusOne), one);
    const F4 sn = Sqrt(Max(zero, half * (one - c))) * inv;
    const F4 qx = Select(turns, cx * sn, zero), qy = Select(turns, cy * sn, zero), qz = Select(turns, cz * sn, zero);
    const F4 qw = Select(turns, Sqrt(Max(zero, half * (one + c))), one);
    // QuatMultiply(q, parent rotation).
    ParticleLanes turned{qw * r.x + qx * r.w + qy * r.z - qz * r.y, qw * r.y - qx * r.z + qy * r.w + qz * r.x,
                         qw * r.z + qx * r.y - qy * r.x + qz * r.w, qw * r.w - qx * r.x - qy * r.y - qz * r.z};
    // Before this each register holds one component of four quaternions; afterwards each holds one
    // whole quaternion, lane l's in rows[l], ready to store into a bone.
    F4::Transpose(turned.x, turned.y, turned.z, turned.w);
    const F4 rows[4] = {turned.x, turned.y, turned.z, turned.w};
    for (int l = 0; l < 4; ++l)
      if (s.parentIndices[b[l]] >= 0 && !AttachDriven(s, pb[l])) rows[l].StoreU(&s.modelTransforms[pb[l]].rotation.x);
  }
  for (u32 k = swingBatched; k < swingOrder.size(); ++k) {
    const u32 i = order[k];
    const u32 b = set.boneIds[i];
    const i32 pb = s.parentIndices[b];
    if (pb < 0) continue;
    // A reference, so a sibling handled later in this loop starts from the rotation stored here.
    BoneTransform& parent = s.modelTransforms[pb];
    const Vector4 A = plus(parent.position, QuatRotateVector(parent.rotation, s.localTransforms[b].position));
    const Vector4& S = modelPositions[i];
    const Vector4& Sp = modelPositions[static_cast<u32>(parents[i])];
    // Turns the parent by the angle between where its rotation puts the bone and where the
    // particle is. With several children, a later sibling's turn can move an earlier one off its
    // line again.
    const Quat q = SwingBetween(Sub(S, Sp), Sub(A, Sp), Sub(S, A));
    if (!AttachDriven(s, static_cast<u32>(pb))) parent.rotation = QuatMultiply(q, parent.rotation);
  }
  // A leaf has no child in the set to turn it, so its tip does. The offset is the one
  // UpdateTargets used to place the tip, so a leaf and tip that sit on their targets give no turn.
  for (size_t k = 0; k < tips.size(); ++k) {
    const u32 t = tips[k];
    const u32 b = set.boneIds[t];
    BoneTransform& model = s.modelTransforms[b];
    const Vector4& St = modelPositions[t];
    const Vector4& Tt = modelPositions[n + k];
    const Vector4 A = plus(model.position, QuatRotateVector(model.rotation, s.localTransforms[b].position));
    const Quat q = SwingBetween(Sub(Tt, St), Sub(A, St), Sub(Tt, A));
    if (!AttachDriven(s, b)) model.rotation = QuatMultiply(q, model.rotation);
  }
  // Needs the final rotations, so it comes after both swing passes. Attachment-driven bones get
  // their matrix rebuilt too, from their unchanged transform.
  for (u32 i : boneOrder) {
    const u32 b = set.boneIds[i];
    MatrixFromPosQuatScale(s.boneMatrices[b].rows, s.modelTransforms[b].position, s.modelTransforms[b].rotation,
                           s.modelScales[b]);
  }
}

void DynamicBoneSet::Update(Skeleton& skeleton, const BoneSet& set, BoneSetData& data, f32 dt) {
  // Built on another bone list (the set was rebuilt without this object): nothing to step.
  if (set.boneIds.size() != static_cast<size_t>(boneParticleCount)) return;
  pbd::FlushDenormals flush;
  RefreshConfiguration(data);
  // The root's rotation, which both conversions read, stays as it is through the step.
  const SimulationFrame frame(skeleton.localTransforms[0].rotation);
  // Targets come first: the bend rest values are measured from them, and on a start they also
  // place the particles. Colliders are taken before WriteBack changes any model transform, so they
  // ride on the pose as it came in.
  UpdateTargets(skeleton, set, data, frame);
  UpdateBendConstraints(data);
  UpdateColliders(skeleton);
  if (pbd::StepOutOfBounds(dt) && !loggedStep) {
    ManagedLog1("Dynamic bone step is not finite or longer than 1 s; the bones do not move this frame");
    loggedStep = 1;
  }
  if (pbd::StepIterates(dt)) {
    const BoneSetGlobalConfig& g = data.globalConfig;
    const f32 gravity[3] = {g.gravityX, g.gravityY, g.gravityZ};
    iteration = pbd::BeginIterations(dt, static_cast<f32>(SolverFrequency(g)), 0, g.stiffnessFrequency, logDamping,
                                     gravity, iterationAverage);
    // The count lives in the iteration member, whose damping scale and biases Iterate reads. When
    // the step does not iterate, this is skipped and the particles from the last frame are still
    // written back.
    for (; iteration.remaining; --iteration.remaining) Iterate(data);
  }
  // A step that ends with a particle that is not finite writes nothing back and starts the set
  // again from its targets next frame.
  if (!ParticlesFinite()) {
    if (!loggedResult) {
      ManagedLog1("Dynamic bone step gave a position that is not finite; the set restarts from its animated pose");
      loggedResult = 1;
    }
    // Makes the next UpdateTargets reset current and previous positions and measure the stretch
    // rest lengths again. Until then the skeleton keeps the pose it came with.
    initialised = 0;
    return;
  }
  WriteBack(skeleton, set, frame);
  DrawDebug(skeleton, set, data);
}

// Does nothing for a slot without a dynamic set or for a set whose object has not been built. The
// set itself is read-only here; the particle state changes through its dynamicBones pointer.
void UpdateDynamicBoneSet(Skeleton& skeleton, u32 slot, BoneSetData& data, f32 dt) {
  const BoneSet* set = skeleton.GetBoneSet(slot, kBoneSetWithDynamicBones);
  if (!set || !set->dynamicBones) return;
  set->dynamicBones->Update(skeleton, *set, data, dt);
}

}  // namespace corvane
