/*
 * Holds a character's bone hierarchy and turns its local transforms into model transforms, bone
 * matrices, engine transforms and bounds. Init fills the name, parent and pose tables, partly in
 * arrays the caller supplies, and RebuildBoneOrder derives the parents-first order the composition
 * passes depend on. Update then runs one frame: queued offsets, attachments, composition, collider
 * spheres, dynamic bones, engine space. Bone sets borrow the spare bones past boneCount, counted
 * by reference, and their new parents take effect through another rebuild of the order.
 */
#include "character/skeleton.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <cstring>

#include "character/attach_manager.h"
#include "character/bone_map.h"
#include "character/bone_name_database.h"
#include "character/matrix_helpers.h"
#include "character/skeleton_kernels.h"
#include "character/skeleton_network_binding.h"
#include "character/skeleton_observer.h"
#include "character/skin_mesh.h"
#include "core/log/log.h"
#include "core/math/bone_math.h"
#include "core/text/format.h"
#include "secondary-motion/bone_set_registry.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/dynamic_bone_set.h"

namespace corvane {

namespace {

// Ids start at 1, so 0 is not handed out before the counter wraps. Relaxed order is enough,
// because the ids only have to be distinct.
std::atomic<u32> gNextInstanceId{1};

// The rebuild's visited mark: a bit of its own, so the lock bit survives a rebuild.
constexpr u8 kOrderVisited = 0x80;

template <typename T>
TrackedAllocator<T> SkeletonAllocator() {
  return TrackedAllocator<T>("Skeleton");
}

// The parent's scale stretches the local offset before the parent's rotation turns it. With a
// parent at x = 10, scale 2 and no rotation, a local x of 3 lands at 16.
void Compose(const BoneTransform& parent, const Vector4& parentScale, const BoneTransform& local, BoneTransform& out) {
  out.rotation = QuatMultiply(parent.rotation, local.rotation);
  const Vector4 scaled{parentScale.x * local.position.x, parentScale.y * local.position.y,
                       parentScale.z * local.position.z, parentScale.w * local.position.w};
  const Vector4 r = QuatRotateVector(parent.rotation, scaled);
  out.position = {parent.position.x + r.x, parent.position.y + r.y, parent.position.z + r.z, parent.position.w + r.w};
}

}  // namespace

FrameBoneOffsetRecord::FrameBoneOffsetRecord() : values(SkeletonAllocator<f32>()), bones(SkeletonAllocator<u32>()) {}

Skeleton::Skeleton()
    : boneNameIds(SkeletonAllocator<i32>()),
      nameIdToBone(SkeletonAllocator<std::pair<i32, i32>>()),
      modelScales(SkeletonAllocator<Vector4>()),
      boneMatrices(SkeletonAllocator<BoneMatrix>()),
      boneFlags(SkeletonAllocator<u8>()),
      extraBoneRefCounts(SkeletonAllocator<u32>()),
      passBlocks(SkeletonAllocator<i32>()),
      boneSets(SkeletonAllocator<BoneSet*>()),
      boneSetSlotBits(SkeletonAllocator<u32>()),
      skinMeshes(SkeletonAllocator<SkinMesh*>()),
      name(LibStringAllocator()) {}

Skeleton::~Skeleton() {
  // The calls that take this skeleton come first, while its members are still intact; the bone
  // sets go last.
  NotifySkeletonDestroyed(this);
  if (AttachManager* m = SkeletonAttachManagerInstance()) {
    m->DetachSourceSkeleton(this);
    m->DetachDestinationSkeleton(this);
  }
  // A queued skeleton leaves the queue, so no frame build reads it after it is gone.
  DequeueSkeletonUpdate(this);
  EraseSkeletonNetworkBinding(this);
  UnbindAllSkinMeshes(*this);
  // Deleting a set also drops its BoneSetDataRegistry entry, through ~BoneSet. Freed slots hold
  // null, which delete accepts.
  for (BoneSet* set : boneSets) delete set;
}

// Just a hint: an Init on another thread can take this id between the peek and its use.
u32 PeekNextSkeletonInstanceId() { return gNextInstanceId.load(std::memory_order_relaxed); }

void Skeleton::Init(const SkeletonInit& in) {
  BoneNameDataBase& names = GetBoneNameDataBase();
  boneCount = in.boneCount;
  // The spare places for bone sets follow the regular bones: index boneCount is the first extra
  // bone, capacity - 1 the last.
  capacity = boneCount + kExtraBoneCount;
  avatarType = in.avatarType;
  // Has to run before avatarType indexes BaseBoneCounts. The log shows the next id to be handed
  // out, since this skeleton gets its own at the end of Init.
  if (avatarType >= 3) {
    LibString text("Invalid avatarType Passed when creating skeleton with inst id = : ", LibStringAllocator());
    text += DecimalU32(PeekNextSkeletonInstanceId());
    ManagedLog1(text.c_str());
    avatarType = kAvatarFreeForm;
  }
  // Only the pointers are kept, and the destructor does not free the arrays, so they must outlive
  // the skeleton. The per-bone ones need room for capacity entries, extra bones included.
  localTransforms = in.localTransforms;
  localScales = in.localScales;
  engineTransforms = in.engineTransforms;
  modelTransforms = in.modelTransforms;
  standardBoneIndices = in.standardBoneIndices;
  standardBoneCount = BaseBoneCounts[avatarType];
  parentIndices = in.parentIndices;
  topOrder = in.topOrder;
  topOrderCount = 0;
  bindPose = in.bindPose;

  boneNameIds.assign(capacity, -1);
  modelScales.assign(capacity, Vector4{1, 1, 1, 1});
  boneMatrices.assign(capacity, BoneMatrix{});
  boneFlags.assign(capacity, 0);
  extraBoneRefCounts.assign(kExtraBoneCount, 0);
  bounds[0] = bounds[1] = {0, 0, 0, 0};
  nameIdToBone.clear();
  nameIdToBone.reserve(capacity);

  const i32 rootId = names.GetOrAddId("CharacterWorldRoot");
  boneNameIds[0] = rootId;
  nameIdToBone.emplace_back(rootId, 0);
  parentIndices[0] = -1;
  bindPose[0] = BoneTransform::Identity();

  auto lowerBound = [this](i32 id) {
    return std::lower_bound(nameIdToBone.begin(), nameIdToBone.end(), id,
                            [](const std::pair<i32, i32>& e, i32 key) { return e.first < key; });
  };
  for (u32 i = 1; i < boneCount; ++i) {
    i32 id = in.nameIds[i];
    auto at = lowerBound(id);
    // A name id may stand for one bone only. If bone 7 repeats the name Hand, it is logged and
    // registered as Hand__7, and the insertion point is searched again for the new id.
    if (at != nameIdToBone.end() && at->first == id) {
      const LibString& repeated = names.GetName(id);
      ManagedLog1(FormatString("error! boneName Repeated! with boneNameId: %d, boneName String: %s", id, repeated.c_str())
                      .c_str());
      const LibString renamed = FormatString("%s__%d", repeated.c_str(), static_cast<i32>(i));
      id = names.GetOrAddId(renamed.c_str());
      at = lowerBound(id);
    }
    nameIdToBone.insert(at, {id, static_cast<i32>(i)});
    boneNameIds[i] = id;
    bindPose[i] = in.bindTransforms[i];
  }
  // A second pass, because a parent may come later in the list than its child. Bone 0 is
  // registered as CharacterWorldRoot and not by its input name; when the search for it fails, the
  // default of 0 is the right parent anyway.
  for (u32 i = 1; i < boneCount; ++i) {
    const i32 p = in.parents[i];
    parentIndices[i] = 0;
    if (p >= 0 && static_cast<u32>(p) < boneCount) {
      const i32 found = FindBoneByNameId(in.nameIds[p]);
      if (found >= 0) parentIndices[i] = found;
    }
  }
  // Extra bones hang under bone 0 until a bone set gives them a parent.
  for (u32 i = boneCount; i < capacity; ++i) parentIndices[i] = 0;

  // Needs the parents and the zeroed extra-bone counts from above; it leaves unused extra bones
  // out of the order.
  RebuildBoneOrder();

  for (u32 i = 0; i < capacity; ++i) localScales[i] = {1, 1, 1, 1};
  localTransforms[0] = BoneTransform::Identity();
  engineTransforms[0] = BoneTransform::Identity();
  forceBindPose = 0;
  for (u32 i = 1; i < boneCount; ++i) localTransforms[i] = bindPose[i];

  BuildStandardBoneIndices();

  for (FrameBoneOffsetRecord& r : frameOffsetRecords) {
    r.values.clear();
    r.bones.clear();
  }
  frameOffsetsInUse = 0;
  std::fill(boneFlags.begin(), boneFlags.end(), 0);
  std::fill(extraBoneRefCounts.begin(), extraBoneRefCounts.end(), 0);
  updateMode = kUpdateModeAll;
  instanceId = gNextInstanceId.fetch_add(1, std::memory_order_relaxed);
}

i32 Skeleton::FindBoneByNameId(i32 nameId) const {
  // A binary search, so nameIdToBone must stay sorted by id: an entry inserted anywhere but at its
  // lower bound could no longer be found. The result is -1 when no bone has the id.
  auto at = std::lower_bound(nameIdToBone.begin(), nameIdToBone.end(), nameId,
                             [](const std::pair<i32, i32>& e, i32 key) { return e.first < key; });
  return at != nameIdToBone.end() && at->first == nameId ? at->second : -1;
}

void Skeleton::BuildStandardBoneIndices() {
  // A free-form skeleton keeps whatever the caller put in standardBoneIndices. For the other two
  // types, -1 marks a standard bone this skeleton lacks.
  if (avatarType != kAvatarBody && avatarType != kAvatarFace) return;
  const BoneMap& map = GetBoneMap();
  for (u32 k = 0; k < standardBoneCount; ++k) {
    standardBoneIndices[k] = -1;
    const i32 id = map.GetStandardBoneNameId(static_cast<i32>(avatarType), static_cast<i32>(k));
    const i32 bone = FindBoneByNameId(id);
    if (id >= 0 && bone >= 0) standardBoneIndices[k] = bone;
  }
}

// Orders the bones parents first without recursion: from a bone not yet placed, the walk climbs to
// an ancestor already visited, then emits the chain downwards. If bone 1 hangs under 3 and 3 under
// 0, the stack grows to 1, 3 and the order becomes 0, 3, 1.
void Skeleton::RebuildBoneOrder() {
  for (u8& f : boneFlags) f &= kBoneLocalOverrideLocked;
  topOrderCount = 0;
  if (capacity == 0) return;
  topOrder[topOrderCount++] = 0;
  boneFlags[0] |= kOrderVisited;
  // Marking the unused extra bones as visited keeps them out of the order, since the walk below
  // starts from and climbs to unvisited bones only.
  for (u32 e = 0; e < kExtraBoneCount && boneCount + e < capacity; ++e)
    if (extraBoneRefCounts[e] == 0) boneFlags[boneCount + e] |= kOrderVisited;
  TrackedVector<i32> stack(SkeletonAllocator<i32>());
  stack.reserve(capacity);
  for (u32 b = 1; b < capacity; ++b) {
    if (boneFlags[b] & kOrderVisited) continue;
    stack.push_back(static_cast<i32>(b));
    boneFlags[b] |= kOrderVisited;
    while (!stack.empty()) {
      const i32 t = stack.back();
      const i32 p = parentIndices[t];
      if (p > 0 && static_cast<u32>(p) < capacity && !(boneFlags[p] & kOrderVisited)) {
        stack.push_back(p);
        // Marked when pushed, not when emitted, so a loop of parents cannot push a bone twice and
        // the walk ends.
        boneFlags[p] |= kOrderVisited;
      } else {
        topOrder[topOrderCount++] = t;
        stack.pop_back();
      }
    }
  }
  for (u8& f : boneFlags) f &= kBoneLocalOverrideLocked;
  // The root is left out because the composition functions set it by hand. The blocks describe
  // this order, so they are rebuilt along with it.
  passBlockCount = topOrderCount > 1 ? BuildBonePassBlocks(topOrder + 1, topOrderCount - 1, parentIndices, capacity, passBlocks)
                                     : 0;
  NotifySkeletonBonesChanged(this);
}

i32 Skeleton::GetBoneIdByName(const char* boneName) const {
  // A look-up: a name the database does not hold names no bone, and is not added.
  const i32 id = GetBoneNameDataBase().FindId(boneName);
  return id < 0 ? -1 : FindBoneByNameId(id);
}

// The buffer needs kMaxBoneNameBytes bytes. The result is the length without the terminator. An
// index out of range gives -1 and leaves the buffer untouched; a name that does not fit gives -1
// and an empty string.
i32 Skeleton::GetBoneNameById(i32 boneIndex, char* out) const {
  if (boneIndex < 0 || static_cast<size_t>(boneIndex) >= boneNameIds.size()) return -1;
  const LibString& n = GetBoneNameDataBase().GetName(boneNameIds[boneIndex]);
  if (n.size() >= kMaxBoneNameBytes) {
    out[0] = 0;
    return -1;
  }
  std::memcpy(out, n.c_str(), n.size() + 1);
  return static_cast<i32>(n.size());
}

// Must count exactly what GetBoneNamesInTopOrder writes: a 4-byte length, then the name without a
// terminator. Two bones named Hip and Spine take 7 + 9 = 16 bytes.
size_t Skeleton::BoneNamesInTopOrderSize() const {
  size_t bytes = 0;
  for (u32 i = 0; i < topOrderCount; ++i) bytes += 4 + GetBoneNameDataBase().GetName(boneNameIds[topOrder[i]]).size();
  return bytes;
}

// The buffer must have the size BoneNamesInTopOrderSize gave, with no rebuild of the order between
// the two calls.
void Skeleton::GetBoneNamesInTopOrder(u8* out) const {
  for (u32 i = 0; i < topOrderCount; ++i) {
    const LibString& n = GetBoneNameDataBase().GetName(boneNameIds[topOrder[i]]);
    const u32 length = static_cast<u32>(n.size());
    std::memcpy(out, &length, 4);
    std::memcpy(out + 4, n.data(), n.size());
    out += 4 + n.size();
  }
}

bool Skeleton::PushFrameBoneOffsetBuffer(const f32* values, const u32* bones, u32 count) {
  // Records fill up until ApplyFrameOffsets resets the count, so false means there is no room
  // before the next apply. Both arrays are copied, and the caller may reuse them at once.
  if (frameOffsetsInUse >= kFrameOffsetRecordCount) return false;
  FrameBoneOffsetRecord& r = frameOffsetRecords[frameOffsetsInUse];
  r.values.assign(values, values + static_cast<size_t>(count) * 12);
  r.bones.assign(bones, bones + count);
  ++frameOffsetsInUse;
  return true;
}

// Records apply in the order they were pushed, and several entries for one bone accumulate.
void Skeleton::ApplyFrameOffsets() {
  for (u32 k = 0; k < frameOffsetsInUse; ++k) {
    const FrameBoneOffsetRecord& r = frameOffsetRecords[k];
    for (size_t e = 0; e < r.bones.size(); ++e) {
      const u32 b = r.bones[e];
      // Bone 0 is skipped because the composition sets it to identity in any case.
      if (b == 0 || b >= capacity) continue;
      // Twelve floats per bone: 0-3 are added to the position, 4-6 are Euler angles, 7 is not
      // read, and 8-11 multiply the scale.
      const f32* v = &r.values[e * 12];
      BoneTransform& t = localTransforms[b];
      t.position.AddInPlace({v[0], v[1], v[2], v[3]});
      Quat euler;
      Quat::FromEulerAngles(euler, v[4], v[5], v[6]);
      t.rotation = Quat::Multiply(t.rotation, euler);
      Vector4& s = localScales[b];
      s = {s.x * v[8], s.y * v[9], s.z * v[10], s.w * v[11]};
    }
  }
  // The records are used up here, so an offset is applied by one update only.
  frameOffsetsInUse = 0;
}

void Skeleton::ComposeModelTransforms() {
  engineTransforms[0] = BoneTransform::Identity();
  modelTransforms[0] = BoneTransform::Identity();
  modelScales[0] = {1, 1, 1, 1};
  MatrixFromPosQuatScale(boneMatrices[0].rows, modelTransforms[0].position, modelTransforms[0].rotation, modelScales[0]);
  // In Update this comes after the frame offsets and local attachments, so the bind pose replaces
  // what they did to the local transforms. Local scales are left alone.
  if (forceBindPose)
    for (u32 i = 1; i < topOrderCount; ++i) localTransforms[topOrder[i]] = bindPose[topOrder[i]];
  // Parents come first in topOrder, so the model transform and scale of p are already this frame's
  // values when a child reads them.
  for (u32 i = 1; i < topOrderCount; ++i) {
    const i32 b = topOrder[i];
    const i32 p = parentIndices[b];
    // A bone whose model transform was set by an attachment keeps that transform and only has its
    // matrix built from it. Its children still compose on top of it.
    if (!(boneFlags[b] & kBoneModelSetByAttach)) {
      Compose(modelTransforms[p], modelScales[p], localTransforms[b], modelTransforms[b]);
      const Vector4& ps = modelScales[p];
      const Vector4& ls = localScales[b];
      modelScales[b] = {ps.x * ls.x, ps.y * ls.y, ps.z * ls.z, ps.w * ls.w};
    }
    modelScales[b].w = 1.0f;
    MatrixFromPosQuatScale(boneMatrices[b].rows, modelTransforms[b].position, modelTransforms[b].rotation, modelScales[b]);
  }
}

void Skeleton::ComposeModelAndEngineTransforms() {
  engineTransforms[0] = BoneTransform::Identity();
  modelTransforms[0] = BoneTransform::Identity();
  modelScales[0] = {1, 1, 1, 1};
  MatrixFromPosQuatScale(boneMatrices[0].rows, modelTransforms[0].position, modelTransforms[0].rotation, modelScales[0]);
  if (forceBindPose)
    for (u32 i = 1; i < topOrderCount; ++i) localTransforms[topOrder[i]] = bindPose[topOrder[i]];
  Vector4 lo{9999, 9999, 9999, 9999}, hi{-9999, -9999, -9999, -9999};
  // The kernel gets the order, its blocks and the parents together, so all three must belong to
  // the same RebuildBoneOrder. The root is excluded, as it was when the blocks were built.
  if (topOrderCount > 1) {
    const BonePassArrays arrays{topOrder + 1,       topOrderCount - 1, passBlocks.data(),
                                passBlockCount,     parentIndices,     boneFlags.data(),    localTransforms,
                                localScales,        modelTransforms,   modelScales.data(),  boneMatrices.data(),
                                engineTransforms,   boneCount};
    ComposeBonePass(arrays, lo, hi);
  }
  SetBounds(lo, hi);
}

void Skeleton::SetBounds(Vector4 lo, Vector4 hi) {
  // Adds a margin of 100 units on each side, then stores centre and half extent. An x range of -50
  // to 150 grows to -150 to 250, which gives centre 50 and half extent 200.
  lo = {lo.x - 100, lo.y - 100, lo.z - 100, lo.w - 100};
  hi = {hi.x + 100, hi.y + 100, hi.z + 100, hi.w + 100};
  bounds[0] = {(hi.x + lo.x) * 0.5f, (hi.y + lo.y) * 0.5f, (hi.z + lo.z) * 0.5f, (hi.w + lo.w) * 0.5f};
  bounds[1] = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f, (hi.w - lo.w) * 0.5f};
  // The attach flags hold for one composition. If they stayed set, ComposeModelTransforms would go
  // on skipping these bones in later updates; the lock bit is kept.
  for (u8& f : boneFlags) f &= static_cast<u8>(~(kBoneLocalSetByAttach | kBoneModelSetByAttach));
}

void Skeleton::UpdateColliders() {
  const size_t n = colliders.Count();
  // Two spheres per collider must already exist, since the loop writes them in place.
  if (colliders.spheres.size() < 2 * n) return;
  for (size_t i = 0; i < n; ++i) {
    const u32 bone = colliders.colliderBones[i];
    if (bone >= capacity) continue;
    const Matrix44& local = colliders.localPoses[i];
    const BoneMatrix& world = boneMatrices[bone];
    // With an offset of 1, a scale of 0.5 and a collider radius of 4, the sphere radius is (4 + 1)
    // x 0.5 = 2.5.
    const f32 r = (colliders.radii[i] + colliders.radiusOffset) * colliders.radiusScale;
    const f32 half = 0.5f * colliders.lengths[i];
    for (int end = 0; end < 2; ++end) {
      // The collider's axis is its local Y: a length of 10 puts the sphere centres at y = 5 and y
      // = -5.
      const f32 y = end == 0 ? half : -half;
      // Into the bone's frame by the collider's matrix (row-vector form), then into the model
      // by the bone's matrix (column-vector form).
      const f32 lx = y * local.m[1][0] + local.m[3][0];
      const f32 ly = y * local.m[1][1] + local.m[3][1];
      const f32 lz = y * local.m[1][2] + local.m[3][2];
      f32 m[3];
      for (int row = 0; row < 3; ++row) {
        const Vector4& w = world.rows[row];
        m[row] = w.x * lx + w.y * ly + w.z * lz + w.w;
      }
      // The spheres are stored with X mirrored relative to the model space of boneMatrices.
      colliders.spheres[2 * i + end] = {-m[0], m[1], m[2], r};
    }
  }
}

void Skeleton::ToEngineSpaceAndBounds() {
  constexpr f32 s = 0.7071068f;
  for (u32 i = 1; i < topOrderCount; ++i) {
    const i32 b = topOrder[i];
    const Vector4& m = modelTransforms[b].position;
    const Quat& q = modelTransforms[b].rotation;
    // Position and rotation take the same turn of -90 degrees about X, s being the sine and cosine
    // of 45 degrees; the position is also scaled by 0.01. Model position (100, 200, 300) becomes
    // (1, 3, -2), and an identity rotation becomes (-s, 0, 0, s).
    engineTransforms[b].position = {0.01f * m.x, 0.01f * m.z, -0.01f * m.y, 0.0f};
    engineTransforms[b].rotation = {(q.x - q.w) * s, (q.z + q.y) * s, (q.z - q.y) * s, (q.x + q.w) * s};
  }
  // The corners start inverted, so the first bone widened replaces both, as long as its
  // coordinates stay within 9999 of the origin.
  Vector4 lo{9999, 9999, 9999, 9999}, hi{-9999, -9999, -9999, -9999};
  auto widen = [&](u32 b) {
    const Vector4& p = modelTransforms[b].position;
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z), std::min(lo.w, p.w)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z), std::max(hi.w, p.w)};
  };
  // Extra bones enter the bounds through the sets that hold them, because unused ones have no
  // current position.
  for (u32 b = 1; b < boneCount; ++b) widen(b);
  for (const BoneSet* set : boneSets)
    if (set)
      for (u32 b : set->boneIds)
        if (b < capacity) widen(b);
  SetBounds(lo, hi);
}

// Offsets and local attachments precede the composition because it reads the local transforms;
// colliders follow it because they read boneMatrices. The mode is tested again between stages, so
// clearing kUpdateModeOwnJob midway stops the update before the next one.
void Skeleton::Update(f32 dt) {
  // A skeleton that was never built has no arrays.
  if (capacity == 0 || !(updateMode & kUpdateModeOwnJob)) return;
  ApplyFrameOffsets();
  if (!(updateMode & kUpdateModeOwnJob)) return;
  ApplyLocalBoneAttaches(*this);
  if (!(updateMode & kUpdateModeOwnJob)) return;
  // Without bone sets nothing moves a model transform between the composition and the engine
  // space, so both run in one pass over the bones, with the same results.
  const bool fused = std::none_of(boneSets.begin(), boneSets.end(), [](const BoneSet* b) { return b != nullptr; });
  if (fused) {
    ComposeModelAndEngineTransforms();
  } else {
    ComposeModelTransforms();
  }
  if (!(updateMode & kUpdateModeOwnJob)) return;
  UpdateColliders();
  if (!(updateMode & kUpdateModeOwnJob)) return;
  for (u32 slot = 0; slot < boneSets.size(); ++slot) {
    // Free slots and sets of another kind come back as null, so only dynamic sets are stepped.
    const BoneSet* set = GetBoneSet(slot, kBoneSetWithDynamicBones);
    if (!set) continue;
    if (BoneSetData* data = BoneSetDataRegistry::Find(set)) UpdateDynamicBoneSet(*this, slot, *data, dt);
  }
  if (!(updateMode & kUpdateModeOwnJob)) return;
  // With bone sets, the conversion has to wait until the dynamic ones have been stepped. The fused
  // pass has already written engine transforms and bounds.
  if (!fused) ToEngineSpaceAndBounds();
  if (!(updateMode & kUpdateModeOwnJob)) return;
  ApplyDestinationAttaches(*this);
}

// Composes the bind pose without scale and sums each regular bone's distance from it. The limit
// applies to the total: 50 bones that are off by 2 units each reach 100 and fail.
bool Skeleton::IsNearBindPose() const {
  if (capacity == 0) return false;
  TrackedVector<BoneTransform> pose(capacity, BoneTransform::Identity(), SkeletonAllocator<BoneTransform>());
  const Vector4 one{1, 1, 1, 1};
  for (u32 i = 1; i < topOrderCount; ++i) {
    const i32 b = topOrder[i];
    Compose(pose[parentIndices[b]], one, bindPose[b], pose[b]);
  }
  f32 sum = 0.0f;
  for (u32 b = 0; b < boneCount; ++b) {
    const Vector4& a = pose[b].position;
    const Vector4& c = modelTransforms[b].position;
    const f32 dx = a.x - c.x, dy = a.y - c.y, dz = a.z - c.z;
    sum += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return sum < 100.0f;
}

void Skeleton::SyncAttachedRenderersRoot() { SyncSkinMeshRenderersRoot(*this); }

// ---------------------------------------------------------------------------------------------
// Bone sets.

BoneSet::~BoneSet() { BoneSetDataRegistry::Erase(this); }

u32 Skeleton::AddBoneSetFromData(BoneSetData& data, i32 attachNameId) {
  // The pose test below divides instead of multiplying, so a huge count cannot overflow it. Three
  // names need 24 pose values; with 23, 23 / 8 = 2 is less than 3 and the data is refused.
  const size_t count = data.boneNames.size();
  // The builder reads one parent and eight pose values per name.
  if (data.boneParents.size() < count || data.bonePoses.size() / kBoneSetPoseWords < count ||
      count > 0x7FFFFFFFu) {
    ManagedLog1(FormatString("Error! bone set data of %u bones has %u parents and %u pose values",
                             static_cast<u32>(count), static_cast<u32>(data.boneParents.size()),
                             static_cast<u32>(data.bonePoses.size()))
                    .c_str());
    return 0xFFFFFFFFu;
  }
  BoneNameDataBase& names = GetBoneNameDataBase();
  TrackedVector<i32> ids(SkeletonAllocator<i32>());
  TrackedVector<i32> parents(SkeletonAllocator<i32>());
  TrackedVector<BoneTransform> poses(SkeletonAllocator<BoneTransform>());
  ids.reserve(count);
  parents.reserve(count);
  poses.resize(count);
  for (size_t i = 0; i < count; ++i) {
    ids.push_back(names.GetOrAddId(data.boneNames[i].c_str()));
    parents.push_back(static_cast<i32>(data.boneParents[i]));
    std::memcpy(&poses[i], &data.bonePoses[i * kBoneSetPoseWords], sizeof(BoneTransform));
  }
  const i32 kind = data.isDynamic ? kBoneSetWithDynamicBones : 0;
  const u32 slot = CreateBoneSetFromSkinPart(static_cast<u32>(count), ids.data(), poses.data(), parents.data(),
                                             attachNameId, kind);
  // A refused set comes back as slot 0xFFFFFFFF, which is passed on with nothing built or
  // registered.
  BoneSet* set = slot == 0xFFFFFFFFu ? nullptr : GetBoneSet(slot, kind);
  if (!set) return slot;
  // Built before it is registered: Update steps a dynamic set once the registry finds data for it.
  if (kind == kBoneSetWithDynamicBones) DynamicBoneSet::Build(*this, slot, data);
  BoneSetDataRegistry::Insert(set, &data);
  return slot;
}

// Takes the first slot whose bit is clear, else appends one. Slot 35 is bit 3 of word 1.
u32 Skeleton::AllocBoneSetSlot() {
  // Allocated before any bit changes, so a failed allocation leaves the slots as they were.
  auto record = std::make_unique<BoneSet>();
  for (size_t i = 0; i < boneSets.size(); ++i)
    if (!(boneSetSlotBits[i / 32] & (1u << (i % 32)))) {
      delete boneSets[i];
      boneSets[i] = record.release();
      boneSetSlotBits[i / 32] |= 1u << (i % 32);
      return static_cast<u32>(i);
    }
  const size_t i = boneSets.size();
  // A new word of bits is needed at each multiple of 32: for slot 32, i / 32 is 1 and a single
  // word is not enough.
  if (boneSetSlotBits.size() <= i / 32) boneSetSlotBits.push_back(0);
  // The unique_ptr lets go only after push_back has succeeded, so a throw there does not leak the
  // record.
  boneSets.push_back(record.get());
  record.release();
  boneSetSlotBits[i / 32] |= 1u << (i % 32);
  return static_cast<u32>(i);
}

void Skeleton::FreeBoneSetSlot(u32 slot) {
  if (slot >= boneSets.size()) return;
  boneSetSlotBits[slot / 32] &= ~(1u << (slot % 32));
  delete boneSets[slot];
  // The entry stays as null instead of being erased, so the other sets keep their slot numbers.
  boneSets[slot] = nullptr;
}

BoneSet* Skeleton::GetBoneSet(u32 slot, i32 kind) const {
  if (slot >= boneSets.size() || !(boneSetSlotBits[slot / 32] & (1u << (slot % 32)))) return nullptr;
  BoneSet* set = boneSets[slot];
  // A set of another kind counts as absent, so callers must pass the kind the set was created
  // with.
  return set && set->kind == kind ? set : nullptr;
}

void Skeleton::ClearExtraBone(i32 bone) {
  // Regular bones are left alone; only the spare range can be given back.
  if (bone < static_cast<i32>(boneCount) || static_cast<u32>(bone) >= capacity) return;
  const i32 id = boneNameIds[bone];
  auto at = std::lower_bound(nameIdToBone.begin(), nameIdToBone.end(), id,
                             [](const std::pair<i32, i32>& e, i32 key) { return e.first < key; });
  // The name is dropped only if it still leads to this bone.
  if (at != nameIdToBone.end() && at->first == id && at->second == bone) nameIdToBone.erase(at);
  boneNameIds[bone] = -1;
  parentIndices[bone] = -1;
  localTransforms[bone] = BoneTransform::Identity();
  bindPose[bone] = BoneTransform::Identity();
}

// Claims the first extra bone without references by setting its count to 1, or returns -1 when
// none is left. The bone enters topOrder only at the next RebuildBoneOrder.
i32 Skeleton::AllocExtraBone() {
  for (u32 e = 0; e < kExtraBoneCount; ++e)
    if (extraBoneRefCounts[e] == 0) {
      extraBoneRefCounts[e] = 1;
      return static_cast<i32>(boneCount + e);
    }
  return -1;
}

void Skeleton::AddExtraBoneRef(i32 bone) {
  // Regular bones carry no count, and RemoveBoneSet skips them in the same way.
  if (bone >= static_cast<i32>(boneCount) && static_cast<u32>(bone) < capacity) ++extraBoneRefCounts[bone - boneCount];
}

// Works in two halves: it first gathers members and name ids and checks for room, then takes a
// slot, claims bones and changes parents. The refusals all fall in the first half, so a refused
// set leaves the hierarchy as it was.
u32 Skeleton::CreateBoneSetFromSkinPart(u32 count, const i32* nameIds, const BoneTransform* transforms,
                                        const i32* parents, i32 attachNameId, i32 kind) {
  BoneNameDataBase& names = GetBoneNameDataBase();
  auto refuse = [this] {
    ManagedLog1(FormatString("Error! too much boneset attached on skeleton %s", name.c_str()).c_str());
    return 0xFFFFFFFFu;
  };
  // Bones in the order are those in use. With a capacity of 110 and 104 bones in the order, a set
  // of 7 is refused at once.
  const i64 freeBones = static_cast<i64>(capacity) - static_cast<i64>(topOrderCount);
  if (capacity == 0 || freeBones < static_cast<i64>(count)) return refuse();
  i32 attachBone = FindBoneByNameId(attachNameId);
  if (attachBone < 0) {
    ManagedLog1(FormatString("Error! attachBoneName is not found in skeleton:%s during Add Skeleton Share Bone SkinPart",
                             name.c_str())
                    .c_str());
    attachBone = 0;
  }
  // The first bone with parent -1 is the root; if there is none, index 0 serves.
  u32 root = 0;
  for (u32 i = 0; i < count; ++i)
    if (parents[i] == -1) {
      root = i;
      break;
    }
  const LibString rootName = count ? names.GetName(nameIds[root]) : LibString(LibStringAllocator());
  if (kind == kBoneSetWithDynamicBones) {
    constexpr char kSuffix[] = "Bone_Root";
    // A wrong suffix is logged, but the set is still created.
    if (rootName.size() < sizeof kSuffix - 1 || rootName.compare(rootName.size() - (sizeof kSuffix - 1), sizeof kSuffix - 1, kSuffix) != 0)
      ManagedLog1(FormatString("Error! Invalid Dynamic Bone Root Name: %s!", rootName.c_str()).c_str());
  }
  // Members: the virtual root, the root, then every input bone whose parents reach the root.
  TrackedVector<i32> members(SkeletonAllocator<i32>());
  members.push_back(-1);
  if (count) members.push_back(static_cast<i32>(root));
  for (u32 i = 0; i < count; ++i) {
    if (i == root) continue;
    // Climbs until it meets the root, leaves the input range or runs out of steps, which ends
    // loops of parents. With parents {-1, 0, 1, 7}, bone 2 climbs 1, 0 and joins, while bone 3
    // points outside the input and is left out.
    i32 p = parents[i];
    for (u32 steps = 0; p >= 0 && static_cast<u32>(p) < count && p != static_cast<i32>(root) && steps <= count; ++steps)
      p = parents[p];
    if (p == static_cast<i32>(root)) members.push_back(static_cast<i32>(i));
  }
  // Name ids, and a count of the extra bones they need, before anything changes.
  const LibString vrootName = rootName + "_vroot";
  TrackedVector<i32> ids(SkeletonAllocator<i32>());
  ids.reserve(members.size());
  u32 needed = 0;
  for (size_t k = 0; k < members.size(); ++k) {
    const i32 id = members[k] < 0 ? names.GetOrAddId(vrootName.c_str()) : nameIds[members[k]];
    bool repeated = false;
    // A repeated name needs one extra bone, not two: when bones are claimed below, the second
    // occurrence finds the first one's bone and adds a reference.
    for (size_t j = 0; j < k; ++j) repeated |= ids[j] == id;
    ids.push_back(id);
    if (FindBoneByNameId(id) < 0 && !repeated) ++needed;
  }
  u32 freeExtra = 0;
  for (u32 c : extraBoneRefCounts) freeExtra += c == 0;
  if (needed > freeExtra) return refuse();

  const u32 slot = AllocBoneSetSlot();
  BoneSet& set = *boneSets[slot];
  set.kind = kind;
  set.rootIndex = root;
  set.sourceIndices.reserve(members.size());
  // The virtual root has no source bone; its -1 is stored as 0xFFFFFFFF.
  for (i32 m : members) set.sourceIndices.push_back(static_cast<u32>(m));
  for (size_t k = 0; k < members.size(); ++k) {
    i32 bone = FindBoneByNameId(ids[k]);
    // A name the skeleton already has shares that bone, which keeps its own bind pose and local
    // transform. The pose from the input is used for newly claimed bones only.
    if (bone >= 0) {
      AddExtraBoneRef(bone);
    } else {
      bone = AllocExtraBone();  // room was counted above
      auto at = std::lower_bound(nameIdToBone.begin(), nameIdToBone.end(), ids[k],
                                 [](const std::pair<i32, i32>& e, i32 key) { return e.first < key; });
      nameIdToBone.insert(at, {ids[k], bone});
      boneNameIds[bone] = ids[k];
      bindPose[bone] = members[k] < 0 ? BoneTransform::Identity() : transforms[members[k]];
      localTransforms[bone] = bindPose[bone];
      localScales[bone] = {1, 1, 1, 1};
    }
    set.boneIds.push_back(static_cast<u32>(bone));
  }
  auto reparent = [&](i32 bone, i32 parent) {
    // Only regular bones have their old parent saved, because they outlive the set.
    if (static_cast<u32>(bone) < boneCount) set.savedParents.emplace_back(bone, parentIndices[bone]);
    parentIndices[bone] = parent;
  };
  const i32 vroot = static_cast<i32>(set.boneIds[0]);
  reparent(vroot, attachBone);
  // Starts after the virtual root. boneIds and members run in parallel, so entry j of each means
  // the same bone.
  for (size_t j = 1; j < set.boneIds.size(); ++j) {
    const i32 i = members[j];
    i32 parent = vroot;
    if (parents[i] >= 0 && static_cast<u32>(parents[i]) < count) {
      const i32 found = FindBoneByNameId(nameIds[parents[i]]);
      // The parent must belong to the set itself. One found elsewhere in the skeleton is logged,
      // and the bone hangs under the virtual root instead, as the set's root does.
      if (found >= 0 && std::find(set.boneIds.begin(), set.boneIds.end(), static_cast<u32>(found)) != set.boneIds.end()) {
        parent = found;
      } else if (found >= 0) {
        ManagedLog1(FormatString("Error! boneset is not enclosed for bone: %s , whose parent is outside: %s",
                                 names.GetName(nameIds[i]).c_str(), names.GetName(nameIds[parents[i]]).c_str())
                        .c_str());
      }
    }
    reparent(static_cast<i32>(set.boneIds[j]), parent);
  }
  // The new parents and claimed bones count for the composition only after this rebuild.
  RebuildBoneOrder();
  RebuildSkeletonNetworkBinding(this);
  return slot;
}

bool Skeleton::RemoveBoneSet(u32 slot) {
  // An unknown or already freed slot changes nothing and returns false.
  if (slot >= boneSets.size() || !boneSets[slot] || !(boneSetSlotBits[slot / 32] & (1u << (slot % 32)))) return false;
  BoneSet* set = boneSets[slot];
  // Parents back in reverse order, so a bone re-parented twice gets its first parent.
  for (auto it = set->savedParents.rbegin(); it != set->savedParents.rend(); ++it) parentIndices[it->first] = it->second;
  for (u32 bone : set->boneIds) {
    if (bone < boneCount || bone >= capacity) continue;
    u32& refs = extraBoneRefCounts[bone - boneCount];
    // A bone shared by two sets has a count of 2, so removing one set leaves it in place and
    // removing the other clears it.
    if (refs && --refs == 0) ClearExtraBone(bone);
  }
  // Runs after the counts have dropped, so that cleared bones leave the order.
  RebuildBoneOrder();
  // The set is deleted here, after the last use of its saved parents and bone ids.
  FreeBoneSetSlot(slot);
  RebuildSkeletonNetworkBinding(this);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Colliders from rigid-body records.

void Skeleton::UpdateRigidBodyFromClothAsset(const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  TrackedVector<LibString> names(TrackedAllocator<LibString>("Skeleton"));
  names.reserve(d.bones.size());
  for (const ClothBoneRecord& bone : d.bones) names.emplace_back(bone.name.c_str(), LibStringAllocator());
  // The division drops an incomplete record at the end. The names keep the order of the asset's
  // bones, because a record's slot indexes them.
  UpdateRigidBodyFromRecords(d.rigidBodies.data(), static_cast<u32>(d.rigidBodies.size() / kClothRigidBodyRecordBytes),
                             names.data(), static_cast<u32>(names.size()), d.collisionMargin, d.fabric.assetScale);
}

void Skeleton::UpdateRigidBodyFromRecords(const u8* records, u32 count, const LibString* boneNames, u32 nameCount,
                                          f32 sphereWidth, f32 sphereScale) {
  constexpr size_t kRecordBytes = 80;
  constexpr size_t kMaxSpheres = 32;
  // Starts from nothing, so a second call replaces the colliders of the first.
  colliders.Clear();
  colliders.radiusOffset = 0.5f * sphereWidth;
  colliders.radiusScale = sphereScale;
  for (u32 k = 0; k < count; ++k) {
    struct {
      i32 slot;
      f32 radius, length;
      i32 flag;
      f32 matrix[16];
    } r;
    static_assert(sizeof r == kRecordBytes);
    // The records are plain bytes with no promised alignment, so each is copied into the struct
    // rather than read through a cast pointer.
    std::memcpy(&r, records + static_cast<size_t>(k) * kRecordBytes, sizeof r);
    // A slot outside the names or a positive flag makes the record yield no collider.
    if (r.slot < 0 || static_cast<u32>(r.slot) >= nameCount || r.flag > 0) continue;
    LibString boneName = boneNames[r.slot];
    // Skeleton names are searched with underscores, so a record's Upper Arm is looked up as
    // Upper_Arm. FindId adds nothing when the name is unknown.
    std::replace(boneName.begin(), boneName.end(), ' ', '_');
    const i32 nameId = GetBoneNameDataBase().FindId(boneName);
    const i32 bone = nameId < 0 ? -1 : FindBoneByNameId(nameId);
    // Colliders attach to regular bones only; a name that leads to an extra bone is passed over.
    if (bone < 0 || static_cast<u32>(bone) >= boneCount) continue;
    // Each collider adds two spheres, so the limit of 32 is reached after 16 colliders and the
    // remaining records are dropped.
    if (colliders.spheres.size() >= kMaxSpheres) break;
    Matrix44 local;
    local.Set(r.matrix);
    colliders.colliderBones.push_back(static_cast<u32>(bone));
    colliders.localPoses.push_back(local);
    colliders.radii.push_back(r.radius);
    colliders.lengths.push_back(r.length);
    // M = the bone's rows mirrored into row-vector form, times the record's matrix.
    Matrix44 boneRows, record, m;
    // These first sphere positions use the matrices of the latest composition; UpdateColliders
    // overwrites them in later updates.
    const Vector4* rows = boneMatrices[bone].rows;
    MatrixFromRowsMirrored(boneRows, rows[0], rows[1], rows[2]);
    std::memcpy(record.m, r.matrix, sizeof record.m);
    Matrix44::Multiply(boneRows, record, m);
    const f32 radius = (colliders.radiusOffset + r.radius) * colliders.radiusScale;
    // Counted from the spheres rather than from k, so skipped records leave no gaps: the third
    // collider kept gets the pair 4, 5.
    const u32 s = static_cast<u32>(colliders.spheres.size());
    colliders.spherePairs.push_back(s);
    colliders.spherePairs.push_back(s + 1);
    for (const f32 y : {0.5f * r.length, -0.5f * r.length}) {
      const Vector3 p = m.TransformPoint({0.0f, y, 0.0f});
      colliders.spheres.push_back({p.x, p.y, p.z, radius});
    }
  }
}

}  // namespace corvane
