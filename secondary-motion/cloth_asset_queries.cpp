/*
 * Flattens a cooked cloth asset into plain float and integer arrays owned by the caller. No
 * function takes a buffer size, so the caller reads the counts first, sizes its arrays from them
 * and then asks for the data. Both physics outputs share one vertex writer: the mesh data holds a
 * vertex per particle, the triangle list a vertex per index.
 */
#include "secondary-motion/cloth_asset_queries.h"

#include <algorithm>
#include <cstring>

#include "character/bone_name_database.h"

namespace corvane {

namespace {

// Reads component k of the i-th group of four, or 0 past the end, so short or absent lists still
// give complete vertices. With 8 floats, i = 2 and k = 0 asks for element 8 and gets 0.
f32 Four(const TrackedVector<f32>& list, size_t i, size_t k) { return 4 * i + k < list.size() ? list[4 * i + k] : 0.0f; }

// Position, normal, bone indices and weights of particle p; the rest zero.
void ParticleVertex(const ClothAssetData& d, size_t p, f32* v) {
  std::fill(v, v + kClothVertexFloats, 0.0f);
  for (size_t k = 0; k < 3; ++k) {
    v[k] = Four(d.physicsPositions, p, k);
    v[3 + k] = Four(d.physicsNormals, p, k);
  }
  v[8] = v[9] = 1.0f;
  for (size_t k = 0; k < 4; ++k) {
    v[10 + k] = 4 * p + k < d.physicsBoneIndices.size() ? static_cast<f32>(d.physicsBoneIndices[4 * p + k]) : 0.0f;
    v[14 + k] = Four(d.physicsBoneWeights, p, k);
  }
}

}  // namespace

void GetClothFabricInfo(const ClothAsset& asset, i32* out) {
  const TrackedVector<ClothFabricSet>& sets = asset.data.fabric.sets;
  out[0] = static_cast<i32>(sets.size());
  u32 previous = 0;
  for (size_t k = 0; k < sets.size(); ++k) {
    // Set ends are running totals, so ends 5, 12, 12 come out as the counts 5, 7, 0.
    out[1 + k] = static_cast<i32>(sets[k].constraintEnd - previous);
    previous = sets[k].constraintEnd;
  }
}

void GetClothGraphicMeshInfo(const ClothAsset& asset, u32* out) {
  out[0] = asset.GraphicVertexCount();
  out[1] = static_cast<u32>(asset.data.graphicIndices.size());
  out[2] = static_cast<u32>(asset.data.bones.size());
}

void GetClothGraphicMeshData(const ClothAsset& asset, f32* vertices, u32* indices) {
  asset.BuildGraphicMeshVertices(vertices, asset.GraphicVertexCount());
  const TrackedVector<u32>& idx = asset.data.graphicIndices;
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!idx.empty()) std::memcpy(indices, idx.data(), idx.size() * sizeof(u32));
}

void GetClothPhysicsMeshInfo(const ClothAsset& asset, u32* out) {
  out[0] = asset.PhysicsVertexCount();
  out[1] = static_cast<u32>(asset.data.physicsIndices.size());
}

void GetClothPhysicsMeshData(const ClothAsset& asset, f32* vertices, u32* indices) {
  const ClothAssetData& d = asset.data;
  if (!d.physicsIndices.empty()) std::memcpy(indices, d.physicsIndices.data(), d.physicsIndices.size() * sizeof(u32));
  for (u32 p = 0; p < asset.PhysicsVertexCount(); ++p) ParticleVertex(d, p, vertices + kClothVertexFloats * size_t(p));
}

void GetClothBindPoses(const ClothAsset& asset, f32* out) {
  for (const ClothBoneRecord& b : asset.data.bones) {
    const f32* m = b.bindPose;
    // Transposes the rotation and turns the negated translation by it, which is an inverse only
    // while the pose has no scale or shear. An unrotated bone at (1, 2, 3) gives the translation
    // (-1, -2, -3).
    const f32 inverse[16] = {m[0], m[4], m[8], 0, m[1], m[5], m[9], 0, m[2], m[6], m[10], 0,
                             -(m[12] * m[0] + m[13] * m[1] + m[14] * m[2]),
                             -(m[12] * m[4] + m[13] * m[5] + m[14] * m[6]),
                             -(m[12] * m[8] + m[13] * m[9] + m[14] * m[10]), 1};
    std::memcpy(out, inverse, sizeof inverse);
    out += 16;
  }
}

void GetClothBoneNameIds(const ClothAsset& asset, u32* out) {
  for (const ClothBoneRecord& b : asset.data.bones) {
    // Works on a copy, so the asset keeps its own spelling.
    LibString name = b.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    *out++ = static_cast<u32>(GetBoneNameDataBase().GetOrAddId(name.c_str()));
  }
}

void GetClothParentIds(const ClothAsset& asset, u32* out) {
  for (const ClothBoneRecord& b : asset.data.bones) *out++ = static_cast<u32>(b.parentId);
}

void BuildPhysicsTriangleVertices(const ClothAsset& asset, f32* vertices) {
  const ClothAssetData& d = asset.data;
  const u32 q = asset.PhysicsVertexCount();
  static constexpr f32 kUV[3][2] = {{1.0f, 0.0f}, {0.1f, 0.0f}, {0.0f, 1.0f}};
  for (size_t k = 0; k < d.physicsIndices.size(); ++k) {
    f32* v = vertices + kClothVertexFloats * k;
    const u32 p = d.physicsIndices[k];
    // A bad index still fills its slot, which keeps later corners in step with k % 3.
    if (p < q) {
      ParticleVertex(d, p, v);
    } else {
      std::fill(v, v + kClothVertexFloats, 0.0f);
      v[8] = v[9] = 1.0f;
    }
    // Written last because ParticleVertex clears u and v.
    v[6] = kUV[k % 3][0];
    v[7] = kUV[k % 3][1];
  }
}

}  // namespace corvane
