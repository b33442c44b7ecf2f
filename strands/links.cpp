// Link length and rest-rotation (torsion) constraints, one sweep over the links in stored order.
// The first CompactibleLinkCount links come in groups of four that share no node, so solving
// them one after the other gives what a four-wide pass gives.
#include <emmintrin.h>

#include "strands/math.h"
#include "strands/step.h"

namespace hollin {

namespace {

// Moves both ends by the same amount along the link, so their midpoint stays put. With ends 2
// apart, rest length 1 and restitution 1, k is (2 - 1) * 0.5 / 2 = 0.25, each end moves 0.5 and
// the link ends up 1 long. Restitution 0 moves nothing.
inline void SolveLength(float* pos, u16 h, u16 t, float restLength, float restitution) {
  float* ph = pos + 3 * h;
  float* pt = pos + 3 * t;
  const V3 d = LoadV3(pt) - LoadV3(ph);
  const float s = Dot(d, d);
  // kEpsilon keeps the root above zero when both ends coincide. d is then zero as well, so such a
  // link gets no push and stays collapsed.
  const float inv = 1.0f / std::sqrt(s + kEpsilon);
  const float L = s * inv;
  const float k = (L - restLength) * (0.5f * restitution) * inv;
  StoreV3(ph, LoadV3(ph) + d * k);
  StoreV3(pt, LoadV3(pt) - d * k);
}

// Takes the rotation d from the head's orientation to the tail's, blends it by k towards the rest
// rotation into dn, and rebuilds each end from the other. With a rest of no rotation, ends 40
// degrees apart about one axis and k = 0.5, dn is 20 degrees; each end turns 20 and they meet.
inline void SolveTorsion(float* orient, u16 h, u16 t, const float* rest, float k) {
  const Quat qa = LoadQuat(orient + 3 * h);
  const Quat qb = LoadQuat(orient + 3 * t);
  const Quat r = LoadQuat(rest);
  const Quat d = Mul(qb, Conj(qa));
  float w1, w2;
  // q and -q are the same rotation, so a negative dot product flips the rest's weight and the
  // blend takes the short way.
  SlerpWeights(Dot4(d, r), k, w1, w2);
  const Quat dn{w1 * d.x + w2 * r.x, w1 * d.y + w2 * r.y, w1 * d.z + w2 * r.z, w1 * d.w + w2 * r.w};
  // Both results need qa and qb as loaded above; reloading the head after this store would mix its
  // new orientation into the tail's.
  StoreQuat(orient + 3 * h, Mul(Conj(dn), qb));
  StoreQuat(orient + 3 * t, Mul(dn, qa));
}

// Four links of a conflict-free group at once: the scalar formula in four lanes, heads written
// before tails. Returns the first link left for the one-by-one pass.
u64 SolveLengths4(float* pos, const u16* head, const u16* tail, const float* rest, const float* sigmas,
                  float sigma, u64 groups) {
  const __m128 eps = _mm_set1_ps(kEpsilon), half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  u64 l = 0;
  for (; l < groups; l += 4) {
    const float* h0 = pos + 3 * head[l];
    const float* h1 = pos + 3 * head[l + 1];
    const float* h2 = pos + 3 * head[l + 2];
    const float* h3 = pos + 3 * head[l + 3];
    const float* t0 = pos + 3 * tail[l];
    const float* t1 = pos + 3 * tail[l + 1];
    const float* t2 = pos + 3 * tail[l + 2];
    const float* t3 = pos + 3 * tail[l + 3];
    const __m128 Hx = _mm_setr_ps(h0[0], h1[0], h2[0], h3[0]), Hy = _mm_setr_ps(h0[1], h1[1], h2[1], h3[1]),
                 Hz = _mm_setr_ps(h0[2], h1[2], h2[2], h3[2]);
    const __m128 Tx = _mm_setr_ps(t0[0], t1[0], t2[0], t3[0]), Ty = _mm_setr_ps(t0[1], t1[1], t2[1], t3[1]),
                 Tz = _mm_setr_ps(t0[2], t1[2], t2[2], t3[2]);
    const __m128 dx = _mm_sub_ps(Tx, Hx), dy = _mm_sub_ps(Ty, Hy), dz = _mm_sub_ps(Tz, Hz);
    const __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
    const __m128 inv = _mm_div_ps(one, _mm_sqrt_ps(_mm_add_ps(s, eps)));
    const __m128 L = _mm_mul_ps(s, inv);
    const __m128 sig = sigmas ? _mm_loadu_ps(sigmas + l) : _mm_set1_ps(sigma);
    const __m128 k = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(L, _mm_loadu_ps(rest + l)), _mm_mul_ps(half, sig)), inv);
    const __m128 mx = _mm_mul_ps(dx, k), my = _mm_mul_ps(dy, k), mz = _mm_mul_ps(dz, k);
    alignas(16) float hx[4], hy[4], hz[4], tx[4], ty[4], tz[4];
    _mm_store_ps(hx, _mm_add_ps(Hx, mx));
    _mm_store_ps(hy, _mm_add_ps(Hy, my));
    _mm_store_ps(hz, _mm_add_ps(Hz, mz));
    _mm_store_ps(tx, _mm_sub_ps(Tx, mx));
    _mm_store_ps(ty, _mm_sub_ps(Ty, my));
    _mm_store_ps(tz, _mm_sub_ps(Tz, mz));
    // All eight ends were read before these writes, so a node shared inside a group would keep
    // only its last write and lose the other correction.
    for (int k4 = 0; k4 < 4; ++k4) StoreV3(pos + 3 * head[l + k4], V3{hx[k4], hy[k4], hz[k4]});
    for (int k4 = 0; k4 < 4; ++k4) StoreV3(pos + 3 * tail[l + k4], V3{tx[k4], ty[k4], tz[k4]});
  }
  return l;
}

}  // namespace

void SolveLinkLengths(BrindleBody* body) {
  const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
  const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
  const float* rest = LinkArray<float>(body, BrindleRestLengthAttribute);
  float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  if (!head || !tail || !rest || !pos) return;
  const u64 n = body->LinkCount;
  // Rounds down to whole groups of four: 10 becomes 8, and links 8 and 9 go through the scalar
  // loop. The count must not exceed LinkCount, because the four-wide loop checks only this bound.
  const u64 groups = body->CompactibleLinkCount & ~u64(3);
  if (LinkIsUniform(body, BrindleLengthRestitutionAttribute)) {
    const float sigma = LinkUniformFloat(body, BrindleLengthRestitutionAttribute);
    for (u64 l = SolveLengths4(pos, head, tail, rest, nullptr, sigma, groups); l < n; ++l)
      SolveLength(pos, head[l], tail[l], rest[l], sigma);
  } else {
    const float* sigma = LinkArray<float>(body, BrindleLengthRestitutionAttribute);
    for (u64 l = SolveLengths4(pos, head, tail, rest, sigma, 0.0f, groups); l < n; ++l)
      SolveLength(pos, head[l], tail[l], rest[l], sigma[l]);
  }
}

// Runs one link at a time, so a link sees what earlier links did to a shared node and the stored
// order affects the result.
void SolveLinkTorsion(BrindleBody* body) {
  const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
  const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
  const float* rest = LinkArray<float>(body, BrindleRestRotationAttribute);
  float* orient = NodeArray<float>(body, BrindleOrientationAttribute);
  if (!head || !tail || !rest || !orient) return;
  const u64 n = body->LinkCount;
  if (LinkIsUniform(body, BrindleTorsionAttribute)) {
    // Halved because both ends turn: torsion 1 gives k = 0.5, which brings the pair fully to its
    // rest rotation in one solve.
    const float k = 0.5f * LinkUniformFloat(body, BrindleTorsionAttribute);
    for (u64 l = 0; l < n; ++l) SolveTorsion(orient, head[l], tail[l], rest + 3 * l, k);
  } else {
    const float* torsion = LinkArray<float>(body, BrindleTorsionAttribute);
    for (u64 l = 0; l < n; ++l) SolveTorsion(orient, head[l], tail[l], rest + 3 * l, 0.5f * torsion[l]);
  }
}

}  // namespace hollin
