// The ground-query stand-in against a double-precision brute force over every triangle: random
// segments over a bumpy field with free slopes and steps, rays through vertices and along cell
// edges, grazing rays, rays off the field, the output slots, the query counter and casts from
// several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "tools/terrain/terrain_world.h"

namespace {

using terrain::Hit;
using terrain::Point;
using terrain::TerrainWorld;
using terrain::Triangle;

// Independent of the stand-in's test: the plane hit, then the point inside by the signs of the
// three edge cross products along the normal.
bool bruteHit(const Triangle& tri, const Point& s, const Point& d, double& t, double& edgeMargin) {
  auto sub = [](Point a, Point b) { return Point{a.x - b.x, a.y - b.y, a.z - b.z}; };
  auto cross = [](Point a, Point b) { return Point{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  auto dot = [](Point a, Point b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const Point n = cross(sub(tri.b, tri.a), sub(tri.c, tri.a));
  const double denom = dot(n, d);
  if (denom == 0.0 || dot(n, n) == 0.0) return false;
  t = dot(n, sub(tri.a, s)) / denom;
  if (t < 0.0 || t > 1.0) return false;
  const Point p{s.x + d.x * t, s.y + d.y * t, s.z + d.z * t};
  const double len = std::sqrt(dot(n, n));
  const Point corners[3] = {tri.a, tri.b, tri.c};
  edgeMargin = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const Point e = sub(corners[(i + 1) % 3], corners[i]);
    const double side = dot(cross(e, sub(p, corners[i])), n) / (len * std::sqrt(dot(e, e)));
    edgeMargin = std::min(edgeMargin, side);
  }
  return edgeMargin >= -1e-9;
}

struct Reference {
  bool hit = false;
  double t = INFINITY;
  double margin = INFINITY;  // distance of the nearest hit from its triangle's edges
};
Reference brute(const TerrainWorld& w, const Point& s, const Point& d) {
  Reference r;
  auto consider = [&](const Triangle& tri) {
    double t, m;
    if (bruteHit(tri, s, d, t, m) && t < r.t) r = {true, t, m};
  };
  const terrain::HeightField& f = w.field();
  for (u32 iz = 0; iz < f.cellsZ; ++iz)
    for (u32 ix = 0; ix < f.cellsX; ++ix) {
      Triangle tris[2];
      w.cellTriangles(ix, iz, tris);
      consider(tris[0]);
      consider(tris[1]);
    }
  for (const Triangle& tri : w.triangles()) consider(tri);
  return r;
}

TerrainWorld bumpyWorld() {
  terrain::HeightField f = terrain::makeField(-4.0, -3.0, 0.5, 16, 12, [](double x, double z) {
    return 0.3 * std::sin(1.3 * x) * std::cos(0.7 * z) + 0.05 * x;
  });
  // A 12-degree slope and a 0.15 m step beside the field.
  const double t12 = std::tan(12.0 * M_PI / 180.0);
  std::vector<Triangle> tris = {
      {{5, 0, -1}, {9, 4 * t12, -1}, {9, 4 * t12, 1}}, {{5, 0, -1}, {9, 4 * t12, 1}, {5, 0, 1}},
      {{10, 0.15, -1}, {12, 0.15, -1}, {12, 0.15, 1}}, {{10, 0.15, -1}, {12, 0.15, 1}, {10, 0.15, 1}}};
  return TerrainWorld(std::move(f), std::move(tris));
}

// Returns whether the reference hit.
bool expectAgrees(const TerrainWorld& w, const Point& s, const Point& d, const char* what) {
  Hit h;
  const bool got = w.nearestHit(s, d, h);
  const Reference r = brute(w, s, d);
  // Hits within a hair of a triangle's edge may fall either way; everything else must agree.
  if (r.hit && r.margin < 1e-7) return true;
  EXPECT_EQ(got, r.hit) << what << " from (" << s.x << ", " << s.y << ", " << s.z << ") by (" << d.x << ", " << d.y
                        << ", " << d.z << ")";
  if (got && r.hit) {
    EXPECT_NEAR(h.t, r.t, 1e-9) << what;
    const double nl = std::sqrt(h.normal.x * h.normal.x + h.normal.y * h.normal.y + h.normal.z * h.normal.z);
    EXPECT_NEAR(nl, 1.0, 1e-12) << what;
    EXPECT_LE(h.normal.x * d.x + h.normal.y * d.y + h.normal.z * d.z, 0.0) << what;
  }
  return r.hit;
}

TEST(TerrainStandIn, RandomSegmentsMatchTheBruteForce) {
  const TerrainWorld w = bumpyWorld();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> x(-6, 13), z(-5, 5), y(-1, 2), dy(-3, 1), dxz(-4, 4);
  int hits = 0;
  for (int i = 0; i < 4000; ++i) {
    const Point s{x(rng), y(rng), z(rng)};
    const Point d{i % 3 == 0 ? 0.0 : dxz(rng), dy(rng), i % 5 == 0 ? 0.0 : dxz(rng)};
    hits += expectAgrees(w, s, d, "random");
  }
  // Both outcomes are well represented.
  EXPECT_GT(hits, 300);
  EXPECT_LT(hits, 3700);
}

TEST(TerrainStandIn, VerticesEdgesGrazingAndOffTheField) {
  const TerrainWorld w = bumpyWorld();
  const terrain::HeightField& f = w.field();
  // Straight down through vertices and the midpoints of cell edges and diagonals.
  for (u32 iz = 0; iz <= f.cellsZ; ++iz)
    for (u32 ix = 0; ix <= f.cellsX; ++ix) {
      const Point v = f.vertex(ix, iz);
      expectAgrees(w, {v.x, 3, v.z}, {0, -6, 0}, "vertex");
      expectAgrees(w, {v.x + 0.25, 3, v.z}, {0, -6, 0}, "edge");
      expectAgrees(w, {v.x + 0.25, 3, v.z + 0.25}, {0, -6, 0}, "diagonal");
    }
  // Along a row of cell edges, and along the field's diagonal through every corner.
  expectAgrees(w, {-4, 1, -2}, {8, -1.5, 0}, "along an edge");
  expectAgrees(w, {-4, 1, -3}, {6, -2, 6}, "through corners");
  // Grazing: nearly horizontal rays just above and below the surface.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-3.5, 3.5);
  for (int i = 0; i < 500; ++i) {
    const Point s{u(rng), 0.35, u(rng) * 0.8};
    expectAgrees(w, s, {4, -1e-3 * (i % 7), 1e-4 * (i % 3)}, "grazing");
  }
  // Off the field: beside it, above it going away, and pointing at it from outside.
  Hit h;
  EXPECT_FALSE(w.nearestHit({-10, 1, -10}, {0, -5, 0}, h));
  EXPECT_FALSE(w.nearestHit({0, 5, 0}, {0, 1, 0}, h));
  expectAgrees(w, {-10, 1, 0}, {12, -1.2, 0.5}, "from outside");
  // The segment ends above the ground: no hit.
  EXPECT_FALSE(w.nearestHit({0, 3, 0}, {0, -1, 0}, h));
  // Not finite: a miss.
  EXPECT_FALSE(w.nearestHit({NAN, 1, 0}, {0, -2, 0}, h));
  EXPECT_FALSE(w.nearestHit({0, 1, 0}, {0, -INFINITY, 0}, h));
}

TEST(TerrainStandIn, CastFillsTheFourSlotsAndCountsQueries) {
  TerrainWorld w = bumpyWorld();
  const f32 start[3] = {11, 1, 0}, delta[3] = {0, -2, 0};
  f32 out[4][4] = {};
  ASSERT_TRUE(w.castRay(start, delta, out, nullptr));
  EXPECT_NEAR(out[0][0], 0.85f, 1e-6f);  // 1 - 0.15 along a ray of length 2: distance 0.85
  EXPECT_EQ(out[0][1], 0.0f);
  EXPECT_NEAR(out[1][1], 0.15f, 1e-6f);
  EXPECT_NEAR(out[2][1], 1.0f, 1e-6f);
  EXPECT_EQ(out[3][0], 0.0f);
  const f32 miss[3] = {20, 1, 0};
  EXPECT_FALSE(w.castRay(miss, delta, out, nullptr));
  EXPECT_EQ(w.queryCount(), 2u);
  // On the 12-degree slope the normal leans back by 12 degrees.
  const f32 onSlope[3] = {7, 2, 0};
  ASSERT_TRUE(w.castRay(onSlope, delta, out, nullptr));
  EXPECT_NEAR(out[2][1], std::cos(12.0 * M_PI / 180.0), 1e-6);
}

TEST(TerrainStandIn, CastsFromSeveralThreadsShareOneWorld) {
  TerrainWorld w = bumpyWorld();
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const f32 s[3] = {f32(-3.5 + 0.003 * i), 2, f32(-2 + t)}, d[3] = {0, -5, 0};
        f32 out[4][4];
        hits[t] += w.castRay(s, d, out, nullptr) ? 1 : 0;
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(w.queryCount(), 8000u);
  for (int h : hits) EXPECT_EQ(h, 2000);
}

}  // namespace
