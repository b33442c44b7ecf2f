// Cloth actors and dynamic bone sets made and driven only through the exports while the
// scheduler's workers run their frames: a managed-side thread writes the caller's settings,
// control and configuration buffers all the time, the main thread calls the setters, readers,
// saves and releases in the middle of frames (each waits for the frame's jobs), another thread
// calls the exports too (refused, or carried out for the data creators), and every fifth frame
// is heavy. Run under ThreadSanitizer.
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "tests/corvane/jobs/jobs_test_util.h"
#include "tests/corvane/log_capture.h"
#include "tests/corvane/secondary/secondary_exports.h"
#include "tests/support/library_under_test.h"

using namespace smtest;

namespace {

// A skeleton with a dynamic chain under "root", colliders from rigid-body data, and the
// caller's configuration buffers bound to the set.
struct BoneCharacter {
  explicit BoneCharacter(u32 chainBones) {
    const std::vector<u8> blob = akc::BoneSetDataBlob(ChainDesc(chainBones));
    data = CreateBoneSetDataSized(blob.data(), static_cast<u32>(blob.size()));
    slot = CreateBoneSetFromData(data, skeleton.handle, Id("root"));
    EXPECT_EQ(slot, 0u);
    const std::vector<u8> bodyBlob = BodiesBlob();
    bodies = CreateRigidBodyDataSized(bodyBlob.data(), static_cast<u32>(bodyBlob.size()));
    EXPECT_EQ(AddBoneSetRigidBodyData(slot, skeleton.handle, bodies), 0);
    EXPECT_EQ(SetGlobalPhysicalConfigBufferOnBoneSet(slot, skeleton.handle, global.data()), 0);
    records.resize(chainBones + 2);
    for (u32 p = 0; p < records.size(); ++p)
      EXPECT_EQ(SetBonePhysicalConfigBufferOnBoneSet(slot, skeleton.handle, static_cast<i32>(p),
                                                     reinterpret_cast<u8*>(records[p].data())),
                0);
    SetDynamicBonePhysicalMaterialDirty(skeleton.handle, 0, 1);
  }
  ~BoneCharacter() {
    if (bodies != kBad) ReleaseRigidBodyData(bodies);
    if (data != kBad) ReleaseBoneSetData(data);
  }
  bool Finite() const {
    for (f32 v : skeleton.memory.modelTransforms)
      if (!std::isfinite(v)) return false;
    return true;
  }
  ExportSkeleton skeleton;
  u32 data = kBad, slot = kBad, bodies = kBad;
  alignas(16) std::array<u32, 11> global{};
  std::vector<std::array<u32, 4>> records;
};

void StoreF32(void* word, f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  std::atomic_ref<u32>(*static_cast<u32*>(word)).store(bits, std::memory_order_relaxed);
}

}  // namespace

TEST(SecondaryExportsStress, ActorsAndBoneSetsRunThroughFramesWhileBuffersSettersReleasesAndOtherThreadsGoOn) {
  jobstest::Watchdog dog("secondary-motion exports through the scheduler", 280);
  corvanetest::LogCapture log;
  RestartThread();
  testsupport::TempDir dir;
  const std::vector<u8> garment = GarmentBlob();
  // Two actors share one asset; the others have their own.
  const u32 shared = CreateClothAssetSized(garment.data(), 0, 0, 1, static_cast<u32>(garment.size()));
  ASSERT_NE(shared, kBad);
  std::vector<std::unique_ptr<ClothCharacter>> cloth;
  for (int i = 0; i < 6; ++i) cloth.push_back(std::make_unique<ClothCharacter>(i < 2 ? shared : kBad));
  std::vector<std::unique_ptr<BoneCharacter>> bones;
  for (u32 i = 0; i < 6; ++i) bones.push_back(std::make_unique<BoneCharacter>(3 + i));
  std::vector<std::unique_ptr<ExportSkeleton>> crowd;
  for (int i = 0; i < 16; ++i) crowd.push_back(std::make_unique<ExportSkeleton>(4));
  for (auto& c : cloth) ASSERT_NE(c->actor, kBad);

  // The managed side writes the buffers of the characters that live to the end: cloth 0 to 2
  // and bone sets 0 to 2 (the others are released on the way).
  std::atomic<bool> stop{false};
  std::vector<ClothCharacter*> writtenCloth = {cloth[0].get(), cloth[1].get(), cloth[2].get()};
  std::vector<BoneCharacter*> writtenBones = {bones[0].get(), bones[1].get(), bones[2].get()};
  std::thread managed([&] {
    u32 n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const f32 t = 0.01f * static_cast<f32>(n % 50);
      for (ClothCharacter* c : writtenCloth) {
        StoreF32(&c->settings[22], 0.05f + t);  // damping
        StoreF32(&c->control[10], t);           // wind direction x
        StoreF32(&c->control[9], 1.0f);         // wind scale
      }
      for (BoneCharacter* b : writtenBones) {
        StoreF32(&b->global[2], 0.1f + t);  // damping
        for (auto& r : b->records) StoreF32(&r[2], t);  // bend stiffness
      }
      ++n;
      std::this_thread::yield();
    }
  });
  // Another thread calls the exports while the frames run: refused, except the data creators.
  std::atomic<u32> madeOffMain{0};
  std::vector<u32> offMainAssets;
  std::thread other([&] {
    const u32 skeleton = bones[0]->skeleton.handle;
    const u32 actor = cloth[0]->actor;
    while (!stop.load(std::memory_order_relaxed)) {
      EXPECT_EQ(SetEnableDBBend(skeleton, 0, 0), -1);
      EXPECT_EQ(RemoveBoneSet(0, skeleton), -1);
      EXPECT_EQ(ReleaseClothActor(actor), -1);
      EXPECT_EQ(GetClothActorCollisionSpheresNum(actor), -1);
      EXPECT_EQ(SaveBoneSetConfigToFile(skeleton, 0, dir.File("off.bin").c_str()), -1);
      SetDynamicBonePhysicalMaterialDirty(skeleton, 0, 0);
      if (offMainAssets.size() < 4) {
        const u32 a = CreateClothAssetSized(garment.data(), 0, 0, 1, static_cast<u32>(garment.size()));
        EXPECT_NE(a, kBad);
        offMainAssets.push_back(a);
        madeOffMain.fetch_add(1, std::memory_order_relaxed);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  f32 spheres[64 * 4];
  for (int frame = 0; frame < 40; ++frame) {
    const bool heavy = frame % 5 == 4;
    for (auto& c : cloth) EnqueueSkeletonUpdate(c->skeleton.handle, 1.0f / 60.0f);
    for (auto& b : bones) EnqueueSkeletonUpdate(b->skeleton.handle, 1.0f / 60.0f);
    if (heavy)
      for (auto& s : crowd) EnqueueSkeletonUpdate(s->handle, 1.0f / 60.0f);
    PostUpdateAnimationSystem(0);
    // In the middle of the frame: every call below waits for the jobs it would disturb.
    for (auto& c : cloth) {
      if (c->actor == kBad) continue;
      if (frame % 3 == 0) {
        EXPECT_EQ(SetMaterialDirty(c->actor), 0);
      }
      const i32 n = GetClothActorCollisionSpheresNum(c->actor);
      ASSERT_EQ(n, 4);
      ASSERT_EQ(GetClothActorCollisionSpheres(c->actor, spheres), 0);
      for (int k = 0; k < 4 * n; ++k) ASSERT_TRUE(std::isfinite(spheres[k])) << "frame " << frame;
      EXPECT_EQ(EnqueueUploadClothVb(c->actor), 0);
    }
    for (auto& b : bones) {
      const u32 s = b->skeleton.handle;
      if (GetBoneSetNum(s) == 0 || GetBoneSetInfo(s, 0, reinterpret_cast<u8*>(spheres)) != 0) continue;
      EXPECT_EQ(SetEnableDBCollision(s, 0, static_cast<u8>(frame % 2)), 0);
      SetDynamicBonePhysicalMaterialDirty(s, 0, static_cast<u8>(frame % 4 != 3));
      const i32 n = GetBoneSetColliderSphereNum(s, 0);
      ASSERT_EQ(n, 3);
      ASSERT_EQ(GetBoneSetColliderSpheres(s, 0, spheres), 0);
      for (int k = 0; k < 8 * n; ++k) ASSERT_TRUE(std::isfinite(spheres[k])) << "frame " << frame;
      if (frame % 10 == 5) {
        EXPECT_EQ(SetGlobalPhysicalConfigBufferOnBoneSet(0, s, b->global.data()), 0);
      }
    }
    if (frame == 8) {
      EXPECT_EQ(SaveBoneSetConfigToFile(bones[1]->skeleton.handle, 0, dir.File("b.bin").c_str()), 0);
    }
    if (frame == 9) {
      EXPECT_EQ(SaveClothConfigToFile(shared, dir.File("c.bin").c_str()), 0);
    }
    // Releases in the middle of frames: an actor, a cloth mesh whose actor stays, a bone set,
    // a bone set's data, a skeleton with its set.
    if (frame == 12) {
      EXPECT_EQ(ReleaseClothActor(cloth[3]->actor), 0);
      cloth[3]->actor = kBad;
    }
    if (frame == 16) {
      EXPECT_EQ(ReleaseSkinMesh(cloth[4]->mesh), 0);
      cloth[4]->mesh = kBad;
    }
    if (frame == 20) {
      EXPECT_EQ(RemoveBoneSet(0, bones[3]->skeleton.handle), 0);
    }
    if (frame == 24) {
      EXPECT_EQ(ReleaseBoneSetData(bones[4]->data), 0);
      bones[4]->data = kBad;
    }
    if (frame == 28) {
      EXPECT_EQ(ReleaseClothAsset(cloth[5]->ownAsset), 0);
      cloth[5]->ownAsset = kBad;
    }
    if (frame == 32) bones.erase(bones.begin() + 5);
    WaitAllWorkerUpdated();
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(bones[i]->Finite()) << "frame " << frame;
    FinishWriteCompositeMatrixBuffer();
  }
  // The actors stepped on the kit: each line reports the frame's step and its iterations.
  log.Clear();
  EXPECT_EQ(DumpClothPerfData(), 0);
  size_t actors = 0, stepped = 0;
  for (const std::string& line : log.Texts()) {
    if (line.rfind("ClothActor: ", 0) != 0) continue;  // the other thread's refusals
    ++actors;
    stepped += line.find("LastTimeStep: 0.016667") != std::string::npos;
  }
  EXPECT_EQ(actors, cloth.size() - 1);  // one actor was released
  EXPECT_GE(stepped, 3u);
  stop.store(true, std::memory_order_relaxed);
  managed.join();
  other.join();
  EXPECT_GT(madeOffMain.load(), 0u);
  for (u32 a : offMainAssets) EXPECT_EQ(ReleaseClothAsset(a), 0);
  cloth.clear();
  bones.clear();
  EXPECT_EQ(ReleaseClothAsset(shared), 0);
}
