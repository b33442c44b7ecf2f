/*
 * Assembles network definitions by hand, with numeric function IDs taken from the runtime's lists,
 * and packs them into bundles. WalkBundle fills the nodes first, then the tables that the nodes
 * refer to by index, then serialises the finished description next to the assets it names by ID.
 * Those links are plain numbers, so node positions, table indices and asset IDs must agree across
 * the whole function. WalkClip encodes the motion separately; the walk bundle refers to it by ID
 * and does not contain it.
 */
#include "tools/host/walk_bundle.h"

#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNodeFunctionList.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/host/kinet_demo_assets.h"

namespace host {

namespace {
namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
}  // namespace

namespace {
// Function IDs as libCorvane registers them: a function's position in its list, plus 1.
#define DEMO_FN_ENUM(name) name,
namespace queue_fn {
// kNone takes 0, so the first function of the list becomes 1, the second 2, and a zero table entry
// means no function. The other three enums work the same way.
enum : u32 { kNone, KR_QUEUE_FNS(DEMO_FN_ENUM) };
}
namespace update_fn {
enum : u32 { kNone, KR_UPDATE_CONNECTIONS_FNS(DEMO_FN_ENUM) };
}
namespace find_fn {
enum : u32 { kNone, KR_FIND_GENERATING_NODE_FNS(DEMO_FN_ENUM) };
}
namespace delete_fn {
enum : u32 { kNone, KR_DELETE_INSTANCE_FNS(DEMO_FN_ENUM) };
}
#undef DEMO_FN_ENUM
}  // namespace

std::vector<u8> WalkClip() {
  // The trajectory bone gets no joint, hence kWalkBones - 1 = 2. The 31 frames at 30 Hz span 30
  // intervals, which makes one second.
  an::ClipDesc clip = an::MakeTestClip(kWalkBones - 1, 31, 30.0f, 7, false);
  return an::EncodeNSA(clip).bytes;
}

// A rig of three bones with its rig-to-animation map, the foot-event track, and a definition
// whose root is libCorvane's playback node on the walk, beside a control-parameter node and two
// named requests; the bundle's id/string table names the node that takes the walk, and one
// client asset rides along.
std::vector<u8> WalkBundle() {
  ak::NetworkDesc d;
  d.numAnimSets = 1;
  // Indices into d.queueTables, which is sized to two tables further down; a new table needs both
  // an entry here and a larger count there.
  enum : u16 { kNetworkTable, kPlaybackTable };
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  // Node numbers are positions in d.nodes: 0 is net, 1 is walk, 2 is speed. Reordering that list
  // means changing this child, the parent fields and updateTables.root as well.
  net.children = {1};
  net.queueTable = kNetworkTable;
  net.deleteInstanceFn = delete_fn::nodeNetworkDeleteInstance;
  net.updateConnectionsFn = update_fn::nodeShareUpdateConnectionsNULL;
  net.findGeneratingNodeFn = find_fn::nodeNetworkFindGeneratingNodeForSemantic;
  // Given a number, ak::Rig writes a reference; 0x100 must match the ID under which the rig itself
  // is added to the bundle below.
  net.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(0x100)}};
  ak::NodeDesc walk;
  walk.typeID = ak::kNodeTypeAnimationSource;
  walk.parent = 0;
  walk.name = "Walk";
  walk.queueTable = kPlaybackTable;
  walk.deleteInstanceFn = delete_fn::nodeShareDeleteInstanceNoChildren;
  walk.updateConnectionsFn = update_fn::nodeAnimSyncEventsUpdateConnections;
  walk.findGeneratingNodeFn = find_fn::nodeAnimSyncEventsFindGeneratingNodeForSemantic;
  // The clip and the foot track are also named by ID. The track travels in this bundle, while the
  // clip has to come from elsewhere under kWalkClipAnimId.
  walk.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(kWalkClipAnimId, KR::ANIM_FORMAT_NSA)},
                  {KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0, ak::SourceEventTracks({kWalkFootTrackId}, {}, {})},
                  {KR::ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  ak::NodeDesc speed;
  speed.typeID = 9;
  speed.parent = 0;
  // The flag marks this node as a control parameter; it has the network as its parent but is not
  // among net.children.
  speed.flags = ak::kNodeFlagControlParam;
  speed.name = "ControlParameters|Speed";
  speed.deleteInstanceFn = delete_fn::nodeShareDeleteInstanceNULL;
  speed.updateConnectionsFn = update_fn::nodeShareUpdateConnectionsNULL;
  // The nodes are copied here, so later changes to net, walk or speed would not reach the
  // definition.
  d.nodes = {net, walk, speed};
  d.messageNames = {{5, "Wave"}, {77, "Jump"}};
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  // One info per node, so this has to follow the assignment of d.nodes.
  d.updateTables.nodeInfos.resize(d.nodes.size());
  // Each table has one slot per semantic, all starting at 0; only the semantics set below get a
  // queue function.
  d.queueTables.assign(2, std::vector<u32>(d.numSemantics, 0));
  // netTable and walkTable refer to elements of d.queueTables, so adding tables while they are in
  // use could leave them dangling.
  std::vector<u32>& netTable = d.queueTables[kNetworkTable];
  netTable[KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED] = queue_fn::nodeNetworkQueueUpdateCharacterController;
  netTable[KR::ATTRIB_SEMANTIC_PHYSICS_UPDATED] = queue_fn::nodeNetworkQueueUpdatePhysics;
  netTable[KR::ATTRIB_SEMANTIC_ROOT_UPDATED] = queue_fn::nodeNetworkQueueUpdateRoot;
  netTable[KR::ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER] =
      queue_fn::nodeNetworkQueueMergePhysicsRigTransformBuffer;
  std::vector<u32>& walkTable = d.queueTables[kPlaybackTable];
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, KR::ATTRIB_SEMANTIC_TIME_POS,
                KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    walkTable[s] = queue_fn::nodeAnimSyncEventsQueueTimePosDynamicSyncTrack;
  walkTable[KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER] = queue_fn::nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack;
  walkTable[KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = queue_fn::nodeAnimSyncEventsQueueSampleTransformsFromAnimSource;
  // A single table of zeros: no output function is set for any semantic.
  d.outputCPTables.assign(1, std::vector<u32>(d.numSemantics, 0));
  ak::EventTrackDesc feet;
  feet.name = "feet";
  feet.userData = 40;
  feet.runtimeID = 50;
  feet.events = {{0.25f, 0.0f, 1}, {0.75f, 0.0f, 2}};
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) { host::AddBundleEntry(b, type, id, std::move(data), 1); };
  // What the definition names is located before it: the rig, the map and the track.
  add(kb::kTypeRig, 0x100, ak::Rig(host::HipsSpineRig()));
  add(kb::kTypeRigToAnimMap, static_cast<u32>(ak::kDefaultRigToAnimMapID), an::RigToAnimMap(an::IdentityMapDesc(kWalkBones)));
  // Must be the ID that the walk node's event-track attribute names.
  add(kb::kTypeDiscreteEventTrack, kWalkFootTrackId, ak::EventTrackAsset(feet));
  add(kb::kTypeNetworkDef, 0x200, ak::NetworkDef(d));
  add(kb::kTypeIdStringTable, 0x300, ak::IdStringTableAsset({{kWalkClipAnimId, "Walk"}}));
  // The payload is 64 bytes of filler, not a real asset.
  add(kb::kTypeFirstClient, 0x400, std::vector<u8>(64, 0xA5));
  return kb::Bundle(b);
}

// The warm-up's bundle: a definition of the network node alone, registering one asset.
std::vector<u8> NetworkNodeOnlyBundle() {
  ak::NetworkDesc d;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = delete_fn::nodeShareDeleteInstanceNULL;
  net.updateConnectionsFn = update_fn::nodeShareUpdateConnectionsNULL;
  d.nodes = {net};
  d.queueTables.assign(1, std::vector<u32>(d.numSemantics, 0));
  d.outputCPTables.assign(1, std::vector<u32>(d.numSemantics, 0));
  kb::BundleDesc b;
  // The entry is filled directly and not through AddBundleEntry, so no GUID is derived from its
  // ID.
  kb::EntryDesc e;
  e.type = kb::kTypeNetworkDef;
  e.id = 0x900;
  e.data = ak::NetworkDef(d);
  b.entries = {e};
  return kb::Bundle(b);
}

}  // namespace host
