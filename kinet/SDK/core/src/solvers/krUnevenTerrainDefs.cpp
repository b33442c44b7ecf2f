// Checks, locate and dislocate of the uneven-terrain definition records (types 69, 73, 76).
#include "kinet/solvers/krUnevenTerrainDefs.h"

#include <cmath>

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

namespace {

// at is a position in the blob, not in the attribute. Callers compare the attribute's size with
// the range they pass before calling this.
bool finiteAt(const BlobCheck& c, u64 at, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!std::isfinite(c.read<f32>(at + 4 * i))) return false;
  return true;
}

// Leg entries at the offsets stored from `array` on: each where the layout puts it, and inside
// the attribute.
template <typename Layout>
bool limbEntries(BlobCheck& c, u64 offset, u64 available, u64 array, u32 count, u64 entrySize, Layout layout,
                 const char* what, u64* entries) {
  // The table holds one 64-bit offset per leg, counted from the start of the attribute. Its extent
  // is checked before any entry is read.
  if (array + 8 * u64(count) > available) return c.fail("%s: leg offsets beyond the attribute", what);
  for (u32 i = 0; i < count; ++i) {
    const u64 at = c.read<u64>(offset + array + 8 * i);
    // An exact match is required, not just a place inside the attribute, because relocate and
    // validateJoints work the positions out from legOffset and do not read the stored values.
    if (at != layout(count, i))
      return c.fail("%s: leg %u at %llu, not at %llu", what, i, (unsigned long long)at,
                    (unsigned long long)layout(count, i));
    // Testing at first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. A 40-byte entry at 150 of 180 bytes fails, as only 30 remain.
    if (at > available || entrySize > available - at)
      return c.fail("%s: leg %u at %llu outside the attribute", what, i, (unsigned long long)at);
    entries[i] = at;
  }
  return true;
}

}  // namespace

bool AttribDataBasicUnevenTerrainSetup::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "uneven-terrain set-up")) return false;
  // The up axis takes bytes 16 to 27, so this size test has to precede the reads.
  if (available < 32) return c.fail("uneven-terrain set-up of %llu bytes", (unsigned long long)available);
  if (!finiteAt(c, offset + 16, 3)) return c.fail("uneven-terrain set-up: up axis not finite");
  const f32 x = c.read<f32>(offset + 16), y = c.read<f32>(offset + 20), z = c.read<f32>(offset + 24);
  // Compares squared lengths, 1e-12 being 1e-6 squared. An axis this short gives no usable up
  // direction, and worldUp does not normalise it.
  if (!(x * x + y * y + z * z >= 1e-12f)) return c.fail("uneven-terrain set-up: up axis shorter than 1e-6");
  return true;
}

void AttribDataBasicUnevenTerrainChain::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataBasicUnevenTerrainChain*>(attr);
  a->m_allocator = nullptr;
  // Turns the stored offsets into pointers relative to the attribute. The loop trusts m_numLimbs,
  // so the record must have passed validate, which accepts only two legs.
  for (u32 i = 0; i < a->m_numLimbs; ++i) refixPtr(a->m_limbs[i], a);
}
void AttribDataBasicUnevenTerrainChain::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataBasicUnevenTerrainChain*>(attr);
  // The inverse of locate: the pointers become offsets from the attribute again, after which the
  // legs cannot be reached through them until the next locate.
  for (u32 i = 0; i < a->m_numLimbs; ++i) unfixPtr(a->m_limbs[i], a);
}
void AttribDataBasicUnevenTerrainChain::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataBasicUnevenTerrainChain*>(attr);
  // Capped so that a larger count cannot write past the pointer array.
  const u32 n = a->m_numLimbs < kNumLimbs ? a->m_numLimbs : kNumLimbs;
  for (u32 i = 0; i < n; ++i)
    a->m_limbs[i] = reinterpret_cast<UnevenTerrainLimbDef*>(static_cast<u8*>(location) + legOffset(n, i));
}
bool AttribDataBasicUnevenTerrainChain::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "uneven-terrain chain";
  if (!c.range(offset, available, what)) return false;
  // The fixed part is 80 bytes and the leg offsets begin right after it, so every fixed read below
  // stays inside.
  if (available < 80) return c.fail("%s of %llu bytes", what, (unsigned long long)available);
  const u32 n = c.read<u32>(offset + 72);
  if (n != kNumLimbs) return c.fail("%s of %u legs, not 2", what, n);
  if (!finiteAt(c, offset + 24, 3) || !finiteAt(c, offset + 40, 4) || !finiteAt(c, offset + 60, 3))
    return c.fail("%s: a value is not finite", what);
  u64 entries[kNumLimbs];
  // Must succeed before the loop below, which reads through the entries it fills in.
  if (!limbEntries(c, offset, available, 80, n, sizeof(UnevenTerrainLimbDef), legOffset, what, entries)) return false;
  for (u32 i = 0; i < n; ++i) {
    const u64 e = offset + entries[i];
    if (!finiteAt(c, e, 3)) return c.fail("%s: leg %u knee axis not finite", what, i);
    // The three foot joint indices sit at bytes 24 to 35 of the leg, just before this count, so a
    // larger count would index past them. Zero passes here but is turned down by chainJoints.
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
void AttribDataPredictiveUnevenTerrainPredictionDef::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataPredictiveUnevenTerrainPredictionDef*>(attr);
  // The same cap as in the chain's relocate, here for the two leg pointers of this record.
  const u32 n = a->m_numLimbs < 2 ? a->m_numLimbs : 2;
  for (u32 i = 0; i < n; ++i)
    a->m_limbs[i] = reinterpret_cast<UnevenTerrainLimbPredictionDef*>(static_cast<u8*>(location) + legOffset(n, i));
}
bool AttribDataPredictiveUnevenTerrainPredictionDef::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "uneven-terrain prediction definition";
  if (!c.range(offset, available, what)) return false;
  // The fixed part ends at byte 32, where the leg offsets start; the count is its last field, at
  // byte 28.
  if (available < 32) return c.fail("%s of %llu bytes", what, (unsigned long long)available);
  const u32 n = c.read<u32>(offset + 28);
  if (n != 2) return c.fail("%s of %u legs, not 2", what, n);
  if (!finiteAt(c, offset + 16, 3)) return c.fail("%s: a value is not finite", what);
  u64 entries[2];
  return limbEntries(c, offset, available, 32, n, sizeof(UnevenTerrainLimbPredictionDef), legOffset, what, entries);
}

bool AttribDataBasicUnevenTerrainChain::validateJoints(BlobCheck& c, u64 offset, u32 numJoints) {
  const char* what = "uneven-terrain chain";
  // Reads the blob without any size test of its own, so it relies on validate having accepted the
  // same record.
  const u32 pelvis = c.read<u32>(offset + 16);
  if (pelvis >= numJoints) return c.fail("%s: pelvis %u outside a rig of %u joints", what, pelvis, numJoints);
  const u32 n = c.read<u32>(offset + 72);
  for (u32 i = 0; i < n && i < kNumLimbs; ++i) {
    // The computed offset equals the stored one, since limbEntries rejects a record where they
    // differ.
    const u64 e = offset + legOffset(n, i);
    const u32 numFoot = c.read<u32>(e + 36);
    // Hip and knee come first, then as many foot joints as the leg uses. A leg with one foot joint
    // has three indices compared; unused slots are skipped.
    u32 joints[5] = {c.read<u32>(e + 16), c.read<u32>(e + 20)};
    for (u32 k = 0; k < numFoot && k < 3; ++k) joints[2 + k] = c.read<u32>(e + 24 + 4 * k);
    for (u32 k = 0; k < 2 + (numFoot < 3 ? numFoot : 3); ++k)
      if (joints[k] >= numJoints)
        return c.fail("%s: leg %u names joint %u of a rig of %u joints", what, i, joints[k], numJoints);
  }
  return true;
}

}  // namespace KR
