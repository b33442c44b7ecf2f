// The cloth kit's solver: a pinned sheet, fixed particles, tethers, motion constraints,
// colliders, the substep rule and cap, refused steps, the moving frame, wind, determinism,
// no allocation per step, and the fabric's creation checks.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/cloth/wide_solve.h"
#include "tests/platform/cloth/kit_fixture.h"

namespace kittest {
namespace {

using assetkit::cloth::Garment;
using assetkit::cloth::GarmentDesc;
using clothkit::Cloth;
using clothkit::Vec3;
using clothkit::Vec4;

constexpr f32 kGravity = -980.0f;  // cm/s^2
constexpr f32 kDt = 1.0f / 60.0f;

// At 240 Hz a frame of 1/60 s takes four iterations. A damping of 0.1 at stiffness frequency 10
// then keeps 0.9^(10 / 240), about 0.9956, of the velocity in one iteration. Tests that need other
// values override them after this call.
void Configure(Cloth& c) {
  c.setGravity({0.0f, kGravity, 0.0f});
  c.setSolverFrequency(240.0f);
  c.setStiffnessFrequency(10.0f);
  c.setDamping({0.1f, 0.1f, 0.1f});
}

// Runs the chunks in order on the calling thread, between beginSimulation and endSimulation. The
// result of beginSimulation is dropped, so a test about refused steps has to call the solver
// itself.
void Step(clothkit::Solver& s, f32 dt, int frames) {
  for (int f = 0; f < frames; ++f) {
    s.beginSimulation(dt);
    for (int i = 0; i < s.getSimulationChunkCount(); ++i) s.simulateChunk(i);
    s.endSimulation();
  }
}

// Leaves w out, since it is no coordinate: it holds a radius in spheres and motion constraints,
// and 0 in a particle that is fixed.
f32 Length(const Vec4& a, const Vec4& b) {
  const f32 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

// Largest relative deviation of a constraint from its rest length.
f32 WorstStretch(const Cloth& c, const Garment& g, u32 firstConstraint, u32 endConstraint) {
  auto p = c.getCurrentParticles();
  f32 worst = 0.0f;
  for (u32 k = firstConstraint; k < endConstraint; ++k) {
    // Constraint k joins the particles at entries 2k and 2k + 1 of the index list. A rest length
    // of 10 measured as 10.5 gives 0.05, and one measured as 9.5 gives the same. The rest value is
    // a divisor, so it must not be 0.
    const f32 len = Length(p[g.fabric.constraintIndices[2 * k]], p[g.fabric.constraintIndices[2 * k + 1]]);
    worst = std::max(worst, std::fabs(len / g.fabric.restValues[k] - 1.0f));
  }
  return worst;
}

// Sums squared displacements over the last iteration, without mass or time. The result is only a
// relative measure, meaningful between steps that use the same iteration length. The sum is kept
// in f64 so that small terms are not lost beside large ones.
f32 KineticEnergy(Cloth& c) {
  auto p = c.getCurrentParticles();
  auto q = c.getPreviousParticles();
  f64 e = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const f64 x = p[i].x - q[i].x, y = p[i].y - q[i].y, z = p[i].z - q[i].z;
    e += x * x + y * y + z * z;
  }
  return static_cast<f32>(e);
}

// What a test needs to step one garment and check it against the lists it was built from. The two
// pointers own nothing; the fixture deletes the solver.
struct Scene {
  Garment garment;
  Cloth* cloth = nullptr;
  clothkit::Solver* solver = nullptr;
};

class ClothKit : public KitTest {
 protected:
  // Builds garment, cloth and solver, applies the common settings and adds the cloth to the
  // solver, so the result is ready to step. The solver is recorded for TearDown at once, before
  // anything else can end the test.
  Scene Make(const GarmentDesc& d) {
    Scene s;
    s.garment = assetkit::cloth::MakeGarment(d);
    s.cloth = MakeCloth(s.garment);
    EXPECT_NE(s.cloth, nullptr);
    s.solver = factory->createSolver();
    solvers.push_back(s.solver);
    Configure(*s.cloth);
    s.solver->addCloth(s.cloth);
    return s;
  }
  // Solvers are deleted before the base fixture does its own cleanup.
  void TearDown() override {
    for (clothkit::Solver* s : solvers) delete s;
    KitTest::TearDown();
  }
  // The solvers that TearDown deletes. A test that creates one directly either pushes it here or
  // deletes it itself, never both, or it would be deleted twice.
  std::vector<clothkit::Solver*> solvers;
};

TEST_F(ClothKit, PinnedSheetSwingsDownAndSettlesWithBoundedStretchAndEnergy) {
  // The sheet hangs in the x-z plane; gravity along -y swings it into the x-y plane.
  Scene s = Make(GarmentDesc{});
  // Set ends are cumulative, so the end of the second set bounds the constraints of the first two
  // sets together, counted from 0.
  const u32 stretchEnd = s.garment.fabric.sets[1].constraintEnd;
  f32 firstEnergy = 0.0f, worst = 0.0f;
  for (int frame = 0; frame < 600; ++frame) {
    Step(*s.solver, kDt, 1);
    // Measured after each of the 600 frames, because the largest stretch comes during the swing
    // and would be gone from the settled sheet.
    worst = std::max(worst, WorstStretch(*s.cloth, s.garment, 0, stretchEnd));
    // Half a second in, the sheet is in full swing. The energy at that moment is the yardstick for
    // the end of the run, ten simulated seconds after the start.
    if (frame == 30) firstEnergy = KineticEnergy(*s.cloth);
  }
  EXPECT_LT(worst, 0.1f) << "stretch constraints keep their rest lengths within 10%";
  EXPECT_LT(KineticEnergy(*s.cloth), firstEnergy * 1e-3f) << "the swing dies down";
  // Settled: the bottom row hangs below the pinned row, the whole sheet near the x-y plane.
  auto p = s.cloth->getCurrentParticles();
  const u32 bottom = (s.garment.particleCount() - 1);
  EXPECT_LT(p[bottom].y, -50.0f);
  for (const Vec4& v : p) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

TEST_F(ClothKit, FixedParticlesKeepTheirBitsAndTethersHold) {
  GarmentDesc d;
  d.columns = 6, d.rows = 10;
  Scene s = Make(d);
  // Soft phases: only the tethers keep the particles from sagging far.
  std::vector<clothkit::PhaseConfig> soft(4);
  // The first field is the stiffness, here 0.05, and the fifth names the phase the record applies
  // to, so all four phases turn soft.
  for (u16 k = 0; k < 4; ++k) soft[k] = {0.05f, 1.0f, 1.0f, 1.0f, k, 0xFFFF};
  s.cloth->setPhaseConfig(R(soft));
  s.cloth->setTetherConstraintStiffness(1.0f);
  // Replaces the downward gravity with ten times as much along -z, in the plane of the sheet, to
  // load the tethers hard.
  s.cloth->setGravity({0.0f, 0.0f, 10.0f * kGravity});
  // The pinned row comes first in the particle list, so the first d.columns entries are the fixed
  // particles. They are compared bit for bit after the run, which allows not even a rounding
  // change.
  std::vector<Vec4> pinned(s.cloth->getCurrentParticles().begin(), s.cloth->getCurrentParticles().begin() + d.columns);
  Step(*s.solver, kDt, 120);
  auto p = s.cloth->getCurrentParticles();
  EXPECT_EQ(std::memcmp(pinned.data(), p.begin(), sizeof(Vec4) * d.columns), 0);
  for (u32 i = 0; i < s.garment.particleCount(); ++i) {
    const f32 len = Length(p[i], p[s.garment.fabric.tetherAnchors[i]]);
    // The absolute 1e-3 is needed beside the relative 0.1%: where a tether length is 0, the
    // relative part allows nothing.
    EXPECT_LE(len, s.garment.fabric.tetherLengths[i] * 1.001f + 1e-3f) << "particle " << i;
  }
  // Tether scale 0.5 halves the reach.
  s.cloth->setTetherConstraintScale(0.5f);
  Step(*s.solver, kDt, 120);
  const u32 last = s.garment.particleCount() - 1;
  EXPECT_LE(Length(p[last], p[s.garment.fabric.tetherAnchors[last]]), 0.5f * s.garment.fabric.tetherLengths[last] * 1.01f);
}

TEST_F(ClothKit, MotionConstraintsHoldTheirScaledRadii) {
  Scene s = Make(GarmentDesc{});
  auto motion = s.cloth->getMotionConstraints();
  ASSERT_EQ(motion.size(), s.garment.particleCount());
  // Only the radius is written and the centre stays as returned. With scale 0.5 and bias 1 the
  // radius in force is 4 * 0.5 + 1 = 3.
  for (Vec4& m : motion) m.w = 4.0f;
  s.cloth->setMotionConstraintScaleBias(0.5f, 1.0f);  // 3 cm
  // A copy, because the centres are needed again after clearMotionConstraints has dropped the
  // constraints themselves.
  const std::vector<Vec4> centres(motion.begin(), motion.end());
  Step(*s.solver, kDt, 60);
  auto p = s.cloth->getCurrentParticles();
  for (size_t i = 0; i < p.size(); ++i) EXPECT_LE(Length(p[i], centres[i]), 3.0f + 1e-3f) << i;
  s.cloth->clearMotionConstraints();
  Step(*s.solver, kDt, 60);
  // The same centres are measured again without constraints. Without this second half, a sheet
  // that never moved would pass the first check too.
  f32 farthest = 0.0f;
  for (size_t i = 0; i < p.size(); ++i) farthest = std::max(farthest, Length(p[i], centres[i]));
  EXPECT_GT(farthest, 10.0f) << "cleared constraints let the sheet swing";
}

// One collider layout. A sphere is its centre in xyz and its radius in w; capsules is a flat list
// of index pairs into spheres, so {0, 1} is a single capsule between spheres 0 and 1.
struct ColliderCase {
  const char* name;
  std::vector<Vec4> spheres;
  std::vector<u32> capsules;
};

TEST_F(ClothKit, FallingSheetPenetratesNoSphereOrTaperedCapsule) {
  const std::vector<ColliderCase> cases = {
      {"sphere", {{35.0f, -60.0f, -35.0f, 25.0f}}, {}},
      {"capsule", {{0.0f, -60.0f, -35.0f, 10.0f}, {70.0f, -60.0f, -35.0f, 20.0f}}, {0, 1}},
      {"thirty-two spheres",
       [] {
         std::vector<Vec4> v;
         // The spheres stand 2.5 apart with radius 6, so neighbours overlap and form a bumpy bar
         // from x = 0 to 77.5. Thirty-two is also the largest number a cloth keeps.
         for (int k = 0; k < 32; ++k) v.push_back({k * 2.5f, -60.0f - (k % 3), -35.0f, 6.0f});
         return v;
       }(),
       {}},
  };
  for (const ColliderCase& c : cases) {
    SCOPED_TRACE(c.name);
    GarmentDesc d;
    // Without pins and tethers the whole sheet drops onto the colliders, with nothing to hold it
    // above them.
    d.pinTopRow = false;
    d.tethers = false;
    Scene s = Make(d);
    s.cloth->setFriction(0.3f);
    // The two numbers are the first and the end of the range being replaced. 0, 0 replaces
    // nothing, so on a new cloth the call simply inserts the list.
    s.cloth->setSpheres(R(c.spheres), 0, 0);
    s.cloth->setCapsules(R(c.capsules), 0, 0);
    ASSERT_EQ(s.cloth->getNumSpheres(), c.spheres.size());
    ASSERT_EQ(s.cloth->getNumCapsules(), c.capsules.size() / 2);
    f32 deepest = 0.0f;
    for (int frame = 0; frame < 90; ++frame) {
      Step(*s.solver, kDt, 1);
      for (const Vec4& p : s.cloth->getCurrentParticles()) {
        // Radius minus distance is positive inside a sphere. The spheres at the ends of a capsule
        // are checked here as well, at their full radius.
        for (const Vec4& sp : c.spheres) deepest = std::max(deepest, sp.w - Length(p, sp));
        for (size_t k = 0; k + 1 < c.capsules.size(); k += 2) {
          const Vec4& a = c.spheres[c.capsules[k]];
          const Vec4& b = c.spheres[c.capsules[k + 1]];
          // Distance to the segment against the radius interpolated along it (within 1 mm of
          // the tapered surface, which bends slightly away from the straight interpolation).
          const f32 ax = b.x - a.x, ay = b.y - a.y, az = b.z - a.z;
          // Projects the particle onto the axis from a to b and clamps to its ends. In the capsule
          // case a particle at x = 35 gets t = 0.5, so the radius it is measured against is 10 +
          // (20 - 10) * 0.5 = 15.
          const f32 t = std::clamp(((p.x - a.x) * ax + (p.y - a.y) * ay + (p.z - a.z) * az) / (ax * ax + ay * ay + az * az), 0.0f, 1.0f);
          const Vec4 q{a.x + ax * t, a.y + ay * t, a.z + az * t, 0};
          deepest = std::max(deepest, (a.w + (b.w - a.w) * t) - Length(p, q) - 0.5f);
        }
      }
    }
    EXPECT_LT(deepest, 0.5f) << "deepest penetration in cm";
    // The sheet reached the colliders at all.
    f32 lowest = 0.0f;
    // Without this check a sheet that missed the colliders, or never fell, would pass with no
    // penetration at all.
    for (const Vec4& p : s.cloth->getCurrentParticles()) lowest = std::min(lowest, p.y);
    EXPECT_LT(lowest, -30.0f);
  }
}

TEST_F(ClothKit, SphereAndCapsuleRangesReplaceInPlaceAndStopAtThirtyTwo) {
  Scene s = Make(GarmentDesc{});
  std::vector<Vec4> forty;
  for (int k = 0; k < 40; ++k) forty.push_back({k * 1.0f, 0, 0, 1});
  s.cloth->setSpheres(R(forty), 0, 0);
  // Forty are offered and the first limit met is the count: the surplus is dropped and the call
  // still takes effect.
  EXPECT_EQ(s.cloth->getNumSpheres(), 32u);
  std::vector<Vec4> one = {{0, 0, 0, 2}};
  s.cloth->setSpheres(R(one), 4, 10);  // spheres 4 to 9 become one
  // Six of the 32 spheres give way to one: 32 - 6 + 1 = 27.
  EXPECT_EQ(s.cloth->getNumSpheres(), 27u);
  // An end past the last sphere is cut to the count, so an empty list over 0 to 100 removes all
  // 27.
  s.cloth->setSpheres({}, 0, 100);
  EXPECT_EQ(s.cloth->getNumSpheres(), 0u);
  // Eighty indices make forty capsules, of which 32 are kept. They all name sphere 0, which no
  // longer exists after the line above.
  std::vector<u32> pairs(80, 0);
  s.cloth->setCapsules(R(pairs), 0, 0);
  EXPECT_EQ(s.cloth->getNumCapsules(), 32u);
  // Capsules naming spheres that do not exist collide nothing; the step stays finite.
  Step(*s.solver, kDt, 5);
  for (const Vec4& p : s.cloth->getCurrentParticles()) EXPECT_TRUE(std::isfinite(p.x));
  // teleport moves both poses of the frame: no inertia.
  s.cloth->setGravity({0, 0, 0});
  // Gravity is off, and these steps let the remaining motion die out, so that any shift seen after
  // the teleport comes from the teleport.
  Step(*s.solver, kDt, 200);
  const Vec4 settled = s.cloth->getCurrentParticles()[20];
  s.cloth->teleport({500.0f, 0, 0});
  Step(*s.solver, kDt, 1);
  // Particle positions are relative to the cloth's frame. The frame has moved by 500 while the
  // particle's x stays where it was; inertia would have shown up as a lag along -x.
  EXPECT_NEAR(s.cloth->getCurrentParticles()[20].x, settled.x, 1e-2f);
  EXPECT_EQ(s.cloth->getTranslation().x, 500.0f);
}

TEST_F(ClothKit, SubstepsFollowTheFrequencyAndTheCapInLimitMode) {
  struct Row {
    f32 dt, frequency;
    u32 mode, iterations;
  };
  // In mode 0 the count is dt times frequency, but at least 1: 0.1 * 300 = 30, while 0.001 * 60 =
  // 0.06 still takes one iteration. Mode 1 caps the count at 13, so it changes the rows with 30
  // and 1000 but not the one with 4.
  const Row rows[] = {{1.0f / 60, 240, 0, 4}, {1.0f / 60, 240, 1, 4}, {0.1f, 300, 0, 30}, {0.1f, 300, 1, 13},
                      {0.001f, 60, 0, 1},     {1.0f, 1000, 0, 1000}, {1.0f, 1000, 1, 13}};
  Scene s = Make(GarmentDesc{});
  for (const Row& r : rows) {
    s.cloth->setSolverFrequency(r.frequency);
    s.cloth->setIterationLimitMode(r.mode);
    Step(*s.solver, r.dt, 1);
    EXPECT_EQ(s.cloth->getLastIterationCount(), r.iterations) << r.dt << " s at " << r.frequency;
  }
}

TEST_F(ClothKit, StepsOutOfBoundsAreZeroStepsThatChangeNothing) {
  Scene s = Make(GarmentDesc{});
  // The sheet is left swinging, so a step that applied even the stored velocity would change the
  // particles.
  Step(*s.solver, kDt, 5);
  const std::vector<Vec4> before(s.cloth->getCurrentParticles().begin(), s.cloth->getCurrentParticles().end());
  for (f32 dt : {std::nanf(""), INFINITY, -INFINITY, 1.5f, -2.0f, 0.0f, 1e-8f}) {
    const bool taken = s.solver->beginSimulation(dt);
    // The bound of one second is inclusive and holds for both signs. 0 and 1e-8 are accepted as
    // steps, yet must leave the particles as they are, like the refused ones.
    EXPECT_EQ(taken, std::isfinite(dt) && std::fabs(dt) <= 1.0f) << dt;
    // The chunk and the end are called even after a refusal: callers may run the full sequence
    // without looking at what beginSimulation returned.
    s.solver->simulateChunk(0);
    s.solver->endSimulation();
    EXPECT_EQ(std::memcmp(before.data(), s.cloth->getCurrentParticles().begin(), before.size() * sizeof(Vec4)), 0) << dt;
  }
  // NaN, the two infinities, 1.5 and -2 are counted; the two tiny steps are not.
  EXPECT_EQ(s.cloth->getRefusedStepCount(), 5u);
}

TEST_F(ClothKit, DampingPerIterationFollowsTheStiffnessFrequency) {
  // One free particle, no gravity: each iteration keeps 2^(sf h log2(1 - d)) of the velocity.
  GarmentDesc d;
  d.columns = 2, d.rows = 2, d.pinTopRow = false, d.tethers = false;
  for (f32 sf : {10.0f, 20.0f}) {
    Scene s = Make(d);
    s.cloth->setGravity({0, 0, 0});
    s.cloth->setStiffnessFrequency(sf);
    s.cloth->setDamping({0.5f, 0.5f, 0.5f});
    // One iteration per step, since 60 Hz times 1/60 s is 1, so h is 1/60 and the damping is
    // applied exactly once.
    s.cloth->setSolverFrequency(60.0f);
    std::vector<clothkit::PhaseConfig> none;
    // An empty list leaves no phase to solve, so no constraint alters the velocity that is being
    // measured.
    s.cloth->setPhaseConfig(R(none));
    auto q = s.cloth->getPreviousParticles();
    // Moves the previous positions back instead of the current ones forward: the velocity is the
    // difference between the two, here 1 cm for all particles alike.
    for (Vec4& v : q) v.x -= 1.0f;  // 1 cm per iteration along +x
    Step(*s.solver, 1.0f / 60.0f, 1);
    auto p = s.cloth->getCurrentParticles();
    // log2(0.5) is -1, so frequency 10 keeps 2^(-1/6), about 0.891, and frequency 20 keeps
    // 2^(-1/3), about 0.794.
    const f32 expected = std::exp2(sf / 60.0f * std::log2(0.5f));
    EXPECT_NEAR(p[0].x - q[0].x, expected, 1e-5f) << sf;
  }
}

TEST_F(ClothKit, FrameMotionActsThroughInertiaAndTeleportCarriesNone) {
  GarmentDesc d;
  d.pinTopRow = true;
  // Moves the frame by 100 along x, as a motion or as a teleport, takes one step and returns how
  // far the last particle has shifted relative to the frame. Gravity is off, so the frame's motion
  // is the only cause.
  auto localOffset = [&](f32 inertia, bool teleport) {
    Scene s = Make(d);
    s.cloth->setGravity({0, 0, 0});
    s.cloth->setLinearInertia({inertia, inertia, inertia});
    const std::vector<Vec4> rest(s.cloth->getCurrentParticles().begin(), s.cloth->getCurrentParticles().end());
    if (teleport) s.cloth->teleportToLocation({100.0f, 0, 0}, {0, 0, 0, 1});
    else s.cloth->setTranslation({100.0f, 0, 0});
    Step(*s.solver, kDt, 1);
    const u32 last = s.garment.particleCount() - 1;
    return s.cloth->getCurrentParticles()[last].x - rest[last].x;
  };
  EXPECT_EQ(localOffset(0.0f, false), 0.0f) << "no inertia: the particles ride with the frame";
  EXPECT_LT(localOffset(1.0f, false), -1.0f) << "full inertia: the free particles lag behind";
  EXPECT_EQ(localOffset(1.0f, true), 0.0f) << "a teleport moves the frame without inertia";
  // clearInertia before the step has the same effect.
  Scene s = Make(d);
  s.cloth->setGravity({0, 0, 0});
  const f32 x0 = s.cloth->getCurrentParticles()[10].x;
  s.cloth->setTranslation({100.0f, 0, 0});
  // Must come after setTranslation and before the step: it drops the motion that call has just
  // built up, and the particle's x then stays bit for bit the same.
  s.cloth->clearInertia();
  Step(*s.solver, kDt, 1);
  EXPECT_EQ(s.cloth->getCurrentParticles()[10].x, x0);
}

TEST_F(ClothKit, WindPushesTheSheetDownstream) {
  Scene s = Make(GarmentDesc{});
  s.cloth->setGravity({0, 0, 0});
  // The wind blows along +y, square to the sheet, which starts in the x-z plane. With gravity off,
  // a rise of the free corner can come only from drag and lift.
  s.cloth->setWindVelocity({0.0f, 500.0f, 0.0f});
  s.cloth->setDragCoefficient(0.5f);
  s.cloth->setLiftCoefficient(0.6f);
  s.cloth->setFluidDensity(1e-3f);
  Step(*s.solver, kDt, 30);
  const u32 last = s.garment.particleCount() - 1;
  EXPECT_GT(s.cloth->getCurrentParticles()[last].y, 1.0f);
}

TEST_F(ClothKit, IdenticalInputsGiveIdenticalBitsWhateverThreadRunsEachChunk) {
  GarmentDesc d;
  d.islands = 3;
  // Runs three cloths in one solver for 60 frames, on one thread or with a thread per chunk, and
  // returns the final particles. The solver is deleted inside, so it is not put on the fixture's
  // list.
  auto run = [&](bool threads) {
    const Garment g = assetkit::cloth::MakeGarment(d);
    clothkit::Solver* solver = factory->createSolver();
    std::vector<Cloth*> pieces;
    for (int k = 0; k < 3; ++k) {
      Cloth* c = MakeCloth(g);
      Configure(*c);
      std::vector<Vec4> spheres = {{30.0f, -40.0f, -30.0f, 15.0f}};
      c->setSpheres(R(spheres), 0, 0);
      c->setFriction(0.2f);
      solver->addCloth(c);
      pieces.push_back(c);
    }
    for (int frame = 0; frame < 60; ++frame) {
      // Only the first cloth's frame moves, so the cloths do different work and a mix-up between
      // chunks would change the result.
      pieces[0]->setTranslation({frame * 1.0f, 0, 0});
      solver->beginSimulation(kDt);
      if (threads) {
        std::vector<std::thread> workers;
        // The threads start from the last chunk to the first, to favour an order unlike that of
        // the serial run. The index is captured by value, since the loop changes it while threads
        // run.
        for (int i = solver->getSimulationChunkCount() - 1; i >= 0; --i) workers.emplace_back([=] { solver->simulateChunk(i); });
        // All chunks must be finished before endSimulation, so the threads are joined here, within
        // the frame.
        for (std::thread& t : workers) t.join();
      } else {
        for (int i = 0; i < solver->getSimulationChunkCount(); ++i) solver->simulateChunk(i);
      }
      solver->endSimulation();
    }
    std::vector<Vec4> out;
    for (Cloth* c : pieces) out.insert(out.end(), c->getCurrentParticles().begin(), c->getCurrentParticles().end());
    delete solver;
    return out;
  };
  // The second serial run tells a result that differs from run to run apart from one that depends
  // on threads.
  const std::vector<Vec4> a = run(false), b = run(true), c = run(false);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec4)), 0);
  EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(Vec4)), 0);
}

TEST_F(ClothKit, FourLaneGroupsGiveTheBitsOfTheOneByOneOrder) {
  // A chain of 9 particles: two groups of four independent constraints in one set, against the
  // same eight constraints as eight one-constraint sets solved one by one.
  const std::vector<u32> pairs = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<f32> rest(8, 0.5f);
  std::vector<Vec4> particles;
  // The particles stand at least 1 apart with rest lengths of 0.5, so all constraints have work to
  // do. The first has w = 0 and stays fixed.
  for (int i = 0; i < 9; ++i) particles.push_back({i * 1.0f, 0.1f * (i % 3), 0.0f, i == 0 ? 0.0f : 1.0f});
  auto run = [&](bool grouped) {
    const std::vector<u32> phases = grouped ? std::vector<u32>{0} : std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7};
    // Set ends are cumulative: {8} is one set of eight constraints, {1, 2, ... 8} is eight sets of
    // one. The eight phases name these sets in order, so both forms walk the same pairs.
    const std::vector<u32> sets = grouped ? std::vector<u32>{8} : std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8};
    clothkit::Fabric* f = factory->createFabric(9, R(phases), {}, R(sets), {}, R(rest), {}, R(pairs), {}, {}, {}, 0);
    EXPECT_NE(f, nullptr);
    fabrics.push_back(f);
    Cloth* c = factory->createCloth({particles.data(), particles.data() + 9}, *f);
    cloths.push_back(c);
    Configure(*c);
    std::vector<clothkit::PhaseConfig> configs;
    // One record per phase with the same values, so the two forms differ only in grouping.
    for (u16 p = 0; p < phases.size(); ++p) configs.push_back({0.8f, 0.5f, 0.9f, 1.1f, p, 0xFFFF});
    c->setPhaseConfig(R(configs));
    clothkit::Solver* s = factory->createSolver();
    solvers.push_back(s);
    s->addCloth(c);
    Step(*s, kDt, 20);
    return std::vector<Vec4>(c->getCurrentParticles().begin(), c->getCurrentParticles().end());
  };
  const std::vector<Vec4> grouped = run(true), single = run(false);
  EXPECT_EQ(std::memcmp(grouped.data(), single.data(), grouped.size() * sizeof(Vec4)), 0);
}

// The eight-lane solve (where the processor has it) against the four-lane one: a garment
// with fixed rows, tethers, stretch-only extra passes, wind and colliders, and a chain whose
// tethers anchor particles to moving particles four places before them, so that an eight of
// tethers reads what its first four moved.
TEST_F(ClothKit, EightLaneSolveGivesTheFourLaneBits) {
  if (!clothkit::SetWideSolve(true)) GTEST_SKIP() << "no AVX2 on this processor";
  GarmentDesc d;
  d.columns = 13;
  d.rows = 11;
  d.islands = 2;
  // Rest lengths that differ from constraint to constraint, so that each lane must read its own.
  Garment g = assetkit::cloth::MakeGarment(d);
  // Factors run from 0.97 to 1.03 in a cycle of seven, which does not line up with groups of four
  // or eight.
  for (size_t k = 0; k < g.fabric.restValues.size(); ++k) g.fabric.restValues[k] *= 0.97f + 0.01f * (k % 7);
  std::vector<u32> chain, anchors;
  std::vector<f32> chainRest, tetherLengths;
  std::vector<Vec4> chainParticles;
  for (u32 i = 0; i < 37; ++i) {
    chainParticles.push_back({i * 1.0f, 0.1f * (i % 3), 0.05f * (i % 5), i == 0 ? 0.0f : 1.0f});
    if (i) chain.insert(chain.end(), {i - 1, i}), chainRest.push_back(0.85f + 0.02f * (i % 5));
    // The first four particles are tethered to the fixed particle 0, the others to the one four
    // places before: particle 4 to 0, particle 5 to 1. Particles 4 to 7 thus move before 8 to 11
    // read them.
    anchors.push_back(i < 4 ? 0 : i - 4);
    // Anchors four places back start at least 4 apart, so a length of 3.6 makes these tethers pull
    // from the first step.
    tetherLengths.push_back(i < 4 ? 1.0f * i : 3.6f);
  }
  auto run = [&](bool wide) {
    // The switch is not tied to a cloth, so it is set before anything in this run is built or
    // stepped. A result other than the value asked for would mean comparing a mode with itself.
    EXPECT_EQ(clothkit::SetWideSolve(wide), wide);
    std::vector<Vec4> out;
    {
      Scene s;
      s.cloth = MakeCloth(g);
      EXPECT_NE(s.cloth, nullptr);
      if (!s.cloth) return out;
      Configure(*s.cloth);
      s.solver = factory->createSolver();
      solvers.push_back(s.solver);
      s.solver->addCloth(s.cloth);
      s.cloth->setSolverFrequency(300.0f);
      std::vector<Vec4> spheres = {{30.0f, -40.0f, -30.0f, 15.0f}, {60.0f, -50.0f, -20.0f, 10.0f}};
      const std::vector<u32> pairs = {0, 1};
      s.cloth->setSpheres(R(spheres), 0, 0);
      s.cloth->setCapsules(R(pairs), 0, 0);
      s.cloth->setFriction(0.3f);
      s.cloth->setWindVelocity({40.0f, 0.0f, 25.0f});
      s.cloth->setDragCoefficient(0.3f);
      s.cloth->setLiftCoefficient(0.2f);
      std::vector<clothkit::ExtraPhaseConfig> extras(2);
      extras[0].phaseIndex = 0, extras[0].mode = 4, extras[0].limit = 0.02f;
      extras[1].phaseIndex = 1, extras[1].mode = 1, extras[1].limit = 0.98f;
      s.cloth->setExtraPhaseConfig(R(extras));
      for (int frame = 0; frame < 40; ++frame) {
        s.cloth->setTranslation({frame * 0.5f, 0, 0});
        Step(*s.solver, kDt, 1);
      }
      out.assign(s.cloth->getCurrentParticles().begin(), s.cloth->getCurrentParticles().end());
      // Previous positions are compared too, since a difference in them alone is a difference in
      // velocity that later steps would bring out.
      out.insert(out.end(), s.cloth->getPreviousParticles().begin(), s.cloth->getPreviousParticles().end());
    }
    // Thirty-seven particles in a row give 36 links, all in one set.
    const std::vector<u32> phases = {0}, sets = {36};
    clothkit::Fabric* f = factory->createFabric(37, R(phases), {}, R(sets), {}, R(chainRest), {}, R(chain), R(anchors),
                                                R(tetherLengths), {}, 0);
    EXPECT_NE(f, nullptr);
    fabrics.push_back(f);
    Cloth* c = factory->createCloth({chainParticles.data(), chainParticles.data() + chainParticles.size()}, *f);
    cloths.push_back(c);
    Configure(*c);
    clothkit::Solver* solver = factory->createSolver();
    solvers.push_back(solver);
    solver->addCloth(c);
    Step(*solver, kDt, 30);
    out.insert(out.end(), c->getCurrentParticles().begin(), c->getCurrentParticles().end());
    return out;
  };
  const std::vector<Vec4> four = run(false), eight = run(true);
  ASSERT_EQ(four.size(), eight.size());
  EXPECT_EQ(std::memcmp(four.data(), eight.data(), four.size() * sizeof(Vec4)), 0);
  // Equal bits alone would also be found if both runs had gone to the same NaN.
  for (const Vec4& p : eight) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST_F(ClothKit, ChainOrderIsSolvedInConflictFreeGroupsMadeWithTheFabric) {
  // A chain of 9 particles stored link after link, so that neighbours share a particle: the
  // fabric solves it as the groups {0-1, 2-3, 4-5, 6-7} and {1-2, 3-4, 5-6, 7-8}, which gives
  // the bits of those eight constraints as one-constraint sets in that order.
  const std::vector<u32> chain = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8};
  const std::vector<u32> coloured = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<f32> chainRest, colouredRest;
  for (u32 k = 0; k < 8; ++k) chainRest.push_back(0.4f + 0.02f * k);
  // Brings the rest lengths into the order of the regrouped pairs. The first particle of a link is
  // also its place in the chain: for k = 4 the pair is 1-2, so it takes chainRest[1] = 0.42.
  for (u32 k = 0; k < 8; ++k) colouredRest.push_back(chainRest[coloured[2 * k]]);
  std::vector<Vec4> particles;
  for (int i = 0; i < 9; ++i) particles.push_back({i * 1.0f, 0.1f * (i % 3), 0.0f, i == 0 ? 0.0f : 1.0f});
  auto run = [&](bool stored) {
    const std::vector<u32> phases = stored ? std::vector<u32>{0} : std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7};
    // Stored as one set, the fabric has to find the two groups itself; as eight sets, the order is
    // spelled out for it.
    const std::vector<u32> sets = stored ? std::vector<u32>{8} : std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8};
    clothkit::Fabric* f = factory->createFabric(9, R(phases), {}, R(sets), {}, R(stored ? chainRest : colouredRest), {},
                                                R(stored ? chain : coloured), {}, {}, {}, 0);
    EXPECT_NE(f, nullptr);
    fabrics.push_back(f);
    // The fabric's lists read back as stored, whatever the solve order.
    if (stored) {
      // Callers see their own order: grouping must not show in the indices that the fabric hands
      // back.
      EXPECT_EQ(std::vector<u32>(f->getIndices().begin(), f->getIndices().end()), chain);
    }
    Cloth* c = factory->createCloth({particles.data(), particles.data() + 9}, *f);
    cloths.push_back(c);
    Configure(*c);
    std::vector<clothkit::PhaseConfig> configs;
    for (u16 p = 0; p < phases.size(); ++p) configs.push_back({0.8f, 0.5f, 0.9f, 1.1f, p, 0xFFFF});
    c->setPhaseConfig(R(configs));
    clothkit::Solver* s = factory->createSolver();
    solvers.push_back(s);
    s->addCloth(c);
    Step(*s, kDt, 20);
    return std::vector<Vec4>(c->getCurrentParticles().begin(), c->getCurrentParticles().end());
  };
  const std::vector<Vec4> stored = run(true), single = run(false);
  EXPECT_EQ(std::memcmp(stored.data(), single.data(), stored.size() * sizeof(Vec4)), 0);
}

TEST_F(ClothKit, StepsAllocateNothing) {
  Scene s = Make(GarmentDesc{});
  std::vector<Vec4> spheres = {{30.0f, -40.0f, -30.0f, 15.0f}, {40.0f, -40.0f, -30.0f, 10.0f}};
  std::vector<u32> capsules = {0, 1};
  s.cloth->setSpheres(R(spheres), 0, 0);
  s.cloth->setCapsules(R(capsules), 0, 0);
  // Called only for its effect: the constraints then exist before counting starts, and the counted
  // steps have to solve them.
  s.cloth->getMotionConstraints();
  s.cloth->setWindVelocity({0, 100, 0});
  s.cloth->setDragCoefficient(0.5f);
  // Warm-up steps, so that storage first set up by stepping is not counted against the steady
  // state.
  Step(*s.solver, kDt, 2);
  const long before = allocator.allocations.load();
  Step(*s.solver, kDt, 30);
  // Equal counts mean that 30 frames made no request to the kit's allocator; memory taken by other
  // means is not counted here.
  EXPECT_EQ(allocator.allocations.load(), before);
}

TEST_F(ClothKit, PhaseAndExtraPhaseRecordsWithoutStiffnessAreDropped) {
  Scene s = Make(GarmentDesc{});
  const std::vector<clothkit::PhaseConfig> phases = {
      {1.0f, 1.0f, 1.0f, 1.0f, 0, 0xFFFF}, {0.0f, 1.0f, 1.0f, 1.0f, 1, 0xFFFF}, {0.5f, 1.0f, 1.0f, 1.0f, 9, 0xFFFF}};
  s.cloth->setPhaseConfig(R(phases));
  EXPECT_EQ(s.cloth->getNumPhaseConfigs(), 1u) << "stiffness 0 and a phase that does not exist are dropped";
  const std::vector<clothkit::ExtraPhaseConfig> extras = {
      {0, 2, 1.0f, 1.0f, 1.1f, 0.05f}, {1, 0, 0.0f, 1.0f, 1.0f, 0.05f}, {2, 3, 0.5f, 1.0f, 2.0f, 0.05f}};
  s.cloth->setExtraPhaseConfig(R(extras));
  // The middle record has stiffness 0 and goes; the other two stay.
  EXPECT_EQ(s.cloth->getNumExtraPhaseConfigs(), 2u);
  Step(*s.solver, kDt, 30);
  for (const Vec4& p : s.cloth->getCurrentParticles()) EXPECT_TRUE(std::isfinite(p.x));
  s.cloth->setVirtualParticles({}, {});
  // The unsupported call reports through the error callback and otherwise returns normally, even
  // for empty lists.
  ASSERT_FALSE(errors.messages.empty());
  EXPECT_EQ(errors.messages.back(), "SwCloth: Error we don't support setVirtual Particles");
}

TEST_F(ClothKit, FabricsThatDoNotFitTogetherAreRefused) {
  // A valid base: constraints 0-1 and 1-2 in one set, all three particles tethered to particle 0,
  // and one triangle. The failing rows below change the lists named in their titles and keep the
  // rest.
  const std::vector<u32> phases = {0}, sets = {2}, indices = {0, 1, 1, 2}, anchors = {0, 0, 0}, tris = {0, 1, 2};
  const std::vector<f32> rest = {1, 1}, lengths = {0, 1, 2};
  struct Row {
    const char* name;
    u32 particles;
    std::vector<u32> phases, sets, indices, anchors, tris;
    std::vector<f32> rest, lengths;
  };
  const std::vector<Row> rows = {
      {"fits", 3, phases, sets, indices, anchors, tris, rest, lengths},
      {"phase names no set", 3, {1}, sets, indices, anchors, tris, rest, lengths},
      {"set end past the rest values", 3, phases, {3}, indices, anchors, tris, rest, lengths},
      {"set ends decrease", 3, {0, 1}, {2, 1}, indices, anchors, tris, rest, lengths},
      {"one index short", 3, phases, sets, {0, 1, 1}, anchors, tris, rest, lengths},
      {"constraint index out of range", 3, phases, sets, {0, 1, 1, 3}, anchors, tris, rest, lengths},
      {"tether lists differ", 3, phases, sets, indices, anchors, tris, rest, {0, 1}},
      {"tethers not a multiple", 3, phases, sets, indices, {0, 0}, tris, rest, {0, 1}},
      {"anchor out of range", 3, phases, sets, indices, {0, 0, 5}, tris, rest, lengths},
      {"triangle index out of range", 3, phases, sets, indices, anchors, {0, 1, 3}, rest, lengths},
      {"triangle list not whole", 3, phases, sets, indices, anchors, {0, 1}, rest, lengths},
  };
  for (const Row& r : rows) {
    const size_t messages = errors.messages.size();
    clothkit::Fabric* f = factory->createFabric(r.particles, R(r.phases), {}, R(r.sets), {}, R(r.rest), {}, R(r.indices),
                                                R(r.anchors), R(r.lengths), R(r.tris), 0);
    EXPECT_EQ(f != nullptr, std::string(r.name) == "fits") << r.name;
    // A refusal must come with at least one message, and a fabric that is accepted with none.
    EXPECT_EQ(errors.messages.size() > messages, f == nullptr) << r.name;
    if (f) {
      f->scaleRestvalues(2.0f);
      EXPECT_EQ(f->getNumRestvalues(), 2u);
      // The creator holds the only reference here, so giving it up frees the fabric and returns
      // true. f must not be used after this.
      EXPECT_TRUE(f->decRefCount());
    }
  }
  // A cloth's particle count must be the fabric's.
  clothkit::Fabric* f = factory->createFabric(3, R(phases), {}, R(sets), {}, R(rest), {}, R(indices), R(anchors),
                                              R(lengths), R(tris), 0);
  ASSERT_NE(f, nullptr);
  const Vec4 two[2] = {};
  EXPECT_EQ(factory->createCloth({two, two + 2}, *f), nullptr);
  // The cloth holds a reference: the fabric outlives its creator's.
  const Vec4 three[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  Cloth* c = factory->createCloth({three, three + 3}, *f);
  ASSERT_NE(c, nullptr);
  // False, because the cloth still holds its reference. The fabric stays readable through the
  // cloth until the cloth is deleted.
  EXPECT_FALSE(f->decRefCount());
  EXPECT_EQ(c->getFabric().getNumParticles(), 3u);
  delete c;
}

TEST(ClothKitBootstrap, FoundationChecksItsVersionAndFactoryNeedsTheCallbacks) {
  CountingAllocator a;
  RecordingErrors e;
  // Clears the callbacks first, so the next check does not depend on what ran earlier in the
  // process.
  clothkit::InitializeNvCloth(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(clothkit::NvClothCreateFactoryCPU(), nullptr);
  EXPECT_EQ(clothkit::CreateFoundation(0x02000000, a, e), nullptr);
  clothkit::Foundation* f = clothkit::CreateFoundation(clothkit::kFoundationVersion, a, e);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(&f->getAllocatorCallback(), &a);
  NoAsserts h;
  clothkit::InitializeNvCloth(&a, &e, &h, nullptr, 2);
  EXPECT_EQ(clothkit::GetNvClothAllocator(), &a);
  EXPECT_EQ(clothkit::GetNvClothAssertHandler(), &h);
  clothkit::Factory* factory = clothkit::NvClothCreateFactoryCPU();
  ASSERT_NE(factory, nullptr);
  clothkit::NvClothDestroyFactory(factory);
  clothkit::ReleaseFoundation(f);
  // Checked after both the factory and the foundation are gone: whatever they took from the
  // allocator has been given back.
  EXPECT_EQ(a.allocations.load(), a.frees.load());
  // The callbacks are locals of this test, and the kit would otherwise keep pointers to them after
  // they are destroyed.
  clothkit::InitializeNvCloth(nullptr, nullptr, nullptr, nullptr, 0);
}

// Kit objects are freed through the allocator that made them: while any live, another
// allocator (or none) is refused and reported; the same one, with other callbacks, is taken.
TEST(ClothKitBootstrap, TheAllocatorStaysWhileKitObjectsLive) {
  CountingAllocator a, b;
  RecordingErrors e, other;
  NoAsserts h;
  ASSERT_TRUE(clothkit::InitializeNvCloth(&a, &e, &h, nullptr, 2));
  EXPECT_EQ(clothkit::KitLiveBlocks(), 0u);
  clothkit::Factory* factory = clothkit::NvClothCreateFactoryCPU();
  ASSERT_NE(factory, nullptr);
  // The factory itself counts as a live block, so even with no fabric or cloth made it pins the
  // allocator.
  EXPECT_EQ(clothkit::KitLiveBlocks(), 1u);
  EXPECT_FALSE(clothkit::InitializeNvCloth(&b, &e, &h, nullptr, 2));
  EXPECT_FALSE(clothkit::InitializeNvCloth(nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(clothkit::GetNvClothAllocator(), &a);
  // A refused call changes nothing at all: the call with null callbacks left the assert handler in
  // place as well.
  EXPECT_EQ(clothkit::GetNvClothAssertHandler(), &h);
  // Two refusals, two messages, both sent to the callback already installed and not to one from
  // the refused call.
  EXPECT_EQ(e.messages, std::vector<std::string>(2, "cloth kit: the allocator cannot change while kit objects live"));
  EXPECT_TRUE(clothkit::InitializeNvCloth(&a, &other, &h, nullptr, 2));
  clothkit::NvClothDestroyFactory(factory);
  EXPECT_EQ(clothkit::KitLiveBlocks(), 0u);
  EXPECT_EQ(a.allocations.load(), a.frees.load());
  EXPECT_EQ(b.allocations.load(), 0);
  // With no live blocks left, the other allocator is accepted.
  EXPECT_TRUE(clothkit::InitializeNvCloth(&b, &e, &h, nullptr, 2));
  EXPECT_EQ(clothkit::GetNvClothAllocator(), &b);
  // Detaches the kit from the local callbacks before they go out of scope.
  EXPECT_TRUE(clothkit::InitializeNvCloth(nullptr, nullptr, nullptr, nullptr, 0));
}

}  // namespace
}  // namespace kittest
