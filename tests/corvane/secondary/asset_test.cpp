// Cloth asset creation from kit-written blobs: the piece partition and its packing rule,
// pieces re-gathered against the whole garment, each creation check, the fabric scale on the
// kit's fabrics, and the kit record made once.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/byte_stream.h"
#include "core/memory/tracked_memory.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/cloth_system.h"
#include "tools/assetkit/cloth/config_blobs.h"

using namespace corvane;
namespace akc = assetkit::cloth;

namespace {

akc::ClothAssetDesc Islands(std::vector<std::pair<u32, u32>> sizes) {
  akc::GarmentDesc g;
  g.islandSizes = std::move(sizes);
  g.graphicSubdivision = 1;
  return akc::ClothAssetFromGarment(akc::MakeGarment(g));
}

bool Create(ClothAsset& asset, const akc::ClothAssetDesc& d, bool build) {
  const std::vector<u8> blob = akc::ClothAssetBlob(d);
  ByteReader r(blob.data(), blob.size());
  return asset.Create(r, build);
}

std::vector<u32> PieceSizes(const ClothAsset& a) {
  std::vector<u32> out;
  for (const ClothPiece& p : a.pieces) out.push_back(static_cast<u32>(p.particles.size()));
  return out;
}

TEST(ClothPiecePartition, PackingOfSmallAndLargeComponents) {
  struct Row {
    const char* name;
    std::vector<std::pair<u32, u32>> islands;
    std::vector<u32> pieces;
  };
  const std::vector<Row> rows = {
      {"40, 50, 30: 30 + 40 pending, 50 tips it over", {{8, 5}, {10, 5}, {6, 5}}, {120}},
      {"60 and 60: the second tips the first", {{10, 6}, {10, 6}}, {120}},
      {"101 alone, the pending 5 last", {{101, 1}, {5, 1}}, {101, 5}},
      {"small groups first, then the large, the open group last",
       {{50, 1}, {120, 1}, {30, 1}, {10, 1}},
       {120, 90}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    akc::ClothAssetDesc d = Islands(row.islands);
    // Chains of one row have no tethers to a pinned row of their own: each particle its own anchor.
    ClothAsset a;
    ASSERT_TRUE(Create(a, d, true));
    EXPECT_EQ(PieceSizes(a), row.pieces);
    EXPECT_EQ(a.fabrics.size(), a.pieces.size());
  }
}

TEST(ClothPiecePartition, ATetherToAnotherIslandJoinsThem) {
  akc::ClothAssetDesc d = Islands({{5, 5}, {5, 5}});
  ClothAsset apart;
  ASSERT_TRUE(Create(apart, d, true));
  EXPECT_EQ(PieceSizes(apart), std::vector<u32>{50}) << "two small islands pack into one piece anyway";
  d = Islands({{10, 11}, {10, 11}});
  ClothAsset two;
  ASSERT_TRUE(Create(two, d, true));
  EXPECT_EQ(PieceSizes(two), (std::vector<u32>{110, 110}));
  d.fabric.tetherAnchors[150] = 3;  // a particle of the second island tethered into the first
  ClothAsset joined;
  ASSERT_TRUE(Create(joined, d, true));
  EXPECT_EQ(PieceSizes(joined), std::vector<u32>{220});
}

TEST(ClothPiecePartition, PiecesReGatherToTheWholeGarment) {
  akc::ClothAssetDesc d = Islands({{12, 10}, {4, 3}, {5, 4}, {11, 11}});
  ClothAsset a;
  ASSERT_TRUE(Create(a, d, true));
  const u32 P = d.particleCount;
  // Every particle in exactly one piece, in ascending order inside it, at its own place.
  std::vector<int> seen(P, 0);
  for (u32 k = 0; k < a.pieces.size(); ++k) {
    const ClothPiece& p = a.pieces[k];
    EXPECT_TRUE(std::is_sorted(p.particles.begin(), p.particles.end()));
    for (u32 l = 0; l < p.particles.size(); ++l) {
      const u32 g = p.particles[l];
      ++seen[g];
      EXPECT_EQ(a.particlePiece[g], k);
      EXPECT_EQ(std::memcmp(&p.particleData[4 * l], &d.physicsPositions[4 * g], 12), 0);
      EXPECT_EQ(p.particleData[4 * l + 3], d.fabric.particleInvMasses[g]);
      EXPECT_EQ(p.fabric.particleInvMasses[l], d.fabric.particleInvMasses[g]);
    }
    EXPECT_EQ(p.fabric.sets.size(), d.fabric.sets.size()) << "every piece has every set";
    EXPECT_EQ(p.fabric.phases.size(), d.fabric.phases.size());
    EXPECT_EQ(p.fabric.fabricParticleCount, p.particles.size());
    ASSERT_EQ(a.fabrics[k]->getNumParticles(), p.particles.size());
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(P));
  // Constraints, per set: the pieces' constraints mapped back are the garment's, in order.
  for (size_t s = 0; s < d.fabric.sets.size(); ++s) {
    const u32 begin = s ? d.fabric.sets[s - 1].constraintEnd : 0;
    std::vector<std::tuple<u32, u32, f32>> whole, gathered;
    for (u32 c = begin; c < d.fabric.sets[s].constraintEnd; ++c)
      whole.emplace_back(d.fabric.constraintIndices[2 * c], d.fabric.constraintIndices[2 * c + 1], d.fabric.restValues[c]);
    for (const ClothPiece& p : a.pieces) {
      const u32 pb = s ? p.fabric.sets[s - 1].constraintEnd : 0;
      for (u32 c = pb; c < p.fabric.sets[s].constraintEnd; ++c)
        gathered.emplace_back(p.particles[p.fabric.constraintIndices[2 * c]], p.particles[p.fabric.constraintIndices[2 * c + 1]],
                              p.fabric.restValues[c]);
      EXPECT_EQ(p.fabric.sets[s].setValues[0], d.fabric.sets[s].setValues[0]);
    }
    std::sort(whole.begin(), whole.end());
    std::sort(gathered.begin(), gathered.end());
    EXPECT_EQ(whole, gathered) << "set " << s;
  }
  // Tethers and triangles.
  std::multiset<std::pair<u32, u32>> tethers, triangles;
  for (const ClothPiece& p : a.pieces) {
    const u32 n = static_cast<u32>(p.particles.size());
    for (u32 l = 0; l < n; ++l) tethers.insert({p.particles[l], p.particles[p.fabric.tetherAnchors[l]]});
    for (size_t t = 0; t < p.triangles.size(); t += 3) triangles.insert({p.particles[p.triangles[t]], p.particles[p.triangles[t + 2]]});
  }
  for (u32 i = 0; i < P; ++i) EXPECT_EQ(tethers.count({i, d.fabric.tetherAnchors[i]}), 1u);
  for (size_t t = 0; t < d.physicsIndices.size(); t += 3)
    EXPECT_EQ(triangles.count({d.physicsIndices[t], d.physicsIndices[t + 2]}), 1u);
}

TEST(ClothAssetCreation, CopyPathKeepsOnePieceWhateverThePartitionWouldSay) {
  akc::ClothAssetDesc d = Islands({{3, 1}, {3, 1}});
  d.particleCount = 3;
  d.physicsIndices = {0, 1, 2, 2, 1, 0};
  d.physicsIndexCount = 6;
  d.fabric.particleInvMasses.resize(3);
  d.fabric.tetherAnchors.clear();
  d.fabric.tetherLengths.clear();
  for (akc::FabricSet& s : d.fabric.sets) s.constraintEnd = 1;  // the pair (0, 1)
  d.fabric.extraConstraintValues = {5};
  ClothAsset a;
  ASSERT_TRUE(Create(a, d, false));
  ASSERT_EQ(a.pieces.size(), 1u);
  EXPECT_EQ(a.pieces[0].particles.size(), 3u);
  EXPECT_EQ(a.pieces[0].triangles.size(), 6u);
  EXPECT_EQ(a.pieces[0].fabric.extraConstraintValues.size(), 1u) << "the copy keeps the stored fabric";
  EXPECT_EQ(a.fabrics[0]->getNumTriangles(), 2u);
  // No particles: no pieces, no fabrics.
  akc::ClothAssetDesc none;
  ClothAsset empty;
  ASSERT_TRUE(Create(empty, none, true));
  EXPECT_TRUE(empty.pieces.empty() && empty.fabrics.empty());
}

TEST(ClothAssetCreation, FabricScaleScalesTethersBeforeAndRestLengthsAfter) {
  for (f32 scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    akc::ClothAssetDesc d = Islands({{4, 4}});
    d.fabricScale = scale;
    ClothAsset a;
    ASSERT_TRUE(Create(a, d, false));
    const clothkit::Fabric& f = *a.fabrics[0];
    for (size_t k = 0; k < d.fabric.restValues.size(); ++k) ASSERT_EQ(f.getRestvalues()[k], d.fabric.restValues[k] * scale);
    for (size_t k = 0; k < d.fabric.tetherLengths.size(); ++k) {
      ASSERT_EQ(f.getTetherLengths()[k], d.fabric.tetherLengths[k] * scale);
      ASSERT_EQ(a.pieces[0].fabric.tetherLengths[k], d.fabric.tetherLengths[k] * scale) << "the piece keeps the scaled lengths";
    }
  }
}

TEST(ClothAssetCreation, DataThatCannotBeBuiltIsRefusedAndTheAssetStaysEmpty) {
  using Change = void (*)(akc::ClothAssetDesc&);
  struct Row {
    const char* name;
    Change change;
  };
  const std::vector<Row> rows = {
      {"particleCount beyond the positions", [](akc::ClothAssetDesc& d) { d.particleCount += 1; }},
      {"physicsIndexCount beyond the indices", [](akc::ClothAssetDesc& d) { d.physicsIndexCount += 3; }},
      {"fewer inverse masses", [](akc::ClothAssetDesc& d) { d.fabric.particleInvMasses.pop_back(); }},
      {"set ends decrease", [](akc::ClothAssetDesc& d) { d.fabric.sets[1].constraintEnd = d.fabric.sets[0].constraintEnd - 1; }},
      {"set end past the rest values", [](akc::ClothAssetDesc& d) { d.fabric.restValues.pop_back(); }},
      {"set end past the pairs", [](akc::ClothAssetDesc& d) { d.fabric.constraintIndices.resize(d.fabric.constraintIndices.size() - 2); }},
      {"phase names no set", [](akc::ClothAssetDesc& d) { d.fabric.phases[0].setIndex = 9; }},
      {"constraint index out of range", [](akc::ClothAssetDesc& d) { d.fabric.constraintIndices[3] = d.particleCount; }},
      {"tether lists differ", [](akc::ClothAssetDesc& d) { d.fabric.tetherLengths.pop_back(); }},
      {"tethers not whole slots",
       [](akc::ClothAssetDesc& d) {
         d.fabric.tetherLengths.pop_back();
         d.fabric.tetherAnchors.pop_back();
       }},
      {"tether anchor out of range", [](akc::ClothAssetDesc& d) { d.fabric.tetherAnchors[5] = 1000; }},
      {"triangle index out of range", [](akc::ClothAssetDesc& d) { d.physicsIndices[4] = d.particleCount; }},
      {"rigid body names no bone",
       [](akc::ClothAssetDesc& d) {
         d.rigidBodies.resize(1);
         d.rigidBodies[0].slot = 1;
       }},
  };
  for (const Row& row : rows) {
    for (bool build : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.name << (build ? ", partitioned" : ", copied"));
      akc::ClothAssetDesc d = Islands({{4, 4}});
      row.change(d);
      ClothAsset a;
      EXPECT_FALSE(Create(a, d, build));
      EXPECT_TRUE(a.pieces.empty() && a.fabrics.empty() && a.data.physicsPositions.empty());
    }
  }
  // A blob cut short.
  const std::vector<u8> blob = akc::ClothAssetBlob(Islands({{4, 4}}));
  ClothAsset cut;
  ByteReader r(blob.data(), blob.size() - 1);
  EXPECT_FALSE(cut.Create(r, true));
  EXPECT_TRUE(cut.data.physicsPositions.empty());
}

TEST(ClothAssetCreation, KindTwoRecordsNameTheirTriangleByThePositionOfItsFirstIndex) {
  akc::ClothAssetDesc d = Islands({{3, 3}});
  d.assetKind = 2;
  const u32 G = static_cast<u32>(d.graphicPositions.size() / 4);
  d.graphicIndices = {0, 1, 2};  // one graphic triangle: the spread reaches only its vertices
  d.skinning.resize(2);
  d.skinning[0].vertexIndex = 4, d.skinning[0].triangleStart = 21;  // the last triangle's indices
  d.skinning[1].vertexIndex = 5, d.skinning[1].triangleStart = 22;  // would read one index past the end
  d.skinning[1].particleA = d.skinning[1].particleB = d.skinning[1].particleC = 0;
  ClothAsset a;
  ASSERT_TRUE(Create(a, d, false));
  ASSERT_EQ(a.vertexSimulated.size(), G);
  EXPECT_EQ(a.vertexSimulated[4], 1.0f);
  EXPECT_EQ(a.vertexSimulated[5], 0.0f) << "its own particles are not read in kind 2";
}

TEST(ClothSystemRecord, MadeOnceAndTheKitsMemoryIsCounted) {
  ClothSystem* s = ClothSystem::Get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ClothSystem::Get(), s);
  EXPECT_NE(s->factory, nullptr);
  EXPECT_NE(s->foundation, nullptr);
  EXPECT_EQ(clothkit::GetNvClothAllocator(), s->allocator);
  const u64 before = TrackedAlignedBytes();
  {
    ClothAsset a;
    ASSERT_TRUE(Create(a, Islands({{6, 6}}), true));
    EXPECT_GT(TrackedAlignedBytes(), before) << "fabrics come from the tracked aligned allocator";
  }
  EXPECT_EQ(TrackedAlignedBytes(), before) << "released with the asset";
}

}  // namespace
