// Fuzzed retarget data: two rig hierarchies, storage statistics, two rig retarget mappings, joint
// offsets and a pose. Mappings the stored check accepts are located; a state is made from the
// statistics (bounded here so that the allocation fits the fuzzer's memory); preparation must
// refuse or succeed, and a prepared solver then solves the pose, takes the offsets and solves
// again. Nothing may crash or read out of bounds, every temporary block must come back.
//
// Layout: u8 source joints n, u8 target joints m (each at most 16), n + m parent bytes (a value
// at or beyond the count: no parent), 20 bytes of statistics, u16 length + source mapping, u16
// length + target mapping, then floats (offsets, scale, pose) to the end, zero when short.
#include <cstring>
#include <new>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/solvers/krRetarget.h"

namespace {

void quiet(const char*, void*) {}

class HeapScratch final : public KNP::MemoryAllocator {
 public:
  void* memAlloc(size_t size, u32 alignment) override {
    ++live;
    return ::operator new(size, std::align_val_t(alignment < 16 ? 16 : alignment));
  }
  void memFree(void* p) override {
    --live;
    ::operator delete(p, std::align_val_t(16));
  }
  long live = 0;
};

struct Reader {
  const u8* data;
  size_t size;
  size_t at = 0;
  bool take(void* out, size_t n) {
    if (size - at < n) return false;
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  }
  f32 nextFloat() {
    f32 v = 0;
    take(&v, 4);
    return v;
  }
};

// A located mapping in 16-aligned memory, or null when the check refuses it.
KR::AttribDataRigRetargetMapping* mapping(std::vector<u64>& words, Reader& r) {
  u16 len = 0;
  if (!r.take(&len, 2) || r.size - r.at < len) return nullptr;
  words.assign((len + 15) / 8 + 2, 0);
  std::memcpy(words.data(), r.data + r.at, len);
  r.at += len;
  KR::BlobCheck c(words.data(), len, "fuzzed mapping");
  if (!KR::AttribDataRigRetargetMapping::validate(c, 0, len) || !c.finish()) return nullptr;
  auto* m = reinterpret_cast<KR::AttribDataRigRetargetMapping*>(words.data());
  KR::AttribDataRigRetargetMapping::locate(m);
  return m;
}

KR::TransformBuffer* pose(KNP::MemoryAllocator& a, u32 n, Reader& r) {
  KR::TransformBuffer* b = KR::TransformBuffer::create(&a, KR::TransformBuffer::getMemoryRequirements(n), n);
  if (!b) return nullptr;
  for (u32 i = 0; i < n; ++i) {
    *b->getPosQuatChannelPos(i) = {r.nextFloat(), r.nextFloat(), r.nextFloat(), 0};
    *b->getPosQuatChannelQuat(i) = {r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat()};
    b->getUsedFlags()->setBit(i);
  }
  if (n) b->getUsedFlags()->clearBit(r.nextFloat() > 0 ? n - 1 : 0);
  b->calculateFullFlag();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const bool s_init = [] {
    KNP::Memory::init();
    KNP::setDebugSink(quiet, nullptr);
    return true;
  }();
  (void)s_init;
  Reader r{data, size};
  u8 counts[2];
  if (!r.take(counts, 2) || counts[0] > 16 || counts[1] > 16) return 0;
  u8 parentBytes[32];
  if (!r.take(parentBytes, size_t(counts[0]) + counts[1])) return 0;
  std::vector<u32> sp(counts[0]), tp(counts[1]);
  for (u32 i = 0; i < counts[0]; ++i) sp[i] = parentBytes[i];
  for (u32 i = 0; i < counts[1]; ++i) tp[i] = parentBytes[counts[0] + i];
  alignas(16) u8 statsBytes[48] = {};
  if (!r.take(statsBytes + 16, 20)) return 0;
  auto* stats = reinterpret_cast<KR::AttribDataRetargetStorageStats*>(statsBytes);
  if (stats->packetCount() > 4096 || stats->m_numRetargetEntries > 4096 || stats->m_maxRigJoints > 4096) return 0;
  std::vector<u64> sw, tw;
  KR::AttribDataRigRetargetMapping* sm = mapping(sw, r);
  KR::AttribDataRigRetargetMapping* tm = mapping(tw, r);
  if (!sm || !tm) return 0;

  HeapScratch heap;
  KR::AttribDataHandle state = KR::AttribDataRetargetState::create(&heap, stats, 1);
  if (!state.m_attribData) return 0;
  KR::RetargetSolver& solver = *static_cast<KR::AttribDataRetargetState*>(state.m_attribData)->m_solver;
  // Parent loops are refused with the rig at locate; the fuzzed hierarchies may loop, so only
  // loop-free ones are prepared.
  auto loopFree = [](const std::vector<u32>& parents) {
    for (u32 j = 0; j < parents.size(); ++j) {
      u32 steps = 0;
      for (u32 a = parents[j]; a < parents.size(); a = parents[a])
        if (++steps > parents.size()) return false;
    }
    return true;
  };
  if (loopFree(sp) && loopFree(tp)) {
    const KR::Retarget::PrepareResult result =
        KR::Retarget::prepare(solver, *sm, counts[0], {counts[0], sp.data()}, *tm, counts[1], {counts[1], tp.data()});
    if (result == KR::Retarget::PrepareResult::kOk) {
      const f32 offsets[11] = {r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat(),
                               r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat(), r.nextFloat()};
      const f32 scale = r.nextFloat();
      u8 joint = 0;
      r.take(&joint, 1);
      KR::TransformBuffer* in = pose(heap, counts[0], r);
      KR::TransformBuffer* out = pose(heap, counts[1], r);
      if (in && out) {
        KR::Retarget::retarget(solver, *in, *out, &heap);
        KR::Retarget::setTargetScale(solver, scale);
        KR::Retarget::setJointOffsets(solver, joint, offsets + 1, offsets + 4, offsets + 7);
        KR::Retarget::retarget(solver, *in, *out, &heap);
      }
      if (in) heap.memFree(in);
      if (out) heap.memFree(out);
    }
  }
  heap.memFree(state.m_attribData);
  if (heap.live != 0) __builtin_trap();
  return 0;
}
