// Checks, locate and dislocate of the uneven-terrain definition records (types 69, 73, 76).
#include "kinet/solvers/krUnevenTerrainDefs.h"

#include <cmath>

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

namespace {

bool finiteAt(const BlobCheck& c, u64 at, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!std::isfinite(c.read<f32>(at + 4 * i))) return false;
  return true;
}

// Leg entries at the offsets stored from `array` on: each inside the attribute, aligned, and no
// two overlapping (one entry located twice would be corrupted).
bool limbEntries(BlobCheck& c, u64 offset, u64 available, u64 array, u32 count, u64 entrySize, u32 alignment,
                 const char* what, u64* entries) {
  if (array + 8 * u64(count) > available) return c.fail("%s: leg offsets beyond the attribute", what);
  for (u32 i = 0; i < count; ++i) {
    const u64 at = c.read<u64>(offset + array + 8 * i);
    if (at < array + 8 * u64(count) || at > available || entrySize > available - at)
      return c.fail("%s: leg %u at %llu outside the attribute", what, i, (unsigned long long)at);
    if (at % alignment) return c.fail("%s: leg %u misaligned", what, i);
    for (u32 k = 0; k < i; ++k)
      if (at < entries[k] + entrySize && entries[k] < at + entrySize) return c.fail("%s: legs %u and %u overlap", what, k, i);
    entries[i] = at;
  }
  return true;
}

}  // namespace

bool AttribDataBasicUnevenTerrainSetup::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "uneven-terrain set-up")) return false;
  if (available < 32) return c.fail("uneven-terrain set-up of %llu bytes", (unsigned long long)available);
  if (!finiteAt(c, offset + 16, 3)) return c.fail("uneven-terrain set-up: up axis not finite");
  const f32 x = c.read<f32>(offset + 16), y = c.read<f32>(offset + 20), z = c.read<f32>(offset + 24);
  if (!(x * x + y * y + z * z >= 1e-12f)) return c.fail("uneven-terrain set-up: up axis shorter than 1e-6");
  return true;
}

void AttribDataBasicUnevenTerrainChain::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataBasicUnevenTerrainChain*>(attr);
  a->m_allocator = nullptr;
  for (u32 i = 0; i < a->m_numLimbs; ++i) refixPtr(a->m_limbs[i], a);
}
void AttribDataBasicUnevenTerrainChain::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataBasicUnevenTerrainChain*>(attr);
  for (u32 i = 0; i < a->m_numLimbs; ++i) unfixPtr(a->m_limbs[i], a);
}
bool AttribDataBasicUnevenTerrainChain::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "uneven-terrain chain";
  if (!c.range(offset, available, what)) return false;
  if (available < 80) return c.fail("%s of %llu bytes", what, (unsigned long long)available);
  const u32 n = c.read<u32>(offset + 72);
  if (n != kNumLimbs) return c.fail("%s of %u legs, not 2", what, n);
  if (!finiteAt(c, offset + 24, 3) || !finiteAt(c, offset + 40, 4) || !finiteAt(c, offset + 60, 3))
    return c.fail("%s: a value is not finite", what);
  u64 entries[kNumLimbs];
  if (!limbEntries(c, offset, available, 80, n, sizeof(UnevenTerrainLimbDef), 16, what, entries)) return false;
  for (u32 i = 0; i < n; ++i) {
    const u64 e = offset + entries[i];
    if (!finiteAt(c, e, 3)) return c.fail("%s: leg %u knee axis not finite", what, i);
    if (c.read<u32>(e + 36) > 3) return c.fail("%s: leg %u has %u foot joints", what, i, c.read<u32>(e + 36));
  }
  return true;
}

void AttribDataPredictiveUnevenTerrainPredictionDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataPredictiveUnevenTerrainPredictionDef*>(attr);
  a->m_allocator = nullptr;
  for (u32 i = 0; i < a->m_numLimbs; ++i) refixPtr(a->m_limbs[i], a);
}
void AttribDataPredictiveUnevenTerrainPredictionDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataPredictiveUnevenTerrainPredictionDef*>(attr);
  for (u32 i = 0; i < a->m_numLimbs; ++i) unfixPtr(a->m_limbs[i], a);
}
bool AttribDataPredictiveUnevenTerrainPredictionDef::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "uneven-terrain prediction definition";
  if (!c.range(offset, available, what)) return false;
  if (available < 32) return c.fail("%s of %llu bytes", what, (unsigned long long)available);
  const u32 n = c.read<u32>(offset + 28);
  if (n != 2) return c.fail("%s of %u legs, not 2", what, n);
  if (!finiteAt(c, offset + 16, 3)) return c.fail("%s: a value is not finite", what);
  u64 entries[2];
  return limbEntries(c, offset, available, 32, n, sizeof(UnevenTerrainLimbPredictionDef), 4, what, entries);
}

}  // namespace KR
