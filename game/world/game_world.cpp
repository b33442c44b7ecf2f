/*
 * Keeps the one GameWorld of the process, lays out its sector table for a scene and fills single
 * sectors from blobs. CreateWorld comes first, then NewScene, because the loaders depend on the
 * version and sector origins it stores. LoadNavigation and LoadArea clear the old record before
 * reading, so a reload replaces it and an empty blob leaves no stale data.
 */
#include "game/world/game_world.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "common/base/teardown.h"
#include "game/world/blob_reader.h"

namespace game {

namespace {

GameWorld* g_world = nullptr;

void SetRunGridSizes(RunGrid& g) {
  g.cellSizeX = g.cellSizeZ = kSectorSize;
  g.columns = g.rows = kSectorSide;
  g.cellCount = kSectorCells;
}

// The length prefix counts bytes, not values: a prefix of 6 gives three u16.
void ReadU16Array(BlobReader& r, std::vector<u16>& out) { r.U16s(out, r.U32()); }

void ClearNavigation(WorldSector& s) {
  s.water = RunGrid{};
  s.cellFlags = {};
  s.layers = {};
}

void ClearArea(AreaRecord& a) { a = AreaRecord{}; }

}  // namespace

// rowTable holds a begin and end offset into runs per row, and runs holds triples of first column,
// end column (exclusive) and payload. For row 2 with rowTable[4] = 3 and rowTable[5] = 9, the
// triples at 3 and 6 are tried; a triple 10, 14, 7 matches columns 10 to 13 and yields 10 and 7.
// On false the outputs are untouched.
bool RunGrid::Find(i32 c, i32 r, u16& firstColumn, u16& payload) const {
  if (c < 0 || r < 0 || c >= kSectorSide || r >= kSectorSide) return false;
  const size_t row = size_t(r) * 2;
  if (row + 1 >= rowTable.size()) return false;
  const u16 first = rowTable[row], end = rowTable[row + 1];
  if (first == kEmptyRow || first >= end) return false;
  for (size_t i = first; i < end && i + 2 < runs.size(); i += 3) {
    if (runs[i] <= c && c < runs[i + 1]) {
      firstColumn = runs[i];
      payload = runs[i + 2];
      return true;
    }
  }
  return false;
}

GameWorld* World() { return g_world; }

void CreateWorld() {
  if (g_world) return;
  g_world = new (std::nothrow) GameWorld();
  // A world the game never shut down goes when the library is unloaded.
  static std::atomic<bool> registered{false};
  // The flag keeps a world that is destroyed and created again from registering twice; a failed
  // allocation leaves it unset, so a later call can still register.
  if (g_world && !registered.exchange(true)) base::AtTeardown(&DestroyWorld);
}

void DestroyWorld() {
  delete g_world;
  g_world = nullptr;
}

void NewScene(GameWorld& w, i32 version, i32 across, i32 down, f32 range) {
  w.version = version;
  w.sectorsAcross = across;
  w.sectorsDown = down;
  w.heightRange = range;
  w.heightUnit = range / 65535.0f;
  w.cellsPerSector = kSectorCells;
  w.cellsPerSectorSide = kSectorSide;
  w.sectorSize = kSectorSize;
  w.sectors = {};
  w.sectorCount = 0;
  // Widened first, as 65536 x 65536 would overflow an i32.
  const i64 count = i64(across) * i64(down);
  if (across <= 0 || down <= 0) {
    std::fprintf(stderr, "game: OnNewSceneLoad: a table of %d x %d sectors is not possible; no sectors\n", across, down);
    return;
  }
  if (count > kMaxSectors) {
    std::fprintf(stderr,
                 "game: OnNewSceneLoad: a table of %d x %d sectors passes the limit of %d sectors (%zu MiB); "
                 "no sectors\n",
                 across, down, kMaxSectors, kMaxSectorTableBytes >> 20);
    return;
  }
  try {
    w.sectors.resize(size_t(count));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "game: OnNewSceneLoad: no memory for %lld sectors; no sectors\n", (long long)count);
    w.sectors = {};
    return;
  }
  w.sectorCount = i32(count);
  for (i32 i = 0; i < w.sectorCount; ++i) {
    WorldSector& s = w.sectors[size_t(i)];
    // Sectors are stored row by row: with 3 across, sector 5 lies in column 2, row 1.
    s.originX = f32(i % across) * kSectorSize;
    s.originZ = f32(i / across) * kSectorSize;
    s.firstColumn = (i % across) * kSectorSide;
    s.firstRow = (i / across) * kSectorSide;
    s.index = i;
  }
}

void LoadNavigation(GameWorld& w, i32 sector, const void* data, i64 size) {
  WorldSector* s = w.Sector(sector);
  if (!s) return;
  ClearNavigation(*s);
  BlobReader r(data, size);
  const i32 v = w.version;
  r.U32();
  u32 layerCount = r.U32();
  // Before version 2 the blob has no flag byte, and the short circuit keeps one from being
  // consumed.
  if (v >= 2 && r.Byte() != 0) {
    s->water.runLength = 1;
    SetRunGridSizes(s->water);
    ReadU16Array(r, s->water.rowTable);
    ReadU16Array(r, s->water.runs);
  }
  r.Bytes(s->cellFlags, r.U32());
  // A layer takes at least the 4 bytes of its kind, so 100 bytes left allow at most 25 layers;
  // this bounds the resize below.
  const size_t most = r.remaining() / 4;
  if (layerCount > most) {
    std::fprintf(stderr, "game: OnLoadNaviSectorData: sector %d: %u layers cut to the %zu the blob can hold\n", sector,
                 layerCount, most);
    layerCount = u32(most);
  }
  s->layers.resize(layerCount);
  for (NaviLayer& layer : s->layers) {
    layer.kind = i32(r.U32());
    layer.runLength = layer.kind != 0;
    layer.originX = s->originX;
    layer.originZ = s->originZ;
    layer.cellSizeX = layer.cellSizeZ = kSectorSize;
    layer.columns = layer.rows = kSectorSide;
    layer.cellCount = kSectorCells;
    SetRunGridSizes(layer.sparse);
    if (layer.kind != 0) {
      layer.sparse.runLength = 1;
      ReadU16Array(r, layer.sparse.rowTable);
      ReadU16Array(r, layer.sparse.runs);
      ReadU16Array(r, layer.secondHeights);
    }
    ReadU16Array(r, layer.heights);
    r.Bytes(layer.cells, r.U32());
    if (v >= 5) {
      r.Bytes(layer.extra, r.U32());
    } else {
      // Older blobs carry no such array, so it is zero-filled to the length of cells.
      layer.extra.assign(layer.cells.size(), 0);
    }
  }
}

void LoadArea(GameWorld& w, i32 sector, Area area, const void* data, i64 size) {
  WorldSector* s = w.Sector(sector);
  if (!s) return;
  AreaRecord& a = area == Area::Music ? s->music : s->prompt;
  ClearArea(a);
  BlobReader r(data, size);
  const u32 version = r.U32();
  if (version >= 3) {
    a.cellsPerRow = i32(r.U32());
  } else if (version == 2) {
    // Version 2 stores half the row width: 128 in the blob means 256.
    a.cellsPerRow = i32(r.U32() * 2u);
  } else {
    a.cellsPerRow = kSectorSide;
  }
  a.value = r.F32();
  a.elementSize = r.U32();
  a.elementCount = r.U32();
  // Multiplied as u64 because the product can pass 32 bits; Bytes then cuts it to what the blob
  // has left.
  r.Bytes(a.data, u64(a.elementSize) * u64(a.elementCount));
  if (a.cellsPerRow != kSectorSide) a.data = {};
}

// Origin, first cell and index stay, so the sector can be loaded again without NewScene.
void ReleaseSector(WorldSector& s) {
  s.state0 = s.state1 = 0;
  ClearNavigation(s);
  ClearArea(s.music);
  ClearArea(s.prompt);
}

}  // namespace game
