#pragma once
// The cloth pieces of an asset: groups of particles that no constraint, tether or triangle
// connects to particles outside the group, each later one fabric and one kit cloth. Small
// disconnected parts are packed together (up to 100 particles a group, the last component
// tipping a group over), large ones stay alone; every per-particle and per-constraint list is
// split and renumbered into the pieces.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"
#include "secondary-motion/cloth_asset_data.h"

namespace corvane {

inline constexpr u32 kClothPieceParticles = 100;

struct ClothPiece {
  ClothPiece();
  TrackedVector<u32> particles;     // global index of each local particle, ascending
  TrackedVector<f32> particleData;  // 4 per local particle: x, y, z, inverse mass
  TrackedVector<u32> triangles;     // local, 3 per triangle
  ClothFabricRecord fabric;         // local indices; extraConstraintValues empty when partitioned
  f32 fabricScale = 1.0f;
};

// Why data cannot be built into pieces, or null when it can: every index the build follows
// (constraint pairs, tether anchors, the triangles in use) below particleCount, which is no
// more than the physics positions; physicsIndexCount no more than the physics indices; set
// ends that never decrease and stay within the rest values and constraint pairs; phases that
// name an existing set; tether lists of one length, a multiple of particleCount; an inverse
// mass per particle; rigid bodies naming existing bones.
const char* ClothBuildProblem(const ClothAssetData& data);

// The whole garment as one piece, the fabric as stored.
void CopyPiece(const ClothAssetData& data, TrackedVector<ClothPiece>& pieces);
// The partition into pieces (data must pass ClothBuildProblem).
void PartitionPieces(const ClothAssetData& data, TrackedVector<ClothPiece>& pieces);

}  // namespace corvane
