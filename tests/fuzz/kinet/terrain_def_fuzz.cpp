// Fuzzed uneven-terrain definition records. The first byte picks the reader (modulo 3: the
// set-up, the chain, the prediction definition), the rest is the stored record. A record the
// check accepts is located, its legs read, copied and relocated (the copy must read the same
// legs from its own bytes), dislocated, and must come back byte for byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krBlobCheck.h"
#include "kinet/solvers/krUnevenTerrainDefs.h"

namespace {
void quiet(const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const bool s_init = [] {
    KNP::setDebugSink(quiet, nullptr);
    return true;
  }();
  (void)s_init;
  if (size < 1) return 0;
  const u8 which = data[0] % 3;
  const size_t n = size - 1;
  std::vector<u64> words(n / 8 + 2, 0);
  std::memcpy(words.data(), data + 1, n);
  const std::vector<u64> stored = words;
  KR::BlobCheck c(words.data(), n, "fuzzed terrain record");
  auto* a = reinterpret_cast<KR::AttribData*>(words.data());
  volatile u32 sink = 0;
  if (which == 0) {
    if (KR::AttribDataBasicUnevenTerrainSetup::validate(c, 0, n) && c.finish())
      sink = sink + u32(static_cast<KR::AttribDataBasicUnevenTerrainSetup*>(a)->m_upAxis.y != 0);
    return 0;
  }
  if (which == 1) {
    if (!KR::AttribDataBasicUnevenTerrainChain::validate(c, 0, n) || !c.finish()) return 0;
    auto* chain = static_cast<KR::AttribDataBasicUnevenTerrainChain*>(a);
    KR::AttribDataBasicUnevenTerrainChain::locate(chain);
    std::vector<u64> copy = words;
    auto* moved = reinterpret_cast<KR::AttribDataBasicUnevenTerrainChain*>(copy.data());
    KR::AttribDataBasicUnevenTerrainChain::relocate(moved, moved);
    for (u32 i = 0; i < chain->m_numLimbs; ++i) {
      const KR::UnevenTerrainLimbDef& l = *chain->m_limbs[i];
      for (u32 k = 0; k < l.m_numFootJoints; ++k) sink = sink + l.m_footJointIndices[k];
      const u8* at = reinterpret_cast<const u8*>(moved->m_limbs[i]);
      if (at < reinterpret_cast<const u8*>(copy.data()) ||
          at + sizeof(KR::UnevenTerrainLimbDef) > reinterpret_cast<const u8*>(copy.data()) + n ||
          std::memcmp(at, &l, sizeof(l)) != 0)
        std::abort();
    }
    KR::AttribDataBasicUnevenTerrainChain::dislocate(chain);
  } else {
    if (!KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate(c, 0, n) || !c.finish()) return 0;
    auto* pred = static_cast<KR::AttribDataPredictiveUnevenTerrainPredictionDef*>(a);
    KR::AttribDataPredictiveUnevenTerrainPredictionDef::locate(pred);
    std::vector<u64> copy = words;
    auto* moved = reinterpret_cast<KR::AttribDataPredictiveUnevenTerrainPredictionDef*>(copy.data());
    KR::AttribDataPredictiveUnevenTerrainPredictionDef::relocate(moved, moved);
    for (u32 i = 0; i < pred->m_numLimbs; ++i) {
      sink = sink + pred->m_limbs[i]->m_footstepEventTrackId;
      const u8* at = reinterpret_cast<const u8*>(moved->m_limbs[i]);
      if (at < reinterpret_cast<const u8*>(copy.data()) || at + 4 > reinterpret_cast<const u8*>(copy.data()) + n ||
          moved->m_limbs[i]->m_footstepEventTrackId != pred->m_limbs[i]->m_footstepEventTrackId)
        std::abort();
    }
    KR::AttribDataPredictiveUnevenTerrainPredictionDef::dislocate(pred);
  }
  // Locating clears the allocator field; everything else comes back.
  if (std::memcmp(reinterpret_cast<const u8*>(words.data()) + 8, reinterpret_cast<const u8*>(stored.data()) + 8,
                  n > 8 ? n - 8 : 0) != 0)
    std::abort();
  return 0;
}
