// Transition conditions: the registry slots of every type, locate and dislocate of condition
// records, init and reset, and the tables of the crossing and range tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kinet/nodes/krTransitConditions.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/state_machine_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

// A condition record as a state-machine definition stores it, 8-aligned.
struct Record {
  // The buffer starts as zeros, so two records built from one description compare equal byte for
  // byte, and the slots that locate fills begin as null.
  alignas(16) u8 bytes[128] = {};
  explicit Record(const ak::ConditionDesc& c) {
    // The type takes bytes 0 and 1 and the invert flag byte 2. memcpy writes the type without
    // forming a u16 pointer into a byte array.
    std::memcpy(bytes, &c.type, 2);
    bytes[2] = c.invert;
    // Type data starts at 72, behind the header and its slots. Nothing here checks the length, so
    // a description's data must fit in the remaining 56 bytes (128 - 72). The empty test keeps a
    // null data() away from memcpy.
    if (!c.data.empty()) std::memcpy(bytes + 72, c.data.data(), c.data.size());
  }
  TransitConditionDef* def() { return reinterpret_cast<TransitConditionDef*>(bytes); }
};

// An instance built through the record's own slots.
struct Instance {
  alignas(16) u8 memory[128];
  void* instance = nullptr;
  // The record must have been located before, because init is reached through the slot that locate
  // stored in it.
  Instance(TransitConditionDef* d) {
    // A fill that is neither zero nor a plausible value shows up every field that init forgets to
    // write; over zeroed memory such a field could pass as a correct 0.
    std::memset(memory, 0xCD, sizeof(memory));
    MemoryResource r{reinterpret_cast<uintptr_t>(memory), sizeof(memory)};
    // Init runs without a network and without a node, so the tests that use this helper see only
    // what the record itself decides.
    instance = d->m_instanceInit(d, &r, nullptr, INVALID_NODE_ID);
  }
  // An instance keeps its current result in byte 0 and its type in bytes 2 and 3, whatever its
  // type; the tests read both directly instead of through a type-specific class.
  u8 satisfied() const { return static_cast<const u8*>(instance)[0]; }
  u16 type() const {
    u16 t;
    std::memcpy(&t, static_cast<const u8*>(instance) + 2, 2);
    return t;
  }
};

class TransitConditions : public ::testing::Test {
 protected:
  void SetUp() override { kinettest::startRuntime(); }
};

TEST_F(TransitConditions, EveryTypeHasItsSlotsAndInstanceSize) {
  const struct {
    u16 type;
    u64 size;
    // Whether the type has a queueDeps slot. The other slots are expected to be non-null for every
    // row, but this one is null for the types marked false.
    bool queues;
  } rows[] = {{601, 4, false}, {602, 4, true},  {603, 8, true},  {606, 4, false}, {607, 4, false}, {608, 4, false},
              {610, 8, true},  {611, 4, false}, {615, 4, false}, {617, 4, false}, {618, 96, true}, {621, 4, false},
              {622, 4, false}, {623, 4, false}, {624, 4, false}, {625, 4, false}, {626, 4, false}, {627, 4, false}};
  const Manager& m = Manager::getInstance();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    const TransitConditType* t = m.findTransitConditionType(r.type);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->locate, nullptr);
    EXPECT_NE(t->dislocate, nullptr);
    EXPECT_NE(t->init, nullptr);
    EXPECT_NE(t->update, nullptr);
    EXPECT_NE(t->reset, nullptr);
    // Both directions are checked: a missing queueDeps and one that appears on a type without it
    // fail alike.
    EXPECT_EQ(t->queueDeps != nullptr, r.queues);
    AttribMemoryRequirements req{};
    // The requirements are asked for without a record, so the size of an instance has to follow
    // from its type alone. For 603 it is 8: the 4 common bytes and the f32 position at 4.
    t->memReqs(req, nullptr);
    EXPECT_EQ(req.size, r.size);
    EXPECT_EQ(req.alignment, 4u);
  }
  // The gaps in the numbering and the ids on both sides of it must answer null, which is what lets
  // locate refuse a record with such a type.
  for (u16 unused : {600, 604, 605, 609, 612, 613, 614, 616, 619, 620, 628})
    EXPECT_EQ(m.findTransitConditionType(unused), nullptr) << unused;
}

TEST_F(TransitConditions, LocateCopiesTheSlotsAndDislocateClearsThem) {
  Record rec(ak::CPFloatGreater(3, 1, 0.5f, true));
  ASSERT_TRUE(TransitConditionDef::locate(rec.def()));
  const TransitConditType* t = Manager::getInstance().findTransitConditionType(606);
  EXPECT_EQ(rec.def()->m_defLocate, t->locate);
  EXPECT_EQ(rec.def()->m_instanceGetMemoryRequirements, t->memReqs);
  EXPECT_EQ(rec.def()->m_instanceInit, t->init);
  EXPECT_EQ(rec.def()->m_instanceUpdate, t->update);
  EXPECT_EQ(rec.def()->m_instanceReset, t->reset);
  // Type data is untouched.
  EXPECT_EQ(rec.def()->at<u16>(72), 3);
  // For this type the data holds a u16 at 72 and the f32 test value at 76, so 0.5 must still stand
  // there after the slots in front of it were filled.
  EXPECT_EQ(rec.def()->at<f32>(76), 0.5f);
  ASSERT_TRUE(TransitConditionDef::dislocate(rec.def()));
  const Record fresh(ak::CPFloatGreater(3, 1, 0.5f, true));
  // The whole 128 bytes are compared, so a slot that dislocate leaves set, or a byte it clears
  // beyond the slots, fails the test.
  EXPECT_EQ(std::memcmp(rec.bytes, fresh.bytes, sizeof(rec.bytes)), 0);
  // An unregistered type cannot be located.
  ak::ConditionDesc unknown = ak::StoredFlag();
  // 604 is one of the ids without a registry entry; the rest of the record stays well formed, so
  // the type is the one thing that can make locate fail.
  unknown.type = 604;
  Record bad(unknown);
  EXPECT_FALSE(TransitConditionDef::locate(bad.def()));
}

TEST_F(TransitConditions, InitWithoutMemoryBuildsNothing) {
  for (const ak::ConditionDesc& c : {ak::OnMessage(5), ak::StoredFlag(), ak::NodeActive(2), ak::CPIntLess(1, 0, 2, false)}) {
    Record rec(c);
    ASSERT_TRUE(TransitConditionDef::locate(rec.def()));
    // An empty resource and, below, no resource at all must both give null. The records are
    // located first, so the null comes from init and not from a missing slot.
    MemoryResource none{0, 0};
    EXPECT_EQ(rec.def()->m_instanceInit(rec.def(), &none, nullptr, 3), nullptr) << c.type;
    EXPECT_EQ(rec.def()->m_instanceInit(rec.def(), nullptr, nullptr, 3), nullptr) << c.type;
  }
}

TEST_F(TransitConditions, MessageConditionKeepsItsValueUntilReset) {
  for (bool invert : {false, true}) {
    Record rec(ak::OnMessage(42, invert));
    ASSERT_TRUE(TransitConditionDef::locate(rec.def()));
    Instance in(rec.def());
    ASSERT_NE(in.instance, nullptr);
    // With no message received the result equals the invert flag: 0 for a plain condition, 1 for
    // an inverted one.
    EXPECT_EQ(in.satisfied(), invert ? 1 : 0);
    EXPECT_EQ(in.type(), 601);
    // A message set it; updates report it unchanged.
    static_cast<u8*>(in.instance)[0] = invert ? 0 : 1;
    // The byte was flipped by hand, to 1 for a plain and 0 for an inverted condition, hence
    // !invert. An update that applied the inversion again would change the answer, and three
    // rounds would show one that toggles it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rec.def()->m_instanceUpdate(in.instance, rec.def(), nullptr, 0), !invert);
    // Reset returns to the initial value, which is the invert flag and not plain 0, and leaves the
    // type at byte 2 alone.
    rec.def()->m_instanceReset(in.instance, rec.def());
    EXPECT_EQ(in.satisfied(), invert ? 1 : 0);
    EXPECT_EQ(in.type(), 601);
  }
}

TEST_F(TransitConditions, ResetKeepsTheTypeAndRestartsTimedState) {
  // The condition tests position 0.3 and remembers the position of its last update as an f32 at
  // offset 4 of the instance.
  Record rec(ak::CrossedPosition({1, 0xFFFF, 11, 0xFFFF, 0}, 0.3f));
  ASSERT_TRUE(TransitConditionDef::locate(rec.def()));
  Instance in(rec.def());
  ASSERT_NE(in.instance, nullptr);
  f32 last;
  std::memcpy(&last, static_cast<u8*>(in.instance) + 4, 4);
  // -1 lies outside the positions 0 to 1 and so can mark that no update has happened yet.
  EXPECT_EQ(last, -1.0f);
  EXPECT_EQ(in.type(), 603);
  // Without a network the attribute is missing: false, last back to -1.
  const f32 someTime = 0.7f;
  // A position is planted by hand so that the -1 read after the update proves that the update
  // wrote it, and not that init's value survived.
  std::memcpy(static_cast<u8*>(in.instance) + 4, &someTime, 4);
  EXPECT_FALSE(rec.def()->m_instanceUpdate(in.instance, rec.def(), nullptr, 1));
  std::memcpy(&last, static_cast<u8*>(in.instance) + 4, 4);
  EXPECT_EQ(last, -1.0f);
  // The update just answered false, so the result is set to 1 by hand to give reset something to
  // clear.
  static_cast<u8*>(in.instance)[0] = 1;
  rec.def()->m_instanceReset(in.instance, rec.def());
  EXPECT_EQ(in.satisfied(), 0);
  EXPECT_EQ(in.type(), 603);
}

TEST_F(TransitConditions, TriggeredEventInvertsOnlyAfterItsFirstUpdate) {
  Record rec(ak::OnTriggeredEvent({1, 0xFFFF, 13, 0xFFFF, 0}, 7, 8, /*invert*/ true));
  ASSERT_TRUE(TransitConditionDef::locate(rec.def()));
  Instance in(rec.def());
  ASSERT_NE(in.instance, nullptr);
  // Byte 4 is 1 until the first update has run. While it is set the inversion is held back, so an
  // inverted condition does not fire merely because nothing has been looked at yet.
  EXPECT_EQ(static_cast<u8*>(in.instance)[4], 1);
  // No event (no attribute): false at first, then inverted to true.
  EXPECT_FALSE(rec.def()->m_instanceUpdate(in.instance, rec.def(), nullptr, 1));
  EXPECT_TRUE(rec.def()->m_instanceUpdate(in.instance, rec.def(), nullptr, 1));
  rec.def()->m_instanceReset(in.instance, rec.def());
  EXPECT_EQ(in.type(), 618);
  // Reset must arm the first-update flag again: the same call that answered true before the reset
  // answers false after it.
  EXPECT_FALSE(rec.def()->m_instanceUpdate(in.instance, rec.def(), nullptr, 1));
}

TEST_F(TransitConditions, MissingInputsMakeConditionsFalse) {
  // One address serves all the attribute conditions; with a null network none of them can resolve
  // it.
  const ak::AttribAddressDesc addr{1, 0xFFFF, 13, 0xFFFF, 0};
  // Many of the limits would admit a 0, for example greater than -1 or the range -9 to 9. A
  // condition that read a missing input as 0 instead of giving up would therefore answer true and
  // be caught.
  for (const ak::ConditionDesc& c :
       {ak::OnCurveEvent(addr, 1), ak::CPFloatGreater(2, 0, -1, true), ak::CPFloatLess(2, 0, 1, true),
        ak::EventValueFallen(addr, 1, 2, 0.5f), ak::InSyncEventRange(addr, addr, 0, 4), ak::RayHit(0, false, {}, {}),
        ak::NodeActive(2), ak::CPUIntGreater(2, 0, 0, true), ak::CPUIntLess(2, 0, 9, true),
        ak::CPIntGreater(2, 0, -9, true), ak::CPIntLess(2, 0, 9, true), ak::CPIntInRange(2, 0, -9, 9, false),
        ak::CPUIntInRange(2, 0, 0, 9, false), ak::CPFloatInRange(2, 0, -9, 9), ak::StoredFlag()}) {
    Record rec(c);
    ASSERT_TRUE(TransitConditionDef::locate(rec.def()));
    Instance in(rec.def());
    ASSERT_NE(in.instance, nullptr);
    EXPECT_FALSE(rec.def()->m_instanceUpdate(in.instance, rec.def(), nullptr, 1)) << c.type;
    // The stored result has to agree with the returned one, since init had filled the instance
    // over 0xCD bytes.
    EXPECT_EQ(in.satisfied(), 0) << c.type;
    EXPECT_EQ(in.type(), c.type);
  }
}

TEST(TransitConditionTests, CrossingAPosition) {
  const struct {
    // cur and prev are positions on a loop of length 1 and delta is the step between them; last is
    // the position of the previous update, or -1 on the first one. In the fifth row 0.9 + 0.2 =
    // 1.1 comes out as 0.1, and 0.95 lies on the way.
    f32 cur, prev, delta, test, last;
    bool expected;
  } rows[] = {
      {0.4f, 0.2f, 0.2f, 0.3f, -1.0f, true},     // first update, crossed
      {0.4f, 0.35f, 0.05f, 0.3f, -1.0f, false},  // first update, started past it
      {0.4f, 0.35f, 1.0f, 0.3f, -1.0f, true},    // a whole loop
      {0.3f, 0.35f, 0.05f, 0.3f, -1.0f, true},   // exactly at it
      {0.1f, 0.9f, 0.2f, 0.95f, 0.9f, true},     // wrapped past the end
      {0.5f, 0.4f, 0.1f, 0.45f, 0.4f, true},     // crossed since last
      {0.42f, 0.4f, 0.02f, 0.45f, 0.4f, false},  // not yet
      {0.4f, 0.6f, 0.1f, 0.45f, 0.6f, false},    // test behind last, wrapped but short of it
      {0.46f, 0.6f, 0.1f, 0.45f, 0.6f, true},    // test behind last, wrapped to beyond it
  };
  // The two rows with last 0.6 and test 0.45 differ only in cur: after the wrap 0.4 has not
  // reached 0.45 yet, while 0.46 has passed it.
  for (const auto& r : rows)
    EXPECT_EQ(transitcond::crossedPosition(r.cur, r.prev, r.delta, r.test, r.last), r.expected)
        << r.cur << " " << r.prev << " " << r.test << " " << r.last;
}

TEST(TransitConditionTests, SyncEventRanges) {
  const struct {
    // Positions count sync events on a track of n events. With n 4 a range from 3 to 1 covers 3 to
    // 4 and then 0 to 1.
    f32 start, end, prev, cur, n;
    bool invert, expected;
  } rows[] = {
      {1.0f, 2.0f, 0.5f, 1.5f, 4, false, true},   // moved into it
      {1.0f, 2.0f, 2.5f, 3.0f, 4, false, false},  // after it
      {1.0f, 2.0f, 0.2f, 0.8f, 4, false, false},  // before it
      {1.0f, 2.0f, 0.2f, 0.8f, 4, true, true},    // inverted
      {3.0f, 1.0f, 0.2f, 0.8f, 4, false, true},   // a range that wraps, inside its head
      {3.0f, 1.0f, 1.5f, 2.5f, 4, false, false},  // a range that wraps, outside
      {1.0f, 2.0f, -0.5f, 0.5f, 4, false, false}, // wrapped position, not reached
      {3.5f, 3.8f, -0.5f, 0.2f, 4, false, true},  // wrapped position through the range's earlier lap
  };
  // A negative prev lies in the lap before: -0.5 is 3.5 on a track of 4. The range 3.5 to 3.8 then
  // sits at -0.5 to -0.2 as well, so the move from -0.5 to 0.2 passes through it, whereas the move
  // from -0.5 to 0.5 stops short of a range that begins at 1.
  for (const auto& r : rows)
    EXPECT_EQ(transitcond::syncEventRangeCrossed(r.start, r.end, r.invert, r.prev, r.cur, r.n), r.expected)
        << r.start << ".." << r.end << " " << r.prev << "->" << r.cur;
}

}  // namespace
