#pragma once
// A definition of only the network node, and a bundle holding it (id 0x900): enough for the
// exports that load, name, instance and release definitions.
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace managertest {

inline assetkit::network::NetworkDesc NetworkNodeDesc() {
  namespace ak = assetkit::network;
  ak::NetworkDesc d;
  d.numAnimSets = 1;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = 4;
  net.updateConnectionsFn = 2;
  d.nodes = {net};
  d.queueTables.assign(1, std::vector<u32>(74, 0));
  d.outputCPTables.assign(1, std::vector<u32>(74, 0));
  return d;
}

inline std::vector<u8> NetworkNodeBundle() {
  namespace ak = assetkit::network;
  namespace kb = assetkit::bundle;
  kb::BundleDesc b;
  kb::EntryDesc e;
  e.type = kb::kTypeNetworkDef;
  e.id = 0x900;
  e.data = ak::NetworkDef(NetworkNodeDesc());
  b.entries = {e};
  return kb::Bundle(b);
}

}  // namespace managertest
