#pragma once
// Cell, water and height queries over the loaded sectors. Every index into a blob's arrays is
// checked against the lengths the blob gave; a failed check answers "not found". Columns past
// the last sector column, and positions whose cell is NaN or does not fit 32 bits, miss.
#include "game/world/game_world.h"

namespace game {

GridCellData QueryGridCell(const GameWorld& w, i32 col, i32 row, i32 kind, i32 layer, bool adjust, i32 heightCm,
                           i32 secondCm, u8 extraFlags);
bool QueryIsWater(const GameWorld& w, f32 x, f32 z, u16 layer);
f32 QueryWaterHeight(const GameWorld& w, f32 x, f32 z);

}  // namespace game
