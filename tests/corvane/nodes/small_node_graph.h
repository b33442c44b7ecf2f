#pragma once
// Networks for node tests: the stand-in tree (network node 0, a pass-through root 1 over pose
// 2) with further nodes that name their registered functions, and access to their output pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/nodes/krSwitchSequenceNodes.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/support/task_queue_recorder.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/operator_builder.h"

namespace smallnodes {

namespace ak = assetkit::network;
namespace si = kinetstandins;

// Tests of one executable each call this, and Graph calls registerStandIns again, so these calls
// have to stand repetition.
inline void startNodeRuntime() {
  kinettest::startRuntime();
  kinettest::ensureStandInRig();
  si::registerStandIns();
}

class Graph {
 public:
  Graph() : m_desc(si::standInTree(si::registerStandIns(), 2)) {}

  // Appends a node (ID = the next index) of its own node type; names resolve through the
  // registry. Returns its ID.
  u16 add(const ak::GraphNode& g, u16 outputPins = 1) {
    const auto resolve = kinettest::registryResolver();
    // An empty name gives 0, the entry for no function. An unknown name also gives 0 but fails the
    // test; it is an EXPECT because an ASSERT cannot leave a lambda that returns a value.
    auto id = [&](ak::FnKind kind, const std::string& name) -> u32 {
      if (name.empty()) return 0;
      const u32 v = resolve(kind, name);
      EXPECT_NE(v, 0u) << name;
      return v;
    };
    ak::NodeDesc n = g.node;
    const u16 node = u16(m_desc.nodes.size());
    // A type of its own keeps nodes with different functions apart: node 3 becomes type 603.
    n.typeID = 600 + node;
    n.updateConnectionsFn = id(ak::FnKind::UpdateConnections, g.updateConnections);
    n.deleteInstanceFn = id(ak::FnKind::DeleteInstance, g.deleteInstance);
    n.findGeneratingNodeFn = id(ak::FnKind::FindGeneratingNode, g.findGeneratingNode);
    n.initInstanceFn = id(ak::FnKind::InitInstance, g.initInstance);
    n.handleMessagesFn = id(ak::FnKind::HandleMessages, g.handleMessages);
    // Both tables get numSemantics entries, 0 where nothing is named. The output table is indexed
    // by pin all the same, so pins as well as semantics have to stay below numSemantics.
    std::vector<u32> queue(m_desc.numSemantics, 0), outputs(m_desc.numSemantics, 0);
    for (const auto& [semantic, name] : g.queueFns) queue[semantic] = id(ak::FnKind::Queue, name);
    for (const auto& [pin, name] : g.outputCPFns) outputs[pin] = id(ak::FnKind::OutputCP, name);
    n.queueTable = table(m_desc.queueTables, queue);
    n.outputTable = table(m_desc.outputCPTables, outputs);
    m_desc.nodes.push_back(std::move(n));
    // nodeInfos runs parallel to nodes, so it has to grow before the new entry is written.
    m_desc.updateTables.nodeInfos.resize(m_desc.nodes.size());
    m_desc.updateTables.nodeInfos[node].outputPins = outputPins;
    return node;
  }

  // Control-parameter nodes with their default values (and emitters).
  u16 controlParam(const char* kind, u16 semantic, ak::AttribDesc value,
                   const std::vector<ak::ControlParamEmitterDesc>& emitters = {}) {
    ak::GraphNode g;
    g.node.flags = ak::kNodeFlagControlParam;
    g.node.attribs = {{semantic, 0, std::move(value)}};
    if (!emitters.empty()) g.node.attribs.push_back({KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::ControlParamEmitters(emitters)});
    // The kind is spliced into registered names: "Float" gives nodeControlParamFloatInitInstance
    // here and nodeControlParamFloatEmittedCPUpdateFloat below, so its spelling has to match the
    // registry.
    g.initInstance = std::string("nodeControlParam") + kind + "InitInstance";
    g.outputCPFns = {{0, std::string("nodeControlParam") + kind + "EmittedCPUpdate" + kind}};
    const u16 id = add(g);
    m_desc.updateTables.controlParamNodes.push_back(id);
    return id;
  }
  u16 floatCP(f32 value) { return controlParam("Float", KR::ATTRIB_SEMANTIC_CP_FLOAT, ak::Float(value)); }
  u16 vectorCP(ak::Vec4 value) { return controlParam("Vector3", KR::ATTRIB_SEMANTIC_CP_VECTOR3, ak::Vector3(value)); }

  ak::NetworkDesc& desc() { return m_desc; }

 private:
  // Returns the index of an equal table if one is stored, so nodes without queuing functions share
  // a single all-zero table.
  static u16 table(std::vector<std::vector<u32>>& tables, const std::vector<u32>& t) {
    for (size_t i = 0; i < tables.size(); ++i)
      if (tables[i] == t) return u16(i);
    tables.push_back(t);
    return u16(tables.size() - 1);
  }
  ak::NetworkDesc m_desc;
};

inline ak::GraphNode node(std::vector<ak::NodeDesc::CP> inputs, std::vector<ak::NodeDesc::Attrib> attribs = {}) {
  ak::GraphNode g;
  g.node.cpConnections = std::move(inputs);
  g.node.attribs = std::move(attribs);
  return g;
}

// Null when the node has no bin or the pin is out of range, which the setters turn into a test
// failure.
inline KR::AttribData* slot(KR::Network* net, u16 node, u16 pin = 0) {
  KR::NodeBin* bin = net->getNodeBin(node);
  return bin && pin < bin->m_numOutputCPs ? bin->m_outputCPs[pin].m_attribDataHandle.m_attribData : nullptr;
}
// A failed ASSERT leaves only this helper, and the calling test runs on. The cast is unchecked, so
// the node has to hold a float.
inline void setFloat(KR::Network* net, u16 node, f32 v) {
  auto* a = static_cast<KR::AttribDataFloat*>(slot(net, node));
  ASSERT_NE(a, nullptr);
  a->m_value = v;
}
inline void setVector(KR::Network* net, u16 node, KR::Vector4f v) {
  auto* a = static_cast<KR::AttribDataVector3*>(slot(net, node));
  ASSERT_NE(a, nullptr);
  a->m_value = v;
}
// Asks the network to update the pin instead of reading the stored slot. On null the test fails,
// and the unlikely return value lets it run on.
inline f32 floatOut(KR::Network* net, u16 node, u16 pin = 0) {
  const KR::AttribData* a = net->updateOutputCPAttrib(node, pin);
  EXPECT_NE(a, nullptr);
  return a ? static_cast<const KR::AttribDataFloat*>(a)->m_value : -12345.0f;
}
inline KR::Vector4f vectorOut(KR::Network* net, u16 node, u16 pin = 0) {
  const KR::AttribData* a = net->updateOutputCPAttrib(node, pin);
  EXPECT_NE(a, nullptr);
  return a ? static_cast<const KR::AttribDataVector3*>(a)->m_value : KR::Vector4f{-1, -1, -1, -1};
}

// Node IDs filled in by operatorChain. Nothing in the graph takes random as an input, so tests
// read it through floatOut.
struct Chain {
  u16 smooth = 0, random = 0, sw = 0;
};

// A control parameter times a constant, critically damped from 0, drives a switch over three
// poses (weights 0, 0.5, 0.8); a random float draws beside it.
inline ak::NetworkDesc operatorChain(Chain& c) {
  using namespace KR;
  Graph g;
  // 1.7 * 0.5 = 0.85 is where the smoothed value ends, nearest to the last pose's weight 0.8.
  const u16 cp = g.floatCP(1.7f), scale = g.floatCP(0.5f);
  ak::GraphNode product = node({{cp, 0}, {scale, 0}}, {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::OperatorArithmeticDef(0)}});
  product.outputCPFns = {{0, "nodeOperatorArithmeticOutputCPUpdateFloat"}};
  const u16 p = g.add(product);
  ak::SmoothDampDesc sd;
  sd.smoothTime = 0.3f;
  sd.criticallyDamped = true;
  sd.useInitialValue = true;  // from 0
  ak::GraphNode smooth = node({{p, 0}}, {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::SmoothDampDef(sd)}});
  smooth.outputCPFns = {{0, "nodeOperatorSmoothFloatCriticallyDampFloat"}};
  smooth.initInstance = "nodeOperatorSmoothDampFloatInitInstance";
  c.smooth = g.add(smooth);
  ak::GraphNode random = node({}, {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::RandomFloatDef(0, 1, 0.05f, 99)}});
  random.outputCPFns = {{0, "nodeOperatorRandomFloatOutputCPUpdateFloat"}};
  random.initInstance = "nodeOperatorRandomFloatInitInstance";
  c.random = g.add(random);
  const si::StandInIDs& ids = si::registerStandIns();
  // The tree holds 0 to 2 and the nodes added above 3 to 7, so a is 8, the second pose 9 and the
  // switch 10.
  const u16 a = u16(g.desc().nodes.size());
  g.desc().nodes.push_back(si::poseNode(ids, 0, 3));
  g.desc().nodes.back().name = "PoseA";
  g.desc().nodes.push_back(si::poseNode(ids, 0, 4));
  g.desc().nodes.back().name = "PoseB";
  // The poses were pushed without add, so nodeInfos has to catch up here.
  g.desc().updateTables.nodeInfos.resize(g.desc().nodes.size());
  ak::GraphNode sw = node({{c.smooth, 0}}, {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::SwitchDef(1, SWITCH_NEAREST)},
                                            {ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, 0, ak::FloatArray({0, 0.5f, 0.8f})}});
  sw.updateConnections = "nodeSwitchUpdateConnections";
  sw.deleteInstance = "nodeSequenceAndSwitchDeleteInstance";
  sw.node.parent = 1;
  sw.node.children = {2, a, u16(a + 1)};
  c.sw = g.add(sw, 0);
  // The switch takes pose 2's place under the root and pose 2 becomes its first child; parent and
  // child links have to agree.
  g.desc().nodes[1].children[0] = c.sw;
  for (u16 k : {u16(2), a, u16(a + 1)}) g.desc().nodes[k].parent = c.sw;
  return g.desc();
}

}  // namespace smallnodes
