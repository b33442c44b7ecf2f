// The shared iteration state and collision of the cloth kit and the dynamic bones.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/pbd/batches.h"
#include "common/pbd/collision.h"
#include "common/pbd/iteration.h"

namespace {

TEST(PbdIteration, CountTimesAverageAndDamping) {
  // The count is step times rate: 1/30 * 60 = 2. A tiny step (0.006) is lifted to 1, and 0.5 * 300
  // = 150 is cut to the cap of 13. A cap of 0 does not limit.
  EXPECT_EQ(pbd::IterationCount(1.0f / 30, 60, 0), 2u);
  EXPECT_EQ(pbd::IterationCount(0.0001f, 60, 0), 1u);
  EXPECT_EQ(pbd::IterationCount(0.5f, 300, 13), 13u);
  EXPECT_TRUE(pbd::StepIterates(1.0f));
  // A step of exactly one second still iterates. Anything longer, next to nothing or NaN does not.
  EXPECT_FALSE(pbd::StepIterates(1.0001f));
  EXPECT_FALSE(pbd::StepIterates(1e-8f));
  EXPECT_FALSE(pbd::StepIterates(std::nanf("")));
  EXPECT_TRUE(pbd::StepOutOfBounds(-1.5f));
  EXPECT_FALSE(pbd::StepOutOfBounds(0.0f));
  // The result is the base-2 logarithm of 1 - x, so 0.5 gives -1. At 1 the logarithm would be
  // minus infinity, and a finite constant stands in for it.
  EXPECT_EQ(pbd::LogOneMinus(1.0f), pbd::kLogZero);
  EXPECT_FLOAT_EQ(pbd::LogOneMinus(0.5f), -1.0f);

  f32 ring[8];
  pbd::IterationAverage average(ring, 8);
  average.SetSize(4);
  const f32 g[3] = {0, 0, -10};
  pbd::IterationState s = pbd::BeginIterations(1.0f / 30, 60, 0, 10, pbd::LogOneMinus(1.0f), g, average);
  EXPECT_EQ(s.count, 2u);
  EXPECT_FLOAT_EQ(s.iterationTime, 1.0f / 60);
  EXPECT_FLOAT_EQ(s.averagedTime, 1.0f / 60) << "an empty ring averages to h";
  // The bias is gravity times the squared iteration time: -10 * (1/60)^2.
  EXPECT_FLOAT_EQ(s.currentBias[2], -10.0f / 3600);
  // The exponent is about -21.3, which leaves a factor near 4e-7 and not an exact zero.
  EXPECT_EQ(s.dampScale, std::exp2(-128.0f * 10 / 60)) << "damping 1 removes the velocity";
  // BeginIterations has pushed its own step once per iteration, which is why the ring already
  // holds two values.
  EXPECT_EQ(average.count(), 2u);
  // Six more values of another length: the newest four stay; weights 1,1,1,1 (count / 8 < 1).
  average.Push(0.5f, 3);
  // Eight values have now gone into a ring of four: two of 1/60, three of 0.5 and three of 0.25.
  // One 0.5 and the three 0.25 remain, with a mean of 0.3125.
  average.Push(0.25f, 3);
  EXPECT_EQ(average.count(), 4u);
  EXPECT_FLOAT_EQ(average.Weighted(0), (0.5f + 3 * 0.25f) / 4);
}

struct Sphere {
  f32 x, y, z, r;
};

// Builds x, y, z, w with w = 1, then fills up to a multiple of four particles. The filler has NaN
// positions and w = 0, so a result that depends on it would show. Three particles get one filler,
// two get two.
std::vector<f32> Particles(std::initializer_list<std::initializer_list<f32>> xyz) {
  std::vector<f32> out;
  for (auto p : xyz) out.insert(out.end(), {p.begin()[0], p.begin()[1], p.begin()[2], 1.0f});
  while (out.size() % 16) out.insert(out.end(), {NAN, NAN, NAN, 0.0f});
  return out;
}

TEST(PbdIteration, AverageOfSteadyFramesIsTheirStepAndAChangeIsWeighedIn) {
  f32 ring[120];
  pbd::IterationAverage average(ring, 120);
  average.SetSize(120);
  const f32 h = 1.0f / 60.0f / 2.0f;
  // 200 values go into 120 places, so the ring has wrapped before the first check. The argument of
  // Weighted is the value for an empty ring and must not show up here.
  for (int frame = 0; frame < 100; ++frame) average.Push(h, 2);
  EXPECT_EQ(average.Weighted(0.5f), h);
  // One frame of a longer step: the mean moves towards it, weighed by the ring's weights.
  average.Push(2.0f * h, 2);
  const f32 mixed = average.Weighted(0.5f);
  EXPECT_GT(mixed, h);
  // With equal weights the mean would be (118 * h + 2 * 2h) / 120, about 1.017 h. The bound leaves
  // room for uneven weights.
  EXPECT_LT(mixed, 1.1f * h);
  // The ring wraps while it holds both values; once the steady step has filled it again, the
  // mean is that step once more.
  for (int frame = 0; frame < 59; ++frame) average.Push(h, 2);
  // The 118 steady values just pushed and the two long ones fill all 120 places, so the long ones
  // are still there as the oldest. The next push of two overwrites exactly those.
  EXPECT_GT(average.Weighted(0.5f), h);
  average.Push(h, 2);
  EXPECT_EQ(average.Weighted(0.5f), h);
  average.Clear();
  EXPECT_EQ(average.Weighted(0.5f), 0.5f);
}

TEST(PbdCollision, EqualRadiiCapsulePushesASideContactRadiallyToItsSurface) {
  const f32 spheres[8] = {0, -5, 0, 2, 0, 5, 0, 2};
  const u32 pairs[2] = {0, 1};
  pbd::CollisionShapes shapes;
  pbd::BuildShapes(spheres, 2, pairs, 1, shapes);
  ASSERT_EQ(shapes.capsuleCount, 1u);
  // Equal radii make the capsule a plain cylinder between its ends, with no slope along the axis.
  EXPECT_EQ(shapes.capsules[0].slope, 0.0f);
  EXPECT_EQ(shapes.capsules[0].sqrCosine, 1.0f);
  EXPECT_FLOAT_EQ(shapes.capsules[0].radius, 2.0f);
  // Bits 0 and 1 stand for the two end spheres, so 3 names both.
  EXPECT_EQ(shapes.capsules[0].bothMask, 3u);
  // Inside the segment at r / 2 from the axis, plus a particle far outside everything; all
  // of them in the plane z = 0, which still collides.
  std::vector<f32> p = Particles({{1.0f, 1.0f, 0.0f}, {1.0f, 2.0f, 0.0f}, {50.0f, 0.0f, 0.0f}});
  // This overwrites the filler that Particles added, so all four places hold real particles.
  p[3 * 4 + 0] = 0.5f;  // a fourth particle exactly inside, away from the first
  p[3 * 4 + 1] = -2.0f, p[3 * 4 + 2] = 0.0f, p[3 * 4 + 3] = 1.0f;
  // The third argument is the count with filler, the fourth the count without. The result of 3 is
  // the number of particles that touched a shape; the one at x = 50 is not among them.
  EXPECT_EQ(pbd::Collide(shapes, p.data(), static_cast<u32>(p.size() / 4), 4, {}), 3u);
  // The axis runs along y, so only x changes: a distance of 1 from the axis becomes the radius 2,
  // and y stays at 1.
  EXPECT_NEAR(p[0], 2.0f, 1e-5f);
  EXPECT_NEAR(p[1], 1.0f, 1e-5f);
  EXPECT_NEAR(p[4], 2.0f, 1e-5f);
  EXPECT_EQ(p[8], 50.0f) << "outside every cell: untouched";
  EXPECT_NEAR(p[12], 2.0f, 1e-5f);
  EXPECT_NEAR(p[13], -2.0f, 1e-5f);
}

TEST(PbdCollision, SpheresPushOutEndsStayWithTheirSphereAndFixedParticlesStay) {
  const f32 spheres[8] = {0, 0, 0, 4, 0, 10, 0, 1};
  const u32 pairs[2] = {0, 1};
  pbd::CollisionShapes shapes;
  pbd::BuildShapes(spheres, 2, pairs, 1, shapes);
  // Below the large end sphere: the contact belongs to sphere 0.
  std::vector<f32> p = Particles({{0.0f, -3.0f, 0.0f}, {0.0f, -2.0f, 0.5f}});
  // Index 7 is the w of particle 1, and w = 0 marks it as fixed. It lies inside the sphere of
  // radius 4, so without skipFixed it could be pushed out and the last check would lose its
  // meaning.
  p[7] = 0.0f;  // particle 1 fixed
  pbd::CollisionOptions o;
  o.skipFixed = true;
  pbd::Collide(shapes, p.data(), 4, 2, o);
  EXPECT_NEAR(p[1], -4.0f, 1e-4f);
  EXPECT_EQ(p[5], -2.0f);
}

TEST(PbdCollision, ParticlesThatAreNotFiniteTakeNoPartAndAreNotMoved) {
  const f32 spheres[4] = {0, 0, 0, 2};
  pbd::CollisionShapes shapes;
  pbd::BuildShapes(spheres, 1, nullptr, 0, shapes);
  std::vector<f32> p = Particles({{1.0f, 0.0f, 0.0f}, {INFINITY, 0.0f, 0.0f}, {0.0f, NAN, 0.0f}});
  // The infinite and the NaN particle share a group of four with the finite one, which must still
  // be counted and pushed from 1 to 2.
  EXPECT_EQ(pbd::Collide(shapes, p.data(), 4, 3, {}), 1u);
  EXPECT_NEAR(p[0], 2.0f, 1e-5f);
  EXPECT_EQ(p[4], INFINITY);
  EXPECT_TRUE(std::isnan(p[9]));
}

TEST(PbdCollision, BoxesThatDoNotOverlapDoNoWork) {
  const f32 spheres[4] = {100, 100, 100, 1};
  pbd::CollisionShapes shapes;
  pbd::BuildShapes(spheres, 1, nullptr, 0, shapes);
  std::vector<f32> p = Particles({{0, 0, 0}, {1, 1, 1}});
  const std::vector<f32> before = p;
  EXPECT_EQ(pbd::Collide(shapes, p.data(), 4, 2, {}), 0u);
  // The filler holds NaN, which is unequal to itself, so comparing floats would fail even on
  // untouched data. The bytes are compared instead.
  EXPECT_EQ(std::memcmp(p.data(), before.data(), p.size() * 4), 0);
}

TEST(PbdCollision, AtMostThirtyTwoSpheresAndPairsNamingNoSphereAreSkipped) {
  std::vector<f32> spheres;
  for (int k = 0; k < 40; ++k) spheres.insert(spheres.end(), {k * 10.0f, 0, 0, 1});
  const u32 pairs[4] = {0, 1, 30, 35};
  // The first pair names spheres 0 and 1 and stays. The second names sphere 35, which is beyond
  // the 32 that are kept, so one capsule is left.
  pbd::CollisionShapes shapes;
  pbd::BuildShapes(spheres.data(), 40, pairs, 2, shapes);
  EXPECT_EQ(shapes.sphereCount, 32u);
  EXPECT_EQ(shapes.capsuleCount, 1u);
  // Sphere 31's bit is the top bit of the masks.
  std::vector<f32> p = Particles({{310.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}});
  pbd::Collide(shapes, p.data(), 4, 2, {});
  // Sphere 31 sits at x = 310 with radius 1. The particle starts 0.5 from its centre and must end
  // on its surface.
  EXPECT_NEAR(std::hypot(p[0] - 310.0f, p[1]), 1.0f, 1e-4f);
}

TEST(PbdBatches, GroupsOfSixteenEightAndFourShareNoParticleTheRestKeepsItsOrderAndEveryConstraintIsSolvedOnce) {
  struct Case {
    const char* name;
    u32 perConstraint, particles;
    std::vector<u32> ends;
    // These are positions in the order, not numbers of groups. Sixteens fill [0, sixteens), eights
    // [sixteens, eights) and fours [eights, batched). For 57 links that is 0 to 32, 32 to 48 and
    // 48 to 56.
    u32 batched, sixteens, eights;
  };
  std::vector<Case> cases = {
      {"empty", 2, 4, {}, 0, 0, 0},
      {"chain of 9 links", 2, 10, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9}, 8, 0, 0},
      {"star: every link on particle 0", 2, 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5}, 0, 0, 0},
      {"a link naming one particle twice", 2, 9, {0, 1, 2, 3, 4, 4, 5, 6, 7, 8}, 4, 0, 0},
      {"bend triples of a chain", 3, 14, {}, 12, 0, 0},
      {"chain of 29 links: an eight of each colour, then a four of each", 2, 30, {}, 24, 0, 16},
      {"chain of 57 links: a sixteen, an eight and a four of each colour", 2, 58, {}, 56, 32, 48},
  };
  // Triples (i, i + 1, i + 2) along 14 particles: three colours of four.
  for (u32 i = 0; i + 2 < 14; ++i) cases[4].ends.insert(cases[4].ends.end(), {i, i + 1, i + 2});
  for (u32 i = 0; i < 29; ++i) cases[5].ends.insert(cases[5].ends.end(), {i, i + 1});
  // Neighbouring links share a particle, so even and odd links take different colours: 29 and 28
  // of them. Each colour gives 16 + 8 + 4 = 28, and one link is left over.
  for (u32 i = 0; i < 57; ++i) cases[6].ends.insert(cases[6].ends.end(), {i, i + 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u32 count = static_cast<u32>(c.ends.size() / c.perConstraint);
    std::vector<u64> used(c.particles);
    std::vector<u8> colours(count);
    std::vector<u32> order(count);
    // Starting from a value no case expects shows that the call writes both entries, even for an
    // empty list.
    u32 widths[2] = {~0u, ~0u};
    const u32 batched = pbd::ColourBatches(c.ends.data(), c.perConstraint, count, c.particles, used.data(),
                                           colours.data(), order.data(), widths);
    EXPECT_EQ(batched, c.batched);
    EXPECT_EQ(widths[0], c.sixteens);
    EXPECT_EQ(widths[1], c.eights);
    const u32 eights = widths[1];
    auto width = [&](u32 g) -> u32 { return g < widths[0] ? 16 : g < eights ? 8 : 4; };
    std::vector<u32> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    // Sorted, the order must read 0, 1, 2 and so on, which proves that no constraint is lost or
    // doubled.
    for (u32 k = 0; k < count; ++k) EXPECT_EQ(sorted[k], k);
    for (u32 g = 0; g < batched; g += width(g)) {
      std::vector<u32> touched;
      for (u32 k = g; k < g + width(g); ++k)
        for (u32 e = 0; e < c.perConstraint; ++e) touched.push_back(c.ends[order[k] * c.perConstraint + e]);
      std::sort(touched.begin(), touched.end());
      // Sorting puts equal particle numbers side by side, so one adjacent pair means that two ends
      // in the group name the same particle.
      EXPECT_EQ(std::adjacent_find(touched.begin(), touched.end()), touched.end()) << "group at " << g;
    }
    // What forms no group keeps its stored order.
    for (u32 k = batched + 1; k < count; ++k) EXPECT_LT(order[k - 1], order[k]) << "position " << k;
    // The same list gives the same order.
    std::vector<u32> again(count);
    // The scratch arrays still hold the values of the first call, so this also shows that the
    // result does not depend on what they contain. The widths are left out here.
    pbd::ColourBatches(c.ends.data(), c.perConstraint, count, c.particles, used.data(), colours.data(), again.data());
    EXPECT_EQ(again, order);
  }
}

}  // namespace
