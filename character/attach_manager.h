#pragma once
// The process-wide registry of attaches: by source skeleton (in creation order), by
// destination, and by renderer (the first type-3 attach that drives it). Used on the main
// thread, and read by the skeleton jobs between the main thread's changes.
#include "character/skeleton_attach.h"
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class AttachManager {
 public:
  AttachManager();

  void CreateSkeletonAttach(SkeletonAttach* attach);
  void ReleaseSkeletonAttach(SkeletonAttach* attach);
  // The source skeleton is going: its attaches are detached and lose their source.
  void DetachSourceSkeleton(Skeleton* skeleton);
  // The destination skeleton is going: the attaches onto it are detached.
  void DetachDestinationSkeleton(Skeleton* skeleton);
  void RemoveRenderer(AvatarRenderer* renderer);

  // Types 2 and 3: the destination's root or the renderers follow the attach's world transform.
  void UpdateAttach(SkeletonAttach* attach);
  void UpdateAttachByDstTransform(SkeletonAttach* attach, const AttachTransform& transform);
  void UpdateAttachesBySrcSkeleton(Skeleton* skeleton);
  // Writes the world transform of a type-2 or type-3 attach (type 3: scale times 0.01); false
  // and nothing written for other types or a detached attach.
  bool GetAttachDstRootWorldTransform(const SkeletonAttach* attach, AttachTransform& out) const;
  // The offset that makes the attach yield dst. False, offset untouched, when a component of
  // the source root scale is at or below 1.1920929e-7, the type is not 2 or 3 or the attach
  // is detached.
  bool InvGetOffsetByDstTransform(const SkeletonAttach* attach, const AttachTransform& dst, AttachTransform& offset) const;

  // The attaches whose source is the skeleton, in creation order; null when none.
  const TrackedVector<SkeletonAttach*>* BySource(const Skeleton* skeleton) const;
  const TrackedVector<SkeletonAttach*>* ByDestination(const Skeleton* skeleton) const;
  SkeletonAttach* ByRenderer(const AvatarRenderer* renderer) const;
  bool Knows(const Skeleton* skeleton) const { return BySource(skeleton) != nullptr; }
  u64 NextSerial() { return ++serial_; }

 private:
  using AttachList = TrackedVector<SkeletonAttach*>;
  TrackedMap<const Skeleton*, AttachList> bySource_;
  TrackedMap<const Skeleton*, AttachList> byDestination_;
  TrackedMap<const AvatarRenderer*, SkeletonAttach*> byRenderer_;
  u64 serial_ = 0;
};

// The manager, created on first use.
AttachManager& GetSkeletonAttachManager();
// The manager if it exists, else null.
AttachManager* SkeletonAttachManagerInstance();

// Steps of the source skeleton's update job: type-1 attaches set local bone transforms before
// the model transforms are composed; types 0 and 4 write their destination afterwards.
void ApplyLocalBoneAttaches(Skeleton& skeleton);
void ApplyDestinationAttaches(Skeleton& skeleton);

// The world transform of a type-2 or type-3 attach before the renderers' 0.01 scale.
bool AttachWorldTransform(const SkeletonAttach& attach, AttachTransform& out);

}  // namespace corvane
