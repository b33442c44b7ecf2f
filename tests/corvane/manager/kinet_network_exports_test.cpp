// The instance exports as the managed side calls them: every "no manager" value before
// start-up, the failure values for an unknown instance after it, and an instance made,
// queried and released through the library.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "common/base/types.h"
#include "tests/corvane/manager/network_node_bundle.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;

// Calls the per-instance exports of the built library in three situations: without a manager, with
// a manager but an id that names no instance, and on a real instance. A table of calls taking the
// instance id serves the first two, so the same code runs with different ids and is compared with
// two expected columns. Exports without a result are gathered in one helper that passes by
// returning. The library and its manager last for the whole process, so the table test has to come
// first, and the instance test resets the manager before it measures memory.
constexpr i32 kFailed = -1;

testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

class KinetNetworkExports : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(lib.loaded()) << lib.error(); }
  // F must match the export's real signature, since the lookup knows only the name. A missing
  // export is a non-fatal failure, because gtest's fatal checks can't be used in a function that
  // returns a value.
  template <typename F>
  F Fn(const char* name) {
    F f = lib.Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void StartUp() { Fn<void (*)(void*)>("UnityPluginLoad")(nullptr); }

  // Every export with a result, called on instance `id`; then the void ones, which must not
  // crash. Answers the results in the order of the table.
  struct Row {
    const char* name;
    // i64 holds i32, bool and u32 results without changing their value, so -1 stays -1 in the
    // comparison.
    std::function<i64(KinetNetworkExports&, u32)> call;
  };
  // The lambdas capture nothing and get the fixture and the id as arguments, which lets one table
  // run before and after start-up.
  static std::vector<Row> Rows() {
    return {
        {"CreateNetwork",
         [](KinetNetworkExports& t, u32) { return t.Fn<i32 (*)(const char*, u32, i32)>("CreateNetwork")("Hero", 0, -77); }},
        {"ReleaseNetwork", [](KinetNetworkExports& t, u32 id) { return t.Fn<i32 (*)(u32)>("ReleaseNetwork")(id); }},
        {"GetControlParamId",
         [](KinetNetworkExports& t, u32 id) { return t.Fn<i32 (*)(u32, const char*)>("GetControlParamId")(id, "Speed"); }},
        {"GetRequestId",
         [](KinetNetworkExports& t, u32 id) { return t.Fn<i32 (*)(u32, const char*)>("GetRequestId")(id, "Jump"); }},
        {"GetNodeIdByPath",
         [](KinetNetworkExports& t, u32 id) { return t.Fn<i32 (*)(u32, const char*)>("GetNodeIdByPath")(id, "Network"); }},
        {"GetPathByNodeId",
         [](KinetNetworkExports& t, u32 id) {
           // Seven x and the terminator fill the buffer, so the test can tell "left alone" (still
           // x) from "emptied" (the empty text).
           char buffer[8] = "xxxxxxx";
           const i32 r = t.Fn<i32 (*)(u32, u32, char*, i32)>("GetPathByNodeId")(id, 0, buffer, 8);
           // Kept in the fixture because the row's result, 0 in both cases, does not show whether
           // the buffer was touched.
           t.pathWritten = buffer;
           return static_cast<i64>(r);
         }},
        {"IsNodeActive",
         [](KinetNetworkExports& t, u32 id) { return static_cast<i64>(t.Fn<bool (*)(u32, u32)>("IsNodeActive")(id, 0)); }},
        {"SetQueryEvent",
         [](KinetNetworkExports& t, u32 id) { return t.Fn<i32 (*)(u32, f32, u32)>("SetQueryEvent")(id, 0.0f, 5); }},
        {"GetQueuedEvents",
         [](KinetNetworkExports& t, u32 id) {
           u8 records[48];
           return t.Fn<i32 (*)(u32, i32, void*)>("GetQueuedEvents")(id, 2, records);
         }},
        {"GetBoneSize", [](KinetNetworkExports& t, u32 id) { return t.Fn<i32 (*)(u32)>("GetBoneSize")(id); }},
        {"GetWorldTransforms",
         [](KinetNetworkExports& t, u32 id) {
           // Eight floats make 32 bytes, the size given in the call.
           f32 out[8];
           return t.Fn<i32 (*)(u32, f32*, u32)>("GetWorldTransforms")(id, out, 32);
         }},
        {"QueryRigTransformBuffer",
         [](KinetNetworkExports& t, u32 id) {
           f32 out[16];
           return t.Fn<i32 (*)(u32, f32*, i32)>("QueryRigTransformBuffer")(id, out, 2);
         }},
        // Pointers: 1 for non-null, 0 for null, 2 for the empty text.
        {"GetActiveNodePath",
         [](KinetNetworkExports& t, u32 id) {
           // Addresses differ from run to run, so the pointer is reduced to a small number. Null
           // is tested first, since reading *p comes after it.
           const char* p = t.Fn<const char* (*)(u32)>("GetActiveNodePath")(id);
           return static_cast<i64>(!p ? 0 : *p ? 1 : 2);
         }},
        {"GetBoneNames",
         [](KinetNetworkExports& t, u32 id) {
           const char* p = t.Fn<const char* (*)(u32)>("GetBoneNames")(id);
           return static_cast<i64>(!p ? 0 : *p ? 1 : 2);
         }},
    };
  }
  // These exports answer nothing to compare; reaching the end is the check. It is used with no
  // manager, with an unknown id and with a live instance that has been given no parameters by the
  // test.
  void CallSetters(u32 id) {
    Fn<void (*)(u32, i32, u8)>("SetBoolControlParam")(id, 0, 1);
    Fn<void (*)(u32, i32, i32)>("SetIntControlParam")(id, 0, 1);
    Fn<void (*)(u32, i32, f32)>("SetFloatControlParam")(id, 0, 1.0f);
    Fn<void (*)(u32, i32, f32, f32, f32)>("SetVector3ControlParam")(id, 0, 1, 2, 3);
    Fn<void (*)(u32, i32, f32, f32, f32, f32)>("SetQuatControlParam")(id, 0, 1, 2, 3, 4);
    Fn<void (*)(u32, u32)>("SendRequest")(id, 1);
    Fn<void (*)(u32, u32)>("CancelRequest")(id, 1);
    Fn<void (*)(u32, u32, u32)>("ForceSetState")(id, 0, 1);
  }

  testsupport::LibraryUnderTest& lib = Library();
  std::string pathWritten;  // the buffer of the last GetPathByNodeId row
};

// Needs a process in which no manager has been made yet, because the first column is checked
// before StartUp.
TEST_F(KinetNetworkExports, NoManagerAndUnknownInstanceValues) {
  // name: {no manager, unknown instance}
  const std::map<std::string, std::pair<i64, i64>> expected = {
      {"CreateNetwork", {0, 0}},         {"ReleaseNetwork", {0, 0}},     {"GetControlParamId", {kFailed, kFailed}},
      {"GetRequestId", {kFailed, kFailed}}, {"GetNodeIdByPath", {kFailed, kFailed}}, {"GetPathByNodeId", {0, 0}},
      {"IsNodeActive", {0, 0}},          {"SetQueryEvent", {kFailed, kFailed}}, {"GetQueuedEvents", {kFailed, kFailed}},
      {"GetBoneSize", {kFailed, kFailed}}, {"GetWorldTransforms", {kFailed, kFailed}},
      {"QueryRigTransformBuffer", {kFailed, kFailed}}, {"GetActiveNodePath", {0, 2}}, {"GetBoneNames", {0, 0}},
  };
  const std::vector<Row> rows = Rows();
  // With equal sizes and at() throwing for an unlisted name, a row added without an expected value
  // can't slip through, nor can an expected value without its row.
  ASSERT_EQ(rows.size(), expected.size());
  // Id 1 would be a plausible instance id, but there is no manager to look it up in.
  for (const Row& r : rows) EXPECT_EQ(r.call(*this, 1), expected.at(r.name).first) << r.name;
  EXPECT_EQ(pathWritten, "xxxxxxx");  // no manager: nothing written
  CallSetters(1);
  StartUp();
  // No instance 999 has been made, so the second column applies. Only GetActiveNodePath differs
  // between the columns: null (0) without a manager, the empty text (2) with one.
  for (const Row& r : rows) EXPECT_EQ(r.call(*this, 999), expected.at(r.name).second) << r.name;
  EXPECT_EQ(pathWritten, "");  // an unknown instance: the empty text
  CallSetters(999);
}

TEST_F(KinetNetworkExports, AnInstanceMadeQueriedAndReleasedThroughTheLibrary) {
  StartUp();
  // The table test may have left a manager in this process, and StartUp keeps an existing one; the
  // reset gives this test an empty start either way.
  Fn<void (*)()>("ResetKinetManagerNative")();
  auto total = Fn<u32 (*)()>("KinetTotalAllocatedBytes");
  const std::vector<u8> bytes = managertest::NetworkNodeBundle();
  ak::AlignedBlob blob(bytes);
  auto create = Fn<u32 (*)(const char*, const void*, u32)>("KinetCreateNetworkDefFromKNB");
  auto pendingId = Fn<i32 (*)(const char*, u32, i32)>("KinetGetPendingNetworkId");
  auto make = Fn<i32 (*)(const char*, u32, i32)>("CreateNetwork");
  auto release = Fn<i32 (*)(u32)>("ReleaseNetwork");
  // One instance first: the runtime's task table is made once.
  ASSERT_NE(create("Hero", blob.data(), static_cast<u32>(blob.size())), 0u);
  // The order is definition, pending id, instance: CreateNetwork needs the pending id that was
  // given for the same name.
  i32 id = make("Hero", 0, pendingId("Hero", 0, 0));
  ASSERT_GT(id, 0);
  // Releasing the only instance also lets go of the definition, which is why the bundle is loaded
  // again below.
  EXPECT_EQ(release(static_cast<u32>(id)), 0);
  // The baseline is taken after one full round, so what is made once and kept is already counted.
  const u32 before = total();
  ASSERT_NE(create("Hero", blob.data(), static_cast<u32>(blob.size())), 0u);
  const i32 pending = pendingId("Hero", 0, 0);
  // A pending id is good only for the name it was asked for. The refused call does not use it up,
  // as the next one succeeds with it.
  EXPECT_EQ(make("Other", 0, pending), 0);
  id = make("Hero", 0, pending);
  // The instance id is the pending id with its sign turned: pending -2 would give instance 2.
  ASSERT_EQ(id, -pending);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetNodeIdByPath")(static_cast<u32>(id), "Network"), 0);
  char path[4];
  // The result is the full length of "Network", 7, although only 4 bytes are offered. The buffer
  // gets three characters and the terminator, so a caller can see from 7 >= 4 that the path was
  // cut.
  EXPECT_EQ(Fn<i32 (*)(u32, u32, char*, i32)>("GetPathByNodeId")(static_cast<u32>(id), 0, path, 4), 7);
  EXPECT_STREQ(path, "Net");
  // No rig: no bones, and no world transforms.
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetBoneSize")(static_cast<u32>(id)), 0);
  EXPECT_STREQ(Fn<const char* (*)(u32)>("GetBoneNames")(static_cast<u32>(id)), "");
  f32 out[8];
  // Refused with the failure value, not answered with 0 as the bone count is.
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, u32)>("GetWorldTransforms")(static_cast<u32>(id), out, 0), kFailed);
  EXPECT_EQ(Fn<i32 (*)(u32, f32, u32)>("SetQueryEvent")(static_cast<u32>(id), 0.5f, 3), 0);
  u8 records[48];
  EXPECT_EQ(Fn<i32 (*)(u32, i32, void*)>("GetQueuedEvents")(static_cast<u32>(id), 0, records), 0);
  CallSetters(static_cast<u32>(id));
  EXPECT_EQ(release(static_cast<u32>(id)), 0);
  // The definition went with its last instance, so the name is no longer found.
  EXPECT_EQ(Fn<u32 (*)(const char*)>("KinetGetNetworkDef")("Hero"), 0u);
  EXPECT_EQ(total(), before);
  // An id that is already gone answers 0 just like a successful release, so the result does not
  // tell the two apart.
  EXPECT_EQ(release(static_cast<u32>(id)), 0);  // unknown now
}

}  // namespace
