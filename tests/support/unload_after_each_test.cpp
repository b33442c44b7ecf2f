// Every test of this binary starts from an unloaded runtime, as in a process of its own: after
// each test the library's unload (the clean-up list) frees the registry and whatever the test
// registered or made, and the next test's start-up builds them again.
#include <gtest/gtest.h>

#include "common/base/teardown.h"

namespace {

class UnloadAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { base::RunTeardown(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new UnloadAfterEachTest);
  return true;
}();

}  // namespace
