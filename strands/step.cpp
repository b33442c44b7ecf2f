// The step: Verlet integration with damping, gravity and noise, then the constraints, pulls,
// shape matching, collisions and attachments in their fixed order.
#include "strands/step.h"

#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "strands/math.h"
#include "strands/noise.h"
#include "strands/strand_log.h"

namespace hollin {

namespace {

// Settling strands drift towards values of denormal size, where every operation costs many
// times its normal price; the step flushes them to zero and restores the caller's mode after.
class FlushDenormals {
 public:
  // ORs the two bits in, so the rounding mode and exception masks stay the caller's. The
  // destructor writes back the whole saved register, which also drops exception flags raised
  // during the step.
  FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~FlushDenormals() { _mm_setcsr(saved_); }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_;
};

// Rounding can push c slightly past 1 or -1, where acos returns NaN.
float AcosF(float c) { return std::acos(c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c)); }

}  // namespace

// Velocity is not stored: it is the distance between P and Q, so a step needs both arrays. Gravity
// adds up over the environments, while damping is averaged: 1 and 3 give D = 2. D is a decay time,
// so a larger value keeps more velocity.
void IntegratePositions(BrindleBody* body, const BrindleStep& step) {
  float* P = NodeArray<float>(body, BrindlePositionAttribute);
  float* Q = NodeArray<float>(body, BrindlePreviousPositionAttribute);
  if (!P || !Q) return;
  const float dt = step.TimeStep;
  V3 G{0, 0, 0};
  float dampingSum = 0.0f;
  u64 envs = 0;
  for (u64 e = 0; e < step.environmentCount; ++e) {
    const BrindleEnvironment* env = step.environments[e];
    if (!env) continue;
    G = G + V3{env->Gravity[0], env->Gravity[1], env->Gravity[2]};
    dampingSum += env->Damping;
    ++envs;
  }
  const float D = envs ? dampingSum / static_cast<float>(envs) : kDefaultDamping;
  const float f = std::exp(-dt / D);
  const V3 g = G * (dt * dt);
  const u64 n = body->NodeCount;
  for (u64 i = 0; i < n; ++i) {
    float* p = P + 3 * i;
    float* q = Q + 3 * i;
    // Copied first because Q must receive the position from before the step. With p = 1, q = 0.9,
    // f = 0.5 and no gravity, p becomes 1.05 and q becomes 1.
    const float px = p[0], py = p[1], pz = p[2];
    p[0] = (px + g.x) + (px - q[0]) * f;
    p[1] = (py + g.y) + (py - q[1]) * f;
    p[2] = (pz + g.z) + (pz - q[2]) * f;
    q[0] = px;
    q[1] = py;
    q[2] = pz;
  }

  // Noise is sampled at Q, which by now holds the positions from before the step, so one
  // environment's push does not move the sample point of the next. The negated test also skips a
  // NaN amplitude.
  for (u64 e = 0; e < step.environmentCount; ++e) {
    const BrindleEnvironment* env = step.environments[e];
    if (!env || !(env->NoiseAmplitude > 0.0f)) continue;
    const float k = env->NoiseAmplitude * (dt * dt);
    const float freq = env->NoiseFrequency;
    const float shift = env->NoiseSpeed * body->SimulationTime;
    u64 i = 0;
    for (; i + 4 <= n; i += 4) {
      NoiseLanes in, out;
      for (int l = 0; l < 4; ++l) {
        const float* q = Q + 3 * (i + l);
        in.x[l] = q[0] * freq + shift;
        in.y[l] = q[1] * freq + shift;
        in.z[l] = q[2] * freq + shift;
      }
      NoiseGradient(in, out);
      for (int l = 0; l < 4; ++l) {
        float* p = P + 3 * (i + l);
        p[0] += out.x[l] * env->NoiseScale[0] * k;
        p[1] += out.y[l] * env->NoiseScale[1] * k;
        p[2] += out.z[l] * env->NoiseScale[2] * k;
      }
    }
    for (; i < n; ++i) {
      const float* q = Q + 3 * i;
      float grad[3];
      NoiseGradient1(q[0] * freq + shift, q[1] * freq + shift, q[2] * freq + shift, grad);
      float* p = P + 3 * i;
      p[0] += grad[0] * env->NoiseScale[0] * k;
      p[1] += grad[1] * env->NoiseScale[1] * k;
      p[2] += grad[2] * env->NoiseScale[2] * k;
    }
  }
}

// Pins attached nodes by overwriting them, with the target if there is one and otherwise with the
// previous position. Without targets, the call before integration makes P equal Q and so removes
// the node's velocity; the later calls undo what integration and constraints did to it.
void ApplyAttachments(BrindleBody* body) {
  float* P = NodeArray<float>(body, BrindlePositionAttribute);
  const bool hasTarget = NodeHasArray(body, BrindleTargetPositionAttribute);
  const float* source = hasTarget ? NodeArray<float>(body, BrindleTargetPositionAttribute)
                                  : NodeArray<float>(body, BrindlePreviousPositionAttribute);
  if (!P || !source) return;
  for (u64 k = 0; k < body->AttachmentCount; ++k) {
    const u16 a = body->attachments[k];
    if (a >= body->NodeCount) continue;
    std::memcpy(P + 3 * a, source + 3 * a, 12);
  }
  if (!(body->Options & kOptionOrientations)) return;
  float* O = NodeArray<float>(body, BrindleOrientationAttribute);
  const float* osrc = NodeHasArray(body, BrindleTargetOrientationAttribute)
                          ? NodeArray<float>(body, BrindleTargetOrientationAttribute)
                          : NodeArray<float>(body, BrindlePreviousOrientationAttribute);
  if (!O || !osrc) return;
  for (u64 k = 0; k < body->AttachmentCount; ++k) {
    const u16 a = body->attachments[k];
    if (a >= body->NodeCount) continue;
    std::memcpy(O + 3 * a, osrc + 3 * a, 12);
  }
}

// Keeps each node within its radius of its anchor: at distance 5 with radius 3 it is placed 3 away
// on the same line.
void ApplyLongRangeAttachments(BrindleBody* body) {
  float* P = NodeArray<float>(body, BrindlePositionAttribute);
  const u16* anchor = NodeArray<u16>(body, BrindleLongRangeNodeAttribute);
  const float* radius = NodeArray<float>(body, BrindleLongRangeRadiusAttribute);
  if (!P || !anchor || !radius) return;
  const u64 n = body->NodeCount;
  // An anchor that names no node acts as the node itself (no effect).
  auto anchorOf = [&](u64 i) -> u64 { return anchor[i] < n ? anchor[i] : i; };
  auto solve = [&](u64 i, V3 pa, V3& out) {
    const V3 d = LoadV3(P + 3 * i) - pa;
    const float s = Dot(d, d);
    const float inv = 1.0f / std::sqrt(s + kEpsilon);
    const float dist = s * inv;
    out = pa + (d * inv) * std::fmin(dist, radius[i]);
    return dist > radius[i];
  };
  u64 i = 0;
  for (; i + 4 <= n; i += 4) {
    V3 pa[4], res[4];
    // The four anchors are read before any of the group is written. An anchor inside the same
    // group therefore counts with its old position, one in an earlier group with its corrected
    // one.
    for (int l = 0; l < 4; ++l) pa[l] = LoadV3(P + 3 * anchorOf(i + l));
    bool any = false;
    for (int l = 0; l < 4; ++l) any |= solve(i + l, pa[l], res[l]);
    if (!any) continue;
    // One lane out of range writes all four. A lane in range gets its own position back, but for
    // rounding and the kEpsilon term.
    for (int l = 0; l < 4; ++l)
      if (anchorOf(i + l) != i + l) StoreV3(P + 3 * (i + l), res[l]);
  }
  for (; i < n; ++i) {
    V3 res;
    if (solve(i, LoadV3(P + 3 * anchorOf(i)), res) && anchorOf(i) != i) StoreV3(P + 3 * i, res);
  }
}

void IntegrateOrientations(BrindleBody* body, const BrindleStep& step) {
  float* O = NodeArray<float>(body, BrindleOrientationAttribute);
  float* PO = NodeArray<float>(body, BrindlePreviousOrientationAttribute);
  if (!O || !PO) return;
  float sum = 0.0f;
  u64 envs = 0;
  for (u64 e = 0; e < step.environmentCount; ++e) {
    if (!step.environments[e]) continue;
    sum += step.environments[e]->RotationalDamping;
    ++envs;
  }
  const float RD = envs ? sum / static_cast<float>(envs) : kDefaultRotationalDamping;
  const float dt = step.TimeStep;
  const float f = std::exp((-1.0f / RD) * dt);
  const float k = (dt * 0.5f) * f;
  for (u64 i = 0; i < body->NodeCount; ++i) {
    const Quat q = LoadQuat(O + 3 * i);
    const Quat p = LoadQuat(PO + 3 * i);
    Quat r = Mul(q, Conj(p));
    // Tiny differences are snapped to zero so that a resting node yields V = 0 and picks up no
    // turn from rounding.
    if (std::fabs(r.x) < 1e-5f) r.x = 0.0f;
    if (std::fabs(r.y) < 1e-5f) r.y = 0.0f;
    if (std::fabs(r.z) < 1e-5f) r.z = 0.0f;
    const float N = std::sqrt(Dot4(r, r));
    const float c = r.w / N;
    const float V = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    Quat L{0.0f, 0.0f, 0.0f, std::log(N)};
    // With V zero there is no axis to divide by, and the vector part of L stays zero.
    if (V > 0.0f) {
      const float angle = AcosF(c);
      L.x = r.x / V * angle;
      L.y = r.y / V * angle;
      L.z = r.z / V * angle;
    }
    Quat u{q.x + k * L.x, q.y + k * L.y, q.z + k * L.z, q.w + k * L.w};
    const float ul = std::sqrt(Dot4(u, u));
    if (ul > 0.0f) {
      u = {u.x / ul, u.y / ul, u.z / ul, u.w / ul};
    } else {
      // Stored as zero x, y and z, which LoadQuat reads back as the identity.
      u = {0.0f, 0.0f, 0.0f, 0.0f};
    }
    StoreQuat(O + 3 * i, u);
    StoreQuat(PO + 3 * i, q);
  }
}

// Later passes override earlier ones, so the order is part of the result. Attachments are
// reapplied after integration, after the links and at the very end, because integration and the
// link solvers treat attached nodes like any other. A missing block or a refused time step returns
// with SimulationTime unchanged.
void SimulateStep(BrindleBody* body, const BrindleStep& step) {
  if (!body->block) return;
  if (!(std::fabs(step.TimeStep) <= kMaxTimeStep)) {  // NaN fails the comparison too
    Log("Simulate: time step %g refused (not finite or beyond %g s either way); the body is unchanged",
        static_cast<double>(step.TimeStep), static_cast<double>(kMaxTimeStep));
    return;
  }
  const FlushDenormals flush;
  const u32 o = body->Options;
  if (o & kOptionAttachments) ApplyAttachments(body);
  IntegratePositions(body, step);
  if (o & kOptionAttachments) ApplyAttachments(body);
  if (o & kOptionLinks) {
    SolveLinkLengths(body);
    if (o & kOptionAttachments) ApplyAttachments(body);
  }
  if (o & kOptionLongRange) ApplyLongRangeAttachments(body);
  if (o & kOptionTargetPositions) PullTargetPositions(body);
  if (o & kOptionShapeMatching) MatchShape(body);
  if (o & kOptionCollisions) {
    if (o & kOptionContacts) {
      // Flags are one byte per node and are cleared here only when collisions run; with that
      // option off the old ones remain.
      if (u8* flags = NodeArray<u8>(body, BrindleCollisionFlagAttribute)) std::memset(flags, 0, body->NodeCount);
    }
    CollideEnvironments(body, step);
  }
  if (o & kOptionOrientations) {
    IntegrateOrientations(body, step);
    if (o & kOptionRestRotations) SolveLinkTorsion(body);
    if (o & kOptionTargetOrientations) PullTargetOrientations(body);
  }
  if (o & kOptionAttachments) ApplyAttachments(body);
  // Advanced last, because the noise in IntegratePositions uses the time at the start of the step.
  // A negative time step moves it back.
  body->SimulationTime += step.TimeStep;
}

}  // namespace hollin
