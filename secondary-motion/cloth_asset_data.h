#pragma once
// The authored description of one cloth garment and its binary form: a render mesh (the
// graphic mesh) with skinning attributes, a simulation mesh of particles (the physics mesh),
// the mapping between them, the bones and capsule rigid bodies of the garment's skeleton, the
// simulation settings and the fabric (constraint phases, sets, rest lengths, tethers, inverse
// masses).
//
// Binary form: the fields in declaration order, little-endian, lists as a u32 count then the
// elements (a float list counts floats), strings as a u32 length then the bytes, no header or
// padding; the fabric record last. A record with every list empty and every value 0 is 288
// bytes.
#include "common/base/types.h"
#include "core/io/byte_stream.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

inline constexpr size_t kClothSkinningRecordBytes = 68;
inline constexpr size_t kClothRigidBodyRecordBytes = 80;
inline constexpr size_t kClothBoneRecordMinBytes = 72;  // an empty name, the parent, the matrix
inline constexpr u32 kClothSimulationSettingWords = 36;
inline constexpr u32 kClothVertexFloats = 22;

// A bone of the skeleton the garment was authored on.
struct ClothBoneRecord {
  ClothBoneRecord();
  explicit ClothBoneRecord(const char* category);
  LibString name;
  i32 parentId = -1;
  f32 bindPose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // bone to model, row-vector form
  bool operator==(const ClothBoneRecord& o) const;
};

// Per particle; the cloth actor's motion-constraint radius is maxDistance (negative as 0).
struct ClothParticleConstraint {
  f32 maxDistance = 0.0f;
  f32 constraintB = 0.0f;
  f32 constraintC = 0.0f;
  bool operator==(const ClothParticleConstraint&) const = default;
};

struct ClothFabricPhase {
  u32 phaseLabel = 0;  // selects the phase's simulation settings (kinds 1 to 4)
  u32 setIndex = 0;
  u32 phaseParam = 0;
  bool operator==(const ClothFabricPhase&) const = default;
};

struct ClothFabricSet {
  u32 constraintEnd = 0;  // cumulative constraint count up to and including this set
  u32 setValues[5] = {0, 0, 0, 0, 0};
  bool operator==(const ClothFabricSet&) const = default;
};

// The fabric record: of the whole garment in the data, of one piece in a cloth piece.
struct ClothFabricRecord {
  explicit ClothFabricRecord(const char* category = "Cloth");
  TrackedVector<ClothFabricPhase> phases;
  TrackedVector<ClothFabricSet> sets;
  TrackedVector<u32> extraConstraintValues;
  TrackedVector<f32> restValues;          // one per constraint
  TrackedVector<u32> constraintIndices;   // two per constraint
  TrackedVector<u32> tetherAnchors;       // slot s of particle i at s x P + i
  TrackedVector<f32> tetherLengths;       // as tetherAnchors
  TrackedVector<f32> particleInvMasses;   // at most the smallest normal float: fixed
  u32 fabricParticleCount = 0;
  f32 assetScale = 1.0f;  // multiplies capsule radii and the skinning offsets
  bool operator==(const ClothFabricRecord&) const = default;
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
  u32 assetKind = 0;                  // 2 maps render vertices by triangle position
  u32 reservedA = 0;                  // kept and written back
  TrackedVector<ClothParticleConstraint> particleConstraints;  // one per particle
  f32 skinningDivisor = 1.0f;         // divides the mapped normal direction
  f32 skinningOffset = 1.0f;          // scales the mapped offsets along the normal
  // 68-byte mapping records: 4 floats A, 4 floats B, vertexIndex, triangleStart (the position
  // of the triangle's first index in physicsIndices), 4 floats C, three particles.
  TrackedVector<u8> skinningRecords;
  // Per graphic vertex: particle in bits 0-27, kind in bits 28-31, bit 30 flips the normal;
  // bit 31 maps the vertex to no particle.
  TrackedVector<u32> graphicToPhysics;
  TrackedVector<ClothBoneRecord> bones;
  TrackedVector<u8> rigidBodies;  // 80-byte rigid-body records
  u32 rootBoneId = 0;
  u32 physicsIndexCount = 0;  // entries of physicsIndices in use
  u32 particleCount = 0;      // particles that are simulated
  u32 simulationSettings[kClothSimulationSettingWords] = {};
  f32 collisionMargin = 0.0f;
  f32 fabricScale = 1.0f;
  ClothFabricRecord fabric;
  bool operator==(const ClothAssetData& o) const;
};

// Reads the blob's fields into data (whose lists are replaced). False when the blob ends
// early or a count does not fit in what is left; data is then left as it was.
bool ReadClothAssetData(ByteReader& reader, ClothAssetData& data);
// Appends the record in the same form: reading it back gives an equal record.
void WriteClothAssetData(const ClothAssetData& data, ByteWriter& writer);

// Bone records (shared with the rigid-body data).
bool ReadClothBoneRecords(ByteReader& reader, TrackedVector<ClothBoneRecord>& bones, const char* category);
void WriteClothBoneRecords(const TrackedVector<ClothBoneRecord>& bones, ByteWriter& writer);

}  // namespace corvane
