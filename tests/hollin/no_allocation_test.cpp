// The per-frame step allocates nothing: neither through the library's allocator nor from the
// C++ heap. This file replaces the global operator new to count (tests/support/counting_new.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "strands/mem_allocator.h"
#include "strands/step.h"
#include "tests/hollin/test_bodies.h"
#include "tests/support/counting_new.h"

namespace hollin::test {
namespace {

TEST(NoAllocation, StepWithEveryPhase) {
  Env e = NewEnv();
  const float g[4] = {0, -9.81f, 0, 0}, scale[4] = {1, 1, 1, 0};
  SetParameters(e.get(), g, scale, 2, 0.5f, 0.3f, 3, 6.2831855f);
  const float sphere[4] = {0.3f, -0.3f, 0, 0.1f}, capsule[7] = {0, -0.5f, -0.2f, 0, 0, 0.4f, 0.05f};
  const float box[10] = {0.5f, -0.6f, 0, 0, 0, 0, 1, 0.1f, 0.1f, 0.1f};
  SetSpheres(e.get(), sphere, 1);
  SetCapsules(e.get(), capsule, 1);
  SetObbs(e.get(), box, 1);
  const u32 options = kOptionAttachments | kOptionLinks | kOptionLongRange | kOptionTargetPositions |
                      kOptionCollisions | kOptionOrientations | kOptionRestRotations | kOptionTargetOrientations |
                      kOptionShapeMatching | kOptionContacts | kOptionSwept;
  std::vector<V3> p;
  for (int i = 0; i < 37; ++i) p.push_back({0.05f * i, 0.01f * (i % 3), 0.02f * (i % 5)});
  Body b = BodyAt(p, options, 37, 1);
  for (u16 i = 0; i + 1 < 37; ++i) AddLink(b.get(), i, u16(i + 1));
  AddAttachment(b.get(), 0);
  InitializeEnd(b.get());
  BrindleEnvironment* list[2] = {e.get(), e.get()};
  const BrindleStep step = MakeStep(1.0f / 60, list, 2);
  SimulateStep(b.get(), step);  // the first step expands what is still uniform
  const u64 before = AllocationCount();
  const u64 newsBefore = testsupport::newCalls();
  for (int s = 0; s < 100; ++s) SimulateStep(b.get(), step);
  EXPECT_EQ(AllocationCount(), before);
  EXPECT_EQ(testsupport::newCalls(), newsBefore);
  EXPECT_TRUE(std::isfinite(GetPos(b.get(), 36).y));
}

}  // namespace
}  // namespace hollin::test
