#pragma once
// The world grid: square sectors of 128 × 128 cells of half a world unit, each with navigation
// layers, a water grid, cell flags and two optional area records, streamed in from blobs.
//
// Navigation blob (the world's version v):
//   u32 unused; u32 layer count
//   v >= 2: u8 water; when not 0: u32 a, a bytes of row table, u32 b, b bytes of runs
//   u32 n, n bytes of cell flags
//   per layer: u32 kind; kind != 0: three arrays (u32 byte length, bytes): row table, runs,
//              second heights; then heights (u32 byte length, bytes); u32 n, n cell bytes;
//              v >= 5: u32 m, m extra bytes (else one zero extra byte per cell byte read)
// Area blob: u32 version w; cells per row (w >= 3: u32; w = 2: twice a u32; else 128); f32 value;
//   u32 element size; u32 element count; size × count bytes. Cells per row other than 128
//   discard the data.
// Short blobs read as zeros (BlobReader). A layer count beyond what the bytes left could hold
// (4 bytes a layer at least) is cut to that, so a hostile count cannot size a huge table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/base/types.h"
#include "game/world/grid_cell_data.h"

namespace game {

constexpr i32 kSectorSide = 128;
constexpr i32 kSectorCells = kSectorSide * kSectorSide;
constexpr f32 kCellSize = 0.5f;
constexpr f32 kSectorSize = kCellSize * kSectorSide;
constexpr u16 kEmptyRow = 0xFFFF;

// Row table plus runs: the run-length form of the water grid and of sparse layers.
struct RunGrid {
  u8 runLength = 0;
  f32 cellSizeX = 0, cellSizeZ = 0;
  i32 columns = 0, rows = 0, cellCount = 0;
  std::vector<u16> runs;      // triples: first column, end column, payload
  std::vector<u16> rowTable;  // pairs per row: [first, end) run indices, first 0xFFFF = empty row

  // The payload of the run that holds (c, r), checked against both tables; false when none.
  bool Find(i32 c, i32 r, u16& firstColumn, u16& payload) const;
};

struct NaviLayer {
  u8 runLength = 0;
  f32 originX = 0, originZ = 0;
  i32 kind = 0;  // 0 dense, other sparse
  f32 cellSizeX = 0, cellSizeZ = 0;
  i32 columns = 0, rows = 0, cellCount = 0;
  RunGrid sparse;  // sparse layers: row table and runs (payload = data offset)
  std::vector<u16> secondHeights;
  std::vector<u16> heights;
  std::vector<u8> cells;  // low 5 bits flags, high 3 bits a value
  std::vector<u8> extra;
};

struct AreaRecord {
  i32 cellsPerRow = 0;
  f32 value = 0;
  u32 elementSize = 0;
  u32 elementCount = 0;
  std::vector<u8> data;
};

struct WorldSector {
  RunGrid water;  // payload = water height code
  u8 state0 = 0, state1 = 0;
  f32 originX = 0, originZ = 0;
  i32 firstColumn = 0, firstRow = 0;
  i32 index = 0;
  std::vector<u8> cellFlags;  // bit 3 = water
  std::vector<NaviLayer> layers;
  AreaRecord music, prompt;
};

// The sector table is made whole by OnNewSceneLoad, so its size is bounded: at most 256 MiB of
// sector records (about a million sectors, a world 64 km square). Within that bound every
// global cell column and row (sectors × 128) and every sector index fits the int32 the queries
// use.
constexpr size_t kMaxSectorTableBytes = size_t(256) << 20;
constexpr i32 kMaxSectors = i32(kMaxSectorTableBytes / sizeof(WorldSector));
static_assert(i64(kMaxSectors) * kSectorSide <= INT32_MAX, "global cells must fit int32");

struct GameWorld {
  i32 version = 0;
  i32 sectorsAcross = 0;
  i32 sectorsDown = 0;
  f32 heightRange = 0;
  f32 heightUnit = 1.0f;
  i32 cellsPerSector = kSectorCells;
  i32 cellsPerSectorSide = kSectorSide;
  f32 sectorSize = kSectorSize;
  std::vector<WorldSector> sectors;
  i32 sectorCount = 0;

  WorldSector* Sector(i32 i) { return i >= 0 && i < sectorCount ? &sectors[size_t(i)] : nullptr; }
  const WorldSector* Sector(i32 i) const { return i >= 0 && i < sectorCount ? &sectors[size_t(i)] : nullptr; }
};

// The process-wide world; null until GameInit.
GameWorld* World();
void CreateWorld();
void DestroyWorld();

void NewScene(GameWorld& w, i32 version, i32 across, i32 down, f32 range);
void LoadNavigation(GameWorld& w, i32 sector, const void* data, i64 size);
enum class Area { Music, Prompt };
void LoadArea(GameWorld& w, i32 sector, Area area, const void* data, i64 size);
void ReleaseSector(WorldSector& s);

}  // namespace game
