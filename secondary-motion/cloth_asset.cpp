/*
 * Turns a cooked garment blob into a ready asset: it reads and checks the data, splits or copies
 * it into pieces, has the cloth kit make one fabric per piece, and derives the vertex and triangle
 * tables. Create does the work that can fail on a temporary asset and swaps the result in, after
 * which BuildTables runs on the new data. BuildGraphicMeshVertices is a separate path that lays
 * the graphic mesh out as interleaved floats.
 */
#include "secondary-motion/cloth_asset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "character/skin_mesh.h"
#include "core/log/log.h"
#include "secondary-motion/cloth_system.h"

namespace corvane {

namespace {
template <typename T>
TrackedAllocator<T> ClothAllocator() {
  return TrackedAllocator<T>("Cloth");
}
// Only uniqueness matters, so the increment can be relaxed. The constructor adds 1 to the old
// value, so the first asset gets serial 1, not 0.
std::atomic<u64> gAssetSerial{0};
}  // namespace

// data is a reference into sharedData, so sharedData must stay declared before it in the class:
// members initialise in declaration order, whatever the order here.
ClothAsset::ClothAsset()
    : serial(gAssetSerial.fetch_add(1, std::memory_order_relaxed) + 1),
      sharedData(std::allocate_shared<ClothAssetData>(ClothAllocator<ClothAssetData>())),
      data(*sharedData),
      pieces(ClothAllocator<ClothPiece>()),
      particlePiece(ClothAllocator<u32>()),
      fabrics(ClothAllocator<clothkit::Fabric*>()),
      vertexBoneIndices(ClothAllocator<f32>()),
      vertexTangentSigns(ClothAllocator<u32>()),
      vertexSimulated(ClothAllocator<f32>()),
      simulatedVertices(ClothAllocator<u32>()),
      staticVertices(ClothAllocator<u32>()),
      triangleStarts(ClothAllocator<u32>()),
      simulatedTriangles(ClothAllocator<u32>()),
      staticTriangles(ClothAllocator<u32>()) {}

// Skin meshes are detached first, while the fabrics are still held. The garment data lives on if
// someone else shares sharedData.
ClothAsset::~ClothAsset() {
  EraseClothAssetFromSkinMeshes(this);
  ReleaseFabrics(fabrics);
}

void ReleaseFabrics(TrackedVector<clothkit::Fabric*>& fabrics) {
  for (clothkit::Fabric* f : fabrics)
    if (f) f->decRefCount();
  fabrics.clear();
}

namespace {

template <typename T>
clothkit::Range<const T> Span(const TrackedVector<T>& v) {
  return {v.data(), v.data() + v.size()};
}

// The kit fabric of one piece; its tether lengths are scaled in the piece first.
clothkit::Fabric* CreateFabric(clothkit::Factory& factory, ClothPiece& piece, u32 assetKind) {
  TrackedVector<u32> setIndices(ClothAllocator<u32>()), params(ClothAllocator<u32>()), ends(ClothAllocator<u32>());
  for (const ClothFabricPhase& p : piece.fabric.phases) {
    setIndices.push_back(p.setIndex);
    params.push_back(p.phaseParam);
  }
  for (const ClothFabricSet& s : piece.fabric.sets) ends.push_back(s.constraintEnd);
  // Scaled in place, so a second call on the same piece would scale again: a length of 2 at scale
  // 1.5 becomes 3, then 4.5.
  for (f32& length : piece.fabric.tetherLengths) length *= piece.fabricScale;
  // Only the constraints the sets cover go to the kit.
  const u32 used = piece.fabric.sets.empty() ? 0 : piece.fabric.sets.back().constraintEnd;
  // With sets ending at 10 and 25, used is 25, and the kit gets 25 rest values and 50 constraint
  // indices. With no sets both ranges are empty.
  const f32* rest = piece.fabric.restValues.data();
  const u32* pairs = piece.fabric.constraintIndices.data();
  clothkit::Fabric* f = factory.createFabric(
      static_cast<u32>(piece.particleData.size() / 4), Span(setIndices), Span(params), Span(ends),
      Span(piece.fabric.extraConstraintValues), {rest, rest + used}, {}, {pairs, pairs + 2 * static_cast<size_t>(used)},
      Span(piece.fabric.tetherAnchors), Span(piece.fabric.tetherLengths), Span(piece.triangles), assetKind);
  // A NaN scale counts as not 1.
  if (f && !(piece.fabricScale == 1.0f)) f->scaleRestvalues(piece.fabricScale);
  return f;
}

}  // namespace

bool ClothAsset::Create(ByteReader& reader, bool build) {
  // next owns whatever has been made so far, so an early return leaves this asset untouched and
  // next's destructor releases the fabrics.
  ClothAsset next;
  if (!ReadClothAssetData(reader, next.data)) {
    ManagedLog1("CreateClothAsset: the cloth data is cut short or holds a count that does not fit");
    return false;
  }
  if (const char* problem = ClothBuildProblem(next.data)) {
    char text[256];
    std::snprintf(text, sizeof text, "CreateClothAsset: %s", problem);
    ManagedLog1(text);
    return false;
  }
  next.assetKind = next.data.assetKind;
  if (build) PartitionPieces(next.data, next.pieces);
  else CopyPiece(next.data, next.pieces);
  if (!next.pieces.empty()) {
    ClothSystem* system = ClothSystem::Get();
    if (!system) return false;
    for (ClothPiece& piece : next.pieces) {
      clothkit::Fabric* f = CreateFabric(*system->factory, piece, next.assetKind);
      if (!f) {
        ManagedLog1("CreateClothAsset: the cloth kit refused a piece's fabric");
        return false;
      }
      // Stored at once so that next holds the reference: if the third piece is refused, the first
      // two fabrics are still released.
      next.fabrics.push_back(f);
    }
  }
  // Commit. The asset is fresh (creation runs once), so nothing else holds its data yet.
  std::swap(data, next.data);
  pieces.swap(next.pieces);
  fabrics.swap(next.fabrics);
  // BuildTables reads data, so it follows the swap, and it sets assetKind from there because that
  // member is not swapped. It also resets particlePiece to 0, so the real piece numbers are filled
  // in after it.
  BuildTables();
  particlePiece.assign(data.particleCount, 0);
  for (u32 k = 0; k < pieces.size(); ++k)
    for (u32 g : pieces[k].particles) particlePiece[g] = k;
  return true;
}

void ClothAsset::BuildTables() {
  assetKind = data.assetKind;
  const u32 g = GraphicVertexCount();
  const u32 q = PhysicsVertexCount();
  particlePiece.assign(data.particleCount, 0);
  vertexSimulated.assign(g, 0.0f);
  // Vertices the write-back writes: a record whose triangle lies inside the indices in use and
  // whose particles exist, or a direct copy of an existing particle.
  TrackedVector<u8> written(g, 0, ClothAllocator<u8>());
  const u64 indicesInUse = std::min<u64>(data.physicsIndexCount, data.physicsIndices.size());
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
      // The sum is 64-bit so that it cannot wrap: in 32 bits a start of 0xFFFFFFFF plus 2 would
      // become 1 and could pass.
      if (first + 2 >= data.physicsIndices.size()) continue;
      for (int i = 0; i < 3; ++i) particles[i] = data.physicsIndices[first + i];
    }
    if (particles[0] < q && particles[1] < q && particles[2] < q) {
      vertexSimulated[vertex] = 1.0f;
      // With 30 indices in use, a triangle starting at 27 counts as written (27 + 2 < 30) and one
      // at 28 does not. A vertex that fails here still follows the simulation, and goes to
      // simulatedVertices unless something else writes it.
      if (static_cast<u64>(words[9]) + 2 < indicesInUse) written[vertex] = 1;
    }
  }
  if (data.graphicToPhysics.size() >= g)
    for (u32 i = 0; i < g; ++i) {
      const u32 entry = data.graphicToPhysics[i];
      if (!(entry & 0x80000000u) && (entry & 0x0FFFFFFFu) < q) vertexSimulated[i] = written[i] = 1;
    }
  simulatedTriangles.clear();
  staticTriangles.clear();
  triangleStarts.clear();
  const TrackedVector<u32>& idx = data.graphicIndices;
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    if (idx[t] >= g || idx[t + 1] >= g || idx[t + 2] >= g) continue;
    triangleStarts.push_back(static_cast<u32>(t));
    // The highest flag goes to all three corners, so later triangles see it. With only vertex 0
    // flagged, triangles (0,1,2) then (2,3,4) flag all five vertices; in the opposite order
    // (2,3,4) is already filed as static when vertex 2 is raised.
    const f32 m = std::max({vertexSimulated[idx[t]], vertexSimulated[idx[t + 1]], vertexSimulated[idx[t + 2]]});
    for (int i = 0; i < 3; ++i) vertexSimulated[idx[t + i]] = m;
    (m > 0.5f ? simulatedTriangles : staticTriangles).push_back(static_cast<u32>(t));
  }
  simulatedVertices.clear();
  staticVertices.clear();
  for (u32 i = 0; i < g; ++i) {
    if (!(vertexSimulated[i] > 0.5f)) staticVertices.push_back(i);
    else if (!written[i]) simulatedVertices.push_back(i);
  }
  vertexTangentSigns.assign(g, 0);
  vertexBoneIndices.assign(4 * static_cast<size_t>(g), 0.0f);
  for (u32 i = 0; i < g; ++i) {
    // memcpy keeps the float's bits instead of converting its value: -1.0 is stored as 0xBF800000
    // and 1.0 as 0x3F800000. A vertex without a tangent keeps 0.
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
  // The map's length is tested against the full vertex count, not the clamped count, so a partial
  // fill gives its vertices the same flags as a full one.
  if (data.graphicToPhysics.size() >= GraphicVertexCount())
    for (size_t i = 0; i < count; ++i) {
      const u32 entry = data.graphicToPhysics[i];
      if (!(entry & 0x80000000u) && (entry & 0x0FFFFFFFu) < q)
        vertices[kClothVertexFloats * i + 8] = vertices[kClothVertexFloats * i + 9] = 1.0f;
    }
}

}  // namespace corvane
