/*
 * Runs the cloth of one actor: Init builds the kit's cloths and solver from the asset, and
 * BuildUpdateJobs lays out each frame as a graph of jobs. In a simulated frame the mesh is
 * skinned, wind and settings are taken from the caller's buffers, the skinned pose becomes the
 * motion constraints, the solver steps, and the checked result is written back and uploaded. The
 * jobs talk through the actor's fields without locks, so the dependencies between them are what
 * keeps those fields consistent. Settings in the shared asset are the exception and are guarded by
 * its settingsMutex.
 */
#include "secondary-motion/cloth_actor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "character/skeleton.h"
#include "character/skeleton_update_jobs.h"
#include "character/skin_mesh.h"
#include "core/jobs/job_system.h"
#include "core/log/log.h"
#include "core/math/bone_math.h"
#include "core/math/noise.h"
#include "core/timing/timing.h"
#include "platform/os/clock.h"
#include "secondary-motion/caller_memory.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/cloth_asset_queries.h"
#include "secondary-motion/cloth_system.h"
#include "secondary-motion/rigid_body_data.h"

namespace corvane {

namespace {

template <typename T>
TrackedAllocator<T> ClothAllocator() {
  return TrackedAllocator<T>("Cloth");
}

// Simulation settings by byte offset (the asset keeps them as 32-bit words).
f32 Setting(const ClothAssetData& d, u32 byteOffset) {
  f32 v;
  std::memcpy(&v, &d.simulationSettings[byteOffset / 4], sizeof v);
  return v;
}

// The solver frequency a cloth takes: within [1, 1000], 1 for one that is not finite.
f32 SolverFrequency(const ClothAssetData& d) {
  const f32 f = Setting(d, 112);
  return std::isfinite(f) ? std::clamp(f, 1.0f, 1000.0f) : 1.0f;
}

// The caller's control words, read and written while the managed side may write them.
u32 LoadWord(const u32* control, u32 word) {
  // Without a control block every word reads as 0, and LoadFloat then gives 0.0, so callers need
  // no null test of their own.
  return control ? LoadCallerWord(control, word) : 0u;
}
f32 LoadFloat(const u32* control, u32 word) {
  // The word is loaded atomically as an integer and its bits then taken as a float; the number is
  // not converted.
  const u32 bits = LoadWord(control, word);
  f32 v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
void StoreWord(u32* control, u32 word, u32 value) {
  if (control) StoreCallerWord(control, word, value);
}
f32 LoadCaller(const f32* buffer, size_t i) {
  return LoadCallerFloat(buffer, i);
}

// Copied out because the records lie in a plain byte array. k must be below BodyCount, which
// rounds an incomplete last record away.
RigidBodyRecord Body(const ClothAssetData& d, size_t k) {
  RigidBodyRecord r;
  std::memcpy(&r, d.rigidBodies.data() + k * kClothRigidBodyRecordBytes, sizeof r);
  return r;
}
size_t BodyCount(const ClothAssetData& d) { return d.rigidBodies.size() / kClothRigidBodyRecordBytes; }

bool Finite4(const clothkit::Vec4& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Eight vertices of a box of edge size along the segment from a to b (a box around a when the
// two meet): corner positions into floats 0 to 2, corner directions from the segment's middle
// into floats 3 to 5. The axes come from the segment and the world Y axis by cross products.
void WriteDebugBox(DynVbo& buffer, u64 base, const Vector3& a, const Vector3& b, f32 size) {
  // A box that does not fit whole is left out, so callers may pass more boxes than the buffer
  // holds.
  if (base + 8 > buffer.vertexCount) return;
  Vector3 along{b.x - a.x, b.y - a.y, b.z - a.z};
  f32 length = std::sqrt(Vector3::Dot(along, along));
  along = length > 0.0f ? Vector3{along.x / length, along.y / length, along.z / length} : Vector3{0, 1, 0};
  Vector3 side = Vector3::Cross(along, {0, 1, 0});
  f32 sideLength = std::sqrt(Vector3::Dot(side, side));
  // A segment along Y, or one of no length, is parallel to the Y axis it is crossed with and gives
  // no side vector; X is taken instead. The negated test also catches a length that is not a
  // number.
  if (!(sideLength > 1e-6f)) side = {1, 0, 0}, sideLength = 1.0f;
  side = {side.x / sideLength, side.y / sideLength, side.z / sideLength};
  // side and along are perpendicular unit vectors, so up has unit length without another division.
  const Vector3 up = Vector3::Cross(side, along);
  const f32 h = 0.5f * size;
  const Vector3 middle{0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)};
  for (u32 corner = 0; corner < 8; ++corner) {
    // The bits of corner choose the place: bit 0 the sign along side, bit 1 the sign along up, bit
    // 2 the end. Corner 5 (binary 101) is at b, plus side, minus up.
    const Vector3& end = corner & 4 ? b : a;
    const f32 s1 = corner & 1 ? h : -h, s2 = corner & 2 ? h : -h;
    const Vector3 p{end.x + s1 * side.x + s2 * up.x, end.y + s1 * side.y + s2 * up.y, end.z + s1 * side.z + s2 * up.z};
    f32* v = buffer.GetWritePointer(base + corner, 0);
    v[0] = p.x, v[1] = p.y, v[2] = p.z;
    v[3] = p.x - middle.x, v[4] = p.y - middle.y, v[5] = p.z - middle.z;
  }
}

// A debug buffer of count vertices at the origin with texture pair (1, 1), every copy alike.
DynVboHandle MakeDebugBuffer(u64 count) {
  DynVboManager& buffers = DynVboManager::Get();
  const DynVboHandle handle = buffers.Create(count);
  if (DynVbo* v = buffers.GetBuffer(handle)) {
    for (u64 i = 0; i < count; ++i) {
      f32* vertex = v->GetWritePointer(i, 0);
      // WriteDebugBox writes floats 0 to 5 only, so this pair is set once here and stays.
      vertex[6] = vertex[7] = 1.0f;
    }
    v->SyncCopies();
  }
  return handle;
}

void BindAll(DynVboHandle handle, void* engineBuffer) {
  if (DynVbo* v = DynVboManager::Get().GetBuffer(handle)) v->SetNativeBuffer(engineBuffer, -1);
}

Vector3 Xyz(const Vector4& v) { return {v.x, v.y, v.z}; }

// The record every job of an actor's graph gets, from the group's frame memory.
struct ClothJobArgs {
  ClothAsset* asset;
  ClothActor* actor;
  Skeleton* skeleton;
  SkinMesh* mesh;
  f32 dt;
  u32 flags;
  u32 clothIndex;
  i32 jobId;
};

ClothJobArgs& Args(void* argument) { return *static_cast<ClothJobArgs*>(argument); }

void WindJob(void* a, i32) { Args(a).actor->RunWind(Args(a).skeleton, Args(a).mesh, Args(a).dt); }
// Covers the simulated particles, which come first in the physics vertices; SkinOthersJob takes
// the rest. The split lets the constraints wait for this range alone.
void SkinSimulatedJob(void* a, i32) {
  ClothJobArgs& j = Args(a);
  SkinMesh::SkinVertexRange(*j.actor, *j.asset, 0, static_cast<i32>(j.asset->data.particleCount));
}
void SkinOthersJob(void* a, i32) {
  ClothJobArgs& j = Args(a);
  SkinMesh::SkinVertexRange(*j.actor, *j.asset, static_cast<i32>(j.asset->data.particleCount),
                            static_cast<i32>(j.asset->PhysicsVertexCount()));
}
void SkinAllJob(void* a, i32) { SkinMesh::SkinAllVertices(*Args(a).actor, *Args(a).asset); }
void PreSimulationJob(void* a, i32) { Args(a).actor->RunPreSimulation(*Args(a).asset, Args(a).dt); }
void ConstraintJob(void* a, i32) { Args(a).actor->RunConstraints(*Args(a).asset); }
void BeginJob(void* a, i32) {
  ClothActor& actor = *Args(a).actor;
  if (actor.solver) actor.solver->beginSimulation(Args(a).dt);
}
// Simulates the one chunk whose index is the cloth's, since BuildUpdateJobs makes one such job per
// cloth. Chunks may run at the same time; each writes its own entry of simulateTicks, so no lock
// is needed.
void ChunkJob(void* a, i32) {
  ClothJobArgs& j = Args(a);
  ClothActor& actor = *j.actor;
  const u64 start = os::ReadCounter();
  // A zero or negative step skips the chunk, while BeginJob and EndJob still run around it.
  if (actor.solver && !(j.dt < 1.1920929e-7f)) actor.solver->simulateChunk(static_cast<int>(j.clothIndex));
  actor.simulateTicks[j.clothIndex] = os::ReadCounter() - start;
}
void EndJob(void* a, i32) {
  ClothActor& actor = *Args(a).actor;
  if (actor.solver) actor.solver->endSimulation();
}
void TeleportAndCheckJob(void* a, i32) { Args(a).actor->RunTeleportAndCheck(*Args(a).asset); }
void WriteBackJob(void* a, i32) {
  ClothJobArgs& j = Args(a);
  ClothActor& actor = *j.actor;
  // A step that gave a value that is not finite leaves the skinned pose on the mesh.
  actor.DrawFabricConstraints(*j.asset);
  // Both tests are needed: resultValid may still be 1 from an earlier step in a frame that
  // simulates nothing, and there the cleared flag stops the write.
  if ((j.flags & kUpdateModeSimulateCloth) && actor.resultValid) SkinMesh::WriteClothResult(actor, *j.asset);
  SkinMesh::SkinVertexList(actor, *j.asset, j.asset->simulatedVertices);
}
void ListSkinningJob(void* a, i32) { SkinMesh::SkinVertexList(*Args(a).actor, *Args(a).asset, Args(a).asset->staticVertices); }
void UploadJob(void* a, i32) {
  ClothJobArgs& j = Args(a);
  const TrackedVector<u32>& t = j.asset->triangleStarts;
  SkinMesh::ComputeTangents(*j.actor, *j.asset, t.data(), static_cast<u32>(t.size()));
  SkinMesh::UploadClothVertexBuffer(*j.actor, *j.asset);
}

}  // namespace

ClothActor::ClothActor()
    : name(ClothAllocator<char>()),
      skinningMatrices(ClothAllocator<Matrix44>()),
      boneMatrices(ClothAllocator<Matrix44>()),
      outputPositions(ClothAllocator<Vector4>()),
      outputNormals(ClothAllocator<Vector4>()),
      outputTangents(ClothAllocator<Vector4>()),
      particlePositions(ClothAllocator<Vector4>()),
      particleNormals(ClothAllocator<Vector4>()),
      phaseConfigs(ClothAllocator<clothkit::PhaseConfig>()),
      extraPhaseConfigs(ClothAllocator<clothkit::ExtraPhaseConfig>()),
      maxDistances(ClothAllocator<f32>()),
      simulateTicks(ClothAllocator<u64>()),
      capsuleIndices(ClothAllocator<u32>()),
      extraCapsuleIndices(ClothAllocator<u32>()),
      collisionSpheres(ClothAllocator<Vector4>()),
      cloths(ClothAllocator<clothkit::Cloth*>()) {}

// Each cloth leaves the solver before it is deleted, and the solver goes last, so it never holds a
// cloth that is gone. The buffer manager may already have been torn down, in which case there is
// nothing to release.
ClothActor::~ClothActor() {
  if (DynVboManager* buffers = DynVboManager::Instance()) {
    buffers->Release(renderBuffer);
    buffers->Release(physicsBuffer);
    buffers->Release(motionConstraintBuffer);
    buffers->Release(fabricConstraintBuffer);
  }
  UnregisterClothActorMesh(this);
  for (clothkit::Cloth* c : cloths) {
    if (solver) solver->removeCloth(c);
    delete c;
  }
  cloths.clear();
  delete solver;
  solver = nullptr;
}

// Unlike the other control words, a missing block here means all bits set, not 0, so that an actor
// without one shows every piece.
u32 ClothActor::ActivePieceMask() const {
  return control ? LoadWord(control, kClothControlShownGroups) : 0xFFFFFFFFu;
}

bool ClothActor::Suspended() const { return LoadWord(control, kClothControlSuspend) != 0; }

// Jobs index the actor's lists by the asset's pieces and particles, so BuildUpdateJobs refuses an
// asset other than the one used by Init. Both the serial and the data pointer have to match.
bool ClothActor::BuiltFrom(const ClothAsset& asset) const {
  return builtData && builtAssetSerial == asset.serial && builtData == asset.sharedData;
}

// Computes 1 - (1 - x)^(10 / stiffnessFrequency), turning a fraction given for a frequency of 10
// into one for the given frequency. With x = 0.5, frequency 10 gives 0.5 and frequency 20 gives 1
// - 0.5^0.5, about 0.29.
f32 ClothActor::FractionForFrequency(f32 x, f32 stiffnessFrequency) {
  const f32 k = 10.0f / stiffnessFrequency;
  const f32 keep = 1.0f - x;
  // The logarithm has no finite value at 0, so x of 1 or more takes -128, which makes the result
  // practically 1.
  const f32 log2Keep = keep > 0.0f ? std::log2(keep) : -128.0f;
  return 1.0f - std::exp(log2Keep * k * 0.69314718f);
}

// Creates everything that can be refused before touching the actor's fields, then fills the
// fields, and attaches the cloths to the solver at the end. False means the actor is as it was.
// settings, margin and controlBlock stay the caller's memory and are kept by pointer, so they must
// outlive their use by the jobs; each may be null.
bool ClothActor::Init(const ClothAsset& asset, f32* settings, f32* margin, u32* controlBlock) {
  const ClothAssetData& d = asset.data;
  if (d.particleConstraints.size() != d.particleCount) {
    ManagedLog2("Cloth System Error: the cloth asset does not hold one particle constraint per simulated particle");
    return false;
  }
  ClothSystem* system = ClothSystem::Get();
  if (!system) {
    ManagedLog2("Cloth System Error: the cloth kit is missing; no cloth actor is made");
    return false;
  }
  // The kit objects first, so that a refusal leaves nothing behind.
  TrackedVector<clothkit::Cloth*> made(ClothAllocator<clothkit::Cloth*>());
  auto dropMade = [&made] {
    for (clothkit::Cloth* c : made) delete c;
    made.clear();
  };
  for (size_t k = 0; k < asset.pieces.size(); ++k) {
    const ClothPiece& piece = asset.pieces[k];
    clothkit::Fabric* fabric = k < asset.fabrics.size() ? asset.fabrics[k] : nullptr;
    const auto* particles = reinterpret_cast<const clothkit::Vec4*>(piece.particleData.data());
    // particleData holds four floats per particle, so 400 floats make a range of 100. A piece
    // without a fabric gives a null cloth and is refused like one the kit turned down.
    clothkit::Cloth* c =
        fabric ? system->factory->createCloth({particles, particles + piece.particleData.size() / 4}, *fabric) : nullptr;
    if (!c) {
      dropMade();
      ManagedLog2("Cloth System Error: the cloth kit refused a cloth of the asset's pieces");
      return false;
    }
    c->setIterationLimitMode(asset.assetKind == 2 ? 0u : 1u);
    made.push_back(c);
  }
  clothkit::Solver* newSolver = system->factory->createSolver();
  if (!newSolver) {
    dropMade();
    ManagedLog2("Cloth System Error: the cloth kit refused the solver");
    return false;
  }

  builtData = asset.sharedData;
  builtAssetSerial = asset.serial;
  motionConstraintScale = 1.0f;
  motionConstraintBias = 0.0f;
  motionDebugSize = fabricDebugSize = 1.0f;
  gravity = {0.0f, -9.8f, 0.0f};
  control = controlBlock;
  collisionEnabled = 1;
  skinFlagA = 0;
  skinFlagB = 1;
  materialDirty.store(0, std::memory_order_relaxed);
  settingsBuffer = settings;
  marginBuffer = margin;
  {
    // Another actor of the same asset may be writing these settings in RunPreSimulation, so they
    // are copied out under the lock.
    std::lock_guard<std::mutex> lock(asset.settingsMutex);
    if (settingsBuffer) CopyToCaller(settingsBuffer, d.simulationSettings, sizeof d.simulationSettings);
    if (marginBuffer) {
      const f32 margin[2] = {d.collisionMargin, d.fabricScale};
      CopyToCaller(marginBuffer, margin, sizeof margin);
    }
  }
  maxDistances.assign(d.particleCount, 0.0f);
  motionHistoryCount = motionHistoryNext = 0;
  resultValid = 1;
  // Entries left in the block by earlier use would otherwise start fades on the first update.
  StoreWord(control, kClothControlFadeCount, 0);
  StoreWord(control, kClothControlShownGroups, 0xFFFFFFFFu);
  phaseConfigs.clear();
  extraPhaseConfigs.clear();
  for (size_t i = 0; i < d.fabric.phases.size(); ++i) {
    const u16 index = static_cast<u16>(i);
    extraPhaseConfigs.push_back({index, 0, 1.0f, 1.0f, 1.0f, 0.05f});
    clothkit::PhaseConfig p;
    p.phaseIndex = index;
    phaseConfigs.push_back(p);
  }
  cloths.swap(made);
  simulateTicks.assign(cloths.size(), 0);
  // The kit's motion constraints are enabled here, so that no frame allocates them.
  for (clothkit::Cloth* c : cloths) c->getMotionConstraints();
  const Matrix44 identity = Matrix44::Identity();
  std::memcpy(rootMatrix, identity.m, sizeof rootMatrix);
  // Capsule k joins spheres 2k and 2k + 1; the kit takes 16 capsules, the rest wait in the
  // extra list.
  capsuleIndices.clear();
  extraCapsuleIndices.clear();
  for (size_t k = 0; k < BodyCount(d); ++k) {
    if (!Body(d, k).Used()) continue;
    if (capsuleIndices.size() < kClothMaxCapsuleIndices) {
      const u32 n = static_cast<u32>(capsuleIndices.size());
      capsuleIndices.push_back(n);
      capsuleIndices.push_back(n + 1);
    } else {
      // The numbering runs on from the first list: with 16 capsules there, the next used body gets
      // spheres 32 and 33 in the extra list.
      const u32 m = static_cast<u32>(capsuleIndices.size() + extraCapsuleIndices.size());
      extraCapsuleIndices.push_back(m);
      extraCapsuleIndices.push_back(m + 1);
    }
  }
  collisionSpheres.clear();
  {
    std::lock_guard<std::mutex> lock(asset.settingsMutex);
    // The first call also sizes the sphere list from the used bodies, so it has to come before
    // ApplyCollision hands the spheres to the kit.
    UpdateCollisionSpheres(asset);
  }
  ApplyCollision();
  teleportPending = 1;
  // RunWind works out teleportPending anew on each update; resetPending is what carries the
  // request through to the first step, where the particles take the skinned pose.
  resetPending = 1;
  for (clothkit::Cloth* c : cloths) {
    c->setPhaseConfig({phaseConfigs.data(), phaseConfigs.data() + phaseConfigs.size()});
    c->setExtraPhaseConfig({extraPhaseConfigs.data(), extraPhaseConfigs.data() + extraPhaseConfigs.size()});
  }
  {
    std::lock_guard<std::mutex> lock(asset.settingsMutex);
    // Needs cloths and both phase lists filled, since it writes the asset's settings into them.
    ApplySimulationSettings(asset, ToClothSpace(gravity));
  }
  solver = newSolver;
  for (clothkit::Cloth* c : cloths) solver->addCloth(c);
  return true;
}

// Pushes the asset's settings into each cloth and rebuilds both phase lists from them. The caller
// holds the asset's settingsMutex, as Init and RunPreSimulation do, because the settings are
// shared between actors.
void ClothActor::ApplySimulationSettings(const ClothAsset& asset, const clothkit::Vec3& g) {
  const ClothAssetData& d = asset.data;
  auto s = [&d](u32 offset) { return Setting(d, offset); };
  const f32 frequency = SolverFrequency(d);
  const f32 damping = FractionForFrequency(s(88), s(92));
  const f32 drag = FractionForFrequency(s(96), s(92));
  const f32 gravityScale = s(116);
  const f32 inertia = s(120);
  for (clothkit::Cloth* c : cloths) {
    c->setSolverFrequency(frequency);
    // The width is twice the whole part of the frequency: 60.7 gives 120.
    c->setAcceleationFilterWidth(2u * static_cast<u32>(std::trunc(frequency)));
    c->setDamping({damping, damping, damping});
    c->setStiffnessFrequency(s(92));
    c->setLinearDrag({drag, drag, drag});
    c->setAngularDrag({drag, drag, drag});
    c->setFriction(s(100));
    c->setGravity({g.x * gravityScale, g.y * gravityScale, g.z * gravityScale});
    c->setLinearInertia({inertia, inertia, inertia});
    c->setAngularInertia({inertia, inertia, inertia});
    c->setCollisionMassScale(s(104));
    c->setTetherConstraintScale(s(20));
    c->setTetherConstraintStiffness(s(16));
  }
  // A phase index past the asset's phases counts as kind 0, which takes the fallback in both loops
  // below.
  auto kindOf = [&d](u16 phase) { return phase < d.fabric.phases.size() ? d.fabric.phases[phase].phaseLabel : 0u; };
  for (clothkit::PhaseConfig& p : phaseConfigs) {
    // Kinds 1 to 3 have their own settings; every other kind takes those of kind 4.
    const u32 kind = kindOf(p.phaseIndex);
    const u32 k = kind >= 1 && kind <= 3 ? kind - 1 : 3;
    // The settings lie in one block of 4-byte stiffnesses and one of 16-byte groups. Kind 2 has k
    // = 1 and reads offsets 4, 40, 48 and 52; kind 0 has k = 3 and reads 12, 72, 80 and 84.
    p.stiffness = s(4 * k);
    p.stiffnessMultiplier = s(24 + 16 * k);
    p.compressionLimit = s(32 + 16 * k);
    p.stretchLimit = s(36 + 16 * k);
  }
  for (clothkit::Cloth* c : cloths) c->setPhaseConfig({phaseConfigs.data(), phaseConfigs.data() + phaseConfigs.size()});
  for (clothkit::ExtraPhaseConfig& e : extraPhaseConfigs) {
    const u32 kind = kindOf(e.phaseIndex);
    // Here kind 4 is tested by itself, unlike above: kinds outside 1 to 4 do not borrow its values
    // but take the settings at 124 and 128.
    if (kind >= 1 && kind <= 4) {
      const u32 k = kind - 1;
      e.mode = kind == 3 ? 5 : 2;
      e.stiffness = s(4 * k);
      e.stiffnessMultiplier = s(24 + 16 * k);
      e.limit = s(32 + 16 * k);
    } else {
      const f32 bendLimit = s(124);
      e.mode = 3;
      // A limit below 1 switches the stiffness off, and the limit handed on is then raised to 1:
      // 0.8 gives stiffness 0 and limit 1.
      e.stiffness = bendLimit >= 1.0f ? s(128) : 0.0f;
      e.stiffnessMultiplier = 1.0f;
      e.limit = std::max(bendLimit, 1.0f);
    }
  }
  for (clothkit::Cloth* c : cloths)
    c->setExtraPhaseConfig({extraPhaseConfigs.data(), extraPhaseConfigs.data() + extraPhaseConfigs.size()});
}

// Scales each of the first three rows to unit length, so that the rotation RunPreSimulation takes
// from the matrix is free of scale: a row (2, 0, 0, 0) becomes (1, 0, 0, 0). A zero row is left
// alone to avoid dividing by 0, and the fourth row, the translation, is kept as given.
void ClothActor::SetRootMatrix(const Matrix44& matrix) {
  std::memcpy(rootMatrix, matrix.m, sizeof rootMatrix);
  for (int r = 0; r < 3; ++r) {
    f32* row = rootMatrix + 4 * r;
    const f32 length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2] + row[3] * row[3]);
    if (length > 0.0f)
      for (int k = 0; k < 4; ++k) row[k] /= length;
  }
}

void ClothActor::SetVertexBuffer(u32 slot, void* engineBuffer) {
  if (slot >= static_cast<u32>(kDynVboCopyCount)) return;
  if (DynVbo* v = DynVboManager::Get().GetBuffer(renderBuffer)) v->SetNativeBuffer(engineBuffer, static_cast<i32>(slot));
}

// The vertices are built on the first call, or again once the handle is no longer valid; other
// calls just bind the engine's buffer.
void ClothActor::SetPhysicsVertexBuffer(const ClothAsset& asset, void* engineBuffer) {
  DynVboManager& buffers = DynVboManager::Get();
  if (!buffers.IsValid(physicsBuffer)) {
    const u64 count = asset.data.physicsIndices.size();
    physicsBuffer = buffers.Create(count);
    if (DynVbo* v = buffers.GetBuffer(physicsBuffer)) {
      // With no indices there is no vertex 0 to take a pointer to.
      if (count) BuildPhysicsTriangleVertices(asset, v->GetWritePointer(0, 0));
      v->SyncCopies();
    }
  }
  BindAll(physicsBuffer, engineBuffer);
}

void ClothActor::SetMotionConstraintVertexBuffer(const ClothAsset& asset, void* engineBuffer) {
  if (!DynVboManager::Get().IsValid(motionConstraintBuffer))
    motionConstraintBuffer = MakeDebugBuffer(8 * static_cast<u64>(asset.data.particleCount));
  BindAll(motionConstraintBuffer, engineBuffer);
}

void ClothActor::SetFabricConstraintVertexBuffer(const ClothAsset& asset, void* engineBuffer) {
  if (!DynVboManager::Get().IsValid(fabricConstraintBuffer)) {
    const TrackedVector<ClothFabricSet>& sets = asset.data.fabric.sets;
    // The end of the last set is the number of constraints, and each constraint gets a box of
    // eight vertices: an end of 50 makes 400.
    fabricConstraintBuffer = MakeDebugBuffer(8 * static_cast<u64>(sets.empty() ? 0 : sets.back().constraintEnd));
  }
  BindAll(fabricConstraintBuffer, engineBuffer);
}

void ClothActor::DrawFabricConstraints(const ClothAsset& asset) {
  DynVboManager* buffers = DynVboManager::Instance();
  DynVbo* v = buffers ? buffers->GetBuffer(fabricConstraintBuffer) : nullptr;
  if (!v) return;
  const ClothFabricRecord& f = asset.data.fabric;
  // Each constraint uses two indices, so the count is also held to half the index list.
  const size_t constraints = std::min<size_t>(f.sets.empty() ? 0 : f.sets.back().constraintEnd, f.constraintIndices.size() / 2);
  const u32 shown = ActivePieceMask();
  auto at = [&](u32 p) {
    const u32 piece = p < asset.particlePiece.size() ? asset.particlePiece[p] : 0;
    // The mask has 32 bits, so pieces 32 apart share one: piece 33 follows bit 1. A particle of a
    // hidden piece is drawn at the origin, which collapses its boxes there instead of leaving old
    // ones in the buffer.
    if (p >= particlePositions.size() || !(shown & (1u << (piece & 31)))) return Vector3{0, 0, 0};
    return Xyz(particlePositions[p]);
  };
  for (size_t k = 0; k < constraints; ++k)
    WriteDebugBox(*v, 8 * k, at(f.constraintIndices[2 * k]), at(f.constraintIndices[2 * k + 1]), fabricDebugSize);
}

// Places two spheres for each used rigid body, at the ends of its axis, from this frame's
// boneMatrices. It reads collisionMargin from the shared asset, so the caller holds settingsMutex.
void ClothActor::UpdateCollisionSpheres(const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  if (collisionSpheres.empty()) {
    size_t used = 0;
    // Counts the same bodies, by the same test, as Init did for the capsule indices; that is why
    // the two numberings agree.
    for (size_t k = 0; k < BodyCount(d); ++k) used += Body(d, k).Used();
    collisionSpheres.assign(2 * used, Vector4{0, 0, 0, 0});
  }
  // Capsule body k always writes spheres 2k and 2k + 1, so the capsules keep their spheres; a
  // body that cannot be placed writes two empty spheres at the origin.
  size_t next = 0;
  for (size_t k = 0; k < BodyCount(d) && next + 1 < collisionSpheres.size(); ++k) {
    const RigidBodyRecord b = Body(d, k);
    if (!b.Used()) continue;
    Vector4& first = collisionSpheres[next];
    Vector4& second = collisionSpheres[next + 1];
    // Moves on before the body is tested, so that one that cannot be placed still uses up its pair
    // and the later bodies keep theirs.
    next += 2;
    if (!(b.radius > 0.0f) || b.boneIndex >= d.bones.size() || b.boneIndex >= boneMatrices.size()) {
      first = second = {0, 0, 0, 0};
      continue;
    }
    Matrix44 local, bind, lb, w;
    std::memcpy(local.m, b.localPose, sizeof local.m);
    std::memcpy(bind.m, d.bones[b.boneIndex].bindPose, sizeof bind.m);
    Matrix44::Multiply(local, bind, lb);
    // Vectors are rows, so the product applies from left to right: the body's local pose, the
    // bone's bind pose, then the bone's current matrix.
    Matrix44::Multiply(lb, boneMatrices[b.boneIndex], w);
    const f32 h = 0.5f * b.height;
    // Half the margin is added before scaling: radius 0.1 and margin 0.02 at scale 1 give 0.11.
    const f32 radius = (b.radius + 0.5f * d.collisionMargin) * d.fabric.assetScale;
    // Row 3 is the centre and row 1 the body's y axis. For height 2, centre (0, 1, 0) and axis (0,
    // 1, 0) the spheres sit at y = 2 and y = 0.
    first = {w.m[3][0] + h * w.m[1][0], w.m[3][1] + h * w.m[1][1], w.m[3][2] + h * w.m[1][2], radius};
    second = {w.m[3][0] - h * w.m[1][0], w.m[3][1] - h * w.m[1][1], w.m[3][2] - h * w.m[1][2], radius};
  }
}

// Replaces the whole range of spheres and capsules in each cloth. With collision disabled the new
// ranges are empty, which removes what an earlier frame had set.
void ClothActor::ApplyCollision() {
  const auto* spheres = reinterpret_cast<const clothkit::Vec4*>(collisionSpheres.data());
  const size_t n = collisionEnabled ? std::min<size_t>(kClothMaxSpheres, collisionSpheres.size()) : 0;
  const size_t capsules = collisionEnabled ? capsuleIndices.size() : 0;
  for (clothkit::Cloth* c : cloths) {
    c->setSpheres({spheres, spheres + n}, 0, c->getNumSpheres());
    c->setCapsules({capsuleIndices.data(), capsuleIndices.data() + capsules}, 0, c->getNumCapsules());
    c->enableContinuousCollision(false);
  }
}

// Measures how far the skeleton moved and turned since the last update, derives the wind from it,
// and takes the frame's switches from the control block. Its results are read by the
// pre-simulation and constraint jobs, which therefore depend on it. Without a skeleton the
// velocity is 0 and the moved and turned words keep what they held.
void ClothActor::RunWind(const Skeleton* skeleton, const SkinMesh* mesh, f32 dt) {
  // A step of 0.0001 or less gives 0, so a very short or zero step yields no velocity instead of a
  // huge one. A move of 0.1 in 0.02 s gives 5.
  const f32 invDt = dt > 0.0001f ? 1.0f / std::max(dt, 0.0001f) : 0.0f;
  Vector4 velocity{0, 0, 0, 0};
  if (skeleton && skeleton->capacity > 0) {
    u32 root = 0;
    // The root is the mesh's root bone if its slot is in range, else the first standard bone, else
    // bone 0; an index past the capacity also falls back to 0.
    if (!mesh || mesh->rootBoneSlot < 0 || mesh->rootBoneSlot >= mesh->boneCount) {
      const i32 first = skeleton->standardBoneCount ? skeleton->standardBoneIndices[0] : -1;
      root = first >= 0 ? static_cast<u32>(first) : 0;
    } else {
      root = mesh->boneIndices[static_cast<size_t>(mesh->rootBoneSlot)];
    }
    if (root >= skeleton->capacity) root = 0;
    const BoneTransform& bone = skeleton->modelTransforms[root];
    const BoneTransform& world = skeleton->engineTransforms[0];
    // The first update has no earlier pose, so it compares the current pose with itself and finds
    // no motion, whatever the skeleton's position.
    if (!motionKnown) {
      rootPosition = bone.position, rootRotation = bone.rotation;
      worldPosition = world.position, worldRotation = world.rotation;
      motionKnown = 1;
    }
    const Vector4 lastWorld = worldPosition;
    const Quat lastRoot = rootRotation, lastWorldRotation = worldRotation;
    rootPosition = bone.position, rootRotation = bone.rotation;
    worldPosition = world.position, worldRotation = world.rotation;
    const Vector4 d{worldPosition.x - lastWorld.x, worldPosition.y - lastWorld.y, worldPosition.z - lastWorld.z, 0.0f};
    // The largest change along one axis, not the distance: a move of (3, 4, 0) counts as 4.
    const f32 jump = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    u32 moved = jump > LoadFloat(control, kClothControlMoveThreshold) ? 1u : 0u;
    if (LoadFloat(control, kClothControlKeepHeight) == 0.0f) moved = 0;
    StoreWord(control, kClothControlMoved, moved);
    velocity = {d.x * invDt, d.y * invDt, d.z * invDt, 0.0f};
    // Rotation vectors (quaternion logarithms) of this frame's turn of the root and the world.
    auto conjugate = [](const Quat& q) { return Quat{-q.x, -q.y, -q.z, q.w}; };
    Quat a, b;
    // The current rotation times the inverse of the last one is the turn between them; for unit
    // quaternions the conjugate is the inverse.
    Quat::Log(a, QuatMultiply(rootRotation, conjugate(lastRoot)));
    Quat::Log(b, QuatMultiply(worldRotation, conjugate(lastWorldRotation)));
    const f32 turn = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(b.x), std::fabs(b.y),
                               std::fabs(b.z)});
    StoreWord(control, kClothControlTurned, turn > LoadFloat(control, kClothControlTurnThreshold) ? 1u : 0u);
  }
  // The weighted mean of the last 30 velocities, the middle ones weighing most.
  motionHistory[motionHistoryNext] = velocity;
  motionHistoryNext = (motionHistoryNext + 1) % kClothMotionHistory;
  motionHistoryCount = std::min(motionHistoryCount + 1, kClothMotionHistory);
  const u32 n = motionHistoryCount;
  // h caps the weights, which rise from 1 and fall back to 1. With 16 samples h is 2 and the
  // weights are 1, fourteen times 2, and 1; with fewer than 16 all samples weigh 1.
  const u32 h = n / 8 >= 2 ? n / 8 : 1;
  // The next slot to write is one past the newest sample, so going back n slots, wrapping round,
  // finds the oldest. Adding the history length first keeps the unsigned difference from going
  // below 0.
  const u32 oldest = (motionHistoryNext + kClothMotionHistory - n) % kClothMotionHistory;
  Vector3 mean{0, 0, 0};
  f32 total = 0.0f;
  for (u32 k = 0; k < n; ++k) {
    const f32 weight = static_cast<f32>(std::min({h, n - k, k + 1}));
    const Vector4& sample = motionHistory[(oldest + k) % kClothMotionHistory];
    mean = {mean.x + weight * sample.x, mean.y + weight * sample.y, mean.z + weight * sample.z};
    total += weight;
  }
  if (total > 0.0f) mean = {mean.x / total, mean.y / total, mean.z / total};
  const f32 length = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z);
  const Vector3 u = length > 0.0f ? Vector3{velocity.x / length, velocity.y / length, velocity.z / length}
                                  : Vector3{0, 0, 0};
  const f32 gust =
      0.7f * GradientNoise1D(GetNoisePermutationTable(),
                             LoadFloat(control, kClothControlGustTime) * LoadFloat(control, kClothControlGustFrequency)) +
      0.3f;
  const f32 scale = LoadFloat(control, kClothControlWindScale);
  // The share of the mean velocity that lies along the current motion is taken off the wind.
  // Moving steadily at (2, 0, 0) with a headwind factor of 0.5 gives along = 1, so a scaled wind
  // of (3, 0, 0) at gain 1 becomes (2, 0, 0).
  const f32 along = Vector3::Dot(u, mean) * LoadFloat(control, kClothControlHeadwind);
  const f32 gain = gust * LoadFloat(control, kClothControlWindGain);
  windVelocity = {(scale * LoadFloat(control, kClothControlWindDirection) - u.x * along) * gain,
                  (scale * LoadFloat(control, kClothControlWindDirection + 1) - u.y * along) * gain,
                  (scale * LoadFloat(control, kClothControlWindDirection + 2) - u.z * along) * gain};
  // Motion-constraint fades: entry i with a first word of 0 starts a fade to (k' / 10000) / 100
  // over k' mod 1000 frames at 30 per second (k' = k mod 50001000); a later entry wins.
  const u32 entries = std::min(LoadWord(control, kClothControlFadeCount), kClothControlFadeMax);
  for (u32 i = 0; i < entries; ++i) {
    if (LoadFloat(control, kClothControlFadeFirst + 2 * i) != 0.0f) continue;
    // This word is read as an integer, while the first word of the entry is read as a float.
    const i32 k = static_cast<i32>(LoadWord(control, kClothControlFadeFirst + 2 * i + 1));
    const i32 code = k % 50001000;
    // A code of 500030 means target 0.5 and 30 frames. With dt = 1/64 that is 64 updates and 32
    // changes, so a scale of 1 moves by 0.015625 at each change.
    fadeTarget = static_cast<f32>(code / 10000) / 100.0f;
    const f32 frames = dt > 0.0f ? std::trunc((1.0f / dt) * static_cast<f32>(code % 1000) / 30.0f) : 0.0f;
    fadeFrames = std::isfinite(frames) ? static_cast<i32>(std::clamp(frames, -1e9f, 1e9f)) : 0;
    // The scale changes every second update: n / 2 changes over the fade.
    f32 changes = 0.5f * static_cast<f32>(fadeFrames);
    if (!(changes >= 1.0f)) changes = 1.0f;
    // Positive when the scale has to fall, since StepFade subtracts it. At least one change is
    // counted above, so a fade of 0 frames jumps to its target without a division by 0.
    fadeStep = (motionConstraintScale - fadeTarget) / changes;
    fadeCounted = 0;
    fadeActive = 1;
  }
  StepFade();
  // resetPending is part of the sum because this assignment overwrites the teleportPending left by
  // Init or by an invalid step.
  teleportPending = LoadWord(control, kClothControlMoved) != 0 || LoadWord(control, kClothControlTurned) != 0 ||
                    LoadFloat(control, kClothControlTeleport) != 0.0f || resetPending;
  collisionEnabled = LoadFloat(control, kClothControlCollision) != 0.0f;
  skinFlagA = LoadFloat(control, kClothControlKeepHeight) != 0.0f;
  skinFlagB = LoadFloat(control, kClothControlWriteBack) != 0.0f;
  motionConstraintBias = 0.0f;
}

// Moves motionConstraintScale towards fadeTarget on every second call, or on the first one when
// the fade has fewer than two frames. RunConstraints hands the scale to the kit later in the same
// frame.
void ClothActor::StepFade() {
  if (!fadeActive) return;
  ++fadeCounted;
  if (fadeCounted >= 2 || fadeFrames < 2) {
    // The last change lands on the target rather than past it, so every fade arrives.
    const f32 next = motionConstraintScale - fadeStep;
    // The distances to the target before and after the step have opposite signs, or one is 0,
    // exactly when the step reaches or crosses the target.
    const bool passes = (motionConstraintScale - fadeTarget) * (next - fadeTarget) <= 0.0f;
    motionConstraintScale = passes || !std::isfinite(next) ? fadeTarget : next;
    fadeCounted = 0;
  }
  // Close enough ends the fade; the target takes the scale's value, so the scale makes no last
  // small jump.
  if (std::fabs(motionConstraintScale - fadeTarget) < 0.002f) {
    fadeTarget = motionConstraintScale;
    fadeActive = 0;
  }
}

// Brings the kit up to date before the solver begins: root pose, settings, wind, gravity and
// colliders. It runs after RunWind, whose teleportPending, windVelocity and collisionEnabled it
// uses. The lock is held throughout, since the settings are both read and written here.
void ClothActor::RunPreSimulation(ClothAsset& asset, f32 dt) {
  ClothAssetData& d = asset.data;
  std::lock_guard<std::mutex> lock(asset.settingsMutex);
  deltaTime = dt;
  // Rounds to the nearest whole number, with at least 1: a step of 0.02 s at frequency 120 is 2.4
  // and gives 2, and a zero step gives 1.
  iterationCount = std::max(1u, static_cast<u32>(std::trunc(dt * SolverFrequency(d) + 0.5f)));
  Matrix44 root;
  std::memcpy(root.m, rootMatrix, sizeof root.m);
  Quat rotation;
  Quat::FromRotationMatrix(rotation, root);
  for (clothkit::Cloth* c : cloths) {
    c->setTranslation({root.m[3][0], root.m[3][1], root.m[3][2]});
    c->setRotation({rotation.x, rotation.y, rotation.z, rotation.w});
    // On a teleport the jump of the root must not act on the particles as motion.
    if (teleportPending) c->clearInertia();
  }
  if (materialDirty.load(std::memory_order_relaxed)) {
    // The caller's values into the shared asset; one that is not finite is not taken.
    bool refused = false;
    if (settingsBuffer)
      for (u32 i = 0; i < kClothSimulationSettingWords; ++i) {
        const f32 v = LoadCaller(settingsBuffer, i);
        // Each word is judged alone: a refused one leaves the asset's former value in place while
        // the others are still taken.
        if (std::isfinite(v)) std::memcpy(&d.simulationSettings[i], &v, sizeof v);
        else refused = true;
      }
    if (marginBuffer) {
      const f32 collisionMargin = LoadCaller(marginBuffer, 0), fabricScale = LoadCaller(marginBuffer, 1);
      if (std::isfinite(collisionMargin)) d.collisionMargin = collisionMargin;
      else refused = true;
      if (std::isfinite(fabricScale)) d.fabricScale = fabricScale;
      else refused = true;
    }
    // The exchange lets only the first refusal log, so a bad value does not fill the log.
    if (refused && !loggedBadSetting.exchange(1, std::memory_order_relaxed))
      ManagedLog2("Cloth System Error: a cloth setting that is not finite was not taken");
    ApplySimulationSettings(asset, ToClothSpace(gravity));
    materialDirty.store(0, std::memory_order_relaxed);
  }
  const clothkit::Vec3 wind = ToClothSpace(windVelocity);
  const clothkit::Vec3 g = ToClothSpace(gravity);
  const f32 gravityScale = Setting(d, 116);
  for (clothkit::Cloth* c : cloths) {
    c->setWindVelocity(wind);
    c->setDragCoefficient(0.5f);
    c->setLiftCoefficient(0.6f);
    c->setFluidDensity(5e-8f);
    // Set on each frame, with the scale read from the shared asset, so this cloth follows a scale
    // that another actor has taken in.
    c->setGravity({g.x * gravityScale, g.y * gravityScale, g.z * gravityScale});
  }
  // Comes after the settings, because the sphere radii use the collision margin that may just have
  // changed, and before ApplyCollision, which passes the spheres on.
  UpdateCollisionSpheres(asset);
  ApplyCollision();
}

// Gives each simulated particle a sphere to stay in, centred on its skinned position.
// particlePositions must still hold this frame's skinned pose, so this runs after SkinSimulatedJob
// and before RunTeleportAndCheck puts the simulated positions there.
void ClothActor::RunConstraints(const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  const size_t p = std::min<size_t>(maxDistances.size(), d.particleConstraints.size());
  // A negative distance counts as 0, which pins the particle to its skinned position.
  for (size_t i = 0; i < p; ++i) maxDistances[i] = std::max(0.0f, d.particleConstraints[i].maxDistance);
  for (size_t k = 0; k < cloths.size() && k < asset.pieces.size(); ++k) {
    clothkit::Range<clothkit::Vec4> motion = cloths[k]->getMotionConstraints();
    const TrackedVector<u32>& particles = asset.pieces[k].particles;
    const size_t n = std::min(motion.size(), particles.size());
    for (size_t j = 0; j < n; ++j) {
      // j counts within the piece, g within the whole asset; the piece's particle list maps one to
      // the other.
      const u32 g = particles[j];
      if (g >= particlePositions.size() || g >= maxDistances.size()) continue;
      const Vector4& at = particlePositions[g];
      motion[j] = {at.x, at.y, at.z, maxDistances[g]};
    }
  }
  for (clothkit::Cloth* c : cloths) c->setMotionConstraintScaleBias(motionConstraintScale, motionConstraintBias);
  DynVboManager* buffers = DynVboManager::Instance();
  DynVbo* debug = buffers ? buffers->GetBuffer(motionConstraintBuffer) : nullptr;
  if (!debug) return;
  // Each particle's box where its motion constraint lets it go furthest against its normal.
  for (size_t i = 0; i < p && i < particlePositions.size() && i < particleNormals.size(); ++i) {
    const Vector4& n = particleNormals[i];
    const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Dividing by the length here makes up for normals that are not of unit length, and a zero
    // normal gives no offset. A unit normal with distance 0.1, scale 0.5 and bias 0 puts the box
    // 0.05 behind the particle.
    const f32 reach = (length > 0.0f ? 1.0f / length : 0.0f) * (maxDistances[i] * motionConstraintScale + motionConstraintBias);
    const Vector4& q = particlePositions[i];
    const Vector3 centre{q.x - n.x * reach, q.y - n.y * reach, q.z - n.z * reach};
    WriteDebugBox(*debug, 8 * i, centre, centre, motionDebugSize);
  }
}

// Takes the solver's result into particlePositions, after first putting the particles back on the
// skinned pose if a teleport is pending. It then decides whether the result may reach the mesh and
// rebuilds the normals. It runs after endSimulation and before the write-back, which reads
// resultValid.
void ClothActor::RunTeleportAndCheck(const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  if (teleportPending) {
    for (size_t k = 0; k < cloths.size() && k < asset.pieces.size(); ++k) {
      clothkit::Range<clothkit::Vec4> current = cloths[k]->getCurrentParticles();
      clothkit::Range<clothkit::Vec4> previous = cloths[k]->getPreviousParticles();
      const TrackedVector<u32>& particles = asset.pieces[k].particles;
      const size_t n = std::min({current.size(), previous.size(), particles.size()});
      for (size_t j = 0; j < n; ++j) {
        if (particles[j] >= particlePositions.size()) continue;
        // particlePositions still holds the skinned pose here; the copy further down replaces it,
        // so the two loops cannot change places.
        const Vector4& at = particlePositions[particles[j]];
        // Current and previous get the same position, so no movement is left between them; the
        // fourth component of each is kept.
        current[j] = {at.x, at.y, at.z, current[j].w};
        previous[j] = {at.x, at.y, at.z, previous[j].w};
      }
    }
    for (clothkit::Cloth* c : cloths) c->ignoreVelocityDiscontinuity();
  }
  bool valid = true;
  for (size_t k = 0; k < cloths.size() && k < asset.pieces.size(); ++k) {
    const clothkit::Range<clothkit::Vec4> current = cloths[k]->getCurrentParticles();
    const TrackedVector<u32>& particles = asset.pieces[k].particles;
    const size_t n = std::min(current.size(), particles.size());
    for (size_t j = 0; j < n; ++j) {
      if (particles[j] >= particlePositions.size()) continue;
      const clothkit::Vec4& v = current[j];
      Vector4& at = particlePositions[particles[j]];
      at = {v.x, v.y, v.z, at.w};
      // The check goes on over all particles, and bad values are copied too. That does not reach
      // the mesh, because WriteBackJob skips the cloth result when resultValid is 0.
      if (!Finite4(v)) valid = false;
    }
  }
  resultValid = valid ? 1 : 0;
  if (!valid) ManagedLog2(kClothInvalidResultText);
  // Normals of the simulated particles from the physics triangles in use; the particles past
  // them keep the normals their own skinning job writes.
  const size_t simulated = std::min<size_t>({d.particleCount, particleNormals.size(), particlePositions.size()});
  for (size_t i = 0; i < simulated; ++i) particleNormals[i] = {0, 0, 0, 0};
  // Cuts the count to whole triangles: 10 indices are used as 9.
  const size_t indices = std::min<size_t>(d.physicsIndexCount, d.physicsIndices.size()) / 3 * 3;
  for (size_t t = 0; t < indices; t += 3) {
    const u32 a = d.physicsIndices[t], b = d.physicsIndices[t + 1], c = d.physicsIndices[t + 2];
    // A triangle that touches a vertex which is not simulated is left out whole, so such vertices
    // add nothing to the normals.
    if (a >= simulated || b >= simulated || c >= simulated) continue;
    const Vector4 &pa = particlePositions[a], &pb = particlePositions[b], &pc = particlePositions[c];
    const Vector3 e1{pb.x - pa.x, pb.y - pa.y, pb.z - pa.z}, e2{pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
    // Left at its own length, which is twice the triangle's area, so larger triangles weigh more
    // in the sum.
    const Vector3 n = Vector3::Cross(e1, e2);
    for (const u32 v : {a, b, c}) particleNormals[v] = {particleNormals[v].x + n.x, particleNormals[v].y + n.y,
                                                        particleNormals[v].z + n.z, 0.0f};
  }
  for (size_t i = 0; i < simulated; ++i) {
    Vector4& n = particleNormals[i];
    const f32 length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A particle in no triangle, or in flat ones only, keeps a zero normal; RunConstraints allows
    // for that.
    if (length > 0.0f) n = {n.x / length, n.y / length, n.z / length, 0.0f};
  }
  lastDeltaTime = deltaTime;
  lastIterationCount = iterationCount;
  // An invalid step resets the particles to the skinned pose next frame.
  teleportPending = valid ? 0 : 1;
  // Keeps the reset alive through the next RunWind, and ends the one asked for by Init once a step
  // has been valid.
  resetPending = teleportPending;
  u64 longest = 0;
  // The slowest cloth is reported, not the sum, since the chunks may run side by side.
  for (u64 t : simulateTicks) longest = std::max(longest, t);
  lastSimulateMilliseconds = static_cast<f32>(TicksToNanoseconds(static_cast<u32>(longest))) * 1e-9f * 1000.0f;
}

// Adds the actor's jobs for one frame to the group and returns the id of the last one, the upload,
// for others to wait on. -1 means that the asset does not belong to the actor or that a job could
// not be made. skinJob and skeletonJob must belong to the same group, since the mesh and skeleton
// are looked up through them.
i32 ClothActor::BuildUpdateJobs(JobGroup& group, ClothAsset* asset, ClothActor* actor, u32 updateMode, f32 dt,
                                i32 skinJob, i32 skeletonJob, bool heavyFrame) {
  if (!asset || !actor || !actor->BuiltFrom(*asset)) return -1;
  // A step that is not finite or beyond 1 s either way is a zero step.
  if (!std::isfinite(dt) || std::fabs(dt) > 1.0f) {
    if (!actor->loggedBadStep.exchange(1, std::memory_order_relaxed)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Cloth System Error: time step %g is not finite or beyond 1 s; the cloth is not stepped", dt);
      ManagedLog2(text);
    }
    // Cleared before any job is made, as each job's record takes its own copy of dt.
    dt = 0.0f;
  }
  const bool simulate = (updateMode & kUpdateModeSimulateCloth) && !actor->Suspended() && !heavyFrame;
  Skeleton* skeleton = SkeletonOfUpdateJob(group, skeletonJob);
  SkinMesh* mesh = SkinMeshOfJob(group, skinJob);
  // Returns -1 when the memory or the job cannot be had. The ids are tested before dependencies
  // are added, so -1 is not passed on as a job.
  auto make = [&](JobFunction function, i32 cost, u32 flags, u32 clothIndex = 0) -> i32 {
    auto* args = static_cast<ClothJobArgs*>(JobSystem::Allocate(group, sizeof(ClothJobArgs)));
    if (!args) return -1;
    const i32 id = JobSystem::CreateJob(group);
    Job* job = JobSystem::GetJob(group, id);
    if (!job) return -1;
    *args = {asset, actor, skeleton, mesh, dt, flags, clothIndex, id};
    job->function = function;
    job->argument = args;
    job->cost = cost;
    return id;
  };
  auto after = [&group](i32 job, std::initializer_list<i32> prerequisites) {
    for (i32 p : prerequisites) JobSystem::AddDependency(group, job, p);
  };

  if (!simulate) {
    // The flag is cleared because a suspended or heavy frame may still have it set, and
    // WriteBackJob would then write the result of an older step.
    const u32 flags = updateMode & ~kUpdateModeSimulateCloth;
    const i32 s3 = make(&SkinAllJob, 1, flags);
    const i32 r = make(&WriteBackJob, 1, flags);
    const i32 l = make(&ListSkinningJob, 1, flags);
    const i32 u = make(&UploadJob, 0, flags);
    if (s3 < 0 || r < 0 || l < 0 || u < 0) return -1;
    after(s3, {skinJob});
    after(r, {s3});
    after(l, {s3});
    after(u, {r, l});
    return u;
  }
  const i32 w = make(&WindJob, 100, updateMode);
  const i32 s1 = make(&SkinSimulatedJob, 100, updateMode);
  const i32 s2 = make(&SkinOthersJob, 1, updateMode);
  const i32 s3 = make(&SkinAllJob, 1, updateMode);
  const i32 p = make(&PreSimulationJob, 100, updateMode);
  const i32 c = make(&ConstraintJob, 100, updateMode);
  const i32 b = make(&BeginJob, 100, updateMode);
  if (w < 0 || s1 < 0 || s2 < 0 || s3 < 0 || p < 0 || c < 0 || b < 0) return -1;
  after(w, {skeletonJob});
  after(s1, {skinJob});
  after(s2, {skinJob});
  after(s3, {skinJob});
  after(p, {skinJob, w});
  // Waits for the skinned positions of the simulated particles and for the fade scale set by the
  // wind job, but not for the other skinning jobs.
  after(c, {s1, w});
  // The solver may begin only when both the constraints and the kit's settings for this frame are
  // in place.
  after(b, {c, p});
  const i32 e = make(&EndJob, 100, updateMode);
  if (e < 0) return -1;
  for (u32 i = 0; i < actor->cloths.size(); ++i) {
    const i32 k = make(&ChunkJob, 100, updateMode, i);
    if (k < 0) return -1;
    // The chunks depend on the begin job alone and so may run in parallel; the end job waits for
    // each of them.
    after(k, {b});
    after(e, {k});
  }
  // Without chunks nothing else would tie the end job to the begin job, and it could run first.
  if (actor->cloths.empty()) after(e, {b});
  const i32 t = make(&TeleportAndCheckJob, 100, updateMode);
  const i32 r = make(&WriteBackJob, 100, updateMode);
  const i32 l = make(&ListSkinningJob, 1, updateMode);
  const i32 u = make(&UploadJob, 0, updateMode);
  if (t < 0 || r < 0 || l < 0 || u < 0) return -1;
  after(t, {e});
  // The write-back needs the checked result and the plain skinning of all vertices, so that the
  // simulated vertices are written over the skinned ones and not the other way round.
  after(r, {s2, t, s3});
  after(l, {s3});
  // Tangents and upload read the finished vertices, so both writers of vertex lists have to be
  // done.
  after(u, {r, l});
  return u;
}

}  // namespace corvane
