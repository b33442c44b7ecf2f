#pragma once
// A generated garment: one or more rectangular islands of particles (a grid hanging from its
// top row in the cloth kit's space, Z up), with the fabric a cloth asset carries: four phases
// (horizontal and vertical stretch, shear, bend; labels 1 to 4, one set each), rest lengths,
// one tether slot per particle (to the pinned particle of its column), inverse masses (0 for
// the pinned row); and a finer graphic mesh over the same islands, every graphic vertex
// mapped to the particle triangle under it.
#include <utility>
#include <vector>

#include "common/base/types.h"

namespace assetkit::cloth {

struct GarmentDesc {
  u32 columns = 8, rows = 8;  // particles per island
  u32 islands = 1;
  // When not empty: the (columns, rows) of each island, in place of columns, rows and islands.
  std::vector<std::pair<u32, u32>> islandSizes;
  f32 spacing = 10.0f;          // between particles
  f32 islandGap = 50.0f;        // between islands along x
  f32 inverseMass = 1.0f;       // of every free particle
  bool pinTopRow = true;        // inverse mass 0 for row 0
  u32 graphicSubdivision = 2;   // graphic vertices per particle spacing
  bool tethers = true;
};

struct FabricPhase {
  u32 phaseLabel = 0, setIndex = 0, phaseParam = 0;
};
struct FabricSet {
  u32 constraintEnd = 0;
  u32 setValues[5] = {0, 0, 0, 0, 0};
};

// The fabric record of a cloth asset, readable.
struct FabricDesc {
  std::vector<FabricPhase> phases;
  std::vector<FabricSet> sets;
  std::vector<u32> extraConstraintValues;
  std::vector<f32> restValues;
  std::vector<u32> constraintIndices;  // 2 per constraint
  std::vector<u32> tetherAnchors;      // slot s of particle i at s x P + i
  std::vector<f32> tetherLengths;
  std::vector<f32> particleInvMasses;
  u32 fabricParticleCount = 0;
  f32 assetScale = 1.0f;
};

// A graphic vertex driven by a physics triangle (the 68-byte skinning record).
struct SkinningDesc {
  f32 coefficientsA[4] = {0, 0, 0, 0};
  f32 coefficientsB[4] = {0, 0, 0, 0};
  u32 vertexIndex = 0;
  u32 triangleStart = 0;  // position of the triangle's first index in physicsIndices
  f32 coefficientsC[4] = {0, 0, 0, 0};
  u32 particleA = 0, particleB = 0, particleC = 0;
};

struct Garment {
  // Physics mesh: 4 floats a particle (x, y, z, 0), normals (0, -1, 0, 0), 3 indices a triangle.
  std::vector<f32> physicsPositions;
  std::vector<f32> physicsNormals;
  std::vector<u32> physicsIndices;
  FabricDesc fabric;
  // Graphic mesh.
  std::vector<f32> graphicPositions, graphicNormals, graphicUVs, graphicTangents, graphicBoneWeights;
  std::vector<u16> graphicBoneIndices;
  std::vector<u32> graphicIndices;
  std::vector<SkinningDesc> skinning;
  u32 particleCount() const { return static_cast<u32>(physicsPositions.size() / 4); }
  // Particles as the kit takes them: x, y, z, inverse mass.
  std::vector<f32> KitParticles() const;
};

Garment MakeGarment(const GarmentDesc& desc);

}  // namespace assetkit::cloth
