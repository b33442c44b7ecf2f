/*
 * Holds the runtime's registration tables to literal expectations: IDs, names, order and counts of
 * node functions, attribute types, semantics, transition conditions and asset locators. The
 * registry tests get the Manager from startRuntime(), query it, and in places register more until
 * a table is full. They do not undo those additions, so a test that relies on exact counts or
 * unused IDs has to begin with startRuntime(). Other tests drive KR::ObjectMap directly, compare
 * the table of pending functions with the registered names, and use the network memory cache with
 * plain addresses as keys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krObjectMap.h"
#include "kinet/krPendingList.h"
#include "kinet/krRegistrations.h"
#include "kinet/krPendingList.h"
#include "kinet/krRegistry.h"
#include "kinet/krRigToAnimMap.h"
#include "common/KNPlatform/KNPMemory.h"
#include "tests/corvane/kinet/expected_registrations.h"
#include "tests/corvane/kinet/kinet_test_util.h"

namespace {

using KR::Manager;
using kinettest::DebugCapture;
using kinettest::startRuntime;

// N is deduced from the expected table, so adding a row there also raises the count demanded here.
// The two callables let one helper serve every kind of function. A failed ASSERT leaves this
// helper only; the calling test goes on to its next kind.
template <size_t N, typename NameAt, typename Count>
void expectKind(const expected::Named (&table)[N], NameAt nameAt, Count count, const char* kind) {
  EXPECT_EQ(count(), N) << kind;
  for (const expected::Named& e : table) {
    const char* name = nameAt(e.id);
    // Stops before the string comparison when the name is missing.
    ASSERT_NE(name, nullptr) << kind << " " << e.id;
    EXPECT_STREQ(name, e.name) << kind << " " << e.id;
  }
  // IDs start at 1, so 0 has no name, and neither has N + 1, the first ID after the table. With
  // three entries, 0 and 4 must both give null.
  EXPECT_EQ(nameAt(0), nullptr) << kind;
  EXPECT_EQ(nameAt(u32(N + 1)), nullptr) << kind;
}

TEST(Registry, NodeFunctionsHaveTheStoredIDsAndNames) {
  Manager& m = startRuntime();
  expectKind(expected::kQueue, [&](u32 id) { return m.getQueueFnName(id); }, [&] { return m.getNumQueueFns(); }, "queue");
  expectKind(expected::kUpdateConnections, [&](u32 id) { return m.getUpdateConnectionsFnName(id); },
             [&] { return m.getNumUpdateConnectionsFns(); }, "updateConnections");
  expectKind(expected::kOutputCP, [&](u32 id) { return m.getOutputCPFnName(id); }, [&] { return m.getNumOutputCPFns(); },
             "outputCP");
  expectKind(expected::kInitInstance, [&](u32 id) { return m.getInitInstanceFnName(id); },
             [&] { return m.getNumInitInstanceFns(); }, "initInstance");
  expectKind(expected::kFindGeneratingNode, [&](u32 id) { return m.getFindGeneratingNodeFnName(id); },
             [&] { return m.getNumFindGeneratingNodeFns(); }, "findGeneratingNode");
  expectKind(expected::kDeleteInstance, [&](u32 id) { return m.getDeleteInstanceFnName(id); },
             [&] { return m.getNumDeleteInstanceFns(); }, "deleteInstance");
  expectKind(expected::kHandleMessages, [&](u32 id) { return m.getHandleMessagesFnName(id); },
             [&] { return m.getNumHandleMessagesFns(); }, "handleMessages");
  EXPECT_NE(m.getQueueFn(1), nullptr);
  EXPECT_EQ(m.getQueueFn(0), nullptr);
  EXPECT_EQ(m.getQueueFn(178), nullptr);
  // Every function of a kind is distinct, so writing located data back finds the right ID.
  for (u32 id = 1; id <= m.getNumQueueFns(); ++id) EXPECT_EQ(m.getQueueFnID(m.getQueueFn(id)), id);
}

TEST(Registry, AttributeTypesAreRegisteredByNumber) {
  Manager& m = startRuntime();
  // A set rather than a counter: a number listed twice would collapse into one entry and make the
  // size check below fail.
  std::set<u32> registered;
  for (const expected::Named& e : expected::kAttribTypes) {
    registered.insert(e.id);
    // A type may fill only some of its slots. Type 39 has just a serialise function and type 94
    // just a relocate function, so any one slot counts as registered.
    const bool any = m.getAttribLocateFn(u16(e.id)) || m.getAttribDislocateFn(u16(e.id)) ||
                     m.getAttribMemoryRequirementsFn(u16(e.id)) || m.getAttribRelocateFn(u16(e.id)) ||
                     m.getAttribSerialiseFn(u16(e.id));
    EXPECT_TRUE(any) << e.name;
  }
  EXPECT_EQ(registered.size(), 89u);
  // Looks at the numbers the expected table leaves out, so that a function registered under a
  // wrong number shows up as well as a missing one.
  for (u16 t = 0; t < KR::kMaxAttribTypes; ++t) {
    if (registered.count(t)) continue;
    EXPECT_EQ(m.getAttribLocateFn(t), nullptr) << t;
    EXPECT_EQ(m.getAttribMemoryRequirementsFn(t), nullptr) << t;
    EXPECT_EQ(m.getAttribSerialiseFn(t), nullptr) << t;
  }
  // The highest number is not the count: 0 to 95 are 96 numbers and 89 of them are registered,
  // which leaves 7 gaps.
  EXPECT_EQ(m.getHighestAttribType(), 95u);
  EXPECT_EQ(KR::ATTRIB_TYPE_MODIFY_JOINT_DEF, 95);
  EXPECT_EQ(KR::ATTRIB_TYPE_BLEND_WEIGHTS, 86);
}

// Slots of the core types: L locate+dislocate, M memory requirements, R relocate, S serialise.
struct CoreSlots {
  u16 type;
  // One flag covers both locate and dislocate, so the two must be present or absent together.
  bool l, m, r, s;
};
// Read a row as type, l, m, r, s. {6, 1, 1, 1, 1} fills every slot, while {18, 0, 1, 1, 1} has
// memory requirements, relocate and serialise but neither locate nor dislocate.
constexpr CoreSlots kCoreSlots[] = {
    {0, 1, 1, 0, 1},  {1, 1, 1, 0, 1},  {3, 1, 1, 0, 1},  {10, 1, 1, 0, 1}, {61, 1, 1, 0, 1}, {2, 1, 0, 0, 1},
    {5, 1, 0, 0, 1},  {16, 1, 0, 0, 1}, {4, 1, 1, 0, 1},  {11, 1, 1, 0, 1}, {12, 1, 1, 0, 1}, {15, 1, 1, 0, 0},
    {37, 1, 1, 0, 0}, {14, 1, 1, 0, 1}, {6, 1, 1, 1, 1},  {7, 1, 0, 1, 1},  {8, 1, 0, 1, 1},  {9, 1, 0, 1, 1},
    {87, 1, 0, 1, 0}, {13, 1, 1, 1, 1}, {17, 1, 1, 0, 1}, {18, 0, 1, 1, 1}, {19, 0, 1, 1, 1}, {20, 1, 0, 0, 0},
    {21, 1, 0, 0, 0}, {23, 1, 0, 1, 1}, {47, 1, 1, 1, 0}, {70, 0, 1, 1, 0}, {71, 0, 1, 1, 0}, {72, 0, 1, 1, 0},
    {74, 0, 1, 1, 0}, {75, 0, 1, 1, 0}, {86, 1, 1, 1, 0}, {39, 0, 0, 0, 1}, {94, 0, 0, 1, 0},
};

TEST(Registry, CoreTypeSlotsMatchTheirTable) {
  Manager& m = startRuntime();
  for (const CoreSlots& c : kCoreSlots) {
    // Compares presence with the flag in both directions: a slot filled where the table has 0
    // fails just like an empty slot where it has 1.
    EXPECT_EQ(m.getAttribLocateFn(c.type) != nullptr, c.l) << c.type;
    EXPECT_EQ(m.getAttribDislocateFn(c.type) != nullptr, c.l) << c.type;
    EXPECT_EQ(m.getAttribMemoryRequirementsFn(c.type) != nullptr, c.m) << c.type;
    EXPECT_EQ(m.getAttribRelocateFn(c.type) != nullptr, c.r) << c.type;
    EXPECT_EQ(m.getAttribSerialiseFn(c.type) != nullptr, c.s) << c.type;
  }
  // The plain types share one locate.
  for (u16 t : {0, 1, 2, 3, 4, 5, 10, 11, 12, 14, 15, 16, 37, 45, 46, 49, 50, 51, 52, 53, 54, 55, 57, 58, 61, 67, 69, 82, 85})
    EXPECT_EQ(m.getAttribLocateFn(t), m.getAttribLocateFn(0)) << t;
  EXPECT_EQ(m.getAttribLocateFn(80), nullptr);  // reserved, never stored
  // 65 and 77 share a set; 56 and 78 share locate and dislocate.
  EXPECT_EQ(m.getAttribLocateFn(65), m.getAttribLocateFn(77));
  EXPECT_EQ(m.getAttribRelocateFn(65), m.getAttribRelocateFn(77));
  EXPECT_EQ(m.getAttribLocateFn(56), m.getAttribLocateFn(78));
  for (u16 t : {26, 28, 29, 30, 31, 33, 34, 42, 62, 63, 91, 95}) EXPECT_EQ(m.getAttribLocateFn(t), m.getAttribLocateFn(24));
}

TEST(Registry, SemanticsNamesSensesAndReferenceTasks) {
  Manager& m = startRuntime();
  EXPECT_EQ(m.getNumSemantics(), 74u);
  for (const expected::Semantic& s : expected::kSemantics) {
    ASSERT_NE(m.getSemanticName(s.number), nullptr) << s.number;
    EXPECT_STREQ(m.getSemanticName(s.number), s.name);
    EXPECT_EQ(m.getSemanticSense(s.number), s.sense) << s.name;
  }
  EXPECT_EQ(m.getSemanticSense(KR::ATTRIB_SEMANTIC_OUTPUT_MASK), 1u);
  // Reference task IDs follow the semantics without gaps, from 218 for semantic 0 to 291 for
  // semantic 73.
  for (u32 s = 0; s < 74; ++s) EXPECT_EQ(KR::getSemanticRefTask(s), 218 + s);
  // 218 + 6 is 224, the value the loop above has just read, so this write leaves the table as it
  // was.
  m.setSemanticRefTask(6, 224);
  EXPECT_EQ(m.getSemanticRefTask(6), 224u);
  EXPECT_EQ(m.getSemanticRefTask(74), 0u);  // beyond the arrays: nothing read or written
  // The setter's result is not looked at here; the call has to return without touching memory
  // outside the arrays.
  m.setSemanticRefTask(1000, 1);
}

TEST(Registry, SemanticRegistrationBeyondTheArraysIsRefused) {
  Manager& m = startRuntime();
  // Semantics are numbered from 0, so with 74 of them the last is 73 and 74 is the first number to
  // be refused.
  EXPECT_FALSE(m.registerAttribSemantic(74, "X", 0, 0));
  EXPECT_FALSE(m.registerAttribSemantic(80, "X", 1, 0));  // would outgrow the allocated arrays
  EXPECT_EQ(m.getNumSemantics(), 74u);
}

TEST(Registry, TransitionConditionTypesInOrderWithTheirSlots) {
  Manager& m = startRuntime();
  // Registration order, which is not numeric: 618 comes between 603 and 606, and 627 between 608
  // and 610. getConditionTypeAt() goes by this position, findTransitConditionType() by the type
  // number.
  const u16 order[] = {601, 602, 603, 618, 606, 607, 608, 627, 610, 611, 617, 615, 623, 624, 625, 621, 622, 626};
  ASSERT_EQ(m.getNumConditionTypes(), 18u);
  for (u32 i = 0; i < 18; ++i) EXPECT_EQ(m.getConditionTypeAt(i).type, order[i]);
  EXPECT_NE(m.findTransitConditionType(627), nullptr);
  // 604 falls in a gap of the numbering; an unregistered type gives null, not a neighbour.
  EXPECT_EQ(m.findTransitConditionType(604), nullptr);
  const KR::TransitConditType* first = m.findTransitConditionType(601);
  for (u16 t : order) {
    const KR::TransitConditType* c = m.findTransitConditionType(t);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->locate, first->locate);
    EXPECT_EQ(c->dislocate, first->dislocate);
    // Called with a null definition and still expected to succeed, so the shared locate must not
    // read through its argument.
    EXPECT_TRUE(c->locate(nullptr));
    EXPECT_EQ(c->relocate, nullptr);
    const bool queues = t == 602 || t == 603 || t == 610 || t == 618;
    EXPECT_EQ(c->queueDeps != nullptr, queues) << t;
    // 618 takes part in the slot checks above but not in the state and size checks below.
    if (t == 618) continue;
    // Starting from all ones makes both kinds of change visible: a byte that reset() should clear
    // and did not, and a byte it should have left alone.
    u8 state[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The reset of 601 is not called, so its state stays all ones; its memory requirements are
    // still checked below.
    if (t != 601) {
      c->reset(state, nullptr);
      EXPECT_EQ(state[0], 0) << t;
    }
    if (t == 603 || t == 610) {
      f32 time;
      // Copies the bytes out because reading a u8 array through an f32 pointer would break the
      // aliasing rules.
      std::memcpy(&time, state + 4, 4);
      EXPECT_EQ(time, -1.0f);
    } else {
      EXPECT_EQ(state[4], 1) << t;  // a 4-byte state: nothing beyond it is touched
    }
    KR::AttribMemoryRequirements r{};
    c->memReqs(r, nullptr);
    // 603 and 610 keep an f32 at byte 4 behind their first four bytes, hence 8 bytes; the others
    // need only 4. This has to agree with what reset() writes.
    const bool wide = t == 603 || t == 610;
    EXPECT_EQ(r.size, wide ? 8u : 4u) << t;
    EXPECT_EQ(r.alignment, 4u);
  }
}

TEST(Registry, AssetLocatorsFormatsAndOtherTables) {
  Manager& m = startRuntime();
  // Registration order again, not numeric order: type 10 comes first, and 3 comes after 4.
  const u32 order[] = {10, 1, 2, 4, 3, 5, 7, 11, 14};
  ASSERT_EQ(m.getNumAssetLocators(), 9u);
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(m.getAssetLocatorTypeAt(i), order[i]);
  EXPECT_EQ(m.getAssetLocator(10), KR::NetworkDef::locateAsset);
  // 6 lies between registered types but has no locator of its own, so the lookup must not fall
  // back to a neighbour.
  EXPECT_EQ(m.getAssetLocator(6), nullptr);
  EXPECT_EQ(m.getAssetLocator(3), m.getAssetLocator(4));
  EXPECT_EQ(m.getAssetLocator(5), m.getAssetLocator(4));
  EXPECT_EQ(m.getAssetLocator(7), KR::RigToAnimMap::locateAsset);

  ASSERT_NE(m.findAnimationFormat(0), nullptr);
  EXPECT_STREQ(m.findAnimationFormat(0)->name, "mba");
  EXPECT_STREQ(m.findAnimationFormat(1)->name, "asa");
  EXPECT_EQ(m.findAnimationFormat(7), nullptr);
  // Starts at a value the lookup is not expected to give, so the check below proves that index was
  // written.
  u8 index = 0xFF;
  EXPECT_TRUE(m.findAnimationFormatIndex(3, index));
  EXPECT_EQ(index, 3);
  // Position and format ID differ: "asa" has ID 1 but stands at position 0. Code must not use one
  // in place of the other.
  EXPECT_STREQ(m.getAnimationFormatAt(0).name, "asa");
  EXPECT_STREQ(m.getAnimationFormatAt(2).name, "nsa");
  EXPECT_FALSE(m.findAnimationFormatIndex(9, index));

  EXPECT_EQ(m.getNumPredictionModels(), 1u);
  EXPECT_NE(m.getRegisteredFunctionAt(0), nullptr);
  EXPECT_NE(m.getMessageDataFn(104), nullptr);
  EXPECT_EQ(m.getMessageDataFn(105), nullptr);
  ASSERT_NE(m.getDefDataLocateFn(0), nullptr);
  EXPECT_TRUE(m.getDefDataLocateFn(0)(nullptr));
  EXPECT_EQ(m.getDefDataLocateFn(1), nullptr);
}

TEST(Registry, RegistrationBeyondCapacityFailsAndWritesNothing) {
  Manager& m = startRuntime();
  const u32 queued = m.getNumQueueFns();
  // Fills only what is left, so the loop still fits if more queuing functions are registered at
  // start. A null function with a name is accepted and takes up an ID.
  for (u32 i = queued; i < Manager::kMaxQueueFns; ++i) ASSERT_TRUE(m.registerQueueFn(nullptr, "extra"));
  EXPECT_FALSE(m.registerQueueFn(nullptr, "one too many"));
  EXPECT_EQ(m.getNumQueueFns(), Manager::kMaxQueueFns);
  // IDs start at 1, so kMaxQueueFns is the last valid one and the next is where the refused entry
  // would have gone.
  EXPECT_EQ(m.getQueueFnName(Manager::kMaxQueueFns + 1), nullptr);
  for (u32 i = m.getNumAssetLocators(); i < Manager::kMaxAssetLocators; ++i)
    ASSERT_TRUE(m.registerAssetLocator(100 + i, nullptr));
  EXPECT_FALSE(m.registerAssetLocator(99, nullptr));
  EXPECT_EQ(m.getAssetLocator(99), nullptr);
  // Nothing is filled beforehand here: the number alone must be enough for the refusal.
  EXPECT_FALSE(m.registerAttribType(144, "X", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(m.registerPredictionModel(256, "X", nullptr, nullptr));
  // 1000 + i stays clear of the real types, which end at 627. With 18 registered at the start, the
  // first one added is 1018.
  for (u32 i = m.getNumConditionTypes(); i < Manager::kMaxConditionTypes; ++i)
    ASSERT_TRUE(m.registerConditionType(u16(1000 + i), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr));
  EXPECT_FALSE(m.registerConditionType(999, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(m.findTransitConditionType(999), nullptr);
}

TEST(Registry, ObjectMapKeepsRegistrationOrderAndCounts) {
  Manager& m = startRuntime();
  int a = 0, b = 0, c = 0, unknown = 0;
  EXPECT_TRUE(m.registerObject(&a, 1, 100));
  EXPECT_TRUE(m.registerObject(&b, 2, 200));
  EXPECT_TRUE(m.registerObject(&c, 3, 300));
  // The ID alone decides: a different pointer does not make 200 acceptable. The next check shows
  // that 200 still leads to b.
  EXPECT_FALSE(m.registerObject(&unknown, 1, 200));  // an ID twice fails without change
  EXPECT_EQ(m.getObjectPtrFromObjectID(200), &b);
  // Removes the middle of three entries, so the lookups of 100 and 300 below show that both
  // neighbours survive.
  EXPECT_TRUE(m.unregisterObject(200));
  EXPECT_FALSE(m.unregisterObject(200));
  EXPECT_EQ(m.getObjectPtrFromObjectID(100), &a);
  EXPECT_EQ(m.getObjectPtrFromObjectID(300), &c);
  EXPECT_EQ(m.getObjectPtrFromObjectID(200), nullptr);
  EXPECT_EQ(m.getObjectIDFromObjectPtr(&c), 300u);
  // All bits set is the answer for a pointer that was not registered; the refused call above must
  // not have left &unknown behind.
  EXPECT_EQ(m.getObjectIDFromObjectPtr(&unknown), 0xFFFFFFFFu);
  // A new object's count starts at 0, and both calls return the count after the change. For an
  // unknown ID they return -1.
  EXPECT_EQ(m.incObjectRefCount(100), 1);
  EXPECT_EQ(m.incObjectRefCount(100), 2);
  EXPECT_EQ(m.decObjectRefCount(100), 1);
  EXPECT_EQ(m.decObjectRefCount(555), -1);
  EXPECT_EQ(m.incObjectRefCount(555), -1);
  // Three registered and one removed leaves two; neither the refused duplicate nor the calls with
  // ID 555 added an entry.
  EXPECT_EQ(m.getNumRegisteredObjects(), 2u);
}

TEST(Registry, PointerLookupWalksTheListInRegistrationOrder) {
  Manager& m = startRuntime();
  int shared = 0, other = 0;
  ASSERT_TRUE(m.registerObject(&shared, 1, 1));
  ASSERT_TRUE(m.registerObject(&other, 1, 2));
  // The same pointer may be registered under several IDs; only an ID has to be unique. The pointer
  // lookup therefore needs a fixed rule for which ID it gives.
  ASSERT_TRUE(m.registerObject(&shared, 1, 3));
  EXPECT_EQ(m.getObjectIDFromObjectPtr(&shared), 1u);  // the first registration wins
  ASSERT_TRUE(m.unregisterObject(2));
  // With 2 and 1 gone, 3 is the only entry left, and it becomes the answer for &shared.
  ASSERT_TRUE(m.unregisterObject(1));
  EXPECT_EQ(m.getObjectIDFromObjectPtr(&shared), 3u);
  ASSERT_TRUE(m.registerObject(&other, 1, 4));  // appended behind 3
  // The list is now 3, 4, 5. If a new entry took the place of a removed one at the front, the
  // lookup of &shared would give 5 instead of 3.
  ASSERT_TRUE(m.registerObject(&shared, 1, 5));
  EXPECT_EQ(m.getObjectIDFromObjectPtr(&shared), 3u);
  EXPECT_EQ(m.getObjectIDFromObjectPtr(&other), 4u);
}

TEST(Registry, ObjectPoolExhaustionIsRefused) {
  // IDs 1, 2 and so on are also used by the tests above, which leave some of them registered. In a
  // shared process this test needs startRuntime() to hand back an empty object registry.
  Manager& m = startRuntime();
  // Static, because the test ends with these addresses still registered; they must stay valid
  // after it returns. The extra element is for the object that does not fit.
  static int objects[Manager::kMaxObjects + 1];
  for (u32 i = 0; i < Manager::kMaxObjects; ++i) ASSERT_TRUE(m.registerObject(&objects[i], 1, i + 1));
  EXPECT_FALSE(m.registerObject(&objects[Manager::kMaxObjects], 1, 999999));
  EXPECT_EQ(m.getObjectPtrFromObjectID(999999), nullptr);
  // Samples every 97th object, enough to see that the full pool still maps ID i + 1 to element i.
  for (u32 i = 0; i < Manager::kMaxObjects; i += 97) EXPECT_EQ(m.getObjectPtrFromObjectID(i + 1), &objects[i]);
  // Releasing one entry has to make room for exactly the registration that was refused above.
  EXPECT_TRUE(m.unregisterObject(5));
  EXPECT_TRUE(m.registerObject(&objects[Manager::kMaxObjects], 1, 999999));
}

TEST(ObjectMap, GrowsPastEightyPercentAndKeepsEveryKey) {
  KR::ObjectMap map;
  ASSERT_TRUE(map.init(&KNP::HeapAllocator::instance(), 8));
  // Asking for 8 entries gives 11 slots: 80 percent of 11 is 8.8, so 8 insertions fit before the
  // map has to grow.
  EXPECT_EQ(map.capacity(), 11u);
  EXPECT_EQ(map.freeInsertions(), 8u);
  const u32 start = map.capacity();
  // The keys are distinct and far apart, and k = 0 gives key 3, which the duplicate and erase
  // checks below use.
  for (u64 k = 0; k < 500; ++k) ASSERT_TRUE(map.insert(k * 7919 + 3, k));
  EXPECT_GT(map.capacity(), start);
  for (u64 k = 0; k < 500; ++k) {
    u64 v = 0;
    ASSERT_TRUE(map.find(k * 7919 + 3, &v));
    EXPECT_EQ(v, k);
  }
  // An existing key is refused, not overwritten.
  EXPECT_FALSE(map.insert(3, 0));
  EXPECT_TRUE(map.erase(3));
  // The output pointer may be null when only the presence of a key matters.
  EXPECT_FALSE(map.find(3, nullptr));
  EXPECT_EQ(map.size(), 499u);
  map.term();
}

// Erased slots are given back: a registry that loads and releases assets for ever keeps its size.
TEST(ObjectMap, EraseGivesItsSlotBackOverTenThousandCycles) {
  KR::ObjectMap map;
  ASSERT_TRUE(map.init(&KNP::HeapAllocator::instance(), 8));
  // Five of the 8 insertions are used, which leaves three. The loop below holds at most six keys
  // at a time, so it never has a reason to grow.
  for (u64 k = 0; k < 5; ++k) ASSERT_TRUE(map.insert(k, k));
  const u32 capacity = map.capacity();
  const u32 free = map.freeInsertions();
  for (u64 k = 100; k < 10100; ++k) {
    ASSERT_TRUE(map.insert(k, k));
    ASSERT_TRUE(map.erase(k));
  }
  // If erase() kept its slot occupied, the three spare insertions would be gone after three cycles
  // and the fourth would force a bigger table.
  EXPECT_EQ(map.capacity(), capacity);
  EXPECT_EQ(map.freeInsertions(), free);
  EXPECT_EQ(map.size(), 5u);
  for (u64 k = 0; k < 5; ++k) EXPECT_TRUE(map.find(k, nullptr));
  map.term();
}

TEST(Registry, TenThousandRegisterAndUnregisterCyclesKeepTheTotalFlat) {
  Manager& m = startRuntime();
  int object = 0;
  // One cycle before the baseline is taken, so that memory allocated on first use is not counted
  // as growth.
  ASSERT_TRUE(m.registerObject(&object, 1, 1));
  ASSERT_TRUE(m.unregisterObject(1));
  const i64 total = KNP::Memory::totalAllocatedBytes();
  for (u32 id = 2; id < 10002; ++id) {
    ASSERT_TRUE(m.registerObject(&object, 1, id));
    ASSERT_TRUE(m.unregisterObject(id));
  }
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), total);
}

TEST(PendingFunctions, TableListsEveryWaitingFunctionUnderItsID) {
  Manager& m = startRuntime();
  u32 nodeFns = 0;
  for (u32 i = 0; i < KR::getNumPendingFunctions(); ++i) {
    const KR::PendingFunction& p = KR::getPendingFunctionAt(i);
    ASSERT_NE(p.name, nullptr);
    ASSERT_NE(p.provider, nullptr);
    // For node functions the key is the registered ID, so the pending table and the manager must
    // agree on the name under it.
    if (p.kind == KR::PendingKind::QueueFn) {
      ++nodeFns;
      EXPECT_STREQ(m.getQueueFnName(p.key), p.name);
    }
    if (p.kind == KR::PendingKind::UpdateConnectionsFn) {
      EXPECT_STREQ(m.getUpdateConnectionsFnName(p.key), p.name);
    }
  }
// KR_PENDING_QUEUE_FNS applies this macro to each name in its list, and each use adds one. Three
// names give 0u +1 +1 +1, which is 3; an empty list leaves 0u.
#define KR_COUNT_PENDING(name) +1
  EXPECT_EQ(nodeFns, 0u KR_PENDING_QUEUE_FNS(KR_COUNT_PENDING));
#undef KR_COUNT_PENDING
  EXPECT_TRUE(KR::isPending(KR::PendingKind::AttribLocate, KR::ATTRIB_TYPE_PHYSICS_STATE));
  // The retarget records are written too.
  EXPECT_FALSE(KR::isPending(KR::PendingKind::AttribLocate, KR::ATTRIB_TYPE_RETARGET_STATE));
  // The IK chains, the lock-foot state and the joint limits are written.
  for (u32 type : {KR::ATTRIB_TYPE_HEAD_LOOK_CHAIN, KR::ATTRIB_TYPE_GUN_AIM_IK_CHAIN, KR::ATTRIB_TYPE_LOCK_FOOT_STATE,
                   KR::ATTRIB_TYPE_JOINT_LIMITS})
    EXPECT_FALSE(KR::isPending(KR::PendingKind::AttribLocate, type)) << type;
  EXPECT_FALSE(KR::isPending(KR::PendingKind::AttribLocate, KR::ATTRIB_TYPE_TRANSFORM_BUFFER));
  EXPECT_FALSE(KR::isPending(KR::PendingKind::MessageData, 104));
}

TEST(PendingFunctions, StubsReportOnceAndFailSafely) {
  Manager& m = startRuntime();
  // Has to exist before the stubs are called, since the counts below are taken from what it
  // captured.
  DebugCapture capture;
  // The first waiting queuing and generating-node functions of the table.
  const KR::PendingFunction* queue = nullptr;
  const KR::PendingFunction* find = nullptr;
  for (u32 i = 0; i < KR::getNumPendingFunctions(); ++i) {
    const KR::PendingFunction& p = KR::getPendingFunctionAt(i);
    // Keeps the first match only. If no entry of a kind is waiting, the pointer stays null and its
    // block below is skipped.
    if (!queue && p.kind == KR::PendingKind::QueueFn) queue = &p;
    if (!find && p.kind == KR::PendingKind::FindGeneratingNodeFn) find = &p;
  }
  // Every queuing function may have landed; a waiting one produces nothing, once logged.
  if (queue) {
    KR::QueueAttrTaskFn q = m.getQueueFn(queue->key);
    EXPECT_EQ(q(nullptr, nullptr, nullptr, nullptr), nullptr);
    // The second call must give the same null result without a second log line, which the count of
    // 1 below checks.
    EXPECT_EQ(q(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(capture.count(std::string(queue->name) + " is not available yet"), 1u);
  }
  // Every generating-node search may have landed; a waiting one answers no node, once logged.
  if (find) {
    // A waiting search ignores the null arguments and answers INVALID_NODE_ID.
    EXPECT_EQ(m.getFindGeneratingNodeFn(find->key)(0, false, 0, nullptr, nullptr), KR::INVALID_NODE_ID);
    EXPECT_EQ(capture.count(find->name), 1u);
  }
}

}  // namespace

#include "kinet/krNetworkMemoryCache.h"

namespace {

TEST(NetworkMemoryCache, EvictionLetsADefinitionAtAReusedAddressGetItsOwnSize) {
  KNP::Memory::init();
  KR::NetworkMemoryCache& cache = KR::NetworkMemoryCache::instance();
  // No definition is ever built in this storage; the test needs only its address, used as the
  // cache key.
  alignas(16) static u8 storage[64];
  const auto* def = reinterpret_cast<const KR::NetworkDef*>(storage);
  KR::AttribMemoryRequirements r{};
  EXPECT_FALSE(cache.find(def, r));
  ASSERT_TRUE(cache.insert(def, {1000, 16}));
  ASSERT_TRUE(cache.find(def, r));
  EXPECT_EQ(r.size, 1000u);
  // A bigger definition located at the same address after the first was destroyed.
  EXPECT_EQ(cache.evict(def), 1u);
  EXPECT_FALSE(cache.find(def, r));
  ASSERT_TRUE(cache.insert(def, {5000, 16}));
  ASSERT_TRUE(cache.find(def, r));
  EXPECT_EQ(r.size, 5000u);
}

TEST(NetworkMemoryCache, EmptiedCacheReturnsToEightBuckets) {
  KNP::Memory::init();
  KR::NetworkMemoryCache& cache = KR::NetworkMemoryCache::instance();
  // A hundred distinct addresses, 16 bytes apart, serve as keys; none of them holds a real
  // definition.
  static u8 defs[100][16];
  for (auto& d : defs) ASSERT_TRUE(cache.insert(reinterpret_cast<const KR::NetworkDef*>(d), {16, 16}));
  EXPECT_GT(cache.bucketCount(), KR::NetworkMemoryCache::kInitialBuckets);
  KR::AttribMemoryRequirements r{};
  for (auto& d : defs) EXPECT_TRUE(cache.find(reinterpret_cast<const KR::NetworkDef*>(d), r));
  for (auto& d : defs) EXPECT_EQ(cache.evict(reinterpret_cast<const KR::NetworkDef*>(d)), 1u);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bucketCount(), KR::NetworkMemoryCache::kInitialBuckets);
  // FNV-1a over the address's eight little-endian bytes.
  EXPECT_EQ(KR::NetworkMemoryCache::hashKey(nullptr), 0xa8c7f832281a39c5ull);
  // In little-endian order 0x10 is the first byte hashed, followed by seven zero bytes. The hash
  // works on the address value and must not read what it points to.
  EXPECT_EQ(KR::NetworkMemoryCache::hashKey(reinterpret_cast<const void*>(uintptr_t(0x10))), 0x987468c2d70edbd5ull);
}

}  // namespace
