// Fuzzed scatter-blend definitions and points. The first byte picks the reader (even: the
// scatter-blend 1D definition, odd: the ND-mesh prediction model), the next eight are two
// points, the rest is the stored record. A record the check accepts is located, queried at the
// points and at fixed ones, dislocated and must come back byte for byte; nothing may crash.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krBlobCheck.h"
#include "kinet/nodes/krAttribNoiseGenDef.h"
#include "kinet/nodes/krPredictionModelNDMesh.h"
#include "kinet/nodes/krScatterBlend1D.h"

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
  if (def->childIndicesFit(65535))
    for (f32 x : {points[0], points[1], 0.0f, -1e30f, 1e30f}) {
      KR::ScatterBlend1DResult r{};
      KR::scatterBlend1DComputeWeights(g_children, *def, x, r);
      sink = sink + r.m_childWeights[0] + r.m_achievedValue;
    }
  KR::AttribDataNoiseGenDef::dislocate(def);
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
  if (!(data[0] & 1) && recordSize >= 8) words[0] = 0;
  const std::vector<u64> stored = words;
  if (data[0] & 1)
    ndMesh(words, recordSize, points);
  else
    scatter1D(words, recordSize, points);
  if (words != stored) std::abort();
  return 0;
}
