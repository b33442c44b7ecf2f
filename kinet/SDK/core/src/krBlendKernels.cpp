/*
 * Blends two transform buffers into a third, or two single quaternions, by adding, interpolating
 * or subtracting under one weight or per-channel weights. The public buffer functions pick an
 * attitude and a position kind and hand over to blendKernel. It runs straight through when both
 * sources are full; otherwise it blends whole groups and then repairs the lanes that lack a
 * source. Interpolated attitudes beyond the per-channel weights go eight channels a step, with
 * AVX2 where enabled, and the remainder goes in fours. Loads and stores cover whole groups, so
 * channel storage must be rounded up to a multiple of four.
 */
#include "kinet/krBlendKernels.h"

#include <algorithm>
#include <cstring>

#include "krBlendKernelsAvx.h"
#include "krVec4.h"

namespace KR {

namespace {

using v4::F4;
using v4::M4;
using v4::Q4;

// Add puts a weighted part of source 1's rotation on top of source 0, Interp goes from source 0
// towards source 1, and Subtract yields the weighted rotation that leads from source 1 to source
// 0.
enum class Att { Add, Interp, Subtract };
enum class Pos { Add, Keep, Interp, Subtract };

template <Att A>
Q4 blendAtt(const Q4& q0, const Q4& q1, F4 w) {
  // q and -q are the same rotation, so q1 is negated in the lanes where the dot product is
  // negative. The slerp then takes the shorter arc and receives the absolute value as its cosine.
  if constexpr (A == Att::Interp) {
    const F4 d = v4::dot4(q0, q1);
    const M4 m = SignBitSet(d);
    return v4::fastSlerp(q0, v4::flip(m, q1), w, FlipSign(m, d));
  } else if constexpr (A == Att::Add) {
    // The dot product of the identity with q1 is just q1.w, so its sign decides the flip and its
    // magnitude is the cosine. The scaled rotation is multiplied on the left of q0.
    const M4 m = SignBitSet(q1.w);
    const Q4 s = v4::fastSlerpFromIdentity(v4::flip(m, q1), w, FlipSign(m, q1.w));
    return v4::mul(s, q0);
  } else {
    const Q4 conj1{-q1.x, -q1.y, -q1.z, q1.w};
    // The difference is formed first and then scaled from the identity, so a weight of 0 gives no
    // rotation and a weight of 1 gives the whole of q0 * conj(q1).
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

// One channel's position, whole vector at once, with the weight broadcast; the fourth lane is
// written 0 where the kernel computes a position.
template <Pos P>
inline __m128 blendPosRow(__m128 p0, __m128 p1, __m128 w) {
  const __m128 zero = _mm_setzero_ps();
  // Blend mask 8 selects lane 3 from zero, so whatever the sources hold in their fourth float
  // never reaches a computed position. Keep returns p0 with its fourth float unchanged.
  if constexpr (P == Pos::Add) return _mm_blend_ps(_mm_add_ps(p0, _mm_mul_ps(w, p1)), zero, 8);
  if constexpr (P == Pos::Keep) return p0;
  if constexpr (P == Pos::Interp) return _mm_blend_ps(_mm_add_ps(p0, _mm_mul_ps(_mm_sub_ps(p1, p0), w)), zero, 8);
  if constexpr (P == Pos::Subtract) return _mm_blend_ps(_mm_mul_ps(w, _mm_sub_ps(p0, p1)), zero, 8);
}

// Four channels given by their element pointers: attitudes (one register per channel for the
// interpolated kind, component-per-register for the others) and positions.
// `shared`, where given, is the one weight of all four channels, its part of the slerp weights
// computed once for the whole buffer (the same bits as from wl).
template <Att A, Pos P>
[[gnu::always_inline]] inline void blendFour(const Vector4f* const p0[4], const Vector4f* const q0[4], const Vector4f* const p1[4],
                      const Vector4f* const q1[4], F4 wl, Vector4f* const op[4], Vector4f* const oq[4],
                      const v4::SlerpParameter* shared = nullptr) {
  if constexpr (A == Att::Interp) {
    __m128 a[4], b[4], r[4];
    // Both sources are loaded completely before the first attitude is stored.
    for (int k = 0; k < 4; ++k) a[k] = _mm_loadu_ps(&q0[k]->x), b[k] = _mm_loadu_ps(&q1[k]->x);
    if (shared)
      v4::fastSlerp4Rows<true>(a, b, *shared, r);
    else
      v4::fastSlerp4Rows<true>(a, b, wl, r);
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(&oq[k]->x, r[k]);
  } else {
    // load4 turns four channels into one register per component, the layout blendAtt works on, and
    // store4 turns the result back.
    const Q4 r = blendAtt<A>(v4::load4(q0[0], q0[1], q0[2], q0[3]), v4::load4(q1[0], q1[1], q1[2], q1[3]), wl);
    v4::store4(r, oq[0], oq[1], oq[2], oq[3]);
  }
  for (int k = 0; k < 4; ++k) {
    if constexpr (P == Pos::Keep) {
      *op[k] = *p0[k];
    } else {
      // Lane k of the weights belongs to channel k and is spread over that channel's x, y and z.
      _mm_storeu_ps(&op[k]->x, blendPosRow<P>(_mm_loadu_ps(&p0[k]->x), _mm_loadu_ps(&p1[k]->x), v4::lane(wl, k)));
    }
  }
}

// Eight channels from g on, interpolated attitudes with the weight shared by all: two groups of
// four whose chains of dependent operations are issued side by side (each group gets exactly
// the operations blendFour gives it).
template <Pos P>
[[gnu::always_inline]] inline void blendEightShared(const Vector4f* p0, const Vector4f* q0, const Vector4f* p1, const Vector4f* q1, F4 wl,
                             Vector4f* op, Vector4f* oq, const v4::SlerpParameter& shared) {
  __m128 a[8], b[8];
  for (int k = 0; k < 8; ++k) a[k] = _mm_loadu_ps(&q0[k].x), b[k] = _mm_loadu_ps(&q1[k].x);
  // Two levels of horizontal adds reduce four products to four dot products in channel order, lane
  // 0 belonging to f[0] and t[0].
  const auto dots = [](const __m128* f, const __m128* t) {
    return F4{_mm_hadd_ps(_mm_hadd_ps(_mm_mul_ps(f[0], t[0]), _mm_mul_ps(f[1], t[1])),
                          _mm_hadd_ps(_mm_mul_ps(f[2], t[2]), _mm_mul_ps(f[3], t[3])))};
  };
  const F4 d0 = dots(a, b), d1 = dots(a + 4, b + 4);
  const M4 m0 = SignBitSet(d0), m1 = SignBitSet(d1);
  const v4::F4x2 c{FlipSign(m0, d0), FlipSign(m1, d1)};
  v4::F4x2 wa, wb;
  v4::fastSlerpWeights(shared, c, wa, wb);
  // The sign goes onto source 1's weight rather than onto its quaternion. The product is the same
  // and one operation per group replaces a flip of each attitude.
  wb = {FlipSign(m0, wb.a), FlipSign(m1, wb.b)};
  const F4 wA[2] = {wa.a, wa.b}, wB[2] = {wb.a, wb.b};
  for (int k = 0; k < 8; ++k) {
    // k >> 2 picks the group and k & 3 the lane in it: channel 6 reads lane 2 of the second group.
    const __m128 x = v4::lane(wA[k >> 2], k & 3), y = v4::lane(wB[k >> 2], k & 3);
    _mm_storeu_ps(&oq[k].x, _mm_add_ps(_mm_mul_ps(a[k], x), _mm_mul_ps(b[k], y)));
  }
  const __m128 w = wl.v;
  for (int k = 0; k < 8; ++k) {
    if constexpr (P == Pos::Keep) {
      op[k] = p0[k];
    } else {
      _mm_storeu_ps(&op[k].x, blendPosRow<P>(_mm_loadu_ps(&p0[k].x), _mm_loadu_ps(&p1[k].x), w));
    }
  }
}

// Eight channels at once with AVX2 where the processor has it, else two groups of four.
template <Pos P>
[[gnu::always_inline]] inline void blendEight(const Vector4f* p0, const Vector4f* q0, const Vector4f* p1,
                                              const Vector4f* q1, f32 w, u32 count, Vector4f* op, Vector4f* oq,
                                              const v4::SlerpParameter& shared) {
  if (blend_avx::enabled()) {
    // Positions that are neither kept nor interpolated map to kAdd. This function is reached with
    // interpolated attitudes alone, and the public functions pair those with Pos::Add and
    // Pos::Interp, so Subtract does not arrive here.
    constexpr int mode = P == Pos::Keep ? blend_avx::kKeep : P == Pos::Interp ? blend_avx::kInterp : blend_avx::kAdd;
    blend_avx::interpolateShared(mode, &p0->x, &q0->x, &p1->x, &q1->x, w, count, &op->x, &oq->x);
    return;
  }
  // count must be a multiple of eight, since each step writes eight channels; the callers round it
  // down with & ~7u.
  for (u32 g = 0; g < count; g += 8)
    blendEightShared<P>(p0 + g, q0 + g, p1 + g, q1 + g, F4::Set1(w), op + g, oq + g, shared);
}

// Effective weight of channel i.
inline f32 weightOf(u32 i, f32 w, u32 alphaCount, const f32* alphas) { return i < alphaCount ? alphas[i] * w : w; }

template <Att A, Pos P>
void blendKernel(TransformBuffer* out, const TransformBuffer* s0, const TransformBuffer* s1, f32 w, u32 alphaCount,
                 const f32* alphas) {
  // Interpolation is held to [0, 1], while additive and subtractive weights pass as given, so 1.5
  // adds one and a half times source 1's position. Alphas are multiplied in afterwards and the
  // product is not clamped again.
  if constexpr (A == Att::Interp) w = w < 0 ? 0.0f : (w > 1 ? 1.0f : w);
  // The output's channel count drives the loops, so both sources must have storage for at least
  // that many channels, rounded up to four.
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
  // The sources' flag words are read up to the output's word count and must reach that far.
  const u32 words = ob->m_numWords;

  // With both sources full no lane needs a substitute, so the flags need no test per group.
  if (s0->isFull() && s1->isFull()) {
    const v4::SlerpParameter sharedWeight(F4::Set1(w));
    // Only the interpolating kind can use the precomputed part of the slerp weights; the others
    // get null and work from the lane weights.
    const v4::SlerpParameter* shared = A == Att::Interp ? &sharedWeight : nullptr;
    u32 g = 0;
    if constexpr (A == Att::Interp) {
      // Past the per-channel weights, eight channels at a time while eight remain.
      for (g = 0; g < n && g < alphaCount; g += 4) {
        // Groups holding at least one alpha are done here. With alphaCount 6 the loop covers
        // channels 0 to 7, and weightOf gives channels 6 and 7 the plain weight, so g ends at 8.
        const Vector4f* const pp0[4] = {p0 + g, p0 + g + 1, p0 + g + 2, p0 + g + 3};
        const Vector4f* const pq0[4] = {q0 + g, q0 + g + 1, q0 + g + 2, q0 + g + 3};
        const Vector4f* const pp1[4] = {p1 + g, p1 + g + 1, p1 + g + 2, p1 + g + 3};
        const Vector4f* const pq1[4] = {q1 + g, q1 + g + 1, q1 + g + 2, q1 + g + 3};
        Vector4f* const pop[4] = {op + g, op + g + 1, op + g + 2, op + g + 3};
        Vector4f* const poq[4] = {oq + g, oq + g + 1, oq + g + 2, oq + g + 3};
        const F4 wg = F4::Set(weightOf(g, w, alphaCount, alphas), weightOf(g + 1, w, alphaCount, alphas),
                              weightOf(g + 2, w, alphaCount, alphas), weightOf(g + 3, w, alphaCount, alphas));
        blendFour<A, P>(pp0, pq0, pp1, pq1, wg, pop, poq, nullptr);
      }
      // Whole eights only: n = 30 with g = 8 leaves 22 channels, of which 16 go here. The test on
      // g < n matters because g may have stepped past n, where n - g would wrap.
      const u32 eights = g < n ? (n - g) & ~7u : 0;
      if (eights) blendEight<P>(p0 + g, q0 + g, p1 + g, q1 + g, w, eights, op + g, oq + g, sharedWeight);
      g += eights;
    }
    // Finishes the remainder for interpolation, where g is already past the alphas. For the other
    // kinds it starts at 0 and handles the alphas as well. The last group may extend past n into
    // the padding.
    for (; g < n; g += 4) {
      F4 wl = F4::Set1(w);
      if (g < alphaCount)
        wl = F4::Set(weightOf(g, w, alphaCount, alphas), weightOf(g + 1, w, alphaCount, alphas),
                     weightOf(g + 2, w, alphaCount, alphas), weightOf(g + 3, w, alphaCount, alphas));
      const Vector4f* const pp0[4] = {p0 + g, p0 + g + 1, p0 + g + 2, p0 + g + 3};
      const Vector4f* const pq0[4] = {q0 + g, q0 + g + 1, q0 + g + 2, q0 + g + 3};
      const Vector4f* const pp1[4] = {p1 + g, p1 + g + 1, p1 + g + 2, p1 + g + 3};
      const Vector4f* const pq1[4] = {q1 + g, q1 + g + 1, q1 + g + 2, q1 + g + 3};
      Vector4f* const pop[4] = {op + g, op + g + 1, op + g + 2, op + g + 3};
      Vector4f* const poq[4] = {oq + g, oq + g + 1, oq + g + 2, oq + g + 3};
      blendFour<A, P>(pp0, pq0, pp1, pq1, wl, pop, poq, g < alphaCount ? nullptr : shared);
    }
    if constexpr (A == Att::Interp) {
      // An interpolated channel counts as used when either source has it, while the additive and
      // subtractive kinds take over source 0's flags.
      for (u32 i = 0; i < words; ++i) ob->m_data[i] = b0->m_data[i] | b1->m_data[i];
      out->setFullFlag(true);
    } else {
      std::memcpy(ob->m_data, b0->m_data, 4 * size_t(words));
      out->setFullFlag(s0->isFull());
    }
    return;
  }

  // Four channels at a time, as on the full path; the lanes of channels not used in both sources
  // are then given what they take instead: source 0's transform where it is used, source 1's
  // where only it is used (interpolating kinds), else the output's own, kept from before.
  bool everyChannelPresent = true;
  const v4::SlerpParameter sharedWeight(F4::Set1(w));
  const v4::SlerpParameter* shared = A == Att::Interp ? &sharedWeight : nullptr;
  // A group's four used bits (channel g in the word's highest bit first) as lane bits 0 to 3.
  static constexpr u8 kLaneBits[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  constexpr u32 kSpan = 64;  // channels per run of eight-channel steps
  // For n = 100 without alphas the spans are 64, then 32, then 4. Fewer than eight remaining
  // channels, alphas still to apply, or a kind other than interpolation give a span of 4.
  for (u32 g = 0; g < n;) {
    // Past the per-channel weights, runs of up to kSpan channels in steps of eight while eight
    // remain (interpolating kinds), else four channels.
    const u32 span = A == Att::Interp && g >= alphaCount && g + 8 <= n ? std::min(kSpan, (n - g) & ~7u) : 4;
    // Per group of four: lanes used in both sources, in source 0, in source 1; the lanes that
    // keep the output's own transform (used in neither source that supplies one, and lanes past
    // the channel count) are saved before the blend writes them.
    u32 both[kSpan / 4], in0[kSpan / 4], in1[kSpan / 4], any = 0;
    alignas(16) Vector4f keptPos[kSpan], keptAtt[kSpan];
    for (u32 h = 0; h < span; h += 4) {
      // Channel c = 36 lies in word 1 at shift 4. Shifting left by 4 and right by 28 leaves the
      // four bits of channels 36 to 39.
      const u32 c = g + h, word = c >> 5, shift = c & 31, j = h >> 2;
      // Masks off lanes past the channel count, whose flag bits may be set: with n = 10 and c = 8
      // two channels remain and valid is 3.
      const u32 valid = n - c >= 4 ? 0xFu : (1u << (n - c)) - 1;
      in0[j] = kLaneBits[(b0->m_data[word] << shift) >> 28] & valid;
      in1[j] = kLaneBits[(b1->m_data[word] << shift) >> 28] & valid;
      both[j] = in0[j] & in1[j];
      // If no channel of the span is in both sources, the blend is skipped and the loop below
      // fills each lane.
      any |= both[j];
      // Each pass takes the lowest set bit and bits &= bits - 1 clears it. The save must come
      // before the blend, which writes whole groups and would destroy these transforms.
      for (u32 bits = ~(in0[j] | (A == Att::Interp ? in1[j] : 0u)) & 0xFu; bits; bits &= bits - 1) {
        const u32 k = u32(__builtin_ctz(bits));
        keptPos[h + k] = op[c + k], keptAtt[h + k] = oq[c + k];
      }
    }
    // Spans of eight or more arise only for interpolation, so the inner constexpr test merely
    // keeps blendEight from being instantiated for the other kinds.
    if (span >= 8) {
      if constexpr (A == Att::Interp)
        if (any) blendEight<P>(p0 + g, q0 + g, p1 + g, q1 + g, w, span, op + g, oq + g, sharedWeight);
    } else if (any) {
      F4 wl = F4::Set1(w);
      if (g < alphaCount)
        wl = F4::Set(weightOf(g, w, alphaCount, alphas), weightOf(g + 1, w, alphaCount, alphas),
                     weightOf(g + 2, w, alphaCount, alphas), weightOf(g + 3, w, alphaCount, alphas));
      const Vector4f* const pp0[4] = {p0 + g, p0 + g + 1, p0 + g + 2, p0 + g + 3};
      const Vector4f* const pq0[4] = {q0 + g, q0 + g + 1, q0 + g + 2, q0 + g + 3};
      const Vector4f* const pp1[4] = {p1 + g, p1 + g + 1, p1 + g + 2, p1 + g + 3};
      const Vector4f* const pq1[4] = {q1 + g, q1 + g + 1, q1 + g + 2, q1 + g + 3};
      Vector4f* const pop[4] = {op + g, op + g + 1, op + g + 2, op + g + 3};
      Vector4f* const poq[4] = {oq + g, oq + g + 1, oq + g + 2, oq + g + 3};
      blendFour<A, P>(pp0, pq0, pp1, pq1, wl, pop, poq, g < alphaCount ? nullptr : shared);
    }
    for (u32 h = 0; h < span; h += 4) {
      const u32 j = h >> 2;
      // The blend also computed lanes whose source data is not in use; those results are replaced
      // here. The sources are read again after the output was written, so on this path the output
      // must not share storage with either source.
      for (u32 bits = 0xFu & ~both[j]; bits; bits &= bits - 1) {
        const u32 k = u32(__builtin_ctz(bits)), i = g + h + k;
        if ((in0[j] >> k) & 1) {
          op[i] = p0[i], oq[i] = q0[i];
        } else if (A == Att::Interp && ((in1[j] >> k) & 1)) {
          op[i] = p1[i], oq[i] = q1[i];
        } else {
          op[i] = keptPos[h + k], oq[i] = keptAtt[h + k];
          // Padding lanes past n are restored too but must not make the buffer count as
          // incomplete.
          if (A == Att::Interp && i < n) everyChannelPresent = false;
        }
      }
    }
    g += span;
  }
  if constexpr (A == Att::Interp) {
    // Flags are written after the last group has been read.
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
// Runs with Pos::Keep: b changes the attitudes, while each position comes from a and b's positions
// are not read.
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
// n is the number of alphas. Channels from n on use w alone, so alphas may be null when n is 0.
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

// Scalar form of the additive attitude. For b.w = -0.8 the negated b is used with cosine 0.8,
// which keeps the turn from the identity on the shorter arc.
void blendQuatAddAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w) {
  const KNP::Quat b1 = b.w < 0 ? b.negated() : b;
  KNP::Quat s;
  KNP::Quat::fastSlerp(s, KNP::Quat::identity(), b1, w, b.w < 0 ? -b.w : b.w);
  out = KNP::Quat::product(s, a);
}

void blendQuatInterpAtt(KNP::Quat& out, const KNP::Quat& a, const KNP::Quat& b, f32 w) {
  // For a dot product of -0.3, b is negated and the cosine passed is 0.3. The weight is used as
  // given, so a caller that needs [0, 1] must clamp it first.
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
    // Channels already in use keep their transform. This test needs the old flags, so the flags
    // can be set only after the loop.
    if (bits->isBitSet(i)) continue;
    *target->getPosQuatChannelPos(i) = *bindPose->getPosQuatChannelPos(i);
    *target->getPosQuatChannelQuat(i) = *bindPose->getPosQuatChannelQuat(i);
  }
  // Sets whole words, including bits past the last channel; blendKernel masks such bits off with
  // its valid lanes.
  for (u32 w = 0; w < bits->m_numWords; ++w) bits->m_data[w] = 0xFFFFFFFFu;
  target->setFullFlag(true);
}

}  // namespace KR
