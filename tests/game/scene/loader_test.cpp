// Loading the scene description: records, maps and list 6 from small blobs; the calls nox sees;
// hostile blobs refused before anything is built or nox is called.
#include <gtest/gtest.h>

#include <functional>

#include "game/scene/scene_loader.h"
#include "tests/game/scene/scene_api.h"

namespace game_test {
namespace {

using assetkit::game::BoxAround;
using game::ExistingSceneContext;
using game::NativeSceneMgr;

// levels holds one item count per level, so {2, 1} means two items at level 0 and one at level 1.
// The box centre follows from the id: 10, 11 and 12 land at x = 0, 1 and 2, which the visibility
// counts in the call-order test depend on.
EntityDesc Entity(i32 id, std::vector<u32> levels, i32 imposter, i32 type = 2) {
  EntityDesc e;
  e.id = id;
  e.type = type;
  e.imposterId = imposter;
  e.levelItemCounts = std::move(levels);
  e.box = BoxAround(f32(id - 10), 0, 0, 0.5f);
  return e;
}

// Three entities (one without levels), three renderer groups, one entity group.
SceneDesc SmallScene() {
  SceneDesc d;
  d.entities = {Entity(10, {2, 1}, 100), Entity(11, {}, 101), Entity(12, {1}, 102)};
  d.rendererGroups = {{0, 0, {0, 2}, {}}, {5, 5, {1}, {}}, {9, 9, {}, {}}};
  d.entityGroups = {{500, {0, 2}, BoxAround(0, 0, 0, 4)}};
  return d;
}

// Each row builds a scene, loads it into a context and inspects the records directly. The checks
// run while the context is still alive, because the loop destroys it after each row.
TEST(SceneLoading, TableOfSmallBlobs) {
  struct Row {
    const char* name;
    std::function<SceneDesc()> make;
    std::function<void()> before;  // nox controls set before loading
    std::function<void(const NativeSceneMgr&)> check;
  };
  const Row rows[] = {
      {"entities with and without levels",
       SmallScene,
       nullptr,
       [](const NativeSceneMgr& c) {
         EXPECT_EQ(GetNativeEntityNum(), 3);
         ASSERT_EQ(c.items.size(), 4u);
         for (i32 i = 0; i < 4; ++i) EXPECT_EQ(c.items[size_t(i)]->id, i);
         // Level 0 of entity 0 uses up items 0 and 1, so item 2 is the first one of level 1.
         EXPECT_EQ(c.items[2]->level, c.entities[0]->levels[1]);
         // Entity 1 has no levels and takes no item id, so item 3 falls to entity 2.
         EXPECT_EQ(c.items[3]->level->entity, c.entities[2]);
         EXPECT_EQ(c.entities[1]->lodCount, 0u);
         EXPECT_EQ(c.entities[0]->id, 10);
         EXPECT_EQ(c.entities[0]->type, 2);
         EXPECT_EQ(List(6), (Ids{100, 102}));  // the entity without levels is not announced
         // The last two renderer groups have fixed roles and the ones before them are regular:
         // with 3 groups, index 0 is regular, 1 is always near and 2 is the last group.
         EXPECT_EQ(c.regularGroupCount, 1u);
         EXPECT_EQ(c.alwaysNearGroup, 1);
         EXPECT_EQ(c.lastGroup, 2);
         // The second member of group 0 is written as 2 and resolves to the entity at position 2,
         // whose id is 12.
         EXPECT_EQ(c.rendererGroups[0]->members[1], c.entities[2]);
         EXPECT_EQ(c.entities[0]->group, c.entityGroups[0]);
         EXPECT_EQ(c.entityMap.size(), 3u);
         EXPECT_EQ(c.groupMap.size(), 1u);
       }},
      {"two renderer groups: nothing regular",
       [] {
         SceneDesc d = SmallScene();
         // Dropping the empty third group shifts the roles down: the group with members {0, 2}
         // becomes the always-near one and the group with member {1} the last one.
         d.rendererGroups.pop_back();
         return d;
       },
       nullptr,
       [](const NativeSceneMgr& c) {
         EXPECT_EQ(c.regularGroupCount, 0u);
         EXPECT_EQ(c.alwaysNearGroup, 0);
         EXPECT_EQ(c.lastGroup, 1);
       }},
      {"groups without members keep their place",
       [] {
         SceneDesc d = SmallScene();
         // Inserting in front moves the existing groups up by one. The empty group must still take
         // index 0, or the roles counted from the end would fall on the wrong groups: 4 groups
         // give 4 - 2 = 2 regular ones.
         d.rendererGroups.insert(d.rendererGroups.begin(), RendererGroupDesc{1, 1, {}, {}});
         d.entityGroups.push_back({501, {}, BoxAround(0, 0, 0, 1)});
         return d;
       },
       nullptr,
       [](const NativeSceneMgr& c) {
         ASSERT_EQ(c.rendererGroups.size(), 4u);
         EXPECT_EQ(c.rendererGroups[0]->memberCount, 0u);
         EXPECT_EQ(c.rendererGroups[0]->members, nullptr);
         EXPECT_EQ(c.regularGroupCount, 2u);
         ASSERT_EQ(c.entityGroups.size(), 2u);
         EXPECT_TRUE(c.entityGroups[1]->members.empty());
       }},
      {"duplicate nox ids: the first box keeps the entry",
       SmallScene,
       [] {
         // One id for each entity box, in entity order: entities 0 and 1 both get 7 and entity 2
         // gets 9. The map then holds two entries, and entity 1 cannot be reached through it.
         const u32 ids[3] = {7, 7, 9};
         NoxStandInSetNextBoxIds(ids, 3);
       },
       [](const NativeSceneMgr& c) {
         ASSERT_EQ(c.entityMap.size(), 2u);
         EXPECT_EQ(c.entityMap.at(7), c.entities[0]);
         EXPECT_EQ(c.entityMap.at(9), c.entities[2]);
       }},
      {"an entity in two entity groups belongs to the later one",
       [] {
         SceneDesc d = SmallScene();
         d.entityGroups.push_back({501, {2}, BoxAround(0, 0, 0, 1)});
         return d;
       },
       nullptr,
       [](const NativeSceneMgr& c) {
         // The entity keeps one group pointer, which the later group overwrites. The earlier
         // group's member list is not trimmed, so it still counts both members.
         EXPECT_EQ(c.entities[2]->group, c.entityGroups[1]);
         EXPECT_EQ(c.entities[0]->group, c.entityGroups[0]);
         EXPECT_EQ(c.entityGroups[0]->members.size(), 2u);
       }},
      {"no entities at all",
       [] {
         SceneDesc d;
         // Two empty groups are the fewest a description may have; one or none is refused even
         // when there are no entities.
         d.rendererGroups = {{}, {}};
         return d;
       },
       nullptr,
       [](const NativeSceneMgr& c) {
         EXPECT_EQ(GetNativeEntityNum(), 0);
         EXPECT_TRUE(c.loaded);
         EXPECT_TRUE(List(6).empty());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.before) {
      GetNativeEntityNum();  // nox is started with the context
      row.before();
    }
    // Load reuses the context that a before step may have created, so the ids set there apply to
    // this load.
    Load(row.make());
    const NativeSceneMgr* ctx = ExistingSceneContext();
    ASSERT_TRUE(ctx && ctx->loaded);
    row.check(*ctx);
    // A loaded context refuses another load, so each row has to tear its scene down before the
    // next one.
    DestroyNativeSceneMgr();
    EXPECT_EQ(ExistingSceneContext(), nullptr);
    EXPECT_EQ(game::Lod().thresholds, nullptr);
  }
}

TEST(SceneLoading, FirstCallCreatesTheContextAndStartsNox) {
  NoxStandInRecordCalls(1);
  EXPECT_EQ(GetNativeEntityNum(), 0);
  EXPECT_EQ(Record(), "Init(3)\n");
  SetNativeTreeLODRatio(2.0f);  // the one setter that needs no context
  DestroyNativeSceneMgr();
  // Called after the destroy on purpose: if this setter made a context, the null check below would
  // fail. It also puts the ratio back to 1 for later tests.
  SetNativeTreeLODRatio(1.0f);
  EXPECT_EQ(ExistingSceneContext(), nullptr);
  EXPECT_EQ(Record(), "Init(3)\nDestroy()\n");
}

// Grid 1 takes the three entity boxes and grid 2 the single entity-group box. In a frame each grid
// is tested with only its own camera enabled, so the order of the enable and test calls is part of
// what is checked.
TEST(SceneLoading, NoxSeesGridsBoxesAndCamerasInOrder) {
  NoxStandInRecordCalls(1);
  Load(SmallScene());
  EXPECT_EQ(Record(),
            "Init(3)\n"
            "AddBvGrid(256,256,256)=1\n"
            "BvGridAddAABBs(1,3)\n"
            "AddBvGrid(256,256,256)=2\n"
            "BvGridAddAABBs(2,1)\n"
            "SetFrustumDeltaCamera()\n"
            "EnableCamera(0,0)\n"
            "EnableCamera(1,0)\n"
            "EnableCamera(2,0)\n");
  // Starts the record afresh, so the text expected below holds the frame's calls alone.
  NoxStandInRecordCalls(1);
  Frame(1, 0, 0, 5);
  EXPECT_EQ(Record(),
            "SetCameraViewProject()\n"
            "EnableCamera(1,1)\n"
            "EnableCamera(2,0)\n"
            "TestBvGrid(1)\n"
            "GetResultBecomeVisible(1)=2\n"  // the identity frustum holds the boxes at x = 0 and 1
            "GetResultBecomeInvisible(1)=0\n"
            "EnableCamera(2,1)\n"
            "EnableCamera(1,0)\n"
            "TestBvGrid(2)\n"
            "GetResultBecomeVisible(2)=1\n"
            "GetResultBecomeInvisible(2)=0\n");
}

TEST(SceneLoading, SecondLoadIsRefusedAndChangesNothing) {
  Load(SmallScene());
  NoxStandInRecordCalls(1);
  SceneDesc other = SmallScene();
  // The extra entity would make 4 entities and 5 items, so a load that replaced or extended the
  // scene would show in the counts below.
  other.entities.push_back(Entity(13, {1}, 103));
  testing::internal::CaptureStderr();
  Load(other);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("game: InitNativeSceneMgrSized refused"), std::string::npos) << err;
  EXPECT_EQ(GetNativeEntityNum(), 3);
  EXPECT_EQ(ExistingSceneContext()->items.size(), 4u);
  EXPECT_EQ(Record(), "");
}

// A refused blob leaves no scene, no context and no nox call behind, with one line on stderr.
void ExpectRefused(const std::vector<u8>& bytes, bool sized, const char* what) {
  SCOPED_TRACE(what);
  NoxStandInRecordCalls(1);
  testing::internal::CaptureStderr();
  if (sized) {
    InitNativeSceneMgrSized(bytes.data(), u32(bytes.size()));
  } else {
    InitNativeSceneMgr(bytes.data());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ExistingSceneContext(), nullptr);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(err.rfind("game: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(SceneLoading, EveryCutOfTheBlobIsRefused) {
  const auto blob = assetkit::game::WriteSceneDescription(SmallScene());
  for (size_t cut = 0; cut < blob.bytes.size(); ++cut) {
    // The exact length, so the sanitizers see any read past it.
    std::vector<u8> part(blob.bytes.begin(), blob.bytes.begin() + ptrdiff_t(cut));
    // An empty vector may return a null data pointer. The literal gives cut 0 a valid address, so
    // the length is what gets tested and not a null blob.
    const u8* data = part.empty() ? reinterpret_cast<const u8*>("") : part.data();
    NoxStandInRecordCalls(1);
    testing::internal::CaptureStderr();
    InitNativeSceneMgrSized(data, u32(cut));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ExistingSceneContext(), nullptr) << "cut at " << cut;
    ASSERT_EQ(Record(), "") << "cut at " << cut;
  }
  // The full length loads although one byte less was refused, so the loop above covered every
  // shorter length.
  InitNativeSceneMgrSized(blob.bytes.data(), u32(blob.bytes.size()));
  EXPECT_EQ(GetNativeEntityNum(), 3);
  DestroyNativeSceneMgr();
  InitNativeSceneMgr(blob.bytes.data());  // the whole blob also loads without a size
  EXPECT_EQ(GetNativeEntityNum(), 3);
  EXPECT_EQ(ExistingSceneContext()->items.size(), 4u);
}

// Each row changes one field in a fresh copy of a valid blob and leaves its length alone, so the
// refusal comes from that field. Both entry points must refuse it.
TEST(SceneLoading, HostileFieldsAreRefusedWithAndWithoutASize) {
  const auto base = assetkit::game::WriteSceneDescription(SmallScene());
  struct Row {
    const char* name;
    std::function<void(assetkit::game::SceneBlob&)> patch;
  };
  const Row rows[] = {
      {"one renderer group", [](auto& b) { b.PatchU32(b.rendererGroupCountAt, 1); }},
      {"no renderer group", [](auto& b) { b.PatchU32(b.rendererGroupCountAt, 0); }},
      {"item ids out of order", [](auto& b) { b.PatchU32(b.itemIdAt[1], 2); }},
      {"item ids not starting at 0", [](auto& b) { b.PatchU32(b.itemIdAt[0], 1); }},
      {"negative item id", [](auto& b) { b.PatchU32(b.itemIdAt[0], u32(-1)); }},
      {"renderer member past the entities", [](auto& b) { b.PatchU32(b.memberIndexAt[0], 3); }},
      {"negative renderer member", [](auto& b) { b.PatchU32(b.memberIndexAt[1], u32(-1)); }},
      {"entity-group member past the entities", [](auto& b) { b.PatchU32(b.groupMemberAt[1], 3); }},
      {"negative entity count", [](auto& b) { b.PatchU32(b.entityCountAt, u32(-5)); }},
      {"huge entity count", [](auto& b) { b.PatchU32(b.entityCountAt, (1u << 24) + 1); }},
      {"huge level count", [](auto& b) { b.PatchU32(b.levelCountAt[0], 0xFFFFFFFFu); }},
      {"huge renderer-group count", [](auto& b) { b.PatchU32(b.rendererGroupCountAt, 0x7FFFFFFFu); }},
      {"huge member count", [](auto& b) { b.PatchU32(b.memberCountAt[0], 0xFFFFFFF0u); }},
      {"huge entity-group count", [](auto& b) { b.PatchU32(b.entityGroupCountAt, 0xFFFFFFFFu); }},
      {"negative entity-group member count", [](auto& b) { b.PatchU32(b.groupMemberCountAt[0], u32(-2)); }},
  };
  for (const Row& row : rows) {
    auto blob = base;
    row.patch(blob);
    ExpectRefused(blob.bytes, true, row.name);
    ExpectRefused(blob.bytes, false, row.name);
  }
  // Only the sized entry can be told that a blob is empty; the null pointer below is the matching
  // case for the unsized one.
  ExpectRefused({}, true, "an empty blob");
  NoxStandInRecordCalls(1);
  testing::internal::CaptureStderr();
  InitNativeSceneMgr(nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ExistingSceneContext(), nullptr);
}

TEST(SceneLoading, ARefusedBlobLeavesAnExistingContextAsItWas) {
  SetNativeStreamingRange(42);  // creates the context and starts nox
  // Recording starts after the context exists, so nox's start is not in it and an empty record
  // means the refused load made no call.
  NoxStandInRecordCalls(1);
  auto blob = assetkit::game::WriteSceneDescription(SmallScene());
  blob.PatchU32(blob.rendererGroupCountAt, 1);
  testing::internal::CaptureStderr();
  InitNativeSceneMgrSized(blob.bytes.data(), u32(blob.bytes.size()));
  testing::internal::GetCapturedStderr();
  const NativeSceneMgr* ctx = ExistingSceneContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(ctx->loaded);
  EXPECT_TRUE(ctx->entities.empty());
  EXPECT_EQ(ctx->streamingRange, 42u);
  EXPECT_EQ(game::Lod().thresholds, nullptr);
  EXPECT_EQ(Record(), "");
  // The same context then takes a good blob.
  Load(SmallScene());
  EXPECT_EQ(GetNativeEntityNum(), 3);
  // The same pointer as before: a load fills the existing context instead of replacing it, which
  // is how settings made earlier, such as the range, can outlive it.
  EXPECT_EQ(ExistingSceneContext(), ctx);
}

TEST(SceneLoading, CountsPastTheSizeAreRefusedBeforeAnythingIsSized) {
  // A level claiming 2^24 items in a blob of a few bytes: the sized loader stops at the end.
  auto blob = assetkit::game::WriteSceneDescription(SmallScene());
  // The first level's item count sits 4 bytes after the entity's level count. Only the sized entry
  // is tried, because the refusal rests on knowing where the blob ends.
  blob.PatchU32(blob.levelCountAt[0] + 4, 1u << 24);
  ExpectRefused(blob.bytes, true, "item count past the end");
}

TEST(SceneLoading, CheckerReportsTheShape) {
  const auto blob = assetkit::game::WriteSceneDescription(SmallScene());
  game::SceneShape shape;
  std::string why;
  ASSERT_TRUE(game::CheckSceneDescription(blob.bytes.data(), blob.bytes.size(), shape, why)) << why;
  EXPECT_EQ(shape.entities, 3u);
  // Sums over all entities: levels 2 + 0 + 1 = 3 and items 2 + 1 + 1 = 4. The renderer members
  // below add up the same way, 2 + 1 + 0 = 3.
  EXPECT_EQ(shape.levels, 3u);
  EXPECT_EQ(shape.items, 4u);
  EXPECT_EQ(shape.rendererGroups, 3u);
  EXPECT_EQ(shape.members, 3u);
  EXPECT_EQ(shape.entityGroups, 1u);
  EXPECT_EQ(shape.groupMembers, 2u);
  // Trailing bytes after the last box are not part of the description.
  std::vector<u8> longer = blob.bytes;
  // The size is an upper limit and not an exact length: 7 extra bytes pass, while a blob cut short
  // is refused.
  longer.resize(longer.size() + 7, 0xEE);
  EXPECT_TRUE(game::CheckSceneDescription(longer.data(), longer.size(), shape, why)) << why;
}

}  // namespace
}  // namespace game_test
