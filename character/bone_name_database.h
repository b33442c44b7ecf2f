#pragma once
// Bone-name ids: every bone of every skeleton, network rig and bone set is named by the index
// of its name in one process-wide database. Ids are dense and given in the order in which
// names are first added. Safe from any thread: look-ups share a lock, additions, clearing
// and reloading take it alone, and a name once stored does not move until the database is
// cleared or reloaded.
#include <shared_mutex>
#include <span>

#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

// Bone names are shorter than this many bytes; a longer one is never stored.
inline constexpr size_t kMaxBoneNameBytes = 300;

class BoneNameDataBase {
 public:
  BoneNameDataBase();
  BoneNameDataBase(const BoneNameDataBase&) = delete;
  BoneNameDataBase& operator=(const BoneNameDataBase&) = delete;

  // The id of a zero-terminated name, added with the next id when new; -1 for null or for a
  // name of kMaxBoneNameBytes bytes or more (nothing is added).
  i32 GetOrAddId(const char* name);
  // The id of a name, or -1 when it is not present (nothing is added).
  i32 FindId(const LibString& name) const;
  i32 FindId(const char* name) const;
  // The name of an id; the shared empty name for an id out of range. The reference stays
  // valid until the next Clear or Reload.
  const LibString& GetName(i32 id) const;
  i32 Count() const;

  void Clear();
  // Replaces the contents: each name's id becomes its position. A repeated name stays twice
  // in the id list, and the map keeps its first id.
  void Reload(std::span<const LibString> names);

 private:
  using NameList = TrackedDeque<LibString>;
  i32 FindLocked(std::string_view name) const;

  mutable std::shared_mutex mutex_;
  TrackedMap<LibString, i32, std::less<>> nameToId_;
  NameList idToName_;
};

// The database, constructed during the library's start-up and kept until unload.
BoneNameDataBase& GetBoneNameDataBase();

// Reads a name list blob (u32 count, then per name a u32 length and its bytes) and reloads
// the database with it. size 0 means the end is unknown: counts and lengths are then capped
// (ByteReader::kMaxCount). A blob that does not read completely changes nothing: false,
// logged.
bool ReloadBoneNamesFromBlob(const void* blob, size_t size);

}  // namespace corvane
