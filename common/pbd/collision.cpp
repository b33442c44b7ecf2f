/*
 * Pushes particles out of spheres and of the tapered capsules that join pairs of them. BuildShapes
 * must run first: it derives each capsule's cone and the spheres' bounds, and keeps the sphere
 * pointer, which Collide reads later. Collide fits a grid to the overlap of particle and sphere
 * bounds and marks in bit masks which shapes reach a cell. It then takes particles four at a time:
 * capsules first, since they decide which end spheres still count, then spheres, then one averaged
 * push per touched particle, with friction applied through the previous positions.
 */
#include "common/pbd/collision.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/pbd/iteration.h"

namespace pbd {
namespace lanes {
#include "common/simd/vec4_sse.h"
}  // namespace lanes

using lanes::F4;
using lanes::M4;

void BuildShapes(const f32* spheres, u32 sphereCount, const u32* pairs, u32 pairCount, CollisionShapes& shapes) {
  sphereCount = std::min(sphereCount, kMaxSpheres);
  shapes.spheres = spheres;
  shapes.sphereCount = sphereCount;
  shapes.capsuleCount = 0;
  for (u32 k = 0; k < pairCount && shapes.capsuleCount < kMaxCapsules; ++k) {
    const u32 i0 = pairs[2 * k], i1 = pairs[2 * k + 1];
    if (i0 >= sphereCount || i1 >= sphereCount) continue;
    const f32* c0 = spheres + 4 * i0;
    const f32* c1 = spheres + 4 * i1;
    f32 centre[3], a[4];
    for (int j = 0; j < 3; ++j) centre[j] = (c0[j] + c1[j]) * 0.5f;
    for (int j = 0; j < 4; ++j) a[j] = (c1[j] - c0[j]) * 0.5f;
    const f32 sqrAxis = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const f32 sqrCone = sqrAxis - a[3] * a[3];
    f32 invAxis = 0.0f, invCone = 0.0f;
    // Positive only when neither sphere contains the other. Otherwise both inverses stay zero, the
    // capsule gets radius 0, and Collide leaves it out of the grid while its spheres can still
    // collide.
    if (sqrCone > 0.0f) {
      invAxis = 1.0f / std::sqrt(sqrAxis);
      invCone = 1.0f / std::sqrt(sqrCone);
    }
    const f32 axisLength = sqrAxis * invAxis;
    CapsuleShape& s = shapes.capsules[shapes.capsuleCount++];
    for (int j = 0; j < 3; ++j) {
      s.centre[j] = centre[j];
      s.axis[j] = a[j] * invAxis;
    }
    // The cone's radius at the centre, measured square to the axis, then its growth per unit of
    // axis. Radii 1 and 3 with centres 10 apart give half axis 5 and half difference 1, so radius
    // is 2 * 5 / sqrt(24), about 2.04, slope about 0.204 and sqrCosine 0.96.
    s.radius = (a[3] + c0[3]) * axisLength * invCone;
    s.slope = a[3] * invCone;
    const f32 c = a[3] * invAxis;
    s.sqrCosine = 1.0f - c * c;
    s.halfLength = axisLength;
    s.firstMask = 1u << (i0 % 32);
    s.bothMask = s.firstMask | 1u << (i1 % 32);
  }
  for (int j = 0; j < 4; ++j) shapes.sphereLower[j] = shapes.sphereUpper[j] = 0.0f;
  for (u32 s = 0; s < sphereCount; ++s) {
    const f32* c = spheres + 4 * s;
    for (int j = 0; j < 3; ++j) {
      const f32 lo = c[j] - c[3], hi = c[j] + c[3];
      shapes.sphereLower[j] = s ? std::min(shapes.sphereLower[j], lo) : lo;
      shapes.sphereUpper[j] = s ? std::max(shapes.sphereUpper[j], hi) : hi;
    }
  }
}

namespace {

inline u32 CellOf(f32 x, f32 scale, f32 bias) {
  const f32 c = std::clamp(x * scale + bias, 0.0f, 7.999f);
  return static_cast<u32>(c);
}

inline F4 Dot3(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz) { return ax * bx + ay * by + az * bz; }

}  // namespace

// Returns how many particles were in contact. Positions are handled in whole groups of four, so
// the arrays must reach that far: a count of 5 covers particles 0 to 7. liveCount limits only the
// box; later particles are still tested against the grid.
u32 Collide(CollisionShapes& shapes, f32* positions, u32 count, u32 liveCount, const CollisionOptions& options) {
  if (!shapes.sphereCount || !count || (!options.spheres && !options.capsules)) return 0;
  liveCount = std::min(liveCount, count);
  // 1. The box: particle bounds within the sphere bounds. Particles with a coordinate that is
  // not finite take no part.
  F4 lo = F4::Set1(INFINITY), hi = F4::Set1(-INFINITY);
  bool any = false;
  const F4 zeroLane = F4::Set1(0.0f);
  for (u32 i = 0; i < liveCount; ++i) {
    const F4 p = F4::LoadU(positions + 4 * i);
    // x * 0 is 0 exactly for finite x; NaN for infinities and NaNs.
    if (((p * zeroLane) != zeroLane).Bits() & 7) continue;
    lo = Min(p, lo);
    hi = Max(p, hi);
    any = true;
  }
  alignas(16) f32 lowerLanes[4], upperLanes[4];
  lo.StoreU(lowerLanes);
  hi.StoreU(upperLanes);
  f32 lower[3] = {lowerLanes[0], lowerLanes[1], lowerLanes[2]};
  f32 upper[3] = {upperLanes[0], upperLanes[1], upperLanes[2]};
  if (!any) return 0;
  for (int j = 0; j < 3; ++j) {
    lower[j] = std::max(lower[j], shapes.sphereLower[j]);
    upper[j] = std::min(upper[j], shapes.sphereUpper[j]);
    // Disjoint boxes collide nothing. A box flat on an axis still does: particles that all
    // lie in one plane (a sheet at rest, a chain in a plane) meet the spheres that cross it.
    if (!(upper[j] >= lower[j])) return 0;
  }
  // 2. The grid over the widened box.
  f32 scale[3], bias[3];
  for (int j = 0; j < 3; ++j) {
    // The widening helps keep particles on the border inside after rounding, and kEpsilon keeps
    // the division finite for a flat box. A box from 0 to 4 gets a scale just under 2, so x = 3
    // maps to about 5.999 and falls in cell 5.
    lower[j] -= std::fabs(lower[j]) * 0.0001f;
    upper[j] += std::fabs(upper[j]) * 0.0001f;
    const f32 extent = std::max(upper[j] - lower[j], kEpsilon);
    scale[j] = 7.999f / extent;
    bias[j] = -lower[j] * scale[j];
  }
  // 3. Cell masks.
  std::memset(shapes.sphereMasks, 0, sizeof shapes.sphereMasks);
  std::memset(shapes.capsuleMasks, 0, sizeof shapes.capsuleMasks);
  for (u32 s = 0; s < shapes.sphereCount; ++s) {
    const f32* c = shapes.spheres + 4 * s;
    const u32 bit = 1u << s;
    for (int j = 0; j < 3; ++j) {
      const u32 first = CellOf(c[j] - c[3], scale[j], bias[j]);
      const u32 last = CellOf(c[j] + c[3], scale[j], bias[j]);
      // Side 0 marks the cells from the sphere's first onward, side 1 those up to its last. For a
      // sphere over cells 2 to 4 these are 2 to 7 and 0 to 4, and their AND below is 2 to 4.
      for (u32 k = first; k < kGridCells; ++k) shapes.sphereMasks[0][j][k] |= bit;
      for (u32 k = 0; k <= last; ++k) shapes.sphereMasks[1][j][k] |= bit;
    }
  }
  for (u32 c = 0; c < shapes.capsuleCount; ++c) {
    if (!(shapes.capsules[c].radius >= kEpsilon)) continue;
    const u32 bit = 1u << c;
    // A capsule takes the marks of either end sphere on each side, so the AND also fills the gap
    // between them: ends in cells 0 to 1 and 5 to 6 give 0 to 6.
    for (int side = 0; side < 2; ++side)
      for (int j = 0; j < 3; ++j)
        for (u32 k = 0; k < kGridCells; ++k)
          if (shapes.sphereMasks[side][j][k] & shapes.capsules[c].bothMask) shapes.capsuleMasks[side][j][k] |= bit;
  }
  u32 sphereCell[3][kGridCells], capsuleCell[3][kGridCells];
  for (int j = 0; j < 3; ++j)
    for (u32 k = 0; k < kGridCells; ++k) {
      sphereCell[j][k] = shapes.sphereMasks[0][j][k] & shapes.sphereMasks[1][j][k];
      capsuleCell[j][k] = shapes.capsuleMasks[0][j][k] & shapes.capsuleMasks[1][j][k];
    }

  const F4 eps = F4::Set1(kEpsilon);
  const F4 zero = F4::Set1(0.0f);
  const F4 cells = F4::Set1(static_cast<f32>(kGridCells)), fixedBelow = F4::Set1(FLT_MIN);
  const F4 scaleX = F4::Set1(scale[0]), scaleY = F4::Set1(scale[1]), scaleZ = F4::Set1(scale[2]);
  const F4 biasX = F4::Set1(bias[0]), biasY = F4::Set1(bias[1]), biasZ = F4::Set1(bias[2]);
  const u32 sphereSwitch = options.spheres ? ~0u : 0u, capsuleSwitch = options.capsules ? ~0u : 0u;
  u32 moved = 0;
  for (u32 base = 0; base < count; base += 4) {
    // 4. Candidates of the four particles: the masks of their cells, none outside the grid.
    F4 px = F4::LoadU(positions + 4 * base), py = F4::LoadU(positions + 4 * base + 4);
    F4 pz = F4::LoadU(positions + 4 * base + 8), pw = F4::LoadU(positions + 4 * base + 12);
    F4::Transpose(px, py, pz, pw);
    const F4 cx = px * scaleX + biasX, cy = py * scaleY + biasY, cz = pz * scaleZ + biasZ;
    M4 inside = (cx >= zero) & (cx < cells) & (cy >= zero) & (cy < cells) & (cz >= zero) & (cz < cells);
    if (options.skipFixed) inside = inside & (pw > fixedBelow);
    const int insideBits = inside.Bits();
    if (!insideBits) continue;
    // Lanes outside read cell 0 and are masked off below.
    const F4 sx = Select(inside, cx, zero), sy = Select(inside, cy, zero), sz = Select(inside, cz, zero);
    alignas(16) i32 ix[4], iy[4], iz[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(sx.v));
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(sy.v));
    _mm_store_si128(reinterpret_cast<__m128i*>(iz), _mm_cvttps_epi32(sz.v));
    u32 sphereCand[4], capsuleCand[4];
    u32 anySphere = 0, anyCapsule = 0;
    for (int l = 0; l < 4; ++l) {
      const u32 keep = ((insideBits >> l) & 1) ? ~0u : 0u;
      const u32 sm = sphereCell[0][ix[l]] & sphereCell[1][iy[l]] & sphereCell[2][iz[l]] & keep & sphereSwitch;
      const u32 cm = capsuleCell[0][ix[l]] & capsuleCell[1][iy[l]] & capsuleCell[2][iz[l]] & keep & capsuleSwitch;
      sphereCand[l] = sm;
      capsuleCand[l] = cm;
      anySphere |= sm;
      anyCapsule |= cm;
    }
    if (!anySphere && !anyCapsule) continue;
    // Starting the count at eps keeps the later division defined, and num > eps then means at
    // least one contact.
    F4 accX = zero, accY = zero, accZ = zero, num = eps;
    // 5. Capsules.
    for (u32 rest = anyCapsule; rest; rest &= rest - 1) {
      const u32 c = static_cast<u32>(__builtin_ctz(rest));
      const CapsuleShape& s = shapes.capsules[c];
      const u32 bit = 1u << c;
      const M4 cand = M4::FromBits(((capsuleCand[0] & bit) ? 1 : 0) | ((capsuleCand[1] & bit) ? 2 : 0) |
                                   ((capsuleCand[2] & bit) ? 4 : 0) | ((capsuleCand[3] & bit) ? 8 : 0));
      const F4 dx = px - F4::Set1(s.centre[0]), dy = py - F4::Set1(s.centre[1]), dz = pz - F4::Set1(s.centre[2]);
      const F4 ax = F4::Set1(s.axis[0]), ay = F4::Set1(s.axis[1]), az = F4::Set1(s.axis[2]);
      const F4 t0 = Dot3(dx, dy, dz, ax, ay, az);
      // rho is the cone's radius at the particle's place along the axis, and q its squared
      // distance from the axis. The clamp stops rho from going negative beyond the cone's tip,
      // where its square could report a hit.
      const F4 rho = Max(F4::Set1(s.radius) + t0 * F4::Set1(s.slope), zero);
      const F4 q = Dot3(dx, dy, dz, dx, dy, dz) - t0 * t0;
      const M4 hit = cand & (q < rho * rho);
      const M4 miss = AndNot(cand, hit);
      const F4 dist = Sqrt(Max(q, eps));
      // Moves along the axis to the point whose surface normal passes through the particle. With
      // slope 0 this is t0, so at half length 5 a particle at 6 belongs to the second sphere and
      // one at 4 to the side.
      const F4 t = t0 + dist * F4::Set1(s.slope);
      const M4 second = hit & (t > F4::Set1(s.halfLength));
      const M4 first = hit & (t < F4::Set1(-s.halfLength));
      const M4 side = AndNot(AndNot(hit, second), first);
      const u32 firstBit = s.firstMask, secondBit = s.bothMask & ~s.firstMask;
      // Outside the cone means outside both end spheres, and a side contact replaces them; past
      // one end only that end's sphere stays. This has to finish before the sphere step reads
      // sphereCand, or a particle could be pushed twice for one capsule.
      for (int l = 0; l < 4; ++l) {
        if (miss.Lane(l) || side.Lane(l)) sphereCand[l] &= ~s.bothMask;
        else if (second.Lane(l)) sphereCand[l] &= ~firstBit;
        else if (first.Lane(l)) sphereCand[l] &= ~(secondBit ? secondBit : 0u);
      }
      if (side.Any()) {
        // For a straight capsule with rho 2 and dist 1, k is 1, so the offset of length 1 is added
        // once and brings the particle to the surface.
        const F4 k = F4::Set1(s.sqrCosine) * (rho / dist - F4::Set1(1.0f));
        const F4 ox = dx - ax * t, oy = dy - ay * t, oz = dz - az * t;
        accX = Select(side, accX + ox * k, accX);
        accY = Select(side, accY + oy * k, accY);
        accZ = Select(side, accZ + oz * k, accZ);
        num = Select(side, num + F4::Set1(1.0f), num);
      }
    }
    // 6. Spheres.
    u32 sphereAny = sphereCand[0] | sphereCand[1] | sphereCand[2] | sphereCand[3];
    for (u32 rest = sphereAny; rest; rest &= rest - 1) {
      const u32 sIndex = static_cast<u32>(__builtin_ctz(rest));
      const u32 bit = 1u << sIndex;
      const f32* c = shapes.spheres + 4 * sIndex;
      const M4 cand = M4::FromBits(((sphereCand[0] & bit) ? 1 : 0) | ((sphereCand[1] & bit) ? 2 : 0) |
                                   ((sphereCand[2] & bit) ? 4 : 0) | ((sphereCand[3] & bit) ? 8 : 0));
      const F4 dx = px - F4::Set1(c[0]), dy = py - F4::Set1(c[1]), dz = pz - F4::Set1(c[2]);
      // f is below zero only inside the sphere: radius 2 at distance 1 gives about -1, and
      // subtracting f * dx moves the particle out to distance 2. eps keeps a particle at the
      // centre from dividing by zero.
      const F4 f = F4::Set1(1.0f) - F4::Set1(c[3]) / Sqrt(Dot3(dx, dy, dz, dx, dy, dz) + eps);
      const M4 hit = cand & (f < zero);
      if (!hit.Any()) continue;
      accX = Select(hit, accX - f * dx, accX);
      accY = Select(hit, accY - f * dy, accY);
      accZ = Select(hit, accZ - f * dz, accZ);
      num = Select(hit, num + F4::Set1(1.0f), num);
    }
    // 7. The mean push. An exact division: the estimate's bits differ between processors.
    const M4 contact = num > eps;
    if (!contact.Any()) continue;
    const F4 inv = F4::Set1(1.0f) / num;
    const F4 mx = accX * inv, my = accY * inv, mz = accZ * inv;
    const int bits = contact.Bits();
    alignas(16) f32 ox[4], oy[4], oz[4];
    mx.StoreU(ox);
    my.StoreU(oy);
    mz.StoreU(oz);
    for (int l = 0; l < 4; ++l) {
      if (!((bits >> l) & 1)) continue;
      f32* p = positions + 4 * (base + l);
      p[0] += ox[l];
      p[1] += oy[l];
      p[2] += oz[l];
      ++moved;
      if (options.previous && options.friction > 0.0f) {
        // Tangential motion of this iteration, relative to the push's normal.
        f32* q = options.previous + 4 * (base + l);
        const f32 len2 = ox[l] * ox[l] + oy[l] * oy[l] + oz[l] * oz[l];
        if (len2 > 0.0f) {
          const f32 inv = 1.0f / std::sqrt(len2);
          const f32 n[3] = {ox[l] * inv, oy[l] * inv, oz[l] * inv};
          const f32 v[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
          const f32 vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
          // Moves the previous position towards the new one along the surface only, leaving the
          // normal part alone. With n = (0, 0, 1), v = (2, 0, 1) and friction 0.5, q shifts by (1,
          // 0, 0). The cap at 1 stops the shift from overshooting and reversing the motion.
          const f32 fr = std::min(options.friction, 1.0f);
          for (int j = 0; j < 3; ++j) q[j] += (v[j] - vn * n[j]) * fr;
        }
      }
    }
  }
  return moved;
}

}  // namespace pbd
