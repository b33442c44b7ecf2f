/*
 * Evaluates a trajectory's position and orientation at a given time from quantised keys, for two
 * storage formats that share one 0x68-byte header but swap their multiplier and addend triples. A
 * stored source holds its key arrays as offsets from its own start, and validation works on that
 * form. Locating then turns the offsets into pointers and installs the sample function, and
 * dislocating undoes both. Sampling picks an interval and a fraction from time and frequency,
 * decodes the two neighbouring keys and blends them, or returns a constant held in the header when
 * a part has no keys.
 */
#include "kinet/krTrajectorySource.h"

#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/krBlobCheck.h"

namespace KR {

namespace {

// Copying the bytes out lets callers read a field of one type at a byte offset that need not be
// aligned for it.
template <typename T>
T get(const void* base, u64 offset) {
  T v;
  std::memcpy(&v, static_cast<const u8*>(base) + offset, sizeof(T));
  return v;
}

struct Triple {
  f32 x, y, z;
};

// Which floats are the multiplier and which the addend differs between the two formats.
struct Decoding {
  // Byte offsets from the source's start, each to three consecutive floats.
  u64 posMul, posAdd, attMul, attAdd;
};
constexpr Decoding kNsa{0x34, 0x28, 0x4C, 0x40};
constexpr Decoding kQsa{0x28, 0x34, 0x40, 0x4C};

Vector4f decodePosKey(const u8* s, const Decoding& d, u32 key) {
  const Triple m = get<Triple>(s, d.posMul), a = get<Triple>(s, d.posAdd);
  // A key packs x in the top 11 bits, y in the next 11 and z in the low 10. Key 0x00200401 unpacks
  // to (1, 1, 1) before scaling.
  return {f32(key >> 21) * m.x + a.x, f32((key >> 10) & 0x7FF) * m.y + a.y, f32(key & 0x3FF) * m.z + a.z, 0};
}
Vector4f decodeAttKey(const u8* s, const Decoding& d, const u8* key) {
  const Triple m = get<Triple>(s, d.attMul), a = get<Triple>(s, d.attAdd);
  const u16 x = get<u16>(key, 0), y = get<u16>(key, 2), z = get<u16>(key, 4);
  Vector4f q;
  quatFromTanQuarterAngle(f32(x) * m.x + a.x, f32(y) * m.y + a.y, f32(z) * m.z + a.z, q);
  return q;
}

// Interval k and parameter u of `time` over n keys (n >= 1).
void intervalOf(f32 time, f32 frequency, u32 n, u32& k, f32& u) {
  // With 5 keys at frequency 30, time 0.05 gives f = 1.5, so k = 1 and u = 0.5; time 1 gives f =
  // 30, past the last key, so k = 3 and u = 1.
  f32 f = time * frequency;
  // Written as a negated test so that NaN, as well as a negative product, becomes 0.
  if (!(f > 0)) f = 0;
  const f32 last = f32(n - 1);
  if (f >= last) {
    k = n >= 2 ? n - 2 : 0;
    u = n >= 2 ? 1.0f : 0.0f;
    return;
  }
  k = u32(f);
  u = f - f32(k);
  // Samplers read key k + 1, so k must stay below n - 1. A single key has already returned above,
  // so n - 2 cannot wrap here.
  if (k >= n - 1) k = n - 2, u = 1.0f;
}

void samplePosition(const u8* s, const Decoding& d, const u8* keys, u32 n, f32 time, f32 freq, Vector4f* pos) {
  u32 k;
  f32 u;
  intervalOf(time, freq, n, k, u);
  const Vector4f p0 = decodePosKey(s, d, get<u32>(keys, 4 * u64(k)));
  // A single key is blended with itself, so nothing past the array is read.
  const Vector4f p1 = n >= 2 ? decodePosKey(s, d, get<u32>(keys, 4 * u64(k + 1))) : p0;
  *pos = {p0.x + (p1.x - p0.x) * u, p0.y + (p1.y - p0.y) * u, p0.z + (p1.z - p0.z) * u, 0};
}

void sampleAttitude(const u8* s, const Decoding& d, const u8* keys, u32 n, f32 time, f32 freq, Vector4f* att) {
  u32 k;
  f32 u;
  intervalOf(time, freq, n, k, u);
  const Vector4f a = decodeAttKey(s, d, keys + 6 * u64(k));
  const Vector4f b = n >= 2 ? decodeAttKey(s, d, keys + 6 * u64(k + 1)) : a;
  KNP::Quat q0{a.x, a.y, a.z, a.w}, q1{b.x, b.y, b.z, b.w}, r;
  const f32 dot = q0.dot(q1);
  // q and -q are the same rotation; negating one end takes the shorter arc, and the absolute dot
  // is then the matching cosine.
  if (dot < 0) q1 = q1.negated();
  KNP::Quat::fastSlerp(r, q0, q1, u, std::fabs(dot));
  *att = {r.x, r.y, r.z, r.w};
}

bool validateSource(BlobCheck& c, u64 t, bool qsa) {
  if (!c.aligned(t, 16, "trajectory source") || !c.claim(t, 0x68, "trajectory source")) return false;
  // This field is filled by locating and nulled by dislocating, so a stored source must hold zero.
  if (c.read<u64>(t + 0x08) != 0) return c.fail("stored trajectory source has a sample function");
  const f32 freq = c.read<f32>(t + 0x20);
  if (!std::isfinite(freq) || freq < 0) return c.fail("trajectory frequency %g", double(freq));
  for (u64 f = 0x28; f < 0x58; f += 4)
    if (!std::isfinite(c.read<f32>(t + f))) return c.fail("trajectory quantisation float at %llu", (unsigned long long)f);
  // One format spends all four bytes on the count; the other keeps 16 bits and uses the remaining
  // two bytes as key kinds.
  const u32 n = qsa ? c.read<u16>(t + 0x24) : c.read<u32>(t + 0x24);
  const u64 posKeys = c.read<u64>(t + 0x58), attKeys = c.read<u64>(t + 0x60);
  if (qsa) {
    const u8 pk = c.read<u8>(t + 0x26), ak = c.read<u8>(t + 0x27);
    if (pk > 1 || ak > 1) return c.fail("trajectory key kinds %u and %u", pk, ak);
    // The sampler of this format branches on the kind byte without testing the pointer, so kind 1
    // must come with keys.
    if ((pk == 1) != (posKeys != 0) || (ak == 1) != (attKeys != 0))
      return c.fail("trajectory key kinds disagree with their keys");
  }
  // Zero keys would make n - 1 wrap in intervalOf.
  if ((posKeys || attKeys) && n == 0) return c.fail("sampled trajectory without keys");
  u64 at = 0;
  if ((posKeys && !c.at(t, posKeys, at, "trajectory position keys")) ||
      (attKeys && !c.at(t, attKeys, at, "trajectory orientation keys")))
    return false;
  if (posKeys && (!c.range(t + posKeys, 4 * u64(n), "trajectory position keys") ||
                  !c.aligned(t + posKeys, 4, "trajectory position keys") ||
                  !c.readOnly(t + posKeys, 4 * u64(n), "trajectory position keys")))
    return false;
  if (attKeys && (!c.range(t + attKeys, 6 * u64(n), "trajectory orientation keys") ||
                  !c.aligned(t + attKeys, 2, "trajectory orientation keys") ||
                  !c.readOnly(t + attKeys, 6 * u64(n), "trajectory orientation keys")))
    return false;
  return true;
}

// Overlays the two 8-byte fields at 0x58 and 0x60, which hold offsets while stored and addresses
// once located.
struct KeyPointers {
  u8* pos;
  u8* att;
};
KeyPointers& pointersOf(TrajectorySourceBase* s) { return *reinterpret_cast<KeyPointers*>(reinterpret_cast<u8*>(s) + 0x58); }
const KeyPointers& pointersOf(const TrajectorySourceBase* s) {
  return *reinterpret_cast<const KeyPointers*>(reinterpret_cast<const u8*>(s) + 0x58);
}

// Zero means no keys and stays null. Run it once per stored source, since a second call would add
// the base again.
void locateKeys(TrajectorySourceBase* s) {
  KeyPointers& p = pointersOf(s);
  u8* base = reinterpret_cast<u8*>(s);
  if (p.pos) p.pos = base + reinterpret_cast<uintptr_t>(p.pos);
  if (p.att) p.att = base + reinterpret_cast<uintptr_t>(p.att);
}
void dislocateKeys(TrajectorySourceBase* s) {
  KeyPointers& p = pointersOf(s);
  u8* base = reinterpret_cast<u8*>(s);
  if (p.att) p.att = reinterpret_cast<u8*>(p.att - base);
  if (p.pos) p.pos = reinterpret_cast<u8*>(p.pos - base);
  s->m_sample = nullptr;
}

}  // namespace

bool TrajectorySourceNSA::validate(BlobCheck& c, u64 offset) { return validateSource(c, offset, false); }
bool TrajectorySourceQSA::validate(BlobCheck& c, u64 offset) { return validateSource(c, offset, true); }

void TrajectorySourceNSA::locate(TrajectorySourceBase* s) {
  s->m_sample = sample;
  locateKeys(s);
}
void TrajectorySourceQSA::locate(TrajectorySourceBase* s) {
  s->m_sample = sample;
  locateKeys(s);
}
void TrajectorySourceNSA::dislocate(TrajectorySourceBase* s) { dislocateKeys(s); }
void TrajectorySourceQSA::dislocate(TrajectorySourceBase* s) { dislocateKeys(s); }

void TrajectorySourceNSA::sample(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos) {
  const u8* s = reinterpret_cast<const u8*>(source);
  const KeyPointers& p = pointersOf(source);
  const f32 freq = get<f32>(s, 0x20);
  const u32 n = get<u32>(s, 0x24);
  if (p.pos)
    samplePosition(s, kNsa, p.pos, n, time, freq, pos);
  else
    *pos = get<Vector4f>(s, 0x28);
  if (p.att)
    sampleAttitude(s, kNsa, p.att, n, time, freq, att);
  else
    *att = get<Vector4f>(s, 0x40);
}

void TrajectorySourceQSA::sample(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos) {
  const u8* s = reinterpret_cast<const u8*>(source);
  const KeyPointers& p = pointersOf(source);
  const f32 freq = get<f32>(s, 0x20);
  const u32 n = get<u16>(s, 0x24);
  // Decoders by kind byte: position {unchanging, sampled}, then orientation {unchanging, sampled}.
  if (get<u8>(s, 0x26) == 1) {
    samplePosition(s, kQsa, p.pos, n, time, freq, pos);
  } else {
    // Only three floats are taken, because the one at 0x34 starts the next triple.
    const Triple v = get<Triple>(s, 0x28);
    *pos = {v.x, v.y, v.z, 0};
  }
  if (get<u8>(s, 0x27) == 1)
    sampleAttitude(s, kQsa, p.att, n, time, freq, att);
  else
    *att = get<Vector4f>(s, 0x40);
}

}  // namespace KR
