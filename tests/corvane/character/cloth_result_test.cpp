// Cloth results mapped onto render vertices, from records the asset kit writes.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "character/cloth_result.h"
#include "tools/assetkit/cloth/cloth_writer.h"

using namespace corvane;
namespace ac = assetkit::cloth;

namespace {

struct Scene {
  // Two physics triangles over four vertices in the z = 0 plane, normals along +z.
  std::vector<f32> positions = {0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0};
  std::vector<f32> normals = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<u32> triangles = {0, 1, 2, 1, 3, 2};
  std::vector<u8> records;
  std::vector<u32> copies;
  ClothMappingInput Input(u32 renderVertices) {
    ClothMappingInput in;
    in.physicsPositions = positions.data();
    in.physicsNormals = normals.data();
    in.physicsVertexLimit = 4;
    in.records = records.data();
    in.recordCount = static_cast<u32>(records.size() / kClothMappingRecordBytes);
    in.triangles = triangles.data();
    in.indexLimit = 6;
    in.thicknessScale = 2.0f;
    in.offsetScale = 0.5f;
    in.normalDivisor = 4.0f;
    in.directCopies = copies.data();
    in.directCopyCount = static_cast<u32>(copies.size());
    in.renderVertexCount = renderVertices;
    return in;
  }
};

}  // namespace

TEST(ClothResult, RecordsMapByTriangleOrByTheirOwnVertices) {
  Scene s;
  ac::MappingDesc r;
  r.b0 = 0.25f;
  r.b1 = 0.25f;
  r.d = 3.0f;  // along the normal, times s1 s2 = 1
  r.c0 = 0.0f;
  r.c1 = 1.0f;  // the reference point is the triangle's second vertex
  r.e = 0.0f;
  r.vertex = 1;
  r.triangle = 3;  // the second triangle's indices: vertices 1, 3, 2
  r.physics[0] = 0;
  r.physics[1] = 1;
  r.physics[2] = 2;
  s.records = ac::MappingRecords({r});
  ASSERT_EQ(s.records.size(), 68u);
  for (bool byTriangle : {true, false}) {
    std::vector<f32> outP(8, 9.0f), outN(8, 9.0f);
    WriteClothResult(s.Input(2), byTriangle, outP.data(), outN.data());
    EXPECT_EQ(outP[0], 9.0f);  // vertex 0 untouched
    // By triangle: 0.25 (2,0) + 0.25 (2,2) + 0.5 (0,2) = (1, 1.5); by record: (0.5, 1).
    EXPECT_FLOAT_EQ(outP[4], byTriangle ? 1.0f : 0.5f);
    EXPECT_FLOAT_EQ(outP[5], byTriangle ? 1.5f : 1.0f);
    EXPECT_FLOAT_EQ(outP[6], 3.0f);
    EXPECT_EQ(outP[7], 0.0f);
    // The normal points from the vertex to the reference point, unit length.
    const f32 len = std::sqrt(outN[4] * outN[4] + outN[5] * outN[5] + outN[6] * outN[6]);
    EXPECT_NEAR(len, 1.0f, 1e-6f);
    EXPECT_LT(outN[6], 0.0f);
  }
}

TEST(ClothResult, OutOfRangeRecordsAndDirectCopies) {
  Scene s;
  std::vector<ac::MappingDesc> bad(4);
  bad[0].triangle = 4;  // its last index past the indices in use
  bad[1].vertex = 5;    // past the render vertices
  bad[2].physics[1] = 4;
  bad[3].vertex = 0;
  bad[3].triangle = 0;
  bad[3].physics[2] = 9;  // only read in the record-vertex mode
  s.records = ac::MappingRecords(bad);
  std::vector<f32> outP(8, 9.0f), outN(8, 9.0f);
  WriteClothResult(s.Input(2), false, outP.data(), outN.data());
  EXPECT_EQ(outP, std::vector<f32>(8, 9.0f));
  WriteClothResult(s.Input(2), true, outP.data(), outN.data());
  EXPECT_NE(outP[0], 9.0f);  // the triangle mode maps record 3
  // Direct copies: vertex 0 from physics 3, vertex 1 from physics 2 with its normal flipped.
  s.records.clear();
  s.copies = {ac::DirectCopy(3, 0), ac::DirectCopy(2, 4)};
  std::fill(outP.begin(), outP.end(), 9.0f);
  WriteClothResult(s.Input(2), true, outP.data(), outN.data());
  EXPECT_EQ(outP[0], 2.0f);
  EXPECT_EQ(outP[1], 2.0f);
  EXPECT_EQ(outN[6], -1.0f);
  // A list shorter than the render vertices does nothing; so do invalid entries.
  std::fill(outP.begin(), outP.end(), 9.0f);
  WriteClothResult(s.Input(3), true, outP.data(), outN.data());
  EXPECT_EQ(outP[0], 9.0f);
  s.copies = {ac::DirectCopy(4, 0), ac::DirectCopy(1, 8)};
  WriteClothResult(s.Input(2), true, outP.data(), outN.data());
  EXPECT_EQ(outP, std::vector<f32>(8, 9.0f));
}
