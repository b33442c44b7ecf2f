#include "kinet/krBlendKernels.h"

#include <cstring>

#include "krVec4.h"

namespace KR {

namespace {

using v4::F4;
using v4::M4;
using v4::Q4;

enum class Att { Add, Interp, Subtract };
enum class Pos { Add, Keep, Interp, Subtract };

alignas(16) constexpr f32 kZero4[4] = {0, 0, 0, 0};
alignas(16) constexpr f32 kIdentity4[4] = {0, 0, 0, 1};

template <Att A>
Q4 blendAtt(const Q4& q0, const Q4& q1, F4 w) {
  if constexpr (A == Att::Interp) {
    const F4 d = v4::dot4(q0, q1);
    const M4 m = SignBitSet(d);
    return v4::fastSlerp(q0, v4::flip(m, q1), w, FlipSign(m, d));
  } else if constexpr (A == Att::Add) {
    const M4 m = SignBitSet(q1.w);
    const Q4 s = v4::fastSlerpFromIdentity(v4::flip(m, q1), w, FlipSign(m, q1.w));
    return v4::mul(s, q0);
  } else {
    const Q4 conj1{-q1.x, -q1.y, -q1.z, q1.w};
    const Q4 r = v4::mul(q0, conj1);
    const M4 m = SignBitSet(r.w);
    return v4::fastSlerpFromIdentity(v4::flip(m, r), w, FlipSign(m, r.w));
  }
}

template <Pos P>
Q4 blendPos(const Q4& p0, const Q4& p1, F4 w) {
  const F4 zero = F4::Set1(0);
  if constexpr (P == Pos::Add) return {p0.x + w * p1.x, p0.y + w * p1.y, p0.z + w * p1.z, zero};
  if constexpr (P == Pos::Keep) return p0;
  if constexpr (P == Pos::Interp)
    return {p0.x + (p1.x - p0.x) * w, p0.y + (p1.y - p0.y) * w, p0.z + (p1.z - p0.z) * w, zero};
  if constexpr (P == Pos::Subtract) return {w * (p0.x - p1.x), w * (p0.y - p1.y), w * (p0.z - p1.z), zero};
}

// Effective weight of channel i.
inline f32 weightOf(u32 i, f32 w, u32 alphaCount, const f32* alphas) { return i < alphaCount ? alphas[i] * w : w; }

template <Att A, Pos P>
void blendKernel(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1, f32 w, u32 alphaCount,
                 const f32* alphas) {
  if constexpr (A == Att::Interp) w = w < 0 ? 0.0f : (w > 1 ? 1.0f : w);
  const u32 n = out->getNumChannels();
  Vector4f* op = out->getPosQuatChannelPos(0);
  Vector4f* oq = out->getPosQuatChannelQuat(0);
  const Vector4f* p0 = s0->getPosQuatChannelPos(0);
  const Vector4f* q0 = s0->getPosQuatChannelQuat(0);
  const Vector4f* p1 = s1->getPosQuatChannelPos(0);
  const Vector4f* q1 = s1->getPosQuatChannelQuat(0);
  BitArray* ob = out->getUsedFlags();
  const BitArray* b0 = s0->getUsedFlags();
  const BitArray* b1 = s1->getUsedFlags();
  const u32 words = ob->m_numWords;

  if (s0->isFull() && s1->isFull()) {
    for (u32 g = 0; g < n; g += 4) {
      F4 wl = F4::Set1(w);
      if (g < alphaCount)
        wl = F4::Set(weightOf(g, w, alphaCount, alphas), weightOf(g + 1, w, alphaCount, alphas),
                     weightOf(g + 2, w, alphaCount, alphas), weightOf(g + 3, w, alphaCount, alphas));
      const Q4 a = blendAtt<A>(v4::loadConsecutive(q0 + g), v4::loadConsecutive(q1 + g), wl);
      v4::storeConsecutive(a, oq + g);
      if constexpr (P == Pos::Keep) {
        std::memcpy(op + g, p0 + g, 4 * sizeof(Vector4f));
      } else {
        const Q4 p = blendPos<P>(v4::loadConsecutive(p0 + g), v4::loadConsecutive(p1 + g), wl);
        v4::storeConsecutive(p, op + g);
      }
    }
    if constexpr (A == Att::Interp) {
      for (u32 i = 0; i < words; ++i) ob->m_data[i] = b0->m_data[i] | b1->m_data[i];
      out->setFullFlag(true);
    } else {
      std::memcpy(ob->m_data, b0->m_data, 4 * size_t(words));
      out->setFullFlag(s0->isFull());
    }
    return;
  }

  // Working mark: set where a channel is not used in both sources.
  for (u32 i = 0; i < words; ++i) ob->m_data[i] = ~(b0->m_data[i] & b1->m_data[i]);
  bool everyChannelPresent = true;
  u32 batch[4];
  f32 batchWeight[4];
  u32 count = 0;
  auto flush = [&] {
    const void* pp0[4];
    const void* pq0[4];
    const void* pp1[4];
    const void* pq1[4];
    for (u32 k = 0; k < 4; ++k) {
      if (k < count) {
        pp0[k] = p0 + batch[k], pq0[k] = q0 + batch[k], pp1[k] = p1 + batch[k], pq1[k] = q1 + batch[k];
      } else {
        pp0[k] = pp1[k] = kZero4, pq0[k] = pq1[k] = kIdentity4;
        batchWeight[k] = 0;
      }
    }
    const F4 wl = F4::LoadU(batchWeight);
    alignas(16) Vector4f resultAtt[4];
    alignas(16) Vector4f resultPos[4];
    v4::storeConsecutive(blendAtt<A>(v4::load4(pq0[0], pq0[1], pq0[2], pq0[3]), v4::load4(pq1[0], pq1[1], pq1[2], pq1[3]), wl),
                         resultAtt);
    if constexpr (P != Pos::Keep)
      v4::storeConsecutive(
          blendPos<P>(v4::load4(pp0[0], pp0[1], pp0[2], pp0[3]), v4::load4(pp1[0], pp1[1], pp1[2], pp1[3]), wl),
          resultPos);
    for (u32 k = 0; k < count; ++k) {
      oq[batch[k]] = resultAtt[k];
      op[batch[k]] = (P == Pos::Keep) ? p0[batch[k]] : resultPos[k];
    }
    count = 0;
  };
  for (u32 i = 0; i < n; ++i) {
    if (!ob->isBitSet(i)) {
      batch[count] = i;
      batchWeight[count] = weightOf(i, w, alphaCount, alphas);
      if (++count == 4) flush();
      continue;
    }
    const bool u0 = b0->isBitSet(i);
    const bool u1 = b1->isBitSet(i);
    if (u0) {
      op[i] = p0[i];
      oq[i] = q0[i];
    } else if (u1) {
      if constexpr (A == Att::Interp) {
        op[i] = p1[i];
        oq[i] = q1[i];
      }
    } else if constexpr (A == Att::Interp) {
      everyChannelPresent = false;
    }
  }
  if (count) flush();
  if constexpr (A == Att::Interp) {
    for (u32 i = 0; i < words; ++i) ob->m_data[i] = b0->m_data[i] | b1->m_data[i];
    out->setFullFlag(everyChannelPresent);
  } else {
    std::memcpy(ob->m_data, b0->m_data, 4 * size_t(words));
    out->setFullFlag(s0->isFull());
  }
}

}  // namespace

void blendTransformBuffsAddAttAddPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b, f32 w) {
  blendKernel<Att::Add, Pos::Add>(o, a, b, w, 0, nullptr);
}
void blendTransformBuffsAddAttInterpPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b, f32 w) {
  blendKernel<Att::Add, Pos::Keep>(o, a, b, w, 0, nullptr);
}
void blendTransformBuffsInterpAttAddPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b, f32 w) {
  blendKernel<Att::Interp, Pos::Add>(o, a, b, w, 0, nullptr);
}
void blendTransformBuffsInterpAttInterpPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b,
                                           f32 w) {
  blendKernel<Att::Interp, Pos::Interp>(o, a, b, w, 0, nullptr);
}
void blendTransformBuffsSubtractAttSubtractPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b,
                                               f32 w) {
  blendKernel<Att::Subtract, Pos::Subtract>(o, a, b, w, 0, nullptr);
}
void featherBlendTransformBuffsAddAttAddPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b,
                                            f32 w, u32 n, const f32* alphas) {
  blendKernel<Att::Add, Pos::Add>(o, a, b, w, n, alphas);
}
void featherBlendTransformBuffsAddAttInterpPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b,
                                               f32 w, u32 n, const f32* alphas) {
  blendKernel<Att::Add, Pos::Keep>(o, a, b, w, n, alphas);
}
void featherBlendTransformBuffsInterpAttAddPos(TransformBuffer* o, const TransformBuffer* a, const TransformBuffer* b,
                                               f32 w, u32 n, const f32* alphas) {
  blendKernel<Att::Interp, Pos::Add>(o, a, b, w, n, alphas);
}
void featherBlendTransformBuffsInterpAttInterpPos(TransformBuffer* o, const TransformBuffer* a,
                                                  const TransformBuffer* b, f32 w, u32 n, const f32* alphas) {
  blendKernel<Att::Interp, Pos::Interp>(o, a, b, w, n, alphas);
}

void blendQuatAddAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w) {
  const KNP::Quat b1 = b.w < 0 ? b.negated() : b;
  KNP::Quat s;
  KNP::Quat::fastSlerp(s, KNP::Quat::identity(), b1, w, b.w < 0 ? -b.w : b.w);
  out = KNP::Quat::product(s, a);
}

void blendQuatInterpAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w) {
  const f32 d = a.dot(b);
  const f32 s = d >= 0 ? 1.0f : -1.0f;
  const KNP::Quat b1 = {s * b.x, s * b.y, s * b.z, s * b.w};
  KNP::Quat::fastSlerp(out, a, b1, w, s * d);
}

void blendQuatSubtractAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w) {
  const KNP::Quat a1 = a.w < 0 ? a.negated() : a;
  KNP::Quat s;
  KNP::Quat::fastSlerp(s, KNP::Quat::identity(), a1, w, a.w < 0 ? -a.w : a.w);
  out = KNP::Quat::product(s, b.conjugate());
}

void fillUnusedChannelsFromBindPose(const TransformBuffer* bindPose, TransformBuffer* target) {
  u32 n = bindPose->getNumChannels();
  if (n > target->getNumChannels()) n = target->getNumChannels();
  BitArray* bits = target->getUsedFlags();
  for (u32 i = 0; i < n; ++i) {
    if (bits->isBitSet(i)) continue;
    *target->getPosQuatChannelPos(i) = *bindPose->getPosQuatChannelPos(i);
    *target->getPosQuatChannelQuat(i) = *bindPose->getPosQuatChannelQuat(i);
  }
  for (u32 w = 0; w < bits->m_numWords; ++w) bits->m_data[w] = 0xFFFFFFFFu;
  target->setFullFlag(true);
}

}  // namespace KR
