// The world grid: sector tables, navigation blobs of every version with dense and sparse layers,
// water and cell flags, the cell query with and without adjustment, area blobs, and hostile
// blobs that must answer "not found" without reading outside what they gave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "game/game_export.h"
#include "game/world/blob_reader.h"
#include "game/world/game_world.h"
#include "game/world/grid_queries.h"
#include "tools/assetkit/game/sector_writer.h"

GAME_EXPORT void GameInit();
GAME_EXPORT void GameShutdown();
GAME_EXPORT void OnNewSceneLoad(i32 version, i32 across, i32 down, f32 heightRange);
GAME_EXPORT void OnLoadNaviSectorData(i32 sector, const u8* data, i32 size);
GAME_EXPORT void OnLoadMusicAreaData(i32 sector, const u8* data, i32 size);
GAME_EXPORT void OnLoadPromptAreaData(i32 sector, const u8* data, i32 size);
GAME_EXPORT void ReleaseSectorData(i32 sector);
GAME_EXPORT i32 GetSectorLayerCount(i32 sector);
GAME_EXPORT game::GridCellData GetGridData(i32 col, i32 row, i32 kind, i32 layer, u8 adjust, i32 heightCm,
                                           i32 secondCm, u8 extraFlags);
GAME_EXPORT bool IsWater(f32 x, f32 z, u16 layer);
GAME_EXPORT f32 GetWaterHeight(f32 x, f32 z);

namespace {

using namespace assetkit::game;
using game::GridCellData;

// Codes are 16-bit and 65535 stands for the full range, so code 500 reads back as 5.0 and code 115
// as 1.15.
constexpr f32 kRange = 655.35f;  // height unit 0.01
constexpr f32 kUnit = kRange / 65535.0f;

// Sector 1 of a 2 × 2 table (first global column 128, row 0).
constexpr i32 kSector = 1;
// A sector is 128 cells wide and a cell is 0.5 units, so sector 1 starts at world x = 64.
constexpr i32 kCol0 = 128;

// The load export takes no version, so callers pass the one last given to OnNewSceneLoad. The blob
// is a local that dies on return while the tests query afterwards, so the loader must not keep
// pointers into it.
void Load(const NaviSectorDesc& d, i32 version) {
  const auto bytes = WriteNaviSector(d, version);
  OnLoadNaviSectorData(kSector, bytes.data(), i32(bytes.size()));
}

// Builds the one-layer sector that most tests probe at row 3, column 12. That cell carries flags
// 0x48 whether or not `water` is set, so the water flag and the water height can be checked apart.
NaviSectorDesc Sector(bool water, bool sparse) {
  NaviSectorDesc d;
  d.water = water;
  d.waterRuns = {{3, 10, 20, 500}};  // row 3, columns 10..19: water height code 500
  d.cellFlags.assign(kSide * kSide, 0);
  d.cellFlags[3 * kSide + 12] = 0x08 | 0x40;  // water bit and one more
  if (sparse) {
    // The first run covers columns 10 to 12, so column 12 reads the last entry of each list:
    // height 300, second height 9, cell byte 0xE3, extra 7. Rows without a run have no cells.
    d.layers.push_back(SparseLayerBuilder(2)
                           .Run(3, 10, {100, 200, 300}, {7, 8, 9}, {0x21, 0x42, 0xE3}, {5, 6, 7})
                           .Run(9, 0, {40}, {41}, {1})
                           .Build());
  } else {
    // Height code 0 means "no cell", which makes the corner (0, 0) a hole. Column 12 of row 3 gets
    // height 115, cell byte 4 | 0x80 = 0x84 and extra 13.
    d.layers.push_back(DenseLayer([](i32 c, i32 r) { return u16(c == 0 && r == 0 ? 0 : 100 + c + r); },
                                  [](i32 c, i32) { return u8((c % 8) | 0x80); },
                                  [](i32 c, i32) { return u8(c + 1); }));
  }
  return d;
}

class World : public testing::Test {
 protected:
  // The order matters: without a world from GameInit, OnNewSceneLoad does nothing. TearDown
  // removes the world again, which the WorldLifecycle tests rely on when they start from none.
  void SetUp() override {
    GameInit();
    OnNewSceneLoad(5, 2, 2, kRange);
  }
  void TearDown() override { GameShutdown(); }
};

TEST_F(World, VersionsDenseSparseWaterAndAdjust) {
  struct Row {
    i32 version;
    bool sparse;
    bool water;
  };
  for (const Row row : {Row{1, false, true}, Row{2, false, true}, Row{2, true, false}, Row{4, true, true},
                        Row{5, false, true}, Row{5, true, true}}) {
    SCOPED_TRACE("version " + std::to_string(row.version) + (row.sparse ? " sparse" : " dense") +
                 (row.water ? " water" : ""));
    // Builds the table again under the row's version, since the fixture set it up for version 5.
    OnNewSceneLoad(row.version, 2, 2, kRange);
    Load(Sector(row.water, row.sparse), row.version);
    ASSERT_EQ(GetSectorLayerCount(kSector), 1);
    // Water runs count only from version 2 on, so the version 1 row asks for water and still
    // expects none.
    const bool hasWater = row.water && row.version >= 2;

    // Column 12 of row 3: the cell under water in both layer shapes.
    const GridCellData d = GetGridData(kCol0 + 12, 3, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(d.valid, 1);
    // Global column 140 times 0.5 is 70, and row 3 gives 1.5: the position is the cell's low
    // corner, without a half-cell offset.
    EXPECT_FLOAT_EQ(d.worldX, 64.0f + 6.0f);
    EXPECT_FLOAT_EQ(d.worldZ, 1.5f);
    const u16 code = row.sparse ? 300 : 100 + 12 + 3;
    EXPECT_EQ(d.heightCode, code);
    EXPECT_FLOAT_EQ(d.groundHeight, code * kUnit);
    EXPECT_EQ(d.kind, row.sparse ? 2 : 0);
    if (row.sparse) {
      EXPECT_EQ(d.secondHeightCode, 9);
      EXPECT_FLOAT_EQ(d.secondHeight, 9 * kUnit);
      // The cell byte splits into a value in the top three bits and flags in the low five: 0xE3
      // gives 7 and 0x03. The sector's cell flags 0x48 are then merged in, for 0x4B.
      EXPECT_EQ(d.value, 0xE3 >> 5);
      EXPECT_EQ(d.extra, row.version >= 5 ? 7 : 0);
      EXPECT_EQ(d.flags, (0xE3 & 0x1F) | 0x48);
      EXPECT_FLOAT_EQ(d.height, code * kUnit);  // kind 2: no water case
    } else {
      EXPECT_EQ(d.secondHeightCode, 0);
      EXPECT_EQ(d.value, 4);
      EXPECT_EQ(d.extra, row.version >= 5 ? 13 : 0);
      EXPECT_EQ(d.flags, (12 % 8) | 0x48);
      if (hasWater) {
        EXPECT_FLOAT_EQ(d.waterHeight, 500 * kUnit);
        // With ground at 1.15 and water at 5.0, the height reported for kind 0 is 3.5, which is
        // 1.5 under the surface. groundHeight keeps the 1.15.
        EXPECT_FLOAT_EQ(d.height, 500 * kUnit - 1.5f);
      } else {
        EXPECT_FLOAT_EQ(d.height, code * kUnit);
      }
    }
    // IsWater goes by bit 0x08 of the cell flags and not by the water runs: column 12 answers true
    // even in rows without water, while column 14, inside the run but without the bit, answers
    // false.
    EXPECT_EQ(IsWater(64.0f + 6.0f, 1.5f, 0), true);
    EXPECT_EQ(IsWater(64.0f + 6.0f, 1.5f, 1), false);
    EXPECT_EQ(IsWater(64.0f + 7.0f, 1.5f, 0), false);
    // GetWaterHeight goes by the runs alone. Offset 5.0 is column 10, the first of the run and
    // without a water bit; offset 15.0 is column 30, past the run's end at 20.
    EXPECT_FLOAT_EQ(GetWaterHeight(64.0f + 5.0f, 1.5f), hasWater ? 500 * kUnit : 0.0f);
    EXPECT_FLOAT_EQ(GetWaterHeight(64.0f + 15.0f, 1.5f), 0.0f);

    // Adjusted: offsets in cm, the caller's kind and flags, water bit cleared.
    const GridCellData a = GetGridData(kCol0 + 12, 3, 3, 0, 1, 150, 20, 0x10);
    ASSERT_EQ(a.valid, 1);
    // Both offsets count from the stored ground code, neither from the water surface nor from the
    // stored second height: dense ground at 1.15 gives 2.65 and 1.35.
    EXPECT_FLOAT_EQ(a.height, code * kUnit + 1.5f);
    EXPECT_FLOAT_EQ(a.groundHeight, a.height);
    // The code is cut, not rounded. A quotient near 265 may fall just below it in float, so the
    // expected value repeats the computation instead of naming a number.
    EXPECT_EQ(a.heightCode, u16(std::trunc(a.height / kUnit)));
    EXPECT_FLOAT_EQ(a.secondHeight, code * kUnit + 0.2f);
    EXPECT_EQ(a.kind, 3);
    EXPECT_EQ(a.extra, 0);
    EXPECT_EQ(a.flags & 0x10, 0x10);
    // The water bit is cleared only where a water height was found; without one the cell's own
    // 0x08 stays.
    EXPECT_EQ(a.flags & 0x08, hasWater ? 0 : 0x08);
    EXPECT_FLOAT_EQ(a.waterHeight, hasWater ? 500 * kUnit : 0.0f);

    // Misses: no cell in a sparse row, height code 0 in the dense one, bad layer, col -1.
    if (row.sparse) {
      // Column 9 is the one just before the run's start at 10.
      EXPECT_EQ(GetGridData(kCol0 + 9, 3, 0, 0, 0, 0, 0, 0).valid, 0);
      EXPECT_EQ(GetGridData(kCol0 + 5, 4, 0, 0, 0, 0, 0, 0).valid, 0);  // an empty row
      EXPECT_EQ(GetGridData(kCol0 + 0, 9, 0, 0, 0, 0, 0, 0).heightCode, 40);
    } else {
      EXPECT_EQ(GetGridData(kCol0, 0, 0, 0, 0, 0, 0, 0).valid, 0);
    }
    EXPECT_EQ(GetGridData(kCol0 + 12, 3, 0, 1, 0, 0, 0, 0).valid, 0);
    EXPECT_EQ(GetGridData(-1, 3, 0, 0, 0, 0, 0, 0).valid, 0);
    // A miss is zero in all its fields, so nothing of a half-finished lookup reaches the caller.
    GridCellData zero{};
    const GridCellData miss = GetGridData(-1, 3, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(std::memcmp(&miss, &zero, sizeof zero), 0);
  }
}

// Uses no fixture because it has to begin without a world.
TEST(WorldLifecycle, NothingAnswersBeforeTheWorldAndItsTable) {
  EXPECT_EQ(GetSectorLayerCount(0), 0);
  EXPECT_EQ(GetGridData(0, 0, 0, 0, 0, 0, 0, 0).valid, 0);
  EXPECT_FALSE(IsWater(1, 1, 0));
  EXPECT_EQ(GetWaterHeight(1, 1), 0.0f);
  OnNewSceneLoad(5, 1, 1, kRange);  // no world: nothing happens
  GameInit();
  // The unit is still 1 and not kUnit, which shows that the scene load made before GameInit left
  // nothing behind.
  EXPECT_EQ(game::World()->heightUnit, 1.0f);
  EXPECT_EQ(game::World()->sectorCount, 0);
  const auto bytes = WriteNaviSector(Sector(true, false), 5);
  OnLoadNaviSectorData(0, bytes.data(), i32(bytes.size()));  // no sectors yet
  EXPECT_EQ(GetSectorLayerCount(0), 0);
  GameInit();  // a second call keeps the world
  OnNewSceneLoad(5, 3, 2, kRange);
  EXPECT_EQ(game::World()->sectorCount, 6);
  // With three sectors across, index 4 = 1 * 3 + 1 is column 1, row 1: first cell (128, 128),
  // origin (64, 64).
  const game::WorldSector& s = game::World()->sectors[4];
  EXPECT_EQ(s.firstColumn, 128);
  EXPECT_EQ(s.firstRow, 128);
  EXPECT_FLOAT_EQ(s.originX, 64);
  EXPECT_FLOAT_EQ(s.originZ, 64);
  GameShutdown();
  EXPECT_EQ(game::World(), nullptr);
}

TEST(WorldLifecycle, SectorTablesThatCannotExistGiveNoSectors) {
  GameInit();
  // The product alone cannot tell a bad table: -3 * -3 is a plausible 9, and 65536 * 65536 wraps
  // to 0 in 32 bits. Each side has to be checked as well.
  for (auto [across, down] : {std::pair{0, 4}, {4, -1}, {-3, -3}, {65536, 65536}}) {
    // A valid table goes in first, so a count of 0 afterwards proves that the refused one also
    // removed its predecessor.
    OnNewSceneLoad(5, 2, 2, kRange);
    testing::internal::CaptureStderr();
    OnNewSceneLoad(5, across, down, kRange);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(game::World()->sectorCount, 0) << across << " x " << down;
    EXPECT_EQ(GetGridData(0, 0, 0, 0, 0, 0, 0, 0).valid, 0);
  }
  GameShutdown();
}

TEST_F(World, ReleaseAndReloadReplaceTheSectorsData) {
  Load(Sector(true, false), 5);
  // Set by hand so that the 0 expected after the release means something.
  game::World()->sectors[kSector].state0 = 3;
  ASSERT_EQ(GetGridData(kCol0 + 12, 3, 0, 0, 0, 0, 0, 0).valid, 1);
  // A second load without water replaces the first one whole.
  Load(Sector(false, true), 5);
  EXPECT_EQ(GetWaterHeight(64.0f + 5.0f, 1.5f), 0.0f);
  EXPECT_EQ(GetGridData(kCol0 + 12, 3, 0, 0, 0, 0, 0, 0).kind, 2);
  ReleaseSectorData(kSector);
  EXPECT_EQ(GetSectorLayerCount(kSector), 0);
  EXPECT_EQ(game::World()->sectors[kSector].state0, 0);
  EXPECT_EQ(GetGridData(kCol0 + 12, 3, 0, 0, 0, 0, 0, 0).valid, 0);
  EXPECT_FALSE(IsWater(64.0f + 6.0f, 1.5f, 0));
  ReleaseSectorData(99);  // out of range: nothing
  ReleaseSectorData(-1);
}

TEST_F(World, PositionsOutsideTheTableMiss) {
  // One sector across and two down, so sector 1 now lies below sector 0 instead of beside it.
  OnNewSceneLoad(5, 1, 2, kRange);
  NaviSectorDesc d = Sector(true, false);
  const auto bytes = WriteNaviSector(d, 5);
  OnLoadNaviSectorData(0, bytes.data(), i32(bytes.size()));
  // Sector 1 gets the same data on purpose: if column 140 were turned into a sector index
  // unchecked, it would land there and find a valid cell.
  OnLoadNaviSectorData(1, bytes.data(), i32(bytes.size()));
  ASSERT_TRUE(IsWater(6.0f, 1.5f, 0));
  // Column 140 lies past the only sector column; it does not reach the next sector row.
  EXPECT_EQ(GetGridData(140, 3, 0, 0, 0, 0, 0, 0).valid, 0);
  EXPECT_FALSE(IsWater(64.0f + 6.0f, 1.5f, 0));
  // NaN and 3e9 have no i32 value, and converting them is undefined in C++, so the range test has
  // to come before the cast.
  const f32 nan = std::nanf("");
  EXPECT_FALSE(IsWater(nan, 1.5f, 0));
  EXPECT_EQ(GetWaterHeight(1.5f, nan), 0.0f);
  EXPECT_FALSE(IsWater(3e9f, 1.5f, 0));
  EXPECT_EQ(GetWaterHeight(-3e9f, 1.5f), 0.0f);
  // -0.7 / 0.5 is -1.4, a negative column whether it is cut or floored.
  EXPECT_FALSE(IsWater(-0.7f, 1.5f, 0));
}

TEST_F(World, AreaBlobsOfEveryVersion) {
  struct Row {
    u32 version;
    u32 resolution;
    i32 cellsPerRow;
    bool kept;
  };
  // Version 1 has a fixed 128 cells per row, version 2 doubles its resolution and version 3 takes
  // it as it is. The data is kept only when the result is 128, but the header fields are stored
  // either way.
  for (const Row row : {Row{1, 0, 128, true}, Row{2, 64, 128, true}, Row{3, 64, 64, false}, Row{3, 128, 128, true},
                        Row{2, 128, 256, false}}) {
    SCOPED_TRACE("version " + std::to_string(row.version) + " resolution " + std::to_string(row.resolution));
    AreaDesc a{row.version, row.resolution, 2.5f, 3, 4, std::vector<u8>(12, 0xAB)};
    const auto bytes = WriteArea(a);
    OnLoadMusicAreaData(kSector, bytes.data(), i32(bytes.size()));
    OnLoadPromptAreaData(kSector, bytes.data(), i32(bytes.size()));
    for (const game::AreaRecord* r : {&game::World()->sectors[kSector].music, &game::World()->sectors[kSector].prompt}) {
      EXPECT_EQ(r->cellsPerRow, row.cellsPerRow);
      EXPECT_FLOAT_EQ(r->value, 2.5f);
      EXPECT_EQ(r->elementSize, 3u);
      EXPECT_EQ(r->elementCount, 4u);
      EXPECT_EQ(r->data.size(), row.kept ? 12u : 0u);
    }
  }
  // Size × count past 32 bits, with a few bytes: the copy takes what is there.
  AreaDesc huge{3, 128, 1, 0x10000, 0x10001, std::vector<u8>(5, 1)};
  // 0x10000 * 0x10001 is 2^32 + 65536, which 32 bits would shorten to 65536; both sizes are far
  // more than the five bytes present.
  const auto bytes = WriteArea(huge);
  OnLoadMusicAreaData(kSector, bytes.data(), i32(bytes.size()));
  EXPECT_EQ(game::World()->sectors[kSector].music.data.size(), 5u);
  // A null blob counts as empty whatever its size says, and it still replaces the record: the five
  // bytes from before are gone.
  OnLoadMusicAreaData(kSector, nullptr, 100);
  EXPECT_EQ(game::World()->sectors[kSector].music.cellsPerRow, 128);
  EXPECT_TRUE(game::World()->sectors[kSector].music.data.empty());
}

// A number that does not fit leaves the position alone, so the 7 after the failed U32 is still
// readable. Bytes differs: asked for 10 with one left, it hands out that one.
TEST(WorldBlobReader, ShortReadsGiveZerosAndMoveOnlyOverWhatIsThere) {
  const u8 bytes[6] = {1, 0, 0, 0, 7, 9};
  game::BlobReader r(bytes, 6);
  EXPECT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 0u);  // 2 bytes left: 0, no move
  EXPECT_EQ(r.Byte(), 7);
  std::vector<u8> out;
  r.Bytes(out, 10);
  EXPECT_EQ(out, (std::vector<u8>{9}));
  EXPECT_EQ(r.Byte(), 0);
  EXPECT_EQ(r.F32(), 0.0f);
  game::BlobReader empty(nullptr, 50), negative(bytes, -1);
  EXPECT_EQ(empty.U32(), 0u);
  EXPECT_EQ(negative.Byte(), 0);
}

// Checks hardly any values: the point is that the damaged tables are walked at all, so a stray
// read can crash or trip a memory checker. A cell that still counts as valid must have a height.
TEST_F(World, HostileNavigationBlobsMissInsteadOfReadingOutside) {
  using Patch = std::function<void(NaviSectorDesc&)>;
  const std::pair<const char*, Patch> rows[] = {
      {"row table points past the runs", [](NaviSectorDesc& d) { d.layers[0].rowTable[6] = 0, d.layers[0].rowTable[7] = 60; }},
      {"row table cut short", [](NaviSectorDesc& d) { d.layers[0].rowTable.resize(5); }},
      {"run offset past the heights", [](NaviSectorDesc& d) { d.layers[0].runs[2] = 60000; }},
      {"second heights cut short", [](NaviSectorDesc& d) { d.layers[0].secondHeights.resize(1); }},
      {"cell bytes cut short", [](NaviSectorDesc& d) { d.layers[0].cells.resize(1); }},
      {"extra bytes cut short", [](NaviSectorDesc& d) { d.layers[0].extra.resize(1); }},
      {"no heights", [](NaviSectorDesc& d) { d.layers[0].heights.clear(); }},
      {"cell flags cut short", [](NaviSectorDesc& d) { d.cellFlags.resize(3); }},
      {"water row table cut short", [](NaviSectorDesc& d) { d.waterRuns = {{127, 0, 5, 9}}; }},
  };
  for (const auto& [name, patch] : rows) {
    SCOPED_TRACE(name);
    NaviSectorDesc d = Sector(true, true);
    patch(d);
    const auto bytes = WriteNaviSector(d, 5);
    OnLoadNaviSectorData(kSector, bytes.data(), i32(bytes.size()));
    // Rows 3 and 9 hold the runs; 127 is the last row, where the end of a row lookup is closest to
    // the end of its table.
    for (i32 r : {3, 9, 127}) {
      // Odd columns take the adjusted path, so both forms of the query meet each damaged blob.
      for (i32 c = 0; c < 128; ++c) {
        const GridCellData g = GetGridData(kCol0 + c, r, 0, 0, c & 1, 10, 10, 0);
        if (g.valid) {
          EXPECT_GT(g.heightCode, 0);
        }
        IsWater(64.0f + c * 0.5f, r * 0.5f, 0);
        GetWaterHeight(64.0f + c * 0.5f, r * 0.5f);
      }
    }
  }
  // Every cut of a full blob loads without reading past it.
  const auto full = WriteNaviSector(Sector(true, true), 5);
  // A step of 7 makes the cuts fall inside multi-byte fields too, not just between them.
  for (size_t cut = 0; cut <= full.size(); cut += 7) {
    // Each cut gets a buffer of its own; within the full blob, a read past the cut would quietly
    // find the real bytes.
    std::vector<u8> part(full.begin(), full.begin() + ptrdiff_t(cut));
    OnLoadNaviSectorData(kSector, part.data(), i32(part.size()));
    GetGridData(kCol0 + 12, 3, 0, 0, 0, 0, 0, 0);
  }
}

TEST_F(World, AHugeLayerCountIsCutToWhatTheBlobCanHold) {
  NaviSectorDesc d = Sector(false, false);
  auto bytes = WriteNaviSector(d, 5);
  const u32 huge = 0xFFFFFFF0u;
  // The layer count is the u32 at byte 4. Only the count changes, so the first layer behind it
  // stays intact.
  std::memcpy(bytes.data() + 4, &huge, 4);
  testing::internal::CaptureStderr();
  OnLoadNaviSectorData(kSector, bytes.data(), i32(bytes.size()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("layers cut"), std::string::npos) << err;
  // A layer takes at least four bytes of the blob, which bounds the count that can be believed.
  EXPECT_LE(size_t(GetSectorLayerCount(kSector)), bytes.size() / 4);
  EXPECT_EQ(GetGridData(kCol0 + 12, 3, 0, 0, 0, 0, 0, 0).valid, 1);  // the real first layer
}

}  // namespace
