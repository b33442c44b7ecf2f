#include "tools/kinet_standins/legged_walk.h"

#include "kinet/krAnimSource.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/library_graph_nodes.h"

namespace kinetstandins {

namespace ak = assetkit::network;
namespace an = assetkit::animation;

namespace {
constexpr u32 kClipAnimID = 0x650;
constexpr u16 kRigAssetType = 1, kMapAssetType = 7;

bool registerAsset(KR::Manager& m, ak::AlignedBlob& blob, u16 type, u32 id, bool locate) {
  if (locate && !m.getAssetLocator(type)(blob.data(), blob.size())) return false;
  if (m.getObjectPtrFromObjectID(id)) m.unregisterObject(id);
  return m.registerObject(blob.data(), type, id);
}
}  // namespace

ak::UnevenTerrainChainDesc LeggedTerrainChain() {
  ak::UnevenTerrainChainDesc c;
  c.hipsJoint = ak::kLegPelvis;
  for (u32 leg = 0; leg < 2; ++leg) {
    ak::UnevenTerrainLimbDesc l;
    l.kneeRotationAxis = {1, 0, 0, 0};
    l.hip = ak::LegJoint(leg, 0), l.knee = ak::LegJoint(leg, 1);
    l.footJoints = {ak::LegJoint(leg, 2)};
    c.limbs.push_back(l);
  }
  return c;
}

std::unique_ptr<LeggedWalk> LeggedWalk::make(const LeggedWalkDesc& desc, const ak::FunctionResolver& resolve) {
  std::unique_ptr<LeggedWalk> w(new LeggedWalk);
  w->m_desc = desc;
  w->m_temp.init(w->m_heap.data(), w->m_heap.size(), 16);
  KR::Manager& m = KR::Manager::getInstance();
  w->m_rig = std::make_unique<ak::AlignedBlob>(ak::Rig(ak::LeggedRig(desc.proportions)));
  w->m_rigRegistered = registerAsset(m, *w->m_rig, kRigAssetType, desc.rigObjectID, true);
  // The clip names the rig-to-animation map by its object ID.
  w->m_map = std::make_unique<ak::AlignedBlob>(an::RigToAnimMap(an::IdentityMapDesc(ak::kLeggedJoints)));
  w->m_mapRegistered = registerAsset(m, *w->m_map, kMapAssetType, u32(ak::kDefaultRigToAnimMapID), false);
  const ak::WalkTracks tracks = ak::LeggedWalkTracks(desc.walk, desc.footstepUserData);
  w->m_tracks = makeClip(desc.firstTrackID, desc.walk.cycleSeconds, {tracks.sync}, {},
                         {tracks.footsteps[0], tracks.footsteps[1]});
  w->m_clip = std::make_unique<ak::AlignedBlob>(an::EncodeASA(ak::LeggedWalkClip(desc.proportions, desc.walk)).bytes);
  const bool clip = KR::validateAnimSource(KR::ANIM_FORMAT_ASA, w->m_clip->data(), w->m_clip->size()) &&
                    KR::locateAnimSource(KR::ANIM_FORMAT_ASA, w->m_clip->data());
  if (!w->m_rigRegistered || !w->m_mapRegistered || !w->m_tracks || !clip) return nullptr;

  std::vector<ak::GraphNode> g(3);
  g[kNetworkNode] = ak::NetworkRootNode(kTerrainNode, desc.rigObjectID);
  g[kNetworkNode].queueFns.push_back(
      {KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED, "nodeNetworkQueueUpdateCharacterController"});
  ak::UnevenTerrainPredictionDesc prediction;
  prediction.footstepTracks = {tracks.footsteps[0].userData, tracks.footsteps[1].userData};
  g[kTerrainNode] = desc.predictive ? ak::PredictiveUnevenTerrainNode(kNetworkNode, kWalkNode, {0, 1, 0, 0},
                                                                      LeggedTerrainChain(), prediction)
                                    : ak::BasicUnevenTerrainNode(kNetworkNode, kWalkNode, {0, 1, 0, 0},
                                                                 LeggedTerrainChain());
  g[kTerrainNode].node.name = "Terrain";
  g[kWalkNode] = ak::AsaPlaybackNode(kTerrainNode, kClipAnimID);
  g[kWalkNode].node.name = "Walk";
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    g[kWalkNode].queueFns.push_back({s, "nodeAnimSyncEventsQueueTimePosDynamicSyncTrack"});
  g[kWalkNode].node.attribs.push_back({KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0,
                                       ak::SourceEventTracks(w->m_tracks->discreteIDs, {}, w->m_tracks->durationIDs)});
  ak::NetworkDesc d;
  if (!ak::buildGraph(d, g, resolve)) return nullptr;
  ak::UseUpdateTables(d, kTerrainNode, {});
  w->m_def = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(d));
  if (!KR::NetworkDef::locate(reinterpret_cast<KR::NetworkDef*>(w->m_def->data()), w->m_def->size())) return nullptr;
  return w;
}

LeggedWalk::~LeggedWalk() {
  releaseInstance();
  KR::Manager& m = KR::Manager::getInstance();
  if (m_def) KR::NetworkMemoryCache::instance().evict(reinterpret_cast<KR::NetworkDef*>(m_def->data()));
  if (m_rigRegistered) m.unregisterObject(m_desc.rigObjectID);
  if (m_mapRegistered) m.unregisterObject(u32(ak::kDefaultRigToAnimMapID));
}

void LeggedWalk::releaseInstance() {
  if (m_net) KR::Network::releaseAndFree(m_net);
  if (m_dispatcher) m_dispatcher->destroy();
  m_net = nullptr;
  m_dispatcher = nullptr;
  m_persistent.releaseChunks();
}

bool LeggedWalk::createInstance(void* controller) {
  releaseInstance();
  m_dispatcher = KR::DispatcherBasic::create();
  if (!m_dispatcher) return false;
  m_net = KR::Network::create(reinterpret_cast<KR::NetworkDef*>(m_def->data()), m_dispatcher, &m_temp, &m_persistent,
                              controller);
  if (!m_net || !bindSource(m_net, kWalkNode, m_clip->data())) return false;
  return m_net->addPostUpdateAccessAttrib(kTerrainNode, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1) &&
         m_net->addPostUpdateAccessAttrib(kTerrainNode, KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, 1);
}

void LeggedWalk::update(f32 dt) {
  m_temp.reset();
  m_net->startUpdate(dt, false, true, false, false, false);
  while (m_net->executeTasks(nullptr) != 0) {
  }
}

KR::AttribDataCharacterProperties* LeggedWalk::properties() const {
  const KR::NodeBinEntry* e = KR::NodeBinFindEntry(m_net->getNodeBin(kNetworkNode), KR::ATTRIB_SEMANTIC_CHARACTER_PROPERTIES,
                                                   KR::INVALID_NODE_ID, KR::VALID_FOREVER, KR::ANIMATION_SET_ANY);
  return e ? static_cast<KR::AttribDataCharacterProperties*>(e->m_attribDataHandle.m_attribData) : nullptr;
}

const KR::TransformBuffer* LeggedWalk::pose() const {
  const KR::NodeBinEntry* e = KR::NodeBinFindEntry(m_net->getNodeBin(kTerrainNode), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER,
                                                   KR::INVALID_NODE_ID, m_net->getCurrentFrameNo(),
                                                   KR::ANIMATION_SET_ANY);
  if (!e || !e->m_attribDataHandle.m_attribData) return nullptr;
  return static_cast<const KR::AttribDataTransformBuffer*>(e->m_attribDataHandle.m_attribData)->m_transformBuffer;
}

}  // namespace kinetstandins

namespace kinetstandins {

const KR::AttribDataBasicUnevenTerrainFootLiftingTarget* LeggedWalk::liftingTargets() const {
  const KR::NodeBinEntry* e =
      KR::NodeBinFindEntry(m_net->getNodeBin(kTerrainNode), KR::ATTRIB_SEMANTIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                           KR::INVALID_NODE_ID, KR::VALID_FRAME_ANY_FRAME, KR::ANIMATION_SET_ANY);
  const KR::AttribData* a = e ? e->m_attribDataHandle.m_attribData : nullptr;
  return a && a->m_type == KR::ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET
             ? static_cast<const KR::AttribDataBasicUnevenTerrainFootLiftingTarget*>(a)
             : nullptr;
}

}  // namespace kinetstandins
