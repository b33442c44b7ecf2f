// The manager's asset exports as the managed side calls them: every "no manager" value before
// start-up, then the forwards after it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "common/base/types.h"
#include "tests/corvane/manager/network_node_bundle.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;

// Drives the manager's asset exports through function pointers looked up by name in the built
// library, as a foreign caller would. The library handle is made once and never deleted, so the
// tests of the process share one loaded library and whatever state it keeps. That makes order
// matter: the no-manager table has to run before anything calls StartUp, and the bundle test comes
// last because it leaves a manager behind. The fixture supplies lookup, start-up and the info
// text; the tests compare plain return values and use out-parameters filled with a marker to see
// that nothing was written.
testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

class KinetAssetExports : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
  // The signature F is taken on trust: a lookup by name can't check it, so a wrong parameter list
  // would compile and misbehave at the call. EXPECT is used because ASSERT only works in functions
  // returning void; a missing export is therefore reported by name and null is still handed back.
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // The plug-in load is what brings the manager into being. Calling it again keeps the existing
  // manager, as the bundle test checks.
  void StartUp() { Fn<void (*)(void*)>("UnityPluginLoad")(nullptr); }
  // The text belongs to the library, so it is copied into a std::string before ReleaseKinetInfo
  // takes the pointer back. A null text becomes "(null)", and null is then passed to the release
  // as well.
  std::string Info() {
    char* text = Fn<char* (*)()>("GetKinetInfo")();
    std::string out = text ? text : "(null)";
    Fn<void (*)(char*)>("ReleaseKinetInfo")(text);
    return out;
  }
  testsupport::LibraryUnderTest& lib = Library();
};

// One export with the value it must answer without a manager. The results are brought to u32 so
// that ids, bools and failure codes fit in one column, and the call is a std::function because
// some rows capture local buffers.
struct NoManagerRow {
  const char* name;
  std::function<u32(KinetAssetExports&)> call;
  u32 expected;
};

// The same bits as a signed -1, for exports whose result is read as u32 here.
constexpr u32 kFailed = 0xFFFFFFFFu;

// Valid only while nothing in this process has called UnityPluginLoad. gtest runs the tests of a
// suite in the order they are written unless told to shuffle, which puts this one first.
TEST_F(KinetAssetExports, NoManagerValues) {
  // Four u32 are 16 bytes, so the rows can pass this buffer either with a count of 4 or with a
  // size of 16 without stating more than there is.
  u32 buffer[4] = {};
  i32 ibuf[4] = {};
  const char* name = "Hero";
  using NameFn = u32 (*)(const char*);
  // The rows hold references to buffer, ibuf and name, so they may only be called while this test
  // body runs.
  const NoManagerRow rows[] = {
      {"KinetCreateNetworkDefFromKNB",
       [](KinetAssetExports& t) {
         return t.Fn<u32 (*)(const char*, const void*, u32)>("KinetCreateNetworkDefFromKNB")("Hero", "x", 1);
       },
       0},
      {"KinetLoadKNBAndCreateNetworkDef",
       [](KinetAssetExports& t) {
         return t.Fn<u32 (*)(const char*, const void*, u32)>("KinetLoadKNBAndCreateNetworkDef")("Hero", "x", 1);
       },
       0},
      {"KinetGetNetworkDef", [&](KinetAssetExports& t) { return t.Fn<NameFn>("KinetGetNetworkDef")(name); }, 0},
      {"KinetGetNetworkDefAndIncRef",
       [&](KinetAssetExports& t) { return t.Fn<NameFn>("KinetGetNetworkDefAndIncRef")(name); }, 0},
      {"KinetUnloadNetwork", [](KinetAssetExports& t) { return t.Fn<u32 (*)(u32)>("KinetUnloadNetwork")(1); },
       kFailed},
      {"KinetPrepareCreateNetwork",
       [](KinetAssetExports& t) { return t.Fn<u32 (*)(u32)>("KinetPrepareCreateNetwork")(1); }, 0},
      {"KinetGetPendingNetworkId",
       [](KinetAssetExports& t) {
         return t.Fn<u32 (*)(const char*, u32, i32)>("KinetGetPendingNetworkId")("Hero", 0, 0);
       },
       0},
      {"KinetIsNetworkReady", [](KinetAssetExports& t) { return t.Fn<u32 (*)(i32)>("KinetIsNetworkReady")(-1); }, 0},
      {"KinetReleaseAll", [](KinetAssetExports& t) { return t.Fn<u32 (*)()>("KinetReleaseAll")(); }, kFailed},
      {"KinetEnqueuePendingNetworkToFixupAnimations",
       [](KinetAssetExports& t) { return t.Fn<u32 (*)(i32)>("KinetEnqueuePendingNetworkToFixupAnimations")(-1); },
       0},
      {"KinetFixupAnimationsPerFrame",
       [](KinetAssetExports& t) { return t.Fn<u32 (*)()>("KinetFixupAnimationsPerFrame")(); }, 0},
      {"KinetFixupAnimations",
       [](KinetAssetExports& t) { return t.Fn<u32 (*)(u32, u32)>("KinetFixupAnimations")(1, 0); }, 0},
      {"KinetFixupPap", [](KinetAssetExports& t) { return t.Fn<u32 (*)()>("KinetFixupPap")(); }, kFailed},
      {"KinetGetAssetsToLoad",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(u32*, u32)>("KinetGetAssetsToLoad")(buffer, 4); }, 0},
      {"KinetIncRefDepends",
       [&](KinetAssetExports& t) {
         return t.Fn<u32 (*)(u32, u32, u32*, i32)>("KinetIncRefDepends")(1, 0, buffer, 4);
       },
       kFailed},
      {"KinetUpdateDepends",
       [&](KinetAssetExports& t) {
         return t.Fn<u32 (*)(u32, u32, u32*, i32)>("KinetUpdateDepends")(1, 0, buffer, 4);
       },
       kFailed},
      {"KinetReloadConfig",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(const u32*, u32)>("KinetReloadConfig")(buffer, 16); },
       kFailed},
      {"KinetReloadPapDepends",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(const u32*, u32)>("KinetReloadPapDepends")(buffer, 16); },
       kFailed},
      {"KinetReloadPapTable",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(const u32*, u32)>("KinetReloadPapTable")(buffer, 16); },
       kFailed},
      {"KinetLoadPAS",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(u32, const void*, u32)>("KinetLoadPAS")(1, buffer, 16); },
       kFailed},
      {"KinetIsPasLoaded", [](KinetAssetExports& t) { return u32(t.Fn<bool (*)(u32)>("KinetIsPasLoaded")(1)); }, 0},
      {"KinetLoadPAP",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(u32, const void*, u32)>("KinetLoadPAP")(1, buffer, 16); },
       kFailed},
      {"KinetMarkUnloadPAP", [](KinetAssetExports& t) { return t.Fn<u32 (*)(u32)>("KinetMarkUnloadPAP")(1); },
       kFailed},
      {"KinetGetPapAssetIdAndIncRef",
       [&](KinetAssetExports& t) {
         return t.Fn<u32 (*)(const char*, u32, u32, i32, i32*, u32)>("KinetGetPapAssetIdAndIncRef")("Hero", 1, 2, 3,
                                                                                                     ibuf, 4);
       },
       0},
      {"KinetUpdatePAPState",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(u32*, u32)>("KinetUpdatePAPState")(buffer, 4); }, kFailed},
      {"KinetLoadAnimLoD",
       [&](KinetAssetExports& t) { return t.Fn<u32 (*)(u32, const void*, u32)>("KinetLoadAnimLoD")(1, buffer, 16); },
       kFailed},
      {"KinetReleaseAllAnimLoD", [](KinetAssetExports& t) { return t.Fn<u32 (*)()>("KinetReleaseAllAnimLoD")(); },
       kFailed},
      {"KinetSetMaxnumAssetsLocatePerFrame",
       [](KinetAssetExports& t) { return t.Fn<u32 (*)(u32)>("KinetSetMaxnumAssetsLocatePerFrame")(5); }, 0},
      {"KinetTotalAllocatedBytes", [](KinetAssetExports& t) { return t.Fn<u32 (*)()>("KinetTotalAllocatedBytes")(); },
       kFailed},
      {"KinetPasPoolAllocatedSize",
       [](KinetAssetExports& t) { return t.Fn<u32 (*)(u32)>("KinetPasPoolAllocatedSize")(0); }, 0},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists each export that differs, by
  // name.
  for (const NoManagerRow& row : rows) EXPECT_EQ(row.call(*this), row.expected) << row.name;
  // Without a result: they do nothing and return.
  Fn<void (*)(const char*, u32, i32)>("KinetReleasePendingNetwork")("Hero", 0, -1);
  Fn<void (*)(i32)>("KinetReleasePendingNetworkWithoutName")(-1);
  // The marker 7 is neither zero nor a failure value. One array is passed for all three outputs,
  // so a zero or a count written to the first element through any of the pointers would show in
  // a[0].
  i32 a[2] = {7, 7};
  Fn<void (*)(i32*, i32*, i32*, i32)>("KinetNetworkDetails")(a, a, a, 2);
  EXPECT_EQ(a[0], 7);
  // The same marker trick for the four output lists: lists[0] still being 7 means the call
  // returned before filling any of their first elements.
  u32 lists[2] = {7, 7};
  Fn<void (*)(const char*, u32, i32, u32*, u32*, u32*, u32*)>("KinetGetDependsAndIncRefForLoadingAsync")(
      "Hero", 0, 2, lists, lists, lists, lists);
  EXPECT_EQ(lists[0], 7u);
  Fn<void (*)()>("KinetFixupAnimationOnDemand")();
  Fn<void (*)(u8)>("KinetSetFlags")(3);
  Fn<void (*)(f32)>("KinetBeforeUpdate")(0.016f);
  Fn<void (*)(f32)>("KinetAfterUpdate")(0.016f);
  Fn<void (*)()>("ResetKinetManagerNative")();  // no manager: nothing is made
  // Still the failure value after the reset, which shows that the reset did not create a manager
  // on the way.
  EXPECT_EQ(Fn<u32 (*)()>("KinetTotalAllocatedBytes")(), kFailed);
  EXPECT_EQ(Info(), "WINDOWS : \n");
}

// Nothing here calls StartUp: pool size, the pool switch, the clip duration and the user-data
// record are answered without a manager.
TEST_F(KinetAssetExports, ManagerFreeExports) {
  EXPECT_EQ(Fn<u32 (*)()>("KinetPasPoolSize")(), 92u);
  EXPECT_EQ(Fn<u32 (*)(u32)>("KinetPasPoolAllocatedSize")(4), 0u);
  EXPECT_FALSE(Fn<bool (*)()>("IsKinetFixedPoolEnabled")());
  Fn<void (*)(u8)>("SetEnableKinetFixedPool")(1);
  EXPECT_TRUE(Fn<bool (*)()>("IsKinetFixedPoolEnabled")());
  // The switch is state of the shared library, so it is put back to off for the tests that run
  // later in the process.
  Fn<void (*)(u8)>("SetEnableKinetFixedPool")(0);
  auto duration = Fn<f32 (*)(const u8*)>("OfflineGetAnimDuringTimeACL");
  // 36 bytes are just enough: the sample count lies at offset 28 and the rate at offset 32, ending
  // at 36.
  u8 header[36] = {};
  const u32 samples = 60, rate = 30, none = 0;
  std::memcpy(header + 28, &samples, 4);
  std::memcpy(header + 32, &rate, 4);
  // 60 samples at a rate of 30 give 60 / 30 = 2 seconds.
  EXPECT_FLOAT_EQ(duration(header), 2.0f);
  std::memcpy(header + 32, &none, 4);
  // A rate of 0 has no duration; -1 is answered instead of the result of a division by zero, and a
  // null header gets the same value.
  EXPECT_FLOAT_EQ(duration(header), -1.0f);
  EXPECT_FLOAT_EQ(duration(nullptr), -1.0f);
  Fn<void (*)(char*)>("ReleaseKinetInfo")(nullptr);
  // The record is the managed side's for good (no export frees it): kept reachable here.
  static void* record = Fn<void* (*)(u32, u32)>("ConstructFixupAnimationUserData")(3, 4);
  // Fatal on null because the next line reads through the pointer.
  ASSERT_NE(record, nullptr);
  // The second argument, 4, is found in the second u32 of the record.
  EXPECT_EQ(static_cast<u32*>(record)[1], 4u);
}

// Follows the heap total through load and reset: a warm-up round, a baseline, a definition made
// and found, then a reset that must give back the bytes exactly.
TEST_F(KinetAssetExports, ABundleThroughTheExportsAndAResetToTheBytesBefore) {
  StartUp();
  // A first load and reset, so that the fast heaps' blocks have the size they keep from then on
  // (the general heap may round the very first ones differently) and the tables the runtime
  // makes on first use exist.
  const std::vector<u8> bytes = managertest::NetworkNodeBundle();
  ak::AlignedBlob blob(bytes);
  auto create = Fn<u32 (*)(const char*, const void*, u32)>("KinetCreateNetworkDefFromKNB");
  EXPECT_EQ(create("Warm", blob.data(), static_cast<u32>(blob.size())), 1u);
  Fn<void (*)()>("ResetKinetManagerNative")();
  auto total = Fn<u32 (*)()>("KinetTotalAllocatedBytes");
  // Taken after the warm-up reset, not before it; a baseline from a fresh manager would lack the
  // tables made on first use, and the equality at the end would fail.
  const u32 before = total();
  // The failure value is the largest u32, so with it as baseline the later "greater than" check
  // could never hold.
  ASSERT_NE(before, kFailed);
  EXPECT_EQ(Info(), "WINDOWS : \n");
  // Id 1 once more, as for "Warm": the reset made the id free again.
  EXPECT_EQ(create("Hero", blob.data(), static_cast<u32>(blob.size())), 1u);
  // No name, no data and no size answer 0, the value that stands for no definition.
  EXPECT_EQ(create(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(Fn<u32 (*)(const char*)>("KinetGetNetworkDef")("Hero"), 1u);
  EXPECT_GT(total(), before);
  // A second plug-in load leaves the manager as it is.
  StartUp();
  EXPECT_EQ(Fn<u32 (*)(const char*)>("KinetGetNetworkDef")("Hero"), 1u);
  Fn<void (*)()>("ResetKinetManagerNative")();
  EXPECT_EQ(Fn<u32 (*)(const char*)>("KinetGetNetworkDef")("Hero"), 0u);
  // Exact equality, so even a small block kept from "Hero" would fail the test.
  EXPECT_EQ(total(), before);
  // A pending id is handed out although the reset removed the definition "Hero". Pending ids are
  // negative, and the first one after a reset is -1.
  EXPECT_EQ(Fn<i32 (*)(const char*, u32, i32)>("KinetGetPendingNetworkId")("Hero", 0, 0), -1);
  // Pending id -1 is known but not ready, hence 0. Id -2 was not handed out, so the next line
  // expects the failure value; without a manager even -1 answers 0.
  EXPECT_EQ(Fn<u32 (*)(i32)>("KinetIsNetworkReady")(-1), 0u);
  EXPECT_EQ(Fn<u32 (*)(i32)>("KinetIsNetworkReady")(-2), kFailed);
}

}  // namespace
