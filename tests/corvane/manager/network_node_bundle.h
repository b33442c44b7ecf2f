#pragma once
// A bundle holding one definition (id 0x900) of only the network node: enough for the exports
// that load, name, instance and release definitions.
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace managertest {

inline std::vector<u8> NetworkNodeBundle() {
  namespace ak = assetkit::network;
  namespace kb = assetkit::bundle;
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
  kb::BundleDesc b;
  kb::EntryDesc e;
  e.type = kb::kTypeNetworkDef;
  e.id = 0x900;
  e.data = ak::NetworkDef(d);
  b.entries = {e};
  return kb::Bundle(b);
}

}  // namespace managertest
