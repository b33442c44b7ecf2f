// The runtime's registry and its platform's callback table are freed by the library's
// unload (the clean-up list), and the runtime starts again afterwards.
#include <gtest/gtest.h>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/teardown.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "tests/corvane/kinet/kinet_test_util.h"

namespace {

// The byte count is read before the runtime starts, so both later equality checks demand that a
// teardown returns every allocated byte.
TEST(RuntimeTeardown, TheLibraryUnloadFreesTheRegistryAndStartsAfresh) {
  const i64 before = KNP::Memory::totalAllocatedBytes();
  kinettest::startRuntime();
  EXPECT_GT(KNP::Memory::totalAllocatedBytes(), before);
  EXPECT_TRUE(KNP::Memory::isInitialised());
  EXPECT_GT(KR::getTaskTableSize(), 0u);
  // The address of a local serves as a key, with no network definition built; the entry gives the
  // cache something the teardown must drop, down to zero buckets.
  const auto* someDefinition = reinterpret_cast<const KR::NetworkDef*>(&before);
  ASSERT_TRUE(KR::NetworkMemoryCache::instance().insert(someDefinition, KR::AttribMemoryRequirements{}));
  base::RunTeardown();
  EXPECT_EQ(KR::Manager::getInstancePtr(), nullptr);
  EXPECT_EQ(KR::getTaskTableSize(), 0u);
  EXPECT_EQ(KR::NetworkMemoryCache::instance().bucketCount(), 0u);
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before);
  EXPECT_FALSE(KNP::Memory::isInitialised());
  KR::Manager& again = kinettest::startRuntime();
  EXPECT_GT(again.getNumSemantics(), 0u);
  // A second teardown must reach the same byte count, which needs the restart to have registered
  // its clean-up again.
  base::RunTeardown();
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before);
}

}  // namespace
