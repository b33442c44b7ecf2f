/*
 * Checks the N-dimensional mesh prediction model from its kernels up to the stored blob. The
 * kernel tests build single cells and call interpolation, Jacobian and inverse through
 * NDMeshInterpolationTable, whose entry d - 1 serves dimension d. The model tests build a blob
 * from smoothMesh, validate it, copy it into aligned words and locate it in place before they
 * predict or invert. Validation reads the stored offsets, so it comes before locate turns them
 * into pointers. The refusal test spoils a good blob one way at a time and expects a matching
 * message for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krPredictionModelNDMesh.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/nd_mesh_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

constexpr f32 kTolerance = 1e-4f;

// Corner c of a d-cell: a multilinear map with a twist, so that no cell is affine.
std::vector<std::vector<f32>> twistedCell(u32 d, u32 numComponents, u32 seed) {
  // A fixed seed gives the same cell on each run, so a failure can be repeated from the traced
  // numbers.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<f32> jitter(-0.15f, 0.15f);
  // Bit i of a corner's index tells which end of axis i it lies at: corner 5, binary 101, is at
  // the far end of axes 0 and 2. On axis 0 the ends are 0 and 1 with at most 0.15 of jitter, so
  // they stay at least 0.7 apart and the cell does not fold over.
  std::vector<std::vector<f32>> corners(1u << d, std::vector<f32>(numComponents));
  for (u32 c = 0; c < (1u << d); ++c)
    for (u32 i = 0; i < numComponents; ++i)
      corners[c][i] = (i < d ? f32((c >> i) & 1u) * (1.0f + 0.2f * f32(i)) : 0.3f * f32(c)) + jitter(rng);
  return corners;
}

std::vector<const f32*> pointers(const std::vector<std::vector<f32>>& corners) {
  // The pointers refer into the corner vectors, so the caller must keep those alive and unchanged
  // while it uses the result.
  std::vector<const f32*> p;
  for (const auto& c : corners) p.push_back(c.data());
  return p;
}

TEST(NDMeshKernels, InterpolationReproducesAffineMapsAndCorners) {
  for (u32 d = 1; d <= kNDMeshMaxDimensions; ++d) {
    SCOPED_TRACE(d);
    // f(p) = (1 + sum_k (k + 1) p_k, 2 - p_0) is affine, which every multilinear cell reproduces.
    std::vector<std::vector<f32>> corners(1u << d, std::vector<f32>(2));
    for (u32 c = 0; c < (1u << d); ++c) {
      f32 s = 1.0f;
      // Corner 5 of a 3-cell has p = (1, 0, 1), so its first component is 1 + 1 + 3 = 5.
      for (u32 k = 0; k < d; ++k) s += f32(k + 1) * f32((c >> k) & 1u);
      corners[c] = {s, 2.0f - f32(c & 1u)};
    }
    const auto p = pointers(corners);
    const f32 t[5] = {0.25f, 0.5f, 0.125f, 0.75f, 1.0f};
    f32 out[2];
    NDMeshInterpolationTable[d - 1].interpolate(d, 2, out, t, p.data());
    f32 expected = 1.0f;
    // For d = 2 this is 1 + 1 * 0.25 + 2 * 0.5 = 2.25. Only the first d entries of t take part.
    for (u32 k = 0; k < d; ++k) expected += f32(k + 1) * t[k];
    EXPECT_NEAR(out[0], expected, 1e-6f);
    EXPECT_NEAR(out[1], 2.0f - t[0], 1e-6f);
    // At a corner the result is that corner's vector.
    const f32 far[5] = {1, 1, 1, 1, 1};
    NDMeshInterpolationTable[d - 1].interpolate(d, 2, out, far, p.data());
    // All coordinates at 1 select the last corner. Its weight is 1 and the others' are 0, so the
    // values are compared exactly.
    EXPECT_EQ(out[0], corners.back()[0]);
  }
}

TEST(NDMeshKernels, JacobianMatchesFiniteDifferences) {
  for (u32 d = 2; d <= kNDMeshMaxDimensions; ++d) {
    SCOPED_TRACE(d);
    const auto corners = twistedCell(d, d, d);
    const auto p = pointers(corners);
    const NDMeshKernels& k = NDMeshInterpolationTable[d - 1];
    f32 t[5] = {0.3f, 0.6f, 0.45f, 0.2f, 0.8f};
    f32 target[5] = {1, 1, 1, 1, 1};
    f32 J[25], r[5];
    // The call fills the Jacobian and the residual and returns the squared length of the residual.
    // The checks below rebuild all three from interpolate alone.
    const f32 err = k.jacobianResidual(d, target, t, p.data(), J, r);
    f32 f[5];
    k.interpolate(d, d, f, t, p.data());
    f32 expectedErr = 0;
    for (u32 i = 0; i < d; ++i) {
      // The residual is target minus value; with the opposite sign a solver's step would lead away
      // from the target.
      EXPECT_NEAR(r[i], target[i] - f[i], 1e-6f);
      expectedErr += r[i] * r[i];
    }
    EXPECT_NEAR(err, expectedErr, 1e-5f);
    const f32 h = 1e-2f;  // the map is linear along each axis, so central differences are exact
    for (u32 axis = 0; axis < d; ++axis) {
      f32 lo[5], hi[5], fl[5], fh[5];
      std::memcpy(lo, t, sizeof t);
      std::memcpy(hi, t, sizeof t);
      lo[axis] -= h;
      hi[axis] += h;
      k.interpolate(d, d, fl, lo, p.data());
      k.interpolate(d, d, fh, hi, p.data());
      // J is stored by rows, component i by axis, and holds the derivative of the interpolated
      // value, not of the residual, whose sign is opposite.
      for (u32 i = 0; i < d; ++i) EXPECT_NEAR(J[i * d + axis], (fh[i] - fl[i]) / (2 * h), 1e-3f);
    }
  }
}

TEST(NDMeshKernels, InitialInverseRecoversCellCoordinates) {
  for (u32 d = 1; d <= kNDMeshMaxDimensions; ++d) {
    for (u32 seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(testing::Message() << "d " << d << " seed " << seed);
      const auto corners = twistedCell(d, d, 100 * d + seed);
      const auto p = pointers(corners);
      std::mt19937 rng(seed);
      // Coordinates stay clear of the cell's faces, so rounding cannot push a solution over the
      // edge and make the inverse refuse it.
      std::uniform_real_distribution<f32> inside(0.05f, 0.95f);
      f32 want[5], target[5], got[5];
      for (u32 k = 0; k < d; ++k) want[k] = inside(rng);
      // The target is made by interpolating known coordinates, so the inverse has a known answer
      // to be compared with.
      NDMeshInterpolationTable[d - 1].interpolate(d, d, target, want, p.data());
      ASSERT_TRUE(NDMeshInterpolationTable[d - 1].initialInverse(d, target, got, p.data()));
      for (u32 k = 0; k < d; ++k) EXPECT_NEAR(got[k], want[k], kTolerance);
    }
  }
}

TEST(NDMeshKernels, ClosedFormInverseEdgeCases) {
  const NDMeshKernels& k1 = NDMeshInterpolationTable[0];
  // Starts at a value the kernel should not return, so the 0 expected below must have been written
  // by it.
  f32 t = -1;
  // The target at the first corner succeeds with t = 0, even in a degenerate cell.
  const f32 a[1] = {2.0f}, b[1] = {2.0f};
  const f32* degenerate[2] = {a, b};
  const f32 atFirst[1] = {2.0f};
  EXPECT_TRUE(k1.initialInverse(1, atFirst, &t, degenerate));
  EXPECT_EQ(t, 0.0f);
  const f32 elsewhere[1] = {2.5f};
  // Both corners are 2, so no t reaches 2.5 and the zero-width cell must be refused.
  EXPECT_FALSE(k1.initialInverse(1, elsewhere, &t, degenerate));

  const f32 c[1] = {1.0f};
  const f32* cell[2] = {a, c};  // 2 .. 1
  struct Row {
    f32 target;
    bool ok;
  };
  // The cell falls from 2 to 1, so t = 2 - target. 0.9995 gives 1.0005 and is accepted, while
  // 0.998 gives 1.002 and 2.002 gives -0.002, which are both past the 0.001 allowed.
  for (const Row& row : {Row{1.0f, true}, Row{0.9995f, true}, Row{0.998f, false}, Row{2.002f, false},
                         Row{1.5f, true}}) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(k1.initialInverse(1, &row.target, &t, cell), row.ok);
  }

  // Dimension 2: a target beyond the unit square by more than 0.001 fails.
  const f32 p00[2] = {0, 0}, p10[2] = {1, 0}, p01[2] = {0, 1}, p11[2] = {1.2f, 1.1f};
  // The first axis is bit 0 of the index, so p10 comes before p01. With p11 at (1.2, 1.1) the cell
  // is no parallelogram and the equations are not linear.
  const f32* square[4] = {p00, p10, p01, p11};
  f32 uv[2];
  const f32 inside[2] = {0.5f, 0.5f};
  ASSERT_TRUE(NDMeshInterpolationTable[1].initialInverse(2, inside, uv, square));
  f32 back[2];
  // The solution is checked by mapping it back to the target, which needs no hand-solved
  // coordinates.
  NDMeshInterpolationTable[1].interpolate(2, 2, back, uv, square);
  EXPECT_NEAR(back[0], 0.5f, 1e-5f);
  EXPECT_NEAR(back[1], 0.5f, 1e-5f);
  // Here y = v * (1 + 0.1 * u), so y = -0.01 with u near 0.5 needs v of about -0.0095, outside the
  // allowed margin.
  const f32 beyond[2] = {0.5f, -0.01f};
  EXPECT_FALSE(NDMeshInterpolationTable[1].initialInverse(2, beyond, uv, square));
}

TEST(NDMeshKernels, IterativeInverseStopsOnUnreachableTargets) {
  for (u32 d = 2; d <= kNDMeshMaxDimensions; ++d) {
    SCOPED_TRACE(d);
    const auto corners = twistedCell(d, d, 7 * d);
    const auto p = pointers(corners);
    f32 target[5] = {5, -4, 6, -3, 7};  // far outside the cell
    f32 t[5];
    EXPECT_FALSE(ndMeshIterativeInverse(d, target, t, p.data()));
    // Even when the solver fails it leaves coordinates within the cell and its 0.001 margin, so
    // they do not run off towards the target.
    for (u32 k = 0; k < d; ++k) {
      EXPECT_GE(t[k], -0.001f);
      EXPECT_LE(t[k], 1.001f);
    }
  }
}

TEST(NDMeshKernels, SolveCubicHermiteMinimum) {
  // A row gives the curve's values and slopes at both ends, the length T of the interval and the
  // time at which the extremum is expected.
  struct Row {
    const char* what;
    f32 p0, p1, m0, m1, T, expected;
  };
  // The first row is 1 - 2t + 2t^2, whose slope 4t - 2 is zero at 0.5. The second is 4t^3 - 6t^2 +
  // 3t, whose slope 3(2t - 1)^2 has a double root at 0.5. In the third the slope 3t^2 - 3 is zero
  // at 1.
  const Row rows[] = {
      {"quadratic (a = 0): extremum of the parabola", 1, 1, -2, 2, 1, 0.5f},
      {"D = 0: inflection point", 0, 1, 3, 3, 1, 0.5f},
      {"t^3 - 3t over 2: its minimum at 1", 0, 2, -3, 9, 2, 1.0f},
      {"(t - 0.25)^2 sampled over 1", 0.0625f, 0.5625f, -0.5f, 1.5f, 1, 0.25f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_NEAR(solveCubicHermiteMinimum(r.p0, r.p1, r.m0, r.m1, r.T), r.expected, 1e-5f);
  }
}

// A 2D or 3D mesh of a smooth, monotone map, with a query record.
ak::NDMeshDesc smoothMesh(u32 d) {
  ak::NDMeshDesc desc;
  // Axis k has 4 + k points, a different count on each axis so that mixed-up axes show. In 2D that
  // is 4 * 5 = 20 points, from -1 to 0.5 on axis 0 and from -0.5 to 1.5 on axis 1.
  for (u32 k = 0; k < d; ++k) desc.axes.push_back({u32(4 + k), -1.0f + 0.5f * f32(k), 0.5f});
  // One component more than there are axes, so the inverse has to work with a sample vector longer
  // than the control vector.
  desc.numComponents = d + 1;
  desc.sample = [d](const std::vector<f32>& c) {
    std::vector<f32> v(d + 1);
    for (u32 i = 0; i < d; ++i) v[i] = c[i] + 0.1f * c[(i + 1) % d] * c[(i + 1) % d];
    v[d] = c[0] * c[d - 1];
    return v;
  };
  ak::NDMeshQueryDesc q;
  // The query takes the first and the last component, which for d = 2 are 0 and 2.
  q.componentIndex = {0, d};
  q.weight = {1, 0.5f};
  q.defaultValue = {0, 0};
  q.hasRanges = true;
  q.rangeMin = {-1, -1};
  q.rangeMax = {1, 1};
  q.clampMode = {0, 1};
  desc.query = q;
  return desc;
}

bool validate(const std::vector<u8>& blob, u64 available) {
  // available is separate from the blob's size, so a test can claim fewer bytes than the blob has.
  // Both validate and finish must succeed.
  BlobCheck check(blob.data(), blob.size(), "prediction model");
  return PredictionModelNDMesh::validate(check, 0, available) && check.finish();
}

struct AlignedBlob {
  std::vector<u64> words;
  // Words of 64 bits give the 8-byte alignment that the located pointers need; the size is rounded
  // up, so 13 bytes take two words. The source bytes stay untouched for a later comparison.
  explicit AlignedBlob(const std::vector<u8>& bytes) : words((bytes.size() + 7) / 8) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  void* data() { return words.data(); }
};

TEST(PredictionModelNDMesh, LocateAndDislocateRoundTrip) {
  for (bool withQuery : {false, true}) {
    ak::NDMeshDesc desc = smoothMesh(2);
    if (!withQuery) desc.query.reset();
    const std::vector<u8> bytes = ak::NDMeshModel(desc);
    ASSERT_TRUE(validate(bytes, bytes.size()));
    AlignedBlob blob(bytes);
    ASSERT_TRUE(PredictionModelNDMesh::locate(blob.data()));
    auto* model = static_cast<PredictionModelNDMesh*>(blob.data());
    EXPECT_EQ(model->m_common->m_numInputs, 2u);
    EXPECT_EQ(model->m_mesh->m_numPoints, 20u);
    EXPECT_EQ(model->m_mesh->m_sampleCounts[1], 5u);
    if (withQuery) {
      ASSERT_NE(model->m_query, nullptr);
      EXPECT_EQ(model->m_query->m_componentIndex[1], 2u);
      EXPECT_EQ(model->m_query->m_clampMode[1], 1u);
    } else {
      // A model without a query keeps a null pointer after locate, not one made from a zero
      // offset.
      EXPECT_EQ(model->m_query, nullptr);
    }
    ASSERT_TRUE(PredictionModelNDMesh::dislocate(blob.data()));
    // Dislocate must restore every stored offset, so the blob equals the built bytes again. The
    // padding of the last word is not compared.
    EXPECT_EQ(std::memcmp(blob.data(), bytes.data(), bytes.size()), 0);
  }
}

TEST(PredictionModelNDMesh, RegisteredAsTypeZero) {
  kinettest::startRuntime();
  Manager& m = Manager::getInstance();
  EXPECT_EQ(m.getRegisteredFunctionAt(PREDICTMODELTYPE_ND_MESH), &PredictionModelNDMesh::locate);
  EXPECT_EQ(m.getPredictionModelDislocateFn(PREDICTMODELTYPE_ND_MESH), &PredictionModelNDMesh::dislocate);
}

TEST(PredictionModelNDMesh, PredictsGridPointsAndInvertsAcrossCells) {
  for (u32 d = 1; d <= 3; ++d) {
    SCOPED_TRACE(d);
    ak::NDMeshDesc desc = smoothMesh(d);
    const std::vector<u8> bytes = ak::NDMeshModel(desc);
    ASSERT_TRUE(validate(bytes, bytes.size()));
    AlignedBlob blob(bytes);
    PredictionModelNDMesh::locate(blob.data());
    const auto* model = static_cast<const PredictionModelNDMesh*>(blob.data());
    // Grid points give their samples exactly.
    std::vector<f32> grid(d), out(d + 1);
    // This is the third point of each axis, an inner one since every axis has at least 4. Starts
    // and steps are multiples of 0.5, so the coordinates are exact and the samples can be compared
    // for equality.
    for (u32 k = 0; k < d; ++k) grid[k] = desc.axes[k].start + 2 * desc.axes[k].step;
    model->predict(grid.data(), out.data());
    const std::vector<f32> expected = desc.sample(grid);
    for (u32 i = 0; i <= d; ++i) EXPECT_EQ(out[i], expected[i]);
    // The inverse of a prediction gives back its control coordinates, in any cell.
    std::mt19937 rng(d);
    for (u32 trial = 0; trial < 20; ++trial) {
      std::vector<f32> controls(d), back(d);
      for (u32 k = 0; k < d; ++k) {
        const f32 span = desc.axes[k].step * f32(desc.axes[k].count - 1);
        // The controls cover the whole grid, so the search has to find the right cell, but keep 2
        // percent away from its outer faces.
        controls[k] = desc.axes[k].start + std::uniform_real_distribution<f32>(0.02f, 0.98f)(rng) * span;
      }
      model->predict(controls.data(), out.data());
      ASSERT_TRUE(model->inverse(out.data(), back.data()));
      std::vector<f32> again(d + 1);
      model->predict(back.data(), again.data());
      // The round trip is compared in the outputs, on the first d components only; the extra one
      // is left out.
      for (u32 k = 0; k < d; ++k) EXPECT_NEAR(again[k], out[k], 1e-4f);
    }
    // Out of the grid's reach: no cell holds a solution.
    std::vector<f32> far(d, 100.0f), back(d);
    EXPECT_FALSE(model->inverse(far.data(), back.data()));
  }
}

template <typename T>
void poke(std::vector<u8>& b, u64 at, T v) {
  // Copying the bytes allows a write at any offset without an alignment or aliasing problem.
  std::memcpy(b.data() + at, &v, sizeof v);
}
u64 peek64(const std::vector<u8>& b, u64 at) {
  u64 v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

TEST(PredictionModelNDMesh, HostileModelsAreRefused) {
  const std::vector<u8> good = ak::NDMeshModel(smoothMesh(2));
  ASSERT_TRUE(validate(good, good.size()));
  // Bytes 16 and 24 of the model hold the offsets of the mesh and the query from the start of the
  // blob.
  const u64 mesh = peek64(good, 16);
  const u64 query = peek64(good, 24);
  // Array offsets are relative to the mesh and stand in a table at its byte 16. The samples entry
  // at mesh + 40 is number 3 of it, 16 + 8 * 3.
  auto meshArray = [&](u32 i) { return mesh + peek64(good, mesh + 16 + 8 * i); };
  // Takes the byte position of the offset within the query, not an index as meshArray does.
  auto queryArray = [&](u32 at) { return query + peek64(good, query + at); };
  struct Row {
    const char* what;
    std::function<void(std::vector<u8>&)> spoil;
    std::string message;
  };
  // Bad values lie just past what the 2D mesh allows: 21 points against 4 * 5 = 20, component 3
  // where 0 to 2 exist. A samples offset of 16 lands on the mesh's own offset table.
  const Row rows[] = {
      {"other type", [](auto& b) { poke<u32>(b, 0, 1); }, "not the ND mesh"},
      {"no mesh", [](auto& b) { poke<u64>(b, 16, 0); }, "mesh is missing"},
      {"mesh out of the blob", [&](auto& b) { poke<u64>(b, 16, good.size()); }, "mesh"},
      {"no dimensions", [&](auto& b) { poke<u32>(b, mesh, 0); }, "dimensions"},
      {"six dimensions", [&](auto& b) { poke<u32>(b, mesh, 6); }, "dimensions"},
      {"fewer components than axes", [&](auto& b) { poke<u32>(b, mesh + 4, 1); }, "components"},
      {"one point on an axis", [&](auto& b) { poke<u32>(b, meshArray(0), 1); }, "has 1 points"},
      {"point count off", [&](auto& b) { poke<u32>(b, mesh + 8, 21); }, "point count"},
      {"stride off", [&](auto& b) { poke<u32>(b, meshArray(6) + 4, 5); }, "stride"},
      {"zero step", [&](auto& b) { poke<f32>(b, meshArray(2), 0.0f); }, "spacing"},
      {"inverse component out of range", [&](auto& b) { poke<u32>(b, meshArray(7) + 4, 3); }, "inverse component"},
      {"samples leave the blob", [&](auto& b) { poke<u64>(b, mesh + 40, good.size()); }, "samples"},
      {"samples over the offsets", [&](auto& b) { poke<u64>(b, mesh + 40, 16); }, "overlaps"},
      {"common part mismatch", [](auto& b) { poke<u32>(b, 32, 3); }, "common part"},
      {"query component out of range", [&](auto& b) { poke<u32>(b, queryArray(32) + 4, 3); }, "query component"},
      {"query count too large", [&](auto& b) { poke<u32>(b, query, 4); }, "query has"},
      {"query ranges out of the blob", [&](auto& b) { poke<u64>(b, query + 56, 1u << 20); }, "range maximum"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh copy, so its change is the only one that can cause the refusal.
    std::vector<u8> bad = good;
    row.spoil(bad);
    kinettest::DebugCapture capture;
    EXPECT_FALSE(validate(bad, bad.size()));
    // Exactly one line must hold the expected text, so a model refused for another reason, or
    // reported twice, fails the row.
    EXPECT_EQ(capture.count(row.message), 1u) << (capture.lines().empty() ? "" : capture.lines()[0]);
  }
  // A model whose arrays reach past the bytes its handle gives is refused too.
  EXPECT_FALSE(validate(good, good.size() - 8));
  // The ranges are only followed when the query says it has them.
  std::vector<u8> noRanges = good;
  // With the flag at query + 12 cleared, the same bad offset that the last row refuses must pass.
  poke<u32>(noRanges, query + 12, 0);
  poke<u64>(noRanges, query + 56, 1u << 20);
  EXPECT_TRUE(validate(noRanges, noRanges.size()));
}

}  // namespace
