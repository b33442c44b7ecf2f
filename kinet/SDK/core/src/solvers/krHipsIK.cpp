// Hips-IK leg solve: the effector joined onto the end joint, the minimum bend turned into the
// matching limit on the mid-to-effector line, the two-bone core, and the effector split off again.
#include "kinet/solvers/krHipsIK.h"

namespace KR {

using KNP::Quat;
using KNP::Vector3;

// Undoes the join. The rotation comes first because the effector's offset is then turned by the
// restored end rotation; the conjugate is an inverse only for unit rotations.
void HipsIK::splitEffector(const IKTransform& effector, IKTransform& end) {
  end.rot = Quat::product(end.rot, effector.rot.conjugate());
  end.pos = end.pos - rotate(end.rot, effector.pos);
}

void HipsIK::solve(const TwoBoneIKParams& P, IKTransform* j, const IKTransform& target) {
  if (!isFinite(target.pos) || !isFinite(target.rot)) return;
  TwoBoneIKParams p = P;
  const IKTransform joined{j[2].pos + rotate(j[2].rot, j[3].pos), Quat::product(j[2].rot, j[3].rot)};
  if (P.preventHingeFlip) {
    const Vector3* checked[] = {&j[3].pos, &j[1].pos, &j[2].pos, &joined.pos};
    bool degenerate = false;
    // Negated so that a NaN counts as degenerate too; 1e-12 is a squared length, so the limit is
    // 1e-6.
    for (const Vector3* v : checked) degenerate |= !(v->dot(*v) > 1e-12f);
    if (degenerate) {
      p.preventHingeFlip = false;
    } else {
      const Vector3 u = j[1].pos.normalisedOrDefault();
      const Vector3 l = rotate(j[1].rot, j[2].pos).normalisedOrDefault();
      const Quat straighten = IKRotationAboutAxis(l, u, P.hingeAxis);
      const Vector3& h = P.hingeAxis;
      Quat minBend{h.x * P.minHingeTanHalfAngle, h.y * P.minHingeTanHalfAngle, h.z * P.minHingeTanHalfAngle, 1.0f};
      minBend.normaliseOrIdentity();
      const Vector3 d =
          rotate(Quat::product(Quat::product(minBend, straighten), j[1].rot), joined.pos).normalisedOrDefault();
      f32 c = u.dot(d);
      // Keeps 1 + c above zero. The root is the tangent of half the angle between u and d: a right
      // angle, c = 0, gives 1.
      c = c < -0.9999f ? -0.9999f : (c > 1.0f ? 1.0f : c);
      f32 t = KNP::refinedSqrt((1.0f - c) / (1.0f + c));
      if (h.dot(u.cross(d)) < 0.0f) t = -t;
      p.minHingeTanHalfAngle = t;
    }
  }
  const IKTransform effector = j[3];
  // With the joined transform as end joint, the core brings the effector itself to the target.
  j[2] = joined;
  TwoBoneIK::solveChain(p, j, target);
  splitEffector(effector, j[2]);
}

}  // namespace KR
