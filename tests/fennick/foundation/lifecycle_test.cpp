#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "fennick/foundation/lifecycle/lifecycleable.h"
#include "fennick/foundation/tools/observermanager.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

class Recorder : public ORSKLifeCycleAble {
 public:
  std::vector<std::string> calls;
  void OnResume() override { calls.push_back("resume"); }
  void OnPause() override { calls.push_back("pause"); }
  void OnCreate() override { calls.push_back("create"); }
  void OnStart() override { calls.push_back("start"); }
  void OnStop() override { calls.push_back("stop"); }
};

class Defaults : public ORSKLifeCycleAble {
 public:
  void OnResume() override {}
  void OnPause() override {}
};

class FennickLifecycle : public FennickTest {};

TEST_F(FennickLifecycle, ChangeNamesTable) {
  Recorder r;
  const std::pair<const char*, const char*> cases[] = {
      {"onCreate", "create"}, {"onResume", "resume"}, {"onPause", "pause"},
      {"onStart", "start"},   {"onStop", "stop"},     {"onresume", nullptr},
      {"onStop ", nullptr},   {"", nullptr},
  };
  for (const auto& [event, call] : cases) {
    r.calls.clear();
    r.Change(event);
    if (call) {
      ASSERT_EQ(r.calls.size(), 1u) << event;
      EXPECT_EQ(r.calls[0], call);
    } else {
      EXPECT_TRUE(r.calls.empty()) << event;
    }
  }
  EXPECT_TRUE(LogContains("onresume have not define yet"));
  EXPECT_TRUE(LogContains("tag must not be empty"));
}

TEST_F(FennickLifecycle, DefaultHandlersPrintTheirLines) {
  Defaults d;
  testing::internal::CaptureStdout();
  d.Change("onCreate");
  d.Change("onStart");
  d.Change("onStop");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "not implement onStart\nnot implement onStart\nnot implement onStop\n");
}

TEST_F(FennickLifecycle, ObjectsEnterAndLeaveTheSet) {
  size_t before = ORSKObserverManager::Count();
  {
    Recorder a;
    EXPECT_TRUE(ORSKObserverManager::Contains(&a));
    EXPECT_EQ(ORSKObserverManager::Count(), before + 1);
    ORSKObserverManager::AddObserver(&a);  // the same address again
    EXPECT_EQ(ORSKObserverManager::Count(), before + 1);
    EXPECT_TRUE(LogContains("already in set, no need insert again"));
  }
  EXPECT_EQ(ORSKObserverManager::Count(), before);
  Recorder b;
  ORSKObserverManager::RemoveObserver(&b);
  ORSKObserverManager::RemoveObserver(nullptr);
  EXPECT_EQ(CountMessages("not found, ignore this operate"), 1u);
  // b's destructor finds nothing to remove and logs the line again.
}

}  // namespace
