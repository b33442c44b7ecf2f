#pragma once
// Byte writer and value helpers shared by the animation writers.
#include <cmath>
#include <cstring>
#include <vector>

#include "tools/assetkit/animation/anim_clip.h"

namespace assetkit::animation::detail {

inline u64 align(u64 v, u64 a) { return (v + a - 1) / a * a; }

class Writer {
 public:
  std::vector<u8> bytes;
  u64 size() const { return bytes.size(); }
  void grow(u64 n) {
    if (bytes.size() < n) bytes.resize(n, 0);
  }
  template <typename T>
  void put(u64 at, T v) {
    grow(at + sizeof(T));
    std::memcpy(bytes.data() + at, &v, sizeof(T));
  }
  void putVec(u64 at, const Vec4& v) {
    put<f32>(at, v.x), put<f32>(at + 4, v.y), put<f32>(at + 8, v.z), put<f32>(at + 12, v.w);
  }
  void putBytes(u64 at, const std::vector<u8>& b) {
    grow(at + b.size());
    if (!b.empty()) std::memcpy(bytes.data() + at, b.data(), b.size());
  }
  // Reserves n bytes at the next multiple of a and returns their offset.
  u64 take(u64 n, u64 a) {
    const u64 at = align(size(), a);
    grow(at + n);
    return at;
  }
};

inline Vec4 valueAt(const std::vector<Vec4>& v, u32 frame, const Vec4& fallback) {
  if (v.empty()) return fallback;
  return v[frame < v.size() ? frame : v.size() - 1];
}
inline bool isConstant(const std::vector<Vec4>& v) {
  for (const Vec4& x : v)
    if (std::memcmp(&x, &v[0], sizeof(Vec4)) != 0) return false;
  return true;
}
inline f32 dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline Vec4 neg(const Vec4& a) { return {-a.x, -a.y, -a.z, -a.w}; }

// The channel's orientations for every frame, each on the hemisphere of the one before.
inline std::vector<Vec4> continuousOrientations(const std::vector<Vec4>& src, u32 frames) {
  std::vector<Vec4> out(frames);
  for (u32 f = 0; f < frames; ++f) {
    out[f] = valueAt(src, f, {0, 0, 0, 1});
    if (f > 0 && dot(out[f], out[f - 1]) < 0) out[f] = neg(out[f]);
  }
  return out;
}
inline std::vector<Vec4> positionsOf(const std::vector<Vec4>& src, u32 frames) {
  std::vector<Vec4> out(frames);
  for (u32 f = 0; f < frames; ++f) {
    out[f] = valueAt(src, f, {0, 0, 0, 0});
    out[f].w = 0;
  }
  return out;
}

// Hamilton product a * b, w last.
inline Vec4 mul(const Vec4& a, const Vec4& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
          a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Vec4 conj(const Vec4& a) { return {-a.x, -a.y, -a.z, a.w}; }
// Tan-quarter-angle vector of q (taken with w >= 0) and back.
inline void toTqa(Vec4 q, f32 t[3]) {
  if (q.w < 0) q = neg(q);
  const f32 d = 1 + q.w;
  t[0] = q.x / d, t[1] = q.y / d, t[2] = q.z / d;
}
inline Vec4 fromTqa(f32 x, f32 y, f32 z) {
  const f32 s = x * x + y * y + z * z;
  const f32 r = 1.0f / (1.0f + s);
  return {2 * x * r, 2 * y * r, 2 * z * r, (1 - s) * r};
}

// The name table block of the runtime's ID/string table (IDs = channel indices).
std::vector<u8> NameTable(const std::vector<std::string>& names);

}  // namespace assetkit::animation::detail
