// Fuzzed IK records. The first byte picks the attribute type (modulo 13: the head-look and
// gun-aim setups and chains, the two-bone, lock-foot and hips records, the lock-foot state, the
// joint limits and the modify-joint definition), the rest is the stored record. A record the
// validator accepts is located, its chain solved once when it has one (and its limits read), then
// dislocated; it must come back byte for byte. Nothing may crash.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/solvers/krIKAttribs.h"
#include "kinet/solvers/krPointIK.h"

namespace {

struct Reader {
  u16 type;
  bool (*validate)(KR::BlobCheck&, u64, u64);
  void (*locate)(KR::AttribData*);
  void (*dislocate)(KR::AttribData*);
};
const Reader kReaders[] = {
    {24, KR::IKPlainValidators::headLookSetup, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {25, KR::AttribDataHeadLookChain::validate, KR::AttribDataHeadLookChain::locate, KR::AttribDataHeadLookChain::dislocate},
    {26, KR::IKPlainValidators::gunAimSetup, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {27, KR::AttribDataGunAimIKChain::validate, KR::AttribDataGunAimIKChain::locate, KR::AttribDataGunAimIKChain::dislocate},
    {28, KR::IKPlainValidators::twoBoneIKSetup, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {29, KR::IKPlainValidators::twoBoneIKChain, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {30, KR::IKPlainValidators::lockFootSetup, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {31, KR::IKPlainValidators::lockFootChain, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {32, KR::AttribDataLockFootState::validate, KR::AttribDataLockFootState::locate, KR::AttribDataLockFootState::dislocate},
    {33, KR::IKPlainValidators::hipsIKDef, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {34, KR::IKPlainValidators::hipsIKAnimSetDef, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
    {84, KR::AttribDataJointLimits::validate, KR::AttribDataJointLimits::locate, KR::AttribDataJointLimits::dislocate},
    {95, KR::IKPlainValidators::modifyJointDef, KR::AttribDataPlain::locate, KR::AttribDataPlain::dislocate},
};

void quiet(const char*, void*) {}

// One solve of a located chain's records on a chain of n + extra joints.
void solveChain(const KR::PointIKParams& params, u32 n, u32 extra) {
  static KR::IKTransform joints[1100];
  static u32 indices[1100];
  const u32 count = n + extra;
  for (u32 i = 0; i < count; ++i) {
    joints[i] = {{0, 0.1f, 0.05f * f32(i % 3), 0}, KNP::Quat::identity()};
    indices[i] = i;
  }
  KR::PointIK::solve(params, joints, indices, count, {{0.3f, 1.0f, 2.0f, 0}, KNP::Quat::identity()}, nullptr, nullptr);
  for (u32 i = 0; i < count; ++i)
    if (!KR::isFinite(joints[i].rot)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  KNP::setDebugSink(quiet, nullptr);
  if (size < 1) return 0;
  const Reader& r = kReaders[data[0] % (sizeof(kReaders) / sizeof(kReaders[0]))];
  const u64 recordSize = size - 1;
  std::vector<u64> words(recordSize / 8 + 3, 0);
  std::memcpy(words.data(), data + 1, recordSize);
  // Locating clears the allocator fields, which stored data holds as 0 (the lock-foot state has a
  // second one, in its trajectory transform's header).
  words[0] = 0;
  if (r.type == 32) words[2] = 0;
  const std::vector<u64> stored = words;
  KR::BlobCheck check(words.data(), recordSize, "fuzzed IK record");
  if (!r.validate(check, 0, recordSize) || !check.finish()) return 0;
  auto* a = reinterpret_cast<KR::AttribData*>(words.data());
  r.locate(a);
  if (r.type == 25) {
    auto* c = static_cast<KR::AttribDataHeadLookChain*>(a);
    solveChain(*c->m_pointIKParams, c->m_numJoints, 1);
  } else if (r.type == 27) {
    auto* c = static_cast<KR::AttribDataGunAimIKChain*>(a);
    solveChain(*c->m_pointIKParams, c->m_numJoints, 2);
  } else if (r.type == 84) {
    auto* l = static_cast<KR::AttribDataJointLimits*>(a);
    for (u32 j = 0; j <= l->m_numJoints; ++j)
      if (const KR::IKJointLimit* limit = l->limitOf(j)) {
        KNP::Quat q{0.3f, 0.2f, 0.1f, 0.9f};
        q.normaliseOrIdentity();
        KR::IKJointLimit::clamp(*limit, q);
      }
  }
  r.dislocate(a);
  if (words != stored) std::abort();
  return 0;
}
