/*
 * Picks the nearest and second nearest of three candidate views per object, by the camera's
 * direction in the object's own space, and writes them to the caller's arrays and the object's
 * record. The stored view selects the candidates of the next call, so a view changes only to a
 * neighbour each time.
 */
#include "kernels/misc/imposter.h"

#include <cmath>

namespace tessaly {

namespace {
// Current views outside 0..7 read the row of view 0 rather than past the table.
i32 ViewRow(i32 view) { return u32(view) < 8u ? view : 0; }
}  // namespace

void ChooseImposterView(const ImposterQuery& q, i32 i, const f32* distances, i32 rowView) {
  ImposterizeObjectUVInfo& obj = q.objects[q.indices[i]];
  const i32* candidates = ImposterViewCandidates[ViewRow(rowView)];
  // View directions are about unit length, so finite distances stay near 2 or less and the first
  // candidate replaces this start value.
  f32 best = 10.0f, second = 10.0f;
  i32 bestView = 0, secondView = 0;
  for (int k = 0; k < 3; ++k) {
    const f32 d = distances[k];
    // On a tie the earlier candidate stays, and each row lists its own view first.
    if (d < best) {
      second = best;
      secondView = bestView;
      best = d;
      bestView = candidates[k];
    } else if (d < second) {
      second = d;
      secondView = candidates[k];
    }
  }
  obj.currentView = bestView;
  obj.secondView = secondView;
  q.bestView[i] = bestView;
  q.secondView[i] = secondView;
  // Distances 0.3 and 0.5 give 0.375; equal ones give 0.5, the largest weight.
  q.weight[i] = best / (best + second);
}

void SelectImposterViewsScalar(const ImposterQuery& q) {
  for (i32 i = 0; i < q.count; ++i) {
    const ImposterizeObjectUVInfo& obj = q.objects[q.indices[i]];
    const f32* m = obj.worldToObject;
    const f32 dx = q.camera[0] - obj.centre[0];
    const f32 dy = q.camera[1] - obj.centre[1];
    const f32 dz = q.camera[2] - obj.centre[2];
    f32 local[3];
    for (int r = 0; r < 3; ++r) local[r] = m[r] * dx + m[4 + r] * dy + m[8 + r] * dz;
    const f32 length = std::sqrt(local[0] * local[0] + local[1] * local[1] + local[2] * local[2]);
    f32 n[3] = {0, 0, 0};
    // With the camera at the centre n stays zero, which avoids dividing by almost nothing.
    if (length > 0.0001f)
      for (int r = 0; r < 3; ++r) n[r] = local[r] / length;
    // Read before ChooseImposterView overwrites it, so the distances and the candidates come from
    // the same row.
    const i32 row = obj.currentView;
    f32 distances[3];
    for (int k = 0; k < 3; ++k) {
      const f32* view = ImposterViewDirections[ImposterViewCandidates[ViewRow(row)][k]];
      const f32 ex = view[0] - n[0], ey = view[1] - n[1], ez = view[2] - n[2];
      distances[k] = std::sqrt(ex * ex + ey * ey + ez * ez);
    }
    ChooseImposterView(q, i, distances, row);
  }
}

}  // namespace tessaly
