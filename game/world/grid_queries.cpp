/*
 * Answers cell, water and height lookups from the loaded sectors without changing them. CellOf
 * turns a position into a global cell and Locate splits that into a sector and local cell.
 * QueryGridCell reads one navigation layer through FindLayerCell, then lays sector flags and water
 * over it; the two water queries skip the layers.
 */
#include "game/world/grid_queries.h"

#include <cmath>

namespace game {

namespace {

constexpr f32 kLargestFinite = 3.4028235e38f;
constexpr u8 kWaterBit = 1u << 3;

struct CellRef {
  const WorldSector* sector = nullptr;
  i32 c = 0, r = 0;  // local cell
};

// The sector and local cell of global cell (col, row); null sector when outside the table.
CellRef Locate(const GameWorld& w, i64 col, i64 row) {
  CellRef ref;
  if (col < 0 || row < 0 || w.sectorsAcross <= 0) return ref;
  const i64 sectorCol = col / kSectorSide, sectorRow = row / kSectorSide;
  // Without this test column 512 of a world 4 sectors across would give index 4, the first sector
  // of the next row.
  if (sectorCol >= w.sectorsAcross) return ref;
  // With 4 sectors across, cell (300, 130) gives index 1 × 4 + 2 = 6 and local cell (44, 2).
  const i64 index = sectorRow * i64(w.sectorsAcross) + sectorCol;
  if (index >= w.sectorCount) return ref;
  ref.sector = &w.sectors[size_t(index)];
  ref.c = i32(col % kSectorSide);
  ref.r = i32(row % kSectorSide);
  return ref;
}

// trunc(v / 0.5) as a cell coordinate; false for NaN or values outside int32.
bool CellOf(f32 v, i64& out) {
  const f64 t = std::trunc(f64(v) / f64(kCellSize));
  // The negated form makes NaN fail too, before a cast that is undefined for values i64 cannot
  // hold.
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
  out = i64(t);
  return true;
}

// Keeps the low 16 bits of the truncated quotient: 80000 becomes 14464 and -1 becomes 65535. A NaN
// or infinite quotient gives 0.
u16 CodeOf(f32 height, f32 unit) {
  const f64 t = std::trunc(f64(height / unit));
  if (!(t >= -9.2e18 && t <= 9.2e18)) return 0;
  return u16(i64(t));
}

struct LayerCell {
  u16 height = 0, second = 0;
  u8 cell = 0, extra = 0;
};

bool FindLayerCell(const NaviLayer& layer, i32 c, i32 r, LayerCell& out) {
  if (c < 0 || r < 0 || c >= kSectorSide || r >= kSectorSide || layer.heights.empty()) return false;
  size_t p;
  if (layer.kind == 0) {
    p = size_t(c) + size_t(r) * kSectorSide;
  } else {
    u16 firstColumn = 0, offset = 0;
    if (!layer.sparse.Find(c, r, firstColumn, offset)) return false;
    // A run from column 10 with payload 500 puts column 13 at index 503; the sum is kept to 16
    // bits.
    p = u16(offset + (c - firstColumn));
  }
  if (p >= layer.heights.size() || p >= layer.cells.size()) return false;
  // Second heights and extra bytes are optional: an empty array reads as 0, but a present one has
  // to reach p.
  if (!layer.secondHeights.empty() && p >= layer.secondHeights.size()) return false;
  if (!layer.extra.empty() && p >= layer.extra.size()) return false;
  out.height = layer.heights[p];
  out.second = layer.secondHeights.empty() ? 0 : layer.secondHeights[p];
  out.cell = layer.cells[p];
  out.extra = layer.extra.empty() ? 0 : layer.extra[p];
  return true;
}

u16 WaterCode(const WorldSector& s, i32 c, i32 r) {
  if (s.water.runs.empty()) return 0;
  u16 firstColumn = 0, code = 0;
  return s.water.Find(c, r, firstColumn, code) ? code : 0;
}

}  // namespace

GridCellData QueryGridCell(const GameWorld& w, i32 col, i32 row, i32 kind, i32 layerIndex, bool adjust, i32 heightCm,
                           i32 secondCm, u8 extraFlags) {
  GridCellData d{};
  const CellRef ref = Locate(w, col, row);
  if (!ref.sector || ref.sector->layers.empty()) return d;
  const WorldSector& s = *ref.sector;
  if (layerIndex < 0 || size_t(layerIndex) >= s.layers.size()) return d;
  const NaviLayer& layer = s.layers[size_t(layerIndex)];
  LayerCell cell;
  if (!FindLayerCell(layer, ref.c, ref.r, cell)) return d;
  const f32 unit = w.heightUnit;
  const f32 height = f32(cell.height) * unit;
  // Height code 0 ends here as a miss, with the record still all zero.
  if (!(height > 0) || height == kLargestFinite) return d;

  d.valid = 1;
  d.worldX = f32(ref.c) * kCellSize + layer.originX;
  d.worldZ = f32(ref.r) * kCellSize + layer.originZ;
  d.heightCode = cell.height;
  d.secondHeightCode = cell.second;
  d.height = height;
  d.secondHeight = f32(cell.second) * unit;
  d.groundHeight = height;
  // A cell byte of 0xA3 splits into flags 3 and value 5.
  d.flags = cell.cell & 0x1F;
  d.value = cell.cell >> 5;
  d.extra = cell.extra;
  d.kind = u8(layer.kind);

  if (adjust) {
    if (kind > 0) {
      // Must run before d.height is raised, so that both offsets start from the layer's height: 10
      // with heightCm 50 and secondCm 200 gives 10.5 and 12.
      d.secondHeight = d.height + f32(secondCm) * 0.01f;
      d.secondHeightCode = CodeOf(d.secondHeight, unit);
      d.flags |= extraFlags;
    }
    d.kind = u8(kind);
    d.extra = 0;
    d.height = d.height + f32(heightCm) * 0.01f;
    d.groundHeight = d.height;
    d.heightCode = CodeOf(d.height, unit);
  }
  const size_t flagAt = size_t(ref.r) * kSectorSide + size_t(ref.c);
  if (flagAt < s.cellFlags.size()) d.flags |= s.cellFlags[flagAt];
  if (!s.water.runs.empty()) {
    const f32 water = f32(WaterCode(s, ref.c, ref.r)) * unit;
    // An adjusted cell loses the water bit, even one set by extraFlags, and keeps its height.
    // Otherwise a flagged cell of kind 0 gets 1.5 below the water, 18.5 for water at 20, while
    // groundHeight keeps the layer's height.
    if (adjust) {
      d.flags &= u8(~kWaterBit);
      d.waterHeight = water;
    } else if (d.kind == 0 && (d.flags & kWaterBit)) {
      d.waterHeight = water;
      d.height = water - 1.5f;
    }
  }
  return d;
}

// Goes by the sector's flag bit alone, so it can be true where QueryWaterHeight gives 0.
bool QueryIsWater(const GameWorld& w, f32 x, f32 z, u16 layer) {
  if (layer != 0) return false;
  i64 col, row;
  if (!CellOf(x, col) || !CellOf(z, row)) return false;
  const CellRef ref = Locate(w, col, row);
  if (!ref.sector) return false;
  const size_t at = size_t(ref.r) * kSectorSide + size_t(ref.c);
  if (at >= ref.sector->cellFlags.size()) return false;
  return (ref.sector->cellFlags[at] & kWaterBit) != 0;
}

// A miss, a sector without water runs and a cell outside the runs all give 0.
f32 QueryWaterHeight(const GameWorld& w, f32 x, f32 z) {
  i64 col, row;
  if (!CellOf(x, col) || !CellOf(z, row)) return 0.0f;
  const CellRef ref = Locate(w, col, row);
  if (!ref.sector || ref.sector->water.runs.empty()) return 0.0f;
  return f32(WaterCode(*ref.sector, ref.c, ref.r)) * w.heightUnit;
}

}  // namespace game
