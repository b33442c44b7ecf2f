#pragma once
// The hips-IK leg solver: places a leg's effector point (toe or contact offset below the end
// joint) at a target with the two-bone core, keeping the end joint's rotation relative to the
// mid joint and the knee's bending sense. Pure: no state, no allocation, no failure.
#include "kinet/solvers/krTwoBoneIK.h"

namespace KR {

struct HipsIK {
  // joints as for TwoBoneIK::solve; writes the rotations of entries 0 and 1 (entry 2 comes back
  // as it went in, up to rounding).
  static void solve(const TwoBoneIKParams& params, IKTransform* joints, const IKTransform& target);
  // end = end ∘ effector^-1: undoes the joining of the effector onto the end joint.
  static void splitEffector(const IKTransform& effector, IKTransform& end);
};

}  // namespace KR
