// Skeleton creation, bone order, names, standard bones, frame offsets and the update.
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "character/bone_map.h"
#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "core/math/bone_math.h"
#include "export/src/kinet_manager.h"
#include "export/src/network.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;
using chartest::TestSkeleton;
namespace ak = assetkit::character;

namespace {

// Absolute margin for results that pass through rotations, where rounding builds up; values that
// are only copied are compared exactly.
constexpr f32 kTolerance = 1e-4f;

// Sets names and parents only, and leaves each bone's transform at the BoneDesc defaults for the
// test to overwrite. Parents are not checked here, so a test can hand in -1, a bone's own index or
// one past the end.
std::vector<ak::BoneDesc> Bones(std::initializer_list<std::pair<const char*, i32>> list) {
  std::vector<ak::BoneDesc> bones;
  for (auto& [n, p] : list) {
    ak::BoneDesc b;
    b.name = n;
    b.parent = p;
    bones.push_back(b);
  }
  return bones;
}

// Every used bone appears once, after its parent.
void ExpectParentFirst(const TestSkeleton& s, bool tree) {
  const Skeleton& k = *s.skeleton;
  std::vector<i32> order = s.Order();
  // The ASSERTs in this helper return from the helper alone; the calling test carries on after a
  // fatal failure here.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order[0], 0);
  // Holds each bone's place in the order, with -1 for not seen yet, so the same table catches
  // duplicates and later serves the parent comparison.
  std::vector<int> position(k.capacity, -1);
  for (size_t i = 0; i < order.size(); ++i) {
    // Both range checks must come before the entry is used as an index into position.
    ASSERT_GE(order[i], 0);
    ASSERT_LT(static_cast<u32>(order[i]), k.capacity);
    EXPECT_EQ(position[order[i]], -1) << "twice: " << order[i];
    position[order[i]] = static_cast<int>(i);
  }
  // Extra bones lie above boneCount and count as used while their reference count is above zero.
  // As the entries are already known to differ, a dropped bone shows up as an order that is too
  // short.
  size_t used = k.boneCount;
  for (u32 c : k.extraBoneRefCounts) used += c > 0;
  EXPECT_EQ(order.size(), used);  // every base bone and every extra bone in use
  // Callers pass false where base bones may not follow their parents by the plain rule: closed
  // loops have no parent-first order at all, and bone sets can put a base bone under an extra one.
  if (!tree) return;
  // Starts at 1 because the root's parent is -1, which would index before the start of position.
  for (u32 b = 1; b < k.boneCount; ++b) {
    const i32 p = k.parentIndices[b];
    EXPECT_LT(position[p], position[b]) << "bone " << b << " parent " << p;
  }
}

}  // namespace

TEST(Skeleton, OneBoneIsTheWorldRoot) {
  // Bone 0 takes a fixed name and parent -1 whatever the input says, so both the name "ignored"
  // and the impossible parent 5 must vanish.
  TestSkeleton s(Bones({{"ignored", 5}}));
  EXPECT_EQ(s->boneCount, 1u);
  // One base bone plus room for 64 extra bones.
  EXPECT_EQ(s->capacity, 65u);
  EXPECT_EQ(s.Order(), std::vector<i32>{0});
  EXPECT_EQ(s->boneNameIds[0], GetBoneNameDataBase().GetOrAddId("CharacterWorldRoot"));
  EXPECT_EQ(s->parentIndices[0], -1);
  EXPECT_EQ(s->updateMode, 0xFFFFFFFFu);
  EXPECT_EQ(s.memory.topOrder[1], -7);  // nothing written past the order
  // Scales are stored as four floats per bone, so 4 * i is the x of bone i. The unused extra slots
  // must start at scale 1 as well.
  for (u32 i = 0; i < s->capacity; ++i) EXPECT_EQ(s.memory.localScales[4 * i], 1.0f);
}

TEST(Skeleton, InstanceIdsCountUp) {
  TestSkeleton a(ak::TreeRig(3));
  TestSkeleton b(ak::TreeRig(3));
  EXPECT_GE(a->instanceId, 1u);
  // Ids are compared with each other and not with fixed numbers, since skeletons made by earlier
  // tests have already advanced the shared counter.
  EXPECT_EQ(b->instanceId, a->instanceId + 1);
  EXPECT_EQ(PeekNextSkeletonInstanceId(), b->instanceId + 1);
}

TEST(Skeleton, ParentsResolveByNameAndOutOfRangeHangsUnderTheRoot) {
  // Bone 4 comes before its parent 5; 3 names -1, 6 names the bone count, 7 names itself.
  TestSkeleton s(Bones({{"root", -1}, {"a", 0}, {"b", 1}, {"c", -1}, {"d", 5}, {"e", 2}, {"f", 8}, {"g", 7}}));
  const i32* p = s->parentIndices;
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(p[4], 5);
  // Index 8 equals the bone count and so is just out of range; like -1, it falls back to the root.
  EXPECT_EQ(p[6], 0);
  // A bone naming itself is in range, so its parent is kept as given and not moved to the root.
  EXPECT_EQ(p[7], 7);
  std::vector<i32> order = s.Order();
  auto at = [&](i32 b) { return std::find(order.begin(), order.end(), b) - order.begin(); };
  // The chain is 2, then 5, then 4, so the order has to follow the hierarchy against the index
  // order.
  EXPECT_LT(at(5), at(4));
  EXPECT_LT(at(2), at(5));
  // Bone 7 is its own parent and cannot be reached from the root, yet it still has to be listed
  // for the count to be 8.
  EXPECT_EQ(order.size(), 8u);
  // Slots for extra bones that are not in use have the root as their parent.
  for (u32 i = s->boneCount; i < s->capacity; ++i) EXPECT_EQ(p[i], 0);
}

TEST(Skeleton, RepeatedNameIsRenamedAndParentsFindTheFirst) {
  corvanetest::LogCapture log;
  TestSkeleton s(Bones({{"root", -1}, {"arm", 0}, {"arm", 1}, {"hand", 2}}));
  const i32 armId = GetBoneNameDataBase().GetOrAddId("arm");
  const std::string message = "error! boneName Repeated! with boneNameId: " + std::to_string(armId) + ", boneName String: arm";
  // The message carries the id of the repeated name, which is why armId is looked up first.
  EXPECT_EQ(log.Count(message), 1u);
  EXPECT_EQ(s->GetBoneIdByName("arm"), 1);
  EXPECT_EQ(s->GetBoneIdByName("arm__2"), 2);
  // "hand" names its parent by the repeated id, which resolves to the first bone.
  EXPECT_EQ(s->parentIndices[3], 1);
  char out[300];
  // The result is the length of the name without its terminator.
  EXPECT_EQ(s->GetBoneNameById(2, out), 6);
  EXPECT_STREQ(out, "arm__2");
}

TEST(Skeleton, AvatarTypeAndStandardBones) {
  corvanetest::LogCapture log;
  GetBoneMap();
  std::vector<ak::BoneDesc> body = Bones({{"root", -1}, {"Bip01", 0}, {"Bip01_Neck", 1}, {"x", 2}});
  TestSkeleton s(body, kAvatarBody);
  // The table maps a standard bone to its index in this skeleton: entry 0 finds Bip01 at bone 1
  // and entry 4 finds Bip01_Neck at bone 2. Standard bones the rig lacks hold -1.
  EXPECT_EQ(s->standardBoneIndices[0], 1);
  EXPECT_EQ(s->standardBoneIndices[4], 2);
  EXPECT_EQ(s->standardBoneIndices[kBodyHead], -1);
  EXPECT_EQ(s.memory.standardBoneIndices[67], -1);
  // Has to be read before the next skeleton is built, because the logged message names the id that
  // skeleton is about to receive.
  const u32 next = PeekNextSkeletonInstanceId();
  TestSkeleton bad(body, 5);
  // The unknown type 5 is replaced by 2, the free-form type, and creation goes on.
  EXPECT_EQ(bad->avatarType, 2u);
  EXPECT_EQ(log.Count("Invalid avatarType Passed when creating skeleton with inst id = : " + std::to_string(next)), 1u);
  EXPECT_EQ(bad.memory.standardBoneIndices[0], -7);  // free-form has no table
  TestSkeleton face(Bones({{"root", -1}, {"Face_Root", 0}, {"neck", 1}}), kAvatarFace);
  EXPECT_EQ(face->standardBoneIndices[kFaceRoot], 1);
  EXPECT_EQ(face->standardBoneIndices[kFaceNeck], 2);
  EXPECT_EQ(face.memory.standardBoneIndices[45], -7);  // nothing past the 45 face bones
}

TEST(Skeleton, TopOrderIsParentFirstOnRandomHierarchies) {
  for (u32 seed = 1; seed <= 40; ++seed) {
    // Sizes vary without growing steadily: seed 1 gives 9 bones, seed 21 gives 149 and seed 22
    // wraps round to 6.
    const u32 n = 2 + seed * 7 % 150;
    TestSkeleton s(ak::RandomHierarchy(n, seed, false));
    // Adds the seed to any failure message, so that the failing hierarchy can be built again.
    SCOPED_TRACE(seed);
    ExpectParentFirst(s, true);
  }
}

TEST(Skeleton, CyclesEndAndListEveryBoneOnce) {
  for (u32 seed = 1; seed <= 40; ++seed) {
    std::vector<ak::BoneDesc> bones = ak::RandomHierarchy(30 + seed, seed, true);
    // A closed loop for certain: 1 -> 2 -> 3 -> 1.
    bones[1].parent = 3;
    // With these three links the bones refer only to one another, so a walk down from the root
    // never meets them; the order must still end and contain each of them once.
    bones[2].parent = 1;
    bones[3].parent = 2;
    TestSkeleton s(bones);
    SCOPED_TRACE(seed);
    ExpectParentFirst(s, false);
  }
}

TEST(Skeleton, RebuildKeepsTheLockAndCountsUsedExtraBones) {
  TestSkeleton s(ak::TreeRig(5));
  s->boneFlags[2] = kBoneLocalOverrideLocked | kBoneLocalSetByAttach;
  // Marks the fourth extra bone as used by hand, without a bone set. Its skeleton index is
  // boneCount + 3, here 8.
  s->extraBoneRefCounts[3] = 1;
  s->parentIndices[s->boneCount + 3] = 4;
  s->RebuildBoneOrder();
  // The rebuild drops the attach flag and keeps the lock, so the comparison is with the lock
  // alone.
  EXPECT_EQ(s->boneFlags[2], kBoneLocalOverrideLocked);
  std::vector<i32> order = s.Order();
  // Five base bones and the one extra bone in use.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order.back(), static_cast<i32>(s->boneCount + 3));
}

TEST(Skeleton, NamesById) {
  TestSkeleton s(ak::TreeRig(4));
  char out[400];
  struct Row {
    i32 index;
    i32 result;
    const char* text;
  };
  const Row rows[] = {{-1, -1, "untouched"}, {1, 5, "rig_1"}, {0, 18, "CharacterWorldRoot"},
                      {4, 0, ""},  // an extra bone: no name
                      {static_cast<i32>(s->capacity), -1, "untouched"}};
  for (const Row& r : rows) {
    // Refilled for each row, to tell a refused index, which leaves the buffer as it was, from a
    // bone without a name, which writes an empty string.
    std::strcpy(out, "untouched");
    EXPECT_EQ(s->GetBoneNameById(r.index, out), r.result) << r.index;
    EXPECT_STREQ(out, r.text) << r.index;
  }
  // 299 bytes are copied; a name of 300 bytes is never stored, so its bone has no name.
  for (size_t length : {299u, 300u}) {
    std::string longName(length, 'n');
    std::vector<ak::BoneDesc> bones = ak::TreeRig(2);
    bones[1].name = longName;
    TestSkeleton l(bones);
    std::vector<char> buffer(400, 'x');
    const i32 got = l->GetBoneNameById(1, buffer.data());
    if (length < 300) {
      EXPECT_EQ(got, static_cast<i32>(length));
      EXPECT_EQ(std::string(buffer.data()), longName);
    } else {
      EXPECT_EQ(GetBoneNameDataBase().GetOrAddId(longName.c_str()), -1);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(buffer[0], 0);
      // Only the terminator is written for a bone without a name; the byte after it keeps its
      // fill.
      EXPECT_EQ(buffer[1], 'x');
    }
  }
  // A look-up adds nothing to the database.
  const i32 namesBefore = GetBoneNameDataBase().Count();
  // The count is taken before these look-ups, so a search that added the name would change it.
  EXPECT_EQ(s->GetBoneIdByName("never-seen-before"), -1);
  EXPECT_EQ(GetBoneNameDataBase().FindId(LibString("never-seen-before", LibStringAllocator())), -1);
  EXPECT_EQ(GetBoneNameDataBase().Count(), namesBefore);
  EXPECT_EQ(s->GetBoneIdByName(nullptr), -1);
}

TEST(Skeleton, BoneNamesInTopOrderLayout) {
  // Bone 1 has the later bone 2 as its parent, so the top order is 0, 2, 1 and the names come out
  // as root, aa, b.
  TestSkeleton s(Bones({{"root", -1}, {"b", 2}, {"aa", 0}}));
  std::vector<u8> out(s->BoneNamesInTopOrderSize() + 4, 0xEE);
  // Each name takes a 4-byte length and its characters without a terminator: 4 + 18, 4 + 2 and 4 +
  // 1. The last 4 bytes are a guard filled with 0xEE.
  ASSERT_EQ(out.size(), 22u + 6 + 5 + 4);
  s->GetBoneNamesInTopOrder(out.data());
  // Lengths follow names directly and may start at any offset, such as 22, so they are copied out
  // and not read through a u32 pointer.
  auto u32At = [&](size_t o) {
    u32 v;
    std::memcpy(&v, &out[o], 4);
    return v;
  };
  EXPECT_EQ(u32At(0), 18u);
  EXPECT_EQ(std::string(out.begin() + 4, out.begin() + 22), "CharacterWorldRoot");
  EXPECT_EQ(u32At(22), 2u);
  EXPECT_EQ(std::string(out.begin() + 26, out.begin() + 28), "aa");
  EXPECT_EQ(u32At(28), 1u);
  EXPECT_EQ(out[32], 'b');
  EXPECT_EQ(out[33], 0xEE);
}

TEST(Skeleton, ModelTransformsComposeDownTheOrder) {
  // Root, a bone rotated 90 degrees about z at (10, 0, 0), and its child at (0, 5, 0).
  std::vector<ak::BoneDesc> bones = Bones({{"root", -1}, {"a", 0}, {"b", 1}});
  bones[1].position[0] = 10;
  // A quaternion holds half the angle: 90 degrees is 0.5 pi, so the sine and cosine are taken of
  // 0.25 pi.
  bones[1].rotation[2] = std::sin(0.25f * 3.14159265f);
  bones[1].rotation[3] = std::cos(0.25f * 3.14159265f);
  bones[2].position[1] = 5;
  TestSkeleton s(bones);
  s->localScales[1] = {2, 2, 2, 1};
  s->Update(0.0f);
  const BoneTransform* m = s->modelTransforms;
  // b: a's position + rotate(a, 2 x (0, 5, 0)) = (10, 0, 0) + (-10, 0, 0).
  EXPECT_NEAR(m[2].position.x, 0.0f, kTolerance);
  EXPECT_NEAR(m[2].position.y, 0.0f, kTolerance);
  EXPECT_NEAR(m[1].position.x, 10.0f, kTolerance);
  // The child's own scale is 1, so the 2 is inherited from its parent.
  EXPECT_FLOAT_EQ(s->modelScales[2].x, 2.0f);
  // Matrix: translation in column 3, rotation scaled per column.
  const BoneMatrix& bm = s->boneMatrices[1];
  EXPECT_NEAR(bm.rows[0].w, 10.0f, kTolerance);
  EXPECT_NEAR(bm.rows[1].x, 2.0f, kTolerance);  // R_10 = 1 for 90 degrees about z, scale 2
  // The entry in row 0, column 1 is -sin 90 = -1, times the y scale of 2.
  EXPECT_NEAR(bm.rows[0].y, -2.0f, kTolerance);
  EXPECT_EQ(bm.rows[3].w, 1.0f);
  // Engine space: (0.01 x, 0.01 z, -0.01 y).
  const BoneTransform& e = s->engineTransforms[1];
  EXPECT_NEAR(e.position.x, 0.1f, kTolerance);
  EXPECT_NEAR(e.position.y, 0.0f, kTolerance);
  EXPECT_EQ(e.position.w, 0.0f);
  const Quat& q = m[1].rotation;
  constexpr f32 r = 0.7071068f;
  // With q about (0, 0, 0.7071, 0.7071) this gives x = (0 - 0.7071) * 0.7071 = -0.5 and w = 0.5.
  EXPECT_NEAR(e.rotation.x, (q.x - q.w) * r, kTolerance);
  EXPECT_NEAR(e.rotation.w, (q.x + q.w) * r, kTolerance);
}

TEST(Skeleton, BoundsSpanTheBaseBonesWithAMargin) {
  std::vector<ak::BoneDesc> bones = Bones({{"root", -1}, {"a", 0}, {"b", 0}});
  bones[1].position[0] = 50;
  bones[2].position[1] = -20;
  TestSkeleton s(bones);
  s->Update(0.0f);
  // x: [0, 50] -> [-100, 150]; y: [-20, 0] -> [-120, 100]; the root (bone 0) is not counted.
  EXPECT_FLOAT_EQ(s->bounds[0].x, 25.0f);
  // bounds[0] is the centre and bounds[1] the half size. For x from -100 to 150 that is 25 and
  // 125; for y from -120 to 100 it is -10 and 110.
  EXPECT_FLOAT_EQ(s->bounds[1].x, 125.0f);
  EXPECT_FLOAT_EQ(s->bounds[0].y, -10.0f);
  EXPECT_FLOAT_EQ(s->bounds[1].y, 110.0f);
}

TEST(Skeleton, FrameOffsetsApplyOnceInPushOrder) {
  TestSkeleton s(ak::TreeRig(3));
  const BoneTransform before = s->localTransforms[1];
  // Each bone takes 12 floats: a position to add from entry 0, Euler angles from entry 4 and scale
  // factors from entry 8.
  const f32 first[12] = {1, 2, 3, 0, 0, 0, 0.5f, 0, 2, 2, 2, 1};
  const f32 second[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1, 1, 1};
  const u32 bone1[1] = {1};
  // Index 9999 lies past the capacity of 67. The push is accepted all the same, and the checks
  // below show that bone 1 is not affected by it.
  const u32 outOfRange[2] = {0, 9999};
  f32 twice[24];
  std::memcpy(twice, first, sizeof first);
  std::memcpy(twice + 12, first, sizeof first);
  ASSERT_TRUE(s->PushFrameBoneOffsetBuffer(first, bone1, 1));
  ASSERT_TRUE(s->PushFrameBoneOffsetBuffer(second, bone1, 1));
  ASSERT_TRUE(s->PushFrameBoneOffsetBuffer(twice, outOfRange, 2));
  s->Update(0.0f);
  const BoneTransform& t = s->localTransforms[1];
  EXPECT_FLOAT_EQ(t.position.x, before.position.x + 2);
  EXPECT_FLOAT_EQ(t.position.y, before.position.y + 2);
  // Scale factors multiply in turn: 1 * 2 * 0.5 = 1 for x and 1 * 2 * 1 = 2 for y.
  EXPECT_FLOAT_EQ(s->localScales[1].x, 1.0f);
  EXPECT_FLOAT_EQ(s->localScales[1].y, 2.0f);
  Quat euler;
  Quat::FromEulerAngles(euler, 0, 0, 0.5f);
  // The offset goes on the right of the product, so it turns the bone in its own frame; swapping
  // the factors would turn it in the parent's. The second push has zero angles and adds no
  // rotation.
  const Quat expected = Quat::Multiply(before.rotation, euler);
  EXPECT_NEAR(t.rotation.z, expected.z, kTolerance);
  EXPECT_NEAR(t.rotation.w, expected.w, kTolerance);
  EXPECT_EQ(s->frameOffsetsInUse, 0u);
  s->Update(0.0f);  // the list was emptied
  EXPECT_FLOAT_EQ(s->localTransforms[1].position.x, before.position.x + 2);
}

TEST(Skeleton, TenFrameOffsetRecordsThenRefused) {
  TestSkeleton s(ak::TreeRig(3));
  const f32 v[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  const u32 b[1] = {1};
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(s->PushFrameBoneOffsetBuffer(v, b, 1)) << i;
  EXPECT_FALSE(s->PushFrameBoneOffsetBuffer(v, b, 1));
  // Clearing frees the records without an Update, so the next push is accepted again.
  s->ClearAllFrameBoneOffsetBuffer();
  EXPECT_TRUE(s->PushFrameBoneOffsetBuffer(v, b, 1));
}

TEST(Skeleton, UpdateModeWithoutOwnJobLeavesThePose) {
  TestSkeleton s(ak::TreeRig(4));
  s->Update(0.0f);
  // A copy, because Update writes the model transforms in place.
  const std::vector<f32> model = s.memory.modelTransforms;
  s->updateMode = kUpdateModeNetworkPose;
  // Without this change a wrongly composed pose would equal the old one and the test could not
  // fail.
  s->localTransforms[1].position.x += 100;
  s->Update(0.0f);
  EXPECT_EQ(s.memory.modelTransforms, model);
}

TEST(Skeleton, ForceBindPoseAndAttachSetModelBones) {
  TestSkeleton s(ak::TreeRig(4));
  s->localTransforms[2].position.x += 40;
  // The bind pose overwrites the local transforms themselves, so the 40 added above is lost for
  // good.
  s->forceBindPose = 1;
  s->Update(0.0f);
  EXPECT_FLOAT_EQ(s->localTransforms[2].position.x, s->bindPose[2].position.x);
  // A bone whose model transform an attach set keeps it; the flags are cleared afterwards.
  s->forceBindPose = 0;
  // Written straight into the model array; without the attach flag set below, composing would
  // replace it with the result from the parent.
  s->modelTransforms[3].position = {1, 2, 3, 0};
  s->boneFlags[3] = kBoneModelSetByAttach | kBoneLocalOverrideLocked;
  s->Update(0.0f);
  EXPECT_FLOAT_EQ(s->modelTransforms[3].position.y, 2.0f);
  EXPECT_EQ(s->boneFlags[3], kBoneLocalOverrideLocked);
}

TEST(Skeleton, CollidersGiveTwoEndSpheres) {
  std::vector<ak::BoneDesc> bones = Bones({{"root", -1}, {"a", 0}});
  bones[1].position[0] = 10;
  TestSkeleton s(bones);
  CapsuleColliderSet& c = s->colliders;
  // These lists run in parallel, one entry per collider, and are filled by hand because no rigid
  // body records are read in this test.
  c.colliderBones = {1};
  c.localPoses = {Matrix44::Identity()};
  c.radii = {2};
  c.lengths = {6};
  c.radiusOffset = 1;
  c.radiusScale = 2;
  // Two spheres per collider, so the list needs its full size before Update writes the positions.
  c.spheres.assign(2, Vector4{});
  s->Update(0.0f);
  // The bone stands at x = 10 and the sphere at -10, because collider positions have x mirrored.
  // The ends lie half the length, 3, up and down the y axis.
  EXPECT_NEAR(c.spheres[0].x, -10.0f, kTolerance);
  EXPECT_NEAR(c.spheres[0].y, 3.0f, kTolerance);
  EXPECT_NEAR(c.spheres[1].y, -3.0f, kTolerance);
  // The offset is added before scaling: (2 + 1) * 2 = 6, where the other order would give 5.
  EXPECT_FLOAT_EQ(c.spheres[0].w, 6.0f);
}

TEST(Skeleton, BindPoseCheckNeedsAReadyNetwork) {
  TestSkeleton s(ak::TreeRig(6));
  s->Update(0.0f);
  // The pose does match the bind pose here, but without a bound network the answer is false.
  EXPECT_FALSE(IsSkeletonInBindPose(*s.skeleton));
  KinetNetwork network;
  network.ready = 1;
  const i32 ids[2] = {-1, GetBoneNameDataBase().GetOrAddId("rig_1")};
  BindSkeletonToNetworkRig(s.skeleton.get(), &network, ids);
  // Rig entry 1 finds rig_1 at skeleton bone 1.
  EXPECT_EQ(FindSkeletonNetworkBinding(s.skeleton.get())->rigToBone[1], 1);
  EXPECT_TRUE(IsSkeletonInBindPose(*s.skeleton));
  // The check also depends on the update mode: 0xFF is refused even though the pose has not
  // changed.
  s->updateMode = 0xFF;
  EXPECT_FALSE(IsSkeletonInBindPose(*s.skeleton));
  s->updateMode = kUpdateModeAll;
  s->localTransforms[1].position.x += 200;
  // The check is repeated only after an Update, so that the moved local bone has reached the model
  // transforms.
  s->Update(0.0f);
  EXPECT_FALSE(IsSkeletonInBindPose(*s.skeleton));
  ReleaseNetworkBindings(&network);
  EXPECT_EQ(s->network, nullptr);
  EXPECT_EQ(SkeletonNetworkBindingCount(), 0u);
}

TEST(Skeleton, DestructionErasesTheBinding) {
  KinetNetwork network;
  {
    TestSkeleton a(ak::TreeRig(3));
    TestSkeleton b(ak::TreeRig(3));
    BindSkeletonToNetworkRig(a.skeleton.get(), &network, {});
    BindSkeletonToNetworkRig(b.skeleton.get(), &network, {});
    // Binding the same skeleton again replaces its entry, so the count below stays at 2.
    BindSkeletonToNetworkRig(b.skeleton.get(), &network, {});
    EXPECT_EQ(SkeletonNetworkBindingCount(), 2u);
  }
  // The skeletons died at the end of the block and nobody called ReleaseNetworkBindings, so their
  // destruction must have erased the entries. The network is declared outside the block to outlive
  // them.
  EXPECT_EQ(SkeletonNetworkBindingCount(), 0u);
}

TEST(BoneMath, MatrixAndRotationAgree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<f32> u(-1, 1);
  for (int i = 0; i < 50; ++i) {
    Quat q{u(rng), u(rng), u(rng), u(rng)};
    // The matrix formula and the rotation agree only for a unit quaternion.
    q.Normalize();
    // The 7 in v.w shows that rotating a vector passes w through unchanged.
    const Vector4 p{u(rng), u(rng), u(rng), 1}, v{u(rng), u(rng), u(rng), 7};
    Vector4 rows[4];
    MatrixFromPosQuatScale(rows, p, q, {1, 1, 1, 1});
    const Vector4 r = QuatRotateVector(q, v);
    EXPECT_EQ(r.w, 7.0f);
    // Multiplies by the matrix by hand, taking the point's w as 1 so that the translation in
    // rows[0].w counts once; the rotated vector has no translation, hence the p.x added below.
    const f32 mx = rows[0].x * v.x + rows[0].y * v.y + rows[0].z * v.z + rows[0].w;
    const f32 my = rows[1].x * v.x + rows[1].y * v.y + rows[1].z * v.z + rows[1].w;
    EXPECT_NEAR(mx, r.x + p.x, kTolerance);
    EXPECT_NEAR(my, r.y + p.y, kTolerance);
  }
}

namespace {

// A skin part: name ids, bind transforms and parents (input indices) of its bones.
struct SkinPart {
  SkinPart(std::initializer_list<std::pair<const char*, i32>> bones) {
    for (auto& [n, p] : bones) {
      ids.push_back(GetBoneNameDataBase().GetOrAddId(n));
      parents.push_back(p);
      // Every bone gets the same bind position, so a y of 2 found later in a local transform must
      // have come from here.
      transforms.push_back({{1, 2, 3, 0}, Quat::Identity()});
    }
  }
  // Returns the slot of the new set, or 0xFFFFFFFF when it is refused. GetOrAddId registers even
  // an unknown attach name, so a missing attach bone is noticed in the skeleton and not in the
  // name database.
  u32 AddTo(Skeleton& s, const char* attachBone, i32 kind = 0) const {
    return s.CreateBoneSetFromSkinPart(static_cast<u32>(ids.size()), ids.data(), transforms.data(), parents.data(),
                                       GetBoneNameDataBase().GetOrAddId(attachBone), kind);
  }
  std::vector<i32> ids, parents;
  std::vector<BoneTransform> transforms;
};

// Four base bones, which makes 4 the first extra index; the bone set tests subtract 4 to find a
// bone's reference count.
std::vector<ak::BoneDesc> HeadAndNeck() { return Bones({{"root", -1}, {"Bip01", 0}, {"Bip01_Neck", 1}, {"Bip01_Head", 2}}); }

}  // namespace

TEST(BoneSet, SharedRootHangsUnderItsVirtualRootAndRemovalRestoresIt) {
  TestSkeleton s(HeadAndNeck());
  const SkinPart part({{"Bip01_Head", -1}, {"hat", 0}, {"feather", 1}});
  const u32 slot = part.AddTo(*s.skeleton, "Bip01_Neck");
  ASSERT_EQ(slot, 0u);
  const BoneSet& set = *s->boneSets[slot];
  const i32 vroot = s->GetBoneIdByName("Bip01_Head_vroot");
  ASSERT_EQ(vroot, 4);  // the first extra bone
  // boneIds and sourceIndices run in parallel: the virtual root 4 has no input bone, input 0
  // reuses the skeleton's head 3, and inputs 1 and 2 become the new bones 5 and 6.
  EXPECT_EQ(set.boneIds, (TrackedVector<u32>({4, 3, 5, 6}, TrackedAllocator<u32>())));
  EXPECT_EQ(set.sourceIndices, (TrackedVector<u32>({kVirtualRootSource, 0, 1, 2}, TrackedAllocator<u32>())));
  EXPECT_EQ(s->parentIndices[vroot], 2);  // under the neck
  EXPECT_EQ(s->parentIndices[3], vroot);  // the shared head hangs under the virtual root
  EXPECT_EQ(s->parentIndices[6], 5);
  EXPECT_EQ(s->extraBoneRefCounts[0], 1u);
  // Entry 2 belongs to bone 6, the feather.
  EXPECT_EQ(s->extraBoneRefCounts[2], 1u);
  // The order can't be checked by the general rule with true here, so the relations that matter
  // are compared one by one below.
  ExpectParentFirst(s, false);
  std::vector<i32> order = s.Order();
  EXPECT_EQ(order.size(), 7u);
  auto at = [&](i32 b) { return std::find(order.begin(), order.end(), b) - order.begin(); };
  EXPECT_LT(at(2), at(vroot));
  EXPECT_LT(at(vroot), at(3));
  EXPECT_LT(at(5), at(6));
  EXPECT_FLOAT_EQ(s->localTransforms[5].position.y, 2.0f);
  ASSERT_TRUE(s->RemoveBoneSet(slot));
  // The slot is empty after the first removal, so a second one is refused.
  EXPECT_FALSE(s->RemoveBoneSet(slot));
  // The shared head was moved under the virtual root and must return to the neck; otherwise it
  // would hang from a bone no longer in use.
  EXPECT_EQ(s->parentIndices[3], 2);
  EXPECT_EQ(s.Order().size(), 4u);
  EXPECT_EQ(s->GetBoneIdByName("hat"), -1);
  EXPECT_EQ(s->extraBoneRefCounts[0], 0u);
}

TEST(BoneSet, TwoPartsWithOneRootShareTheVirtualRoot) {
  TestSkeleton s(HeadAndNeck());
  const SkinPart a({{"cape_root", -1}, {"cape_a", 0}}), b({{"cape_root", -1}, {"cape_b", 0}});
  ASSERT_EQ(a.AddTo(*s.skeleton, "Bip01_Neck"), 0u);
  ASSERT_EQ(b.AddTo(*s.skeleton, "Bip01_Neck"), 1u);
  const i32 vroot = s->GetBoneIdByName("cape_root_vroot");
  // Both parts have the same root name, so they use one virtual root and one cape_root, each
  // counted once per set.
  EXPECT_EQ(s->extraBoneRefCounts[vroot - 4], 2u);
  EXPECT_EQ(s->extraBoneRefCounts[s->GetBoneIdByName("cape_root") - 4], 2u);
  ASSERT_TRUE(s->RemoveBoneSet(0));
  // Removing one set lowers the shared counts to 1 and frees only cape_a, which no other set uses.
  EXPECT_EQ(s->extraBoneRefCounts[vroot - 4], 1u);
  EXPECT_EQ(s->GetBoneIdByName("cape_a"), -1);
  EXPECT_GE(s->GetBoneIdByName("cape_b"), 4);
  // The freed slot is taken again first.
  EXPECT_EQ(a.AddTo(*s.skeleton, "Bip01_Neck"), 0u);
}

TEST(BoneSet, MembersAreTheRootsSubtreeAndBadPartsAreLogged) {
  corvanetest::LogCapture log;
  TestSkeleton s(HeadAndNeck());
  // "loose" has no path to the root; "outside" names a skeleton bone outside the set.
  const SkinPart part({{"tail_root", -1}, {"loose", -1}, {"tail_1", 0}, {"stray", 1}, {"Bip01", -1}, {"inner", 4}});
  const u32 slot = part.AddTo(*s.skeleton, "missing_bone", kBoneSetWithDynamicBones);
  // Fatal, because the slot is used as an index on the next line.
  ASSERT_NE(slot, 0xFFFFFFFFu);
  const BoneSet& set = *s->boneSets[slot];
  // Only inputs 0 and 2 belong to the subtree of tail_root. stray hangs under loose, and inner
  // under Bip01, so neither reaches the root.
  EXPECT_EQ(set.sourceIndices, (TrackedVector<u32>({kVirtualRootSource, 0, 2}, TrackedAllocator<u32>())));
  EXPECT_EQ(s->GetBoneIdByName("loose"), -1);
  EXPECT_EQ(s->parentIndices[set.boneIds[0]], 0);  // the attach bone was missing: bone 0
  EXPECT_EQ(log.Count("Error! attachBoneName is not found in skeleton: during Add Skeleton Share Bone SkinPart"), 1u);
  EXPECT_EQ(log.Count("Error! Invalid Dynamic Bone Root Name: tail_root!"), 1u);
  EXPECT_EQ(set.kind, 1);
}

TEST(BoneSet, ARefusedSetChangesNothing) {
  corvanetest::LogCapture log;
  TestSkeleton s(HeadAndNeck());
  // The name appears in the refusal message checked below.
  s->name.assign("hero");
  // 63 new bones plus the virtual root fit exactly; one more bone does not.
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back("chain_" + std::to_string(i));
  auto part = [&](int n) {
    SkinPart p({});
    for (int i = 0; i < n; ++i) {
      p.ids.push_back(GetBoneNameDataBase().GetOrAddId(names[i].c_str()));
      // Each bone hangs from the one before it and the first gets -1, so the part is a single
      // chain.
      p.parents.push_back(i - 1);
      p.transforms.push_back({{0, 1, 0, 0}, Quat::Identity()});
    }
    return p;
  };
  const std::vector<i32> parentsBefore(s->parentIndices, s->parentIndices + s->capacity);
  const auto namesBefore = s->nameIdToBone;
  // 64 bones and the virtual root need 65 extra slots, one more than there are.
  EXPECT_EQ(part(64).AddTo(*s.skeleton, "Bip01_Neck"), 0xFFFFFFFFu);
  EXPECT_EQ(log.Count("Error! too much boneset attached on skeleton hero"), 1u);
  EXPECT_EQ(std::vector<i32>(s->parentIndices, s->parentIndices + s->capacity), parentsBefore);
  EXPECT_EQ(s->nameIdToBone, namesBefore);
  EXPECT_TRUE(s->boneSets.empty());
  EXPECT_EQ(s.Order().size(), 4u);
  // The full 64 slots are still free on the same skeleton, which shows that the refused attempt
  // kept none of them.
  EXPECT_EQ(part(63).AddTo(*s.skeleton, "Bip01_Neck"), 0u);
  EXPECT_EQ(s.Order().size(), 68u);
  ExpectParentFirst(s, false);
  // Bounds now count the set's bones; the separate engine-space pass gives the same engine
  // transforms as the fused one.
  s->Update(0.0f);
  // The base bones all lie at y = 0 and alone would give a half size of exactly 100, the margin; a
  // larger value has to come from the set's bones.
  EXPECT_GT(s->bounds[1].y, 100.0f);
}

TEST(SkeletonColliders, SpheresAgreeBetweenBuildAndFrame) {
  std::vector<ak::BoneDesc> bones = Bones({{"root", -1}, {"upper arm", 0}, {"hand", 1}});
  bones[1].position[0] = 10;
  // 0.6 and 0.8 form a unit quaternion, since 0.36 + 0.64 = 1.
  bones[1].rotation[2] = 0.6f;
  bones[1].rotation[3] = 0.8f;
  bones[2].position[1] = 4;
  bones[1].name = "upper_arm";  // the asset names it with a blank
  TestSkeleton s(bones);
  s->Update(0.0f);
  const LibString names[3] = {LibString("upper arm", LibStringAllocator()), LibString("hand", LibStringAllocator()),
                              LibString("nowhere", LibStringAllocator())};
  // Handed over as raw bytes, so the order and size of the fields are part of the format: four
  // 4-byte values and a 64-byte matrix, 80 bytes in all.
  struct Record {
    i32 slot;
    f32 radius, length;
    i32 flag;
    f32 matrix[16];
  };
  const Record identity{0, 1.0f, 6.0f, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  std::vector<Record> records(5, identity);
  records[1].slot = 1;
  records[2].slot = 2;   // a name the skeleton lacks
  records[3].flag = 1;   // flagged: skipped
  records[4].slot = 7;   // no such slot
  s->UpdateRigidBodyFromRecords(reinterpret_cast<const u8*>(records.data()), 5, names, 3, 2.0f, 0.5f);
  CapsuleColliderSet& c = s->colliders;
  // Of the five records only the first two pass, those for the upper arm and the hand.
  ASSERT_EQ(c.Count(), 2u);
  EXPECT_EQ(c.colliderBones[0], 1u);
  EXPECT_EQ(c.colliderBones[1], 2u);
  ASSERT_EQ(c.spheres.size(), 4u);
  EXPECT_EQ(c.spherePairs.size(), 4u);
  EXPECT_FLOAT_EQ(c.spheres[0].w, (1.0f + 1.0f) * 0.5f);
  // Copied out because the next Update writes the same spheres again. No bone moves in between, so
  // both paths must give the same positions.
  const std::vector<Vector4> built(c.spheres.begin(), c.spheres.end());
  s->Update(0.0f);
  for (size_t i = 0; i < built.size(); ++i) {
    EXPECT_NEAR(c.spheres[i].x, built[i].x, kTolerance) << i;
    EXPECT_NEAR(c.spheres[i].y, built[i].y, kTolerance) << i;
    EXPECT_NEAR(c.spheres[i].z, built[i].z, kTolerance) << i;
    EXPECT_FLOAT_EQ(c.spheres[i].w, built[i].w) << i;
  }
  // The rebuild empties every list first, and keeps at most 32 spheres.
  std::vector<Record> many(40, identity);
  s->UpdateRigidBodyFromRecords(reinterpret_cast<const u8*>(many.data()), 40, names, 3, 0.0f, 1.0f);
  EXPECT_EQ(c.spheres.size(), 32u);
  // 40 records would give 80 spheres; the limit of 32 leaves 16 colliders at two spheres each.
  EXPECT_EQ(c.Count(), 16u);
  // A null pointer is accepted with a count of zero and leaves the set empty.
  s->UpdateRigidBodyFromRecords(nullptr, 0, names, 3, 0.0f, 1.0f);
  EXPECT_EQ(c.spheres.size(), 0u);
}
