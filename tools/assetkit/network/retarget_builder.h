#pragma once
// Readable descriptions of the retarget data: rig retarget mappings (one record per rig joint:
// retarget index, offsets, retarget frame, joint limit, weights, chain curvature, flips) and
// the storage statistics that size a definition's retarget states.
//
// Mapping layout (offsets from the attribute): u32 joint count at 16, body offset at 24, body at
// 32: f32 rig scale, index-array offsets (relative to the body) at 8, 16 and 24, the retarget
// indices from 32, the ancestor joints at round4(32 + 4N), the 176-byte joint records at
// round16(32 + 8N).
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

struct RetargetJointDesc {
  i32 retargetIndex = -1;
  Vec4 offsetPosition{};
  Vec4 offsetRotation = kIdentityQuat;
  Vec4 framePosition{};
  Vec4 frameRotation = kIdentityQuat;
  Vec4 limitFrameA = kIdentityQuat;
  Vec4 limitFrameB = kIdentityQuat;
  f32 twistLow = 0, twistHigh = 0, swing1 = 0, swing2 = 0;  // tangents of quarter angles
  f32 rotationWeight = 1, positionWeight = 1;
  f32 chainCurvature = 0;
  u32 flipFlags = 0;
  bool keepBindPosition = false;
  bool hasLimit = false;
  bool limitPropagates = false;
  i32 ancestor = -1;  // -1: the joint itself
};

struct RetargetMappingDesc {
  f32 rigScale = 1;
  std::vector<RetargetJointDesc> joints;
};

AttribDesc RigRetargetMapping(const RetargetMappingDesc& desc, u16 refCount = kPermanent);

struct RetargetStatsDesc {
  u32 numRetargetEntries = 0;
  u32 maxRigJoints = 0;
  u32 jointCountTerm = 3;
  u32 chainCountTerm = 0;
  u32 packetLimit = 0;
};
AttribDesc RetargetStorageStats(const RetargetStatsDesc& desc, u16 refCount = kPermanent);
// Statistics whose packet count P covers every packet a preparation can write for rigs of at
// most `maxRigJoints` joints (each joint takes at most one packet): P = maxRigJoints.
RetargetStatsDesc RetargetStatsCovering(u32 numRetargetEntries, u32 maxRigJoints);

// Message payloads: 102 (48-byte records of offset rotation, offset position, frame rotation
// and target joint), 103 (the target scale), 104 (a mode byte, then from offset 4 the
// trajectory joint's and every other joint's scale for mode 0, or one scale per joint).
struct RetargetOffsetRecordDesc {
  Vec4 offsetRotation = kIdentityQuat;
  Vec4 offsetPosition{};
  Vec4 frameRotation = kIdentityQuat;
  i32 targetJoint = 0;
};
std::vector<u8> RetargetOffsetsPayload(const std::vector<RetargetOffsetRecordDesc>& records);
std::vector<u8> RetargetScalePayload(f32 scale);
std::vector<u8> ScaleCharacterUniformPayload(f32 trajectoryScale, f32 otherScale);
std::vector<u8> ScaleCharacterPerJointPayload(const std::vector<f32>& scales);

}  // namespace assetkit::network
