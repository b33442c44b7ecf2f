// Seeds of the IK record target: every record the asset kit writes, after its selector byte.
#include <vector>

#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/network/ik_builder.h"

namespace {
namespace ak = assetkit::network;

// Puts the selector in front of the record's bytes, as the target expects. The target takes it
// modulo 13 as an index into its reader table, so it is a position there and not the attribute
// type: 11 stands for type 84.
std::vector<u8> seed(u8 selector, const ak::AttribDesc& a) {
  std::vector<u8> s{selector};
  s.insert(s.end(), a.bytes.begin(), a.bytes.end());
  return s;
}
}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  ak::HeadLookChainDesc head;
  head.rootJoint = 5, head.endJoint = 7;
  // Each joint covers a different case: a partial weight, a hinge, joint limits, and the defaults
  // for the last one.
  head.ik.joints.assign(4, ak::PointIKJointDesc{});
  head.ik.joints[0].weight = 0.5f;
  head.ik.joints[1].isHinge = true;
  head.ik.joints[1].weight = 1.0f;
  head.ik.joints[2].applyJointLimits = true;
  head.ik.joints[2].weight = 1.0f;
  head.ik.joints[2].limits.twistUpper = 0.5f;
  head.ik.joints[2].limits.swing1 = head.ik.joints[2].limits.swing2 = 0.4f;
  ak::GunAimChainDesc gun;
  gun.ik.joints.assign(3, ak::PointIKJointDesc{});
  gun.ik.joints[0].weight = 1.0f;
  ak::IKJointLimitDesc limit;
  limit.twistLower = -0.3f, limit.twistUpper = 0.6f, limit.swing1 = 0.5f, limit.swing2 = 0.2f;
  // Selectors must follow the order of the target's table. 8, the lock-foot state, has no seed
  // here.
  return {seed(0, ak::HeadLookSetup(0.5f, true, false)),
          seed(1, ak::HeadLookChain(head)),
          seed(2, ak::GunAimSetup(1, true, true)),
          seed(3, ak::GunAimChain(gun)),
          seed(4, ak::TwoBoneIKSetup({})),
          seed(5, ak::TwoBoneIKChain({})),
          seed(6, ak::LockFootSetup({})),
          seed(7, ak::LockFootChain({})),
          seed(9, ak::HipsIKDef({})),
          seed(10, ak::HipsIKLegs({})),
          seed(11, ak::JointLimits({limit, std::nullopt, limit})),
          seed(12, ak::ModifyJointDef({}))};
}
