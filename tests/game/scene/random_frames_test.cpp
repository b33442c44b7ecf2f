// A seeded random walk over a generated scene: every frame, no list passes its bound, no id
// enters a list twice, and nothing is allocated from the heap. This file replaces the global
// operator new to count (tests/support/counting_new.h).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/game/scene/scene_api.h"
#include "tests/support/counting_new.h"
#include "tools/assetkit/game/scene_generator.h"

namespace game_test {
namespace {

TEST(SceneRandomFrames, ListsStayInTheirBoundsAndFramesAllocateNothing) {
  auto scene = assetkit::game::GenerateScene(400, 16, 4.0f, 0.2f, 7);
  // Corners the generator does not make: members without levels (some in entity groups), members
  // of two renderer groups and entities listed by two entity groups.
  auto& desc = scene.desc;
  for (size_t e = 3; e < desc.entities.size(); e += 7) {
    for (u32 m : desc.entities[e].levelItemCounts) scene.items -= m;
    desc.entities[e].levelItemCounts.clear();
  }
  for (size_t g = 0; g + 3 < desc.rendererGroups.size(); ++g) {
    auto& next = desc.rendererGroups[g + 1];
    if (next.members.empty() || desc.rendererGroups[g].members.empty()) continue;
    desc.rendererGroups[g].members.push_back(next.members.front());
    desc.rendererGroups[g].spheres.push_back(next.spheres.front());
  }
  for (size_t k = 1; k < desc.entityGroups.size(); k += 2) {
    desc.entityGroups[k].members.push_back(desc.entityGroups[k - 1].members.front());
  }
  Load(scene.desc);
  SetNativeCameraFov(60.0f);
  const f32 thresholds[4] = {0.6f, 0.3f, 0.1f, 0.03f};
  SetNativeLODFactors(4, thresholds);
  SetNativeStreamingRange(30);
  const game::NativeSceneMgr& ctx = *game::ExistingSceneContext();
  const size_t entities = scene.desc.entities.size(), groups = scene.desc.entityGroups.size();

  std::mt19937 rng(12345);
  std::uniform_real_distribution<f32> pos(0.0f, scene.extent), unit(0.0f, 1.0f);
  std::vector<u8> seen(entities, 0), seenGroup(groups, 0);
  std::vector<i32> loads, out(scene.items + groups + entities);
  loads.reserve(scene.items);
  f32 px = scene.extent / 2, pz = scene.extent / 2;
  size_t total[8] = {};
  for (i32 frame = 1; frame <= 400; ++frame) {
    const std::string where = "frame " + std::to_string(frame);
    SCOPED_TRACE(where);
    // Visibility flips for a few entities and groups; the player walks or jumps.
    std::vector<size_t> visible, visibleGroups;
    for (size_t e = 0; e < entities; ++e) {
      if (unit(rng) < 0.1f) seen[e] ^= 1;
      if (seen[e]) visible.push_back(e);
    }
    for (size_t g = 0; g < groups; ++g) {
      if (unit(rng) < 0.2f) seenGroup[g] ^= 1;
      if (seenGroup[g]) visibleGroups.push_back(g);
    }
    SeeEntities(visible);
    SeeGroups(visibleGroups);
    if (unit(rng) < 0.1f) {
      px = pos(rng);
      pz = pos(rng);
    } else {
      px += unit(rng) * 4 - 2;
      pz += unit(rng) * 4 - 2;
    }
    const f32 camera[3] = {px + 3, 4.0f + 10 * unit(rng), pz - 3};
    const i32 number = unit(rng) < 0.05f ? frame - 1 : frame;  // now and then the same frame twice

    const u64 before = testsupport::newCalls();
    UpdateNativeSceneMgr(px, pz, camera, kIdentity, number);
    // Most requested loads finish, some later, and some reports are for nothing.
    loads.clear();
    for (size_t i = 0; i < ctx.lists[0].size(); ++i) {
      if (unit(rng) < 0.7f) loads.push_back(ctx.lists[0][i]);
    }
    if (unit(rng) < 0.1f) loads.push_back(-3);
    SetNativeLoadedEntityIdList(loads.data(), i32(loads.size()));
    for (i32 l = 0; l < 8; ++l) GetNativeEntityIdList(out.data(), l);
    if (frame > 1) {
      ASSERT_EQ(testsupport::newCalls(), before) << "the frame allocated";
    }

    for (i32 l = 0; l < 8; ++l) {
      const game::EventIds& list = ctx.lists[l];
      ASSERT_LE(list.size(), list.bound()) << "list " << l;
      ASSERT_EQ(list.dropped(), 0u) << "list " << l;
      std::set<i32> ids(list.data(), list.data() + list.size());
      ASSERT_EQ(ids.size(), list.size()) << "an id entered list " << l << " twice";
      total[l] += list.size();
    }
  }
  for (i32 l = 0; l < 8; ++l) EXPECT_GT(total[l], 0u) << "the walk never produced list " << l;
}

}  // namespace
}  // namespace game_test
