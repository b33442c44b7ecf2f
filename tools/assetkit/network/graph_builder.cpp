/*
 * Turns nodes that name their functions into a network description: names become IDs through the
 * caller's resolver, and queue and output functions become table rows that nodes with equal rows
 * share. numSemantics must be set in base beforehand, since it sizes both kinds of row.
 */
#include "tools/assetkit/network/graph_builder.h"

namespace assetkit::network {

namespace {

// Index of `table` among `tables`, appended when new.
u16 tableIndex(std::vector<std::vector<u32>>& tables, const std::vector<u32>& table) {
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i] == table) return u16(i);
  tables.push_back(table);
  return u16(tables.size() - 1);
}

}  // namespace

bool buildGraph(NetworkDesc& base, const std::vector<GraphNode>& nodes, const FunctionResolver& resolve,
                std::string* error) {
  bool ok = true;
  auto id = [&](FnKind kind, const std::string& name) -> u32 {
    // An empty name yields 0 without failing the build; an unresolved one also yields 0 but clears
    // ok, and the first such name alone goes to error.
    if (name.empty()) return 0;
    const u32 v = resolve(kind, name);
    if (v == 0 && ok) {
      ok = false;
      if (error) *error = name;
    }
    return v;
  };
  base.nodes.clear();
  for (const GraphNode& g : nodes) {
    NodeDesc n = g.node;
    n.updateConnectionsFn = id(FnKind::UpdateConnections, g.updateConnections);
    n.deleteInstanceFn = id(FnKind::DeleteInstance, g.deleteInstance);
    n.findGeneratingNodeFn = id(FnKind::FindGeneratingNode, g.findGeneratingNode);
    n.initInstanceFn = id(FnKind::InitInstance, g.initInstance);
    n.handleMessagesFn = id(FnKind::HandleMessages, g.handleMessages);
    std::vector<u32> queue(base.numSemantics, 0);
    // A semantic at or past numSemantics is dropped before its name is resolved.
    for (const auto& [semantic, name] : g.queueFns)
      if (semantic < queue.size()) queue[semantic] = id(FnKind::Queue, name);
    n.queueTable = tableIndex(base.queueTables, queue);
    std::vector<u32> outputs(base.numSemantics, 0);
    for (const auto& [pin, name] : g.outputCPFns)
      if (pin < outputs.size()) outputs[pin] = id(FnKind::OutputCP, name);
    n.outputTable = tableIndex(base.outputCPTables, outputs);
    base.nodes.push_back(std::move(n));
  }
  // A failed name does not stop the loop, so base holds every node even when this is false.
  return ok;
}

}  // namespace assetkit::network
