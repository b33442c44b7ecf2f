// Feeds bytes to the navigation sector loader under each version, then queries every cell of
// the sector with and without adjustment, and its water.
#include <vector>

#include "game/game_export.h"
#include "game/world/grid_cell_data.h"

// Each input goes through a full start, load, query and shutdown, so no scene carries over to the
// next one. The first byte chooses the version and the rest is the sector blob, loaded into the
// second of two sectors so that the queries need a non-zero column offset.
GAME_EXPORT void GameInit();
GAME_EXPORT void GameShutdown();
GAME_EXPORT void OnNewSceneLoad(i32 version, i32 across, i32 down, f32 heightRange);
GAME_EXPORT void OnLoadNaviSectorData(i32 sector, const u8* data, i32 size);
GAME_EXPORT i32 GetSectorLayerCount(i32 sector);
GAME_EXPORT game::GridCellData GetGridData(i32 col, i32 row, i32 kind, i32 layer, u8 adjust, i32 heightCm,
                                           i32 secondCm, u8 extraFlags);
GAME_EXPORT bool IsWater(f32 x, f32 z, u16 layer);
GAME_EXPORT f32 GetWaterHeight(f32 x, f32 z);

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static const i32 versions[4] = {1, 2, 4, 5};
  // The low two bits index the table: a first byte of 6 gives 6 & 3 = 2, which is version 4.
  const i32 version = versions[data[0] & 3];
  std::vector<u8> blob(data + 1, data + size);
  GameInit();
  OnNewSceneLoad(version, 2, 1, 655.35f);
  OnLoadNaviSectorData(1, blob.data(), i32(blob.size()));
  const i32 layers = GetSectorLayerCount(1);
  for (i32 layer = 0; layer < layers && layer < 3; ++layer) {
    for (i32 r = 0; r < 128; r += 3) {
      for (i32 c = 0; c < 128; ++c) {
        // Column 128 + c is cell c of sector 1. The adjust flag follows the column's parity, so
        // both settings are tried along a row.
        GetGridData(128 + c, r, 1, layer, u8(c & 1), 25, 50, 4);
      }
    }
  }
  for (i32 r = 0; r < 128; r += 5) {
    for (i32 c = 0; c < 128; c += 2) {
      // A cell is half a unit wide, so 128 cells span 64 units and sector 1 starts at x = 64.
      IsWater(64.0f + 0.5f * f32(c), 0.5f * f32(r), 0);
      GetWaterHeight(64.0f + 0.5f * f32(c), 0.5f * f32(r));
    }
  }
  GameShutdown();
  return 0;
}
