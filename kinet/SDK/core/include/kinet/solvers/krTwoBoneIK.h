#pragma once
// The analytic two-bone solver: bends a root / mid (hinge) / end limb with an optional effector
// so that the effector reaches a target position and, as far as asked, its orientation. Pure:
// no state, no allocation, no failure; only the rotations of joints 0 to 2 are written.
#include "kinet/solvers/krIKMath.h"

namespace KR {

struct TwoBoneIKParams {
  KNP::Vector3 hingeAxis;          // mid joint's axis, in the root joint's frame
  KNP::Vector3 poleReferenceAxis;  // fixed in the root joint's frame
  KNP::Vector3 poleDirection;      // solve-frame direction the reference axis should face
  bool usePoleDirection;
  f32 poleDirectionWeight;
  KNP::Vector3 effectorAxis;  // fixed in the end joint's frame
  KNP::Vector3 targetAxis;    // in the target's frame
  bool alignEffectorAxis;
  f32 effectorAxisWeight;
  f32 endOrientationWeight;
  f32 twistWeight;
  f32 swivelAngle;  // radians
  f32 maxReachFraction;
  bool preventHingeFlip;
  f32 minHingeTanHalfAngle;
  f32 hingeFadeThreshold;
  f32 fixedAxialOffset;
  bool useFixedAxialOffset;

  // Every option off, reach fraction 1, weights 1 (the caller sets what it uses).
  static TwoBoneIKParams defaults(const KNP::Vector3& hingeAxis);
};

struct TwoBoneIK {
  // joints[0] root (in the solve frame), [1] mid, [2] end, [3] effector offset from the end.
  static void solve(const TwoBoneIKParams& params, IKTransform* joints, const IKTransform& target);
  // Places joint 2 at the target position by turning the root and bending the hinge; the
  // orientation steers only the turn about the reach line. Writes the rotations of 0 and 1.
  static void solveChain(const TwoBoneIKParams& params, IKTransform* joints, const IKTransform& target);
  // The two candidates of tan(theta / 2) for the hinge rotation; false when the lower segment is
  // too short (or lies along the hinge axis) to bend.
  static bool solveHingeAngle(const KNP::Vector3& axis, const KNP::Vector3& lower, const KNP::Vector3& upper, f32 dist,
                              f32 reachFraction, f32& root1, f32& root2, const f32* fixedAxialOffset);
};

}  // namespace KR
