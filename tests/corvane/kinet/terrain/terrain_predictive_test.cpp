// The predictive uneven-terrain tasks frame by frame on the two-legged test rig walking over the
// ground-query stand-in (terrain_predictive_run.h): the measurement with step timing and motion
// prediction (86), the probes below the feet and the predicted footfalls with the ground-profile
// fit (87) and the leg IK under 88, at 30, 60 and 180 updates per second. Also the step timing on
// its own, and a table of hostile tracks, hits, steps and weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krUnevenTerrainPrediction.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tests/corvane/kinet/terrain/terrain_predictive_run.h"
#include "tests/corvane/kinet/terrain/terrain_test_rig.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace {

using namespace KR;
using namespace terraintest;
const f32 kRates[] = {30.0f, 60.0f, 180.0f};

// --- step timing on its own ---

struct TimingTrack {
  std::vector<u8> syncBytes = std::vector<u8>(sizeof(SyncEventTrack) + 16);
  SyncEventTrack* track;
  std::vector<u8> setBytes;
  const DurationEventTrackSet* set;
  TimingTrack(u32 numSync, const std::vector<ak::DurationTrackDesc>& tracks, f32 duration = 1.0f)
      : track(reinterpret_cast<SyncEventTrack*>(syncBytes.data())),
        setBytes(ak::DurationEventTrackSetBlock(tracks)),
        set(nullptr) {
    track->setNumEvents(numSync);
    for (u32 i = 0; i < numSync; ++i) track->getEvent(i) = {f32(i) / f32(numSync), 1.0f / f32(numSync), i};
    track->setStartEventIndex(0);
    track->setDuration(duration);
    auto* a = reinterpret_cast<AttribDataDurationEventTrackSet*>(setBytes.data());
    AttribDataDurationEventTrackSet::relocate(a, setBytes.data());
    set = &a->m_set;
  }
};

TEST(UnevenTerrainStepTiming, PhasesOverTheCycleOfEachFoot) {
  const TimingTrack t(4, footsteps());
  struct Case {
    u32 leg;
    f32 position;
    u32 phase, next;
  };
  // Left on the ground over [0, 2): down while the middle of one of its sync events is ahead,
  // then before lift-off, lifting to mid-swing at 3, lowering; the right foot half a cycle on.
  const Case cases[] = {{0, 0.2f, 3, 0}, {0, 0.5f, 3, 1}, {0, 1.0f, 3, 1}, {0, 1.7f, 0, 0}, {0, 2.5f, 1, 0},
                        {0, 3.5f, 2, 0}, {1, 2.5f, 3, 3}, {1, 3.2f, 3, 3}, {1, 3.7f, 0, 2}, {1, 0.5f, 1, 2},
                        {1, 1.5f, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leg << " at " << c.position);
    const DurationEventTrack* steps = unevenTerrainFootstepTrack(t.set, c.leg ? 8 : 7);
    ASSERT_NE(steps, nullptr);
    UnevenTerrainStepTiming s{};
    ASSERT_TRUE(unevenTerrainStepTiming(*t.track, *steps, c.position, s));
    EXPECT_EQ(s.stepPhase, c.phase);
    EXPECT_EQ(s.nextStepEvent, c.next);
    // The times are ordered around now and the fractions agree with them.
    const f32* d = s.stepTimes;
    EXPECT_LT(d[0], d[4]);
    EXPECT_LE(d[0], d[1]);
    EXPECT_LE(d[1], d[2]);
    EXPECT_LE(d[2], d[3]);
    EXPECT_LE(d[3], d[4]);
    EXPECT_GT(d[4], 0.0f);
    EXPECT_LE(d[4], 1.0f);
    EXPECT_NEAR(d[5], -d[0] / (d[4] - d[0]), 1e-6f);
    EXPECT_NEAR(d[6], (d[2] - d[0]) / (d[4] - d[0]), 1e-6f);
  }
  EXPECT_EQ(unevenTerrainFootstepTrack(t.set, 9), nullptr);
  EXPECT_EQ(unevenTerrainFootstepTrack(nullptr, 7), nullptr);
}

// Tracks that give no steps end their searches after one visit of each sync event and leave the
// steps unknown; a contact as long as the track starts now.
TEST(UnevenTerrainStepTiming, TracksWithoutStepsLeaveThemUnknown) {
  struct Case {
    const char* name;
    u32 numSync;
    f32 duration;
    std::vector<ak::DurationEventDesc> events;
    f32 position;
    bool known;
  };
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const Case cases[] = {
      {"no footstep events", 4, 1.0f, {}, 1.5f, false},
      {"an event of no length", 4, 1.0f, {{0, 1.0f, 0.0f}}, 1.5f, false},
      {"NaN start", 4, 1.0f, {{0, nan, 1.0f}}, 1.5f, false},
      {"NaN length", 4, 1.0f, {{0, 1.0f, nan}}, 1.5f, false},
      {"no sync events", 0, 1.0f, {{0, 0.0f, 2.0f}}, 0.5f, false},
      {"a track of no duration", 4, 0.0f, {{0, 0.0f, 2.0f}}, 0.5f, false},
      {"a NaN position", 4, 1.0f, {{0, 0.0f, 2.0f}}, nan, false},
      {"sixteen sync events", 16, 1.0f, {{0, 3.0f, 5.0f}}, 10.5f, true},
      {"a position far beyond the track", 4, 1.0f, {{0, 0.0f, 2.0f}}, 4e6f, true},
      {"contact over the whole track", 4, 1.0f, {{0, 0.0f, 4.0f}}, 1.25f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimingTrack t(c.numSync, {{1, 7, c.numSync ? c.numSync : 1, c.events}}, c.duration);
    const DurationEventTrack* steps = unevenTerrainFootstepTrack(t.set, 7);
    ASSERT_NE(steps, nullptr);
    UnevenTerrainStepTiming s{};
    s.stepPhase = 77;
    EXPECT_EQ(unevenTerrainStepTiming(*t.track, *steps, c.position, s), c.known);
    if (!c.known) {
      EXPECT_EQ(s.stepPhase, 77u);  // untouched
      continue;
    }
    for (f32 v : s.stepTimes) EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(s.stepPhase, 4u);
  }
  // Links that run in a circle are walked no further than the pool holds.
  TimingTrack loop(4, {{1, 7, 4, {{0, 3.6f, 0.1f}}}});
  auto* tracks = reinterpret_cast<AttribDataDurationEventTrackSet*>(loop.setBytes.data())->m_set.m_tracks;
  tracks[0].m_numEvents = 0xFFFFFFFFu;
  tracks[0].m_pool->m_events[tracks[0].m_head].m_next = tracks[0].m_head;
  UnevenTerrainStepTiming s{};
  EXPECT_FALSE(unevenTerrainStepTiming(*loop.track, tracks[0], 1.5f, s));
}

// --- the three tasks walking over the stand-in ---

TEST(UnevenTerrainPredictive, FeetAlternateAndEachFootCastsOneRayAFrame) {
  for (f32 hz : kRates) {
    SCOPED_TRACE(hz);
    terrain::TerrainWorld world = flatWorld(0.0f);
    PredictiveRun run(&world, walking(0.5f));
    run.probes(true);
    u32 frames = u32(3 * hz), apart = 0, predictedProbes = 0;
    u32 lastPredicted[2] = {0, 0};
    u32 lastPhase[2] = {kUnknown, kUnknown};
    for (u32 f = 0; f < frames; ++f) {
      world.resetQueryCount();
      ASSERT_TRUE(finitePose(run.frame(1.0f / hz))) << f;
      EXPECT_EQ(world.queryCount(), 2u) << f;
      const auto* p = run.prediction();
      const auto* t = run.targets();
      if (t->limb(0)->footPlanted != t->limb(1)->footPlanted) ++apart;
      for (u32 leg = 0; leg < 2; ++leg) {
        const UnevenTerrainPredictionLeg& l = *p->limb(leg);
        ASSERT_LT(l.stepPhase, 4u) << f;
        // The phases run 0, 1, 2, 3 in turn.
        if (lastPhase[leg] != kUnknown && l.stepPhase != lastPhase[leg]) {
          EXPECT_EQ(l.stepPhase, (lastPhase[leg] + 1) % 4) << f << " leg " << leg;
        }
        lastPhase[leg] = l.stepPhase;
        // A planted foot follows its target in world space and keeps no velocity.
        if (t->limb(leg)->footPlanted && f > 0) {
          const UnevenTerrainVector& v = run.state()->limb(leg)->footVelocityCharacter;
          EXPECT_EQ(v.x * v.x + v.y * v.y + v.z * v.z, 0.0f) << f;
        }
        // A foot is probed at least every second frame.
        const u32 predicted = run.lifting()->limb(leg)->probePredicted;
        if (predicted == 1) {
          ++predictedProbes;
          EXPECT_NE(lastPredicted[leg], 1u) << f;
        }
        lastPredicted[leg] = predicted;
      }
    }
    // One foot on the ground while the other swings, for all but the switching frames.
    EXPECT_GT(apart, frames * 9 / 10);
    // After each foot crossed its step event, the predicted points are probed too.
    EXPECT_GT(predictedProbes, frames / 4);
    for (u32 leg = 0; leg < 2; ++leg) {
      EXPECT_TRUE(run.prediction()->limb(leg)->predictionValid);
      EXPECT_TRUE(run.prediction()->limb(leg)->curveValid);
    }
  }
}

// The predicted footfall lies ahead of the foot by about the root's travel until touch-down.
TEST(UnevenTerrainPredictive, FootfallsArePredictedAheadAlongTheWalk) {
  terrain::TerrainWorld world = flatWorld(0.0f);
  PredictiveRun run(&world, walking(0.8f));
  run.probes(true);
  for (u32 f = 0; f < 150; ++f) {
    run.frame(1.0f / 60);
    if (f < 70) continue;
    for (u32 leg = 0; leg < 2; ++leg) {
      const UnevenTerrainPredictionLeg& l = *run.prediction()->limb(leg);
      ASSERT_TRUE(l.curveValid) << f;
      const f32 G = run.ikSetup()->limb(leg)->footGroundPoint.z;
      EXPECT_NEAR(l.predictedRootAtFootfall.z - run.rootZ(), 0.8f * l.stepTimes[4], 2e-3f) << f;
      EXPECT_NEAR(l.predictedRootAtMidStep.z - run.rootZ(), 0.8f * 0.35f * l.stepTimes[4], 2e-3f) << f;
      // The foot lands where it was, relative to the root, at its last step event.
      EXPECT_NEAR(l.predictedFootfall.z - G, 0.8f * l.stepTimes[4], 2e-3f) << f;
      EXPECT_NEAR(l.predictedFootfall.x, run.ikSetup()->limb(leg)->footGroundPoint.x, 1e-4f);
    }
  }
}

// Predicted probes whose height over forward distance exceeds the step slope are dropped, and a
// footfall much lower or higher than the mid-step point before it.
TEST(UnevenTerrainPredictive, SteepGroundAheadDropsThePredictedProbes) {
  for (f32 hz : kRates) {
    SCOPED_TRACE(hz);
    // A drop the probes still reach, too steep for the footfalls just before it.
    terrain::TerrainWorld world = ground([](double z) { return z > 1.0 ? -0.25 : 0.0; });
    PredictiveRun run(&world, walking(0.8f));
    run.probes(true);
    u32 validOnFlat = 0, droppedSteep = 0;
    for (u32 f = 0; f < u32(2 * hz); ++f) {
      run.frame(1.0f / hz);
      const auto* s = run.lifting();
      if (!s->m_groundFrameValid) continue;
      const KNP::Vector3 origin{s->m_groundOrigin.x, s->m_groundOrigin.y, s->m_groundOrigin.z, 0};
      auto slope = [&](const UnevenTerrainVector& p) {
        const f32 h = p.y - origin.y, w = (p.z - origin.z) * s->m_groundForward.z;
        return w > 0.0f ? std::fabs(h) / w : 0.0f;
      };
      for (u32 leg = 0; leg < 2; ++leg) {
        const UnevenTerrainProbeLeg& l = *s->limb(leg);
        if (l.footfallProbeFound && slope(l.footfallProbePoint) > 0.5f + 1e-4f) {
          EXPECT_EQ(l.footfallProbeValid, 0) << f;
          ++droppedSteep;
        }
        // What stays valid is no steeper than the step slope, from the frame's origin and, for
        // the footfall, from the mid-step point found this frame.
        if (l.midStepProbeValid) {
          EXPECT_LE(slope(l.midStepProbePoint), 0.5f + 1e-4f) << f;
        }
        if (l.footfallProbeValid && l.midStepProbeFound) {
          const f32 dh = l.footfallProbePoint.y - l.midStepProbePoint.y;
          const f32 dw = (l.footfallProbePoint.z - l.midStepProbePoint.z) * s->m_groundForward.z;
          if (dw > 0.0f) {
            EXPECT_LE(std::fabs(dh) / dw, 0.5f + 1e-4f) << f;
          }
        }
        if (l.footfallProbeValid && std::fabs(l.footfallProbePoint.y) < 0.01f) ++validOnFlat;
      }
    }
    EXPECT_GT(validOnFlat, 0u);
    EXPECT_GT(droppedSteep, 0u);
  }
}

// A gentle ramp ahead: the profile fit lifts a swinging foot's target above the flat ground
// below it before the foot reaches the ramp; the target normal tilts towards the ramp's.
TEST(UnevenTerrainPredictive, TheProfileFitLiftsTheFootBeforeARamp) {
  for (f32 hz : kRates) {
    SCOPED_TRACE(hz);
    terrain::TerrainWorld world = ground([](double z) { return z > 1.6 ? 0.3 * (z - 1.6) : 0.0; });
    PredictiveRun run(&world, walking(0.8f));
    run.probes(true);
    f32 lifted = 0.0f;
    for (u32 f = 0; f < u32(2.2f * hz); ++f) {
      run.frame(1.0f / hz);
      for (u32 leg = 0; leg < 2; ++leg) {
        const UnevenTerrainLiftingLeg& t = *run.targets()->limb(leg);
        const f32 G = run.ikSetup()->limb(leg)->footGroundPoint.z;
        if (!t.groundFound || G > 1.55f) continue;
        // Below the foot the ground is flat; the target may rise towards the ramp, never sink.
        EXPECT_NEAR(t.groundProbePoint.y, 0.0f, 1e-4f) << f;
        EXPECT_GT(t.targetPosition.y, -1e-4f) << f;
        if (t.targetPosition.y > lifted) lifted = t.targetPosition.y;
        EXPECT_NEAR(t.targetNormal.x * t.targetNormal.x + t.targetNormal.y * t.targetNormal.y +
                        t.targetNormal.z * t.targetNormal.z,
                    1.0f, 1e-4f);
      }
    }
    EXPECT_GT(lifted, 1e-3f);
  }
}

TEST(UnevenTerrainPredictive, ProbesOffCastNothingAndClearTheProbes) {
  terrain::TerrainWorld world = flatWorld(-0.15f);
  PredictiveRun run(&world);
  run.probes(false);
  const WorldPose in = worldOf(run.input());
  for (u32 f = 0; f < 90; ++f) {
    const WorldPose w = worldOf(run.frame(1.0f / 60));
    for (u32 leg = 0; leg < 2; ++leg) {
      EXPECT_NEAR(contactHeight(w, leg), contactHeight(in, leg), 1e-3f);
      EXPECT_FALSE(run.targets()->limb(leg)->groundFound);
      EXPECT_FALSE(run.lifting()->limb(leg)->footProbeValid);
    }
  }
  EXPECT_EQ(world.queryCount(), 0u);
  // The steps are timed all the same.
  EXPECT_LT(run.prediction()->limb(0)->stepPhase, 4u);
}

// At or below -0.1 the threshold keeps the pelvis and every predicted probe: only the feet are
// probed, every frame.
TEST(UnevenTerrainPredictive, AThresholdAtOrBelowMinusATenthProbesOnlyTheFeet) {
  for (f32 threshold : {-0.1f, -0.5f}) {
    SCOPED_TRACE(threshold);
    terrain::TerrainWorld world = flatWorld(-0.15f);
    PredictiveRun run(&world);
    run.probes(true, threshold);
    for (u32 f = 0; f < 120; ++f) {
      world.resetQueryCount();
      EXPECT_NEAR(pelvisY(run.frame(1.0f / 60)), 1.0f, 1e-4f);
      EXPECT_EQ(world.queryCount(), 2u);
      for (u32 leg = 0; leg < 2; ++leg) {
        EXPECT_EQ(run.lifting()->limb(leg)->probePredicted, 0u) << f;
        EXPECT_FALSE(run.lifting()->limb(leg)->footfallProbeValid) << f;
      }
    }
    EXPECT_TRUE(run.targets()->limb(0)->groundFound);
  }
}

// The first evaluation takes its targets directly: the feet are on lowered ground at once.
TEST(UnevenTerrainPredictive, TheFirstFrameIsNotSmoothed) {
  for (f32 hz : kRates) {
    SCOPED_TRACE(hz);
    terrain::TerrainWorld world = flatWorld(-0.15f);
    PredictiveRun run(&world);
    run.probes(true);
    const WorldPose in = worldOf(run.input());
    const WorldPose w = worldOf(run.frame(1.0f / hz));
    for (u32 leg = 0; leg < 2; ++leg) EXPECT_NEAR(contactHeight(w, leg), contactHeight(in, leg) - 0.15f, 0.01f);
    EXPECT_EQ(run.state()->m_valid, 1);
    EXPECT_LT(pelvisY(run.frame(1.0f / hz)), 0.99f);
  }
}

TEST(UnevenTerrainPredictive, WeightsAbsentOrFromAlmostOneTakeTheFullEffect) {
  auto poseWith = [](bool weighted, f32 w) {
    terrain::TerrainWorld world = flatWorld(-0.15f);
    PredictiveRun run(&world);
    run.probes(true);
    if (weighted) run.weights(w, w);
    std::vector<f32> values;
    for (u32 f = 0; f < 40; ++f) {
      const TransformBuffer& out = run.frame(1.0f / 60);
      values.push_back(pelvisY(out));
      values.push_back(contactHeight(worldOf(out), 0));
    }
    return values;
  };
  const std::vector<f32> full = poseWith(false, 0);
  for (f32 w : {1.0f, 0.9999f, 2.0f, std::numeric_limits<f32>::quiet_NaN()}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(poseWith(true, w), full);
  }
  EXPECT_NEAR(poseWith(true, 0.0f)[0], 1.0f, 1e-6f);
}

// Prediction switched off by its control parameter: the prediction state is reset every frame
// and only the feet are probed; switched on again it predicts once more.
TEST(UnevenTerrainPredictive, PredictionOffProbesOnlyTheFeet) {
  terrain::TerrainWorld world = flatWorld(0.0f);
  PredictiveRun run(&world, walking(0.8f));
  run.probes(true);
  run.prediction(false);
  for (u32 f = 0; f < 120; ++f) {
    world.resetQueryCount();
    run.frame(1.0f / 60);
    EXPECT_EQ(world.queryCount(), 2u);
    EXPECT_EQ(run.prediction()->m_valid, 0);
    for (u32 leg = 0; leg < 2; ++leg) {
      EXPECT_EQ(run.prediction()->limb(leg)->nextStepEvent, kUnknown);
      EXPECT_EQ(run.lifting()->limb(leg)->probePredicted, 0u);
    }
    EXPECT_FALSE(run.targets()->limb(0)->footPlanted);
  }
  run.prediction(true);
  for (u32 f = 0; f < 120; ++f) run.frame(1.0f / 60);
  EXPECT_TRUE(run.prediction()->limb(0)->curveValid);
}

// A jump of the playback position crosses no step; an absolute update resets the prediction.
TEST(UnevenTerrainPredictive, JumpsAndAbsoluteUpdatesRestartThePrediction) {
  terrain::TerrainWorld world = flatWorld(0.0f);
  PredictiveRun run(&world, walking(0.8f));
  run.probes(true);
  for (u32 f = 0; f < 90; ++f) run.frame(1.0f / 60);
  ASSERT_TRUE(run.prediction()->limb(0)->curveValid);
  run.frame(0.4f, true);
  EXPECT_EQ(run.prediction()->m_valid, 0);
  EXPECT_FALSE(run.prediction()->limb(0)->curveValid);
  EXPECT_EQ(run.prediction()->limb(0)->record.index, kUnknown);
  for (u32 f = 0; f < 5; ++f) run.frame(1.0f / 60);
  EXPECT_EQ(run.prediction()->m_valid, 1);
  EXPECT_LT(run.prediction()->limb(0)->stepPhase, 4u);
}

// Hostile tracks, hits, steps and weights give defined poses: every output finite, at most one
// ray a leg a frame, the steps unknown where the tracks give none.
TEST(UnevenTerrainPredictive, HostileInputsGiveDefinedPoses) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
  struct Case {
    const char* name;
    Options options;
    bool hit = true;
    f32 position[3] = {0, -0.05f, 0}, normal[3] = {0, 1, 0};
    f32 dt = 1.0f / 60;
    f32 weight = 1.0f;
    bool stepsKnown = true;
    std::function<f32(f32)> playback;
  };
  std::vector<Case> cases(17);
  cases[0].name = "NaN hit position", cases[0].position[1] = nan;
  cases[1].name = "zero hit normal", cases[1].normal[1] = 0.0f;
  cases[2].name = "every ray missing", cases[2].hit = false;
  cases[3].name = "NaN dt", cases[3].dt = nan;
  cases[4].name = "infinite dt", cases[4].dt = inf;
  cases[5].name = "zero dt", cases[5].dt = 0.0f;
  cases[6].name = "negative dt", cases[6].dt = -0.1f;
  cases[7].name = "NaN weights", cases[7].weight = nan;
  cases[8].name = "no sync events", cases[8].options.syncStarts = {}, cases[8].stepsKnown = false;
  cases[9].name = "a cycle of no duration", cases[9].options.cycle = 0.0f, cases[9].stepsKnown = false;
  cases[10].name = "no footstep tracks", cases[10].options.tracks = {}, cases[10].stepsKnown = false;
  cases[11].name = "footstep tracks of other ids", cases[11].options.prediction.footstepTracks = {70, 80},
  cases[11].stepsKnown = false;
  cases[12].name = "footstep events covering nothing",
  cases[12].options.tracks = {{1, 7, 4, {{0, 1.0f, 0.0f}}}, {2, 8, 4, {}}}, cases[12].stepsKnown = false;
  cases[13].name = "NaN playback position", cases[13].playback = [nan](f32) { return nan; }, cases[13].stepsKnown = false;
  cases[14].name = "a huge playback position", cases[14].playback = [](f32 t) { return 1e30f * (1.0f + t); };
  cases[15].name = "zero step slope and distance", cases[15].options.prediction = {0.0f, 0.0f, 0.0f, {7, 8}};
  // A wall's normal: nothing of it in the up/forward plane, so no profile is fitted.
  cases[16].name = "sideways normal", cases[16].normal[0] = 1.0f, cases[16].normal[1] = 0.0f;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedController cc;
    cc.hit = c.hit;
    std::memcpy(cc.position, c.position, sizeof(cc.position));
    std::memcpy(cc.normal, c.normal, sizeof(cc.normal));
    PredictiveRun run(&cc, c.options);
    run.playback = c.playback;
    run.probes(true);
    if (c.weight != 1.0f) run.weights(c.weight, c.weight);
    for (u32 f = 0; f < 90; ++f) {
      const u32 before = cc.casts;
      const TransformBuffer& out = run.frame(c.dt);
      ASSERT_TRUE(finitePose(out)) << f;
      EXPECT_LE(cc.casts - before, 2u) << f;
      for (u32 leg = 0; leg < 2; ++leg) {
        const UnevenTerrainPredictionLeg& l = *run.prediction()->limb(leg);
        const UnevenTerrainLiftingLeg& t = *run.targets()->limb(leg);
        for (f32 v : {t.targetPosition.x, t.targetPosition.y, t.targetPosition.z, t.targetNormal.y,
                      l.predictedFootfall.x, l.predictedFootfall.z, l.predictedMidStep.z})
          ASSERT_TRUE(std::isfinite(v)) << f;
        if (!c.stepsKnown) {
          EXPECT_EQ(l.stepPhase, kUnknown) << f;
          EXPECT_FALSE(l.curveValid) << f;
        }
      }
    }
    if (c.stepsKnown && std::isfinite(c.dt) && c.dt > 0.0f) {
      EXPECT_LT(run.prediction()->limb(0)->stepPhase, 4u);
    }
  }
}

}  // namespace
