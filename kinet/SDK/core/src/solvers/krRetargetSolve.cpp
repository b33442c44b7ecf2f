// The per-frame retarget solve: a complete source pose into retarget space four joints at a time,
// chains flattened and re-sampled along the target chains, then out of retarget space onto the
// target rig, blended with its bind pose, limited and written. Temporary memory comes from the
// caller's allocator; nothing else is allocated.
#include <cmath>
#include <cstring>

#include "../krVec4.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/solvers/krIKMath.h"
#include "kinet/solvers/krRetarget.h"

namespace KR::Retarget {

namespace {

using v4::F4;
using v4::M4;
using Q = v4::Q4;

struct V {
  F4 x, y, z;
};

// A packet transform in memory: position rows then rotation rows, one float per lane.
struct alignas(16) PacketTransform {
  f32 p[3][4];
  f32 q[4][4];
};

struct T4 {
  V p;
  Q q;
};

F4 load(const f32* row) { return F4::LoadU(row); }
M4 maskOf(const f32* row) { return {_mm_loadu_ps(row)}; }

T4 loadT(const PacketTransform& t) {
  return {{load(t.p[0]), load(t.p[1]), load(t.p[2])}, {load(t.q[0]), load(t.q[1]), load(t.q[2]), load(t.q[3])}};
}
void storeT(PacketTransform& t, const T4& v) {
  v.p.x.StoreU(t.p[0]), v.p.y.StoreU(t.p[1]), v.p.z.StoreU(t.p[2]);
  v.q.x.StoreU(t.q[0]), v.q.y.StoreU(t.q[1]), v.q.z.StoreU(t.q[2]), v.q.w.StoreU(t.q[3]);
}
V loadV(const PacketFrames& f, u32 row) { return {load(f.row[row]), load(f.row[row + 1]), load(f.row[row + 2])}; }
Q loadQ(const PacketFrames& f, u32 row) {
  return {load(f.row[row]), load(f.row[row + 1]), load(f.row[row + 2]), load(f.row[row + 3])};
}
Q loadQ(const PacketLimits& f, u32 row) {
  return {load(f.row[row]), load(f.row[row + 1]), load(f.row[row + 2]), load(f.row[row + 3])};
}

V operator+(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(const V& a, F4 s) { return {a.x * s, a.y * s, a.z * s}; }
Q conj(const Q& q) { return {-q.x, -q.y, -q.z, q.w}; }

// rotate(q, v) = v (2 w^2 - 1) + 2 (q.xyz . v) q.xyz + 2 w (q.xyz x v)
[[gnu::always_inline]] inline V rotate(const Q& q, const V& v) {
  const F4 two = F4::Set1(2.0f);
  const F4 a = two * q.w * q.w - F4::Set1(1.0f);
  const F4 d = two * (q.x * v.x + q.y * v.y + q.z * v.z);
  const F4 w2 = two * q.w;
  return {v.x * a + q.x * d + w2 * (q.y * v.z - q.z * v.y), v.y * a + q.y * d + w2 * (q.z * v.x - q.x * v.z),
          v.z * a + q.z * d + w2 * (q.x * v.y - q.y * v.x)};
}

// Refined reciprocal square root r (3 - s r^2) / 2; identity below a squared length of
// 1.1920929e-7 (and for a length that is not a number).
Q normalise(const Q& q) {
  const F4 s = v4::dot4(q, q);
  const F4 r0 = {_mm_rsqrt_ps(s.v)};
  const F4 r = r0 * (F4::Set1(3.0f) - s * r0 * r0) * F4::Set1(0.5f);
  const M4 ok = s >= F4::Set1(1.1920929e-7f);
  return {Select(ok, q.x * r, F4::Set1(0.0f)), Select(ok, q.y * r, F4::Set1(0.0f)),
          Select(ok, q.z * r, F4::Set1(0.0f)), Select(ok, q.w * r, F4::Set1(1.0f))};
}

// The fast slerp from a to b by t on the shorter arc.
[[gnu::always_inline]] inline Q slerp(const Q& a, const Q& b, F4 t) {
  const F4 d = v4::dot4(a, b);
  const M4 negative = SignBitSet(d);
  F4 wa, wb;
  v4::fastSlerpWeights(t, v4::absolute(d), wa, wb);
  wb = FlipSign(negative, wb);
  return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

V select(M4 m, const V& a, const V& b) { return {Select(m, a.x, b.x), Select(m, a.y, b.y), Select(m, a.z, b.z)}; }
Q select(M4 m, const Q& a, const Q& b) {
  return {Select(m, a.x, b.x), Select(m, a.y, b.y), Select(m, a.z, b.z), Select(m, a.w, b.w)};
}
F4 flipIf(const f32* maskRow, F4 v) { return FlipSign(maskOf(maskRow), v); }

const V kZero{F4::Set1(0.0f), F4::Set1(0.0f), F4::Set1(0.0f)};
Q identityQ() { return {F4::Set1(0.0f), F4::Set1(0.0f), F4::Set1(0.0f), F4::Set1(1.0f)}; }

// Four channels of a pose gathered into lanes; lanes not in `use` read channel 0 and are then
// replaced by zero and identity.
struct Pose {
  const Vector4f* pos;
  const Vector4f* rot;
  T4 gather(const u32 joint[4], M4 use) const {
    const Q p = v4::load4(&pos[joint[0]], &pos[joint[1]], &pos[joint[2]], &pos[joint[3]]);
    const Q q = v4::load4(&rot[joint[0]], &rot[joint[1]], &rot[joint[2]], &rot[joint[3]]);
    return {select(use, V{p.x, p.y, p.z}, kZero), select(use, q, identityQ())};
  }
};

u32 laneBits(const u8 flags[4]) { return u32(flags[0] != 0) | u32(flags[1] != 0) << 1 | u32(flags[2] != 0) << 2 | u32(flags[3] != 0) << 3; }
M4 laneMask(const u8 flags[4]) { return M4::FromBits(int(laneBits(flags))); }
u32 safeJoint(const u32 joint[4], const u8 used[4], u32 l) { return used[l] ? joint[l] : 0; }

// Two packets' lanes side by side, every operation issued for both in turn, so that the two
// chains of dependent operations (divisions in the ellipse's Newton steps) are in flight together.
struct M2 {
  M4 h[2];
  friend M2 operator&(M2 a, M2 b) { return {{a.h[0] & b.h[0], a.h[1] & b.h[1]}}; }
  friend M2 AndNot(M2 a, M2 b) { return {{AndNot(a.h[0], b.h[0]), AndNot(a.h[1], b.h[1])}}; }
  bool Any() const { return h[0].Any() || h[1].Any(); }
};
struct F2 {
  F4 h[2];
  static F2 Set1(f32 f) { return {{F4::Set1(f), F4::Set1(f)}}; }
  friend F2 operator+(F2 a, F2 b) { return {{a.h[0] + b.h[0], a.h[1] + b.h[1]}}; }
  friend F2 operator-(F2 a, F2 b) { return {{a.h[0] - b.h[0], a.h[1] - b.h[1]}}; }
  friend F2 operator*(F2 a, F2 b) { return {{a.h[0] * b.h[0], a.h[1] * b.h[1]}}; }
  friend F2 operator/(F2 a, F2 b) { return {{a.h[0] / b.h[0], a.h[1] / b.h[1]}}; }
  friend M2 operator<(F2 a, F2 b) { return {{a.h[0] < b.h[0], a.h[1] < b.h[1]}}; }
  friend M2 operator>(F2 a, F2 b) { return {{a.h[0] > b.h[0], a.h[1] > b.h[1]}}; }
  friend M2 operator<=(F2 a, F2 b) { return {{a.h[0] <= b.h[0], a.h[1] <= b.h[1]}}; }
  friend F2 Select(M2 m, F2 a, F2 b) { return {{Select(m.h[0], a.h[0], b.h[0]), Select(m.h[1], a.h[1], b.h[1])}}; }
  friend F2 Sqrt(F2 a) { return {{Sqrt(a.h[0]), Sqrt(a.h[1])}}; }
  friend M2 SignBitSet(F2 a) { return {{SignBitSet(a.h[0]), SignBitSet(a.h[1])}}; }
  friend F2 FlipSign(M2 m, F2 a) { return {{FlipSign(m.h[0], a.h[0]), FlipSign(m.h[1], a.h[1])}}; }
};
inline F4 magnitude(F4 a) { return v4::absolute(a); }
inline F2 magnitude(F2 a) { return {{v4::absolute(a.h[0]), v4::absolute(a.h[1])}}; }

// The closest point on the ellipse of radii a, b (both at least 0.001) to (x, y), on the lanes
// where `lanes` is set: the quarter-angle tangent of the ellipse angle refined by Newton
// steps, each lane stopping at the step where it would alone (the same arithmetic as
// IKClosestPointOnEllipse lane by lane). F is one packet's four lanes or two packets'.
template <typename F, typename M>
void closestOnEllipse(M lanes, F x, F y, F a, F b, F& outX, F& outY) {
  const F one = F::Set1(1.0f), zero = F::Set1(0.0f);
  const F ax = magnitude(x), ay = magnitude(y);
  F X = Select(ax < a, ax, a), Y = Select(ay < b, ay, b);
  const F radial = (X / a) * (X / a) + (Y / b) * (Y / b);
  const M far = radial > F::Set1(1e-12f);
  const F k = one / Sqrt(radial);
  X = Select(far, X * k, zero);
  Y = Select(far, Y * k, Y);
  const F ratio = X / a;
  const F start = (one - ratio) / (ratio + one);
  F tau = Sqrt(Select(start > zero, start, zero));
  const F two = F::Set1(2.0f), four = F::Set1(4.0f), twelve = F::Set1(12.0f);
  M active = lanes;
  for (int i = 0; i < 100 && active.Any(); ++i) {
    const F t2 = tau * tau, d = one + t2, d2 = d * d, d3 = d2 * d;
    const F c = (one - t2) / d, s = two * tau / d;
    const F dc = F::Set1(-4.0f) * tau / d2, ds = two * (one - t2) / d2;
    const F ddc = (twelve * t2 - four) / d3, dds = (four * t2 * tau - twelve * tau) / d3;
    const F px = a * c - ax, py = b * s - ay;
    const F f = px * a * dc + py * b * ds;
    const F df = a * a * dc * dc + b * b * ds * ds + px * a * ddc + py * b * dds;
    active = active & (magnitude(df) > F::Set1(1e-20f));
    F next = tau - f / df;
    next = Select(next < zero, zero, Select(next > one, one, next));
    const F step = magnitude(next - tau);
    tau = Select(active, next, tau);
    active = AndNot(active, step <= F::Set1(1e-7f));
  }
  const F t2 = tau * tau;
  const M signX = SignBitSet(x), signY = SignBitSet(y);
  outX = FlipSign(signX, magnitude(a * (one - t2) / (one + t2)));
  outY = FlipSign(signY, magnitude(b * two * tau / (one + t2)));
}

// The joint-limit clamp on a packet, four lanes at once (twist about x, swing about y and z,
// all as tangents of quarter angles): every case is computed and the lane's own selected, so
// each lane gets the result of clamping it alone. `begin` splits the twist and swing and picks
// each lane's case, `end` puts the clamped rotation together; the ellipse projection between
// them runs for one packet or two.
struct Clamp {
  F4 twist, swing1, swing2, radiusA, radiusB, ellipse1, ellipse2;
  M4 none, thin, outside;

  void begin(const Q& r, F4 low, F4 high, F4 a, F4 b) {
    radiusA = a, radiusB = b;
    const F4 one = F4::Set1(1.0f), zero = F4::Set1(0.0f), tiny = F4::Set1(1.2e-7f);
    const F4 x = r.x, y = r.y, z = r.z, w = r.w;
    const F4 s2 = x * x + w * w;
    // Nearly no twist: the swing from y and z alone.
    const F4 restSquared = one - s2;
    const F4 rest = Select(restSquared > tiny, Sqrt(restSquared), one);
    // Otherwise twist and swing apart.
    const F4 m = Sqrt(s2);
    const F4 twistFull = -x / (w + Select(w > zero, m, -m));
    const F4 denominator = (one + m) * m;
    const M4 untwisted = s2 < tiny;
    twist = Select(untwisted, zero, twistFull);
    swing1 = Select(untwisted, z / rest, (x * y + w * z) / denominator);
    swing2 = Select(untwisted, -y / rest, (x * z - w * y) / denominator);
    twist = Select(twist < low, low, Select(twist > high, high, twist));
    // Swing: none for zero radii; each axis alone for a radius below 0.001; otherwise onto the
    // ellipse when outside it.
    none = M4{_mm_cmpeq_ps(a.v, zero.v)} & M4{_mm_cmpeq_ps(b.v, zero.v)};
    thin = AndNot((a < F4::Set1(0.001f)) | (b < F4::Set1(0.001f)), none);
    const F4 e1 = swing1 / a, e2 = swing2 / b;
    outside = AndNot(AndNot(e1 * e1 + e2 * e2 > one, none), thin);
    ellipse1 = swing1, ellipse2 = swing2;
  }

  Q end() const {
    const F4 one = F4::Set1(1.0f), zero = F4::Set1(0.0f), small = F4::Set1(1e-6f);
    const auto clampOne = [&](F4 v, F4 radius) {
      return Select(v4::absolute(v) < small, v, Select(v < -radius, -radius, Select(v > radius, radius, v)));
    };
    const F4 s1 = Select(none, zero, Select(thin, clampOne(swing1, radiusA), Select(outside, ellipse1, swing1)));
    const F4 s2 = Select(none, zero, Select(thin, clampOne(swing2, radiusB), Select(outside, ellipse2, swing2)));
    const F4 two = F4::Set1(2.0f);
    const F4 k = two / (one + s1 * s1 + s2 * s2);
    const F4 h = two / (one + twist * twist);
    return {-twist * h * (k - one), -(s2 * (h - one) + s1 * twist * h) * k, -(s2 * twist * h - s1 * (h - one)) * k,
            (h - one) * (k - one)};
  }
};

// The clamp's input: q in the limit frames.
Q intoLimitFrames(const PacketLimits& lim, const Q& q) {
  const Q a = loadQ(lim, PacketLimits::kFrameA), b = loadQ(lim, PacketLimits::kFrameB);
  return v4::mul(v4::mul(conj(a), q), b);
}
void beginClamp(Clamp& c, const PacketLimits& lim, const Q& q) {
  c.begin(intoLimitFrames(lim, q), load(lim.row[PacketLimits::kLow]), load(lim.row[PacketLimits::kHigh]),
          load(lim.row[PacketLimits::kHigh + 1]), load(lim.row[PacketLimits::kHigh + 2]));
}
// Limited lanes of q clamped in the limit frames; the others unchanged.
Q endClamp(const Clamp& c, const PacketLimits& lim, const Q& q) {
  const Q a = loadQ(lim, PacketLimits::kFrameA), b = loadQ(lim, PacketLimits::kFrameB);
  const Q back = v4::mul(v4::mul(a, c.end()), conj(b));
  return select(maskOf(lim.row[PacketLimits::kLimitMask]), back, q);
}

Q applyLimits(const PacketLimits& lim, const Q& q) {
  Clamp c;
  beginClamp(c, lim, q);
  if (c.outside.Any()) closestOnEllipse(c.outside, c.swing1, c.swing2, c.radiusA, c.radiusB, c.ellipse1, c.ellipse2);
  return endClamp(c, lim, q);
}

// Two packets' limits at once (neither carries its change along a chain, so neither's result
// feeds the other).
void applyLimits2(const PacketLimits& l0, Q& q0, const PacketLimits& l1, Q& q1) {
  Clamp c[2];
  beginClamp(c[0], l0, q0);
  beginClamp(c[1], l1, q1);
  if (c[0].outside.Any() && c[1].outside.Any()) {
    F2 e1, e2;
    closestOnEllipse(M2{{c[0].outside, c[1].outside}}, F2{{c[0].swing1, c[1].swing1}}, F2{{c[0].swing2, c[1].swing2}},
                     F2{{c[0].radiusA, c[1].radiusA}}, F2{{c[0].radiusB, c[1].radiusB}}, e1, e2);
    c[0].ellipse1 = e1.h[0], c[1].ellipse1 = e1.h[1], c[0].ellipse2 = e2.h[0], c[1].ellipse2 = e2.h[1];
  } else {
    for (Clamp& k : c)
      if (k.outside.Any()) closestOnEllipse(k.outside, k.swing1, k.swing2, k.radiusA, k.radiusB, k.ellipse1, k.ellipse2);
  }
  q0 = endClamp(c[0], l0, q0);
  q1 = endClamp(c[1], l1, q1);
}

}  // namespace

bool retarget(const RetargetSolver& solver, const TransformBuffer& sourcePose, TransformBuffer& output,
              KNP::MemoryAllocator* temp) {
  // A local copy: the vector stores may alias any memory, so the solver's counts and array
  // pointers would otherwise be read again after every store.
  const RetargetSolver s = solver;
  if (!s.prepared || !temp || sourcePose.getNumChannels() < s.sourceJointCount ||
      output.getNumChannels() < s.targetJointCount || s.maxRigJoints < s.sourceJointCount)
    return false;
  const u32 numSource = s.numSourcePackets, numTarget = s.numTargetPackets;
  const u64 tBytes = u64(s.maxRigJoints ? s.maxRigJoints : 1) * 2 * sizeof(Vector4f);
  const u64 packetBytes = (u64(s.packetCapacity) + 1) * sizeof(PacketTransform);
  auto* tMem = static_cast<Vector4f*>(temp->memAlloc(tBytes, 16));
  auto* aMem = static_cast<PacketTransform*>(temp->memAlloc(packetBytes, 16));
  auto* bMem = static_cast<PacketTransform*>(temp->memAlloc(packetBytes, 16));
  if (!tMem || !aMem || !bMem) {
    if (tMem) temp->memFree(tMem);
    if (aMem) temp->memFree(aMem);
    if (bMem) temp->memFree(bMem);
    return false;
  }
  std::memset(tMem, 0, tBytes);
  Vector4f* tPos = tMem;
  Vector4f* tRot = tMem + (s.maxRigJoints ? s.maxRigJoints : 1);
  PacketTransform* A = aMem + 1;  // index -1 precedes 0
  PacketTransform* B = bMem + 1;

  const Pose source{sourcePose.getPosQuatChannelPos(0), sourcePose.getPosQuatChannelQuat(0)};
  const BitArray* sourceUsed = sourcePose.getUsedFlags();
  const bool sourceFull = sourcePose.isFull();
  BitArray* outUsed = output.getUsedFlags();
  Vector4f* outPos = output.getPosQuatChannelPos(0);
  Vector4f* outRot = output.getPosQuatChannelQuat(0);
  const Pose bind{outPos, outRot};
  const F4 invScale = load(s.inverseSourceScale), targetScale = load(s.targetScale);

  // 1. Source into retarget space.
  for (u32 k = 0; k < numSource; ++k) {
    const RetargetPacket& pk = s.sourcePackets[k];
    const PacketFrames& f = s.sourceFrames[k];
    const PacketLimits& lim = s.limits[k];
    const u32 joints[4] = {safeJoint(pk.joint, pk.used, 0), safeJoint(pk.joint, pk.used, 1),
                           safeJoint(pk.joint, pk.used, 2), safeJoint(pk.joint, pk.used, 3)};
    T4 t = source.gather(joints, laneMask(pk.used));
    const Q parentRot = conj(loadQ(f, PacketFrames::kParentFrameRot));
    t.p = (t.p + loadV(f, PacketFrames::kOffsetPos)) * invScale;
    t.q = v4::mul(loadQ(f, PacketFrames::kOffsetRot), t.q);
    t.q = v4::mul(parentRot, t.q);
    t.p = rotate(parentRot, t.p - loadV(f, PacketFrames::kParentFramePos));
    t.p = t.p + rotate(t.q, loadV(f, PacketFrames::kFramePos));
    t.q = v4::mul(t.q, loadQ(f, PacketFrames::kFrameRot));
    const f32(*flip)[4] = &lim.row[PacketLimits::kSourceFlip];
    t.q = {flipIf(flip[0], t.q.x), flipIf(flip[1], t.q.y), flipIf(flip[2], t.q.z), t.q.w};
    t.p = {flipIf(flip[3], t.p.x), flipIf(flip[4], t.p.y), flipIf(flip[5], t.p.z)};
    storeT(A[k], t);
  }
  // 2. Source chains relative to the parent of their root-most joint.
  for (u32 k = 0; k < numSource; ++k) {
    const RetargetPacket& pk = s.sourcePackets[k];
    if (pk.lastPacket != k || pk.firstPacket == k) continue;
    i32 c = i32(k);
    for (i32 n = pk.previous; n >= 0 && n < c; c = n, n = s.sourcePackets[n].previous) {
      const T4 tc = loadT(A[c]);
      T4 tn = loadT(A[n]);
      tn.p = tc.p + rotate(tc.q, tn.p);
      tn.q = normalise(v4::mul(tc.q, tn.q));
      storeT(A[n], tn);
    }
  }
  // 3. Scatter the used source lanes.
  for (u32 k = 0; k < numSource; ++k) {
    const RetargetPacket& pk = s.sourcePackets[k];
    for (u32 l = 0; l < 4; ++l) {
      if (!pk.used[l]) continue;
      const u32 j = pk.joint[l];
      tPos[j] = {A[k].p[0][l], A[k].p[1][l], A[k].p[2][l], 0.0f};
      tRot[j] = {A[k].q[0][l], A[k].q[1][l], A[k].q[2][l], A[k].q[3][l]};
    }
  }
  const Pose tPose{tPos, tRot};
  auto sourceChannelUsed = [&](u32 j) { return sourceFull || sourceUsed->isBitSet(j); };
  // 4. Target gather.
  for (u32 k = 0; k < numTarget; ++k) storeT(B[k], {kZero, identityQ()});
  for (u32 k = 0; k < numTarget;) {
    const RetargetPacket& pk = s.targetPackets[k];
    for (u32 l = 0; l < 4; ++l)
      if (pk.used[l]) {
        if (sourceChannelUsed(pk.otherLower[l])) outUsed->setBit(pk.joint[l]);
        else outUsed->clearBit(pk.joint[l]);
      }
    if (pk.simple) {
      B[k] = A[k];
    } else {
      const u32 lower[4] = {safeJoint(pk.otherLower, pk.used, 0), safeJoint(pk.otherLower, pk.used, 1),
                            safeJoint(pk.otherLower, pk.used, 2), safeJoint(pk.otherLower, pk.used, 3)};
      storeT(B[k], tPose.gather(lower, laneMask(pk.used)));
      for (i32 c = pk.next; c > i32(k) && u32(c) < numTarget; c = s.targetPackets[c].next) {
        const RetargetPacket& pc = s.targetPackets[c];
        const M4 used = laneMask(pc.used);
        u8 upperFlags[4];
        for (u32 l = 0; l < 4; ++l) upperFlags[l] = pc.used[l] && pc.hasUpper[l];
        const u32 lo[4] = {safeJoint(pc.otherLower, pc.used, 0), safeJoint(pc.otherLower, pc.used, 1),
                           safeJoint(pc.otherLower, pc.used, 2), safeJoint(pc.otherLower, pc.used, 3)};
        const u32 up[4] = {safeJoint(pc.otherUpper, upperFlags, 0), safeJoint(pc.otherUpper, upperFlags, 1),
                           safeJoint(pc.otherUpper, upperFlags, 2), safeJoint(pc.otherUpper, upperFlags, 3)};
        const T4 upper = tPose.gather(up, laneMask(upperFlags));
        const T4 low = tPose.gather(lo, used);
        const F4 t = load(pc.fraction);
        storeT(B[c], {upper.p + (low.p - upper.p) * t, slerp(upper.q, low.q, t)});
        for (u32 l = 0; l < 4; ++l)
          if (pc.used[l]) {
            const bool ok = sourceFull || (sourceUsed->isBitSet(pc.otherLower[l]) &&
                                           (!pc.hasUpper[l] || sourceUsed->isBitSet(pc.otherUpper[l])));
            if (ok) outUsed->setBit(pc.joint[l]);
            else outUsed->clearBit(pc.joint[l]);
          }
      }
    }
    k = pk.lastPacket >= k ? pk.lastPacket + 1 : k + 1;
  }
  output.calculateFullFlag();
  // 5. Target chains back to transforms local to their parent packet.
  for (u32 k = 0; k < numTarget; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    if (pk.firstPacket != k || pk.lastPacket == k) continue;
    i32 c = i32(k);
    for (i32 n = pk.next; n > c && u32(n) < numTarget; c = n, n = s.targetPackets[n].next) {
      T4 tc = loadT(B[c]);
      const T4 tn = loadT(B[n]);
      const Q inv = conj(tn.q);
      tc.q = normalise(v4::mul(inv, tc.q));
      tc.p = rotate(inv, tc.p - tn.p);
      storeT(B[c], tc);
    }
  }
  // 6. Out of retarget space onto the target rig; B then holds local target transforms.
  for (u32 k = 0; k < numTarget; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    const PacketFrames& f = s.targetFrames[k];
    const PacketLimits& lim = s.limits[k];
    const u32 joints[4] = {safeJoint(pk.joint, pk.used, 0), safeJoint(pk.joint, pk.used, 1),
                           safeJoint(pk.joint, pk.used, 2), safeJoint(pk.joint, pk.used, 3)};
    const T4 bindT = bind.gather(joints, laneMask(pk.used));
    T4 t = loadT(B[k]);
    t.q = v4::mul(t.q, conj(loadQ(f, PacketFrames::kFrameRot)));
    t.p = t.p - rotate(t.q, loadV(f, PacketFrames::kFramePos));
    const Q parentRot = loadQ(f, PacketFrames::kParentFrameRot);
    t.q = v4::mul(parentRot, t.q);
    t.p = rotate(parentRot, t.p) + loadV(f, PacketFrames::kParentFramePos);
    t.p = t.p * targetScale - loadV(f, PacketFrames::kOffsetPos);
    t.q = v4::mul(conj(loadQ(f, PacketFrames::kOffsetRot)), t.q);
    const f32(*flip)[4] = &lim.row[PacketLimits::kTargetFlip];
    t.q = {flipIf(flip[0], t.q.x), flipIf(flip[1], t.q.y), flipIf(flip[2], t.q.z), t.q.w};
    t.p = {flipIf(flip[3], t.p.x), flipIf(flip[4], t.p.y), flipIf(flip[5], t.p.z)};
    if (s.blendWithBindPose) {
      if (!pk.positionRatiosAllOne) t.p = bindT.p + (t.p - bindT.p) * load(pk.positionRatio);
      if (!pk.rotationRatiosAllOne) t.q = slerp(bindT.q, t.q, load(pk.rotationRatio));
    }
    storeT(B[k], t);
  }
  // 7. Joint limits, with the clamp's change carried along propagating chains.
  for (u32 k = 0; k < numTarget; ++k) {
    const PacketLimits& lim = s.limits[k];
    if (!lim.anyLimit) continue;
    // Two packets that carry nothing along chains are clamped together.
    if (!lim.anyPropagation && k + 1 < numTarget && s.limits[k + 1].anyLimit && !s.limits[k + 1].anyPropagation) {
      T4 t0 = loadT(B[k]), t1 = loadT(B[k + 1]);
      applyLimits2(lim, t0.q, s.limits[k + 1], t1.q);
      storeT(B[k], t0);
      storeT(B[k + 1], t1);
      ++k;
      continue;
    }
    const RetargetPacket& pk = s.targetPackets[k];
    T4 t = loadT(B[k]);
    const Q before = t.q;
    t.q = applyLimits(lim, before);
    storeT(B[k], t);
    if (!lim.anyPropagation) continue;
    const M4 propagate = maskOf(lim.row[PacketLimits::kPropagationMask]);
    if (pk.next > i32(k) && u32(pk.next) < numTarget) {
      T4 up = loadT(B[pk.next]);
      up.q = select(propagate, v4::mul(v4::mul(up.q, before), conj(t.q)), up.q);
      storeT(B[pk.next], up);
      continue;
    }
    Q oldQ = before, newQ = t.q;
    M4 carry = propagate;
    for (i32 n = pk.previous, c = i32(k); n >= 0 && n < c && carry.Any(); c = n, n = s.targetPackets[n].previous) {
      T4 down = loadT(B[n]);
      down.q = select(carry, v4::mul(v4::mul(conj(newQ), oldQ), down.q), down.q);
      const PacketLimits& ln = s.limits[n];
      const Q shifted = down.q;
      if (ln.anyLimit) down.q = applyLimits(ln, shifted);
      storeT(B[n], down);
      oldQ = shifted;
      newQ = down.q;
      carry = carry & maskOf(ln.row[PacketLimits::kPropagationMask]);
    }
  }
  // 8. Write.
  const bool outFull = output.isFull();
  for (u32 k = 0; k < numTarget; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    const PacketLimits& lim = s.limits[k];
    for (u32 l = 0; l < 4; ++l) {
      if (!pk.used[l]) continue;
      const u32 j = pk.joint[l];
      if (!(outFull || outUsed->isBitSet(j))) continue;  // keeps the bind values already there
      outRot[j] = {B[k].q[0][l], B[k].q[1][l], B[k].q[2][l], B[k].q[3][l]};
      u32 bits;
      std::memcpy(&bits, &lim.row[PacketLimits::kPositionMask][l], 4);
      if (bits) outPos[j] = {B[k].p[0][l], B[k].p[1][l], B[k].p[2][l], 0.0f};
    }
  }
  temp->memFree(bMem);
  temp->memFree(aMem);
  temp->memFree(tMem);
  return true;
}

}  // namespace KR::Retarget
