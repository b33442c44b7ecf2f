// The state-machine definition attribute: validation, locate and dislocate in place, and the
// hostile definitions a network refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kinet/krBlobCheck.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tools/assetkit/network/state_machine_builder.h"
#include "tools/assetkit/network/transit_builder.h"
#include "kinet/nodes/krTransitDef.h"
#include "kinet/nodes/krBlendNxMDef.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;
namespace si = kinetstandins;

// State fields are node, entry conditions, exit conditions, breakout flag and exit transitions.
// The lists differ in length and some are empty, which exercises both filled and absent lists.
// With three states and three conditions, 2 is the highest valid index of either kind and 3 the
// first invalid one; the refusal rows further down depend on that.
ak::StateMachineDesc threeStates() {
  ak::StateMachineDesc d;
  d.defaultStartingState = 0;
  d.states = {{3, {}, {0}, true, {1, 2}}, {4, {1}, {0, 2}, false, {0}}, {5, {2, 1}, {}, false, {}}};
  d.globalState = {0xFFFF, {}, {2}, false, {2}};
  d.conditions = {ak::OnMessage(9), ak::CPFloatGreater(6, 0, 0.5f, false), ak::NodeActive(3)};
  return d;
}

// Two verdicts are needed: validate() walks the definition from offset 0 over the whole blob, then
// finish() gives the checker's closing result. If validate() refuses, finish() is not called.
bool validates(ak::AlignedBlob& blob) {
  kinettest::DebugCapture quiet;
  BlobCheck c(blob.data(), blob.size(), "test attribute");
  return AttribDataStateMachineDef::validate(c, 0, blob.size()) && c.finish();
}

// The registry of the Manager supplies the update functions of conditions, so the runtime has to
// be started before a test body locates a definition.
class StateMachineDefTest : public ::testing::Test {
 protected:
  void SetUp() override { kinettest::startRuntime(); }
};

TEST_F(StateMachineDefTest, LocateMakesListsLiveAndDislocateGivesTheBytesBack) {
  const ak::AttribDesc desc = ak::StateMachineDef(threeStates());
  ak::AlignedBlob blob(desc.bytes);
  // locate() takes a pointer and no size, so it cannot check ranges itself. The ASSERT ends the
  // test before offsets that validation refused are followed.
  ASSERT_TRUE(validates(blob));
  auto* d = reinterpret_cast<AttribDataStateMachineDef*>(blob.data());
  AttribDataStateMachineDef::locate(d);
  ASSERT_EQ(d->m_numStates, 3);
  EXPECT_EQ(d->m_stateDefs[1].m_nodeID, 4);
  // Lists keep the order of the description: state 0 exits to {1, 2}, so entry 1 is 2, and state 2
  // is entered on {2, 1}, so entry 0 is 2.
  EXPECT_EQ(d->m_stateDefs[0].m_exitTransitionStateIndexes[1], 2);
  EXPECT_EQ(d->m_stateDefs[2].m_entryConditionIndexes[0], 2);
  // An empty list keeps its stored value.
  EXPECT_EQ(d->m_stateDefs[0].m_entryConditionIndexes, nullptr);
  EXPECT_EQ(d->m_globalStateDef->m_exitConditionIndexes[0], 2);
  const TransitConditionDef* c = d->getCondition(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_type, 606);
  // Once located, the condition holds the update function registered for its type. That pointer is
  // valid only in this process, so dislocate() has to take it out again for the byte comparison
  // below to hold.
  EXPECT_EQ(c->m_instanceUpdate, Manager::getInstance().findTransitConditionType(606)->update);
  // Three conditions have the indexes 0 to 2; index 3 has to give null instead of an entry from
  // behind the pointer table.
  EXPECT_EQ(d->getCondition(3), nullptr);
  AttribDataStateMachineDef::dislocate(d);
  EXPECT_EQ(blob.bytes(), desc.bytes);
}

// A count of zero is the edge case here: one state, empty lists and no condition records, and
// still the bytes have to come back unchanged.
TEST_F(StateMachineDefTest, ADefinitionWithoutConditionsRoundTrips) {
  ak::StateMachineDesc s;
  s.states = {{1, {}, {}, false, {}}};
  const ak::AttribDesc desc = ak::StateMachineDef(s);
  ak::AlignedBlob blob(desc.bytes);
  ASSERT_TRUE(validates(blob));
  AttribDataStateMachineDef::locate(reinterpret_cast<AttribData*>(blob.data()));
  AttribDataStateMachineDef::dislocate(reinterpret_cast<AttribData*>(blob.data()));
  EXPECT_EQ(blob.bytes(), desc.bytes);
}

// A row spoils one field in its own copy of a valid definition, so a failing row names the check
// that no longer works.
TEST_F(StateMachineDefTest, HostileDefinitionsAreRefused) {
  const ak::AttribDesc good = ak::StateMachineDef(threeStates());
  // memcpy reaches any byte offset without alignment or aliasing trouble and uses the byte order
  // of the host.
  auto u16At = [](std::vector<u8>& b, size_t at, u16 v) { std::memcpy(b.data() + at, &v, 2); };
  auto u64At = [](std::vector<u8>& b, size_t at, u64 v) { std::memcpy(b.data() + at, &v, 8); };
  auto read64 = [](const std::vector<u8>& b, size_t at) {
    u64 v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
  };
  // Offsets have two bases. Those in the header and in the condition pointer table count from the
  // start of the attribute, while a list offset inside a state record counts from that record.
  const size_t states = read64(good.bytes, ak::kStateMachineStatesAt);
  const size_t pointers = read64(good.bytes, ak::kStateMachineConditionsAt);
  const size_t firstCondition = read64(good.bytes, pointers);
  // The list of state 0's exit transitions (u16 values).
  const size_t exits = states + read64(good.bytes, states + 40);
  // State records are 48 bytes apart, so state 2 begins at states + 96, and the offset of its
  // entry conditions lies 8 bytes in. The list found there starts with 2, which one row replaces
  // by 3.
  const size_t entries2 = states + 96 + read64(good.bytes, states + 96 + 8);
  // Two rows keep their offsets inside the attribute: the global state laid over the states, and
  // two conditions sharing a record. A range check alone would accept both, so validation also has
  // to notice when two parts claim the same bytes.
  const struct {
    const char* what;
    std::function<void(std::vector<u8>&)> patch;
  } rows[] = {
      {"default state beyond the states", [&](auto& b) { u16At(b, ak::kStateMachineDefaultStateAt, 3); }},
      {"no states", [&](auto& b) { u16At(b, ak::kStateMachineNumStatesAt, 0); }},
      {"more states than stored", [&](auto& b) { u16At(b, ak::kStateMachineNumStatesAt, 200); }},
      {"exit to a state that is not there", [&](auto& b) { u16At(b, exits, 3); }},
      {"entry condition that is not there", [&](auto& b) { u16At(b, entries2, 3); }},
      {"more conditions than stored", [&](auto& b) { u16At(b, ak::kStateMachineNumConditionsAt, 40); }},
      {"unknown condition type", [&](auto& b) { u16At(b, firstCondition, 604); }},
      {"condition record past the end", [&](auto& b) { u64At(b, pointers, b.size() - 8); }},
      {"global state over the states", [&](auto& b) { u64At(b, ak::kStateMachineGlobalStateAt, states); }},
      {"states past the end", [&](auto& b) { u64At(b, ak::kStateMachineStatesAt, b.size()); }},
      {"list past the end", [&](auto& b) { u64At(b, states + 40, b.size()); }},
      {"two conditions in one record", [&](auto& b) { u64At(b, pointers + 8, read64(b, pointers)); }},
      {"truncated", [&](auto& b) { b.resize(32); }},
  };
  for (const auto& r : rows) {
    std::vector<u8> bytes = good.bytes;
    r.patch(bytes);
    ak::AlignedBlob blob(bytes);
    EXPECT_FALSE(validates(blob)) << r.what;
  }
  // The unpatched bytes have to pass, otherwise the refusals above could come from the base
  // definition instead of the patches.
  ak::AlignedBlob ok(good.bytes);
  EXPECT_TRUE(validates(ok));
}

// validate() sees one attribute and no node count, so a state with an unknown node can be refused
// only where the whole network is located.
TEST_F(StateMachineDefTest, ANetworkRefusesAStateOfANodeItDoesNotHave) {
  kinettest::ensureStandInRig();
  const si::StandInIDs& ids = si::registerStandIns();
  // Node 3 is in the tree and node 40 is not. Everything else is equal, so the different result
  // comes from the node ID alone.
  for (u16 node : {u16(3), u16(40)}) {
    ak::NetworkDesc d = si::standInTree(ids, 4);
    ak::StateMachineDesc s;
    s.states = {{node, {}, {}, false, {}}};
    d.nodes[2].attribs.push_back({ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::StateMachineDef(s)});
    kinettest::DebugCapture capture;
    ak::AlignedBlob blob(ak::NetworkDef(d));
    EXPECT_EQ(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size()), node < d.nodes.size())
        << node;
  }
}

}  // namespace

namespace {

class TransitDefTest : public ::testing::Test {
 protected:
  void SetUp() override { kinettest::startRuntime(); }
};

// The loop builds the definition with and without sync events, and the type the builder picks in
// either round has to be registered with the same locate function.
TEST_F(TransitDefTest, ForcedStatesLocateAndComeBack) {
  ak::TransitDesc t;
  t.forcedStates = {{2, 3}, {2, 4}};
  for (bool sync : {false, true}) {
    t.syncEvents = sync;
    const ak::AttribDesc desc = ak::TransitDef(t);
    ak::AlignedBlob blob(desc.bytes);
    BlobCheck c(blob.data(), blob.size(), "test attribute");
    ASSERT_TRUE(Manager::getInstance().getAttribLocateFn(desc.type) == &AttribDataTransitDef::locate);
    ASSERT_TRUE(AttribDataTransitDef::validate(c, 0, blob.size()));
    auto* d = reinterpret_cast<AttribDataTransitDef*>(blob.data());
    AttribDataTransitDef::locate(d);
    ASSERT_EQ(d->m_numForcedStates, 2u);
    EXPECT_EQ(d->m_forcedStates[1].m_stateMachineNodeID, 2);
    EXPECT_EQ(d->m_forcedStates[1].m_stateNodeID, 4);
    EXPECT_FLOAT_EQ(d->m_duration, 0.3f);
    AttribDataTransitDef::dislocate(d);
    EXPECT_EQ(blob.bytes(), desc.bytes);
  }
  // A list that leaves the attribute.
  std::vector<u8> bytes = ak::TransitDef(t).bytes;
  // Two forced states are stored, so a count of 9 makes the list run over the end of the
  // attribute.
  const u32 many = 9;
  std::memcpy(bytes.data() + ak::kTransitNumForcedStatesAt, &many, 4);
  ak::AlignedBlob bad(bytes);
  kinettest::DebugCapture quiet;
  BlobCheck c(bad.data(), bad.size(), "test attribute");
  EXPECT_FALSE(AttribDataTransitDef::validate(c, 0, bad.size()));
}

TEST_F(TransitDefTest, ANetworkRefusesForcedStatesAndControlParametersOfMissingNodes) {
  kinettest::ensureStandInRig();
  const si::StandInIDs& ids = si::registerStandIns();
  auto forced = [](u16 sm, u16 state) {
    ak::TransitDesc t;
    t.forcedStates = {{sm, state}};
    return t;
  };
  // Fills either the start or the dead-blend control parameter; the other one keeps its default.
  auto cp = [](bool start, bool present, u16 node) {
    ak::TransitDesc t;
    (start ? t.startCP : t.deadBlendCP) = {present, node, 0};
    return t;
  };
  // Both halves of a forced pair are checked, the machine's node and the state's node. A control
  // parameter's node counts only when the parameter is marked present: node 30 is refused with the
  // mark and accepted without it.
  const struct {
    ak::TransitDesc t;
    bool ok;
  } rows[] = {
      {forced(1, 2), true},          {forced(1, 20), false},        {forced(20, 1), false},
      {cp(true, true, 3), true},     {cp(true, true, 30), false},   {cp(false, true, 30), false},
      {cp(false, false, 30), true},
  };
  for (const auto& r : rows) {
    ak::NetworkDesc d = si::standInTree(ids, 4);
    d.nodes[2].attribs.push_back({ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::TransitDef(r.t)});
    kinettest::DebugCapture capture;
    ak::AlignedBlob blob(ak::NetworkDef(d));
    EXPECT_EQ(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size()), r.ok);
  }
}

}  // namespace

namespace {

TEST(BlendNxMDef, LocatesRelocatesAndRefusesShortLists) {
  kinettest::startRuntime();
  ak::BlendNxMDesc nxm;
  nxm.weightsX = {0, 1, 2, 3};  // three columns that wrap
  nxm.wrapsX = true;
  nxm.weightsY = {-1, 1};
  // Both node types have to share one layout and one locate function.
  for (u16 type : {u16(65), u16(77)}) {
    nxm.type = type;
    const ak::AttribDesc desc = ak::BlendNxMDef(nxm);
    ak::AlignedBlob blob(desc.bytes);
    BlobCheck c(blob.data(), blob.size(), "test attribute");
    ASSERT_TRUE(AttribDataBlendNxMDef::validate(c, 0, blob.size()));
    EXPECT_EQ(Manager::getInstance().getAttribLocateFn(type), &AttribDataBlendNxMDef::locate);
    auto* d = reinterpret_cast<AttribDataBlendNxMDef*>(blob.data());
    AttribDataBlendNxMDef::locate(d);
    EXPECT_EQ(d->m_numWeightsX, 3);
    // A wrapping axis stores one weight more than it has columns: {0, 1, 2, 3} gives 3 columns and
    // 4 stored values, the last being the value at which the axis wraps.
    EXPECT_EQ(d->numStoredX(), 4u);
    EXPECT_EQ(d->m_weightsX[3], 3.0f);
    EXPECT_EQ(d->m_weightsY[0], -1.0f);
    f32* x = d->m_weightsX;
    f32* y = d->m_weightsY;
    // Moving a definition onto itself is a shift of zero, so live pointers have to stay as they
    // are.
    AttribDataBlendNxMDef::relocate(d, d);
    EXPECT_EQ(d->m_weightsX, x);
    EXPECT_EQ(d->m_weightsY, y);
    AttribDataBlendNxMDef::dislocate(d);
    EXPECT_EQ(blob.bytes(), desc.bytes);
  }
  std::vector<u8> bytes = ak::BlendNxMDef(nxm).bytes;
  // A u16 of 40 claims far more weights than the four and two that are stored, so the list would
  // leave the attribute.
  const u16 many = 40;
  std::memcpy(bytes.data() + 18, &many, 2);
  ak::AlignedBlob bad(bytes);
  kinettest::DebugCapture quiet;
  BlobCheck c(bad.data(), bad.size(), "test attribute");
  EXPECT_FALSE(AttribDataBlendNxMDef::validate(c, 0, bad.size()));
}

}  // namespace
