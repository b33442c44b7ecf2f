/*
 * Keeps the grids, the current frustum and, for every pair of camera and grid, which boxes were
 * visible last. A test walks the enabled cameras, asks the grid or an injected id list about each
 * box, and collects ids in that camera's two result lists, which the getters then expose. Before
 * deltas are started it lists everything visible; afterwards it lists only changes. The order of
 * calls matters: a new matrix or injection shows up only in the next test.
 */
#include "platform/nox/visibility.h"

#include <algorithm>

namespace nox {

namespace {
// Until a matrix is set, tests cull against the cube from -1 to 1 on each axis.
constexpr f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Visibility::Visibility(i32 cameraCount)
    : cameras_(static_cast<size_t>(std::max(cameraCount, 0))), frustum_(FrustumFromViewProjection(kIdentity)) {}

// Ids start at 1 and grids are never removed singly, so grid id n sits at index n - 1. Unknown ids
// give null.
Visibility::GridState* Visibility::Find(i32 grid) {
  if (grid < 1 || grid > static_cast<i32>(grids_.size())) return nullptr;
  return grids_[grid - 1].get();
}

const BvGrid* Visibility::Grid(i32 grid) const {
  if (grid < 1 || grid > static_cast<i32>(grids_.size())) return nullptr;
  return &grids_[grid - 1]->grid;
}

i32 Visibility::AddGrid(f32 cellX, f32 cellY, f32 cellZ) {
  const i32 id = static_cast<i32>(grids_.size()) + 1;
  grids_.push_back(std::make_unique<GridState>(GridState{BvGrid(id, cellX, cellY, cellZ), {}}));
  // One entry per camera, in the same order as cameras_, lets Test use a single index for both.
  grids_.back()->cameras.resize(cameras_.size());
  return id;
}

bool Visibility::AddBoxes(i32 grid, const Box* boxes, u32 count, i32* ids, const u32* forced, u32 forcedCount) {
  GridState* g = Find(grid);
  if (!g || !g->grid.Add(boxes, count, ids, forced, forcedCount)) return false;
  const u32 n = g->grid.BoxCount();
  for (PerCamera& pc : g->cameras) {
    // Existing flags are kept and new boxes start as not visible, so with deltas on they are
    // reported once they come into view.
    pc.visible.resize(n, 0);
    // The injected list may name boxes that only arrive now, and Test needs a flag for every box
    // index.
    if (pc.injected) RefreshInjected(g->grid, pc);
  }
  // Results never hold more ids than the largest grid has boxes.
  for (CameraResult& c : cameras_) {
    // With the room set aside here, the push_backs in Test need not reallocate. The reserve itself
    // may move the arrays, so pointers fetched earlier end here.
    c.visible.reserve(n);
    c.invisible.reserve(n);
  }
  return true;
}

void Visibility::StartDeltas() {
  deltas_ = true;
  for (auto& g : grids_) {
    for (PerCamera& pc : g->cameras) std::fill(pc.visible.begin(), pc.visible.end(), 0);
  }
  for (CameraResult& c : cameras_) {
    c.visible.clear();
    c.invisible.clear();
  }
}

void Visibility::EnableCamera(i32 camera, bool on) {
  if (camera >= 0 && camera < CameraCount()) cameras_[camera].enabled = on;
}

void Visibility::SetViewProjection(const f32* matrix) {
  if (matrix) frustum_ = FrustumFromViewProjection(matrix);
}

void Visibility::Test(i32 grid) {
  GridState* g = Find(grid);
  if (!g) return;
  for (i32 c = 0; c < CameraCount(); ++c) {
    CameraResult& result = cameras_[c];
    // A disabled camera keeps its last results and flags. Once enabled again, its first delta test
    // reports the difference from the last time it tested this grid.
    if (!result.enabled) continue;
    result.visible.clear();
    result.invisible.clear();
    PerCamera& pc = g->cameras[c];
    u8* was = pc.visible.data();
    auto visit = [&](u32 box, bool now) {
      const i32 id = static_cast<i32>(g->grid.IdOf(box));
      // The flags are left untouched in this mode.
      if (!deltas_) {
        if (now) result.visible.push_back(id);
        return;
      }
      if (now && !was[box]) result.visible.push_back(id);
      if (!now && was[box]) result.invisible.push_back(id);
      // Has to follow both comparisons, which need the previous state. A box with was = 1 and now
      // = false goes to invisible, and its flag drops to 0.
      was[box] = now;
    };
    if (pc.injected) {
      for (u32 box = 0; box < g->grid.BoxCount(); ++box) visit(box, pc.injectedFlags[box] != 0);
    } else {
      g->grid.Cull(frustum_, visit);
    }
  }
}

// which selects one of the camera's two lists. *out points into that list, so the caller must not
// free it, and the camera's next test overwrites it. An unknown camera gives null and 0.
i32 Visibility::Result(i32 camera, std::vector<i32> CameraResult::*which, i32** out) {
  std::vector<i32>* ids = camera >= 0 && camera < CameraCount() ? &(cameras_[camera].*which) : nullptr;
  if (out) *out = ids && !ids->empty() ? ids->data() : nullptr;
  return ids ? static_cast<i32>(ids->size()) : 0;
}

i32 Visibility::BecameVisible(i32 camera, i32** out) { return Result(camera, &CameraResult::visible, out); }

i32 Visibility::BecameInvisible(i32 camera, i32** out) { return Result(camera, &CameraResult::invisible, out); }

// injectedIds must be sorted for the binary search. Matching goes by id, not index, so forced ids
// work too.
void Visibility::RefreshInjected(const BvGrid& grid, PerCamera& pc) {
  pc.injectedFlags.assign(grid.BoxCount(), 0);
  for (u32 box = 0; box < grid.BoxCount(); ++box) {
    pc.injectedFlags[box] = std::binary_search(pc.injectedIds.begin(), pc.injectedIds.end(), grid.IdOf(box));
  }
}

void Visibility::Inject(i32 camera, i32 grid, const u32* ids, i32 count) {
  GridState* g = Find(grid);
  if (!g || camera < 0 || camera >= CameraCount()) return;
  PerCamera& pc = g->cameras[camera];
  // Only the injection is dropped; the visible flags stay, so the next delta test reports what
  // differs between the injected view and the frustum's.
  if (count < 0) {
    pc.injected = false;
    pc.injectedIds.clear();
    pc.injectedFlags.clear();
    return;
  }
  pc.injected = true;
  // Null ids or a count of 0 leaves an empty list, which makes every box invisible to this camera.
  pc.injectedIds.assign(ids, ids + (ids ? count : 0));
  std::sort(pc.injectedIds.begin(), pc.injectedIds.end());
  RefreshInjected(g->grid, pc);
}

}  // namespace nox
