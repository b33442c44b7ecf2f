// The skinning kernels against the scalar reference.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "character/skinning_kernels.h"
#include "tests/support/skinning_reference.h"
#include "tools/assetkit/character/skin_writer.h"

using namespace corvane;

namespace {

// The hardware reciprocal and reciprocal square-root estimates, unrefined.
constexpr f32 kEstimate = 1.5f / 4096.0f;
// Plain float products and sums against the double reference.
constexpr f32 kArithmetic = 2e-5f;

// Fills every one of the 16 floats per matrix from -2 to 2, so the matrices are neither rotations
// nor affine. The generator comes in by reference, so each call continues the sequence and bones
// and bind matrices differ.
std::vector<f32> RandomMatrices(std::mt19937& rng, u32 n) {
  std::uniform_real_distribution<f32> u(-2, 2);
  std::vector<f32> m(16 * n);
  for (f32& v : m) v = u(rng);
  return m;
}

// Largest magnitude among the values, but at least 1. Multiplied into a tolerance, it makes the
// check relative for large results and absolute for small ones: {0.2, -8, 3} gives 8, so 2e-5
// becomes 1.6e-4.
f32 Scale(const f32* v, int n) {
  f32 s = 1;
  for (int i = 0; i < n; ++i) s = std::max(s, std::fabs(v[i]));
  return s;
}

}  // namespace

TEST(SkinningKernels, CompositesMatchTheReferenceAndLeaveRowThree) {
  std::mt19937 rng(3);
  for (u32 count : {1u, 3u, 67u}) {
    std::vector<f32> bones = RandomMatrices(rng, count), bind = RandomMatrices(rng, count);
    std::vector<const f32*> pointers;
    for (u32 i = 0; i < count; ++i) pointers.push_back(bones.data() + 16 * i);
    // The stride counts floats, not bytes: a row holds 128 matrices of four floats each. Row 1 of
    // matrix 2 therefore starts at 512 + 8 = 520.
    const size_t stride = 4 * 128;
    // Four rows are allocated although the kernel writes three, so the check on row 3 stays inside
    // the buffer.
    std::vector<f32> out(4 * stride, -9.0f);
    WriteCompositeMatrices(pointers.data(), bind.data(), count, out.data(), stride);
    for (u32 i = 0; i < count; ++i) {
      f32 ref[12];
      skinref::Composite(bones.data() + 16 * i, bind.data() + 16 * i, ref);
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j)
          EXPECT_NEAR(out[r * stride + 4 * i + j], ref[4 * r + j], kArithmetic * Scale(ref, 12)) << i << " " << r;
      EXPECT_EQ(out[3 * stride + 4 * i], -9.0f);  // row 3 untouched
    }
    // For 67 matrices this is float 268, still within the 512 floats of row 0.
    EXPECT_EQ(out[4 * count], -9.0f);  // nothing past the last matrix
  }
}

TEST(SkinningKernels, BindMatricesGiveIdentityCompositesInTheBindPose) {
  std::vector<assetkit::character::BoneDesc> rig = assetkit::character::TreeRig(20);
  std::vector<u32> skinBones;
  // Bone 0 is left out, so skin slot i stands for rig bone i + 1. Confusing slots with bone
  // numbers would pair a bind matrix with the wrong bone.
  for (u32 b = 1; b < 20; ++b) skinBones.push_back(b);
  std::vector<f32> bind = assetkit::character::BindMatricesFor(rig, skinBones);
  // Sized in full before any address is taken; growing it inside the loop could leave the stored
  // pointers dangling.
  std::vector<f32> model(16 * skinBones.size());
  std::vector<const f32*> pointers;
  for (size_t i = 0; i < skinBones.size(); ++i) {
    assetkit::character::BindModelMatrix(rig, skinBones[i], model.data() + 16 * i);
    pointers.push_back(model.data() + 16 * i);
  }
  // Rows are packed here: 19 bones give a stride of 76 floats, with no room for a fourth row.
  const size_t stride = 4 * skinBones.size();
  std::vector<f32> out(3 * stride);
  WriteCompositeMatrices(pointers.data(), bind.data(), static_cast<u32>(skinBones.size()), out.data(), stride);
  for (size_t i = 0; i < skinBones.size(); ++i)
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(out[r * stride + 4 * i + j], r == j ? 1.0f : 0.0f, 1e-4f) << i;
  std::vector<f32> identity(3 * stride, 5.0f);
  // With a count of 2, the diagonal of matrix 1 lies at 4, stride + 5 and 2 * stride + 6. Float 8
  // opens the third slot, which must keep its 5.
  WriteIdentityMatrices(2, identity.data(), stride);
  EXPECT_EQ(identity[0], 1.0f);
  EXPECT_EQ(identity[stride + 5], 1.0f);
  EXPECT_EQ(identity[2 * stride + 6], 1.0f);
  EXPECT_EQ(identity[8], 5.0f);
}

TEST(SkinningKernels, SkinnedVerticesMatchTheReference) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<f32> u(-1, 1);
  const u32 n = 50, bones = 6;
  std::vector<f32> matrices = RandomMatrices(rng, bones), positions(4 * n), normals(4 * n), weights(4 * n);
  std::vector<u16> indices(4 * n);
  for (u32 v = 0; v < n; ++v) {
    for (int c = 0; c < 4; ++c) {
      positions[4 * v + c] = u(rng);
      normals[4 * v + c] = u(rng);
      weights[4 * v + c] = 0.5f * (u(rng) + 1);  // not normalised: used as given
      // Each vertex gets four different bones, all below 6: vertex 5 uses 5, 0, 1 and 2.
      indices[4 * v + c] = static_cast<u16>((v + c) % bones);
    }
  }
  SkinVertexInput in{positions.data(), normals.data(), weights.data(), indices.data(), n, matrices.data(), bones};
  for (bool keep : {false, true}) {
    // Fresh buffers for each pass, so results of the first cannot satisfy the checks of the
    // second.
    std::vector<f32> outP(4 * n, 7.0f), outN(4 * n, 7.0f);
    // The range is half open, and output is placed by vertex number rather than from the start of
    // the range: vertex 5 lands at float 20.
    ASSERT_TRUE(SkinVertexRange(in, 5, 40, outP.data(), outN.data(), keep));
    for (u32 v = 0; v < n; ++v) {
      if (v < 5 || v >= 40) {
        EXPECT_EQ(outP[4 * v], 7.0f);
        EXPECT_EQ(outN[4 * v], 7.0f);
        continue;
      }
      f32 refP[4], refN[4];
      skinref::SkinVertex(&positions[4 * v], &normals[4 * v], &weights[4 * v], &indices[4 * v], matrices.data(), refP,
                          refN);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(outP[4 * v + c], refP[c], kArithmetic * Scale(refP, 4)) << v;
        // Normals get the extra estimate term, about 3.7e-4, while positions are held to plain
        // arithmetic error.
        EXPECT_NEAR(outN[4 * v + c], refN[c], kEstimate + kArithmetic) << v;
      }
      const f32 w = keep ? 7.0f : refP[3];
      EXPECT_NEAR(outP[4 * v + 3], w, kArithmetic * Scale(refP, 4));
    }
  }
  // The list form skins just the listed vertices, keeping lane 3.
  std::vector<f32> outP(4 * n, 7.0f), outN(4 * n, 7.0f);
  // Entry 49 is the last valid vertex. Results go to the vertex's own place, so vertex 3 is
  // written at float 12 and not at the front of the output.
  const u32 list[2] = {3, 49};
  ASSERT_TRUE(SkinVertexList(in, list, 2, outP.data(), outN.data()));
  EXPECT_NE(outP[4 * 3], 7.0f);
  EXPECT_EQ(outP[4 * 3 + 3], 7.0f);
  EXPECT_EQ(outP[4 * 4], 7.0f);
}

TEST(SkinningKernels, BadRangesAndBonesAreRefusedUnwritten) {
  const f32 p[8] = {1, 2, 3, 1, 1, 2, 3, 1}, n[8] = {0, 1, 0, 0, 0, 1, 0, 0}, w[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  // Vertex 1 names bone 1 while only bone 0 exists. The weight there is zero, but the index alone
  // is enough for a refusal.
  const u16 j[8] = {0, 0, 0, 0, 0, 0, 1, 0};
  const f32 m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SkinVertexInput in{p, n, w, j, 2, m, 1};
  f32 outP[8] = {}, outN[8] = {};
  struct Row {
    i32 begin, end;
    bool ok;
  };
  // Only {0, 2} fails because of the bone. The other refusals are a negative begin, a reversed
  // range and an end past the two vertices. The empty range {1, 1} succeeds because it never
  // reaches vertex 1.
  for (const Row& r : {Row{0, 1, true}, Row{0, 2, false}, Row{-1, 1, false}, Row{1, 0, false}, Row{0, 3, false},
                       Row{1, 1, true}}) {
    std::fill(outP, outP + 8, 9.0f);
    EXPECT_EQ(SkinVertexRange(in, r.begin, r.end, outP, outN, false), r.ok) << r.begin << "," << r.end;
    if (!r.ok) {
      // For {0, 2} vertex 0 is valid and still must stay unwritten, so the bones of the whole
      // range have to be checked before the first store.
      EXPECT_EQ(outP[0], 9.0f);
    }
  }
  // Equal to the vertex count, hence the first index out of range.
  const u32 bad[1] = {2};
  EXPECT_FALSE(SkinVertexList(in, bad, 1, outP, outN));
}

TEST(SkinningKernels, TangentsAccumulateWithTheReciprocalEstimate) {
  // Two triangles sharing an edge, and a degenerate third over vertex 4.
  const f32 positions[20] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 2, 2, 2, 0};
  const f32 uv[20] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.5f, 1, 0, 0, 3, 3, 0, 0};
  const f32 handedness[5] = {1, -1, 1, -1, 1};
  const u32 indices[9] = {0, 1, 2, 1, 3, 2, 4, 4, 4};
  // Offsets into the index array where each triangle's three corners begin, not triangle numbers.
  const u32 starts[3] = {0, 3, 6};
  // The old contents must not leak into the sums: the expected values start from zero, not 8.
  std::vector<f32> tangents(20, 8.0f);
  ASSERT_TRUE(ComputeTangents(positions, uv, handedness, 5, indices, 9, starts, 3, tangents.data()));
  f32 expected[5][3] = {};
  // The reference sums just the two proper triangles. Vertices 1 and 2 lie on the shared edge and
  // collect both contributions, and the sums are not normalised.
  for (u32 t = 0; t < 2; ++t) {
    const u32* tri = indices + starts[t];
    f32 add[3];
    skinref::TriangleTangent(positions + 4 * tri[0], positions + 4 * tri[1], positions + 4 * tri[2], uv + 4 * tri[0],
                             uv + 4 * tri[1], uv + 4 * tri[2], add);
    for (u32 k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) expected[tri[k]][c] += add[c];
  }
  for (u32 v = 0; v < 5; ++v) {
    // The error of a reciprocal estimate grows with the result, so that term is scaled here,
    // unlike in the check on skinned normals.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(tangents[4 * v + c], expected[v][c], kEstimate * Scale(expected[v], 3) + kArithmetic) << v;
    EXPECT_EQ(tangents[4 * v + 3], handedness[v]);
  }
  EXPECT_EQ(tangents[16], 0.0f);  // the degenerate triangle adds nothing
  // A triangle starting at 7 needs indices 7, 8 and 9, but the array ends at 8.
  const u32 outside[1] = {7};
  EXPECT_FALSE(ComputeTangents(positions, uv, handedness, 5, indices, 9, outside, 1, tangents.data()));
}
