// Cloth actors on the cloth kit: what Init builds from a generated garment (cloths, phase
// settings, capsules and spheres), the frame's two job graphs run by the serial runner, the
// motion-constraint fade, a result that is not finite, a time step outside the bound and an
// actor whose skin mesh changed its asset.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "character/skeleton_update_jobs.h"
#include "core/jobs/job_system.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/character/cloth_test_util.h"
#include "tests/corvane/log_capture.h"
#include "tests/support/serial_job_runner.h"

using namespace corvane;
namespace ak = assetkit::character;
namespace akc = assetkit::cloth;
using clothtest::ClothMesh;
using clothtest::GarmentAsset;
using clothtest::GarmentOptions;
using clothtest::Capsule;

namespace {

constexpr u32 kSimulateAll = kUpdateModeAll;
constexpr f32 kStep = 1.0f / 60.0f;

void SetFloat(u32* control, u32 word, f32 v) { std::memcpy(&control[word], &v, sizeof v); }

// One skeleton's frame built as the frame build does it and run on this thread in a fixed order.
struct SerialFrame {
  SerialFrame() { jobs.Reset(); }
  ~SerialFrame() {
    if (!handle.IsNone()) jobs.ReleaseGroup(handle);
  }
  std::vector<i32> Run(Skeleton* skeleton, f32 dt, bool heavy = false) {
    if (!handle.IsNone()) jobs.ReleaseGroup(handle);
    handle = jobs.CreateGroup();
    group = jobs.GetGroup(handle);
    const i32 skeletonJob = CreateSkeletonUpdateJob(*group, skeleton, dt);
    ScheduleSkinMeshJobs(*group, skeletonJob, heavy);
    JobSystem::BuildGroup(*group);
    return testsupport::RunGroupSerially(jobs, *group);
  }
  u32 JobCount() const { return group->jobs->Count(); }
  Job& At(i32 id) { return *JobSystem::GetJob(*group, id); }
  std::set<i32> Prerequisites(i32 id) {
    Job& j = At(id);
    std::set<i32> out;
    for (u32 i = 0; i < j.prerequisites.size(); ++i) out.insert(j.prerequisites[i]);
    return out;
  }
  JobSystem jobs;
  JobGroupHandle handle = kNoJobGroup;
  JobGroup* group = nullptr;
};

// A character with a garment mesh: the skeleton, the mesh and its actor.
struct GarmentCharacter {
  explicit GarmentCharacter(const GarmentOptions& o = {}) : skeleton(ak::TreeRig(4)), cloth(GarmentAsset(o), {"root"}) {
    EXPECT_TRUE(cloth.Create());
    cloth.mesh->BindToSkeleton(skeleton.skeleton.get());
  }
  ClothActor& actor() { return *cloth.actor; }
  std::vector<clothkit::Vec4> KitParticles(size_t k) {
    clothkit::Range<const clothkit::Vec4> r = static_cast<const clothkit::Cloth*>(actor().cloths[k])->getCurrentParticles();
    return {r.begin(), r.end()};
  }
  chartest::TestSkeleton skeleton;
  ClothMesh cloth;
};

bool SameBits(const std::vector<clothkit::Vec4>& a, const std::vector<clothkit::Vec4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(clothkit::Vec4)) == 0;
}

}  // namespace

TEST(ClothActorInit, TheActorTakesItsValuesClothsAndCapsulesFromTheAsset) {
  GarmentOptions o;
  // 20 capsule bodies (kinds 0 and below), one of another kind between them.
  for (int i = 0; i < 20; ++i) o.bodies.push_back(Capsule(i == 7 ? -1 : 0));
  o.bodies.insert(o.bodies.begin() + 3, Capsule(1));
  for (int k = 0; k < 4; ++k) o.settings.stiffness[k] = 0.1f * static_cast<f32>(k + 1);
  o.settings.stiffness[0] = 0.0f;  // kind-1 phases are dropped by the kit
  GarmentCharacter c(o);
  ClothActor& a = c.actor();
  const ClothAsset& asset = *c.cloth.asset;
  ASSERT_EQ(asset.pieces.size(), 2u);
  ASSERT_EQ(a.cloths.size(), 2u);
  ASSERT_NE(a.solver, nullptr);
  EXPECT_EQ(a.solver->getNumCloths(), 2u);
  EXPECT_EQ(a.simulateTicks.size(), 2u);
  EXPECT_EQ(a.cloths[0]->getNumParticles(), asset.pieces[0].particles.size());
  EXPECT_EQ(a.cloths[0]->getIterationLimitMode(), 1u);
  EXPECT_EQ(a.maxDistances.size(), asset.data.particleCount);
  EXPECT_EQ(a.motionConstraintScale, 1.0f);
  EXPECT_EQ(a.motionConstraintBias, 0.0f);
  EXPECT_EQ(a.motionDebugSize, 1.0f);
  EXPECT_EQ(a.gravity.y, -9.8f);
  EXPECT_EQ(a.collisionEnabled, 1);
  EXPECT_EQ(a.skinFlagA.load(), 0);
  EXPECT_EQ(a.skinFlagB.load(), 1);
  EXPECT_EQ(a.resultValid, 1);
  EXPECT_EQ(a.teleportPending, 1);
  EXPECT_EQ(c.cloth.control[kClothControlFadeCount], 0u);
  EXPECT_EQ(c.cloth.control[kClothControlShownGroups], 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(c.cloth.settings, asset.data.simulationSettings, sizeof c.cloth.settings), 0);
  // 20 capsules: 16 in the kit's list (32 entries), 4 beyond, the first of them on spheres 32, 33.
  ASSERT_EQ(a.capsuleIndices.size(), 32u);
  EXPECT_EQ(a.capsuleIndices[30], 30u);
  EXPECT_EQ(a.capsuleIndices[31], 31u);
  ASSERT_EQ(a.extraCapsuleIndices.size(), 8u);
  EXPECT_EQ(a.extraCapsuleIndices[0], 32u);
  EXPECT_EQ(a.extraCapsuleIndices[1], 33u);
  // 40 spheres, of which the kit takes 32; the capsules it takes join them.
  EXPECT_EQ(a.collisionSpheres.size(), 40u);
  EXPECT_EQ(a.cloths[1]->getNumSpheres(), kClothMaxSpheres);
  EXPECT_EQ(a.cloths[1]->getNumCapsules(), 16u);
  // Radius (radius + margin / 2) x the fabric's scale; the ends half the height apart on Y.
  EXPECT_FLOAT_EQ(a.collisionSpheres[0].w, (2.0f + 0.5f * asset.data.collisionMargin) * asset.data.fabric.assetScale);
  EXPECT_FLOAT_EQ(a.collisionSpheres[0].y - a.collisionSpheres[1].y, 10.0f);
  // Phase settings by kind; the garment's phases are kinds 1 to 4 in order.
  ASSERT_EQ(a.phaseConfigs.size(), asset.data.fabric.phases.size());
  ASSERT_EQ(a.extraPhaseConfigs.size(), a.phaseConfigs.size());
  for (size_t i = 0; i < a.phaseConfigs.size(); ++i) {
    SCOPED_TRACE(i);
    const u32 kind = asset.data.fabric.phases[i].phaseLabel;
    EXPECT_EQ(a.phaseConfigs[i].phaseIndex, i);
    EXPECT_EQ(a.phaseConfigs[i].padding, 0xFFFF);
    EXPECT_FLOAT_EQ(a.phaseConfigs[i].stiffness, o.settings.stiffness[kind - 1]);
    EXPECT_EQ(a.extraPhaseConfigs[i].mode, kind == 3 ? 5 : 2);
    EXPECT_EQ(a.extraPhaseConfigs[i].param, 0.05f);
  }
  const u32 kindOne = static_cast<u32>(std::count_if(asset.data.fabric.phases.begin(), asset.data.fabric.phases.end(),
                                                     [](const ClothFabricPhase& p) { return p.phaseLabel == 1; }));
  EXPECT_EQ(a.cloths[0]->getNumPhaseConfigs(), a.phaseConfigs.size() - kindOne);
  EXPECT_EQ(a.cloths[0]->getNumExtraPhaseConfigs(), a.phaseConfigs.size() - kindOne);
}

TEST(ClothActorInit, AssetKindTwoLeavesTheIterationsUncappedAndAMissingConstraintListIsRefused) {
  GarmentOptions o;
  o.assetKind = 2;
  GarmentCharacter c(o);
  EXPECT_EQ(c.actor().cloths[0]->getIterationLimitMode(), 0u);
  // One particle constraint short: nothing is built.
  auto asset = GarmentAsset({});
  asset->data.particleConstraints.pop_back();
  ClothMesh m(std::move(asset), {"root"});
  EXPECT_FALSE(m.Create());
  EXPECT_TRUE(m.actor->cloths.empty());
  EXPECT_EQ(m.actor->solver, nullptr);
  EXPECT_EQ(FindSkinMeshClothActor(m.mesh.get()), nullptr);
  EXPECT_EQ(m.actor->renderBuffer.index, -1);
}

TEST(ClothActorInit, DampingAndDragFollowTheStiffnessFrequency) {
  for (const f32 x : {0.0f, 0.1f, 0.5f, 0.9f}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(ClothActor::FractionForFrequency(x, 10.0f), x, 1e-6f);
    EXPECT_NEAR(ClothActor::FractionForFrequency(x, 20.0f), 1.0f - std::sqrt(1.0f - x), 1e-6f);
  }
  EXPECT_EQ(ClothActor::FractionForFrequency(1.0f, 10.0f), 1.0f);
}

TEST(ClothActorFrame, TheFullGraphRunsEveryJobAfterWhatItWaitsFor) {
  GarmentCharacter c;
  SerialFrame f;
  const std::vector<i32> order = f.Run(c.skeleton.skeleton.get(), kStep);
  const i32 n = static_cast<i32>(c.actor().cloths.size());
  ASSERT_EQ(n, 2);
  // Skeleton 0, the mesh's skinning job 1, then W S1 S2 S3 P C B E K0 K1 T R L U.
  ASSERT_EQ(f.JobCount(), static_cast<u32>(14 + n));
  ASSERT_EQ(order.size(), f.JobCount());
  enum { W = 2, S1, S2, S3, P, C, B, E, K0 };
  const i32 T = K0 + n, R = T + 1, L = R + 1, U = L + 1;
  const std::vector<std::pair<i32, std::set<i32>>> waits = {
      {W, {0}},     {S1, {1}},     {S2, {1}},         {S3, {1}},      {P, {1, W}}, {C, {S1, W}},
      {B, {C, P}},  {K0, {B}},     {K0 + 1, {B}},     {E, {K0, K0 + 1}}, {T, {E}},    {R, {S2, T, S3}},
      {L, {S3}},    {U, {R, L}}};
  ASSERT_EQ(n, 2);  // the table above names two chunks
  for (const auto& [job, prerequisites] : waits) {
    SCOPED_TRACE(job);
    EXPECT_EQ(f.Prerequisites(job), prerequisites);
  }
  const std::vector<std::pair<i32, i32>> costs = {{W, 100}, {S1, 100}, {S2, 1}, {S3, 1}, {P, 100}, {C, 100},
                                                  {B, 100}, {K0, 100}, {E, 100}, {T, 100}, {R, 100}, {L, 1}, {U, 0}};
  for (const auto& [job, cost] : costs) EXPECT_EQ(f.At(job).cost, cost) << job;
  std::vector<size_t> at(order.size());
  for (size_t i = 0; i < order.size(); ++i) at[static_cast<size_t>(order[i])] = i;
  for (const auto& [job, prerequisites] : waits)
    for (i32 p : prerequisites) EXPECT_LT(at[static_cast<size_t>(p)], at[static_cast<size_t>(job)]) << job << " after " << p;
  // The step ran from the skinned pose (the creation's teleport survives the control block's
  // words): its statistics and the teleport are done.
  EXPECT_EQ(c.actor().resetPending, 0);
  EXPECT_EQ(c.actor().lastIterationCount, 4u);  // 240 iterations per second
  EXPECT_EQ(c.actor().teleportPending, 0);
  EXPECT_EQ(c.actor().lastDeltaTime, kStep);
}

TEST(ClothActorFrame, EachOffConditionBuildsTheShortGraphWithoutTheKit) {
  struct Case {
    const char* name;
    u32 updateMode;
    u32 suspend;
    bool heavy;
  };
  const Case cases[] = {{"update mode without 32", kSimulateAll & ~kUpdateModeSimulateCloth, 0, false},
                        {"suspended by control word 4", kSimulateAll, 1, false},
                        {"a heavy frame", kSimulateAll, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GarmentCharacter c;
    c.skeleton->updateMode = k.updateMode;
    c.cloth.control[kClothControlSuspend] = k.suspend;
    const std::vector<clothkit::Vec4> before = c.KitParticles(0);
    // A vertex the write-back writes shows whether the particles reached the mesh.
    const u32 written = c.cloth.asset->data.skinningRecords.empty() ? 0 : [&] {
      u32 v;
      std::memcpy(&v, c.cloth.asset->data.skinningRecords.data() + 32, sizeof v);
      return v;
    }();
    for (Vector4& p : c.actor().particlePositions) p = {1e3f, 1e3f, 1e3f, p.w};
    SerialFrame f;
    const std::vector<i32> order = f.Run(c.skeleton.skeleton.get(), kStep, k.heavy);
    ASSERT_EQ(f.JobCount(), 6u);  // skeleton, skinning, S3', R', L', U'
    EXPECT_EQ(f.Prerequisites(2), std::set<i32>{1});
    EXPECT_EQ(f.Prerequisites(3), std::set<i32>{2});
    EXPECT_EQ(f.Prerequisites(4), std::set<i32>{2});
    EXPECT_EQ((f.Prerequisites(5)), (std::set<i32>{3, 4}));
    for (i32 j = 2; j <= 4; ++j) EXPECT_EQ(f.At(j).cost, 1);
    EXPECT_EQ(f.At(5).cost, 0);
    EXPECT_EQ(order.size(), 6u);
    // No kit call: the kit's particles, the statistics and the pending teleport are as built.
    EXPECT_TRUE(SameBits(c.KitParticles(0), before));
    EXPECT_EQ(c.actor().lastIterationCount, 0u);
    EXPECT_EQ(c.actor().teleportPending, 1);
    // The particles were not skinned, and the skinned pose, not theirs, is on the mesh.
    EXPECT_EQ(c.actor().particlePositions[0].x, 1e3f);
    EXPECT_LT(std::fabs(c.actor().outputPositions[written].x), 1e3f);
  }
}

TEST(ClothActorFrame, TheVertexListsLeaveOutTheWrittenBackVertices) {
  // Vertex 3 is written back; 1 and 2 share its triangle; 0 does not follow the simulation.
  ClothMesh m;
  EXPECT_EQ(std::vector<u32>(m.asset->simulatedVertices.begin(), m.asset->simulatedVertices.end()),
            (std::vector<u32>{1, 2}));
  EXPECT_EQ(std::vector<u32>(m.asset->staticVertices.begin(), m.asset->staticVertices.end()), std::vector<u32>{0});
  EXPECT_EQ(m.asset->triangleStarts.size(), 2u);
  // Through the full graph the written vertex keeps the particle's place.
  chartest::TestSkeleton s(ak::TreeRig(4));
  ASSERT_TRUE(m.Create());
  m.mesh->BindToSkeleton(s.skeleton.get());
  SerialFrame f;
  f.Run(s.skeleton.get(), kStep);
  EXPECT_NEAR(m.actor->outputPositions[3].x, m.actor->particlePositions[1].x, 1e-5f);
  EXPECT_NEAR(m.actor->outputPositions[3].y, m.actor->particlePositions[1].y, 1e-5f);
}

TEST(ClothActorFrame, AFadeEntryOf1230060TakesTheMotionConstraintScaleTo1_23) {
  ClothActor a;
  u32 control[kClothControlWords] = {};
  a.control = control;
  control[kClothControlFadeCount] = 1;
  SetFloat(control, kClothControlFadeFirst, 0.0f);
  control[kClothControlFadeFirst + 1] = 1230060;  // 60 frames at 30 per second
  const f32 dt = 1.0f / 30.0f;
  a.RunWind(nullptr, nullptr, dt);
  control[kClothControlFadeCount] = 0;
  f32 last = a.motionConstraintScale;
  for (int frame = 1; frame < 30; ++frame) {
    a.RunWind(nullptr, nullptr, dt);
    EXPECT_GE(a.motionConstraintScale, last);
    last = a.motionConstraintScale;
  }
  EXPECT_LT(a.motionConstraintScale, 1.2f);  // half way, still fading
  EXPECT_EQ(a.fadeActive, 1);
  for (int frame = 30; frame < 80; ++frame) a.RunWind(nullptr, nullptr, dt);
  EXPECT_EQ(a.fadeActive, 0);
  EXPECT_NEAR(a.motionConstraintScale, 1.23f, 0.002f);
  EXPECT_EQ(a.motionConstraintBias, 0.0f);
  // More entries than the block holds are read only up to its last fade word.
  control[kClothControlFadeCount] = 0xFFFFFFFFu;
  a.RunWind(nullptr, nullptr, dt);
  EXPECT_TRUE(std::isfinite(a.motionConstraintScale));
}

TEST(ClothActorFrame, AnInfiniteParticleIsLoggedOnceTheSkinnedPoseIsShownAndTheNextFrameResets) {
  corvanetest::LogCapture log;
  GarmentCharacter c;
  SerialFrame f;
  f.Run(c.skeleton.skeleton.get(), kStep);  // the first frame's teleport
  ASSERT_EQ(c.actor().teleportPending, 0);
  const std::vector<Vector4> skinnedPose(c.actor().outputPositions.begin(), c.actor().outputPositions.end());
  clothkit::Range<clothkit::Vec4> kit = c.actor().cloths[0]->getCurrentParticles();
  kit[5].x = std::numeric_limits<f32>::infinity();
  kit[9].z = std::numeric_limits<f32>::infinity();
  log.Clear();
  f.Run(c.skeleton.skeleton.get(), 0.0f);  // no step: the kit keeps the values
  EXPECT_EQ(log.Count(kClothInvalidResultText, 3), 1u);
  EXPECT_EQ(c.actor().resultValid, 0);
  EXPECT_EQ(c.actor().teleportPending, 1);
  // The values were copied; the mesh shows the skinned pose.
  EXPECT_TRUE(std::isinf(c.actor().particlePositions[c.cloth.asset->pieces[0].particles[5]].x));
  for (size_t v = 0; v < skinnedPose.size(); ++v) ASSERT_TRUE(std::isfinite(c.actor().outputPositions[v].x)) << v;
  log.Clear();
  f.Run(c.skeleton.skeleton.get(), kStep);
  EXPECT_EQ(c.actor().resultValid, 1);
  EXPECT_EQ(log.Count(kClothInvalidResultText, 3), 0u);
  for (const clothkit::Vec4& p : c.KitParticles(0)) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
}

TEST(ClothActorFrame, AStepThatIsNotFiniteOrBeyondOneSecondIsAZeroStepLoggedOnce) {
  corvanetest::LogCapture log;
  GarmentCharacter c;
  SerialFrame f;
  f.Run(c.skeleton.skeleton.get(), kStep);
  const auto count = [&log] {
    size_t n = 0;
    for (const std::string& t : log.Texts(3)) n += t.find("is not finite or beyond 1 s") != std::string::npos;
    return n;
  };
  for (const f32 dt : {std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(), 1.5f, -2.0f}) {
    SCOPED_TRACE(dt);
    const std::vector<clothkit::Vec4> before = c.KitParticles(0);
    f.Run(c.skeleton.skeleton.get(), dt);
    EXPECT_TRUE(SameBits(c.KitParticles(0), before));
    EXPECT_EQ(c.actor().lastDeltaTime, 0.0f);
    EXPECT_EQ(c.actor().lastIterationCount, 1u);
    EXPECT_EQ(c.actor().cloths[0]->getRefusedStepCount(), 0u);
    EXPECT_EQ(c.actor().resultValid, 1);
  }
  EXPECT_EQ(count(), 1u);
  // A step inside the bound moves the free particles again.
  const std::vector<clothkit::Vec4> before = c.KitParticles(0);
  f.Run(c.skeleton.skeleton.get(), kStep);
  EXPECT_FALSE(SameBits(c.KitParticles(0), before));
}

TEST(ClothActorFrame, AMeshGivenAnotherAssetIsNeitherSkinnedNorSimulated) {
  corvanetest::LogCapture log;
  GarmentCharacter c;
  auto other = GarmentAsset({});
  EraseSkinMeshClothAsset(c.cloth.mesh.get());
  c.cloth.mesh->SetClothAsset(other.get());
  SerialFrame f;
  for (int frame = 0; frame < 2; ++frame) {
    f.Run(c.skeleton.skeleton.get(), kStep);
    EXPECT_EQ(f.JobCount(), 1u);  // the skeleton's job alone
  }
  size_t lines = 0;
  for (const std::string& t : log.Texts(3)) lines += t.find("not the one its cloth actor was built from") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(ClothActor::BuildUpdateJobs(*f.group, other.get(), &c.actor(), kSimulateAll, kStep, 0, 0, false), -1);
  // The actor's own data stays alive with it after its asset goes.
  EXPECT_EQ(c.actor().builtData.use_count(), 2);
  c.cloth.asset.reset();
  EXPECT_EQ(c.actor().builtData.use_count(), 1);
}

TEST(ClothActorFrame, DebugViewsAreMadeOnFirstUseAndDrawnByTheFrame) {
  GarmentCharacter c;
  ClothActor& a = c.actor();
  const ClothAsset& asset = *c.cloth.asset;
  DynVboManager& buffers = DynVboManager::Get();
  int engine[4] = {};
  a.SetVertexBuffer(3, &engine[3]);  // no such slot
  a.SetVertexBuffer(1, &engine[1]);
  DynVbo* render = buffers.GetBuffer(a.renderBuffer);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->nativeBuffers[1], &engine[1]);
  EXPECT_EQ(render->nativeBuffers[0], nullptr);
  EXPECT_EQ(render->nativeBuffers[2], nullptr);
  a.SetPhysicsVertexBuffer(asset, &engine[0]);
  a.SetMotionConstraintVertexBuffer(asset, &engine[0]);
  a.SetFabricConstraintVertexBuffer(asset, &engine[0]);
  const DynVboHandle fabric = a.fabricConstraintBuffer;
  a.SetFabricConstraintVertexBuffer(asset, &engine[2]);  // made once
  EXPECT_EQ(a.fabricConstraintBuffer.index, fabric.index);
  DynVbo* physics = buffers.GetBuffer(a.physicsBuffer);
  DynVbo* motion = buffers.GetBuffer(a.motionConstraintBuffer);
  DynVbo* constraints = buffers.GetBuffer(a.fabricConstraintBuffer);
  ASSERT_TRUE(physics && motion && constraints);
  EXPECT_EQ(physics->vertexCount, asset.data.physicsIndices.size());
  EXPECT_EQ(motion->vertexCount, 8u * asset.data.particleCount);
  EXPECT_EQ(constraints->vertexCount, 8u * asset.data.fabric.sets.back().constraintEnd);
  EXPECT_EQ(constraints->nativeBuffers[2], &engine[2]);
  EXPECT_EQ(motion->Copy(2)[6], 1.0f);
  EXPECT_EQ(motion->Copy(2)[7], 1.0f);
  SerialFrame f;
  f.Run(c.skeleton.skeleton.get(), kStep);
  // Constraint 0's box spans its two particles: corner 0 near the first, corner 4 near the second.
  const u32 p0 = asset.data.fabric.constraintIndices[0], p1 = asset.data.fabric.constraintIndices[1];
  const f32* corner0 = constraints->GetWritePointer(0, 0);
  const f32* corner4 = constraints->GetWritePointer(4, 0);
  const f32 half = std::sqrt(0.5f) + 1e-4f;  // the half diagonal of a unit face
  const Vector4 &q0 = a.particlePositions[p0], &q1 = a.particlePositions[p1];
  EXPECT_LE(std::hypot(corner0[0] - q0.x, corner0[1] - q0.y, corner0[2] - q0.z), half);
  EXPECT_LE(std::hypot(corner4[0] - q1.x, corner4[1] - q1.y, corner4[2] - q1.z), half);
  // Every piece hidden: the boxes sit at the origin.
  c.cloth.control[kClothControlShownGroups] = 0;
  f.Run(c.skeleton.skeleton.get(), kStep);
  EXPECT_LE(std::hypot(corner0[0], corner0[1], corner0[2]), half);
}
