// The two-bone solver: hinge angle from the reach distance (tan-half-angle quadratic), a swing
// of the root onto the reach line, then the optional pole, swivel, effector-axis and twist turns
// about that line, and finally the end joint's orientation.
#include "kinet/solvers/krTwoBoneIK.h"

#include <cmath>

namespace KR {

using KNP::Quat;
using KNP::Vector3;

namespace {

// (a t, 1) normalised: the rotation by 2 atan(t) about the unit axis a.
Quat halfTanRotation(const Vector3& a, f32 t) {
  // t is the tangent of half the angle, so with a unit axis t = 1 turns by 90 degrees and t = 0
  // not at all, and no trigonometric call is needed.
  Quat q{a.x * t, a.y * t, a.z * t, 1.0f};
  q.normaliseOrIdentity();
  return q;
}

// R moved towards Q by w on the shorter arc; at w = 1 it is Q.
void slerpTowards(Quat& r, const Quat& q, f32 w) {
  if (w >= 1.0f) {
    r = q;
    return;
  }
  // q and -q are the same rotation, so the flip changes no pose. It must come before the
  // interpolation, which is handed the cosine as a non-negative number.
  if (r.dot(q) < 0.0f) r = r.negated();
  r.fastSlerpInPlace(q, w, std::fabs(r.dot(q)));
}

Vector3 perpendicularPart(const Vector3& v, const Vector3& a) { return v - a * a.dot(v); }

}  // namespace

TwoBoneIKParams TwoBoneIKParams::defaults(const Vector3& hingeAxis) {
  TwoBoneIKParams p{};
  p.hingeAxis = hingeAxis;
  p.poleReferenceAxis = hingeAxis;
  p.poleDirection = {0, 0, 0, 0};
  p.usePoleDirection = false;
  p.poleDirectionWeight = 1.0f;
  p.effectorAxis = {1, 0, 0, 0};
  p.targetAxis = {1, 0, 0, 0};
  p.alignEffectorAxis = false;
  p.effectorAxisWeight = 1.0f;
  p.endOrientationWeight = 0.0f;
  p.twistWeight = 0.0f;
  p.swivelAngle = 0.0f;
  p.maxReachFraction = 1.0f;
  p.preventHingeFlip = false;
  // Zero selects the plain sign test in solveChain once preventHingeFlip is set; a positive value
  // also enforces a least bend.
  p.minHingeTanHalfAngle = 0.0f;
  p.hingeFadeThreshold = 0.0f;
  p.fixedAxialOffset = 0.0f;
  p.useFixedAxialOffset = false;
  return p;
}

bool TwoBoneIK::solveHingeAngle(const Vector3& a, const Vector3& r, const Vector3& e, f32 dist, f32 reachFraction,
                                f32& root1, f32& root2, const f32* fixedAxialOffset) {
  root1 = root2 = 0.0f;
  const f32 lr = std::sqrt(r.dot(r));
  if (!(lr > 0.0001f)) return false;
  const f32 le = std::sqrt(e.dot(e));
  const f32 reach = (le + lr) * reachFraction;
  // Beyond the allowed reach the chain solves for the limit instead: segments of 0.5 and 0.5 with
  // a fraction of 0.9 never aim further than 0.9.
  const f32 L = dist < reach ? dist : reach;
  const f32 ka = fixedAxialOffset ? *fixedAxialOffset : r.dot(a);
  // u and v span the plane across the hinge, v along the part of r in it. Turned by an angle h, r
  // becomes a ka + rho (v cos h + u sin h).
  const Vector3 u = a.cross(r * (1.0f / lr)).normalisedOrDefault();
  const Vector3 v = u.cross(a);
  const f32 rho = r.dot(v);
  // A lower segment along the hinge axis (or a zero axis) cannot change the reach by bending.
  if (!(std::fabs(rho) >= 1e-6f)) return false;
  const Vector3 c = e + a * ka;
  const f32 A = e.dot(v), B = e.dot(u);
  // Setting |e + turned r| = L leaves A cos h + B sin h = k. With t = tan(h/2) that is (k + A) t^2
  // - 2 B t + (k - A) = 0. Two unit segments in line across the hinge with L^2 = 2 give A = 1, B =
  // 0, k = 0, so t = 1 or -1: a right angle either way.
  f32 k = (L * L - c.dot(c) - rho * rho) / (2.0f * rho);
  const f32 limit = std::sqrt(A * A + B * B);
  // Real roots need k^2 <= A^2 + B^2. A distance the segments cannot make, too long or too short,
  // is pulled to the nearest one they can, where both roots meet.
  if (k * k > A * A + B * B) k = k > 0.0f ? limit : -limit;
  IKSolveQuadratic(k + A, -2.0f * B, k - A, root1, root2);
  return true;
}

[[gnu::flatten]] void TwoBoneIK::solveChain(const TwoBoneIKParams& P, IKTransform* j, const IKTransform& target) {
  // A target that is not finite has no place to reach: the limb keeps its pose.
  if (!isFinite(target.pos) || !isFinite(target.rot)) return;
  Quat& q0 = j[0].rot;
  Quat& q1 = j[1].rot;
  const Vector3 d = target.pos - j[0].pos;
  const f32 dist = std::sqrt(d.dot(d));
  const Quat q01 = Quat::product(q0, q1);
  const Vector3 e = rotate(q0, j[1].pos);
  const Vector3 a = rotate(q0, P.hingeAxis);
  const Vector3 r = rotate(q01, j[2].pos);
  Vector3 rNew = r;

  f32 t1, t2;
  if (solveHingeAngle(a, r, e, dist, P.maxReachFraction, t1, t2, P.useFixedAxialOffset ? &P.fixedAxialOffset : nullptr)) {
    // r already carries the present bend, so the roots are changes to it, and the smaller one
    // moves the hinge least.
    const bool firstSmaller = std::fabs(t1) < std::fabs(t2);
    const f32 chosen = firstSmaller ? t1 : t2, other = firstSmaller ? t2 : t1;
    Quat qH = halfTanRotation(a, chosen);
    if (P.preventHingeFlip) {
      if (P.minHingeTanHalfAngle == 0.0f) {
        // A negative triple product means the limb would bend to the negative side of the hinge
        // axis; the other root is taken instead.
        if (e.cross(rotate(qH, r)).dot(a) < 0.0f) qH = halfTanRotation(a, other);
      } else {
        Vector3 ep = perpendicularPart(e, a), rp = perpendicularPart(rotate(qH, r), a);
        if (ep.dot(ep) < 1e-12f || rp.dot(rp) < 1e-12f) {
          qH = Quat::identity();
        } else {
          ep.normaliseOrDefault();
          rp.normaliseOrDefault();
          f32 c = ep.dot(rp);
          // The lower clamp keeps 1 + c away from zero, capping s near 141; the upper one keeps
          // the square root's argument from going negative. c = 0 gives s = 1, the half-angle
          // tangent of 90 degrees.
          c = c < -0.9999f ? -0.9999f : (c > 1.0f ? 1.0f : c);
          f32 s = std::sqrt((1.0f - c) / (1.0f + c));
          if (ep.cross(rp).dot(a) < 0.0f) s = -s;
          // s is the signed bend that the chosen root leads to. With a positive minimum, a bend
          // large enough but negative tries the other root; one too small either way is replaced
          // by the minimum, which gives up the exact reach distance.
          if (std::fabs(s) >= P.minHingeTanHalfAngle) {
            if (s < P.minHingeTanHalfAngle && std::fabs(t1 - t2) > 0.0001f) qH = halfTanRotation(a, other);
          } else {
            // Straighten about the hinge, then bend by exactly the minimum in the positive sense.
            qH = Quat::product(halfTanRotation(a, P.minHingeTanHalfAngle), IKRotationAboutAxis(r, e, a));
          }
        }
      }
    }
    if (P.hingeFadeThreshold > 1e-6f) {
      const Vector3 en = e.normalisedOrDefault(), rn = r.normalisedOrDefault();
      // The hinge turn fades out as either segment nears the hinge axis, where bending hardly
      // changes the reach. Cosines of 0.9 and 0 with a threshold of 0.2 give 0.1 * 1 / 0.2 = 0.5,
      // half the turn.
      f32 f = std::fabs(1.0f - std::fabs(en.dot(a))) * std::fabs(1.0f - std::fabs(rn.dot(a))) / P.hingeFadeThreshold;
      f = clamp01(f);
      // The identity takes the sign of qH.w so that the fade follows the short arc and the cosine
      // is simply |qH.w|.
      const Quat unit{0, 0, 0, qH.w >= 0.0f ? 1.0f : -1.0f};
      qH.fastSlerpInPlace(unit, 1.0f - f, std::fabs(qH.w));
    }
    rNew = rotate(qH, r);
    // qH turns in the frame of the target; conjugating by q01 restates it in the joint's own frame
    // so that it can be applied to q1.
    Quat local = Quat::product(Quat::product(q01.conjugate(), qH), q01);
    q1.multiply(local);
    q1.normaliseOrIdentity();
  }

  // Swing the bent limb onto the reach line.
  Quat R = Quat::product(Quat::forRotation(e + rNew, d), q0);
  const Vector3 n = d.normalisedOrDefault();
  if (P.usePoleDirection) {
    const Vector3 v = rotate(R, P.poleReferenceAxis);
    slerpTowards(R, Quat::product(IKRotationAboutAxis(v, P.poleDirection, n), R), P.poleDirectionWeight);
  }
  // Coming after the pole, the swivel (radians) is an offset from the plane the pole chose. Like
  // the other turns about n, it leaves the end joint's position on the reach line.
  if (P.swivelAngle != 0.0f) {
    const f32 s = std::sin(0.5f * P.swivelAngle);
    R = Quat::product({n.x * s, n.y * s, n.z * s, std::cos(0.5f * P.swivelAngle)}, R);
  }
  if (P.alignEffectorAxis || P.twistWeight != 0.0f) {
    // q1 already holds the new bend here, so R * M is the end joint's orientation for whichever R
    // the preceding steps produced.
    const Quat M = Quat::product(q1, j[2].rot);
    if (P.alignEffectorAxis) {
      const Vector3 x = rotate(Quat::product(R, M), P.effectorAxis);
      const Vector3 y = rotate(target.rot, P.targetAxis);
      slerpTowards(R, Quat::product(IKRotationAboutAxis(x, y, n), R), P.effectorAxisWeight);
    }
    if (P.twistWeight != 0.0f) {
      const Quat E = Quat::product(R, M);
      const Quat delta = Quat::product(target.rot, E.conjugate());
      // Keeping only the part of delta's vector along n, together with w, extracts the twist about
      // the reach line and drops the swing, which would move the end joint off its target.
      const f32 along = n.x * delta.x + n.y * delta.y + n.z * delta.z;
      Quat twist{n.x * along, n.y * along, n.z * along, delta.w};
      const f32 l2 = twist.dot(twist);
      // A half turn about an axis across n has no defined twist. The negated test also sends NaN
      // to the identity.
      if (!(l2 >= 1.1920929e-7f)) {
        twist = Quat::identity();
      } else {
        const f32 inv = 1.0f / std::sqrt(l2);
        twist = {twist.x * inv, twist.y * inv, twist.z * inv, twist.w * inv};
      }
      slerpTowards(R, Quat::product(twist, R), P.twistWeight);
    }
  }
  R.normaliseOrIdentity();
  q0 = R;
}

[[gnu::flatten]] void TwoBoneIK::solve(const TwoBoneIKParams& P, IKTransform* j, const IKTransform& target) {
  if (!isFinite(target.pos) || !isFinite(target.rot)) return;
  // The end joint's target: the effector's offset taken off.
  IKTransform endTarget;
  endTarget.rot = Quat::product(target.rot, j[3].rot.conjugate());
  endTarget.pos = target.pos - rotate(endTarget.rot, j[3].pos);
  solveChain(P, j, endTarget);
  // The target orientation seen from joint 1. It has to be computed after solveChain, which
  // changes both rotations used here.
  const Quat D = Quat::product(Quat::product(j[0].rot, j[1].rot).conjugate(), target.rot);
  Quat& q2 = j[2].rot;
  if (P.alignEffectorAxis) {
    const Vector3 a = rotate(Quat::product(q2, j[3].rot), P.effectorAxis);
    const Vector3 b = rotate(D, P.targetAxis);
    slerpTowards(q2, Quat::product(Quat::forRotation(a, b), q2), P.effectorAxisWeight);
    q2.normaliseOrIdentity();
  }
  if (P.endOrientationWeight != 0.0f) {
    // This blend starts from the axis-aligned result above, and at full weight replaces it.
    slerpTowards(q2, Quat::product(D, j[3].rot.conjugate()), P.endOrientationWeight);
    q2.normaliseOrIdentity();
  }
}

}  // namespace KR
