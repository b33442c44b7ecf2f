/*
 * Packs descriptions into binary attributes laid out by hand: a zeroed header, then arrays and
 * records appended behind it and linked by byte offsets from the attribute's start. The Blob grows
 * during this, so the code hands offsets around and keeps no pointer across an alloc. An optional
 * array or record that is missing leaves its offset at 0 from the zeroed header. done pads the
 * buffer and moves it into the result, which ends the Blob's use.
 */
#include "tools/assetkit/network/node_def_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace assetkit::network {

namespace {

// Rounds up by division, so a need not be a power of two but must not be 0; align(46, 8) gives 48.
u64 align(u64 v, u64 a) { return (v + a - 1) / a * a; }

// A growing attribute: header first, then blocks carved at their alignment.
struct Blob {
  std::vector<u8> b;
  // header must be at least 12 bytes, as the reference count and type go in at 8 and 10.
  Blob(u16 type, u64 header, u16 refCount) : b(header, 0) {
    put<u16>(8, refCount);
    put<u16>(10, type);
  }
  template <typename T>
  void put(u64 at, T v) {
    // No bounds check: the header or an earlier alloc must already cover at + sizeof v.
    std::memcpy(b.data() + at, &v, sizeof v);
  }
  u64 alloc(u64 bytes, u64 alignment) {
    const u64 at = align(b.size(), alignment);
    b.resize(at + bytes, 0);
    return at;
  }
  AttribDesc done(u16 type) {
    AttribDesc a;
    a.type = type;
    b.resize(align(b.size(), 16), 0);
    a.bytes = std::move(b);
    return a;
  }
};

// Writes three f32 minima, three f32 steps, then three u16 per slot. A value is read back as
// minimum + step * u16: for x values 0 and 2 the step is 2/65535 and they are stored as 0 and
// 65535. Slots past the end of values keep 0, which decodes to the minimum.
u64 packedPositions(Blob& blob, const std::vector<std::array<f32, 3>>& values, u32 numSlots) {
  const u64 at = blob.alloc(24 + 6 * u64(numSlots), 4);
  for (u32 k = 0; k < 3; ++k) {
    f32 lo = values.empty() ? 0 : values[0][k], hi = lo;
    for (const auto& v : values) lo = std::min(lo, v[k]), hi = std::max(hi, v[k]);
    // A constant axis would give step 0 and a division by zero below, so it takes 1 and stores 0.
    const f32 scale = hi > lo ? (hi - lo) / 65535.0f : 1.0f;
    blob.put<f32>(at + 4 * k, lo);
    blob.put<f32>(at + 12 + 4 * k, scale);
    for (u32 s = 0; s < numSlots && s < values.size(); ++s)
      blob.put<u16>(at + 24 + 6 * s + 2 * k, u16(std::lround((values[s][k] - lo) / scale)));
  }
  return at;
}

}  // namespace

AttribDesc CCOverrideConditionsDef(u16 priority, const std::vector<ConditionDesc>& conditions, u16 refCount) {
  Blob blob(92, 32, refCount);
  blob.put<u16>(16, u16(conditions.size()));
  blob.put<u16>(18, priority);
  if (!conditions.empty()) {
    const u64 array = blob.alloc(8 * conditions.size(), 8);
    blob.put<u64>(24, array);
    for (size_t i = 0; i < conditions.size(); ++i) {
      const ConditionDesc& c = conditions[i];
      // Record sizes depend on the condition, so a reader needs the offset array to find record i.
      const u64 rec = blob.alloc(ConditionRecordSize(c), 8);
      blob.put<u64>(array + 8 * i, rec);
      blob.put<u16>(rec, c.type);
      blob.put<u8>(rec + 2, c.invert);
      if (!c.data.empty()) std::memcpy(blob.b.data() + rec + 72, c.data.data(), c.data.size());
    }
  }
  return blob.done(92);
}

AttribDesc CCOverridePropertiesDef(const std::vector<CCOverrideProperty>& properties, u16 refCount) {
  Blob blob(93, 40, refCount);
  const size_t n = properties.size();
  blob.put<u16>(16, u16(n));
  if (n) {
    const u64 ids = blob.alloc(2 * n, 2), values = blob.alloc(8 * n, 8);
    blob.put<u64>(24, ids);
    blob.put<u64>(32, values);
    for (size_t i = 0; i < n; ++i) {
      blob.put<u16>(ids + 2 * i, properties[i].id);
      const std::vector<u8>& v = properties[i].value.bytes;
      // A value is a whole attribute, copied byte for byte to a 16-byte boundary. With three
      // properties the ids start at 40, the value offsets at 48 and the first value at 80.
      const u64 at = blob.alloc(v.size(), 16);
      std::memcpy(blob.b.data() + at, v.data(), v.size());
      blob.put<u64>(values + 8 * i, at);
    }
  }
  return blob.done(93);
}

AttribDesc ClosestAnimDef(const ClosestAnimDesc& d, u16 refCount) {
  Blob blob(35, 112, refCount);
  for (u32 k = 0; k < 3; ++k) blob.put<f32>(16 + 4 * k, d.upAxis[k]);
  blob.put<f32>(32, d.matchOrientation.x);
  blob.put<f32>(36, d.matchOrientation.y);
  blob.put<f32>(40, d.matchOrientation.z);
  blob.put<f32>(44, d.matchOrientation.w);
  blob.put<u8>(48, d.rotationMatching);
  blob.put<u32>(52, d.stateValue);
  blob.put<f32>(56, d.minAlignmentScalar);
  blob.put<u32>(60, d.numMatchedSlots);
  blob.put<u8>(64, !d.precomputed.empty());
  blob.put<u8>(65, d.useVelocity);
  blob.put<f32>(68, d.positionScale);
  blob.put<f32>(72, d.orientationScale);
  blob.put<f32>(76, d.orientationShare);
  blob.put<u32>(80, d.numCandidates);
  if (!d.precomputed.empty()) {
    const u64 array = blob.alloc(8 * u64(d.numCandidates), 8);
    blob.put<u64>(88, array);
    for (u32 i = 0; i < d.numCandidates; ++i) {
      // Too few poses repeat the last one: with 2 poses and 3 candidates, candidate 2 uses pose 1.
      // Surplus poses are dropped.
      const ClosestAnimPoseDesc& p = d.precomputed[std::min<size_t>(i, d.precomputed.size() - 1)];
      const u64 rec = blob.alloc(32, 8);
      blob.put<u64>(array + 8 * i, rec);
      // packedPositions grows the blob before put runs, and put asks for b.data() afresh, so the
      // offset lands in the current buffer.
      blob.put<u64>(rec, packedPositions(blob, p.positions, d.numMatchedSlots));
      const u64 quats = blob.alloc(8 * u64(d.numMatchedSlots), 4);
      for (u32 s = 0; s < d.numMatchedSlots && s < p.orientations.size(); ++s) {
        const Vec4& q = p.orientations[s];
        const f32 c[4] = {q.x, q.y, q.z, q.w};
        // Components must lie in -1..1 to fit an i16; 0.5 becomes 16384.
        for (u32 k = 0; k < 4; ++k) blob.put<i16>(quats + 8 * s + 2 * k, i16(std::lround(c[k] * 32767.0f)));
      }
      blob.put<u64>(rec + 8, quats);
      if (!p.linearVelocities.empty()) blob.put<u64>(rec + 16, packedPositions(blob, p.linearVelocities, d.numMatchedSlots));
      if (!p.angularVelocities.empty())
        blob.put<u64>(rec + 24, packedPositions(blob, p.angularVelocities, d.numMatchedSlots));
    }
  }
  blob.put<u32>(96, u32(d.guardedNodes.size()));
  if (!d.guardedNodes.empty()) {
    const u64 ids = blob.alloc(2 * d.guardedNodes.size(), 2);
    blob.put<u64>(104, ids);
    for (size_t i = 0; i < d.guardedNodes.size(); ++i) blob.put<u16>(ids + 2 * i, d.guardedNodes[i]);
  }
  return blob.done(35);
}

AttribDesc ClosestAnimDefAnimSet(u32 numSlots, const std::vector<ClosestAnimJoint>& joints, u16 refCount) {
  Blob blob(36, 48, refCount);
  const size_t n = joints.size();
  blob.put<u32>(16, numSlots);
  blob.put<u32>(20, u32(n));
  if (n) {
    // Three parallel arrays share index i. The widest elements come first, so no padding falls
    // between them.
    const u64 w = blob.alloc(4 * n, 4), j = blob.alloc(2 * n, 2), s = blob.alloc(2 * n, 2);
    blob.put<u64>(24, w);
    blob.put<u64>(32, j);
    blob.put<u64>(40, s);
    for (size_t i = 0; i < n; ++i) {
      blob.put<f32>(w + 4 * i, joints[i].weight);
      blob.put<u16>(j + 2 * i, joints[i].rigJoint);
      blob.put<u16>(s + 2 * i, joints[i].slot);
    }
  }
  return blob.done(36);
}

}  // namespace assetkit::network
