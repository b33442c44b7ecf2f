#pragma once
// The mutexes that guard the library's lazily created singletons. They are constant-
// initialised, so they are usable from the first instruction of the library on; their order
// here is the order of the library's start-up.
#include <mutex>

namespace corvane {

enum class SingletonMutex {
  kBoneMap,
  kBoneTextureManager,
  kDynVboManager,
  kLogStore,
  kUpdateScheduler,
  kUnused,
  kSkeletonAttachRegistry,
  kAvatarRendererManager,
  kTaggedFrameAllocatorRegistry,
  kCount,
};

std::mutex& GetSingletonMutex(SingletonMutex which);

}  // namespace corvane
