#pragma once
// The state behind nox's exports: cameras, grids, the shared view-projection matrix, one visible
// set per (camera, grid), the results of each camera's last test, and the stand-in's injected
// visibility and call record.
#include <memory>
#include <string>
#include <vector>

#include "platform/nox/bv_grid.h"

namespace nox {

class Visibility {
 public:
  explicit Visibility(i32 cameraCount);

  i32 AddGrid(f32 cellX, f32 cellY, f32 cellZ);
  // False when the grid is unknown or would overflow; ids are then left as they were.
  bool AddBoxes(i32 grid, const Box* boxes, u32 count, i32* ids, const u32* forced, u32 forcedCount);
  void StartDeltas();
  void EnableCamera(i32 camera, bool on);
  void SetViewProjection(const f32* matrix);
  void Test(i32 grid);
  // Count and address of the camera's last became-visible (invisible) ids; 0 and null if none.
  i32 BecameVisible(i32 camera, i32** out);
  i32 BecameInvisible(i32 camera, i32** out);
  // count < 0: back to the frustum.
  void Inject(i32 camera, i32 grid, const u32* ids, i32 count);

  i32 CameraCount() const { return static_cast<i32>(cameras_.size()); }
  const BvGrid* Grid(i32 grid) const;

 private:
  struct CameraResult {
    bool enabled = true;
    std::vector<i32> visible;
    std::vector<i32> invisible;
  };
  struct PerCamera {
    std::vector<u8> visible;    // per box
    bool injected = false;
    std::vector<u32> injectedIds;  // sorted
    std::vector<u8> injectedFlags;  // per box, rebuilt when boxes are added
  };
  struct GridState {
    BvGrid grid;
    std::vector<PerCamera> cameras;
  };
  GridState* Find(i32 grid);
  // Count and address of one of the camera's result lists; 0 and null for an unknown camera.
  i32 Result(i32 camera, std::vector<i32> CameraResult::*which, i32** out);
  void RefreshInjected(const BvGrid& grid, PerCamera& pc);

  std::vector<CameraResult> cameras_;
  std::vector<std::unique_ptr<GridState>> grids_;  // id - 1
  Frustum frustum_;
  bool deltas_ = false;
};

}  // namespace nox
