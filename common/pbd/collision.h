#pragma once
// Collision of particles with up to 32 spheres and tapered capsules (pairs of spheres), shared
// by the cloth kit and the dynamic bones. Candidates are culled with a uniform 8 x 8 x 8 grid
// over the overlap of the particle and sphere bounds: every sphere and capsule sets its bit in
// the cell masks of each axis it covers, and a particle tests only what the masks of its three
// cells share. A particle in contact moves by the mean of its contact pushes.
//
// Spheres are 4 floats (x, y, z, radius); particles 4 floats (x, y, z, w), processed four at a
// time: the particle count must be a multiple of 4, padding lanes placed outside the spheres'
// reach (or at a NaN) have no candidates and are not moved.
#include "common/base/types.h"

namespace pbd {

inline constexpr u32 kMaxSpheres = 32;
inline constexpr u32 kMaxCapsules = 32;
inline constexpr u32 kGridCells = 8;

struct CapsuleShape {
  f32 centre[3];
  f32 radius;
  f32 axis[3];  // unit
  f32 slope;
  f32 sqrCosine;
  f32 halfLength;
  u32 firstMask;
  u32 bothMask;
};

// Everything one collision pass needs; the owner keeps it, so that nothing is allocated.
struct CollisionShapes {
  const f32* spheres = nullptr;  // sphereCount x 4 floats
  u32 sphereCount = 0;           // at most kMaxSpheres
  CapsuleShape capsules[kMaxCapsules];
  u32 capsuleCount = 0;
  f32 sphereLower[4] = {0, 0, 0, 0};
  f32 sphereUpper[4] = {0, 0, 0, 0};
  // Per axis and cell: "from" and "to" masks, combined per cell once the grid is known.
  u32 sphereMasks[2][3][kGridCells];
  u32 capsuleMasks[2][3][kGridCells];
};

// The capsule shapes of sphere pairs (2 entries a capsule; pairs naming a sphere at or above
// sphereCount are skipped), and the sphere bounds. spheres stays referenced by shapes.
void BuildShapes(const f32* spheres, u32 sphereCount, const u32* pairs, u32 pairCount, CollisionShapes& shapes);

struct CollisionOptions {
  bool spheres = true;
  bool capsules = true;
  // Particles whose w is at most the smallest normal float are fixed: they are not moved.
  bool skipFixed = false;
  // With previous positions, the tangential part of a colliding particle's motion is reduced
  // by this fraction (0 to 1) by moving its previous position along.
  f32 friction = 0.0f;
  f32* previous = nullptr;
};

// One pass over count particles (a multiple of 4; only the first liveCount enter the bounds).
// Returns the number of particles moved.
u32 Collide(CollisionShapes& shapes, f32* positions, u32 count, u32 liveCount, const CollisionOptions& options);

}  // namespace pbd
