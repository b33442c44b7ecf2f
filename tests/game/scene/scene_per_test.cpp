// Every scene test starts without a scene, as in a process of its own: after each test the
// scene a test loaded is destroyed through the library's export and nox stops recording.
#include <gtest/gtest.h>

#include "platform/nox/nox.h"
#include "tests/game/scene/scene_api.h"

namespace {

class DestroySceneAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    DestroyNativeSceneMgr();
    NoxStandInRecordCalls(0);
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DestroySceneAfterEachTest);
  return true;
}();

}  // namespace
