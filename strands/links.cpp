// Link length and rest-rotation (torsion) constraints, one sweep over the links in stored order.
// The first CompactibleLinkCount links come in groups of four that share no node, so solving
// them one after the other gives what a four-wide pass gives.
#include "strands/math.h"
#include "strands/step.h"

namespace hollin {

namespace {

inline void SolveLength(float* pos, u16 h, u16 t, float restLength, float restitution) {
  float* ph = pos + 3 * h;
  float* pt = pos + 3 * t;
  const V3 d = LoadV3(pt) - LoadV3(ph);
  const float s = Dot(d, d);
  const float inv = 1.0f / std::sqrt(s + kEpsilon);
  const float L = s * inv;
  const float k = (L - restLength) * (0.5f * restitution) * inv;
  StoreV3(ph, LoadV3(ph) + d * k);
  StoreV3(pt, LoadV3(pt) - d * k);
}

inline void SolveTorsion(float* orient, u16 h, u16 t, const float* rest, float k) {
  const Quat qa = LoadQuat(orient + 3 * h);
  const Quat qb = LoadQuat(orient + 3 * t);
  const Quat r = LoadQuat(rest);
  const Quat d = Mul(qb, Conj(qa));
  float w1, w2;
  SlerpWeights(Dot4(d, r), k, w1, w2);
  const Quat dn{w1 * d.x + w2 * r.x, w1 * d.y + w2 * r.y, w1 * d.z + w2 * r.z, w1 * d.w + w2 * r.w};
  StoreQuat(orient + 3 * h, Mul(Conj(dn), qb));
  StoreQuat(orient + 3 * t, Mul(dn, qa));
}

}  // namespace

void SolveLinkLengths(BrindleBody* body) {
  const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
  const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
  const float* rest = LinkArray<float>(body, BrindleRestLengthAttribute);
  float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  if (!head || !tail || !rest || !pos) return;
  const u64 n = body->LinkCount;
  if (LinkIsUniform(body, BrindleLengthRestitutionAttribute)) {
    const float sigma = LinkUniformFloat(body, BrindleLengthRestitutionAttribute);
    for (u64 l = 0; l < n; ++l) SolveLength(pos, head[l], tail[l], rest[l], sigma);
  } else {
    const float* sigma = LinkArray<float>(body, BrindleLengthRestitutionAttribute);
    for (u64 l = 0; l < n; ++l) SolveLength(pos, head[l], tail[l], rest[l], sigma[l]);
  }
}

void SolveLinkTorsion(BrindleBody* body) {
  const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
  const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
  const float* rest = LinkArray<float>(body, BrindleRestRotationAttribute);
  float* orient = NodeArray<float>(body, BrindleOrientationAttribute);
  if (!head || !tail || !rest || !orient) return;
  const u64 n = body->LinkCount;
  if (LinkIsUniform(body, BrindleTorsionAttribute)) {
    const float k = 0.5f * LinkUniformFloat(body, BrindleTorsionAttribute);
    for (u64 l = 0; l < n; ++l) SolveTorsion(orient, head[l], tail[l], rest + 3 * l, k);
  } else {
    const float* torsion = LinkArray<float>(body, BrindleTorsionAttribute);
    for (u64 l = 0; l < n; ++l) SolveTorsion(orient, head[l], tail[l], rest + 3 * l, 0.5f * torsion[l]);
  }
}

}  // namespace hollin
