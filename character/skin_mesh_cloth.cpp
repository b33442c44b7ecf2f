// The cloth side of a skin mesh: its cloth actor's creation, the actor's skinning, tangents,
// the particles' result on the render vertices and the upload into the renderer.
#include <algorithm>
#include <cstring>

#include "character/cloth_result.h"
#include "character/skin_mesh.h"
#include "character/skinning_kernels.h"
#include "render/avatar_renderer.h"
#include "render/dyn_vbo.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"

namespace corvane {

namespace {

// The floats of a list of four-float vectors or matrices (null for an empty list).
template <typename T>
f32* Floats(TrackedVector<T>& list) {
  // Valid only for element types made of packed floats, as the kernels step through the result by
  // float count.
  return reinterpret_cast<f32*>(list.data());
}
template <typename T>
const f32* Floats(const TrackedVector<T>& list) {
  return reinterpret_cast<const f32*>(list.data());
}

// Describes the render mesh for the kernels without copying: the pointers lead into the asset and
// the actor, so both must stay alive and unresized while the result is in use.
SkinVertexInput GraphicInput(const ClothActor& actor, const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  SkinVertexInput in;
  in.vertexCount = static_cast<u32>(actor.outputPositions.size());
  // Every per-vertex list must cover the vertices skinned.
  const size_t need = 4 * static_cast<size_t>(in.vertexCount);
  // All or nothing: 100 vertices need 400 floats in each of the four lists, and one shorter list
  // sets the count to 0, which the callers take as nothing to skin.
  if (d.graphicPositions.size() < need || d.graphicNormals.size() < need || d.graphicBoneWeights.size() < need ||
      d.graphicBoneIndices.size() < need)
    in.vertexCount = 0;
  in.positions = d.graphicPositions.data();
  in.normals = d.graphicNormals.data();
  in.weights = d.graphicBoneWeights.data();
  in.bones = d.graphicBoneIndices.data();
  in.matrices = Floats(actor.skinningMatrices);
  in.matrixCount = static_cast<u32>(actor.skinningMatrices.size());
  return in;
}

// Same contract as GraphicInput, but for the physics mesh, with one vertex per particle. Both use
// the same skinning matrices, so the render mesh and the particles follow one pose.
SkinVertexInput PhysicsInput(const ClothActor& actor, const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  SkinVertexInput in;
  in.vertexCount = static_cast<u32>(actor.particlePositions.size());
  const size_t need = 4 * static_cast<size_t>(in.vertexCount);
  if (d.physicsPositions.size() < need || d.physicsNormals.size() < need || d.physicsBoneWeights.size() < need ||
      d.physicsBoneIndices.size() < need)
    in.vertexCount = 0;
  in.positions = d.physicsPositions.data();
  in.normals = d.physicsNormals.data();
  in.weights = d.physicsBoneWeights.data();
  in.bones = d.physicsBoneIndices.data();
  in.matrices = Floats(actor.skinningMatrices);
  in.matrixCount = static_cast<u32>(actor.skinningMatrices.size());
  return in;
}

// Reads float k of a vertex in a list of four floats each, so vertex 2 with k = 1 is element 9.
// Past the end it gives 0, which lets callers fill vertices from short or empty lists.
f32 Four(const TrackedVector<f32>& list, size_t vertex, size_t k) {
  const size_t i = 4 * vertex + k;
  return i < list.size() ? list[i] : 0.0f;
}

}  // namespace

// The order matters: the arrays are sized and filled first, then the pairing is made, then the
// actor is initialised, and the upload comes last because it finds the renderer through the
// pairing.
bool SkinMesh::CreateClothActor(ClothActor* actor, f32* settingsBuffer, f32* marginBuffer, u32* control) {
  ClothAsset* asset = FindSkinMeshClothAsset(this);
  if (!actor || !asset) return false;
  AvatarRenderer* r = renderer;
  const ClothAssetData& d = asset->data;
  // Per-bone matrices for every skin bone and every bone of the garment.
  const size_t bones = std::max<size_t>(boneCount > 0 ? static_cast<size_t>(boneCount) : 0, d.bones.size());
  actor->skinningMatrices.assign(bones, Matrix44::Identity());
  // The arrays behind this flag are sized in BindToSkeleton. On a mesh bound without the flag, the
  // cloth update goes on using the skeleton's matrices until the next bind.
  ownBoneMatrices = 1;
  const u32 n = asset->GraphicVertexCount();
  actor->outputPositions.assign(n, Vector4{0, 0, 0, 0});
  actor->outputNormals.assign(n, Vector4{0, 0, 0, 0});
  actor->outputTangents.assign(n, Vector4{0, 0, 0, 0});
  for (u32 i = 0; i < n; ++i) {
    actor->outputPositions[i] = {Four(d.graphicPositions, i, 0), Four(d.graphicPositions, i, 1),
                                 Four(d.graphicPositions, i, 2), 0.0f};
    actor->outputNormals[i] = {Four(d.graphicNormals, i, 0), Four(d.graphicNormals, i, 1),
                               Four(d.graphicNormals, i, 2), 0.0f};
    // Unlike positions and normals, tangents keep their fourth float, which carries the
    // handedness.
    actor->outputTangents[i] = {Four(d.graphicTangents, i, 0), Four(d.graphicTangents, i, 1),
                                Four(d.graphicTangents, i, 2), Four(d.graphicTangents, i, 3)};
  }
  // Replaces the slot Init found by bone id; the asset's value is used directly as an index into
  // the skin bones. RootBone falls back to bone 0 if it is out of range.
  rootBoneSlot = static_cast<i32>(asset->GetRootBoneId());
  DynVboManager& buffers = DynVboManager::Get();
  // Gives back any buffer the actor already held before its handle is overwritten.
  buffers.Release(actor->renderBuffer);
  actor->renderBuffer = buffers.Create(n);
  DynVbo* vbo = buffers.GetBuffer(actor->renderBuffer);
  f32* vertices = vbo && n ? vbo->GetWritePointer(0, 0) : nullptr;
  if (vertices) asset->BuildGraphicMeshVertices(vertices, n);
  const TrackedVector<u32>& indices = asset->data.graphicIndices;
  // Recorded for an empty mesh as well, but not when there are vertices and no buffer could be had
  // to build them in.
  if (r && (vertices || !n)) r->RecordMeshData(vertices, n, indices.data(), indices.size());
  const u32 m = asset->PhysicsVertexCount();
  actor->particlePositions.assign(m, Vector4{0, 0, 0, 0});
  actor->particleNormals.assign(m, Vector4{0, 0, 0, 0});
  for (u32 i = 0; i < m; ++i) {
    // The fourth lane holds the particle's inverse mass. A particle past the end of the mass list
    // gets 0, which as an inverse mass means that forces do not move it.
    const f32 w = i < d.fabric.particleInvMasses.size() ? d.fabric.particleInvMasses[i] : 0.0f;
    actor->particlePositions[i] = {Four(d.physicsPositions, i, 0), Four(d.physicsPositions, i, 1),
                                   Four(d.physicsPositions, i, 2), w};
    actor->particleNormals[i] = {Four(d.physicsNormals, i, 0), Four(d.physicsNormals, i, 1),
                                 Four(d.physicsNormals, i, 2), 0.0f};
  }
  actor->boneMatrices.assign(bones, Matrix44::Identity());
  RegisterSkinMeshClothActor(this, actor);
  if (!actor->Init(*asset, settingsBuffer, marginBuffer, control)) {
    // Takes back the pairing and the render buffer made above, so that neither lookup returns an
    // actor that failed to initialise.
    UnregisterSkinMeshClothActor(this);
    buffers.Release(actor->renderBuffer);
    actor->renderBuffer = DynVboHandle{};
    return false;
  }
  UploadClothVertexBuffer(*actor, *asset);
  if (vbo) vbo->SyncCopies();
  return true;
}

void SkinMesh::SkinAllVertices(ClothActor& actor, const ClothAsset& asset) {
  const SkinVertexInput in = GraphicInput(actor, asset);
  if (in.vertexCount == 0) return;
  // The namespace is spelled out because inside the class the plain name finds the member
  // function, which hides the kernel. The last argument is false here and true for particles,
  // whose fourth lane must survive.
  corvane::SkinVertexRange(in, 0, static_cast<i32>(in.vertexCount), Floats(actor.outputPositions),
                  Floats(actor.outputNormals), false);
}

// The input is built anew on each call and nothing is stored in the actor besides the results, so
// the particles can be split into ranges. The bounds go to the kernel as given.
void SkinMesh::SkinVertexRange(ClothActor& actor, const ClothAsset& asset, i32 begin, i32 end) {
  const SkinVertexInput in = PhysicsInput(actor, asset);
  if (in.vertexCount == 0) return;
  // True keeps the fourth lane of each position, where CreateClothActor put the inverse mass.
  // Losing it would change how the particle behaves in the simulation.
  corvane::SkinVertexRange(in, begin, end, Floats(actor.particlePositions), Floats(actor.particleNormals),
                           true);
}

// The list holds indices into the render vertices; those not listed keep their present positions
// and normals.
void SkinMesh::SkinVertexList(ClothActor& actor, const ClothAsset& asset, const TrackedVector<u32>& vertices) {
  const SkinVertexInput in = GraphicInput(actor, asset);
  if (in.vertexCount == 0 || vertices.empty()) return;
  corvane::SkinVertexList(in, vertices.data(), static_cast<u32>(vertices.size()), Floats(actor.outputPositions),
                          Floats(actor.outputNormals));
}

// Reads the actor's current render positions, so it has to follow whatever wrote them this frame.
// If a list is too short for the vertex count, the old tangents stay.
void SkinMesh::ComputeTangents(ClothActor& actor, const ClothAsset& asset, const u32* triangleStarts, u32 count) {
  const u32 n = static_cast<u32>(actor.outputPositions.size());
  const ClothAssetData& d = asset.data;
  if (n == 0 || d.graphicUVs.size() < 4 * static_cast<size_t>(n) || asset.vertexTangentSigns.size() < n ||
      actor.outputTangents.size() < n)
    return;
  // The handedness signs are the bits of each tangent's fourth float.
  const auto* handedness = reinterpret_cast<const f32*>(asset.vertexTangentSigns.data());
  corvane::ComputeTangents(Floats(actor.outputPositions), d.graphicUVs.data(), handedness, n,
                           d.graphicIndices.data(), static_cast<u32>(d.graphicIndices.size()), triangleStarts, count,
                           Floats(actor.outputTangents));
}

// Overwrites render vertices that SkinAllVertices also writes, so it must run after the skinning
// or the simulated result would be lost.
void SkinMesh::WriteClothResult(ClothActor& actor, const ClothAsset& asset) {
  if (!actor.skinFlagB) return;
  const ClothAssetData& d = asset.data;
  ClothMappingInput in;
  in.physicsPositions = Floats(actor.particlePositions);
  in.physicsNormals = Floats(actor.particleNormals);
  // The shorter of the two lists sets the limit, so that an index below it is valid in both.
  in.physicsVertexLimit = static_cast<u32>(std::min(actor.particlePositions.size(), actor.particleNormals.size()));
  in.records = d.skinningRecords.data();
  // Whole division: a partial record at the end of the byte list is left out.
  in.recordCount = static_cast<u32>(d.skinningRecords.size() / kClothSkinningRecordBytes);
  in.triangles = d.physicsIndices.data();
  // The stored count can differ from the list's real length, and the smaller one keeps triangle
  // lookups inside the list.
  in.indexLimit = static_cast<u32>(std::min<size_t>(d.physicsIndexCount, d.physicsIndices.size()));
  in.thicknessScale = d.fabric.assetScale;
  in.offsetScale = d.skinningOffset;
  in.normalDivisor = d.skinningDivisor;
  in.directCopies = d.graphicToPhysics.data();
  in.directCopyCount = static_cast<u32>(d.graphicToPhysics.size());
  in.renderVertexCount = static_cast<u32>(std::min(actor.outputPositions.size(), actor.outputNormals.size()));
  corvane::WriteClothResult(in, asset.assetKind == 2, Floats(actor.outputPositions),
                            Floats(actor.outputNormals));
}

void SkinMesh::UploadClothVertexBuffer(ClothActor& actor, const ClothAsset& asset) {
  const ClothAssetData& d = asset.data;
  const SkinMesh* mesh = FindClothActorSkinMesh(&actor);
  // Without a paired mesh or a renderer the first half is skipped, but the physics debug vertices
  // below are still written.
  AvatarRenderer* r = mesh ? mesh->renderer : nullptr;
  const u32 n = static_cast<u32>(actor.outputPositions.size());
  f32* out = r && n ? r->GetVertexWriteBuffer(n) : nullptr;
  if (out) {
    for (u32 i = 0; i < n; ++i) {
      // Layout in floats: position 0 to 2, normal 3 to 5, UV 6 and 7, simulated value 8, bone
      // indices 10 to 13, weights 14 to 17, tangent 18 to 21. Float 9 is not written here.
      f32* v = out + static_cast<size_t>(kRendererVertexFloats) * i;
      const Vector4& p = actor.outputPositions[i];
      const Vector4 nrm = i < actor.outputNormals.size() ? actor.outputNormals[i] : Vector4{0, 0, 0, 0};
      const Vector4 t = i < actor.outputTangents.size() ? actor.outputTangents[i] : Vector4{0, 0, 0, 0};
      v[0] = p.x, v[1] = p.y, v[2] = p.z;
      v[3] = nrm.x, v[4] = nrm.y, v[5] = nrm.z;
      v[6] = Four(d.graphicUVs, i, 0), v[7] = Four(d.graphicUVs, i, 1);
      v[8] = i < asset.vertexSimulated.size() ? asset.vertexSimulated[i] : 0.0f;
      for (size_t k = 0; k < 4; ++k) {
        v[10 + k] = Four(asset.vertexBoneIndices, i, k);
        v[14 + k] = Four(d.graphicBoneWeights, i, k);
      }
      v[18] = t.x, v[19] = t.y, v[20] = t.z, v[21] = t.w;
    }
  }
  DynVboManager* buffers = DynVboManager::Instance();
  DynVbo* debug = buffers ? buffers->GetBuffer(actor.physicsBuffer) : nullptr;
  if (!debug) return;
  const u32 mask = actor.ActivePieceMask();
  // The debug mesh has one vertex per triangle corner, not per particle, so a particle shared by
  // six corners is written six times. The smaller count keeps the writes inside the buffer.
  const size_t corners = std::min<size_t>(d.physicsIndices.size(), debug->vertexCount);
  for (size_t k = 0; k < corners; ++k) {
    const u32 p = d.physicsIndices[k];
    // A corner with an index out of range keeps what the buffer held before.
    if (p >= actor.particlePositions.size() || p >= actor.particleNormals.size()) continue;
    const u32 piece = p < asset.particlePiece.size() ? asset.particlePiece[p] : 0;
    // A mask with all bits set shows everything. With mask 5 (bits 0 and 2) piece 1 is hidden and
    // piece 2 is shown. Bits repeat after 32 pieces, so piece 33 shares bit 1.
    const bool hidden = mask != 0xFFFFFFFFu && !(mask & (1u << (piece % 32)));
    // The corners of a hidden piece all move to the origin, so its triangles have no area and draw
    // nothing, while the vertex count stays the same.
    const Vector4 position = hidden ? Vector4{0, 0, 0, 0} : actor.particlePositions[p];
    const Vector4 normal = hidden ? Vector4{0, 0, 0, 0} : actor.particleNormals[p];
    f32* v = debug->GetWritePointer(k, 0);
    v[0] = position.x, v[1] = position.y, v[2] = position.z;
    v[3] = normal.x, v[4] = normal.y, v[5] = normal.z;
  }
}

}  // namespace corvane
