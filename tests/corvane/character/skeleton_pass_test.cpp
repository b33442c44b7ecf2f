// The skeleton update's block pass against a walk of the order one bone at a time in plain
// floats with the same arithmetic: bit-identical model transforms, scales, matrices, engine
// transforms and bounds on a table of rigs (chains, stars, the body rig, random hierarchies,
// orders that are not parents first, self parents, attached bones, odd counts), on arrays
// that start off 16-byte alignment and end exactly where the bones end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "character/skeleton_kernels.h"
#include "tools/assetkit/character/skeleton_writer.h"

using namespace corvane;

namespace {

struct Q {
  f32 x, y, z, w;
};

Q Mul(Q a, Q b) {
  return {((a.w * b.x + a.x * b.w) + a.y * b.z) + a.z * -b.y, ((a.w * b.y + a.x * -b.z) + a.y * b.w) + a.z * b.x,
          ((a.w * b.z + a.x * b.y) + a.y * -b.x) + a.z * b.w, ((a.w * b.w + a.x * -b.x) + a.y * -b.y) + a.z * -b.z};
}

Q Cross(Q a, Q b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, a.w * b.w - a.w * b.w}; }

// v + 2 w (q x v) + q x (2 q x v), lane w included.
Q Rotate(Q q, Q v) {
  const Q c = Cross(q, v);
  const Q t{c.x * 2, c.y * 2, c.z * 2, c.w * 2};
  const Q d = Cross(q, t);
  return {(v.x + q.w * t.x) + d.x, (v.y + q.w * t.y) + d.y, (v.z + q.w * t.z) + d.z, (v.w + q.w * t.w) + d.w};
}

Q Get(const Vector4& v) { return {v.x, v.y, v.z, v.w}; }
Q Get(const Quat& v) { return {v.x, v.y, v.z, v.w}; }
Vector4 V(Q q) { return {q.x, q.y, q.z, q.w}; }

// One bone at a time down the order.
void ReferencePass(const BonePassArrays& a, Vector4& lo, Vector4& hi) {
  for (u32 i = 0; i < a.count; ++i) {
    const i32 b = a.order[i];
    Q pos, rot, s;
    if (!(a.flags[b] & kBoneModelSetByAttach)) {
      const i32 p = a.parents[b];
      const Q pr = Get(a.model[p].rotation), ps = Get(a.modelScales[p]), pp = Get(a.model[p].position);
      const Q lp = Get(a.local[b].position), ls = Get(a.localScales[b]);
      rot = Mul(pr, Get(a.local[b].rotation));
      const Q r = Rotate(pr, {ps.x * lp.x, ps.y * lp.y, ps.z * lp.z, ps.w * lp.w});
      pos = {pp.x + r.x, pp.y + r.y, pp.z + r.z, pp.w + r.w};
      s = {ps.x * ls.x, ps.y * ls.y, ps.z * ls.z, 1.0f};
      a.model[b].rotation = {rot.x, rot.y, rot.z, rot.w};
      a.model[b].position = V(pos);
    } else {
      pos = Get(a.model[b].position);
      rot = Get(a.model[b].rotation);
      s = Get(a.modelScales[b]);
      s.w = 1.0f;
    }
    a.modelScales[b] = V(s);
    const f32 x2 = rot.x * 2, y2 = rot.y * 2, z2 = rot.z * 2, x = rot.x, y = rot.y, z = rot.z, w = rot.w;
    Vector4* m = a.matrices[b].rows;
    m[0] = {((1 - y2 * y) - z2 * z) * s.x, ((0 + y2 * x) - z2 * w) * s.y, ((0 + y2 * w) + z2 * x) * s.z, pos.x};
    m[1] = {((0 + x2 * y) + z2 * w) * s.x, ((1 - x2 * x) - z2 * z) * s.y, ((0 - x2 * w) + z2 * y) * s.z, pos.y};
    m[2] = {((0 + x2 * z) - y2 * w) * s.x, ((0 + x2 * w) + y2 * z) * s.y, ((1 - x2 * x) - y2 * y) * s.z, pos.z};
    m[3] = {0, 0, 0, 1};
    constexpr f32 h = 0.7071068f;
    a.engine[b].position = {pos.x * 0.01f, pos.z * 0.01f, pos.y * -0.01f, pos.w * 0.0f};
    a.engine[b].rotation = {(x + -w) * h, (z + y) * h, (z + -y) * h, (x + w) * h};
    if (static_cast<u32>(b) < a.boneCount) {
      lo = {lo.x < pos.x ? lo.x : pos.x, lo.y < pos.y ? lo.y : pos.y, lo.z < pos.z ? lo.z : pos.z,
            lo.w < pos.w ? lo.w : pos.w};
      hi = {hi.x > pos.x ? hi.x : pos.x, hi.y > pos.y ? hi.y : pos.y, hi.z > pos.z ? hi.z : pos.z,
            hi.w > pos.w ? hi.w : pos.w};
    }
  }
}

// Arrays of n bones placed 4 bytes past a 16-byte boundary, each in its own allocation that
// ends with the last bone.
template <typename T>
struct Unaligned {
  std::vector<f32> storage;
  T* p;
  explicit Unaligned(u32 n) : storage(n * (sizeof(T) / 4) + 1) { p = reinterpret_cast<T*>(storage.data() + 1); }
};

struct Pose {
  Unaligned<BoneTransform> local, model, engine;
  Unaligned<Vector4> localScales, modelScales;
  Unaligned<BoneMatrix> matrices;
  explicit Pose(u32 n) : local(n), model(n), engine(n), localScales(n), modelScales(n), matrices(n) {}
};

enum class Shape { Chain, Star, Body, Random, Unordered };

struct Case {
  const char* name;
  Shape shape;
  u32 bones;
  u32 baseBones;  // bounds count bones below this
  bool attach;    // some model transforms set by an attach
};

void Randomise(Pose& p, u32 n, std::mt19937& rng) {
  std::uniform_real_distribution<f32> u(-1, 1);
  for (u32 b = 0; b < n; ++b) {
    f32 q[4] = {u(rng), u(rng), u(rng), u(rng)};
    const f32 l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    p.local.p[b] = {{u(rng) * 5, u(rng) * 5, u(rng) * 5, u(rng)}, {q[0] / l, q[1] / l, q[2] / l, q[3] / l}};
    p.localScales.p[b] = {1 + 0.2f * u(rng), 1 + 0.2f * u(rng), 1 + 0.2f * u(rng), 1 + 0.2f * u(rng)};
    // Earlier model transforms, read where a parent comes later in the order.
    p.model.p[b] = {{u(rng), u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng), u(rng)}};
    p.modelScales.p[b] = {1 + 0.1f * u(rng), 1 + 0.1f * u(rng), 1 + 0.1f * u(rng), 1};
  }
  // Some exact zeros and negative zeros, whose signs the sums keep or drop.
  for (u32 b = 1; b < n; b += 3) p.local.p[b].rotation = {0.0f, -0.0f, 0.0f, 1.0f};
  for (u32 b = 2; b < n; b += 5) p.local.p[b].position = {-0.0f, 0.0f, -0.0f, -0.0f};
}

class BonePass : public ::testing::TestWithParam<Case> {};

TEST_P(BonePass, BitIdenticalToOneBoneAtATime) {
  const Case c = GetParam();
  const u32 n = c.bones;
  std::mt19937 rng(n * 31 + static_cast<u32>(c.shape));
  std::vector<i32> parents(n, 0);
  std::vector<i32> order;  // after the root
  for (u32 b = 1; b < n; ++b) order.push_back(static_cast<i32>(b));
  switch (c.shape) {
    case Shape::Chain:
      for (u32 b = 1; b < n; ++b) parents[b] = static_cast<i32>(b - 1);
      break;
    case Shape::Star: break;
    case Shape::Body: {
      const std::vector<assetkit::character::BoneDesc> rig = assetkit::character::BodyRig(n, std::vector<std::string>(68, "b"));
      for (u32 b = 1; b < n; ++b) parents[b] = rig[b].parent < 0 ? 0 : rig[b].parent;
      break;
    }
    case Shape::Random:
      for (u32 b = 1; b < n; ++b) parents[b] = static_cast<i32>(rng() % b);
      break;
    case Shape::Unordered:
      // Any parent, later bones and the bone itself included, in a shuffled order.
      for (u32 b = 1; b < n; ++b) parents[b] = static_cast<i32>(rng() % n);
      std::shuffle(order.begin(), order.end(), rng);
      break;
  }
  std::vector<u8> flags(n, 0);
  if (c.attach)
    for (u32 b = 2; b < n; b += 7) flags[b] = kBoneModelSetByAttach;
  Pose fast(n), slow(n);
  Randomise(fast, n, rng);
  std::memcpy(slow.local.p, fast.local.p, n * sizeof(BoneTransform));
  std::memcpy(slow.model.p, fast.model.p, n * sizeof(BoneTransform));
  std::memcpy(slow.localScales.p, fast.localScales.p, n * sizeof(Vector4));
  std::memcpy(slow.modelScales.p, fast.modelScales.p, n * sizeof(Vector4));
  TrackedVector<i32> blocks;
  const u32 blockCount =
      BuildBonePassBlocks(order.data(), static_cast<u32>(order.size()), parents.data(), n, blocks);
  ASSERT_EQ(blocks.size(), static_cast<size_t>(blockCount) * kBonePassWidth);
  // Every bone of the order is in a block.
  std::vector<int> seen(n, 0);
  for (i32 b : blocks) seen[b] = 1;
  for (i32 b : order) EXPECT_TRUE(seen[b]) << b;
  auto arrays = [&](Pose& p) {
    return BonePassArrays{order.data(),   static_cast<u32>(order.size()), blocks.data(),
                          blockCount,     parents.data(),                 flags.data(),    p.local.p,
                          p.localScales.p, p.model.p,                     p.modelScales.p, p.matrices.p,
                          p.engine.p,     c.baseBones};
  };
  Vector4 lo{9999, 9999, 9999, 9999}, hi{-9999, -9999, -9999, -9999}, refLo = lo, refHi = hi;
  // The SSE4.1 build first on a copy, then the best one; both against the reference.
  Pose sse(n);
  std::memcpy(sse.local.p, fast.local.p, n * sizeof(BoneTransform));
  std::memcpy(sse.model.p, fast.model.p, n * sizeof(BoneTransform));
  std::memcpy(sse.localScales.p, fast.localScales.p, n * sizeof(Vector4));
  std::memcpy(sse.modelScales.p, fast.modelScales.p, n * sizeof(Vector4));
  Vector4 sseLo = lo, sseHi = hi;
  ComposeBonePass(arrays(sse), sseLo, sseHi, BonePassIsa::kSse41);
  ComposeBonePass(arrays(fast), lo, hi);
  ReferencePass(arrays(slow), refLo, refHi);
  for (i32 b : order) {
    EXPECT_EQ(std::memcmp(&sse.model.p[b], &slow.model.p[b], sizeof(BoneTransform)), 0) << "sse model " << b;
    EXPECT_EQ(std::memcmp(&sse.matrices.p[b], &slow.matrices.p[b], sizeof(BoneMatrix)), 0) << "sse matrix " << b;
    EXPECT_EQ(std::memcmp(&sse.engine.p[b], &slow.engine.p[b], sizeof(BoneTransform)), 0) << "sse engine " << b;
    EXPECT_EQ(std::memcmp(&sse.modelScales.p[b], &slow.modelScales.p[b], sizeof(Vector4)), 0) << "sse scale " << b;
  }
  EXPECT_EQ(std::memcmp(&sseLo, &refLo, sizeof lo), 0);
  EXPECT_EQ(std::memcmp(&sseHi, &refHi, sizeof hi), 0);
  for (i32 b : order) {
    EXPECT_EQ(std::memcmp(&fast.model.p[b], &slow.model.p[b], sizeof(BoneTransform)), 0) << "model " << b;
    EXPECT_EQ(std::memcmp(&fast.modelScales.p[b], &slow.modelScales.p[b], sizeof(Vector4)), 0) << "scale " << b;
    EXPECT_EQ(std::memcmp(&fast.matrices.p[b], &slow.matrices.p[b], sizeof(BoneMatrix)), 0) << "matrix " << b;
    EXPECT_EQ(std::memcmp(&fast.engine.p[b], &slow.engine.p[b], sizeof(BoneTransform)), 0) << "engine " << b;
  }
  EXPECT_EQ(std::memcmp(&lo, &refLo, sizeof lo), 0);
  EXPECT_EQ(std::memcmp(&hi, &refHi, sizeof hi), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, BonePass,
    ::testing::Values(Case{"one", Shape::Chain, 2, 2, false}, Case{"chain3", Shape::Chain, 3, 3, false},
                      Case{"chain37", Shape::Chain, 37, 37, true}, Case{"star5", Shape::Star, 5, 5, false},
                      Case{"star66", Shape::Star, 66, 60, true}, Case{"body67", Shape::Body, 67, 67, false},
                      Case{"body67attached", Shape::Body, 67, 67, true}, Case{"body200", Shape::Body, 200, 150, false},
                      Case{"random129", Shape::Random, 129, 129, true}, Case{"random7", Shape::Random, 7, 4, false},
                      Case{"unordered41", Shape::Unordered, 41, 41, false},
                      Case{"unordered203", Shape::Unordered, 203, 200, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A bone's block follows the block of a parent that precedes it in the order and comes
// before the block of a parent that follows it; every block is full unless the bones ready
// for it ran out.
TEST(BonePassBlocks, ParentsPrecedeAndLaterParentsFollow) {
  std::mt19937 rng(9);
  for (u32 n : {2u, 3u, 9u, 64u, 65u, 300u}) {
    std::vector<i32> parents(n, 0), order;
    for (u32 b = 1; b < n; ++b) parents[b] = static_cast<i32>(rng() % n), order.push_back(static_cast<i32>(b));
    std::shuffle(order.begin(), order.end(), rng);
    TrackedVector<i32> blocks;
      const u32 count =
        BuildBonePassBlocks(order.data(), static_cast<u32>(order.size()), parents.data(), n, blocks);
    std::vector<i32> rank(n, -1), block(n, -1);
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<i32>(i);
    for (u32 k = 0; k < count; ++k)
      for (u32 l = 0; l < kBonePassWidth; ++l) {
        const i32 b = blocks[k * kBonePassWidth + l];
        if (block[b] < 0) block[b] = static_cast<i32>(k);
        EXPECT_EQ(block[b], static_cast<i32>(k)) << "bone in two blocks " << b;
      }
    for (i32 b : order) {
      const i32 p = parents[b];
      if (p == 0 || p == b) continue;
      if (rank[p] < rank[b]) {
        EXPECT_LT(block[p], block[b]) << n << " " << b;
      } else {
        EXPECT_LT(block[b], block[p]) << n << " " << b;
      }
    }
    EXPECT_LE(count, order.size());
  }
}

}  // namespace
