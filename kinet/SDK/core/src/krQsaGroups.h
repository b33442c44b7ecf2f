#pragma once
// The qsa kernels' bit-packed decode, four channels at a time, straight into one register per
// axis. A group's twelve components lie in the row in stream order (x0 y0 z0 x1 | y1 z1 x2 y2 |
// z2 x3 y3 z3); each block of four spans at most 7 + 4 x 17 bits, so one 16-byte window per
// block holds the three bytes of each of its components. A shuffle puts those bytes into the
// component's lane, a product by 2^(7 - bit offset) and a shift by 7 drop the bits below it, and
// the width's mask the bits above. Everything but the row's bytes is worked out once per group
// and shared by the rows the group is read from.
#include <immintrin.h>

#include <cstring>

#include "common/base/types.h"

namespace KR::qsa {

// One row's four channels, dequantised, one register per axis (lanes are channels).
struct Axes {
  __m128 x, y, z;
};

// Infos of four channels (9 bytes each: widths x y z, bases x y z, record indices x y z),
// padded so that a group with fewer channels reads valid widths and record 0 in its spare lanes.
struct GroupInfos {
  alignas(16) u8 bytes[48];
  // The 36 bytes of channels j .. j + 3 of `infos`, of which `valid` (1 to 4) are real.
  const u8* take(const u8* infos, u32 valid) {
    if (valid == 4) return infos;
    std::memset(bytes, 0, sizeof(bytes));
    std::memcpy(bytes, infos, 9 * size_t(valid));
    for (u32 lane = valid; lane < 4; ++lane) bytes[9 * lane] = bytes[9 * lane + 1] = bytes[9 * lane + 2] = 1;
    return bytes;
  }
};

// What the rows of one group share.
struct GroupLayout {
  u32 window[3];        // byte of the row where block b's window starts
  __m128i shuffle[3];   // per lane: the component's three bytes in that window, then a zero
  __m128i multiplier[3];  // per lane: 2^(7 - the component's bit offset in its first byte)
  __m128i mask[3];      // per lane: 2^width - 1
  __m128 scale[3];      // per axis and channel: (max - min) / (2^width - 1)
  __m128 min[3];        // per axis and channel: the record's minimum
  u32 bits;             // the group's bits, where the next group's cursor starts
};

namespace detail {

inline __m128i bytes16(const u8 (&b)[16]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)); }
inline __m128i shuffleMask(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
                           int a11, int a12, int a13, int a14, int a15) {
  return _mm_setr_epi8(char(a0), char(a1), char(a2), char(a3), char(a4), char(a5), char(a6), char(a7), char(a8),
                       char(a9), char(a10), char(a11), char(a12), char(a13), char(a14), char(a15));
}
constexpr int Z = 0x80;  // a shuffle index that gives zero

// 2^w as a float for 32-bit lanes w in 0 .. 127, by its exponent field.
inline __m128 powerOfTwo(__m128i w) {
  return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(w, _mm_set1_epi32(127)), 23));
}

// Byte lanes 4b .. 4b + 3 of v, each in the low byte of a 32-bit lane.
template <int B>
inline __m128i spread(__m128i v) {
  return _mm_shuffle_epi8(v, shuffleMask(4 * B, Z, Z, Z, 4 * B + 1, Z, Z, Z, 4 * B + 2, Z, Z, Z, 4 * B + 3, Z, Z, Z));
}

// Bytes a, a + 3, a + 6, a + 9 of v (one axis of the four channels in stream order), each in the
// low byte of a 32-bit lane.
template <int A>
inline __m128i axisLanes(__m128i v) {
  return _mm_shuffle_epi8(v, shuffleMask(A, Z, Z, Z, A + 3, Z, Z, Z, A + 6, Z, Z, Z, A + 9, Z, Z, Z));
}

template <int B>
inline void blockLayout(__m128i rel, __m128i shift, __m128i widths, GroupLayout& g) {
  // (r, r + 1, r + 2, zero) per lane from the relative byte r of each component.
  const __m128i rep = _mm_shuffle_epi8(rel, shuffleMask(4 * B, 4 * B, 4 * B, 4 * B, 4 * B + 1, 4 * B + 1, 4 * B + 1,
                                                        4 * B + 1, 4 * B + 2, 4 * B + 2, 4 * B + 2, 4 * B + 2, 4 * B + 3,
                                                        4 * B + 3, 4 * B + 3, 4 * B + 3));
  g.shuffle[B] = _mm_add_epi8(rep, shuffleMask(0, 1, 2, Z, 0, 1, 2, Z, 0, 1, 2, Z, 0, 1, 2, Z));
  const __m128i powers = shuffleMask(128, 64, 32, 16, 8, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  g.multiplier[B] = _mm_shuffle_epi8(powers, _mm_or_si128(spread<B>(shift), _mm_set1_epi32(int(0x80808000u))));
  g.mask[B] = _mm_sub_epi32(_mm_cvttps_epi32(powerOfTwo(spread<B>(widths))), _mm_set1_epi32(1));
}

inline __m128 gather(const f32* records, const u8* info, int field) {
  return _mm_setr_ps(records[6 * info[field]], records[6 * info[9 + field]], records[6 * info[18 + field]],
                     records[6 * info[27 + field]]);
}

// The minima and maxima of the four channels' records, one axis per register. Four channels
// whose axes all name their own consecutive records (r, r + 1, r + 2, r + 3) are read as those
// 96 bytes; a channel whose three axes name one record as two rows of that record.
inline void channelRecords(const u8* info, __m128i i0, __m128i i1, const f32* records, __m128 mn[3], __m128 mx[3]) {
  const u32 r0 = info[6], r1 = info[15], r2 = info[24], r3 = info[33];
  // Record bytes 9c + 6 .. 9c + 8 of the four channels against r0 + c.
  const __m128i i2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(info + 20));
  const __m128i named = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(i0, shuffleMask(6, 7, 8, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
                   _mm_shuffle_epi8(i1, shuffleMask(Z, Z, Z, Z, 0, 1, 8, 9, 10, Z, Z, Z, Z, Z, Z, Z))),
      _mm_shuffle_epi8(i2, shuffleMask(Z, Z, Z, Z, Z, Z, Z, Z, Z, 13, 14, 15, Z, Z, Z, Z)));
  const __m128i consecutive = _mm_add_epi8(_mm_set1_epi8(char(r0)), shuffleMask(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0, 0));
  if ((_mm_movemask_epi8(_mm_cmpeq_epi8(named, consecutive)) & 0xFFF) == 0xFFF) {
    const f32* f = records + 6 * r0;
    const __m128 l0 = _mm_loadu_ps(f), l1 = _mm_loadu_ps(f + 4), l2 = _mm_loadu_ps(f + 8);
    const __m128 l3 = _mm_loadu_ps(f + 12), l4 = _mm_loadu_ps(f + 16), l5 = _mm_loadu_ps(f + 20);
    const __m128 a = _mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 2, 1, 0)), b = _mm_shuffle_ps(l3, l4, _MM_SHUFFLE(3, 2, 1, 0));
    const __m128 c = _mm_shuffle_ps(l0, l2, _MM_SHUFFLE(1, 0, 3, 2)), d = _mm_shuffle_ps(l3, l5, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128 e = _mm_shuffle_ps(l1, l2, _MM_SHUFFLE(3, 2, 1, 0)), g = _mm_shuffle_ps(l4, l5, _MM_SHUFFLE(3, 2, 1, 0));
    mn[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), mn[1] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    mn[2] = _mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)), mx[0] = _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1));
    mx[1] = _mm_shuffle_ps(e, g, _MM_SHUFFLE(2, 0, 2, 0)), mx[2] = _mm_shuffle_ps(e, g, _MM_SHUFFLE(3, 1, 3, 1));
    return;
  }
  if (info[7] == r0 && info[8] == r0 && info[16] == r1 && info[17] == r1 && info[25] == r2 && info[26] == r2 &&
      info[34] == r3 && info[35] == r3) {
    const f32 *a = records + 6 * r0, *b = records + 6 * r1, *c = records + 6 * r2, *d = records + 6 * r3;
    __m128 x = _mm_loadu_ps(a), y = _mm_loadu_ps(b), z = _mm_loadu_ps(c), w = _mm_loadu_ps(d);
    _MM_TRANSPOSE4_PS(x, y, z, w);  // minimum x, y, z and maximum x per channel
    mn[0] = x, mn[1] = y, mn[2] = z, mx[0] = w;
    // Floats 4 and 5 (maximum y and z) of each record.
    const __m128 ab = _mm_unpackhi_ps(_mm_loadu_ps(a + 2), _mm_loadu_ps(b + 2));
    const __m128 cd = _mm_unpackhi_ps(_mm_loadu_ps(c + 2), _mm_loadu_ps(d + 2));
    mx[1] = _mm_movelh_ps(ab, cd);
    mx[2] = _mm_movehl_ps(cd, ab);
    return;
  }
  for (int a = 0; a < 3; ++a) mn[a] = gather(records + a, info, 6 + a), mx[a] = gather(records + 3 + a, info, 6 + a);
}

// The layouts of groups whose twelve widths are all one width w, by w (1 to 17) and the bit
// where the group starts in its first byte: windows from that byte, shuffles and multipliers.
struct UniformLayout {
  alignas(16) u8 shuffle[3][16] = {};
  alignas(16) u32 multiplier[3][4] = {};
  u32 window[3] = {};
};
struct UniformLayouts {
  UniformLayout at[18][8];
  constexpr UniformLayouts() : at() {
    for (u32 w = 1; w < 18; ++w)
      for (u32 s = 0; s < 8; ++s) {
        UniformLayout& l = at[w][s];
        for (u32 b = 0; b < 3; ++b) {
          const u32 firstByte = (s + 4 * b * w) / 8;
          l.window[b] = firstByte;
          for (u32 k = 0; k < 4; ++k) {
            const u32 bit = s + (4 * b + k) * w;
            const u32 rel = bit / 8 - firstByte;
            l.shuffle[b][4 * k] = u8(rel), l.shuffle[b][4 * k + 1] = u8(rel + 1), l.shuffle[b][4 * k + 2] = u8(rel + 2);
            l.shuffle[b][4 * k + 3] = 0x80;
            l.multiplier[b][k] = 1u << (7 - bit % 8);
          }
        }
      }
  }
};
inline constexpr UniformLayouts kUniformLayouts;

// 1 / (2^n - 1) for the widths 1 to 17.
struct StepReciprocals {
  f32 r[18];
  constexpr StepReciprocals() : r() {
    for (u32 n = 1; n < 18; ++n) r[n] = 1.0f / f32((1u << n) - 1);
  }
};
inline constexpr StepReciprocals kSteps;

}  // namespace detail

// The layout of the group whose four infos are at `info` (36 bytes, see GroupInfos) and whose
// first component starts at bit `cursor` of the rows; `records` are the kind's quantisation
// records (six floats: minimum x y z, maximum x y z).
__attribute__((always_inline)) inline void groupLayout(const u8* info, const f32* records, u64 cursor, GroupLayout& g) {
  using namespace detail;
  const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(info));
  const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(info + 16));
  // Widths in stream order: channel c's at bytes 9c .. 9c + 2.
  const __m128i widths = _mm_or_si128(_mm_shuffle_epi8(i0, shuffleMask(0, 1, 2, 9, 10, 11, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
                                      _mm_shuffle_epi8(i1, shuffleMask(Z, Z, Z, Z, Z, Z, 2, 3, 4, 11, 12, 13, Z, Z, Z, Z)));
  __m128 mx[3];
  detail::channelRecords(info, i0, i1, records, g.min, mx);
  const u32 w0 = info[0];
  if ((_mm_movemask_epi8(_mm_cmpeq_epi8(widths, _mm_set1_epi8(char(w0)))) & 0xFFF) == 0xFFF) {
    // One width for the whole group: the layout comes from the table.
    const UniformLayout& l = kUniformLayouts.at[w0][cursor & 7];
    const u32 first = u32(cursor >> 3);
    const __m128i mask = _mm_set1_epi32(int((1u << w0) - 1));
    for (int b = 0; b < 3; ++b) {
      g.window[b] = first + l.window[b];
      g.shuffle[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(l.shuffle[b]));
      g.multiplier[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(l.multiplier[b]));
      g.mask[b] = mask;
    }
    g.bits = 12 * w0;
    const __m128 step = _mm_set1_ps(kSteps.r[w0]);
    for (int a = 0; a < 3; ++a) g.scale[a] = _mm_mul_ps(_mm_sub_ps(mx[a], g.min[a]), step);
    return;
  }
  // Inclusive prefix sums of the widths (at most 12 x 17, a byte holds them), then each
  // component's bit from the first byte of the group.
  __m128i sum = _mm_add_epi8(widths, _mm_slli_si128(widths, 1));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
  g.bits = u32(_mm_extract_epi8(sum, 11));
  const __m128i local = _mm_add_epi8(_mm_sub_epi8(sum, widths), _mm_set1_epi8(char(cursor & 7)));
  const __m128i byte = _mm_and_si128(_mm_srli_epi16(local, 3), _mm_set1_epi8(0x1F));
  const __m128i shift = _mm_and_si128(local, _mm_set1_epi8(7));
  const u64 first = cursor >> 3;
  g.window[0] = u32(first) + u32(_mm_extract_epi8(byte, 0));
  g.window[1] = u32(first) + u32(_mm_extract_epi8(byte, 4));
  g.window[2] = u32(first) + u32(_mm_extract_epi8(byte, 8));
  const __m128i rel =
      _mm_sub_epi8(byte, _mm_shuffle_epi8(byte, shuffleMask(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, Z, Z, Z, Z)));
  blockLayout<0>(rel, shift, widths, g);
  blockLayout<1>(rel, shift, widths, g);
  blockLayout<2>(rel, shift, widths, g);
  // Dequantisation per axis: q * ((max - min) * (1 / (2^n - 1))) + min.
  const __m128 one = _mm_set1_ps(1.0f);
  for (int a = 0; a < 3; ++a) {
    const __m128i w = a == 0 ? axisLanes<0>(widths) : a == 1 ? axisLanes<1>(widths) : axisLanes<2>(widths);
    const __m128 step = _mm_div_ps(one, _mm_sub_ps(powerOfTwo(w), one));
    g.scale[a] = _mm_mul_ps(_mm_sub_ps(mx[a], g.min[a]), step);
  }
}

// The bases of the four infos, one axis per register, as floats 0 .. 255.
inline void groupBases(const u8* info, __m128 out[3]) {
  using namespace detail;
  const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(info));
  const __m128i i2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(info + 20));
  // Channel c's base at bytes 9c + 3 .. 9c + 5: channels 0 and 1 in the first 16 bytes,
  // channels 2 and 3 at bytes 1 .. 3 and 10 .. 12 of the window from byte 20.
  out[0] = _mm_cvtepi32_ps(_mm_or_si128(_mm_shuffle_epi8(i0, shuffleMask(3, Z, Z, Z, 12, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
                                        _mm_shuffle_epi8(i2, shuffleMask(Z, Z, Z, Z, Z, Z, Z, Z, 1, Z, Z, Z, 10, Z, Z, Z))));
  out[1] = _mm_cvtepi32_ps(_mm_or_si128(_mm_shuffle_epi8(i0, shuffleMask(4, Z, Z, Z, 13, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
                                        _mm_shuffle_epi8(i2, shuffleMask(Z, Z, Z, Z, Z, Z, Z, Z, 2, Z, Z, Z, 11, Z, Z, Z))));
  out[2] = _mm_cvtepi32_ps(_mm_or_si128(_mm_shuffle_epi8(i0, shuffleMask(5, Z, Z, Z, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
                                        _mm_shuffle_epi8(i2, shuffleMask(Z, Z, Z, Z, Z, Z, Z, Z, 3, Z, Z, Z, 12, Z, Z, Z))));
}

// The group's components in one row, as integers in stream order. `available` is how many
// bytes from `row` on may be read (the rest of its array); a window that would pass them is
// read from a zero-padded copy.
inline void readRow(const u8* row, u64 available, const GroupLayout& g, __m128i q[3]) {
  for (int b = 0; b < 3; ++b) {
    __m128i w;
    if (u64(g.window[b]) + 16 <= available) {
      w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + g.window[b]));
    } else {
      alignas(16) u8 tail[16] = {};
      if (available > g.window[b]) std::memcpy(tail, row + g.window[b], size_t(available - g.window[b]));
      w = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    }
    const __m128i bytes = _mm_shuffle_epi8(w, g.shuffle[b]);
    q[b] = _mm_and_si128(_mm_srli_epi32(_mm_mullo_epi32(bytes, g.multiplier[b]), 7), g.mask[b]);
  }
}

// One row of the group, dequantised, one register per axis.
inline Axes decodeRow(const u8* row, u64 available, const GroupLayout& g) {
  __m128i q[3];
  readRow(row, available, g, q);
  // (x0 y0 z0 x1), (y1 z1 x2 y2), (z2 x3 y3 z3) to one axis per register.
  const __m128i x = _mm_shuffle_epi32(_mm_blend_epi16(_mm_blend_epi16(q[0], q[1], 0x30), q[2], 0x0C), 0x6C);
  const __m128i y = _mm_shuffle_epi32(_mm_blend_epi16(_mm_blend_epi16(q[0], q[1], 0xC3), q[2], 0x30), 0xB1);
  const __m128i z = _mm_shuffle_epi32(_mm_blend_epi16(_mm_blend_epi16(q[2], q[0], 0x30), q[1], 0x0C), 0xC6);
  return {_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(x), g.scale[0]), g.min[0]),
          _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(y), g.scale[1]), g.min[1]),
          _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(z), g.scale[2]), g.min[2])};
}

}  // namespace KR::qsa
