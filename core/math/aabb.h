#pragma once
// Axis-aligned boxes: minimum corner, then maximum corner.
#include "core/math/vector.h"

namespace corvane {

struct Aabb {
  Vector4 min;
  Vector4 max;

  static constexpr f32 kFloatMax = 3.4028235e38f;

  // Minimum corner +max float, maximum corner -max float: empty, and stays empty under Intersect.
  void SetEmpty() {
    min = {kFloatMax, kFloatMax, kFloatMax, kFloatMax};
    max = {-kFloatMax, -kFloatMax, -kFloatMax, -kFloatMax};
  }
  bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
  // Component-wise maximum of the minimum corners and minimum of the maximum corners.
  static void Intersect(Aabb& out, const Aabb& a, const Aabb& b);
};

}  // namespace corvane
