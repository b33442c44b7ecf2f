#pragma once
// The scatter-blend 2D graph of the node tests: a 3 x 3 grid of stand-in poses under one node.
#include <vector>

#include "tests/corvane/nodes/node_graph_util.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"

namespace nodetest {

// network(0) > scatter 2D (1) > poses 2..10 at (x, y) of the grid, their offsets 10x + y; control
// sources 11 and 12 feed x and y.
inline ak::NetworkDesc scatter2DGraph(const si::StandInIDs& ids, const ak::ScatterBlend2DDesc& def, bool blendAll = false,
                               bool events = false) {
  std::vector<ak::GraphNode> g(13);
  g[0] = networkGraphNode(ids, {1});
  g[1].node.typeID = 300;
  g[1].node.parent = 0;
  for (u16 i = 0; i < 9; ++i) g[1].node.children.push_back(u16(2 + i));
  g[1].node.cpConnections = {{11, 0}, {12, 0}};
  g[1].node.attribs.push_back({KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, ak::ScatterBlend2D(def)});
  if (blendAll) g[1].node.attribs.push_back({KR::ATTRIB_SEMANTIC_BLEND_FLAGS, 0, ak::Bool(true)});
  g[1].updateConnections = "nodeScatterBlend2DUpdateConnections";
  g[1].deleteInstance = "nodeShareDeleteInstanceWithChildren";
  g[1].queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos"}};
  if (events) g[1].queueFns.push_back({KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeScatterBlend2DQueueSampledEventsBuffers"});
  for (u16 i = 0; i < 9; ++i) g[2 + i] = poseGraphNode(ids, 1, f32(10 * (i % 3) + i / 3));
  g[11] = controlGraphNode(1);
  g[12] = controlGraphNode(1);
  return buildNodeGraph(g, 1, {11, 12});
}

}  // namespace nodetest
