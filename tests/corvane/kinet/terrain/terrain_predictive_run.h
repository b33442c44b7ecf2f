/*
 * Drives the three tasks by hand, with one parameter block for each. The constructor binds what
 * stays the same, such as definitions, rig, poses and tracks, and creates the state outputs. Each
 * call of frame() then moves the clock, the root and the playback position, runs set-up, lifting
 * and legs in that order, and passes the outputs of one on to the next. The states stay in their
 * blocks from frame to frame, and the accessors show what the latest frame left there. Switches
 * such as probes() and weights() hold until they are changed, so they are set before the frames
 * they are meant for.
 */
#pragma once
// The predictive uneven-terrain node's three tasks run frame by frame on the two-legged test
// rig (86, 87 through a network's character controller, then the leg IK under 88), its states
// carried: the character walks along +z, the left foot's footstep events cover sync events
// 0 - 1 of a four-event, one-second cycle, the right foot's 2 - 3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tests/corvane/kinet/terrain/terrain_test_rig.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace terraintest {

using S86 = UnevenTerrainSlots::PredictiveSetup;
using S87 = UnevenTerrainSlots::PredictiveLifting;
using S88 = UnevenTerrainSlots::Transforms;
// Stands for a step phase or event index that is not known; real phases run from 0 to 3.
constexpr u32 kUnknown = 0xFFFFFFFFu;

inline std::vector<ak::DurationTrackDesc> footsteps() {
  // Starts and lengths count sync events, so the right foot's {2, 2} covers 2 up to 4. The ids 7
  // and 8 must be those in Options::prediction, or the steps stay unknown.
  return {{1, 7, 4, {{0, 0.0f, 2.0f}}}, {2, 8, 4, {{0, 2.0f, 2.0f}}}};
}

struct Options {
  f32 speed = 1.0f;  // metres per second along +z
  ak::UnevenTerrainPredictionDesc prediction{0.5f, 0.5f, 0.1f, {7, 8}};
  std::vector<ak::DurationTrackDesc> tracks = footsteps();
  // Starts are fractions of the cycle. An empty list stands for a sync track without events.
  std::vector<f32> syncStarts = {0.0f, 0.25f, 0.5f, 0.75f};
  // Also the divisor that wraps the playback position: with 0 the default position becomes NaN.
  f32 cycle = 1.0f;
};

inline Options walking(f32 speed) {
  Options o;
  o.speed = speed;
  return o;
}

// The three tasks of one predictive node run in order each frame, its states carried.
class PredictiveRun {
 public:
  // The controller is kept as a plain pointer and not owned, so it must outlive the run.
  explicit PredictiveRun(CharacterControllerInterface* controller, const Options& o = Options())
      : m_options(o), m_chain(ak::UnevenTerrainChain(chainDesc())), m_def(ak::UnevenTerrainPrediction(o.prediction)) {
    kinettest::ensureStandInRig();
    const auto& ids = kinetstandins::registerStandIns();
    m_net.controller = controller;
    EXPECT_TRUE(m_net.create(kinetstandins::standInTree(ids, 4)));
    m_net.update();  // the network's queue is now its dispatcher's
    for (kinettest::PoseHarness* x : {&m_setup, &m_lifting, &m_legs}) x->useRig(legRig());
    // Every record() call makes a separate copy, so the tasks share no definition memory.
    record(m_setup, S86::Def, m_setupDef);
    record(m_setup, S86::Chain, m_chain);
    record(m_setup, S86::PredictionDef, m_def);
    record(m_lifting, S87::Def, m_setupDef);
    record(m_lifting, S87::Chain, m_chain);
    record(m_lifting, S87::PredictionDef, m_def);
    record(m_legs, S88::Def, m_setupDef);
    record(m_legs, S88::Chain, m_chain);
    m_setup.rigInput(S86::Rig);
    m_legs.rigInput(S88::Rig);
    bindPose(m_setup, S86::Pose);
    // The legs' input is kept for input(), so that a test can compare the output pose with the one
    // that went in.
    m_input = bindPose(m_legs, S88::In);
    // These are the network's own properties. Later changes by probes() and frame() go into the
    // same object, without binding it again.
    m_setup.h.input(S86::CharacterProperties, properties());
    // For an empty list the track is built with one event and its count is then set to 0, which
    // gives a track that exists but has no events.
    if (!o.syncStarts.empty()) m_setup.h.track(S86::SyncTrack, o.syncStarts, o.cycle);
    else m_setup.h.track(S86::SyncTrack, {0.0f}, o.cycle).setNumEvents(0);
    // With no tracks the parameter is left unbound, which is how a test runs the node without
    // footstep tracks.
    if (!o.tracks.empty()) m_setup.h.durationSet(S86::DurationTracks, o.tracks);
    m_timePos = reinterpret_cast<AttribDataPlaybackPos*>(m_setup.h.block(48));
    // The block is raw memory, so its type has to be set by hand before it is bound as an
    // attribute.
    m_timePos->setRefCountAndType(0, ATTRIB_TYPE_PLAYBACK_POS);
    m_setup.h.input(S86::TimePos, m_timePos, 48);
    m_setupTime = m_setup.h.updateTime(S86::UpdateTime, 0.0f, false, false);
    m_legsTime = m_legs.h.updateTime(S88::UpdateTime, 0.0f, false, false);
    // The states are created once, here, because they must last from frame to frame; the other
    // outputs are made anew in frame().
    outputOf(m_setup, S86::PredictionState, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE);
    outputOf(m_lifting, S87::LiftingState, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE);
    outputOf(m_legs, S88::State, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE);
  }

  AttribDataCharacterProperties* properties() {
    const NodeBinEntry* e = NodeBinFindEntry(m_net.net()->getNodeBin(0), ATTRIB_SEMANTIC_CHARACTER_PROPERTIES,
                                             INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY);
    return e ? static_cast<AttribDataCharacterProperties*>(e->m_attribDataHandle.m_attribData) : nullptr;
  }
  void probes(bool on, f32 threshold = 0.0f) {
    properties()->m_groundProbeEnabled = on ? 1 : 0;
    properties()->m_groundProbeThreshold = threshold;
  }
  // Set-up and lifting each have their own switch, and both are set so that they agree. Without a
  // call neither parameter is bound, and prediction runs.
  void prediction(bool on) {
    m_setup.h.boolValue(S86::Enabled, on);
    m_lifting.h.boolValue(S87::Enabled, on);
  }
  // Without a call both weights are absent, which the tests expect to act like a weight of 1.
  void weights(f32 pelvis, f32 overall) {
    m_legs.h.f32Value(S88::PelvisWeight, pelvis);
    m_legs.h.f32Value(S88::Weight, overall);
  }
  // Each frame's playback position, when the test wants its own.
  std::function<f32(f32 time)> playback;

  // One frame: the root moves on by speed x dt, the playback position by dt; the output pose.
  const TransformBuffer& frame(f32 dt, bool absolute = false) {
    // A NaN, infinite, zero or negative dt, or an absolute update, leaves the clock alone; one NaN
    // added here would stay in the root position for good. The tasks still get dt as it was given.
    if (std::isfinite(dt) && dt > 0.0f && !absolute) m_time += dt;
    AttribDataCharacterProperties* cp = properties();
    if (!cp) std::abort();  // the network always has its character properties
    // The old transform is saved before the new position is written. The other way round, both
    // would be equal and the root would seem to stand still.
    std::memcpy(cp->m_prevWorldRootTransform, cp->m_worldRootTransform, sizeof(cp->m_worldRootTransform));
    // Element 14 is the translation along z. It is worked out from the total time instead of being
    // added up: at 0.8 m/s and 1.25 s the root is at z = 1.0.
    cp->m_worldRootTransform[14] = m_options.speed * m_time;
    // With a cycle of 1 s, a time of 1.25 s wraps to 0.25, the start of sync event 1. A playback
    // function replaces the wrap altogether, so it can jump or return NaN.
    m_timePos->m_currentPosReal = playback ? playback(m_time) : std::fmod(m_time, m_options.cycle);
    m_timePos->m_setWithAbs = absolute ? 1 : 0;
    for (AttribDataUpdatePlaybackPos* t : {m_setupTime, m_legsTime}) {
      t->m_value = dt;
      t->m_isAbsolute = absolute ? 1 : 0;
    }
    m_setup.h.output(S86::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP,
                     unevenTerrainMemoryRequirements(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP, 2).size);
    m_setup.h.run(TaskPredictiveUnevenTerrainIKSetup);
    // Fetched after the run and bound again for both later tasks each frame, since the output was
    // created anew above.
    AttribData* ik = m_setup.h.out<AttribData>(S86::Out);
    m_lifting.h.input(S87::IKSetup, ik);
    m_lifting.h.input(S87::PredictionState, m_setup.h.out<AttribData>(S86::PredictionState));
    m_lifting.h.output(S87::Out, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                       unevenTerrainMemoryRequirements(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET, 2).size);
    // The parameters are put together by hand to hand over the network's dispatcher, through which
    // the lifting task reaches the character controller.
    TaskParameters p{m_lifting.h.m_params.data(), u32(m_lifting.h.m_params.size()), m_net.dispatcher(), nullptr};
    TaskPredictiveUnevenTerrainFootLiftingTarget(&p);
    m_legs.h.input(S88::IKSetup, ik);
    m_legs.h.input(S88::Lifting, m_lifting.h.out<AttribData>(S87::Out));
    m_legs.bufferOut(S88::Out, kJoints);
    m_legs.h.run(TaskBasicUnevenTerrainTransforms);
    // From now on the states are last frame's, read and written; the lifting task reads the IK
    // state of the frame before.
    m_setup.h.m_params[S86::PredictionState].m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_OUTPUT;
    // In the first frame the states were bound as outputs alone, so the tasks had no earlier
    // values to start from.
    m_lifting.h.m_params[S87::LiftingState].m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_OUTPUT;
    m_legs.h.m_params[S88::State].m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_OUTPUT;
    // Lifting runs before the legs, so what it reads here is one frame old. In the first frame
    // nothing is bound to this parameter.
    m_lifting.h.input(S87::PreviousIKState, m_legs.h.out<AttribData>(S88::State));
    return *m_legs.out(S88::Out);
  }
  // Not to be confused with prediction(bool), which is the switch; the argument alone tells them
  // apart.
  const AttribDataPredictiveUnevenTerrainIKPredictionState* prediction() {
    return m_setup.h.out<AttribDataPredictiveUnevenTerrainIKPredictionState>(S86::PredictionState);
  }
  const AttribDataPredictiveUnevenTerrainFootLiftingState* lifting() {
    return m_lifting.h.out<AttribDataPredictiveUnevenTerrainFootLiftingState>(S87::LiftingState);
  }
  // The targets are created in frame(), so at least one frame must have run.
  const AttribDataBasicUnevenTerrainFootLiftingTarget* targets() {
    return m_lifting.h.out<AttribDataBasicUnevenTerrainFootLiftingTarget>(S87::Out);
  }
  const AttribDataBasicUnevenTerrainIKSetup* ikSetup() {
    return m_setup.h.out<AttribDataBasicUnevenTerrainIKSetup>(S86::Out);
  }
  const AttribDataBasicUnevenTerrainIKState* state() {
    return m_legs.h.out<AttribDataBasicUnevenTerrainIKState>(S88::State);
  }
  const TransformBuffer& input() const { return *m_input; }
  f32 rootZ() { return properties()->m_worldRootTransform[14]; }

 private:
  static void record(kinettest::PoseHarness& x, u32 index, const ak::AttribDesc& d) {
    u8* mem = x.h.block(d.bytes.size());
    std::memcpy(mem, d.bytes.data(), d.bytes.size());
    // Located in the harness's copy, never in the member, so the stored bytes can be recorded
    // again for the next task. A type without a locate function is used as copied.
    if (AttribLocateFn f = Manager::getInstance().getAttribLocateFn(d.type)) f(reinterpret_cast<AttribData*>(mem));
    x.h.input(index, reinterpret_cast<AttribData*>(mem), d.bytes.size());
  }
  static void outputOf(kinettest::PoseHarness& x, u32 index, u16 type) {
    // The size is for two legs, as in the chain and in the outputs made by frame().
    x.h.output(index, type, unevenTerrainMemoryRequirements(type, 2).size);
  }
  static TransformBuffer* bindPose(kinettest::PoseHarness& x, u32 index) {
    TransformBuffer* b = x.pose(index, kJoints);
    const ak::RigDesc r = legRig();
    // Writes positions only; the rotations stay as the harness's pose() set them.
    for (u32 i = 0; i < kJoints; ++i) {
      const ak::Vec4& v = r.bindPose.positions[i];
      *b->getPosQuatChannelPos(i) = {v.x, v.y, v.z, 0};
    }
    return b;
  }

  Options m_options;
  kinettest::NetworkHarness m_net;
  kinettest::PoseHarness m_setup{S86::Count}, m_lifting{S87::Count}, m_legs{S88::Count};
  ak::AttribDesc m_setupDef = ak::UnevenTerrainSetup({0, 1, 0, 0});
  ak::AttribDesc m_chain, m_def;
  TransformBuffer* m_input = nullptr;
  // This and the two update times point into blocks held by the harnesses, which frame() fills in
  // before the tasks run.
  AttribDataPlaybackPos* m_timePos = nullptr;
  AttribDataUpdatePlaybackPos* m_setupTime = nullptr;
  AttribDataUpdatePlaybackPos* m_legsTime = nullptr;
  // Seconds walked so far; both the root position and the playback position follow from it.
  f32 m_time = 0.0f;
};

// Ground of height h(z) along the walk.
template <typename F>
inline terrain::TerrainWorld ground(F h) {
  // The height depends on z alone, so both feet meet the same profile, each when it gets there.
  return terrain::TerrainWorld(terrain::makeField(-3, -3, 0.05, 120, 240, [&](double, double z) { return h(z); }), {});
}

}  // namespace terraintest
