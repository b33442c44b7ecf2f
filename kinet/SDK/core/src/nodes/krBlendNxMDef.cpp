/*
 * Converts the x and y weight lists of a blend definition between stored offsets and pointers, and
 * checks them in raw form. validate needs the offsets, so it comes before locate, and dislocate
 * reverses locate. Neither conversion touches the field of an empty list.
 */
#include "kinet/nodes/krBlendNxMDef.h"

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"

namespace KR {

namespace {
// Works on integers because p holds a plain offset, not an address, on one side of the conversion.
f32* shifted(f32* p, const void* base, bool add) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return reinterpret_cast<f32*>(add ? reinterpret_cast<uintptr_t>(p) + b : reinterpret_cast<uintptr_t>(p) - b);
}
}  // namespace

void AttribDataBlendNxMDef::locate(AttribData* attr) {
  auto* d = static_cast<AttribDataBlendNxMDef*>(attr);
  AttribDataPlain::locate(attr);
  if (d->numStoredX()) d->m_weightsX = shifted(d->m_weightsX, d, true);
  if (d->numStoredY()) d->m_weightsY = shifted(d->m_weightsY, d, true);
}

void AttribDataBlendNxMDef::dislocate(AttribData* attr) {
  auto* d = static_cast<AttribDataBlendNxMDef*>(attr);
  if (d->numStoredX()) d->m_weightsX = shifted(d->m_weightsX, d, false);
  if (d->numStoredY()) d->m_weightsY = shifted(d->m_weightsY, d, false);
}

// Takes the lists as packed straight after the struct, x before y, and ignores the old pointers.
// Counts are read from attr, addresses are built from location.
void AttribDataBlendNxMDef::relocate(AttribData* attr, void* location) {
  auto* d = static_cast<AttribDataBlendNxMDef*>(attr);
  d->m_weightsX = reinterpret_cast<f32*>(static_cast<u8*>(location) + sizeof(AttribDataBlendNxMDef));
  d->m_weightsY = d->m_weightsX + d->numStoredX();
}

bool AttribDataBlendNxMDef::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "blend NxM definition") || available < sizeof(AttribDataBlendNxMDef))
    return c.fail("blend NxM definition of %llu bytes", (unsigned long long)available);
  // A set flag byte adds one stored weight: a count of 3 with the flag gives 4 floats, 16 bytes.
  const u64 nx = u64(c.read<u16>(attr + 16)) + (c.read<u8>(attr + 20) ? 1 : 0);
  const u64 ny = u64(c.read<u16>(attr + 18)) + (c.read<u8>(attr + 21) ? 1 : 0);
  auto list = [&](u64 n, u64 field, const char* what) {
    if (!n) return true;
    const u64 rel = c.read<u64>(attr + field);
    if (rel < sizeof(AttribDataBlendNxMDef) || rel > available || 4 * n > available - rel)
      return c.fail("blend NxM %s (%llu) leave the attribute", what, (unsigned long long)n);
    return c.aligned(attr + rel, 4, what);
  };
  return list(nx, 24, "x weights") && list(ny, 32, "y weights");
}

}  // namespace KR
