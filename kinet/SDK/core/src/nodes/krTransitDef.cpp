/*
 * Converts the forced-state list of a transition definition between an offset from the start of
 * the attribute and a live pointer, and checks the stored form. Both checks read by byte offset
 * and take the list as an offset, so they belong before locate. validateNodes does no range checks
 * of its own and relies on validate having passed.
 */
#include "kinet/nodes/krTransitDef.h"

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"

namespace KR {

void AttribDataTransitDef::locate(AttribData* attr) {
  auto* d = static_cast<AttribDataTransitDef*>(attr);
  AttribDataPlain::locate(attr);
  // With a count of zero the field is left untouched, so it must not be followed without testing
  // the count.
  if (d->m_numForcedStates)
    d->m_forcedStates = reinterpret_cast<TransitForcedState*>(reinterpret_cast<uintptr_t>(d->m_forcedStates) +
                                                              reinterpret_cast<uintptr_t>(d));
}

void AttribDataTransitDef::dislocate(AttribData* attr) {
  auto* d = static_cast<AttribDataTransitDef*>(attr);
  if (d->m_numForcedStates)
    d->m_forcedStates = reinterpret_cast<TransitForcedState*>(reinterpret_cast<uintptr_t>(d->m_forcedStates) -
                                                              reinterpret_cast<uintptr_t>(d));
}

bool AttribDataTransitDef::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "transit definition") || available < sizeof(AttribDataTransitDef))
    return c.fail("transit definition of %llu bytes", (unsigned long long)available);
  const u32 n = c.read<u32>(attr + 52);
  if (!n) return true;
  const u64 rel = c.read<u64>(attr + 56);
  // The offset is tested before the subtraction, which could otherwise wrap, and the count is
  // widened before it is multiplied. With 80 bytes available and an offset of 64, four entries of
  // 4 bytes fit and five do not.
  if (rel < sizeof(AttribDataTransitDef) || rel > available || 4 * u64(n) > available - rel)
    return c.fail("transit definition's %u forced states at %llu leave the attribute", n, (unsigned long long)rel);
  return c.aligned(attr + rel, 2, "forced states");
}

bool AttribDataTransitDef::validateNodes(BlobCheck& c, u64 attr, u32 numNodes) {
  auto node = [&](u64 at, const char* what) {
    const NodeID id = c.read<u16>(at);
    return id < numNodes || c.fail("transit definition's %s names node %u of %u", what, id, numNodes);
  };
  if (c.read<u8>(attr + 40) && !node(attr + 42, "dead-blend control parameter")) return false;
  if (c.read<u8>(attr + 41) && !node(attr + 46, "start control parameter")) return false;
  const u32 n = c.read<u32>(attr + 52);
  const u64 list = attr + c.read<u64>(attr + 56);
  for (u32 i = 0; i < n; ++i)
    if (!node(list + 4 * u64(i), "forced state machine") || !node(list + 4 * u64(i) + 2, "forced state")) return false;
  return true;
}

}  // namespace KR
