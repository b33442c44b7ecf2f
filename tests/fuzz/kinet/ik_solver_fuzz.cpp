// Fuzzed IK geometry, targets and weights through the two-bone, hips and point-IK solvers. The
// input is read as floats: joint positions and rotations (finite, rotations normalised), target
// (any value: not-a-number and infinities included), weights clamped to [0, 1] as the tasks
// clamp them, and flag bytes. Every written rotation must be finite and of unit length.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kinet/solvers/krHipsIK.h"
#include "kinet/solvers/krPointIK.h"
#include "kinet/solvers/krTwoBoneIK.h"

namespace {

// A cursor over the input that never fails: reads past the end give zero or false while the
// position still advances, so a short input just leaves the remaining parameters at zero.
struct Input {
  const u8* data;
  size_t size, at = 0;
  f32 raw() {
    f32 v = 0;
    // Copied with memcpy because flag() moves by one byte, leaving later floats unaligned. A tail
    // of one to three bytes reads as 0.
    if (at + 4 <= size) std::memcpy(&v, data + at, 4);
    at += 4;
    return v;
  }
  // A finite value within [-limit, limit].
  f32 finite(f32 limit = 10.0f) {
    const f32 v = raw();
    // v == v is false only for not-a-number. That and the infinities become 0, while an ordinary
    // 37 is clamped to the limit of 10.
    if (!(v == v) || std::isinf(v)) return 0.0f;
    return v > limit ? limit : (v < -limit ? -limit : v);
  }
  f32 weight() {
    const f32 v = finite(2.0f);
    return v < 0 ? 0 : (v > 1 ? 1 : v);
  }
  // Braced initialisers are evaluated left to right, so the components always take the input's
  // floats in order.
  KNP::Vector3 vec() { return {finite(), finite(), finite(), 0}; }
  KNP::Vector3 anyVec() { return {raw(), raw(), raw(), 0}; }
  KNP::Quat rot() {
    KNP::Quat q{finite(1), finite(1), finite(1), finite(1)};
    // All four components can be zero, for instance once the input has run out, so dividing by the
    // length alone would not do.
    q.normaliseOrIdentity();
    return q;
  }
  bool flag() {
    const u8 b = at < size ? data[at] : 0;
    ++at;
    return b & 1;
  }
};

void expectUnit(const KNP::Quat& q) {
  // The length may be off by a thousandth: 1.0005 passes and 1.002 aborts.
  if (!KR::isFinite(q) || std::fabs(std::sqrt(q.dot(q)) - 1.0f) > 1e-3f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  Input in{data, size};
  KR::IKTransform j[5];
  // Each joint takes seven floats, so the five of them use the first 140 bytes.
  for (KR::IKTransform& t : j) t = {in.vec(), in.rot()};
  // Only the position may be non-finite; the rotation is normalised like the others.
  const KR::IKTransform target{in.anyVec(), in.rot()};
  KR::TwoBoneIKParams p = KR::TwoBoneIKParams::defaults(in.vec());
  p.poleReferenceAxis = in.vec();
  p.poleDirection = in.vec();
  p.usePoleDirection = in.flag();
  p.poleDirectionWeight = in.weight();
  p.effectorAxis = in.vec();
  p.targetAxis = in.vec();
  p.alignEffectorAxis = in.flag();
  p.effectorAxisWeight = in.weight();
  p.endOrientationWeight = in.weight();
  p.twistWeight = in.weight();
  p.swivelAngle = in.finite(7.0f);
  p.maxReachFraction = in.weight();
  p.preventHingeFlip = in.flag();
  p.minHingeTanHalfAngle = in.finite(2.0f);
  p.hingeFadeThreshold = in.finite(1.0f);
  p.fixedAxialOffset = in.finite();
  p.useFixedAxialOffset = in.flag();
  // This byte is not consumed: it is also the first byte of joint 0's x coordinate.
  const u8 which = size ? data[0] % 3 : 0;
  if (which == 0) {
    KR::TwoBoneIK::solve(p, j, target);
  } else if (which == 1) {
    KR::HipsIK::solve(p, j, target);
  } else {
    KR::PointIKJointParams records[5] = {};
    for (KR::PointIKJointParams& r : records) {
      r.hingeAxis = in.vec();
      r.isHinge = in.flag();
      r.weight = in.weight();
      r.enabled = in.flag();
      r.applyJointLimits = in.flag();
      r.limits.frame = in.rot();
      r.limits.offset = in.rot();
      r.limits.lower[0] = in.finite(2);
      r.limits.upper[0] = in.finite(2);
      r.limits.upper[1] = std::fabs(in.finite(2));
      r.limits.upper[2] = std::fabs(in.finite(2));
      // The lower bounds at 1 and 2 mirror the upper ones (0.4 gives -0.4), so those ranges always
      // contain zero. The pair at index 0 is read independently and may come out reversed.
      r.limits.lower[1] = -r.limits.upper[1];
      r.limits.lower[2] = -r.limits.upper[2];
    }
    KR::PointIKParams params{};
    params.pointingVector = in.vec();
    params.worldUpAxis = in.vec();
    params.keepUpright = in.flag();
    params.disableRollCorrection = in.flag();
    params.perJointParams = records;
    const u32 indices[5] = {0, 1, 2, 3, 4};
    const KR::IKTransform root{in.vec(), in.rot()};
    // The last byte sets how many joints take part, from 1 to 5: a 7 gives 1 + 7 % 5 = 3.
    KR::PointIK::solve(params, j, indices, 1 + (size ? data[size - 1] % 5 : 0), target, in.flag() ? &root : nullptr,
                       nullptr);
  }
  // Checks all five joints. Any that the solver left alone still hold the normalised rotation they
  // were read with.
  for (const KR::IKTransform& t : j) expectUnit(t.rot);
  return 0;
}
