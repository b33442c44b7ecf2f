#pragma once
// A crowd of characters for the kinet graph benchmarks: one kit-written network definition,
// asa clips on a rig of J joints registered under the kit's object IDs, and C network instances
// each with its own dispatcher and persistent allocator, all updating through one temporary
// heap. A benchmark derives its own frame from it; `measureFrames` times those frames and counts
// the heap calls they make. Include after kinet_bench_runtime.h.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/corvane/kinet_bench_runtime.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistry.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace kinetbench {

struct CrowdCharacter {
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::Network* net = nullptr;
};

// The clips of a crowd: `count` seeded test clips of `frames` frames at 30 Hz, seeds from
// `firstSeed` on.
struct CrowdClips {
  u32 count, frames, firstSeed;
  bool withTrajectory;
};

class CrowdBase {
 public:
  // `graph()` describes the network (called once the runtime has started, since the kit resolves
  // node-function names through its registry); its playback nodes firstClipNode ..
  // firstClipNode + clipNodes - 1 play clip k % clips.count.
  template <typename Graph>
  CrowdBase(u32 joints, u32 characters, u64 rigObjectID, const CrowdClips& clips, Graph&& graph, u16 firstClipNode,
            u16 clipNodes)
      : m_heap(4u << 20), m_rigObjectID(rigObjectID) {
    namespace an = assetkit::animation;
    namespace ak = assetkit::network;
    startCountedRuntime();
    KR::Manager& m = KR::Manager::getInstance();
    m_rig = std::make_unique<ak::AlignedBlob>(ak::Rig(ak::CharacterRig(joints)));
    m_map = std::make_unique<ak::AlignedBlob>(an::RigToAnimMap(an::IdentityMapDesc(joints)));
    for (u64 id : {rigObjectID, u64(ak::kDefaultRigToAnimMapID)})
      if (m.getObjectPtrFromObjectID(id)) m.unregisterObject(id);
    if (!m.getAssetLocator(1)(m_rig->data(), m_rig->size()) || !m.registerObject(m_rig->data(), 1, rigObjectID) ||
        !m.registerObject(m_map->data(), 7, ak::kDefaultRigToAnimMapID))
      std::abort();
    for (u32 i = 0; i < clips.count; ++i) {
      const an::ClipDesc clip = an::MakeTestClip(joints - 1, clips.frames, 30.0f, clips.firstSeed + i, clips.withTrajectory);
      m_clips.push_back(std::make_unique<ak::AlignedBlob>(an::EncodeASA(clip).bytes));
      ak::AlignedBlob& c = *m_clips.back();
      if (!KR::validateAnimSource(KR::ANIM_FORMAT_ASA, c.data(), c.size()) ||
          !m.findAnimationFormat(KR::ANIM_FORMAT_ASA)->locate(c.data()))
        std::abort();
    }
    m_temp.init(m_heap.data(), m_heap.size(), 16);
    m_def = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(graph()));
    if (!KR::NetworkDef::locate(def(), m_def->size())) std::abort();
    for (u32 i = 0; i < characters; ++i) {
      auto c = std::make_unique<CrowdCharacter>();
      c->dispatcher = KR::DispatcherBasic::create();
      c->net = KR::Network::create(def(), c->dispatcher, &m_temp, &c->persistent, nullptr);
      if (!c->net) std::abort();
      for (u16 k = 0; k < clipNodes; ++k)
        KR::AttribDataSourceAnim::setAnimation(
            KR::nodeAnimSyncEventsGetSource(def()->getNodeDef(KR::NodeID(firstClipNode + k)), c->net),
            m_clips[k % clips.count]->data());
      m_characters.push_back(std::move(c));
    }
  }
  ~CrowdBase() {
    for (auto& c : m_characters) {
      KR::Network::releaseAndFree(c->net);
      c->dispatcher->destroy();
    }
    KR::NetworkMemoryCache::instance().evict(def());
    KR::Manager& m = KR::Manager::getInstance();
    m.unregisterObject(assetkit::network::kDefaultRigToAnimMapID);
    m.unregisterObject(m_rigObjectID);
  }
  CrowdBase(const CrowdBase&) = delete;
  CrowdBase& operator=(const CrowdBase&) = delete;

  KNP::FastHeapAllocator& temp() { return m_temp; }

 protected:
  // As the game's SetFloatControlParam does: the value goes into the node's output pin.
  static void setControl(CrowdCharacter& c, KR::NodeID node, f32 value) {
    KR::OutputCPSlot& slot = c.net->getNodeBin(node)->m_outputCPs[0];
    static_cast<KR::AttribDataFloat*>(slot.m_attribDataHandle.m_attribData)->m_value = value;
  }
  // One update of a character through the crowd's temporary heap; `queued` sees the network
  // once its tasks are queued, before they run.
  template <typename Queued>
  void update(CrowdCharacter& c, f32 step, Queued&& queued) {
    m_temp.reset();
    c.net->startUpdate(step);
    queued(*c.net);
    while (c.net->executeTasks(nullptr) != 0) {
    }
  }
  void update(CrowdCharacter& c, f32 step) {
    update(c, step, [](KR::Network&) {});
  }
  KR::NetworkDef* def() const { return reinterpret_cast<KR::NetworkDef*>(m_def->data()); }

  u32 m_frame = 0;
  std::vector<std::unique_ptr<CrowdCharacter>> m_characters;

 private:
  std::vector<u8> m_heap;
  u64 m_rigObjectID;
  KNP::FastHeapAllocator m_temp;
  std::unique_ptr<assetkit::network::AlignedBlob> m_rig, m_map, m_def;
  std::vector<std::unique_ptr<assetkit::network::AlignedBlob>> m_clips;
};

// Runs `frame` once per benchmark iteration, timing it and counting heap calls around the
// frame alone, so that what the benchmark library allocates between iterations stays out. Sets
// us_per_character, ns_per_joint, heap_calls_per_frame (through the runtime's memory callbacks)
// and new_calls_per_frame (through operator new); returns one character's frame in ns.
template <typename Frame>
f64 measureFrames(benchmark::State& state, u32 characters, u32 joints, Frame&& frame) {
  using Clock = std::chrono::steady_clock;
  u64 frames = 0;
  testsupport::HeapCalls calls;
  Clock::duration spent{};
  for (auto _ : state) {
    const testsupport::HeapCalls before = testsupport::HeapCalls::now();
    const Clock::time_point start = Clock::now();
    frame();
    spent += Clock::now() - start;
    calls += testsupport::HeapCalls::now() - before;
    ++frames;
  }
  const f64 ns = f64(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  const f64 perCharacter = frames ? ns / f64(frames) / f64(characters) : 0;
  state.counters["us_per_character"] = perCharacter / 1000.0;
  state.counters["ns_per_joint"] = perCharacter / f64(joints);
  state.counters["heap_calls_per_frame"] = frames ? f64(calls.runtime) / f64(frames) : 0;
  state.counters["new_calls_per_frame"] = frames ? f64(calls.news) / f64(frames) : 0;
  return perCharacter;
}

}  // namespace kinetbench
