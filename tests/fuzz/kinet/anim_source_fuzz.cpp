// Feeds arbitrary bytes to the sized checks of the rig-to-animation map and of the animation
// formats. Input: one format byte (its low two bits pick mba, asa, nsa or qsa), a u16 map size,
// the map, then the clip. A refused map or clip must be left untouched. An accepted pair that
// fits is located, sampled at several times (and through its channel sampler and trajectory),
// dislocated, and must give its stored bytes back.
//
// With KINET_FUZZ_SEED_DIR set, start-up writes asset-kit inputs into that directory first.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;

// Swallows debug messages, since refused inputs are the normal case here.
void quiet(const char*, void*) {}

// Builds an input in the layout LLVMFuzzerTestOneInput reads, with the map size low byte first:
// 300 bytes are stored as 44 and 1, read back as 44 | 1 << 8. Two bytes hold sizes up to 65535
// only.
std::vector<u8> input(u8 format, const std::vector<u8>& map, const std::vector<u8>& clip) {
  std::vector<u8> in{format, u8(map.size()), u8(map.size() >> 8)};
  in.insert(in.end(), map.begin(), map.end());
  in.insert(in.end(), clip.begin(), clip.end());
  return in;
}

// One clip and one map are encoded in each of the four formats; format 3 appears three times, with
// default options, with splines and with a hierarchy.
std::vector<std::vector<u8>> seeds() {
  std::vector<std::vector<u8>> out;
  an::ClipDesc clip = an::MakeTestClip(5, 9, 30, 1, true);
  clip.channelNames = {"a"};
  const std::vector<u8> map = an::RigToAnimMap(an::IdentityMapDesc(6));
  an::QsaOptions splines;
  splines.splines = true;
  splines.framesPerSection = 4;
  splines.knotSpacing = 2;
  an::QsaOptions hierarchy;
  hierarchy.startFromRig = true;
  // Each entry is the index of that entry's parent, and 0xFFFFFFFF marks the root: entries 2 and 4
  // both hang from 1.
  hierarchy.hierarchyParents = {0xFFFFFFFF, 0, 1, 2, 1, 4};
  out.push_back(input(0, map, an::EncodeMBA(clip, {4}).bytes));
  out.push_back(input(1, map, an::EncodeASA(clip, {4, 2}).bytes));
  out.push_back(input(2, map, an::EncodeNSA(clip, {4, 2}).bytes));
  out.push_back(input(3, map, an::EncodeQSA(clip).bytes));
  out.push_back(input(3, map, an::EncodeQSA(clip, splines).bytes));
  out.push_back(input(3, map, an::EncodeQSA(clip, hierarchy).bytes));
  return out;
}

// g_rig owns the memory that g_rigAttrib.m_rig points into, and g_heap the memory that g_temp
// hands out. Both owners must stay in place for as long as inputs run.
std::unique_ptr<ak::AlignedBlob> g_rig;
KR::AttribDataRig g_rigAttrib{};
std::vector<u8> g_heap;
KNP::FastHeapAllocator g_temp;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) std::abort();
  g_rig = std::make_unique<ak::AlignedBlob>(ak::Rig(ak::CharacterRig(64)));
  // The rig is located once, in place, and shared by every input, so it must not be dislocated or
  // replaced between them.
  if (!KR::AnimRigDef::locateAsset(g_rig->data(), g_rig->size())) std::abort();
  g_rigAttrib.m_rig = reinterpret_cast<KR::AnimRigDef*>(g_rig->data());
  // The size is fixed before init takes the pointer; resizing g_heap later could move its storage
  // and leave g_temp pointing at freed memory.
  g_heap.resize(1 << 16);
  g_temp.init(g_heap.data(), g_heap.size(), 16);
  if (const char* dir = std::getenv("KINET_FUZZ_SEED_DIR")) {
    int i = 0;
    for (const std::vector<u8>& s : seeds()) {
      const std::string path = std::string(dir) + "/seed" + std::to_string(i++);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
      }
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 3) return 0;
  const u8 format = data[0] & 3;
  const size_t mapSize = size_t(data[1]) | size_t(data[2]) << 8;
  // Refuses a map size that runs past the input. When 3 + mapSize equals size, the clip is simply
  // empty.
  if (3 + mapSize > size) return 0;
  const std::vector<u8> mapBytes(data + 3, data + 3 + mapSize);
  const std::vector<u8> clipBytes(data + 3 + mapSize, data + size);
  // The checks work on these aligned copies, while mapBytes and clipBytes keep the original bytes
  // for the comparisons.
  ak::AlignedBlob map(mapBytes), clip(clipBytes);
  const bool mapOk = KR::RigToAnimMap::validate(map.data(), map.size());
  // Compared whatever the verdict, so an accepted map must not be altered by validation either.
  if (map.bytes() != mapBytes) std::abort();
  const bool clipOk = KR::validateAnimSource(format, clip.data(), clip.size());
  if (clip.bytes() != clipBytes) std::abort();
  // A refused map does not end the run here: the clip is still located and dislocated below, only
  // without sampling.
  if (!clipOk) return 0;
  if (!KR::Manager::getInstance().findAnimationFormat(format)->locate(clip.data())) std::abort();
  const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(clip.data());
  const KR::AnimFunctionTable* ft = s->m_functionTable;
  if (mapOk) {
    const auto* m = reinterpret_cast<const KR::RigToAnimMap*>(map.data());
    const u32 n = m->getNumRigChannels();
    KR::TransformBuffer* out = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(),
                                                           KR::TransformBuffer::getMemoryRequirements(n), n);
    // The rig is passed only if it has a bone for each of the map's rig channels; otherwise the
    // fit check and the sampling run with none.
    const KR::AttribDataRig* rig = g_rigAttrib.m_rig->getNumBones() >= n ? &g_rigAttrib : nullptr;
    if (KR::animSourceFits(s, m, out, rig)) {
      const f32 d = ft->getDuration(s);
      // Covers the start, a point inside, the exact end, past the end, before the start and
      // not-a-number. With d = 2 the times are 0, 0.74, 2, 3, -1 and NaN.
      for (f32 t : {0.0f, d * 0.37f, d, d + 1, -1.0f, std::numeric_limits<f32>::quiet_NaN()}) {
        // Each sample starts with an empty temporary heap, so what earlier times allocated cannot
        // use up its 64 KiB.
        g_temp.reset();
        ft->sampleTransforms(s, t, rig, m, 0, nullptr, out, &g_temp);
        KR::Vector4f p, q;
        ft->sampleChannel(s, t, 1, 0, m, &p, &q);
        if (const KR::TrajectorySourceBase* traj = ft->getTrajectorySource(s)) traj->m_sample(traj, t, &q, &p);
      }
    }
    // Sits outside the fit check, so the buffer is also freed for a pair that does not fit.
    KNP::HeapAllocator::instance().memFree(out);
  }
  // Undoes the locate above. The byte comparison after it therefore also catches a sampler that
  // wrote into the clip.
  if (!KR::Manager::getInstance().findAnimationFormat(format)->dislocate(clip.data())) std::abort();
  if (clip.bytes() != clipBytes) std::abort();
  return 0;
}
