/*
 * Runs the setup, foot-lifting and leg-transform tasks of uneven-terrain IK by calling them
 * directly on hand-filled parameter arrays. The crowd first builds the shared records (rig, chain,
 * cycle, footsteps), then characters that point at them and have their own pose, state and
 * network. A frame moves the shared clock on, then each character moves its root and runs the
 * tasks in order, later ones reading what earlier ones wrote. State made in the first frame is
 * carried into the next. Rays pass through a counter per character, whose target can be switched
 * between terrain and instant ground to price a ray.
 */
#pragma once
// The uneven-terrain crowd of the retarget and terrain benchmark: characters on the 67-joint
// character rig, its legs (18 - 19 - 20 - 21 and 31 - 32 - 33 - 34 below the hips) set to hang
// under hips a metre up, walking along +z at 1 m/s on a four-event, one-second cycle whose
// footstep events put each foot down for half of it. Each character runs one uneven-terrain
// node's three tasks (basic 82, 83, 84 or predictive 86, 87, 88) on its own records, and has a
// network of the stand-in tree of its own for the character controller and properties the
// probing task reads. All memory is taken when the crowd is made. Include after
// kinet_bench_runtime.h.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krCharacterControllerInterface.h"
#include "kinet/krDispatcher.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRig.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krTask.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "kinet/solvers/krUnevenTerrainTasks.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/terrain_builder.h"
#include "tools/kinet_standins/kinet_standins.h"
#include "tools/terrain/terrain_world.h"

namespace kinetbench {

// Answers every ray at once: a hit straight below the ray's start at height 0, normal up.
class InstantGround final : public KR::CharacterControllerInterface {
 public:
  // Only rows 1 and 2 of out are written, the hit point and the normal; rows 0 and 3 keep what the
  // caller had there. The ray's direction and length are ignored: a start at (3, 1.4, -2) hits (3,
  // 0, -2).
  bool castRay(const f32* start, const f32*, f32 out[4][4], KR::Network*) override {
    out[1][0] = start[0], out[1][1] = 0.0f, out[1][2] = start[2];
    out[2][0] = 0.0f, out[2][1] = 1.0f, out[2][2] = 0.0f;
    return true;
  }
};

// Forwards every ray to the controller it points at, counting them.
class RayCounter final : public KR::CharacterControllerInterface {
 public:
  KR::CharacterControllerInterface* to = nullptr;
  u64 rays = 0;
  bool castRay(const f32* start, const f32* delta, f32 out[4][4], KR::Network* net) override {
    ++rays;
    return to->castRay(start, delta, out, net);
  }
};

class TerrainCrowd {
 public:
  static constexpr u32 kJoints = 67;
  static constexpr f32 kStep = 1.0f / 60;

  TerrainCrowd(u32 characters, bool predictive)
      : m_predictive(predictive),
        m_world(terrain::makeField(-14, -14, 0.25, 112, 192, [](double x, double z) {
                  // Two gentle waves of at most 6 cm together, and a 15 cm step up beyond z = 10.
                  // A character that starts at z = -12 and walks at 1 m/s reaches the step after
                  // 22 s.
                  return 0.04 * std::sin(1.3 * z) + 0.02 * std::sin(0.7 * x) + (z > 10 ? 0.15 : 0.0);
                }),
                {}) {
    namespace ak = assetkit::network;
    namespace si = kinetstandins;
    startCountedRuntime();
    KR::Manager& m = KR::Manager::getInstance();
    const si::StandInIDs& ids = si::registerStandIns();
    m_standInRig = si::makeRig(8);
    m_map = std::make_unique<ak::AlignedBlob>(
        assetkit::animation::RigToAnimMap(assetkit::animation::IdentityMapDesc(8)));
    // A map already registered under this default ID, for instance by an earlier crowd, is taken
    // out first, so that the ID leads to this crowd's map.
    if (m.getObjectPtrFromObjectID(ak::kDefaultRigToAnimMapID)) m.unregisterObject(ak::kDefaultRigToAnimMapID);
    if (!m_standInRig || !m.registerObject(m_map->data(), 7, ak::kDefaultRigToAnimMapID)) std::abort();
    m_def = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(si::standInTree(ids, 4)));
    if (!KR::NetworkDef::locate(def(), m_def->size())) std::abort();

    ak::RigDesc rig = ak::CharacterRig(kJoints);
    rig.bindPose.positions[1] = {0, 1, 0, 0};
    const u32 legs[2][4] = {{18, 19, 20, 21}, {31, 32, 33, 34}};
    // Offsets from the parent joint for the hip, the knee and the two foot joints. The heights add
    // up to -0.44 - 0.44 - 0.08 = -0.96, which leaves the last joint 4 cm above the ground under
    // hips at 1 m. The knee sits 12 cm forward, so the leg starts out bent.
    const ak::Vec4 down[4] = {{0.15f, 0, 0, 0}, {0, -0.44f, 0.12f, 0}, {0, -0.44f, -0.12f, 0}, {0, -0.08f, 0.15f, 0}};
    for (u32 l = 0; l < 2; ++l)
      for (u32 k = 0; k < 4; ++k) {
        rig.bindPose.positions[legs[l][k]] = {l ? -down[k].x : down[k].x, down[k].y, down[k].z, 0};
        rig.bindPose.attitudes[legs[l][k]] = {0, 0, 0, 1};
      }
    m_rig = std::make_unique<ak::AlignedBlob>(ak::Rig(rig));
    if (!KR::AnimRigDef::locateAsset(m_rig->data(), m_rig->size())) std::abort();
    m_rigAttrib = block(32);
    m_rigAttrib->setRefCountAndType(0, KR::ATTRIB_TYPE_RIG);
    reinterpret_cast<KR::AttribDataRig*>(m_rigAttrib)->m_rig = reinterpret_cast<KR::AnimRigDef*>(m_rig->data());

    ak::UnevenTerrainChainDesc chain;
    chain.hipsJoint = 1;
    for (u32 l = 0; l < 2; ++l) {
      ak::UnevenTerrainLimbDesc leg;
      // The legs bend in the y-z plane, as the offsets below the hip have no x part, so the knee
      // turns about x.
      leg.kneeRotationAxis = {1, 0, 0, 0};
      leg.hip = legs[l][0], leg.knee = legs[l][1];
      leg.footJoints = {legs[l][2], legs[l][3]};
      chain.limbs.push_back(leg);
    }
    chain.footLimitSpeed = chain.footLimitAcceleration = chain.hipsLimitSpeed = chain.hipsLimitAcceleration = true;
    m_setupDef = record(ak::UnevenTerrainSetup({0, 1, 0, 0}));
    m_chain = record(ak::UnevenTerrainChain(chain));
    // The 7 and 8 here come back as the second numbers of the two footstep tracks built below, so
    // change them together.
    m_prediction = record(ak::UnevenTerrainPrediction({0.5f, 0.5f, 0.1f, {7, 8}}));

    // The cycle: four sync events over one second; the left foot down over events 0 - 1, the
    // right over 2 - 3.
    m_sync = block(240);
    m_sync->setRefCountAndType(0, KR::ATTRIB_TYPE_SYNC_EVENT_TRACK);
    KR::SyncEventTrack& t = reinterpret_cast<KR::AttribDataSyncEventTrack*>(m_sync)->m_syncEventTrack;
    t.setNumEvents(4);
    // The events start at 0, 0.25, 0.5 and 0.75 and fill the cycle without gaps. As the cycle
    // lasts 1 s, the clock's seconds modulo one are also the fraction of the cycle, which frame()
    // relies on.
    for (u32 i = 0; i < 4; ++i) t.getEvent(i) = {0.25f * f32(i), 0.25f, i};
    t.setStartEventIndex(0);
    t.setDuration(1.0f);
    // Starts and lengths count in sync events, not seconds: the second track's 2.0 and 2.0 mean
    // from event 2, at 0.5 s, for two events, up to 1 s.
    const std::vector<u8> steps = ak::DurationEventTrackSetBlock({{1, 7, 4, {{0, 0.0f, 2.0f}}}, {2, 8, 4, {{0, 2.0f, 2.0f}}}});
    m_steps = block(steps.size());
    std::memcpy(m_steps, steps.data(), steps.size());
    KR::AttribDataDurationEventTrackSet::relocate(m_steps, m_steps);
    m_timePos = reinterpret_cast<KR::AttribDataPlaybackPos*>(block(48));
    m_timePos->setRefCountAndType(0, KR::ATTRIB_TYPE_PLAYBACK_POS);
    m_time = reinterpret_cast<KR::AttribDataUpdatePlaybackPos*>(block(32));
    m_time->setRefCountAndType(0, KR::ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    m_time->m_value = kStep;

    // Comes last, because a character's constructor reads the rig, the network definition and the
    // shared records made above.
    for (u32 c = 0; c < characters; ++c) m_characters.push_back(std::make_unique<Character>(*this, c));
  }
  ~TerrainCrowd() {
    // The networks are freed first, as they were made from the definition whose cached memory is
    // evicted at the end. The definition's blob is a member and so still exists at that point.
    for (auto& c : m_characters) c->release();
    m_characters.clear();
    KR::NetworkMemoryCache::instance().evict(def());
  }
  TerrainCrowd(const TerrainCrowd&) = delete;
  TerrainCrowd& operator=(const TerrainCrowd&) = delete;

  // One frame of every character, each ray answered at once.
  void frame() {
    m_clock += kStep;
    // The characters share this position and so walk in step; it has to be set before their tasks
    // read it. At 1.25 s on the clock it is 0.25.
    m_timePos->m_currentPosReal = std::fmod(m_clock, 1.0f);
    for (auto& c : m_characters) c->frame(*this);
  }
  u64 rays() const {
    u64 n = 0;
    for (const auto& c : m_characters) n += c->counter.rays;
    return n;
  }
  // ns per ray the stand-in adds: `frames` frames over its ground, less as many answered at once.
  f64 standInNsPerRay(u32 frames) {
    using Clock = std::chrono::steady_clock;
    // Points the counters at one ground before its timing starts. The clock is not rewound between
    // runs, so the second run carries on the walk where the first one ended.
    auto run = [&](KR::CharacterControllerInterface* to) {
      for (auto& c : m_characters) c->counter.to = to;
      const Clock::time_point t0 = Clock::now();
      for (u32 f = 0; f < frames; ++f) frame();
      return std::chrono::duration<f64, std::nano>(Clock::now() - t0).count();
    };
    const u64 before = m_world.queryCount();
    const f64 world = run(&m_world);
    const u64 queries = m_world.queryCount() - before;
    const f64 instant = run(&m_instant);
    // The work common to both runs cancels out, leaving the cost of the rays. With 30 ms over the
    // terrain, 18 ms over the instant ground and 12000 queries, a ray costs 12 ms / 12000 = 1000
    // ns; with no queries the result is 0.
    return queries ? (world - instant) / f64(queries) : 0.0;
  }

 private:
  using ak_blob = assetkit::network::AlignedBlob;

  KR::AttribData* block(u64 size) {
    // Zeroed memory with 16 spare bytes, so that rounding the address up to a multiple of 16, by
    // at most 15, stays inside. The array belongs to m_blocks and does not move when that vector
    // grows, so pointers into it hold until the crowd is destroyed.
    m_blocks.emplace_back(new u8[size + 16]());
    return reinterpret_cast<KR::AttribData*>((reinterpret_cast<uintptr_t>(m_blocks.back().get()) + 15) & ~uintptr_t(15));
  }
  KR::AttribData* record(const assetkit::network::AttribDesc& d) {
    KR::AttribData* a = block(d.bytes.size());
    std::memcpy(a, d.bytes.data(), d.bytes.size());
    if (KR::AttribLocateFn f = KR::Manager::getInstance().getAttribLocateFn(d.type)) f(a);
    return a;
  }
  KR::NetworkDef* def() const { return reinterpret_cast<KR::NetworkDef*>(m_def->data()); }

  // One task's parameters.
  struct Params {
    std::vector<KR::TaskParameter> p;
    // Zeroed so that a slot not yet filled has no flags and a null handle. The predictive lifting
    // task's PreviousIKState slot stays like this through the first frame.
    explicit Params(u32 n) : p(n) { std::memset(static_cast<void*>(p.data()), 0, sizeof(KR::TaskParameter) * n); }
    void input(u32 i, KR::AttribData* a) {
      p[i].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
      p[i].m_attribDataHandle = {a, 0, 16, 0};
    }
    // A fresh output in `a` as resolution hands it over.
    void output(u32 i, KR::AttribData* a, u16 type, u64 size) {
      // Sets the record back to its uncreated state, so this has to be called again before each
      // run that is to make the record anew; carried records must not go through it again.
      a->setRefCountAndType(0, type);
      a->m_unused = KR::kAttribNotCreatedMark;
      p[i].m_taskParamFlags = KR::TPARAM_FLAG_OUTPUT | KR::TPARAM_FLAG_NEEDS_CREATE;
      p[i].m_attribType = type;
      p[i].m_attribDataHandle = {a, size, 16, 0};
    }
    // From the second frame on a carried state is last frame's, read and written.
    void carried(u32 i) { p[i].m_taskParamFlags = KR::TPARAM_FLAG_INPUT | KR::TPARAM_FLAG_OUTPUT; }
    void run(KR::TaskFn fn, KR::DispatcherBasic* d) {
      KR::TaskParameters tp{p.data(), u32(p.size()), d, nullptr};
      fn(&tp);
    }
  };

  // Must stay at one address: temp works in heap's memory, and the network is given a pointer to
  // counter. The crowd therefore keeps its characters behind unique_ptr.
  struct Character {
    RayCounter counter;
    std::vector<u8> heap = std::vector<u8>(64 * 1024);
    KNP::FastHeapAllocator temp;
    KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
    KR::DispatcherBasic* dispatcher = nullptr;
    KR::Network* net = nullptr;
    KR::AttribDataCharacterProperties* properties = nullptr;
    Params setup, lifting, legs;
    KR::AttribData *ikSetup, *target, *pose, *out, *prediction, *probes, *state;
    u64 poseSize, outSize;
    f32 x, z0;
    bool first = true;

    static u64 sizeOf(u16 type) { return KR::unevenTerrainMemoryRequirements(type, 2).size; }

    Character(TerrainCrowd& crowd, u32 index)
        : setup(crowd.m_predictive ? u32(KR::UnevenTerrainSlots::PredictiveSetup::Count)
                                   : u32(KR::UnevenTerrainSlots::Setup::Count)),
          lifting(crowd.m_predictive ? u32(KR::UnevenTerrainSlots::PredictiveLifting::Count)
                                     : u32(KR::UnevenTerrainSlots::Lifting::Count)),
          legs(KR::UnevenTerrainSlots::Transforms::Count) {
      using namespace KR;
      counter.to = &crowd.m_instant;
      temp.init(heap.data(), heap.size(), 16);
      dispatcher = DispatcherBasic::create();
      net = dispatcher ? Network::create(crowd.def(), dispatcher, &temp, &persistent,
                                         static_cast<CharacterControllerInterface*>(&counter))
                       : nullptr;
      if (!net) std::abort();
      temp.reset();
      net->startUpdate(kStep, false, true, false, false, false);  // the network's queue is its dispatcher's
      // Drains the queue, so that the first update is complete before its node bin is searched for
      // the character properties.
      while (net->executeTasks(nullptr) != 0) {
      }
      const NodeBinEntry* e = NodeBinFindEntry(net->getNodeBin(0), ATTRIB_SEMANTIC_CHARACTER_PROPERTIES,
                                               INVALID_NODE_ID, VALID_FOREVER, ANIMATION_SET_ANY);
      properties = e ? static_cast<AttribDataCharacterProperties*>(e->m_attribDataHandle.m_attribData) : nullptr;
      if (!properties) std::abort();
      properties->m_groundProbeEnabled = 1;
      // Sixteen to a row, 1.5 m apart in x from -12 to 10.5, with rows 0.6 m apart in z. Character
      // 17 stands at x = -10.5, z = -11.4.
      x = f32(index % 16) * 1.5f - 12.0f;
      z0 = f32(index / 16) * 0.6f - 12.0f;
      properties->m_worldRootTransform[12] = x;
      properties->m_worldRootTransform[14] = z0;

      poseSize = AttribDataTransformBuffer::getMemoryRequirements(kJoints).size;
      outSize = poseSize;
      pose = crowd.block(poseSize);
      MemoryResource r{reinterpret_cast<uintptr_t>(pose), poseSize};
      auto* in = static_cast<AttribDataTransformBuffer*>(AttribDataTransformBuffer::initInResource(r, kJoints).m_attribData);
      const TransformBuffer* bind = reinterpret_cast<const AnimRigDef*>(crowd.m_rig->data())->getBindPose()->m_transformBuffer;
      // The input pose is a copy of the bind pose, which frame() does not rewrite. The used bits
      // mark the channels as present, and the full flag is worked out from them afterwards, so it
      // must follow the loop.
      for (u32 j = 0; j < kJoints; ++j) {
        *in->m_transformBuffer->getPosQuatChannelPos(j) = *bind->getPosQuatChannelPos(j);
        *in->m_transformBuffer->getPosQuatChannelQuat(j) = *bind->getPosQuatChannelQuat(j);
        in->m_transformBuffer->getUsedFlags()->setBit(j);
      }
      in->m_transformBuffer->calculateFullFlag();
      out = crowd.block(outSize);
      ikSetup = crowd.block(sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP));
      target = crowd.block(sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET));
      state = crowd.block(sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE));
      prediction = crowd.block(sizeOf(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE));
      probes = crowd.block(sizeOf(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE));

      using S = UnevenTerrainSlots::PredictiveSetup;  // slots 0 to 6 as the basic task's
      setup.input(S::Def, crowd.m_setupDef);
      setup.input(S::Chain, crowd.m_chain);
      setup.input(S::CharacterProperties, properties);
      setup.input(S::Rig, crowd.m_rigAttrib);
      setup.input(S::Pose, pose);
      legs.input(UnevenTerrainSlots::Transforms::UpdateTime, crowd.m_time);
      legs.input(UnevenTerrainSlots::Transforms::In, pose);
      legs.input(UnevenTerrainSlots::Transforms::Rig, crowd.m_rigAttrib);
      legs.input(UnevenTerrainSlots::Transforms::Def, crowd.m_setupDef);
      legs.input(UnevenTerrainSlots::Transforms::Chain, crowd.m_chain);
      // Created by the first frame and carried from then on, so it is declared here once and not
      // in frame().
      legs.output(UnevenTerrainSlots::Transforms::State, state, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE,
                  sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_STATE));
      if (crowd.m_predictive) {
        using L = UnevenTerrainSlots::PredictiveLifting;
        setup.input(S::TimePos, crowd.m_timePos);
        setup.input(S::SyncTrack, crowd.m_sync);
        setup.input(S::DurationTracks, crowd.m_steps);
        setup.input(S::UpdateTime, crowd.m_time);
        setup.input(S::PredictionDef, crowd.m_prediction);
        setup.output(S::PredictionState, prediction, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE,
                     sizeOf(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_IK_PREDICTION_STATE));
        lifting.input(L::Def, crowd.m_setupDef);
        lifting.input(L::Chain, crowd.m_chain);
        lifting.input(L::PredictionDef, crowd.m_prediction);
        lifting.input(L::PredictionState, prediction);
        lifting.output(L::LiftingState, probes, ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE,
                       sizeOf(ATTRIB_TYPE_PREDICTIVE_UNEVEN_TERRAIN_FOOT_LIFTING_STATE));
      } else {
        using L = UnevenTerrainSlots::Lifting;
        lifting.input(L::Def, crowd.m_setupDef);
        lifting.input(L::Chain, crowd.m_chain);
      }
    }
    void release() {
      // The network goes before the dispatcher whose queue it uses, and the persistent chunks it
      // was created from are released last.
      if (net) KR::Network::releaseAndFree(net);
      if (dispatcher) dispatcher->destroy();
      net = nullptr;
      dispatcher = nullptr;
      persistent.releaseChunks();
    }

    void frame(TerrainCrowd& crowd) {
      using namespace KR;
      // Saved before the new z is written, so that the two matrices differ by one frame's walk,
      // normally 1/60 m.
      std::memcpy(properties->m_prevWorldRootTransform, properties->m_worldRootTransform,
                  sizeof(properties->m_worldRootTransform));
      // One metre per second on the shared clock; after 30 m the character is back at z0.
      properties->m_worldRootTransform[14] = z0 + std::fmod(crowd.m_clock, 30.0f);
      const u32 setupOut = UnevenTerrainSlots::Setup::Out;
      setup.output(setupOut, ikSetup, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP,
                   sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_IK_SETUP));
      using T = UnevenTerrainSlots::Transforms;
      if (crowd.m_predictive) {
        using L = UnevenTerrainSlots::PredictiveLifting;
        setup.run(TaskPredictiveUnevenTerrainIKSetup, dispatcher);
        lifting.input(L::IKSetup, ikSetup);
        lifting.output(L::Out, target, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                       sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET));
        lifting.run(TaskPredictiveUnevenTerrainFootLiftingTarget, dispatcher);
      } else {
        using L = UnevenTerrainSlots::Lifting;
        setup.run(TaskBasicUnevenTerrainIKSetup, dispatcher);
        lifting.input(L::IKSetup, ikSetup);
        lifting.output(L::Out, target, ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET,
                       sizeOf(ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_FOOT_LIFTING_TARGET));
        lifting.run(TaskBasicUnevenTerrainFootLiftingTarget, dispatcher);
      }
      legs.input(T::IKSetup, ikSetup);
      legs.input(T::Lifting, target);
      legs.output(T::Out, out, ATTRIB_TYPE_TRANSFORM_BUFFER, outSize);
      legs.run(TaskBasicUnevenTerrainTransforms, dispatcher);
      // The switch comes after the tasks have run, because the first run needs the create flag.
      // Lifting runs before the legs, so the state it gets as PreviousIKState is the one the legs
      // wrote a frame earlier; in the first frame there is none.
      if (first) {
        first = false;
        legs.carried(T::State);
        if (crowd.m_predictive) {
          setup.carried(UnevenTerrainSlots::PredictiveSetup::PredictionState);
          lifting.carried(UnevenTerrainSlots::PredictiveLifting::LiftingState);
          lifting.input(UnevenTerrainSlots::PredictiveLifting::PreviousIKState, state);
        }
      }
    }
  };

  bool m_predictive;
  terrain::TerrainWorld m_world;
  InstantGround m_instant;
  // Backs the records that the characters and their task parameters point into; declared before
  // m_characters, so it is destroyed after them.
  std::vector<std::unique_ptr<u8[]>> m_blocks;
  std::unique_ptr<ak_blob> m_standInRig, m_map, m_def, m_rig;
  KR::AttribData *m_rigAttrib = nullptr, *m_setupDef = nullptr, *m_chain = nullptr, *m_prediction = nullptr;
  KR::AttribData *m_sync = nullptr, *m_steps = nullptr;
  KR::AttribDataPlaybackPos* m_timePos = nullptr;
  KR::AttribDataUpdatePlaybackPos* m_time = nullptr;
  f32 m_clock = 0.0f;
  std::vector<std::unique_ptr<Character>> m_characters;
};

}  // namespace kinetbench
