#include "tools/assetkit/network/closest_anim_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace assetkit::network {

namespace {

struct Writer {
  std::vector<u8> b;
  template <typename T>
  void put(size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof(v));
  }
  size_t alloc(size_t size, size_t alignment) {
    const size_t at = (b.size() + alignment - 1) / alignment * alignment;
    b.resize(at + size, 0);
    return at;
  }
  AttribDesc done(u16 type, u16 refCount) {
    b.resize((b.size() + 15) / 16 * 16, 0);
    put(8, refCount);
    put(10, type);
    AttribDesc a;
    a.type = type;
    a.alignment = 16;
    a.bytes = std::move(b);
    return a;
  }
};

size_t positionSet(Writer& w, const std::vector<Vec4>& values, u32 n) {
  const size_t at = w.alloc(32 + 6 * size_t(n), 4);
  f32 lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (u32 i = 0; i < n && i < values.size(); ++i) {
    const f32 v[3] = {values[i].x, values[i].y, values[i].z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = i ? std::min(lo[k], v[k]) : v[k];
      hi[k] = i ? std::max(hi[k], v[k]) : v[k];
    }
  }
  f32 step[3];
  for (int k = 0; k < 3; ++k) {
    step[k] = (hi[k] - lo[k]) / 65535.0f;
    w.put(at + 4 * k, lo[k]);
    w.put(at + 16 + 4 * k, step[k]);
  }
  for (u32 i = 0; i < n; ++i) {
    const Vec4 v = i < values.size() ? values[i] : Vec4{};
    const f32 c[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) {
      const f32 q = step[k] > 0 ? std::round((c[k] - lo[k]) / step[k]) : 0.0f;
      w.put<u16>(at + 32 + 6 * i + 2 * k, u16(std::clamp(q, 0.0f, 65535.0f)));
    }
  }
  return at;
}

size_t orientationSet(Writer& w, const std::vector<Vec4>& values, u32 n) {
  const size_t at = w.alloc(8 * size_t(n), 4);
  for (u32 i = 0; i < n; ++i) {
    const Vec4 q = i < values.size() ? values[i] : kIdentityQuat;
    const f32 c[4] = {q.x, q.y, q.z, q.w};
    for (int k = 0; k < 4; ++k) w.put<i16>(at + 8 * i + 2 * k, i16(std::lround(std::clamp(c[k], -1.0f, 1.0f) * 32767.0f)));
  }
  return at;
}

}  // namespace

AttribDesc ClosestAnimDef(const ClosestAnimDesc& d, u16 refCount) {
  Writer w;
  w.b.assign(112, 0);
  w.put(16, d.upAxis.x);
  w.put(20, d.upAxis.y);
  w.put(24, d.upAxis.z);
  w.put(32, d.matchingOrientation.x);
  w.put(36, d.matchingOrientation.y);
  w.put(40, d.matchingOrientation.z);
  w.put(44, d.matchingOrientation.w);
  w.put<u8>(48, d.rotationMatching ? 1 : 0);
  w.put(52, d.stateValue);
  w.put(56, d.minimumScalarPart);
  w.put(60, d.numSlots);
  w.put<u8>(64, d.precomputed ? 1 : 0);
  w.put<u8>(65, d.useVelocity ? 1 : 0);
  w.put(68, d.positionScale);
  w.put(72, d.orientationScale);
  w.put(76, d.orientationShare);
  w.put<u32>(80, u32(d.candidates.size()));
  w.put<u32>(96, u32(d.guardedNodes.size()));
  if (!d.guardedNodes.empty()) {
    const size_t at = w.alloc(2 * d.guardedNodes.size(), 2);
    std::memcpy(w.b.data() + at, d.guardedNodes.data(), 2 * d.guardedNodes.size());
    w.put<u64>(104, at);
  }
  if (!d.candidates.empty() && d.precomputed) {
    const size_t list = w.alloc(8 * d.candidates.size(), 8);
    w.put<u64>(88, list);
    for (size_t i = 0; i < d.candidates.size(); ++i) {
      const ClosestAnimCandidateDesc& c = d.candidates[i];
      const size_t rec = w.alloc(32, 8);
      w.put<u64>(list + 8 * i, rec);
      w.put<u64>(rec, positionSet(w, c.positions, d.numSlots));
      w.put<u64>(rec + 8, orientationSet(w, c.orientations, d.numSlots));
      if (!c.linearVelocities.empty()) w.put<u64>(rec + 16, positionSet(w, c.linearVelocities, d.numSlots));
      if (!c.angularVelocities.empty()) w.put<u64>(rec + 24, positionSet(w, c.angularVelocities, d.numSlots));
    }
  }
  return w.done(35, refCount);
}

AttribDesc ClosestAnimDefAnimSet(u32 numSlots, const std::vector<ClosestAnimJoint>& joints, u16 refCount) {
  Writer w;
  w.b.assign(48, 0);
  w.put(16, numSlots);
  w.put<u32>(20, u32(joints.size()));
  if (!joints.empty()) {
    const size_t weights = w.alloc(4 * joints.size(), 4);
    const size_t rig = w.alloc(2 * joints.size(), 2);
    const size_t slots = w.alloc(2 * joints.size(), 2);
    for (size_t i = 0; i < joints.size(); ++i) {
      w.put(weights + 4 * i, joints[i].weight);
      w.put(rig + 2 * i, joints[i].rigJoint);
      w.put(slots + 2 * i, joints[i].slot);
    }
    w.put<u64>(24, weights);
    w.put<u64>(32, rig);
    w.put<u64>(40, slots);
  }
  return w.done(36, refCount);
}

}  // namespace assetkit::network
