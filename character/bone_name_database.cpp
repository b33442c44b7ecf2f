/*
 * Gives each distinct bone name a small integer id and maps both ways, through an ordered map from
 * name to id and a deque indexed by id. Both containers share one reader-writer lock and change
 * together under its exclusive side. A blob of names is parsed completely before it replaces the
 * contents.
 */
#include "character/bone_name_database.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/io/byte_stream.h"
#include "core/log/log.h"

namespace corvane {

namespace {
const LibString& EmptyName() {
  static const LibString empty(LibStringAllocator());
  return empty;
}
}  // namespace

BoneNameDataBase::BoneNameDataBase()
    : nameToId_(TrackedAllocator<std::pair<const LibString, i32>>("EASTL map")),
      idToName_(TrackedAllocator<LibString>("EASTL vector")) {}

// The caller must hold mutex_, shared or exclusive. The map's transparent comparison takes the
// view directly, with no temporary string.
i32 BoneNameDataBase::FindLocked(std::string_view name) const {
  auto it = nameToId_.find(name);
  return it == nameToId_.end() ? -1 : it->second;
}

i32 BoneNameDataBase::GetOrAddId(const char* name) {
  if (!name) return -1;
  const size_t length = strnlen(name, kMaxBoneNameBytes);
  // strnlen stops at the limit, so a name of 299 bytes passes and one of 300 or more is refused
  // without reading further.
  if (length >= kMaxBoneNameBytes) return -1;
  const std::string_view view(name, length);
  {
    std::shared_lock lock(mutex_);
    if (const i32 id = FindLocked(view); id >= 0) return id;
  }
  // A shared lock cannot be upgraded, so it is released first, which leaves a gap in which another
  // thread can add the name.
  std::unique_lock lock(mutex_);
  // Another thread may have added it meanwhile.
  if (const i32 id = FindLocked(view); id >= 0) return id;
  const i32 id = static_cast<i32>(idToName_.size());
  idToName_.emplace_back(name, length, LibStringAllocator());
  try {
    nameToId_.emplace(idToName_.back(), id);
  } catch (...) {
    // Takes the new name back out, so the deque and the map still agree and the id is not used up.
    idToName_.pop_back();
    throw;
  }
  return id;
}

i32 BoneNameDataBase::FindId(const LibString& name) const {
  std::shared_lock lock(mutex_);
  return FindLocked(std::string_view(name.data(), name.size()));
}

i32 BoneNameDataBase::FindId(const char* name) const {
  if (!name) return -1;
  const size_t length = strnlen(name, kMaxBoneNameBytes);
  if (length >= kMaxBoneNameBytes) return -1;
  std::shared_lock lock(mutex_);
  return FindLocked(std::string_view(name, length));
}

const LibString& BoneNameDataBase::GetName(i32 id) const {
  std::shared_lock lock(mutex_);
  if (id < 0 || static_cast<size_t>(id) >= idToName_.size()) return EmptyName();
  // The reference outlives the lock because growing a deque at its end does not move its elements.
  return idToName_[static_cast<size_t>(id)];
}

i32 BoneNameDataBase::Count() const {
  std::shared_lock lock(mutex_);
  return static_cast<i32>(idToName_.size());
}

void BoneNameDataBase::Clear() {
  std::unique_lock lock(mutex_);
  nameToId_.clear();
  idToName_.clear();
}

void BoneNameDataBase::Reload(std::span<const LibString> names) {
  // Built aside and swapped in, so a failed allocation leaves the old contents.
  TrackedMap<LibString, i32, std::less<>> map(nameToId_.get_allocator());
  NameList list(idToName_.get_allocator());
  for (const LibString& n : names) list.emplace_back(n.data(), n.size(), LibStringAllocator());
  // emplace ignores a key that is present: for "a", "b", "a" the map holds a = 0 and b = 1, while
  // id 2 still reads back as "a".
  for (size_t i = 0; i < list.size(); ++i) map.emplace(list[i], static_cast<i32>(i));
  // Declared last, so the lock is released before the old contents, now in map and list, are
  // freed.
  std::unique_lock lock(mutex_);
  nameToId_.swap(map);
  idToName_.swap(list);
}

BoneNameDataBase& GetBoneNameDataBase() {
  static BoneNameDataBase database;
  return database;
}

bool ReloadBoneNamesFromBlob(const void* blob, size_t size) {
  if (!blob) {
    ManagedLog1("ReloadBoneNameDataBase Error! null blob");
    return false;
  }
  ByteReader reader = size ? ByteReader(blob, size) : ByteReader::Unsized(blob);
  u32 count = 0;
  TrackedVector<LibString> names(TrackedAllocator<LibString>("EASTL vector"));
  bool ok = reader.ReadCount(count);
  // A name takes at least its 4-byte length, which bounds the count of a sized blob.
  if (ok && size && count > reader.remaining() / 4) ok = false;
  if (ok) {
    // Without a known end the list grows as names actually read.
    names.reserve(size ? count : std::min<u32>(count, 4096));
    for (u32 i = 0; i < count && ok; ++i) {
      names.emplace_back(LibStringAllocator());
      ok = reader.ReadBytes(names.back());
    }
  }
  if (!ok) {
    ManagedLog1("ReloadBoneNameDataBase Error! the name list is truncated or malformed");
    return false;
  }
  GetBoneNameDataBase().Reload(names);
  return true;
}

}  // namespace corvane
