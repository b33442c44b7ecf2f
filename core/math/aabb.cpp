/*
 * Overlaps two boxes corner by corner; boxes that do not meet leave a minimum above a maximum,
 * which IsEmpty reports.
 */
#include "core/math/aabb.h"

#include <algorithm>

namespace corvane {

void Aabb::Intersect(Aabb& out, const Aabb& a, const Aabb& b) {
  out.min = {std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y), std::max(a.min.z, b.min.z), std::max(a.min.w, b.min.w)};
  out.max = {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y), std::min(a.max.z, b.max.z), std::min(a.max.w, b.max.w)};
}

}  // namespace corvane
