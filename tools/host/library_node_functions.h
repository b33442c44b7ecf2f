#pragma once
// What demos need to write definitions that libCorvane's own nodes run: the node-function IDs as
// the library registers them (the runtime's function lists in order, a function's ID being its
// position plus 1), which turn the names the asset kit's graph builder records into IDs, the
// network and playback nodes every such definition holds, and the graph built on those IDs.
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/network/graph_builder.h"

namespace host {

// 0 for a name the list of that kind does not hold.
u32 LibraryNodeFunctionId(assetkit::network::FnKind kind, const std::string& name);

// The network node over its one child, with the rig of `rigId`.
assetkit::network::GraphNode LibraryNetworkNode(u16 child, u32 rigId);

// Builds `nodes` into `desc` on the library's IDs; prints the first name libCorvane does not
// register and returns false when one does not resolve.
bool BuildLibraryGraph(assetkit::network::NetworkDesc& desc, const std::vector<assetkit::network::GraphNode>& nodes);

// A playback node under `parent` looping the asa clip `animId`; `sampledEvents` adds the queuing
// of its sampled-events buffer.
assetkit::network::GraphNode LibraryPlaybackNode(u16 parent, const char* name, u32 animId, bool sampledEvents);

}  // namespace host
