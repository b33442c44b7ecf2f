/*
 * Copies a clip's bytes into a tracked buffer and keeps a mutex-guarded map from clips to the
 * animator layers bound to them. Create fills the buffer first and then takes channel count and
 * duration from the copied header. The destructor lets the workers finish, takes the clip's list
 * out of the map, clears the layers' pointers and only then frees the bytes they sampled.
 */
#include "export/src/avatar_animation_data.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "common/base/never_destroyed.h"
#include "core/memory/tracked_allocator.h"
#include "core/memory/tracked_memory.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/avatar_animation_actor.h"
#include "export/src/avatar_clip_format.h"

namespace corvane {

namespace {

using UserList = TrackedVector<AvatarAnimatorLayer*>;
using UserMap = std::map<const AvatarAnimationData*, UserList, std::less<const AvatarAnimationData*>,
                         TrackedAllocator<std::pair<const AvatarAnimationData* const, UserList>>>;

// The exports change the registry on the main thread only; the mutex keeps a careless caller
// from corrupting it. Never destroyed: the pools' clean-up still reaches it from the clips'
// destructors, and it holds nothing once the clips are gone.
std::mutex gUsersMutex;
UserMap& Users() {
  static base::NeverDestroyed<UserMap> users(
      TrackedAllocator<std::pair<const AvatarAnimationData* const, UserList>>("AvatarAnimator"));
  return users.get();
}

}  // namespace

// Expects data to hold no buffer yet, since the pointer is overwritten without a free.
bool AvatarAnimationData::Create(AvatarAnimationData& data, const void* bytes, u32 size, u32 handle) {
  auto* copy = static_cast<u8*>(TrackedAlloc(size_t(size) + kAvatarClipTailBytes, kCategoryAvatarAnimationData));
  if (!copy) return false;
  std::memcpy(copy, bytes, size);
  std::memset(copy + size, 0, kAvatarClipTailBytes);
  data.handle = handle;
  data.buffer = copy;
  data.size = size;
  const AvatarClipLayout layout = ReadAvatarClipLayout(copy);
  data.channelCount = static_cast<u16>(layout.channelCount);
  // CheckAvatarClip has ruled out a sample rate of 0. Whole frames are counted: 31 frames at 30
  // per second last about 1.033 s, while the sampler's last key lies at 30 / 30 = 1 s.
  data.duration = static_cast<f32>(layout.frameCount) / static_cast<f32>(layout.sampleRate);
  return true;
}

AvatarAnimationData::~AvatarAnimationData() {
  UpdateScheduler::SyncWithWorkers();
  UserList layers(TrackedAllocator<AvatarAnimatorLayer*>("AvatarAnimator"));
  {
    std::lock_guard lock(gUsersMutex);
    UserMap& users = Users();
    if (auto it = users.find(this); it != users.end()) {
      // Swapping the list out lets the layers be written after the mutex is released.
      layers.swap(it->second);
      users.erase(it);
    }
  }
  // A layer can stand in several clips' lists, so one that now points to another clip keeps that
  // pointer.
  for (AvatarAnimatorLayer* layer : layers)
    if (layer->data == this) layer->data = nullptr;
  if (buffer) TrackedFree(buffer, size_t(size) + kAvatarClipTailBytes);
}

void AddAnimationDataUser(const AvatarAnimationData* data, AvatarAnimatorLayer* layer) {
  std::lock_guard lock(gUsersMutex);
  UserMap& users = Users();
  auto it = users.find(data);
  if (it == users.end())
    it = users.emplace(data, UserList(TrackedAllocator<AvatarAnimatorLayer*>("AvatarAnimator"))).first;
  if (std::find(it->second.begin(), it->second.end(), layer) == it->second.end()) it->second.push_back(layer);
}

void RemoveAnimationDataUser(AvatarAnimatorLayer* layer) {
  std::lock_guard lock(gUsersMutex);
  // An emptied list keeps its map entry until its clip is destroyed, so AnimationDataUserEntries
  // still counts it.
  for (auto& [data, list] : Users()) list.erase(std::remove(list.begin(), list.end(), layer), list.end());
}

std::vector<AvatarAnimatorLayer*> AnimationDataUsers(const AvatarAnimationData* data) {
  std::lock_guard lock(gUsersMutex);
  UserMap& users = Users();
  auto it = users.find(data);
  if (it == users.end()) return {};
  return std::vector<AvatarAnimatorLayer*>(it->second.begin(), it->second.end());
}

size_t AnimationDataUserEntries() {
  std::lock_guard lock(gUsersMutex);
  return Users().size();
}

}  // namespace corvane
