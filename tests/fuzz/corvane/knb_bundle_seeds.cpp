// Seeds of the bundle target: a base byte, then kit-written bundles of every entry type, shared
// and corner entries.
#include "kinet/krTypes.h"
#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;

// A format the runtime registers, so that the definitions are accepted and instantiated.
constexpr u8 kFormatQsa = 3;
// The asset type of the rig-to-animation map the definitions' source animations name.
constexpr u32 kRigToAnimMapType = 7;

kb::EntryDesc Entry(u32 type, u32 id, std::vector<u8> data, u32 alignment = 16) {
  kb::EntryDesc e;
  e.type = type;
  e.id = id;
  e.data = std::move(data);
  e.alignment = alignment;
  return e;
}

std::vector<u8> Definition(u32 nodes) {
  ak::NetworkDesc d;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = 4;
  net.updateConnectionsFn = 2;
  // The rig of entry 0x100, so that instances have bones for the queries.
  net.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(0x100)}};
  d.nodes.push_back(net);
  for (u32 i = 1; i <= nodes; ++i) {
    d.nodes[0].children.push_back(static_cast<u16>(i));
    ak::NodeDesc n;
    n.typeID = 104;
    n.parent = 0;
    n.name = "Anim" + std::to_string(i);
    n.attribs.push_back({KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(1000 + i, kFormatQsa)});
    d.nodes.push_back(n);
  }
  d.queueTables.assign(1, std::vector<u32>(74, 0));
  d.outputCPTables.assign(1, std::vector<u32>(74, 0));
  return ak::NetworkDef(d);
}

std::vector<u8> Rig() {
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0};
  r.boneNames = {"root", "hips"};
  return ak::Rig(r);
}

std::vector<u8> WithBase(u8 base, const kb::BundleDesc& d) {
  std::vector<u8> out{base};
  const std::vector<u8> b = kb::Bundle(d);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  for (u8 base : {0, 3, 8}) {
    kb::BundleDesc b;
    b.base = base;
    b.entries = {Entry(12, 1, std::vector<u8>(8, 1), 4), Entry(1, 0x100, Rig()), Entry(15, 2, {1, 2, 3, 4, 5}, 8),
                 Entry(kRigToAnimMapType, ak::kDefaultRigToAnimMapID,
                       assetkit::animation::RigToAnimMap(assetkit::animation::IdentityMapDesc(2))),
                 Entry(10, 0x200, Definition(2)),
                 Entry(14, 0x300, ak::IdStringTableAsset({{1001, "Anim1"}, {1002, "Anim2"}}), 8)};
    out.push_back(WithBase(base, b));
  }
  kb::BundleDesc corner;
  corner.entries = {Entry(1, 0x100, Rig()), Entry(10, 0x201, Definition(1), 32)};
  out.push_back(WithBase(0, corner));
  corner.entries[1].alignment = 16;
  corner.entries[1].version = 9;
  out.push_back(WithBase(0, corner));
  corner.entries[1].version = 10;
  corner.entries[1].statedSize = 1u << 20;
  out.push_back(WithBase(0, corner));
  kb::BundleDesc clash;
  clash.entries = {Entry(1, 0x100, Rig()), Entry(14, 0x100, ak::IdStringTableAsset({})), Entry(10, 0x202, Definition(1))};
  out.push_back(WithBase(0, clash));
  return out;
}
