#pragma once
// The dynamic bones of one bone set: a particle per bone of the set plus a tip particle past
// every leaf bone, stepped each frame by a position-based solver (Verlet integration with
// damping and gravity, then bend, stretch and motion constraints and collision with capsules
// that ride on skeleton bones) in the character's simulation space, and written back into the
// skeleton's model-space transforms.
//
// Simulation space: with R the rotation of the character root (local transform 0),
// A(x, y, z) = 0.01 (x, z, -y) and B(x, y, z) = 100 (x, -z, y), a model-space point p is
// B(R A(p)) there. The simulation frame never moves.
//
// The per-particle arrays hold a whole number of groups of four particles, as the collision
// reads them; the padding lanes hold NaN, so they have no candidates and are never written back.
#include <atomic>
#include <memory>

#include "common/base/types.h"
#include "common/pbd/collision.h"
#include "common/pbd/iteration.h"
#include "core/math/matrix44.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/capsule_collider_set.h"

namespace corvane {

class RigidBodyData;
class Skeleton;
struct BoneSet;

struct StretchConstraint {
  u32 first = 0, second = 0;
  f32 share = 0.0f;  // the part of the correction the first particle takes
  f32 restLength = 0.0f;
};
static_assert(sizeof(StretchConstraint) == 16);

struct BendConstraint {
  u32 a = 0, b = 0, c = 0;  // b is the middle particle
  f32 restDistance = 0.0f;
  f32 stiffness = 0.0f;
};

struct MotionConstraint {
  u32 anchor = 0, particle = 0;
  f32 radius = 0.0f;
};
static_assert(sizeof(MotionConstraint) == 12);


inline constexpr u32 kMaxDynamicBoneSpheres = 32;
inline constexpr i32 kMaxSolverFrequency = 1000;

// The simulation frame's conversions (see the header comment); root is the character root's
// rotation.
Vector4 ToSimulation(const Quat& root, const Vector4& p);
Vector4 FromSimulation(const Quat& root, const Vector4& s);
Quat RotationToSimulation(const Quat& root, const Quat& q);

// The same two conversions as 3 x 3 matrices of one root rotation, for loops over many points.
struct SimulationFrame {
  explicit SimulationFrame(const Quat& root);
  static Vector4 Apply(const f32 m[3][3], const Vector4& p) {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z, 0.0f};
  }
  Vector4 ToSimulation(const Vector4& p) const { return Apply(to, p); }
  Vector4 FromSimulation(const Vector4& s) const { return Apply(from, s); }
  f32 to[3][3], from[3][3];
};

class DynamicBoneSet {
 public:
  DynamicBoneSet();
  ~DynamicBoneSet();
  DynamicBoneSet(const DynamicBoneSet&) = delete;
  DynamicBoneSet& operator=(const DynamicBoneSet&) = delete;

  // Builds a new object for the dynamic set in slot (replacing the record's previous one)
  // from the set's bones and data; appends a default record to data.boneConfigs for every
  // particle key without one. False when the slot holds no dynamic set.
  static bool Build(Skeleton& skeleton, u32 slot, BoneSetData& data);

  // The caller's buffer of the particle's record (position recordIndex[particle]); when not
  // null it receives the record's 16 bytes. -1 for a particle outside the particles.
  i32 SetBonePhysicalConfigBuffer(i32 particle, u8* buffer, const BoneSetData& data);
  // The caller's 44-byte global configuration buffer; when not null it receives data's.
  void SetGlobalPhysicalConfigBuffer(void* buffer, const BoneSetData& data);
  // A byte the frame's step reads while the main thread sets it.
  void SetPhysicalMaterialDirty(u8 dirty) { physicalMaterialDirty.store(dirty, std::memory_order_relaxed); }

  // Colliders from rigid-body data (replacing the previous ones): records on bones the
  // skeleton has among its base bones, shape kind 0 or less, at most 16 colliders.
  void AddRigidBodyData(const Skeleton& skeleton, const RigidBodyData& data);
  // The skeleton bone of collider k, or -1 for a k outside [0, collider count).
  i32 ColliderBoneId(i32 k) const {
    return k >= 0 && static_cast<size_t>(k) < colliders.Count() ? static_cast<i32>(colliders.colliderBones[k]) : -1;
  }
  // The frame's collider spheres and capsule shapes from the bones' model transforms.
  void UpdateColliders(const Skeleton& skeleton);
  // One collision pass over the particles.
  void Collide();

  // Main thread, the scheduler's jobs waited for: creates the debug vertex buffer on first use
  // (26 vertices per entry of the set's source indices) and binds the engine buffer to its
  // three copies.
  void SetVertexBuffer(const BoneSet& set, u64 engineBuffer);
  // Writes a cone per bone and child (13 vertices at 13 x the child's particle) into the debug
  // buffer's write copy, when there is a buffer: apex at the bone, towards the child, 0.3 of
  // the way long, half-angle 180 x the bone's bend stiffness degrees.
  void DrawDebug(const Skeleton& skeleton, const BoneSet& set, const BoneSetData& data);

  // The frame: see UpdateDynamicBoneSet.
  void Update(Skeleton& skeleton, const BoneSet& set, BoneSetData& data, f32 dt);

  i32 boneParticleCount = 0;  // n
  i32 particleCount = 0;      // n + tips
  u32 paddedCount = 0;        // particleCount rounded up to a multiple of 4
  TrackedVector<u32> boneOrder;
  TrackedMap<i32, i32> particleOfBone;
  TrackedVector<i32> parents;
  TrackedVector<i32> recordIndex;
  TrackedVector<u32> tips;
  // Children of each bone particle in index order: childList[childStart[i] .. childStart[i+1]).
  TrackedVector<u32> childStart;
  TrackedVector<u32> childList;
  TrackedVector<Vector4> positions;
  TrackedVector<Vector4> previousPositions;
  TrackedVector<Vector4> targets;
  TrackedVector<StretchConstraint> stretchConstraints;
  TrackedVector<BendConstraint> bendConstraints;
  TrackedVector<MotionConstraint> motionConstraints;
  // The order the step solves each list in (positions in the list): groups of four that share
  // no particle first (the first ...Batched positions), four lanes at a time, then the rest one
  // by one; made once with the set from its bones, so every frame solves in the same order.
  TrackedVector<u32> stretchOrder, bendOrder, motionOrder;
  u32 stretchBatched = 0, bendBatched = 0, motionBatched = 0;
  // The bone particles with a parent particle, in the order the write-back turns their
  // parents: groups of four with four different parents first (swingBatched of them), then
  // the rest; a parent's children are turned one after the other, each from the rotation the
  // one before left.
  TrackedVector<u32> swingOrder;
  u32 swingBatched = 0;
  // The particles in model space, as the write-back reads them.
  TrackedVector<Vector4> modelPositions;

  std::atomic<u8> physicalMaterialDirty{0};
  void* globalConfigBuffer = nullptr;
  TrackedVector<u8*> boneConfigBuffers;
  DynVboHandle debugVertexBuffer;

  // Iteration state.
  pbd::IterationState iteration;
  f32 logDamping = pbd::kLogZero;
  f32 frameLinearVelocity[4] = {0, 0, 0, 0};
  TrackedVector<f32> averageStorage;
  pbd::IterationAverage iterationAverage;

  u8 initialised = 0;
  u8 bendEnabled = 1, stretchEnabled = 1, motionEnabled = 1, collisionEnabled = 1, capsulesEnabled = 1,
     windEnabled = 1;

  CapsuleColliderSet colliders;
  TrackedVector<Vector4> frameSpheres;
  pbd::CollisionShapes shapes;

  // What was logged for this set, once each.
  u8 loggedStep = 0, loggedConfig = 0, loggedResult = 0;

  // The global configuration as the step uses it: the frequency within [1, 1000], the
  // damping within [0, 0.999].
  static i32 SolverFrequency(const BoneSetGlobalConfig& g);
  static f32 Damping(const BoneSetGlobalConfig& g);
  // Log damping of a configuration: log2 of what is left of the velocity per reference
  // interval of 10 / stiffnessFrequency.
  static f32 LogDamping(const BoneSetGlobalConfig& g);

 private:
  void BuildFrom(const Skeleton& skeleton, const BoneSet& set, BoneSetData& data);
  void RefreshConfiguration(BoneSetData& data);
  void UpdateTargets(const Skeleton& skeleton, const BoneSet& set, const BoneSetData& data,
                     const SimulationFrame& frame);
  void UpdateBendConstraints(const BoneSetData& data);
  void Iterate(const BoneSetData& data);
  bool ParticlesFinite() const;
  void MakeSolveOrders();
  void WriteBack(Skeleton& skeleton, const BoneSet& set, const SimulationFrame& frame);
};

}  // namespace corvane
