#pragma once
// What the tests of legged characters through the built libCorvane share: the exports the game
// calls to load a bundle and its animation set, make characters in given anim sets, run frames
// and read poses back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace leggedexports {

inline testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

class LeggedExports : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(lib.loaded()) << lib.error();
    Fn<void (*)(void*)>("UnityPluginLoad")(nullptr);
    Fn<void (*)()>("RestartThread")();
  }
  void TearDown() override {
    Fn<i32 (*)()>("KinetReleaseAll")();
    Fn<void (*)()>("UnityPluginUnload")();
  }
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  // The game's loading: one pending id per anim set in `sets`, the set `setId` (holding `anims`)
  // named by every set's dependencies, the bundle, the fix-ups, then the instances in order.
  // The definition's id goes to `definition`; an instance that could not be made is 0 or less.
  std::vector<i32> Load(const char* name, u32 setId, const std::vector<assetkit::animset::AnimDesc>& anims,
                        const std::vector<u8>& bundleBytes, const std::vector<u32>& sets, u32* definition) {
    std::vector<assetkit::animset::DependencyEntry> deps;
    for (u32 s : sets) deps.push_back({assetkit::animset::DependsKey(name, s), {{setId, 0, 0}}});
    const std::vector<u8> table = assetkit::animset::DependencyTable(deps);
    Fn<i32 (*)(const u32*, u32)>("KinetReloadConfig")(reinterpret_cast<const u32*>(table.data()), u32(table.size()));
    std::vector<i32> pending;
    for (u32 s : sets) pending.push_back(Fn<i32 (*)(const char*, u32, i32)>("KinetGetPendingNetworkId")(name, s, 0));
    u32 newIds[4], allIds[4], refs = 0, counts[2] = {};
    Fn<void (*)(const char*, u32, i32, u32*, u32*, u32*, u32*)>("KinetGetDependsAndIncRefForLoadingAsync")(
        name, sets.front(), 4, newIds, allIds, &refs, counts);
    assetkit::animset::SetDesc set;
    set.id = setId;
    set.anims = anims;
    pas_ = assetkit::animset::Pas(set);
    Fn<i32 (*)(u32, const void*, u32)>("KinetLoadPAS")(setId, pas_.data(), u32(pas_.size()));
    bundle_ = std::make_unique<assetkit::network::AlignedBlob>(bundleBytes);
    *definition = Fn<u32 (*)(const char*, const void*, u32)>("KinetCreateNetworkDefFromKNB")(
        name, bundle_->data(), u32(bundle_->size()));
    for (i32 p : pending) Fn<i32 (*)(i32)>("KinetEnqueuePendingNetworkToFixupAnimations")(p);
    auto fixup = Fn<i32 (*)()>("KinetFixupAnimationsPerFrame");
    for (u32 i = 0; i < 16 && fixup() != 0; ++i) {
    }
    std::vector<i32> ids;
    for (size_t i = 0; i < sets.size(); ++i)
      ids.push_back(Fn<i32 (*)(const char*, u32, i32)>("CreateNetwork")(name, sets[i], pending[i]));
    return ids;
  }

  // One game frame that updates `ids` by `step`.
  void Frame(const std::vector<i32>& ids, f32 step) {
    for (i32 id : ids) Fn<u32 (*)(i32, f32)>("EnqueueNetworkUpdate")(id, step);
    Fn<void (*)(f32)>("KinetBeforeUpdate")(step);
    Fn<void (*)(f32)>("KinetAfterUpdate")(step);
    Fn<void (*)(u8)>("PostUpdateAnimationSystem")(0);
    Fn<void (*)()>("WaitAllWorkerUpdated")();
  }

  // World transforms (8 floats a joint) of `joints` joints; false when the export refuses.
  bool World(i32 id, u32 joints, std::vector<f32>* out) {
    out->assign(8 * size_t(joints), 0.0f);
    return Fn<i32 (*)(u32, f32*, u32)>("GetWorldTransforms")(u32(id), out->data(), u32(out->size() * 4)) == 0;
  }

  testsupport::LibraryUnderTest& lib = Library();

 private:
  std::vector<u8> pas_;
  std::unique_ptr<assetkit::network::AlignedBlob> bundle_;
};

}  // namespace leggedexports
