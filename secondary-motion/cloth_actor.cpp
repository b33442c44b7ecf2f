#include "secondary-motion/cloth_actor.h"

#include <cmath>
#include <cstring>

#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "core/jobs/job_system.h"
#include "secondary-motion/cloth_asset.h"

namespace corvane {

namespace {

template <typename T>
TrackedAllocator<T> ClothAllocator() {
  return TrackedAllocator<T>("Cloth");
}

// The cloth job's record, from the group's frame memory.
struct ClothJobArgs {
  ClothAsset* asset;
  ClothActor* actor;
  const u32* triangleStarts;  // every triangle of the graphic mesh
  u32 triangleCount;
  f32 dt;
  u32 flags;
  u8 simulate;
  i32 jobId;
};

void RunClothJob(void* argument, i32) {
  auto* a = static_cast<ClothJobArgs*>(argument);
  ClothActor& actor = *a->actor;
  const ClothAsset& asset = *a->asset;
  SkinMesh::SkinAllVertices(actor, asset);
  if (a->simulate) {
    // Without the kit's step the particles rest at their skinned pose.
    SkinMesh::SkinVertexRange(actor, asset, 0, static_cast<i32>(actor.particlePositions.size()));
    SkinMesh::WriteClothResult(actor, asset);
  }
  SkinMesh::ComputeTangents(actor, asset, a->triangleStarts, a->triangleCount);
  SkinMesh::UploadClothVertexBuffer(actor, asset);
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
      particleNormals(ClothAllocator<Vector4>()) {}

ClothActor::~ClothActor() {
  if (DynVboManager* buffers = DynVboManager::Instance()) {
    buffers->Release(renderBuffer);
    buffers->Release(physicsBuffer);
  }
  UnregisterClothActorMesh(this);
}

void ClothActor::Init(const ClothAsset& asset, f32* settings, f32* margin, u32* controlBlock) {
  settingsBuffer = settings;
  marginBuffer = margin;
  control = controlBlock;
  skinFlagA = 0;
  skinFlagB = 1;
  if (settingsBuffer) std::memcpy(settingsBuffer, asset.data.simulationSettings, sizeof asset.data.simulationSettings);
  if (marginBuffer) {
    marginBuffer[0] = asset.data.collisionMargin;
    marginBuffer[1] = asset.data.fabricScale;
  }
  if (control) {
    control[18] = 0;
    control[kClothControlShownGroups] = 0xFFFFFFFFu;
  }
  const Matrix44 identity = Matrix44::Identity();
  std::memcpy(rootMatrix, identity.m, sizeof rootMatrix);
}

void ClothActor::SetRootMatrix(const Matrix44& matrix) {
  std::memcpy(rootMatrix, matrix.m, sizeof rootMatrix);
  for (int r = 0; r < 3; ++r) {
    f32* row = rootMatrix + 4 * r;
    const f32 length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2] + row[3] * row[3]);
    if (length > 0.0f)
      for (int k = 0; k < 4; ++k) row[k] /= length;
  }
}

i32 ClothActor::BuildUpdateJobs(JobGroup& group, ClothAsset* asset, ClothActor* actor, u32 updateMode, f32 dt,
                                i32 skinJob, i32 skeletonJob, bool heavyFrame) {
  (void)skeletonJob;  // the wind job, which reads the skeleton, belongs to the kit's step
  if (!asset || !actor) return -1;
  const u32 triangles = static_cast<u32>(asset->data.graphicIndices.size() / 3);
  auto* args = static_cast<ClothJobArgs*>(JobSystem::Allocate(group, sizeof(ClothJobArgs)));
  auto* starts = triangles ? static_cast<u32*>(JobSystem::Allocate(group, triangles * sizeof(u32))) : nullptr;
  if (!args || (triangles && !starts)) return -1;
  for (u32 t = 0; t < triangles; ++t) starts[t] = 3 * t;
  const i32 id = JobSystem::CreateJob(group);
  Job* job = JobSystem::GetJob(group, id);
  if (!job) return -1;
  const bool simulate = (updateMode & kUpdateModeSimulateCloth) && !actor->Suspended() && !heavyFrame;
  *args = {asset, actor, starts, triangles, dt, updateMode, static_cast<u8>(simulate), id};
  job->function = &RunClothJob;
  job->argument = args;
  job->cost = 1;
  JobSystem::AddDependency(group, id, skinJob);
  return id;
}

}  // namespace corvane
