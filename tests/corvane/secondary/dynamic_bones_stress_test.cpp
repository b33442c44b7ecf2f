// Dynamic bone sets stepped by the scheduler's workers inside their skeletons' jobs while the
// main thread builds and removes bone sets on a skeleton that is not in the frame. Run under
// ThreadSanitizer: the workers look their data up in the registry that the main thread changes.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "character/bone_set.h"
#include "character/skeleton.h"
#include "core/io/byte_stream.h"
#include "plugin/pools/native_pools.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/dynamic_bone_set.h"
#include "tests/corvane/jobs/jobs_test_util.h"
#include "tests/corvane/log_capture.h"
#include "tools/assetkit/character/skeleton_writer.h"
#include "tools/assetkit/cloth/config_blobs.h"

namespace ak = assetkit::character;
namespace akc = assetkit::cloth;

extern "C" {
u32 CreateSkeletonWithoutNetwork(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);
i32 ReleaseSkeleton(u32);
u32 EnqueueSkeletonUpdate(u32, f32);
void PostUpdateAnimationSystem(u8);
void WaitAllWorkerUpdated();
void RestartThread();
i32 GetBoneNameStringId(const char*);
}

namespace {

i32 Intern(const std::string& n) { return GetBoneNameStringId(n.c_str()); }

// The description is written to a blob and read back, so the set's data comes from
// BoneSetData::Read instead of being filled in by hand. A failed read is only recorded by the
// EXPECT; the caller still gets a non-null object.
std::unique_ptr<corvane::BoneSetData> Chain(u32 bones) {
  akc::BoneSetDataDesc desc = akc::BoneChain("tail", bones);
  // The builder takes a chain as dynamic by its root's name, and the GetBoneSet check in the test
  // depends on that.
  desc.boneNames[0] = "TailBone_Root";
  const std::vector<u8> blob = akc::BoneSetDataBlob(desc);
  auto data = std::make_unique<corvane::BoneSetData>();
  corvane::ByteReader reader(blob.data(), blob.size());
  EXPECT_TRUE(data->Read(reader));
  return data;
}

// Owns the arrays whose raw pointers go to the skeleton's creation, and the bone-set data its set
// is built from. The skeleton pointer is borrowed from the pool and is valid until the handle is
// released.
struct Character {
  explicit Character(u32 chainBones) : memory(ak::MakeSkeletonMemory(ak::TreeRig(6), 2, Intern)), data(Chain(chainBones)) {
    ak::SkeletonMemory& m = memory;
    handle = CreateSkeletonWithoutNetwork(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(),
                                          m.avatarType, m.localTransforms.data(), m.localScales.data(),
                                          m.engineTransforms.data(), m.modelTransforms.data(),
                                          m.standardBoneIndices.data(), m.parentIndices.data(), m.topOrder.data(),
                                          m.bindPose.data());
    skeleton = corvane::GetSkeletonPool().Find(handle);
    slot = skeleton->AddBoneSetFromData(*data, skeleton->boneNameIds[1]);
  }
  // The destructor body runs before the members are destroyed, so the skeleton is released while
  // its arrays and bone-set data still exist.
  ~Character() { ReleaseSkeleton(handle); }
  ak::SkeletonMemory memory;
  std::unique_ptr<corvane::BoneSetData> data;
  u32 handle = 0;
  corvane::Skeleton* skeleton = nullptr;
  u32 slot = 0;
};

}  // namespace

TEST(DynamicBonesStress, SetsStepOnWorkersWhileTheMainThreadBuildsAndRemovesOthers) {
  jobstest::Watchdog dog("dynamic bone sets through the scheduler", 240);
  corvanetest::LogCapture log;
  RestartThread();
  std::vector<std::unique_ptr<Character>> queued;
  // Chains of 3 to 10 bones. With the virtual root and the tip that is 5 to 12 particles, so some
  // sets need padding to a multiple of four and others do not.
  for (u32 i = 0; i < 8; ++i) queued.push_back(std::make_unique<Character>(3 + i));
  for (auto& c : queued) ASSERT_NE(c->skeleton->GetBoneSet(c->slot, corvane::kBoneSetWithDynamicBones), nullptr);
  Character idle(4);
  for (int frame = 0; frame < 60; ++frame) {
    for (auto& c : queued) EnqueueSkeletonUpdate(c->handle, 1.0f / 30.0f);
    PostUpdateAnimationSystem(0);
    // While the workers step the queued sets, a skeleton outside the frame gains and loses sets.
    for (int k = 0; k < 4; ++k) {
      // Each added set is removed in the same pass, so the idle skeleton never holds more than one
      // beyond its own. Over the run that makes 60 x 4 = 240 additions and removals.
      const u32 slot = idle.skeleton->AddBoneSetFromData(*idle.data, idle.skeleton->boneNameIds[2]);
      ASSERT_NE(slot, 0xFFFFFFFFu);
      ASSERT_TRUE(idle.skeleton->RemoveBoneSet(slot));
    }
    // Closes the overlap with the workers before the next frame is queued, and after the last
    // frame before the particles are read below.
    WaitAllWorkerUpdated();
  }
  for (auto& c : queued) {
    const corvane::DynamicBoneSet& d = *c->skeleton->GetBoneSet(c->slot, corvane::kBoneSetWithDynamicBones)->dynamicBones;
    EXPECT_EQ(d.initialised, 1);
    // Stops at particleCount because the padding entries after it hold NaN.
    for (i32 i = 0; i < d.particleCount; ++i) EXPECT_TRUE(std::isfinite(d.positions[i].x));
    // The chain fell from its pose along y.
    EXPECT_LT(d.positions[d.particleCount - 1].z, -1.0f);
  }
  // Releases the eight queued skeletons here, ahead of the idle one, which goes at the end of the
  // scope.
  queued.clear();
}
