// Feeds bytes to the music-area and prompt-area loaders; the copied data never exceeds the blob.
#include <vector>

#include "game/game_export.h"
#include "game/world/game_world.h"

// Runs one whole life of a single-sector scene per input: start the game, lay out the scene, load
// the same bytes as both kinds of area, compare sizes, release and shut down.
GAME_EXPORT void GameInit();
GAME_EXPORT void GameShutdown();
GAME_EXPORT void OnNewSceneLoad(i32 version, i32 across, i32 down, f32 heightRange);
GAME_EXPORT void OnLoadMusicAreaData(i32 sector, const u8* data, i32 size);
GAME_EXPORT void OnLoadPromptAreaData(i32 sector, const u8* data, i32 size);
GAME_EXPORT void ReleaseSectorData(i32 sector);

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<u8> blob(data, data + size);
  GameInit();
  // A grid of one by one sectors, so index 0 is its only sector.
  OnNewSceneLoad(5, 1, 1, 100.0f);
  OnLoadMusicAreaData(0, blob.data(), i32(blob.size()));
  OnLoadPromptAreaData(0, blob.data(), i32(blob.size()));
  const game::WorldSector& s = game::World()->sectors[0];
  // This has to come before the release, while the sector still holds what the loaders stored.
  if (s.music.data.size() > size || s.prompt.data.size() > size) __builtin_trap();
  ReleaseSectorData(0);
  GameShutdown();
  return 0;
}
