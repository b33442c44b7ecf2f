#pragma once
// The animation manager: the one object through which the managed side reaches the animation
// runtime. It owns the loaded network definitions (by id), the pending instance ids, the
// animation sets, packages and levels of detail handed over in memory, and the dependency
// tables. A process-wide singleton beside four fast heaps that network instances use as their
// temporary memory. Every operation runs on the main thread.
#include <memory>
#include <string>
#include <string_view>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"
#include "export/src/asset_tables.h"
#include "export/src/fixed_pool.h"
#include "export/src/network.h"

namespace KNP {
class FastHeapAllocator;
}
namespace KR {
struct AttribData;
class TransformBuffer;
}

namespace corvane {

class KinetManager {
 public:
  static constexpr u32 kNumFastHeaps = 4;
  static constexpr u32 kFastHeapBytes = 1u << 20;
  static constexpr u32 kFastHeapBlockBytes = kFastHeapBytes + 64;
  static constexpr u32 kWorldTransformChannels = 200;
  static constexpr u32 kDefaultAssetsLocatePerFrame = 256;
  static constexpr f32 kAnimLoDSeconds = 120.0f;
  static constexpr u32 kFailed = 0xFFFFFFFFu;

  struct PasRecord {
    i32 refCount = 0;
    u32 size = 0;
    u32 fromPool = 0;
    PasInfo* info = nullptr;
    void* data = nullptr;
    // Copies of animations whose words in the set are not 16-byte aligned, freed with the data.
    TrackedVector<void*> alignedCopies;
  };
  struct PapRecord {
    i32 refCount = 0;
    const void* data = nullptr;  // the caller's memory, not copied
    u32 size = 0;
  };
  struct PendingNetwork {
    LibString name;
    u32 animSetIndex = 0;
  };
  // A source-animation attribute of a definition that takes a level of detail.
  struct LoDUser {
    u32 defId = 0;
    KR::AttribData* attr = nullptr;
    bool operator==(const LoDUser& o) const { return defId == o.defId && attr == o.attr; }
  };
  // Per definition name, per anim set: the node ids that take a package.
  using PapNodeUsers = TrackedMap<std::string, TrackedMap<u32, TrackedVector<u32>>>;

  // The manager, or null before start-up created it.
  static KinetManager* Instance();
  // Makes the fast heaps and the manager when the manager does not exist.
  static KinetManager* Create();
  // Gives the manager and its fast heaps back.
  static void Destroy();
  // The fast heap of a scheduler slot (0 to 3), null when absent.
  static KNP::FastHeapAllocator* FastHeap(u32 slot);

  KinetManager();
  ~KinetManager();
  KinetManager(const KinetManager&) = delete;
  KinetManager& operator=(const KinetManager&) = delete;

  // Network instance by network id; null when absent.
  KinetNetwork* GetNetwork(i32 networkId);
  size_t NumNetworks() const { return networks_.size(); }

  // --- network instances ---
  // The instance id; 0 when the id does not wait on the named definition (or a positive id has
  // no unloaded wrapper); 0xFFFFFFFF when the runtime network cannot be made.
  i32 CreateNetwork(const char* name, u32 animSetIndex, i32 id);
  // Detaches the instance from its skeletons, drops its references and forgets it; 0.
  u32 ReleaseNetwork(i32 id);
  // Drops one reference of every animation set the instance's anim set depends on.
  void DecRefDepends(i32 instanceId);
  // Erases the definition from the table when no instance or pending id uses it.
  void EraseDefinitionIfUnused(u32 defId);

  // --- steering and reading instances (a missing or not-ready instance: the failure value) ---
  // Node id of the control parameter "ControlParameters|name", cached per definition.
  u32 GetControlParamId(i32 id, const char* name);
  // Each setter writes only an attribute of its own family in output control-parameter slot 0
  // of node cp; cp -1, a node out of range or another family changes nothing.
  void SetBoolControlParam(i32 id, i32 cp, bool value);
  void SetFloatControlParam(i32 id, i32 cp, f32 value);
  void SetIntControlParam(i32 id, i32 cp, i32 value);
  void SetVector3ControlParam(i32 id, i32 cp, f32 x, f32 y, f32 z);
  void SetQuatControlParam(i32 id, i32 cp, f32 x, f32 y, f32 z, f32 w);
  // The broadcast's answer (nodes that handled the request); 0xFFFFFFFF without an instance.
  u32 SendRequest(i32 id, u32 requestId);
  u32 CancelRequest(i32 id, u32 requestId);
  u32 GetRequestId(i32 id, const char* name);
  // Acts only on a state machine node and a node of the definition.
  void ForceSetState(i32 id, u32 stateMachineNode, u32 stateNode);
  u32 SetQueryEvent(i32 id, f32 weightThreshold, u32 idFilter);
  i32 GetQueuedEvents(i32 id, i32 maxCount, void* out);
  u32 GetNodeIdByPath(i32 id, const char* path);
  // The node's name; the empty text without an instance or node.
  const char* GetPathByNodeId(i32 id, u32 node);
  // The active nodes' names, each followed by "\r\n"; kept by the instance until the next call.
  const char* GetActiveNodePath(i32 id);
  bool IsNodeActive(i32 id, u32 node);
  const char* GetBoneNames(i32 id);
  u32 GetBoneSize(i32 id);
  // World-space rig transforms, 32 bytes a bone; bytes must be the rig's bone count times 32.
  u32 GetWorldTransforms(i32 id, f32* out, u32 bytes);
  // Local transforms of used channels 1 .. count - 1 in the engine's handedness.
  u32 QueryRigTransformBuffer(i32 id, f32* out, i32 count);

  // --- frame hooks and settings ---
  void BeforeUpdate(f32 dt);
  void AfterUpdate(f32 dt);
  u32 SetMaxnumAssetsLocatePerFrame(u32 n);
  u32 MaxAssetsLocatePerFrame() const { return maxAssetsLocatePerFrame_; }
  void SetFlags(u8 flags) { flags_ = flags; }
  u8 Flags() const { return flags_; }
  // One line "%s,%d \n" per definition with instances, in the order of their addresses.
  void GetKinetInfo(std::string& out) const;
  u32 IdCounter() const { return idCounter_; }

  // --- network bundles and definitions ---
  // The new definition's id; 0 when the bundle yields no definition (nothing is kept then).
  u32 CreateNetworkDefFromKNB(const char* name, const void* buffer, u32 size);
  u32 GetNetworkDef(const char* name) const;
  u32 GetNetworkDefAndIncRef(const char* name);
  u32 IncRefNetworkName(const char* name);
  // The new count; a name without references is logged and left alone (0).
  u32 DecRefNetworkName(const char* name);
  u32 NetworkNameRefs(const char* name) const;
  KinetNetworkDef* FindNetworkDef(u32 defId) const;
  KinetNetworkDefRef FindNetworkDefByName(const char* name) const;
  size_t NumNetworkDefs() const { return networkDefs_.size(); }

  // --- pending instance ids ---
  i32 GetPendingNetworkId(const char* name, u32 animSetIndex, i32 id);
  i32 PrepareCreateNetwork(u32 defId);
  u32 IsNetworkReady(i32 pendingId) const;
  void NetworkDetails(i32* pending, i32* ready, i32* notReady, i32 count) const;
  u32 ReleasePendingNetwork(const char* name, u32 animSetIndex, i32 id);
  u32 ReleasePendingNetworkWithoutName(i32 id);
  u32 ReleaseAll();
  u32 EnqueuePendingNetworkToFixupAnimations(i32 id);
  bool IsPending(i32 id) const { return pendingNetworks_.count(id) != 0; }
  size_t FixupQueueLength() const { return fixupQueue_.size(); }
  // Pending ids filed under a name whose definition is not loaded.
  size_t NumWaitingForName(const char* name) const;
  u32 UnloadNetwork(i32 id);

  // --- animation sets ---
  u32 LoadPAS(u32 id, const void* bytes, u32 size);
  bool IsPasLoaded(u32 id) const;
  void ReleasePasData(PasRecord& record);
  const PasRecord* FindPas(u32 id) const;
  const FixedPool& Pool() const { return pool_; }

  // --- animation fixups and packages ---
  u32 FixupAnimations(u32 defId, u32 animSetIndex, u32 limit);
  u32 FixupAnimationsPerFrame();
  u32 FixupPap();
  u32 LoadPAP(u32 id, const void* bytes, u32 size);
  u32 MarkUnloadPAP(u32 id);
  u32 UpdatePAPState(u32* out, i32 max);
  u32 ReloadPapTable(const u32* words, u32 size);
  const PapRecord* FindPap(u32 id) const;
  // Package ids the package table lists for a definition's anim-set key.
  const TrackedVector<u32>* PapTableFor(u32 key) const;

  // --- animation levels of detail ---
  u32 GetAssetsToLoad(u32* out, i32 max);
  u32 LoadAnimLoD(u32 id, const void* bytes, u32 size);
  void FixupAnimationOnDemand();
  u32 ReleaseAllAnimLoD();
  void ReleaseAnimLoD(u32 id);
  u32 UpdateAnimLoD(f32 dt);
  bool IsAnimLoDLoaded(u32 id) const { return animLoDData_.count(id) != 0; }
  size_t NumAnimLoDWaiting(u32 id) const {
    auto it = animLoDWaiting_.find(id);
    return it == animLoDWaiting_.end() ? 0 : it->second.size();
  }
  size_t NumAnimLoDBound(u32 id) const {
    auto it = animLoDBound_.find(id);
    return it == animLoDBound_.end() ? 0 : it->second.size();
  }
  // Seconds left, or a negative value when the id is unknown.
  f32 AnimLoDTtl(u32 id) const;

  // --- dependency configuration ---
  u32 ReloadConfig(const u32* words, u32 size);
  u32 ReloadPapDepends(const u32* words, u32 size);
  u32 IncRefDepends(u32 defId, u32 animSetIndex, i32* out, i32 max);
  u32 UpdateDepends(u32 defId, u32 animSetIndex, const u32* ids, i32 count);
  void GetDependsAndIncRefForLoadingAsync(const char* name, u32 animSetIndex, i32 max, u32* newIds, u32* allIds,
                                          u32* nameRefs, u32* counts);
  u32 GetPapAssetIdAndIncRef(const char* name, i32 a, i32 b, i32 c, i32* out, i32 max);
  static u32 GetDependsKey(std::string_view name, u32 animSetIndex);
  const DependencyList* Depends(u32 key) const;
  const DependencyList* PapDepends(u32 key) const;

 private:
  using NetworkDefs = TrackedMap<u32, KinetNetworkDefRef>;

  bool LoadBundle(const void* buffer, u32 size, KR::NetworkDef*& netDef, const u8*& guid,
                  const KR::IdStringTable*& idTable, TrackedVector<u32>& registered, TrackedVector<void*>& clients);
  // A runtime instance can be made on the definition: one is made and released again.
  static bool CanInstantiate(KR::NetworkDef* netDef);
  // Frees the definitions of this name that no pending or live instance uses, except `keep`.
  void EraseUnusedDefinitionsNamed(const char* name, u32 keep);
  void ReleasePasReference(u32 setId, KinetNetworkDef* def, u32 animSetIndex);
  void ReleaseInstance(KinetNetwork& network);
  // The ready instance of an id, else null.
  KinetNetwork* ReadyNetwork(i32 id);
  KR::AttribData* ControlParamSlot(i32 id, i32 cp);
  void BindPackageToNodes(KinetNetworkDef& def, u32 animSet, u32 packageId);
  u32 BindAnimSource(KinetNetworkDef& def, u32 animSetIndex, u32 nodeId, void* animation, u32 byteCount);

  u32 idCounter_ = 0;
  u32 maxAssetsLocatePerFrame_ = kDefaultAssetsLocatePerFrame;
  u8 flags_ = 0;
  NetworkDefs networkDefs_;
  TrackedMap<i32, KinetNetworkRef> networks_;
  void* worldTransformsBlock_ = nullptr;
  KR::TransformBuffer* worldTransforms_ = nullptr;
  TrackedVector<i32> fixupQueue_;
  DependencyTable depends_;
  DependencyTable papDepends_;
  TrackedMap<u32, PasRecord> allPasFiles_;
  // Animation blocks this manager has checked and located; only these are bound.
  TrackedMap<const void*, u8> located_;
  TrackedMap<u32, PapRecord> papRecords_;
  TrackedVector<u32> papFixupQueue_;
  TrackedMap<u32, TrackedVector<u32>> papTable_;
  TrackedMap<u32, PapNodeUsers> papUsers_;
  TrackedMap<u32, void*> animLoDData_;
  TrackedMap<u32, u32> animLoDSize_;
  TrackedMap<u32, TrackedVector<LoDUser>> animLoDWaiting_;
  TrackedMap<u32, TrackedVector<LoDUser>> animLoDBound_;
  TrackedMap<u32, f32> animLoDTtl_;
  TrackedMap<std::string, u32> networkNameRefs_;
  TrackedMap<std::string, TrackedVector<i32>> networkNameToNetworkIds_;
  TrackedMap<i32, PendingNetwork> pendingNetworks_;
  FixedPool pool_;
};

}  // namespace corvane
