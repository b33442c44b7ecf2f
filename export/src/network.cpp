/*
 * Keeps a runtime network definition and the instances made from it alive, updates an instance,
 * and hands its events to readers. A definition owns counted blocks and registered assets and
 * gives them back when its last shared reference goes. An instance holds such a reference: binding
 * reads the rig and bone names through it, and releasing drops it and lets the manager erase a
 * definition with no instances left. Each update that runs drives the runtime's tasks to the end,
 * then refills the event queue, which readers drain from the front. The ready flag is set last
 * when binding and cleared first when releasing, so it marks the span in which the runtime network
 * may be used.
 */
#include "export/src/network.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "export/src/fnv_hash.h"
#include "kinet/krAttribData.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krNetworkDef.h"
#include "character/network_hooks.h"
#include "character/skeleton.h"
#include "character/skeleton_network_binding.h"
#include "export/src/kinet_manager.h"
#include "export/src/live_debug.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krTask.h"

namespace corvane {

void ReleaseRegisteredAsset(u32 assetId) {
  KR::Manager* m = KR::Manager::getInstancePtr();
  if (!m) return;
  if (m->decObjectRefCount(assetId) != 0) return;
  // The pointer has to be fetched while the id is still registered, because the next call removes
  // the entry that maps the id to its block.
  void* object = m->getObjectPtrFromObjectID(assetId);
  m->unregisterObject(assetId);
  KNP::Memory::freeCounted(object);
}

KinetNetworkDef::KinetNetworkDef(u32 defId, const char* defName, const u8* defGuid, KR::NetworkDef* def,
                                 TrackedVector<void*>&& clients, TrackedVector<u32>&& registered)
    : id(defId),
      netDef(def),
      name(defName ? defName : "", LibStringAllocator()),
      clientAssets(std::move(clients)),
      registeredAssetIds(std::move(registered)) {
  // A definition without a guid gets sixteen zero bytes, so the live-debug registration below
  // reads initialized memory either way.
  if (defGuid)
    std::memcpy(guid, defGuid, sizeof(guid));
  else
    std::memset(guid, 0, sizeof(guid));
  const u32 sets = NumAnimSets();
  char key[600];
  for (u32 i = 0; i < sets; ++i) {
    // The key hashes the name and the set index together: set 1 of a definition named "hero"
    // hashes "hero,1". The flag entry made beside it is what later lets SetAnimSetFixedUp accept
    // this index.
    std::snprintf(key, sizeof(key), "%s,%d", name.c_str(), static_cast<int>(i));
    animSetKeys[i] = Fnv1Hash32(key);
    animSetFlags[i] = 0;
  }
  if (LiveDebug* live = GetLiveDebug()) live->RegisterNetworkDef(guid, netDef);
}

KinetNetworkDef::~KinetNetworkDef() {
  // Live debugging, the memory cache and the anim-set release all still take netDef, so they come
  // before the registered assets and client blocks are given back.
  if (LiveDebug* live = GetLiveDebug()) live->UnregisterNetworkDef(netDef);
  if (netDef) {
    KR::NetworkMemoryCache::instance().evict(netDef);
    // Releasing anim sources is skipped once the runtime's manager is gone, as at shutdown.
    // ReleaseRegisteredAsset makes the same check for itself.
    if (KR::Manager::getInstancePtr())
      for (u32 s = 0; s < NumAnimSets(); ++s) netDef->releaseAnimSourcesForAnimSet(static_cast<u16>(s), nullptr);
  }
  for (u32 assetId : registeredAssetIds) ReleaseRegisteredAsset(assetId);
  for (void* p : clientAssets) KNP::Memory::freeCounted(p);
  for (auto& [set, source] : animSetSources)
    if (source.source) KNP::Memory::freeCounted(source.source);
  // The map holds two kinds of pointer. Records from BuildAnimSourceMap are counted blocks owned
  // here, while entries from a table are strings inside that table, and freeing those would
  // corrupt the heap.
  if (!sourcesFromTable)
    for (auto& [animId, list] : animSourceMap)
      for (void* record : list) KNP::Memory::freeCounted(record);
  KNP_DEBUG_MSG("NetworkDef %p %s id:%d released\n", static_cast<void*>(this), name.c_str(), static_cast<int>(id));
}

u32 KinetNetworkDef::NumAnimSets() const { return netDef ? netDef->getNumAnimSets() : 0; }

u32 KinetNetworkDef::AnimSetKey(u32 animSet) const {
  auto it = animSetKeys.find(animSet);
  return it == animSetKeys.end() ? 0 : it->second;
}

bool KinetNetworkDef::IsAnimSetFixedUp(u32 animSet) const {
  auto it = animSetFlags.find(animSet);
  return it != animSetFlags.end() && it->second != 0;
}

// Only indices the constructor entered are changed; an index outside the definition's anim sets is
// ignored and adds no entry.
void KinetNetworkDef::SetAnimSetFixedUp(u32 animSet, bool on) {
  auto it = animSetFlags.find(animSet);
  if (it != animSetFlags.end()) it->second = on ? 1 : 0;
}

void KinetNetworkDef::BuildAnimSourceMap() {
  if (!netDef) return;
  const u32 sets = NumAnimSets();
  const u32 nodes = netDef->getNumNodeDefs();
  for (u32 s = 0; s < sets; ++s) {
    for (u32 n = 0; n < nodes; ++n) {
      KR::AttribData* a =
          netDef->getAttribData(static_cast<KR::NodeID>(n), KR::ATTRIB_SEMANTIC_SOURCE_ANIM, static_cast<u16>(s));
      // The type is checked as well as the semantic, since the cast below reads m_animID and is
      // valid only for a source-animation attribute.
      if (!a || a->m_type != KR::ATTRIB_TYPE_SOURCE_ANIM) continue;
      auto* record = static_cast<NodeAnimSet*>(KNP::Memory::allocCounted(sizeof(NodeAnimSet), 16));
      if (!record) continue;
      *record = {static_cast<u16>(n), static_cast<u16>(s)};
      // try_emplace creates the list on the first use of an animation id and finds it afterwards.
      // If nodes 3 and 7 both play the same animation in set 0, its one list ends up with {3, 0}
      // and {7, 0}.
      SourceList& list = animSourceMap.try_emplace(static_cast<KR::AttribDataSourceAnim*>(a)->m_animID,
                                                   TrackedAllocator<void*>("EASTL vector"))
                             .first->second;
      list.push_back(record);
    }
  }
}

void KinetNetworkDef::BuildAnimSourceMapFromTable(const KR::IdStringTable* table) {
  // Set before the null check, so the destructor treats the map as borrowed strings whether or not
  // a table came. The strings are not copied: the table must outlive every use of the map.
  sourcesFromTable = true;
  if (!table) return;
  for (u32 i = 0; i < table->getNumEntries(); ++i) {
    SourceList& list =
        animSourceMap.try_emplace(table->getIDAt(i), TrackedAllocator<void*>("EASTL vector")).first->second;
    list.push_back(const_cast<char*>(table->getStringAt(i)));
  }
}

void* KinetNetworkDef::FindAnimSetSource(u32 animSet, u32* assetId) {
  // The subscript inserts a zero record for an index not seen before, so even a lookup can change
  // the map. The asset id handed out is that record's, also when the pointer returned comes from
  // animData instead.
  AnimSetSource& record = animSetSources[animSet];
  if (assetId) *assetId = record.assetId;
  if (record.source) return record.source;
  if (!animData.empty()) return animData.begin()->second;
  return nullptr;
}

void KinetNetworkDef::SetAnimData(u32 animationId, void* data) { animData[animationId] = data; }

void KinetNetworkDef::RemoveInstanceId(i32 instanceId) {
  // Erases every occurrence of the id and does nothing when it is absent. KinetNetwork::Release
  // relies on the list being empty afterwards to see that the definition has no instances.
  instanceIds.erase(std::remove(instanceIds.begin(), instanceIds.end(), instanceId), instanceIds.end());
}

bool KinetNetworkDef::HasInstanceId(i32 instanceId) const {
  return std::find(instanceIds.begin(), instanceIds.end(), instanceId) != instanceIds.end();
}

// --- network instances ---

namespace {

constexpr u32 kUpdateFlagRun = 1;
constexpr u32 kUpdateFlagTransforms = 2;
constexpr u32 kUpdateFlagEvents = 4;
// Scratch floats reserved for one bone; a rig of 60 bones gets 60 * 32 = 1920 floats.
constexpr u32 kPoseFloatsPerBone = 32;
// Bounds the runs of one update: a runtime that never reports done must not hang a worker.
constexpr u32 kMaxExecuteRounds = 100000;

}  // namespace

KNP::ChunkAllocator* MakeNetworkAllocator() {
  void* block = KNP::Memory::allocCounted(sizeof(KNP::ChunkAllocator), alignof(KNP::ChunkAllocator));
  if (!block) return nullptr;
  return KNP::MemoryAllocator::construct<KNP::ChunkAllocator>(block, &KNP::HeapAllocator::instance());
}

void FreeNetworkAllocator(KNP::ChunkAllocator* allocator) {
  if (!allocator) return;
  // The allocator was constructed in place inside a counted block, so it is taken down in steps:
  // its chunks, then its destructor, then the block. Freeing the block first would lose the list
  // of chunks.
  allocator->releaseChunks();
  allocator->~ChunkAllocator();
  KNP::Memory::freeCounted(allocator);
}

KinetNetwork::KinetNetwork(u32 instanceId, u32 animSet, KR::Network* net, KinetNetworkDefRef definition,
                           KNP::ChunkAllocator* persistent)
    : animSetIndex(animSet), id(instanceId), network(net), def(std::move(definition)), persistent_(persistent) {
  eventQueue_.reserve(8);
  Bind();
}

KinetNetwork::~KinetNetwork() {
  // The runtime network lives in the allocator's chunks, so it must be torn down before the
  // allocator is freed.
  Release();
  FreeNetworkAllocator(persistent_);
  persistent_ = nullptr;
}

void KinetNetwork::Bind() {
  // Stays false while rig, names and buffers are replaced, and turns true on the last line only if
  // there is a runtime network. With none, a later Release returns at once.
  ready = false;
  boneNames.clear();
  boneNameIds.clear();
  poseScratch.clear();
  rig = def && def->netDef ? def->netDef->getRig(static_cast<KR::AnimSetIndex>(animSetIndex)) : nullptr;
  numBones = rig ? static_cast<i32>(rig->getNumBones()) : 0;
  poseScratch.assign(static_cast<size_t>(numBones) * kPoseFloatsPerBone, 0.0f);
  const KR::IdStringTable* names = BoneNameTable();
  if (names) {
    // A name table shorter than the rig limits the loop, so boneNameIds may hold fewer entries
    // than numBones. Index i is the same bone in both the id list and the joined string, for
    // example "root|hip|knee".
    const u32 count = std::min<u32>(static_cast<u32>(numBones), names->getNumEntries());
    for (u32 i = 0; i < count; ++i) {
      const char* name = names->getStringAt(i);
      if (i) boneNames += '|';
      boneNames += name;
      boneNameIds.push_back(GetOrAddBoneNameId(name));
    }
  }
  if (network) network->initCharacterPropertiesAttrib(nullptr);
  if (network)
    if (LiveDebug* live = GetLiveDebug()) live->RegisterNetwork(id, network);
  ready = network != nullptr;
}

void KinetNetwork::Rebind(KR::Network* net, KinetNetworkDefRef definition, KNP::ChunkAllocator* persistent) {
  // Release works on the old network, definition and allocator, so it must finish before the
  // members are overwritten. The queue is emptied too, or readers would get events of the former
  // network.
  Release();
  FreeNetworkAllocator(persistent_);
  network = net;
  def = std::move(definition);
  persistent_ = persistent;
  eventQueue_.clear();
  eventHead_ = 0;
  Bind();
}

void KinetNetwork::ReleaseRuntime() {
  if (!network) return;
  // The dispatcher is reached through the network, so its pointer is taken before the network is
  // freed, and it is destroyed only after the network that used it.
  KR::Dispatcher* dispatcher = network->getDispatcher();
  KR::Network::releaseAndFree(network);
  if (dispatcher) dispatcher->destroy();
  network = nullptr;
  // The chunks held the network's persistent memory; the allocator itself stays for a rebind.
  if (persistent_) persistent_->releaseChunks();
}

void KinetNetwork::Release() {
  if (!ready) return;
  ready = false;
  // Needs the runtime pointer, which ReleaseRuntime sets to null.
  if (LiveDebug* live = GetLiveDebug()) live->UnregisterNetwork(id, network);
  ReleaseRuntime();
  if (def) {
    def->RemoveInstanceId(static_cast<i32>(id));
    // The id and the empty check are copied out first, because reset may drop the last reference
    // and destroy the definition. The manager is asked only after the reset, when this wrapper no
    // longer counts as a user.
    const u32 defId = def->id;
    const bool unused = def->instanceIds.empty();
    def.reset();
    if (unused)
      if (KinetManager* m = KinetManager::Instance()) m->EraseDefinitionIfUnused(defId);
  }
}

u32 KinetNetwork::ParentBoneIndex(u32 bone) const {
  if (!rig || bone >= rig->getNumBones()) return KR::AnimRigDef::kNoParent;
  return rig->getParentBoneIndex(bone);
}

const KR::IdStringTable* KinetNetwork::BoneNameTable() const { return rig ? rig->getBoneNameMap() : nullptr; }

KR::TransformBuffer* KinetNetwork::CurrentTransformBuffer() const {
  return network ? network->getCurrentTransformBuffer() : nullptr;
}

void KinetNetwork::Update(f32 deltaTime, u32 flags, void* context) {
  ++updateCount;
  if (!(flags & kUpdateFlagRun) || !network) return;
  network->startUpdate(deltaTime, false, (flags & kUpdateFlagTransforms) != 0, false, (flags & kUpdateFlagEvents) != 0,
                       false);
  // 2 stands while the tasks run and is replaced by the last status: 0 when the update finished,
  // non-zero when the round limit stopped it.
  updateState = 2;
  // Each non-zero answer has run its external task already; the update is done at 0.
  KR::Task* external = nullptr;
  u32 rounds = 0;
  u32 status;
  do {
    status = network->executeTasks(&external, context);
  } while (status != 0 && ++rounds < kMaxExecuteRounds);
  updateState = static_cast<i32>(status);
  GatherQueuedEvents();
}

void KinetNetwork::GatherQueuedEvents() {
  // Emptied before any early return, so an update without an events buffer leaves no events of the
  // previous frame behind.
  eventQueue_.clear();
  eventHead_ = 0;
  if (!network || !def || !def->netDef) return;
  const KR::NodeID root = network->getRootNodeID();
  // The lookup names the current frame and active anim set, so a buffer left from an earlier frame
  // is not taken for this one.
  const KR::NodeBinEntry* entry = KR::NodeBinFindEntry(network->getNodeBin(root), KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER,
                                                       KR::INVALID_NODE_ID, network->getCurrentFrameNo(),
                                                       network->getActiveAnimSetIndex());
  if (!entry || !entry->m_attribDataHandle.m_attribData) return;
  const auto* events = static_cast<const KR::AttribDataSampledEventsBuffer*>(entry->m_attribDataHandle.m_attribData);
  const KR::TriggeredDiscreteEventsBuffer* d = events->m_discreteBuffer;
  const KR::SampledCurveEventsBuffer* c = events->m_curveBuffer;
  // The triggered count is cut to the capacity, which keeps the loops inside the array: a count of
  // 40 with room for 32 reads 32.
  const u32 numDiscrete = d ? std::min(d->m_numTriggeredEvents, d->m_capacity) : 0;
  const u32 numCurve = c ? std::min(c->m_numSampledEvents, c->m_capacity) : 0;
  // The queue grows only to a size it has not had before, and never throws on the worker:
  // events that find no room are dropped.
  if (numDiscrete + numCurve > eventQueue_.capacity()) {
    try {
      eventQueue_.reserve(numDiscrete + numCurve);
    } catch (...) {
    }
  }
  // Strictly above the threshold: a NaN weight compares false and is dropped.
  auto keep = [this](u32 word1, f32 weight) {
    // The filter 0xFFFFFFFF lets every id through; otherwise the track's user data must be at
    // least the filter. With a filter of 100, 99 is dropped and 100 is kept.
    return weight > eventWeightThreshold && (eventIdFilter == 0xFFFFFFFFu || word1 >= eventIdFilter);
  };
  for (u32 i = 0; i < numDiscrete; ++i) {
    const KR::TriggeredDiscreteEvent& e = d->m_triggeredEvents[i];
    // Testing the size against the capacity means push_back never has to reallocate, so it cannot
    // throw here even if the reserve above failed.
    if (keep(e.m_sourceTrackUserData, e.m_blendWeight) && eventQueue_.size() < eventQueue_.capacity())
      eventQueue_.push_back(
          {0, {e.m_sourceTrackRuntimeID, e.m_sourceTrackUserData, e.m_sourceEventUserData, 0}, e.m_blendWeight});
  }
  for (u32 i = 0; i < numCurve; ++i) {
    const KR::SampledCurveEvent& e = c->m_sampledEvents[i];
    u32 value;
    // The curve value travels as raw bits in the fourth word; the reader must copy the bits back,
    // not convert the number.
    std::memcpy(&value, &e.m_value, sizeof(value));
    if (keep(e.m_sourceTrackUserData, e.m_blendWeight) && eventQueue_.size() < eventQueue_.capacity())
      eventQueue_.push_back(
          {1, {e.m_sourceTrackRuntimeID, e.m_sourceTrackUserData, e.m_sourceEventUserData, value}, e.m_blendWeight});
  }
}

i32 KinetNetwork::GetQueuedEvents(i32 maxCount, QueuedEventRecord* out) {
  if (maxCount < 1 || !out) return 0;
  const size_t n = std::min(static_cast<size_t>(maxCount), NumQueuedEvents());
  std::memcpy(static_cast<void*>(out), eventQueue_.data() + eventHead_, n * sizeof(QueuedEventRecord));
  // Reading moves the head instead of shifting the records. With five queued and maxCount 3, the
  // first call returns 3 and leaves the head at 3; the second returns 2, reaches the end and
  // resets the queue, keeping its storage.
  eventHead_ += n;
  if (eventHead_ == eventQueue_.size()) {
    eventQueue_.clear();
    eventHead_ = 0;
  }
  return static_cast<i32>(n);
}

bool IsBoundToReadyNetwork(const Skeleton* skeleton) {
  const SkeletonNetworkBinding* b = FindSkeletonNetworkBinding(skeleton);
  return b && b->network && b->network->ready;
}

bool IsSkeletonInBindPose(const Skeleton& skeleton) {
  // The mode is compared for equality, so a skeleton with even one update flag off does not
  // qualify.
  return skeleton.IsNearBindPose() && IsBoundToReadyNetwork(&skeleton) && skeleton.updateMode == kUpdateModeAll;
}

}  // namespace corvane
