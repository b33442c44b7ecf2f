// Writer of the quantised format "qsa" and its trajectory source, with the spline and hierarchy
// forms the runtime's decoder documents.
#include <algorithm>
#include <cmath>
#include <array>
#include <memory>

#include "tools/assetkit/animation/clip_writer.h"

namespace assetkit::animation {

namespace {

using namespace detail;

// Encodes a clip into sections of bit-packed rows and returns, with the bytes, an evaluate
// function that reads those same rows back at fractional frames. A channel's position and
// orientation are each classed as unchanging, sampled per frame, or spline with knots. In each
// section the moving kinds are measured and packed into KindData, and the write helpers then lay
// them out in the bytes. The sections live on in evaluate, which also produces the decoded channel
// values. With a hierarchy, moving orientations are stored relative to the trajectory channel, and
// evaluate turns them back into parent-relative ones.
enum class Kind { Unchanging, Sampled, Spline };

// The runtime's polynomial slerp, written out again.
const f32 kCoefficients[4][4] = {{1.5709944f, 0.56429297f, -0.17836577f, 0.043199494f},
                                 {-0.6461396f, 0.5945658f, 0.08610324f, -0.03465123f},
                                 {0.07949824f, -0.1730437f, 0.10792796f, -0.014393978f},
                                 {-0.004354103f, 0.014189627f, -0.015671898f, 0.0058487062f}};
// c is the cosine between a and b; slerpShort passes about 0 to 1, far from -1, where r would
// divide by zero. Each p[k] is a cubic in c, and f is an odd polynomial in u that approximates
// sin(u * angle) / sin(angle). At c = 0, f(0.5) is about 0.707; at c = 1 it is about 0.5, which is
// linear blending. The result is not normalised again.
Vec4 polySlerp(const Vec4& a, const Vec4& b, f32 t, f32 c) {
  f32 p[4];
  for (int k = 0; k < 4; ++k) p[k] = ((kCoefficients[k][3] * c + kCoefficients[k][2]) * c + kCoefficients[k][1]) * c + kCoefficients[k][0];
  const f32 r = 1.0f / (1.0f + c);
  auto f = [&](f32 u) {
    const f32 u2 = u * u;
    return (((u2 * p[3] + p[2]) * u2 + p[1]) * u2 + p[0]) * u * r;
  };
  const f32 wa = f(1 - t), wb = f(t);
  return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}
Vec4 slerpShort(const Vec4& a, Vec4 b, f32 t) {
  const f32 d = dot(a, b);
  // b and -b are the same rotation; flipping takes the shorter way round and keeps the cosine from
  // being negative.
  if (d < 0) b = neg(b);
  return polySlerp(a, b, t, std::fabs(d));
}
// A section's orientation base: the 8-bit tan-quarter-angle vector of q, and its quaternion.
Vec4 orientationBase(const Vec4& q, std::array<u8, 3>& b) {
  f32 t[3];
  toTqa(q, t);
  // Maps -1..1 to 0..255; 0 becomes 128 and reads back as about 0.0039. Residuals must be taken
  // against the returned quaternion rather than q, since that is the one the stored bytes give
  // back.
  for (int a = 0; a < 3; ++a) b[a] = u8(std::clamp(std::round((t[a] + 1) * 127.5f), 0.0f, 255.0f));
  return fromTqa(b[0] * (2.0f / 255) - 1, b[1] * (2.0f / 255) - 1, b[2] * (2.0f / 255) - 1);
}

// With width 2 and a range of 0 to 1 the codes mean 0, 1/3, 2/3 and 1, so quantise turns 0.4 into
// round(1.2) = 1, read back as 1/3. width must be at least 1, as 0 leaves no steps to divide by.
f32 dequantise(u32 q, u32 width, f32 mn, f32 mx) { return f32(q) * ((mx - mn) / f32((1u << width) - 1)) + mn; }
u32 quantise(f32 v, u32 width, f32 mn, f32 mx) {
  const f32 maxQ = f32((1u << width) - 1);
  if (!(mx > mn)) return 0;
  return u32(std::clamp(std::round((v - mn) / (mx - mn) * maxQ), 0.0f, maxQ));
}
u32 quantise16(f32 v, f32 mn, f32 mx) {
  if (!(mx > mn)) return 0;
  return u32(std::clamp(std::round((v - mn) / (mx - mn) * 65535.0f), 0.0f, 65535.0f));
}

struct Range3 {
  f32 lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  void add(const f32 v[3]) {
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
  }
  // Turns an axis to which nothing was added into 0..0, so the 1e30 start values are neither
  // written nor used as limits.
  void fix() {
    for (int a = 0; a < 3; ++a)
      if (lo[a] > hi[a]) lo[a] = hi[a] = 0;
  }
};
struct T3 {
  f32 v[3];
};

// The tan-quarter-angle vectors of conj(base) * q[f] for the frames `from` to `to` (if `out`):
// the first taken with w >= 0, every next one on the side of the one before, so that the curve
// has no jumps. True when every one of them has w >= 0 (|t| <= 1), that is while the frames stay
// within half a turn of the base.
bool relativeCurve(const Vec4& base, const std::vector<Vec4>& q, u32 from, u32 to, std::vector<T3>* out) {
  bool within = true;
  Vec4 prev{0, 0, 0, 1};
  for (u32 f = from; f <= to; ++f) {
    Vec4 r = mul(conj(base), q[f]);
    if (f == from ? r.w < 0 : dot(r, prev) < 0) r = neg(r);
    within = within && r.w >= 0;
    if (out) {
      // xyz / (1 + w) is the axis times the tangent of a quarter of the angle: 90 degrees about x
      // gives 0.7071 / 1.7071 = 0.414. It grows without bound as w nears -1, which is why the
      // result for w >= 0 is checked before a channel may stay a spline.
      const f32 d = 1 + r.w;
      out->push_back({{r.x / d, r.y / d, r.z / d}});
    }
    prev = r;
  }
  return within;
}

// A bit-packed set of rows: each channel's x, y, z in its widths, channels in order.
struct Packed {
  std::vector<u8> widths;  // 3 per channel
  u32 rowBytes = 0;
  std::vector<std::vector<u8>> rows;
  void layout(u32 channels, u32 width, u32 numRows) {
    widths.assign(3 * channels, u8(width));
    const u32 bits = 3 * channels * width;
    // Whole bytes plus two more: 2 channels of 12 bits are 72 bits, so 9 + 2 = 11 bytes.
    rowBytes = (bits + 7) / 8 + 2;
    rows.assign(numRows, std::vector<u8>(rowBytes, 0));
  }
  // Writes the low bit first and may cross bytes: value 5 in 3 bits at bit 6 sets bit 6 of byte 0
  // and bit 0 of byte 1. Only ones are written, so the row must start zeroed and each field be put
  // once.
  void put(u32 row, u64 bit, u32 width, u32 value) {
    for (u32 i = 0; i < width; ++i)
      if ((value >> i) & 1) rows[row][(bit + i) >> 3] |= u8(1u << ((bit + i) & 7));
  }
};

// One kind's channels of one section: records (one per channel) and infos.
struct KindData {
  std::vector<u32> channels;  // animation channels in list order
  // These and bases run parallel to channels: index j means the same channel in each.
  std::vector<T3> mins, maxs;  // per channel record
  std::vector<std::array<u8, 3>> bases;
  Packed packed;
};

void writeRecords(Writer& w, u64 at, const KindData& k) {
  for (size_t j = 0; j < k.channels.size(); ++j)
    for (int a = 0; a < 3; ++a) w.put<f32>(at + 24 * j + 4 * a, k.mins[j].v[a]), w.put<f32>(at + 24 * j + 12 + 4 * a, k.maxs[j].v[a]);
}
void writeInfos(Writer& w, u64 at, const KindData& k, bool withBase) {
  // Entries are filled up to a multiple of four by repeating the last channel: 5 channels give 8
  // entries, of which 5 to 7 copy entry 4. The list must not be empty, or size() - 1 wraps round;
  // the callers test for that.
  const size_t n4 = (k.channels.size() + 3) & ~size_t(3);
  for (size_t j = 0; j < n4; ++j) {
    const size_t src = std::min(j, k.channels.size() - 1);
    for (int a = 0; a < 3; ++a) {
      w.put<u8>(at + 9 * j + a, k.packed.widths[3 * src + a]);
      w.put<u8>(at + 9 * j + 3 + a, withBase ? k.bases[src][a] : 0);
      w.put<u8>(at + 9 * j + 6 + a, u8(src));
    }
  }
}
void writeRows(Writer& w, u64 at, const Packed& p) {
  for (size_t r = 0; r < p.rows.size(); ++r) w.putBytes(at + r * p.rowBytes, p.rows[r]);
}

// {7} becomes 0, 7, 7, 7, 7, 0xFFFF. The last channel is repeated until the count after the
// leading 0 is a multiple of four, and the end value comes after that.
std::vector<u16> channelList(const std::vector<u32>& channels) {
  std::vector<u16> l{0};
  for (u32 c : channels) l.push_back(u16(c));
  while ((l.size() - 1) % 4) l.push_back(l.back());
  l.push_back(0xFFFF);
  return l;
}

struct Section {
  // frames counts both ends, so the frame shared with the next section is included in both.
  u32 start, frames;
  f32 secMin[3], secMax[3];
  KindData sp, so, cp, coKey, coTan;
  std::vector<u32> knots;
};

}  // namespace

EncodedClip EncodeQSA(const ClipDesc& clip, const QsaOptions& o) {
  EncodedClip e;
  const u32 frames = clip.numFrames, last = frames ? frames - 1 : 0, numCh = u32(clip.channels.size());
  const bool hierarchy = !o.hierarchyParents.empty();
  std::vector<std::vector<Vec4>> pos(numCh), att(numCh);
  std::vector<Kind> posKind(numCh), attKind(numCh);
  for (u32 c = 0; c < numCh; ++c) {
    pos[c] = positionsOf(clip.channels[c].positions, frames);
    att[c] = continuousOrientations(clip.channels[c].orientations, frames);
    posKind[c] = isConstant(pos[c]) ? Kind::Unchanging : (o.splines ? Kind::Spline : Kind::Sampled);
    attKind[c] = isConstant(att[c]) ? Kind::Unchanging : (o.splines ? Kind::Spline : Kind::Sampled);
  }
  // Rig channel of animation channel c is c + 1; its parent's animation channel, or -1 for the
  // trajectory channel, a missing parent or a channel outside the clip. It holds its own copies:
  // `evaluate` calls it after this function has returned.
  auto parentChannel = [parents = o.hierarchyParents, numCh](u32 c) -> i64 {
    const u32 r = c + 1;
    if (r >= parents.size()) return -1;
    const u32 p = parents[r];
    return (p == 0xFFFFFFFFu || p == 0 || p > numCh) ? -1 : i64(p) - 1;
  };
  // Stored orientation of written channels: relative to the trajectory channel.
  std::vector<std::vector<Vec4>> stored = att;
  if (hierarchy) {
    for (u32 f = 0; f < frames; ++f) {
      std::vector<Vec4> model(numCh);
      std::vector<bool> done(numCh, false);
      // Multiplies parent by child from the root down and remembers each result for the frame, so
      // parents may come after their children in channel order. The parent links must not form a
      // loop, or the recursion does not end.
      std::function<Vec4(u32)> modelOf = [&](u32 c) -> Vec4 {
        if (done[c]) return model[c];
        const i64 p = parentChannel(c);
        model[c] = p < 0 ? att[c][f] : mul(modelOf(u32(p)), att[c][f]);
        done[c] = true;
        return model[c];
      };
      // Unchanging channels keep their parent-relative value, because their model orientation
      // could still move with the parent. evaluate tells the two forms apart by its written flags.
      for (u32 c = 0; c < numCh; ++c)
        if (attKind[c] != Kind::Unchanging) stored[c][f] = modelOf(c);
    }
    // A product can land on the other sign of the same rotation. Going forward in f compares each
    // frame with one already corrected, so neighbouring frames stay on the same side.
    for (u32 c = 0; c < numCh; ++c)
      for (u32 f = 1; f < frames; ++f)
        if (dot(stored[c][f], stored[c][f - 1]) < 0) stored[c][f] = neg(stored[c][f]);
  }

  Writer w;
  w.grow(0x98);
  w.put<u64>(0x08, clip.attribValue);
  w.put<u8>(0x18, 3);
  const f32 duration = frames > 1 ? f32(last) / clip.sampleFrequency : 0.0f;
  w.put<f32>(0x28, duration);
  w.put<f32>(0x2C, clip.sampleFrequency);
  w.put<u32>(0x30, numCh);
  w.put<u8>(0x38, o.startFromRig ? 1 : 0);
  w.put<u8>(0x39, hierarchy ? 1 : 0);
  w.put<u8>(0x3A, o.startFromIdentity ? 1 : 0);

  // A spline orientation is a curve relative to its section's base, which holds only while the
  // channel stays within half a turn of that base; a channel turning further is written sampled.
  if (o.splines)
    for (u32 c = 0; c < numCh; ++c)
      for (u32 s = 0, step = std::max(2u, o.framesPerSection); attKind[c] == Kind::Spline && s < last; s += step) {
        // These spans must match the sections built later, shared end frame included. One failing
        // span moves the channel to sampled for the whole clip, and that has to happen before the
        // lists below are filled from attKind.
        std::array<u8, 3> b;
        if (!relativeCurve(orientationBase(stored[c][s], b), stored[c], s, std::min(s + step, last), nullptr))
          attKind[c] = Kind::Sampled;
      }

  // Unchanging channels.
  std::vector<u32> lists[6];
  // Even lists hold positions and odd ones orientations: 0 and 1 unchanging, 2 and 3 sampled, 4
  // and 5 spline. Each channel enters one even and one odd list.
  for (u32 c = 0; c < numCh; ++c) {
    lists[posKind[c] == Kind::Unchanging ? 0 : posKind[c] == Kind::Sampled ? 2 : 4].push_back(c);
    lists[attKind[c] == Kind::Unchanging ? 1 : attKind[c] == Kind::Sampled ? 3 : 5].push_back(c);
  }
  Range3 up, ua;
  std::vector<T3> uaT;
  for (u32 c : lists[0]) {
    const f32 v[3] = {pos[c][0].x, pos[c][0].y, pos[c][0].z};
    up.add(v);
  }
  for (u32 c : lists[1]) {
    T3 t;
    toTqa(att[c][0], t.v);
    ua.add(t.v);
    uaT.push_back(t);
  }
  up.fix(), ua.fix();
  const u64 u = w.take(0x60, 16);
  w.put<u64>(0x78, u);
  w.put<u16>(u + 0x18, u16(lists[0].size()));
  w.put<u16>(u + 0x1A, u16(lists[1].size()));
  for (int a = 0; a < 3; ++a) {
    w.put<f32>(u + 0x1C + 4 * a, up.lo[a]), w.put<f32>(u + 0x28 + 4 * a, up.hi[a]);
    w.put<f32>(u + 0x34 + 4 * a, ua.lo[a]), w.put<f32>(u + 0x40 + 4 * a, ua.hi[a]);
  }
  std::vector<Vec4> unchangingPos(numCh), unchangingAtt(numCh);
  for (size_t j = 0; j < lists[0].size(); ++j) {
    const u32 c = lists[0][j];
    const f32 v[3] = {pos[c][0].x, pos[c][0].y, pos[c][0].z};
    f32 d[3];
    for (int a = 0; a < 3; ++a) {
      const u32 q = quantise16(v[a], up.lo[a], up.hi[a]);
      // The values follow the 0x60-byte block directly, so nothing may be taken from w between
      // that block and the grow below.
      w.put<u16>(u + 0x60 + 6 * j + 2 * a, u16(q));
      d[a] = f32(q) * ((up.hi[a] - up.lo[a]) / 65535) + up.lo[a];
    }
    unchangingPos[c] = {d[0], d[1], d[2], 0};
  }
  // Six-byte position entries can end off a 4-byte bound: a single one ends at u + 0x66, and the
  // orientations then start at u + 0x68.
  const u64 attValues = align(u + 0x60 + 6 * lists[0].size(), 4);
  for (size_t j = 0; j < lists[1].size(); ++j) {
    const u32 c = lists[1][j];
    f32 d[3];
    for (int a = 0; a < 3; ++a) {
      const u32 q = quantise16(uaT[j].v[a], ua.lo[a], ua.hi[a]);
      w.put<u16>(attValues + 6 * j + 2 * a, u16(q));
      d[a] = f32(q) * ((ua.hi[a] - ua.lo[a]) / 65535) + ua.lo[a];
    }
    unchangingAtt[c] = fromTqa(d[0], d[1], d[2]);
  }
  // The values went to computed places, not to space from take; this puts the end behind them
  // before the lists are taken.
  w.grow(attValues + 6 * lists[1].size());
  for (u32 k = 0; k < 6; ++k) {
    if (lists[k].empty()) continue;
    const std::vector<u16> l = channelList(lists[k]);
    const u64 at = w.take(2 * l.size(), 4);
    for (size_t i = 0; i < l.size(); ++i) w.put<u16>(at + 2 * i, l[i]);
    w.put<u64>(0x40 + 8 * k, at);
  }

  // Frame sections.
  const bool anyMoving = lists[2].size() + lists[3].size() + lists[4].size() + lists[5].size() > 0 && last > 0;
  std::vector<u32> starts;
  // A start is always below last, so each section spans at least two frames, and evaluate relies
  // on that to find a pair of rows. last = 10 with 4 frames per section gives 0, 4 and 8, the last
  // section covering 8 to 10.
  if (anyMoving)
    for (u32 s = 0; s < last; s += std::max(2u, o.framesPerSection)) starts.push_back(s);
  const u32 numSections = u32(starts.size());
  w.put<u32>(0x34, numSections);
  // Shared so that evaluate and its copies still reach the rows after this function has returned.
  auto sections = std::make_shared<std::vector<Section>>(numSections);
  const u32 posBits = std::clamp(o.positionBits, 1u, 17u), attBits = std::clamp(o.orientationBits, 1u, 17u);
  u64 records = 0, ptrs = 0;
  if (numSections) {
    records = w.take(8 * u64(numSections), 8);
    ptrs = w.take(8 * u64(numSections), 8);
    w.put<u64>(0x70, records);
    w.put<u64>(0x80, ptrs);
  }
  for (u32 i = 0; i < numSections; ++i) {
    Section& s = (*sections)[i];
    s.start = starts[i];
    // The end is the next section's start, so interpolation does not have to cross sections. The
    // two copies of that frame are quantised over different limits and may round differently.
    const u32 end = i + 1 < numSections ? starts[i + 1] : last;
    s.frames = end - s.start + 1;
    Range3 sr;
    for (u32 list : {2u, 4u})
      for (u32 c : lists[list])
        for (u32 f = s.start; f <= end; ++f) {
          const f32 v[3] = {pos[c][f].x, pos[c][f].y, pos[c][f].z};
          sr.add(v);
        }
    sr.fix();
    std::copy(sr.lo, sr.lo + 3, s.secMin), std::copy(sr.hi, sr.hi + 3, s.secMax);
    // Picks a base at or below the channel's lowest value in the section, up to rounding. With
    // limits 0 to 10 and a lowest value of 3, floor(76.5) = 76 stands for about 2.98. Rows must be
    // taken relative to baseVal, the decoded byte, rather than to the true minimum.
    auto posBaseOf = [&](u32 c, std::array<u8, 3>& b, f32 baseVal[3]) {
      for (int a = 0; a < 3; ++a) {
        f32 lo = 1e30f;
        for (u32 f = s.start; f <= end; ++f) lo = std::min(lo, (&pos[c][f].x)[a]);
        const f32 range = s.secMax[a] - s.secMin[a];
        b[a] = range > 0 ? u8(std::clamp(std::floor((lo - s.secMin[a]) / range * 255.0f), 0.0f, 255.0f)) : 0;
        baseVal[a] = f32(b[a]) * (s.secMax[a] - s.secMin[a]) / 255.0f + s.secMin[a];
      }
    };
    // The section's first frame supplies the base, so its own relative rotation is close to
    // identity.
    auto attBaseOf = [&](u32 c, std::array<u8, 3>& b) { return orientationBase(stored[c][s.start], b); };
    // Fills a kind from per-channel rows of values (already relative to the base).
    auto fill = [](KindData& k, const std::vector<std::vector<T3>>& values, u32 width) {
      const u32 n = u32(k.channels.size());
      const u32 numRows = n ? u32(values[0].size()) : 0;
      k.packed.layout(n, width, numRows);
      k.mins.assign(n, {}), k.maxs.assign(n, {});
      // Limits are taken over all rows of a channel first, as quantise needs the final ones.
      for (u32 j = 0; j < n; ++j) {
        Range3 r;
        for (const T3& v : values[j]) r.add(v.v);
        r.fix();
        std::copy(r.lo, r.lo + 3, k.mins[j].v), std::copy(r.hi, r.hi + 3, k.maxs[j].v);
      }
      for (u32 row = 0; row < numRows; ++row) {
        // Fields run channel by channel, x, y, z within each, so channel j and axis a start at bit
        // (3 * j + a) * width. evaluate computes the same place when it reads.
        u64 bit = 0;
        for (u32 j = 0; j < n; ++j)
          for (int a = 0; a < 3; ++a) {
            k.packed.put(row, bit, width, quantise(values[j][row].v[a], width, k.mins[j].v[a], k.maxs[j].v[a]));
            bit += width;
          }
      }
    };
    // Decoded value of channel j, row `row`.
    auto decodeRow = [](const KindData& k, u32 j, u32 row, u32 width, f32 out[3]) {
      u64 bit = 3 * u64(j) * width;
      for (int a = 0; a < 3; ++a) {
        u32 q = 0;
        for (u32 b = 0; b < width; ++b)
          if (k.packed.rows[row][(bit + b) >> 3] & (1u << ((bit + b) & 7))) q |= 1u << b;
        out[a] = dequantise(q, width, k.mins[j].v[a], k.maxs[j].v[a]);
        bit += width;
      }
    };
    (void)decodeRow;
    // Sampled positions and orientations.
    s.sp.channels = lists[2];
    s.so.channels = lists[3];
    {
      std::vector<std::vector<T3>> v(s.sp.channels.size());
      for (size_t j = 0; j < s.sp.channels.size(); ++j) {
        std::array<u8, 3> b;
        f32 bv[3];
        posBaseOf(s.sp.channels[j], b, bv);
        s.sp.bases.push_back(b);
        for (u32 f = s.start; f <= end; ++f) {
          const Vec4& p = pos[s.sp.channels[j]][f];
          v[j].push_back({{p.x - bv[0], p.y - bv[1], p.z - bv[2]}});
        }
      }
      fill(s.sp, v, posBits);
    }
    {
      std::vector<std::vector<T3>> v(s.so.channels.size());
      for (size_t j = 0; j < s.so.channels.size(); ++j) {
        std::array<u8, 3> b;
        const Vec4 base = attBaseOf(s.so.channels[j], b);
        s.so.bases.push_back(b);
        for (u32 f = s.start; f <= end; ++f) {
          T3 t;
          // Uses the base rebuilt from its bytes, so the rounding error of the base ends up in the
          // residual.
          toTqa(mul(conj(base), stored[s.so.channels[j]][f]), t.v);
          v[j].push_back(t);
        }
      }
      fill(s.so, v, attBits);
    }
    // Splines: knots every knotSpacing frames and at the end.
    if (!lists[4].empty() || !lists[5].empty()) {
      // A section from 0 to 10 with spacing 4 gets knots 0, 4, 8 and 10. The end is added apart,
      // so the last segment may be shorter, but there are at least two knots.
      for (u32 f = s.start; f < end; f += std::max(1u, o.knotSpacing)) s.knots.push_back(f);
      s.knots.push_back(end);
    }
    const u32 kn = u32(s.knots.size());
    s.cp.channels = lists[4];
    {
      std::vector<std::vector<T3>> v(s.cp.channels.size());
      for (size_t j = 0; j < s.cp.channels.size(); ++j) {
        const u32 c = s.cp.channels[j];
        std::array<u8, 3> b;
        f32 bv[3];
        posBaseOf(c, b, bv);
        s.cp.bases.push_back(b);
        auto at = [&](u32 f) { return T3{{pos[c][f].x - bv[0], pos[c][f].y - bv[1], pos[c][f].z - bv[2]}}; };
        auto slope = [&](u32 f) {  // per frame, central where it can be
          // At the section's ends the slope is one-sided, over one frame instead of two. z - a is
          // never 0, as a section has at least two frames.
          const u32 a = f > s.start ? f - 1 : f, z = f < end ? f + 1 : f;
          const T3 pa = at(a), pz = at(z);
          return T3{{(pz.v[0] - pa.v[0]) / f32(z - a), (pz.v[1] - pa.v[1]) / f32(z - a), (pz.v[2] - pa.v[2]) / f32(z - a)}};
        };
        // Rows hold kn knot values, then kn - 1 control points that leave a knot, then kn - 1 that
        // arrive at one. With 4 knots these are rows 0 to 3, 4 to 6 and 7 to 9, and evaluate picks
        // them by the same sums.
        std::vector<T3> rows(3 * kn - 2);
        for (u32 k = 0; k < kn; ++k) rows[k] = at(s.knots[k]);
        for (u32 k = 0; k + 1 < kn; ++k) {
          const f32 h = f32(s.knots[k + 1] - s.knots[k]);
          const T3 m0 = slope(s.knots[k]), m1 = slope(s.knots[k + 1]);
          for (int a = 0; a < 3; ++a) {
            // The inner points of a cubic Bezier lie a third of the segment along the end slopes:
            // a slope of 0.6 per frame over 5 frames moves the point by 1.0.
            rows[kn + k].v[a] = rows[k].v[a] + m0.v[a] * h / 3;
            rows[2 * kn - 1 + k].v[a] = rows[k + 1].v[a] - m1.v[a] * h / 3;
          }
        }
        v[j] = rows;
      }
      // Control points can lie outside the channel's own values; fill measures these rows too, so
      // the limits cover them.
      fill(s.cp, v, posBits);
    }
    s.coKey.channels = lists[5];
    s.coTan.channels = lists[5];
    {
      std::vector<std::vector<T3>> keys(lists[5].size()), tans(lists[5].size());
      for (size_t j = 0; j < lists[5].size(); ++j) {
        const u32 c = lists[5][j];
        std::array<u8, 3> b;
        const Vec4 base = attBaseOf(c, b);
        s.coKey.bases.push_back(b);
        // Keeps bases as long as channels. Tangents are differences, so no base applies to them.
        s.coTan.bases.push_back({0, 0, 0});
        std::vector<T3> curve;
        relativeCurve(base, stored[c], s.start, end, &curve);
        auto at = [&](u32 f) { return curve[f - s.start]; };
        auto slope = [&](u32 f) {  // per frame, central where it can be
          const u32 a = f > s.start ? f - 1 : f, z = f < end ? f + 1 : f;
          const T3 pa = at(a), pz = at(z);
          return T3{{(pz.v[0] - pa.v[0]) / f32(z - a), (pz.v[1] - pa.v[1]) / f32(z - a), (pz.v[2] - pa.v[2]) / f32(z - a)}};
        };
        for (u32 k = 0; k < kn; ++k) {
          keys[j].push_back(at(s.knots[k]));
          // A third of the frames to the next knot (the last knot: from the previous one).
          const f32 h = f32(k + 1 < kn ? s.knots[k + 1] - s.knots[k] : s.knots[k] - s.knots[k - 1]);
          const T3 m = slope(s.knots[k]);
          // One tangent per knot serves both sides: evaluate adds it to the key where a segment
          // starts and subtracts it where one ends.
          tans[j].push_back(T3{{m.v[0] * h / 3, m.v[1] * h / 3, m.v[2] * h / 3}});
        }
      }
      fill(s.coKey, keys, attBits);
      fill(s.coTan, tans, attBits);
    }
    // The section block.
    const u64 fs = w.take(0xE0, 16);
    w.put<u32>(records + 8 * u64(i), s.start);
    w.put<u64>(ptrs + 8 * u64(i), fs);
    w.put<u16>(fs + 4, u16(s.start));
    w.put<u16>(fs + 6, u16(s.frames));
    w.put<u16>(fs + 8, u16(s.sp.channels.size()));
    w.put<u16>(fs + 0xA, u16(s.so.channels.size()));
    w.put<u16>(fs + 0xC, u16(kn));
    w.put<u16>(fs + 0xE, u16(s.cp.channels.size()));
    w.put<u16>(fs + 0x10, u16(s.coKey.channels.size()));
    // Row sizes are stored because the block holds no offsets to its arrays. Their places follow
    // from the counts, these sizes and the fixed order of the put4 calls below, which must
    // therefore not change.
    w.put<u16>(fs + 0x12, u16(s.sp.packed.rowBytes));
    w.put<u16>(fs + 0x14, u16(s.so.packed.rowBytes));
    w.put<u16>(fs + 0x16, u16(s.cp.packed.rowBytes));
    w.put<u16>(fs + 0x18, u16(s.coKey.packed.rowBytes));
    w.put<u16>(fs + 0x1A, u16(s.coTan.packed.rowBytes));
    w.put<u16>(fs + 0x1E, u16(s.sp.channels.size()));
    w.put<u16>(fs + 0x20, u16(s.so.channels.size()));
    w.put<u16>(fs + 0x22, u16(s.cp.channels.size()));
    w.put<u16>(fs + 0x24, u16(s.coKey.channels.size()));
    w.put<u16>(fs + 0x26, u16(s.coTan.channels.size()));
    for (int a = 0; a < 3; ++a) w.put<f32>(fs + 0x28 + 4 * a, s.secMin[a]), w.put<f32>(fs + 0x34 + 4 * a, s.secMax[a]);
    auto put4 = [&](u64 bytes) {
      const u64 at = align(w.size(), 4);
      w.grow(at + bytes);
      return at;
    };
    if (!s.sp.channels.empty()) {
      writeRecords(w, put4(24 * s.sp.channels.size()), s.sp);
      writeInfos(w, put4(9 * ((s.sp.channels.size() + 3) & ~size_t(3))), s.sp, true);
      writeRows(w, put4(u64(s.frames) * s.sp.packed.rowBytes), s.sp.packed);
    }
    if (!s.so.channels.empty()) {
      writeRecords(w, put4(24 * s.so.channels.size()), s.so);
      writeInfos(w, put4(9 * ((s.so.channels.size() + 3) & ~size_t(3))), s.so, true);
      writeRows(w, put4(u64(s.frames) * s.so.packed.rowBytes), s.so.packed);
    }
    if (kn) {
      const u64 at = put4(2 * u64(kn));
      for (u32 k = 0; k < kn; ++k) w.put<u16>(at + 2 * k, u16(s.knots[k]));
    }
    if (!s.cp.channels.empty()) {
      writeRecords(w, put4(24 * s.cp.channels.size()), s.cp);
      writeInfos(w, put4(9 * ((s.cp.channels.size() + 3) & ~size_t(3))), s.cp, true);
      writeRows(w, put4((3 * u64(kn) - 2) * s.cp.packed.rowBytes), s.cp.packed);
    }
    if (!s.coKey.channels.empty()) {
      const size_t n4 = (s.coKey.channels.size() + 3) & ~size_t(3);
      writeRecords(w, put4(24 * s.coKey.channels.size()), s.coKey);
      writeInfos(w, put4(9 * n4), s.coKey, true);
      writeRows(w, put4(u64(kn) * s.coKey.packed.rowBytes), s.coKey.packed);
      // Here the tangent rows come straight after the key rows, ahead of the tangents' own records
      // and infos, while the other kinds put their rows last.
      writeRows(w, put4(u64(kn) * s.coTan.packed.rowBytes), s.coTan.packed);
      writeRecords(w, put4(24 * s.coTan.channels.size()), s.coTan);
      writeInfos(w, put4(9 * n4), s.coTan, false);
    }
    w.grow(align(w.size(), 4));
  }

  // Trajectory source.
  if (clip.withTrajectory) {
    const std::vector<Vec4> tp = positionsOf(clip.trajectory.positions, frames);
    const std::vector<Vec4> ta = continuousOrientations(clip.trajectory.orientations, frames);
    const u64 t = w.take(0x68, 16);
    w.put<u64>(0x88, t);
    w.put<f32>(t + 0x20, clip.sampleFrequency);
    w.put<u16>(t + 0x24, u16(frames));
    e.decoded.trajectoryPositions.assign(frames, {});
    e.decoded.trajectoryOrientations.assign(frames, {});
    // A still position is written as three plain floats and the flag at 0x26 is not set. When it
    // moves, the same place holds the steps.
    if (isConstant(tp)) {
      w.put<f32>(t + 0x28, tp[0].x), w.put<f32>(t + 0x2C, tp[0].y), w.put<f32>(t + 0x30, tp[0].z);
      std::fill(e.decoded.trajectoryPositions.begin(), e.decoded.trajectoryPositions.end(), Vec4{tp[0].x, tp[0].y, tp[0].z, 0});
    } else {
      w.put<u8>(t + 0x26, 1);
      Range3 r;
      for (const Vec4& p : tp) {
        const f32 v[3] = {p.x, p.y, p.z};
        r.add(v);
      }
      f32 mulv[3];
      for (int a = 0; a < 3; ++a) {
        mulv[a] = (r.hi[a] - r.lo[a]) / (a == 2 ? 1023.0f : 2047.0f);
        // Step first and minimum second, the reverse of the order in EncodeNSA.
        w.put<f32>(t + 0x28 + 4 * a, mulv[a]);
        w.put<f32>(t + 0x34 + 4 * a, r.lo[a]);
      }
      const u64 keys = w.take(4 * u64(frames), 4);
      w.put<u64>(t + 0x58, keys - t);
      for (u32 f = 0; f < frames; ++f) {
        const f32 v[3] = {tp[f].x, tp[f].y, tp[f].z};
        u32 q[3];
        for (int a = 0; a < 3; ++a) {
          const u32 maxQ = a == 2 ? 1023 : 2047;
          q[a] = mulv[a] > 0 ? u32(std::clamp(std::round((v[a] - r.lo[a]) / mulv[a]), 0.0f, f32(maxQ))) : 0;
        }
        w.put<u32>(keys + 4 * f, q[0] << 21 | q[1] << 10 | q[2]);
        e.decoded.trajectoryPositions[f] = {f32(q[0]) * mulv[0] + r.lo[0], f32(q[1]) * mulv[1] + r.lo[1],
                                            f32(q[2]) * mulv[2] + r.lo[2], 0};
      }
    }
    if (isConstant(ta)) {
      w.putVec(t + 0x40, ta[0]);
      std::fill(e.decoded.trajectoryOrientations.begin(), e.decoded.trajectoryOrientations.end(), ta[0]);
    } else {
      w.put<u8>(t + 0x27, 1);
      Range3 r;
      std::vector<T3> tt(frames);
      for (u32 f = 0; f < frames; ++f) toTqa(ta[f], tt[f].v), r.add(tt[f].v);
      f32 mulv[3];
      for (int a = 0; a < 3; ++a) {
        mulv[a] = (r.hi[a] - r.lo[a]) / 65535.0f;
        w.put<f32>(t + 0x40 + 4 * a, mulv[a]);
        w.put<f32>(t + 0x4C + 4 * a, r.lo[a]);
      }
      const u64 keys = w.take(6 * u64(frames), 4);
      w.put<u64>(t + 0x60, keys - t);
      for (u32 f = 0; f < frames; ++f) {
        f32 v[3];
        for (int a = 0; a < 3; ++a) {
          const u32 q = mulv[a] > 0 ? u32(std::clamp(std::round((tt[f].v[a] - r.lo[a]) / mulv[a]), 0.0f, 65535.0f)) : 0;
          w.put<u16>(keys + 6 * f + 2 * a, u16(q));
          v[a] = f32(q) * mulv[a] + r.lo[a];
        }
        e.decoded.trajectoryOrientations[f] = fromTqa(v[0], v[1], v[2]);
      }
    }
  }
  if (!clip.channelNames.empty()) {
    const u64 names = w.take(0, 16);
    w.put<u64>(0x90, names);
    w.putBytes(names, NameTable(clip.channelNames));
  }
  w.grow(align(w.size(), 16));
  e.bytes = std::move(w.bytes);

  // What the decoder gives at a fractional frame: the writer's own evaluation of its rows.
  const auto posKinds = posKind, attKinds = attKind;
  const auto uPos = unchangingPos, uAtt = unchangingAtt;
  const std::vector<std::vector<u32>> kindLists(std::begin(lists), std::end(lists));
  const f32 freq = clip.sampleFrequency;
  const u32 pb = posBits, ab = attBits;
  // Captures by value, so it stays usable once the locals of this function are gone; the section
  // rows are shared, not copied. It reads quantised rows, so its results include the rounding and
  // spline losses of the stored data.
  e.evaluate = [=](f32 framePos, std::vector<Vec4>& outPos, std::vector<Vec4>& outAtt) {
    outPos.assign(numCh, {});
    outAtt.assign(numCh, {0, 0, 0, 1});
    for (u32 c = 0; c < numCh; ++c) outPos[c] = uPos[c], outAtt[c] = uAtt[c];
    // Marks orientations read from a section, which are relative to the trajectory channel when
    // there is a hierarchy.
    std::vector<bool> written(numCh, false);
    if (!sections->empty()) {
      f32 fp = std::clamp(framePos, 0.0f, duration * freq);
      u32 k = u32(fp);
      f32 fraction = fp - f32(k);
      // Stays at the last section unless a later start lies beyond k. With starts 0, 4 and 8,
      // frame 4 is served by section 1, although section 0 also holds it.
      u32 i = u32(sections->size()) - 1;
      for (u32 x = 1; x < sections->size(); ++x)
        if ((*sections)[x].start > k) {
          i = x - 1;
          break;
        }
      const Section& s = (*sections)[i];
      u32 frame = k > s.start ? k - s.start : 0;
      // At the clip's end no row follows the last one, so the final pair is used with full weight
      // on its second row: frame 10 in the section 8 to 10 becomes row 1 with fraction 1, which
      // yields row 2.
      if (frame + 1 >= s.frames) frame = s.frames - 2, fraction = 1.0f;
      auto row = [&](const KindData& kd, u32 j, u32 r, u32 width, f32 out[3]) {
        u64 bit = 3 * u64(j) * width;
        for (int a = 0; a < 3; ++a) {
          u32 q = 0;
          for (u32 b = 0; b < width; ++b)
            if (kd.packed.rows[r][(bit + b) >> 3] & (1u << ((bit + b) & 7))) q |= 1u << b;
          out[a] = dequantise(q, width, kd.mins[j].v[a], kd.maxs[j].v[a]);
          bit += width;
        }
      };
      auto posBase = [&](const std::array<u8, 3>& b, int a) {
        // Has to stay the same formula as baseVal in posBaseOf.
        return f32(b[a]) * (s.secMax[a] - s.secMin[a]) / 255.0f + s.secMin[a];
      };
      auto attBase = [&](const std::array<u8, 3>& b) {
        return fromTqa(b[0] * (2.0f / 255) - 1, b[1] * (2.0f / 255) - 1, b[2] * (2.0f / 255) - 1);
      };
      for (size_t j = 0; j < s.sp.channels.size(); ++j) {
        f32 p0[3], p1[3];
        row(s.sp, u32(j), frame, pb, p0);
        row(s.sp, u32(j), frame + 1, pb, p1);
        Vec4& o4 = outPos[s.sp.channels[j]];
        o4 = {p0[0] + (p1[0] - p0[0]) * fraction + posBase(s.sp.bases[j], 0),
              p0[1] + (p1[1] - p0[1]) * fraction + posBase(s.sp.bases[j], 1),
              p0[2] + (p1[2] - p0[2]) * fraction + posBase(s.sp.bases[j], 2), 0};
      }
      for (size_t j = 0; j < s.so.channels.size(); ++j) {
        f32 t0[3], t1[3];
        row(s.so, u32(j), frame, ab, t0);
        row(s.so, u32(j), frame + 1, ab, t1);
        // Blending happens relative to the base, which then goes on the left to undo conj(base) *
        // q.
        outAtt[s.so.channels[j]] =
            mul(attBase(s.so.bases[j]), slerpShort(fromTqa(t0[0], t0[1], t0[2]), fromTqa(t1[0], t1[1], t1[2]), fraction));
        written[s.so.channels[j]] = true;
      }
      const u32 kn = u32(s.knots.size());
      if (kn >= 2) {
        const u32 kk = s.start + frame;
        u32 j = kn - 2;
        for (u32 x = 0; x + 1 < kn; ++x)
          if (kk < s.knots[x + 1]) {
            j = x;
            break;
          }
        // Knots 4 and 8, frame 5 and fraction 0.5 give (1 + 0.5) / 4 = 0.375.
        f32 uu = std::clamp(((f32(kk) - f32(s.knots[j])) + fraction) / f32(s.knots[j + 1] - s.knots[j]), 0.0f, 1.0f);
        const f32 v = 1 - uu;
        const f32 bern[4] = {v * v * v, 3 * uu * v * v, 3 * uu * uu * v, uu * uu * uu};
        // Each entry is the sum of the bern weights from its index on, so weighting the
        // differences between points with it gives the same curve as weighting the points with
        // bern.
        const f32 cum[4] = {1, 1 - v * v * v, 3 * uu * uu - 2 * uu * uu * uu, uu * uu * uu};
        const u32 rows4[4] = {j, kn + j, 2 * kn - 1 + j, j + 1};
        for (size_t jj = 0; jj < s.cp.channels.size(); ++jj) {
          f32 acc[3] = {0, 0, 0};
          for (int cp = 0; cp < 4; ++cp) {
            f32 c3[3];
            row(s.cp, u32(jj), rows4[cp], pb, c3);
            for (int a = 0; a < 3; ++a) acc[a] += bern[cp] * c3[a];
          }
          outPos[s.cp.channels[jj]] = {acc[0] + posBase(s.cp.bases[jj], 0), acc[1] + posBase(s.cp.bases[jj], 1),
                                       acc[2] + posBase(s.cp.bases[jj], 2), 0};
        }
        for (size_t jj = 0; jj < s.coKey.channels.size(); ++jj) {
          f32 a[3], b3[3], ta[3], tb[3];
          row(s.coKey, u32(jj), j, ab, a);
          row(s.coKey, u32(jj), j + 1, ab, b3);
          row(s.coTan, u32(jj), j, ab, ta);
          row(s.coTan, u32(jj), j + 1, ab, tb);
          // The cubic Bezier over a, a + ta, b - tb, b in cumulative form, then base * quaternion.
          f32 v[3];
          for (int x = 0; x < 3; ++x) {
            const f32 v1 = a[x] + ta[x], v2 = b3[x] - tb[x];
            v[x] = a[x] + (v1 - a[x]) * cum[1] + (v2 - v1) * cum[2] + (b3[x] - v2) * cum[3];
          }
          outAtt[s.coKey.channels[jj]] = mul(attBase(s.coKey.bases[jj]), fromTqa(v[0], v[1], v[2]));
          written[s.coKey.channels[jj]] = true;
        }
      }
    }
    if (hierarchy) {
      std::vector<Vec4> model(numCh);
      std::vector<bool> done(numCh, false);
      std::function<Vec4(u32)> modelOf = [&](u32 c) -> Vec4 {
        if (done[c]) return model[c];
        const i64 p = parentChannel(c);
        const Vec4 pm = p < 0 ? Vec4{0, 0, 0, 1} : modelOf(u32(p));
        // Sampled and spline orientations are model ones already; an unchanging one is
        // parent-relative and still needs its parent.
        model[c] = written[c] ? outAtt[c] : mul(pm, outAtt[c]);
        done[c] = true;
        return model[c];
      };
      // All model orientations must be ready before the next loop overwrites outAtt, from which
      // modelOf reads.
      for (u32 c = 0; c < numCh; ++c) modelOf(c);
      for (u32 c = 0; c < numCh; ++c) {
        if (!written[c]) continue;
        const i64 p = parentChannel(c);
        // conj inverts a unit quaternion, so conj(parent) * model is parent-relative again.
        outAtt[c] = p < 0 ? model[c] : mul(conj(model[u32(p)]), model[c]);
      }
    }
    (void)posKinds, (void)attKinds, (void)kindLists;
  };
  e.decoded.positions.assign(numCh, std::vector<Vec4>(frames));
  e.decoded.orientations.assign(numCh, std::vector<Vec4>(frames));
  // Goes through evaluate at whole frames, so decoded shows what the packed rows give rather than
  // the input.
  for (u32 f = 0; f < frames; ++f) {
    std::vector<Vec4> p, a;
    e.evaluate(f32(f), p, a);
    for (u32 c = 0; c < numCh; ++c) e.decoded.positions[c][f] = p[c], e.decoded.orientations[c][f] = a[c];
  }
  return e;
}

}  // namespace assetkit::animation
