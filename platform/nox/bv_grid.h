#pragma once
// A uniform grid of boxes: each usable box is binned into the cell that holds its centre, and
// each cell keeps the union of its boxes, so that a cull rejects or accepts whole cells before
// it looks at their boxes. Boxes that are not finite or have min > max on an axis are never
// visible and take no part in the cells.
#include <vector>

#include "platform/nox/frustum.h"

namespace nox {

class BvGrid {
 public:
  // Most boxes one grid holds; own box ids are grid id × kMaxBoxes + box index.
  static constexpr u32 kMaxBoxes = 1u << 24;

  BvGrid(i32 id, f32 cellX, f32 cellY, f32 cellZ);

  // Appends count boxes; ids[i] receives box i's id: forced[i] for i < forcedCount, else the
  // grid's own. False (nothing added) when the grid would pass kMaxBoxes.
  bool Add(const Box* boxes, u32 count, i32* ids, const u32* forced, u32 forcedCount);

  u32 BoxCount() const { return static_cast<u32>(boxes_.size()); }
  u32 IdOf(u32 box) const { return ids_[box]; }
  const Box& BoxAt(u32 box) const { return boxes_[box]; }
  u32 CellCount() const { return static_cast<u32>(cells_.size()); }

  // Calls visit(box index, visible) once for every box of the grid.
  template <typename Visit>
  void Cull(const Frustum& frustum, Visit&& visit) const {
    for (const Cell& cell : cells_) {
      const Overlap o = Classify(frustum, cell.bounds);
      const u32* boxes = order_.data() + cell.first;
      if (o == Overlap::Partial) {
        for (u32 k = 0; k < cell.count; ++k) visit(boxes[k], Visible(frustum, boxes_[boxes[k]]));
      } else {
        const bool all = o == Overlap::Inside;
        for (u32 k = 0; k < cell.count; ++k) visit(boxes[k], all);
      }
    }
    for (u32 box : unusable_) visit(box, false);
  }

 private:
  struct Cell {
    Box bounds;
    u32 first;
    u32 count;
  };
  void Rebuild();

  i32 id_;
  f32 cellSize_[3];
  std::vector<Box> boxes_;
  std::vector<u32> ids_;
  std::vector<Cell> cells_;
  std::vector<u32> order_;     // usable box indices, grouped by cell
  std::vector<u32> unusable_;  // boxes that are never visible
};

// The box passes the single-box test and can be binned.
bool Usable(const Box& b);

}  // namespace nox
