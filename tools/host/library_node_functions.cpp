/*
 * Expands the runtime's function-list macros into one name array per kind and looks names up in
 * them. The node makers only record function names in a graph node. Names become IDs in
 * BuildLibraryGraph, which hands LibraryNodeFunctionId to the kit's graph builder as its resolver,
 * so a misspelt name shows up there and not where the node was made.
 */
#include "tools/host/library_node_functions.h"

#include <cstddef>
#include <cstdio>

#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNodeFunctionList.h"
#include "tools/assetkit/network/library_graph_nodes.h"

namespace host {

namespace {

// Each array keeps its list's order, and that order is the ID: moving or inserting an entry in a
// list shifts the IDs of all entries after it.
#define HOST_FN_NAME(name) #name,
const char* const kQueueFns[] = {KR_QUEUE_FNS(HOST_FN_NAME)};
const char* const kOutputCPFns[] = {KR_OUTPUT_CP_FNS(HOST_FN_NAME)};
const char* const kInitFns[] = {KR_INIT_INSTANCE_FNS(HOST_FN_NAME)};
const char* const kDeleteFns[] = {KR_DELETE_INSTANCE_FNS(HOST_FN_NAME)};
const char* const kUpdateFns[] = {KR_UPDATE_CONNECTIONS_FNS(HOST_FN_NAME)};
const char* const kFindFns[] = {KR_FIND_GENERATING_NODE_FNS(HOST_FN_NAME)};
const char* const kMessageFns[] = {KR_HANDLE_MESSAGES_FNS(HOST_FN_NAME)};
#undef HOST_FN_NAME

template <size_t N>
u32 IdIn(const char* const (&names)[N], const std::string& name) {
  // The first name gives 1 and the third gives 3, which leaves 0 free to mean "not found".
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<u32>(i + 1);
  return 0;
}

}  // namespace

u32 LibraryNodeFunctionId(assetkit::network::FnKind kind, const std::string& name) {
  using assetkit::network::FnKind;
  switch (kind) {
    case FnKind::Queue: return IdIn(kQueueFns, name);
    case FnKind::OutputCP: return IdIn(kOutputCPFns, name);
    case FnKind::InitInstance: return IdIn(kInitFns, name);
    case FnKind::DeleteInstance: return IdIn(kDeleteFns, name);
    case FnKind::UpdateConnections: return IdIn(kUpdateFns, name);
    case FnKind::FindGeneratingNode: return IdIn(kFindFns, name);
    case FnKind::HandleMessages: return IdIn(kMessageFns, name);
  }
  // A kind outside the cases above gets the same 0 as an unknown name.
  return 0;
}

namespace ak = assetkit::network;

ak::GraphNode LibraryNetworkNode(u16 child, u32 rigId) {
  ak::GraphNode net = ak::NetworkRootNode(child, rigId);
  // Appended, so whatever queue functions the kit's root node arrives with stay in place.
  net.queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, "nodeNetworkQueueUpdateCharacterController"});
  net.queueFns.push_back({KR::ATTRIB_SEMANTIC_PHYSICS_UPDATED, "nodeNetworkQueueUpdatePhysics"});
  net.queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER, "nodeNetworkQueueMergePhysicsRigTransformBuffer"});
  return net;
}

bool BuildLibraryGraph(ak::NetworkDesc& desc, const std::vector<ak::GraphNode>& nodes) {
  std::string missing;
  if (ak::buildGraph(desc, nodes, LibraryNodeFunctionId, &missing)) return true;
  std::printf("  libCorvane registers no function named %s\n", missing.c_str());
  return false;
}

ak::GraphNode LibraryPlaybackNode(u16 parent, const char* name, u32 animId, bool sampledEvents) {
  ak::GraphNode n = ak::AsaPlaybackNode(parent, animId);
  n.node.name = name;
  // One queue function serves all three semantics, so each is registered with the same name.
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    n.queueFns.push_back({s, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"});
  if (sampledEvents)
    n.queueFns.push_back(
        {KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack"});
  return n;
}

}  // namespace host
