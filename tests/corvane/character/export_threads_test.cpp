// The character exports called from other threads while the main thread runs frames over its
// skeletons. The skeleton family is refused off the main thread (its failure value and one
// log line), so the frame build never sees a skeleton made, queued or freed under it; bone
// names are added under the database's lock and carried out. Run under ThreadSanitizer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/jobs/jobs_test_util.h"

extern "C" {
u32 CreateSkeletonWithoutNetwork(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);
i32 ReleaseSkeleton(u32);
i32 SetFrameBoneOffsetBuffer(u32, const f32*, const u32*, u32);
u32 CreateSkeletonAttach(u32, u32, i32, const i32*, i32, const f32*, i32);
u32 EnqueueSkeletonUpdate(u32, f32);
u32 UpdateSkeletonNow(u32, f32);
i32 GetBoneIdByName(u32, const char*);
i32 GetBoneNameById(u32, i32, char*);
i32 GetBoneNameStringId(const char*);
i32 ClearBoneNameDataBase();
void PostUpdateAnimationSystem(u8);
void WaitAllWorkerUpdated();
void FinishWriteCompositeMatrixBuffer();
void RestartThread();
}

namespace {

namespace ak = assetkit::character;

u32 Create(ak::SkeletonMemory& m) {
  return CreateSkeletonWithoutNetwork(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(),
                                      m.avatarType, m.localTransforms.data(), m.localScales.data(),
                                      m.engineTransforms.data(), m.modelTransforms.data(), m.standardBoneIndices.data(),
                                      m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
}

// Skeletons the main thread owns and updates every frame.
struct Crowd {
  explicit Crowd(int n) {
    for (int i = 0; i < n; ++i) {
      memories.push_back(ak::MakeSkeletonMemory(ak::TreeRig(24, "crowd_"), 2, chartest::Intern));
    }
    for (auto& m : memories) handles.push_back(Create(m));
  }
  ~Crowd() {
    for (u32 h : handles) ReleaseSkeleton(h);
  }
  void Frame() {
    for (u32 h : handles) EnqueueSkeletonUpdate(h, 0.016f);
    PostUpdateAnimationSystem(0);
    WaitAllWorkerUpdated();
  }
  std::vector<ak::SkeletonMemory> memories;
  std::vector<u32> handles;
};

class ExportThreads : public ::testing::TestWithParam<int> {
 protected:
  corvanetest::LogCapture log;
};

TEST_P(ExportThreads, SkeletonFamilyIsRefusedOffTheMainThreadWhileFramesRun) {
  jobstest::Watchdog dog("skeleton exports from other threads", 240);
  RestartThread();
  Crowd crowd(6);
  for (u32 h : crowd.handles) ASSERT_NE(h, 0xFFFFFFFFu);
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0}, calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < GetParam(); ++t) {
    threads.emplace_back([&, t] {
      ak::SkeletonMemory own = ak::MakeSkeletonMemory(ak::TreeRig(8, "crowd_"), 2, chartest::Intern);
      const f32 offset[12] = {0, 0, 0, 0, 0, 0, 0.1f, 0, 1, 1, 1, 1};
      const u32 bone[1] = {2};
      for (int i = 0; !done.load() || i < 8; ++i) {
        const u32 target = crowd.handles[static_cast<size_t>(i + t) % crowd.handles.size()];
        accepted += Create(own) != 0xFFFFFFFFu;
        accepted += EnqueueSkeletonUpdate(target, 0.016f) != 0xFFFFFFFFu;
        accepted += UpdateSkeletonNow(target, 0.016f) != 0xFFFFFFFFu;
        accepted += SetFrameBoneOffsetBuffer(target, offset, bone, 1) != -1;
        accepted += CreateSkeletonAttach(target, crowd.handles[0], 0, nullptr, 0, nullptr, 0) != 0xFFFFFFFFu;
        accepted += ReleaseSkeleton(target) != -1;
        calls += 6;
      }
    });
  }
  for (int frame = 0; frame < 60; ++frame) crowd.Frame();
  done = true;
  for (auto& th : threads) th.join();
  crowd.Frame();
  FinishWriteCompositeMatrixBuffer();  // the end of the frame flushes the queued refusals
  EXPECT_EQ(accepted.load(), 0) << "of " << calls.load();
  // Every main-thread skeleton is still there and still updates.
  for (u32 h : crowd.handles) EXPECT_EQ(EnqueueSkeletonUpdate(h, 0.016f), 0u);
  // One line per refused call, through the general error log; the bounded queue of off-thread
  // texts keeps the newest of them.
  const std::vector<std::string> texts = log.Texts(2);
  ASSERT_FALSE(texts.empty());
  for (const std::string& t : texts) {
    const bool refusal = t.find("can onlybe called in mainthread") != std::string::npos;
    EXPECT_TRUE(refusal || t.find("dropped") != std::string::npos) << t;
  }
}

TEST_P(ExportThreads, BoneNamesAreAddedUnderTheLockFromAnyThread) {
  jobstest::Watchdog dog("bone names from other threads", 240);
  RestartThread();
  Crowd crowd(4);
  const int n = GetParam();
  constexpr int kNames = 300;
  std::vector<std::vector<i32>> ids(static_cast<size_t>(n), std::vector<i32>(kNames, -1));
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      // Every thread adds the same names in its own order, so each is raced for.
      for (int round = 0; !done.load() || round < 2; ++round)
        for (int k = 0; k < kNames; ++k) {
          const int name = (k * 7 + t * 13) % kNames;
          ids[static_cast<size_t>(t)][static_cast<size_t>(name)] =
              GetBoneNameStringId(("shared_" + std::to_string(name)).c_str());
        }
    });
  }
  char buffer[300];
  for (int frame = 0; frame < 40; ++frame) {
    crowd.Frame();
    // The main thread reads names while others add.
    ASSERT_GT(GetBoneNameById(crowd.handles[0], 1, buffer), 0);
    ASSERT_EQ(GetBoneIdByName(crowd.handles[0], buffer), 1);
  }
  done = true;
  for (auto& th : threads) th.join();
  for (int k = 0; k < kNames; ++k) {
    const i32 id = GetBoneNameStringId(("shared_" + std::to_string(k)).c_str());
    ASSERT_GE(id, 0);
    for (int t = 0; t < n; ++t) ASSERT_EQ(ids[static_cast<size_t>(t)][static_cast<size_t>(k)], id) << t << " " << k;
  }
  EXPECT_TRUE(log.Lines().empty());  // carried out without a message
}

INSTANTIATE_TEST_SUITE_P(Threads, ExportThreads, ::testing::Values(4, 16));

}  // namespace
