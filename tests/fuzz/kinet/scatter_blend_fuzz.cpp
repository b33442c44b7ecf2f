// Fuzzed scatter-blend definitions and points. The first byte picks the reader (modulo 3: the
// scatter-blend 1D definition, the ND-mesh prediction model, the scatter-blend 2D definition),
// the next eight are two points, the rest is the stored record. A record the check accepts is located, queried at the
// points and at fixed ones, dislocated and must come back byte for byte; nothing may crash.
#include <cstdlib>
#include <new>
#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlobCheck.h"
#include "kinet/nodes/krAttribNoiseGenDef.h"
#include "kinet/nodes/krPredictionModelNDMesh.h"
#include "kinet/nodes/krScatterBlend1D.h"
#include "kinet/nodes/krScatterBlend2D.h"
#include "kinet/nodes/krScatterBlend2DProjection.h"

namespace {

void quiet(const char*, void*) {}

KR::NodeID g_children[65536];

bool checked(const std::vector<u64>& words, u64 size, bool (*validate)(KR::BlobCheck&, u64, u64)) {
  KR::BlobCheck check(words.data(), size, "fuzzed record");
  return validate(check, 0, size) && check.finish();
}

void scatter1D(std::vector<u64>& words, u64 size, const f32* points) {
  if (!checked(words, size, KR::AttribDataScatterBlend1DDef::validate)) return;
  auto* def = reinterpret_cast<KR::AttribDataScatterBlend1DDef*>(words.data());
  KR::AttribDataNoiseGenDef::locate(def);
  // The node refuses a definition whose child indices leave its child list.
  volatile f32 sink = 0;
  if (!def->m_intervalVertices) {
    // The offline form: fixed lists only.
    f32 w[2];
    KR::NodeID c[2];
    sink = sink + f32(def->offlineWeights(w) + def->offlineChildren(c));
  } else if (def->childIndicesFit(65535))
    for (f32 x : {points[0], points[1], 0.0f, -1e30f, 1e30f}) {
      KR::ScatterBlend1DResult r{};
      KR::scatterBlend1DComputeWeights(g_children, *def, x, r);
      sink = sink + r.m_childWeights[0] + r.m_achievedValue;
    }
  KR::AttribDataNoiseGenDef::dislocate(def);
}

// Scratch memory from the heap; every block must come back.
class HeapScratch final : public KNP::MemoryAllocator {
 public:
  void* memAlloc(size_t size, u32 alignment) override {
    ++live;
    return ::operator new(size, std::align_val_t(alignment));
  }
  void memFree(void* p) override {
    --live;
    ::operator delete(p, std::align_val_t(16));
  }
  int live = 0;
};

void scatter2D(std::vector<u64>& words, u64 size, const f32* points) {
  if (!checked(words, size, KR::AttribDataScatterBlend2DDef::validate)) return;
  auto* def = reinterpret_cast<KR::AttribDataScatterBlend2DDef*>(words.data());
  KR::AttribDataScatterBlend2DDef::locate(def);
  volatile f32 sink = 0;
  if (def->hasTriangulation()) {
    HeapScratch scratch;
    for (u32 i = 0; i < 4; ++i) {
      const f32 p[2] = {i < 2 ? points[i] : (i == 2 ? -1e30f : 0.0f), i < 2 ? points[1 - i] : (i == 2 ? 1e30f : 0.0f)};
      KR::ScatterBlend2DState state{};
      KR::scatterBlend2DComputeWeights(scratch, g_children, *def, p, state);
      f32 blend3[2], active[2];
      u16 numWeights, numActive;
      KR::NodeID ids[3];
      KR::scatterBlend2DSelectActiveChildren(i & 1, state.m_weights, state.m_childNodeIDs, blend3, numWeights, active,
                                             numActive, ids);
      // Every projection, whatever the stored mode.
      KR::scatterBlend2DProjectClosestBoundaryPoint(scratch, g_children, *def, p, state);
      KR::scatterBlend2DProjectTowardsPoint(scratch, g_children, *def, p, state);
      KR::scatterBlend2DProjectAlongDirection(scratch, g_children, *def, p, state);
      KR::scatterBlend2DProjectAxisAligned(scratch, g_children, *def, p, state);
      sink = sink + state.m_weights[0] + blend3[1];
    }
    if (scratch.live != 0) std::abort();
  } else {
    f32 w[2];
    KR::NodeID c[3];
    sink = sink + f32(def->offlineWeights(w) + def->offlineChildren(c));
  }
  KR::AttribDataScatterBlend2DDef::dislocate(def);
}

void ndMesh(std::vector<u64>& words, u64 size, const f32* points) {
  if (!checked(words, size, KR::PredictionModelNDMesh::validate)) return;
  KR::PredictionModelNDMesh::locate(words.data());
  const auto* model = reinterpret_cast<const KR::PredictionModelNDMesh*>(words.data());
  f32 controls[KR::kNDMeshMaxDimensions], out[64];
  for (u32 k = 0; k < KR::kNDMeshMaxDimensions; ++k) controls[k] = points[k & 1];
  model->predict(controls, out);
  // The inverse walks every cell; keep fuzzed meshes small enough to stay quick.
  if (model->m_mesh->m_numPoints <= 256) model->inverse(controls, out);
  KR::PredictionModelNDMesh::dislocate(words.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KNP::setDebugSink(quiet, nullptr);
  for (u32 i = 0; i < 65536; ++i) g_children[i] = KR::NodeID(i);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 9) return 0;
  f32 points[2];
  std::memcpy(points, data + 1, 8);
  const u64 recordSize = size - 9;
  std::vector<u64> words(recordSize / 8 + 1, 0);
  std::memcpy(words.data(), data + 9, recordSize);
  // Locating an attribute clears its allocator field, which stored data holds as 0.
  const u32 reader = data[0] % 3;
  if (reader != 1 && recordSize >= 8) words[0] = 0;
  const std::vector<u64> stored = words;
  if (reader == 1)
    ndMesh(words, recordSize, points);
  else if (reader == 2)
    scatter2D(words, recordSize, points);
  else
    scatter1D(words, recordSize, points);
  if (words != stored) std::abort();
  return 0;
}
