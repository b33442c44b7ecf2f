/*
 * Serializes IK, joint-limit and modify-joint descriptions into attribute bytes at fixed offsets.
 * Records of fixed size start from Plain and have their fields poked in; those with variable tails
 * grow through a Writer, which reserves each part before anything is written into it. Head look
 * and gun aim share the point-IK tail, and that tail shares its limit record with JointLimits, so
 * a change to putLimit alters all three formats.
 */
#include "tools/assetkit/network/ik_builder.h"

#include <cmath>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

// Takes a Vec4 but writes only 12 bytes; the fourth lane keeps what the buffer held, and v.w is
// ignored.
void putVec3(std::vector<u8>& b, size_t at, Vec4 v) {
  put(b, at, v.x);
  put(b, at + 4, v.y);
  put(b, at + 8, v.z);
}
void putVec4(std::vector<u8>& b, size_t at, Vec4 v) {
  putVec3(b, at, v);
  put(b, at + 12, v.w);
}
// An angle of pi stores tan(pi / 4) = 1, and pi / 2 stores about 0.414. The tangent has its pole
// at 2 pi, so bounds must stay inside that.
f32 quarterTan(f32 angle) { return std::tan(0.25f * angle); }

// The 68-byte limit record: frame, offset, lower (twist, -swing1, -swing2), upper.
void putLimit(std::vector<u8>& b, size_t at, const IKJointLimitDesc& l) {
  putVec4(b, at, l.frame);
  putVec4(b, at + 16, l.offset);
  // Twist has separate signed bounds, so a lower bound below zero must be passed as a negative
  // angle. Each swing is one angle mirrored to both sides: swing1 = pi gives -1 at 36 and 1 at 52.
  put(b, at + 32, quarterTan(l.twistLower));
  put(b, at + 36, -quarterTan(l.swing1));
  put(b, at + 40, -quarterTan(l.swing2));
  put(b, at + 48, quarterTan(l.twistUpper));
  put(b, at + 52, quarterTan(l.swing1));
  put(b, at + 56, quarterTan(l.swing2));
}

// The point-IK params at the first 16-byte boundary at or after `head`, the 144-byte joint
// records at the next one after the 48-byte params; the offsets go into the head's field at
// `paramsField` and the params' field at 40.
void putPointIK(Writer& w, size_t paramsField, const PointIKDesc& ik) {
  // Positions are kept as offsets, not pointers, because a later alloc may move the buffer. After
  // the 64-byte head of HeadLookChain the params land at 64 and the records at 112; after the
  // 144-byte head of GunAimChain they land at 144 and 192.
  const size_t params = w.alloc(48, 16);
  w.put<u64>(paramsField, params);
  putVec3(w.b, params, ik.pointingVector);
  putVec3(w.b, params + 16, ik.worldUpAxis);
  w.put<u8>(params + 36, ik.disableRollCorrection);
  w.put<u8>(params + 37, ik.keepUpright);
  const size_t records = w.alloc(144 * ik.joints.size(), 16);
  // The two offsets have different bases: the head's counts from the attribute start, this one
  // from the params. With params at 64 and records at 112 it stores 48.
  w.put<u64>(params + 40, records - params);
  for (size_t i = 0; i < ik.joints.size(); ++i) {
    const PointIKJointDesc& j = ik.joints[i];
    const size_t r = records + 144 * i;
    putVec3(w.b, r, j.hingeAxis);
    w.put<u8>(r + 16, j.isHinge);
    w.put<f32>(r + 20, j.weight);
    w.put<u8>(r + 28, j.applyJointLimits);
    putLimit(w.b, r + 48, j.limits);
    w.put<u8>(r + 128, j.enabled);
  }
}

}  // namespace

AttribDesc HeadLookSetup(f32 blendWeight, bool followsDelta, bool inWorld) {
  AttribDesc a = Plain(kHeadLookSetupType, 32);
  // Without an explicit type the written width follows the argument's type, so changing a field's
  // type in a description would change the layout. Flags are forced to one byte.
  put(a, 16, blendWeight);
  put<u8>(a, 20, followsDelta);
  put<u8>(a, 21, inWorld);
  return a;
}

AttribDesc HeadLookChain(const HeadLookChainDesc& d) {
  Writer w;
  w.alloc(64, 16);
  putVec3(w.b, 16, d.endEffectorOffset);
  w.put<u32>(32, d.endJoint);
  w.put<u32>(36, d.rootJoint);
  // The last entry is the pointing origin, not a chain joint, so four entries store a count of 3.
  // The empty case is tested first because the unsigned subtraction would wrap.
  w.put<u32>(40, u32(d.ik.joints.empty() ? 0 : d.ik.joints.size() - 1));
  putPointIK(w, 48, d.ik);
  return w.done(kHeadLookChainType, kPermanent);
}

AttribDesc GunAimSetup(f32 blendWeight, bool inWorld, bool applyJointLimits) {
  AttribDesc a = Plain(kGunAimSetupType, 48);
  put(a, 32, blendWeight);
  put<u8>(a, 37, inWorld);
  put<u8>(a, 38, applyJointLimits);
  return a;
}

AttribDesc GunAimChain(const GunAimChainDesc& d) {
  Writer w;
  w.alloc(144, 16);
  putVec3(w.b, 16, d.gunPivotOffset);
  putVec3(w.b, 32, d.gunBarrelOffset);
  putVec3(w.b, 64, d.secondaryHingeAxis);
  putVec3(w.b, 80, d.primaryHingeAxis);
  w.put<u32>(96, d.rootJoint);
  w.put<u32>(100, d.secondaryHand);
  w.put<u32>(104, d.primaryHand);
  w.put<u8>(112, d.targetFollowsTrajectoryDelta);
  w.put<u8>(113, d.useSecondaryArm);
  // Two pseudo-joints, the gun and the barrel end, are left out of the count: five entries store
  // 3, and fewer than two store 0.
  w.put<u32>(116, u32(d.ik.joints.size() < 2 ? 0 : d.ik.joints.size() - 2));
  w.put<u32>(128, d.gunJoint);
  w.put<u32>(132, d.endJoint);
  // The params offset fills bytes 120 to 127, between the joint count at 116 and gunJoint at 128.
  // The call comes after the head is allocated so that the tail follows it.
  putPointIK(w, 120, d.ik);
  return w.done(kGunAimChainType, kPermanent);
}

AttribDesc TwoBoneIKSetup(const TwoBoneIKSetupDesc& d) {
  AttribDesc a = Plain(kTwoBoneIKSetupType, 64);
  putVec4(a.bytes, 16, d.defaultTargetOrientation);
  put(a, 32, d.swivelAngle);
  put(a, 36, d.blendWeight);
  put<u8>(a, 41, d.keepEndJointOrientation);
  put<u8>(a, 42, d.updateEndJointOrientation);
  put<u8>(a, 43, d.targetBeforeTrajectoryDelta);
  put<u8>(a, 44, d.targetInWorldSpace);
  put<u8>(a, 45, d.targetRelativeToJoint);
  put<u8>(a, 46, d.targetOrientationFromJoint);
  put(a, 48, d.twistWeight);
  return a;
}

AttribDesc TwoBoneIKChain(const TwoBoneIKChainDesc& d) {
  AttribDesc a = Plain(kTwoBoneIKChainType, 80);
  putVec3(a.bytes, 16, d.hingeAxis);
  putVec3(a.bytes, 32, d.midJointReferenceAxis);
  put(a, 48, d.endJoint);
  put(a, 60, d.referenceJoint);
  put<u8>(a, 64, d.referenceAxisInCharacterSpace);
  return a;
}

AttribDesc LockFootSetup(const LockFootSetupDesc& d) {
  AttribDesc a = Plain(kLockFootSetupType, 32);
  put(a, 16, d.upAxis);
  put<u8>(a, 20, d.lockHeight);
  put<u8>(a, 22, d.noReexpression);
  put(a, 24, d.blendWeight);
  put(a, 28, d.twistWeight);
  return a;
}

AttribDesc LockFootChain(const LockFootChainDesc& d) {
  AttribDesc a = Plain(kLockFootChainType, 128);
  putVec3(a.bytes, 16, d.hingeAxis);
  putVec3(a.bytes, 32, d.ballDirection);
  putVec3(a.bytes, 48, d.footDirection);
  put(a, 64, d.groundHeight);
  put(a, 68, d.ballThreshold);
  put(a, 72, d.hip);
  put(a, 76, d.knee);
  put(a, 80, d.ankle);
  put(a, 84, d.ball);
  put(a, 88, d.second);
  put(a, 92, d.footstepUserData);
  put(a, 96, d.orientationFollowThreshold);
  put(a, 100, d.catchUpRate);
  put(a, 104, d.catchUpRadius);
  put(a, 108, d.maxReachFraction);
  put(a, 112, d.minBallHeight);
  // The four flags are packed as single bytes into 116 to 119, directly after the last 4-byte
  // field.
  put<u8>(a, 116, d.ballCorrection);
  put<u8>(a, 117, d.useBallHeight);
  put<u8>(a, 118, d.groundClamp);
  put<u8>(a, 119, d.lockOrientation);
  return a;
}

AttribDesc HipsIKDef(const HipsIKDefDesc& d) {
  AttribDesc a = Plain(kHipsIKDefType, 48);
  putVec3(a.bytes, 16, d.footTurnAxis);
  put(a, 32, d.footTurnWeight);
  put(a, 36, d.legTwistWeight);
  put<u8>(a, 40, d.offsetInHipsSpace);
  put<u8>(a, 41, d.keepFootOrientation);
  return a;
}

AttribDesc HipsIKLegs(const HipsIKLegsDesc& d) {
  AttribDesc a = Plain(kHipsIKLegsType, 96);
  putVec3(a.bytes, 16, d.hingeAxis[0]);
  putVec3(a.bytes, 32, d.hingeAxis[1]);
  // Each leg takes 16 bytes, four joint indices in a row: leg 0 fills 48 to 63 and leg 1 fills 64
  // to 79, up to hipsJoint at 80.
  for (u32 l = 0; l < 2; ++l)
    for (u32 k = 0; k < 4; ++k) put(a, 48 + 16 * l + 4 * k, d.legs[l][k]);
  put(a, 80, d.hipsJoint);
  put<u8>(a, 84, d.hasEffectorJoint);
  return a;
}

AttribDesc JointLimits(const std::vector<std::optional<IKJointLimitDesc>>& perJoint) {
  u32 numLimits = 0;
  // Counted in a pass of its own because the record block is sized before any record is written.
  for (const auto& l : perJoint) numLimits += l ? 1 : 0;
  Writer w;
  w.alloc(48, 16);
  w.put<u32>(16, u32(perJoint.size()));
  w.put<u32>(20, numLimits);
  // One slot per rig joint, then records only for joints that have limits. For three joints with
  // the middle one free, the slots start at 48 and hold 0, 0xFFFFFFFF, 1, and the records lie at
  // 60 and 128.
  const size_t slots = w.alloc(4 * perJoint.size(), 4);
  const size_t records = w.alloc(68 * numLimits, 4);
  w.put<u64>(24, slots);
  w.put<u64>(32, records);
  u32 next = 0;
  for (size_t j = 0; j < perJoint.size(); ++j) {
    if (!perJoint[j]) {
      // All ones marks a joint without limits; 0 cannot, as it is the index of the first record.
      w.put<u32>(slots + 4 * j, 0xFFFFFFFFu);
      continue;
    }
    w.put<u32>(slots + 4 * j, next);
    putLimit(w.b, records + 68 * next, *perJoint[j]);
    ++next;
  }
  return w.done(kJointLimitsType, kPermanent);
}

AttribDesc ModifyJointDef(const ModifyJointDefDesc& d) {
  AttribDesc a = Plain(kModifyJointDefType, 32);
  put<u32>(a, 16, d.eulerDegrees ? 1 : 0);
  put<u32>(a, 20, d.space);
  // The modes are stored as 1 or 2, never 0, unlike the 0 or 1 of the Euler flag.
  put<u32>(a, 24, d.replacePosition ? 2 : 1);
  put<u32>(a, 28, d.replaceRotation ? 2 : 1);
  return a;
}

}  // namespace assetkit::network
