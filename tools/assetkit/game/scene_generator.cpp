#include "tools/assetkit/game/scene_generator.h"

#include <cmath>
#include <random>

namespace assetkit::game {

GeneratedScene GenerateScene(u32 entities, u32 perGroup, f32 spacing, f32 groupedShare, u32 seed) {
  GeneratedScene out;
  std::mt19937 rng(seed);
  const u32 side = std::max(1u, u32(std::ceil(std::sqrt(f64(entities)))));
  const u32 tile = std::max(1u, u32(std::lround(std::sqrt(f64(std::max(perGroup, 1u))))));
  const u32 tiles = (side + tile - 1) / tile;
  out.extent = f32(side) * spacing;
  std::vector<RendererGroupDesc> groups(size_t(tiles) * tiles);
  for (u32 ty = 0; ty < tiles; ++ty) {
    for (u32 tx = 0; tx < tiles; ++tx) {
      RendererGroupDesc& g = groups[size_t(ty) * tiles + tx];
      g.centreX = (f32(tx * tile) + 0.5f * f32(tile)) * spacing;
      g.centreZ = (f32(ty * tile) + 0.5f * f32(tile)) * spacing;
    }
  }
  std::uniform_int_distribution<u32> levels(1, 3), items(1, 2), type(0, 9);
  std::uniform_real_distribution<f32> radius(0.5f, 3.0f);
  for (u32 i = 0; i < entities; ++i) {
    const u32 x = i % side, z = i / side;
    const f32 px = (f32(x) + 0.5f) * spacing, pz = (f32(z) + 0.5f) * spacing;
    EntityDesc e;
    e.id = i32(i);
    const u32 t = type(rng);
    e.type = t == 0 ? 0 : (t < 4 ? 1 : 2);
    e.flag = t == 9;
    e.imposterId = kImposterBase + i32(i);
    const u32 n = levels(rng);
    for (u32 l = 0; l < n; ++l) e.levelItemCounts.push_back(items(rng));
    out.items += [&] {
      u32 s = 0;
      for (u32 m : e.levelItemCounts) s += m;
      return s;
    }();
    const f32 r = radius(rng);
    e.box = BoxAround(px, r, pz, r);
    out.desc.entities.push_back(e);
    RendererGroupDesc& g = groups[size_t(z / tile) * tiles + x / tile];
    g.members.push_back(i32(i));
    g.spheres.push_back({px, r, pz, r});
  }
  // Entity groups of eight consecutive entities, spread over the scene.
  const u32 grouped = u32(f32(entities) * groupedShare);
  const u32 groupCount = grouped / 8;
  const u32 stride = groupCount ? entities / groupCount : 0;
  for (u32 k = 0; k < groupCount; ++k) {
    EntityGroupDesc g;
    g.id = kGroupIdBase + i32(k);
    f32 lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (u32 m = 0; m < 8 && k * stride + m < entities; ++m) {
      const u32 e = k * stride + m;
      g.members.push_back(i32(e));
      const NoxBox& b = out.desc.entities[e].box;
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], b[size_t(a)]);
        hi[a] = std::max(hi[a], b[size_t(4 + a)]);
      }
    }
    g.box = Box(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    out.desc.entityGroups.push_back(g);
  }
  out.desc.rendererGroups = std::move(groups);
  // The always-near group and the last group.
  out.desc.rendererGroups.push_back({});
  out.desc.rendererGroups.push_back({});
  return out;
}

}  // namespace assetkit::game
