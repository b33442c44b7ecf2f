// The manager's live-debug glue: start-up on ports of the test's own (taken ports logged, the
// runtime going on without a server), the tables kept in step with definitions and instances,
// the output lists, and a loopback tool that lists, watches and attaches.
#include <algorithm>
#include <cstring>

#include "export/src/live_debug.h"
#include "export/src/network.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDebugInterface.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tests/support/live_debug_client.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace managertest {
namespace {

namespace si = kinetstandins;
using corvane::KinetManager;
using corvane::LiveDebug;
using corvane::LiveDebugInstanceList;
using corvane::LiveDebugRuntimeTarget;
using livedebugtest::HeldPorts;
using livedebugtest::LiveDebugClient;

// Checks the live-debug glue between the manager and a debugging tool: which port the server
// takes, which definitions and instances the tables hold, which outputs are listed, and what a
// tool connected over loopback gets to see. Instances are made through the manager, which
// registers and unregisters them with the glue, so the tests read the tables and don't fill them
// by hand except where registration itself is tested. The glue must be started before the
// instances are made. Server traffic is served in BeforeUpdate and AfterUpdate, so a tool's
// question is answered only while frames run.
constexpr u32 kUintCode = 12;

class LiveDebugGlue : public ManagerFixture {
 protected:
  // The manager's fixture goes first and the glue is stopped after it, so anything unregistered
  // during the first step still finds the glue there.
  void TearDown() override {
    ManagerFixture::TearDown();
    corvane::StopLiveDebug();
  }
  // Starts the glue on `count` ports from `first`.
  LiveDebug* Start(u16 first, u16 count) {
    // Settings made by default have the server off; it must be enabled here for the ports to
    // matter.
    corvane::LiveDebugSettings s;
    s.serverEnabled = true;
    s.firstPort = first;
    s.numPorts = count;
    return corvane::StartLiveDebug(s);
  }
  // A definition "Hero" of stand-in nodes whose emitter is a control-parameter node, and one
  // instance of it, updated once so the emitter's output slot holds its attribute.
  i32 MakeInstance(const char* name = "Hero", u32 bundleId = 0x200) {
    // Calling this twice with one name gives two instances of one definition. Answers 0 when the
    // bundle fails to load, otherwise what CreateNetwork answers.
    ak::NetworkDesc d = si::standInTree(si::registerStandIns(), 3, /*emitter=*/true);
    emitter = static_cast<u32>(d.nodes.size() - 2);
    d.nodes[emitter].flags |= ak::kNodeFlagControlParam;
    d.nodes[emitter].name = "ControlParameters|Bits";
    kb::BundleDesc b;
    b.entries = {Entry(kb::kTypeRig, si::kRigObjectID, TwoBoneRig()), Entry(kb::kTypeNetworkDef, bundleId, ak::NetworkDef(d))};
    // Entry 1 is the network definition; entry 0 is the rig. This is the guid under which the
    // definition appears in the tables.
    guid = b.entries[1].guid;
    const i32 pending = M().GetPendingNetworkId(name, 0, 0);
    // Loads only while the name is unknown, so a second call reuses the definition already there.
    if (M().FindNetworkDefByName(name) == nullptr && Load(name, b) == 0) return 0;
    const i32 id = M().CreateNetwork(name, 0, pending);
    if (id > 0) Update(id);
    return id;
  }
  // Runs one step of 1/30 second directly on the instance. Heap 3 is reset beforehand, so nothing
  // an earlier update placed there may still be in use.
  void Update(i32 id) {
    KinetManager::FastHeap(3)->reset();
    M().GetNetwork(id)->Update(1.0f / 30, 0xFFFFFFFFu, nullptr);
  }
  // The test and the runtime share a thread, so the client is handed this function to run frames
  // while it waits for an answer. It keeps the bare pointer, so the glue must stay alive as long
  // as it is used.
  livedebugtest::Service Frames(LiveDebug* live) {
    return [live] {
      live->BeforeUpdate(1.0f / 30);
      live->AfterUpdate(1.0f / 30);
    };
  }
  static livedebugtest::GuidBytes Guid(const std::array<u8, 16>& g) {
    livedebugtest::GuidBytes out;
    std::copy(g.begin(), g.end(), out.begin());
    return out;
  }

  // Both members are set by MakeInstance and mean nothing before its first call.
  u32 emitter = 0;
  std::array<u8, 16> guid{};
};

TEST_F(LiveDebugGlue, WithEveryPortTakenTheRuntimeAnimatesWithoutAServer) {
  // Occupies five ports, and the glue is then given exactly that range, so no port is left for it.
  HeldPorts held(5);
  ASSERT_TRUE(held.ok());
  LiveDebug* live = Start(held.first(), 5);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->Server(), nullptr);
  EXPECT_EQ(live->DebugInterface(), nullptr);
  // One message for each of the five ports, then a single one for giving up.
  EXPECT_EQ(debug.count("is taken"), 5u);
  EXPECT_EQ(debug.count("no port could be opened"), 1u);
  const i32 id = MakeInstance();
  ASSERT_GT(id, 0);
  // MakeInstance has already updated once, so the count is compared with this value and not with
  // 1.
  const u32 updates = M().GetNetwork(id)->updateCount;
  live->BeforeUpdate(1.0f / 30);
  Update(id);
  live->AfterUpdate(1.0f / 30);
  EXPECT_EQ(M().GetNetwork(id)->updateCount, updates + 1);
  // The tables are kept all the same.
  EXPECT_EQ(live->RuntimeTarget().NumInstances(), 1u);
  EXPECT_EQ(live->RuntimeTarget().NumDefinitions(), 1u);
  EXPECT_EQ(corvane::GetLiveDebug(), live);
}

TEST_F(LiveDebugGlue, TakesTheFirstFreePortOfItsRange) {
  HeldPorts held(3);
  ASSERT_TRUE(held.ok());
  // Frees the third held port (index 2). The glue has to pass over two taken ports and settle on
  // first + 2, which gives two "is taken" messages.
  held.Release(2);
  LiveDebug* live = Start(held.first(), 3);
  ASSERT_NE(live->Server(), nullptr);
  EXPECT_EQ(live->Server()->port(), held.first() + 2);
  EXPECT_EQ(debug.count("is taken"), 2u);
  EXPECT_EQ(debug.count("listening on 127.0.0.1"), 1u);
  // A second start keeps the glue and its server.
  EXPECT_EQ(Start(held.first(), 3), live);
  EXPECT_EQ(live->Server()->port(), held.first() + 2);
}

// The server's presence follows from a build macro, so this test expects a different answer in
// each kind of build, with the same port range in both.
TEST_F(LiveDebugGlue, TheBuildDecidesWhetherThereIsAServer) {
  const corvane::LiveDebugSettings s = corvane::BuildLiveDebugSettings();
#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
  EXPECT_TRUE(s.serverEnabled);
  EXPECT_EQ(s.address, CORVANE_LIVE_DEBUG_ADDRESS);
#else
  EXPECT_FALSE(s.serverEnabled);
#endif
  // Five ports from 4570 on are 4570 to 4574.
  EXPECT_EQ(s.firstPort, 4570);
  EXPECT_EQ(s.numPorts, 5);
  corvane::LiveDebugSettings off;
  LiveDebug* live = corvane::StartLiveDebug(off);
  EXPECT_EQ(live->Server(), nullptr);
  // The glue itself is still created; only the server is left out, and the log says so.
  EXPECT_EQ(debug.count("the server is off in this build"), 1u);
}

TEST_F(LiveDebugGlue, TheFirstRegistrationOfAGuidIsKept) {
  LiveDebug* live = corvane::StartLiveDebug({});
  u8 g[16];
  std::memset(g, 0x42, sizeof(g));
  // Made-up addresses serve as mere identities here. They are never read through, so the test must
  // not ask the tables for anything inside a definition.
  auto* first = reinterpret_cast<KR::NetworkDef*>(uintptr_t(0x1000));
  auto* second = reinterpret_cast<KR::NetworkDef*>(uintptr_t(0x2000));
  live->RegisterNetworkDef(g, first);
  live->RegisterNetworkDef(g, second);
  LiveDebugRuntimeTarget::GuidKey key;
  std::memcpy(key.data(), g, 16);
  // The second registration under the same guid was ignored: the first pointer stays and the count
  // remains 1.
  EXPECT_EQ(LiveDebugRuntimeTarget::FindDefinition(key), first);
  EXPECT_EQ(live->RuntimeTarget().NumDefinitions(), 1u);
  comms::Guid asked;
  std::memcpy(asked.bytes, g, 16);
  EXPECT_TRUE(live->RuntimeTarget().isNetworkDefinitionLoaded(asked));
  live->UnregisterNetworkDef(second);  // not the registered one: nothing changes
  EXPECT_EQ(LiveDebugRuntimeTarget::FindDefinition(key), first);
  live->UnregisterNetworkDef(first);
  EXPECT_EQ(LiveDebugRuntimeTarget::FindDefinition(key), nullptr);
  EXPECT_FALSE(live->RuntimeTarget().isNetworkDefinitionLoaded(asked));
  // No instance 1 exists, so the name is a question mark and not null.
  EXPECT_STREQ(live->RuntimeTarget().getNetworkName(1), "?");
}

TEST_F(LiveDebugGlue, TheManagerKeepsTheTablesInStep) {
  LiveDebug* live = corvane::StartLiveDebug({});
  const i32 a = MakeInstance();
  const i32 b = MakeInstance();
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  LiveDebugRuntimeTarget& target = live->RuntimeTarget();
  EXPECT_EQ(target.NumDefinitions(), 1u);
  u32 ids[4] = {};
  ASSERT_EQ(target.getNetworkInstanceIds(ids, 4), 2u);
  // The ids come in ascending order, so the first is the smaller of the two whichever was made
  // first.
  EXPECT_EQ(ids[0], static_cast<u32>(std::min(a, b)));
  comms::Guid g;
  ASSERT_TRUE(target.getNetworkDefinitionGuid(static_cast<u32>(a), g));
  EXPECT_EQ(std::memcmp(g.bytes, guid.data(), 16), 0);
  // An unknown instance answers false and also overwrites g, so the guid found just before can't
  // be mistaken for this one's.
  EXPECT_FALSE(target.getNetworkDefinitionGuid(999, g));
  EXPECT_EQ(g.bytes[0], 0xFE);
  EXPECT_EQ(LiveDebugRuntimeTarget::FindInstance(static_cast<u32>(a)), M().GetNetwork(a)->RuntimeNetwork());
  M().ReleaseNetwork(a);
  EXPECT_EQ(LiveDebugRuntimeTarget::FindInstance(static_cast<u32>(a)), nullptr);
  // Instance b still uses the definition, so it stays after a is gone.
  EXPECT_EQ(target.NumDefinitions(), 1u);
  M().ReleaseNetwork(b);
  EXPECT_EQ(target.NumInstances(), 0u);
  EXPECT_EQ(target.NumDefinitions(), 0u);  // the definition went with its last instance
}

TEST_F(LiveDebugGlue, UnregisteringWithoutAnIdFindsTheInstanceByItsNetwork) {
  LiveDebug* live = corvane::StartLiveDebug({});
  const i32 a = MakeInstance();
  const i32 b = MakeInstance();
  KR::Network* netB = M().GetNetwork(b)->RuntimeNetwork();
  // 0xFFFFFFFF stands for "id not known"; the table is then searched for the network pointer, and
  // only the matching entry goes.
  live->UnregisterNetwork(0xFFFFFFFFu, netB);
  EXPECT_EQ(LiveDebugRuntimeTarget::FindInstance(static_cast<u32>(b)), nullptr);
  EXPECT_NE(LiveDebugRuntimeTarget::FindInstance(static_cast<u32>(a)), nullptr);
  // Its output list stays.
  EXPECT_NE(live->InstanceList().OutputsOf(static_cast<u32>(b)), nullptr);
  live->UnregisterNetwork(0xFFFFFFFFu, netB);  // a second time: nothing
  EXPECT_EQ(live->RuntimeTarget().NumInstances(), 1u);
}

TEST_F(LiveDebugGlue, OutputListsNameControlParametersAndFollowTheToolsCommands) {
  LiveDebug* live = corvane::StartLiveDebug({});
  const i32 id = MakeInstance();
  ASSERT_GT(id, 0);
  LiveDebugInstanceList& list = live->InstanceList();
  const u32 inst = static_cast<u32>(id);
  // At creation the emitter's slot was still empty; a look after the update finds it.
  EXPECT_EQ(list.getNumOutputs(inst), 0u);
  ASSERT_TRUE(list.AddInstance(inst));
  ASSERT_EQ(list.getNumOutputs(inst), 1u);
  EXPECT_EQ(list.getOutputNodeId(inst, 0), emitter);
  EXPECT_EQ(list.getOutputTypeCode(inst, 0), kUintCode);
  // Entries already there are not looked for: the node is listed again.
  ASSERT_TRUE(list.AddInstance(inst));
  EXPECT_EQ(list.getNumOutputs(inst), 2u);
  EXPECT_TRUE(list.enableOutputData(inst, 1, 0, true));
  EXPECT_TRUE(list.enableOutputData(inst, 1, 0, true));  // an equal entry: not appended
  // The list now holds the emitter twice, then {1, 0} once although it was enabled twice, then {2,
  // 6}: four entries.
  EXPECT_TRUE(list.enableOutputData(inst, 2, 6, true));
  ASSERT_EQ(list.getNumOutputs(inst), 4u);
  // Disabling removes one entry, not all equal ones, so a single emitter entry remains in front of
  // {1, 0} and {2, 6}.
  EXPECT_TRUE(list.enableOutputData(inst, static_cast<u16>(emitter), kUintCode, false));  // the first equal one
  const std::vector<LiveDebugInstanceList::Output> want = {
      {static_cast<u16>(emitter), kUintCode}, {1, 0}, {2, 6}};
  EXPECT_EQ(*list.OutputsOf(inst), want);
  // True says that the instance is known, not that something was removed.
  EXPECT_TRUE(list.enableOutputData(inst, 9, 9, false));  // none equal: unchanged
  EXPECT_EQ(*list.OutputsOf(inst), want);
  // An id without a network: refused, nothing made.
  EXPECT_FALSE(list.enableOutputData(999, 1, 0, true));
  EXPECT_EQ(list.OutputsOf(999), nullptr);
  EXPECT_FALSE(list.AddInstance(999));
  EXPECT_EQ(list.getNumOutputs(999), 0u);
  // 0xFFFF marks "no such output", both for an unknown instance and, on the next line, for index
  // 50 beyond the end of a list.
  EXPECT_EQ(list.getOutputNodeId(999, 0), 0xFFFFu);
  EXPECT_EQ(list.getOutputTypeCode(inst, 50), 0xFFFFu);
  // Keeping node 1's transforms for the tool reached the runtime.
  EXPECT_NE(M().GetNetwork(id)->RuntimeNetwork()->getPostUpdateAccessRecord(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER),
            nullptr);
}

TEST_F(LiveDebugGlue, ALoopbackToolListsWatchesAndAttaches) {
  // Holding a port and letting it go gives a number that was free a moment ago, so the one-port
  // range can be opened.
  HeldPorts held(1);
  ASSERT_TRUE(held.ok());
  held.Release(0);
  LiveDebug* live = Start(held.first(), 1);
  ASSERT_NE(live->Server(), nullptr);
  const i32 id = MakeInstance();
  ASSERT_GT(id, 0);
  const u32 inst = static_cast<u32>(id);
  // The list made at creation was empty because the emitter had no output yet. Looking again after
  // the update adds it, which the output count of 1 below relies on.
  ASSERT_TRUE(live->InstanceList().AddInstance(inst));
  LiveDebugClient tool;
  ASSERT_TRUE(tool.Connect(live->Server()->port()));
  const auto service = Frames(live);
  const auto defs = tool.ListDefinitions(service);
  ASSERT_TRUE(defs.has_value());
  ASSERT_EQ(defs->size(), 1u);
  EXPECT_EQ((*defs)[0], Guid(guid));
  const auto instances = tool.ListInstances(service);
  ASSERT_TRUE(instances.has_value());
  ASSERT_EQ(instances->size(), 1u);
  EXPECT_EQ((*instances)[0].id, inst);
  EXPECT_EQ((*instances)[0].guid, Guid(guid));
  EXPECT_EQ((*instances)[0].outputs, 1u);
  // Two answers in one: an empty optional means no reply came, and the bool inside is the
  // runtime's yes or no. For instance 999 a reply comes, and it is no.
  EXPECT_EQ(tool.EnableOutput(inst, 1, 0, true, service), std::optional<bool>(true));
  EXPECT_EQ(tool.EnableOutput(999, 1, 0, true, service), std::optional<bool>(false));
  const auto outputs = tool.OutputList(inst, service);
  ASSERT_TRUE(outputs.has_value());
  // The emitter found by AddInstance comes first, then the entry the tool enabled. The refused
  // request for 999 left no trace.
  const std::vector<livedebugtest::OutputEntry> want = {{static_cast<u16>(emitter), kUintCode}, {1, 0}};
  EXPECT_EQ(*outputs, want);

  // Attached with the message flag, a request reaches the tool in that frame's reports.
  EXPECT_EQ(tool.AttachInstance(999, KR::DEBUG_OUTPUT_MESSAGES, service), std::optional<bool>(false));
  ASSERT_EQ(tool.AttachInstance(inst, KR::DEBUG_OUTPUT_MESSAGES, service), std::optional<bool>(true));
  KR::NetworkDebugInterface* state = M().GetNetwork(id)->RuntimeNetwork()->getDebugInterface();
  // Attaching is what this pointer is checked for; the lines below read through it, hence the
  // fatal check.
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->isBound());
  EXPECT_EQ(state->getOutputFlags(), KR::DEBUG_OUTPUT_MESSAGES);
  // The request is sent and the instance updated between the two calls, because messages are
  // gathered during the frame and reported at its end.
  live->BeforeUpdate(1.0f / 30);
  M().SendRequest(id, 5);
  Update(id);
  live->AfterUpdate(1.0f / 30);
  bool seen = false;
  // Other frames' reports may arrive before the one with the message, so up to 20 batches are
  // read. Each wait runs further frames through the service.
  for (int i = 0; i < 20 && !seen; ++i) {
    const auto reports = tool.NextReports(service);
    ASSERT_TRUE(reports.has_value());
    for (const livedebugtest::ReportEntry& r : *reports)
      seen = seen || (r.kind == static_cast<u8>(comms::ReportKind::Message) && r.id == 5 && r.instance == inst);
  }
  EXPECT_TRUE(seen);
  // Released, the instance leaves the tool's list and its network no longer reports.
  M().ReleaseNetwork(id);
  const auto after = tool.ListInstances(service);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
}

TEST_F(LiveDebugGlue, AResetWithLiveInstancesLeavesTheTablesEmpty) {
  LiveDebug* live = corvane::StartLiveDebug({});
  ASSERT_GT(MakeInstance(), 0);
  // A different name and bundle id make a second definition, so both tables hold more than one
  // entry before the reset.
  ASSERT_GT(MakeInstance("Other", 0x201), 0);
  EXPECT_EQ(live->RuntimeTarget().NumInstances(), 2u);
  // Nothing was released beforehand; destroying the manager has to take its instances and
  // definitions out of the glue's tables by itself.
  KinetManager::Destroy();
  EXPECT_EQ(live->RuntimeTarget().NumInstances(), 0u);
  EXPECT_EQ(live->RuntimeTarget().NumDefinitions(), 0u);
  // Puts a manager back, so that one exists again when the fixture is torn down.
  ASSERT_NE(KinetManager::Create(), nullptr);
}

}  // namespace
}  // namespace managertest
