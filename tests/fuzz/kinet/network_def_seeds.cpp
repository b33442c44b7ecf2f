// Seeds of the network-definition target: asset-kit definitions from a three-node network with
// messages, tables and attributes of many kinds (node-library definitions among them) down to an
// empty one.
#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/closest_anim_builder.h"
#include "tools/assetkit/network/override_builder.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"

namespace {
namespace ak = assetkit::network;
constexpr u32 kNone = 0xFFFFFFFF;
}  // namespace

// Each description becomes stored bytes that the target locates. The rig and event-track IDs used
// here are the ones its LLVMFuzzerInitialize registers, so change both sides together.
std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  ak::NetworkDesc d;
  d.numAnimSets = 2;
  ak::NodeDesc net;
  net.typeID = 9;
  // Children and parents are positions in d.nodes, filled below as net, walk, flag: 1 is walk, 2
  // is flag, and both name 0 as parent. Reordering that list means renumbering these.
  net.children = {1, 2};
  net.name = "Network";
  net.deleteInstanceFn = 4;
  net.updateConnectionsFn = 2;
  net.findGeneratingNodeFn = 2;
  // The second field is the anim set: set 0 names the four-bone rig registered as 500, set 1 the
  // three-bone rig registered as 501.
  net.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(500)}, {KR::ATTRIB_SEMANTIC_RIG, 1, ak::Rig(501)}};
  ak::NodeDesc walk;
  walk.typeID = 104;
  walk.parent = 0;
  walk.name = "Walk";
  // Picks the second queue table, which stays all zero; the entry set below goes into table 0.
  walk.queueTable = 1;
  walk.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(10, 1)},
                  {KR::ATTRIB_SEMANTIC_CP_FLOAT, 0, ak::Float(0.5f)},
                  {KR::ATTRIB_SEMANTIC_BLEND_WEIGHTS, 1, ak::BlendWeights({0.5f, 0.5f}, {1.0f, 0.0f})}};
  walk.nodeSpecificData = std::vector<u8>(16, 7);
  ak::NodeDesc flag;
  flag.typeID = 20;
  flag.parent = 0;
  flag.name = "Flag";
  flag.cpConnections = {{1, 0}};
  ak::PoseDesc pose;
  pose.numChannels = 4;
  pose.usedChannels = {0, 2};
  flag.attribs = {{KR::ATTRIB_SEMANTIC_CP_BOOL, 0, ak::Bool(false)},
                  {KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1, ak::TransformBuffer(pose)},
                  {KR::ATTRIB_SEMANTIC_BONE_IDS, 0, ak::UIntArray({1, 2, 3})}};
  d.nodes = {net, walk, flag};
  d.queueTables.assign(2, std::vector<u32>(74, 0));
  d.queueTables[0][KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = 8;
  d.outputCPTables.assign(1, std::vector<u32>(74, 0));
  d.outputCPTables[0][0] = 1;
  d.messageNames = {{1, "Jump"}, {2, "Land"}};
  d.thirdNames = {{3, "Extra"}};
  ak::MessageDesc msg;
  msg.header = {1, 0, 0, 0};
  msg.block = std::vector<u8>(8, 1);
  // 104 is walk's type ID, so the message carries an entry for a node type this network has.
  msg.data = {{104, {}}};
  msg.names = {{1, "Jump"}};
  d.messages = {msg};
  // One list per anim set, one entry per bone of its rig; kNone marks a bone without a partner.
  // sharedToRig is the inverse: in set 1, bone 1 maps to shared channel 2, so entry 2 there is 1,
  // while channels 1 and 3, which no bone reaches, hold kNone.
  d.rigToShared = {{0, 1, 2, 3}, {kNone, 2, 0}};
  d.sharedToRig = {{0, 1, 2, 3}, {2, kNone, 1, kNone}};
  d.blocks = {{std::vector<u8>(32, 0), 16}};
  d.withUpdateTables = true;
  out.push_back(ak::NetworkDef(d));
  // Later definitions start from a copy of this one, so the attributes they add do not reach each
  // other.
  ak::NetworkDesc small;
  small.numAnimSets = 1;
  ak::NodeDesc only;
  only.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(500)}};
  small.nodes = {only};
  small.queueTables.assign(1, std::vector<u32>(74, 0));
  small.outputCPTables.assign(1, std::vector<u32>(74, 0));
  out.push_back(ak::NetworkDef(small));
  // Source event tracks, the event-track table at 224 and a stored sync event track.
  ak::NetworkDesc events = small;
  events.nodes[0].attribs.push_back({KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0, ak::SourceEventTracks({600}, {601}, {602})});
  events.nodes[0].attribs.push_back(
      {KR::ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 0, ak::StoredSyncEventTrack({1, {{0.0f, 0, 1}, {0.5f, 0, 2}}, 1.2f})});
  // Each pair is an object ID and its asset type, matching the target's registration of 600 + i as
  // type 3 + i.
  events.eventTracks = {{600, 3}, {601, 4}, {602, 5}};
  out.push_back(ak::NetworkDef(events));
  // Node-library definitions: a scatter blend 2D with a BSP, a closest-animation definition with
  // precomputed poses and override properties holding values of their own types.
  ak::NetworkDesc library = small;
  ak::ScatterBlend2DDesc scatter = ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1});
  scatter.bsp = true;
  scatter.subdivisionLevel = 1;
  ak::ClosestAnimDesc closest;
  closest.numSlots = 1;
  closest.candidates = {{{{0, 1, 0, 0}}, {ak::kIdentityQuat}, {}, {}}};
  library.nodes[0].attribs.push_back({KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, ak::ScatterBlend2D(scatter)});
  library.nodes[0].attribs.push_back({KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::ClosestAnimDef(closest)});
  library.nodes[0].attribs.push_back(
      {KR::ATTRIB_SEMANTIC_CP_VECTOR3, 0, ak::CCOverridePropertiesDef({{3, ak::Float(1)}, {4, ak::Vector3({1, 2, 3, 0})}})});
  out.push_back(ak::NetworkDef(library));
  out.push_back(ak::NetworkDef(ak::NetworkDesc{}));
  return out;
}
