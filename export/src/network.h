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

namespace KR {
class NetworkDef;
class IdStringTable;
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

}  // namespace corvane
