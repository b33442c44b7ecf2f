/*
 * Splices one uneven-terrain node between the pass-through node 1 and the pose node 2 of the small
 * graph, and looks up the character properties in a network that is already running. The builder
 * picks the queuing functions by its flag, fills a default chain that the caller may edit, packs
 * it into attributes and turns the neighbours' links last, because the new id is known only after
 * the node is added.
 */
#pragma once
// An uneven-terrain node (basic or predictive) in a kit-written network over the stand-in chain
// (network 0, pass-through 1, pose 2 on the chain rig 0 - 1 - 2 - 3 - 4): pelvis 1, both legs
// 2 - 3 - 4, and the character properties of the network node that switch its ground probes.
#include "kinet/nodes/krCharacterAttribs.h"
#include "tests/corvane/nodes/small_node_graph.h"
#include "tools/assetkit/network/terrain_builder.h"

namespace terrainnet {

using namespace KR;
namespace ak = assetkit::network;

// The node above the stand-in pose (node 2): its queuing functions, set-up and chain, and for
// the predictive node its prediction definition (footstep tracks 7 and 8).
inline smallnodes::Graph terrainGraph(bool predictive = false, void (*editChain)(ak::UnevenTerrainChainDesc&) = nullptr) {
  smallnodes::Graph g;
  ak::GraphNode n;
  // These links are one half of the splice: nodes 1 and 2 still point at each other until the end
  // of the function.
  n.node.parent = 1;
  n.node.children = {2};
  n.updateConnections = predictive ? "nodePredictiveUnevenTerrainUpdateConnections" : "nodeShareUpdateConnectionsChildren";
  n.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  n.findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
  for (u16 s : {ATTRIB_SEMANTIC_TIME_POS, ATTRIB_SEMANTIC_UPDATE_TIME_POS, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, ATTRIB_SEMANTIC_FRACTION_POS, ATTRIB_SEMANTIC_LOOPED_ON_UPDATE,
                ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET})
    n.queueFns.push_back({s, "queuePassThroughChild0"});
  if (predictive) {
    n.queueFns.push_back({ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodePredictiveUnevenTerrainQueueTransformBuffs"});
    n.queueFns.push_back({ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, "nodePredictiveUnevenTerrainQueueIKSetup"});
    // One queuing function is registered under two semantics here, so a request for either the
    // set-up or the prediction state reaches the same code.
    n.queueFns.push_back({ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_STATE, "nodePredictiveUnevenTerrainQueueIKSetup"});
    n.queueFns.push_back(
        {ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, "nodePredictiveUnevenTerrainQueueFootLiftingTargets"});
  } else {
    n.queueFns.push_back({ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeBasicUnevenTerrainQueueTransformBuffs"});
    n.queueFns.push_back({ATTRIB_SEMANTIC_UNEVEN_TERRAIN_IK_SETUP, "nodeBasicUnevenTerrainQueueIKSetupTransforms"});
    n.queueFns.push_back(
        {ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, "nodeBasicUnevenTerrainQueueFootLiftingTargets"});
  }
  ak::UnevenTerrainChainDesc c;
  c.hipsJoint = 1;
  // The chain rig has no branches, so both limbs name the same three joints.
  for (u32 leg = 0; leg < 2; ++leg) {
    ak::UnevenTerrainLimbDesc l;
    l.kneeRotationAxis = {0, 0, 1, 0};
    l.hip = 2, l.knee = 3;
    l.footJoints = {4};
    c.limbs.push_back(l);
  }
  // The hook must run before the description becomes an attribute below; it sees the defaults
  // filled in and may change any of them.
  if (editChain) editChain(c);
  n.node.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::UnevenTerrainSetup({0, 1, 0, 0})},
                    {ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, ak::UnevenTerrainChain(c)}};
  if (predictive)
    n.node.attribs.push_back(
        {ATTRIB_SEMANTIC_UNEVEN_TERRAIN_PREDICTION_DEF, 0, ak::UnevenTerrainPrediction({0.5f, 0.5f, 0.1f, {7, 8}})});
  const u16 id = g.add(n);
  // Both neighbours must change together. With node 1 still naming node 2 as its child, the new
  // node would be bypassed.
  g.desc().nodes[2].parent = id;
  g.desc().nodes[1].children[0] = id;
  return g;
}

// Gives null when the network's bin has no such entry. Otherwise the pointer leads to the
// attribute found in the bin, so a test switches the probes by writing through it.
inline AttribDataCharacterProperties* properties(Network* net) {
  const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(0), ATTRIB_SEMANTIC_CHARACTER_PROPERTIES, INVALID_NODE_ID,
                                           VALID_FOREVER, ANIMATION_SET_ANY);
  return e ? static_cast<AttribDataCharacterProperties*>(e->m_attribDataHandle.m_attribData) : nullptr;
}

}  // namespace terrainnet
