#pragma once
// A generated scene description for demos, benchmarks and randomised tests: entities on a square
// lattice, renderer groups of about perGroup neighbours (tiles), a share of the entities in
// entity groups of eight, item ids from 0, imposter ids from kImposterBase and entity-group ids
// from kGroupIdBase (apart from item ids, so lists 2 and 3 can be told apart).
#include "tools/assetkit/game/scene_description_writer.h"

namespace assetkit::game {

struct GeneratedScene {
  SceneDesc desc;
  f32 extent = 0;  // entities lie in [0, extent) on x and z
  u32 items = 0;
};

constexpr i32 kImposterBase = 1000000;
constexpr i32 kGroupIdBase = 2000000;

GeneratedScene GenerateScene(u32 entities, u32 perGroup, f32 spacing, f32 groupedShare, u32 seed);

}  // namespace assetkit::game
