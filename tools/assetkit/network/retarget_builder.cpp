#include "tools/assetkit/network/retarget_builder.h"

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
  w.put<u64>(24, 32);
  const size_t body = w.alloc(32, 16);
  const size_t indices = w.alloc(4 * size_t(n), 4);
  const size_t ancestors = w.alloc(4 * size_t(n), 4);
  const size_t records = w.alloc(176 * size_t(n), 16);
  w.put<f32>(body, d.rigScale);
  w.put<u64>(body + 8, indices - body);
  w.put<u64>(body + 16, ancestors - body);
  w.put<u64>(body + 24, records - body);
  for (u32 j = 0; j < n; ++j) {
    const RetargetJointDesc& r = d.joints[j];
    w.put<i32>(indices + 4 * j, r.retargetIndex);
    w.put<u32>(ancestors + 4 * j, r.ancestor < 0 ? j : u32(r.ancestor));
    const size_t at = records + 176 * size_t(j);
    putVec(w, at, r.offsetPosition);
    putVec(w, at + 16, r.offsetRotation);
    putVec(w, at + 32, r.framePosition);
    putVec(w, at + 48, r.frameRotation);
    putVec(w, at + 64, r.limitFrameA);
    putVec(w, at + 80, r.limitFrameB);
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
  AttribDesc a = emptyAttrib(kStatsType, 36, refCount);
  put(a, 16, d.numRetargetEntries);
  put(a, 20, d.maxRigJoints);
  put(a, 24, d.jointCountTerm);
  put(a, 28, d.chainCountTerm);
  put(a, 32, d.packetLimit);
  return a;
}

RetargetStatsDesc RetargetStatsCovering(u32 numRetargetEntries, u32 maxRigJoints) {
  RetargetStatsDesc s;
  s.numRetargetEntries = numRetargetEntries;
  s.maxRigJoints = maxRigJoints;
  s.jointCountTerm = 4 * maxRigJoints + 3;  // P = (4 M + 3 - 3) / 4 = M
  return s;
}

}  // namespace assetkit::network
