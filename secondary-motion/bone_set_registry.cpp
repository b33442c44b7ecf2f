/*
 * Keeps a process-wide map from bone sets to the data they were built from, with each operation
 * taking the one lock for its whole length. The map holds plain pointers and owns neither side.
 */
#include "secondary-motion/bone_set_registry.h"

#include <mutex>

#include "core/memory/tracked_allocator.h"

namespace corvane {

namespace {

struct Registry {
  std::mutex lock;
  TrackedMap<const BoneSet*, BoneSetData*> entries{TrackedAllocator<std::pair<const BoneSet* const, BoneSetData*>>("Misc")};
};

// Never destroyed: bone sets of skeletons that outlive static destruction still erase
// themselves.
Registry& TheRegistry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

// The lock covers the lookup, not the use of the result: the data must be kept alive by other
// means while the caller works with it.
BoneSetData* BoneSetDataRegistry::Find(const BoneSet* set) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.entries.find(set);
  return it == r.entries.end() ? nullptr : it->second;
}

void BoneSetDataRegistry::Insert(const BoneSet* set, BoneSetData* data) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.entries.emplace(set, data);
}

void BoneSetDataRegistry::Erase(const BoneSet* set) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.entries.erase(set);
}

void BoneSetDataRegistry::RemoveData(const BoneSetData* data) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // One data object may serve several sets, so the walk goes on after a match; erase gives the
  // iterator to continue from.
  for (auto it = r.entries.begin(); it != r.entries.end();)
    it = it->second == data ? r.entries.erase(it) : std::next(it);
}

size_t BoneSetDataRegistry::Size() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.entries.size();
}

}  // namespace corvane
