// The asset kit's state-machine, transit and graph writers, read back field by field, and the
// task-queue recorder over a stand-in network.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/support/task_queue_recorder.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/state_machine_builder.h"
#include "tools/assetkit/network/transit_builder.h"

namespace {

namespace ak = assetkit::network;
namespace si = kinetstandins;

// Copies the value out with memcpy, because an offset into a byte vector need not be aligned for
// T. A value that would run past the end fails the expectation and comes back as zero. EXPECT is
// used since ASSERT cannot leave a function that returns a value, so the calling test runs on and
// may report follow-up failures.
template <typename T>
T read(const std::vector<u8>& b, size_t at) {
  T v{};
  EXPECT_LE(at + sizeof(T), b.size());
  if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// The values of a stored u16 list a state record points at.
std::vector<u16> list(const std::vector<u8>& b, size_t stateAt, size_t countAt, size_t offsetAt) {
  const u16 n = read<u16>(b, stateAt + countAt);
  std::vector<u16> v;
  // An empty list must store offset 0, so a leftover offset fails even though no element would be
  // read through it.
  if (!n) {
    EXPECT_EQ(read<u64>(b, stateAt + offsetAt), 0u);
    return v;
  }
  // List offsets count from the state record that holds them, not from the start of the attribute.
  const size_t at = stateAt + read<u64>(b, stateAt + offsetAt);
  for (u16 i = 0; i < n; ++i) v.push_back(read<u16>(b, at + 2 * i));
  return v;
}

TEST(StateMachineKit, StatesListsAndConditionsReadBackFromTheirOffsets) {
  ak::StateMachineDesc d;
  d.defaultStartingState = 1;
  d.prioritiseGlobalTransitions = true;
  // Between them the three states leave each kind of list empty once: state 0 has no entry
  // conditions, state 1 no exit conditions, state 2 no exit transitions. The entry list {1, 0} is
  // out of numeric order, so a writer that sorted it would fail.
  d.states = {{/*node*/ 3, {}, {0, 1}, true, {1}}, {/*node*/ 4, {2}, {}, false, {0, 2}}, {/*node*/ 5, {1, 0}, {2}, false, {}}};
  d.globalState = {0xFFFF, {}, {2}, false, {2}};
  d.conditions = {ak::OnMessage(77, true), ak::CPFloatGreater(9, 0, 0.5f, true),
                  ak::InSyncEventRange({1, 0xFFFF, 4, 0xFFFF, 0}, {1, 0xFFFF, 12, 0xFFFF, 0}, 1.0f, 2.5f, true)};
  const ak::AttribDesc a = ak::StateMachineDef(d);
  const std::vector<u8>& b = a.bytes;
  EXPECT_EQ(a.type, 38);
  EXPECT_EQ(b.size() % 16, 0u);
  // The type is stored in the bytes as well and must agree with the one in the descriptor.
  EXPECT_EQ(read<u16>(b, 10), 38);
  EXPECT_EQ(read<u16>(b, 8), 0xFFFF);
  EXPECT_EQ(read<u16>(b, ak::kStateMachineDefaultStateAt), 1);
  EXPECT_EQ(read<u16>(b, ak::kStateMachineNumStatesAt), 3);
  EXPECT_EQ(read<u16>(b, ak::kStateMachineNumConditionsAt), 3);
  EXPECT_EQ(read<u8>(b, ak::kStateMachinePrioritiseAt), 1);

  const size_t states = read<u64>(b, ak::kStateMachineStatesAt);
  const size_t global = read<u64>(b, ak::kStateMachineGlobalStateAt);
  EXPECT_EQ(states % 16, 0u);
  // The global state is one more record of the same size, right behind the array. It is not part
  // of the stored state count, which stays 3.
  EXPECT_EQ(global, states + 3 * ak::kStateDefSize);
  for (size_t i = 0; i < 3; ++i) {
    const size_t s = states + ak::kStateDefSize * i;
    SCOPED_TRACE(i);
    EXPECT_EQ(read<u16>(b, s + 0), d.states[i].node);
    EXPECT_EQ(list(b, s, 2, 8), d.states[i].entryConditions);
    EXPECT_EQ(list(b, s, 20, 24), d.states[i].exitConditions);
    // Read as a u16, so both bytes of the field are checked, not just the one that carries the
    // flag.
    EXPECT_EQ(read<u16>(b, s + 32), d.states[i].breakoutEnabled ? 1 : 0);
    EXPECT_EQ(list(b, s, 34, 40), d.states[i].exitTransitions);
  }
  EXPECT_EQ(read<u16>(b, global), 0xFFFF);
  EXPECT_EQ(list(b, global, 20, 24), (std::vector<u16>{2}));
  EXPECT_EQ(list(b, global, 34, 40), (std::vector<u16>{2}));

  // Conditions are reached in two steps: this offset leads to an array of u64 offsets, one for
  // each condition, and those lead to the records. Both kinds count from the start of the
  // attribute, unlike the list offsets inside the state records.
  const size_t pointers = read<u64>(b, ak::kStateMachineConditionsAt);
  EXPECT_EQ(pointers % 8, 0u);
  const size_t c0 = read<u64>(b, pointers), c1 = read<u64>(b, pointers + 8), c2 = read<u64>(b, pointers + 16);
  for (size_t c : {c0, c1, c2}) EXPECT_EQ(c % 8, 0u);
  EXPECT_EQ(read<u16>(b, c0), 601);
  EXPECT_EQ(read<u8>(b, c0 + 2), 1);
  // A condition's own data starts at byte 72, behind a common part with the type at 0 and a flag
  // at 2.
  EXPECT_EQ(read<u32>(b, c0 + 72), 77u);
  // The eight slots from 8 to 64 must be stored as zero. The loop stops short of 72, where the
  // message id begins.
  for (size_t slot = 8; slot < 72; slot += 8) EXPECT_EQ(read<u64>(b, c0 + slot), 0u);
  EXPECT_EQ(read<u16>(b, c1), 606);
  EXPECT_EQ(read<u16>(b, c1 + 72), 9);
  EXPECT_EQ(read<f32>(b, c1 + 76), 0.5f);
  EXPECT_EQ(read<u8>(b, c1 + 80), 1);
  EXPECT_EQ(read<u16>(b, c2), 611);
  EXPECT_EQ(read<u8>(b, c2 + 2), 1);
  // The two event addresses start 12 bytes apart, at 72 and 84, and the third u16 of each is at
  // +4. So 4 is read at 72 + 4 = 76 and 12 at 84 + 4 = 88, with the range bounds behind them at 96
  // and 100.
  EXPECT_EQ(read<u16>(b, c2 + 76), 4);
  EXPECT_EQ(read<u16>(b, c2 + 84 + 4), 12);
  EXPECT_EQ(read<f32>(b, c2 + 96), 1.0f);
  EXPECT_EQ(read<f32>(b, c2 + 100), 2.5f);
  EXPECT_LE(c2 + ak::ConditionRecordSize(d.conditions[2]), b.size());
}

// A record is the 72-byte common part plus its own data, rounded up to a multiple of 8. StoredFlag
// adds nothing and stays at 72, OnMessage ends its u32 at 76 and takes 80, and InSyncEventRange
// ends at 104 exactly.
TEST(StateMachineKit, ConditionRecordsHaveTheSizeOfTheirTypeData) {
  const ak::AttribAddressDesc addr{2, 0xFFFF, 13, 0xFFFF, 0};
  const struct {
    ak::ConditionDesc c;
    u16 type;
    u64 size;
  } rows[] = {
      {ak::OnMessage(1), 601, 80},
      {ak::OnCurveEvent(addr, 5), 602, 88},
      {ak::CrossedPosition(addr, 0.3f), 603, 88},
      {ak::CPFloatGreater(1, 0, 1, false), 606, 88},
      {ak::StoredFlag(), 607, 72},
      {ak::CPFloatLess(1, 0, 1, false), 608, 88},
      {ak::EventValueFallen(addr, 1, 2, 0.5f), 610, 96},
      {ak::InSyncEventRange(addr, addr, 0, 1), 611, 104},
      {ak::RayHit(1, true, {0, 1, 0, 0}, {0, -2, 0, 0}), 615, 104},
      {ak::NodeActive(4), 617, 80},
      {ak::OnTriggeredEvent(addr, 1, 2), 618, 96},
      {ak::CPUIntGreater(1, 0, 3, true), 621, 88},
      {ak::CPUIntLess(1, 0, 3, true), 622, 88},
      {ak::CPIntGreater(1, 0, -3, true), 623, 88},
      {ak::CPIntLess(1, 0, -3, true), 624, 88},
      {ak::CPIntInRange(1, 0, 2, 4, true), 625, 88},
      {ak::CPUIntInRange(1, 0, 2, 4, false), 626, 88},
      {ak::CPFloatInRange(1, 0, 0.25f, 0.75f), 627, 88},
  };
  for (const auto& r : rows) {
    // The rows share the same two checks, so the type is traced to tell which one failed.
    SCOPED_TRACE(r.type);
    EXPECT_EQ(r.c.type, r.type);
    EXPECT_EQ(ak::ConditionRecordSize(r.c), r.size);
  }
  // Range bytes and the ray's fields sit where the runtime reads them.
  const ak::ConditionDesc range = ak::CPIntInRange(1, 0, 2, 4, true);
  // data holds only the bytes from 72 on, so record offsets are written less 72: the lower bound
  // at 76 is data byte 4 and the upper bound at 80 is data byte 8.
  EXPECT_EQ(read<i32>(range.data, 76 - 72), 2);
  EXPECT_EQ(read<i32>(range.data, 80 - 72), 4);
  EXPECT_EQ(read<u8>(range.data, 84 - 72), 1);
  const ak::ConditionDesc ray = ak::RayHit(3, true, {0, 1, 0, 0}, {0, -2, 0, 0});
  EXPECT_EQ(read<i32>(ray.data, 0), 3);
  EXPECT_EQ(read<u8>(ray.data, 76 - 72), 1);
  // Each vector is stored as three floats although four are given. The first starts at 80 and the
  // second at 92, so their second components, 1 and -2, are at 84 and 96.
  EXPECT_EQ(read<f32>(ray.data, 84 - 72), 1.0f);
  EXPECT_EQ(read<f32>(ray.data, 96 - 72), -2.0f);
}

TEST(TransitKit, FieldsAndForcedStatesReadBack) {
  ak::TransitDesc d;
  d.syncEvents = true;
  d.duration = 0.3f;
  d.destinationStartMode = 5;
  d.startFraction = 0.25f;
  d.startEventPosition = 1.5f;
  d.blendMode = 2;
  d.slerpTrajectoryPosition = true;
  d.reversible = true;
  d.startCP = {true, 7, 1};
  d.forcedStates = {{2, 5}, {8, 9}};
  const ak::AttribDesc a = ak::TransitDef(d);
  const std::vector<u8>& b = a.bytes;
  EXPECT_EQ(a.type, 60);
  EXPECT_EQ(read<u16>(b, 10), 60);
  EXPECT_EQ(read<f32>(b, 16), 0.3f);
  EXPECT_EQ(read<u32>(b, 20), 5u);
  EXPECT_EQ(read<f32>(b, 24), 0.25f);
  EXPECT_EQ(read<f32>(b, 28), 1.5f);
  EXPECT_EQ(read<u32>(b, 32), 2u);
  // Set and clear bytes are mixed in this run (36, 39 and 41 set, 37 and 40 clear), so a flag
  // written one byte off would show.
  EXPECT_EQ(read<u8>(b, 36), 1);
  EXPECT_EQ(read<u8>(b, 37), 0);
  EXPECT_EQ(read<u8>(b, 39), 1);
  EXPECT_EQ(read<u8>(b, 40), 0);
  EXPECT_EQ(read<u8>(b, 41), 1);
  EXPECT_EQ(read<u16>(b, 46), 7);
  EXPECT_EQ(read<u16>(b, 48), 1);
  EXPECT_EQ(read<u32>(b, ak::kTransitNumForcedStatesAt), 2u);
  // Forced states are stored as pairs of u16, 4 bytes a pair, at an offset from the start of the
  // attribute. The second pair {8, 9} is therefore at +4 and +6.
  const size_t at = read<u64>(b, ak::kTransitForcedStatesAt);
  EXPECT_EQ(read<u16>(b, at), 2);
  EXPECT_EQ(read<u16>(b, at + 2), 5);
  EXPECT_EQ(read<u16>(b, at + 4), 8);
  EXPECT_EQ(read<u16>(b, at + 6), 9);
  // Without forced states the offset stays 0.
  EXPECT_EQ(read<u64>(ak::TransitDef(ak::TransitDesc{}).bytes, ak::kTransitForcedStatesAt), 0u);
  // The filled descriptor above gives type 60 and the default one 59, so the type follows from the
  // descriptor's fields and not from the function called.
  EXPECT_EQ(ak::TransitDef(ak::TransitDesc{}).type, 59);
}

class RecorderTest : public kinettest::StandInTest {};

TEST_F(RecorderTest, GraphNamesResolveThroughTheRegistry) {
  const auto resolve = kinettest::registryResolver();
  const KR::Manager& m = KR::Manager::getInstance();
  EXPECT_EQ(resolve(ak::FnKind::Queue, "standInPoseQueue"), ids->poseQueueFn);
  // An unknown name resolves to 0, the same id a built node carries when it names no function, as
  // node 1 does below.
  EXPECT_EQ(resolve(ak::FnKind::Queue, "noSuchFunction"), 0u);
  const u32 children = resolve(ak::FnKind::UpdateConnections, "nodeShareUpdateConnectionsChildren");
  ASSERT_NE(children, 0u);
  EXPECT_STREQ(m.getUpdateConnectionsFnName(children), "nodeShareUpdateConnectionsChildren");

  ak::NetworkDesc d;
  std::vector<ak::GraphNode> nodes(2);
  // The link is given from both ends: node 0 lists 1 as its child, and node 1 names 0 as its
  // parent.
  nodes[0].node.children = {1};
  nodes[0].updateConnections = "nodeShareUpdateConnectionsChildren";
  nodes[0].queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "standInPoseQueue"}};
  nodes[1].node.parent = 0;
  nodes[1].queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "standInPoseQueue"}};
  std::string error;
  ASSERT_TRUE(ak::buildGraph(d, nodes, resolve, &error)) << error;
  ASSERT_EQ(d.nodes.size(), 2u);
  EXPECT_EQ(d.nodes[0].updateConnectionsFn, children);
  EXPECT_EQ(d.nodes[1].updateConnectionsFn, 0u);
  // Equal tables are written once.
  EXPECT_EQ(d.queueTables.size(), 1u);
  EXPECT_EQ(d.nodes[0].queueTable, d.nodes[1].queueTable);
  // A queue table is indexed by semantic and holds resolved function ids, not names.
  EXPECT_EQ(d.queueTables[0][KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER], ids->poseQueueFn);

  nodes[1].deleteInstance = "nodeNoSuchDelete";
  // A single name that does not resolve fails the whole build, and error then holds just that
  // name.
  EXPECT_FALSE(ak::buildGraph(d, nodes, resolve, &error));
  EXPECT_EQ(error, "nodeNoSuchDelete");
}

TEST_F(RecorderTest, RecordsEveryQueuedTaskWithItsParameters) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));  // pass(1) over add(2) of poses 3 and 4
  h.temp().reset();
  h.net()->startUpdate(1.0f / 30, false, true, false, false, false);
  // Recording belongs between startUpdate, which queues the frame's tasks, and the executeTasks
  // loop below, which works them off.
  kinettest::TaskQueueRecorder rec;
  rec.record(h.net());
  EXPECT_EQ(rec.count(si::kPoseTask), 2u) << rec.describe();
  EXPECT_NE(rec.find(si::kPoseTask, 3), nullptr);
  EXPECT_NE(rec.find(si::kPoseTask, 4), nullptr);
  // Tasks are looked up by task id and owning node together. Node 2 is the adder, so it has an add
  // task but no pose task.
  EXPECT_EQ(rec.find(si::kPoseTask, 2), nullptr);
  const kinettest::RecordedTask* add = rec.find(si::kAddTask, 2);
  ASSERT_NE(add, nullptr) << rec.describe();
  // Fatal, because parameters 0 to 2 are indexed below.
  ASSERT_EQ(add->params.size(), 3u);
  EXPECT_EQ(add->owner, 2);
  EXPECT_TRUE(add->params[0].flags & KR::TPARAM_FLAG_OUTPUT);
  EXPECT_EQ(add->params[0].address.m_owningNodeID, 2);
  EXPECT_EQ(add->params[0].address.m_semantic, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER);
  EXPECT_EQ(add->params[0].address.m_validFrame, h.net()->getCurrentFrameNo());
  for (u32 i : {1u, 2u}) {
    EXPECT_TRUE(add->params[i].flags & KR::TPARAM_FLAG_INPUT);
    // Input i comes from node 2 + i: parameter 1 from pose node 3, parameter 2 from pose node 4.
    EXPECT_EQ(add->params[i].address.m_owningNodeID, 2 + i);
    EXPECT_EQ(add->params[i].type, KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
  }
  // Producers come before their consumers.
  size_t addAt = 0, poseAt = 0;
  // Later matches overwrite earlier ones, so poseAt ends at the last pose task and the one
  // comparison covers both producers. If neither kind were found, both would stay 0 and the strict
  // comparison would fail.
  for (size_t i = 0; i < rec.tasks().size(); ++i) {
    if (rec.tasks()[i].id == si::kAddTask) addAt = i;
    if (rec.tasks()[i].id == si::kPoseTask) poseAt = i;
  }
  EXPECT_LT(poseAt, addAt);
  // The update finishes as usual after recording.
  KR::Task* external = nullptr;
  // The cap of 100 rounds turns an update that never drains into a failed status check instead of
  // a hanging test.
  u32 rounds = 0;
  while (h.net()->executeTasks(&external) != 0 && rounds < 100) ++rounds;
  EXPECT_EQ(h.net()->getExecuteStatus(), 0u);
  // An empty recorder for a null network.
  rec.record(nullptr);
  // The recorder still held the tasks of the earlier call, so recording a null network must also
  // drop what was there.
  EXPECT_TRUE(rec.tasks().empty());
}

}  // namespace
