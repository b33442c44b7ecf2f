// One step of a cloth, in a fixed pass order per iteration: integration (damping, gravity and
// the frame's inertia), wind, the distance phases, the extra phase passes, tethers, motion
// constraints, collision. Distance constraints are solved in the fabric's solve order (groups
// of sixteen, eight and four that share no particle, then the rest one by one), fixed when the
// fabric is made, so a step's result depends only on its inputs; eight lanes at a time where
// the processor has AVX2 (wide_solve.h), four elsewhere, with the same bits.
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "platform/cloth/cloth_state.h"
#include "platform/cloth/wide_solve.h"

namespace clothkit {
namespace lanes {
#include "common/simd/vec4_sse.h"
#include "common/pbd/particle_lanes.h"
}  // namespace lanes

using lanes::F4;
using lanes::M4;
using Lanes = lanes::ParticleLanes;

namespace {
#include "platform/cloth/constraint_lanes.h"

Quat Multiply(const Quat& a, const Quat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Quat Conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

// Rotation matrix of a unit quaternion, m[r][c], acting on column vectors.
void ToMatrix(const Quat& q, float m[3][3]) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  m[0][0] = 1 - 2 * (y * y + z * z), m[0][1] = 2 * (x * y - z * w), m[0][2] = 2 * (x * z + y * w);
  m[1][0] = 2 * (x * y + z * w), m[1][1] = 1 - 2 * (x * x + z * z), m[1][2] = 2 * (y * z - x * w);
  m[2][0] = 2 * (x * z - y * w), m[2][1] = 2 * (y * z + x * w), m[2][2] = 1 - 2 * (x * x + y * y);
}

Vec3 Rotate(const float m[3][3], const Vec3& v) {
  return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Quat Nlerp(const Quat& a, Quat b, float f) {
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f) b = {-b.x, -b.y, -b.z, -b.w};
  Quat q{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, a.w + (b.w - a.w) * f};
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return len > 0.0f ? Quat{q.x / len, q.y / len, q.z / len, q.w / len} : Quat{0, 0, 0, 1};
}

inline float Weight(float w) { return w > FLT_MIN ? w : 0.0f; }

// 1 - 2^(stiffnessFrequency x h x log2(1 - stiffness)): the share of a per-interval stiffness
// one iteration applies.
inline float IterationStiffness(float stiffness, float sf, float h) {
  return 1.0f - pbd::IterationFactor(pbd::LogOneMinus(std::clamp(stiffness, 0.0f, 1.0f)), sf, h);
}

void Integrate(ClothState& s, const float C[12], const float damp[3], bool wide) {
  float* P = &s.current[0].x;
  float* Q = &s.previous[0].x;
  uint32_t i = 0;
  if (wide) {
    i = s.padded / 8 * 8;
    IntegrateEights(P, Q, i, C, damp);
  }
  IntegrateLanes<F4, M4, 4>(P, Q, i, s.padded, C, damp, [](F4& x, F4& y, F4& z, F4& w) { F4::Transpose(x, y, z, w); });
}

// Drag and lift of the air moving past each fabric triangle, as displacements of its corners.
// Every triangle's push is found from the positions before any is applied (four triangles at
// a time), then the pushes are added to the corners in triangle order.
void ApplyWind(ClothState& s, const Vec3& windLocal, float h) {
  if (!(s.dragCoefficient > 0.0f || s.liftCoefficient > 0.0f) || !(s.fluidDensity > 0.0f)) return;
  const Stepper f(*s.fabric);
  const uint32_t* tri = f.triangles_;
  const uint32_t count = f.triangleCount_;
  float* push = s.windPushes;
  const float* P = &s.current[0].x;
  const float* Q = &s.previous[0].x;
  const F4 third = F4::Set1((1.0f / h) / 3.0f), zero = F4::Set1(0.0f), one = F4::Set1(1.0f);
  const F4 scale = F4::Set1(0.5f * s.fluidDensity * h * h / 3.0f), half = F4::Set1(0.5f);
  const F4 dragC = F4::Set1(s.dragCoefficient), liftC = F4::Set1(s.liftCoefficient);
  const F4 wx = F4::Set1(windLocal.x), wy = F4::Set1(windLocal.y), wz = F4::Set1(windLocal.z);
  // Past the last whole group of four, the group is completed with the last triangle again;
  // only the real triangles' pushes are used.
  for (uint32_t t = 0; t < count; t += 4) {
    uint32_t c[4][3];
    for (uint32_t l = 0; l < 4; ++l) {
      const uint32_t tt = std::min(t + l, count - 1);
      c[l][0] = tri[3 * tt], c[l][1] = tri[3 * tt + 1], c[l][2] = tri[3 * tt + 2];
    }
    const Lanes a = lanes::GatherParticles(P, c[0][0], c[1][0], c[2][0], c[3][0]);
    const Lanes b = lanes::GatherParticles(P, c[0][1], c[1][1], c[2][1], c[3][1]);
    const Lanes cc = lanes::GatherParticles(P, c[0][2], c[1][2], c[2][2], c[3][2]);
    const Lanes qa = lanes::GatherParticles(Q, c[0][0], c[1][0], c[2][0], c[3][0]);
    const Lanes qb = lanes::GatherParticles(Q, c[0][1], c[1][1], c[2][1], c[3][1]);
    const Lanes qc = lanes::GatherParticles(Q, c[0][2], c[1][2], c[2][2], c[3][2]);
    const F4 ux = wx - ((a.x - qa.x) + (b.x - qb.x) + (cc.x - qc.x)) * third;
    const F4 uy = wy - ((a.y - qa.y) + (b.y - qb.y) + (cc.y - qc.y)) * third;
    const F4 uz = wz - ((a.z - qa.z) + (b.z - qb.z) + (cc.z - qc.z)) * third;
    const F4 speed2 = ux * ux + uy * uy + uz * uz;
    const F4 e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
    const F4 e2x = cc.x - a.x, e2y = cc.y - a.y, e2z = cc.z - a.z;
    const F4 nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
    const F4 n2 = nx * nx + ny * ny + nz * nz;
    const M4 blown = (speed2 > zero) & (n2 > zero);
    const F4 nLen = Sqrt(Select(blown, n2, one));
    const F4 area = half * nLen;
    const F4 speed = Sqrt(Select(blown, speed2, one));
    const F4 ix = ux / speed, iy = uy / speed, iz = uz / speed;
    const F4 jx = nx / nLen, jy = ny / nLen, jz = nz / nLen;
    const F4 cosine = ix * jx + iy * jy + iz * jz;
    // Drag along the flow by the facing area; lift across it, towards the normal's side.
    const F4 drag = dragC * FlipSign(SignBitSet(cosine), cosine);
    const F4 lift = liftC * cosine;
    const F4 k = Select(blown, scale * speed2 * area, zero);
    F4 fx = k * (drag * ix + lift * (jx - cosine * ix));
    F4 fy = k * (drag * iy + lift * (jy - cosine * iy));
    F4 fz = k * (drag * iz + lift * (jz - cosine * iz));
    F4 fw = zero;
    F4::Transpose(fx, fy, fz, fw);
    // The scratch has room for whole groups of four.
    fx.StoreU(push + 4 * t), fy.StoreU(push + 4 * t + 4), fz.StoreU(push + 4 * t + 8), fw.StoreU(push + 4 * t + 12);
  }
  for (uint32_t t = 0; t < count; ++t) {
    const float* g = push + 4 * t;
    if (!(g[0] != 0.0f || g[1] != 0.0f || g[2] != 0.0f)) continue;
    for (uint32_t corner = 0; corner < 3; ++corner) {
      Vec4& v = s.current[tri[3 * t + corner]];
      const float w = Weight(v.w);
      v.x += g[0] * w, v.y += g[1] * w, v.z += g[2] * w;
    }
  }
}

using Pass = DistancePass;

// One constraint, scalar: the tail of a set.
inline void SolveOne(Vec4& a, Vec4& b, float r, const Pass& pass, bool stretchOnly) {
  const float wa = Weight(a.w), wb = Weight(b.w);
  const float wsum = wa + wb;
  if (!(wsum > 0.0f)) return;
  const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const float len2 = dx * dx + dy * dy + dz * dz;
  if (!(len2 > pbd::kEpsilon * pbd::kEpsilon)) return;
  const float len = std::sqrt(len2);
  float corr;
  if (stretchOnly) {
    const float limit = r * pass.upper;
    if (!(len > limit)) return;
    corr = pass.stiffness * (len - limit);
  } else {
    const float t = std::min(std::max(len, r * pass.lower), r * pass.upper);
    corr = pass.stiffness * (len - t) + pass.inside * (t - r);
  }
  // The same operations in the same order as the four-lane path.
  const float g = corr / (len * wsum);
  const float ga = g * wa, gb = g * wb;
  if (wa > 0.0f) a.x += dx * ga, a.y += dy * ga, a.z += dz * ga;
  if (wb > 0.0f) b.x -= dx * gb, b.y -= dy * gb, b.z -= dz * gb;
}

inline Lanes Gather(const Vec4* P, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
  return lanes::GatherParticles(&P[0].x, i0, i1, i2, i3);
}
inline void Scatter(const Lanes& l, Vec4* P, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
  lanes::ScatterParticles(l, &P[0].x, i0, i1, i2, i3);
}

// The constraints of one set in the fabric's solve order: its conflict-free groups of sixteen,
// eight and four (made when the fabric is made) eight or four lanes at a time, then the rest
// one by one. The groups of four of a sixteen or an eight share no particle, so the four-lane
// path gives the eight-lane one's bits. A lane that moves nothing stores back the bits it loaded, so fixed
// particles keep theirs.
void SolvePhase(ClothState& s, uint32_t set, const Pass& pass, bool stretchOnly, bool wide) {
  const Stepper f(*s.fabric);
  const uint32_t begin = set ? f.setEnds_[set - 1] : 0;
  const uint32_t end = f.setEnds_[set];
  const uint32_t batchedEnd = begin + f.setBatched_[set];
  const uint32_t* idx = f.solveIndices_;
  const float* rest = f.solveRest_;
  Vec4* P = s.current;
  uint32_t k = begin;
  if (wide) {
    SolveDistanceEights(P, idx + 2 * static_cast<size_t>(begin), rest + begin, f.setSixteens_[set], f.setEights_[set],
                        pass, stretchOnly);
    k += f.setEights_[set];
  }
  const PassLanes<F4, M4> lanes(pass);
  for (; k < batchedEnd; k += 4) {
    const uint32_t* e = idx + 2 * static_cast<size_t>(k);
    Lanes a = Gather(P, e[0], e[2], e[4], e[6]);
    Lanes b = Gather(P, e[1], e[3], e[5], e[7]);
    SolveDistanceLanes<F4, M4>(a, b, F4::LoadU(rest + k), lanes, stretchOnly);
    Scatter(a, P, e[0], e[2], e[4], e[6]);
    Scatter(b, P, e[1], e[3], e[5], e[7]);
  }
  for (k = batchedEnd; k < end; ++k) SolveOne(P[idx[2 * k]], P[idx[2 * k + 1]], rest[k], pass, stretchOnly);
}

// Tethers four particles at a time: each lane pulls its particle back within its tether's
// length of its anchor, as read when the four are loaded.
void SolveTethers(ClothState& s, float stiffness, bool wide) {
  const Stepper f(*s.fabric);
  if (!f.tetherCount_ || !(stiffness > 0.0f)) return;
  const uint32_t n = s.count;
  const uint32_t slots = f.tetherCount_ / n;
  const F4 k = F4::Set1(stiffness);
  const F4 scale = F4::Set1(s.tetherScale);
  Vec4* P = s.current;
  for (uint32_t slot = 0; slot < slots; ++slot) {
    const uint32_t* anchors = f.anchors_ + static_cast<size_t>(slot) * n;
    const float* lengths = f.tetherLengths_ + static_cast<size_t>(slot) * n;
    uint32_t i = 0;
    if (wide) {
      i = n / 8 * 8;
      SolveTetherEights(P, anchors, lengths, i, s.tetherScale, stiffness);
    }
    for (; i + 4 <= n; i += 4) {
      Lanes p = Gather(P, i, i + 1, i + 2, i + 3);
      const Lanes a = Gather(P, anchors[i], anchors[i + 1], anchors[i + 2], anchors[i + 3]);
      if (SolveTetherLanes<F4, M4>(p, a, F4::LoadU(lengths + i) * scale, k)) Scatter(p, P, i, i + 1, i + 2, i + 3);
    }
    for (; i < n; ++i) {
      Vec4& p = P[i];
      if (!(p.w > FLT_MIN)) continue;
      const Vec4& a = P[anchors[i]];
      const float length = lengths[i] * s.tetherScale;
      const float dx = p.x - a.x, dy = p.y - a.y, dz = p.z - a.z;
      const float len2 = dx * dx + dy * dy + dz * dz;
      if (!(len2 > length * length)) continue;
      const float len = std::sqrt(len2);
      const float g = stiffness * (1.0f - length / len);
      p.x -= dx * g, p.y -= dy * g, p.z -= dz * g;
    }
  }
}

void SolveMotion(ClothState& s) {
  if (!s.motionEnabled || !s.motion) return;
  for (uint32_t i = 0; i < s.count; ++i) {
    Vec4& p = s.current[i];
    if (!(p.w > FLT_MIN)) continue;
    const Vec4& c = s.motion[i];
    const float r = std::max(c.w * s.motionScale + s.motionBias, 0.0f);
    const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    const float len2 = dx * dx + dy * dy + dz * dz;
    if (!(len2 > r * r)) continue;
    const float g = r / std::sqrt(len2);
    p.x = c.x + dx * g, p.y = c.y + dy * g, p.z = c.z + dz * g;
  }
}

// The length, as a fraction of the rest length, beyond which an extra pass acts.
float ExtraLimit(const SolverExtraPhase& e) {
  float f;
  switch (e.mode) {
    case 0:
    case 2: f = e.value < 1.0f ? 1.0f / (1.0f - e.value) : INFINITY; break;
    case 1: f = 2.0f - e.value; break;
    case 4:
    case 5: f = 1.0f + e.value; break;
    default: f = e.value; break;
  }
  return std::max(f, 1.0f);
}

}  // namespace

void StepCloth(ClothState& s, float dt) {
  if (!pbd::StepIterates(dt)) {
    s.lastIterations = 0;
    return;
  }
  pbd::FlushDenormals flush;
  if (s.clearInertiaPending) {
    s.lastTranslation = s.translation;
    s.lastRotation = s.rotation;
    std::fill(std::begin(s.lastInertia), std::end(s.lastInertia), 0.0f);
    s.clearInertiaPending = false;
  }
  if (s.ignoreDiscontinuityPending) {
    std::fill(std::begin(s.lastInertia), std::end(s.lastInertia), 0.0f);
    s.ignoreDiscontinuityPending = false;
  }
  const float sf = s.stiffnessFrequency;
  float toLocal[3][3];
  ToMatrix(Conjugate(s.rotation), toLocal);
  const Vec3 gLocal = Rotate(toLocal, s.gravity);
  const float gravity[3] = {gLocal.x, gLocal.y, gLocal.z};
  pbd::IterationState it = pbd::BeginIterations(dt, s.solverFrequency, s.limitMode ? kIterationCap : 0, sf,
                                                pbd::LogOneMinus(s.damping.x), gravity, s.average);
  const float h = it.iterationTime;
  const float damp[3] = {it.dampScale, pbd::IterationFactor(pbd::LogOneMinus(s.damping.y), sf, h),
                         pbd::IterationFactor(pbd::LogOneMinus(s.damping.z), sf, h)};
  const float lin[3] = {s.linearInertia.x * pbd::IterationFactor(pbd::LogOneMinus(s.linearDrag.x), sf, h),
                        s.linearInertia.y * pbd::IterationFactor(pbd::LogOneMinus(s.linearDrag.y), sf, h),
                        s.linearInertia.z * pbd::IterationFactor(pbd::LogOneMinus(s.linearDrag.z), sf, h)};
  const float ang[3] = {s.angularInertia.x * pbd::IterationFactor(pbd::LogOneMinus(s.angularDrag.x), sf, h),
                        s.angularInertia.y * pbd::IterationFactor(pbd::LogOneMinus(s.angularDrag.y), sf, h),
                        s.angularInertia.z * pbd::IterationFactor(pbd::LogOneMinus(s.angularDrag.z), sf, h)};
  const Vec3 windLocal = Rotate(toLocal, s.wind);
  const float tether = IterationStiffness(s.tetherStiffness, sf, h);
  const bool wide = WideSolveEnabled();

  Vec3 lastT = s.lastTranslation;
  Quat lastR = s.lastRotation;
  for (uint32_t i = 0; i < it.count; ++i) {
    const float f = static_cast<float>(i + 1) * it.invCount;
    const Vec3 t{s.lastTranslation.x + (s.translation.x - s.lastTranslation.x) * f,
                 s.lastTranslation.y + (s.translation.y - s.lastTranslation.y) * f,
                 s.lastTranslation.z + (s.translation.z - s.lastTranslation.z) * f};
    const Quat r = i + 1 == it.count ? s.rotation : Nlerp(s.lastRotation, s.rotation, f);
    // A point fixed in the world moves, in local coordinates, by x -> A x + b.
    float A[3][3], inv[3][3];
    ToMatrix(Multiply(Conjugate(r), lastR), A);
    ToMatrix(Conjugate(r), inv);
    const Vec3 b = Rotate(inv, Vec3{lastT.x - t.x, lastT.y - t.y, lastT.z - t.z});
    float K[12];
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) K[3 * row + col] = ang[row] * (A[row][col] - (row == col ? 1.0f : 0.0f));
    K[9] = lin[0] * b.x, K[10] = lin[1] * b.y, K[11] = lin[2] * b.z;
    // This iteration's frame motion, less the damped part the velocity already carries.
    float C[12];
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) C[3 * row + col] = K[3 * row + col] - damp[row] * s.lastInertia[3 * row + col];
      C[9 + row] = K[9 + row] - damp[row] * s.lastInertia[9 + row] + it.currentBias[row];
    }
    std::memcpy(s.lastInertia, K, sizeof K);
    lastT = t;
    lastR = r;

    Integrate(s, C, damp, wide);
    ApplyWind(s, windLocal, h);
    for (uint32_t p = 0; p < s.phaseCount; ++p) {
      const SolverPhase& ph = s.phases[p];
      const float stiff = IterationStiffness(ph.stiffness, sf, h);
      const Pass pass{stiff, IterationStiffness(ph.stiffness * ph.multiplier, sf, h), ph.compressionLimit,
                      std::max(ph.stretchLimit, ph.compressionLimit)};
      SolvePhase(s, Stepper(*s.fabric).phaseSets_[ph.phase], pass, false, wide);
    }
    for (uint32_t e = 0; e < s.extraCount; ++e) {
      const SolverExtraPhase& x = s.extras[e];
      const float limit = ExtraLimit(x);
      if (!std::isfinite(limit)) continue;
      const float stiff = 1.0f - pbd::IterationFactor(x.logStiffness, sf, h);
      const float mult = x.mode == 3 ? x.multiplier : std::exp2(x.multiplier);
      const Pass pass{std::clamp(stiff * mult, 0.0f, 1.0f), 0.0f, 1.0f, limit};
      SolvePhase(s, Stepper(*s.fabric).phaseSets_[x.phaseIndex], pass, true, wide);
    }
    SolveTethers(s, tether, wide);
    SolveMotion(s);
    if (s.sphereCount) {
      for (uint32_t k = 0; k < 4 * s.sphereCount; ++k)
        s.stepSpheres[k] = s.lastSpheres[k] + (s.spheres[k] - s.lastSpheres[k]) * f;
      pbd::BuildShapes(s.stepSpheres, s.sphereCount, s.capsules, s.capsuleCount, s.shapes);
      pbd::CollisionOptions options;
      options.skipFixed = true;
      options.friction = s.friction;
      options.previous = &s.previous[0].x;
      pbd::Collide(s.shapes, &s.current[0].x, s.padded, s.count, options);
    }
  }
  s.lastTranslation = s.translation;
  s.lastRotation = s.rotation;
  std::memcpy(s.lastSpheres, s.spheres, sizeof s.spheres);
  s.lastIterations = it.count;
}

}  // namespace clothkit
