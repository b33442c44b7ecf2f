// The cloth asset queries on a kit-written garment.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "character/bone_name_database.h"
#include "core/io/byte_stream.h"
#include "secondary-motion/cloth_asset_queries.h"
#include "tools/assetkit/cloth/config_blobs.h"

using namespace corvane;
namespace akc = assetkit::cloth;

namespace {

// Loads a kit-built garment into a runtime ClothAsset and keeps the description beside it, so that
// query results can be checked against the input. Tests adjust the description first, construct
// this wrapper, then call the queries on its asset. The queries fill buffers owned by the caller,
// so the mesh test asks for the counts first and sizes its arrays from them.
struct Asset {
  ClothAsset asset;
  akc::ClothAssetDesc desc;
  explicit Asset(akc::ClothAssetDesc d) : desc(std::move(d)) {
    // The blob is destroyed when the constructor ends, while the tests query the asset afterwards,
    // so the asset must not depend on these bytes once it is created.
    const std::vector<u8> blob = akc::ClothAssetBlob(desc);
    ByteReader r(blob.data(), blob.size());
    EXPECT_TRUE(asset.Create(r, true));
  }
};

// Three by three particles form four quads, which gives 24 physics indices. Subdivision 2 splits
// each quad edge in two, so the graphic mesh is 5 by 5, or 25 vertices.
akc::ClothAssetDesc Garment() {
  akc::GarmentDesc g;
  g.columns = 3, g.rows = 3, g.graphicSubdivision = 2;
  return akc::ClothAssetFromGarment(akc::MakeGarment(g));
}

TEST(ClothAssetQueries, FabricInfoCountsConstraintsPerSet) {
  akc::ClothAssetDesc d = Garment();
  d.fabric.sets.resize(3);
  d.fabric.phases.resize(3);
  // Ends are cumulative, so a set's count is its end minus the previous one: 10, then 10 - 10 = 0,
  // then 25 - 10 = 15. The lists below match the last end, with one rest value and two particle
  // indices per constraint.
  d.fabric.sets[0].constraintEnd = 10, d.fabric.sets[1].constraintEnd = 10, d.fabric.sets[2].constraintEnd = 25;
  d.fabric.restValues.resize(25, 1.0f);
  d.fabric.constraintIndices.resize(50, 0);
  Asset a(d);
  // One slot for the number of sets plus one per set. Starting at -1 distinguishes the empty set's
  // written 0 from a slot that was skipped.
  i32 out[4] = {-1, -1, -1, -1};
  GetClothFabricInfo(a.asset, out);
  EXPECT_EQ(std::vector<i32>(out, out + 4), (std::vector<i32>{3, 10, 0, 15}));
}

TEST(ClothAssetQueries, MeshInfoAndDataOfBothMeshes) {
  Asset a(Garment());
  u32 g[3], p[2];
  GetClothGraphicMeshInfo(a.asset, g);
  GetClothPhysicsMeshInfo(a.asset, p);
  EXPECT_EQ(g[0], 25u);
  EXPECT_EQ(g[1], a.desc.graphicIndices.size());
  EXPECT_EQ(g[2], 1u);
  EXPECT_EQ(p[0], 9u);
  EXPECT_EQ(p[1], 24u);
  // The -1 fill makes the zeros expected below meaningful, because they must have been written by
  // the query.
  std::vector<f32> gv(kClothVertexFloats * g[0], -1.0f), pv(kClothVertexFloats * p[0], -1.0f);
  std::vector<u32> gi(g[1]), pi(p[1]);
  GetClothGraphicMeshData(a.asset, gv.data(), gi.data());
  GetClothPhysicsMeshData(a.asset, pv.data(), pi.data());
  EXPECT_EQ(gi, std::vector<u32>(a.desc.graphicIndices.begin(), a.desc.graphicIndices.end()));
  EXPECT_EQ(pi, std::vector<u32>(a.desc.physicsIndices.begin(), a.desc.physicsIndices.end()));
  // Every graphic vertex is named by a mapping record: flags 1.0 once.
  for (u32 v = 0; v < g[0]; ++v) EXPECT_EQ(gv[kClothVertexFloats * v + 8], 1.0f);
  // Positions in the description are four floats apart, so element 4 is the x of vertex 1.
  // Likewise elements 16 and 18 below are the x and z of physics vertex 4.
  EXPECT_EQ(gv[kClothVertexFloats * 1 + 0], a.desc.graphicPositions[4]);
  EXPECT_EQ(gv[kClothVertexFloats * 1 + 21], 1.0f) << "tangent handedness";
  // Physics vertex 4: its position, u v 0, flags 1, weight 1 on bone 0, tangent 0.
  const f32* v4 = pv.data() + kClothVertexFloats * 4;
  EXPECT_EQ(v4[0], a.desc.physicsPositions[16]);
  EXPECT_EQ(v4[2], a.desc.physicsPositions[18]);
  EXPECT_EQ(v4[6], 0.0f);
  EXPECT_EQ(v4[8], 1.0f);
  EXPECT_EQ(v4[14], 1.0f);
  EXPECT_EQ(v4[18], 0.0f);
  // The triangle array: one vertex per physics index, u v by corner.
  std::vector<f32> tv(kClothVertexFloats * p[1]);
  BuildPhysicsTriangleVertices(a.asset, tv.data());
  EXPECT_EQ(tv[kClothVertexFloats * 1 + 6], 0.1f);
  EXPECT_EQ(tv[kClothVertexFloats * 2 + 7], 1.0f);
  // Vertices are not shared in this array: entry 4 is the fifth index of the list, and its
  // position comes from whichever particle that index names.
  EXPECT_EQ(tv[kClothVertexFloats * 4 + 0], a.desc.physicsPositions[4 * a.desc.physicsIndices[4]]);
}

TEST(ClothAssetQueries, GraphicFlagsFromRecordsAndDirectCopies) {
  akc::ClothAssetDesc d = Garment();
  d.skinning.resize(2);  // vertices 0 and 1
  d.graphicToPhysics.assign(25, 0x80000000u);
  d.graphicToPhysics[1] = 3;  // also named by a record
  d.graphicToPhysics[7] = 0x80000003u;
  d.graphicToPhysics[8] = 2;
  Asset a(d);
  std::vector<f32> gv(kClothVertexFloats * 25);
  std::vector<u32> gi(d.graphicIndices.size());
  GetClothGraphicMeshData(a.asset, gv.data(), gi.data());
  // These are the three ways to be marked: by a record only (0), by both a record and a direct
  // copy (1), and by a direct copy only (8).
  for (u32 v : {0u, 1u, 8u}) EXPECT_EQ(gv[kClothVertexFloats * v + 9], 1.0f) << v;
  // Vertex 7 has 3 in its low bits but stays unmarked, because the set top bit means no direct
  // copy.
  for (u32 v : {2u, 7u, 24u}) EXPECT_EQ(gv[kClothVertexFloats * v + 8], 0.0f) << v;
}

TEST(ClothAssetQueries, BindPosesInvertedNamesWithUnderscoresAndParents) {
  akc::ClothAssetDesc d = Garment();
  akc::BoneDesc root, arm;  // identity bind poses
  root.name = "root";
  arm.name = "left upper arm";
  arm.parentId = 0;
  d.bones = {root, arm};
  // With an identity rotation the inverse only negates the translation, so 1, 2, 3 must come back
  // as -1, -2, -3 in the second matrix, which starts at float 16.
  d.bones[1].bindPose[12] = 1, d.bones[1].bindPose[13] = 2, d.bones[1].bindPose[14] = 3;
  Asset a(d);
  f32 poses[32];
  GetClothBindPoses(a.asset, poses);
  EXPECT_EQ(poses[16 + 12], -1.0f);
  EXPECT_EQ(poses[16 + 13], -2.0f);
  EXPECT_EQ(poses[16 + 14], -3.0f);
  EXPECT_EQ(poses[16 + 0], 1.0f);
  u32 names[2], parents[2];
  GetClothBoneNameIds(a.asset, names);
  GetClothParentIds(a.asset, parents);
  // Looking the id up again shows that the query registered the name with underscores in place of
  // its spaces.
  EXPECT_EQ(GetBoneNameDataBase().GetName(static_cast<i32>(names[1])), "left_upper_arm");
  EXPECT_EQ(a.asset.data.bones[1].name, "left upper arm") << "the stored name keeps its spaces";
  // The root keeps its default parent, which reads as all ones when returned unsigned.
  EXPECT_EQ(parents[0], 0xFFFFFFFFu);
  EXPECT_EQ(parents[1], 0u);
}

}  // namespace
