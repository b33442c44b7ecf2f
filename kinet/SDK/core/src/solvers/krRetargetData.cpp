// The retarget attribute types: rig retarget mappings (89) and storage statistics (91) stored in
// the network definition, the retarget state (88) and the scale-character state (90) made at run
// time; their locate, dislocate and relocate functions and the stored mapping's check.
#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"
#include "kinet/solvers/krRetarget.h"

namespace KR {

namespace {

// `offset` is in bytes. Nothing is null-checked or bounds-checked, so it has to come from the same
// layout that sized the block. Only an address is computed, which lets the relocate functions name
// places in a destination they do not touch.
template <typename T>
T* at(void* base, u64 offset) {
  return reinterpret_cast<T*>(static_cast<u8*>(base) + offset);
}
// Steps through 32-bit floats from a byte offset and stops at the first NaN or infinity. The
// caller must already have shown that the range lies inside the blob.
bool finiteFloats(const BlobCheck& c, u64 offset, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!std::isfinite(c.read<f32>(offset + 4 * i))) return false;
  return true;
}

}  // namespace

// --- 89: rig retarget mapping ---

void AttribDataRigRetargetMapping::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataRigRetargetMapping*>(attr);
  a->m_allocator = nullptr;
  // The body has to be resolved before the arrays, because the three array fields are offsets from
  // the body and not from the attribute.
  refixPtr(a->m_body, a);
  RigRetargetMappingBody* b = a->m_body;
  refixPtr(b->retargetIndex, b);
  refixPtr(b->ancestorJoint, b);
  refixPtr(b->jointRecords, b);
}

void AttribDataRigRetargetMapping::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataRigRetargetMapping*>(attr);
  // Read while m_body is still an address. The order is the reverse of locate: the arrays need the
  // body as their base, so m_body itself is turned back last.
  RigRetargetMappingBody* b = a->m_body;
  unfixPtr(b->retargetIndex, b);
  unfixPtr(b->ancestorJoint, b);
  unfixPtr(b->jointRecords, b);
  unfixPtr(a->m_body, a);
}

// `attr` is the copied record, `location` the address it lives at from now on.
void AttribDataRigRetargetMapping::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataRigRetargetMapping*>(attr);
  const u32 n = a->m_numJoints;
  // From here m_body names the body at the destination, so it serves only as a base for computing
  // addresses. Writes go through `own`, the body inside the record in hand.
  a->m_body = at<RigRetargetMappingBody>(location, kBodyOffset);
  RigRetargetMappingBody* own = at<RigRetargetMappingBody>(a, kBodyOffset);
  own->retargetIndex = at<i32>(a->m_body, retargetIndexOffset(n));
  own->ancestorJoint = at<u32>(a->m_body, ancestorOffset(n));
  own->jointRecords = at<RetargetJointRecord>(a->m_body, recordsOffset(n));
}

// Works from the outside in, and each test makes the next read possible: 32 bytes cover the joint
// count and the body offset, the count gives the full size, and the full size covers every record
// read in the loop. Retarget indices are not judged here; chainLengths range-checks them against
// the solver's entries.
bool AttribDataRigRetargetMapping::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "rig retarget mapping") || !c.aligned(offset, 16, "rig retarget mapping"))
    return false;
  if (available < 32) return c.fail("rig retarget mapping of %llu bytes", (unsigned long long)available);
  const u32 n = c.read<u32>(offset + 16);
  const u64 body = c.read<u64>(offset + 24);
  if (body != kBodyOffset) return c.fail("rig retarget mapping body at %llu, not 32", (unsigned long long)body);
  if (sizeFor(n) > available)
    return c.fail("rig retarget mapping of %u joints needs %llu bytes, has %llu", n,
                  (unsigned long long)sizeFor(n), (unsigned long long)available);
  const u64 b = offset + kBodyOffset;
  // The offsets must equal the computed layout exactly, not merely fall in range, since relocate
  // rebuilds the pointers from the joint count alone.
  if (c.read<u64>(b + 8) != retargetIndexOffset(n) || c.read<u64>(b + 16) != ancestorOffset(n) ||
      c.read<u64>(b + 24) != recordsOffset(n))
    return c.fail("rig retarget mapping arrays off their layout");
  if (!finiteFloats(c, b, 1)) return c.fail("rig retarget mapping scale not finite");
  for (u32 j = 0; j < n; ++j) {
    // Records are 176 bytes apart, so joint 2 starts 352 bytes into the array. The 32 floats cover
    // bytes 0 to 127 and the weights bytes 144 to 155; the 16 bytes between them are not tested as
    // floats.
    const u64 r = b + recordsOffset(n) + 176 * u64(j);
    // The eight vectors, then the three weights.
    if (!finiteFloats(c, r, 32) || !finiteFloats(c, r + 144, 3))
      return c.fail("rig retarget mapping joint %u holds a value that is not finite", j);
  }
  // Locating rewrites only the four offsets, inside the attribute the definition's check claims.
  return true;
}

// --- 91: storage statistics ---

u64 AttribDataRetargetStorageStats::packetCount() const {
  // Signed 64-bit arithmetic lets a small joint term go below zero and yield 0 packets instead of
  // wrapping. The division rounds up: terms 20 and 2 give 20 - 3 + 12 = 29, hence 8 packets.
  const i64 n = i64(m_jointCountTerm) - 3 + 6 * i64(m_chainCountTerm);
  u64 p = n > 0 ? u64(n + 3) / 4 : 0;
  // A limit of 0 means no limit; otherwise the smaller value wins, so 8 packets with a limit of 5
  // become 5, and with a limit of 10 stay 8.
  if (m_packetLimit != 0 && m_packetLimit <= p) p = m_packetLimit;
  return p;
}

bool AttribDataRetargetStorageStats::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "retarget storage statistics")) return false;
  return available >= 36 ||
         c.fail("retarget storage statistics of %llu bytes", (unsigned long long)available);
}

// --- 88: retarget state ---

RetargetSolver::Layout RetargetSolver::layout(u64 p, u64 e) {
  // With no entries one slot is still reserved, which create fills as well.
  if (e == 0) e = 1;
  Layout l;
  l.entries = roundUp(sizeof(RetargetSolver), 4);
  l.sourcePackets = roundUp(l.entries + e * sizeof(RetargetEntry), 4);
  l.targetPackets = roundUp(l.sourcePackets + p * sizeof(RetargetPacket), 4);
  // Both frame arrays hold one element more than there are packets; relocateArrays uses the extra
  // one as index -1.
  l.sourceFrames = roundUp(l.targetPackets + p * sizeof(RetargetPacket), 16);
  l.targetFrames = roundUp(l.sourceFrames + (p + 1) * sizeof(PacketFrames), 16);
  l.limits = roundUp(l.targetFrames + (p + 1) * sizeof(PacketFrames), 16);
  l.end = roundUp(l.limits + p * sizeof(PacketLimits), 16);
  return l;
}

// `self` is the address the solver will live at, which may differ from `this`; only the fields of
// `this` are written. packetCapacity and numRetargetEntries must be set beforehand because the
// layout depends on them.
void RetargetSolver::relocateArrays(void* self) {
  const Layout l = layout(packetCapacity, numRetargetEntries);
  entries = at<RetargetEntry>(self, l.entries);
  sourcePackets = at<RetargetPacket>(self, l.sourcePackets);
  targetPackets = at<RetargetPacket>(self, l.targetPackets);
  // Pointing one element in keeps index -1 inside the allocation, ahead of packet 0.
  sourceFrames = at<PacketFrames>(self, l.sourceFrames) + 1;
  targetFrames = at<PacketFrames>(self, l.targetFrames) + 1;
  limits = at<PacketLimits>(self, l.limits);
}

// Null statistics give the size of a state without packets. A size of 0 is the refusal for counts
// beyond the bounds, and create treats it as failure.
AttribMemoryRequirements AttribDataRetargetState::getMemoryRequirements(const AttribDataRetargetStorageStats* stats) {
  const u64 p = stats ? stats->packetCount() : 0;
  const u64 e = stats ? stats->m_numRetargetEntries : 0;
  // Bounds that keep the 64-bit sums below exact; larger statistics cannot be allocated anyway.
  if (p > (u64(1) << 24) || e > (u64(1) << 28)) return {0, 16};
  return {kSolverOffset + RetargetSolver::layout(p, e).end, 16};
}

AttribDataHandle AttribDataRetargetState::create(KNP::MemoryAllocator* allocator,
                                                  const AttribDataRetargetStorageStats* stats, u16 refCount) {
  const AttribMemoryRequirements reqs = getMemoryRequirements(stats);
  // The null test on `stats` can follow the size query because that query accepts null. Each
  // failure returns an empty handle, and nothing has been allocated yet.
  if (!allocator || !stats || reqs.size == 0 || reqs.size > (u64(1) << 32)) return {};
  void* memory = allocator->memAlloc(reqs.size, reqs.alignment);
  if (!memory) return {};
  // Zeroing also leaves `prepared` at 0, so a new state counts as unprepared until prepare
  // succeeds.
  std::memset(memory, 0, reqs.size);
  auto* a = static_cast<AttribDataRetargetState*>(memory);
  a->m_allocator = allocator;
  a->setRefCountAndType(refCount, ATTRIB_TYPE_RETARGET_STATE);
  a->m_solver = at<RetargetSolver>(a, kSolverOffset);
  RetargetSolver& s = *a->m_solver;
  for (u32 i = 0; i < 4; ++i) s.inverseSourceScale[i] = s.targetScale[i] = 1.0f;
  s.numRetargetEntries = stats->m_numRetargetEntries;
  s.maxRigJoints = stats->m_maxRigJoints;
  s.stateSize = reqs.size;
  s.stateAlignment = reqs.alignment;
  s.packetCapacity = u32(stats->packetCount());
  // A first chain packet equal to the capacity means there is no chain packet.
  s.firstSourceChainPacket = s.firstTargetChainPacket = s.packetCapacity;
  // Must come after the two counts above and before the entries are written through their pointer.
  s.relocateArrays(&s);
  for (u32 i = 0; i < (s.numRetargetEntries ? s.numRetargetEntries : 1); ++i) s.entries[i] = {-1, -1, 0, 0};
  return {a, reqs.size, reqs.alignment, 0};
}

void AttribDataRetargetState::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataRetargetState*>(attr);
  a->m_allocator = nullptr;
  // The solver comes first, as the base of the six array offsets below.
  refixPtr(a->m_solver, a);
  RetargetSolver* s = a->m_solver;
  refixPtr(s->entries, s);
  refixPtr(s->sourcePackets, s);
  refixPtr(s->targetPackets, s);
  // The frame pointers already include their one-element shift, so they convert like the others
  // and no shift is applied again.
  refixPtr(s->sourceFrames, s);
  refixPtr(s->targetFrames, s);
  refixPtr(s->limits, s);
}

void AttribDataRetargetState::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataRetargetState*>(attr);
  RetargetSolver* s = a->m_solver;
  unfixPtr(s->entries, s);
  unfixPtr(s->sourcePackets, s);
  unfixPtr(s->targetPackets, s);
  unfixPtr(s->sourceFrames, s);
  unfixPtr(s->targetFrames, s);
  unfixPtr(s->limits, s);
  unfixPtr(a->m_solver, a);
}

// --- 90: scale-character state ---

AttribDataHandle AttribDataScaleCharacterState::create(KNP::MemoryAllocator* allocator, u32 numJoints,
                                                        u16 refCount) {
  const AttribMemoryRequirements reqs = getMemoryRequirements(numJoints);
  if (!allocator) return {};
  void* memory = allocator->memAlloc(reqs.size, reqs.alignment);
  if (!memory) return {};
  std::memset(memory, 0, reqs.size);
  auto* a = static_cast<AttribDataScaleCharacterState*>(memory);
  a->m_allocator = allocator;
  a->setRefCountAndType(refCount, ATTRIB_TYPE_SCALECHARACTER_STATE);
  a->m_numJoints = numJoints;
  a->m_jointScale = at<f32>(a, kScalesOffset);
  // A scale of 1 leaves a joint's size unchanged, so the zeroed memory would not do as a default.
  for (u32 i = 0; i < numJoints; ++i) a->m_jointScale[i] = 1.0f;
  return {a, reqs.size, reqs.alignment, 0};
}

void AttribDataScaleCharacterState::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataScaleCharacterState*>(attr);
  a->m_allocator = nullptr;
  refixPtr(a->m_jointScale, a);
}

void AttribDataScaleCharacterState::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataScaleCharacterState*>(attr);
  unfixPtr(a->m_jointScale, a);
}

// Serves both run-time types; anything that is not a retarget state is taken to be a
// scale-character state. `attr` is the record being edited and `location` its future address.
void retargetStateRelocate(AttribData* attr, void* location) {
  if (attr->getType() == ATTRIB_TYPE_RETARGET_STATE) {
    auto* r = static_cast<AttribDataRetargetState*>(attr);
    r->m_solver = at<RetargetSolver>(location, AttribDataRetargetState::kSolverOffset);
    // m_solver already names the destination, so the solver to edit is reached through the
    // record's own address, while the destination is passed as the base for the arrays.
    at<RetargetSolver>(r, AttribDataRetargetState::kSolverOffset)->relocateArrays(r->m_solver);
  } else {
    auto* s = static_cast<AttribDataScaleCharacterState*>(attr);
    s->m_jointScale = at<f32>(location, AttribDataScaleCharacterState::kScalesOffset);
  }
}

}  // namespace KR
