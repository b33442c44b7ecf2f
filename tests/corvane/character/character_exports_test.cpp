// The character exports on the built library, as the managed side calls them.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/character/bone_name_writer.h"
#include "tools/assetkit/character/skeleton_writer.h"
#include "tools/assetkit/character/skin_writer.h"

namespace {

namespace ak = assetkit::character;
// Creation calls answer this on failure. The tests also pass it in as a handle that was never
// given out, and as the destination or cloth asset where there is none.
constexpr u32 kBad = 0xFFFFFFFFu;

// Loaded on first use and never deleted, so its pools and bone names carry over from one test to
// the next. Exact slot numbers can be expected only on a fresh image.
testsupport::LibraryUnderTest& Library() {
  static auto* lib = new testsupport::LibraryUnderTest(CORVANE_LIBRARY_PATH);
  return *lib;
}

using CreateFn = u32 (*)(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*, i32*,
                         void*);

// Every call goes through lib, so switching that pointer redirects Fn, Intern, Create and TearDown
// together.
class CharacterExports : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; TearDown still runs.
  void SetUp() override { ASSERT_TRUE(lib->loaded()) << lib->error(); }
  // From here on the fixture calls a copy of the library loaded afresh, as a second image: its
  // pools have handed out nothing yet.
  void UseAFreshImage() {
    // Loading the same path again would give back the image already loaded, so the file is copied
    // first. Call this before creating any skeleton: TearDown releases all recorded handles
    // through the image lib points to at the end.
    fresh = std::make_unique<testsupport::LibraryUnderTest>(testsupport::CopyFileInto(dir, CORVANE_LIBRARY_PATH));
    // This leaves only the helper, with lib still on the shared image, so callers must check
    // HasFatalFailure themselves.
    ASSERT_TRUE(fresh->loaded()) << fresh->error();
    lib = fresh.get();
  }
  // The look-up is by name alone, so F must match the export's real signature; nothing checks it.
  // A missing export is recorded as a failure, yet the null pointer is still returned to the
  // caller.
  template <typename F>
  F Fn(const char* name) {
    F f = lib->Get<F>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Adds the name when the table lacks it, so this is not a plain query: it can use up the next
  // id.
  i32 Intern(const std::string& n) { return Fn<i32 (*)(const char*)>("GetBoneNameStringId")(n.c_str()); }
  // Creates a skeleton over fresh caller memory, kept by the fixture.
  u32 Create(const std::vector<ak::BoneDesc>& bones, u32 avatarType = 2) {
    // Held by pointer so that the SkeletonMemory object keeps its address as the vector grows.
    // Later updates write into these arrays, and the tests read the results there.
    memory.push_back(std::make_unique<ak::SkeletonMemory>(
        ak::MakeSkeletonMemory(bones, avatarType, [this](const std::string& n) { return Intern(n); })));
    return CreateOver(*memory.back());
  }
  // The count is separate from the memory so that a test can claim more bones than the arrays
  // hold. Such a count has to be refused before the arrays are touched.
  u32 CreateOver(ak::SkeletonMemory& m, u32 boneCount) {
    const u32 h = Fn<CreateFn>("CreateSkeletonWithoutNetwork")(
        boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType, m.localTransforms.data(),
        m.localScales.data(), m.engineTransforms.data(), m.modelTransforms.data(), m.standardBoneIndices.data(),
        m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
    if (h != kBad) skeletons.push_back(h);
    return h;
  }
  // Skeletons a test leaves go with it (a released one answers -1 here), so the next test may
  // clear the bone names.
  void TearDown() override {
    // Looked up without Fn, so a missing export adds no second failure here; the loop's condition
    // handles null. Handles go in reverse order of creation.
    auto release = lib->Get<i32 (*)(u32)>("ReleaseSkeleton");
    for (auto it = skeletons.rbegin(); it != skeletons.rend() && release; ++it) release(*it);
  }
  u32 CreateOver(ak::SkeletonMemory& m) { return CreateOver(m, m.boneCount); }

  // Not owned. GoogleTest builds a new fixture for each test, so a switch to a fresh image lasts
  // for one test.
  testsupport::LibraryUnderTest* lib = &Library();
  testsupport::TempDir dir;
  // Declared after dir and so destroyed before it, while the file it was loaded from still exists.
  std::unique_ptr<testsupport::LibraryUnderTest> fresh;
  // back() belongs to the latest Create call. TearDown releases the skeletons before these arrays
  // are destroyed.
  std::vector<std::unique_ptr<ak::SkeletonMemory>> memory;
  // Handles stay listed after a test releases them itself.
  std::vector<u32> skeletons;
};

TEST_F(CharacterExports, BoneNamesReloadClearAndMapText) {
  auto reload = Fn<u32 (*)(const void*)>("ReloadBoneNameDataBase");
  auto reloadSized = Fn<u32 (*)(const void*, u32)>("ReloadBoneNameDataBaseSized");
  auto clear = Fn<i32 (*)()>("ClearBoneNameDataBase");
  auto mapText = Fn<u32 (*)(const char*)>("CreateBoneMapInNative");
  std::vector<u8> blob = ak::BoneNameBlob({"zero", "one", "Bip01"});
  // The blob's names take ids in their order: zero is 0, one is 1, Bip01 is 2.
  EXPECT_EQ(reloadSized(blob.data(), static_cast<u32>(blob.size())), 0u);
  EXPECT_EQ(Intern("one"), 1);
  EXPECT_EQ(Intern("Bip01"), 2);
  EXPECT_EQ(Intern("Bip01_Spine"), 3);  // the bone map appended the missing standard names
  // One byte too few, no bytes and a null pointer are each refused as a whole; the look-up of
  // \"one\" below shows the earlier table still in place.
  EXPECT_EQ(reloadSized(blob.data(), static_cast<u32>(blob.size()) - 1), kBad);
  EXPECT_EQ(reloadSized(blob.data(), 0), kBad);
  EXPECT_EQ(reloadSized(nullptr, 8), kBad);
  EXPECT_EQ(reload(nullptr), kBad);
  EXPECT_EQ(Intern("one"), 1);  // refused blobs changed nothing
  EXPECT_EQ(reload(blob.data()), 0u);
  EXPECT_EQ(clear(), 0);
  // Clearing leaves the standard names, not an empty table: Bip01 moves from 2 to 0. In an empty
  // table mouth_MID_R would have been added as id 1; it answers 68.
  EXPECT_EQ(Intern("Bip01"), 0);
  EXPECT_EQ(Intern("mouth_MID_R"), 68);
  EXPECT_EQ(Intern(""), 113);
  EXPECT_EQ(Fn<i32 (*)(const char*)>("GetBoneNameStringId")(nullptr), -1);
  // Each line is a name, a comma and a number. The x in the next call is no number, so that text
  // is refused.
  EXPECT_EQ(mapText("a,1\nb,2"), 0u);
  EXPECT_EQ(mapText("c,x"), kBad);
  EXPECT_EQ(mapText(nullptr), kBad);
}

TEST_F(CharacterExports, BoneNamesGrowOnlyByWhatIsAddedAndStayWhileSkeletonsLive) {
  auto clear = Fn<i32 (*)()>("ClearBoneNameDataBase");
  auto byName = Fn<i32 (*)(u32, const char*)>("GetBoneIdByName");
  auto nameById = Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById");
  const u32 h = Create(ak::TreeRig(3, "kept_"));
  // GetBoneNameById takes no buffer size, so the caller must have room for the longest name kept:
  // 299 bytes and the terminator.
  char name[300];
  ASSERT_GT(nameById(h, 1, name), 0);
  const std::string first = name;
  // A look-up adds nothing: the next name added takes the next id either way.
  const i32 probe = Intern("probe_a");
  // Had any of these 100 look-ups stored its name, probe_b would get an id above probe + 1.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(byName(h, ("missing_" + std::to_string(i)).c_str()), -1);
  EXPECT_EQ(Intern("probe_b"), probe + 1);
  // Names of 300 bytes or more are refused; 299 bytes are kept.
  EXPECT_EQ(Intern(std::string(300, 'n')), -1);
  EXPECT_EQ(Intern(std::string(1 << 20, 'n')), -1);
  // probe + 2 directly follows probe_b, so the two refused names used up no ids.
  EXPECT_EQ(Intern(std::string(299, 'n')), probe + 2);
  // Clearing under a live skeleton is refused and renames nothing.
  EXPECT_EQ(clear(), -1);
  ASSERT_GT(nameById(h, 1, name), 0);
  EXPECT_EQ(name, first);
  EXPECT_EQ(byName(h, first.c_str()), 1);
  // The same clear that was refused above succeeds once this skeleton is gone.
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
  EXPECT_EQ(clear(), 0);
  // Cleared: the names come back in the order they are added again.
  const i32 b = Intern("probe_b");
  // The order is reversed on purpose. If the old entries had survived, probe_a would still be b -
  // 1, since it was first added just before probe_b.
  EXPECT_EQ(Intern("probe_a"), b + 1);
}

TEST_F(CharacterExports, BadHandlesGiveTheFailureValues) {
  // Three patterns: all bits set, only the low half set, and a zero low half under a non-zero high
  // half.
  const u32 handles[] = {kBad, 0x0000FFFFu, 0x00070000u};
  char name[300];
  i32 order[4];
  // Calls that write get real storage, so a null output cannot be the reason for their refusal.
  f32 floats[2000];
  for (u32 h : handles) {
    SCOPED_TRACE(h);
    EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkeletonObjectName")(h, "x"), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, u32)>("SetSkeletonUpdateMode")(h, 8), -1);
    // A new skeleton's mode is the same value, so this result alone does not tell a bad handle
    // from a mode nobody has set.
    EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonUpdateMode")(h), kBad);
    EXPECT_EQ(Fn<i32 (*)(u32, u8)>("SetEnableForceSkeletonBindPose")(h, 1), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, u8)>("SetEnableSkeletonBindPoseCheck")(h, 1), -1);
    // A bool has no spare failure value: false also means a live skeleton outside its bind pose.
    EXPECT_FALSE(Fn<bool (*)(u32)>("IsSkeletonInBindPose")(h));
    // 0 can stand for failure because a live skeleton's instance id is not 0.
    EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonInstanceId")(h), 0u);
    EXPECT_EQ(Fn<i32 (*)(u32)>("OnRootTransformUpdated")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonBaseBoneCount")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonTopOrderBoneCount")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, i32*, i32)>("GetSkeletonBoneTopOrder")(h, order, 4), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, u8*)>("GetBoneNamesInTopOrder")(h, reinterpret_cast<u8*>(name)), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetBoneIdByName")(h, "x"), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById")(h, 0, name), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonColliderSphereNum")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, f32*)>("GetSkeletonColliderSpheres")(h, floats), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, i32)>("GetSkeletonColliderActorBoneId")(h, 0), -1);
    // The three setters share one signature, so only the export's name varies; it is printed on
    // failure.
    for (const char* f : {"SetBoneOverrideFlagLocalNative", "SetBoneOverrideFlagFbxWorldNative",
                          "SetBoneLockedOverrideLocalFlagNative"})
      EXPECT_EQ(Fn<i32 (*)(u32, i32, u8)>(f)(h, 0, 1), -1) << f;
    EXPECT_EQ(Fn<i32 (*)(u32, const f32*, const u32*, u32)>("SetFrameBoneOffsetBuffer")(h, floats, nullptr, 0), -1);
    EXPECT_EQ(Fn<i32 (*)(u32)>("ClearAllFrameBoneOffsetBuffer")(h), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32, f32*, i32)>("GetSkeletonCompBuffer")(h, floats, 2000, floats, 8), -1);
    EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetSkeletonFbxBounds")(h, floats, 8), -1);
  }
}

TEST_F(CharacterExports, CreationRefusesBoneCountsWithoutASlot) {
  // Slot 0 is expected below, which holds only if this image has created no skeleton before.
  UseAFreshImage();
  // Without this check a failed load would let the test go on against the shared image.
  if (HasFatalFailure()) return;
  // This memory is local and is gone before TearDown runs, so the skeleton built over it must be
  // released inside the test.
  ak::SkeletonMemory m = ak::MakeSkeletonMemory(ak::TreeRig(3), 2, [this](const std::string& n) { return Intern(n); });
  // A skeleton has 64 bones beyond the caller's count. 0x7FFFFFC0 + 64 is 0x80000000, the first
  // sum too big for an i32, and 0xFFFFFFFF + 64 wraps round to 63, which would look like a small
  // valid size.
  for (u32 count : {0u, 0x7FFFFFC0u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_EQ(CreateOver(m, count), kBad) << count;
  // -7 is the value the memory is filled with before creation.
  EXPECT_EQ(m.topOrder[0], -7);  // nothing written
  // Null arrays are refused too.
  EXPECT_EQ(Fn<CreateFn>("CreateSkeletonWithoutNetwork")(3, nullptr, m.bindTransforms.data(), m.parents.data(), 2,
                                                         m.localTransforms.data(), m.localScales.data(),
                                                         m.engineTransforms.data(), m.modelTransforms.data(), nullptr,
                                                         m.parentIndices.data(), m.topOrder.data(), m.bindPose.data()),
            kBad);
  // The first skeleton still takes slot 0.
  const u32 h = CreateOver(m);
  // The refused creations used up no slot, or this handle would not be 0.
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), -1);
}

TEST_F(CharacterExports, SkeletonQueriesAndSetters) {
  const u32 h = Create(ak::TreeRig(5));
  ASSERT_NE(h, kBad);
  ak::SkeletonMemory& m = *memory.back();
  // The base count leaves out the 64 extra bones, which the flag setters below do accept.
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonBaseBoneCount")(h), 5);
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonTopOrderBoneCount")(h), 5);
  // The mode starts with all bits set; setting it replaces the whole value, so 8 reads back as 8.
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonUpdateMode")(h), 0xFFFFFFFFu);
  EXPECT_EQ(Fn<i32 (*)(u32, u32)>("SetSkeletonUpdateMode")(h, 8), 0);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkeletonUpdateMode")(h), 8u);
  EXPECT_NE(Fn<u32 (*)(u32)>("GetSkeletonInstanceId")(h), 0u);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkeletonObjectName")(h, nullptr), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkeletonObjectName")(h, "body"), 0);
  // Top order with room to spare, and one short.
  auto topOrder = Fn<i32 (*)(u32, i32*, i32)>("GetSkeletonBoneTopOrder");
  // 99 is neither a bone index of this rig nor the -1 used as padding, so untouched entries stand
  // out.
  std::vector<i32> order(8, 99);
  EXPECT_EQ(topOrder(h, order.data(), 8), 5);
  EXPECT_EQ(std::vector<i32>(order.begin(), order.begin() + 5),
            std::vector<i32>(m.topOrder.begin(), m.topOrder.begin() + 5));
  // Five entries hold the order and the remaining three, 5 to 7, are filled with -1.
  EXPECT_EQ(order[5], -1);
  EXPECT_EQ(order[7], -1);
  std::vector<i32> shortOrder(4, 99);
  // Four entries cannot hold five bones. The call refuses instead of giving a partial order, so
  // the first entry is still 99.
  EXPECT_EQ(topOrder(h, shortOrder.data(), 4), -1);
  EXPECT_EQ(shortOrder[0], 99);
  // Names.
  char name[300];
  // The result is the name's length without the terminator: \"rig_2\" gives 5.
  EXPECT_EQ(Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById")(h, 2, name), 5);
  EXPECT_STREQ(name, "rig_2");
  EXPECT_EQ(Fn<i32 (*)(u32, i32, char*)>("GetBoneNameById")(h, -1, name), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetBoneIdByName")(h, "rig_3"), 3);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("GetBoneIdByName")(h, "unseen-name"), -1);
  // Flags: the full bone count is the limit.
  auto setLocal = Fn<i32 (*)(u32, i32, u8)>("SetBoneOverrideFlagLocalNative");
  // 5 + 64 makes 69 bones, so index 68 is the last one accepted and 69 the first refused.
  EXPECT_EQ(setLocal(h, 5 + 63, 1), 0);
  EXPECT_EQ(setLocal(h, 5 + 64, 1), -1);
  EXPECT_EQ(setLocal(h, -1, 1), -1);
  EXPECT_EQ(setLocal(h, 5 + 63, 0), 0);
  // Frame offsets: ten records, then refused until cleared.
  auto push = Fn<i32 (*)(u32, const f32*, const u32*, u32)>("SetFrameBoneOffsetBuffer");
  // One record: twelve floats for the single bone index in b.
  const f32 v[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  const u32 b[1] = {1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(push(h, v, b, 1), 0);
  EXPECT_EQ(push(h, v, b, 1), -1);
  EXPECT_EQ(push(h, nullptr, nullptr, 1), -1);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ClearAllFrameBoneOffsetBuffer")(h), 0);
  EXPECT_EQ(push(h, v, b, 1), 0);
  // No cloth asset has given this skeleton colliders. The count is then 0, not the -1 of a bad
  // handle, while asking for collider 0 still fails.
  EXPECT_EQ(Fn<i32 (*)(u32)>("GetSkeletonColliderSphereNum")(h), 0);
  EXPECT_EQ(Fn<i32 (*)(u32, i32)>("GetSkeletonColliderActorBoneId")(h, 0), -1);
  EXPECT_EQ(Fn<i32 (*)(u32)>("OnRootTransformUpdated")(h), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
}

TEST_F(CharacterExports, UpdateThenCompositeBufferAndBounds) {
  std::vector<ak::BoneDesc> bones = ak::TreeRig(3);
  const u32 h = Create(bones);
  ak::SkeletonMemory& m = *memory.back();
  // The results are read straight after this call, with no wait: the update is done when it
  // returns.
  ASSERT_EQ(Fn<u32 (*)(u32, f32)>("UpdateSkeletonNow")(h, 0.016f), 0u);
  // The buffer covers the extra bones too: 67 matrices of 16 floats, 1072 in all.
  const u32 full = 3 + 64;
  // Four floats past the matrices and one past the eight bounds act as guards; they must still be
  // -3 after a successful call.
  std::vector<f32> matrices(full * 16 + 4, -3.0f), bounds(9, -3.0f);
  auto comp = Fn<i32 (*)(u32, f32*, i32, f32*, i32)>("GetSkeletonCompBuffer");
  // 1071 floats, then 7 bounds: each size is one short while the other is right. Both are checked
  // before anything is written, as matrices[0] shows.
  EXPECT_EQ(comp(h, matrices.data(), static_cast<i32>(full * 16) - 1, bounds.data(), 8), -1);
  EXPECT_EQ(comp(h, matrices.data(), static_cast<i32>(full * 16), bounds.data(), 7), -1);
  EXPECT_EQ(matrices[0], -3.0f);
  EXPECT_EQ(comp(h, matrices.data(), static_cast<i32>(full * 16), bounds.data(), 8), 0);
  EXPECT_EQ(matrices[full * 16], -3.0f);
  EXPECT_EQ(bounds[8], -3.0f);
  // Bone 1: translation is the model position, in entries 12..14, then 1.
  const f32* model1 = m.Transform(m.modelTransforms, 1);
  // Skips bone 0's sixteen floats.
  const f32* b1 = matrices.data() + 16;
  EXPECT_FLOAT_EQ(b1[12], model1[0]);
  EXPECT_FLOAT_EQ(b1[13], model1[1]);
  EXPECT_FLOAT_EQ(b1[14], model1[2]);
  EXPECT_EQ(b1[15], 1.0f);
  EXPECT_EQ(b1[3], 0.0f);
  std::vector<f32> fbx(8, 0.0f);
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetSkeletonFbxBounds")(h, fbx.data(), 8), 0);
  // Compared exactly: both exports must hand out the same eight values.
  EXPECT_EQ(fbx, std::vector<f32>(bounds.begin(), bounds.begin() + 8));
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetSkeletonFbxBounds")(h, fbx.data(), 7), -1);
  // Engine transforms were written for the bones of the order.
  EXPECT_FLOAT_EQ(m.Transform(m.engineTransforms, 1)[0], 0.01f * model1[0]);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(h), 0);
}

using AttachFn = u32 (*)(u32, u32, i32, const i32*, i32, const f32*, i32);

TEST_F(CharacterExports, AttachMinimumsBelowAtAndAbove) {
  // Each attach below is made from src; whether dst is needed depends on the type.
  const u32 src = Create(ak::TreeRig(4)), dst = Create(ak::TreeRig(4));
  auto create = Fn<AttachFn>("CreateSkeletonAttach");
  auto release = Fn<void (*)(u32)>("ReleaseSkeletonAttach");
  std::vector<i32> ints = {5, 1, 0, 0, 0, 0};
  std::vector<f32> floats(48, 0.0f);
  // Each record of twelve floats keeps its rotation in floats 4 to 7. A 1 in the last of them, at
  // 7, 7 + 12 and 7 + 24, makes the first three rotations the identity.
  floats[7] = floats[19] = floats[31] = 1.0f;
  // ints and floats are the lengths claimed in the call. The arrays behind them are longer than
  // any claim in the table that exceeds a minimum, so short rows test the check alone.
  struct Row {
    i32 type, ints, floats;
    u32 dst;
    bool ok;
  };
  // Types 0, 2 and 4 need a live destination; 1, 3 and 7 do without one. The least data is none
  // for 0 and 7, 2 ints and 12 floats for type 2, and 3 ints and 12 floats for 1, 4 and for 3 with
  // n = 0.
  const Row rows[] = {
      {0, 0, 0, dst, true},    {0, 0, 0, kBad, false},  {1, 2, 12, kBad, false}, {1, 3, 11, kBad, false},
      {1, 3, 12, kBad, true},  {1, 4, 13, kBad, true},  {2, 1, 12, dst, false},  {2, 2, 11, dst, false},
      {2, 2, 12, dst, true},   {2, 2, 12, kBad, false}, {4, 3, 12, dst, true},   {4, 3, 12, kBad, false},
      {4, 2, 12, dst, false},  {3, 2, 48, kBad, false},  // fewer than three ints: n is not read
      {3, 3, 12, kBad, true},  {3, 3, 11, kBad, false}, {7, 0, 0, kBad, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " ints " << r.ints << " floats " << r.floats);
    const u32 h = create(src, r.dst, r.type, ints.data(), r.ints, floats.data(), r.floats);
    EXPECT_EQ(h != kBad, r.ok);
    // Released row by row, so no attach from one row is still on src when the next is made.
    if (h != kBad) release(h);
  }
  // Type 3 with n renderers: n + 3 ints and (n + 1) x 12 floats; stale handles are skipped.
  std::vector<i32> three = {5, 0, 2, static_cast<i32>(kBad), 0x00050000};
  // n is 2, so 5 ints and 36 floats are needed. This call is one int short, the next one float
  // short.
  EXPECT_EQ(create(src, kBad, 3, three.data(), 4, floats.data(), 36), kBad);
  EXPECT_EQ(create(src, kBad, 3, three.data(), 5, floats.data(), 35), kBad);
  // With n = -1 the formulas ask for just 2 ints and 0 floats, which the lengths given would
  // satisfy, so a negative n needs a check of its own.
  three[2] = -1;
  EXPECT_EQ(create(src, kBad, 3, three.data(), 5, floats.data(), 36), kBad);
  three[2] = 2;
  // Both renderer handles in the list are stale, yet creating and updating succeed.
  const u32 h3 = create(src, kBad, 3, three.data(), 5, floats.data(), 36);
  EXPECT_NE(h3, kBad);
  EXPECT_EQ(Fn<i32 (*)(u32)>("UpdateAttach")(h3), 0);
  // Type 0 needs no data, so the dead source is the one reason for this refusal.
  EXPECT_EQ(create(kBad, dst, 0, nullptr, 0, nullptr, 0), kBad);
  // A stale attach handle: nothing happens, -1 where there is a result.
  release(h3);
  // This export returns nothing, so all that can be seen of a second release is that it does no
  // harm.
  release(h3);
  EXPECT_EQ(Fn<i32 (*)(u32)>("UpdateAttach")(h3), -1);
  f32 buffer[24] = {};
  EXPECT_EQ(Fn<i32 (*)(u32, const f32*)>("UpdateAttachByDstTransform")(h3, buffer), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, f32*)>("GetAttachDstRootWorldTransform")(h3, buffer), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, const f32*, f32*)>("InvGetOffsetByDstTransform")(h3, buffer, buffer + 12), -1);
  EXPECT_EQ(Fn<i32 (*)(u32)>("UpdateAttachesBySrcSkeleton")(kBad), -1);
  // All attaches of src have been released by now. A live source with none is a success; only the
  // bad handle above gives -1.
  EXPECT_EQ(Fn<i32 (*)(u32)>("UpdateAttachesBySrcSkeleton")(src), 0);
}

TEST_F(CharacterExports, RootAttachThroughTheExportsAndItsInverse) {
  const u32 src = Create(ak::TreeRig(4)), dst = Create(ak::TreeRig(4));
  // src was created first and dst second, so the latest memory is dst's.
  ak::SkeletonMemory& dstMemory = *memory.back();
  const std::vector<i32> ints = {3, 0};
  // The rotation has unit length: 0.36 + 0.64 = 1.
  const f32 p[3] = {10, 20, 30}, q[4] = {0, 0, 0.6f, 0.8f}, sc[3] = {1, 1, 1};
  const std::vector<f32> offset = ak::AttachOffset(p, q, sc);
  const u32 h = Fn<AttachFn>("CreateSkeletonAttach")(src, dst, 2, ints.data(), 2, offset.data(), 12);
  ASSERT_NE(h, kBad);
  EXPECT_EQ(Fn<i32 (*)(u32)>("UpdateAttach")(h), 0);
  // Mode 3: 0.01 x (x, z, -y) at an identity source root.
  EXPECT_NEAR(dstMemory.localTransforms[0], 0.1f, 1e-6f);
  EXPECT_NEAR(dstMemory.localTransforms[1], 0.3f, 1e-6f);
  EXPECT_NEAR(dstMemory.localTransforms[2], -0.2f, 1e-6f);
  f32 world[12], back[12];
  EXPECT_EQ(Fn<i32 (*)(u32, f32*)>("GetAttachDstRootWorldTransform")(h, world), 0);
  EXPECT_EQ(Fn<i32 (*)(u32, const f32*, f32*)>("InvGetOffsetByDstTransform")(h, world, back), 0);
  // The world transform just read is fed back in and must give the original offset. Floats 3 and
  // 11, the unused fourth lanes of position and scale, are left out.
  for (int i : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}) EXPECT_NEAR(back[i], offset[i], 1e-4f) << i;
  // Releasing the destination detaches the attach.
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(dst), 0);
  const f32 marker = world[0] = 1234.0f;
  // The attach handle outlives its destination, so the call still answers 0 but writes nothing. A
  // result of 0 therefore does not prove that the buffer was filled.
  EXPECT_EQ(Fn<i32 (*)(u32, f32*)>("GetAttachDstRootWorldTransform")(h, world), 0);
  EXPECT_EQ(world[0], marker);
  // Releasing the destination did not release the attach; it needs its own call.
  Fn<void (*)(u32)>("ReleaseSkeletonAttach")(h);
}

// The first bone texture and skin mesh of an image: entry 0, instance id 1.
TEST_F(CharacterExports, SkinMeshCompositesAreIdentityInTheBindPose) {
  UseAFreshImage();
  if (HasFatalFailure()) return;
  std::vector<ak::BoneDesc> rig = ak::TreeRig(8);
  const u32 skeleton = Create(rig);
  auto createTexture = Fn<u32 (*)(u32, u8)>("CreateBoneTextureNative");
  // An allocation takes 1 to 128 columns, 128 being the texture's full width.
  EXPECT_EQ(createTexture(0, 0), kBad);
  EXPECT_EQ(createTexture(129, 0), kBad);
  // Takes columns 0 to 2. The next allocation shares the same texture and gets columns 3 to 7.
  const u32 first = createTexture(3, 1);
  const u32 texture = createTexture(5, 0);
  ASSERT_NE(texture, kBad);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetTextureId")(texture), 0u);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetTextureId")(kBad), kBad);
  // Skin bones: 5 skeleton bones by name, and a name the skeleton lacks.
  std::vector<u32> skinBones = {2, 3, 5, 7};
  std::vector<u32> ids;
  // The mesh is given name ids, not bone indices; binding to the skeleton matches the two by name.
  for (u32 b : skinBones) ids.push_back(static_cast<u32>(Intern(rig[b].name)));
  ids.push_back(static_cast<u32>(Intern("not-in-the-skeleton")));
  std::vector<f32> bind = ak::BindMatricesFor(rig, skinBones);
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The name without a bone still needs a matrix, which brings the array to 5 x 16 = 80 floats.
  bind.insert(bind.end(), identity, identity + 16);
  auto createMesh = Fn<u32 (*)(u32, const f32*, u32, u32, u8, const u32*, u32)>("CreateSkinMesh");
  EXPECT_EQ(createMesh(ids[0], bind.data(), kBad, 5, 0, ids.data(), kBad), kBad);  // stale bone texture
  const u32 mesh = createMesh(ids[1], bind.data(), texture, 5, 0, ids.data(), kBad);
  ASSERT_NE(mesh, kBad);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkinMeshInstanceId")(mesh), 1u);
  EXPECT_EQ(Fn<u32 (*)(u32)>("GetSkinMeshInstanceId")(kBad), 0u);
  auto bindMesh = Fn<i32 (*)(u32, u32)>("BindSkinMeshToSkeleton");
  EXPECT_EQ(bindMesh(kBad, mesh), -1);
  EXPECT_EQ(bindMesh(skeleton, mesh), 0);
  EXPECT_EQ(bindMesh(skeleton, mesh), 0);  // twice: still once in the skeleton's set
  std::vector<u32> rigIds(5);
  std::vector<f32> rigMatrices(80);
  auto rigInfos = Fn<i32 (*)(u32, u32*, i32, f32*, i32)>("GetMeshSkinRigInfos");
  rigIds[0] = 99;
  // Four ids are one short of five; in the next call 79 floats are one short of 80.
  EXPECT_EQ(rigInfos(mesh, rigIds.data(), 4, rigMatrices.data(), 80), -1);
  EXPECT_EQ(rigInfos(mesh, rigIds.data(), 5, rigMatrices.data(), 79), -1);
  EXPECT_EQ(rigIds[0], 99u);  // nothing written on failure
  EXPECT_EQ(rigInfos(mesh, rigIds.data(), 5, rigMatrices.data(), 80), 0);
  // The name the skeleton lacks is reported as 0, the same number as the first bone's index.
  EXPECT_EQ(rigIds, (std::vector<u32>{2, 3, 5, 7, 0}));
  // Float 16 starts the second matrix: the bind matrices come back as they were given.
  EXPECT_EQ(rigMatrices[16], bind[16]);
  ASSERT_EQ(Fn<u32 (*)(u32, f32)>("UpdateSkeletonNow")(skeleton, 0.016f), 0u);
  // The texture's CPU copy: the mesh's columns follow the first allocation's three.
  std::vector<f32> cpu(128 * 4 * 16 * 4);
  auto copyOut = Fn<i32 (*)(u32, u32, f32*)>("GetTextureBufferNativePtr");
  // Index 3 is refused for an existing texture, and in the next call texture 7 does not exist.
  EXPECT_EQ(copyOut(0, 3, cpu.data()), -1);
  EXPECT_EQ(copyOut(7, 0, cpu.data()), -1);
  ASSERT_EQ(copyOut(0, 0, cpu.data()), 0);
  // Matrix i fills one column and three rows, with 128 texels of four floats to a row. For matrix
  // 2, row 1, the texel is 128 + 3 + 2 = 133, so the expected 1 is at float 133 x 4 + 1 = 533. In
  // the bind pose the bone's matrix cancels its bind matrix. The fifth matrix has no bone and is
  // not compared.
  for (u32 i = 0; i < 4; ++i)
    for (u32 r = 0; r < 3; ++r)
      for (u32 j = 0; j < 4; ++j)
        EXPECT_NEAR(cpu[(r * 128 + 3 + i) * 4 + j], r == j ? 1.0f : 0.0f, 1e-4f) << "matrix " << i << " row " << r;
  // Releases: the mesh, then the textures (the entry is free after the last).
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkinMesh")(mesh), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkinMesh")(mesh), -1);
  // The other allocation still holds the shared entry, so this answers -1; the release that frees
  // the entry answers 0.
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseBoneTexture")(texture), -1);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseBoneTexture")(first), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseBoneTexture")(first), -1);
}

TEST_F(CharacterExports, SkinMeshSettersAndAReleasedSkeleton) {
  const u32 skeleton = Create(ak::TreeRig(3));
  const u32 texture = Fn<u32 (*)(u32, u8)>("CreateBoneTextureNative")(2, 0);
  const u32 ids[2] = {static_cast<u32>(Intern("rig_1")), static_cast<u32>(Intern("rig_2"))};
  // Zero matrices are enough, since this test runs no skeleton update and reads no composites.
  const std::vector<f32> bind(32, 0.0f);
  const u32 mesh = Fn<u32 (*)(u32, const f32*, u32, u32, u8, const u32*, u32)>("CreateSkinMesh")(
      ids[0], bind.data(), texture, 2, 0, ids, kBad);
  ASSERT_NE(mesh, kBad);
  EXPECT_EQ(Fn<i32 (*)(u32, u32)>("SetSkinMeshClothAsset")(kBad, kBad), -1);
  // On a live mesh kBad is accepted as having no cloth asset; only the mesh handle is checked
  // strictly.
  EXPECT_EQ(Fn<i32 (*)(u32, u32)>("SetSkinMeshClothAsset")(mesh, kBad), 0);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkinMeshObjectName")(mesh, "coat"), 0);
  EXPECT_EQ(Fn<i32 (*)(u32, const char*)>("SetSkinMeshObjectName")(mesh, nullptr), -1);
  EXPECT_EQ(Fn<i32 (*)(u32, u8)>("SetEnableUpdateSkinMeshFromSkeleton")(mesh, 0), 0);
  EXPECT_EQ(Fn<i32 (*)(u32, u8)>("SetEnableUpdateSkinMeshFromSkeleton")(kBad, 0), -1);
  f32 root[16] = {};
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetRootFbxMatrix")(mesh, root, 15), -1);
  // The matrix can be read before the mesh is bound to any skeleton. root started as zeros, so the
  // 1 in its last entry was written by this call.
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetRootFbxMatrix")(mesh, root, 16), 0);
  EXPECT_EQ(root[15], 1.0f);
  EXPECT_EQ(Fn<i32 (*)(u32, u32)>("BindSkinMeshToSkeleton")(skeleton, mesh), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ForceSyncRootTransformInEditor")(skeleton), 0);
  EXPECT_EQ(Fn<i32 (*)(u32)>("ForceSyncRootTransformInEditor")(kBad), -1);
  // With its bone texture released the mesh has no root matrix to give.
  ASSERT_EQ(Fn<i32 (*)(u32)>("ReleaseBoneTexture")(texture), 0);
  // A marker, to show that the refused call leaves the buffer alone.
  root[15] = -7.0f;
  EXPECT_EQ(Fn<i32 (*)(u32, f32*, i32)>("GetRootFbxMatrix")(mesh, root, 16), -1);
  EXPECT_EQ(root[15], -7.0f);
  // The skeleton goes first; the mesh is unbound and can still be released.
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkeleton")(skeleton), 0);
  // Succeeds only if releasing the skeleton left the mesh alive and the mesh no longer depends on
  // it.
  EXPECT_EQ(Fn<i32 (*)(u32)>("ReleaseSkinMesh")(mesh), 0);
}

}  // namespace
