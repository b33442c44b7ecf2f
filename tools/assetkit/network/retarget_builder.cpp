/*
 * Writes retarget data in two forms: attributes with a header (the joint mapping and the storage
 * statistics) and bare message payloads without one. The mapping reserves its arrays first and
 * then fills them joint by joint through the saved offsets. RetargetStatsCovering derives
 * statistics from a rig size, ready for RetargetStorageStats to store.
 */
#include "tools/assetkit/network/retarget_builder.h"

#include <cstring>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

constexpr u16 kMappingType = 89;
constexpr u16 kStatsType = 91;

void putVec(Writer& w, size_t at, const Vec4& v) {
  w.put(at, v.x), w.put(at + 4, v.y), w.put(at + 8, v.z), w.put(at + 12, v.w);
}

}  // namespace

AttribDesc RigRetargetMapping(const RetargetMappingDesc& d, u16 refCount) {
  const u32 n = u32(d.joints.size());
  Writer w;
  w.alloc(32, 16);
  w.put<u32>(16, n);
  // The body follows the 32-byte header directly, so this constant must change if the header
  // grows.
  w.put<u64>(24, 32);
  const size_t body = w.alloc(32, 16);
  const size_t indices = w.alloc(4 * size_t(n), 4);
  const size_t ancestors = w.alloc(4 * size_t(n), 4);
  const size_t records = w.alloc(176 * size_t(n), 16);
  w.put<f32>(body, d.rigScale);
  // These three offsets count from the body, not from the attribute. For three joints they are 32,
  // 44 and 64, the last rounded up from 56.
  w.put<u64>(body + 8, indices - body);
  w.put<u64>(body + 16, ancestors - body);
  w.put<u64>(body + 24, records - body);
  for (u32 j = 0; j < n; ++j) {
    const RetargetJointDesc& r = d.joints[j];
    w.put<i32>(indices + 4 * j, r.retargetIndex);
    // A negative ancestor becomes the joint's own index, so the stored array needs no marker.
    w.put<u32>(ancestors + 4 * j, r.ancestor < 0 ? j : u32(r.ancestor));
    const size_t at = records + 176 * size_t(j);
    putVec(w, at, r.offsetPosition);
    putVec(w, at + 16, r.offsetRotation);
    putVec(w, at + 32, r.framePosition);
    putVec(w, at + 48, r.frameRotation);
    putVec(w, at + 64, r.limitFrameA);
    putVec(w, at + 80, r.limitFrameB);
    // twistLow sits alone in its vector, while twistHigh shares the next one with the swing
    // values.
    putVec(w, at + 96, {r.twistLow, 0, 0, 0});
    putVec(w, at + 112, {r.twistHigh, r.swing1, r.swing2, 0});
    w.put<f32>(at + 144, r.rotationWeight);
    w.put<f32>(at + 148, r.positionWeight);
    w.put<f32>(at + 152, r.chainCurvature);
    w.put<u32>(at + 156, r.flipFlags);
    w.put<u8>(at + 160, r.keepBindPosition);
    w.put<u8>(at + 161, r.hasLimit);
    w.put<u8>(at + 162, r.limitPropagates);
  }
  return w.done(kMappingType, refCount);
}

AttribDesc RetargetStorageStats(const RetargetStatsDesc& d, u16 refCount) {
  // The last field, at 32, ends exactly at the size of 36.
  AttribDesc a = emptyAttrib(kStatsType, 36, refCount);
  put(a, 16, d.numRetargetEntries);
  put(a, 20, d.maxRigJoints);
  put(a, 24, d.jointCountTerm);
  put(a, 28, d.chainCountTerm);
  put(a, 32, d.packetLimit);
  return a;
}

RetargetStatsDesc RetargetStatsCovering(u32 numRetargetEntries, u32 maxRigJoints) {
  // The chain term and packet limit keep their default of 0. Sixty joints give a joint term of
  // 243, and (243 - 3) / 4 is 60 again.
  RetargetStatsDesc s;
  s.numRetargetEntries = numRetargetEntries;
  s.maxRigJoints = maxRigJoints;
  s.jointCountTerm = 4 * maxRigJoints + 3;  // P = (4 M + 3 - 3) / 4 = M
  return s;
}

std::vector<u8> RetargetOffsetsPayload(const std::vector<RetargetOffsetRecordDesc>& records) {
  std::vector<u8> b(48 * records.size(), 0);
  for (size_t i = 0; i < records.size(); ++i) {
    const RetargetOffsetRecordDesc& r = records[i];
    // Eleven floats take 44 bytes and the target joint the last 4. The w of offsetPosition is not
    // stored.
    const f32 v[11] = {r.offsetRotation.x, r.offsetRotation.y, r.offsetRotation.z, r.offsetRotation.w,
                       r.offsetPosition.x, r.offsetPosition.y, r.offsetPosition.z, r.frameRotation.x,
                       r.frameRotation.y,  r.frameRotation.z,  r.frameRotation.w};
    std::memcpy(b.data() + 48 * i, v, 44);
    std::memcpy(b.data() + 48 * i + 44, &r.targetJoint, 4);
  }
  return b;
}

std::vector<u8> RetargetScalePayload(f32 scale) {
  std::vector<u8> b(4);
  std::memcpy(b.data(), &scale, 4);
  return b;
}

std::vector<u8> ScaleCharacterUniformPayload(f32 trajectoryScale, f32 otherScale) {
  // Byte 0 stays 0, which is the mode; the scales start at 4, behind it and its padding.
  std::vector<u8> b(12, 0);
  std::memcpy(b.data() + 4, &trajectoryScale, 4);
  std::memcpy(b.data() + 8, &otherScale, 4);
  return b;
}

std::vector<u8> ScaleCharacterPerJointPayload(const std::vector<f32>& scales) {
  // The number of scales is not stored and shows just in the length: three scales give 16 bytes.
  std::vector<u8> b(4 + 4 * scales.size(), 0);
  b[0] = 1;
  if (!scales.empty()) std::memcpy(b.data() + 4, scales.data(), 4 * scales.size());
  return b;
}

}  // namespace assetkit::network
