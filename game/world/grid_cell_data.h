#pragma once
// The 36-byte cell record GetGridData returns by value to the managed side.
#include <cstddef>

#include "common/base/types.h"

namespace game {

struct GridCellData {
  u8 valid;             // 1 when the cell was found
  u8 padding[3];
  f32 worldX;           // local column × 0.5 + layer origin x
  f32 worldZ;           // local row × 0.5 + layer origin z
  u16 heightCode;
  u16 secondHeightCode;  // 0 when the layer has none
  f32 height;           // code × height unit (water − 1.5 in the water case)
  f32 secondHeight;
  f32 groundHeight;     // the height before the water case
  f32 waterHeight;
  u8 flags;             // cell flag bits | sector cell flags | caller's extra flags
  u8 kind;              // layer kind
  u8 value;             // the cell's 3-bit value
  u8 extra;             // the cell's extra byte
};

static_assert(sizeof(GridCellData) == 36);
static_assert(offsetof(GridCellData, valid) == 0);
static_assert(offsetof(GridCellData, worldX) == 4);
static_assert(offsetof(GridCellData, worldZ) == 8);
static_assert(offsetof(GridCellData, heightCode) == 12);
static_assert(offsetof(GridCellData, secondHeightCode) == 14);
static_assert(offsetof(GridCellData, height) == 16);
static_assert(offsetof(GridCellData, secondHeight) == 20);
static_assert(offsetof(GridCellData, groundHeight) == 24);
static_assert(offsetof(GridCellData, waterHeight) == 28);
static_assert(offsetof(GridCellData, flags) == 32);
static_assert(offsetof(GridCellData, kind) == 33);
static_assert(offsetof(GridCellData, value) == 34);
static_assert(offsetof(GridCellData, extra) == 35);

}  // namespace game
