// The scheduler's exports as the managed side calls them.
#include <gtest/gtest.h>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"

namespace {

using U32Fn = u32 (*)();
using VoidFn = void (*)();

// Loaded once for the process: its singletons live until the image is unloaded at exit.
testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

class SchedulerExports : public ::testing::Test {
 protected:
  testsupport::LibraryUnderTest& lib = Library();
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
};

TEST_F(SchedulerExports, FailureValuesForBadInput) {
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto setMode = Fn<u32 (*)(u32)>("SetJobExecMode");
  EXPECT_EQ(setMode(2), 0xFFFFFFFFu);
  EXPECT_EQ(setMode(1), 0u);
  EXPECT_EQ(setMode(0), 0u);
  EXPECT_EQ(Fn<u32 (*)(u32, f32)>("EnqueueSkeletonUpdate")(0xFFFFFFFFu, 0.1f), 0xFFFFFFFFu);
  EXPECT_EQ(Fn<u32 (*)(u32, f32)>("UpdateSkeletonNow")(0x00050000u, 0.1f), 0xFFFFFFFFu);
  EXPECT_EQ(Fn<u32 (*)(i32, f32)>("EnqueueNetworkUpdate")(1, 0.1f), 0xFFFFFFFFu);
  // Every take succeeds across the 2^31 and 2^32 wraps of the group queue.
  EXPECT_EQ(Fn<U32Fn>("TestWSQOverflow")(), 0u);
}

TEST_F(SchedulerExports, FramesBeforeAndAfterRestartThread) {
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto post = Fn<void (*)(u8)>("PostUpdateAnimationSystem");
  auto wait = Fn<VoidFn>("WaitAllWorkerUpdated");
  auto finish = Fn<VoidFn>("FinishWriteCompositeMatrixBuffer");
  auto restart = Fn<VoidFn>("RestartThread");
  auto setMode = Fn<u32 (*)(u32)>("SetJobExecMode");
  post(0);  // nothing runs yet; the wait returns at once
  wait();
  restart();
  restart();
  for (u32 mode : {0u, 1u}) {
    EXPECT_EQ(setMode(mode), 0u);
    for (int frame = 0; frame < 50; ++frame) {
      post(frame % 2);
      wait();
      finish();
    }
  }
}

}  // namespace
