#include <gtest/gtest.h>

#include <string>

#include "platform/loginsdk/controls/fake_sdks.h"
#include "tests/support/library_under_test.h"

namespace {

using ProbeFn = int32_t (*)(const char*, char*, int32_t);

struct Probe {
  testsupport::LibraryUnderTest lib{PROBE_LIBRARY_PATH};
  ProbeFn serial = lib.Get<ProbeFn>("ProbeSerialNumber");
  std::string Run(const std::string& path, int32_t& loadedBefore) {
    char out[64] = {};
    loadedBefore = serial(path.c_str(), out, sizeof(out));
    return out;
  }
};

// The test loads the fake first; the other module then meets that same instance, script and
// record included.
TEST(FakeSdkInstance, AModuleLoadingTheSamePathSharesTheTestsInstance) {
  loginsdk::PyxoFake fake;
  ASSERT_TRUE(fake.Load(PYXO_LIBRARY_PATH)) << fake.error();
  fake.Reset();
  fake.SetSerialNumber("SHARED-1");
  Probe probe;
  ASSERT_TRUE(probe.lib.loaded()) << probe.lib.error();
  ASSERT_NE(probe.serial, nullptr);
  int32_t loadedBefore = -2;
  EXPECT_EQ(probe.Run(PYXO_LIBRARY_PATH, loadedBefore), "SHARED-1");
  EXPECT_EQ(loadedBefore, 1) << "the probe found the server loaded already";
  const auto calls = fake.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "GenerateSerialNumber null out");
  EXPECT_EQ(fake.LiveObjects(), 0);
}

// A copy in another directory is another library with a state of its own: tests that copy the
// login library into a fresh directory must script the fakes copied beside it.
TEST(FakeSdkInstance, ACopyElsewhereIsAnotherInstance) {
  loginsdk::PyxoFake fake;
  ASSERT_TRUE(fake.Load(PYXO_LIBRARY_PATH)) << fake.error();
  fake.Reset();
  fake.SetSerialNumber("SHARED-1");
  testsupport::TempDir dir;
  const std::string copy = testsupport::CopyFileInto(dir, PYXO_LIBRARY_PATH);
  ASSERT_FALSE(copy.empty());
  Probe probe;
  int32_t loadedBefore = -2;
  EXPECT_EQ(probe.Run(copy, loadedBefore), "PYXO-SERIAL-0001");
  EXPECT_EQ(loadedBefore, 0);
  EXPECT_TRUE(fake.Calls().empty());

  loginsdk::PyxoFake copied;
  ASSERT_TRUE(copied.Load(copy));
  EXPECT_EQ(copied.Calls().back(), "GenerateSerialNumber null out");
}

}  // namespace
