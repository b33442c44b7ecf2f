// The secondary-motion exports as the managed side calls them: the export list of the built
// library, creation and release, bad handles, indices, null buffers and sizes, saves and their
// round trips, the readers, calls from another thread, and the cloth kit's entry points.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>

#include "character/bone_set.h"
#include "character/skeleton.h"
#include "plugin/pools/native_pools.h"
#include "platform/cloth/cloth_kit.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/cloth_system.h"
#include "secondary-motion/dynamic_bone_set.h"
#include "tests/corvane/log_capture.h"
#include "tests/corvane/secondary/secondary_exports.h"
#include "tests/support/exported_symbols.h"
#include "tests/support/library_under_test.h"
#include "tests/support/write_faults.h"

extern "C" {
// These are declared by hand with C linkage, so the linker matches them by name alone. A parameter
// list that drifts from the library's definition still links and fails only at run time, so keep
// the five signatures in step with it.
clothkit::Foundation* CreateFoundation(u32, clothkit::AllocatorCallback*, clothkit::ErrorCallback*);
void InitializeNvCloth(clothkit::AllocatorCallback*, clothkit::ErrorCallback*, clothkit::AssertHandler*,
                       clothkit::ProfilerCallback*, i32);
clothkit::AllocatorCallback* GetNvClothAllocator();
clothkit::AssertHandler* GetNvClothAssertHandler();
clothkit::Factory* NvClothCreateFactoryCPU();
}

using namespace smtest;

namespace {

// A path that cannot be opened gives an empty vector, not an error, so a save that wrote nothing
// shows up as a failed comparison with the expected bytes.
std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The stream is a temporary destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the function returns. An existing file is truncated first.
void WriteFile(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}
// F_OK asks only whether the path resolves to something, so a directory counts as well as a file.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
// The tests count log lines with this text, so it has to agree with the library's message
// character for character, spacing included.
std::string Refusal(const char* name) { return std::string("Error! ") + name + "() can onlybe called in mainthread"; }

// This fits only creators that take a pointer and a size. The cloth asset creator has three more
// parameters in between, so its calls are written out or wrapped in a lambda.
u32 Blob(u32 (*sized)(const void*, u32), const std::vector<u8>& b) {
  return sized(b.data(), static_cast<u32>(b.size()));
}

// GoogleTest builds a new fixture for each test. The log and the temporary folder are members, so
// they exist before SetUp runs and outlive the characters and skeletons that a test body keeps as
// locals.
class SecondaryExports : public ::testing::Test {
 protected:
  void SetUp() override { RestartThread(); }
  // A skeleton with a dynamic chain of n bones under "root", built from data.
  u32 Chain(ExportSkeleton& s, u32 n, u32* dataOut = nullptr) {
    // The returned value is the slot of the new set on the skeleton: 0 for the first set, 1 for a
    // second one beside it. Tests pass that number on as the bone-set index.
    const std::vector<u8> blob = akc::BoneSetDataBlob(ChainDesc(n));
    const u32 data = Blob(CreateBoneSetDataSized, blob);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns u32. After a failure the bad handle goes on to CreateBoneSetFromData,
    // which answers kBad, so the caller's check of the slot fails too.
    EXPECT_NE(data, kBad);
    // The data handle is not released here. A test that wants to release the data, or build a
    // second set from it, has to ask for the handle through dataOut.
    if (dataOut) *dataOut = data;
    return CreateBoneSetFromData(data, s.handle, Id("root"));
  }
  corvanetest::LogCapture log;
  testsupport::TempDir dir;
};

}  // namespace

// The check reads the symbol table of the built library at CORVANE_PATH, so it sees what a caller
// could really bind to, whatever the headers declare.
TEST(SecondaryExportList, TheLibraryExportsEverySecondaryMotionFunctionAndNothingInternal) {
  std::string error;
  const auto symbols = testsupport::ExportedSymbols(CORVANE_PATH, &error);
  // An empty list means the library could not be read. Stopping here prints the reader's own error
  // once instead of a missing-name failure.
  ASSERT_FALSE(symbols.empty()) << error;
  // A new export has to be added to this list and to the sum in the static_assert below it.
  const char* names[] = {
      "CreateClothAsset", "CreateClothAssetSized", "ReleaseClothAsset", "CreateBoneSetData", "CreateBoneSetDataSized",
      "ReleaseBoneSetData", "CreateRigidBodyData", "CreateRigidBodyDataSized", "ReleaseRigidBodyData",
      "SaveClothConfigToFile", "SaveBoneSetConfigToFile", "DumpClothPerfData", "CreateClothActor", "ReleaseClothActor",
      "SetClothActorVertexBuffer", "SetClothActorPhyVertexBuffer", "SetClothActorMotionConstraintVertexBuffer",
      "SetClothActorFabricConstraintVertexBuffer", "EnqueueUploadClothVb", "SetMaterialDirty",
      "GetClothActorCollisionSpheresNum", "GetClothActorCollisionSpheres", "GetClothAssetFabricInfo",
      "GetClothAssetGraphicMeshInfo", "GetClothAssetGraphicMeshData", "GetClothAssetPhysicsMeshInfo",
      "GetClothAssetPhysicsMeshData", "GetClothAssetRootBoneId", "GetClothAssetSkinMeshBindPoses",
      "GetClothAssetSkinMeshBoneNames", "GetClothAssetSkinMeshParentIds", "CreateBoneSetFromData",
      "CreateBoneSetFromSkinPart", "RemoveBoneSet", "GetBoneSetNum", "GetBoneSetInfo", "GetBoneSetVirtualRootId",
      "GetBoneSetColliderSphereNum", "GetBoneSetColliderSpheres", "GetBoneSetColliderActorBoneId",
      "GetDynamicBoneInfo", "GetDynamicBonePoolSize", "AddBoneSetRigidBodyData", "SetBonePhysicalConfigBufferOnBoneSet",
      "SetGlobalPhysicalConfigBufferOnBoneSet", "SetDynamicBonePhysicalMaterialDirty", "SetDynamicBoneVertexBuffer",
      "SetEnableDBBend", "SetEnableDBStretch", "SetEnableDBMotion", "SetEnableDBCollision", "SetEnableDBWind",
      "UpdateSkeletonRigidBodyFromClothAsset", "CreateFoundation", "InitializeNvCloth", "GetNvClothAllocator",
      "GetNvClothAssertHandler", "NvClothCreateFactoryCPU"};
  // The total is 58, of which the last five names are the kit's entry points. The other 53 agree
  // with the other-thread test further down: 45 calls in its table, 1 void setter, 6 data creators
  // and 1 pool-size reader. A name dropped by accident stops the build.
  static_assert(std::size(names) == 50 + 3 + 5);
  for (const char* n : names) {
    const testsupport::ExportedSymbol* s = testsupport::FindExportByDemangledName(symbols, n);
    ASSERT_NE(s, nullptr) << n;
    // A variable exported under the same name would pass the lookup, so the symbol's type is
    // checked separately.
    EXPECT_TRUE(s->function) << n;
  }
  for (const testsupport::ExportedSymbol& s : symbols) {
    // With start position 0, rfind can match only at the very beginning: it gives 0 for a name
    // such as _ZN3abc and npos for CreateClothActor. Names that begin with _Z are mangled C++
    // names, so one C++ symbol left visible fails here.
    EXPECT_NE(s.mangled.rfind("_Z", 0), 0u) << s.demangled;
    // A function with C linkage has no _Z prefix for the check above to catch, so these internal
    // names are compared one by one.
    for (const char* internal : {"NvClothDestroyFactory", "ReleaseFoundation", "CopyFromCaller", "SaveBytes"})
      EXPECT_NE(s.mangled, internal);
  }
}

TEST_F(SecondaryExports, CreatorsTakeWholeBlobsAndRefuseEveryCutOrMissingOneWithoutKeepingASlot) {
  // One row holds all that the shared loop needs to put a data format through the same steps. The
  // creators are plain function pointers, which works for the cloth asset because its adapting
  // lambdas capture nothing.
  struct Format {
    const char* name;
    std::vector<u8> blob;
    u32 (*sized)(const void*, u32);
    u32 (*unsized)(const void*);
    i32 (*release)(u32);
    // It gives the number of occupied slots in the format's pool. The test compares it before and
    // after, which shows leaked slots that return values would hide.
    std::function<i32()> live;
  };
  std::vector<Format> formats = {
      {"bone-set data", akc::BoneSetDataBlob(ChainDesc(4)), CreateBoneSetDataSized, CreateBoneSetData,
       ReleaseBoneSetData, [] { return corvane::GetBoneSetDataPool().CountLive(); }},
      {"rigid-body data", BodiesBlob(), CreateRigidBodyDataSized, CreateRigidBodyData, ReleaseRigidBodyData,
       [] { return corvane::GetRigidBodyDataPool().CountLive(); }},
      {"cloth asset", GarmentBlob(), [](const void* b, u32 n) { return CreateClothAssetSized(b, 0, 0, 1, n); },
       [](const void* b) { return CreateClothAsset(b, 0, 0, 1); }, ReleaseClothAsset,
       [] { return corvane::GetClothAssetPool().CountLive(); }},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    // Counts are taken relative to this value, so objects already in the pool do not upset the
    // test.
    const i32 before = f.live();
    const u32 size = static_cast<u32>(f.blob.size());
    const u32 a = f.sized(f.blob.data(), size);
    // The unsized creator gets no length and has to find the end of the record from the counts
    // inside the blob.
    const u32 b = f.unsized(f.blob.data());
    ASSERT_NE(a, kBad);
    ASSERT_NE(b, kBad);
    // Trailing bytes past the record are not read.
    std::vector<u8> longer = f.blob;
    // Filler of 0xEE rather than zeros makes it likely that a reader running past the record would
    // notice or misread something.
    longer.resize(longer.size() + 16, 0xEE);
    const u32 c = f.sized(longer.data(), static_cast<u32>(longer.size()));
    ASSERT_NE(c, kBad);
    // The three good creations hold three slots from here on. The same number is expected after
    // all the refused ones, so a failure that kept its slot would show.
    EXPECT_EQ(f.live(), before + 3);
    // Every cut the reader can meet, and the missing blob.
    for (u32 cut = 0; cut < size; cut += std::max<u32>(1, size / 97)) EXPECT_EQ(f.sized(f.blob.data(), cut), kBad) << cut;
    // The loop can step over the last byte. With a size of 1000 its stride is 1000 / 97 = 10 and
    // its last cut is 990, so the blob that lacks just one byte is tried on its own.
    EXPECT_EQ(f.sized(f.blob.data(), size - 1), kBad);
    EXPECT_EQ(f.sized(nullptr, size), kBad);
    EXPECT_EQ(f.unsized(nullptr), kBad);
    EXPECT_EQ(f.live(), before + 3);
    for (u32 h : {a, b, c}) EXPECT_EQ(f.release(h), 0);
    // A handle must stop working once it is released. The second release answers -1 and must not
    // free a slot again, which the count two lines below confirms.
    EXPECT_EQ(f.release(a), -1);  // released already
    EXPECT_EQ(f.release(kStale), -1);
    EXPECT_EQ(f.live(), before);
  }
  // A hostile count in an unsized blob is refused before anything is sized.
  std::vector<u8> hostile(64, 0);
  // This is the largest number that is still positive as a signed 32-bit value, so a check for
  // negative counts alone would let it through. The creators called here have no blob size to hold
  // it against either.
  const u32 huge = 0x7FFFFFFFu;
  std::memcpy(hostile.data(), &huge, 4);
  EXPECT_EQ(CreateBoneSetData(hostile.data()), kBad);
  EXPECT_EQ(CreateClothAsset(hostile.data(), 0, 0, 1), kBad);
  EXPECT_EQ(CreateRigidBodyData(hostile.data()), kBad);
}

// Each row makes one call and names the value it must answer. The rows share one character and one
// skeleton, and the checks after the loop confirm that those survived all the calls.
TEST_F(SecondaryExports, EveryExportAnswersItsFailureValueForBadHandlesIndicesAndBuffers) {
  ClothCharacter c;
  // This skeleton gets a plain set in slot 0 and a dynamic one in slot 1, and the rows depend on
  // that order: index 0 is the wrong kind for dynamic-bone calls, 1 is good, and 2 is the first
  // index past the end.
  ExportSkeleton plainAndDynamic;
  const u32 plainIds[1] = {Id("plain_0")}, plainParents[1] = {kBad};
  const f32 pose[8] = {0, 1, 0, 0, 0, 0, 0, 1};
  const u32 plain = CreateBoneSetFromSkinPart(plainAndDynamic.handle, 1, plainIds, plainParents, pose, Id("root"));
  ASSERT_EQ(plain, 0u);
  const u32 dynamic = Chain(plainAndDynamic, 3);
  ASSERT_EQ(dynamic, 1u);
  const u32 skeleton = plainAndDynamic.handle;
  // These bodies are valid, so the rows that pass them can fail only because of the skeleton or
  // the set.
  const u32 bodies = Blob(CreateRigidBodyDataSized, BodiesBlob());
  // Several rows hand this path to a save that must be refused. The file must still not exist
  // after the loop.
  const std::string path = dir.File("never.bin");
  // The buffers are real and roomy. Where a row passes one along with a bad handle or index, the
  // answer comes from the handle or index and not from the buffer.
  f32 floats[64 * 22] = {};
  u32 words[4096] = {};
  i32 ints[64] = {};
  u8 bytes[4096] = {};
  struct Row {
    const char* what;
    std::function<i64()> call;
    // The 64-bit type keeps the two failure values apart: -1 from an i32 export stays -1, while
    // kBad from a u32 export becomes 4294967295. An export that answered with the wrong one of the
    // two would fail its row.
    i64 expected;
  };
  const std::vector<Row> rows = {
      // Stale handles.
      {"ReleaseClothAsset", [] { return ReleaseClothAsset(kStale); }, -1},
      {"ReleaseBoneSetData", [] { return ReleaseBoneSetData(kStale); }, -1},
      {"ReleaseRigidBodyData", [] { return ReleaseRigidBodyData(kStale); }, -1},
      {"SaveClothConfigToFile", [&] { return SaveClothConfigToFile(kStale, path.c_str()); }, -1},
      {"SaveBoneSetConfigToFile", [&] { return SaveBoneSetConfigToFile(kStale, 1, path.c_str()); }, -1},
      {"CreateClothActor", [&] { return CreateClothActor(kStale, nullptr, nullptr, nullptr); }, kBad},
      {"ReleaseClothActor", [] { return ReleaseClothActor(kStale); }, -1},
      {"SetClothActorVertexBuffer", [] { return SetClothActorVertexBuffer(kStale, 0, nullptr); }, -1},
      {"SetClothActorPhyVertexBuffer", [] { return SetClothActorPhyVertexBuffer(kStale, nullptr); }, -1},
      {"SetClothActorMotionConstraintVertexBuffer",
       [] { return SetClothActorMotionConstraintVertexBuffer(kStale, nullptr); }, -1},
      {"SetClothActorFabricConstraintVertexBuffer",
       [] { return SetClothActorFabricConstraintVertexBuffer(kStale, 0, nullptr); }, -1},
      {"EnqueueUploadClothVb", [] { return EnqueueUploadClothVb(kStale); }, -1},
      {"SetMaterialDirty", [] { return SetMaterialDirty(kStale); }, -1},
      {"GetClothActorCollisionSpheresNum", [] { return GetClothActorCollisionSpheresNum(kStale); }, -1},
      {"GetClothActorCollisionSpheres", [&] { return GetClothActorCollisionSpheres(kStale, floats); }, -1},
      {"GetClothAssetFabricInfo", [&] { return GetClothAssetFabricInfo(kStale, ints); }, -1},
      {"GetClothAssetGraphicMeshInfo", [&] { return GetClothAssetGraphicMeshInfo(kStale, words); }, -1},
      {"GetClothAssetGraphicMeshData", [&] { return GetClothAssetGraphicMeshData(kStale, floats, words); }, -1},
      {"GetClothAssetPhysicsMeshInfo", [&] { return GetClothAssetPhysicsMeshInfo(kStale, words); }, -1},
      {"GetClothAssetPhysicsMeshData", [&] { return GetClothAssetPhysicsMeshData(kStale, floats, words); }, -1},
      {"GetClothAssetRootBoneId", [] { return GetClothAssetRootBoneId(kStale); }, kBad},
      {"GetClothAssetSkinMeshBindPoses", [&] { return GetClothAssetSkinMeshBindPoses(kStale, floats); }, -1},
      {"GetClothAssetSkinMeshBoneNames", [&] { return GetClothAssetSkinMeshBoneNames(kStale, words); }, -1},
      {"GetClothAssetSkinMeshParentIds", [&] { return GetClothAssetSkinMeshParentIds(kStale, words); }, -1},
      {"CreateBoneSetFromData: data", [&] { return CreateBoneSetFromData(kStale, skeleton, Id("root")); }, kBad},
      {"CreateBoneSetFromData: skeleton",
       [&] {
         // This row needs live data so that only the skeleton handle is bad. It makes its own and
         // keeps the result in r, so the data can be released before the row returns.
         const u32 d = Blob(CreateBoneSetDataSized, akc::BoneSetDataBlob(ChainDesc(2)));
         const u32 r = CreateBoneSetFromData(d, kStale, Id("root"));
         ReleaseBoneSetData(d);
         return r;
       },
       kBad},
      {"CreateBoneSetFromSkinPart", [&] { return CreateBoneSetFromSkinPart(kStale, 1, plainIds, plainParents, pose, 0); },
       kBad},
      {"RemoveBoneSet", [&] { return RemoveBoneSet(0, kStale); }, -1},
      {"GetBoneSetNum", [] { return GetBoneSetNum(kStale); }, -1},
      {"GetBoneSetInfo", [&] { return GetBoneSetInfo(kStale, 0, bytes); }, -1},
      {"GetBoneSetVirtualRootId", [] { return GetBoneSetVirtualRootId(kStale, 0); }, kBad},
      {"GetBoneSetColliderSphereNum", [] { return GetBoneSetColliderSphereNum(kStale, 1); }, -1},
      {"GetBoneSetColliderSpheres", [&] { return GetBoneSetColliderSpheres(kStale, 1, floats); }, -1},
      {"GetBoneSetColliderActorBoneId", [] { return GetBoneSetColliderActorBoneId(kStale, 1, 0); }, -1},
      {"GetDynamicBoneInfo", [&] { return GetDynamicBoneInfo(kStale, 1, bytes); }, -1},
      {"AddBoneSetRigidBodyData: skeleton", [&] { return AddBoneSetRigidBodyData(1, kStale, bodies); }, -1},
      {"AddBoneSetRigidBodyData: data", [&] { return AddBoneSetRigidBodyData(1, skeleton, kStale); }, -1},
      {"SetBonePhysicalConfigBufferOnBoneSet", [&] { return SetBonePhysicalConfigBufferOnBoneSet(1, kStale, 0, bytes); },
       -1},
      {"SetGlobalPhysicalConfigBufferOnBoneSet", [&] { return SetGlobalPhysicalConfigBufferOnBoneSet(1, kStale, bytes); },
       -1},
      {"SetDynamicBoneVertexBuffer", [] { return SetDynamicBoneVertexBuffer(kStale, 1, 0); }, -1},
      {"SetEnableDBBend", [] { return SetEnableDBBend(kStale, 1, 0); }, -1},
      {"SetEnableDBStretch", [] { return SetEnableDBStretch(kStale, 1, 0); }, -1},
      {"SetEnableDBMotion", [] { return SetEnableDBMotion(kStale, 1, 0); }, -1},
      {"SetEnableDBCollision", [] { return SetEnableDBCollision(kStale, 1, 0); }, -1},
      {"SetEnableDBWind", [] { return SetEnableDBWind(kStale, 1, 0); }, -1},
      {"UpdateSkeletonRigidBodyFromClothAsset: skeleton",
       [&] { return UpdateSkeletonRigidBodyFromClothAsset(kStale, c.asset); }, -1},
      {"UpdateSkeletonRigidBodyFromClothAsset: asset",
       [&] { return UpdateSkeletonRigidBodyFromClothAsset(skeleton, kStale); }, -1},
      // Bone-set indices: below 0, at the slot count, a free slot, and a plain set for the
      // operations on dynamic bones.
      {"SetEnableDBWind -1", [&] { return SetEnableDBWind(skeleton, -1, 1); }, -1},
      {"SetEnableDBBend at the count", [&] { return SetEnableDBBend(skeleton, 2, 1); }, -1},
      {"SetEnableDBStretch on a plain set", [&] { return SetEnableDBStretch(skeleton, 0, 1); }, -1},
      {"GetBoneSetInfo -1", [&] { return GetBoneSetInfo(skeleton, -1, bytes); }, -1},
      {"GetBoneSetInfo at the count", [&] { return GetBoneSetInfo(skeleton, 2, bytes); }, -1},
      {"GetBoneSetVirtualRootId -1", [&] { return GetBoneSetVirtualRootId(skeleton, -1); }, kBad},
      {"SaveBoneSetConfigToFile at the count", [&] { return SaveBoneSetConfigToFile(skeleton, 2, path.c_str()); }, -1},
      {"SaveBoneSetConfigToFile on a set without data",
       [&] { return SaveBoneSetConfigToFile(skeleton, 0, path.c_str()); }, -1},
      {"GetDynamicBoneInfo on a plain set", [&] { return GetDynamicBoneInfo(skeleton, 0, bytes); }, -1},
      {"GetBoneSetColliderSphereNum on a plain set", [&] { return GetBoneSetColliderSphereNum(skeleton, 0); }, -1},
      {"GetBoneSetColliderSphereNum 0xFFFFFFFF", [&] { return GetBoneSetColliderSphereNum(skeleton, kBad); }, -1},
      {"GetBoneSetColliderSpheres on a plain set", [&] { return GetBoneSetColliderSpheres(skeleton, 0, floats); }, -1},
      {"AddBoneSetRigidBodyData on a plain set", [&] { return AddBoneSetRigidBodyData(0, skeleton, bodies); }, -1},
      {"SetBonePhysicalConfigBufferOnBoneSet on a plain set",
       [&] { return SetBonePhysicalConfigBufferOnBoneSet(0, skeleton, 0, bytes); }, -1},
      {"SetGlobalPhysicalConfigBufferOnBoneSet on a plain set",
       [&] { return SetGlobalPhysicalConfigBufferOnBoneSet(0, skeleton, bytes); }, -1},
      {"SetDynamicBoneVertexBuffer on a plain set", [&] { return SetDynamicBoneVertexBuffer(skeleton, 0, 0); }, -1},
      {"RemoveBoneSet -1 removes nothing", [&] { return RemoveBoneSet(kBad, skeleton); }, 0},
      {"RemoveBoneSet at the count removes nothing", [&] { return RemoveBoneSet(2, skeleton); }, 0},
      // Indices inside a set: particles and colliders.
      {"SetBonePhysicalConfigBufferOnBoneSet particle -1",
       [&] { return SetBonePhysicalConfigBufferOnBoneSet(1, skeleton, -1, bytes); }, -1},
      {"SetBonePhysicalConfigBufferOnBoneSet particle at the count (3 bones, 1 tip)",
       [&] { return SetBonePhysicalConfigBufferOnBoneSet(1, skeleton, 5, bytes); }, -1},
      {"GetBoneSetColliderActorBoneId without colliders", [&] { return GetBoneSetColliderActorBoneId(skeleton, 1, 0); },
       -1},
      // Null buffers where there is something to write.
      {"GetClothActorCollisionSpheres null", [&] { return GetClothActorCollisionSpheres(c.actor, nullptr); }, -1},
      {"GetClothAssetFabricInfo null", [&] { return GetClothAssetFabricInfo(c.asset, nullptr); }, -1},
      {"GetClothAssetGraphicMeshInfo null", [&] { return GetClothAssetGraphicMeshInfo(c.asset, nullptr); }, -1},
      {"GetClothAssetGraphicMeshData null vertices",
       [&] { return GetClothAssetGraphicMeshData(c.asset, nullptr, words); }, -1},
      {"GetClothAssetGraphicMeshData null indices",
       [&] { return GetClothAssetGraphicMeshData(c.asset, floats, nullptr); }, -1},
      {"GetClothAssetPhysicsMeshInfo null", [&] { return GetClothAssetPhysicsMeshInfo(c.asset, nullptr); }, -1},
      {"GetClothAssetPhysicsMeshData null", [&] { return GetClothAssetPhysicsMeshData(c.asset, nullptr, nullptr); }, -1},
      {"GetClothAssetSkinMeshBindPoses null", [&] { return GetClothAssetSkinMeshBindPoses(c.asset, nullptr); }, -1},
      {"GetClothAssetSkinMeshBoneNames null", [&] { return GetClothAssetSkinMeshBoneNames(c.asset, nullptr); }, -1},
      {"GetClothAssetSkinMeshParentIds null", [&] { return GetClothAssetSkinMeshParentIds(c.asset, nullptr); }, -1},
      {"GetBoneSetInfo null", [&] { return GetBoneSetInfo(skeleton, 1, nullptr); }, -1},
      {"GetDynamicBoneInfo null", [&] { return GetDynamicBoneInfo(skeleton, 1, nullptr); }, -1},
      {"CreateBoneSetFromSkinPart null arrays",
       [&] { return CreateBoneSetFromSkinPart(skeleton, 1, nullptr, plainParents, pose, Id("root")); }, kBad},
      {"CreateBoneSetFromSkinPart negative count",
       [&] { return CreateBoneSetFromSkinPart(skeleton, -1, plainIds, plainParents, pose, Id("root")); }, kBad},
      {"SaveClothConfigToFile null path", [&] { return SaveClothConfigToFile(c.asset, nullptr); }, -1},
  };
  for (const Row& r : rows) {
    // The trace adds the row's label to a failure message, since the line number is the same for
    // every row.
    SCOPED_TRACE(r.what);
    const i64 got = r.call();
    EXPECT_EQ(got == kBad ? static_cast<i64>(kBad) : got, r.expected);
  }
  // Nothing changed on the way.
  EXPECT_EQ(GetBoneSetNum(skeleton), 2);
  // Some rows passed this live actor with a null buffer. Such a refusal must leave the actor in
  // its pool.
  EXPECT_NE(corvane::GetClothActorPool().Find(c.actor), nullptr);
  EXPECT_FALSE(Exists(path));
  // The void setter on bad input only does nothing.
  SetDynamicBonePhysicalMaterialDirty(kStale, 1, 1);
  // The setter returns nothing, so these calls show only that it comes back from a plain set and
  // from a negative index.
  SetDynamicBonePhysicalMaterialDirty(skeleton, 0, 1);
  SetDynamicBonePhysicalMaterialDirty(skeleton, -1, 1);
  EXPECT_EQ(GetDynamicBonePoolSize(), 64);
  ReleaseRigidBodyData(bodies);
}

// The steps build on each other: the two good saves leave files at clothPath and bonePath, the
// failing saves then aim at those same paths, and the last part reads bonePath once more.
TEST_F(SecondaryExports, SavesWriteTheBytesTheCreatorsReadAndABadSaveLeavesTheOldFileWhole) {
  const std::vector<u8> garment = GarmentBlob();
  const u32 asset = CreateClothAssetSized(garment.data(), 0, 0, 1, static_cast<u32>(garment.size()));
  ASSERT_NE(asset, kBad);
  const std::string clothPath = dir.File("cloth.bin");
  ASSERT_EQ(SaveClothConfigToFile(asset, clothPath.c_str()), 0);
  const std::vector<u8> saved = ReadFile(clothPath);
  // The saved file has to equal the input byte for byte, which is stricter than being readable: a
  // field that was reordered or rounded would fail. Loading the file and saving it again then
  // shows that nothing shifts on a second pass.
  EXPECT_EQ(saved, garment);
  const u32 again = CreateClothAssetSized(saved.data(), 0, 0, 1, static_cast<u32>(saved.size()));
  ASSERT_NE(again, kBad);
  const std::string secondPath = dir.File("cloth2.bin");
  ASSERT_EQ(SaveClothConfigToFile(again, secondPath.c_str()), 0);
  EXPECT_EQ(ReadFile(secondPath), garment);

  ExportSkeleton s;
  u32 data = kBad;
  // Records for the first two bones only: the build appends the third bone's default record.
  akc::BoneSetDataDesc chain = ChainDesc(3);
  // Records 0 and 1 stay, so the third bone, index 2, comes without one.
  chain.boneConfigs.resize(2);
  const std::vector<u8> chainBlob = akc::BoneSetDataBlob(chain);
  data = Blob(CreateBoneSetDataSized, chainBlob);
  const u32 slot = CreateBoneSetFromData(data, s.handle, Id("root"));
  ASSERT_EQ(slot, 0u);
  const std::string bonePath = dir.File("bones.bin");
  ASSERT_EQ(SaveBoneSetConfigToFile(s.handle, 0, bonePath.c_str()), 0);
  const std::vector<u8> bones = ReadFile(bonePath);
  // The expected file is the input plus one record: 2 is the third bone's input index and the
  // other three numbers are the defaults. This pins that building a set extends the data it was
  // built from, and that the save writes the extended form.
  chain.boneConfigs.push_back({2, 9999.0f, 0.0f, 1.0f});
  EXPECT_EQ(bones, akc::BoneSetDataBlob(chain));
  // The file with the appended record has to be acceptable to the creator that reads such blobs.
  const u32 reread = Blob(CreateBoneSetDataSized, bones);
  EXPECT_NE(reread, kBad);

  // A folder that does not exist: -1 and the path in the log.
  const std::string nowhere = dir.File("missing/cloth.bin");
  // Clearing first means the count of two below belongs to the next two saves, one line from each.
  log.Clear();
  EXPECT_EQ(SaveClothConfigToFile(asset, nowhere.c_str()), -1);
  EXPECT_EQ(SaveBoneSetConfigToFile(s.handle, 0, nowhere.c_str()), -1);
  EXPECT_EQ(log.Count("Invalid FilePath: " + nowhere + " \n"), 2u);
  // The missing folder must not be created on the way, nor a file in it.
  EXPECT_FALSE(Exists(nowhere));
  // A directory is not a file to replace.
  EXPECT_EQ(SaveClothConfigToFile(asset, dir.path().c_str()), -1);

  // A disk that fills part-way: -1, "Write failed", the old file whole, no temporary left.
  const std::vector<u8> old = {1, 2, 3, 4, 5};
  // The target string also selects the export: the cloth save for clothPath, the bone-set save for
  // bonePath. Both have to survive the same fault.
  for (const std::string& target : {clothPath, bonePath}) {
    SCOPED_TRACE(target);
    // The five bytes differ from anything a save would write, so even a partly replaced file can
    // be told from an untouched one.
    WriteFile(target, old);
    log.Clear();
    {
      // The inner block ends this object's life right after the save, before the file is read back
      // and before the next round writes its own old bytes.
      testsupport::DiskFullAfter full(7);
      const i32 result = target == clothPath ? SaveClothConfigToFile(asset, target.c_str())
                                             : SaveBoneSetConfigToFile(s.handle, 0, target.c_str());
      EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(log.Count("Write failed: " + target), 1u);
    EXPECT_EQ(ReadFile(target), old);
    // The library is asked for its temporary name, so the check keeps looking at the right path if
    // the naming changes.
    EXPECT_FALSE(Exists(os::ReplacingFile::TemporaryName(target)));
  }

  // Released data: the set stays, but has nothing to save, and no file is touched.
  ASSERT_EQ(ReleaseBoneSetData(data), 0);
  // The set outlives its data in this respect: it still counts on the skeleton, though a save now
  // answers -1.
  EXPECT_EQ(GetBoneSetNum(s.handle), 1);
  EXPECT_EQ(SaveBoneSetConfigToFile(s.handle, 0, bonePath.c_str()), -1);
  // The failed save in the loop left the five old bytes here, and the refusal above has to leave
  // them too.
  EXPECT_EQ(ReadFile(bonePath), old);
  for (u32 h : {asset, again}) EXPECT_EQ(ReleaseClothAsset(h), 0);
  ReleaseBoneSetData(reread);
}

// This checks the contract a caller relies on when it sizes buffers: ask the info reader for the
// counts, allocate, then let the data reader fill exactly that much.
TEST_F(SecondaryExports, AssetReadersFillWhatTheirInfoReadersCount) {
  // The description is kept beside the blob made from it, so counts and contents can be compared
  // with the source values rather than with another reading of the same bytes.
  const akc::ClothAssetDesc desc = GarmentDesc();
  const std::vector<u8> blob = akc::ClothAssetBlob(desc);
  const u32 asset = CreateClothAssetSized(blob.data(), 0, 0, 0, static_cast<u32>(blob.size()));
  ASSERT_NE(asset, kBad);
  u32 graphic[3] = {}, physics[2] = {};
  ASSERT_EQ(GetClothAssetGraphicMeshInfo(asset, graphic), 0);
  ASSERT_EQ(GetClothAssetPhysicsMeshInfo(asset, physics), 0);
  // The description stores four floats for each position, so the vertex count is the array's size
  // divided by four.
  EXPECT_EQ(graphic[0], desc.graphicPositions.size() / 4);
  EXPECT_EQ(graphic[1], desc.graphicIndices.size());
  EXPECT_EQ(graphic[2], 1u);
  EXPECT_EQ(physics[0], desc.physicsPositions.size() / 4);
  EXPECT_EQ(physics[1], desc.physicsIndices.size());
  // Each reader writes exactly its documented size: a guard word after it stays.
  static constexpr u32 kGuard = 0xA5A5A5A5u;
  // One word more than the reader may write is allocated, and every word starts as the guard
  // value. If back() has changed, the reader wrote past its size.
  auto guarded = [](size_t words) { return std::vector<u32>(words + 1, kGuard); };
  // The output takes 22 floats for each vertex, unlike the four in the description. The sizes come
  // from the info reader's answers, so a count that was too small would show as an overwritten
  // guard.
  std::vector<u32> vertices = guarded(22 * graphic[0]), indices = guarded(graphic[1]);
  ASSERT_EQ(GetClothAssetGraphicMeshData(asset, reinterpret_cast<f32*>(vertices.data()), indices.data()), 0);
  EXPECT_EQ(vertices.back(), kGuard);
  EXPECT_EQ(indices.back(), kGuard);
  // The comparison runs over the description's range only, because the output vector is one guard
  // word longer.
  EXPECT_TRUE(std::equal(desc.graphicIndices.begin(), desc.graphicIndices.end(), indices.begin()));
  std::vector<u32> pv = guarded(22 * physics[0]), pi = guarded(physics[1]);
  ASSERT_EQ(GetClothAssetPhysicsMeshData(asset, reinterpret_cast<f32*>(pv.data()), pi.data()), 0);
  EXPECT_EQ(pv.back(), kGuard);
  EXPECT_EQ(pi.back(), kGuard);
  // The layout is one leading word with the number of sets and then one word for each set. Three
  // sets would take four words, with the guard as the fifth.
  std::vector<u32> fabric = guarded(1 + desc.fabric.sets.size());
  ASSERT_EQ(GetClothAssetFabricInfo(asset, reinterpret_cast<i32*>(fabric.data())), 0);
  EXPECT_EQ(fabric[0], desc.fabric.sets.size());
  EXPECT_EQ(fabric.back(), kGuard);
  // The mesh has one bone, so the readers fill one matrix of 16 floats, one name and one parent.
  std::vector<u32> poses = guarded(16), names = guarded(1), parents = guarded(1);
  ASSERT_EQ(GetClothAssetSkinMeshBindPoses(asset, reinterpret_cast<f32*>(poses.data())), 0);
  ASSERT_EQ(GetClothAssetSkinMeshBoneNames(asset, names.data()), 0);
  ASSERT_EQ(GetClothAssetSkinMeshParentIds(asset, parents.data()), 0);
  EXPECT_EQ(poses.back(), kGuard);
  EXPECT_EQ(names[0], Id("root"));
  // kBad as a parent means that the bone has none.
  EXPECT_EQ(parents[0], kBad);
  EXPECT_EQ(GetClothAssetRootBoneId(asset), desc.rootBoneId);
  EXPECT_EQ(ReleaseClothAsset(asset), 0);
}

// The first block covers an actor that works and then one whose mesh loses its asset. The part
// after it covers a mesh for which no actor can be made.
TEST_F(SecondaryExports, ClothActorsBindTheirBuffersQueueUploadsAndUseEveryCapsuleOfKindZeroOrLess) {
  {
    ClothCharacter c;
    ASSERT_NE(c.actor, kBad);
    // Init handed the asset's settings and margins to the caller's memory.
    EXPECT_EQ(c.margin[0], 0.5f);
    EXPECT_EQ(c.control[29], 0xFFFFFFFFu);
    // Capsules of kinds -1 and 0 are used, kind 1 is not: two spheres each.
    EXPECT_EQ(GetClothActorCollisionSpheresNum(c.actor), 4);
    // Four spheres of four floats fill indices 0 to 15. Index 16 holds a marker that must survive
    // the call.
    f32 spheres[4 * 4 + 1];
    spheres[16] = 12345.0f;
    EXPECT_EQ(GetClothActorCollisionSpheres(c.actor, spheres), 0);
    EXPECT_EQ(spheres[16], 12345.0f);
    int engine[4] = {};
    EXPECT_EQ(SetClothActorVertexBuffer(c.actor, 0, &engine[0]), 0);
    EXPECT_EQ(SetClothActorVertexBuffer(c.actor, 3, &engine[1]), 0);  // ignored
    corvane::DynVboManager& buffers = corvane::DynVboManager::Get();
    // The count is taken after the garment's own buffer is bound, so the increase of three below
    // belongs to the physics, motion-constraint and fabric-constraint views alone.
    const size_t slots = buffers.SlotCount();
    EXPECT_EQ(SetClothActorPhyVertexBuffer(c.actor, &engine[1]), 0);
    EXPECT_EQ(SetClothActorMotionConstraintVertexBuffer(c.actor, &engine[2]), 0);
    EXPECT_EQ(SetClothActorFabricConstraintVertexBuffer(c.actor, 7, &engine[3]), 0);
    // Each view takes one slot. The repeated physics call below must add none, otherwise a caller
    // that binds on every frame would use up slots without end.
    EXPECT_EQ(buffers.SlotCount(), slots + 3);
    EXPECT_EQ(SetClothActorPhyVertexBuffer(c.actor, &engine[1]), 0);  // made once
    EXPECT_EQ(buffers.SlotCount(), slots + 3);
    // Three extra views are bound by now, yet one enqueue adds two uploads, so the constraint
    // views are not part of this queueing.
    const size_t pending = buffers.PendingUploadCount();
    EXPECT_EQ(EnqueueUploadClothVb(c.actor), 0);
    EXPECT_EQ(buffers.PendingUploadCount(), pending + 2);  // the garment, then the physics view
    EXPECT_EQ(SetMaterialDirty(c.actor), 0);
    log.Clear();
    EXPECT_EQ(DumpClothPerfData(), 0);
    // The dump writes one line for each live actor, so one line also shows that no actor from
    // elsewhere is still in the pool.
    ASSERT_EQ(log.Texts().size(), 1u);
    // Only the beginning of the line is compared, because the numbers after it depend on timing.
    EXPECT_EQ(log.Texts()[0].rfind("ClothActor: ,Piece Num: 2, LastTimeStep: ", 0), 0u) << log.Texts()[0];
    // The skeleton's own colliders from the asset's capsules (kinds -1 and 0).
    EXPECT_EQ(UpdateSkeletonRigidBodyFromClothAsset(c.skeleton.handle, c.asset), 0);
    // This counts capsules, where the actor's number above counts spheres: two capsules used, two
    // spheres each, four spheres.
    EXPECT_EQ(corvane::GetSkeletonPool().Find(c.skeleton.handle)->colliders.Count(), 2u);

    // The mesh without its asset, or given another one: the debug views cannot be made from
    // the asset the actor was built from.
    ClothCharacter other;
    EXPECT_EQ(SetSkinMeshClothAsset(c.mesh, kStale), 0);  // clears the mesh's asset
    // The actor itself is still live here, so the -1 comes from the mesh's missing asset and not
    // from a bad handle.
    EXPECT_EQ(SetClothActorMotionConstraintVertexBuffer(c.actor, &engine[2]), -1);
    EXPECT_EQ(SetSkinMeshClothAsset(c.mesh, other.asset), 0);
    // Having some asset is not enough. The views describe the asset the actor was built from, so a
    // mesh that now carries another one is refused just like a mesh with none.
    EXPECT_EQ(SetClothActorFabricConstraintVertexBuffer(c.actor, 0, &engine[3]), -1);
    EXPECT_EQ(SetSkinMeshClothAsset(c.mesh, kStale), 0);
    EXPECT_EQ(SetSkinMeshClothAsset(c.mesh, c.asset), 0);
    // With the original asset back on the mesh the same call succeeds, so the earlier refusals
    // left nothing behind in the actor.
    EXPECT_EQ(SetClothActorFabricConstraintVertexBuffer(c.actor, 0, &engine[3]), 0);
  }
  // A mesh without an asset has no actor to make, and keeps no slot.
  ExportSkeleton s;
  const u32 texture = CreateBoneTextureNative(1, 0);
  // One id serves twice: as the mesh's own name and, through its address, as the one-entry list of
  // bone names.
  const u32 name = Id("root");
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const u32 mesh = CreateSkinMesh(name, identity, texture, 1, 1, &name, kBad);
  // The count is read just before the failing call, so a slot taken and not given back would show
  // in the comparison after it.
  const i32 live = corvane::GetClothActorPool().CountLive();
  EXPECT_EQ(CreateClothActor(mesh, nullptr, nullptr, nullptr), kBad);
  EXPECT_EQ(corvane::GetClothActorPool().CountLive(), live);
  // No character object owns this mesh and texture, so they are released by hand.
  ReleaseSkinMesh(mesh);
  ReleaseBoneTexture(texture);
}

// The test follows one skeleton through its whole life: reading the set, adding colliders, binding
// buffers, running a frame, then removing and rebuilding sets. Later parts rely on the slots that
// earlier ones filled.
TEST_F(SecondaryExports, BoneSetsReportTheirBonesCollidersAndConfigurationAndTakeTheirSwitches) {
  ExportSkeleton s;
  u32 data = kBad;
  const u32 slot = Chain(s, 3, &data);
  ASSERT_EQ(slot, 0u);
  EXPECT_EQ(GetBoneSetNum(s.handle), 1);
  u8 info[64];
  // The 0xEE filling marks bytes the reader did not touch. The checks further down look at the
  // first byte past the expected end.
  std::memset(info, 0xEE, sizeof info);
  ASSERT_EQ(GetBoneSetInfo(s.handle, 0, info), 0);
  // Six words cover the bone count, the four bone ids and the word after them. With four bones the
  // ids are words 1 to 4, so word 5 is the first of the trailing values; with another bone count
  // it would sit elsewhere.
  u32 head[6];
  std::memcpy(head, info, sizeof head);
  EXPECT_EQ(head[0], 4u);                    // the virtual root and three bones
  EXPECT_EQ(head[5], 1u);                    // kind
  EXPECT_EQ(info[4 + 4 * 4 + 8], 0xEE);      // 4 + 16 + 8 bytes written
  // The first id in the list has to be the virtual root, which ties this reader to the one that
  // returns the root alone.
  EXPECT_EQ(GetBoneSetVirtualRootId(s.handle, 0), head[1]);
  std::memset(info, 0xEE, sizeof info);
  // This layout holds two lists one after the other, each a count followed by that many words.
  ASSERT_EQ(GetDynamicBoneInfo(s.handle, 0, info), 0);
  u32 order[1];
  std::memcpy(order, info, 4);
  EXPECT_EQ(order[0], 4u);
  u32 sources[1];
  // The second count comes after the first list. With four entries that is byte 4 + 4 x 4 = 20.
  std::memcpy(sources, info + 4 + 4 * order[0], 4);
  EXPECT_EQ(sources[0], 4u);
  // Two counts and eight entries take 8 + 32 = 40 bytes, so byte 40 must still hold the filling.
  EXPECT_EQ(info[8 + 4 * 8], 0xEE);

  // Colliders: kinds -1 and 0 on "root", 0 on "rig_2"; kind 1 is not used.
  const u32 bodies = Blob(CreateRigidBodyDataSized, BodiesBlob());
  ASSERT_EQ(AddBoneSetRigidBodyData(0, s.handle, bodies), 0);
  // For a bone set this number counts capsules, and the reader below writes eight floats for each:
  // 3 x 8 = 24. The cloth actor's reader of similar name counts single spheres of four floats, so
  // the two sizes must not be swapped.
  EXPECT_EQ(GetBoneSetColliderSphereNum(s.handle, 0), 3);
  const corvane::Skeleton* skeleton = corvane::GetSkeletonPool().Find(s.handle);
  const i32 root = skeleton->FindBoneByNameId(static_cast<i32>(Id("root")));
  const i32 rig2 = skeleton->FindBoneByNameId(static_cast<i32>(Id("rig_2")));
  // Colliders keep the order of the body data with the unused kind left out, so indices 0 and 1
  // belong to "root" and index 2 to "rig_2". The answer is the bone's index in the skeleton, which
  // is why the expected values are looked up by name.
  EXPECT_EQ(GetBoneSetColliderActorBoneId(s.handle, 0, 0), root);
  EXPECT_EQ(GetBoneSetColliderActorBoneId(s.handle, 0, 2), rig2);
  // Index 3 equals the count and is the first one past the end. The -1 it gives is the same answer
  // a negative index gets.
  EXPECT_EQ(GetBoneSetColliderActorBoneId(s.handle, 0, 3), -1);
  EXPECT_EQ(GetBoneSetColliderActorBoneId(s.handle, 0, -1), -1);
  // Three capsules with two spheres of four floats fill 24 values; the last element is a marker
  // that must stay.
  f32 spheres[6 * 4 + 1];
  spheres[24] = 777.0f;
  ASSERT_EQ(GetBoneSetColliderSpheres(s.handle, 0, spheres), 0);
  EXPECT_EQ(spheres[24], 777.0f);
  EXPECT_FLOAT_EQ(spheres[3], 3.0f);  // (offset 0 + radius 1.5) x scale 2

  // Configuration buffers receive the data's values at once.
  alignas(4) u8 global[44];
  // Zeroing first means that the 60 read back can only have come from the call, which copies the
  // set's current values into the buffer it binds.
  std::memset(global, 0, sizeof global);
  ASSERT_EQ(SetGlobalPhysicalConfigBufferOnBoneSet(0, s.handle, global), 0);
  i32 frequency;
  std::memcpy(&frequency, global, 4);
  EXPECT_EQ(frequency, 60);
  alignas(4) u8 record[16];
  ASSERT_EQ(SetBonePhysicalConfigBufferOnBoneSet(0, s.handle, 2, record), 0);
  u32 key;
  std::memcpy(&key, record, 4);
  // Particle 0 is the virtual root, so particle p stands for input bone p - 1 as long as p is one
  // of the bones. The tip comes after them: with three bones the particles run from 0 to 4.
  EXPECT_EQ(key, 1u);  // particle 2 is the set's second bone, input index 1
  // A buffer that is not 4-aligned gets the same bytes.
  alignas(4) u8 unaligned[17];
  // The array is 4-aligned, so adding one byte gives an address that surely is not. The export has
  // to copy bytes here rather than store through a pointer to u32.
  ASSERT_EQ(SetBonePhysicalConfigBufferOnBoneSet(0, s.handle, 2, unaligned + 1), 0);
  EXPECT_EQ(std::memcmp(unaligned + 1, record, 16), 0);
  // A null record buffer is accepted with 0, unlike the readers, which answer -1 for a null
  // output.
  EXPECT_EQ(SetBonePhysicalConfigBufferOnBoneSet(0, s.handle, 2, nullptr), 0);
  // The setters share one signature, so they fit in one list of function pointers. Collision is
  // off from here on, yet the frame below is still expected to give usable collider positions.
  for (auto setter : {SetEnableDBBend, SetEnableDBStretch, SetEnableDBMotion, SetEnableDBCollision, SetEnableDBWind})
    EXPECT_EQ(setter(s.handle, 0, 0), 0);
  SetDynamicBonePhysicalMaterialDirty(s.handle, 0, 1);
  EXPECT_EQ(SetDynamicBoneVertexBuffer(s.handle, 0, 0x1234), 0);

  // A frame places the colliders on their bones.
  EnqueueSkeletonUpdate(s.handle, 1.0f / 60.0f);
  // The skeleton has to be queued before this call, and the wait has to come after it, so that the
  // positions read below belong to the finished frame.
  PostUpdateAnimationSystem(0);
  WaitAllWorkerUpdated();
  ASSERT_EQ(GetBoneSetColliderSpheres(s.handle, 0, spheres), 0);
  for (int k = 0; k < 24; ++k) EXPECT_TRUE(std::isfinite(spheres[k])) << k;
  // Sphere 4 is the first of the third capsule, since two capsules with two spheres each come
  // before it, so its floats start at 16. A squared length of zero would mean that it still sits
  // at the origin.
  EXPECT_NE(spheres[4 * 4 + 0] * spheres[4 * 4 + 0] + spheres[4 * 4 + 1] * spheres[4 * 4 + 1] +
                spheres[4 * 4 + 2] * spheres[4 * 4 + 2],
            0.0f);  // the capsule on rig_2, away from the character's origin

  // Removing set 1 of 3 keeps sets 0 and 2 where they are; the next set takes slot 1 again.
  const std::vector<u8> more = akc::BoneSetDataBlob(ChainDesc(2, "wing"));
  // One data object feeds two sets on the same skeleton, so data is not used up by building from
  // it.
  const u32 moreData = Blob(CreateBoneSetDataSized, more);
  ASSERT_EQ(CreateBoneSetFromData(moreData, s.handle, Id("rig_2")), 1u);
  ASSERT_EQ(CreateBoneSetFromData(moreData, s.handle, Id("rig_3")), 2u);
  // The id is remembered so that the set in slot 2 can be recognised after its neighbour has gone.
  const u32 third = GetBoneSetVirtualRootId(s.handle, 2);
  EXPECT_EQ(RemoveBoneSet(1, s.handle), 0);
  EXPECT_EQ(RemoveBoneSet(1, s.handle), 0);  // a free slot: nothing
  // The number counts slots, free ones included, so it stays 3. A caller that loops up to it must
  // be ready for a failure answer from a free slot, as the next check shows.
  EXPECT_EQ(GetBoneSetNum(s.handle), 3);
  EXPECT_EQ(GetBoneSetInfo(s.handle, 1, info), -1);
  EXPECT_EQ(GetBoneSetColliderSphereNum(s.handle, 0), 3);
  EXPECT_EQ(GetBoneSetVirtualRootId(s.handle, 2), third);
  // The gap is filled before a new slot is appended, so the index of a removed set can later stand
  // for a different one.
  EXPECT_EQ(CreateBoneSetFromData(moreData, s.handle, Id("rig_2")), 1u);
  for (u32 k : {2u, 1u}) EXPECT_EQ(RemoveBoneSet(k, s.handle), 0);
  EXPECT_EQ(ReleaseBoneSetData(moreData), 0);

  // Removing a set frees its slot; the next set takes it again.
  EXPECT_EQ(RemoveBoneSet(0, s.handle), 0);
  EXPECT_EQ(GetBoneSetInfo(s.handle, 0, info), -1);
  // All three slots are empty now and the count still does not shrink.
  EXPECT_EQ(GetBoneSetNum(s.handle), 3);
  // With three free slots to choose from, the new set goes into the lowest.
  EXPECT_EQ(CreateBoneSetFromData(data, s.handle, Id("root")), 0u);
  // Released data leaves the set on its skeleton.
  EXPECT_EQ(ReleaseBoneSetData(data), 0);
  EXPECT_EQ(GetBoneSetInfo(s.handle, 0, info), 0);
  // The new set in slot 0 starts without colliders: those added to the set that was there before
  // do not carry over, and body data has to be added again.
  EXPECT_EQ(GetBoneSetColliderSphereNum(s.handle, 0), 0);
  ReleaseRigidBodyData(bodies);
}

// Calls are made on a second thread and judged on the main one after the join. The data creators
// are the exception to the refusal and have to return usable handles.
TEST_F(SecondaryExports, CallsFromAnotherThreadAreRefusedWithOneLineWhileTheDataCreatorsCarryOn) {
  ClothCharacter c;
  ExportSkeleton s;
  const u32 slot = Chain(s, 3);
  ASSERT_EQ(slot, 0u);
  const std::vector<u8> garment = GarmentBlob(), chain = akc::BoneSetDataBlob(ChainDesc(2)), bodies = BodiesBlob();
  u8 buffer[256] = {};
  f32 floats[64] = {};
  // A row pairs a call with its refusal value. The name is also used to build the expected log
  // line, so it has to be the export's exact name.
  struct Call {
    const char* name;
    std::function<i64()> call;
    i64 refused;
  };
  const u32 skeleton = s.handle;
  // These are made on the main thread so that the refused calls get live handles, and they are
  // released there at the end, which shows that the refused releases did not take them.
  const u32 data = Blob(CreateBoneSetDataSized, chain), rigid = Blob(CreateRigidBodyDataSized, bodies);
  const u32 ids[1] = {Id("plain_0")}, parents[1] = {kBad};
  const f32 pose[8] = {0, 1, 0, 0, 0, 0, 0, 1};
  const std::string path = dir.File("x.bin");
  // Arguments that would succeed on the main thread.
  const std::vector<Call> calls = {
      {"ReleaseClothAsset", [&] { return ReleaseClothAsset(c.asset); }, -1},
      {"ReleaseBoneSetData", [&] { return ReleaseBoneSetData(data); }, -1},
      {"ReleaseRigidBodyData", [&] { return ReleaseRigidBodyData(rigid); }, -1},
      {"SaveClothConfigToFile", [&] { return SaveClothConfigToFile(c.asset, path.c_str()); }, -1},
      {"SaveBoneSetConfigToFile", [&] { return SaveBoneSetConfigToFile(skeleton, 0, path.c_str()); }, -1},
      {"DumpClothPerfData", [] { return DumpClothPerfData(); }, -1},
      {"CreateClothActor", [&] { return CreateClothActor(c.mesh, nullptr, nullptr, nullptr); }, kBad},
      {"ReleaseClothActor", [&] { return ReleaseClothActor(c.actor); }, -1},
      {"SetClothActorVertexBuffer", [&] { return SetClothActorVertexBuffer(c.actor, 0, nullptr); }, -1},
      {"SetClothActorPhyVertexBuffer", [&] { return SetClothActorPhyVertexBuffer(c.actor, nullptr); }, -1},
      {"SetClothActorMotionConstraintVertexBuffer",
       [&] { return SetClothActorMotionConstraintVertexBuffer(c.actor, nullptr); }, -1},
      {"SetClothActorFabricConstraintVertexBuffer",
       [&] { return SetClothActorFabricConstraintVertexBuffer(c.actor, 0, nullptr); }, -1},
      {"EnqueueUploadClothVb", [&] { return EnqueueUploadClothVb(c.actor); }, -1},
      {"SetMaterialDirty", [&] { return SetMaterialDirty(c.actor); }, -1},
      {"GetClothActorCollisionSpheresNum", [&] { return GetClothActorCollisionSpheresNum(c.actor); }, -1},
      {"GetClothActorCollisionSpheres", [&] { return GetClothActorCollisionSpheres(c.actor, floats); }, -1},
      {"GetClothAssetFabricInfo", [&] { return GetClothAssetFabricInfo(c.asset, reinterpret_cast<i32*>(buffer)); }, -1},
      {"GetClothAssetGraphicMeshInfo", [&] { return GetClothAssetGraphicMeshInfo(c.asset, reinterpret_cast<u32*>(buffer)); },
       -1},
      {"GetClothAssetGraphicMeshData", [&] { return GetClothAssetGraphicMeshData(c.asset, nullptr, nullptr); }, -1},
      {"GetClothAssetPhysicsMeshInfo", [&] { return GetClothAssetPhysicsMeshInfo(c.asset, reinterpret_cast<u32*>(buffer)); },
       -1},
      {"GetClothAssetPhysicsMeshData", [&] { return GetClothAssetPhysicsMeshData(c.asset, nullptr, nullptr); }, -1},
      {"GetClothAssetRootBoneId", [&] { return GetClothAssetRootBoneId(c.asset); }, kBad},
      {"GetClothAssetSkinMeshBindPoses", [&] { return GetClothAssetSkinMeshBindPoses(c.asset, floats); }, -1},
      {"GetClothAssetSkinMeshBoneNames", [&] { return GetClothAssetSkinMeshBoneNames(c.asset, reinterpret_cast<u32*>(buffer)); },
       -1},
      {"GetClothAssetSkinMeshParentIds", [&] { return GetClothAssetSkinMeshParentIds(c.asset, reinterpret_cast<u32*>(buffer)); },
       -1},
      {"CreateBoneSetFromData", [&] { return CreateBoneSetFromData(data, skeleton, Id("root")); }, kBad},
      {"CreateBoneSetFromSkinPart", [&] { return CreateBoneSetFromSkinPart(skeleton, 1, ids, parents, pose, Id("root")); },
       kBad},
      {"RemoveBoneSet", [&] { return RemoveBoneSet(0, skeleton); }, -1},
      {"GetBoneSetNum", [&] { return GetBoneSetNum(skeleton); }, -1},
      {"GetBoneSetInfo", [&] { return GetBoneSetInfo(skeleton, 0, buffer); }, -1},
      {"GetBoneSetVirtualRootId", [&] { return GetBoneSetVirtualRootId(skeleton, 0); }, kBad},
      {"GetBoneSetColliderSphereNum", [&] { return GetBoneSetColliderSphereNum(skeleton, 0); }, -1},
      {"GetBoneSetColliderSpheres", [&] { return GetBoneSetColliderSpheres(skeleton, 0, floats); }, -1},
      {"GetBoneSetColliderActorBoneId", [&] { return GetBoneSetColliderActorBoneId(skeleton, 0, 0); }, -1},
      {"GetDynamicBoneInfo", [&] { return GetDynamicBoneInfo(skeleton, 0, buffer); }, -1},
      {"AddBoneSetRigidBodyData", [&] { return AddBoneSetRigidBodyData(0, skeleton, rigid); }, -1},
      {"SetBonePhysicalConfigBufferOnBoneSet", [&] { return SetBonePhysicalConfigBufferOnBoneSet(0, skeleton, 0, buffer); },
       -1},
      {"SetGlobalPhysicalConfigBufferOnBoneSet", [&] { return SetGlobalPhysicalConfigBufferOnBoneSet(0, skeleton, buffer); },
       -1},
      {"SetDynamicBoneVertexBuffer", [&] { return SetDynamicBoneVertexBuffer(skeleton, 0, 0); }, -1},
      {"SetEnableDBBend", [&] { return SetEnableDBBend(skeleton, 0, 0); }, -1},
      {"SetEnableDBStretch", [&] { return SetEnableDBStretch(skeleton, 0, 0); }, -1},
      {"SetEnableDBMotion", [&] { return SetEnableDBMotion(skeleton, 0, 0); }, -1},
      {"SetEnableDBCollision", [&] { return SetEnableDBCollision(skeleton, 0, 0); }, -1},
      {"SetEnableDBWind", [&] { return SetEnableDBWind(skeleton, 0, 0); }, -1},
      {"UpdateSkeletonRigidBodyFromClothAsset", [&] { return UpdateSkeletonRigidBodyFromClothAsset(skeleton, c.asset); },
       -1},
  };
  // Every export but the six data creators, the pool size and the kit's entry points; the void
  // setter below is the 46th.
  ASSERT_EQ(calls.size(), 45u);
  // The other thread writes these variables and the main thread reads them only after the join.
  // The join orders the two, so no atomics are needed.
  std::vector<i64> results;
  u32 madeAsset = kBad, madeData = kBad, madeBodies = kBad;
  i32 poolSize = 0;
  std::thread other([&] {
    // Results are appended in the order of the calls, so entry k of one list belongs to entry k of
    // the other.
    for (const Call& k : calls) results.push_back(k.call());
    SetDynamicBonePhysicalMaterialDirty(skeleton, 0, 1);
    poolSize = GetDynamicBonePoolSize();
    madeAsset = CreateClothAssetSized(garment.data(), 0, 0, 1, static_cast<u32>(garment.size()));
    madeData = CreateBoneSetDataSized(chain.data(), static_cast<u32>(chain.size()));
    madeBodies = CreateRigidBodyDataSized(bodies.data(), static_cast<u32>(bodies.size()));
  });
  other.join();
  EXPECT_EQ(poolSize, 64);
  // This loses none of the counted lines: those from the other thread wait in a queue until the
  // main thread logs something, which it does just below.
  log.Clear();
  (void)corvane::IsMainThread();
  corvane::ManagedLog1("flush");  // the main thread's next line delivers the queued ones first
  for (size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(calls[k].name);
    EXPECT_EQ(results[k] == kBad ? static_cast<i64>(kBad) : results[k], calls[k].refused);
    // Exactly one line is expected for each name. Some names are the beginning of others, such as
    // GetClothActorCollisionSpheres and its Num form; the brackets in the message keep them apart.
    EXPECT_EQ(log.Count(Refusal(calls[k].name)), 1u);
  }
  EXPECT_EQ(log.Count(Refusal("SetDynamicBonePhysicalMaterialDirty")), 1u);
  // The cloth creator logs the line under its unsized name and still makes the asset, as the check
  // of madeAsset below shows, so this line alone does not mean that the call failed.
  EXPECT_EQ(log.Count(Refusal("CreateClothAsset")), 1u);
  // Nothing was changed by the refused calls; the creators carried on.
  EXPECT_NE(corvane::GetClothActorPool().Find(c.actor), nullptr);
  EXPECT_NE(corvane::GetClothAssetPool().Find(c.asset), nullptr);
  // The count would stay 1 even if the set had been removed, because it counts slots. It does show
  // that neither refused creator added a set.
  EXPECT_EQ(GetBoneSetNum(skeleton), 1);
  // An answer of 0 rather than -1 shows two things: set 0 is still there, so the removal was
  // refused, and no body data was added to it.
  EXPECT_EQ(GetBoneSetColliderSphereNum(skeleton, 0), 0);
  EXPECT_NE(corvane::GetBoneSetDataPool().Find(data), nullptr);
  EXPECT_NE(corvane::GetRigidBodyDataPool().Find(rigid), nullptr);
  EXPECT_FALSE(Exists(path));
  // The setter has no return value to report a refusal, so the flag inside the set is read
  // directly.
  EXPECT_FALSE(corvane::GetSkeletonPool().Find(skeleton)->boneSets[0]->dynamicBones->physicalMaterialDirty.load());
  EXPECT_NE(madeAsset, kBad);
  EXPECT_NE(madeData, kBad);
  EXPECT_NE(madeBodies, kBad);
  for (u32 h : {madeData, data}) EXPECT_EQ(ReleaseBoneSetData(h), 0);
  for (u32 h : {madeBodies, rigid}) EXPECT_EQ(ReleaseRigidBodyData(h), 0);
  EXPECT_EQ(ReleaseClothAsset(madeAsset), 0);
}

namespace {
// An allocator the kit must never reach while the cloth system's objects live.
class OtherAllocator : public clothkit::AllocatorCallback {
 public:
  void* allocate(size_t, const char*, const char*, int) override {
    // Both functions count, so the test notices a request for memory and also a block handed back
    // to an allocator it did not come from.
    ++calls;
    return nullptr;
  }
  void deallocate(void*) override { ++calls; }
  // The test expects this to be 0 at the end.
  int calls = 0;
};
}  // namespace

TEST_F(SecondaryExports, TheKitEntryPointsReachTheKitTheClothSystemSetUp) {
  const std::vector<u8> garment = GarmentBlob();
  // The asset's fabrics are kit objects, and they live until the last line of the test. That keeps
  // the current allocator in use while the calls below try to replace it.
  const u32 asset = CreateClothAssetSized(garment.data(), 0, 0, 1, static_cast<u32>(garment.size()));
  ASSERT_NE(asset, kBad);
  corvane::ClothSystem* system = corvane::ClothSystem::Get();
  ASSERT_NE(system, nullptr);
  // The pointers themselves are compared: the export has to hand out the cloth system's own
  // object, not an equal one.
  EXPECT_EQ(::GetNvClothAllocator(), system->allocator);
  EXPECT_EQ(::GetNvClothAssertHandler(), system->assertHandler);
  // The caller cannot free a factory: every call hands out the cloth system's one.
  const u64 misc = corvane::CategoryBytes(corvane::kCategoryMisc);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(::NvClothCreateFactoryCPU(), system->factory);
  // The same pointer three times could still hide memory taken on the way. An unchanged byte count
  // shows that nothing in this category was left allocated.
  EXPECT_EQ(corvane::CategoryBytes(corvane::kCategoryMisc), misc);
  // The system's factory and the asset's fabrics were made with its allocator: another one is
  // refused with one line, the same one is taken.
  OtherAllocator other;
  ::InitializeNvCloth(&other, system->errorCallback, system->assertHandler, nullptr, 2);
  ::InitializeNvCloth(nullptr, nullptr, nullptr, nullptr, 0);
  // Neither refused call may change anything, and that includes the second one, which passes null
  // for every callback.
  EXPECT_EQ(::GetNvClothAllocator(), system->allocator);
  EXPECT_EQ(::GetNvClothAssertHandler(), system->assertHandler);
  // One line comes from the foreign allocator and one from the null call.
  EXPECT_EQ(log.Count("InitializeNvCloth: refused, cloth kit objects made with the current allocator are alive"), 2u);
  EXPECT_EQ(other.calls, 0);
  // One foundation at a time, and none without callbacks.
  EXPECT_EQ(::CreateFoundation(clothkit::kFoundationVersion, nullptr, system->errorCallback), nullptr);
  // The callbacks are the right ones this time, so the null answer comes from the foundation that
  // already exists.
  EXPECT_EQ(::CreateFoundation(clothkit::kFoundationVersion, system->allocator, system->errorCallback), nullptr);
  // The same callbacks again change nothing.
  ::InitializeNvCloth(system->allocator, system->errorCallback, system->assertHandler, nullptr, 2);
  EXPECT_EQ(::GetNvClothAllocator(), system->allocator);
  EXPECT_EQ(ReleaseClothAsset(asset), 0);
}

namespace {
// It runs one whole frame and comes back only after the wait for the workers, so a test can change
// the caller's buffers or read the data between two frames. The order of the four steps matters: a
// skeleton queued after the update call would miss this frame.
void Frame(std::initializer_list<u32> skeletons) {
  for (u32 s : skeletons) EnqueueSkeletonUpdate(s, 1.0f / 60.0f);
  PostUpdateAnimationSystem(0);
  WaitAllWorkerUpdated();
  FinishWriteCompositeMatrixBuffer();
}
// Settings are kept as raw 32-bit words. The copy reinterprets the bits without converting the
// number: 0x3F000000 becomes 0.5.
f32 FloatOf(u32 bits) {
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}
// The reverse of FloatOf: 0.5 gives 0x3F000000. A plain cast would give 0 instead.
u32 BitsOf(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}
}  // namespace

// Both halves follow one pattern: change the caller's buffers, run a frame without the dirty mark
// and find the old bytes in the save, then set the mark, run another frame and find the new
// values.
TEST_F(SecondaryExports, TheCallersBuffersReachTheDataInTheNextFrameAndTheSavesWriteThem) {
  // Cloth: the settings and margin buffers go into the shared asset once marked dirty; a value
  // that is not finite is not taken.
  ClothCharacter c;
  // The buffer uses the same index as simulationSettings in the asset, where this value is looked
  // for after the save.
  c.settings[22] = 0.25f;                                 // damping
  c.settings[23] = std::numeric_limits<f32>::infinity();  // stiffness frequency: refused
  c.margin[0] = 1.5f;
  // The old value is kept as raw bits before a frame runs, so the later comparison is exact.
  const u32 oldFrequency = corvane::GetClothAssetPool().Find(c.asset)->data.simulationSettings[23];
  Frame({c.skeleton.handle});  // not dirty: nothing taken
  const std::string clothPath = dir.File("cloth.bin");
  ASSERT_EQ(SaveClothConfigToFile(c.asset, clothPath.c_str()), 0);
  // The new values have been in the caller's buffers for a whole frame, and the file still equals
  // the original blob, so a frame alone does not take them.
  EXPECT_EQ(ReadFile(clothPath), GarmentBlob());
  ASSERT_EQ(SetMaterialDirty(c.actor), 0);
  Frame({c.skeleton.handle});
  ASSERT_EQ(SaveClothConfigToFile(c.asset, clothPath.c_str()), 0);
  const std::vector<u8> saved = ReadFile(clothPath);
  corvane::ClothAssetData read;
  corvane::ByteReader reader(saved.data(), saved.size());
  // The fields below mean nothing if the file did not parse, so the test stops here in that case.
  ASSERT_TRUE(corvane::ReadClothAssetData(reader, read));
  EXPECT_EQ(FloatOf(read.simulationSettings[22]), 0.25f);
  // The refusal covers one value and not the whole buffer: entry 23 keeps its old bits, while
  // entry 22 beside it was taken in the same frame.
  EXPECT_EQ(read.simulationSettings[23], oldFrequency);
  EXPECT_EQ(read.collisionMargin, 1.5f);

  // Dynamic bones: while the dirty byte is set, the step copies the caller's global and
  // per-bone buffers into the set's data every frame.
  ExportSkeleton s;
  ASSERT_EQ(Chain(s, 3), 0u);
  alignas(4) std::array<u32, 11> global{};
  alignas(4) std::array<u32, 4> record{};
  // Binding comes before the edits below, because it fills the buffer with the set's own values
  // and would overwrite them. It also means that the words left alone match the data, so only the
  // edited ones can differ in the save.
  ASSERT_EQ(SetGlobalPhysicalConfigBufferOnBoneSet(0, s.handle, global.data()), 0);
  ASSERT_EQ(SetBonePhysicalConfigBufferOnBoneSet(0, s.handle, 2, reinterpret_cast<u8*>(record.data())), 0);
  global[2] = BitsOf(0.5f);                                        // damping
  global[7] = BitsOf(std::numeric_limits<f32>::quiet_NaN());       // gravity x: refused
  // The record is bound to particle 2, which is input bone 1, so the change is expected in
  // boneConfigs[1] further down.
  record[1] = BitsOf(42.0f);                                       // motion radius
  Frame({s.handle});
  const std::string bonePath = dir.File("bones.bin");
  ASSERT_EQ(SaveBoneSetConfigToFile(s.handle, 0, bonePath.c_str()), 0);
  EXPECT_EQ(ReadFile(bonePath), akc::BoneSetDataBlob(ChainDesc(3)));  // not dirty yet
  SetDynamicBonePhysicalMaterialDirty(s.handle, 0, 1);
  // Just one frame runs between this clear and the count at the end. The buffers are copied again
  // in each frame while the mark is set, so further frames could add further lines.
  log.Clear();
  Frame({s.handle});
  ASSERT_EQ(SaveBoneSetConfigToFile(s.handle, 0, bonePath.c_str()), 0);
  // The expected file starts from a fresh description with only the two accepted changes. Gravity
  // is left as it was, so the file also shows that the NaN did not reach the data although damping
  // from the same buffer did.
  akc::BoneSetDataDesc expected = ChainDesc(3);
  expected.global.damping = 0.5f;
  expected.boneConfigs[1].motionRadius = 42.0f;
  EXPECT_EQ(ReadFile(bonePath), akc::BoneSetDataBlob(expected));
  EXPECT_EQ(log.Count("Dynamic bone configuration holds a value that is not finite; the value is not taken"), 1u);
}
