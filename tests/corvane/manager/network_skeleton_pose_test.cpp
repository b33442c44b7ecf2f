// A skeleton bound to a network instance takes the instance's pose in the frame that updates it.
#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/network.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace managertest {
namespace {

namespace si = kinetstandins;
namespace ac = assetkit::character;
using corvane::KinetNetwork;

// The instance's bone count is checked against this, and the skeleton covers only three of the
// four: no skeleton bone is named pose_b0.
constexpr u32 kRigBones = 4;

class BoundPose : public ManagerFixture {
 protected:
  // Bindings are released first, while the scheduler and the fixture's manager are still up.
  void TearDown() override {
    corvane::ReleaseNetworkBindings(network);
    corvane::ShutdownUpdateScheduler();
    ManagerFixture::TearDown();
  }
  // Stays null until the instance is created, so an ASSERT that returns earlier leaves TearDown
  // with null.
  KinetNetwork* network = nullptr;
};

TEST_F(BoundPose, TheBoundSkeletonTakesThePoseOfAScheduledFrame) {
  ak::NetworkDesc d = si::standInTree(si::registerStandIns(), 3);
  ak::RigDesc r;
  for (u32 i = 0; i < kRigBones; ++i) {
    // The rig is a single chain: bone 0 has the no-parent value, bone 3 hangs under bone 2.
    r.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    r.boneNames.push_back("pose_b" + std::to_string(i));
  }
  kb::BundleDesc b;
  b.entries = {Entry(kb::kTypeRig, si::kRigObjectID, ak::Rig(r)), Entry(kb::kTypeNetworkDef, 0x300, ak::NetworkDef(d))};
  const i32 pending = M().GetPendingNetworkId("Posed", 0, 0);
  ASSERT_NE(Load("Posed", b), 0u);
  const i32 id = M().CreateNetwork("Posed", 0, pending);
  ASSERT_GT(id, 0);
  network = M().GetNetwork(id);
  ASSERT_EQ(network->NumBones(), kRigBones);

  // Skeleton bones 1..3 are rig bones 3, 1 and 2; the second skeleton stays unbound.
  std::vector<ac::BoneDesc> bones(4);
  bones[0].name = "CharacterWorldRoot";
  bones[0].parent = -1;
  const char* names[] = {"pose_b3", "pose_b1", "pose_b2"};
  for (u32 i = 1; i < 4; ++i) {
    bones[i].name = names[i - 1];
    bones[i].parent = static_cast<i32>(i - 1);
  }
  chartest::TestSkeleton bound(bones);
  chartest::TestSkeleton unbound(bones);
  std::vector<i32> ids(network->BoneNameIds().begin(), network->BoneNameIds().end());
  corvane::BindSkeletonToNetworkRig(bound.skeleton.get(), network, ids);
  // Copied by value before the frame runs, so the comparison at the end sees the old pose.
  const corvane::BoneTransform before = unbound->localTransforms[1];

  corvane::UpdateScheduler& s = corvane::GetUpdateScheduler();
  s.RestartThread();
  // The network's job poses the skeletons queued with it; a network queued alone poses none.
  s.EnqueueNetwork(network, 1.0f / 30);
  s.EnqueueSkeleton(bound.skeleton.get(), 1.0f / 30);
  s.KickFrameUpdate();
  // The pose is written by scheduled work, so nothing below may read it until this returns.
  s.WaitAll();

  const KR::TransformBuffer* out = network->CurrentTransformBuffer();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bound->networkReady, 1);
  EXPECT_EQ(bound->appliedBoneCount, 3u);
  // Indexed by skeleton bone: bone 2 is pose_b1, so it reads rig channel 1. The world root's -1 is
  // never used as a channel because the loop starts at 1.
  const i32 rigOfBone[] = {-1, 3, 1, 2};
  for (u32 bone = 1; bone < 4; ++bone) {
    const KR::Vector4f& p = *out->getPosQuatChannelPos(static_cast<u32>(rigOfBone[bone]));
    const corvane::BoneTransform& t = bound->localTransforms[bone];
    ASSERT_NE(p.y, 0.0f) << bone;  // the pose differs from the bind pose
    // The skeleton's x is the network's negated, while y and z carry over: 0.2 must arrive as
    // -0.2. Negation does not round, so exact equality holds.
    EXPECT_EQ(t.position.x, -p.x) << bone;
    EXPECT_EQ(t.position.y, p.y) << bone;
    EXPECT_EQ(t.position.z, p.z) << bone;
  }
  // This skeleton has the same bones but was neither bound nor enqueued, so the frame must leave
  // it alone.
  EXPECT_EQ(unbound->localTransforms[1].position.y, before.position.y);
  EXPECT_EQ(unbound->appliedBoneCount, 0u);
}

}  // namespace
}  // namespace managertest
