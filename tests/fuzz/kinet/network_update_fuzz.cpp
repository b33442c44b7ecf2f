// Feeds arbitrary bytes to the network-definition locator with stand-in nodes registered. A
// refused blob must be left untouched; an accepted one is instanced, updated for a few frames
// (emitters, messages, requests, the update tables and emitted-message maps all take part) and
// released, after which the runtime's byte total is back where it was.
//
// With KINET_FUZZ_SEED_DIR set, start-up writes stand-in definitions there as a seed corpus.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace {

namespace ak = assetkit::network;
namespace si = kinetstandins;

void quiet(const char*, void*) {}

std::unique_ptr<ak::AlignedBlob> g_rig;
std::vector<u8> g_heap(1 << 20);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) std::abort();
  const si::StandInIDs& ids = si::registerStandIns();
  g_rig = si::makeRig(6);
  if (!g_rig) std::abort();
  if (const char* dir = std::getenv("KINET_FUZZ_SEED_DIR")) {
    int i = 0;
    for (u32 n : {1u, 4u, 9u}) {
      for (bool emitter : {false, true}) {
        ak::NetworkDesc d = si::standInTree(ids, n, emitter);
        d.updateTables.nodeInfos[1].activationRequests = {{1, 3}, {0, 5}};
        const std::vector<u8> s = ak::NetworkDef(d);
        const std::string path = std::string(dir) + "/update" + std::to_string(i++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
          std::fwrite(s.data(), 1, s.size(), f);
          std::fclose(f);
        }
      }
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  const std::vector<u8> stored(data, data + size);
  ak::AlignedBlob blob(stored);
  auto* def = reinterpret_cast<KR::NetworkDef*>(blob.data());
  if (!KR::NetworkDef::locate(def, blob.size())) {
    if (blob.bytes() != stored) std::abort();
    return 0;
  }
  const i64 before = KNP::Memory::totalAllocatedBytes();
  {
    KNP::FastHeapAllocator temp;
    temp.init(g_heap.data(), g_heap.size(), 16);
    KNP::ChunkAllocator persistent(&KNP::HeapAllocator::instance());
    KR::DispatcherBasic* dispatcher = KR::DispatcherBasic::create();
    if (KR::Network* net = KR::Network::create(def, dispatcher, &temp, &persistent, nullptr)) {
      if (net->getRootNodeID() != KR::INVALID_NODE_ID)
        net->addPostUpdateAccessAttrib(net->getRootNodeID(), KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
      for (int f = 0; f < 3; ++f) {
        temp.reset();
        net->startUpdate(1.0f / 30, false, true, f == 1, f == 2, false);
        int rounds = 0;
        while (net->executeTasks(nullptr) != 0)
          if (++rounds > 10000) std::abort();  // every update finishes
      }
      volatile u64 sink = net->getNumEmittedRequests() + (net->getCurrentTransformBuffer() != nullptr);
      (void)sink;
      KR::Network::releaseAndFree(net);
    }
    dispatcher->destroy();
    KR::NetworkMemoryCache::instance().evict(def);
  }
  // The cache's bucket array stays once made; everything else is given back.
  if (KNP::Memory::totalAllocatedBytes() > before) {
    const i64 kept = KNP::Memory::totalAllocatedBytes() - before;
    if (kept > 256) std::abort();
  }
  return 0;
}
