#pragma once
// The cloth actor of one skin mesh: what its skin mesh fills and reads every frame (skinning
// matrices, skinned and simulated particles, the render vertices' positions, normals and
// tangents), its dynamic vertex buffers, the caller's settings, margin and control memory,
// and the jobs it adds to the frame.
//
// Matrices are in row-vector form (translation in row 3).
#include "common/base/types.h"
#include "core/jobs/job.h"
#include "core/math/matrix44.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "render/dyn_vbo.h"

namespace corvane {

class ClothAsset;
struct JobGroup;

// Words of the caller's control block.
inline constexpr u32 kClothControlSuspend = 4;         // non-zero: no simulation
inline constexpr u32 kClothControlShownGroups = 29;    // bit mask of the pieces shown; all bits: none hidden
inline constexpr u32 kClothControlWords = 30;

class ClothActor {
 public:
  ClothActor();
  ClothActor(const ClothActor&) = delete;
  ClothActor& operator=(const ClothActor&) = delete;
  // Releases its vertex buffers and leaves its skin mesh.
  ~ClothActor();

  // Keeps the caller's pointers (each may be null): the settings buffer (36 words) and the
  // margin buffer (collision margin, fabric scale) receive the asset's values, and the
  // control block's word 29 shows every piece.
  void Init(const ClothAsset& asset, f32* settingsBuffer, f32* marginBuffer, u32* control);
  // Stores the root matrix with rows 0, 1 and 2 normalised as 4-vectors (a zero row stays).
  void SetRootMatrix(const Matrix44& matrix);
  // The pieces shown by the physics debug view; 0xFFFFFFFF (the default) hides none.
  u32 ActivePieceMask() const { return control ? control[kClothControlShownGroups] : 0xFFFFFFFFu; }
  bool Suspended() const { return control && control[kClothControlSuspend] != 0; }

  // Adds the actor's frame work after the skin mesh's job skinJob: one job that skins the
  // graphic mesh, and when the frame simulates cloth (update mode 32, not suspended, not a
  // heavy frame) the particles too, writes the particles' result onto the render vertices,
  // computes tangents and uploads. The kit's step is not run. -1 when the job cannot be made.
  static i32 BuildUpdateJobs(JobGroup& group, ClothAsset* asset, ClothActor* actor, u32 updateMode, f32 dt,
                             i32 skinJob, i32 skeletonJob, bool heavyFrame);

  LibString name;
  TrackedVector<Matrix44> skinningMatrices;  // per skin bone
  TrackedVector<Matrix44> boneMatrices;      // per skin bone, the second copy
  TrackedVector<Vector4> outputPositions;    // per render vertex
  TrackedVector<Vector4> outputNormals;
  TrackedVector<Vector4> outputTangents;
  TrackedVector<Vector4> particlePositions;  // per physics vertex
  TrackedVector<Vector4> particleNormals;
  DynVboHandle renderBuffer;
  DynVboHandle physicsBuffer;  // the physics mesh's debug view: one vertex per triangle corner
  u8 skinFlagA = 0;  // keep the root's height in the root matrix
  u8 skinFlagB = 1;  // write the particles' result onto the render vertices
  f32* settingsBuffer = nullptr;
  f32* marginBuffer = nullptr;
  u32* control = nullptr;
  f32 rootMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

}  // namespace corvane
