#pragma once
// Kit-written networks of the IK nodes over the stand-in tree (network 0, pass-through 1, pose
// 2 on the stand-in chain rig 0 - 1 - 2 - 3 - 4): each IK node inserted above the pose with its
// control parameters as nodes of their own, and a stack of several IK nodes for the parallel
// and steady-frame runs.
#include <vector>

#include "tests/corvane/nodes/small_node_graph.h"
#include "tools/assetkit/network/ik_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"

namespace iknet {

namespace ak = assetkit::network;
using smallnodes::Graph;

// The stand-in chain: the limb 2 - 3 - 4; the pose puts bone i at (2, i, 0).
inline ak::AttribDesc twoBoneSetup() {
  ak::TwoBoneIKSetupDesc s;
  s.blendWeight = 1.0f;
  return ak::TwoBoneIKSetup(s);
}
inline ak::AttribDesc twoBoneChain() {
  ak::TwoBoneIKChainDesc c;
  c.hingeAxis = {0, 0, 1, 0};
  c.midJointReferenceAxis = {1, 0, 0, 0};
  c.endJoint = 4;
  return ak::TwoBoneIKChain(c);
}
inline ak::AttribDesc headChain() {
  ak::HeadLookChainDesc c;
  c.endEffectorOffset = {0, 0.2f, 0.1f, 0};
  c.rootJoint = 2;
  c.endJoint = 4;
  for (f32 w : {0.3f, 0.5f, 1.0f}) {
    ak::PointIKJointDesc j;
    j.weight = w;
    c.ik.joints.push_back(j);
  }
  c.ik.joints.push_back({});
  c.ik.joints.back().enabled = false;
  return ak::HeadLookChain(c);
}
inline ak::AttribDesc lockFootChain() {
  ak::LockFootChainDesc c;
  c.hingeAxis = {0, 0, 1, 0};
  c.hip = 2, c.knee = 3, c.ankle = 4;
  c.footstepUserData = 3;
  return ak::LockFootChain(c);
}
inline ak::AttribDesc hipsLegs() {
  ak::HipsIKLegsDesc l;
  for (u32 leg = 0; leg < 2; ++leg) {
    l.hingeAxis[leg] = {0, 0, 1, 0};
    l.legs[leg][0] = 2, l.legs[leg][1] = 3, l.legs[leg][2] = 4;
  }
  l.hipsJoint = 1;
  return ak::HipsIKLegs(l);
}

enum class Kind { TwoBone, HeadLook, LockFoot, HipsIK, ModifyJoint };

// The IK node of `kind` with its control parameters added to `g`; parent and child are set by
// the caller.
inline ak::GraphNode ikNode(Graph& g, Kind kind, ak::Vec4 target) {
  const u16 t = g.vectorCP(target);
  const u16 w = g.floatCP(1.0f);
  switch (kind) {
    case Kind::TwoBone:
      return ak::TwoBoneIKNode(1, 2, {{t, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {w, 0}, {0xFFFF, 0}}, twoBoneSetup(),
                               twoBoneChain());
    case Kind::HeadLook:
      return ak::HeadLookNode(1, 2, {t, 0}, {w, 0}, ak::HeadLookSetup(1.0f, false, false), headChain());
    case Kind::LockFoot:
      return ak::LockFootNode(1, 2, {{w, 0}, {0xFFFF, 0}}, ak::LockFootSetup({}), lockFootChain());
    case Kind::HipsIK:
      return ak::HipsIKNode(1, 2, {{t, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {w, 0}}, ak::HipsIKDef({}),
                            hipsLegs());
    case Kind::ModifyJoint: {
      ak::ModifyJointDefDesc d;
      d.space = 2;
      return ak::ModifyJointNode(1, 2, {{0xFFFF, 0}, {t, 0}, {0xFFFF, 0}}, ak::ModifyJointDef(d), 3);
    }
  }
  return {};
}

// Each kind in turn stacked above the pose: pass-through 1 > kinds[0] > kinds[1] > ... > pose 2.
inline Graph stack(const std::vector<Kind>& kinds, ak::Vec4 target) {
  Graph g;
  u16 below = 2, top = 0;
  std::vector<u16> ids;
  for (size_t i = 0; i < kinds.size(); ++i) {
    ak::GraphNode n = ikNode(g, kinds[kinds.size() - 1 - i], target);
    n.node.children = {below};
    const u16 id = g.add(n, 0);
    g.desc().nodes[below].parent = id;
    below = id;
    top = id;
  }
  g.desc().nodes[1].children[0] = top;
  g.desc().nodes[top].parent = 1;
  return g;
}

}  // namespace iknet
