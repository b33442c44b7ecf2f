#pragma once
// The cloth actor of one skin mesh: one kit cloth per piece of the skin mesh's cloth asset and
// one kit solver that steps them together, what its skin mesh fills and reads every frame
// (skinning matrices, skinned and simulated particles, the render vertices' positions, normals
// and tangents), the collision spheres and capsules from the asset's rigid bodies, the phase
// settings from the asset's simulation settings, its dynamic vertex buffers, the caller's
// settings, margin and control memory, and the jobs it adds to the frame.
//
// Cloth space: the kit works Z up in centimetres; an engine vector (x, y, z) (Y up, metres) is
// (-100 x, -100 z, 100 y) there. Gravity and wind pass through it; the particles arrive in it
// from the skin mesh.
//
// Matrices are in row-vector form (translation in row 3).
#include <atomic>
#include <memory>

#include "common/base/types.h"
#include "core/jobs/job.h"
#include "core/math/matrix44.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "platform/cloth/cloth_kit.h"
#include "render/dyn_vbo.h"

namespace corvane {

class ClothAsset;
struct ClothAssetData;
struct JobGroup;
class Skeleton;
class SkinMesh;

// Words of the caller's control block (32-bit words; floats where a value is compared).
inline constexpr u32 kClothControlMoveThreshold = 0;    // float: a larger jump along an axis teleports
inline constexpr u32 kClothControlTurnThreshold = 1;    // float: a larger rotation-vector component teleports
inline constexpr u32 kClothControlKeepHeight = 2;       // float non-zero: root height kept; jumps detected
inline constexpr u32 kClothControlTeleport = 3;         // float non-zero: teleport this frame
inline constexpr u32 kClothControlSuspend = 4;          // non-zero: no simulation
inline constexpr u32 kClothControlCollision = 5;        // float non-zero: collision shapes on
inline constexpr u32 kClothControlWriteBack = 6;        // float non-zero: simulated positions to the mesh
inline constexpr u32 kClothControlTurned = 7;           // written: 1 when the root turned too far
inline constexpr u32 kClothControlMoved = 8;            // written: 1 when the character jumped
inline constexpr u32 kClothControlWindScale = 9;        // float, times the direction in 10 to 12
inline constexpr u32 kClothControlWindDirection = 10;   // three floats, engine space
inline constexpr u32 kClothControlGustFrequency = 14;   // float
inline constexpr u32 kClothControlGustTime = 15;        // float
inline constexpr u32 kClothControlHeadwind = 16;        // float: the wind of the character's own motion
inline constexpr u32 kClothControlWindGain = 17;        // float
inline constexpr u32 kClothControlFadeCount = 18;       // entries of fades in words 19 to 28
inline constexpr u32 kClothControlFadeFirst = 19;       // per entry: float 0 to start, then the code
inline constexpr u32 kClothControlFadeMax = 5;
inline constexpr u32 kClothControlShownGroups = 29;     // bit mask of the pieces shown; all bits: none hidden
inline constexpr u32 kClothControlWords = 30;

inline constexpr u32 kClothMaxSpheres = 32;
inline constexpr u32 kClothMotionHistory = 30;
inline constexpr u32 kClothMaxCapsuleIndices = 32;

// Texts of the cloth's log lines.
inline constexpr const char* kClothInvalidResultText =
    "Cloth System Error: Error Simulation Result Detected! Pls check collision shape and physx mesh!";

class ClothActor {
 public:
  ClothActor();
  ClothActor(const ClothActor&) = delete;
  ClothActor& operator=(const ClothActor&) = delete;
  // Releases its vertex buffers, leaves its skin mesh, removes and deletes its cloths and
  // deletes its solver.
  ~ClothActor();

  // Builds the actor from the asset (the skin mesh has sized the per-particle arrays): keeps
  // the caller's pointers (each may be null), copies the asset's settings into the settings
  // buffer (36 words) and its collision margin and fabric scale into the margin buffer, shows
  // every piece, makes one kit cloth per piece with the phase settings and one solver, and
  // the capsules of the asset's rigid bodies. False, logged and with no kit object kept, when
  // the kit is missing or refuses a cloth or the solver, or when the asset does not hold one
  // particle constraint per simulated particle.
  bool Init(const ClothAsset& asset, f32* settingsBuffer, f32* marginBuffer, u32* control);
  // The asset's simulation settings onto every cloth; gravity in cloth space (the settings'
  // gravity scale is applied here). The caller holds the asset's settings lock.
  void ApplySimulationSettings(const ClothAsset& asset, const clothkit::Vec3& gravity);
  // Stores the root matrix with rows 0, 1 and 2 normalised as 4-vectors (a zero row stays).
  void SetRootMatrix(const Matrix44& matrix);
  void SetMaterialDirty() { materialDirty.store(1, std::memory_order_relaxed); }
  // Binds an engine buffer to copy slot 0, 1 or 2 of the render buffer (3 or more: nothing).
  void SetVertexBuffer(u32 slot, void* engineBuffer);
  // The debug views, made on first use and bound to every copy: the physics mesh (one vertex
  // per physics index, from the asset), the motion constraints (eight vertices per simulated
  // particle) and the fabric constraints (eight per constraint of the asset's fabric), the
  // last two at the origin with texture pair (1, 1) until the frame's jobs draw their boxes.
  void SetPhysicsVertexBuffer(const ClothAsset& asset, void* engineBuffer);
  void SetMotionConstraintVertexBuffer(const ClothAsset& asset, void* engineBuffer);
  void SetFabricConstraintVertexBuffer(const ClothAsset& asset, void* engineBuffer);
  // The pieces shown by the debug views; 0xFFFFFFFF (the default) hides none.
  u32 ActivePieceMask() const;
  bool Suspended() const;
  // True when the actor was built from this asset (not another one at the same address).
  bool BuiltFrom(const ClothAsset& asset) const;

  // Adds the actor's frame work after the skin mesh's job skinJob and the skeleton's job
  // skeletonJob. With simulation on (update mode 32, not suspended, not a heavy frame) the
  // full graph: wind, skinning of the particles and the mesh, pre-simulation, constraints,
  // the kit's step (one job per cloth), teleport and result check, write-back, list skinning
  // and upload; otherwise the short graph: skin all, write-back without the result, list
  // skinning, upload. A dt that is not finite or beyond 1 s either way is a zero step (logged
  // once per actor). The id of the upload job, or -1 when the graph cannot be made (or the
  // actor was not built from asset).
  static i32 BuildUpdateJobs(JobGroup& group, ClothAsset* asset, ClothActor* actor, u32 updateMode, f32 dt,
                             i32 skinJob, i32 skeletonJob, bool heavyFrame);

  // Damping or drag x per stiffness interval of 1/10 s taken to the given stiffness frequency:
  // 1 - (1 - x)^(10 / frequency).
  static f32 FractionForFrequency(f32 x, f32 stiffnessFrequency);
  // An engine-space vector in cloth space.
  static clothkit::Vec3 ToClothSpace(const Vector3& v) { return {-100.0f * v.x, -100.0f * v.z, 100.0f * v.y}; }

  // Frame jobs (public for the job functions).
  void RunWind(const Skeleton* skeleton, const SkinMesh* mesh, f32 dt);
  void RunPreSimulation(ClothAsset& asset, f32 dt);
  void RunConstraints(const ClothAsset& asset);
  void RunTeleportAndCheck(const ClothAsset& asset);
  void UpdateCollisionSpheres(const ClothAsset& asset);
  void ApplyCollision();
  void StepFade();
  // The fabric-constraint debug boxes (write-back job).
  void DrawFabricConstraints(const ClothAsset& asset);

  LibString name;
  TrackedVector<Matrix44> skinningMatrices;  // per skin bone
  TrackedVector<Matrix44> boneMatrices;      // per skin bone (the asset's bones by index), the second copy
  TrackedVector<Vector4> outputPositions;    // per render vertex
  TrackedVector<Vector4> outputNormals;
  TrackedVector<Vector4> outputTangents;
  TrackedVector<Vector4> particlePositions;  // per physics vertex; w kept across write-backs
  TrackedVector<Vector4> particleNormals;
  DynVboHandle renderBuffer;
  DynVboHandle physicsBuffer;  // the physics mesh's debug view: one vertex per triangle corner
  DynVboHandle motionConstraintBuffer;
  DynVboHandle fabricConstraintBuffer;
  TrackedVector<clothkit::PhaseConfig> phaseConfigs;            // one per fabric phase
  TrackedVector<clothkit::ExtraPhaseConfig> extraPhaseConfigs;  // one per fabric phase
  Vector3 gravity{0.0f, -9.8f, 0.0f};  // engine space
  Vector3 windVelocity{0.0f, 0.0f, 0.0f};
  // Read by the skin mesh's job while the wind job of the same frame writes them.
  std::atomic<u8> skinFlagA{0};  // keep the root's height in the root matrix
  std::atomic<u8> skinFlagB{1};  // write the particles' result onto the render vertices
  std::atomic<u8> materialDirty{0};
  f32* settingsBuffer = nullptr;
  f32* marginBuffer = nullptr;
  u32* control = nullptr;
  u8 resultValid = 1;
  // The next simulated frame resets the particles to the skinned pose whatever the control
  // block says: set at creation and after a result that was not finite.
  u8 resetPending = 0;
  Vector4 motionHistory[kClothMotionHistory] = {};
  u32 motionHistoryCount = 0;
  u32 motionHistoryNext = 0;
  f32 lastDeltaTime = 0.0f;
  u32 lastIterationCount = 0;
  f32 lastSimulateMilliseconds = 0.0f;
  f32 motionConstraintScale = 1.0f;
  f32 motionConstraintBias = 0.0f;
  f32 motionDebugSize = 1.0f;
  f32 fabricDebugSize = 1.0f;
  TrackedVector<f32> maxDistances;  // per simulated particle, negative values as 0
  f32 deltaTime = 0.0f;
  u32 iterationCount = 0;
  TrackedVector<u64> simulateTicks;  // per cloth, counter ticks of its last chunk
  u8 teleportPending = 1;
  u8 collisionEnabled = 1;
  TrackedVector<u32> capsuleIndices;       // sphere pairs, at most 32 entries
  TrackedVector<u32> extraCapsuleIndices;  // the pairs beyond them
  TrackedVector<Vector4> collisionSpheres;  // cloth space (x, y, z, radius), two per capsule body
  f32 rootMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  TrackedVector<clothkit::Cloth*> cloths;  // one per piece, in piece order
  clothkit::Solver* solver = nullptr;

  // Motion of the character between frames (wind job).
  u8 motionKnown = 0;
  Vector4 rootPosition{0, 0, 0, 0}, worldPosition{0, 0, 0, 0};
  Quat rootRotation = Quat::Identity(), worldRotation = Quat::Identity();
  // The motion-constraint fade.
  u8 fadeActive = 0;
  f32 fadeTarget = 1.0f;
  f32 fadeStep = 0.0f;
  i32 fadeFrames = 0;
  i32 fadeCounted = 0;
  // The asset the actor was built from: its data stays alive with the actor.
  std::shared_ptr<ClothAssetData> builtData;
  u64 builtAssetSerial = 0;
  // Once-per-actor log lines.
  std::atomic<u8> loggedBadStep{0};
  std::atomic<u8> loggedBadSetting{0};
  std::atomic<u8> loggedOtherAsset{0};
};

}  // namespace corvane
