#pragma once
// Graph nodes of the runtime's node library as definitions name them: the network root, state
// machines and their transitions, playback nodes and float control parameters, each with the
// registered names of the functions it runs. A caller adds its own names, children and extra
// queuing functions to what these return. Header-only: it reads the runtime's semantic and
// format numbers, which the kit library itself does not see.
#include <algorithm>
#include <vector>

#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/ik_builder.h"
#include "tools/assetkit/network/operator_builder.h"
#include "tools/assetkit/network/state_machine_builder.h"
#include "tools/assetkit/network/terrain_builder.h"
#include "tools/assetkit/network/transit_builder.h"

namespace assetkit::network {

// The network node (type 9, "Network") over its one child, with the rig of `rigObjectID`; it
// queues the root update only.
inline GraphNode NetworkRootNode(u16 child, u32 rigObjectID) {
  GraphNode net;
  net.node.typeID = 9;
  net.node.name = "Network";
  net.node.children = {child};
  net.node.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, Rig(rigObjectID)}};
  net.updateConnections = "nodeShareUpdateConnectionsNULL";
  net.deleteInstance = "nodeNetworkDeleteInstance";
  net.findGeneratingNode = "nodeNetworkFindGeneratingNodeForSemantic";
  net.queueFns = {{KR::ATTRIB_SEMANTIC_ROOT_UPDATED, "nodeNetworkQueueUpdateRoot"}};
  return net;
}

// A node of `typeID` under `parent` made by the init function `initInstance`, with no
// connections to update and nothing of its own to delete: what control parameters and
// operators share.
inline GraphNode ChildlessNode(u32 typeID, u16 parent, const char* initInstance) {
  GraphNode n;
  n.node.typeID = typeID;
  n.node.parent = parent;
  n.initInstance = initInstance;
  n.deleteInstance = "nodeShareDeleteInstanceNULL";
  n.updateConnections = "nodeShareUpdateConnectionsNULL";
  return n;
}

// A float control parameter (type 20) that starts at `defaultValue` and emits it on its pin 0.
inline GraphNode FloatControlParamNode(u16 parent, f32 defaultValue) {
  GraphNode c = ChildlessNode(20, parent, "nodeControlParamFloatInitInstance");
  c.node.flags = kNodeFlagControlParam;
  c.node.attribs = {{KR::ATTRIB_SEMANTIC_CP_FLOAT, 0, Float(defaultValue)}};
  c.outputCPFns = {{0, "nodeControlParamFloatEmittedCPUpdateFloat"}};
  return c;
}

// A float control parameter (type 20) whose output attribute is made when the instance is and
// holds what is written into it; it runs no function of its own.
inline GraphNode DirectFloatControlParamNode(u16 parent) {
  GraphNode c = ChildlessNode(20, parent, "nodeShareInitInstanceCreateFloatOutputAttribute");
  c.node.flags = kNodeFlagControlParam;
  return c;
}

// Vector control parameters (type 21: vector3, 22: vector4) starting at `defaultValue`.
inline GraphNode Vector3ControlParamNode(u16 parent, Vec4 defaultValue) {
  GraphNode c = ChildlessNode(21, parent, "nodeControlParamVector3InitInstance");
  c.node.flags = kNodeFlagControlParam;
  c.node.attribs = {{KR::ATTRIB_SEMANTIC_CP_VECTOR3, 0, Vector3(defaultValue)}};
  c.outputCPFns = {{0, "nodeControlParamVector3EmittedCPUpdateVector3"}};
  return c;
}
inline GraphNode Vector4ControlParamNode(u16 parent, Vec4 defaultValue) {
  GraphNode c = ChildlessNode(22, parent, "nodeControlParamVector4InitInstance");
  c.node.flags = kNodeFlagControlParam;
  c.node.attribs = {{KR::ATTRIB_SEMANTIC_CP_VECTOR4, 0, Vector4(defaultValue)}};
  c.outputCPFns = {{0, "nodeControlParamVector4EmittedCPUpdateVector4"}};
  return c;
}

// --- IK nodes: each over one child, its control-parameter pins bound to (node, pin 0) ---

// A node over `child` that passes every semantic but its own to the child.
inline GraphNode IKNodeBase(u32 typeID, u16 parent, u16 child, std::vector<NodeDesc::CP> pins) {
  GraphNode n;
  n.node.typeID = typeID;
  n.node.parent = parent;
  n.node.children = {child};
  n.node.cpConnections = std::move(pins);
  n.updateConnections = "nodeShareUpdateConnectionsChildren";
  n.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  n.findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
  for (u16 s : {KR::ATTRIB_SEMANTIC_TIME_POS, KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, KR::ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS, KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    n.queueFns.push_back({s, "queuePassThroughChild0"});
  return n;
}

// Head look (pins: 0 target, 1 weight); `chain` for anim set 0.
inline GraphNode HeadLookNode(u16 parent, u16 child, NodeDesc::CP target, NodeDesc::CP weight, AttribDesc setup,
                              AttribDesc chain) {
  GraphNode n = IKNodeBase(170, parent, child, {target, weight});
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(setup)},
                    {KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, std::move(chain)}};
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeHeadLookQueueHeadLookTransformBuffs"});
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRAJECTORY_TRANSFORM, "nodeHeadLookQueueHeadLookSetup"});
  return n;
}
// Gun aim (pins: 0 target, 1 weight); joint limits optional.
inline GraphNode GunAimNode(u16 parent, u16 child, NodeDesc::CP target, NodeDesc::CP weight, AttribDesc setup,
                            AttribDesc chain) {
  GraphNode n = IKNodeBase(171, parent, child, {target, weight});
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(setup)},
                    {KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, std::move(chain)}};
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeGunAimIKQueueGunAimIKTransformBuffs"});
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRAJECTORY_TRANSFORM, "nodeGunAimIKQueueGunAimIKSetup"});
  return n;
}
// Two-bone IK (pins: 0 target, 1 orientation, 2 swivel, 3 blend weight, 4 twist weight).
inline GraphNode TwoBoneIKNode(u16 parent, u16 child, std::vector<NodeDesc::CP> pins, AttribDesc setup,
                               AttribDesc chain) {
  GraphNode n = IKNodeBase(172, parent, child, std::move(pins));
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(setup)},
                    {KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, std::move(chain)}};
  n.updateConnections = "nodeTwoBoneIKUpdateConnections";
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeTwoBoneIKQueueTwoBoneIKTransformBuffs"});
  return n;
}
// Lock foot (pins: 0 blend weight, 1 twist weight).
inline GraphNode LockFootNode(u16 parent, u16 child, std::vector<NodeDesc::CP> pins, AttribDesc setup,
                              AttribDesc chain) {
  GraphNode n = IKNodeBase(173, parent, child, std::move(pins));
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(setup)},
                    {KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, std::move(chain)}};
  n.updateConnections = "nodeLockFootUpdateConnections";
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeLockFootQueueLockFootTransformBuffs"});
  return n;
}
// Hips IK (pins: 0 position, 1 rotation, 2 Euler angles, 3 foot-turn weight, 4 hips weight).
inline GraphNode HipsIKNode(u16 parent, u16 child, std::vector<NodeDesc::CP> pins, AttribDesc def, AttribDesc legs) {
  GraphNode n = IKNodeBase(174, parent, child, std::move(pins));
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(def)},
                    {KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, std::move(legs)}};
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeHipsIKQueueUpdateTransforms"});
  return n;
}
// Modify joint (pins: 0 enable, 1 position, 2 rotation) of the joint `joint`.
inline GraphNode ModifyJointNode(u16 parent, u16 child, std::vector<NodeDesc::CP> pins, AttribDesc def, u32 joint) {
  GraphNode n = IKNodeBase(175, parent, child, std::move(pins));
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(def)},
                    {KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, UInt(joint)}};
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeModifyJointTransformQueueTransforms"});
  n.queueFns.erase(std::remove_if(n.queueFns.begin(), n.queueFns.end(),
                                  [](const auto& f) { return f.first == KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM; }),
                   n.queueFns.end());
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, "nodeModifyJointTransformQueueTransforms"});
  return n;
}

// The operator smooth node (type 140) over pin 0 of `input`: critically damped over
// `smoothTime`, starting from its initial value.
inline GraphNode SmoothDampFloatNode(u16 parent, u16 input, f32 smoothTime) {
  GraphNode s = ChildlessNode(140, parent, "nodeOperatorSmoothDampFloatInitInstance");
  s.node.cpConnections = {{input, 0}};
  SmoothDampDesc sd;
  sd.smoothTime = smoothTime;
  sd.criticallyDamped = true;
  sd.useInitialValue = true;
  s.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, SmoothDampDef(sd)}};
  s.outputCPFns = {{0, "nodeOperatorSmoothFloatCriticallyDampFloat"}};
  return s;
}

// A state machine node (type 400) without children or definition yet; it passes the update time
// and the transform buffer through to its active state.
inline GraphNode StateMachineNode(u16 parent) {
  GraphNode sm;
  sm.node.typeID = 400;
  sm.node.flags = kNodeFlagStateMachine;
  sm.node.parent = parent;
  sm.updateConnections = "nodeStateMachineUpdateConnections";
  sm.initInstance = "nodeStateMachineInitInstance";
  sm.deleteInstance = "nodeStateMachineDeleteInstance";
  sm.findGeneratingNode = "nodeStateMachineFindGeneratingNodeForSemantic";
  sm.handleMessages = "nodeStateMachineHandleMessages";
  sm.queueFns = {{KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, "stateMachineNodeQueuePassThrough"},
                 {KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "stateMachineNodeQueuePassThrough"}};
  return sm;
}

// A transit node (type 402) from state `from` to state `to`, timed in seconds over `duration`.
inline GraphNode TransitNode(u16 parent, u16 from, u16 to, f32 duration) {
  GraphNode t;
  t.node.typeID = 402;
  t.node.flags = 0x08;
  t.node.parent = parent;
  t.node.children = {from, to};
  TransitDesc td;
  td.duration = duration;
  t.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, TransitDef(td)}};
  t.updateConnections = "nodeTransitUpdateConnections";
  t.deleteInstance = "nodeTransitDeleteInstance";
  t.findGeneratingNode = "nodeTransitFindGeneratingNodeForSemantic";
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, KR::ATTRIB_SEMANTIC_TIME_POS, KR::ATTRIB_SEMANTIC_BLEND_WEIGHTS,
                KR::ATTRIB_SEMANTIC_TRANSIT_COMPLETE, KR::ATTRIB_SEMANTIC_TRANSIT_REVERSED})
    t.queueFns.push_back({s, "nodeTransitQueueUpdateTimePos"});
  t.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeTransitQueueTransformBuffs"});
  return t;
}

// A playback node under `parent` looping the asa clip `animID`: it samples the transforms and
// follows its time on a dynamic sync track.
inline GraphNode AsaPlaybackNode(u16 parent, u32 animID) {
  GraphNode p;
  p.node.typeID = kNodeTypeAnimationSource;
  p.node.parent = parent;
  p.node.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, SourceAnim(animID, KR::ANIM_FORMAT_ASA)},
                    {KR::ATTRIB_SEMANTIC_LOOP, 0, Bool(true)}};
  p.updateConnections = "nodeAnimSyncEventsUpdateConnections";
  p.deleteInstance = "nodeShareDeleteInstanceNoChildren";
  p.findGeneratingNode = "nodeAnimSyncEventsFindGeneratingNodeForSemantic";
  p.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeAnimSyncEventsQueueSampleTransformsFromAnimSource"},
                {KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"},
                {KR::ATTRIB_SEMANTIC_TIME_POS, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"}};
  return p;
}

// A retarget node (type 161) under `parent` over `child`: in each anim set s the child runs in
// `childSets[s]`; where that is the node's own set the child's attributes pass through.
inline GraphNode RetargetNode(u16 parent, u16 child, const std::vector<u32>& childSets) {
  GraphNode r;
  r.node.typeID = kNodeTypeRetarget;
  r.node.parent = parent;
  r.node.children = {child};
  for (size_t s = 0; s < childSets.size(); ++s)
    r.node.attribs.push_back({KR::ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, u16(s), UInt(childSets[s])});
  r.updateConnections = "nodeRetargetUpdateConnections";
  r.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  r.findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
  r.handleMessages = "nodeRetargetUpdateOffsetsAndScaleMessageHandler";
  for (u16 s : {KR::ATTRIB_SEMANTIC_TIME_POS, KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, KR::ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS,
                KR::ATTRIB_SEMANTIC_FRACTION_POS, KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE,
                KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS})
    r.queueFns.push_back({s, "queuePassThroughChild0"});
  r.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeRetargetQueueUpdateTransforms"});
  r.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, "nodeRetargetQueueTrajectoryDeltaTransform"});
  r.queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER, "nodeRetargetQueueTrajectoryDeltaAndTransforms"});
  return r;
}

// The basic uneven-terrain node under `parent` over `child`: its set-up and, in every anim set,
// its chain; time, events and the trajectory pass through from the child.
inline GraphNode BasicUnevenTerrainNode(u16 parent, u16 child, Vec4 upAxis, const UnevenTerrainChainDesc& chain,
                                        u16 numAnimSets = 1) {
  GraphNode n;
  n.node.parent = parent;
  n.node.children = {child};
  n.updateConnections = "nodeShareUpdateConnectionsChildren";
  n.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  n.findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
  for (u16 s : {KR::ATTRIB_SEMANTIC_TIME_POS, KR::ATTRIB_SEMANTIC_UPDATE_TIME_POS, KR::ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE, KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS})
    n.queueFns.push_back({s, "queuePassThroughChild0"});
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBasicUnevenTerrainQueueTransformBuffs"});
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, "nodeBasicUnevenTerrainQueueIKSetupTransforms"});
  n.queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, "nodeBasicUnevenTerrainQueueFootLiftingTargets"});
  n.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, UnevenTerrainSetup(upAxis)}};
  for (u16 s = 0; s < numAnimSets; ++s)
    n.node.attribs.push_back({KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, s, UnevenTerrainChain(chain)});
  return n;
}

// The predictive uneven-terrain node: the basic node's data and pass-throughs (the duration
// tracks too), its own queuing and connection functions and the prediction definition, whose
// footstep tracks name the child's duration tracks by user data.
inline GraphNode PredictiveUnevenTerrainNode(u16 parent, u16 child, Vec4 upAxis, const UnevenTerrainChainDesc& chain,
                                             const UnevenTerrainPredictionDesc& prediction, u16 numAnimSets = 1) {
  GraphNode n = BasicUnevenTerrainNode(parent, child, upAxis, chain, numAnimSets);
  n.updateConnections = "nodePredictiveUnevenTerrainUpdateConnections";
  for (auto& [semantic, name] : n.queueFns) {
    if (semantic == KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER) name = "nodePredictiveUnevenTerrainQueueTransformBuffs";
    if (semantic == KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP) name = "nodePredictiveUnevenTerrainQueueIKSetup";
    if (semantic == KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET)
      name = "nodePredictiveUnevenTerrainQueueFootLiftingTargets";
  }
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_STATE, "nodePredictiveUnevenTerrainQueueIKSetup"});
  n.queueFns.push_back({KR::ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, "queuePassThroughChild0"});
  n.node.attribs.push_back({KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_DEF, 0, UnevenTerrainPrediction(prediction)});
  return n;
}

// A state machine whose states cycle: state i is node `firstState + i`, and state `states + i`
// the transit node `firstTransit + i` from it to the next state (the last one back to the
// first), entered when the float control parameter `stateCP` is within a quarter of the next
// state's index.
struct CyclingStateMachineDesc {
  u16 node = 0;
  u16 parent = 0;
  u16 states = 0;
  u16 firstState = 0;
  u16 firstTransit = 0;
  u16 stateCP = 0;
  f32 transitDuration = 0.3f;
};

// Writes the state machine node and its transit nodes into `graph`; the states' own nodes are
// the caller's.
inline void AddCyclingStateMachine(std::vector<GraphNode>& graph, const CyclingStateMachineDesc& c) {
  GraphNode sm = StateMachineNode(c.parent);
  StateMachineDesc smd;
  for (u16 i = 0; i < c.states; ++i) {
    const f32 next = f32((i + 1) % c.states);
    smd.conditions.push_back(CPFloatInRange(c.stateCP, 0, next - 0.25f, next + 0.25f));
    smd.states.push_back({u16(c.firstState + i), {}, {}, false, {u16(c.states + i)}});
    sm.node.children.push_back(u16(c.firstState + i));
  }
  for (u16 i = 0; i < c.states; ++i) {
    smd.states.push_back({u16(c.firstTransit + i), {i}, {}, false, {}});
    sm.node.children.push_back(u16(c.firstTransit + i));
    graph[c.firstTransit + i] =
        TransitNode(c.node, u16(c.firstState + i), u16(c.firstState + (i + 1) % c.states), c.transitDuration);
  }
  smd.globalState = {0xFFFF, {}, {}, false, {}};
  sm.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, StateMachineDef(smd)}};
  graph[c.node] = std::move(sm);
}

// Gives a built graph its update tables: the root, the control-parameter nodes in order, and one
// output pin on each of them and on each of `otherOutputNodes`.
inline void UseUpdateTables(NetworkDesc& d, u16 root, const std::vector<u16>& controlParams,
                            const std::vector<u16>& otherOutputNodes = {}) {
  d.withUpdateTables = true;
  d.updateTables.root = root;
  d.updateTables.controlParamNodes = controlParams;
  d.updateTables.nodeInfos.resize(d.nodes.size());
  for (u16 n : controlParams) d.updateTables.nodeInfos[n].outputPins = 1;
  for (u16 n : otherOutputNodes) d.updateTables.nodeInfos[n].outputPins = 1;
}

}  // namespace assetkit::network
