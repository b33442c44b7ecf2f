#pragma once
// A network of a state machine over three pose sources and a transition, with a control-parameter
// stand-in, for the state-machine tests.
#include <string>
#include <vector>

#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/support/task_queue_recorder.h"
#include "tools/assetkit/network/state_machine_builder.h"
#include "tools/assetkit/network/transit_builder.h"

namespace smtest {

using namespace KR;
namespace ak = assetkit::network;
namespace si = kinetstandins;
using ak::FnKind;

// Node IDs of the test network.
constexpr u16 kSM = 1, kPoseA = 2, kPoseB = 3, kTransitAB = 4, kCP = 5, kPoseC = 6, kTransitToC = 7;
constexpr u32 kMessage = 42;
constexpr f32 kDt = 1.0f / 30;

struct Options {
  f32 duration = 0.1f;
  bool prioritiseGlobal = false;
  bool globalToC = false;       // a global exit to state 3 (pose C) on the message
  bool physicalSource = false;  // pose A is driven by physics
  std::vector<ak::TransitDesc::ForcedState> forced;
  bool badExitTarget = false;
  bool syncEvents = false;      // the transition is timed in sync events
  bool chain = false;           // state 4: a transition from whatever runs to pose C, on the message
  bool breakout = false;        // state 4: a transition B to C that breaks out of A to B (state 1's exit)
  u32 blendMode = 0;   // state 0 names a state the machine does not have
};

inline u32 fn(FnKind kind, const char* name) {
  const u32 id = kinettest::registryResolver()(kind, name);
  EXPECT_NE(id, 0u) << name;
  return id;
}

// Network 0 over the state machine 1 (root) and a control-parameter stand-in 5. States: 0 pose A,
// 1 pose B, 2 the transition A to B (entry: control parameter above 0), 3 pose C (entry: message).
// State 0 leaves through 2 first, then 3 (own exits) or 3 through the global state.
inline ak::NetworkDesc makeNetwork(const si::StandInIDs& ids, const Options& o) {
  ak::NetworkDesc d;
  d.nodes.push_back(si::networkNode(ids, {kSM, kCP}));
  ak::NodeDesc sm;
  sm.typeID = 400;
  sm.flags = 0x10;
  sm.parent = 0;
  sm.children = {kPoseA, kPoseB, kTransitAB, kPoseC};
  if (o.chain || o.breakout) sm.children.push_back(kTransitToC);
  sm.updateConnectionsFn = fn(FnKind::UpdateConnections, "nodeStateMachineUpdateConnections");
  sm.initInstanceFn = fn(FnKind::InitInstance, "nodeStateMachineInitInstance");
  sm.deleteInstanceFn = fn(FnKind::DeleteInstance, "nodeStateMachineDeleteInstance");
  sm.findGeneratingNodeFn = fn(FnKind::FindGeneratingNode, "nodeStateMachineFindGeneratingNodeForSemantic");
  sm.handleMessagesFn = fn(FnKind::HandleMessages, "nodeStateMachineHandleMessages");
  sm.queueTable = 7;
  ak::StateMachineDesc smd;
  smd.defaultStartingState = 0;
  smd.prioritiseGlobalTransitions = o.prioritiseGlobal;
  smd.conditions = {ak::CPUIntGreater(kCP, 0, 0, false), ak::OnMessage(kMessage)};
  smd.states = {{kPoseA, {}, {0, 1}, false, o.globalToC ? std::vector<u16>{2} : std::vector<u16>{2, 3}},
                {kPoseB, {}, {}, false, {}},
                {kTransitAB, {0}, {}, false, {}},
                {kPoseC, {1}, {}, false, {}}};
  if (o.badExitTarget) smd.states[0].exitTransitions.push_back(9);
  if (o.chain) {
    smd.states.push_back({kTransitToC, {1}, {}, false, {}});
    smd.states[2].exitTransitions = {4};
    smd.states[2].exitConditions = {1};
  }
  if (o.breakout) {
    smd.states.push_back({kTransitToC, {1}, {}, false, {}});
    smd.states[1].breakoutEnabled = true;
    smd.states[1].exitTransitions = {4};
    smd.states[1].exitConditions = {1};
  }
  smd.globalState = {0xFFFF, {}, o.globalToC ? std::vector<u16>{1} : std::vector<u16>{}, false,
                     o.globalToC ? std::vector<u16>{3} : std::vector<u16>{}};
  sm.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::StateMachineDef(smd)}};
  sm.name = "StateMachine";
  d.nodes.push_back(sm);
  d.nodes.push_back(si::poseNode(ids, kSM, 0.0f));
  if (o.physicalSource) d.nodes.back().flags = 0x20;
  d.nodes.push_back(si::poseNode(ids, kSM, 1.0f));
  ak::NodeDesc t;
  t.typeID = 402;
  t.flags = 0x08;
  t.parent = kSM;
  t.children = {kPoseA, kPoseB};
  t.updateConnectionsFn = fn(FnKind::UpdateConnections, o.syncEvents ? "nodeTransitSyncEventsUpdateConnections"
                                                                    : "nodeTransitUpdateConnections");
  t.deleteInstanceFn = fn(FnKind::DeleteInstance, "nodeTransitDeleteInstance");
  t.findGeneratingNodeFn = fn(FnKind::FindGeneratingNode, o.syncEvents ? "nodeTransitSyncEventsFindGeneratingNodeForSemantic"
                                                                      : "nodeTransitFindGeneratingNodeForSemantic");
  t.queueTable = 8;
  ak::TransitDesc td;
  td.duration = o.duration;
  td.syncEvents = o.syncEvents;
  td.blendMode = o.blendMode;
  td.forcedStates = o.forced;
  t.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::TransitDef(td)}};
  t.name = "Transit";
  d.nodes.push_back(t);
  d.nodes.push_back(si::emitterNode(ids, 0, 0, {}));
  d.nodes.push_back(si::poseNode(ids, kSM, 2.0f));
  if (o.chain || o.breakout) {
    ak::NodeDesc c = t;
    c.children = {o.chain ? u16(0xFFFF) : kPoseB, kPoseC};
    if (o.breakout) c.flags |= 0x200;
    c.name = "TransitToC";
    d.nodes.push_back(c);
  }
  for (size_t i = 2; i < d.nodes.size(); ++i)
    if (d.nodes[i].name.empty() || d.nodes[i].name.rfind("Pose", 0) == 0) d.nodes[i].name = "Node" + std::to_string(i);
  d.withUpdateTables = true;
  d.updateTables.root = kSM;
  d.updateTables.interests = {{kMessage, {kSM}}};
  d.updateTables.nodeInfos.resize(d.nodes.size());
  d.updateTables.nodeInfos[kCP].outputPins = 1;
  si::addStandInTables(ids, d);
  std::vector<u32> smTable(d.numSemantics, 0), transitTable(d.numSemantics, 0);
  const u32 pass = fn(FnKind::Queue, "stateMachineNodeQueuePassThrough");
  for (u16 s : {ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_SEMANTIC_TRANSFORM_BUFFER}) smTable[s] = pass;
  const u32 time = fn(FnKind::Queue, o.syncEvents ? "nodeTransitSyncEventsQueueUpdateTimePos" : "nodeTransitQueueUpdateTimePos");
  for (u16 s : {ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_SEMANTIC_TIME_POS, ATTRIB_SEMANTIC_BLEND_WEIGHTS,
                ATTRIB_SEMANTIC_TRANSIT_COMPLETE, ATTRIB_SEMANTIC_TRANSIT_REVERSED, ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE})
    transitTable[s] = time;
  transitTable[ATTRIB_SEMANTIC_TRANSFORM_BUFFER] =
      fn(FnKind::Queue, o.syncEvents ? "nodeTransitSyncEventsQueueTransformBuffs" : "nodeTransitQueueTransformBuffs");
  transitTable[ATTRIB_SEMANTIC_SYNC_EVENT_TRACK] = fn(FnKind::Queue, "nodeTransitSyncEventsQueueSyncEventTrack");
  d.queueTables.push_back(smTable);
  d.queueTables.push_back(transitTable);
  return d;
}

}  // namespace smtest
