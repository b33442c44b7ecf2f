// The IK records as the kit writes them: accepted, located and dislocated back to the stored
// bytes; hostile variants (short, offsets outside, too many joints, indices outside, values
// that are not finite or out of range) refused by the validators.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ik_task_util.h"

namespace {

using namespace ik_test;

// Runs the validator registered for the type over the whole buffer, from offset 0. The size is
// taken from the vector, so shrinking the vector is how the cases below present a truncated
// record.
bool accepted(const std::vector<u8>& bytes, u16 type) {
  // Comes before the validator lookup, so that a test can call this helper without starting the
  // runtime itself. It is reached many times in one run, so repeated starts must stay harmless.
  kinettest::startRuntime();
  KR::BlobCheck check(bytes.data(), bytes.size(), "record");
  return KR::getAttribValidateFn(type)(check, 0, bytes.size());
}

ak::HeadLookChainDesc headChain(u32 joints) {
  ak::HeadLookChainDesc d;
  d.rootJoint = kSpine;
  d.endJoint = kHead;
  // One entry more than the number asked for: headChain(3) makes four, while the stored joint
  // count reads back as 3.
  d.ik.joints.assign(joints + 1, ak::PointIKJointDesc{});
  for (auto& j : d.ik.joints) j.weight = 0.3f;
  // Only the first joint gets limits, with an upper twist of 0.5 that the locate test looks for in
  // its stored form.
  d.ik.joints[0].applyJointLimits = true;
  d.ik.joints[0].limits.twistUpper = 0.5f;
  return d;
}
ak::GunAimChainDesc gunChain() {
  ak::GunAimChainDesc d;
  // Root and end are the same joint here.
  d.rootJoint = d.endJoint = kSpine;
  d.gunJoint = kGun;
  d.primaryHand = kHand;
  d.ik.joints.assign(3, ak::PointIKJointDesc{});
  return d;
}

TEST(IKRecords, KitRecordsLocateAndDislocateBackToTheirBytes) {
  kinettest::startRuntime();
  const ak::AttribDesc records[] = {
      ak::HeadLookSetup(0.5f, true, false), ak::HeadLookChain(headChain(3)), ak::GunAimSetup(1, false, true),
      ak::GunAimChain(gunChain()), ak::TwoBoneIKSetup({}), ak::TwoBoneIKChain({}), ak::LockFootSetup({}),
      ak::LockFootChain({}), ak::HipsIKDef({}), ak::HipsIKLegs({}), ak::JointLimits({std::nullopt, ak::IKJointLimitDesc{}}),
      ak::ModifyJointDef({}),
  };
  const KR::Manager& m = KR::Manager::getInstance();
  for (const ak::AttribDesc& d : records) {
    SCOPED_TRACE(d.type);
    // Fatal, because locate follows the offsets stored in the record and must only be given bytes
    // the validator has accepted.
    ASSERT_TRUE(accepted(d.bytes, d.type));
    // The calls below rewrite the blob in place, while d.bytes stays untouched as the reference
    // for the comparison.
    ak::AlignedBlob blob(d.bytes);
    auto* a = reinterpret_cast<KR::AttribData*>(blob.data());
    // Locate turns the stored offsets into pointers and dislocate turns them back, so the pair
    // must leave each byte as the kit wrote it.
    m.getAttribLocateFn(d.type)(a);
    m.getAttribDislocateFn(d.type)(a);
    EXPECT_EQ(blob.bytes(), d.bytes);
  }
  // Located, the chains point at their records; relocate gives the same pointers at a copy.
  ak::AttribDesc chain = ak::HeadLookChain(headChain(3));
  ak::AlignedBlob blob(chain.bytes);
  auto* c = reinterpret_cast<KR::AttribDataHeadLookChain*>(blob.data());
  KR::AttribDataHeadLookChain::locate(c);
  EXPECT_EQ(c->m_numJoints, 3u);
  // The parameters follow the 64-byte chain header, and the joint records follow the parameters 48
  // bytes later, at 64 + 48 = 112.
  EXPECT_EQ(reinterpret_cast<u8*>(c->m_pointIKParams), blob.data() + 64);
  EXPECT_EQ(reinterpret_cast<u8*>(c->m_pointIKParams->perJointParams), blob.data() + 112);
  EXPECT_FLOAT_EQ(c->m_pointIKParams->perJointParams[1].weight, 0.3f);
  // A twist limit is stored as the tangent of a quarter of its angle: 0.5 / 4 = 0.125, hence
  // tan(0.125).
  EXPECT_NEAR(c->m_pointIKParams->perJointParams[0].limits.upper[0], std::tan(0.125f), 1e-7f);
  // The bytes are copied after locate, so the pointers in the copy still lead into the first blob
  // until relocate rewrites them.
  ak::AlignedBlob copy(blob.bytes());
  KR::AttribDataHeadLookChain::relocate(reinterpret_cast<KR::AttribData*>(copy.data()), copy.data());
  auto* cc = reinterpret_cast<KR::AttribDataHeadLookChain*>(copy.data());
  EXPECT_EQ(reinterpret_cast<u8*>(cc->m_pointIKParams->perJointParams), copy.data() + 112);
  // Joint limits: slot per joint.
  ak::AttribDesc limits = ak::JointLimits({std::nullopt, ak::IKJointLimitDesc{}});
  ak::AlignedBlob lb(limits.bytes);
  auto* l = reinterpret_cast<KR::AttribDataJointLimits*>(lb.data());
  KR::AttribDataJointLimits::locate(l);
  // Joint 0 was given no limit and joint 2 is past the two described, and both come back as null.
  // Only joint 1 has a record.
  EXPECT_EQ(l->limitOf(0), nullptr);
  ASSERT_NE(l->limitOf(1), nullptr);
  EXPECT_EQ(l->limitOf(2), nullptr);
}

// Overwrites bytes in place, so the whole value must lie inside b. T decides how many bytes
// change, which is why plain literals are passed with an explicit type, as in write<u32>(b, 40,
// 0).
template <typename T>
void write(std::vector<u8>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

TEST(IKRecords, HostileRecordsAreRefused) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    ak::AttribDesc record;
    // Changes a copy of an accepted record, by patching a field or by shortening the vector.
    std::function<void(std::vector<u8>&)> mutate;
  };
  // In the head-look chain the joint count is at 40, the parameter offset at 48 and the record
  // offset at 64 + 40. Joint records start at 112 and are 144 bytes apart, with the weight at +20,
  // so the second joint's weight is at 112 + 144 + 20 = 276. Cutting 144 bytes off the end removes
  // one record's length while the stored count stays the same.
  const Case cases[] = {
      {"short head-look setup", ak::HeadLookSetup(1, false, false), [](auto& b) { b.resize(16); }},
      {"NaN blend weight", ak::HeadLookSetup(1, false, false), [&](auto& b) { write(b, 16, nan); }},
      {"short chain", ak::HeadLookChain(headChain(3)), [](auto& b) { b.resize(64); }},
      {"records cut off", ak::HeadLookChain(headChain(3)), [](auto& b) { b.resize(b.size() - 144); }},
      {"too many joints", ak::HeadLookChain(headChain(3)), [](auto& b) { write<u32>(b, 40, 100000); }},
      {"no joints", ak::HeadLookChain(headChain(3)), [](auto& b) { write<u32>(b, 40, 0); }},
      {"params offset outside", ak::HeadLookChain(headChain(3)), [](auto& b) { write<u64>(b, 48, 1u << 20); }},
      {"records offset moved", ak::HeadLookChain(headChain(3)), [](auto& b) { write<u64>(b, 64 + 40, 16); }},
      {"weight above 1", ak::HeadLookChain(headChain(3)), [](auto& b) { write<f32>(b, 112 + 20, 1.5f); }},
      {"weight below 0", ak::HeadLookChain(headChain(3)), [](auto& b) { write<f32>(b, 112 + 144 + 20, -0.1f); }},
      {"NaN pointing vector", ak::HeadLookChain(headChain(3)), [&](auto& b) { write(b, 64, nan); }},
      {"NaN limit", ak::HeadLookChain(headChain(3)), [&](auto& b) { write(b, 112 + 48 + 52, nan); }},
      {"gun chain joints", ak::GunAimChain(gunChain()), [](auto& b) { write<u32>(b, 116, 2); }},
      {"NaN barrel", ak::GunAimChain(gunChain()), [&](auto& b) { write(b, 36, nan); }},
      {"short two-bone setup", ak::TwoBoneIKSetup({}), [](auto& b) { b.resize(48); }},
      {"NaN swivel", ak::TwoBoneIKSetup({}), [&](auto& b) { write(b, 32, nan); }},
      {"NaN hinge", ak::TwoBoneIKChain({}), [&](auto& b) { write(b, 20, nan); }},
      {"up axis 3", ak::LockFootSetup({}), [](auto& b) { write<u32>(b, 16, 3); }},
      {"short lock-foot chain", ak::LockFootChain({}), [](auto& b) { b.resize(112); }},
      {"NaN catch-up rate", ak::LockFootChain({}), [&](auto& b) { write(b, 100, nan); }},
      {"short hips legs", ak::HipsIKLegs({}), [](auto& b) { b.resize(80); }},
      {"NaN foot-turn weight", ak::HipsIKDef({}), [&](auto& b) { write(b, 32, nan); }},
      {"limit slot outside", ak::JointLimits({ak::IKJointLimitDesc{}}), [](auto& b) { write<u32>(b, 48, 5); }},
      {"limits outside", ak::JointLimits({ak::IKJointLimitDesc{}}), [](auto& b) { write<u32>(b, 16, 4000); }},
      {"NaN limit record", ak::JointLimits({ak::IKJointLimitDesc{}}), [&](auto& b) { write(b, 52, nan); }},
      {"short modify-joint definition", ak::ModifyJointDef({}), [](auto& b) { b.resize(16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The unchanged record has to pass first. Otherwise a refusal below could come from the record
    // itself and would prove nothing about the mutation.
    ASSERT_TRUE(accepted(c.record.bytes, c.record.type));
    std::vector<u8> bad = c.record.bytes;
    c.mutate(bad);
    // Not fatal, so one variant that slips through does not hide the results of the cases after
    // it.
    EXPECT_FALSE(accepted(bad, c.record.type));
  }
}

}  // namespace
