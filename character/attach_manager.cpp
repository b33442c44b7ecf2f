/*
 * Lets skeletons and renderers follow a source skeleton and keeps a registry of the attaches that
 * link them. An attach's offset is first turned into a local transform according to its mode, then
 * carried through the source's root; the result drives a destination root, a set of renderers or
 * one destination bone. Creating an attach files it by source, destination and renderer, and
 * releasing it undoes that and sets detached, which the update code tests before it touches either
 * skeleton. The two steps at the end run per source skeleton and walk its list from the same
 * registry.
 */
#include "character/attach_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "core/math/bone_math.h"
#include "core/math/math_constants.h"
#include "core/thread/singleton_mutexes.h"
#include "render/avatar_renderer.h"

namespace corvane {

namespace {

Vector4 Mul(const Vector4& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vector4 Add(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vector4 Scaled(const Vector4& a, f32 s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
// Equals the inverse only for a unit quaternion, which the inverse transforms below count on.
Quat Conj(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

bool InBones(const Skeleton& s, i32 bone) { return bone >= 0 && static_cast<u32>(bone) < s.boneCount; }

// A bone an attach may write: inside the capacity, and an extra bone only while it is used.
bool WritableBone(const Skeleton& s, i32 bone) {
  if (bone < 0 || static_cast<u32>(bone) >= s.capacity) return false;
  // Extra bones come after the base bones, so their counts are indexed from boneCount: with 68
  // base bones, bone 70 uses slot 2.
  if (static_cast<u32>(bone) >= s.boneCount && s.extraBoneRefCounts[static_cast<u32>(bone) - s.boneCount] == 0)
    return false;
  return true;
}

// Step 1: the local transform the offset gives, by mode.
AttachTransform LocalFromOffset(const SkeletonAttach& a, const AttachTransform& offset) {
  const i32 mode = a.Mode();
  if (mode == kAttachModeAsIs) return offset;
  if (mode == kAttachModeEngineOffset) {
    // Units shrink by 100 and the axes turn -90 degrees about X, so an offset of (100, 200, 300)
    // becomes (1, 3, -2). InvGetOffsetByDstTransform holds the exact reverse, and the two must
    // change together.
    const Vector4& p = offset.position;
    return {{0.01f * p.x, 0.01f * p.z, -0.01f * p.y, 0.0f}, Quat::Multiply(kQuatRotateXMinus90, offset.rotation),
            offset.scale};
  }
  const i32 bone = a.SourceBone();
  // Without a base bone to hang from, the offset passes through as it stands, without the 0.01
  // factor; the inverse does the same.
  if (!InBones(*a.src, bone)) return offset;
  const BoneTransform& t = a.src->engineTransforms[bone];
  // The bone's rotation turns the offset before the bone's position is added; scale comes from the
  // offset alone.
  return {Add(t.position, QuatRotateVector(t.rotation, Scaled(offset.position, 0.01f))),
          Quat::Multiply(t.rotation, offset.rotation), offset.scale};
}

// Step 2: through the source skeleton's root.
AttachTransform WorldFromLocal(const Skeleton& src, const AttachTransform& local) {
  const BoneTransform& root = src.localTransforms[0];
  const Vector4& rootScale = src.localScales[0];
  // Root scale is applied before the rotation, so it stretches along the root's own axes. With
  // root position (10, 0, 0), scale 2 and no rotation, a local x of 2 ends at 14.
  return {Add(root.position, QuatRotateVector(root.rotation, Mul(local.position, rootScale))),
          Quat::Multiply(root.rotation, local.rotation), Mul(local.scale, rootScale)};
}

bool HasNaN(const Quat& q) { return std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w); }
bool HasNaN(const Vector4& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z) || std::isnan(v.w); }

void EraseAll(TrackedVector<SkeletonAttach*>& list, SkeletonAttach* a) {
  // The remaining entries keep their order, which matters because the source lists stand in
  // creation order.
  list.erase(std::remove(list.begin(), list.end(), a), list.end());
}

std::atomic<AttachManager*> gManager{nullptr};

}  // namespace

SkeletonAttach::SkeletonAttach() : renderers(TrackedAllocator<AvatarRenderer*>("EASTL vector")) {}

SkeletonAttach::~SkeletonAttach() {
  // Asks only for a manager that already exists, so destroying an attach never creates one.
  if (AttachManager* m = SkeletonAttachManagerInstance()) m->ReleaseSkeletonAttach(this);
}

AttachManager::AttachManager()
    : bySource_(TrackedAllocator<std::pair<const Skeleton* const, AttachList>>("EASTL map")),
      byDestination_(TrackedAllocator<std::pair<const Skeleton* const, AttachList>>("EASTL map")),
      byRenderer_(TrackedAllocator<std::pair<const AvatarRenderer* const, SkeletonAttach*>>("EASTL map")) {}

AttachManager& GetSkeletonAttachManager() {
  // Pairs with the release store below: a thread that sees the pointer also sees the finished
  // manager, and later calls take no lock.
  AttachManager* m = gManager.load(std::memory_order_acquire);
  if (m) return *m;
  std::lock_guard<std::mutex> lock(GetSingletonMutex(SingletonMutex::kSkeletonAttachRegistry));
  // Another thread may have built the manager while this one waited. Relaxed is enough here, as
  // the mutex already orders the two.
  m = gManager.load(std::memory_order_relaxed);
  if (!m) {
    // Never destroyed, like the handle pools: skeletons and attaches reach it from their
    // destructors.
    m = new AttachManager;
    InstallRendererDestroyHook();
    // Published last, so no caller gets the pointer before the hook call has returned.
    gManager.store(m, std::memory_order_release);
  }
  return *m;
}

AttachManager* SkeletonAttachManagerInstance() { return gManager.load(std::memory_order_acquire); }

// src, dst, type and renderers must be set beforehand: they decide where the attach is filed, and
// the release looks it up by the same pointers.
void AttachManager::CreateSkeletonAttach(SkeletonAttach* a) {
  a->serial = NextSerial();
  bySource_.try_emplace(a->src, AttachList(TrackedAllocator<SkeletonAttach*>("EASTL vector"))).first->second.push_back(a);
  if (a->dst && (a->type == kAttachHeadToFace || a->type == kAttachSkeletonRoot || a->type == kAttachDestinationBone))
    byDestination_.try_emplace(a->dst, AttachList(TrackedAllocator<SkeletonAttach*>("EASTL vector")))
        .first->second.push_back(a);
  // try_emplace leaves an existing entry alone, so a renderer listed by two attaches stays mapped
  // to the first.
  if (a->type == kAttachRenderers)
    for (AvatarRenderer* r : a->renderers) byRenderer_.try_emplace(r, a);
}

// The flag makes a second call do nothing, as when the destructor runs after a skeleton has
// already let the attach go. The attach is not freed, and its own pointers keep their values.
void AttachManager::ReleaseSkeletonAttach(SkeletonAttach* a) {
  if (a->detached) return;
  if (auto it = bySource_.find(a->src); it != bySource_.end()) EraseAll(it->second, a);
  if (a->dst)
    if (auto it = byDestination_.find(a->dst); it != byDestination_.end()) {
      EraseAll(it->second, a);
      if (it->second.empty()) byDestination_.erase(it);
    }
  // The entry goes only if it names this attach; a renderer mapped to another one keeps its
  // mapping.
  for (AvatarRenderer* r : a->renderers)
    if (auto it = byRenderer_.find(r); it != byRenderer_.end() && it->second == a) byRenderer_.erase(it);
  a->detached = 1;
}

void AttachManager::DetachSourceSkeleton(Skeleton* skeleton) {
  auto it = bySource_.find(skeleton);
  if (it == bySource_.end()) return;
  // The list is moved out and its map entry erased before the loop, because ReleaseSkeletonAttach
  // erases from whatever list it finds under src. Left in the map, the list would change while
  // being walked.
  AttachList list = std::move(it->second);
  bySource_.erase(it);
  for (SkeletonAttach* a : list) {
    ReleaseSkeletonAttach(a);
    a->src = nullptr;
  }
}

void AttachManager::DetachDestinationSkeleton(Skeleton* skeleton) {
  auto it = byDestination_.find(skeleton);
  if (it == byDestination_.end()) return;
  AttachList list = std::move(it->second);
  byDestination_.erase(it);
  for (SkeletonAttach* a : list) {
    // This also takes the attach out of its source's list, so the source's updates no longer meet
    // it.
    ReleaseSkeletonAttach(a);
    a->dst = nullptr;
  }
}

void AttachManager::RemoveRenderer(AvatarRenderer* renderer) {
  auto it = byRenderer_.find(renderer);
  if (it == byRenderer_.end()) return;
  auto& list = it->second->renderers;
  list.erase(std::remove(list.begin(), list.end(), renderer), list.end());
  byRenderer_.erase(it);
}

// On false, out is left as it was. The type is not tested here; callers choose the types they
// handle, and the destination-bone step uses it too.
bool AttachWorldTransform(const SkeletonAttach& a, AttachTransform& out) {
  const AttachTransform* offset = a.Offset();
  if (a.detached || !a.src || !offset) return false;
  out = WorldFromLocal(*a.src, LocalFromOffset(a, *offset));
  return true;
}

void AttachManager::UpdateAttach(SkeletonAttach* a) {
  if (a->detached || !a->src) return;
  AttachTransform world;
  if (a->type == kAttachSkeletonRoot && a->dst) {
    if (!AttachWorldTransform(*a, world)) return;
    a->dst->localTransforms[0] = {world.position, world.rotation};
    a->dst->localScales[0] = world.scale;
    // Comes after both the root transform and the root scale are written, so the sync works from
    // the complete new root.
    a->dst->SyncAttachedRenderersRoot();
  } else if (a->type == kAttachRenderers) {
    if (!AttachWorldTransform(*a, world)) return;
    for (AvatarRenderer* r : a->renderers) {
      r->SetPosition(world.position.x, world.position.y, world.position.z);
      r->SetRotation(world.rotation.x, world.rotation.y, world.rotation.z, world.rotation.w);
      // Renderers get a hundredth of the scale, so a world scale of 1 is set as 0.01; position and
      // rotation go over unchanged.
      r->SetScale(0.01f * world.scale.x, 0.01f * world.scale.y, 0.01f * world.scale.z);
    }
  }
}

// Takes the transform in the destination's own terms: renderer scale is set as given. A result of
// GetAttachDstRootWorldTransform, which already holds the 0.01, therefore sets the same values as
// UpdateAttach.
void AttachManager::UpdateAttachByDstTransform(SkeletonAttach* a, const AttachTransform& t) {
  if (a->detached || !a->src) return;
  if (a->type == kAttachSkeletonRoot && a->dst) {
    a->dst->localTransforms[0] = {t.position, t.rotation};
    a->dst->localScales[0] = t.scale;
    a->dst->SyncAttachedRenderersRoot();
  } else if (a->type == kAttachRenderers) {
    for (AvatarRenderer* r : a->renderers) {
      r->SetPosition(t.position.x, t.position.y, t.position.z);
      r->SetRotation(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w);
      r->SetScale(t.scale.x, t.scale.y, t.scale.z);
    }
  }
}

void AttachManager::UpdateAttachesBySrcSkeleton(Skeleton* skeleton) {
  const AttachList* list = BySource(skeleton);
  if (!list) return;
  for (SkeletonAttach* a : *list) UpdateAttach(a);
}

bool AttachManager::GetAttachDstRootWorldTransform(const SkeletonAttach* a, AttachTransform& out) const {
  if (a->type != kAttachSkeletonRoot && a->type != kAttachRenderers) return false;
  AttachTransform world;
  if (!AttachWorldTransform(*a, world)) return false;
  if (a->type == kAttachRenderers) world.scale = Scaled(world.scale, 0.01f);
  out = world;
  return true;
}

// Runs the forward path backwards: the source root is undone first, then the mode's own step.
bool AttachManager::InvGetOffsetByDstTransform(const SkeletonAttach* a, const AttachTransform& dst,
                                               AttachTransform& offset) const {
  if (a->detached || !a->src || (a->type != kAttachSkeletonRoot && a->type != kAttachRenderers)) return false;
  const Skeleton& src = *a->src;
  const Vector4& s = src.localScales[0];
  constexpr f32 kMinScale = 1.1920929e-7f;
  // The negated comparison also turns away NaN, along with zero and negative scales, before the
  // reciprocals are taken.
  if (!(s.x > kMinScale && s.y > kMinScale && s.z > kMinScale)) return false;
  const Vector4 inverseScale{1.0f / s.x, 1.0f / s.y, 1.0f / s.z, 1.0f};
  // Cancels the renderers' 0.01 factor: a renderer scale of 0.01 counts as 1 again.
  const Vector4 dstScale = a->type == kAttachRenderers ? Scaled(dst.scale, 100.0f) : dst.scale;
  const BoneTransform& root = src.localTransforms[0];
  const Quat rootInverse = Conj(root.rotation);
  // Subtract, rotate back, then divide by scale, the reverse of WorldFromLocal. With the root at x
  // 10, scale 2 and no rotation, a destination x of 14 gives (14 - 10) * 0.5 = 2.
  AttachTransform local{Mul(QuatRotateVector(rootInverse, Sub(dst.position, root.position)), inverseScale),
                        Quat::Multiply(rootInverse, dst.rotation), Mul(dstScale, inverseScale)};
  const i32 mode = a->Mode();
  AttachTransform out = local;
  if (mode == kAttachModeEngineOffset) {
    const Vector4& p = local.position;
    // Restores units and axes: (1, 3, -2) goes back to (100, 200, 300).
    out.position = {100.0f * p.x, -100.0f * p.z, 100.0f * p.y, 0.0f};
    out.rotation = Quat::Multiply(Conj(kQuatRotateXMinus90), local.rotation);
  } else if (mode != kAttachModeAsIs && InBones(src, a->SourceBone())) {
    const BoneTransform& t = src.engineTransforms[a->SourceBone()];
    const Quat boneInverse = Conj(t.rotation);
    out.rotation = Quat::Multiply(boneInverse, local.rotation);
    out.position = Scaled(QuatRotateVector(boneInverse, Sub(local.position, t.position)), 100.0f);
  }
  offset = out;
  return true;
}

const TrackedVector<SkeletonAttach*>* AttachManager::BySource(const Skeleton* skeleton) const {
  auto it = bySource_.find(skeleton);
  return it == bySource_.end() ? nullptr : &it->second;
}

const TrackedVector<SkeletonAttach*>* AttachManager::ByDestination(const Skeleton* skeleton) const {
  auto it = byDestination_.find(skeleton);
  return it == byDestination_.end() ? nullptr : &it->second;
}

SkeletonAttach* AttachManager::ByRenderer(const AvatarRenderer* renderer) const {
  auto it = byRenderer_.find(renderer);
  return it == byRenderer_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// The attaches the skeleton's own update applies.

void ApplyLocalBoneAttaches(Skeleton& s) {
  const AttachManager* m = SkeletonAttachManagerInstance();
  const TrackedVector<SkeletonAttach*>* list = m ? m->BySource(&s) : nullptr;
  if (!list || s.avatarType != 0) return;
  for (const SkeletonAttach* a : *list) {
    if (a->detached || a->type != kAttachLocalBone) continue;
    const AttachTransform* t = a->Offset();
    const i32 b = a->SourceBone();
    // The flag blocks a bone that is already set, and the list is in creation order, so the
    // earliest attach onto a bone wins.
    if (!t || b < 0 || static_cast<u32>(b) >= s.capacity || (s.boneFlags[b] & kBoneLocalSetByAttach)) continue;
    s.localTransforms[b] = {t->position, t->rotation};
    s.localScales[b] = t->scale;
    s.boneFlags[b] |= kBoneLocalSetByAttach;
  }
}

// Unlike the local step, this one does not test the flag before writing, so a later attach in the
// list replaces what an earlier one wrote to the same bone.
void ApplyDestinationAttaches(Skeleton& s) {
  const AttachManager* m = SkeletonAttachManagerInstance();
  const TrackedVector<SkeletonAttach*>* list = m ? m->BySource(&s) : nullptr;
  if (!list) return;
  for (const SkeletonAttach* a : *list) {
    if (a->detached || !a->dst) continue;
    Skeleton& d = *a->dst;
    if (a->type == kAttachHeadToFace) {
      if (s.avatarType != 0 || d.avatarType != 1) continue;
      // Body head (5) goes to the face root (43), and body neck (4) to the face neck (44).
      // WritableBone then skips a pair in which either skeleton lacks the bone.
      const std::pair<i32, i32> pairs[2] = {{s.standardBoneIndices[5], d.standardBoneIndices[43]},
                                            {s.standardBoneIndices[4], d.standardBoneIndices[44]}};
      for (auto [from, to] : pairs) {
        if (!WritableBone(s, from) || !WritableBone(d, to)) continue;
        d.modelTransforms[to] = s.modelTransforms[from];
        d.boneFlags[to] |= kBoneModelSetByAttach;
      }
    } else if (a->type == kAttachDestinationBone) {
      // The target bone is the attach's third integer; with fewer than three, -1 makes
      // WritableBone refuse it.
      const i32 to = a->IntCount() > 2 ? a->intBegin[2] : -1;
      AttachTransform world;
      if (!WritableBone(d, to) || !AttachWorldTransform(*a, world)) continue;
      // Into the destination's root frame, then from engine space back into runtime space.
      const BoneTransform& root = d.localTransforms[0];
      const Vector4& rs = d.localScales[0];
      const Quat rootInverse = Conj(root.rotation);
      // A zero root scale gives infinity here, and infinity times zero is NaN. The test below then
      // leaves the bone and its flag untouched.
      const Vector4 inverseScale{1.0f / rs.x, 1.0f / rs.y, 1.0f / rs.z, 1.0f};
      const Vector4 p = Mul(QuatRotateVector(rootInverse, Sub(world.position, root.position)), inverseScale);
      const Quat q = Quat::Multiply(kQuatRotateXPlus90, Quat::Multiply(rootInverse, world.rotation));
      // Used for the NaN test alone; only position and rotation are written to the bone.
      const Vector4 scale = Scaled(Mul(world.scale, inverseScale), 100.0f);
      if (HasNaN(q) || HasNaN(scale) || HasNaN(p)) continue;
      // Engine axes and units turn back as in the inverse offset: p of (1, 3, -2) is stored as
      // (100, 200, 300).
      d.modelTransforms[to] = {{100.0f * p.x, -100.0f * p.z, 100.0f * p.y, 0.0f}, q};
      d.boneFlags[to] |= kBoneModelSetByAttach;
    }
  }
}

}  // namespace corvane
