// Bundles the fuzz target found to make a query follow a pointer that was never set: each is
// loaded, instanced, updated for a frame and queried as the exports query it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "export/src/kinet_manager.h"
#include "export/src/network.h"
#include "kinet/krRegistry.h"
#include "tests/corvane/manager/unbuilt_output_bundle.h"

namespace managertest {
namespace {

TEST(FoundBundles, ARootOutputNoTaskBuiltGivesNoWorldTransforms) {
  ASSERT_TRUE(KR::initialiseRuntime());
  ASSERT_NE(corvane::KinetManager::Create(), nullptr);
  corvane::KinetManager& m = *corvane::KinetManager::Instance();
  const u8* input = kUnbuiltOutputBundle;
  const size_t size = sizeof kUnbuiltOutputBundle;
  // The copy sits where the fuzz target put it: 16-byte aligned plus the first byte modulo 16.
  std::unique_ptr<u8[]> storage(new u8[size + 32]);
  u8* at = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15)) + input[0] % 16;
  std::memcpy(at, input + 1, size - 1);
  const u32 def = m.CreateNetworkDefFromKNB("Found", at, static_cast<u32>(size - 1));
  ASSERT_NE(def, 0u);
  const i32 pending = m.PrepareCreateNetwork(def);
  ASSERT_LT(pending, 0);
  const i32 id = m.CreateNetwork("Found", 0, pending);
  ASSERT_GT(id, 0);
  corvane::KinetNetwork* n = m.GetNetwork(id);
  ASSERT_NE(n, nullptr);
  n->Update(1.0f / 30, 0xFFFFFFFFu, nullptr);
  EXPECT_EQ(n->CurrentTransformBuffer(), nullptr) << "the root's output was never built";
  const u32 bones = m.GetBoneSize(id);
  ASSERT_NE(bones, corvane::KinetManager::kFailed);
  ASSERT_LE(bones, 200u);
  std::unique_ptr<f32[]> pose(new f32[static_cast<size_t>(bones) * 8 + 8]);
  EXPECT_EQ(m.GetWorldTransforms(id, pose.get(), bones * 32), corvane::KinetManager::kFailed);
  EXPECT_EQ(m.QueryRigTransformBuffer(id, pose.get(), static_cast<i32>(bones)), corvane::KinetManager::kFailed);
  m.ReleaseNetwork(id);
  corvane::KinetManager::Destroy();
}

}  // namespace
}  // namespace managertest
