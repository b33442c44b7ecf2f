// Bone sets built from bone-set data and their dynamic bones: slots and the data registry,
// the particles and constraint lists of chains and branches (odd sizes included, for the
// sanitizers), configuration buffers, the step's iteration counts, zero, refused and
// non-finite steps, gravity, attach-driven bones, determinism, capsule colliders and the
// debug view.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character/bone_set.h"
#include "character/skeleton.h"
#include "core/io/byte_stream.h"
#include "core/math/bone_math.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/bone_set_registry.h"
#include "secondary-motion/dynamic_bone_set.h"
#include "secondary-motion/rigid_body_data.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/log_capture.h"
#include "tools/assetkit/cloth/config_blobs.h"

namespace {

using namespace corvane;
namespace akc = assetkit::cloth;
namespace ak = assetkit::character;
using chartest::TestSkeleton;

constexpr f32 kTolerance = 1e-3f;
constexpr f32 kDt = 1.0f / 30.0f;
// Largest relative bone-length error a hanging or colliding chain may show at 60 iterations a
// second. The first link carries the chain's weight: the pinned root takes half of that link's
// correction, which the motion pass then gives back, so it settles about 21% long.
constexpr f32 kBoneLengthError = 0.25f;
// Distance by which a particle may end inside a collider.
constexpr f32 kPenetration = 0.5f;

constexpr char kStepRefused[] = "Dynamic bone step is not finite or longer than 1 s; the bones do not move this frame";
constexpr char kConfigRefused[] = "Dynamic bone configuration holds a value that is not finite; the value is not taken";
constexpr char kResultRefused[] =
    "Dynamic bone step gave a position that is not finite; the set restarts from its animated pose";

std::unique_ptr<BoneSetData> DataOf(const akc::BoneSetDataDesc& desc) {
  const std::vector<u8> blob = akc::BoneSetDataBlob(desc);
  auto data = std::make_unique<BoneSetData>();
  ByteReader reader(blob.data(), blob.size());
  EXPECT_TRUE(data->Read(reader));
  return data;
}

// A chain of count bones whose root is named so the builder takes it as a dynamic root.
akc::BoneSetDataDesc Tail(u32 count, f32 motionRadius = 9999.0f, f32 bend = 0.1f) {
  akc::BoneSetDataDesc d = akc::BoneChain("tail", count, motionRadius, bend);
  d.boneNames[0] = "TailBone_Root";
  return d;
}

std::vector<ak::BoneDesc> Body() {
  std::vector<ak::BoneDesc> bones(4);
  bones[0].name = "root";
  bones[0].parent = -1;
  bones[1].name = "Bip01";
  bones[2].name = "Bip01_Spine";
  bones[2].parent = 1;
  bones[2].position[1] = 5;
  bones[3].name = "Bip01_Pelvis";
  bones[3].parent = 1;
  return bones;
}

struct Rig {
  explicit Rig(const akc::BoneSetDataDesc& desc, std::vector<ak::BoneDesc> bones = Body())
      : skeleton(bones), data(DataOf(desc)) {
    skeleton->Update(0.0f);
    slot = skeleton->AddBoneSetFromData(*data, chartest::Intern("Bip01"));
  }
  BoneSet* Set() const { return skeleton.skeleton->GetBoneSet(slot, kBoneSetWithDynamicBones); }
  DynamicBoneSet& Bones() const { return *Set()->dynamicBones; }
  void Frames(int n, f32 dt = kDt) {
    for (int i = 0; i < n; ++i) skeleton->Update(dt);
  }
  Vector4 Model(u32 particle) const { return skeleton.skeleton->modelTransforms[Set()->boneIds[particle]].position; }
  TestSkeleton skeleton;
  std::unique_ptr<BoneSetData> data;
  u32 slot = 0xFFFFFFFFu;
};

f32 Distance(const Vector4& a, const Vector4& b) {
  const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool SameBits(const TrackedVector<Vector4>& a, const TrackedVector<Vector4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector4)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Slots and the registry.

TEST(BoneSetFromData, ADynamicChainTakesASlotItsDataAndItsParticles) {
  corvanetest::LogCapture log;
  Rig rig(Tail(4));
  ASSERT_EQ(rig.slot, 0u);
  BoneSet* set = rig.Set();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(BoneSetDataRegistry::Find(set), rig.data.get());
  ASSERT_TRUE(set->dynamicBones);
  const DynamicBoneSet& d = rig.Bones();
  // The virtual root, four bones, one tip past the last.
  EXPECT_EQ(d.boneParticleCount, 5);
  EXPECT_EQ(d.particleCount, 6);
  EXPECT_EQ(d.paddedCount, 8u);
  EXPECT_EQ(d.tips.size(), 1u);
  EXPECT_EQ(d.tips[0], 4u);
  EXPECT_EQ(d.stretchConstraints.size(), 5u);
  // A single chain: one bend triple per particle but the virtual root and the tip.
  EXPECT_EQ(d.bendConstraints.size(), 4u);
  EXPECT_EQ(d.parents[0], -1);
  for (i32 i = 1; i < 5; ++i) EXPECT_EQ(d.parents[i], i - 1);
  // The bones' parent-first order.
  ASSERT_EQ(d.boneOrder.size(), 5u);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(d.boneOrder[i], i);
  // Records by key, the virtual root on the root's position.
  const TrackedVector<i32> expected({0, 0, 1, 2, 3, 3}, TrackedAllocator<i32>("Misc"));
  EXPECT_EQ(d.recordIndex, expected);
  EXPECT_EQ(log.Count("Error! Invalid Dynamic Bone Root Name: TailBone_Root!"), 0u);
}

TEST(BoneSetFromData, PlainAndFlagTwoSetsAndRemoval) {
  akc::BoneSetDataDesc plain = Tail(3);
  plain.isDynamic = 0;
  Rig a(plain);
  ASSERT_NE(a.slot, 0xFFFFFFFFu);
  EXPECT_EQ(a.skeleton->GetBoneSet(a.slot, kBoneSetWithDynamicBones), nullptr);
  const BoneSet* record = a.skeleton->GetBoneSet(a.slot, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->dynamicBones);
  EXPECT_EQ(BoneSetDataRegistry::Find(record), a.data.get());

  // Flag 2: dynamic, with the zero configuration a new object holds; it still steps.
  akc::BoneSetDataDesc two = Tail(3);
  two.isDynamic = 2;
  Rig b(two);
  ASSERT_NE(b.Set(), nullptr);
  EXPECT_EQ(DynamicBoneSet::SolverFrequency(b.data->globalConfig), 1);
  b.Frames(3);
  EXPECT_TRUE(std::isfinite(b.Model(3).y));

  // Removal forgets the registry entry; RemoveData forgets every set of a data.
  const size_t before = BoneSetDataRegistry::Size();
  ASSERT_TRUE(b.skeleton->RemoveBoneSet(b.slot));
  EXPECT_EQ(BoneSetDataRegistry::Size(), before - 1);
  const u32 second = a.skeleton->AddBoneSetFromData(*a.data, chartest::Intern("Bip01_Spine"));
  ASSERT_NE(second, 0xFFFFFFFFu);
  EXPECT_EQ(BoneSetDataRegistry::Size(), before);
  BoneSetDataRegistry::RemoveData(a.data.get());
  EXPECT_EQ(BoneSetDataRegistry::Size(), before - 2);
  EXPECT_EQ(BoneSetDataRegistry::Find(a.skeleton->GetBoneSet(second, 0)), nullptr);
}

TEST(BoneSetFromData, ADestroyedSkeletonLeavesNoEntryBehind) {
  // A later record at the same address must not find the data of a set that is gone.
  const size_t before = BoneSetDataRegistry::Size();
  {
    Rig rig(Tail(3));
    ASSERT_NE(rig.Set(), nullptr);
    EXPECT_EQ(BoneSetDataRegistry::Size(), before + 1);
  }
  EXPECT_EQ(BoneSetDataRegistry::Size(), before);
}

TEST(BoneSetFromData, ListsShorterThanTheNamesAreRefused) {
  corvanetest::LogCapture log;
  akc::BoneSetDataDesc shortPoses = Tail(3);
  shortPoses.bonePoses.resize(8 * 3 - 1);
  akc::BoneSetDataDesc shortParents = Tail(3);
  shortParents.boneParents.pop_back();
  for (const akc::BoneSetDataDesc* desc : {&shortPoses, &shortParents}) {
    Rig rig(*desc);
    EXPECT_EQ(rig.slot, 0xFFFFFFFFu);
    EXPECT_TRUE(rig.skeleton->boneSets.empty());
    EXPECT_EQ(rig.skeleton.Order().size(), 4u);
  }
  EXPECT_EQ(log.Texts().size(), 2u);
}

TEST(BoneSetFromData, EmptyRecordsGetDefaultsAndTheVirtualRootAlwaysNamesARecord) {
  // No records: one default per key, the root's radius 0 and the others 9999.
  akc::BoneSetDataDesc desc = Tail(3);
  desc.boneConfigs.clear();
  Rig rig(desc);
  ASSERT_EQ(rig.data->boneConfigs.size(), 3u);
  EXPECT_EQ(rig.data->boneConfigs[0].motionRadius, 0.0f);
  EXPECT_EQ(rig.data->boneConfigs[1].motionRadius, 9999.0f);
  EXPECT_EQ(rig.data->boneConfigs[2].reserved, 1.0f);
  // The grown list is what the data writes.
  ByteWriter w;
  rig.data->Write(w);
  akc::BoneSetDataDesc grown = desc;
  grown.boneConfigs = {{0, 0.0f, 0.0f, 1.0f}, {1, 9999.0f, 0.0f, 1.0f}, {2, 9999.0f, 0.0f, 1.0f}};
  const std::vector<u8> expected = akc::BoneSetDataBlob(grown);
  ASSERT_EQ(w.Size(), expected.size());
  EXPECT_EQ(std::memcmp(w.Data(), expected.data(), expected.size()), 0);

  // The root is input 2 and the only bone of the set: one record, at position 0, while the
  // virtual root's position would be 2.
  akc::BoneSetDataDesc late;
  late.isDynamic = 1;
  late.boneNames = {"stray_a", "stray_b", "LateBone_Root"};
  late.boneParents = {7, 7, 0xFFFFFFFFu};
  late.bonePoses.assign(24, 0);
  Rig odd(late);
  ASSERT_NE(odd.Set(), nullptr);
  const DynamicBoneSet& d = odd.Bones();
  EXPECT_EQ(d.boneParticleCount, 2);
  for (i32 r : d.recordIndex) EXPECT_LT(static_cast<size_t>(r), odd.data->boneConfigs.size());
  odd.Frames(2);
}

// ---------------------------------------------------------------------------------------------
// Odd sizes and branches: padded particle arrays, padding never written.

TEST(DynamicBones, OddSetSizesStepWithinTheirArrays) {
  for (u32 count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u}) {
    SCOPED_TRACE(count);
    Rig rig(Tail(count));
    ASSERT_NE(rig.Set(), nullptr);
    akc::RigidBodyDataDesc bodies;
    bodies.bones = {{"Bip01", -1, {}}};
    bodies.rigidBodies = {{0, 3.0f, 10.0f, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    RigidBodyData rb;
    const std::vector<u8> blob = akc::RigidBodyDataBlob(bodies);
    ByteReader reader(blob.data(), blob.size());
    ASSERT_TRUE(rb.Read(reader));
    rig.Set()->AddRigidBodyData(*rig.skeleton.skeleton, rb);
    const DynamicBoneSet& d = rig.Bones();
    EXPECT_EQ(d.particleCount, static_cast<i32>(count) + 2);
    EXPECT_EQ(d.paddedCount % 4, 0u);
    EXPECT_EQ(d.positions.size(), d.paddedCount);
    rig.Frames(10);
    for (u32 i = static_cast<u32>(d.particleCount); i < d.paddedCount; ++i) EXPECT_TRUE(std::isnan(d.positions[i].x));
    for (i32 i = 0; i < d.particleCount; ++i) EXPECT_TRUE(std::isfinite(d.positions[i].z));
  }
}

TEST(DynamicBones, ABranchedSetHasATipPerLeafAndATriplePerChild) {
  // root -> a -> (b, c), root -> d: tips after b, c and d.
  akc::BoneSetDataDesc desc;
  desc.isDynamic = 1;
  desc.boneNames = {"FinBone_Root", "fin_a", "fin_b", "fin_c", "fin_d"};
  desc.boneParents = {0xFFFFFFFFu, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i)
    for (f32 v : {0.0f, i ? 4.0f : 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}) {
      u32 bits;
      std::memcpy(&bits, &v, 4);
      desc.bonePoses.push_back(bits);
    }
  Rig rig(desc);
  ASSERT_NE(rig.Set(), nullptr);
  const DynamicBoneSet& d = rig.Bones();
  EXPECT_EQ(d.boneParticleCount, 6);
  EXPECT_EQ(d.tips.size(), 3u);
  EXPECT_EQ(d.particleCount, 9);
  EXPECT_EQ(d.stretchConstraints.size(), 8u);
  // (root, a, b), (root, a, c), (vroot, root, a), (vroot, root, d) and one per tip.
  EXPECT_EQ(d.bendConstraints.size(), 7u);
  rig.Frames(5);
  for (i32 i = 0; i < d.particleCount; ++i) EXPECT_TRUE(std::isfinite(d.positions[i].x));
}

// ---------------------------------------------------------------------------------------------
// Configuration.

TEST(DynamicBones, ConfigBuffersTakeTheRecordByPositionAndRefuseNonFiniteValues) {
  corvanetest::LogCapture log;
  Rig rig(Tail(3, 50.0f, 0.25f));
  DynamicBoneSet& d = rig.Bones();
  BonePhysicalRecord buffer{};
  EXPECT_EQ(d.SetBonePhysicalConfigBuffer(d.particleCount, reinterpret_cast<u8*>(&buffer), *rig.data), -1);
  EXPECT_EQ(d.SetBonePhysicalConfigBuffer(-1, reinterpret_cast<u8*>(&buffer), *rig.data), -1);
  ASSERT_EQ(d.SetBonePhysicalConfigBuffer(2, reinterpret_cast<u8*>(&buffer), *rig.data), 0);
  EXPECT_EQ(buffer.key, 1u);
  EXPECT_EQ(buffer.motionRadius, 50.0f);
  EXPECT_EQ(d.SetBonePhysicalConfigBuffer(3, nullptr, *rig.data), 0);
  EXPECT_EQ(d.boneConfigBuffers[2], nullptr);

  BoneSetGlobalConfig global{};
  d.SetGlobalPhysicalConfigBuffer(&global, *rig.data);
  EXPECT_EQ(global.solverFrequency, 60);
  EXPECT_EQ(global.gravityZ, -980.0f);

  // Not dirty: nothing is copied.
  buffer.motionRadius = 7.0f;
  rig.Frames(1);
  EXPECT_EQ(rig.data->boneConfigs[1].motionRadius, 50.0f);
  d.SetPhysicalMaterialDirty(1);
  global.damping = NAN;
  global.gravityY = 5.0f;
  global.solverFrequency = 1 << 30;
  buffer.bendStiffness = INFINITY;
  rig.Frames(2);
  EXPECT_EQ(rig.data->boneConfigs[1].motionRadius, 7.0f);
  EXPECT_EQ(rig.data->boneConfigs[1].bendStiffness, 0.25f);
  EXPECT_EQ(rig.data->globalConfig.damping, 0.1f);
  EXPECT_EQ(rig.data->globalConfig.gravityY, 5.0f);
  EXPECT_EQ(log.Count(kConfigRefused), 1u);
  // The frequency is capped: at most 1000 iterations a second.
  EXPECT_EQ(d.iteration.count, 33u);
  EXPECT_EQ(DynamicBoneSet::SolverFrequency(rig.data->globalConfig), 1000);
  for (i32 i = 0; i < d.particleCount; ++i) EXPECT_TRUE(std::isfinite(d.positions[i].x));
}

TEST(DynamicBones, NonFiniteBlobValuesAreNotTaken) {
  corvanetest::LogCapture log;
  akc::BoneSetDataDesc desc = Tail(3);
  desc.global.stiffnessFrequency = NAN;
  desc.boneConfigs[2].bendStiffness = -INFINITY;
  Rig rig(desc);
  EXPECT_EQ(rig.data->globalConfig.stiffnessFrequency, 0.0f);
  EXPECT_EQ(rig.data->boneConfigs[2].bendStiffness, 0.0f);
  EXPECT_EQ(log.Count(kConfigRefused), 1u);
  rig.Frames(5);
  for (i32 i = 0; i < rig.Bones().particleCount; ++i) EXPECT_TRUE(std::isfinite(rig.Bones().positions[i].x));
}

TEST(DynamicBones, DampingIsClampedBelowOne) {
  BoneSetGlobalConfig g{};
  g.stiffnessFrequency = 10.0f;
  g.damping = 1.0f;
  const f32 full = DynamicBoneSet::LogDamping(g);
  g.damping = 0.999f;
  EXPECT_EQ(full, DynamicBoneSet::LogDamping(g));
  EXPECT_NEAR(full, std::log2(0.001f), 1e-3f);
  g.damping = -3.0f;
  EXPECT_EQ(DynamicBoneSet::LogDamping(g), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// The step.

TEST(DynamicBones, IterationCountsAndZeroSteps) {
  Rig rig(Tail(4));
  DynamicBoneSet& d = rig.Bones();
  rig.Frames(1);
  EXPECT_EQ(d.iteration.count, 2u);
  EXPECT_FLOAT_EQ(d.iteration.iterationTime, 1.0f / 60.0f);
  // dt 0: no iteration, the write-back puts the unchanged particles on the bones.
  const TrackedVector<Vector4> before = d.positions;
  d.iteration.count = 0;
  rig.Frames(1, 0.0f);
  EXPECT_TRUE(SameBits(before, d.positions));
  EXPECT_EQ(d.iteration.count, 0u);
  for (u32 i = 1; i < 5; ++i) {
    EXPECT_NEAR(rig.Model(i).x, d.positions[i].x, kTolerance);
    EXPECT_NEAR(rig.Model(i).z, d.positions[i].z, kTolerance);
  }
}

TEST(DynamicBones, StepsThatAreNotFiniteOrTooLongAreZeroSteps) {
  corvanetest::LogCapture log;
  Rig rig(Tail(4));
  rig.Frames(3);
  DynamicBoneSet& d = rig.Bones();
  const TrackedVector<Vector4> before = d.positions;
  for (f32 dt : {NAN, INFINITY, 1.5f, -2.0f}) {
    SCOPED_TRACE(dt);
    rig.Frames(1, dt);
    EXPECT_TRUE(SameBits(before, d.positions));
  }
  EXPECT_EQ(log.Count(kStepRefused), 1u);
  rig.Frames(1, 1.0f);  // the bound itself is a step
  EXPECT_FALSE(SameBits(before, d.positions));
}

TEST(DynamicBones, ANonFiniteStepResetsTheSetAndLeavesTheSkeleton) {
  corvanetest::LogCapture log;
  Rig rig(Tail(4));
  rig.Frames(5);
  DynamicBoneSet& d = rig.Bones();
  // A particle that blew up (as one driven by extreme data does).
  d.positions[3].x = INFINITY;
  rig.Frames(1);
  EXPECT_EQ(d.initialised, 0);
  EXPECT_EQ(log.Count(kResultRefused), 1u);
  // The skeleton kept its animated pose: the chain still points along y.
  EXPECT_NEAR(rig.Model(4).z, 0.0f, kTolerance);
  EXPECT_NEAR(rig.Model(4).y, 30.0f, kTolerance);
  rig.Frames(1);
  EXPECT_EQ(d.initialised, 1);
  for (i32 i = 0; i < d.particleCount; ++i) EXPECT_TRUE(std::isfinite(d.positions[i].x));
  EXPECT_LT(rig.Model(4).z, 0.0f);
}

TEST(DynamicBones, AChainHangsUnderGravityWithBoundedBoneLengths) {
  Rig rig(Tail(4));
  // The tip's swing across the vertical, early and late.
  f32 early = 0.0f, late = 0.0f;
  for (int f = 0; f < 300; ++f) {
    rig.Frames(1);
    f32& swing = f < 60 ? early : late;
    if (f < 60 || f >= 240) swing = std::fmax(swing, std::fabs(rig.Bones().positions[5].y));
  }
  EXPECT_LT(late, 0.05f * early);
  const DynamicBoneSet& d = rig.Bones();
  // Gravity is along -z; the root and the virtual root are held on their targets.
  EXPECT_NEAR(d.positions[1].y, d.targets[1].y, kTolerance);
  EXPECT_LT(d.positions[5].z, -20.0f);
  for (const StretchConstraint& c : d.stretchConstraints) {
    if (c.restLength <= 0.0f) continue;
    const f32 length = Distance(d.positions[c.first], d.positions[c.second]);
    EXPECT_LT(std::fabs(length - c.restLength) / c.restLength, kBoneLengthError) << c.first << "-" << c.second;
  }

  // The skeleton follows its particles.
  for (u32 i = 1; i < 5; ++i) EXPECT_NEAR(rig.Model(i).z, d.positions[i].z, kTolerance);
  // Each parent is turned so that its child's bone points from it at the child's particle.
  const Skeleton& s = *rig.skeleton.skeleton;
  for (i32 c = 1; c < d.boneParticleCount; ++c) {
    const i32 p = d.parents[c];
    if (p < 1) continue;
    const u32 bone = rig.Set()->boneIds[c], parent = rig.Set()->boneIds[p];
    const Vector4 along = QuatRotateVector(s.modelTransforms[parent].rotation, s.localTransforms[bone].position);
    const Vector4 to{rig.Model(c).x - rig.Model(p).x, rig.Model(c).y - rig.Model(p).y, rig.Model(c).z - rig.Model(p).z, 0};
    const f32 cosine = (along.x * to.x + along.y * to.y + along.z * to.z) /
                       (Distance(along, {0, 0, 0, 0}) * Distance(to, {0, 0, 0, 0}));
    EXPECT_GT(cosine, 0.9999f) << "particle " << c;
  }
}

TEST(DynamicBones, WithEveryPassOffParticlesFallFreely) {
  Rig rig(Tail(3));
  DynamicBoneSet& d = rig.Bones();
  d.bendEnabled = d.stretchEnabled = d.motionEnabled = d.collisionEnabled = 0;
  rig.Frames(1);
  f32 last = d.positions[3].z;
  for (int i = 0; i < 10; ++i) {
    rig.Frames(1);
    EXPECT_LT(d.positions[3].z, last);
    last = d.positions[3].z;
    EXPECT_NEAR(rig.Model(3).z, last, kTolerance);
  }
}

TEST(DynamicBones, AnAttachDrivenBoneKeepsItsAnimatedPose) {
  Rig rig(Tail(3));
  rig.Frames(1);
  const u32 bone = rig.Set()->boneIds[2];
  const BoneTransform animated = rig.skeleton->modelTransforms[bone];
  for (int i = 0; i < 20; ++i) {
    rig.skeleton->boneFlags[bone] |= kBoneModelSetByAttach;
    rig.skeleton->modelTransforms[bone] = animated;
    UpdateDynamicBoneSet(*rig.skeleton.skeleton, rig.slot, *rig.data, kDt);
  }
  EXPECT_EQ(rig.Bones().motionConstraints[2].radius, 0.0f);
  EXPECT_EQ(rig.Bones().motionConstraints[2].anchor, 2u);
  EXPECT_EQ(std::memcmp(&rig.skeleton->modelTransforms[bone], &animated, sizeof animated), 0);
  EXPECT_LT(Distance(rig.Bones().positions[2], rig.Bones().targets[2]), 1.0f);
}

TEST(DynamicBones, IdenticalInputsGiveIdenticalBits) {
  Rig a(Tail(6)), b(Tail(6));
  for (int i = 0; i < 60; ++i) {
    const f32 dt = kDt * (1.0f + 0.3f * std::sin(0.5f * static_cast<f32>(i)));
    a.Frames(1, dt);
    b.Frames(1, dt);
  }
  EXPECT_TRUE(SameBits(a.Bones().positions, b.Bones().positions));
  EXPECT_TRUE(SameBits(a.Bones().previousPositions, b.Bones().previousPositions));
}

// ---------------------------------------------------------------------------------------------
// Colliders.

namespace {

RigidBodyData Bodies(const akc::RigidBodyDataDesc& desc) {
  RigidBodyData rb;
  const std::vector<u8> blob = akc::RigidBodyDataBlob(desc);
  ByteReader reader(blob.data(), blob.size());
  EXPECT_TRUE(rb.Read(reader));
  return rb;
}

akc::RigidBodyDesc Capsule(i32 bone, f32 radius, f32 height, i32 kind = 0) {
  akc::RigidBodyDesc r;
  r.slot = bone;
  r.radius = radius;
  r.length = height;
  r.flag = kind;
  return r;
}

}  // namespace

TEST(DynamicBoneColliders, RecordsAreFilteredCappedAndReplaced) {
  Rig rig(Tail(3));
  akc::RigidBodyDataDesc desc;
  desc.bones = {{"Bip01 Spine", -1, {}}, {"Bip01_Pelvis", -1, {}}, {"no_such_bone", -1, {}}, {"tail_1", -1, {}}};
  desc.radiusOffset = 1.0f;
  desc.radiusScale = 2.0f;
  desc.rigidBodies = {Capsule(0, 3, 10), Capsule(1, 2, 4, 1), Capsule(2, 2, 4), Capsule(3, 2, 4), Capsule(9, 2, 4),
                      Capsule(1, 2, 4, -1)};
  DynamicBoneSet& d = rig.Bones();
  rig.Set()->AddRigidBodyData(*rig.skeleton.skeleton, Bodies(desc));
  // The spine (its space an underscore), the pelvis with kind -1; not the positive kind, the
  // unknown name, the set's own extra bone or the index past the bones.
  ASSERT_EQ(d.colliders.Count(), 2u);
  EXPECT_EQ(d.colliders.colliderBones[0], 2u);
  EXPECT_EQ(d.colliders.colliderBones[1], 3u);
  EXPECT_EQ(d.colliders.spheres.size(), 4u);
  EXPECT_FLOAT_EQ(d.colliders.spheres[0].w, (1.0f + 3.0f) * 2.0f);
  const TrackedVector<u32> pairs({0, 1, 2, 3}, TrackedAllocator<u32>("Misc"));
  EXPECT_EQ(d.colliders.spherePairs, pairs);
  // A collider index outside the colliders names no bone.
  for (i32 k : {-1, 2, 1 << 30}) EXPECT_EQ(d.ColliderBoneId(k), -1) << k;
  EXPECT_EQ(d.ColliderBoneId(1), 3);

  // Seventeen accepted records: sixteen colliders. A second add replaces the first.
  desc.rigidBodies.assign(17, Capsule(0, 1, 2));
  rig.Set()->AddRigidBodyData(*rig.skeleton.skeleton, Bodies(desc));
  EXPECT_EQ(d.colliders.Count(), 16u);
  EXPECT_EQ(d.colliders.spheres.size(), 32u);
  desc.rigidBodies = {Capsule(1, 1, 2)};
  rig.Set()->AddRigidBodyData(*rig.skeleton.skeleton, Bodies(desc));
  EXPECT_EQ(d.colliders.Count(), 1u);
  rig.Frames(3);
}

TEST(DynamicBoneColliders, CapsulesArePlacedOnTheirBones) {
  std::vector<ak::BoneDesc> bones = Body();
  bones[3].position[0] = 7;
  bones[3].position[1] = 20;
  Rig rig(Tail(2), bones);
  akc::RigidBodyDataDesc desc;
  desc.bones = {{"Bip01_Pelvis", -1, {}}};
  desc.rigidBodies = {Capsule(0, 2, 10)};
  rig.Set()->AddRigidBodyData(*rig.skeleton.skeleton, Bodies(desc));
  rig.Frames(1);
  const auto& s = rig.Bones().colliders.spheres;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[0].x, 7.0f, kTolerance);
  EXPECT_NEAR(s[0].y, 25.0f, kTolerance);
  EXPECT_NEAR(s[1].y, 15.0f, kTolerance);
  EXPECT_NEAR(s[1].z, 0.0f, kTolerance);
  EXPECT_EQ(s[0].w, 2.0f);
}

TEST(DynamicBoneColliders, AFallingChainRestsOnACapsule) {
  // A capsule along y under the chain: the chain swings down onto it and stays outside.
  std::vector<ak::BoneDesc> bones = Body();
  bones[3].position[1] = 25;
  bones[3].position[2] = -12;
  constexpr f32 kRadius = 5.0f;
  auto run = [&](bool collide) {
    auto rig = std::make_unique<Rig>(Tail(4), bones);
    akc::RigidBodyDataDesc desc;
    desc.bones = {{"Bip01_Pelvis", -1, {}}};
    desc.rigidBodies = {Capsule(0, kRadius, 30)};
    rig->Set()->AddRigidBodyData(*rig->skeleton.skeleton, Bodies(desc));
    rig->Bones().collisionEnabled = collide ? 1 : 0;
    // The deepest any particle lies inside the capsule (the segment from y 10 to 40 at z -12)
    // at the end of any frame.
    f32 deepest = 0.0f;
    const DynamicBoneSet& d = rig->Bones();
    for (int frame = 0; frame < 150; ++frame) {
      rig->Frames(1);
      for (i32 i = 0; i < d.particleCount; ++i) {
        const Vector4& p = d.positions[i];
        const f32 y = std::fmin(std::fmax(p.y, 10.0f), 40.0f);
        const f32 dist = std::sqrt(p.x * p.x + (p.y - y) * (p.y - y) + (p.z + 12.0f) * (p.z + 12.0f));
        deepest = std::fmax(deepest, kRadius - dist);
      }
    }
    if (collide) {
      for (const StretchConstraint& c : d.stretchConstraints) {
        if (c.restLength <= 0.0f) continue;
        EXPECT_LT(std::fabs(Distance(d.positions[c.first], d.positions[c.second]) - c.restLength) / c.restLength,
                  kBoneLengthError);
      }
    }
    return deepest;
  };
  EXPECT_GT(run(false), 2.0f);  // without collision the chain passes through
  EXPECT_LT(run(true), kPenetration);
}

// ---------------------------------------------------------------------------------------------
// Debug view.

TEST(DynamicBones, TheDebugViewDrawsAConePerBoneAndChild) {
  Rig rig(Tail(3, 9999.0f, 0.25f));
  DynamicBoneSet& d = rig.Bones();
  rig.Frames(1, 0.0f);
  d.SetVertexBuffer(*rig.Set(), 0x1234);
  const DynVboHandle handle = d.debugVertexBuffer;
  DynVbo* buffer = DynVboManager::Get().GetBuffer(handle);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->vertexCount, 26u * 4);
  EXPECT_EQ(buffer->nativeBuffers[2], reinterpret_cast<void*>(0x1234));
  rig.Frames(1, 0.0f);
  // The root (particle 1, at the origin) towards its child tail_1 (particle 2, 10 along y):
  // 45 degrees, 3 long; the first rim vertex along d x z = x.
  const f32* apex = buffer->GetWritePointer(13 * 2, 0);
  EXPECT_NEAR(apex[1], 0.0f, kTolerance);
  const f32* rim = buffer->GetWritePointer(13 * 2 + 1, 0);
  EXPECT_NEAR(rim[0], 3.0f * std::sqrt(0.5f), kTolerance);
  EXPECT_NEAR(rim[1], 3.0f * std::sqrt(0.5f), kTolerance);
  EXPECT_NEAR(rim[2], 0.0f, kTolerance);
  // Three rim vertices on, the rim turned a quarter about d: along z.
  const f32* quarter = buffer->GetWritePointer(13 * 2 + 4, 0);
  EXPECT_NEAR(std::fabs(quarter[2]), 3.0f * std::sqrt(0.5f), kTolerance);
  EXPECT_NEAR(quarter[0], 0.0f, kTolerance);
  // The set's removal releases the buffer.
  ASSERT_TRUE(rig.skeleton->RemoveBoneSet(rig.slot));
  EXPECT_FALSE(DynVboManager::Get().IsValid(handle));
}
