// The basic uneven-terrain tasks frame by frame on a two-legged rig over the ground-query
// stand-in: the pose measurement (82), the probes below the feet (83, through a network's
// character controller) and the leg IK (84) with its carried state, at 30, 60 and 180 updates
// per second; probes off, the threshold, the weights and a table of hostile inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tools/assetkit/network/terrain_builder.h"
#include "tools/kinet_standins/kinet_standins.h"
#include "tools/terrain/terrain_world.h"
#include "tests/corvane/kinet/terrain/terrain_test_rig.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;
using S82 = UnevenTerrainSlots::Setup;
using S83 = UnevenTerrainSlots::Lifting;
using S84 = UnevenTerrainSlots::Transforms;

using namespace terraintest;

// The three tasks of one node run in order each frame, the IK state carried.
class TerrainRun {
 public:
  // Wires everything that stays the same between frames; frame() binds the rest. The network keeps
  // the controller's pointer for its ray casts, so the world or controller has to outlive the run,
  // and the tests declare it first for that reason.
  explicit TerrainRun(CharacterControllerInterface* controller, const ak::UnevenTerrainChainDesc& chain = chainDesc())
      : m_chain(ak::UnevenTerrainChain(chain)) {
    kinettest::ensureStandInRig();
    const auto& ids = kinetstandins::registerStandIns();
    m_net.controller = static_cast<CharacterControllerInterface*>(controller);
    EXPECT_TRUE(m_net.create(kinetstandins::standInTree(ids, 4)));
    m_net.update();  // the network's queue is now its dispatcher's
    // One rig for all three, so a joint index in the chain means the same joint to each task.
    for (kinettest::PoseHarness* x : {&m_setup, &m_lifting, &m_legs}) x->useRig(legRig());
    record(m_setup, S82::Def, m_def);
    record(m_setup, S82::Chain, m_chain);
    record(m_lifting, S83::Def, m_def);
    record(m_lifting, S83::Chain, m_chain);
    record(m_legs, S84::Def, m_def);
    record(m_legs, S84::Chain, m_chain);
    m_setup.rigInput(S82::Rig);
    m_legs.rigInput(S84::Rig);
    bindPose(m_setup, S82::Pose);
    // The last task's input pose is the one kept for input(), so tests compare the output with
    // exactly what that task read. The setup task measures a separate buffer filled with the same
    // positions.
    m_input = bindPose(m_legs, S84::In);
    m_setup.h.input(S82::CharacterProperties, properties());
    // Bound once here and not in frame(), unlike the other outputs: binding it anew each frame
    // would lose the state the next frame needs.
    m_legs.h.output(S84::State, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE,
                    unevenTerrainMemoryRequirements(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE, 2).size);
    // One time record is bound for the whole run, and frame() rewrites its fields in place.
    m_time = reinterpret_cast<AttribDataUpdatePlaybackPos*>(m_legs.h.block(32));
    m_time->setRefCountAndType(0, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    m_legs.h.input(S84::UpdateTime, m_time, 32);
  }

  // Finds the record in the bin of node 0, or gives null when there is no entry. The setup task is
  // bound to this same record, so a change made through it is seen by the next frame.
  AttribDataCharacterProperties* properties() {
    const NodeBinEntry* e = NodeBinFindEntry(m_net.net()->getNodeBin(0), ATTRIB_SEMANTIC_CHARACTER_PROPERTIES,
                                             INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY);
    return e ? static_cast<AttribDataCharacterProperties*>(e->m_attribDataHandle.m_attribData) : nullptr;
  }
  // The settings stay in the network's record until they are changed again, so one call before the
  // first frame covers a whole run.
  void probes(bool on, f32 threshold = 0.0f) {
    properties()->m_groundProbeEnabled = on ? 1 : 0;
    properties()->m_groundProbeThreshold = threshold;
  }
  // Until this is called both weight slots stay unbound, which is the case the weights test takes
  // as its baseline.
  void weights(f32 pelvis, f32 overall) {
    m_legs.h.f32Value(S84::PelvisWeight, pelvis);
    m_legs.h.f32Value(S84::Weight, overall);
  }

  // One frame; the output pose.
  const TransformBuffer& frame(f32 dt, bool absolute = false) {
    // The order is fixed by the data: the setup result feeds both later tasks, and the lifting
    // targets feed the last. Running the legs first would give them last frame's targets, or none
    // at all on the first frame.
    m_setup.h.output(S82::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP,
                     unevenTerrainMemoryRequirements(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP, 2).size);
    m_setup.h.run(TaskBasicUnevenTerrainIKSetup);
    AttribData* ik = m_setup.h.out<AttribData>(S82::Out);
    m_lifting.h.input(S83::IKSetup, ik);
    m_lifting.h.output(S83::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                       unevenTerrainMemoryRequirements(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, 2).size);
    // This task is called directly with the network's dispatcher, because its rays go through the
    // controller the network holds. The other two run on their own harness.
    TaskParameters p{m_lifting.h.m_params.data(), u32(m_lifting.h.m_params.size()), m_net.dispatcher(), nullptr};
    TaskBasicUnevenTerrainFootLiftingTarget(&p);
    m_legs.h.input(S84::IKSetup, ik);
    m_legs.h.input(S84::Lifting, m_lifting.h.out<AttribData>(S83::Out));
    m_time->m_isAbsolute = absolute ? 1 : 0;
    m_time->m_value = dt;
    m_legs.bufferOut(S84::Out, kJoints);
    // On the first frame the state slot is still an output only, so the task starts without a
    // previous frame to smooth from.
    m_legs.h.run(TaskBasicUnevenTerrainTransforms);
    // From now on the state is last frame's, read and written.
    m_legs.h.m_params[S84::State].m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_OUTPUT;
    return *m_legs.out(S84::Out);
  }
  // Meaningful only after a first frame has written it.
  const AttribDataBasicUnevenTerrainIKState* state() {
    return m_legs.h.out<AttribDataBasicUnevenTerrainIKState>(S84::State);
  }
  // The output is bound anew by each frame, so fetch the targets again after every frame and do
  // not keep the pointer.
  const AttribDataBasicUnevenTerrainFootLiftingTarget* targets() {
    return m_lifting.h.out<AttribDataBasicUnevenTerrainFootLiftingTarget>(S83::Out);
  }
  const TransformBuffer& input() const { return *m_input; }
  kinettest::PoseHarness& legs() { return m_legs; }

 private:
  // Copies the description's bytes into the harness's memory and only then runs the type's locate
  // function, if it has one, so that it works on the copy at its final address. Each harness gets
  // its own copy.
  static void record(kinettest::PoseHarness& x, u32 index, const ak::AttribDesc& d) {
    u8* mem = x.h.block(d.bytes.size());
    std::memcpy(mem, d.bytes.data(), d.bytes.size());
    if (AttribLocateFn f = Manager::getInstance().getAttribLocateFn(d.type)) f(reinterpret_cast<AttribData*>(mem));
    x.h.input(index, reinterpret_cast<AttribData*>(mem), d.bytes.size());
  }
  static TransformBuffer* bindPose(kinettest::PoseHarness& x, u32 index) {
    TransformBuffer* b = x.pose(index, kJoints);
    const ak::RigDesc r = legRig();
    // Only positions are written, with the fourth component set to 0; the rotations stay as the
    // harness made them.
    for (u32 i = 0; i < kJoints; ++i) {
      const ak::Vec4& v = r.bindPose.positions[i];
      *b->getPosQuatChannelPos(i) = {v.x, v.y, v.z, 0};
    }
    return b;
  }

  // Declared first and so destroyed last: the setup harness holds a pointer to the character
  // properties in this network's bin.
  kinettest::NetworkHarness m_net;
  kinettest::PoseHarness m_setup{S82::Count}, m_lifting{S83::Count}, m_legs{S84::Count};
  ak::AttribDesc m_def = ak::UnevenTerrainSetup({0, 1, 0, 0});
  ak::AttribDesc m_chain;
  TransformBuffer* m_input = nullptr;
  AttribDataUpdatePlaybackPos* m_time = nullptr;
};

TEST(UnevenTerrainTasks, FlatGroundKeepsTheAnimatedFeetAndCastsTwoRaysAFrame) {
  // The same expectations at three step lengths show that the result does not depend on the update
  // rate.
  for (f32 hz : {30.0f, 60.0f, 180.0f}) {
    SCOPED_TRACE(hz);
    terrain::TerrainWorld world = flatWorld(0.0f);
    TerrainRun run(&world);
    run.probes(true);
    const WorldPose in = worldOf(run.input());
    for (u32 f = 0; f < 10; ++f) {
      // Reset inside the loop, so the 2 checked below is one ray for each leg in this frame and
      // not a running total.
      world.resetQueryCount();
      const TransformBuffer& out = run.frame(1.0f / hz);
      EXPECT_EQ(world.queryCount(), 2u);
      const WorldPose w = worldOf(out);
      for (u32 leg = 0; leg < 2; ++leg) {
        EXPECT_NEAR(contactHeight(w, leg), contactHeight(in, leg), 2e-3f) << f;
        EXPECT_TRUE(run.targets()->limb(leg)->groundFound);
      }
      EXPECT_NEAR(pelvisY(out), 1.0f, 1e-4f);
    }
    EXPECT_EQ(run.state()->m_valid, 1);
  }
}

TEST(UnevenTerrainTasks, GroundBelowTheFeetDropsThePelvisFromTheFirstFrame) {
  for (f32 hz : {30.0f, 60.0f, 180.0f}) {
    SCOPED_TRACE(hz);
    terrain::TerrainWorld world = flatWorld(-0.15f);
    TerrainRun run(&world);
    run.probes(true);
    const WorldPose in = worldOf(run.input());
    for (u32 f = 0; f < 20; ++f) {
      const TransformBuffer& out = run.frame(1.0f / hz);
      // Stops at the first pose that is not finite, before the world positions are worked out from
      // it.
      ASSERT_TRUE(finitePose(out));
      const WorldPose w = worldOf(out);
      // The first frame takes its targets directly; later ones hold them.
      for (u32 leg = 0; leg < 2; ++leg) EXPECT_NEAR(contactHeight(w, leg), contactHeight(in, leg) - 0.15f, 0.01f) << f;
      // The pelvis stands at height 1 in the bind pose, so the difference is the drop.
      const f32 drop = 1.0f - pelvisY(out);
      EXPECT_GT(drop, 0.01f) << f;
      // The bound comes to 0.4469, far above the 0.15 the ground fell. It catches a pelvis that
      // runs away over the frames and does not pin the exact drop.
      EXPECT_LE(drop, 0.5f * 0.912f * 0.98f + 1e-4f) << f;
    }
  }
}

TEST(UnevenTerrainTasks, RaisedGroundLiftsTheFeetAndLeavesThePelvis) {
  terrain::TerrainWorld world = flatWorld(0.1f);
  TerrainRun run(&world);
  run.probes(true);
  const WorldPose in = worldOf(run.input());
  for (u32 f = 0; f < 5; ++f) {
    const TransformBuffer& out = run.frame(1.0f / 60);
    const WorldPose w = worldOf(out);
    for (u32 leg = 0; leg < 2; ++leg) EXPECT_NEAR(contactHeight(w, leg), contactHeight(in, leg) + 0.1f, 0.01f);
    // The pelvis follows lower ground but not higher ground: the legs alone take up the 0.1.
    EXPECT_NEAR(pelvisY(out), 1.0f, 1e-4f);
  }
}

TEST(UnevenTerrainTasks, ProbesOffCastNothingAndFollowTheAnimation) {
  // The ground is put 0.15 lower on purpose. On ground at height 0 the feet would stay put with or
  // without probes, and the test could not tell the two apart.
  terrain::TerrainWorld world = flatWorld(-0.15f);
  TerrainRun run(&world);
  run.probes(false);
  const WorldPose in = worldOf(run.input());
  for (u32 f = 0; f < 5; ++f) {
    const WorldPose w = worldOf(run.frame(1.0f / 60));
    for (u32 leg = 0; leg < 2; ++leg) {
      EXPECT_NEAR(contactHeight(w, leg), contactHeight(in, leg), 1e-3f);
      EXPECT_FALSE(run.targets()->limb(leg)->groundFound);
    }
  }
  // The counter is never reset here, so zero covers all five frames.
  EXPECT_EQ(world.queryCount(), 0u);
}

TEST(UnevenTerrainTasks, AThresholdAtOrBelowMinusATenthKeepsThePelvis) {
  // The limit itself belongs to the side that keeps the pelvis, so -0.1 is tried as well as a
  // value far below it.
  for (f32 threshold : {-0.1f, -0.5f}) {
    terrain::TerrainWorld world = flatWorld(-0.15f);
    TerrainRun run(&world);
    run.probes(true, threshold);
    for (u32 f = 0; f < 3; ++f) EXPECT_NEAR(pelvisY(run.frame(1.0f / 60)), 1.0f, 1e-4f);
    // The feet still find the ground; the pelvis alone waits for the threshold.
    EXPECT_TRUE(run.targets()->limb(0)->groundFound);
  }
  // The other side of the limit: -0.09 is just above -0.1 and the pelvis drops on the very first
  // frame.
  terrain::TerrainWorld world = flatWorld(-0.15f);
  TerrainRun run(&world);
  run.probes(true, -0.09f);
  EXPECT_LT(pelvisY(run.frame(1.0f / 60)), 0.99f);
}

TEST(UnevenTerrainTasks, WeightsAbsentOrFromAlmostOneTakeTheFullEffect) {
  // Each call builds its own world and run and measures a single frame, so no state is carried
  // between weights and the results differ by the weights alone.
  auto pelvisWith = [](bool weighted, f32 pelvis, f32 overall) {
    terrain::TerrainWorld world = flatWorld(-0.15f);
    TerrainRun run(&world);
    run.probes(true);
    if (weighted) run.weights(pelvis, overall);
    const TransformBuffer& out = run.frame(1.0f / 60);
    return std::make_pair(pelvisY(out), contactHeight(worldOf(out), 0));
  };
  const auto full = pelvisWith(false, 0, 0);
  // A weight above 1 and one that is not a number count as full, like 0.9999.
  for (f32 w : {1.0f, 0.9999f, 2.0f, kNaN}) {
    SCOPED_TRACE(w);
    const auto r = pelvisWith(true, w, w);
    // Compared exactly, because a weight this close to 1 must skip the blend. With a drop of 0.1,
    // blending by 0.9999 would leave the pelvis 0.00001 higher, which a float near 1 can show.
    EXPECT_EQ(r.first, full.first);
    EXPECT_EQ(r.second, full.second);
  }
  // Weight 0 leaves the pelvis and legs as animated.
  const auto none = pelvisWith(true, 0.0f, 0.0f);
  EXPECT_NEAR(none.first, 1.0f, 1e-6f);
  // Half the pelvis weight with full leg weight gives half the drop: a full drop of 0.1 would
  // become 0.05.
  const auto half = pelvisWith(true, 0.5f, 1.0f);
  EXPECT_NEAR(1.0f - half.first, 0.5f * (1.0f - full.first), 1e-4f);
}

// Hostile hits count as misses, a step that is not finite has no rates, and chains that leave
// the rig pass the pose through: every output finite, nothing read outside its record.
TEST(UnevenTerrainTasks, HostileInputsGiveDefinedPoses) {
  struct Case {
    const char* name;
    bool hit;
    f32 position[3], normal[3];
    f32 dt;
    bool missExpected;
  };
  // The huge normal overflows to infinity when its components are squared. The tiny one squares to
  // 1e-18, which a float holds, so it has to be turned down by a limit on its length. The odd time
  // steps still expect ground, since the probe does not depend on the step.
  const Case cases[] = {
      {"NaN position", true, {kNaN, 0, 0}, {0, 1, 0}, 1.0f / 60, true},
      {"infinite position", true, {0, kInf, 0}, {0, 1, 0}, 1.0f / 60, true},
      {"zero normal", true, {0, -0.1f, 0}, {0, 0, 0}, 1.0f / 60, true},
      {"tiny normal", true, {0, -0.1f, 0}, {0, 1e-9f, 0}, 1.0f / 60, true},
      {"NaN normal", true, {0, -0.1f, 0}, {kNaN, 1, 0}, 1.0f / 60, true},
      {"huge normal", true, {0, -0.1f, 0}, {0, 3e38f, 3e38f}, 1.0f / 60, true},
      {"missed ray", false, {0, 0, 0}, {0, 1, 0}, 1.0f / 60, true},
      {"NaN dt", true, {0, -0.1f, 0}, {0, 1, 0}, kNaN, false},
      {"infinite dt", true, {0, -0.1f, 0}, {0, 1, 0}, kInf, false},
      {"zero dt", true, {0, -0.1f, 0}, {0, 1, 0}, 0.0f, false},
      {"negative dt", true, {0, -0.1f, 0}, {0, 1, 0}, -1.0f, false},
      {"unnormalised normal", true, {0, -0.1f, 0}, {0, 5, 0}, 1.0f / 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedController cc;
    cc.hit = c.hit;
    std::memcpy(cc.position, c.position, sizeof(cc.position));
    std::memcpy(cc.normal, c.normal, sizeof(cc.normal));
    TerrainRun run(&cc);
    run.probes(true);
    const WorldPose in = worldOf(run.input());
    // The first frame runs without smoothing, so a bad time step only matters from the second
    // frame on, when there is a state to smooth from.
    for (u32 f = 0; f < 4; ++f) {
      const TransformBuffer& out = run.frame(c.dt);
      ASSERT_TRUE(finitePose(out)) << f;
      for (u32 leg = 0; leg < 2; ++leg) {
        const UnevenTerrainLiftingLeg& t = *run.targets()->limb(leg);
        EXPECT_EQ(t.groundFound, c.missExpected ? 0 : 1);
        if (c.missExpected) {
          EXPECT_NEAR(contactHeight(worldOf(out), leg), contactHeight(in, leg), 1e-3f);
        } else {
          // A normal of length 5 is usable and has to come out scaled to length 1, not be
          // rejected.
          EXPECT_NEAR(t.targetNormal.y, 1.0f, 1e-6f);
        }
      }
    }
    // Two legs over four frames make 8 casts: a rejected hit is neither cast again nor does it
    // stop later casts.
    EXPECT_EQ(cc.casts, 8u);
  }
}

TEST(UnevenTerrainTasks, ChainsOutsideTheRigPassThePoseThrough) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(ak::UnevenTerrainChainDesc&);
  };
  // Every case spoils one field of a chain that is otherwise good, so the pose passing through can
  // only come from that field. Several spoil a single leg, and still the whole pose must be left
  // alone.
  const Case cases[] = {
      {"pelvis outside", [](ak::UnevenTerrainChainDesc& c) { c.hipsJoint = 40; }},
      {"hip outside", [](ak::UnevenTerrainChainDesc& c) { c.limbs[0].hip = 1000; }},
      {"knee not below the hip", [](ak::UnevenTerrainChainDesc& c) { c.limbs[1].knee = 3; }},
      {"ankle not the foot's first joint", [](ak::UnevenTerrainChainDesc& c) { c.limbs[0].footJoints = {5, 4}; }},
      {"toe outside", [](ak::UnevenTerrainChainDesc& c) { c.limbs[1].footJoints = {8, 0xFFFFFFF0u}; }},
      {"pelvis below the hip", [](ak::UnevenTerrainChainDesc& c) { c.hipsJoint = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ak::UnevenTerrainChainDesc chain = chainDesc();
    c.edit(chain);
    terrain::TerrainWorld world = flatWorld(-0.15f);
    TerrainRun run(&world, chain);
    run.probes(true);
    // The lower ground would pull the feet and pelvis down if any part of the chain were still
    // solved.
    const TransformBuffer& out = run.frame(1.0f / 60);
    for (u32 i = 0; i < kJoints; ++i) {
      // Bytes are compared, not values within a tolerance, so a pose that was taken apart and
      // rebuilt with rounding would fail too.
      EXPECT_EQ(std::memcmp(out.getPosQuatChannelPos(i), run.input().getPosQuatChannelPos(i), 16), 0) << i;
      EXPECT_EQ(std::memcmp(out.getPosQuatChannelQuat(i), run.input().getPosQuatChannelQuat(i), 16), 0) << i;
    }
  }
}

// Ground that rises under a foot whose speed is limited leaves the foot below it, catching up
// at its own pace: only a foot that passes through the ground from above is set back onto it.
TEST(UnevenTerrainTasks, AFootHeldBelowRisingGroundIsNotPushedOntoIt) {
  ak::UnevenTerrainChainDesc chain = chainDesc();
  chain.footLimitSpeed = true;
  chain.footMaxSpeed = 0.5f;  // leg lengths a second: under a centimetre a frame at 60 Hz
  // The run keeps a pointer to this controller, so moving its hit position later changes the
  // ground in the middle of the run.
  FixedController cc;
  TerrainRun run(&cc, chain);
  run.probes(true);
  // Ten frames let the foot settle, so that the height taken next is a steady one to measure the
  // rise from.
  for (u32 f = 0; f < 10; ++f) run.frame(1.0f / 60);
  const f32 rest = contactHeight(worldOf(run.frame(1.0f / 60)), 0);
  // The foot's contact stands 0.08 above the ground it was placed on; ground 0.15 higher is
  // above the contact until the foot has risen most of the way.
  cc.position[1] = 0.15f;
  f32 last = rest;
  for (u32 f = 0; f < 6; ++f) {
    const f32 h = contactHeight(worldOf(run.frame(1.0f / 60)), 0);
    EXPECT_GT(h, last) << f;          // rising
    // Being set onto the ground at once would show as a step of about 0.15, far over this bound,
    // while the limited speed stays under 0.01 a frame.
    EXPECT_LT(h - last, 0.02f) << f;  // at the limited speed, not onto the ground at once
    last = h;
  }
  // Sixty frames are one second, or half a leg length of travel at this speed, which covers what
  // is left of the 0.15.
  for (u32 f = 0; f < 60; ++f) last = contactHeight(worldOf(run.frame(1.0f / 60)), 0);
  EXPECT_NEAR(last, rest + 0.15f, 2e-3f);
}

TEST(UnevenTerrainTasks, AnAbsoluteUpdateTakesTheTargetsDirectly) {
  terrain::TerrainWorld world = flatWorld(0.0f);
  TerrainRun run(&world);
  run.probes(true);
  // This frame leaves a valid state behind, so the absolute update that follows has something it
  // could wrongly smooth from.
  run.frame(1.0f / 60);
  const f32 a = contactHeight(worldOf(run.frame(0.5f, true)), 0);
  EXPECT_NEAR(a, contactHeight(worldOf(run.input()), 0), 2e-3f);
}

// The exponential the orientation smoothing steps with: against sine and cosine over every
// quadrant, the inverse of the logarithm on the half-angle range, identity for tiny and
// non-finite vectors.
TEST(UnevenTerrainMaths, RotationVectorExponentialMatchesSineAndCosine) {
  // Ends just under 7, past a full turn of 6.28, so sine and cosine go through all their signs.
  for (f32 theta = 0.0f; theta < 7.0f; theta += 0.05f) {
    SCOPED_TRACE(theta);
    // A unit axis, as 0.2304 + 0.36 + 0.4096 = 1, so theta is the length of the vector. None of
    // its components is 0, which the divisions below rely on.
    const KNP::Vector3 axis{0.48f, -0.6f, 0.64f, 0};
    const KNP::Quat q = KNP::Quat::fromRotationVector(axis * theta);
    // With steps of 0.05 only the first pass, at 0, gets here; the identity is then expected
    // exactly.
    if (theta < 1.2e-7f) {
      EXPECT_EQ(q.w, 1.0f);
      continue;
    }
    // The quaternion's w is the cosine of theta itself, so the vector's length is half the angle
    // turned.
    EXPECT_NEAR(q.w, std::cos(theta), 2e-4f);
    EXPECT_NEAR(q.x / axis.x, std::sin(theta), 2e-4f);
    EXPECT_NEAR(q.z / axis.z, std::sin(theta), 2e-4f);
    // Stays short of pi / 2, about 1.571, where the cosine changes sign and the logarithm need not
    // give the same vector back.
    if (theta < 1.5f) {
      const KNP::Vector3 back = KNP::Quat::toRotationVector(q);
      EXPECT_NEAR(back.y, axis.y * theta, 2e-3f);
    }
  }
  // The result is exactly the identity in all three cases: even 1e-9 is dropped and not passed on
  // as a small x.
  for (f32 bad : {kNaN, kInf, 1e-9f}) {
    const KNP::Quat q = KNP::Quat::fromRotationVector({bad, 0, 0, 0});
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
  }
}

}  // namespace
