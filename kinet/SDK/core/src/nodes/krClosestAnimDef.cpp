/*
 * Checks and converts two stored attribute types, the closest-animation definition and its joint
 * lists for one animation set. Their pointers are stored as offsets from the start of the
 * attribute; locate makes them addresses and dislocate makes them offsets again. Validation runs
 * on the stored form and has to come first, because locate follows the offsets without any test.
 * For the definition it also makes sure that nothing locate rewrites is shared with another record
 * or with data read later.
 */
#include "kinet/nodes/krClosestAnimDef.h"

#include <algorithm>
#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

namespace {

// A half-open byte range, relative to the attribute: end is the first byte after it.
struct Region {
  u64 begin, end;
};
using Regions = std::vector<Region, RuntimeStlAllocator<Region>>;

bool inside(BlobCheck& c, u64 attr, u64 available, u64 header, u64 rel, u64 bytes, u32 alignment, const char* what) {
  // Testing the offset before subtracting keeps the subtraction from wrapping. The lower bound
  // keeps data out of the attribute's fixed part.
  if (rel < header || rel > available || bytes > available - rel)
    return c.fail("%s at %llu leaves the attribute", what, (unsigned long long)rel);
  return c.aligned(attr + rel, alignment, what);
}

// Ranges that merely touch, such as 0 to 8 and 8 to 16, do not overlap.
bool overlaps(const Region& a, const Region& b) { return a.begin < b.end && b.begin < a.end; }

// Locate and dislocate must make the same choice here, or pointers would be converted in one
// direction and not the other.
bool precomputedPresent(const AttribDataClosestAnimDef* d) { return d->m_precomputed && d->m_numCandidates; }

}  // namespace

// --- 35 ---

void AttribDataClosestAnimDef::locate(AttribData* attr) {
  auto* d = static_cast<AttribDataClosestAnimDef*>(attr);
  d->m_allocator = nullptr;
  if (precomputedPresent(d)) {
    // Goes from the outside in: the list, then each entry, then the pose sets, since each level is
    // reached through the one before it.
    refixPtr(d->m_candidates, d);
    for (u32 i = 0; i < d->m_numCandidates; ++i) {
      refixPtr(d->m_candidates[i], d);
      ClosestAnimPrecomputed& p = *d->m_candidates[i];
      refixOptionalPtr(p.m_positions, d);
      refixOptionalPtr(p.m_orientations, d);
      refixOptionalPtr(p.m_linearVelocities, d);
      refixOptionalPtr(p.m_angularVelocities, d);
    }
  }
  // Depends on its own count alone, so the guarded nodes are converted even when there are no
  // precomputed candidates.
  if (d->m_numGuardedNodes) refixPtr(d->m_guardedNodes, d);
}

void AttribDataClosestAnimDef::dislocate(AttribData* attr) {
  auto* d = static_cast<AttribDataClosestAnimDef*>(attr);
  if (d->m_numGuardedNodes) unfixPtr(d->m_guardedNodes, d);
  if (precomputedPresent(d)) {
    // Goes from the inside out, because an entry can no longer be followed once it is an offset.
    for (u32 i = 0; i < d->m_numCandidates; ++i) {
      ClosestAnimPrecomputed& p = *d->m_candidates[i];
      unfixOptionalPtr(p.m_angularVelocities, d);
      unfixOptionalPtr(p.m_linearVelocities, d);
      unfixOptionalPtr(p.m_orientations, d);
      unfixOptionalPtr(p.m_positions, d);
      unfixPtr(d->m_candidates[i], d);
    }
    unfixPtr(d->m_candidates, d);
  }
}

bool AttribDataClosestAnimDef::validate(BlobCheck& c, u64 attr, u64 available) {
  constexpr u64 kHeader = sizeof(AttribDataClosestAnimDef);
  if (!c.range(attr, available, "closest-animation definition") || available < kHeader)
    return c.fail("closest-animation definition of %llu bytes", (unsigned long long)available);
  const u32 numSlots = c.read<u32>(attr + 60);
  const u32 numCandidates = c.read<u32>(attr + 80);
  const u32 numGuarded = c.read<u32>(attr + 96);
  const bool precomputed = c.read<u8>(attr + 64) != 0;
  // Regions that locating rewrites and regions read after it, relative to the attribute.
  Regions rewritten, read;
  // These two ranges are the pointer fields for the candidate list and the guarded nodes inside
  // the attribute itself, which locate overwrites.
  rewritten.push_back({88, 96});
  rewritten.push_back({104, 112});
  if (precomputed && numCandidates) {
    const u64 array = c.read<u64>(attr + 88);
    if (!inside(c, attr, available, kHeader, array, 8 * u64(numCandidates), 8, "closest-animation candidates"))
      return false;
    rewritten.push_back({array, array + 8 * u64(numCandidates)});
    for (u32 i = 0; i < numCandidates; ++i) {
      const u64 rec = c.read<u64>(attr + array + 8 * u64(i));
      if (!inside(c, attr, available, kHeader, rec, sizeof(ClosestAnimPrecomputed), 8, "closest-animation pose"))
        return false;
      rewritten.push_back({rec, rec + sizeof(ClosestAnimPrecomputed)});
      const u64 sets[4] = {c.read<u64>(attr + rec), c.read<u64>(attr + rec + 8), c.read<u64>(attr + rec + 16),
                           c.read<u64>(attr + rec + 24)};
      for (u32 k = 0; k < 4; ++k) {
        if (k >= 2 && sets[k] == 0) continue;  // the velocities are optional
        // The second set holds quaternions; the positions and both velocities share the packed
        // position format. The size grows with the definition's slot count.
        const u64 bytes = k == 1 ? ClosestAnimQuantisedQuats::sizeFor(numSlots)
                                 : ClosestAnimPackedPositions::sizeFor(numSlots);
        if (!inside(c, attr, available, kHeader, sets[k], bytes, 4, "closest-animation pose set")) return false;
        // Pose sets are compared with the rewritten ranges but not with each other, so two
        // candidates may share one set.
        read.push_back({sets[k], sets[k] + bytes});
      }
    }
  }
  if (numGuarded) {
    const u64 ids = c.read<u64>(attr + 104);
    if (!inside(c, attr, available, kHeader, ids, 2 * u64(numGuarded), 2, "closest-animation guarded nodes"))
      return false;
    read.push_back({ids, ids + 2 * u64(numGuarded)});
  }
  // Once sorted by start, comparing neighbours is enough to find an overlap. A list from 200 to
  // 216 and a record that starts at 208 fail because 208 is below 216.
  std::sort(rewritten.begin(), rewritten.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < rewritten.size(); ++i)
    if (rewritten[i].begin < rewritten[i - 1].end)
      return c.fail("closest-animation definition at %llu has overlapping records", (unsigned long long)attr);
  for (const Region& r : read)
    for (const Region& w : rewritten)
      if (overlaps(r, w))
        return c.fail("closest-animation definition at %llu reads data that locating rewrites", (unsigned long long)attr);
  return true;
}

// --- 36 ---

void AttribDataClosestAnimDefAnimSet::locate(AttribData* attr) {
  auto* d = static_cast<AttribDataClosestAnimDefAnimSet*>(attr);
  d->m_allocator = nullptr;
  // Without weighted joints the three offsets are left as stored, and dislocate tests the same
  // count.
  if (!d->m_numWeightedJoints) return;
  refixPtr(d->m_weights, d);
  refixPtr(d->m_rigJoints, d);
  refixPtr(d->m_slots, d);
}

void AttribDataClosestAnimDefAnimSet::dislocate(AttribData* attr) {
  auto* d = static_cast<AttribDataClosestAnimDefAnimSet*>(attr);
  if (!d->m_numWeightedJoints) return;
  unfixPtr(d->m_slots, d);
  unfixPtr(d->m_rigJoints, d);
  unfixPtr(d->m_weights, d);
}

bool AttribDataClosestAnimDefAnimSet::validate(BlobCheck& c, u64 attr, u64 available) {
  constexpr u64 kHeader = sizeof(AttribDataClosestAnimDefAnimSet);
  if (!c.range(attr, available, "closest-animation joints") || available < kHeader)
    return c.fail("closest-animation joints of %llu bytes", (unsigned long long)available);
  const u32 numSlots = c.read<u32>(attr + 16);
  const u32 n = c.read<u32>(attr + 20);
  if (!n) return true;
  const u64 weights = c.read<u64>(attr + 24), joints = c.read<u64>(attr + 32), slots = c.read<u64>(attr + 40);
  if (!inside(c, attr, available, kHeader, weights, 4 * u64(n), 4, "closest-animation weights") ||
      !inside(c, attr, available, kHeader, joints, 2 * u64(n), 2, "closest-animation joints") ||
      !inside(c, attr, available, kHeader, slots, 2 * u64(n), 2, "closest-animation slots"))
    return false;
  for (u32 i = 0; i < n; ++i) {
    // Slots count from zero, so with 3 slots the values 0 to 2 pass and 3 fails.
    const u16 slot = c.read<u16>(attr + slots + 2 * u64(i));
    if (slot >= numSlots) return c.fail("closest-animation joint %u uses slot %u of %u", i, slot, numSlots);
  }
  return true;
}

}  // namespace KR
