#pragma once
// Writes the world grid's blobs from readable descriptions: navigation sectors (versions 1, 2,
// 4 and 5: dense and sparse layers, water grid, cell flags, extra bytes) and area records
// (versions 1 to 3). Runs are given per row and the writer builds the row tables.
#include <functional>
#include <vector>

#include "common/base/types.h"

namespace assetkit::game {

constexpr i32 kSide = 128;

// Runs of one 128-row grid: (row, first column, end column, payload), in any order.
struct RunDesc {
  i32 row;
  u16 firstColumn;
  u16 endColumn;
  u16 payload;
};
// Row table (two u16 per row: [first, end) into runs, 0xFFFF first for an empty row) and runs
// (triples), rows in ascending order.
void BuildRunTables(std::vector<RunDesc> runs, std::vector<u16>& rowTable, std::vector<u16>& triples);

struct NaviLayerDesc {
  u32 kind = 0;  // 0 dense
  std::vector<u16> rowTable, runs, secondHeights;  // sparse layers
  std::vector<u16> heights;
  std::vector<u8> cells;  // low 5 bits flags, high 3 bits a value
  std::vector<u8> extra;  // written for version 5 and above
};

// A dense layer of 128 × 128 cells from functions of (column, row).
NaviLayerDesc DenseLayer(const std::function<u16(i32, i32)>& height, const std::function<u8(i32, i32)>& cell,
                         const std::function<u8(i32, i32)>& extra = nullptr);

// A sparse layer assembled from runs of cells; each run's cells get consecutive data offsets.
class SparseLayerBuilder {
 public:
  explicit SparseLayerBuilder(u32 kind = 1) : kind_(kind) {}
  // Cells firstColumn .. firstColumn + heights.size() - 1 of the row.
  SparseLayerBuilder& Run(i32 row, u16 firstColumn, const std::vector<u16>& heights, const std::vector<u16>& seconds,
                          const std::vector<u8>& cells, const std::vector<u8>& extra = {});
  NaviLayerDesc Build() const;

 private:
  u32 kind_;
  std::vector<RunDesc> runs_;
  NaviLayerDesc data_;
};

struct NaviSectorDesc {
  u32 unused = 0;
  bool water = false;                  // written from version 2
  std::vector<RunDesc> waterRuns;      // payload = water height code
  std::vector<u8> cellFlags;           // one per cell, bit 3 = water
  std::vector<NaviLayerDesc> layers;
};

std::vector<u8> WriteNaviSector(const NaviSectorDesc& desc, i32 version);

struct AreaDesc {
  u32 version = 3;
  u32 resolution = 128;  // written for version 2 (where the reader doubles it) and above
  f32 value = 0;
  u32 elementSize = 0;
  u32 elementCount = 0;
  std::vector<u8> data;  // elementSize × elementCount bytes (or fewer, for short blobs)
};

std::vector<u8> WriteArea(const AreaDesc& desc);

// A height code for a height, with the world's height range: round(height / (range / 65535)).
u16 HeightCode(f32 height, f32 range);

}  // namespace assetkit::game
