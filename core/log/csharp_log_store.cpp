/*
 * Stores log entries in named groups, with a map in each channel from a group's name to its
 * position in the group list. Get creates the one store and releases the mutex before returning;
 * Add, Clear and Snapshot then lock that same mutex themselves, so none of them may be called
 * while it is held.
 */
#include "core/log/csharp_log_store.h"

#include <atomic>
#include <mutex>

#include "common/base/teardown.h"
#include "core/log/log.h"
#include "core/thread/singleton_mutexes.h"
#include "core/timing/timing.h"

namespace corvane {

namespace {
std::atomic<CSharpLogStore*> gStore{nullptr};

// The exchange leaves null behind, so a repeated call deletes nothing.
void DestroyStore() { delete gStore.exchange(nullptr, std::memory_order_acq_rel); }

LibString Text(const char* s) { return LibString(s ? s : "", LibStringAllocator()); }
}  // namespace

CSharpLogStore& CSharpLogStore::Get() {
  // Pairs with the release store below: a thread that sees the pointer also sees the finished
  // store.
  CSharpLogStore* store = gStore.load(std::memory_order_acquire);
  if (!store) {
    std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kLogStore));
    // Looks again under the lock, as another thread may have created the store meanwhile.
    store = gStore.load(std::memory_order_relaxed);
    if (!store) {
      store = new CSharpLogStore;
      base::AtTeardown(&DestroyStore);
      gStore.store(store, std::memory_order_release);
    }
  }
  return *store;
}

u32 CSharpLogStore::Add(const char* group, const char* first, const char* second, u32 firstNumber,
                        u32 secondNumber) {
  // An off-thread call adds nothing and says so with the failure value.
  if (!IsMainThread()) return 0xFFFFFFFFu;
  // The lock keeps an off-thread ClearCSharpLog from racing with the add.
  std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kLogStore));
  Channel& channel = channels_[kManagedChannel];
  LibString name = Text(group);
  Entry entry{Text(first), Text(second), firstNumber, ReadPerformanceCounter(), secondNumber};
  auto it = channel.index.find(name);
  if (it == channel.index.end()) {
    // What can throw comes first, so a failure leaves the groups and the index matching.
    Group group{name, TrackedVector<Entry>()};
    // Room is made before the index changes, so the push_back below needs no reallocation.
    // Capacity grows 4, 8, 16.
    if (channel.groups.size() == channel.groups.capacity())
      channel.groups.reserve(channel.groups.empty() ? 4 : 2 * channel.groups.size());
    // The size before the push is the new group's position: 0 for the first.
    it = channel.index.emplace(name, static_cast<u32>(channel.groups.size())).first;
    channel.groups.push_back(std::move(group));
  }
  channel.groups[it->second].entries.push_back(std::move(entry));
  return 0;
}

u32 CSharpLogStore::Clear() {
  std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kLogStore));
  for (Channel& channel : channels_) {
    // Index and groups go together; a leftover position would point past the emptied list.
    channel.index.clear();
    channel.groups.clear();
    channel.groups.shrink_to_fit();
  }
  return 0;
}

CSharpLogStore::Channel CSharpLogStore::Snapshot(u32 channel) const {
  std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kLogStore));
  // An out-of-range channel gives an empty copy.
  return channel < kChannelCount ? channels_[channel] : Channel{};
}

}  // namespace corvane
