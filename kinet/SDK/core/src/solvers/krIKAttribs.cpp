// Locate, dislocate, relocate, validation and the live-debug form of the IK attribute records.
#include "kinet/solvers/krIKAttribs.h"

#include <cmath>
#include <cstring>

#include "common/base/byte_io.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"

namespace KR {

namespace {

// These functions turn IK attribute records from their stored form, where pointer fields hold byte
// offsets, into usable form and back, and check the stored form beforehand. The validators compare
// the raw offsets, so they need a record that has not been located yet. For a chain, sizeFor,
// relocate and validate compute the same layout and have to change together. Where one pointer is
// reached through another, locate works from the outside in and dislocate from the inside out. The
// lock-foot state also has a reset and a big-endian debug form.
constexpr u64 kParamsSize = sizeof(PointIKParams);
constexpr u64 kJointRecordSize = sizeof(PointIKJointParams);
// The bound protects the sums made from the count: n + 1 with n = 0xFFFFFFFF would wrap to 0 and
// look like an empty record array.
constexpr u32 kMaxChainJoints = 1024;

u64 roundUp16(u64 v) { return (v + 15) & ~u64(15); }

// The field's own 8 bytes hold the offset, so they are read with memcpy and not as a pointer.
// There is no case for 0, which yields base itself, so the field has to hold a real offset.
template <typename T>
void toPointer(T*& field, void* base) {
  u64 offset;
  std::memcpy(&offset, &field, 8);
  field = reinterpret_cast<T*>(static_cast<u8*>(base) + offset);
}
template <typename T>
void toOffset(T*& field, const void* base) {
  if (!field) return;
  const u64 offset = u64(reinterpret_cast<const u8*>(field) - static_cast<const u8*>(base));
  std::memcpy(&field, &offset, 8);
}

bool finite(BlobCheck& c, u64 at, u32 count, const char* field) {
  for (u32 i = 0; i < count; ++i) {
    const f32 v = c.read<f32>(at + 4 * u64(i));
    if (!std::isfinite(v)) return c.fail("%s holds a value that is not finite", field);
  }
  return true;
}

// The extent is tested before the callers read any field. The || form counts on c.fail returning
// false, as do the other checks that return its result.
bool size(BlobCheck& c, u64 offset, u64 available, u64 needed, const char* what) {
  if (!c.range(offset, available, "attribute")) return false;
  return available >= needed ||
         c.fail("%s needs %llu bytes, has %llu", what, (unsigned long long)needed, (unsigned long long)available);
}

// The point-IK records of a chain: the params at the layout rule's place, then `numRecords`
// joint records with finite fields and weights in [0, 1].
bool pointIKRecords(BlobCheck& c, u64 attr, u64 available, u64 head, u64 paramsField, u32 numRecords,
                    const char* what) {
  // The stored offset must equal the computed place, not just lie within the attribute. A head of
  // 56 bytes would put the params at 64.
  const u64 params = roundUp16(head);
  if (c.read<u64>(attr + paramsField) != params) return c.fail("%s: point-IK params not at byte %llu", what,
                                                               (unsigned long long)params);
  const u64 records = roundUp16(params + kParamsSize);
  // Counted from the params and not from the attribute, because locate resolves this pointer
  // against the params.
  if (c.read<u64>(attr + params + 40) != records - params)
    return c.fail("%s: per-joint records not at byte %llu", what, (unsigned long long)records);
  if (records + u64(numRecords) * kJointRecordSize > available)
    return c.fail("%s: %u per-joint records leave the attribute", what, numRecords);
  if (!finite(c, attr + params, 3, what) || !finite(c, attr + params + 16, 3, what)) return false;
  for (u32 i = 0; i < numRecords; ++i) {
    const u64 r = attr + records + u64(i) * kJointRecordSize;
    if (!finite(c, r, 3, what) || !finite(c, r + 20, 1, what) || !finite(c, r + 48, 8, what) ||
        !finite(c, r + 80, 3, what) || !finite(c, r + 96, 3, what))
      return false;
    const f32 w = c.read<f32>(r + 20);
    if (!(w >= 0.0f && w <= 1.0f)) return c.fail("%s: joint %u has weight %g outside [0, 1]", what, i, double(w));
  }
  return true;
}

bool chainJointCount(BlobCheck& c, u32 n, const char* what) {
  return (n >= 1 && n <= kMaxChainJoints) || c.fail("%s has %u joints", what, n);
}

}  // namespace

// --- head-look chain ---

u64 AttribDataHeadLookChain::sizeFor(u32 n) {
  // One record more than the chain has joints; the u64 sum cannot wrap at the largest n.
  return roundUp16(roundUp16(kHeadSize) + kParamsSize) + (u64(n) + 1) * kJointRecordSize;
}
void AttribDataHeadLookChain::locate(AttribData* a) {
  AttribDataPlain::locate(a);
  auto* c = static_cast<AttribDataHeadLookChain*>(a);
  // The outer pointer goes first, as the next line reads through it.
  toPointer(c->m_pointIKParams, a);
  toPointer(c->m_pointIKParams->perJointParams, c->m_pointIKParams);
}
void AttribDataHeadLookChain::dislocate(AttribData* a) {
  auto* c = static_cast<AttribDataHeadLookChain*>(a);
  // The inner pointer goes first, while the outer one can still be followed.
  toOffset(c->m_pointIKParams->perJointParams, c->m_pointIKParams);
  toOffset(c->m_pointIKParams, a);
  AttribDataPlain::dislocate(a);
}
void AttribDataHeadLookChain::relocate(AttribData* a, void* location) {
  auto* c = static_cast<AttribDataHeadLookChain*>(a);
  u8* at = static_cast<u8*>(location);
  c->m_pointIKParams = reinterpret_cast<PointIKParams*>(at + roundUp16(kHeadSize));
  // This writes through the pointer just set, so the memory at location is itself changed and must
  // already have room for the params. The place agrees with sizeFor, since a sum that starts on a
  // multiple of 16 rounds the same way: roundUp16(64 + 56) = 64 + roundUp16(56) = 128.
  c->m_pointIKParams->perJointParams =
      reinterpret_cast<PointIKJointParams*>(reinterpret_cast<u8*>(c->m_pointIKParams) + roundUp16(kParamsSize));
}
bool AttribDataHeadLookChain::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "head-look chain";
  if (!size(c, offset, available, kHeadSize, what)) return false;
  const u32 n = c.read<u32>(offset + 40);
  return chainJointCount(c, n, what) && finite(c, offset + 16, 3, what) &&
         pointIKRecords(c, offset, available, kHeadSize, 48, n + 1, what);
}

// --- gun-aim chain ---

u64 AttribDataGunAimIKChain::sizeFor(u32 n) {
  // Two records beyond the joints here, against one for the head-look chain; validate passes the
  // same n + 2.
  return roundUp16(roundUp16(kHeadSize) + kParamsSize) + (u64(n) + 2) * kJointRecordSize;
}
void AttribDataGunAimIKChain::locate(AttribData* a) {
  AttribDataPlain::locate(a);
  auto* c = static_cast<AttribDataGunAimIKChain*>(a);
  toPointer(c->m_pointIKParams, a);
  toPointer(c->m_pointIKParams->perJointParams, c->m_pointIKParams);
}
void AttribDataGunAimIKChain::dislocate(AttribData* a) {
  auto* c = static_cast<AttribDataGunAimIKChain*>(a);
  toOffset(c->m_pointIKParams->perJointParams, c->m_pointIKParams);
  toOffset(c->m_pointIKParams, a);
  AttribDataPlain::dislocate(a);
}
void AttribDataGunAimIKChain::relocate(AttribData* a, void* location) {
  auto* c = static_cast<AttribDataGunAimIKChain*>(a);
  u8* at = static_cast<u8*>(location);
  c->m_pointIKParams = reinterpret_cast<PointIKParams*>(at + roundUp16(kHeadSize));
  c->m_pointIKParams->perJointParams =
      reinterpret_cast<PointIKJointParams*>(reinterpret_cast<u8*>(c->m_pointIKParams) + roundUp16(kParamsSize));
}
bool AttribDataGunAimIKChain::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "gun-aim chain";
  if (!size(c, offset, available, kHeadSize, what)) return false;
  const u32 n = c.read<u32>(offset + 116);
  return chainJointCount(c, n, what) && finite(c, offset + 16, 3, what) && finite(c, offset + 32, 3, what) &&
         finite(c, offset + 64, 3, what) && finite(c, offset + 80, 3, what) &&
         pointIKRecords(c, offset, available, kHeadSize, 120, n + 2, what);
}

// --- lock-foot state ---

void AttribDataLockFootState::reset() {
  // With m_free set, the next part of lockFoot puts the pin on the animated ankle, so the zero
  // position is never held as a foot place. The attribute headers are left alone.
  m_trajectoryPos = KNP::Vector3::zero();
  m_trajectoryRot = KNP::Quat::identity();
  m_previousPos = KNP::Vector3::zero();
  m_previousRot = KNP::Quat::identity();
  m_pinnedPos = KNP::Vector3::zero();
  m_pinnedRot = KNP::Quat::identity();
  m_free = 1;
  m_seenPreviously = 0;
  m_lockStarts = 0;
  m_pad0 = 0;
  m_orientationLockTime = m_easeTime = m_followTime = 0.0f;
  m_followLong = 0;
  std::memset(m_pad1, 0, sizeof(m_pad1));
}
void AttribDataLockFootState::locate(AttribData* a) {
  AttribDataPlain::locate(a);
  // The state embeds a second attribute header, which needs the same step as the outer one.
  AttribDataPlain::locate(&static_cast<AttribDataLockFootState*>(a)->m_trajectoryHeader);
}
void AttribDataLockFootState::dislocate(AttribData*) {}
void AttribDataLockFootState::getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*) {
  out = {kSize, 16};
}
u32 AttribDataLockFootState::serialise(void*, void*, const AttribData* a, void* out) {
  // A null out asks for the size: four blocks of 16 bytes, three flags and 13 zero bytes make 80.
  if (!out) return 80;
  const u8* s = reinterpret_cast<const u8*>(a);
  u8* o = static_cast<u8*>(out);
  // Bytes 80 to 95 and 112 to 127 of the state are not part of the debug form.
  const u32 words[4] = {32, 48, 64, 96};  // trajectory position and orientation, previous, pinned
  for (u32 block = 0; block < 4; ++block)
    for (u32 i = 0; i < 4; ++i) {
      u32 v;
      std::memcpy(&v, s + words[block] + 4 * i, 4);
      const u32 be = base::FromOrder(v, base::ByteOrder::Big);
      std::memcpy(o + 16 * block + 4 * i, &be, 4);
    }
  o[64] = s[128];
  o[65] = s[129];
  o[66] = s[130];
  std::memset(o + 67, 0, 13);
  return 80;
}
bool AttribDataLockFootState::validate(BlobCheck& c, u64 offset, u64 available) {
  // Sixteen floats from byte 64 reach to byte 127; the four flag and padding bytes after them are
  // skipped and the check resumes at 132.
  return size(c, offset, available, kSize, "lock-foot state") && finite(c, offset + 32, 4, "lock-foot state") &&
         finite(c, offset + 48, 4, "lock-foot state") && finite(c, offset + 64, 16, "lock-foot state") &&
         finite(c, offset + 132, 3, "lock-foot state");
}

// --- joint limits ---

void AttribDataJointLimits::locate(AttribData* a) {
  AttribDataPlain::locate(a);
  auto* l = static_cast<AttribDataJointLimits*>(a);
  // Both offsets count from the attribute, so unlike the chains' pointers these two can be
  // resolved in either order.
  toPointer(l->m_slots, a);
  toPointer(l->m_limits, a);
}
void AttribDataJointLimits::dislocate(AttribData* a) {
  auto* l = static_cast<AttribDataJointLimits*>(a);
  toOffset(l->m_slots, a);
  toOffset(l->m_limits, a);
  AttribDataPlain::dislocate(a);
}
bool AttribDataJointLimits::validate(BlobCheck& c, u64 offset, u64 available) {
  const char* what = "joint limits";
  if (!size(c, offset, available, 48, what)) return false;
  const u32 joints = c.read<u32>(offset + 16), limits = c.read<u32>(offset + 20);
  // Bounding both counts first keeps the size arithmetic below small.
  if (joints > kMaxJoints || limits > joints) return c.fail("%s: %u limits for %u joints", what, limits, joints);
  if (c.read<u64>(offset + 24) != slotsOffset() || c.read<u64>(offset + 32) != limitsOffset(joints))
    return c.fail("%s: arrays not at their places", what);
  if (sizeFor(joints, limits) > available) return c.fail("%s: arrays leave the attribute", what);
  for (u32 j = 0; j < joints; ++j) {
    const u32 slot = c.read<u32>(offset + slotsOffset() + 4 * u64(j));
    // A joint without a limit holds kNone. Any other slot indexes the limits array, so with 3
    // limits the values 0 to 2 are accepted.
    if (slot != kNone && slot >= limits) return c.fail("%s: joint %u names limit %u of %u", what, j, slot, limits);
  }
  return finite(c, offset + limitsOffset(joints), 17 * limits, what);
}

// --- plain records ---

bool IKPlainValidators::headLookSetup(BlobCheck& c, u64 o, u64 n) {
  return size(c, o, n, 32, "head-look setup") && finite(c, o + 16, 1, "head-look setup");
}
bool IKPlainValidators::gunAimSetup(BlobCheck& c, u64 o, u64 n) {
  return size(c, o, n, 48, "gun-aim setup") && finite(c, o + 32, 1, "gun-aim setup");
}
bool IKPlainValidators::twoBoneIKSetup(BlobCheck& c, u64 o, u64 n) {
  const char* w = "two-bone IK setup";
  return size(c, o, n, 64, w) && finite(c, o + 16, 6, w) && finite(c, o + 48, 1, w);
}
bool IKPlainValidators::twoBoneIKChain(BlobCheck& c, u64 o, u64 n) {
  const char* w = "two-bone IK chain";
  return size(c, o, n, 80, w) && finite(c, o + 16, 3, w) && finite(c, o + 32, 3, w);
}
bool IKPlainValidators::lockFootSetup(BlobCheck& c, u64 o, u64 n) {
  const char* w = "lock-foot setup";
  if (!size(c, o, n, 32, w) || !finite(c, o + 24, 2, w)) return false;
  const u32 axis = c.read<u32>(o + 16);
  // heightOf in the limb tasks reads any axis above 1 as z, so larger values are refused here;
  // lockFoot tests the axis again.
  return axis <= 2 || c.fail("%s: up axis %u", w, axis);
}
bool IKPlainValidators::lockFootChain(BlobCheck& c, u64 o, u64 n) {
  const char* w = "lock-foot chain";
  return size(c, o, n, 128, w) && finite(c, o + 16, 3, w) && finite(c, o + 32, 3, w) && finite(c, o + 48, 3, w) &&
         finite(c, o + 64, 2, w) && finite(c, o + 96, 5, w);
}
bool IKPlainValidators::hipsIKDef(BlobCheck& c, u64 o, u64 n) {
  const char* w = "hips IK definition";
  return size(c, o, n, 48, w) && finite(c, o + 16, 3, w) && finite(c, o + 32, 2, w);
}
bool IKPlainValidators::hipsIKAnimSetDef(BlobCheck& c, u64 o, u64 n) {
  const char* w = "hips IK legs";
  // The leg joint indices are not looked at here; hipsIK tests them against the rig when it runs.
  return size(c, o, n, 96, w) && finite(c, o + 16, 3, w) && finite(c, o + 32, 3, w);
}
// Only the size is checked. In modifyJoint, mode, unit and space values it does not test for fall
// into the default branches.
bool IKPlainValidators::modifyJointDef(BlobCheck& c, u64 o, u64 n) { return size(c, o, n, 32, "modify-joint definition"); }

}  // namespace KR
