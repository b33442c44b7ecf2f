/*
 * Stores the boxes of one grid and sorts them into cells for culling. Adding boxes appends them
 * with their ids and then rebuilds all cells, so the cell tables match the stored boxes when Add
 * returns. The rebuild sets unusable boxes aside, grows one bounding box per occupied cell and
 * lays the remaining indices out cell by cell in a single array.
 */
#include "platform/nox/bv_grid.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace nox {

namespace {

// NaN fails the comparison and infinity fails isfinite, so the divisor in CellCoordinate is
// positive and finite.
f32 CellSizeOr1(f32 s) { return s > 0 && std::isfinite(s) ? s : 1.0f; }

// Floor keeps cells even across zero: with size 256, centre -0.5 lands in cell -1, not 0. The
// clamp keeps the cast defined and the products in KeyHash within i64.
i64 CellCoordinate(f32 centre, f32 size) {
  const f64 c = std::floor(f64(centre) / f64(size));
  return static_cast<i64>(std::clamp(c, -2147483648.0, 2147483647.0));
}

}  // namespace

bool Usable(const Box& b) {
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(b.min[a]) || !std::isfinite(b.max[a]) || b.min[a] > b.max[a]) return false;
  }
  return true;
}

BvGrid::BvGrid(i32 id, f32 cellX, f32 cellY, f32 cellZ)
    : id_(id), cellSize_{CellSizeOr1(cellX), CellSizeOr1(cellY), CellSizeOr1(cellZ)} {}

bool BvGrid::Add(const Box* boxes, u32 count, i32* ids, const u32* forced, u32 forcedCount) {
  // boxes_ never exceeds kMaxBoxes, so the subtraction cannot wrap.
  if (count > kMaxBoxes - boxes_.size()) return false;
  const u32 first = BoxCount();
  boxes_.insert(boxes_.end(), boxes, boxes + count);
  for (u32 i = 0; i < count; ++i) {
    // forced is indexed from the start of this call, not of the grid. Otherwise grid 1 with 5
    // boxes gives i = 2 the id 16777216 + 5 + 2 = 16777223.
    const u32 id = i < forcedCount ? forced[i] : u32(id_) * kMaxBoxes + first + i;
    ids_.push_back(id);
    ids[i] = static_cast<i32>(id);
  }
  Rebuild();
  return true;
}

void BvGrid::Rebuild() {
  struct Key {
    i64 x, y, z;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<i64>()(k.x * 73856093 ^ k.y * 19349663 ^ k.z * 83492791);
    }
  };
  std::unordered_map<Key, u32, KeyHash> cellOf;
  std::vector<u32> cellOfBox(boxes_.size(), 0);
  cells_.clear();
  unusable_.clear();
  for (u32 i = 0; i < BoxCount(); ++i) {
    const Box& b = boxes_[i];
    if (!Usable(b)) {
      unusable_.push_back(i);
      continue;
    }
    Key k{};
    i64* axes[3] = {&k.x, &k.y, &k.z};
    // Halving before adding keeps the centre of two huge finite bounds from overflowing to
    // infinity.
    for (int a = 0; a < 3; ++a) *axes[a] = CellCoordinate(0.5f * b.min[a] + 0.5f * b.max[a], cellSize_[a]);
    auto [it, fresh] = cellOf.try_emplace(k, static_cast<u32>(cells_.size()));
    if (fresh) {
      cells_.push_back({b, 0, 0});
    } else {
      Box& u = cells_[it->second].bounds;
      for (int a = 0; a < 3; ++a) {
        u.min[a] = std::min(u.min[a], b.min[a]);
        u.max[a] = std::max(u.max[a], b.max[a]);
      }
    }
    cellOfBox[i] = it->second;
    ++cells_[it->second].count;
  }
  // Turns counts into start offsets: counts 2 and 3 give first 0 and 2. The count is then zeroed
  // to act as the write cursor below, which brings it back to its full value.
  u32 running = 0;
  for (Cell& c : cells_) {
    c.first = running;
    running += c.count;
    c.count = 0;
  }
  order_.assign(running, 0);
  // unusable_ is in ascending order, so one cursor finds its entries. They must be skipped because
  // their cellOfBox is still 0, which would put them in the first cell.
  for (u32 i = 0, u = 0; i < BoxCount(); ++i) {
    if (u < unusable_.size() && unusable_[u] == i) {
      ++u;
      continue;
    }
    Cell& c = cells_[cellOfBox[i]];
    order_[c.first + c.count++] = i;
  }
}

}  // namespace nox
