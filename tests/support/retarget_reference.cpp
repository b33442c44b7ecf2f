/*
 * Solves one pose in double by passing joints through four-lane packets. Source joints enter
 * retarget space in `A`, are accumulated along their chains and are scattered by rig joint into
 * `T`. Target packets sample `T` into `B`, where they become relative to their chain parents
 * again, leave retarget space, are blended with the bind pose and are limited. The steps must keep
 * this order, because sampling needs accumulated transforms while limits need relative ones.
 */
#include "tests/support/retarget_reference.h"

#include <cmath>
#include <cstring>

namespace kinet_test {

namespace {

using KR::PacketFrames;
using KR::PacketLimits;
using KR::RetargetPacket;

// Row i holds, lowest power first, the cubic in |dot| that yields coefficient i of the weight
// polynomial. At |dot| = 1 the rows sum to about 2, 0, 0 and 0, so after the factor 1 / (1 + 1)
// the weight is about u, a plain lerp.
constexpr double kSlerp[4][4] = {{1.5709944, 0.5642930, -0.1783658, 0.0431995},
                                 {-0.6461396, 0.5945658, 0.0861032, -0.0346512},
                                 {0.0794982, -0.1730437, 0.1079280, -0.0143940},
                                 {-0.0043541, 0.0141896, -0.0156719, 0.0058487}};

struct Xf {
  Vec3d p{0, 0, 0};
  Quatd q{0, 0, 0, 1};
};

// Tests the bit pattern, not the value: a mask may be a NaN pattern, and -0.0 counts as set
// although it compares equal to zero.
bool maskSet(const float* row, unsigned l) {
  unsigned bits;
  std::memcpy(&bits, &row[l], 4);
  return bits != 0;
}
Vec3d add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d scale(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// The threshold applies to the squared length; a quaternion that short has no usable direction and
// becomes the identity instead of dividing by nearly zero.
Quatd normalised(const Quatd& q) {
  const double s = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (s < 1.1920929e-7) return {0, 0, 0, 1};
  const double r = 1.0 / std::sqrt(s);
  return {q[0] * r, q[1] * r, q[2] * r, q[3] * r};
}
Vec3d vec(const PacketFrames& f, unsigned row, unsigned l) {
  return {f.row[row][l], f.row[row + 1][l], f.row[row + 2][l]};
}
Quatd quat(const float (*rows)[4], unsigned row, unsigned l) {
  return {rows[row][l], rows[row + 1][l], rows[row + 2][l], rows[row + 3][l]};
}

// Works in the first quadrant and restores the signs at the end. The point comes in by value, so
// the caller may pass the same variables as outputs.
void closestOnEllipse(double x, double y, double a, double b, double& ox, double& oy) {
  // Dense search refined by bisection on the angle: adequate as a reference.
  const double ax = std::fabs(x), ay = std::fabs(y);
  double best = 1e300, bestT = 0;
  for (int i = 0; i <= 2000; ++i) {
    const double t = (M_PI / 2) * i / 2000.0;
    const double dx = a * std::cos(t) - ax, dy = b * std::sin(t) - ay;
    const double d = dx * dx + dy * dy;
    if (d < best) best = d, bestT = t;
  }
  // The best sample lies within one step of the minimum, so the bracket is one step either way;
  // each pass then drops a third of it.
  double lo = bestT - M_PI / 4000, hi = bestT + M_PI / 4000;
  for (int i = 0; i < 100; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    auto dist = [&](double t) {
      const double dx = a * std::cos(t) - ax, dy = b * std::sin(t) - ay;
      return dx * dx + dy * dy;
    };
    if (dist(m1) < dist(m2)) hi = m2;
    else lo = m1;
  }
  const double t = 0.5 * (lo + hi);
  ox = std::copysign(a * std::cos(t), x);
  oy = std::copysign(b * std::sin(t), y);
}

// Splits a unit rotation into a twist about x and a swing, both held as tangents of a quarter of
// the angle, the limits being in the same measure. The twist has its sign reversed: 90 degrees
// about x gives tw = -0.414. With low = -0.2 it becomes -0.2, and the result has x = 0.385 and w =
// 0.923, about 45 degrees.
Quatd clampD(const Quatd& r, double low, double high, double ra, double rb) {
  const double x = r[0], y = r[1], z = r[2], w = r[3];
  const double s2 = x * x + w * w;
  double tw, s1, sw2;
  // With x and w both near zero the swing is a half turn and the twist is undefined, so the twist
  // is taken as zero.
  if (s2 < 1.2e-7) {
    const double rest = 1 - s2 > 1.2e-7 ? std::sqrt(1 - s2) : 1.0;
    tw = 0, s1 = z / rest, sw2 = -y / rest;
  } else {
    const double m = std::sqrt(s2);
    // Giving m the sign of w avoids cancellation in the divisor and keeps the twist within -1 to
    // 1.
    tw = -x / (w + (w > 0 ? m : -m));
    s1 = (x * y + w * z) / ((1 + m) * m);
    sw2 = (x * z - w * y) / ((1 + m) * m);
  }
  tw = tw < low ? low : (tw > high ? high : tw);
  // Two zero radii lock the swing; the ellipse test further down would divide by zero.
  if (ra == 0 && rb == 0) {
    s1 = sw2 = 0;
  } else if (ra < 0.001 || rb < 0.001) {
    // With a radius this small the ellipse is nearly a line, so each axis is clamped alone. Values
    // below 1e-6 pass unchanged, even for a zero radius.
    auto one = [](double v, double rad) { return std::fabs(v) < 1e-6 ? v : (v < -rad ? -rad : (v > rad ? rad : v)); };
    s1 = one(s1, ra), sw2 = one(sw2, rb);
  } else if ((s1 / ra) * (s1 / ra) + (sw2 / rb) * (sw2 / rb) > 1) {
    closestOnEllipse(s1, sw2, ra, rb, s1, sw2);
  }
  // h - 1 and k - 1 are the cosines of the half twist and half swing angles; tw * h and s * k are
  // the matching sines.
  const double k = 2 / (1 + s1 * s1 + sw2 * sw2), h = 2 / (1 + tw * tw);
  return {-tw * h * (k - 1), -(sw2 * (h - 1) + s1 * tw * h) * k, -(sw2 * tw * h - s1 * (h - 1)) * k,
          (h - 1) * (k - 1)};
}

Quatd limitD(const PacketLimits& lim, unsigned l, const Quatd& q) {
  if (!maskSet(lim.row[PacketLimits::kLimitMask], l)) return q;
  const Quatd a = quat(lim.row, PacketLimits::kFrameA, l), b = quat(lim.row, PacketLimits::kFrameB, l);
  // The clamp works between the two limit frames. For unit frames the return below is the exact
  // inverse, so a rotation inside its limits comes back as it was, up to rounding and sign.
  const Quatd r = QMul(QMul(QConj(a), q), b);
  const Quatd c = clampD(r, lim.row[PacketLimits::kLow][l], lim.row[PacketLimits::kHigh][l],
                         lim.row[PacketLimits::kHigh + 1][l], lim.row[PacketLimits::kHigh + 2][l]);
  return QMul(QMul(a, c), QConj(b));
}

}  // namespace

// Rotating by the product applies b first, then a.
Quatd QMul(const Quatd& a, const Quatd& b) {
  return {a[3] * b[0] + b[3] * a[0] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] + b[3] * a[1] + a[2] * b[0] - a[0] * b[2],
          a[3] * b[2] + b[3] * a[2] + a[0] * b[1] - a[1] * b[0], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}
// This is the inverse only for a unit quaternion.
Quatd QConj(const Quatd& q) { return {-q[0], -q[1], -q[2], q[3]}; }
Vec3d QRotate(const Quatd& q, const Vec3d& v) {
  const double a = 2 * q[3] * q[3] - 1, d = 2 * (q[0] * v[0] + q[1] * v[1] + q[2] * v[2]), w2 = 2 * q[3];
  return {v[0] * a + q[0] * d + w2 * (q[1] * v[2] - q[2] * v[1]), v[1] * a + q[1] * d + w2 * (q[2] * v[0] - q[0] * v[2]),
          v[2] * a + q[2] * d + w2 * (q[0] * v[1] - q[1] * v[0])};
}
Quatd FastSlerpD(const Quatd& a, const Quatd& b, double t) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // A negative dot product flips the weight of b to take the shorter arc. The blend is not
  // renormalised.
  const double s = d < 0 ? -1 : 1, f = std::fabs(d), r = 1 / (1 + f);
  double c[4];
  for (int i = 0; i < 4; ++i) c[i] = ((kSlerp[i][3] * f + kSlerp[i][2]) * f + kSlerp[i][1]) * f + kSlerp[i][0];
  auto W = [&](double u) { return (((c[3] * u * u + c[2]) * u * u + c[1]) * u * u + c[0]) * u * r; };
  const double wa = W(1 - t), wb = s * W(t);
  return {a[0] * wa + b[0] * wb, a[1] * wa + b[1] * wb, a[2] * wa + b[2] * wb, a[3] * wa + b[3] * wb};
}

PoseD RetargetReference(const KR::RetargetSolver& s, const PoseD& source, const PoseD& bind) {
  // Starting from the bind pose means that whatever the last step skips keeps its bind value.
  PoseD out = bind;
  const unsigned ns = s.numSourcePackets, nt = s.numTargetPackets;
  std::vector<std::array<Xf, 4>> A(ns), B(nt);
  // 1. source into retarget space
  for (unsigned k = 0; k < ns; ++k) {
    const RetargetPacket& pk = s.sourcePackets[k];
    const PacketFrames& f = s.sourceFrames[k];
    for (unsigned l = 0; l < 4; ++l) {
      Xf x;
      // Unused lanes run through the same arithmetic from the identity, and their joint index is
      // never read here.
      if (pk.used[l]) x = {source.pos[pk.joint[l]], source.rot[pk.joint[l]]};
      const Quatd pr = QConj(quat(f.row, PacketFrames::kParentFrameRot, l));
      x.p = scale(add(x.p, vec(f, PacketFrames::kOffsetPos, l)), s.inverseSourceScale[l]);
      x.q = QMul(pr, QMul(quat(f.row, PacketFrames::kOffsetRot, l), x.q));
      x.p = QRotate(pr, sub(x.p, vec(f, PacketFrames::kParentFramePos, l)));
      // The frame offset is rotated by x.q before the frame rotation is multiplied in; swapping
      // these two lines would move the position.
      x.p = add(x.p, QRotate(x.q, vec(f, PacketFrames::kFramePos, l)));
      x.q = QMul(x.q, quat(f.row, PacketFrames::kFrameRot, l));
      for (unsigned i = 0; i < 3; ++i) {
        if (maskSet(s.limits[k].row[PacketLimits::kSourceFlip + i], l)) x.q[i] = -x.q[i];
        if (maskSet(s.limits[k].row[PacketLimits::kSourceFlip + 3 + i], l)) x.p[i] = -x.p[i];
      }
      A[k][l] = x;
    }
  }
  // 2. source chains
  for (unsigned k = 0; k < ns; ++k) {
    const RetargetPacket& pk = s.sourcePackets[k];
    // Chains are walked from the last packet, which holds the parent end, back to the first. For
    // packets 4 to 6, 6 stays, 5 becomes 6 * 5, and 4 then uses the updated 5.
    if (pk.lastPacket != k || pk.firstPacket == k) continue;
    for (int c = int(k), n = pk.previous; n >= 0; c = n, n = s.sourcePackets[n].previous)
      for (unsigned l = 0; l < 4; ++l) {
        A[n][l].p = add(A[c][l].p, QRotate(A[c][l].q, A[n][l].p));
        A[n][l].q = normalised(QMul(A[c][l].q, A[n][l].q));
      }
  }
  // 3. scatter
  std::vector<Xf> T(s.maxRigJoints);
  for (unsigned k = 0; k < ns; ++k)
    for (unsigned l = 0; l < 4; ++l)
      if (s.sourcePackets[k].used[l]) T[s.sourcePackets[k].joint[l]] = A[k][l];
  auto used = [&](unsigned j) { return source.full || source.used[j]; };
  // 4. target gather
  for (unsigned k = 0; k < nt;) {
    const RetargetPacket& pk = s.targetPackets[k];
    for (unsigned l = 0; l < 4; ++l)
      if (pk.used[l]) out.used[pk.joint[l]] = used(pk.otherLower[l]);
    if (pk.simple) {
      B[k] = A[k];
    } else {
      // The first packet of a chain copies its lower sample without blending.
      for (unsigned l = 0; l < 4; ++l) B[k][l] = pk.used[l] ? T[pk.otherLower[l]] : Xf{};
      for (int c = pk.next; c > int(k); c = s.targetPackets[c].next) {
        const RetargetPacket& pc = s.targetPackets[c];
        for (unsigned l = 0; l < 4; ++l) {
          // Without an upper joint the blend starts from the identity at the origin: a lower
          // position of 4 at fraction 0.25 gives 1.
          const Xf up = pc.used[l] && pc.hasUpper[l] ? T[pc.otherUpper[l]] : Xf{};
          const Xf lo = pc.used[l] ? T[pc.otherLower[l]] : Xf{};
          const double t = pc.fraction[l];
          B[c][l] = {add(up.p, scale(sub(lo.p, up.p), t)), FastSlerpD(up.q, lo.q, t)};
          if (pc.used[l])
            out.used[pc.joint[l]] =
                source.full || (source.used[pc.otherLower[l]] && (!pc.hasUpper[l] || source.used[pc.otherUpper[l]]));
        }
      }
    }
    // Skips the whole chain, which relies on its packets being contiguous.
    k = pk.lastPacket + 1;
  }
  bool full = true;
  for (bool u : out.used) full = full && u;
  out.full = full;
  // 5. target chains
  for (unsigned k = 0; k < nt; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    if (pk.firstPacket != k || pk.lastPacket == k) continue;
    // Runs the opposite way to the source chains: B[n] must still be accumulated when B[c] is made
    // relative to it, so the parent is changed last.
    for (int c = int(k), n = pk.next; n > c; c = n, n = s.targetPackets[n].next)
      for (unsigned l = 0; l < 4; ++l) {
        const Quatd inv = QConj(B[n][l].q);
        B[c][l].q = normalised(QMul(inv, B[c][l].q));
        B[c][l].p = QRotate(inv, sub(B[c][l].p, B[n][l].p));
      }
  }
  // 6. out of retarget space
  for (unsigned k = 0; k < nt; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    const PacketFrames& f = s.targetFrames[k];
    for (unsigned l = 0; l < 4; ++l) {
      Xf& x = B[k][l];
      const Xf b = pk.used[l] ? Xf{bind.pos[pk.joint[l]], bind.rot[pk.joint[l]]} : Xf{};
      // Undoes the entry into retarget space in reverse order, starting with the frame rotation.
      x.q = QMul(x.q, QConj(quat(f.row, PacketFrames::kFrameRot, l)));
      x.p = sub(x.p, QRotate(x.q, vec(f, PacketFrames::kFramePos, l)));
      const Quatd pr = quat(f.row, PacketFrames::kParentFrameRot, l);
      x.q = QMul(pr, x.q);
      x.p = add(QRotate(pr, x.p), vec(f, PacketFrames::kParentFramePos, l));
      x.p = sub(scale(x.p, s.targetScale[l]), vec(f, PacketFrames::kOffsetPos, l));
      x.q = QMul(QConj(quat(f.row, PacketFrames::kOffsetRot, l)), x.q);
      for (unsigned i = 0; i < 3; ++i) {
        if (maskSet(s.limits[k].row[PacketLimits::kTargetFlip + i], l)) x.q[i] = -x.q[i];
        if (maskSet(s.limits[k].row[PacketLimits::kTargetFlip + 3 + i], l)) x.p[i] = -x.p[i];
      }
      if (s.blendWithBindPose) {
        // Ratio 0 gives the bind value and 1 the solved one: bind 2, solved 6 and ratio 0.25 give
        // 3. Skipping the slerp when all ratios are one avoids its approximation error and a
        // possible sign flip.
        if (!pk.positionRatiosAllOne) x.p = add(b.p, scale(sub(x.p, b.p), pk.positionRatio[l]));
        if (!pk.rotationRatiosAllOne) x.q = FastSlerpD(b.q, x.q, pk.rotationRatio[l]);
      }
    }
  }
  // 7. limits and propagation
  for (unsigned k = 0; k < nt; ++k) {
    const PacketLimits& lim = s.limits[k];
    if (!lim.anyLimit) continue;
    const RetargetPacket& pk = s.targetPackets[k];
    for (unsigned l = 0; l < 4; ++l) {
      const Quatd before = B[k][l].q;
      const Quatd after = limitD(lim, l, before);
      B[k][l].q = after;
      if (!lim.anyPropagation || !maskSet(lim.row[PacketLimits::kPropagationMask], l)) continue;
      if (pk.next > int(k)) {
        // The parent takes up what the limit removed, so parent * child keeps its value. The
        // parent has a higher index, so its own limit is applied later, to this adjusted rotation.
        B[pk.next][l].q = QMul(QMul(B[pk.next][l].q, before), QConj(after));
        continue;
      }
      // The end of the chain has no parent packet to absorb the change, so it goes back down to
      // the children.
      Quatd oldQ = before, newQ = after;
      for (int c = int(k), n = pk.previous; n >= 0 && n < c; c = n, n = s.targetPackets[n].previous) {
        // Chosen so that newQ * shifted equals oldQ * B[n], which keeps the child's accumulated
        // rotation unless its own limit cuts it.
        const Quatd shifted = QMul(QMul(QConj(newQ), oldQ), B[n][l].q);
        const Quatd clamped = s.limits[n].anyLimit ? limitD(s.limits[n], l, shifted) : shifted;
        B[n][l].q = clamped;
        // The next child followed the shifted rotation, so that is the old value it must
        // compensate from.
        oldQ = shifted, newQ = clamped;
        if (!maskSet(s.limits[n].row[PacketLimits::kPropagationMask], l)) break;
      }
    }
  }
  // 8. write
  for (unsigned k = 0; k < nt; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    for (unsigned l = 0; l < 4; ++l) {
      if (!pk.used[l]) continue;
      const unsigned j = pk.joint[l];
      if (!(out.full || out.used[j])) continue;
      out.rot[j] = B[k][l].q;
      // Positions are written only where the mask asks for them; other joints keep the bind
      // position.
      if (maskSet(s.limits[k].row[PacketLimits::kPositionMask], l)) out.pos[j] = B[k][l].p;
    }
  }
  return out;
}

}  // namespace kinet_test
