// Level-of-detail, imposter and benchmark kernels through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/tessaly/tessaly_api.h"

namespace tessaly_test {
namespace {

TEST(TessalyLod, CountsAndEdgeCases) {
  TessalyApi api;
  const f32 camera[3] = {1, 2, 3};
  // Four floats an entity: position, then size. Seen from the camera at (1, 2, 3), the second to
  // fourth lie 10 away along x, z and -y, and the last is offset by (3, 4, 12), which is exactly
  // 13 away.
  std::vector<f32> entities = {1, 2, 3, 2,  11, 2, 3, 1,  1, 2, 13, 1,  1, -8, 3, 1,  4, 6, 15, 0.5f};
  // Longer than the five entities, so that a write past the count shows as a changed -1.
  std::vector<f32> out(8, -1);
  api.ISPCCalculateEntityLOD(camera, entities.data(), 1.0f, out.data(), 0);
  api.ISPCCalculateEntityLOD(camera, entities.data(), 1.0f, out.data(), -3);
  EXPECT_EQ(out, std::vector<f32>(8, -1));
  api.ISPCCalculateEntityLOD(camera, entities.data(), 1.0f, out.data(), 5);
  EXPECT_EQ(out[0], 2.0f / 0.0001f) << "entity at the camera";
  // Fused like the kernel's denominator, since the comparisons below are exact and a second
  // rounding could change the last bit.
  const f32 tenish = std::fma(10.0f, 1.0f, 0.0001f);
  EXPECT_FLOAT_EQ(tenish, 10.0001f);
  EXPECT_EQ(out[1], 1.0f / tenish) << "distance 10 along x";
  EXPECT_EQ(out[2], 1.0f / tenish);
  EXPECT_EQ(out[3], 1.0f / tenish);
  EXPECT_EQ(out[4], 0.5f / std::fma(13.0f, 1.0f, 0.0001f));
  EXPECT_EQ(out[5], -1.0f);
  // The same entity gives the same factor in a full group and in the masked tail.
  std::vector<f32> one(1, -1);
  api.ISPCCalculateEntityLOD(camera, entities.data() + 4 * 4, 1.0f, one.data(), 1);
  EXPECT_EQ(one[0], out[4]);
}

// The exports read and write these records through the raw pointer given to
// SetImposterizeObjectUVInfoArrayRef, so the order and size of the fields have to match the
// library's own record.
struct Object {
  f32 centre[3];
  f32 m[16];
  i32 current;
  i32 second;
};
// 12 bytes of centre, 64 of matrix and 8 for the two views, with no padding; another size would
// shift every object after the first.
static_assert(sizeof(Object) == 84);

// An unrotated object at the origin whose last chosen view is `view`. The second view starts at
// -1, which is no view number, so a test can tell whether an export wrote it.
Object IdentityObject(i32 view) {
  Object o{};
  o.m[0] = o.m[5] = o.m[10] = o.m[15] = 1;
  o.current = view;
  o.second = -1;
  return o;
}

struct ImposterRun {
  i32 best = -1, second = -1;
  f32 weight = -1;
};

// Asks for object 0 of the array registered last, so the caller must have registered its object
// before. The export also stores its choice in that object, which is where the next call starts
// from.
ImposterRun RunImposter(TessalyApi::ImposterFn fn, Object& /*selected via the array*/, const f32 camera[3]) {
  const i32 index = 0;
  ImposterRun r;
  fn(camera, &index, &r.best, &r.second, &r.weight, 1);
  return r;
}

// obj is registered once and then only assigned to, so its address, and with it the registration,
// stays valid through all the cases.
TEST(TessalyImposter, EdgeCasesOfTheThreeExports) {
  TessalyApi api;
  Object obj = IdentityObject(0);
  api.SetImposterizeObjectUVInfoArrayRef(&obj);
  const f32 alongX[3] = {10, 0, 0}, alongZ[3] = {0, 0, 10}, atCentre[3] = {0, 0, 0};
  for (auto fn : {api.CCalculateImposterUVIndex, api.ISPCCalculateImposterUVIndex, api.ISPCCalculateImposterUVIndex2}) {
    obj = IdentityObject(0);
    const ImposterRun r = RunImposter(fn, obj, alongX);
    EXPECT_EQ(r.best, 0);
    EXPECT_EQ(r.second, 4) << "4 and 6 are equally far; 4 comes first";
    EXPECT_NEAR(r.weight, 0.0f, 1e-4);
    EXPECT_EQ(obj.current, 0);
    EXPECT_EQ(obj.second, 4);
  }
  // A call weighs only the current view and its candidates, so a far turn takes several calls:
  // from view 0 the first reaches 4 and the second 2. obj is not reset between the two, because
  // the second call needs the view stored by the first.
  for (auto fn : {api.CCalculateImposterUVIndex, api.ISPCCalculateImposterUVIndex2}) {
    obj = IdentityObject(0);
    ImposterRun r = RunImposter(fn, obj, alongZ);
    EXPECT_EQ(r.best, 4);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(obj.current, 4);
    r = RunImposter(fn, obj, alongZ);
    EXPECT_EQ(r.best, 2) << "the next call steps on from view 4";
    EXPECT_EQ(r.weight, 0.0f);
  }
  // Kept out of the loop above because its answer differs: it reaches view 2 in one call where the
  // other two exports need two.
  obj = IdentityObject(0);
  ImposterRun r = RunImposter(api.ISPCCalculateImposterUVIndex, obj, alongZ);
  EXPECT_EQ(r.best, 2) << "the vectorised export reads its third candidate from view 4's row";
  EXPECT_EQ(r.second, 4);
  EXPECT_EQ(obj.current, 2);
  EXPECT_EQ(obj.second, 4);

  obj = IdentityObject(0);
  r = RunImposter(api.CCalculateImposterUVIndex, obj, atCentre);
  // n = 0: views 4..7 lie at 0.99985, views 0..3 at 1. Candidate 4 takes the best, and 6, at
  // the same distance, is still nearer than view 0, so it takes the second.
  EXPECT_EQ(r.best, 4);
  EXPECT_EQ(r.second, 6);
  // Best and second are equally far, hence the even split.
  EXPECT_EQ(r.weight, 0.5f);

  // With a count of 0 neither the outputs nor the object's stored views may change; -9 is a value
  // no export would write.
  obj = IdentityObject(3);
  const i32 index = 0;
  i32 b = -9, s = -9;
  f32 w = -9;
  for (auto fn : {api.CCalculateImposterUVIndex, api.ISPCCalculateImposterUVIndex, api.ISPCCalculateImposterUVIndex2})
    fn(alongX, &index, &b, &s, &w, 0);
  EXPECT_EQ(b, -9);
  EXPECT_EQ(obj.current, 3);
  EXPECT_EQ(obj.second, -1);
}

// Both exports get the same objects and must choose the same views exactly; only the weights may
// differ, by rounding.
TEST(TessalyImposter, ScalarAndMixedExportsChooseAlikeOverManyObjects) {
  TessalyApi api;
  std::vector<Object> objects;
  std::vector<i32> indices;
  // 203 is no multiple of 4 or 8, so a vector loop of either width is left with a tail. The start
  // view i % 8 goes through all eight views, and the matrix turns each object about the y axis by
  // a different angle.
  for (int i = 0; i < 203; ++i) {
    Object o = IdentityObject(i % 8);
    const f32 a = 0.37f * f32(i);
    o.m[0] = std::cos(a);
    o.m[8] = std::sin(a);
    o.m[2] = -std::sin(a);
    o.m[10] = std::cos(a);
    o.centre[0] = f32(i % 17) * 3.0f;
    o.centre[2] = f32(i % 5) * 7.0f;
    objects.push_back(o);
    // In reverse order, so slot 0 asks for object 202; an export that took the slot for the object
    // number would give wrong answers.
    indices.push_back(202 - i);
  }
  // Copied before the first run, because an export overwrites the stored views and the second
  // would otherwise start from the first one's results.
  std::vector<Object> copy = objects;
  const f32 camera[3] = {13, 4, -21};
  const size_t n = indices.size();
  std::vector<i32> b1(n), s1(n), b2(n), s2(n);
  std::vector<f32> w1(n), w2(n);
  api.SetImposterizeObjectUVInfoArrayRef(objects.data());
  api.CCalculateImposterUVIndex(camera, indices.data(), b1.data(), s1.data(), w1.data(), i32(n));
  api.SetImposterizeObjectUVInfoArrayRef(copy.data());
  api.ISPCCalculateImposterUVIndex2(camera, indices.data(), b2.data(), s2.data(), w2.data(), i32(n));
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(s1, s2);
  for (size_t i = 0; i < n; ++i) EXPECT_NEAR(w1[i], w2[i], 1e-5);
}

// The mixed export measures every object's distances before it chooses: an object named twice
// gets, both times, the answer its entry view gives, with each view next to its own distance.
TEST(TessalyImposter, MixedExportAnswersRepeatedObjectsFromTheirEntryView) {
  // For the list {0, 0}, object 0 starts at view 0 and gets 4 in both slots. Were the second slot
  // measured after the first had stored its choice, it would step on from view 4 to 2.
  TessalyApi api;
  const f32 alongZ[3] = {0, 0, 10};
  std::vector<Object> entry = {IdentityObject(0), IdentityObject(4), IdentityObject(6)};
  entry[2].centre[0] = 10;  // camera along -x of object 2
  // Each object alone from its entry view, through the scalar export.
  std::vector<ImposterRun> alone;
  for (size_t k = 0; k < entry.size(); ++k) {
    // A new copy for each object and, below, for each list, so that stored choices never carry
    // over.
    std::vector<Object> fresh = entry;
    api.SetImposterizeObjectUVInfoArrayRef(fresh.data());
    const i32 index = i32(k);
    ImposterRun r;
    api.CCalculateImposterUVIndex(alongZ, &index, &r.best, &r.second, &r.weight, 1);
    alone.push_back(r);
  }
  // Repeats side by side, apart, and in lists of five and seven, which do not fill whole groups of
  // four.
  const std::vector<std::vector<i32>> lists = {{0, 0}, {0, 1, 0}, {2, 1, 2, 0, 2}, {1, 1, 1, 1, 1, 1, 1}};
  for (const auto& indices : lists) {
    SCOPED_TRACE(testing::PrintToString(indices));
    std::vector<Object> objects = entry;
    api.SetImposterizeObjectUVInfoArrayRef(objects.data());
    const size_t n = indices.size();
    std::vector<i32> best(n, -1), second(n, -1);
    std::vector<f32> weight(n, -1);
    api.ISPCCalculateImposterUVIndex2(alongZ, indices.data(), best.data(), second.data(), weight.data(), i32(n));
    for (size_t i = 0; i < n; ++i) {
      // Looked up by object number, not by slot, since a list may name objects in any order and
      // more than once.
      const ImposterRun& want = alone[size_t(indices[i])];
      EXPECT_EQ(best[i], want.best) << i;
      EXPECT_EQ(second[i], want.second) << i;
      EXPECT_EQ(weight[i], want.weight) << i;
      EXPECT_EQ(objects[size_t(indices[i])].current, want.best) << i;
    }
  }
}

// v is both input and output: four steps from zero leave it at (2, 1, 1), and under the identity
// matrix the product in out is the same. With a count of 0 both arrays keep their values.
TEST(TessalyBenchKernels, MultiplyKernelsAgreeOnTheEdgeCases) {
  TessalyApi api;
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (auto fn : {api.CMatrixMultiply_vector, api.ISPCMatrixMultiply_vector, api.ISPCMatrixMultiply_vector2}) {
    f32 v[3] = {0, 0, 0}, out[3] = {-1, -1, -1};
    fn(identity, v, out, 4);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 1);
    f32 w[3] = {5, 6, 7}, o2[3] = {-1, -1, -1};
    fn(identity, w, o2, 0);
    EXPECT_EQ(w[0], 5);
    EXPECT_EQ(o2[0], -1);
  }
  // A general matrix and odd counts: v is identical, products agree to rounding.
  const f32 m[16] = {0.5f, -1.25f, 2, 9, 3.1f, 0.7f, -0.3f, 9, 1.9f, 2.2f, -4.1f, 9, 9, 9, 9, 9};
  for (int count : {1, 2, 3, 5, 7, 13, 1001}) {
    SCOPED_TRACE(count);
    // A separate row for each kernel, because each call changes its v.
    f32 v[3][3] = {{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}}, out[3][3];
    api.CMatrixMultiply_vector(m, v[0], out[0], count);
    api.ISPCMatrixMultiply_vector(m, v[1], out[1], count);
    api.ISPCMatrixMultiply_vector2(m, v[2], out[2], count);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(v[1][k], v[0][k]);
      EXPECT_EQ(v[2][k], v[0][k]);
      // The relative part allows 0.1 on a product of 100; the 1e-5 keeps the bound above zero for
      // products near 0.
      EXPECT_NEAR(out[1][k], out[0][k], 1e-3 * std::abs(out[0][k]) + 1e-5);
      EXPECT_NEAR(out[2][k], out[0][k], 1e-3 * std::abs(out[0][k]) + 1e-5);
    }
  }
}

// The extents add up over the count: identity axes give 1 per axis and pass, so 3 after three
// passes. The fourth float differs by export, 1 from ISPCCPP and 2 from ISPC.
TEST(TessalyBenchKernels, ExtentsAndProfilerStubs) {
  TessalyApi api;
  const f32 rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  f32 a[4], b[4];
  api.MathTestGetOBBExtentISPCCPP(rows, a, 3);
  api.MathTestGetOBBExtentISPC(rows, b, 3);
  EXPECT_EQ(std::vector<f32>(a, a + 4), (std::vector<f32>{3, 3, 3, 1}));
  EXPECT_EQ(std::vector<f32>(b, b + 4), (std::vector<f32>{3, 3, 3, 2}));
  const f32 general[12] = {0.3f, 1.7f, -2.2f, 5, 0.9f, -0.1f, 0.4f, 5, 1.1f, 2.5f, 0.6f, 5};
  api.MathTestGetOBBExtentISPCCPP(general, a, 1000);
  api.MathTestGetOBBExtentISPC(general, b, 1000);
  // Only the three sums are compared, as the fourth float is not the same in the two exports.
  for (int j = 0; j < 3; ++j) EXPECT_EQ(a[j], b[j]) << "the same sums in both";
  // No passes still write the output: zero sums, with the fourth float set as usual.
  api.MathTestGetOBBExtentISPC(general, b, 0);
  EXPECT_EQ(std::vector<f32>(b, b + 4), (std::vector<f32>{0, 0, 0, 2}));
  api.MathTestGetOBBExtentISPC(general, b, -4);
  EXPECT_EQ(b[0], 0.0f);
  // Started twice, as the answer must not depend on an earlier call.
  EXPECT_EQ(api.StartPluginsRemotery(), -1);
  EXPECT_EQ(api.StartPluginsRemotery(), -1);
  api.DestroyPuginsRemotery();
}

}  // namespace
}  // namespace tessaly_test
