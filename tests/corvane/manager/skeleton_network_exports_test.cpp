// Skeletons bound to network instances through the built library: binding, the rig-to-skeleton
// bone map, the bound rig's names and parents, bad handles and ids, and release unbinding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tests/corvane/manager/network_node_bundle.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/character/skeleton_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;
namespace ac = assetkit::character;

constexpr i32 kFailed = -1;
constexpr u32 kBad = 0xFFFFFFFFu;
constexpr u16 kSemanticRig = 16;
constexpr u32 kRigId = 0x910;

testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

using CreateFn = u32 (*)(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*, i32*,
                         void*);
using BindFn = i32 (*)(u32, u32);
using IdsFn = i32 (*)(u32, u32, u32*);
using BoneIdFn = i32 (*)(u32, u32, i32);
using RigFn = i32 (*)(u32, u8*, i32*);
using RigNumFn = i32 (*)(u32);

// A network whose node carries a rig of three bones: root, hips under it, tail under hips.
std::vector<u8> Bundle() {
  ak::NetworkDesc d = managertest::NetworkNodeDesc();
  d.nodes[0].attribs = {{kSemanticRig, 0, ak::Rig(kRigId)}};
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0, 1};
  r.boneNames = {"root", "hips", "tail"};
  kb::BundleDesc b;
  kb::EntryDesc rig;
  rig.type = kb::kTypeRig;
  rig.id = kRigId;
  rig.data = ak::Rig(r);
  kb::EntryDesc e;
  e.type = kb::kTypeNetworkDef;
  e.id = 0x900;
  e.data = ak::NetworkDef(d);
  b.entries = {rig, e};
  return kb::Bundle(b);
}

class SkeletonNetworkExports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void StartUp() {
    Fn<void (*)(void*)>("UnityPluginLoad")(nullptr);
    Fn<void (*)()>("ResetKinetManagerNative")();
  }
  i32 Intern(const std::string& n) { return Fn<i32 (*)(const char*)>("GetBoneNameStringId")(n.c_str()); }
  // A skeleton under the world root whose bone 1 is "hips" and bone 2 "root" (the rig's first
  // two bones swapped), and a bone the rig lacks.
  u32 CreateSkeleton() {
    std::vector<ac::BoneDesc> bones(4);
    bones[0].name = "CharacterWorldRoot";
    bones[0].parent = -1;
    bones[1].name = "hips";
    bones[1].parent = 0;
    bones[2].name = "root";
    bones[2].parent = 1;
    bones[3].name = "only_in_skeleton";
    bones[3].parent = 2;
    memory.push_back(std::make_unique<ac::SkeletonMemory>(
        ac::MakeSkeletonMemory(bones, 2, [this](const std::string& n) { return Intern(n); })));
    ac::SkeletonMemory& m = *memory.back();
    return Fn<CreateFn>("CreateSkeletonWithoutNetwork")(
        m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType,
        m.localTransforms.data(), m.localScales.data(), m.engineTransforms.data(), m.modelTransforms.data(),
        m.standardBoneIndices.data(), m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
  }
  i32 CreateInstance() {
    ak::AlignedBlob blob(Bundle());
    const i32 pending = Fn<i32 (*)(const char*, u32, i32)>("KinetGetPendingNetworkId")("Rigged", 0, 0);
    if (Fn<u32 (*)(const char*, const void*, u32)>("KinetCreateNetworkDefFromKNB")("Rigged", blob.data(),
                                                                                  static_cast<u32>(blob.size())) == 0)
      return 0;
    return Fn<i32 (*)(const char*, u32, i32)>("CreateNetwork")("Rigged", 0, pending);
  }

  testsupport::LibraryUnderTest& lib = Library();
  std::vector<std::unique_ptr<ac::SkeletonMemory>> memory;
};

TEST_F(SkeletonNetworkExports, NoManagerValues) {
  u32 ids[4];
  u8 names[64];
  i32 parents[4];
  EXPECT_EQ(Fn<BindFn>("BindSkeletonToNetwork")(0, 1), kFailed);
  EXPECT_EQ(Fn<IdsFn>("GetKinet2SkeletonIds")(0, 1, ids), kFailed);
  EXPECT_EQ(Fn<BoneIdFn>("GetKinetBoneIdBySkeletonId")(0, 1, 0), kFailed);
  // The rig readers look at the skeleton only: no skeleton, no rig.
  EXPECT_EQ(Fn<RigFn>("GetKinetRig")(0, names, parents), kFailed);
  EXPECT_EQ(Fn<RigNumFn>("GetKinetRigBoneNum")(0), kFailed);
}

TEST_F(SkeletonNetworkExports, BindQueryAndReleaseUnbinds) {
  StartUp();
  auto bind = Fn<BindFn>("BindSkeletonToNetwork");
  auto skeletonIds = Fn<IdsFn>("GetKinet2SkeletonIds");
  auto boneId = Fn<BoneIdFn>("GetKinetBoneIdBySkeletonId");
  auto rig = Fn<RigFn>("GetKinetRig");
  auto rigNum = Fn<RigNumFn>("GetKinetRigBoneNum");
  const u32 s = CreateSkeleton();
  ASSERT_NE(s, kBad);
  const i32 id = CreateInstance();
  ASSERT_GT(id, 0);
  const u32 net = static_cast<u32>(id);
  ASSERT_EQ(Fn<i32 (*)(u32)>("GetBoneSize")(net), 3);

  // Not bound yet: every reader fails, the bone count says "not bound".
  u32 ids[4] = {7, 7, 7, 7};
  EXPECT_EQ(skeletonIds(s, net, ids), kFailed);
  EXPECT_EQ(boneId(s, net, 0), kFailed);
  EXPECT_EQ(rigNum(s), kFailed);
  // Bad handles and ids.
  EXPECT_EQ(bind(s + 100, net), kFailed);
  EXPECT_EQ(bind(s, net + 100), kFailed);
  EXPECT_EQ(rigNum(s + 100), kFailed);

  ASSERT_EQ(bind(s, net), 0);
  EXPECT_EQ(rigNum(s), 3);
  ASSERT_EQ(skeletonIds(s, net, ids), 0);
  EXPECT_EQ(std::vector<u32>(ids, ids + 4), (std::vector<u32>{2, 1, kBad, 7}));
  EXPECT_EQ(boneId(s, net, 2), 0);
  EXPECT_EQ(boneId(s, net, 1), 1);
  EXPECT_EQ(boneId(s, net, 3), kFailed);  // no rig bone maps to it
  EXPECT_EQ(boneId(s, net, 0), kFailed);
  EXPECT_EQ(boneId(s, net + 100, 0), kFailed);
  EXPECT_EQ(boneId(s + 100, net, 0), kFailed);
  EXPECT_EQ(skeletonIds(s, net + 100, ids), kFailed);

  // Names as length-prefixed bytes, then the parents.
  u8 names[64];
  std::memset(names, 0xAB, sizeof(names));
  i32 parents[4] = {5, 5, 5, 5};
  ASSERT_EQ(rig(s, names, parents), 0);
  std::vector<u8> expected;
  for (const char* n : {"root", "hips", "tail"}) {
    const u32 length = static_cast<u32>(std::strlen(n));
    const u8* l = reinterpret_cast<const u8*>(&length);
    expected.insert(expected.end(), l, l + 4);
    expected.insert(expected.end(), n, n + length);
  }
  EXPECT_EQ(std::vector<u8>(names, names + expected.size()), expected);
  EXPECT_EQ(names[expected.size()], 0xAB);  // nothing past the stream
  EXPECT_EQ(std::vector<i32>(parents, parents + 4), (std::vector<i32>{kFailed, 0, 1, 5}));
  EXPECT_EQ(rig(s + 100, names, parents), kFailed);

  // A second skeleton on the same network; releasing the network unbinds both.
  const u32 other = CreateSkeleton();
  ASSERT_NE(other, kBad);
  ASSERT_EQ(bind(other, net), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseNetwork")(net), 0);
  EXPECT_EQ(rigNum(s), kFailed);
  EXPECT_EQ(rigNum(other), kFailed);
  EXPECT_EQ(rig(other, names, parents), kFailed);
  EXPECT_EQ(bind(s, net), kFailed);  // gone
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(s), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(other), 0);
}

}  // namespace
