#pragma once
// A two-anim-set bundle for retargeting a legged walk: anim set 1 on the source rig (the one the
// walk was made for), anim set 0 on the target rig. The definition's root is a retarget node
// over the walk's playback node "Walk": in set 0 the walk runs in set 1 and is retargeted, in
// set 1 it passes through. The network node holds both rigs, both mappings and the storage
// statistics; the bundle also holds the rigs, the identity rig-to-animation map and the
// id/string table that names the walk. Each part can be replaced by a hostile one. Header-only:
// it reads the runtime's semantic and format numbers, which the kit library itself does not see.
#include <string>
#include <vector>

#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/legged_rig_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/assetkit/network/retarget_builder.h"

namespace assetkit::network {

struct LeggedRetargetBundleDesc {
  u32 targetRigId = 0x130, sourceRigId = 0x131, clipId = 0x640, definitionId = 0x230, tableId = 0x330;
  LeggedProportions source, target;
  RetargetMappingDesc sourceMapping, targetMapping;  // LeggedRetargetMapping of each by default
  RetargetStatsDesc stats = RetargetStatsCovering(kLeggedJoints, kLeggedJoints);
  u32 guidStep = 3;  // byte i of an entry's GUID is id + guidStep * i
};

// The proportions given, their default mappings (the target's neck at `neckRotationRatio`).
inline LeggedRetargetBundleDesc LeggedRetargetBundleFor(const LeggedProportions& source,
                                                        const LeggedProportions& target,
                                                        f32 neckRotationRatio = 1.0f) {
  LeggedRetargetBundleDesc d;
  d.source = source, d.target = target;
  d.sourceMapping = LeggedRetargetMapping(source);
  d.targetMapping = LeggedRetargetMapping(target, neckRotationRatio);
  return d;
}

// The definition; false with the first function name `resolve` does not know in `missing`.
inline bool LeggedRetargetDefinition(const LeggedRetargetBundleDesc& b, const FunctionResolver& resolve,
                                     std::vector<u8>* bytes, std::string* missing = nullptr) {
  enum : u16 { kNetwork, kRetarget, kWalk, kNodes };
  std::vector<GraphNode> g(kNodes);
  g[kNetwork] = NetworkRootNode(kRetarget, b.targetRigId);
  g[kNetwork].queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, "nodeNetworkQueueUpdateCharacterController"});
  g[kNetwork].queueFns.push_back({KR::ATTRIB_SEMANTIC_PHYSICS_UPDATED, "nodeNetworkQueueUpdatePhysics"});
  g[kNetwork].queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER, "nodeNetworkQueueMergePhysicsRigTransformBuffer"});
  auto& attribs = g[kNetwork].node.attribs;
  attribs.push_back({KR::ATTRIB_SEMANTIC_RIG, 1, Rig(b.sourceRigId)});
  attribs.push_back({KR::ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, 0, RigRetargetMapping(b.targetMapping)});
  attribs.push_back({KR::ATTRIB_SEMANTIC_RIG_RETARGET_MAPPING, 1, RigRetargetMapping(b.sourceMapping)});
  attribs.push_back({KR::ATTRIB_SEMANTIC_RETARGET_STORAGE_STATS, 0, RetargetStorageStats(b.stats)});
  g[kRetarget] = RetargetNode(kNetwork, kWalk, {1, 1});
  g[kRetarget].node.name = "Retarget";
  g[kWalk] = AsaPlaybackNode(kRetarget, b.clipId);
  g[kWalk].node.name = "Walk";
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    g[kWalk].queueFns.push_back({s, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"});
  g[kWalk].node.attribs.push_back({KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 1, SourceAnim(b.clipId, KR::ANIM_FORMAT_ASA)});
  g[kWalk].node.attribs.push_back({KR::ATTRIB_SEMANTIC_LOOP, 1, Bool(true)});
  NetworkDesc d;
  d.numAnimSets = 2;
  std::vector<u32> identity(kLeggedJoints);
  for (u32 i = 0; i < kLeggedJoints; ++i) identity[i] = i;
  d.rigToShared = {identity, identity};
  d.sharedToRig = d.rigToShared;
  if (!buildGraph(d, g, resolve, missing)) return false;
  UseUpdateTables(d, kRetarget, {});
  *bytes = NetworkDef(d);
  return true;
}

inline bool LeggedRetargetBundle(const LeggedRetargetBundleDesc& b, const FunctionResolver& resolve,
                                 std::vector<u8>* bundle, std::string* missing = nullptr) {
  std::vector<u8> definition;
  if (!LeggedRetargetDefinition(b, resolve, &definition, missing)) return false;
  bundle::BundleDesc out;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) {
    bundle::EntryDesc e;
    e.type = type;
    e.id = id;
    for (u32 i = 0; i < 16; ++i) e.guid[i] = u8(id + b.guidStep * i);
    e.data = std::move(data);
    out.entries.push_back(std::move(e));
  };
  add(bundle::kTypeRig, b.targetRigId, Rig(LeggedRig(b.target)));
  add(bundle::kTypeRig, b.sourceRigId, Rig(LeggedRig(b.source)));
  add(bundle::kTypeRigToAnimMap, u32(kDefaultRigToAnimMapID),
      animation::RigToAnimMap(animation::IdentityMapDesc(kLeggedJoints)));
  add(bundle::kTypeNetworkDef, b.definitionId, std::move(definition));
  add(bundle::kTypeIdStringTable, b.tableId, IdStringTableAsset({{b.clipId, "Walk"}}));
  *bundle = bundle::Bundle(out);
  return true;
}

}  // namespace assetkit::network
