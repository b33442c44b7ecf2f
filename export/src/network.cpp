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
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"

namespace corvane {

void ReleaseRegisteredAsset(u32 assetId) {
  KR::Manager* m = KR::Manager::getInstancePtr();
  if (!m) return;
  if (m->decObjectRefCount(assetId) != 0) return;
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
  if (defGuid)
    std::memcpy(guid, defGuid, sizeof(guid));
  else
    std::memset(guid, 0, sizeof(guid));
  const u32 sets = NumAnimSets();
  char key[600];
  for (u32 i = 0; i < sets; ++i) {
    std::snprintf(key, sizeof(key), "%s,%d", name.c_str(), static_cast<int>(i));
    animSetKeys[i] = Fnv1Hash32(key);
    animSetFlags[i] = 0;
  }
}

KinetNetworkDef::~KinetNetworkDef() {
  if (netDef) {
    KR::NetworkMemoryCache::instance().evict(netDef);
    if (KR::Manager::getInstancePtr())
      for (u32 s = 0; s < NumAnimSets(); ++s) netDef->releaseAnimSourcesForAnimSet(static_cast<u16>(s), nullptr);
  }
  for (u32 assetId : registeredAssetIds) ReleaseRegisteredAsset(assetId);
  for (void* p : clientAssets) KNP::Memory::freeCounted(p);
  for (auto& [set, source] : animSetSources)
    if (source.source) KNP::Memory::freeCounted(source.source);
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
      if (!a || a->m_type != KR::ATTRIB_TYPE_SOURCE_ANIM) continue;
      auto* record = static_cast<NodeAnimSet*>(KNP::Memory::allocCounted(sizeof(NodeAnimSet), 16));
      if (!record) continue;
      *record = {static_cast<u16>(n), static_cast<u16>(s)};
      SourceList& list = animSourceMap.try_emplace(static_cast<KR::AttribDataSourceAnim*>(a)->m_animID,
                                                   TrackedAllocator<void*>("EASTL vector"))
                             .first->second;
      list.push_back(record);
    }
  }
}

void KinetNetworkDef::BuildAnimSourceMapFromTable(const KR::IdStringTable* table) {
  sourcesFromTable = true;
  if (!table) return;
  for (u32 i = 0; i < table->getNumEntries(); ++i) {
    SourceList& list =
        animSourceMap.try_emplace(table->getIDAt(i), TrackedAllocator<void*>("EASTL vector")).first->second;
    list.push_back(const_cast<char*>(table->getStringAt(i)));
  }
}

void* KinetNetworkDef::FindAnimSetSource(u32 animSet, u32* assetId) {
  AnimSetSource& record = animSetSources[animSet];
  if (assetId) *assetId = record.assetId;
  if (record.source) return record.source;
  if (!animData.empty()) return animData.begin()->second;
  return nullptr;
}

void KinetNetworkDef::SetAnimData(u32 animationId, void* data) { animData[animationId] = data; }

void KinetNetworkDef::RemoveInstanceId(i32 instanceId) {
  instanceIds.erase(std::remove(instanceIds.begin(), instanceIds.end(), instanceId), instanceIds.end());
}

bool KinetNetworkDef::HasInstanceId(i32 instanceId) const {
  return std::find(instanceIds.begin(), instanceIds.end(), instanceId) != instanceIds.end();
}

}  // namespace corvane
