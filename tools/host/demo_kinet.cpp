// The kinet runtime core: three instances of one definition written by the asset kit (stand-in
// nodes: poses, adds, pass-throughs and a request emitter) for ten frames, then the runtime's
// playback node over a stand-in clip with event tracks: its sync track and the events crossed
// each frame. The runtime is an
// internal library, so the host links it directly, as the jobs demo does with the scheduler.
#include <cstdio>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krTransformBuffer.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/host/host.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace {

namespace ak = assetkit::network;
namespace si = kinetstandins;

// One running copy of a network with its own memory. It has no destructor that releases net or
// dispatcher, so the code that fills it must free both by hand and then release the persistent
// chunks, as both runs below do.
struct Instance {
  std::vector<u8> heap = std::vector<u8>(256 * 1024);
  // Works inside heap and is unusable until init has been given that buffer; each frame then
  // begins by resetting it.
  KNP::FastHeapAllocator temp;
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::Network* net = nullptr;
};

// A looping 1.2 s walk with foot events at 0.1 and 0.6 of the clip and a rising curve, played
// in 0.15 s steps: each foot event once per cycle.
int RunPlayback(const si::StandInIDs& ids) {
  int failures = 0;
  // Event times are fractions of the clip: 0.1 and 0.6 of 1.2 s fall at 0.12 s and 0.72 s. The
  // last number of a foot event, 1 or 2, is the user data printed as "foot 1" or "foot 2".
  std::unique_ptr<si::StandInClip> clip =
      si::makeClip(800, 1.2f, {{"feet", 40, 50, {{0.1f, 0.0f, 1}, {0.6f, 0.0f, 2}}}},
                   {{"lean", 41, 51, {{0.0f, 0.0f, 0}, {1.0f, 1.0f, 0}}}});
  if (!host::Check(clip != nullptr, "stand-in clip registered")) return 1;
  // The definition is used in place: def points into blob, so blob has to outlive the instance and
  // the cache entry made for def.
  ak::AlignedBlob blob(ak::NetworkDef(si::playbackNetwork(ids, *clip, true)));
  auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
  if (!host::Check(KR::NetworkDef::locate(def, blob.size()), "playback definition located")) return 1;
  Instance in;
  in.temp.init(in.heap.data(), in.heap.size(), 16);
  in.dispatcher = KR::DispatcherBasic::create();
  in.net = KR::Network::create(def, in.dispatcher, &in.temp, &in.persistent, nullptr);
  // The && keeps bindClip from being called with a null network.
  failures += !host::Check(in.net && si::bindClip(in.net, 1, *clip), "playback instance created");
  if (!in.net) return failures;
  // Requests node 1's sampled events for use after the update; the loop below fetches that same
  // attribute once the tasks have run.
  in.net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1);
  u32 feet = 0;
  for (u32 frame = 1; frame <= 16; ++frame) {
    // The previous frame's temporary memory is given up here, before the update allocates again,
    // so results needed later must be copied out first, as feet is.
    in.temp.reset();
    in.net->startUpdate(0.15f, false, false, false, true, false);
    // Runs tasks until none are left; the attributes read below are results of this frame's tasks.
    while (in.net->executeTasks(nullptr) != 0) {
    }
    if (frame == 1) {
      const KR::NodeBinEntry* e = KR::NodeBinFindEntry(in.net->getNodeBin(1), KR::ATTRIB_SEMANTIC_SYNC_EVENT_TRACK,
                                                       KR::INVALID_NODE_ID, KR::VALID_FRAME_ANY_FRAME,
                                                       KR::ANIMATION_SET_ANY);
      if (e) {
        const KR::SyncEventTrack& t =
            static_cast<const KR::AttribDataSyncEventTrack*>(e->m_attribDataHandle.m_attribData)->m_syncEventTrack;
        std::printf("sync track: %u events, start %u, %.2f s:", t.getNumEvents(), t.getStartEventIndex(),
                    t.getDuration());
        for (u32 i = 0; i < t.getNumEvents(); ++i)
          std::printf(" [%.2f +%.2f]", t.getEvent(i).m_startTime, t.getEvent(i).m_duration);
        std::printf("\n");
      }
      failures += !host::Check(e != nullptr, "sync track built on the first update");
    }
    const KR::AttribData* a = in.net->getAttribData(KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1, KR::INVALID_NODE_ID,
                                                    in.net->getCurrentFrameNo(), KR::ANIMATION_SET_ANY);
    const auto* events = static_cast<const KR::AttribDataSampledEventsBuffer*>(a);
    std::printf("frame %2u: t %.2f s, events", frame, 0.15f * f32(frame));
    // A missing buffer counts as no events, since the cast above keeps a null pointer null.
    // Starting from 0, the events land in frames 1 (0.12 s), 5 (0.72 s), 9 (1.32 s) and 13 (1.92
    // s).
    const u32 n = events ? events->m_discreteBuffer->m_numTriggeredEvents : 0;
    for (u32 i = 0; i < n; ++i) std::printf(" foot %u", events->m_discreteBuffer->m_triggeredEvents[i].m_sourceEventUserData);
    if (!n) std::printf(" none");
    if (events && events->m_curveBuffer->m_numSampledEvents)
      std::printf("; lean %.2f", events->m_curveBuffer->m_sampledEvents[0].m_value);
    std::printf("\n");
    feet += n;
  }
  // 16 steps of 0.15 s are two cycles of 1.2 s: four foot events.
  failures += !host::Check(feet == 4, "each foot event once per cycle");
  // The network goes first, while the dispatcher and allocators it was created with still exist.
  // The cache entry is evicted last but before blob is destroyed on return, because it is looked
  // up by the definition's address.
  KR::Network::releaseAndFree(in.net);
  in.dispatcher->destroy();
  in.persistent.releaseChunks();
  KR::NetworkMemoryCache::instance().evict(def);
  return failures;
}

int RunKinet(const host::HostContext&) {
  int failures = 0;
  if (!KR::initialiseRuntime()) return host::Check(false, "runtime initialised") ? 0 : 1;
  const si::StandInIDs& ids = si::registerStandIns();
  const i64 start = KNP::Memory::totalAllocatedBytes();
  {
    // The enclosing block ends before the second byte count, so the rig, blobs and instances
    // declared in it are destroyed by then.
    std::unique_ptr<ak::AlignedBlob> rig = si::makeRig(12);
    const ak::NetworkDesc desc = si::standInTree(ids, 12, true);
    ak::AlignedBlob blob(ak::NetworkDef(desc));
    auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
    failures += !host::Check(rig && KR::NetworkDef::locate(def, blob.size()), "definition located");
    std::printf("definition: %u nodes, root %u, %u bones\n", def->getNumNodeDefs(), def->getRootNodeID(),
                def->getMaxBoneCount());
    // All three share the one definition but have separate allocators and dispatchers.
    Instance instances[3];
    for (Instance& in : instances) {
      in.temp.init(in.heap.data(), in.heap.size(), 16);
      in.dispatcher = KR::DispatcherBasic::create();
      in.net = KR::Network::create(def, in.dispatcher, &in.temp, &in.persistent, nullptr);
      failures += !host::Check(in.net != nullptr, "instance created");
      if (!in.net) return 1;
      in.net->addPostUpdateAccessAttrib(in.net->getRootNodeID(), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
    }
    bool sameOutput = true;
    for (u32 frame = 1; frame <= 10; ++frame) {
      // The instances take turns within a frame, so state leaking from one to another through the
      // shared definition could show as differing poses.
      for (u32 i = 0; i < 3; ++i) {
        Instance& in = instances[i];
        in.temp.reset();
        in.net->startUpdate(1.0f / 30);
        const KR::TaskQueue* q = in.net->getTaskQueue();
        // Read before the tasks are executed. The count leaves out elided tasks, so the line below
        // adds them back: 5 to run and 2 elided print as 7 queued.
        const u32 run = q->count();
        const u32 elided = q->numElided();
        while (in.net->executeTasks(nullptr) != 0) {
        }
        const KR::TransformBuffer* pose = in.net->getCurrentTransformBuffer();
        const KR::Vector4f p = pose ? *pose->getPosQuatChannelPos(1) : KR::Vector4f{0, 0, 0, 0};
        u32 requests[8] = {};
        const u32 numRequests = in.net->copyEmittedRequests(requests, 8);
        std::printf("frame %2u instance %u: tasks queued %u, elided %u, run %u; root channel 1 (%.1f, %.1f, %.1f);"
                    " requests",
                    frame, i, run + elided, elided, run, p.x, p.y, p.z);
        for (u32 r = 0; r < numRequests; ++r) std::printf(" %u", requests[r]);
        std::printf(numRequests ? "\n" : " none\n");
        // Instance 0 has already been updated this frame and its temporary memory is not reset
        // until the next, so its pose is still there to compare. Equal inputs should give
        // identical results, hence the exact comparison, made on channel 1's x.
        if (i > 0) {
          const KR::TransformBuffer* first = instances[0].net->getCurrentTransformBuffer();
          sameOutput = sameOutput && pose && first && pose->getPosQuatChannelPos(1)->x == first->getPosQuatChannelPos(1)->x;
        }
      }
    }
    failures += !host::Check(sameOutput, "the three instances produce the same pose");
    failures += !host::Check(instances[0].net->getNumEmittedRequests() == 1, "the emitter's request reached the caller");
    for (Instance& in : instances) {
      KR::Network::releaseAndFree(in.net);
      in.dispatcher->destroy();
      in.persistent.releaseChunks();
    }
    // One eviction serves the three instances, and it comes after all of them are released.
    KR::NetworkMemoryCache::instance().evict(def);
    // The playback clip's source animation names the rig-to-animation map by its object ID.
    ak::AlignedBlob map(assetkit::animation::RigToAnimMap(assetkit::animation::IdentityMapDesc(12)));
    failures += !host::Check(KR::Manager::getInstance().registerObject(map.data(), 7, ak::kDefaultRigToAnimMapID),
                             "rig-to-animation map registered");
    failures += RunPlayback(ids);
    // The map and the rig are unregistered while their memory is still alive; both are freed at
    // the end of this block.
    KR::Manager::getInstance().unregisterObject(ak::kDefaultRigToAnimMapID);
    KR::Manager::getInstance().unregisterObject(si::kRigObjectID);
  }
  // Shut down before the second count, so that memory held by the cache itself is not mistaken for
  // a leak.
  KR::NetworkMemoryCache::instance().term();
  const i64 end = KNP::Memory::totalAllocatedBytes();
  std::printf("runtime bytes: %lld at start, %lld after release\n", (long long)start, (long long)end);
  failures += !host::Check(end == start, "every byte of the instances and the definition given back");
  return failures;
}

}  // namespace

HOST_DEMO("kinet", 15, RunKinet);
