/*
 * Generates cloth islands in two passes. The first lays out particles, triangles and constraint
 * pairs, which are then sorted by class into the fabric's four phases, followed by the tethers.
 * The second builds the finer graphic mesh and looks up its triangles in physicsIndices, so it
 * must visit the islands in the same order, with the same x0 steps and the same triangle
 * numbering.
 */
#include "tools/assetkit/cloth/garment.h"

#include <algorithm>
#include <cmath>

namespace assetkit::cloth {

namespace {

struct Builder {
  const GarmentDesc& d;
  Garment g;
  // Per phase: (class, a, b). Constraints of one class share no particle, so a solver taking
  // them four at a time finds whole groups of independent constraints.
  std::vector<std::vector<u32>> phaseConstraints[4];

  void AddPair(int phase, u32 cls, u32 a, u32 b) { phaseConstraints[phase].push_back({cls, a, b}); }
  f32 Coord(u32 p, int k) const { return g.physicsPositions[4 * p + k]; }
  f32 Distance(u32 a, u32 b) const {
    const f32 dx = Coord(a, 0) - Coord(b, 0), dy = Coord(a, 1) - Coord(b, 1), dz = Coord(a, 2) - Coord(b, 2);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
};

}  // namespace

// Puts the inverse mass into the fourth float of each position, which MakeGarment leaves at 0.
// particleInvMasses must have an entry for every particle.
std::vector<f32> Garment::KitParticles() const {
  std::vector<f32> out(physicsPositions);
  for (u32 i = 0; i < particleCount(); ++i) out[4 * i + 3] = fabric.particleInvMasses[i];
  return out;
}

Garment MakeGarment(const GarmentDesc& d) {
  Builder b{d, {}, {}};
  Garment& g = b.g;
  std::vector<std::pair<u32, u32>> sizes = d.islandSizes;
  if (sizes.empty()) sizes.assign(d.islands, {d.columns, d.rows});
  std::vector<u32> islandBase;
  f32 x0 = 0.0f;
  for (const auto& [C, R] : sizes) {
    // Must be read before this island's particles are added, since particleCount is derived from
    // the size of physicsPositions.
    const u32 base = g.particleCount();
    islandBase.push_back(base);
    for (u32 r = 0; r < R; ++r)
      for (u32 c = 0; c < C; ++c) {
        g.physicsPositions.insert(g.physicsPositions.end(), {x0 + c * d.spacing, 0.0f, -(r * d.spacing), 0.0f});
        g.physicsNormals.insert(g.physicsNormals.end(), {0.0f, -1.0f, 0.0f, 0.0f});
        g.fabric.particleInvMasses.push_back(d.pinTopRow && r == 0 ? 0.0f : d.inverseMass);
      }
    // Clang 14 lets no lambda capture a structured binding, so the width is copied.
    const u32 width = C;
    auto at = [&](u32 r, u32 c) { return base + r * width + c; };
    for (u32 r = 0; r + 1 < R; ++r)
      for (u32 c = 0; c + 1 < C; ++c) {
        // Two triangles per cell, cells in row order. The graphic pass computes triangle numbers
        // and weights from exactly this order of cells and corners.
        g.physicsIndices.insert(g.physicsIndices.end(), {at(r, c), at(r + 1, c), at(r, c + 1)});
        g.physicsIndices.insert(g.physicsIndices.end(), {at(r, c + 1), at(r + 1, c), at(r + 1, c + 1)});
      }
    for (u32 r = 0; r < R; ++r)
      for (u32 c = 0; c < C; ++c) {
        // Neighbouring pairs alternate class: columns 0-1 and 2-3 are class 0, 1-2 and 3-4 are
        // class 1, so no particle occurs twice in a class.
        if (c + 1 < C) b.AddPair(0, c % 2, at(r, c), at(r, c + 1));
        if (r + 1 < R) b.AddPair(1, r % 2, at(r, c), at(r + 1, c));
        if (r + 1 < R && c + 1 < C) {
          // Both diagonals of a cell can share a class because they use four different corners.
          // Cells of equal row and column parity are at least two apart, so they have no corner in
          // common.
          b.AddPair(2, 2 * (r % 2) + c % 2, at(r, c), at(r + 1, c + 1));
          b.AddPair(2, 2 * (r % 2) + c % 2, at(r, c + 1), at(r + 1, c));
        }
        // Pairs two apart need a period of four: starts 0 and 1 reach 2 and 3 in class 0, starts 2
        // and 3 reach 4 and 5 in class 1. Vertical pairs use classes 2 and 3 to stay apart from
        // the horizontal ones.
        if (c + 2 < C) b.AddPair(3, c % 4 < 2 ? 0 : 1, at(r, c), at(r, c + 2));
        if (r + 2 < R) b.AddPair(3, r % 4 < 2 ? 2 : 3, at(r, c), at(r + 2, c));
      }
    x0 += (C - 1) * d.spacing + d.islandGap;
  }
  const u32 P = g.particleCount();
  u32 end = 0;
  for (u32 phase = 0; phase < 4; ++phase) {
    // Brings each class together in one run and keeps the generated order within it. The class
    // number itself is not stored in the fabric.
    std::stable_sort(b.phaseConstraints[phase].begin(), b.phaseConstraints[phase].end(),
                     [](const std::vector<u32>& x, const std::vector<u32>& y) { return x[0] < y[0]; });
    for (const std::vector<u32>& pair : b.phaseConstraints[phase]) {
      g.fabric.constraintIndices.insert(g.fabric.constraintIndices.end(), {pair[1], pair[2]});
      g.fabric.restValues.push_back(b.Distance(pair[1], pair[2]));
      ++end;
    }
    FabricSet set;
    // The end is a running total over all phases, not a count per phase: a single 2 x 2 island
    // gives 2, 4, 6 and 6, the bend set being empty.
    set.constraintEnd = end;
    set.setValues[0] = phase;
    g.fabric.sets.push_back(set);
    g.fabric.phases.push_back({phase + 1, phase, 0});
  }
  if (d.tethers) {
    for (u32 i = 0; i < P; ++i) {
      // The island is the last one whose base is not above i. With two 8 x 8 islands (bases 0 and
      // 64), particle 78 is in island 1, column 6, and its anchor is particle 70.
      const u32 island = static_cast<u32>(std::upper_bound(islandBase.begin(), islandBase.end(), i) - islandBase.begin()) - 1;
      const u32 c = (i - islandBase[island]) % sizes[island].first;
      // Without a pinned row each particle is its own anchor, with tether length 0.
      const u32 anchor = d.pinTopRow ? islandBase[island] + c : i;
      g.fabric.tetherAnchors.push_back(anchor);
      g.fabric.tetherLengths.push_back(b.Distance(i, anchor));
    }
  }
  g.fabric.fabricParticleCount = P;
  g.fabric.assetScale = 1.0f;

  // The graphic mesh: per island a grid subdivision times finer, each vertex on the particle
  // triangle under it (barycentric weights in coefficientsA, no offset).
  const u32 s = d.graphicSubdivision ? d.graphicSubdivision : 1;
  x0 = 0.0f;
  u32 firstTriangle = 0;
  for (size_t island = 0; island < sizes.size(); ++island) {
    const u32 C = sizes[island].first, R = sizes[island].second;
    // Subdivision splits the gaps, not the particles: 8 columns at s = 2 give 15 graphic columns.
    const u32 GC = (C - 1) * s + 1, GR = (R - 1) * s + 1;
    const u32 base = static_cast<u32>(g.graphicPositions.size() / 4);
    for (u32 r = 0; r < GR; ++r)
      for (u32 c = 0; c < GC; ++c) {
        const f32 fx = static_cast<f32>(c) / s, fz = static_cast<f32>(r) / s;
        g.graphicPositions.insert(g.graphicPositions.end(), {x0 + fx * d.spacing, 0.0f, -fz * d.spacing, 0.0f});
        g.graphicNormals.insert(g.graphicNormals.end(), {0.0f, -1.0f, 0.0f, 0.0f});
        g.graphicUVs.insert(g.graphicUVs.end(), {static_cast<f32>(c) / (GC - 1), static_cast<f32>(r) / (GR - 1), 0, 0});
        g.graphicTangents.insert(g.graphicTangents.end(), {1.0f, 0.0f, 0.0f, 1.0f});
        g.graphicBoneWeights.insert(g.graphicBoneWeights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
        g.graphicBoneIndices.insert(g.graphicBoneIndices.end(), {0, 0, 0, 0});
        // An island one particle wide or high has no triangles, so its graphic vertices get no
        // skinning record.
        if (C < 2 || R < 2) continue;
        // The particle cell and which of its two triangles holds the vertex.
        const u32 pc = std::min(static_cast<u32>(fx), C - 2), pr = std::min(static_cast<u32>(fz), R - 2);
        const f32 u = fx - pc, v = fz - pr;
        // A vertex on the shared diagonal (u + v = 1) goes to the first triangle. At u = v = 0.75
        // the second is used, with weights 0.25, 0.25 and 0.5.
        const bool second = u + v > 1.0f;
        const u32 tri = firstTriangle + (pr * (C - 1) + pc) * 2 + (second ? 1 : 0);
        SkinningDesc k;
        k.vertexIndex = base + r * GC + c;
        k.triangleStart = 3 * tri;
        k.particleA = g.physicsIndices[3 * tri];
        k.particleB = g.physicsIndices[3 * tri + 1];
        k.particleC = g.physicsIndices[3 * tri + 2];
        // Weights of A, B, C: first triangle (r,c),(r+1,c),(r,c+1); second (r,c+1),(r+1,c),(r+1,c+1).
        if (!second) {
          k.coefficientsA[0] = 1.0f - u - v, k.coefficientsA[1] = v, k.coefficientsA[2] = u;
        } else {
          k.coefficientsA[0] = 1.0f - v, k.coefficientsA[1] = 1.0f - u, k.coefficientsA[2] = u + v - 1.0f;
        }
        g.skinning.push_back(k);
      }
    for (u32 r = 0; r + 1 < GR; ++r)
      for (u32 c = 0; c + 1 < GC; ++c) {
        const u32 a = base + r * GC + c;
        g.graphicIndices.insert(g.graphicIndices.end(), {a, a + GC, a + 1, a + 1, a + GC, a + GC + 1});
      }
    firstTriangle += 2 * (R - 1) * (C - 1);
    x0 += (C - 1) * d.spacing + d.islandGap;
  }
  return g;
}

}  // namespace assetkit::cloth
