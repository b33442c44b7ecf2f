/*
 * Turns the bones of a set into particles with constraints and colliders for a position-based
 * solver. BuildFrom cleans the configuration, derives the hierarchy, adds an extra particle behind
 * every childless bone, sizes the arrays and fixes the solve orders. AddRigidBodyData chooses the
 * capsules, UpdateColliders places them from the current pose, and Collide then pushes the
 * particles against them. Configuration can change later through caller buffers, which
 * RefreshConfiguration reads while the dirty flag is set. Particles below boneParticleCount are
 * bones, in the order of the set's boneIds; tip particles follow.
 */
#include "secondary-motion/dynamic_bone_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "character/bone_name_database.h"
#include "common/pbd/batches.h"
#include "character/bone_set.h"
#include "character/matrix_helpers.h"
#include "character/skeleton.h"
#include "core/log/log.h"
#include "core/math/bone_math.h"
#include "core/text/format.h"
#include "secondary-motion/caller_memory.h"
#include "secondary-motion/rigid_body_data.h"

namespace corvane {

namespace {

template <typename T>
TrackedAllocator<T> Misc() {
  return TrackedAllocator<T>("Misc");
}

constexpr f32 kRootMotionRadius = 0.0f;
constexpr f32 kFreeMotionRadius = 9999.0f;

// The float fields of the global configuration (all but the frequency) and of a record (all
// but the key), as arrays of floats.
f32* GlobalFloats(BoneSetGlobalConfig& g) { return &g.stiffnessFrequency; }
// The loops run from the first float through its neighbours, so the fields must stay adjacent, in
// order and all floats. The one word subtracted is the integer frequency.
constexpr int kGlobalFloatCount = static_cast<int>(kBoneSetGlobalConfigWords) - 1;
f32* RecordFloats(BonePhysicalRecord& r) { return &r.motionRadius; }
constexpr int kRecordFloatCount = 3;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Simulation space.

namespace {
// These two undo each other: one scales by 0.01 and swaps axes, the other swaps back and scales by
// 100. The point (0, 0, 100) becomes (0, 1, 0) and returns as (0, 0, 100).
inline Vector4 FromModelAxes(const Vector4& p) { return {0.01f * p.x, 0.01f * p.z, -0.01f * p.y, 0.0f}; }
inline Vector4 ToModelAxes(const Vector4& p) { return {100.0f * p.x, -100.0f * p.z, 100.0f * p.y, 0.0f}; }
}  // namespace

Vector4 ToSimulation(const Quat& root, const Vector4& p) {
  // The factors 0.01 and 100 cancel, so the result keeps the units of p and only the root's
  // rotation remains.
  return ToModelAxes(QuatRotateVector(root, FromModelAxes(p)));
}

Vector4 FromSimulation(const Quat& root, const Vector4& s) {
  // The conjugate inverts the rotation only for a unit quaternion, so root must be normalised for
  // this to undo ToSimulation.
  const Quat conjugate{-root.x, -root.y, -root.z, root.w};
  return ToModelAxes(QuatRotateVector(conjugate, FromModelAxes(s)));
}

SimulationFrame::SimulationFrame(const Quat& root) {
  // Both maps are linear: their columns are the images of the unit vectors.
  for (int c = 0; c < 3; ++c) {
    const Vector4 e{c == 0 ? 1.0f : 0.0f, c == 1 ? 1.0f : 0.0f, c == 2 ? 1.0f : 0.0f, 0.0f};
    const Vector4 t = corvane::ToSimulation(root, e), f = corvane::FromSimulation(root, e);
    to[0][c] = t.x, to[1][c] = t.y, to[2][c] = t.z;
    from[0][c] = f.x, from[1][c] = f.y, from[2][c] = f.z;
  }
}

Quat RotationToSimulation(const Quat& root, const Quat& q) {
  // Quarter turns about x, one each way: the rotation counterpart of the axis swap above. For an
  // identity root they cancel and q comes back unchanged apart from rounding.
  constexpr Quat kQa{0.7071068f, 0.0f, 0.0f, 0.7071068f};
  constexpr Quat kQb{-0.7071068f, 0.0f, 0.0f, 0.7071068f};
  return QuatMultiply(QuatMultiply(QuatMultiply(kQa, root), kQb), q);
}

// ---------------------------------------------------------------------------------------------
// Colliders.

void BoneSet::AddRigidBodyData(const Skeleton& skeleton, const RigidBodyData& data) {
  if (dynamicBones) dynamicBones->AddRigidBodyData(skeleton, data);
}

// Replaces all capsules with those of the given data. Each accepted record adds one entry to every
// per-capsule list and two spheres, so capsule k owns spheres 2k and 2k + 1. Their centres stay at
// zero until UpdateColliders runs.
void DynamicBoneSet::AddRigidBodyData(const Skeleton& skeleton, const RigidBodyData& data) {
  CapsuleColliderSet& c = colliders;
  c.Clear();
  c.radiusOffset = data.radiusOffset;
  c.radiusScale = data.radiusScale;
  for (const RigidBodyRecord& record : data.rigidBodies) {
    // A record naming no bone of the data has no name to look up.
    if (record.boneIndex >= data.bones.size() || !record.Used()) continue;
    LibString name = data.bones[record.boneIndex].name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const i32 bone = skeleton.FindBoneByNameId(GetBoneNameDataBase().GetOrAddId(name.c_str()));
    if (bone < 0 || static_cast<u32>(bone) >= skeleton.boneCount) continue;
    // Spheres are added in pairs, so one test per capsule is enough. Records after the limit are
    // dropped.
    if (c.spheres.size() >= kMaxDynamicBoneSpheres) break;
    Matrix44 pose;
    pose.Set(record.localPose);
    const u32 s = static_cast<u32>(c.spheres.size());
    // The offset goes in before the scale: offset 1, radius 4 and scale 2 give 10. The lists keep
    // the unscaled radius, from which UpdateColliders computes this again.
    const f32 r = (c.radiusOffset + record.radius) * c.radiusScale;
    c.colliderBones.push_back(static_cast<u32>(bone));
    c.localPoses.push_back(pose);
    c.radii.push_back(record.radius);
    c.lengths.push_back(record.height);
    c.spherePairs.push_back(s);
    c.spherePairs.push_back(s + 1);
    c.spheres.push_back({0.0f, 0.0f, 0.0f, r});
    c.spheres.push_back({0.0f, 0.0f, 0.0f, r});
  }
  frameSpheres.assign(c.spheres.begin(), c.spheres.end());
  // The counts are zero, so the placeholder centres are not passed on as colliders.
  pbd::BuildShapes(&frameSpheres.data()->x, 0, nullptr, 0, shapes);
}

// Reads the skeleton's current model transforms, so it must run after they are posed and before
// Collide, which uses the shapes built at the end.
void DynamicBoneSet::UpdateColliders(const Skeleton& skeleton) {
  CapsuleColliderSet& c = colliders;
  const Quat root = skeleton.localTransforms[0].rotation;
  for (size_t k = 0; k < c.Count() && 2 * k + 1 < c.spheres.size(); ++k) {
    const u32 bone = c.colliderBones[k];
    // A skipped capsule keeps the spheres of its previous placement.
    if (bone >= skeleton.capacity) continue;
    const BoneTransform& model = skeleton.modelTransforms[bone];
    const Vector4 p = ToSimulation(root, model.position);
    Matrix44 frame, mirrored;
    Matrix44::FromQuatTranslation(frame, {p.x, p.y, p.z}, RotationToSimulation(root, model.rotation));
    MirrorMatrixX(mirrored, frame);
    // A length of 10 puts the ends at y = 5 and y = -5; a length of 0 puts both in one place,
    // leaving a sphere.
    const f32 h = 0.5f * c.lengths[k];
    const f32 r = (c.radii[k] + c.radiusOffset) * c.radiusScale;
    // The capsule's ends (0, +-h, 0) through the local pose, then through the mirrored bone
    // frame (row vectors): the rows of the local pose's product are never needed whole.
    const f32(*L)[4] = c.localPoses[k].m;
    const f32(*M)[4] = mirrored.m;
    auto place = [&](f32 y) {
      const f32 e[4] = {y * L[1][0] + L[3][0], y * L[1][1] + L[3][1], y * L[1][2] + L[3][2], y * L[1][3] + L[3][3]};
      return Vector3{e[0] * M[0][0] + e[1] * M[1][0] + e[2] * M[2][0] + e[3] * M[3][0],
                     e[0] * M[0][1] + e[1] * M[1][1] + e[2] * M[2][1] + e[3] * M[3][1],
                     e[0] * M[0][2] + e[1] * M[1][2] + e[2] * M[2][2] + e[3] * M[3][2]};
    };
    const Vector3 a = place(h);
    const Vector3 b = place(-h);
    // The points were placed through the mirrored frame, so x changes sign on the way out.
    c.spheres[2 * k] = {-a.x, a.y, a.z, r};
    c.spheres[2 * k + 1] = {-b.x, b.y, b.z, r};
  }
  // The frame's copy has the size AddRigidBodyData gave it: nothing is allocated here.
  const size_t n = std::min(frameSpheres.size(), c.spheres.size());
  std::copy(c.spheres.begin(), c.spheres.begin() + static_cast<std::ptrdiff_t>(n), frameSpheres.begin());
  pbd::BuildShapes(n ? &frameSpheres.data()->x : nullptr, static_cast<u32>(n), c.spherePairs.data(),
                   static_cast<u32>(c.spherePairs.size() / 2), shapes);
}

void DynamicBoneSet::Collide() {
  pbd::CollisionOptions options;
  // Turning capsules off changes only this option; the shapes remain built and take effect again
  // when it is turned back on.
  options.capsules = capsulesEnabled != 0;
  pbd::Collide(shapes, &positions.data()->x, paddedCount, static_cast<u32>(particleCount), options);
}

// ---------------------------------------------------------------------------------------------
// Build and configuration.

DynamicBoneSet::DynamicBoneSet()
    : boneOrder(Misc<u32>()),
      particleOfBone(Misc<std::pair<const i32, i32>>()),
      parents(Misc<i32>()),
      recordIndex(Misc<i32>()),
      tips(Misc<u32>()),
      childStart(Misc<u32>()),
      childList(Misc<u32>()),
      positions(Misc<Vector4>()),
      previousPositions(Misc<Vector4>()),
      targets(Misc<Vector4>()),
      stretchConstraints(Misc<StretchConstraint>()),
      bendConstraints(Misc<BendConstraint>()),
      motionConstraints(Misc<MotionConstraint>()),
      stretchOrder(Misc<u32>()),
      bendOrder(Misc<u32>()),
      motionOrder(Misc<u32>()),
      swingOrder(Misc<u32>()),
      modelPositions(Misc<Vector4>()),
      boneConfigBuffers(Misc<u8*>()),
      averageStorage(Misc<f32>()),
      frameSpheres(Misc<Vector4>()) {}

DynamicBoneSet::~DynamicBoneSet() {
  // The manager may already be gone when the set dies, so it is tested before the buffer is given
  // back.
  if (debugVertexBuffer.index >= 0)
    if (DynVboManager* m = DynVboManager::Instance()) m->Release(debugVertexBuffer);
}

void DynamicBoneSet::SetVertexBuffer(const BoneSet& set, u64 engineBuffer) {
  DynVboManager& m = DynVboManager::Get();
  // A cone takes 13 vertices, and a bone needs at most two: one leading to it from its parent and
  // one to its tip particle. That makes 26 per source index.
  if (!m.IsValid(debugVertexBuffer)) debugVertexBuffer = m.Create(26u * set.sourceIndices.size());
  if (DynVbo* b = m.GetBuffer(debugVertexBuffer)) b->SetNativeBuffer(reinterpret_cast<void*>(engineBuffer), -1);
}

void DynamicBoneSet::DrawDebug(const Skeleton& s, const BoneSet& set, const BoneSetData& data) {
  if (debugVertexBuffer.index < 0) return;
  DynVboManager* m = DynVboManager::Instance();
  DynVbo* buffer = m ? m->GetBuffer(debugVertexBuffer) : nullptr;
  if (!buffer) return;
  const Quat root = s.localTransforms[0].rotation;
  const u32 n = static_cast<u32>(boneParticleCount);
  auto cone = [&](const Vector4& B, const Vector4& C, u32 child, f32 degrees) {
    // The slot depends only on the child's particle number: child 2 owns vertices 26 to 38,
    // whatever the drawing order. A cone that does not fit in the buffer is left out whole.
    const u64 first = 13u * static_cast<u64>(child);
    if (first + 13 > buffer->vertexCount) return;
    Vector3 d{C.x - B.x, C.y - B.y, C.z - B.z};
    const f32 distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // For coinciding points d stays zero and all 13 vertices fall on B, which avoids a division by
    // zero.
    if (distance > 0.0f) d = {d.x / distance, d.y / distance, d.z / distance};
    // This is the slant length of the cone, not its height. With a distance of 10 and 60 degrees
    // it is 3, the ring lies 1.5 along d and its radius is about 2.6.
    const f32 length = 0.3f * distance;
    const f32 angle = degrees * 0.017453292f;
    const f32 along = std::cos(angle) * length, across = std::sin(angle) * length;
    Vector3 e0{d.y, -d.x, 0.0f};  // d x (0, 0, 1)
    const f32 e0Length = std::sqrt(e0.x * e0.x + e0.y * e0.y);
    // When d runs along z the cross product is zero and e0 stays zero, so the ring shrinks to a
    // point on the axis.
    if (e0Length > 0.0f) e0 = {e0.x / e0Length, e0.y / e0Length, 0.0f};
    // This is d x e0, the second axis of the ring's plane.
    const Vector3 de{d.y * e0.z - d.z * e0.y, d.z * e0.x - d.x * e0.z, d.x * e0.y - d.y * e0.x};
    f32* v = buffer->GetWritePointer(first, 0);
    v[0] = B.x, v[1] = B.y, v[2] = B.z;
    for (u32 k = 0; k < 12; ++k) {
      // e0 turned about d by 30 k degrees (e0 is perpendicular to d).
      const f32 phi = 0.52359878f * static_cast<f32>(k);
      const f32 c = std::cos(phi), sn = std::sin(phi);
      const Vector3 e{e0.x * c + de.x * sn, e0.y * c + de.y * sn, e0.z * c + de.z * sn};
      f32* w = buffer->GetWritePointer(first + 1 + k, 0);
      w[0] = B.x + d.x * along + e.x * across;
      w[1] = B.y + d.y * along + e.y * across;
      w[2] = B.z + d.z * along + e.z * across;
    }
  };
  for (u32 i : boneOrder) {
    const Vector4& B = s.modelTransforms[set.boneIds[i]].position;
    const i32 r = recordIndex[i];
    // A stiffness of 0.5 opens the cone 90 degrees from its axis. Casting r to size_t makes a
    // negative index huge, so it fails the size test and gives 0 like any other missing record.
    const f32 degrees =
        180.0f * (static_cast<size_t>(r) < data.boneConfigs.size() ? data.boneConfigs[static_cast<size_t>(r)].bendStiffness : 0.0f);
    for (u32 k = childStart[i]; k < childStart[i + 1]; ++k)
      cone(B, s.modelTransforms[set.boneIds[childList[k]]].position, childList[k], degrees);
    // The tip's particle, brought back into model space.
    for (size_t k = 0; k < tips.size(); ++k)
      if (tips[k] == i) cone(B, FromSimulation(root, positions[n + k]), n + static_cast<u32>(k), degrees);
  }
}

i32 DynamicBoneSet::SolverFrequency(const BoneSetGlobalConfig& g) {
  return std::clamp(g.solverFrequency, 1, kMaxSolverFrequency);
}

f32 DynamicBoneSet::Damping(const BoneSetGlobalConfig& g) {
  // A value that is not a number fails the comparison and becomes 0. The cap of 0.999 keeps 1 -
  // damping above zero, so the logarithm in LogDamping stays finite.
  return g.damping >= 0.0f ? std::min(g.damping, 0.999f) : 0.0f;
}

f32 DynamicBoneSet::LogDamping(const BoneSetGlobalConfig& g) {
  // Computes 1 - (1 - damping)^(10 / stiffnessFrequency) and returns the base-2 logarithm of what
  // remains. Damping 0.5 gives -1 at frequency 10 and -0.5 at 20. At a frequency of +0 the power
  // is 0 or not a number; both fail the test below and give kLogZero.
  const f32 v = 1.0f - std::exp(std::log(1.0f - Damping(g)) * 10.0f / g.stiffnessFrequency);
  return 1.0f - v > 0.0f ? std::log2(1.0f - v) : pbd::kLogZero;
}

bool DynamicBoneSet::Build(Skeleton& skeleton, u32 slot, BoneSetData& data) {
  BoneSet* set = skeleton.GetBoneSet(slot, kBoneSetWithDynamicBones);
  if (!set) return false;
  // The object and its count in one allocation.
  auto object = std::allocate_shared<DynamicBoneSet>(Misc<DynamicBoneSet>());
  object->BuildFrom(skeleton, *set, data);
  // The finished object replaces the old one only here, so the set keeps its previous dynamic
  // bones during the build.
  set->dynamicBones = std::move(object);
  return true;
}

// Expects a freshly constructed object, since several lists are appended to without being cleared.
// The data is changed too: values that are not finite are replaced, and records are added for
// bones that have none.
void DynamicBoneSet::BuildFrom(const Skeleton& skeleton, const BoneSet& set, BoneSetData& data) {
  // Values that are not finite are not taken: a field read as one keeps what a new object
  // holds (0 for the global floats, the defaults of an added record for a record's floats).
  bool refused = false;
  f32* global = GlobalFloats(data.globalConfig);
  for (int k = 0; k < kGlobalFloatCount; ++k)
    if (!std::isfinite(global[k])) {
      global[k] = 0.0f;
      refused = true;
    }
  for (BonePhysicalRecord& r : data.boneConfigs) {
    // The default motion radius depends on the record: 0 for the root's key, 9999 for others. The
    // key itself is kept.
    const BonePhysicalRecord defaults{r.key, r.key == set.rootIndex ? kRootMotionRadius : kFreeMotionRadius, 0.0f, 1.0f};
    f32* v = RecordFloats(r);
    const f32* d = &defaults.motionRadius;
    for (int k = 0; k < kRecordFloatCount; ++k)
      if (!std::isfinite(v[k])) {
        v[k] = d[k];
        refused = true;
      }
  }
  if (refused) {
    ManagedLog1("Dynamic bone configuration holds a value that is not finite; the value is not taken");
    // Keeps RefreshConfiguration from logging the same message again for this object.
    loggedConfig = 1;
  }

  const u32 n = static_cast<u32>(set.boneIds.size());
  boneParticleCount = static_cast<i32>(n);
  parents.assign(n, -1);
  // If a bone id occurs twice, emplace keeps the first particle for it.
  for (u32 i = 0; i < n; ++i) particleOfBone.emplace(static_cast<i32>(set.boneIds[i]), static_cast<i32>(i));
  // Walking the skeleton's own order gives boneOrder the same order, limited to bones of the set.
  // A bone whose parent lies outside the set keeps parent -1 and acts as a root.
  for (u32 k = 0; k < skeleton.topOrderCount; ++k) {
    const i32 b = skeleton.topOrder[k];
    auto it = particleOfBone.find(b);
    if (it == particleOfBone.end()) continue;
    const i32 p = it->second;
    boneOrder.push_back(static_cast<u32>(p));
    const i32 pb = skeleton.parentIndices[b];
    auto parent = pb >= 0 ? particleOfBone.find(pb) : particleOfBone.end();
    parents[p] = parent == particleOfBone.end() ? -1 : parent->second;
  }
  // Children are stored as one flat list with start offsets. Parents {-1, 0, 0, 1} give the counts
  // 2, 1, 0, 0, the starts 0, 2, 3, 3, 3 and the list 1, 2, 3. Bones 2 and 3 have no children and
  // become tips.
  TrackedVector<u32> childCount(n + 1, 0, Misc<u32>());
  for (u32 i = 0; i < n; ++i)
    if (parents[i] >= 0) ++childCount[parents[i]];
  for (u32 i = 0; i < n; ++i)
    if (!childCount[i]) tips.push_back(i);
  childStart.assign(n + 1, 0);
  for (u32 i = 0; i < n; ++i) childStart[i + 1] = childStart[i] + childCount[i];
  childList.assign(childStart[n], 0);
  // Holds the next free place for each parent; the final start is only an end marker and is left
  // out.
  TrackedVector<u32> filled(childStart.begin(), childStart.end() - 1, Misc<u32>());
  for (u32 c = 0; c < n; ++c)
    if (parents[c] >= 0) childList[filled[parents[c]]++] = c;

  particleCount = static_cast<i32>(n + tips.size());
  // Rounds up to a multiple of four: the four bones and two tips above make 6 particles in 8
  // places. The two spare places hold NaN, while real particles start at zero.
  paddedCount = (static_cast<u32>(particleCount) + 3u) & ~3u;
  const Vector4 padding{NAN, NAN, NAN, NAN};
  positions.assign(paddedCount, padding);
  previousPositions.assign(paddedCount, padding);
  targets.assign(paddedCount, padding);
  for (i32 i = 0; i < particleCount; ++i) positions[i] = previousPositions[i] = targets[i] = {0, 0, 0, 0};

  logDamping = LogDamping(data.globalConfig);
  physicalMaterialDirty.store(0, std::memory_order_relaxed);
  for (f32& v : frameLinearVelocity) v = 0.0f;
  // The average spans two samples per solver step. The clamp in SolverFrequency keeps the window
  // at 2 or more, and the storage gets its size before its pointer is handed over.
  const u32 window = 2u * static_cast<u32>(SolverFrequency(data.globalConfig));
  averageStorage.assign(window, 0.0f);
  iterationAverage.Attach(averageStorage.data(), window);
  iterationAverage.SetSize(window);

  // Returns a position rather than a pointer because adding a record may move the others. When
  // keys repeat, the first match is used.
  auto recordOf = [&data](u32 key, f32 motionRadius) {
    for (size_t r = 0; r < data.boneConfigs.size(); ++r)
      if (data.boneConfigs[r].key == key) return static_cast<i32>(r);
    data.boneConfigs.push_back({key, motionRadius, 0.0f, 1.0f});
    return static_cast<i32>(data.boneConfigs.size() - 1);
  };
  recordIndex.assign(static_cast<size_t>(particleCount), 0);
  for (u32 i = 0; i < n; ++i) {
    // Bones beyond the end of sourceIndices are treated as the virtual root.
    const u32 key = i < set.sourceIndices.size() ? set.sourceIndices[i] : kVirtualRootSource;
    recordIndex[i] = key == kVirtualRootSource
                         ? static_cast<i32>(set.rootIndex)
                         : recordOf(key, key == set.rootIndex ? kRootMotionRadius : kFreeMotionRadius);
  }
  // The virtual root takes the record at the root's input position. When the records stop
  // before it, it takes the root's own record, so that every particle names a record.
  for (u32 i = 0; i < n; ++i)
    if (static_cast<size_t>(recordIndex[i]) >= data.boneConfigs.size())
      recordIndex[i] = recordOf(set.rootIndex, kRootMotionRadius);
  // A tip shares its bone's record, so both are configured together.
  for (size_t k = 0; k < tips.size(); ++k) recordIndex[n + k] = recordIndex[tips[k]];

  motionConstraints.assign(static_cast<size_t>(particleCount), MotionConstraint{});
  // One stretch for each particle except particle 0. Four bones and two tips give 3 + 2 = 5.
  stretchConstraints.assign(static_cast<size_t>(particleCount - 1), StretchConstraint{});
  // A bend needs a parent, a bone and a child or tip. With the parents {-1, 0, 0, 1}, bone 1 has
  // child 3 and tips 2 and 3 have parents, which makes three. MakeSolveOrders must list the same
  // number.
  size_t bends = 0;
  for (u32 i = 1; i < n; ++i)
    if (parents[i] >= 0) bends += childStart[i + 1] - childStart[i];
  for (u32 t : tips)
    if (parents[t] >= 0) ++bends;
  bendConstraints.assign(bends, BendConstraint{});
  modelPositions.assign(paddedCount, padding);
  // Needs the parents, child lists, tips and particle counts, so it comes after all of them.
  MakeSolveOrders();
  initialised = 0;
}

// Works out, for each constraint list, the order in which to solve it. The particles of every
// constraint go into ends, ColourBatches writes the order, and its return value is kept as the
// batched count beside it.
void DynamicBoneSet::MakeSolveOrders() {
  const u32 n = static_cast<u32>(boneParticleCount), count = static_cast<u32>(particleCount);
  TrackedVector<u32> ends(Misc<u32>());
  TrackedVector<u64> used(count, 0, Misc<u64>());
  TrackedVector<u8> colours(Misc<u8>());
  // Empties ends after use, because the next list is gathered in the same buffer. The number of
  // constraints follows from its length.
  auto order = [&](TrackedVector<u32>& out, u32 perConstraint) {
    const u32 m = static_cast<u32>(ends.size()) / perConstraint;
    out.assign(m, 0);
    colours.assign(m, 0);
    const u32 batched = pbd::ColourBatches(ends.data(), perConstraint, m, count, used.data(), colours.data(), out.data());
    ends.clear();
    return batched;
  };
  // The lists as UpdateTargets and UpdateBendConstraints fill them. A bone without a parent in
  // the set names itself twice, so it is solved one by one.
  for (u32 i = 1; i < n; ++i) ends.insert(ends.end(), {parents[i] < 0 ? i : static_cast<u32>(parents[i]), i});
  for (size_t k = 0; k < tips.size(); ++k) ends.insert(ends.end(), {tips[k], n + static_cast<u32>(k)});
  stretchBatched = order(stretchOrder, 2);
  // Each triple is parent, bone, child; the tips follow with their extra particle as the child.
  for (u32 i = 1; i < n; ++i) {
    if (parents[i] < 0) continue;
    for (u32 k = childStart[i]; k < childStart[i + 1]; ++k)
      ends.insert(ends.end(), {static_cast<u32>(parents[i]), i, childList[k]});
  }
  for (size_t k = 0; k < tips.size(); ++k)
    if (parents[tips[k]] >= 0) ends.insert(ends.end(), {static_cast<u32>(parents[tips[k]]), tips[k], n + static_cast<u32>(k)});
  bendBatched = order(bendOrder, 3);
  // A motion constraint moves its particle and may read the anchor it follows.
  for (u32 i = 0; i < n; ++i) ends.insert(ends.end(), {i, parents[i] >= 0 ? static_cast<u32>(parents[i]) : 0u});
  for (size_t k = 0; k < tips.size(); ++k) ends.insert(ends.end(), {n + static_cast<u32>(k), tips[k]});
  motionBatched = order(motionOrder, 2);
  // Swings: one entry per bone with a parent, on its parent; a parent's k-th child takes colour
  // k, so no group of four turns one parent twice.
  TrackedVector<u32> swung(Misc<u32>());
  for (u32 i : boneOrder)
    if (parents[i] >= 0) {
      swung.push_back(i);
      ends.push_back(static_cast<u32>(parents[i]));
    }
  swingBatched = order(swingOrder, 1);
  // Turns positions back into bones: with swung {1, 2, 3}, position 2 becomes bone 3.
  for (u32& k : swingOrder) k = swung[k];
}

// Attaches a caller's buffer to the particle's record and fills it with the current values.
// Buffers belong to records, so particles that share one, such as a bone and its tip, also share
// the buffer, and the last one set wins. The pointer is kept: the memory must stay valid until it
// is replaced or cleared with null.
i32 DynamicBoneSet::SetBonePhysicalConfigBuffer(i32 particle, u8* buffer, const BoneSetData& data) {
  if (particle < 0 || particle >= particleCount) return -1;
  const u32 r = static_cast<u32>(recordIndex[static_cast<size_t>(particle)]);
  // Records skipped by the growth get null, which RefreshConfiguration passes over.
  if (boneConfigBuffers.size() <= r) boneConfigBuffers.resize(r + 1, nullptr);
  boneConfigBuffers[r] = buffer;
  if (buffer && r < data.boneConfigs.size()) CopyToCaller(buffer, &data.boneConfigs[r], sizeof(BonePhysicalRecord));
  return 0;
}

void DynamicBoneSet::SetGlobalPhysicalConfigBuffer(void* buffer, const BoneSetData& data) {
  // This pointer is kept as well, and null detaches the buffer.
  globalConfigBuffer = buffer;
  if (buffer) CopyToCaller(buffer, &data.globalConfig, sizeof(BoneSetGlobalConfig));
}

// Pulls edited values from the attached buffers into data. The dirty flag is only read here, so
// every call made while it is set reads the buffers again.
void DynamicBoneSet::RefreshConfiguration(BoneSetData& data) {
  if (!physicalMaterialDirty.load(std::memory_order_relaxed)) return;
  bool refused = false;
  if (globalConfigBuffer) {
    BoneSetGlobalConfig in;
    // Copying first means that each value is tested and stored from the same copy, even if the
    // caller writes to the buffer meanwhile.
    CopyFromCaller(&in, globalConfigBuffer, sizeof in);
    // Taken as it is, since SolverFrequency clamps it on use; a 0 acts as 1.
    data.globalConfig.solverFrequency = in.solverFrequency;
    const f32* from = GlobalFloats(in);
    f32* to = GlobalFloats(data.globalConfig);
    for (int k = 0; k < kGlobalFloatCount; ++k) {
      // A refused value leaves the previous one in place, unlike in BuildFrom, which falls back to
      // a default.
      if (std::isfinite(from[k])) to[k] = from[k];
      else refused = true;
    }
  }
  const size_t records = std::min(boneConfigBuffers.size(), data.boneConfigs.size());
  for (size_t r = 0; r < records; ++r) {
    if (!boneConfigBuffers[r]) continue;
    BonePhysicalRecord in;
    CopyFromCaller(&in, boneConfigBuffers[r], sizeof in);
    BonePhysicalRecord& out = data.boneConfigs[r];
    // A changed key does not move particles to another record, because recordIndex holds positions
    // and is not rebuilt here.
    out.key = in.key;
    const f32* from = RecordFloats(in);
    f32* to = RecordFloats(out);
    for (int k = 0; k < kRecordFloatCount; ++k) {
      if (std::isfinite(from[k])) to[k] = from[k];
      else refused = true;
    }
  }
  if (refused && !loggedConfig) {
    ManagedLog1("Dynamic bone configuration holds a value that is not finite; the value is not taken");
    loggedConfig = 1;
  }
  // Recomputed because it derives from the damping and the stiffness frequency. The averaging
  // window is not resized here and keeps its size from BuildFrom.
  logDamping = LogDamping(data.globalConfig);
}

}  // namespace corvane
