/*
 * Owns network definitions loaded from bundles, the instances made on them and the animation data
 * both point at. A bundle becomes a definition, a pending id reserves an instance, the dependency
 * tables name the animation sets to reference and load, the fix-up binds their animations to the
 * definition's nodes, and CreateNetwork turns the pending id into an instance. Releasing walks the
 * same tables back. Packages and levels of detail bind further animations, and located_ records by
 * address which blocks are ready to bind. Fresh pending ids are negative, instance ids positive.
 */
#include "export/src/kinet_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "character/network_hooks.h"
#include "common/base/teardown.h"
#include "core/jobs/worker_slot.h"
#include "core/log/log.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/fnv_hash.h"
#include "export/src/knb_bundle_reader.h"
#include "export/src/live_debug.h"
#include "kinet/krAnimFormatCheck.h"
#include "kinet/krAttribData.h"
#include "kinet/krCharacterControllerInterface.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "kinet/krTransformBuffer.h"

namespace corvane {

namespace {

KinetManager* gManager = nullptr;
bool gTeardownRegistered = false;
// One temp heap per worker slot, reached through FastHeap. A slot stays null when its block could
// not be allocated, so users of a heap check for null.
KNP::FastHeapAllocator* gFastHeaps[KinetManager::kNumFastHeaps] = {};

// Where the fast-heap object sits in its block; the heap follows it.
constexpr u32 kFastHeapObjectBytes = 64;
// The object is built at the start of its block and the heap memory begins at byte 64; a larger
// object would overlap the heap it manages.
static_assert(sizeof(KNP::FastHeapAllocator) <= kFastHeapObjectBytes);

// Bytes of an animation source the manager reads itself: the format byte at 24 and the located
// flag at 25.
constexpr u32 kAnimFormatByte = 24;
constexpr u32 kAnimLocatedByte = 25;
// The smallest block in which the format byte and the located flag can both be read: offsets 24
// and 25 need 26 bytes.
constexpr u32 kAnimMinBytes = 26;

// Asset types of a bundle as the loader treats them.
constexpr u32 kAssetNetworkDef = 10;
constexpr u32 kAssetIdStringTable = 14;
constexpr u32 kAssetSkippedA = 12;
constexpr u32 kAssetSkippedB = 13;
// Types from 15 up are plain data for the client: LoadBundle copies them without locating or
// registering them.
constexpr u32 kAssetFirstClient = 15;

std::string Key(const char* name) { return name ? std::string(name) : std::string(); }

// Removes every element equal to value and keeps the order of the rest; a value that is not there
// changes nothing.
template <typename Vec, typename T>
void EraseAll(Vec& v, const T& value) {
  v.erase(std::remove(v.begin(), v.end(), value), v.end());
}

}  // namespace

// --- singleton ---

KinetManager* KinetManager::Instance() { return gManager; }

namespace {
void TeardownManager() {
  // Cleared first, so that a manager created after this teardown registers a new one.
  gTeardownRegistered = false;
  KinetManager::Destroy();
}
}  // namespace

KNP::FastHeapAllocator* KinetManager::FastHeap(u32 slot) { return slot < kNumFastHeaps ? gFastHeaps[slot] : nullptr; }

KinetManager* KinetManager::Create() {
  if (gManager) return gManager;
  KNP::Memory::init();
  for (auto& heap : gFastHeaps) {
    // Heaps left by an earlier call whose manager could not be allocated are kept, not built
    // twice.
    if (heap) continue;
    u8* block = static_cast<u8*>(KNP::Memory::allocCounted(kFastHeapBlockBytes, 16));
    if (!block) continue;
    heap = KNP::MemoryAllocator::construct<KNP::FastHeapAllocator>(block);
    heap->init(block + kFastHeapObjectBytes, kFastHeapBytes, 16);
    heap->reset();
  }
  gManager = new (std::nothrow) KinetManager;
  // The library's unload frees the manager and its fast heaps; one registration serves every
  // manager made before it runs.
  if (gManager && !gTeardownRegistered) gTeardownRegistered = base::AtTeardown(&TeardownManager);
  return gManager;
}

void KinetManager::Destroy() {
  for (auto& heap : gFastHeaps) {
    if (!heap) continue;
    heap->term();
    heap->~FastHeapAllocator();
    // The object lies at the start of its block, so its address is the one to free. Clearing the
    // slot lets a later Create build the heap again.
    KNP::Memory::freeCounted(heap);
    heap = nullptr;
  }
  delete gManager;
  gManager = nullptr;
}

KinetManager::KinetManager() {
  if (KR::Manager* registry = KR::Manager::getInstancePtr())
    // The manager binds every animation itself: the runtime asks for none and releases none.
    registry->setAnimFileHandlingFunctions([](u32, void*) -> void* { return nullptr; },
                                           [](u32, void*, void*) {});
  const KR::AttribMemoryRequirements reqs = KR::TransformBuffer::getMemoryRequirements(kWorldTransformChannels);
  worldTransformsBlock_ = KNP::Memory::allocCounted(reqs.size, reqs.alignment);
  if (worldTransformsBlock_) {
    KR::MemoryResource resource{reinterpret_cast<uintptr_t>(worldTransformsBlock_), reqs.size};
    worldTransforms_ = KR::TransformBuffer::init(resource, reqs, kWorldTransformChannels);
  }
  pool_.Init();
}

KinetManager::~KinetManager() {
  // Everything still held goes back, so that a reset leaks nothing: instances (after the
  // workers are done with them), pending ids, definitions, set copies, levels of detail and the
  // pool rows.
  if (!networks_.empty()) UpdateScheduler::SyncWithWorkers();
  for (auto& [id, network] : networks_) {
    DequeueNetworkUpdate(network.get());
    UnbindSkeletonsFromNetwork(network.get());
    network->Release();
  }
  networks_.clear();
  pendingNetworks_.clear();
  networkNameToNetworkIds_.clear();
  fixupQueue_.clear();
  networkDefs_.clear();
  // Set copies may lie in the pool, so they go back before pool_.Term: afterwards Free would no
  // longer recognise their addresses and would leave them to the general heap.
  for (auto& [id, record] : allPasFiles_) ReleasePasData(record);
  for (auto& [id, data] : animLoDData_) KNP::Memory::freeCounted(data);
  located_.clear();
  animLoDData_.clear();
  if (worldTransformsBlock_) KNP::Memory::freeCounted(worldTransformsBlock_);
  pool_.Term();
}

KinetNetwork* KinetManager::GetNetwork(i32 networkId) {
  auto it = networks_.find(networkId);
  return it == networks_.end() ? nullptr : it->second.get();
}

// --- frame hooks, settings, report ---

void KinetManager::BeforeUpdate(f32 dt) {
  if (LiveDebug* live = GetLiveDebug()) live->BeforeUpdate(dt);
}

void KinetManager::AfterUpdate(f32 dt) {
  if (LiveDebug* live = GetLiveDebug()) live->AfterUpdate(dt);
  UpdateAnimLoD(dt);
}

u32 KinetManager::SetMaxnumAssetsLocatePerFrame(u32 n) {
  maxAssetsLocatePerFrame_ = n;
  return 0;
}

void KinetManager::GetKinetInfo(std::string& out) const {
  std::vector<std::pair<const KinetNetworkDef*, int>> lines;
  for (const auto& [id, def] : networkDefs_) {
    int instances = 0;
    // instanceIds holds pending ids as well, which are negative; only positive ids with an entry
    // in networks_ count as instances.
    for (i32 instanceId : def->instanceIds)
      if (instanceId > 0 && networks_.count(instanceId)) ++instances;
    if (instances > 0) lines.emplace_back(def.get(), instances);
  }
  // The lines follow the definitions' addresses, not their names or ids.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  char line[600];
  for (const auto& [def, count] : lines) {
    std::snprintf(line, sizeof(line), "%s,%d \n", def->name.c_str(), count);
    out += line;
  }
}

// --- bundles and definitions ---

bool KinetManager::LoadBundle(const void* buffer, u32 size, KR::NetworkDef*& netDef, const u8*& guid,
                              const KR::IdStringTable*& idTable, TrackedVector<u32>& registered,
                              TrackedVector<void*>& clients) {
  KR::Manager* registry = KR::Manager::getInstancePtr();
  if (!registry) {
    KNP_DEBUG_MSG("the animation runtime is not initialised; bundle refused");
    return false;
  }
  // registered and clients grow as references and copies are taken, and keep them when false is
  // returned, so the caller must give back what they hold on every failure. netDef, guid and
  // idTable take the last entry of their kind.
  KnbBundleReader reader;
  reader.init(buffer, size);
  KnbEntry e;
  while (reader.next(e)) {
    if (e.type >= kAssetFirstClient) {
      // A zero-size entry still gets one byte, so that null can only mean a failed allocation.
      void* copy = KNP::Memory::allocCounted(e.size ? e.size : 1, e.alignment);
      if (!copy) return false;
      std::memcpy(copy, e.data, e.size);
      clients.push_back(copy);
      continue;
    }
    if (e.type == kAssetSkippedA || e.type == kAssetSkippedB) continue;
    KR::AssetLocateFn locate = registry->getAssetLocator(e.type);
    if (!locate) {
      KNP_DEBUG_MSG("KNB asset %08x: no locator for asset type %u", e.id, e.type);
      return false;
    }
    // An asset that is already registered is shared: only its count rises, and the bundle's bytes
    // for it are ignored.
    void* object = registry->getObjectPtrFromObjectID(e.id);
    if (object) {
      // The same id under another type is another asset: using it would read one kind as the other.
      if (registry->getObjectAssetType(e.id) != e.type) {
        KNP_DEBUG_MSG("KNB asset %08x of type %u is registered under type %u", e.id, e.type,
                      registry->getObjectAssetType(e.id));
        return false;
      }
    } else {
      object = KNP::Memory::allocCounted(e.size ? e.size : 1, e.alignment);
      if (!object) return false;
      std::memcpy(object, e.data, e.size);
      // Until its id is in registered the copy is on no list the caller would release, so a
      // failure has to free it here.
      if (!locate(object, e.size) || !registry->registerObject(object, e.type, e.id)) {
        KNP_DEBUG_MSG("KNB asset %08x of type %u could not be located or registered", e.id, e.type);
        KNP::Memory::freeCounted(object);
        return false;
      }
    }
    registry->incObjectRefCount(e.id);
    registered.push_back(e.id);
    if (e.type == kAssetNetworkDef) {
      netDef = static_cast<KR::NetworkDef*>(object);
      guid = e.guid;
    } else if (e.type == kAssetIdStringTable) {
      // The asset holds a pointer to the table at its start, so the table is read through it,
      // after locating.
      idTable = *static_cast<KR::IdStringTable* const*>(object);
    }
  }
  // The entries must fill the bundle exactly: bytes left over are an entry cut short.
  if (reader.atEnd() && reader.remaining() != 0) {
    KNP_DEBUG_MSG("KNB bundle refused: %llu bytes after the last entry",
                  static_cast<unsigned long long>(reader.remaining()));
    return false;
  }
  // False when the reader stopped at an entry it could not read, even though the entries before it
  // were taken.
  return reader.atEnd();
}

// Makes a network on the definition and throws it away, with the same create call that
// CreateNetwork uses later, except that no character is passed. It works in the main thread's temp
// heap whatever thread calls, so it must not run beside another user of that slot. A definition
// without anim sets fails at once, as no anim set index would be valid for it.
bool KinetManager::CanInstantiate(KR::NetworkDef* netDef) {
  if (!netDef || netDef->getNumAnimSets() == 0) return false;
  KNP::ChunkAllocator* persistent = MakeNetworkAllocator();
  KR::DispatcherBasic* dispatcher = KR::DispatcherBasic::create();
  KNP::FastHeapAllocator* temp = FastHeap(static_cast<u32>(kMainThreadSlot));
  KR::Network* net = nullptr;
  if (persistent && dispatcher && temp) {
    temp->reset();
    net = KR::Network::create(netDef, dispatcher, temp, persistent, nullptr);
  }
  const bool made = net != nullptr;
  // The network goes before the dispatcher and the allocator it was created with.
  if (net) KR::Network::releaseAndFree(net);
  if (dispatcher) dispatcher->destroy();
  FreeNetworkAllocator(persistent);
  if (temp) temp->reset();
  return made;
}

void KinetManager::EraseUnusedDefinitionsNamed(const char* name, u32 keep) {
  const std::string_view wanted = name ? std::string_view(name) : std::string_view();
  for (auto it = networkDefs_.begin(); it != networkDefs_.end();) {
    const KinetNetworkDef& d = *it->second;
    // An id in instanceIds, pending or live, protects a definition. keep spares the one just made,
    // whose list may still be empty.
    if (d.id != keep && d.instanceIds.empty() && std::string_view(d.name.data(), d.name.size()) == wanted)
      it = networkDefs_.erase(it);
    else
      ++it;
  }
}

u32 KinetManager::CreateNetworkDefFromKNB(const char* name, const void* buffer, u32 size) {
  KR::NetworkDef* netDef = nullptr;
  const u8* guid = nullptr;
  const KR::IdStringTable* idTable = nullptr;
  TrackedVector<u32> registered;
  TrackedVector<void*> clients;
  const bool complete = LoadBundle(buffer, size, netDef, guid, idTable, registered, clients);
  // A definition no instance can be made on would only shadow later loads of its name.
  const bool instantiable = complete && netDef && CanInstantiate(netDef);
  if (!instantiable) {
    // A refused bundle gives back every reference it took and every copy it made.
    if (!netDef) KNP_DEBUG_MSG("KNB bundle \"%s\" holds no network definition", name ? name : "");
    if (complete && netDef)
      KNP_DEBUG_MSG("KNB bundle \"%s\": no network instance can be made on its definition", name ? name : "");
    // The definition leaves the memory cache before its asset is released, since the release can
    // free the memory that the cache entry is about. The assets then go in reverse order of
    // registration.
    if (netDef) KR::NetworkMemoryCache::instance().evict(netDef);
    for (auto it = registered.rbegin(); it != registered.rend(); ++it) ReleaseRegisteredAsset(*it);
    for (void* p : clients) KNP::Memory::freeCounted(p);
    return 0;
  }
  // Definitions and pending ids draw on the same counter, so a number serves one or the other.
  // With idCounter_ at 4 this definition becomes 5, and the next fresh pending id is -6, later
  // instance 6.
  const u32 id = ++idCounter_;
  u8 guidCopy[16];
  std::memcpy(guidCopy, guid, sizeof(guidCopy));
  KinetNetworkDefRef def = std::allocate_shared<KinetNetworkDef>(TrackedAllocator<KinetNetworkDef>(), id, name,
                                                                 guidCopy, netDef, std::move(clients),
                                                                 std::move(registered));
  networkDefs_[id] = def;
  if (idTable)
    def->BuildAnimSourceMapFromTable(idTable);
  else
    def->BuildAnimSourceMap();
  // Ids asked for before the definition existed were parked under its name. They move to the
  // definition, where CreateNetwork looks for them.
  auto waiting = networkNameToNetworkIds_.find(Key(name));
  if (waiting != networkNameToNetworkIds_.end()) {
    for (i32 pending : waiting->second) def->instanceIds.push_back(pending);
    networkNameToNetworkIds_.erase(waiting);
  }
  // An earlier load of this name that nothing waits on or runs on is replaced by this one.
  EraseUnusedDefinitionsNamed(name, id);
  return id;
}

// Names are not unique: an earlier definition that still has ids stays beside a later load of its
// name, and the scan returns the first match it meets. A null name matches an empty one.
KinetNetworkDefRef KinetManager::FindNetworkDefByName(const char* name) const {
  const std::string_view wanted = name ? std::string_view(name) : std::string_view();
  for (const auto& [id, def] : networkDefs_)
    if (std::string_view(def->name.data(), def->name.size()) == wanted) return def;
  return nullptr;
}

u32 KinetManager::GetNetworkDef(const char* name) const {
  KinetNetworkDefRef def = FindNetworkDefByName(name);
  return def ? def->id : 0;
}

// The name is counted whether or not its definition is loaded, so a result of 0 still leaves a
// reference to give back with DecRefNetworkName.
u32 KinetManager::GetNetworkDefAndIncRef(const char* name) {
  IncRefNetworkName(name);
  return GetNetworkDef(name);
}

KinetNetworkDef* KinetManager::FindNetworkDef(u32 defId) const {
  auto it = networkDefs_.find(defId);
  return it == networkDefs_.end() ? nullptr : it->second.get();
}

u32 KinetManager::IncRefNetworkName(const char* name) { return ++networkNameRefs_[Key(name)]; }

// The count does not go below zero: a call without a matching reference is logged and returns 0. A
// name whose count falls to 0 keeps its entry.
u32 KinetManager::DecRefNetworkName(const char* name) {
  auto it = networkNameRefs_.find(Key(name));
  if (it == networkNameRefs_.end() || it->second == 0) {
    const std::string text = "ERROR: referenceCount == 0, should not sub it! ---> " + Key(name);
    ManagedLog1(text.c_str());
    return 0;
  }
  return --it->second;
}

u32 KinetManager::NetworkNameRefs(const char* name) const {
  auto it = networkNameRefs_.find(Key(name));
  return it == networkNameRefs_.end() ? 0 : it->second;
}

void KinetManager::EraseDefinitionIfUnused(u32 defId) {
  auto it = networkDefs_.find(defId);
  if (it != networkDefs_.end() && it->second->instanceIds.empty()) networkDefs_.erase(it);
}

// --- pending instance ids ---

i32 KinetManager::GetPendingNetworkId(const char* name, u32 animSetIndex, i32 id) {
  // Id 0 asks for a fresh negative id; a caller may also pass one in, such as the positive id of
  // an unloaded instance that CreateNetwork is to load again. The id goes to the definition if
  // that is loaded and otherwise waits under the name until CreateNetworkDefFromKNB collects it.
  if (id == 0) id = -static_cast<i32>(++idCounter_);
  if (KinetNetworkDefRef def = FindNetworkDefByName(name))
    def->instanceIds.push_back(id);
  else
    networkNameToNetworkIds_[Key(name)].push_back(id);
  PendingNetwork& p = pendingNetworks_[id];
  p.name.assign(name ? name : "");
  p.animSetIndex = animSetIndex;
  return id;
}

// Reserves an id on a loaded definition without a pendingNetworks_ entry: CreateNetwork accepts
// the id, while IsNetworkReady and ReleasePendingNetworkWithoutName answer kFailed for it.
i32 KinetManager::PrepareCreateNetwork(u32 defId) {
  KinetNetworkDef* def = FindNetworkDef(defId);
  if (!def) return 0;
  const i32 id = -static_cast<i32>(++idCounter_);
  def->instanceIds.push_back(id);
  return id;
}

// kFailed for an id that is not pending, 0 while the definition is not loaded or its anim set is
// not fixed up, 1 when both are done.
u32 KinetManager::IsNetworkReady(i32 pendingId) const {
  auto it = pendingNetworks_.find(pendingId);
  if (it == pendingNetworks_.end()) return kFailed;
  KinetNetworkDefRef def = FindNetworkDefByName(it->second.name.c_str());
  return def && def->IsAnimSetFixedUp(it->second.animSetIndex) ? 1 : 0;
}

// Each list takes up to count ids and is filled with 0 first, so a 0 marks its end. Ids beyond
// count are left out, and a null list is skipped.
void KinetManager::NetworkDetails(i32* pending, i32* ready, i32* notReady, i32 count) const {
  if (count < 0) count = 0;
  for (i32 i = 0; i < count; ++i) {
    if (pending) pending[i] = 0;
    if (ready) ready[i] = 0;
    if (notReady) notReady[i] = 0;
  }
  i32 np = 0, nr = 0, nn = 0;
  for (const auto& [id, network] : networks_) {
    if (id < 0) {
      if (pending && np < count) pending[np++] = id;
    } else if (network && network->ready) {
      if (ready && nr < count) ready[nr++] = id;
    } else if (notReady && nn < count) {
      notReady[nn++] = id;
    }
  }
}

// Drops one reference on an animation set. When the last one goes, the definition forgets the
// set's animation addresses and loses its fixed-up mark before the data is freed; with the mark
// still set, FixupAnimations would return early and not bind again after a reload. A set without
// data only has its count lowered.
void KinetManager::ReleasePasReference(u32 setId, KinetNetworkDef* def, u32 animSetIndex) {
  auto it = allPasFiles_.find(setId);
  if (it == allPasFiles_.end()) return;
  PasRecord& record = it->second;
  if (--record.refCount > 0 || !record.data) return;
  if (def) {
    if (record.info)
      for (const PasAnimEntry& e : record.info->entries) def->SetAnimData(e.animationId, nullptr);
    def->SetAnimSetFixedUp(animSetIndex, false);
  }
  ReleasePasData(record);
}

// Gives back what was taken for one pending id: the name count, the set references, the id itself
// and its pending record. Without a loaded definition the dependency list is found by hashing the
// name and the id is taken off the waiting list; kFailed is returned then, although the clean-up
// has been done.
u32 KinetManager::ReleasePendingNetwork(const char* name, u32 animSetIndex, i32 id) {
  DecRefNetworkName(name);
  EraseAll(fixupQueue_, id);
  u32 result = 0;
  if (KinetNetworkDefRef def = FindNetworkDefByName(name)) {
    const u32 key = def->AnimSetKey(animSetIndex);
    auto deps = depends_.find(key);
    const bool hasDepends = deps != depends_.end();
    const bool hasId = def->HasInstanceId(id);
    if (!hasDepends || !hasId)
      KNP_DEBUG_MSG("ERROR: Invalid queryId, %s, %d", name ? name : "", static_cast<int>(animSetIndex));
    // Without a dependency record there is no reference to drop, but the id still goes.
    if (hasId) {
      if (hasDepends)
        for (const DependencyRecord& r : deps->second) ReleasePasReference(r.assetId, def.get(), animSetIndex);
      // Taking the last id away lets the definition be erased; the local def keeps the object
      // alive until the end of this block.
      def->RemoveInstanceId(id);
      EraseDefinitionIfUnused(def->id);
    }
  } else {
    result = kFailed;
    auto deps = depends_.find(GetDependsKey(Key(name), animSetIndex));
    if (deps != depends_.end())
      for (const DependencyRecord& r : deps->second) {
        auto set = allPasFiles_.find(r.assetId);
        if (set != allPasFiles_.end()) --set->second.refCount;
      }
    auto waiting = networkNameToNetworkIds_.find(Key(name));
    if (waiting != networkNameToNetworkIds_.end()) {
      EraseAll(waiting->second, id);
      if (waiting->second.empty()) {
        KNP_DEBUG_MSG("ReleasePendingNetworkDef, msNetworkNameToNetworkIds.erase(--> %s <--);", name ? name : "");
        networkNameToNetworkIds_.erase(waiting);
      }
    }
  }
  if (!pendingNetworks_.erase(id)) KNP_DEBUG_MSG("Warning: Try to release a non-exist pendingNetwork %d", id);
  return result;
}

u32 KinetManager::ReleasePendingNetworkWithoutName(i32 id) {
  auto it = pendingNetworks_.find(id);
  if (it == pendingNetworks_.end()) {
    KNP_DEBUG_MSG("Warning: Try to release a non-exist pendingNetwork %d", id);
    return kFailed;
  }
  // Copied, because ReleasePendingNetwork erases the record that holds the name.
  const std::string name(it->second.name.c_str());
  const u32 animSet = it->second.animSetIndex;
  return ReleasePendingNetwork(name.c_str(), animSet, id);
}

u32 KinetManager::ReleaseAll() {
  // The ids are gathered first, because each release erases from the map that would be walked.
  std::vector<i32> ids;
  for (const auto& [id, p] : pendingNetworks_) ids.push_back(id);
  for (i32 id : ids) ReleasePendingNetworkWithoutName(id);
  ids.clear();
  for (const auto& [id, network] : networks_) ids.push_back(id);
  for (i32 id : ids) ReleaseNetwork(id);
  return 0;
}

u32 KinetManager::EnqueuePendingNetworkToFixupAnimations(i32 id) {
  fixupQueue_.push_back(id);
  return 0;
}

size_t KinetManager::NumWaitingForName(const char* name) const {
  auto it = networkNameToNetworkIds_.find(Key(name));
  return it == networkNameToNetworkIds_.end() ? 0 : it->second.size();
}

// Turns a pending id into an instance, or loads an unloaded instance again under its positive id.
// Returns the instance id. A request that does not fit (definition not loaded, id not registered
// with it, anim set out of range, instance still loaded) returns 0 and changes nothing. kFailed
// means that creation itself failed, by which time the id has been taken off the definition, the
// fix-up queue and the pending records.
i32 KinetManager::CreateNetwork(const char* name, u32 animSetIndex, i32 id) {
  KinetNetworkDefRef def = FindNetworkDefByName(name);
  if (!def || !def->netDef || !def->HasInstanceId(id)) return 0;
  if (animSetIndex >= def->NumAnimSets()) return 0;
  KinetNetworkRef existing;
  if (id > 0) {
    auto it = networks_.find(id);
    if (it == networks_.end() || it->second->ready) {
      KNP_DEBUG_MSG("CreateNetwork: %d is no unloaded instance", id);
      return 0;
    }
    existing = it->second;
  }
  EraseAll(fixupQueue_, id);
  pendingNetworks_.erase(id);
  def->RemoveInstanceId(id);

  KNP::ChunkAllocator* persistent = MakeNetworkAllocator();
  if (!persistent) return static_cast<i32>(kFailed);
  KR::DispatcherBasic* dispatcher = KR::DispatcherBasic::create();
  i32 slot = CurrentWorkerSlot();
  // The temp heap belongs to the calling worker's slot, so the reset below leaves the heaps of
  // other slots alone. A thread without a slot in range uses the main thread's.
  if (slot < 0 || static_cast<u32>(slot) >= kNumFastHeaps) slot = kMainThreadSlot;
  KNP::FastHeapAllocator* temp = FastHeap(static_cast<u32>(slot));
  KR::Network* net = nullptr;
  if (dispatcher && temp) {
    temp->reset();
    // Every network gets the character of the manager, which has no world: its rays all miss.
    KR::CharacterControllerInterface* character = &KR::NullCharacterController::instance();
    net = KR::Network::create(def->netDef, dispatcher, temp, persistent, character);
  }
  if (!net) {
    if (dispatcher) dispatcher->destroy();
    FreeNetworkAllocator(persistent);
    return static_cast<i32>(kFailed);
  }
  // Set before the first Update below, so that the start state is evaluated in the requested anim
  // set.
  net->setActiveAnimSetIndex(static_cast<KR::AnimSetIndex>(animSetIndex));
  const KR::NodeID root = net->getRootNodeID();
  net->addPostUpdateAccessAttrib(root, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  net->addPostUpdateAccessAttrib(root, KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1);

  // Pending id -6 becomes instance 6; a reload keeps its number.
  const i32 instanceId = id < 0 ? -id : id;
  KinetNetworkRef network = existing;
  // Rebind keeps the same KinetNetwork object, so references held to the unloaded instance see the
  // new network.
  if (network) {
    network->animSetIndex = animSetIndex;
    network->Rebind(net, def, persistent);
  } else {
    network = std::allocate_shared<KinetNetwork>(TrackedAllocator<KinetNetwork>("EASTL shared_ptr"),
                                                 static_cast<u32>(instanceId), animSetIndex, net, def, persistent);
  }
  // The first update places the instance in its start state.
  network->Update(0.0f, 0xFFFFFFFFu, nullptr);
  temp->reset();
  networks_[instanceId] = network;
  def->instanceIds.push_back(instanceId);
  return instanceId;
}

// Gives back one reference per dependency record of the instance's anim set, the counterpart of
// what IncRefDepends takes.
void KinetManager::DecRefDepends(i32 instanceId) {
  KinetNetwork* network = GetNetwork(instanceId);
  if (!network || !network->def) return;
  KinetNetworkDef* def = network->def.get();
  auto deps = depends_.find(def->AnimSetKey(network->animSetIndex));
  if (deps == depends_.end()) return;
  for (const DependencyRecord& r : deps->second) ReleasePasReference(r.assetId, def, network->animSetIndex);
}

// Common to ReleaseNetwork and UnloadNetwork, which both sync with the workers first, so that none
// is still updating the instance. The dependency key and the name are read through network.def, so
// they are dealt with before network.Release gives that reference back.
void KinetManager::ReleaseInstance(KinetNetwork& network) {
  DequeueNetworkUpdate(&network);
  UnbindSkeletonsFromNetwork(&network);
  DecRefDepends(static_cast<i32>(network.id));
  if (network.def) DecRefNetworkName(network.def->name.c_str());
  // Gives the definition reference back and erases the definition when nothing uses it.
  network.Release();
}

u32 KinetManager::ReleaseNetwork(i32 id) {
  auto it = networks_.find(id);
  if (it == networks_.end()) {
    ManagedLog0(("Try releasing a invalid network! ---> " + std::to_string(id)).c_str());
    return 0;
  }
  UpdateScheduler::SyncWithWorkers();
  // This reference keeps the object alive past the erase. An instance that is not ready has
  // already been through ReleaseInstance, so only its entry goes.
  KinetNetworkRef network = it->second;
  if (network->ready) ReleaseInstance(*network);
  networks_.erase(id);
  return 0;
}

// Gives up what the instance holds but leaves its entry in networks_, so that CreateNetwork can
// load it again under the same id. kFailed when it is already unloaded, 0 for an unknown id.
u32 KinetManager::UnloadNetwork(i32 id) {
  auto it = networks_.find(id);
  if (it == networks_.end()) return 0;
  if (!it->second->ready) return kFailed;
  UpdateScheduler::SyncWithWorkers();
  ReleaseInstance(*it->second);
  return 0;
}

// --- animation sets ---

const KinetManager::PasRecord* KinetManager::FindPas(u32 id) const {
  auto it = allPasFiles_.find(id);
  return it == allPasFiles_.end() ? nullptr : &it->second;
}

bool KinetManager::IsPasLoaded(u32 id) const {
  const PasRecord* r = FindPas(id);
  return r && r->data;
}

// Takes data only for a set that is referenced and not loaded yet. Other calls are ignored but
// return 0 as well, so IsPasLoaded is the way to learn whether the copy was made. The caller keeps
// its own buffer.
u32 KinetManager::LoadPAS(u32 id, const void* bytes, u32 size) {
  auto it = allPasFiles_.find(id);
  if (it == allPasFiles_.end() || it->second.refCount < 1 || it->second.data || !bytes) return 0;
  PasRecord& record = it->second;
  // A size below 64 bytes or above 1 MB, an exhausted row and a pool that is off all give null
  // here, and the general heap serves instead.
  void* copy = pool_.Allocate(size);
  record.fromPool = copy ? 1 : 0;
  if (!copy) copy = KNP::Memory::allocCounted(size ? size : 1, 16);
  if (!copy) return 0;
  std::memcpy(copy, bytes, size);
  auto* info = new PasInfo;
  ParsePas(copy, size, *info);
  // Formats locate 16-byte aligned blocks; words that are not get an aligned copy of their own.
  for (PasAnimEntry& e : info->entries) {
    // An address ending in hex 8 leaves 8 under the mask and gets a copy; one ending in 0 is used
    // as it is.
    if (!e.byteCount || (reinterpret_cast<uintptr_t>(e.words) & 15) == 0) continue;
    void* aligned = KNP::Memory::allocCounted(e.byteCount, 16);
    if (!aligned) continue;
    std::memcpy(aligned, e.words, e.byteCount);
    record.alignedCopies.push_back(aligned);
    e.words = static_cast<const u8*>(aligned);
  }
  record.size = size;
  record.data = copy;
  record.info = info;
  return 0;
}

// Empties the record but keeps its reference count, so a set that is still referenced can be
// loaded again. pool_.Free answers false for an address outside its rows, which sends the data to
// the general heap.
void KinetManager::ReleasePasData(PasRecord& record) {
  record.size = 0;
  if (record.data && !pool_.Free(record.data)) KNP::Memory::freeCounted(record.data);
  // located_ goes by address: an entry left behind would make a later block at the same address
  // count as located before it was.
  if (record.info)
    for (const PasAnimEntry& e : record.info->entries) located_.erase(e.words);
  for (void* p : record.alignedCopies) KNP::Memory::freeCounted(p);
  record.alignedCopies.clear();
  record.data = nullptr;
  record.fromPool = 0;
  delete record.info;
  record.info = nullptr;
}

// --- binding animations ---

u32 KinetManager::BindAnimSource(KinetNetworkDef& def, u32 animSetIndex, u32 nodeId, void* animation,
                                 u32 byteCount) {
  // The result is 1 only when this call located the block. It is 0 both for a block located
  // earlier and for one that could not be bound, since FixupAnimations adds the results up against
  // its limit.
  if (!def.netDef || nodeId >= def.netDef->getNumNodeDefs()) return 0;
  KR::AttribData* attr = def.netDef->getAttribData(static_cast<KR::NodeID>(nodeId), KR::ATTRIB_SEMANTIC_SOURCE_ANIM,
                                                   static_cast<u16>(animSetIndex));
  if (!attr || attr->m_type != KR::ATTRIB_TYPE_SOURCE_ANIM) return 0;
  auto* source = static_cast<KR::AttribDataSourceAnim*>(attr);
  // Without a block, the one recorded for this animation id by a fix-up is used. Its size is not
  // recorded, so the minimum is passed on, which is enough to read the two header bytes; a block
  // that is already located needs no more.
  if (!animation) {
    auto known = def.animData.find(source->m_animID);
    if (known != def.animData.end()) animation = known->second;
    byteCount = animation ? kAnimMinBytes : 0;
  }
  u32 located = 0;
  bool bound = false;
  if (animation && byteCount >= kAnimMinBytes) {
    u8* block = static_cast<u8*>(animation);
    const u8 format = block[kAnimFormatByte];
    const KR::AnimationFormatEntry* entry = KR::Manager::getInstance().findAnimationFormat(format);
    // Several nodes can share a block: the first call locates it, and the others find it here and
    // only bind.
    if (located_.count(block)) {
      bound = true;
    } else if (entry && entry->locate && KR::checkAnimationBlock(format, block, byteCount)) {
      // A located flag that arrived set in the data is not trusted: only blocks this manager
      // located count as located.
      block[kAnimLocatedByte] = 1;
      if (entry->locate(block)) {
        bound = true;
        located = 1;
        located_.emplace(block, 1);
      } else {
        block[kAnimLocatedByte] = 0;
      }
    }
  }
  if (bound) {
    KR::AttribDataSourceAnim::setAnimation(attr, animation);
    KR::AttribDataSourceAnim::rebindFromRegistry(attr);
    return located;
  }
  u32 assetId = 0;
  // Only a located fallback is bound: an unlocated block would be sampled as if it were.
  void* fallback = def.FindAnimSetSource(animSetIndex, &assetId);
  if (fallback && located_.count(fallback)) {
    KR::AttribDataSourceAnim::setAnimation(attr, fallback);
    KR::AttribDataSourceAnim::rebindFromRegistry(attr);
  } else {
    KNP_DEBUG_MSG("Error: Can't find animSource: %08x in %s, animSetId = %d, nodeId = %d. Maybe cause crash later",
                  source->m_animID, def.name.c_str(), static_cast<int>(animSetIndex), static_cast<int>(nodeId));
  }
  return 0;
}

// Binds the animations of the sets this anim set depends on, locating at most limit blocks;
// kFailed as limit means no limit. A call stopped by the limit returns before the fixed-up mark is
// set, and the next one walks the list from the start, where located blocks cost nothing. With 25
// new blocks, each used by a node, and a limit of 10, the calls return 10, 10 and 5, and the last
// sets the mark.
u32 KinetManager::FixupAnimations(u32 defId, u32 animSetIndex, u32 limit) {
  KinetNetworkDef* def = FindNetworkDef(defId);
  if (!def) return kFailed;
  if (animSetIndex >= def->NumAnimSets()) {
    KNP_DEBUG_MSG("animSetId %d is exceed the netdef->numAnimSets %d", static_cast<int>(animSetIndex),
                  static_cast<int>(def->NumAnimSets()));
    return kFailed;
  }
  if (def->IsAnimSetFixedUp(animSetIndex)) return 0;
  const u32 key = def->AnimSetKey(animSetIndex);
  u32 count = 0;
  if (const DependencyList* deps = Depends(key)) {
    for (const DependencyRecord& r : *deps) {
      // A dependency without a record or data ends the call. Animations of the sets before it stay
      // bound, and a later call goes over them again.
      auto it = allPasFiles_.find(r.assetId);
      if (it == allPasFiles_.end()) {
        KNP_DEBUG_MSG("Error! Can't find %08x in msAllPasFiles", r.assetId);
        return kFailed;
      }
      if (!it->second.data || !it->second.info) {
        KNP_DEBUG_MSG("Error! %08x in not loaded yet, or has been destroyed", r.assetId);
        return kFailed;
      }
      for (const PasAnimEntry& e : it->second.info->entries) {
        void* anim = const_cast<u8*>(e.words);
        // Recorded even when the source map has no user for the animation, because BindAnimSource
        // looks here when it is given no block.
        def->SetAnimData(e.animationId, anim);
        auto users = def->animSourceMap.find(e.animationId);
        if (users == def->animSourceMap.end()) continue;
        for (void* p : users->second) {
          // Built from the definition: {node, anim set} records. Built from the bundle's table:
          // node paths, which take the animation in the anim set being fixed up.
          u32 nodeId = KR::INVALID_NODE_ID;
          if (def->sourcesFromTable) {
            nodeId = def->netDef->getNodeIDFromNodeName(static_cast<const char*>(p)) & 0xFFFF;
          } else {
            // The map covers all anim sets of the definition; a record for another one leaves
            // nodeId invalid and is passed over.
            const auto* user = static_cast<const KinetNetworkDef::NodeAnimSet*>(p);
            if (user->animSet == animSetIndex) nodeId = user->nodeId;
          }
          if (nodeId == KR::INVALID_NODE_ID) continue;
          KNP_DEBUG_MSG("%d: networkName = %s, animSetId = %d, nodeId = %d, animAssetId = %08x",
                        static_cast<int>(count), def->name.c_str(), static_cast<int>(animSetIndex),
                        static_cast<int>(nodeId), e.animationId);
          count += BindAnimSource(*def, animSetIndex, nodeId, anim, e.byteCount);
        }
        if (limit != kFailed && count >= limit) return count;
      }
    }
  }
  // Packages come after the sets, so on a node that both serve, a package that binds replaces the
  // set's animation. One that is not loaded yet is skipped here and bound by FixupPap when it
  // arrives.
  if (const TrackedVector<u32>* packages = PapTableFor(key))
    for (u32 packageId : *packages) BindPackageToNodes(*def, animSetIndex, packageId);
  def->SetAnimSetFixedUp(animSetIndex, true);
  return count;
}

// Works from the back of the queue, so the id enqueued last goes first, and spends one budget over
// all of them. An id leaves the queue when its anim set is done or when its pending record or
// definition is missing. It stays when the budget runs out or the fix-up fails, and is tried again
// on the next call.
u32 KinetManager::FixupAnimationsPerFrame() {
  u32 total = 0;
  while (!fixupQueue_.empty()) {
    const i32 id = fixupQueue_.back();
    auto pending = pendingNetworks_.find(id);
    if (pending == pendingNetworks_.end()) {
      KNP_DEBUG_MSG("%d is not exist in msPendingNetworks", id);
      fixupQueue_.pop_back();
      continue;
    }
    KinetNetworkDefRef def = FindNetworkDefByName(pending->second.name.c_str());
    if (!def) {
      KNP_DEBUG_MSG("%s is not created yet or was release, pendingNetworkId = %d", pending->second.name.c_str(), id);
      fixupQueue_.pop_back();
      continue;
    }
    // total cannot exceed the maximum here, so the subtraction does not wrap. With a maximum of 20
    // and 12 already located, the next anim set may locate 8.
    const u32 located = FixupAnimations(def->id, pending->second.animSetIndex, maxAssetsLocatePerFrame_ - total);
    if (located == kFailed) return kFailed;
    total += located;
    if (total >= maxAssetsLocatePerFrame_) return total;
    fixupQueue_.pop_back();
  }
  return total;
}

// --- packages ---

const KinetManager::PapRecord* KinetManager::FindPap(u32 id) const {
  auto it = papRecords_.find(id);
  return it == papRecords_.end() ? nullptr : &it->second;
}

const TrackedVector<u32>* KinetManager::PapTableFor(u32 key) const {
  auto it = papTable_.find(key);
  return it == papTable_.end() ? nullptr : &it->second;
}

// Follows papUsers_ from the package to the definition's name, the anim set and the nodes, and
// stops quietly where a step has no entry or the package has no data. The package's bytes are
// taken as one animation block, which every listed node shares.
void KinetManager::BindPackageToNodes(KinetNetworkDef& def, u32 animSet, u32 packageId) {
  auto record = papRecords_.find(packageId);
  if (record == papRecords_.end() || !record->second.data) return;
  auto users = papUsers_.find(packageId);
  if (users == papUsers_.end()) return;
  auto byName = users->second.find(std::string(def.name.c_str()));
  if (byName == users->second.end()) return;
  auto nodes = byName->second.find(animSet);
  if (nodes == byName->second.end()) return;
  for (u32 node : nodes->second)
    BindAnimSource(def, animSet, node, const_cast<void*>(record->second.data), record->second.size);
}

// Keeps the caller's pointer without copying, and BindAnimSource locates the block in place. The
// bytes must therefore be writable and stay where they are until UpdatePAPState has returned the
// id. A package that is unreferenced or already loaded is ignored.
u32 KinetManager::LoadPAP(u32 id, const void* bytes, u32 size) {
  auto it = papRecords_.find(id);
  if (it == papRecords_.end() || it->second.refCount < 1 || it->second.data || !bytes) return 0;
  it->second.data = bytes;
  it->second.size = size;
  papFixupQueue_.push_back(id);
  return 0;
}

u32 KinetManager::MarkUnloadPAP(u32 id) {
  // A package nobody referenced gets a record too, so that UpdatePAPState reports it once.
  --papRecords_[id].refCount;
  return 0;
}

// Binds the packages loaded since the last call. The queue is emptied even where a definition is
// not loaded yet: FixupAnimations binds such a package when it runs for that definition's anim
// set.
u32 KinetManager::FixupPap() {
  for (u32 packageId : papFixupQueue_) {
    auto users = papUsers_.find(packageId);
    if (users == papUsers_.end()) continue;
    for (const auto& [name, sets] : users->second) {
      KinetNetworkDefRef def = FindNetworkDefByName(name.c_str());
      if (!def) continue;
      for (const auto& [animSet, nodes] : sets) BindPackageToNodes(*def, animSet, packageId);
    }
  }
  papFixupQueue_.clear();
  return 0;
}

// Retires packages without references, at most max per call, and writes their ids to out; the rest
// wait for the next call. The nodes listed for a package are unbound before its record goes.
u32 KinetManager::UpdatePAPState(u32* out, i32 max) {
  i32 n = 0;
  for (auto it = papRecords_.begin(); it != papRecords_.end() && n < max;) {
    if (it->second.refCount > 0) {
      ++it;
      continue;
    }
    if (it->second.data) {
      auto users = papUsers_.find(it->first);
      if (users != papUsers_.end())
        for (const auto& [name, sets] : users->second) {
          KinetNetworkDefRef def = FindNetworkDefByName(name.c_str());
          if (!def || !def->netDef) continue;
          for (const auto& [animSet, nodes] : sets)
            for (u32 node : nodes) {
              if (node >= def->netDef->getNumNodeDefs()) continue;
              KR::AttribData* a = def->netDef->getAttribData(static_cast<KR::NodeID>(node),
                                                             KR::ATTRIB_SEMANTIC_SOURCE_ANIM, static_cast<u16>(animSet));
              // Only a node still on this package's bytes is cleared; one that has been given
              // another animation since keeps it.
              if (a && a->m_type == KR::ATTRIB_TYPE_SOURCE_ANIM &&
                  static_cast<KR::AttribDataSourceAnim*>(a)->m_anim == it->second.data)
                KR::AttribDataSourceAnim::setAnimation(a, nullptr);
            }
        }
    }
    // The entry goes with the package, so that other data later placed at this address is checked
    // and located afresh.
    located_.erase(it->second.data);
    if (out) out[n] = it->first;
    ++n;
    EraseAll(papFixupQueue_, it->first);
    it = papRecords_.erase(it);
  }
  return static_cast<u32>(n);
}

// Rebuilds two views of one table. papTable_ gives the packages of a definition's anim set by the
// hash of the name and the anim set, for FixupAnimations; papUsers_ leads from a package to the
// nodes that take it, for binding and unbinding. Both are cleared first, so nothing of the
// previous table remains.
u32 KinetManager::ReloadPapTable(const u32* words, u32 size) {
  papTable_.clear();
  papUsers_.clear();
  char key[600];
  ReadPapTable(words, size, [&](const PapTableEntry& entry) {
    std::snprintf(key, sizeof(key), "%s,%d", entry.name.c_str(), static_cast<int>(entry.animSet));
    TrackedVector<u32>& list = papTable_[Fnv1Hash32(key)];
    for (const PapTableEntry::Package& pkg : entry.packages) {
      // A package listed more than once under a key is kept once, while the node ids of every
      // listing are appended.
      if (std::find(list.begin(), list.end(), pkg.packageId) == list.end()) list.push_back(pkg.packageId);
      TrackedVector<u32>& nodes = papUsers_[pkg.packageId][entry.name][entry.animSet];
      nodes.insert(nodes.end(), pkg.nodeIds.begin(), pkg.nodeIds.end());
    }
  });
  return 0;
}

// --- levels of detail ---

u32 KinetManager::GetAssetsToLoad(u32* out, i32 max) {
  // Collects the animations that networks asked for and did not find. An id is written to out once
  // and then waits in animLoDWaiting_, where further requests only add their users, until
  // FixupAnimationOnDemand settles it. When kFailed is returned, the ids already in out are
  // recorded as waiting and are not reported again meanwhile, so they still have to be loaded.
  u32 written = 0;
  bool over = false;
  for (auto& [id, network] : networks_) {
    if (!network->ready || !network->network || !network->def) continue;
    KR::Network* net = network->network;
    for (u32 i = 0; i < net->getNumMissingAnimations(); ++i) {
      auto* attr = static_cast<KR::AttribData*>(net->getMissingAnimation(i));
      if (!attr || attr->m_type != KR::ATTRIB_TYPE_SOURCE_ANIM) continue;
      const u32 animId = static_cast<KR::AttribDataSourceAnim*>(attr)->m_animID;
      auto waiting = animLoDWaiting_.find(animId);
      if (waiting == animLoDWaiting_.end()) {
        // An id past the caller's room is not recorded: the next update reports it again.
        if (!out || max < 0 || written >= static_cast<u32>(max)) {
          over = true;
          continue;
        }
        out[written++] = animId;
        waiting = animLoDWaiting_.try_emplace(animId, TrackedAllocator<LoDUser>("EASTL vector")).first;
      }
      // The definition's id is kept beside the attribute, so that later steps can ask
      // FindNetworkDef whether the definition is still loaded before they touch the attribute.
      const LoDUser user{network->def->id, attr};
      if (std::find(waiting->second.begin(), waiting->second.end(), user) == waiting->second.end())
        waiting->second.push_back(user);
    }
    net->clearMissingAnimations();
  }
  return over ? kFailed : written;
}

// For an id that is already held, bytes and size are ignored and only its time is renewed. New
// data is copied here and bound by FixupAnimationOnDemand to the users waiting for it.
u32 KinetManager::LoadAnimLoD(u32 id, const void* bytes, u32 size) {
  if (!animLoDData_.count(id)) {
    if (!bytes) {
      KNP_DEBUG_MSG("ERROR! Load a NULL asset! This will lead crash. assetId = %08x", id);
      return kFailed;
    }
    void* copy = KNP::Memory::allocCounted(size ? size : 1, 16);
    if (!copy) return kFailed;
    std::memcpy(copy, bytes, size);
    animLoDData_[id] = copy;
    animLoDSize_[id] = size;
  }
  animLoDTtl_[id] = kAnimLoDSeconds;
  return 0;
}

// First binds data that has arrived to the users waiting for it, then renews the time of each
// level of detail a network reports as used, so that those in use do not run out in UpdateAnimLoD.
void KinetManager::FixupAnimationOnDemand() {
  for (auto it = animLoDWaiting_.begin(); it != animLoDWaiting_.end();) {
    auto data = animLoDData_.find(it->first);
    if (data == animLoDData_.end()) {
      ++it;
      continue;
    }
    u8* block = static_cast<u8*>(data->second);
    const u32 size = animLoDSize_[it->first];
    bool located = located_.count(block) != 0;
    if (!located && size >= kAnimMinBytes) {
      const u8 format = block[kAnimFormatByte];
      const KR::AnimationFormatEntry* entry = KR::Manager::getInstance().findAnimationFormat(format);
      if (entry && entry->locate && KR::checkAnimationBlock(format, block, size)) {
        block[kAnimLocatedByte] = 1;
        located = entry->locate(block);
        if (located)
          located_.emplace(block, 1);
        else
          block[kAnimLocatedByte] = 0;
      }
    }
    // A level of detail that fails its check or locate is bound to nothing.
    if (located) {
      for (const LoDUser& user : it->second) {
        if (!FindNetworkDef(user.defId)) continue;
        KR::AttribDataSourceAnim::setAnimation(user.attr, block);
        KR::AttribDataSourceAnim::rebindFromRegistry(user.attr);
        // Remembered so that ReleaseAnimLoD can clear these attributes before it frees the block.
        animLoDBound_.try_emplace(it->first, TrackedAllocator<LoDUser>("EASTL vector")).first->second.push_back(user);
      }
    }
    // The wait ends after a failure too. If a network reports the animation missing again,
    // GetAssetsToLoad asks for it anew.
    it = animLoDWaiting_.erase(it);
  }
  for (auto& [id, network] : networks_) {
    if (!network->ready || !network->network) continue;
    KR::Network* net = network->network;
    for (u32 i = 0; i < net->getNumUsedAnimationIDs(); ++i) {
      auto ttl = animLoDTtl_.find(net->getUsedAnimationID(i));
      if (ttl != animLoDTtl_.end()) ttl->second = kAnimLoDSeconds;
    }
    net->clearUsedAnimationIDs();
  }
}

// Frees nothing itself. The next UpdateAnimLoD with dt above 0 takes these times below zero and
// releases the data, unless a FixupAnimationOnDemand in between renews the ones in use.
u32 KinetManager::ReleaseAllAnimLoD() {
  for (auto& [id, ttl] : animLoDTtl_) ttl = 0.0f;
  return 0;
}

void KinetManager::ReleaseAnimLoD(u32 id) {
  // Definitions still loaded stop pointing at the data before it goes.
  auto bound = animLoDBound_.find(id);
  if (bound != animLoDBound_.end()) {
    for (const LoDUser& user : bound->second)
      if (FindNetworkDef(user.defId)) KR::AttribDataSourceAnim::setAnimation(user.attr, nullptr);
    animLoDBound_.erase(bound);
  }
  // The entry in animLoDTtl_ is left alone, because UpdateAnimLoD is walking that map when it
  // calls here and erases the entry itself.
  animLoDSize_.erase(id);
  auto it = animLoDData_.find(id);
  if (it == animLoDData_.end()) return;
  located_.erase(it->second);
  KNP::Memory::freeCounted(it->second);
  animLoDData_.erase(it);
}

// -1 means that the id has no entry. It does not collide with a time left by UpdateAnimLoD, which
// erases entries that fall below zero.
f32 KinetManager::AnimLoDTtl(u32 id) const {
  auto it = animLoDTtl_.find(id);
  return it == animLoDTtl_.end() ? -1.0f : it->second;
}

u32 KinetManager::UpdateAnimLoD(f32 dt) {
  for (auto it = animLoDTtl_.begin(); it != animLoDTtl_.end();) {
    it->second -= dt;
    // Exactly 0 still counts as alive. With 0.01 left and a dt of 0.016 the time falls to -0.006
    // and the data goes.
    if (!(it->second < 0.0f)) {
      ++it;
      continue;
    }
    ReleaseAnimLoD(it->first);
    it = animLoDTtl_.erase(it);
  }
  return 0;
}

// --- dependency configuration ---

u32 KinetManager::GetDependsKey(std::string_view name, u32 animSetIndex) {
  // The precision in the format bounds the read, as the view need not end in a zero byte. The name
  // "hero" with anim set 1 hashes the text "hero,1", the same form that ReloadPapTable uses.
  char key[600];
  std::snprintf(key, sizeof(key), "%.*s,%d", static_cast<int>(name.size()), name.data(),
                static_cast<int>(animSetIndex));
  return Fnv1Hash32(key);
}

const DependencyList* KinetManager::Depends(u32 key) const {
  auto it = depends_.find(key);
  return it == depends_.end() ? nullptr : &it->second;
}

const DependencyList* KinetManager::PapDepends(u32 key) const {
  auto it = papDepends_.find(key);
  return it == papDepends_.end() ? nullptr : &it->second;
}

u32 KinetManager::ReloadConfig(const u32* words, u32 size) {
  ReadDependencyTable(words, size, depends_);
  return 0;
}

u32 KinetManager::ReloadPapDepends(const u32* words, u32 size) {
  ReadDependencyTable(words, size, papDepends_);
  return 0;
}

// Takes a reference on every set in the list, even when out is null or full, and writes the ids of
// those without data to out. Returns the number written. A set whose data has not arrived yet is
// reported again to each caller.
u32 KinetManager::IncRefDepends(u32 defId, u32 animSetIndex, i32* out, i32 max) {
  KinetNetworkDef* def = FindNetworkDef(defId);
  if (!def || animSetIndex >= def->NumAnimSets()) return kFailed;
  for (i32 i = 0; out && i < max; ++i) out[i] = 0;
  DependencyList& list = depends_[def->AnimSetKey(animSetIndex)];
  // An anim set without configured dependencies depends on one set, whose id is the hash of the
  // definition's name. The record is stored, so that DecRefDepends later finds the same one.
  if (list.empty()) list.push_back({Fnv1Hash32(def->name.c_str()), 0, 0});
  i32 n = 0;
  for (const DependencyRecord& r : list) {
    PasRecord& set = allPasFiles_[r.assetId];
    ++set.refCount;
    if (r.assetId != 0 && !set.data && out && n < max) out[n++] = static_cast<i32>(r.assetId);
  }
  return static_cast<u32>(n);
}

// Replaces the list without touching any reference count. A release walks the list stored at that
// moment, so the list must not change while references taken through the old one are held. An
// empty list makes IncRefDepends fall back to the definition's name.
u32 KinetManager::UpdateDepends(u32 defId, u32 animSetIndex, const u32* ids, i32 count) {
  KinetNetworkDef* def = FindNetworkDef(defId);
  if (!def || animSetIndex >= def->NumAnimSets()) return kFailed;
  DependencyList list;
  for (i32 i = 0; ids && i < count; ++i) list.push_back({ids[i], 0, 0});
  depends_[def->AnimSetKey(animSetIndex)] = std::move(list);
  return 0;
}

// Works from the name alone, so the definition need not be loaded. newIds takes only sets whose
// first reference this call made, so that one of several callers is told to load a set, unlike in
// IncRefDepends. counts receives how many ids went into newIds and allIds.
void KinetManager::GetDependsAndIncRefForLoadingAsync(const char* name, u32 animSetIndex, i32 max, u32* newIds,
                                                      u32* allIds, u32* nameRefs, u32* counts) {
  for (i32 i = 0; i < max; ++i) {
    if (newIds) newIds[i] = 0;
    if (allIds) allIds[i] = 0;
  }
  const u32 refs = IncRefNetworkName(name);
  if (nameRefs) *nameRefs = refs;
  u32 numNew = 0, numAll = 0;
  auto deps = depends_.find(GetDependsKey(Key(name), animSetIndex));
  if (deps != depends_.end()) {
    for (const DependencyRecord& r : deps->second) {
      PasRecord& set = allPasFiles_[r.assetId];
      ++set.refCount;
      // References are taken for every record; at most max ids go to each list.
      if (set.refCount == 1 && r.assetId != 0 && newIds && static_cast<i32>(numNew) < max) newIds[numNew++] = r.assetId;
      if (allIds && static_cast<i32>(numAll) < max) allIds[numAll++] = r.assetId;
    }
  }
  if (counts) {
    counts[0] = numNew;
    counts[1] = numAll;
  }
}

// Returns the key that PapDepends accepts, or 0 for an unknown query, in which case no reference
// is taken. out receives only packages whose count rises from 0 to 1, while every package in the
// list gains a reference that MarkUnloadPAP takes back.
u32 KinetManager::GetPapAssetIdAndIncRef(const char* name, i32 a, i32 b, i32 c, i32* out, i32 max) {
  char text[600];
  std::snprintf(text, sizeof(text), "%s,%d,%d,%d", name ? name : "", a, b, c);
  const u32 key = Fnv1Hash32(text);
  auto deps = papDepends_.find(key);
  if (deps == papDepends_.end()) {
    KNP_DEBUG_MSG("Warning: Invalid pap queryId: %s", text);
    return 0;
  }
  i32 n = 0;
  for (const DependencyRecord& r : deps->second) {
    PapRecord& pkg = papRecords_[r.assetId];
    if (++pkg.refCount == 1 && out && n < max) out[n++] = static_cast<i32>(r.assetId);
  }
  return key;
}

}  // namespace corvane
