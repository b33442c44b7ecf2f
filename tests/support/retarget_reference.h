#pragma once
// A double-precision retarget solve over a prepared solver's packets, one joint at a time: the
// same steps as the runtime's four-lane solve (retarget space, chain flattening and re-sampling,
// bind-pose blending with the fast-slerp polynomial, joint limits, write), every product and
// normalisation exact in double. Tests compare the runtime's single-precision result with it.
#include <array>
#include <vector>

#include "kinet/solvers/krRetarget.h"

namespace kinet_test {

using Vec3d = std::array<double, 3>;
using Quatd = std::array<double, 4>;  // x, y, z, w

struct PoseD {
  std::vector<Vec3d> pos;
  std::vector<Quatd> rot;
  std::vector<bool> used;
  bool full = false;
};

// `bind` is the target bind pose; the result holds the output's values and used bits.
PoseD RetargetReference(const KR::RetargetSolver& solver, const PoseD& source, const PoseD& bind);

Quatd QMul(const Quatd& a, const Quatd& b);
Quatd QConj(const Quatd& q);
Vec3d QRotate(const Quatd& q, const Vec3d& v);
// The fast slerp polynomial in double (shorter arc).
Quatd FastSlerpD(const Quatd& a, const Quatd& b, double t);

}  // namespace kinet_test
