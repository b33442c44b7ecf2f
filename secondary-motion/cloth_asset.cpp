#include "secondary-motion/cloth_asset.h"

#include <algorithm>
#include <cstring>

#include "character/skin_mesh.h"

namespace corvane {

namespace {
template <typename T>
TrackedAllocator<T> ClothAllocator() {
  return TrackedAllocator<T>("Cloth");
}
}  // namespace

ClothAsset::ClothAsset()
    : sharedData(std::allocate_shared<ClothAssetData>(ClothAllocator<ClothAssetData>())),
      data(*sharedData),
      particlePiece(ClothAllocator<u32>()),
      vertexBoneIndices(ClothAllocator<f32>()),
      vertexTangentSigns(ClothAllocator<u32>()),
      vertexSimulated(ClothAllocator<f32>()),
      simulatedVertices(ClothAllocator<u32>()),
      staticVertices(ClothAllocator<u32>()),
      simulatedTriangles(ClothAllocator<u32>()),
      staticTriangles(ClothAllocator<u32>()) {}

ClothAsset::~ClothAsset() { EraseClothAssetFromSkinMeshes(this); }

void ClothAsset::BuildTables() {
  assetKind = data.assetKind;
  const u32 g = GraphicVertexCount();
  const u32 q = PhysicsVertexCount();
  particlePiece.assign(data.particleCount, 0);
  vertexSimulated.assign(g, 0.0f);
  const size_t recordCount = data.skinningRecords.size() / kClothSkinningRecordBytes;
  for (size_t k = 0; k < recordCount; ++k) {
    u32 words[17];
    std::memcpy(words, data.skinningRecords.data() + k * kClothSkinningRecordBytes, sizeof words);
    const u32 vertex = words[8];
    if (vertex >= g) continue;
    u32 particles[3] = {words[14], words[15], words[16]};
    if (assetKind == 2) {
      // Word 9 is the position of the triangle's first index in physicsIndices.
      const u64 first = words[9];
      if (first + 2 >= data.physicsIndices.size()) continue;
      for (int i = 0; i < 3; ++i) particles[i] = data.physicsIndices[first + i];
    }
    if (particles[0] < q && particles[1] < q && particles[2] < q) vertexSimulated[vertex] = 1.0f;
  }
  if (data.graphicToPhysics.size() >= g)
    for (u32 i = 0; i < g; ++i) {
      const u32 entry = data.graphicToPhysics[i];
      if (!(entry & 0x80000000u) && (entry & 0x0FFFFFFFu) < q) vertexSimulated[i] = 1.0f;
    }
  simulatedTriangles.clear();
  staticTriangles.clear();
  const TrackedVector<u32>& idx = data.graphicIndices;
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    if (idx[t] >= g || idx[t + 1] >= g || idx[t + 2] >= g) continue;
    const f32 m = std::max({vertexSimulated[idx[t]], vertexSimulated[idx[t + 1]], vertexSimulated[idx[t + 2]]});
    for (int i = 0; i < 3; ++i) vertexSimulated[idx[t + i]] = m;
    (m > 0.5f ? simulatedTriangles : staticTriangles).push_back(static_cast<u32>(t));
  }
  simulatedVertices.clear();
  staticVertices.clear();
  for (u32 i = 0; i < g; ++i) (vertexSimulated[i] > 0.5f ? simulatedVertices : staticVertices).push_back(i);
  vertexTangentSigns.assign(g, 0);
  vertexBoneIndices.assign(4 * static_cast<size_t>(g), 0.0f);
  for (u32 i = 0; i < g; ++i) {
    if (4 * static_cast<size_t>(i) + 3 < data.graphicTangents.size())
      std::memcpy(&vertexTangentSigns[i], &data.graphicTangents[4 * static_cast<size_t>(i) + 3], sizeof(u32));
    for (int k = 0; k < 4; ++k)
      if (4 * static_cast<size_t>(i) + k < data.graphicBoneIndices.size())
        vertexBoneIndices[4 * static_cast<size_t>(i) + k] = data.graphicBoneIndices[4 * static_cast<size_t>(i) + k];
  }
}

void ClothAsset::BuildGraphicMeshVertices(f32* vertices, size_t count) const {
  count = std::min<size_t>(count, GraphicVertexCount());
  auto four = [](const TrackedVector<f32>& list, size_t i, size_t k) {
    return 4 * i + k < list.size() ? list[4 * i + k] : 0.0f;
  };
  for (size_t i = 0; i < count; ++i) {
    f32* v = vertices + kClothVertexFloats * i;
    for (size_t k = 0; k < 3; ++k) {
      v[k] = four(data.graphicPositions, i, k);
      v[3 + k] = four(data.graphicNormals, i, k);
    }
    v[6] = four(data.graphicUVs, i, 0);
    v[7] = four(data.graphicUVs, i, 1);
    v[8] = v[9] = 0.0f;
    for (size_t k = 0; k < 4; ++k) {
      v[10 + k] = 4 * i + k < data.graphicBoneIndices.size() ? static_cast<f32>(data.graphicBoneIndices[4 * i + k]) : 0.0f;
      v[14 + k] = four(data.graphicBoneWeights, i, k);
      v[18 + k] = four(data.graphicTangents, i, k);
    }
  }
  // Simulation flags: vertices a mapping record or a direct copy names.
  const size_t recordCount = data.skinningRecords.size() / kClothSkinningRecordBytes;
  for (size_t k = 0; k < recordCount; ++k) {
    u32 vertex;
    std::memcpy(&vertex, data.skinningRecords.data() + k * kClothSkinningRecordBytes + 8 * sizeof(u32), sizeof vertex);
    if (vertex < count) vertices[kClothVertexFloats * vertex + 8] = vertices[kClothVertexFloats * vertex + 9] = 1.0f;
  }
  const u32 q = PhysicsVertexCount();
  if (data.graphicToPhysics.size() >= GraphicVertexCount())
    for (size_t i = 0; i < count; ++i) {
      const u32 entry = data.graphicToPhysics[i];
      if (!(entry & 0x80000000u) && (entry & 0x0FFFFFFFu) < q)
        vertices[kClothVertexFloats * i + 8] = vertices[kClothVertexFloats * i + 9] = 1.0f;
    }
}

}  // namespace corvane
