#pragma once
// A cooked cloth asset shared by cloth actors: the garment's authored data (a render mesh, the
// graphic mesh, with skinning attributes; a coarser simulation mesh, the physics mesh; the
// mapping between them; the garment's bones and capsule rigid bodies; settings) and the
// per-vertex tables that skin meshes and cloth actors read every frame.
//
// Vertex lists of the graphic mesh: the first vertex list holds the vertices that follow the
// simulation (vertexSimulated above 0.5), the second the others; together they are every
// graphic vertex once, each ascending.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

inline constexpr size_t kClothSkinningRecordBytes = 68;
inline constexpr size_t kClothRigidBodyRecordBytes = 80;
inline constexpr u32 kClothSimulationSettingWords = 36;
inline constexpr u32 kClothVertexFloats = 22;

// A bone of the skeleton the garment was authored on.
struct ClothBoneRecord {
  ClothBoneRecord();
  LibString name;
  i32 parentId = -1;
  f32 bindPose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // bone to model, row-vector form
};

// The authored garment. Per-vertex lists hold 4 floats (or 4 bone indices) per vertex.
struct ClothAssetData {
  ClothAssetData();
  TrackedVector<f32> graphicPositions;
  TrackedVector<f32> graphicNormals;
  TrackedVector<f32> graphicUVs;       // u, v and two unused floats
  TrackedVector<f32> graphicTangents;  // x, y, z and the handedness sign
  TrackedVector<f32> graphicBoneWeights;
  TrackedVector<u16> graphicBoneIndices;
  TrackedVector<u32> graphicIndices;  // 3 per triangle
  TrackedVector<f32> physicsPositions;
  TrackedVector<f32> physicsNormals;
  TrackedVector<f32> physicsBoneWeights;
  TrackedVector<u16> physicsBoneIndices;
  TrackedVector<u32> physicsIndices;  // 3 particles per triangle
  u32 assetKind = 0;                  // 2 maps render vertices by triangle index
  f32 skinningDivisor = 1.0f;         // divides the mapped normal direction
  f32 skinningOffset = 1.0f;          // scales the mapped offsets along the normal
  TrackedVector<u8> skinningRecords;  // 68-byte mapping records
  // Per graphic vertex: particle in bits 0-27, kind in bits 28-31, bit 30 flips the normal.
  TrackedVector<u32> graphicToPhysics;
  TrackedVector<ClothBoneRecord> bones;
  TrackedVector<u8> rigidBodies;  // 80-byte records
  u32 rootBoneId = 0;
  u32 physicsIndexCount = 0;  // entries of physicsIndices in use
  u32 particleCount = 0;      // particles that are simulated
  u32 simulationSettings[kClothSimulationSettingWords] = {};
  f32 collisionMargin = 0.0f;
  f32 fabricScale = 1.0f;
  // Of the fabric: the inverse mass of every particle, and the scale of thickness and radii.
  TrackedVector<f32> particleInvMasses;
  f32 assetScale = 1.0f;
};

class ClothAsset {
 public:
  ClothAsset();
  ClothAsset(const ClothAsset&) = delete;
  ClothAsset& operator=(const ClothAsset&) = delete;
  // Leaves every skin mesh that uses it.
  ~ClothAsset();

  // The per-vertex tables from the data: which graphic vertices follow the simulation (named
  // by a mapping record whose particles exist, or by a direct copy), spread over their
  // triangles in one pass; the two vertex lists, the triangle split, tangent signs and bone
  // indices as floats. Every physics particle is in piece 0.
  void BuildTables();

  u32 GraphicVertexCount() const { return static_cast<u32>(data.graphicPositions.size() / 4); }
  u32 PhysicsVertexCount() const { return static_cast<u32>(data.physicsPositions.size() / 4); }
  u32 GetRootBoneId() const { return data.rootBoneId; }
  // Fills count vertices of 22 floats (position, normal, u, v, two simulation flags, four
  // bone indices as floats, four weights, tangent) from the graphic mesh; count is at most
  // the graphic vertex count.
  void BuildGraphicMeshVertices(f32* vertices, size_t count) const;

  u32 assetKind = 0;
  ClothAssetData data;
  TrackedVector<u32> particlePiece;       // piece of every physics particle
  TrackedVector<f32> vertexBoneIndices;   // 4 floats per graphic vertex
  TrackedVector<u32> vertexTangentSigns;  // bits of each tangent's fourth float
  TrackedVector<f32> vertexSimulated;     // 1.0 or 0.0 per graphic vertex
  TrackedVector<u32> simulatedVertices;   // the first vertex list
  TrackedVector<u32> staticVertices;      // the second vertex list
  TrackedVector<u32> simulatedTriangles;  // first index of each triangle in graphicIndices
  TrackedVector<u32> staticTriangles;
};

}  // namespace corvane
