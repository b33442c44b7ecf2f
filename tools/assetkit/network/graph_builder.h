#pragma once
// A small network graph whose nodes name their functions by the names they are registered
// under; `buildGraph` turns the names into the registry's IDs through a resolver and writes the
// queue and output tables (one per distinct set of functions).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

enum class FnKind { Queue, OutputCP, InitInstance, DeleteInstance, UpdateConnections, FindGeneratingNode, HandleMessages };

// The registered ID of a named function of a kind; 0 when no function has that name.
using FunctionResolver = std::function<u32(FnKind kind, const std::string& name)>;

struct GraphNode {
  NodeDesc node;  // its table indices and function IDs are filled by buildGraph
  std::string updateConnections;  // empty: none (ID 0)
  std::string deleteInstance;
  std::string findGeneratingNode;
  std::string initInstance;
  std::string handleMessages;
  std::vector<std::pair<u16, std::string>> queueFns;     // {semantic, name}
  std::vector<std::pair<u16, std::string>> outputCPFns;  // {pin, name}
};

// Places the nodes (index = node ID) into `base` and returns it; false with the first name that
// does not resolve in `error`.
bool buildGraph(NetworkDesc& base, const std::vector<GraphNode>& nodes, const FunctionResolver& resolve,
                std::string* error = nullptr);

}  // namespace assetkit::network
