// The clean-up list: newest step first, steps registered while the list runs run in the same
// pass, a full list refuses, and after a run the list starts empty again.
#include "common/base/teardown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string gOrder;

void StepA() { gOrder += 'a'; }
void StepB() { gOrder += 'b'; }
void StepC() { gOrder += 'c'; }
// Frees something whose clean-up makes another singleton, which registers in turn.
void StepMakesAnother() {
  gOrder += 'm';
  EXPECT_TRUE(base::TeardownRunning());
  base::AtTeardown(&StepC);
}

TEST(Teardown, StepsRunNewestFirstAndOnce) {
  gOrder.clear();
  EXPECT_FALSE(base::AtTeardown(nullptr));
  ASSERT_TRUE(base::AtTeardown(&StepA));
  ASSERT_TRUE(base::AtTeardown(&StepMakesAnother));
  ASSERT_TRUE(base::AtTeardown(&StepB));
  EXPECT_EQ(base::TeardownStepCount(), 3u);
  EXPECT_FALSE(base::TeardownRunning());
  base::RunTeardown();
  EXPECT_EQ(gOrder, "bmca");
  EXPECT_EQ(base::TeardownStepCount(), 0u);
  EXPECT_FALSE(base::TeardownRunning());
  base::RunTeardown();
  EXPECT_EQ(gOrder, "bmca");
  // Registered again after the run: a singleton made anew.
  base::AtTeardown(&StepA);
  base::RunTeardown();
  EXPECT_EQ(gOrder, "bmcaa");
}

TEST(Teardown, AFullListRefusesAndKeepsWhatItHas) {
  gOrder.clear();
  for (size_t i = 0; i < base::kMaxTeardownSteps; ++i) ASSERT_TRUE(base::AtTeardown(&StepA));
  EXPECT_FALSE(base::AtTeardown(&StepB));
  base::RunTeardown();
  EXPECT_EQ(gOrder, std::string(base::kMaxTeardownSteps, 'a'));
}

}  // namespace
