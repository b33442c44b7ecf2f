/*
 * Computes the scalar, vector, noise and random arithmetic for operator nodes, with the operation
 * picked by an integer code where there is a choice. Values that outlive a call belong to the
 * caller: the previous output, the generator's x and c, and the damping rate. Unhandled codes
 * return the previous output, so a node with such a code holds its value. The one outside source
 * is std::rand, drawn on for a zero seed.
 */
#include "kinet/nodes/krOperatorMath.h"

#include <cmath>
#include <cstdlib>

namespace KR {

namespace {

constexpr f32 kPi = 3.1415927f;
constexpr f32 kDegreesPerRadian = 180.0f / kPi;

// Keeps asin and acos in their domain when rounding overshoots, so 1.0000001 becomes 1. A NaN
// fails both tests and passes through.
f32 clampUnit(f32 x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

f32 dot3(const Vector4f& a, const Vector4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector4f cross3(const Vector4f& a, const Vector4f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

f32 safeDivide(f32 a, f32 b) { return b == 0.0f ? 0.0f : a / b; }

}  // namespace

f32 operatorFunction(i32 code, f32 x, f32 previous) {
  switch (code) {
    case 0: return std::sin(x);
    case 1: return std::cos(x);
    case 2: return std::tan(x);
    case 3: return std::exp(x);
    case 4: return std::log(x);
    case 5: return std::sqrt(x);
    case 6: return std::fabs(x);
    case 7: return std::asin(clampUnit(x));
    case 8: return std::acos(clampUnit(x));
    default: return previous;
  }
}

f32 operatorArithmetic(i32 code, f32 a, f32 b, f32 previous) {
  switch (code) {
    case 0: return a * b;
    case 1: return a + b;
    case 2: return safeDivide(a, b);
    case 3: return a - b;
    case 4: return a < b ? a : b;
    case 5: return a > b ? a : b;
    default: return previous;
  }
}

// The w lane depends on the code: a product keeps a.w, a quotient keeps previous.w and the rest
// write 0.
Vector4f operatorArithmeticVector(i32 code, const Vector4f& a, const Vector4f& b, const Vector4f& previous) {
  switch (code) {
    case 0: return {a.x * b.x, a.y * b.y, a.z * b.z, a.w};
    case 1: return {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f};
    case 2: return {safeDivide(a.x, b.x), safeDivide(a.y, b.y), safeDivide(a.z, b.z), previous.w};
    case 3: return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
    case 4: return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z), 0.0f};
    case 5: return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z), 0.0f};
    default: return previous;
  }
}

f32 operatorOneInputArithmetic(i32 code, f32 x, f32 c, f32 b, f32 previous) {
  switch (code) {
    case 0: return c * x;
    case 1: return c + x;
    case 2: return x / c;
    case 3: return x - c;
    case 4: return c < x ? c : x;
    case 5: return x > c ? x : c;
    case 6: return c * x + b;
    default: return previous;
  }
}

// For codes 0 to 5, k is the second operand and c is ignored; for code 6, c is the scale and k the
// offset.
Vector4f operatorOneInputArithmeticVector(i32 code, const Vector4f& x, const Vector4f& k, f32 c,
                                          const Vector4f& previous) {
  switch (code) {
    case 0: return {x.x * k.x, x.y * k.y, x.z * k.z, x.w};
    case 1: return {x.x + k.x, x.y + k.y, x.z + k.z, 0.0f};
    case 2: return {safeDivide(x.x, k.x), safeDivide(x.y, k.y), safeDivide(x.z, k.z), previous.w};
    case 3: return {x.x - k.x, x.y - k.y, x.z - k.z, 0.0f};
    case 4: return {std::fmin(k.x, x.x), std::fmin(k.y, x.y), std::fmin(k.z, x.z), 0.0f};
    case 5: return {std::fmax(x.x, k.x), std::fmax(x.y, k.y), std::fmax(x.z, k.z), 0.0f};
    case 6: return {c * x.x + k.x, c * x.y + k.y, c * x.z + k.z, 0.0f};
    default: return previous;
  }
}

// The integer part of s picks one entry from each table and the fraction blends towards the next.
// With s = 10.25, entries a[3], b[10] and c[10] weigh 0.75 and a[4], b[11] and c[11] weigh 0.25.
// Non-finite or huge s falls back to index 0.
f32 noiseValue(const NoiseTables& tables, f32 t) {
  const f32 s = 4123.0f * t;  // 7 x 19 x 31
  u32 i = 0;
  f32 f = 0.0f;
  // A float of magnitude 2^63 or more does not fit a signed 64-bit integer.
  if (std::isfinite(s) && std::fabs(s) < 9.2233720e18f) {
    const i64 whole = i64(s);
    i = u32(u64(whole));
    f = s - f32(whole);
  }
  auto n = [&](u32 j) { return tables.a[j % 7] + tables.c[j % 31] + tables.b[j % 19]; };
  return (n(i) * (1.0f - f) + n(i + 1) * f) / 3.0f;
}

// Stages run in this order, each feeding the next; with no flag set, x comes back unchanged.
f32 noiseGenerate(const NoiseTables& tables, u32 flags, f32 frequency, f32 timeOffset, f32 x) {
  if (flags & NOISE_FLAG_NOISE) x = noiseValue(tables, (x + timeOffset) * frequency);
  if (flags & NOISE_FLAG_TRIANGLE) {
    x = x * frequency;
    x = std::fmod(x, 1.0f);
    x = x > 0.5f ? 2.0f * (1.0f - x) : 2.0f * x;
  }
  // Eases with half a sine wave that keeps 0, 0.5 and 1 in place.
  if (flags & NOISE_FLAG_SMOOTH) x = (std::sin((x - 0.5f) * kPi) + 1.0f) * 0.5f;
  return x;
}

RandomFloatGenerator RandomFloatGenerator::fromDefinitionSeed(u32 seed) {
  return fromSeed(seed ? seed : u32(std::rand()));
}

RandomFloatGenerator RandomFloatGenerator::fromSeed(u32 s) {
  // The generator's x must not start at zero; this also covers std::rand returning 0.
  if (s == 0) s = 1;
  const u32 h1 = s ^ (s >> 16) ^ 0xE995u;
  const u32 h2 = 9u * h1;
  const u32 h3 = h2 ^ (h2 >> 4);
  const u32 h4 = h3 * 0x27D4EB2Du;
  return {s, h4 ^ (h4 >> 15)};
}

// Multiply-with-carry step: the low half of t is the next x and the high half the next carry, so
// both must be kept between draws.
f32 RandomFloatGenerator::draw(f32 minimum, f32 maximum) {
  const u64 t = u64(x) * 2051013963ull + c;
  x = u32(t);
  c = u32(t >> 32);
  // The low 23 bits times 2^-23 give a fraction below 1. Bits 0x400000 with limits 2 and 6 give
  // 0.5 * 4 + 2 = 4.
  return f32(t & 0x7FFFFFu) * 1.1920929e-7f * (maximum - minimum) + minimum;
}

// A zero n gives the unsigned angle, 0 to 180. Otherwise a and b are projected onto the plane of
// n, which must have unit length, and the sign follows n: x to y about z is 90, y to x is -90.
f32 operatorVectorAngle(const Vector4f& a, const Vector4f& b, const Vector4f& n) {
  const Vector4f axb = cross3(a, b);
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f)
    return std::atan2(std::sqrt(dot3(axb, axb)), dot3(a, b)) * kDegreesPerRadian;
  const f32 sine = dot3(axb, n);
  const f32 an = dot3(a, n), bn = dot3(b, n);
  const Vector4f ap{a.x - an * n.x, a.y - an * n.y, a.z - an * n.z, 0.0f};
  const Vector4f bp{b.x - bn * n.x, b.y - bn * n.y, b.z - bn * n.z, 0.0f};
  return std::atan2(sine, dot3(ap, bp)) * kDegreesPerRadian;
}

// Moves y towards x. Without critical damping the gap shrinks by an approximation of exp(dt /
// smoothTime): y = 10, x = 0 and q = 1 give 10 / 2.5 = 4. With it, rate carries the velocity from
// step to step.
f32 smoothDampStep(f32 y, f32 x, f32& rate, f32 smoothTime, f32 dt, bool criticallyDamped) {
  if (!criticallyDamped) {
    if (smoothTime > 0.0f) {
      const f32 q = dt / smoothTime;
      return (y - x) / (1.0f + q + 0.5f * q * q) + x;
    }
    return dt > 0.0f ? x : y;
  }
  if (smoothTime > 0.0f) {
    const f32 w = 2.0f / smoothTime;
    const f32 k = w * dt;
    const f32 e = 1.0f / (1.0f + k + 0.48f * k * k + 0.235f * k * k * k);
    const f32 d = y - x;
    const f32 u = (rate + w * d) * dt;
    rate = (rate - w * u) * e;
    return x + (d + u) * e;
  }
  if (dt > 0.0f) {
    rate = (x - y) / dt;
    return x;
  }
  return y;
}

}  // namespace KR
