#pragma once
// The manager's wrapper of a loaded network definition. It owns what the manager needs beside
// the runtime's NetworkDef: the assets the bundle registered or re-referenced, the client assets
// copied out of it, the anim-set keys, the animation-source map and the bound animations. Held
// by shared references (one allocation with the control block, atomic counts); a network
// instance keeps its definition alive, and the definition dies with its last reference.
#include <memory>
#include <unordered_map>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace KNP {
class ChunkAllocator;
}
namespace KR {
class AnimRigDef;
class IdStringTable;
class Network;
class NetworkDef;
class TransformBuffer;
}  // namespace KR

namespace corvane {

class KinetNetworkDef {
 public:
  struct AnimSetSource {
    u32 assetId = 0;
    void* source = nullptr;
  };
  // A node that takes an animation, when the map is built from the definition's nodes: a
  // 4-byte record in runtime memory.
  struct NodeAnimSet {
    u16 nodeId;
    u16 animSet;
  };
  using SourceList = TrackedVector<void*>;

  // Takes over the loader's lists. Fills animSetKeys and animSetFlags for every anim set of
  // the runtime definition (none without one).
  KinetNetworkDef(u32 id, const char* name, const u8* guid, KR::NetworkDef* netDef, TrackedVector<void*>&& clientAssets,
                  TrackedVector<u32>&& registeredAssetIds);
  ~KinetNetworkDef();
  KinetNetworkDef(const KinetNetworkDef&) = delete;
  KinetNetworkDef& operator=(const KinetNetworkDef&) = delete;

  // For every anim set and node whose source-animation attribute exists: a record {node, anim
  // set} under the attribute's animation id.
  void BuildAnimSourceMap();
  // For each entry of the bundle's id/string table: the string pointer under its id.
  void BuildAnimSourceMapFromTable(const KR::IdStringTable* table);
  // The fallback source of an anim set (a new record is all zero); else the data of the lowest
  // bound animation id; else null. `assetId` receives the record's asset id.
  void* FindAnimSetSource(u32 animSet, u32* assetId);
  void SetAnimData(u32 animationId, void* data);
  void RemoveInstanceId(i32 id);
  bool HasInstanceId(i32 id) const;

  u32 NumAnimSets() const;
  // The anim set's dependency key (FNV-1 of "name,animSet"); 0 for an anim set out of range.
  u32 AnimSetKey(u32 animSet) const;
  bool IsAnimSetFixedUp(u32 animSet) const;
  void SetAnimSetFixedUp(u32 animSet, bool on);

  u32 id;
  u8 guid[16];
  KR::NetworkDef* netDef;
  LibString name;
  TrackedVector<void*> clientAssets;
  TrackedVector<u32> registeredAssetIds;
  TrackedVector<i32> instanceIds;
  TrackedMap<u32, u32> animSetKeys;
  TrackedMap<u32, AnimSetSource> animSetSources;
  TrackedMap<u32, void*> animData;
  TrackedMap<u32, u8> animSetFlags;
  bool sourcesFromTable = false;
  std::unordered_map<u32, SourceList, std::hash<u32>, std::equal_to<u32>,
                     TrackedAllocator<std::pair<const u32, SourceList>>>
      animSourceMap;
  // Control-parameter node ids by the FNV-1 key of their path, shared by every instance.
  TrackedMap<u32, u32> controlParamIds;
};

using KinetNetworkDefRef = std::shared_ptr<KinetNetworkDef>;

// Frees a block that a load registered in the runtime's object registry: one reference less,
// and at 0 the object is unregistered and its memory freed (counted). Shared by the definition's
// destruction and a refused load.
void ReleaseRegisteredAsset(u32 assetId);

// One event of an update as the managed side reads it (24 bytes, packed in its arrays).
struct QueuedEventRecord {
  u32 kind;  // 0 discrete, 1 duration
  u32 words[4];  // the event's words; the fourth is 0 for a discrete event
  f32 weight;
};
static_assert(sizeof(QueuedEventRecord) == 24);

// The manager's wrapper of a network instance: the runtime network with its dispatcher and
// persistent allocator, the definition it was made from, the active rig's bone names, and the
// events of the last update for the managed side. Made, rebound and released on the main
// thread; updated by the instance's job on a worker. A default-made wrapper has no runtime
// network: its updates only count.
class KinetNetwork {
 public:
  KinetNetwork() = default;
  // Takes over the runtime network and its persistent allocator (made by the manager in a block
  // of its own, freed by Release).
  KinetNetwork(u32 id, u32 animSetIndex, KR::Network* network, KinetNetworkDefRef def,
               KNP::ChunkAllocator* persistent);
  ~KinetNetwork();
  KinetNetwork(const KinetNetwork&) = delete;
  KinetNetwork& operator=(const KinetNetwork&) = delete;

  // The same wrapper on a new runtime network and definition (an unloaded instance made again).
  void Rebind(KR::Network* network, KinetNetworkDefRef def, KNP::ChunkAllocator* persistent);
  // Tears the runtime network down and gives the definition reference back; the wrapper stays
  // and is no longer ready. Nothing happens unless the wrapper is ready.
  void Release();

  // Flags: 1 runs the update, 2 asks for transforms, 4 for sampled events. Runs the runtime's
  // tasks until it reports the update done, then gathers the root's events.
  void Update(f32 deltaTime, u32 flags, void* context);
  // Replaces the queue with the events of the root's sampled-events buffer of this frame that
  // weigh more than the threshold and pass the id filter: discrete events first, in list order.
  void GatherQueuedEvents();
  // Moves at most maxCount of the oldest queued events into `out`; the number moved.
  i32 GetQueuedEvents(i32 maxCount, QueuedEventRecord* out);
  void SetQueryEvent(f32 weightThreshold, u32 idFilter) {
    eventWeightThreshold = weightThreshold;
    eventIdFilter = idFilter;
  }
  size_t NumQueuedEvents() const { return eventQueue_.size() - eventHead_; }

  // --- the active rig, as skeleton binding reads it ---
  bool IsReady() const { return ready; }
  u32 NumBones() const { return numBones; }
  u32 GetBoneNameId(u32 index) const { return boneNameIds[index]; }
  const TrackedVector<u32>& BoneNameIds() const { return boneNameIds; }
  // Parent rig bone of a bone, 0xFFFFFFFF for the root or a bone beyond the hierarchy.
  u32 ParentBoneIndex(u32 bone) const;
  const KR::IdStringTable* BoneNameTable() const;
  const char* BoneNames() const { return boneNames.c_str(); }
  KR::AnimRigDef* Rig() const { return rig; }
  // The transform buffer of the network's current output, null before an update produced one.
  KR::TransformBuffer* CurrentTransformBuffer() const;
  KR::Network* RuntimeNetwork() const { return network; }
  const KinetNetworkDefRef& Definition() const { return def; }

  u32 animSetIndex = 0;
  u32 id = 0;
  KR::Network* network = nullptr;
  KinetNetworkDefRef def;
  i32 updateState = 2;
  f32 eventWeightThreshold = 0.0f;
  u32 eventIdFilter = 0xFFFFFFFFu;
  TrackedVector<f32> poseScratch;
  LibString boneNames{LibStringAllocator()};
  TrackedVector<u32> boneNameIds;
  KR::AnimRigDef* rig = nullptr;
  i32 numBones = 0;
  bool ready = false;
  // Update calls seen, whether or not a runtime network ran.
  u32 updateCount = 0;
  // The last answer of the active-node query, kept until the next one.
  LibString activeNodePath{LibStringAllocator()};

 private:
  void Bind();
  void ReleaseRuntime();

  KNP::ChunkAllocator* persistent_ = nullptr;
  // The queue keeps its storage: gathering empties it without giving memory back, so steady
  // updates allocate nothing.
  TrackedVector<QueuedEventRecord> eventQueue_;
  size_t eventHead_ = 0;
};

using KinetNetworkRef = std::shared_ptr<KinetNetwork>;

// The instance's persistent allocator: a chunk allocator with free lists over the counted heap,
// in a block of its own. Null when memory runs out.
KNP::ChunkAllocator* MakeNetworkAllocator();
// Gives every chunk and the block back.
void FreeNetworkAllocator(KNP::ChunkAllocator* allocator);

class Skeleton;
// Whether the skeleton is bound to a network that is ready to update.
bool IsBoundToReadyNetwork(const Skeleton* skeleton);
// The skeleton is near its bind pose and driven by a ready network with every update enabled.
bool IsSkeletonInBindPose(const Skeleton& skeleton);

}  // namespace corvane
