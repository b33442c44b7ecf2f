#pragma once
// Transform buffers for the pose tests: allocated on the runtime heap, filled from tables or a
// seeded generator, compared channel by channel.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/KNPlatform/KNPMath.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krTransformBuffer.h"

namespace kinettest {

struct OwnedBuffer {
  KR::TransformBuffer* b = nullptr;
  explicit OwnedBuffer(u32 n) {
    KNP::Memory::init();
    b = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(n), n);
  }
  ~OwnedBuffer() { KNP::HeapAllocator::instance().memFree(b); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  KR::TransformBuffer* operator->() const { return b; }
  KR::Vector4f& pos(u32 i) const { return *b->getPosQuatChannelPos(i); }
  KR::Vector4f& att(u32 i) const { return *b->getPosQuatChannelQuat(i); }
  // Marks exactly the channels whose bit in `mask` is set (channel i: bit i), full flag recomputed.
  void use(u64 mask) const {
    b->getUsedFlags()->clearAll();
    for (u32 i = 0; i < b->getNumChannels(); ++i)
      if ((mask >> i) & 1) b->getUsedFlags()->setBit(i);
    b->calculateFullFlag();
  }
};

inline KNP::Quat randomQuat(std::mt19937& rng) {
  std::normal_distribution<f32> n(0, 1);
  KNP::Quat q{n(rng), n(rng), n(rng), n(rng)};
  const f32 l = std::sqrt(q.dot(q));
  return {q.x / l, q.y / l, q.z / l, q.w / l};
}
inline KNP::Vector3 randomVec(std::mt19937& rng, f32 scale = 2) {
  std::uniform_real_distribution<f32> u(-scale, scale);
  return {u(rng), u(rng), u(rng), 0};
}

// Fills every channel, padding included, with seeded values.
inline void fillRandom(const OwnedBuffer& b, std::mt19937& rng) {
  const u32 m = (b->getNumChannels() + 3) / 4 * 4;
  for (u32 i = 0; i < m; ++i) {
    const KNP::Vector3 p = randomVec(rng);
    const KNP::Quat q = randomQuat(rng);
    b.pos(i) = {p.x, p.y, p.z, 0};
    b.att(i) = {q.x, q.y, q.z, q.w};
  }
}

inline KNP::Quat asQuat(const KR::Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
inline KNP::Vector3 asVec(const KR::Vector4f& v) { return {v.x, v.y, v.z, v.w}; }

// The same rotation: q or -q within tol per component.
inline bool sameRotation(const KNP::Quat& a, const KNP::Quat& b, f32 tol) {
  const f32 s = a.dot(b) < 0 ? -1.0f : 1.0f;
  return std::fabs(a.x - s * b.x) <= tol && std::fabs(a.y - s * b.y) <= tol && std::fabs(a.z - s * b.z) <= tol &&
         std::fabs(a.w - s * b.w) <= tol;
}
inline bool near4(const KR::Vector4f& a, const KR::Vector4f& b, f32 tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
         std::fabs(a.w - b.w) <= tol;
}

}  // namespace kinettest
