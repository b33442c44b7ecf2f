// Point IK: one forward and one backward pass over the chain, each joint taking its share of a
// weight budget; the joint-limit routines (twist/swing in a limit frame) and the debug lines.
#include "kinet/solvers/krPointIK.h"

#include <cmath>

namespace KR {

using KNP::Quat;
using KNP::Vector3;

namespace {

Quat fromVector(const Vector3& v, f32 w) { return {v.x, v.y, v.z, w}; }
// q and -q are the same rotation; taking the sign nearer to ref keeps a following slerp on the
// short way round.
Quat toHemisphereOf(const Quat& q, const Quat& ref) { return q.dot(ref) < 0.0f ? q.negated() : q; }
// The fraction w of q's turn from identity (q already in identity's hemisphere); the whole
// turn at w = 1.
void scaleTurn(Quat& q, f32 w) {
  if (q.w < 0.0f) q = q.negated();
  if (w >= 1.0f) return;
  q.fastSlerpInPlace(Quat::identity(), 1.0f - w, std::fabs(q.w));
}

f32 softRemap(f32 x, f32 s) {
  s = s < 1e-5f ? 1e-5f : (s > 0.99f ? 0.99f : s);
  const f32 k = (1.0f - s) / (s * s);
  const f32 ax = std::fabs(x);
  if (ax >= 1.0f) return x;
  const f32 r = 1.0f - (1.0f / ((ax - 1.0f) * k - 1.0f) + 1.0f) * (k + 1.0f) / k;
  return x < 0.0f ? -r : r;
}

// Adds up the squared share of each range that q, given in the limit frame, has used;
// interpolateToLimit takes a sum up to 1 as inside. With s = 0.1, a twist at 0.99 of its half
// range costs about 0.27 and leaves 0.73 for the swing.
f32 softDistance(const IKJointLimit& l, const Quat& q, f32 s) {
  f32 tw, s1, s2;
  IKJointLimit::toTwistSwing(q, tw, s1, s2);
  f32 sum = 0.0f;
  const f32 half = 0.5f * (l.upper[0] - l.lower[0]);
  if (half > 1e-6f) {
    const f32 m = softRemap((tw - (0.5f * l.lower[0] + 0.5f * l.upper[0])) / half, s);
    sum += m * m;
  }
  if (l.upper[1] > 1e-6f) sum += (s1 / l.upper[1]) * (s1 / l.upper[1]);
  if (l.upper[2] > 1e-6f) sum += (s2 / l.upper[2]) * (s2 / l.upper[2]);
  return sum;
}

// The violation code of q already in the limit frame.
int violationInFrame(const IKJointLimit& l, const Quat& q) {
  f32 tw, s1, s2;
  IKJointLimit::toTwistSwing(q, tw, s1, s2);
  if (tw < l.lower[0] || tw > l.upper[0]) return 1;
  const f32 u1 = l.upper[1], u2 = l.upper[2];
  // Two wide enough swing ranges form an ellipse: at u1 = u2 = 0.4, swings of 0.3 and 0.3 give
  // 1.125 and violate it, though each is below 0.4. Narrower ranges are tested axis by axis,
  // without dividing by them.
  if (u1 >= 0.001f && u2 >= 0.001f) return (s1 / u1) * (s1 / u1) + (s2 / u2) * (s2 / u2) > 1.0f ? 2 : 0;
  if (u1 == 0.0f && u2 == 0.0f) return 0;
  if (std::fabs(s1) > 1e-6f && (s1 < -u1 || s1 > u1)) return 2;
  if (std::fabs(s2) > 1e-6f && (s2 < -u2 || s2 > u2)) return 2;
  return 0;
}

// The distance between two unit quaternions with the nearer sign, about 0.77 for a quarter turn.
// The clamp keeps rounding from putting a negative number under the root.
f32 chord(const Quat& a, const Quat& b) {
  const f32 d = 1.0f - std::fabs(a.dot(b));
  return KNP::refinedSqrt(2.0f * (d > 0.0f ? d : 0.0f));
}

// The fields belong to different joints: pos is the origin of the joint being solved, rot the full
// rotation of its parent. Both are in the target's space.
struct Frame {
  Vector3 pos;
  Quat rot;
};

struct Solver {
  const PointIKParams& P;
  IKTransform* J;
  const u32* idx;
  u32 n;
  const IKTransform& target;
  IKDebugLineBuffer* debug;
  Vector3 upSide;  // the end's side axis for keepUpright (zero when not used)
  bool hasUpSide;

  IKTransform& joint(u32 j) { return J[idx[j]]; }

  // One joint's turn with weight w; returns the weight it used.
  f32 solveJoint(u32 j, f32 w, const Frame& F, const IKTransform& R) {
    const PointIKJointParams& jp = P.perJointParams[idx[j]];
    if (w == 0.0f || jp.weight == 0.0f || !jp.enabled) return 0.0f;
    Quat& q = joint(j).rot;
    const Quat q0 = q;
    const Vector3 tl = inverseRotate(F.rot, target.pos - F.pos);
    const Vector3 e = R.pos;
    const Vector3 p = rotate(R.rot, P.pointingVector);
    const Vector3 moved = rotate(q, e) - tl;
    // The end already sits on the target, so there is no direction to point in. The weight counts
    // as used although the joint did not move.
    if (moved.dot(moved) <= 1e-12f) return w;
    const Vector3 t = inverseRotate(q, tl);
    const f32 tt = t.dot(t), ee = e.dot(e);

    // Distance matching: the point along the pointing line at the target's distance.
    const f32 d = p.dot(e);
    // The smallest squared distance from the joint along the ray from e in direction p. Raising tt
    // to at least m keeps the quadratic solvable when the target is too near.
    const f32 m = ee - (d < 0.0f ? d * d : 0.0f);
    f32 r1, r2;
    // Solves |e + p r| = |t| for a unit p. With e = (1,0,0), p = (0,1,0) and a target 2 away, r is
    // 1.73. A negative root lies behind the end and gives way to the other.
    IKSolveQuadratic(1.0f, 2.0f * d, ee - (tt > m ? tt : m), r1, r2);
    if (r1 < 0.0f) r1 = r2;
    if (r2 < 0.0f) r2 = r1;
    const Vector3 c1 = e + p * r1, c2 = e + p * r2;
    const Vector3 point = c2.dot(t) > c1.dot(t) ? c2 : c1;
    Quat qr = Quat::forRotation(point, t);
    scaleTurn(qr, w);

    if (tt > 1e-12f) {
      if (P.keepUpright && hasUpSide) {
        // The turn is split in the joint's own axes: level brings the side axis s square to up,
        // yaw turns about up, and pitch covers the rest. t2 has level taken out beforehand, so at
        // w = 1 the product still carries point onto t.
        const Vector3 a = inverseRotate(Quat::product(F.rot, q0), P.worldUpAxis);
        const Vector3 s = rotate(R.rot, upSide);
        Quat level = Quat::forRotation(s, s - a * a.dot(s));
        const Vector3 t2 = inverseRotate(level, t);
        const f32 inv = KNP::refinedRsqrt(tt);
        const Vector3 pn = point * inv, tn = t2 * inv;
        Quat yaw = IKRotationAboutAxis(pn, tn, a);
        Quat pitch = Quat::forRotation(pn, inverseRotate(yaw, tn));
        scaleTurn(level, w);
        scaleTurn(yaw, w);
        scaleTurn(pitch, w);
        const Quat combined = Quat::product(Quat::product(level, yaw), pitch);
        // Yaw is badly defined near the up axis, so the split fades out there in favour of the
        // direct turn. Both dot products at 0.8 give 0.2 * 0.2 * 25 = 1; both at 0.9 give 0.25.
        const f32 blend = clamp01((1.0f - std::fabs(a.dot(pn))) * (1.0f - std::fabs(a.dot(tn))) * 25.0f);
        qr = toHemisphereOf(qr, combined);
        qr.fastSlerpInPlace(combined, blend, std::fabs(qr.dot(combined)));
      } else if (!P.disableRollCorrection) {
        // A turn about t leaves t itself in place while it swings the end's offset back towards
        // where it was, which takes out the roll.
        const Quat roll = Quat::product(IKRotationAboutAxis(rotate(qr, e), e, t), qr);
        if (w >= 1.0f) {
          qr = roll;
        } else {
          qr = toHemisphereOf(qr, roll);
          qr.fastSlerpInPlace(roll, w, std::fabs(qr.dot(roll)));
        }
      }
    }

    q = Quat::product(q0, qr);
    q.normaliseOrIdentity();
    const Quat qu = q;

    if (jp.isHinge) {
      const Quat dq = Quat::product(q0.conjugate(), q);
      const Vector3& h = jp.hingeAxis;
      const Vector3 dv{dq.x, dq.y, dq.z, 0};
      Quat twist = fromVector(h * h.dot(dv), dq.w);
      twist.normaliseOrIdentity();
      f32 g = 1.0f;
      if (1.0f - dq.w > 1e-6f) g = std::fabs(h.dot(dv.normalisedOrDefault()));
      // g starts as the cosine between the turn's axis and the hinge. Below 0.2 the projected
      // twist has little to go on and fades towards identity: a cosine of 0.1 gives g = 0.5, half
      // twist and half identity.
      g = g / 0.2f;
      if (g < 1.0f) {
        twist = {twist.x * g, twist.y * g, twist.z * g, twist.w * g};
        twist.w += twist.w > 0.0f ? (1.0f - g) : -(1.0f - g);
        twist.normaliseOrIdentity();
      }
      q = Quat::product(q0, twist);
      q.normaliseOrIdentity();
    }

    bool limited = false;
    if (jp.isViolated(q)) {
      IKJointLimit limit;
      IKJointLimit::scaled(limit, jp.limits, 1.0f);
      IKJointLimit::interpolateToLimit(limit, q0, q, 0.1f, nullptr);
      q.normaliseOrIdentity();
      limited = true;
    }

    if (debug) {
      const IKTransform endT = IKTransform{F.pos, F.rot}.compose({KNP::Vector3::zero(), q}).compose(R);
      const Vector3 dir = rotate(endT.rot, P.pointingVector).normalisedOrDefault();
      const Vector3 gap = target.pos - endT.pos;
      IKDebugLineBuffer::addDashedLine(debug, endT.pos, endT.pos + dir * std::sqrt(gap.dot(gap)), 0.025f, 0xFFFFFFFFu);
      IKDebugLineBuffer::addCross(debug, target.pos, 0.05f, 0xFFFFFFFFu);
    }

    // Without a hinge or a limit the turn is the one solved for: all of the weight is used.
    if (!jp.isHinge && !limited) return w;
    // The weight used shrinks by the share of the turn that was lost. If the wanted turn has chord
    // 0.4 and the allowed result lies 0.1 away from it, three quarters of w count as used.
    const f32 base = chord(qu, q0);
    const f32 ratio = base < 1e-6f ? 0.0f : chord(qu, q) / base;
    return w * (1.0f - ratio > 0.0f ? 1.0f - ratio : 0.0f);
  }

  // The budget step of joint j; false once the budget is spent.
  bool step(u32 j, f32& budget, f32& carry, const Frame& F, const IKTransform& R) {
    const PointIKJointParams& jp = P.perJointParams[idx[j]];
    const f32 wj = jp.weight + carry;
    // The share is taken relative to what remains: two joints of weight 0.25 get 0.25 / 1 and then
    // 0.25 / 0.75 = 0.33. run stops once step returns false, so budget is at least 0.0001 here.
    const f32 f = wj / budget;
    const f32 used = jp.enabled ? solveJoint(j, f < 1.0f ? f : 1.0f, F, R) * budget : 0.0f;
    if (n > 1) {
      // Weight the joint could not use raises the share of later steps: n = 3, wj = 0.3 and used =
      // 0.1 add 0.2 / 2 = 0.1 to carry.
      const f32 spare = wj - used;
      carry += (spare > 0.0f ? (spare < 1.0f ? spare : 1.0f) : 0.0f) / f32(n - 1);
    }
    budget = budget - used > 0.0f ? budget - used : 0.0f;
    return budget >= 0.0001f;
  }

  void run(const IKTransform* root) {
    IKTransform E = IKTransform::identity();
    for (u32 j = 1; j < n; ++j) E = E.compose(joint(j));
    const Quat rootRot = root ? root->rot : Quat::identity();
    const Quat qEnd = Quat::product(Quat::product(rootRot, joint(0).rot), E.rot);
    hasUpSide = false;
    if (P.keepUpright) {
      // Taken from the starting pose, before a joint turns. It vanishes when the pointing
      // direction is parallel to up, and solveJoint then leaves out the upright split.
      upSide = inverseRotate(qEnd, P.worldUpAxis).cross(P.pointingVector);
      hasUpSide = upSide.dot(upSide) > 1e-12f;
    }

    f32 budget = 1.0f, carry = 0.0f;
    Frame F;
    F.rot = rootRot;
    F.pos = root ? root->pos + rotate(root->rot, joint(0).pos) : joint(0).pos;
    IKTransform R = E;
    for (u32 j = 0; j < n; ++j) {
      if (!step(j, budget, carry, F, R)) return;
      if (j + 1 < n) {
        // Takes the next joint out of R, then moves F down to it. F.rot must include joint j's new
        // rotation before it places joint j + 1.
        IKTransformToLocal(R, joint(j + 1));
        F.rot = Quat::product(F.rot, joint(j).rot);
        F.pos = F.pos + rotate(F.rot, joint(j + 1).pos);
      }
    }
    R = IKTransform::identity();
    for (u32 j = n; j-- > 0;) {
      if (!step(j, budget, carry, F, R)) return;
      if (j > 0) {
        // Walks back up. The position moves while F.rot is still the rotation of joint j - 1,
        // which is then removed; that rotation has not changed since the forward pass put it in.
        IKTransformPrepend(R, joint(j));
        F.pos = F.pos - rotate(F.rot, joint(j).pos);
        F.rot = Quat::product(F.rot, joint(j - 1).rot.conjugate());
      }
    }
  }
};

}  // namespace

// The results are tangents of quarter angles, and the limits are compared in the same units: 90
// degrees about x gives twist -0.414, 90 degrees about z gives swing1 0.414. q and -q give the
// same values.
void IKJointLimit::toTwistSwing(const Quat& q, f32& twist, f32& swing1, f32& swing2) {
  const f32 s2 = q.x * q.x + q.w * q.w;
  if (s2 > 1.2e-7f) {
    const f32 s = std::sqrt(s2);
    const f32 k = 1.0f / ((s + 1.0f) * s);
    twist = q.w > 0.0f ? -q.x / (q.w + s) : -q.x / (q.w - s);
    swing1 = (q.y * q.x + q.z * q.w) * k;
    swing2 = (q.z * q.x - q.y * q.w) * k;
  } else {
    // At a half turn of swing x and w vanish and the twist cannot be told, so it is set to zero.
    const f32 r = 1.0f / std::sqrt(1.0f - s2);
    twist = 0.0f;
    swing1 = r * q.z;
    swing2 = -r * q.y;
  }
}

Quat IKJointLimit::fromTwistSwing(f32 twist, f32 swing1, f32 swing2) {
  const f32 a = 2.0f / (swing1 * swing1 + 1.0f + swing2 * swing2);
  const f32 b = 2.0f / (twist * twist + 1.0f);
  const f32 c = b - 1.0f;
  return {-(a - 1.0f) * twist * b, -(swing2 * c + b * twist * swing1) * a, -(swing2 * b * twist - c * swing1) * a,
          c * (a - 1.0f)};
}

Quat IKJointLimit::toLimitFrame(const Quat& q) const {
  return Quat::product(Quat::product(frame.conjugate(), q), offset);
}
// Undoes toLimitFrame factor by factor; the order in the two must change together.
Quat IKJointLimit::fromLimitFrame(const Quat& q) const {
  return Quat::product(Quat::product(frame, q), offset.conjugate());
}

void IKJointLimit::scaled(IKJointLimit& out, const IKJointLimit& l, f32 scale) {
  out = l;
  // The twist range shrinks about its middle: -0.2..0.6 at scale 0.5 becomes 0..0.4.
  const f32 mid = 0.5f * (l.lower[0] + l.upper[0]);
  f32 half = 0.5f * (l.upper[0] - l.lower[0]) * scale;
  half = half > 0.0f ? half : 0.0f;
  out.lower[0] = mid - half;
  out.upper[0] = mid + half;
  // Swing limits are rebuilt symmetric from upper alone, so even scale 1 is not a plain copy.
  for (int i = 1; i < 3; ++i) {
    const f32 u = scale * l.upper[i];
    out.upper[i] = u > 0.0f ? u : 0.0f;
    out.lower[i] = -out.upper[i];
  }
}

int IKJointLimit::isViolated(const IKJointLimit& l, const Quat& q) { return violationInFrame(l, l.toLimitFrame(q)); }

int IKJointLimit::clamp(const IKJointLimit& l, Quat& q) {
  f32 tw, s1, s2;
  IKJointLimit::toTwistSwing(l.toLimitFrame(q), tw, s1, s2);
  int bits = 0;
  if (tw < l.lower[0]) tw = l.lower[0], bits |= 1;
  if (tw > l.upper[0]) tw = l.upper[0], bits |= 1;
  const f32 u1 = l.upper[1], u2 = l.upper[2];
  if (u1 >= 0.001f && u2 >= 0.001f) {
    if ((s1 / u1) * (s1 / u1) + (s2 / u2) * (s2 / u2) > 1.0f) {
      IKClosestPointOnEllipse(s1, s2, u1, u2, s1, s2);
      bits |= 2;
    }
  } else if (u1 == 0.0f && u2 == 0.0f) {
    s1 = s2 = 0.0f;
  } else {
    if (std::fabs(s1) > 1e-6f && (s1 < -u1 || s1 > u1)) s1 = s1 < 0.0f ? -u1 : u1, bits |= 2;
    if (std::fabs(s2) > 1e-6f && (s2 < -u2 || s2 > u2)) s2 = s2 < 0.0f ? -u2 : u2, bits |= 2;
  }
  if (bits) q = l.fromLimitFrame(fromTwistSwing(tw, s1, s2));
  return bits;
}

int IKJointLimit::interpolateToLimit(const IKJointLimit& l, const Quat& fromIn, Quat& qIn, f32 s, f32* fraction) {
  if (l.upper[1] == 0.0f && l.upper[2] == 0.0f) {
    const int bits = clamp(l, qIn);
    if (fraction) *fraction = bits ? 0.0f : 1.0f;
    return bits;
  }
  const Quat from = l.toLimitFrame(fromIn);
  Quat q = l.toLimitFrame(qIn);
  f32 d = q.dot(from);
  // d is handed to each fastSlerp below and has to match the sign chosen for q.
  if (d < 0.0f) q = q.negated(), d = -d;
  const Quat q0 = q;
  int code = 0;  // the last violation found
  auto inside = [&](const Quat& c) {
    if (s != 0.0f) return softDistance(l, c, s) <= 1.0f;
    const int v = violationInFrame(l, c);
    if (v) code = v;
    return v == 0;
  };
  if (inside(q)) {
    if (fraction) *fraction = 1.0f;
    return 0;
  }
  // Bisects between from and the wanted rotation. lo moves just to midpoints found inside, so if
  // none fits the result is from. Ten halvings place the fraction within 1/1024.
  f32 lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 10; ++i) {
    const f32 mid = 0.5f * (lo + hi);
    Quat c;
    Quat::fastSlerp(c, from, q0, mid, d);
    c.normaliseOrIdentity();
    if (inside(c))
      lo = mid;
    else
      hi = mid;
  }
  Quat::fastSlerp(q, from, q0, lo, d);
  q.normaliseOrIdentity();
  if (fraction) *fraction = lo;
  qIn = l.fromLimitFrame(q);
  return s != 0.0f ? 3 : code;
}

int PointIKJointParams::isViolated(const Quat& q) const {
  if (!applyJointLimits) return 0;
  IKJointLimit l;
  IKJointLimit::scaled(l, limits, 1.0f);
  return IKJointLimit::isViolated(l, q);
}

void IKDebugLineBuffer::addLine(IKDebugLineBuffer* b, const Vector3& from, const Vector3& to, u32 colour) {
  if (!b || b->count >= kMaxLines) return;
  // A line is kept when owner and filter agree or when either is 0xFFFFFFFF.
  if (b->owner != b->filter && b->owner != 0xFFFFFFFFu && b->filter != 0xFFFFFFFFu) return;
  Line& l = b->lines[b->count++];
  l.owner = b->owner;
  l.from = b->root.pos + rotate(b->root.rot, from);
  l.to = b->root.pos + rotate(b->root.rot, to);
  l.colour = colour;
}

void IKDebugLineBuffer::addDashedLine(IKDebugLineBuffer* b, const Vector3& from, const Vector3& to, f32 dash,
                                      u32 colour) {
  const Vector3 d = to - from;
  const f32 len = std::sqrt(d.dot(d));
  if (!(dash > 0.0f) || !(len > 0.0f)) return;
  const Vector3 unit = d * (1.0f / len);
  // Dashes and gaps are equally long: a length of 0.12 with dash 0.025 starts dashes at 0, 0.05
  // and 0.1, the last one cut at 0.12.
  for (f32 at = 0.0f; at < len && b && b->count < kMaxLines; at += 2.0f * dash) {
    const f32 end = at + dash < len ? at + dash : len;
    addLine(b, from + unit * at, from + unit * end, colour);
  }
}

void IKDebugLineBuffer::addCross(IKDebugLineBuffer* b, const Vector3& p, f32 h, u32 colour) {
  addLine(b, p - Vector3{h, 0, 0, 0}, p + Vector3{h, 0, 0, 0}, colour);
  addLine(b, p - Vector3{0, h, 0, 0}, p + Vector3{0, h, 0, 0}, colour);
  addLine(b, p - Vector3{0, 0, h, 0}, p + Vector3{0, 0, h, 0}, colour);
}

void PointIK::solve(const PointIKParams& params, IKTransform* joints, const u32* indices, u32 count,
                    const IKTransform& target, const IKTransform* rootTransform, IKDebugLineBuffer* debugLines) {
  // Nothing to point at without a finite target.
  if (count == 0 || !params.perJointParams || !isFinite(target.pos)) return;
  Solver s{params, joints, indices, count, target, debugLines, {}, false};
  s.run(rootTransform);
}

// Equals the y turn times the z turn times the x turn, with angles in radians.
void EulerAnglesToQuat(Quat& out, const Vector3& angles) {
  const f32 cx = std::cos(0.5f * angles.x), sx = std::sin(0.5f * angles.x);
  const f32 cy = std::cos(0.5f * angles.y), sy = std::sin(0.5f * angles.y);
  const f32 cz = std::cos(0.5f * angles.z), sz = std::sin(0.5f * angles.z);
  out.x = sz * sy * cx + cz * cy * sx;
  out.y = sz * cy * sx + sy * cz * cx;
  out.z = sz * cy * cx - sy * cz * sx;
  out.w = cy * cx * cz - sy * sx * sz;
}

}  // namespace KR
