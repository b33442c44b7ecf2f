// The eight-lane solve of the cloth step (see wide_solve.h). Built with AVX2 and no
// contraction; called only where the processor has AVX2.
#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cfloat>

#include "common/pbd/iteration.h"
#include "platform/cloth/wide_solve.h"

namespace clothkit {
namespace {
#include "common/simd/vec4_sse.h"
#include "common/simd/vec8_avx2.h"
#include "common/pbd/particle_lanes.h"

struct Lanes8 {
  F8 x, y, z, w;
};

// The transpose of four rows in each 128-bit half: rows (r0 .. r3) to lanes (x, y, z, w) and
// back, as the four-lane transpose does per half.
inline void Transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
  r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

inline __m256 Rows(const Vec4* P, uint32_t lo, uint32_t hi) {
  return _mm256_loadu2_m128(&P[hi].x, &P[lo].x);
}

// Particles e[0], e[s], .. e[7 s] as lanes 0 .. 7.
inline Lanes8 Gather8(const Vec4* P, const uint32_t* e, uint32_t s) {
  __m256 r0 = Rows(P, e[0], e[4 * s]), r1 = Rows(P, e[s], e[5 * s]);
  __m256 r2 = Rows(P, e[2 * s], e[6 * s]), r3 = Rows(P, e[3 * s], e[7 * s]);
  Transpose8(r0, r1, r2, r3);
  return {{r0}, {r1}, {r2}, {r3}};
}

inline void Scatter8(const Lanes8& l, Vec4* P, const uint32_t* e, uint32_t s) {
  __m256 r0 = l.x.v, r1 = l.y.v, r2 = l.z.v, r3 = l.w.v;
  Transpose8(r0, r1, r2, r3);
  _mm256_storeu2_m128(&P[e[4 * s]].x, &P[e[0]].x, r0);
  _mm256_storeu2_m128(&P[e[5 * s]].x, &P[e[s]].x, r1);
  _mm256_storeu2_m128(&P[e[6 * s]].x, &P[e[2 * s]].x, r2);
  _mm256_storeu2_m128(&P[e[7 * s]].x, &P[e[3 * s]].x, r3);
}

#include "platform/cloth/constraint_lanes.h"

std::atomic<bool>& WideChoice() {
  static std::atomic<bool> on{__builtin_cpu_supports("avx2") != 0};
  return on;
}

}  // namespace

bool WideSolveEnabled() { return WideChoice().load(std::memory_order_relaxed); }

bool SetWideSolve(bool on) {
  const bool taken = on && __builtin_cpu_supports("avx2");
  WideChoice().store(taken, std::memory_order_relaxed);
  return taken;
}

void SolveDistanceEights(Vec4* P, const uint32_t* indices, const float* rest, uint32_t sixteens, uint32_t count,
                         const DistancePass& pass, bool stretchOnly) {
  const PassLanes<F8, M8> lanes(pass);
  uint32_t k = 0;
  // Two eights at once give the processor two chains of square root and division to overlap.
  for (; k < sixteens; k += 16) {
    const uint32_t* e = indices + 2 * static_cast<size_t>(k);
    const uint32_t* e2 = e + 16;
    Lanes8 a = Gather8(P, e, 2);
    Lanes8 b = Gather8(P, e + 1, 2);
    Lanes8 a2 = Gather8(P, e2, 2);
    Lanes8 b2 = Gather8(P, e2 + 1, 2);
    SolveDistanceLanes<F8, M8>(a, b, F8::LoadU(rest + k), lanes, stretchOnly);
    SolveDistanceLanes<F8, M8>(a2, b2, F8::LoadU(rest + k + 8), lanes, stretchOnly);
    Scatter8(a, P, e, 2);
    Scatter8(b, P, e + 1, 2);
    Scatter8(a2, P, e2, 2);
    Scatter8(b2, P, e2 + 1, 2);
  }
  for (; k < count; k += 8) {
    const uint32_t* e = indices + 2 * static_cast<size_t>(k);
    Lanes8 a = Gather8(P, e, 2);
    Lanes8 b = Gather8(P, e + 1, 2);
    SolveDistanceLanes<F8, M8>(a, b, F8::LoadU(rest + k), lanes, stretchOnly);
    Scatter8(a, P, e, 2);
    Scatter8(b, P, e + 1, 2);
  }
}

void IntegrateEights(float* P, float* Q, uint32_t count, const float C[12], const float damp[3]) {
  IntegrateLanes<F8, M8, 8>(P, Q, 0, count, C, damp, [](F8& x, F8& y, F8& z, F8& w) { Transpose8(x.v, y.v, z.v, w.v); });
}

void SolveTetherEights(Vec4* P, const uint32_t* anchors, const float* lengths, uint32_t count, float scale,
                       float stiffness) {
  const F8 k = F8::Set1(stiffness), s = F8::Set1(scale);
  const F4 k4 = F4::Set1(stiffness), s4 = F4::Set1(scale);
  float* rows = &P[0].x;
  for (uint32_t i = 0; i < count; i += 8) {
    // A particle of the second four anchored to one of the first four reads it, in the
    // four-lane order, after the first four moved: those eight go as two groups of four.
    bool ordered = false;
    for (uint32_t l = 4; l < 8; ++l) ordered |= anchors[i + l] - i < 4;
    if (ordered) {
      for (uint32_t h = i; h < i + 8; h += 4) {
        ParticleLanes p = GatherParticles(rows, h, h + 1, h + 2, h + 3);
        const ParticleLanes a = GatherParticles(rows, anchors[h], anchors[h + 1], anchors[h + 2], anchors[h + 3]);
        if (SolveTetherLanes<F4, M4>(p, a, F4::LoadU(lengths + h) * s4, k4))
          ScatterParticles(p, rows, h, h + 1, h + 2, h + 3);
      }
      continue;
    }
    const uint32_t own[8] = {i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7};
    Lanes8 p = Gather8(P, own, 1);
    const Lanes8 a = Gather8(P, anchors + i, 1);
    if (SolveTetherLanes<F8, M8>(p, a, F8::LoadU(lengths + i) * s, k)) Scatter8(p, P, own, 1);
  }
}

}  // namespace clothkit
