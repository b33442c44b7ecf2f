#pragma once
// What the managed side reads back from a cooked cloth asset, and the vertex arrays the cloth
// actor and the skin mesh build from it. Buffers are the caller's and hold what the Info
// queries say (exact sizes beside each function).
//
// Cloth vertex: 22 floats: position, normal, u, v, two simulation flags (both 1.0 or both
// 0.0), four bone indices as floats, four bone weights, tangent (x, y, z, handedness).
#include "common/base/types.h"
#include "secondary-motion/cloth_asset.h"

namespace corvane {

// out[0] = the fabric's set count, out[1 + k] = constraints of set k (1 + sets i32s).
void GetClothFabricInfo(const ClothAsset& asset, i32* out);
// out[0] = graphic vertices G, out[1] = graphic indices, out[2] = bones (3 u32s).
void GetClothGraphicMeshInfo(const ClothAsset& asset, u32* out);
// G cloth vertices, then every graphic index.
void GetClothGraphicMeshData(const ClothAsset& asset, f32* vertices, u32* indices);
// out[0] = physics vertices Q (positions / 4), out[1] = physics indices (2 u32s).
void GetClothPhysicsMeshInfo(const ClothAsset& asset, u32* out);
// Every physics index, then Q cloth vertices: position and normal of the particle, u, v 0,
// flags 1.0, the particle's bone indices and weights, tangent 0.
void GetClothPhysicsMeshData(const ClothAsset& asset, f32* vertices, u32* indices);
// Per bone the inverse of its bind pose (a rigid transform, row-vector form), 16 floats.
void GetClothBindPoses(const ClothAsset& asset, f32* out);
// Per bone the bone-name id of its name with spaces as underscores (unknown names are added).
void GetClothBoneNameIds(const ClothAsset& asset, u32* out);
// Per bone its parent index.
void GetClothParentIds(const ClothAsset& asset, u32* out);

// One cloth vertex per physics index k (particle p = physicsIndices[k]): position and normal
// of p, flags 1.0, its bone indices and weights, tangent 0, and u, v by k mod 3: (1, 0),
// (0.1, 0), (0, 1). An index naming no particle gives that vertex zero position and normal.
void BuildPhysicsTriangleVertices(const ClothAsset& asset, f32* vertices);

}  // namespace corvane
