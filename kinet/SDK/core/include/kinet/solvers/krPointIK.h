#pragma once
// The point-IK solver: turns a chain joint by joint (one forward and one backward pass of
// cyclic coordinate descent under a shared weight budget) so that a direction fixed in the end
// points at a target; optional upright keeping, hinges and twist/swing limits. Pure: no state,
// no allocation, no failure; only rotations are written. The records are read in place from the
// network definition, so their layouts are fixed.
#include <cstddef>

#include "kinet/solvers/krIKMath.h"

namespace KR {

// Twist (about x) and swing limits in a limit frame; bounds are tangents of a quarter angle.
struct IKJointLimit {
  KNP::Quat frame;   // the limit frame in the parent
  KNP::Quat offset;  // the limit frame in the child
  f32 lower[4];      // twist, swing 1, swing 2 (the negated upper ones), unused
  f32 upper[4];
  u32 tag;  // written by the authoring tool, carried with the record

  // Twist/swing parameters of q (already in the limit frame) and back.
  static void toTwistSwing(const KNP::Quat& q, f32& twist, f32& swing1, f32& swing2);
  static KNP::Quat fromTwistSwing(f32 twist, f32 swing1, f32 swing2);

  static void scaled(IKJointLimit& out, const IKJointLimit& limit, f32 scale);
  // 0 inside; 1 twist outside; 2 swing outside.
  static int isViolated(const IKJointLimit& limit, const KNP::Quat& q);
  // Bit 1: twist clamped, bit 2: swing clamped; q is rebuilt only when a bit is set.
  static int clamp(const IKJointLimit& limit, KNP::Quat& q);
  // Moves q back towards `from` until it is inside (softly with softness above 0); returns 0
  // when q was inside, else 3 (soft) or the last violation code. Fraction: how far along.
  static int interpolateToLimit(const IKJointLimit& limit, const KNP::Quat& from, KNP::Quat& q, f32 softness,
                                f32* fraction);

  KNP::Quat toLimitFrame(const KNP::Quat& q) const;
  KNP::Quat fromLimitFrame(const KNP::Quat& q) const;
};
static_assert(sizeof(IKJointLimit) == 68, "stored joint limit records are 68 bytes");

struct PointIKJointParams {
  KNP::Vector3 hingeAxis;
  u8 isHinge;
  u8 pad0[3];
  f32 weight;
  u8 pad1[4];
  u8 applyJointLimits;
  u8 pad2[19];
  IKJointLimit limits;
  u8 pad3[12];
  u8 enabled;
  u8 pad4[15];

  // 0 without applyJointLimits, else the violation code of the limits at scale 1.
  int isViolated(const KNP::Quat& q) const;
};
static_assert(sizeof(PointIKJointParams) == 144, "stored per-joint records are 144 bytes");
static_assert(offsetof(PointIKJointParams, weight) == 20 && offsetof(PointIKJointParams, applyJointLimits) == 28 &&
                  offsetof(PointIKJointParams, limits) == 48 && offsetof(PointIKJointParams, enabled) == 128,
              "per-joint record layout");

struct PointIKParams {
  KNP::Vector3 pointingVector;
  KNP::Vector3 worldUpAxis;
  u32 reserved;
  u8 disableRollCorrection;
  u8 keepUpright;
  u8 pad[2];
  // Stored as the byte offset from this record; a pointer once located.
  PointIKJointParams* perJointParams;
};
static_assert(sizeof(PointIKParams) == 48 && offsetof(PointIKParams, perJointParams) == 40, "params record layout");

// Debug lines of a solve, in the frame of `root`; filtered by owner.
struct IKDebugLineBuffer {
  static constexpr u32 kMaxLines = 640;
  struct Line {
    u32 owner;
    KNP::Vector3 from, to;
    u32 colour;
  };
  IKTransform root;
  u32 owner = 0xFFFFFFFFu;
  u32 filter = 0xFFFFFFFFu;
  u32 count = 0;
  Line lines[kMaxLines];

  static void addLine(IKDebugLineBuffer* buffer, const KNP::Vector3& from, const KNP::Vector3& to, u32 colour);
  static void addDashedLine(IKDebugLineBuffer* buffer, const KNP::Vector3& from, const KNP::Vector3& to,
                            f32 dashLength, u32 colour);
  static void addCross(IKDebugLineBuffer* buffer, const KNP::Vector3& point, f32 halfSize, u32 colour);
};

struct PointIK {
  // joints[indices[0]] is the root-most joint, joints[indices[count - 1]] the end (pointing
  // origin); per-joint records are indexed like `joints`. rootTransform: the root-most joint's
  // parent in the solve frame (none: the solve frame itself).
  static void solve(const PointIKParams& params, IKTransform* joints, const u32* indices, u32 count,
                    const IKTransform& target, const IKTransform* rootTransform, IKDebugLineBuffer* debugLines);
};

// Rotation of the Euler angles (radians) x, y, z: rotY(y) * rotZ(z) * rotX(x), about X first.
void EulerAnglesToQuat(KNP::Quat& out, const KNP::Vector3& angles);

}  // namespace KR
