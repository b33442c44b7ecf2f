// The network's pose into bound skeletons, from a real transform buffer.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "character/skeleton_network_binding.h"
#include "export/src/kinet_manager.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/character/character_test_util.h"

using namespace corvane;
using chartest::TestSkeleton;
namespace ak = assetkit::character;

namespace {

// A pose buffer of n channels; channel j at position (j, 2j, 3j) with a small rotation.
struct PoseBuffer {
  explicit PoseBuffer(u32 n) : memory(4096) {
    const KR::AttribMemoryRequirements q = KR::TransformBuffer::getMemoryRequirements(n);
    KR::MemoryResource r{reinterpret_cast<uintptr_t>(memory.data()), memory.size() * sizeof(memory[0])};
    buffer = KR::TransformBuffer::init(r, q, n);
    for (u32 j = 0; j < n; ++j) {
      *buffer->getPosQuatChannelPos(j) = {f32(j), f32(2 * j), f32(3 * j), 0};
      *buffer->getPosQuatChannelQuat(j) = {0.1f, 0.2f, 0.3f, std::sqrt(1 - 0.14f)};
      buffer->getUsedFlags()->setBit(j);
    }
  }
  std::vector<std::max_align_t> memory;
  KR::TransformBuffer* buffer;
};

}  // namespace

TEST(NetworkPose, MappedUsedChannelsAreMirroredIntoLocalTransforms) {
  TestSkeleton s(ak::TreeRig(5));
  KinetNetwork network;
  // Rig: root, rig_1, a name the skeleton lacks, rig_3, rig_4 (unused channel), rig_2 (NaN).
  const i32 ids[6] = {chartest::Intern("CharacterWorldRoot"), chartest::Intern("rig_1"), chartest::Intern("nope"),
                      chartest::Intern("rig_3"), chartest::Intern("rig_4"), chartest::Intern("rig_2")};
  BindSkeletonToNetworkRig(s.skeleton.get(), &network, ids);
  PoseBuffer pose(6);
  pose.buffer->getUsedFlags()->clearBit(4);
  pose.buffer->getPosQuatChannelPos(5)->y = std::nanf("");
  s->boneFlags[3] = kBoneLocalOverrideLocked;  // held by the managed side
  const BoneTransform before3 = s->localTransforms[3];
  ApplyNetworkPose(*FindSkeletonNetworkBinding(s.skeleton.get()), true, pose.buffer);
  EXPECT_EQ(s->poseRequested, 1);
  EXPECT_EQ(s->networkReady, 1);
  EXPECT_EQ(s->noNetworkBuffer, 0);
  EXPECT_EQ(s->mappedBoneCount, 4u);  // rig bones 1, 3, 4 and 5
  EXPECT_EQ(s->appliedBoneCount, 2u);  // 1 and 5; 3 is held, 4 unused
  const BoneTransform& t = s->localTransforms[1];
  EXPECT_EQ(t.position.x, -1.0f);
  EXPECT_EQ(t.position.y, 2.0f);
  EXPECT_EQ(t.rotation.x, 0.1f);
  EXPECT_EQ(t.rotation.y, -0.2f);
  EXPECT_EQ(t.rotation.z, -0.3f);
  EXPECT_EQ(s->localTransforms[3].position.x, before3.position.x);
  EXPECT_EQ(s->localTransforms[2].position.y, s->bindPose[2].position.y);  // NaN: the bind pose
  EXPECT_EQ(s->localTransforms[0].position.x, 0.0f);  // rig root never applied
  ReleaseNetworkBindings(&network);
}

TEST(NetworkPose, StatusWithoutReadinessOrBufferAndChannelsPastTheBuffer) {
  TestSkeleton s(ak::TreeRig(4));
  KinetNetwork network;
  const i32 ids[4] = {-1, chartest::Intern("rig_1"), chartest::Intern("rig_2"), chartest::Intern("rig_3")};
  BindSkeletonToNetworkRig(s.skeleton.get(), &network, ids);
  const SkeletonNetworkBinding& b = *FindSkeletonNetworkBinding(s.skeleton.get());
  ApplyNetworkPose(b, false, nullptr);
  EXPECT_EQ(s->poseRequested, 1);
  EXPECT_EQ(s->networkReady, 0);
  ApplyNetworkPose(b, true, nullptr);
  EXPECT_EQ(s->networkReady, 1);
  EXPECT_EQ(s->noNetworkBuffer, 1);
  // A buffer with fewer channels than the rig: the missing channels are not applied.
  PoseBuffer small(2);
  ApplyNetworkPose(b, true, small.buffer);
  EXPECT_EQ(s->appliedBoneCount, 1u);
  EXPECT_EQ(s->mappedBoneCount, 3u);
  ReleaseNetworkBindings(&network);
}

TEST(NetworkPose, UpdateModeTwoPosesWithoutComposingAndEightResetsBoneSets) {
  TestSkeleton s(ak::TreeRig(3));
  KinetNetwork network;
  const i32 ids[3] = {-1, chartest::Intern("rig_1"), chartest::Intern("rig_2")};
  BindSkeletonToNetworkRig(s.skeleton.get(), &network, ids);
  s->Update(0.0f);
  const std::vector<f32> model = s.memory.modelTransforms;
  s->updateMode = kUpdateModeNetworkPose;
  PoseBuffer pose(3);
  PoseBoundSkeletons(&network, true, pose.buffer);
  s->Update(0.0f);
  EXPECT_EQ(s->localTransforms[2].position.x, -2.0f);
  EXPECT_EQ(s.memory.modelTransforms, model);
  // Update mode 8 without 2: bone-set bones go back to their bind pose, no pose is applied.
  const i32 part[1] = {chartest::Intern("tail")};
  const i32 parents[1] = {-1};
  const BoneTransform bind[1] = {{{0, 5, 0, 0}, Quat::Identity()}};
  ASSERT_EQ(s->CreateBoneSetFromSkinPart(1, part, bind, parents, chartest::Intern("rig_2"), 0), 0u);
  const i32 tail = s->GetBoneIdByName("tail");
  s->localTransforms[tail].position.y = 50;
  s->localScales[tail] = {2, 2, 2, 2};
  s->updateMode = kUpdateModeOwnJob;
  PoseBoundSkeletons(&network, true, pose.buffer);
  EXPECT_EQ(s->localTransforms[tail].position.y, 5.0f);
  EXPECT_EQ(s->localScales[tail].x, 1.0f);
  ReleaseNetworkBindings(&network);
  EXPECT_EQ(FindSkeletonNetworkBinding(s.skeleton.get()), nullptr);
}
