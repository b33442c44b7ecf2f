// Cloth meshes through the scheduler's workers: every frame each character's skeleton job, its
// cloth mesh's job and its cloth actor's job run in order on the workers, while characters are
// released and made again between frames. Run under ThreadSanitizer.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/scheduler/update_scheduler.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/character/cloth_test_util.h"
#include "tests/corvane/jobs/jobs_test_util.h"

using namespace corvane;
namespace ak = assetkit::character;

extern "C" void FinishWriteCompositeMatrixBuffer();

namespace {

struct ClothCharacter {
  ClothCharacter() : skeleton(ak::TreeRig(4)) {
    EXPECT_TRUE(cloth.Create());
    cloth.mesh->BindToSkeleton(skeleton.skeleton.get());
    bone = skeleton->FindBoneByNameId(chartest::Intern("rig_2"));
  }
  void Queue(f32 y) {
    skeleton->localTransforms[bone] = {{0.0f, y, 0.0f, 0.0f}, Quat::Identity()};
    cloth.renderer->BeginFrame();
    GetUpdateScheduler().EnqueueSkeleton(skeleton.skeleton.get(), 0.016f);
  }
  // Vertex 2 follows skin bone 1 to (0, 1 + y, 0); vertex 3 sits on particle 1.
  bool Check(f32 y) const {
    const f32* v2 = cloth.Vertex(2);
    const f32* v3 = cloth.Vertex(3);
    return v2 && v3 && std::abs(v2[1] - (1.0f + y)) < 1e-4f && std::abs(v3[0] - 1.0f) < 1e-5f &&
           std::abs(v3[1]) < 1e-5f;
  }
  chartest::TestSkeleton skeleton;
  clothtest::ClothMesh cloth;
  i32 bone = -1;
};

}  // namespace

TEST(ClothStress, ClothCharactersThroughTheWorkersReleasedBetweenFrames) {
  jobstest::Watchdog dog("cloth characters through the scheduler", 240);
  UpdateScheduler& scheduler = GetUpdateScheduler();
  scheduler.RestartThread();
  std::mt19937 rng(11);
  std::vector<std::unique_ptr<ClothCharacter>> characters;
  for (int i = 0; i < 8; ++i) characters.push_back(std::make_unique<ClothCharacter>());
  for (int frame = 0; frame < 100; ++frame) {
    const f32 y = 0.1f * static_cast<f32>(frame % 10);
    for (auto& c : characters) c->Queue(y);
    scheduler.PostUpdate(0);
    scheduler.WaitAll();
    for (auto& c : characters) ASSERT_TRUE(c->Check(y)) << "frame " << frame;
    FinishWriteCompositeMatrixBuffer();
    const size_t gone = rng() % characters.size();
    characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(gone));
    characters.push_back(std::make_unique<ClothCharacter>());
  }
  characters.clear();
}

TEST(ClothStress, AHeavyFrameSkinsAndUploadsWithoutTheParticles) {
  jobstest::Watchdog dog("a heavy frame of cloth", 120);
  UpdateScheduler& scheduler = GetUpdateScheduler();
  scheduler.RestartThread();
  ClothCharacter cloth;
  std::vector<std::unique_ptr<chartest::TestSkeleton>> crowd;
  for (int i = 0; i < 20; ++i) crowd.push_back(std::make_unique<chartest::TestSkeleton>(ak::TreeRig(4)));
  for (const bool heavy : {true, false}) {
    SCOPED_TRACE(heavy ? "21 skeletons queued" : "one skeleton queued");
    cloth.cloth.actor->particlePositions[1] = {9, 9, 9, 1};
    cloth.Queue(0.5f);
    if (heavy)
      for (auto& s : crowd) scheduler.EnqueueSkeleton(s->skeleton.get(), 0.016f);
    scheduler.PostUpdate(0);
    scheduler.WaitAll();
    const f32* v3 = cloth.cloth.Vertex(3);
    ASSERT_NE(v3, nullptr);
    if (heavy) {
      EXPECT_EQ(cloth.cloth.actor->particlePositions[1].x, 9.0f);  // not skinned
      EXPECT_NE(v3[0], 9.0f);                                       // nor written back
    } else {
      EXPECT_TRUE(cloth.Check(0.5f));
    }
  }
}

namespace {

// A character whose garment steps on the cloth kit: two pieces, so two step jobs a frame, and
// capsules on its root bone.
struct GarmentCharacter {
  GarmentCharacter() : skeleton(ak::TreeRig(4)), cloth(clothtest::GarmentAsset(Options()), {"root"}) {
    EXPECT_TRUE(cloth.Create());
    cloth.mesh->BindToSkeleton(skeleton.skeleton.get());
  }
  static clothtest::GarmentOptions Options() {
    clothtest::GarmentOptions o;
    o.bodies = {clothtest::Capsule(), clothtest::Capsule()};
    return o;
  }
  void Queue() {
    cloth.renderer->BeginFrame();
    GetUpdateScheduler().EnqueueSkeleton(skeleton.skeleton.get(), 1.0f / 60.0f);
  }
  bool Finite() const {
    for (const Vector4& p : cloth.actor->particlePositions)
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
  }
  chartest::TestSkeleton skeleton;
  clothtest::ClothMesh cloth;
};

}  // namespace

TEST(ClothStress, KitActorsThroughTheWorkersWithHeavyFramesSettersAndAMeshReleasedMidFrame) {
  jobstest::Watchdog dog("cloth kit actors through the scheduler", 240);
  UpdateScheduler& scheduler = GetUpdateScheduler();
  scheduler.RestartThread();
  std::vector<std::unique_ptr<GarmentCharacter>> characters;
  for (int i = 0; i < 10; ++i) characters.push_back(std::make_unique<GarmentCharacter>());
  std::vector<std::unique_ptr<chartest::TestSkeleton>> crowd;
  for (int i = 0; i < 12; ++i) crowd.push_back(std::make_unique<chartest::TestSkeleton>(ak::TreeRig(4)));
  // The managed side writes the wind words and the settings buffers while frames run.
  std::atomic<bool> stop{false};
  // The writer touches the last five characters, which live to the end; the first five are
  // released one by one.
  std::vector<GarmentCharacter*> written;
  for (size_t i = 5; i < characters.size(); ++i) written.push_back(characters[i].get());
  std::thread managed([&stop, written] {
    u32 n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      for (GarmentCharacter* c : written) {
        const f32 wind = 0.01f * static_cast<f32>(n % 100);
        u32 bits;
        std::memcpy(&bits, &wind, sizeof bits);
        std::atomic_ref<u32>(c->cloth.control[kClothControlWindDirection]).store(bits, std::memory_order_relaxed);
        std::atomic_ref<f32>(c->cloth.settings[22]).store(0.1f, std::memory_order_relaxed);  // damping
      }
      ++n;
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 60; ++frame) {
    const bool heavy = frame % 5 == 4;
    for (auto& c : characters) {
      if (frame % 7 == 0) c->cloth.actor->SetMaterialDirty();
      c->Queue();
    }
    if (heavy)
      for (auto& s : crowd) scheduler.EnqueueSkeleton(s->skeleton.get(), 1.0f / 60.0f);
    scheduler.PostUpdate(0);
    if (frame % 3 == 1 && characters.size() > 5) {
      // Released while the frame runs: the release waits for the workers, as every release does.
      UpdateScheduler::SyncWithWorkers();
      characters.erase(characters.begin());
    }
    scheduler.WaitAll();
    for (auto& c : characters) ASSERT_TRUE(c->Finite()) << "frame " << frame;
    FinishWriteCompositeMatrixBuffer();
  }
  stop.store(true, std::memory_order_relaxed);
  managed.join();
  characters.clear();
}
