// Writer of the quantised format "nsa" and its trajectory source.
#include <algorithm>
#include <cmath>

#include "tools/assetkit/animation/clip_writer.h"

namespace assetkit::animation {

namespace {

using namespace detail;

// Turns a clip into a byte block and, alongside it, the values that come out when the stored
// numbers are read back. Channels are split into unchanging and moving ones, separately for
// positions and orientations. Unchanging values are stored once, as 16-bit codes over a shared
// range, while moving ones are stored per frame in blocks cut by frame section and channel
// section. Ranges are gathered first and then used by quantise, so the measuring loops must come
// before the writing loops. Offsets in the header and its tables count from the start of the
// bytes; those inside a block count from that block.
struct Range {
  // Starts inside out so that the first add sets both ends. If nothing is added, lo stays above
  // hi, which the position base code further down tests for.
  f32 lo[3] = {1e30f, 1e30f, 1e30f};
  f32 hi[3] = {-1e30f, -1e30f, -1e30f};
  void add(const f32 v[3]) {
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
  }
};

// Inverse of q * mul + add, to the nearest step. With add = -1 and mul = 0.5, v = 0.3 gives
// round(2.6) = 3, which reads back as 0.5. A zero step returns code 0, which reads back as add.
// The clamp keeps a code within its bits, as it would otherwise spill into the next axis of a
// packed key.
u32 quantise(f32 v, f32 add, f32 mul, u32 maxQ) {
  if (mul == 0) return 0;
  const f32 q = std::round((v - add) / mul);
  return u32(std::clamp(q, 0.0f, f32(maxQ)));
}

struct Triple {
  f32 v[3];
};

// {3, 5} becomes 0, 3, 5, 5, 5, 0xFFFF: a leading 0, the channels filled up to a multiple of four
// by repeating the last one, then the end value. For an empty list the fill loop does not run.
std::vector<u16> channelList(const std::vector<u32>& channels) {
  std::vector<u16> l{0};
  for (u32 c : channels) l.push_back(u16(c));
  while ((l.size() - 1) % 4) l.push_back(l.back());
  l.push_back(0xFFFF);
  return l;
}
u64 writeList(Writer& w, const std::vector<u32>& channels) {
  // Offset 0 stands for no list. It cannot clash with a real one, because the header already
  // occupies the start of the bytes.
  if (channels.empty()) return 0;
  const std::vector<u16> l = channelList(channels);
  const u64 at = w.take(2 * l.size(), 4);
  for (size_t i = 0; i < l.size(); ++i) w.put<u16>(at + 2 * i, l[i]);
  return at;
}

void vecToArr(const Vec4& v, f32 a[3]) { a[0] = v.x, a[1] = v.y, a[2] = v.z; }

}  // namespace

EncodedClip EncodeNSA(const ClipDesc& clip, const NsaOptions& o) {
  EncodedClip e;
  const u32 frames = clip.numFrames, last = frames ? frames - 1 : 0;
  const u32 numCh = u32(clip.channels.size());
  std::vector<std::vector<Vec4>> pos(numCh), att(numCh);
  std::vector<u32> constPos, constAtt;
  std::vector<bool> movingPos(numCh), movingAtt(numCh);
  for (u32 c = 0; c < numCh; ++c) {
    pos[c] = positionsOf(clip.channels[c].positions, frames);
    att[c] = continuousOrientations(clip.channels[c].orientations, frames);
    // The two kinds are judged apart, so a channel with an unchanging position and a moving
    // orientation is listed in constPos but not in constAtt.
    movingPos[c] = !isConstant(pos[c]);
    movingAtt[c] = !isConstant(att[c]);
    if (!movingPos[c]) constPos.push_back(c);
    if (!movingAtt[c]) constAtt.push_back(c);
  }
  e.decoded.positions.assign(numCh, std::vector<Vec4>(frames));
  e.decoded.orientations.assign(numCh, std::vector<Vec4>(frames));
  const bool anySampled = std::count(movingPos.begin(), movingPos.end(), true) +
                              std::count(movingAtt.begin(), movingAtt.end(), true) >
                          0;
  const u32 perSection = std::max(1u, o.channelsPerSection);
  const u32 cs = anySampled ? (numCh + perSection - 1) / perSection : 0;
  std::vector<u32> bounds{0};
  if (anySampled) {
    // Bounds are frame numbers, and neighbouring sections share one. With last = 70 and 32 frames
    // per section they are 0, 32, 64 and 70. Because b stays below last, last = 64 does not
    // produce the same bound twice.
    for (u32 b = std::max(1u, o.framesPerSection); b < last; b += std::max(1u, o.framesPerSection)) bounds.push_back(b);
    bounds.push_back(last);
  }
  const u32 s = anySampled ? u32(bounds.size() - 1) : 0;

  Writer w;
  w.grow(0xC8);
  w.put<u64>(0x08, clip.attribValue);
  w.put<u8>(0x18, 2);
  w.put<f32>(0x28, frames > 1 ? f32(last) / clip.sampleFrequency : 0.0f);
  w.put<f32>(0x2C, clip.sampleFrequency);
  w.put<u32>(0x30, numCh);
  w.put<u32>(0x34, s);
  w.put<u32>(0x38, cs);

  // Unchanging channels over one range per kind.
  Range up, ua;
  // Frame 0 stands for the whole channel here. These channels share one range per axis, so a
  // single far-off channel makes the steps coarser for the rest.
  for (u32 c : constPos) {
    f32 v[3];
    vecToArr(pos[c][0], v);
    up.add(v);
  }
  std::vector<Triple> constAttT;
  for (u32 c : constAtt) {
    Triple t;
    toTqa(att[c][0], t.v);
    ua.add(t.v);
    constAttT.push_back(t);
  }
  const u64 u = w.take(0x48, 16);
  w.put<u32>(u, u32(constPos.size()));
  w.put<u32>(u + 4, u32(constAtt.size()));
  f32 upAdd[3], upMul[3], uaAdd[3], uaMul[3];
  for (int a = 0; a < 3; ++a) {
    // With no channels the range still holds its 1e30 start values, which must not reach the file.
    upAdd[a] = constPos.empty() ? 0 : up.lo[a];
    // 65535 steps span the range, so both ends have a code of their own: -1 to 1 gives a step of
    // about 0.0000305.
    upMul[a] = constPos.empty() ? 0 : (up.hi[a] - up.lo[a]) / 65535.0f;
    uaAdd[a] = constAtt.empty() ? 0 : ua.lo[a];
    uaMul[a] = constAtt.empty() ? 0 : (ua.hi[a] - ua.lo[a]) / 65535.0f;
    w.put<f32>(u + 0x08 + 4 * a, upAdd[a]);
    w.put<f32>(u + 0x14 + 4 * a, upMul[a]);
    w.put<f32>(u + 0x20 + 4 * a, uaAdd[a]);
    w.put<f32>(u + 0x2C + 4 * a, uaMul[a]);
  }
  if (!constPos.empty()) {
    const u64 at = w.take(6 * constPos.size(), 4);
    w.put<u64>(u + 0x38, at - u);
    for (size_t j = 0; j < constPos.size(); ++j) {
      f32 v[3];
      vecToArr(pos[constPos[j]][0], v);
      Vec4 d{};
      f32* dv = &d.x;
      for (int a = 0; a < 3; ++a) {
        const u32 q = quantise(v[a], upAdd[a], upMul[a], 65535);
        w.put<u16>(at + 6 * j + 2 * a, u16(q));
        // Computed from the stored code, step and offset, so that decoded carries the same
        // rounding loss as the file.
        dv[a] = f32(q) * upMul[a] + upAdd[a];
      }
      std::fill(e.decoded.positions[constPos[j]].begin(), e.decoded.positions[constPos[j]].end(), d);
    }
  }
  if (!constAtt.empty()) {
    const u64 at = w.take(6 * constAtt.size(), 4);
    w.put<u64>(u + 0x40, at - u);
    // Value j belongs to the channel at position j of constAtt, so the channel list written below
    // must keep this order.
    for (size_t j = 0; j < constAtt.size(); ++j) {
      f32 t[3];
      for (int a = 0; a < 3; ++a) {
        const u32 q = quantise(constAttT[j].v[a], uaAdd[a], uaMul[a], 65535);
        w.put<u16>(at + 6 * j + 2 * a, u16(q));
        t[a] = f32(q) * uaMul[a] + uaAdd[a];
      }
      std::fill(e.decoded.orientations[constAtt[j]].begin(), e.decoded.orientations[constAtt[j]].end(),
                fromTqa(t[0], t[1], t[2]));
    }
  }
  w.put<u64>(0x90, u);
  w.put<u64>(0x40, writeList(w, constPos));
  w.put<u64>(0x48, writeList(w, constAtt));

  if (s * cs > 0) {
    // Channel base ranges over all sampled positions.
    Range baseRange;
    // There are two levels: baseRange spans all moving positions and gives each channel a coarse
    // one-byte base per axis, while chRange is the channel's own extent, over which its keys are
    // quantised.
    std::vector<Range> chRange(numCh);
    for (u32 c = 0; c < numCh; ++c)
      if (movingPos[c])
        for (u32 f = 0; f < frames; ++f) {
          f32 v[3];
          vecToArr(pos[c][f], v);
          chRange[c].add(v);
          baseRange.add(v);
        }
    f32 baseAdd[3], baseMul[3];
    for (int a = 0; a < 3; ++a) {
      // When only orientations move, nothing was added to baseRange; it is still inside out and
      // becomes zero here.
      baseAdd[a] = baseRange.lo[a] <= baseRange.hi[a] ? baseRange.lo[a] : 0;
      baseMul[a] = baseRange.lo[a] <= baseRange.hi[a] ? (baseRange.hi[a] - baseRange.lo[a]) / 255.0f : 0;
      w.put<f32>(0x60 + 4 * a, baseAdd[a]);
      w.put<f32>(0x6C + 4 * a, baseMul[a]);
    }
    // Per channel: base, record and the decoded values. Records: one per channel of each kind.
    struct PosChannel {
      u8 base[3];
      f32 add[3], mul[3];
    };
    struct AttChannel {
      u8 base[3];
      Vec4 baseQ;
      f32 add[3], mul[3];
      std::vector<Triple> t;  // residual tan-quarter-angle vectors per frame
    };
    std::vector<PosChannel> pc(numCh);
    std::vector<AttChannel> ac(numCh);
    std::vector<u32> posRecordOf(numCh), attRecordOf(numCh);
    u32 numPosRec = 0, numAttRec = 0;
    for (u32 c = 0; c < numCh; ++c) {
      if (movingPos[c]) {
        posRecordOf[c] = numPosRec++;
        for (int a = 0; a < 3; ++a) {
          // Floor keeps the base at or below the channel's lowest value, up to float rounding.
          // With baseAdd 0, baseMul 0.1 and a lowest value of 0.37 the byte is 3, the base 0.3 and
          // add 0.07.
          const f32 b = baseMul[a] ? std::floor((chRange[c].lo[a] - baseAdd[a]) / baseMul[a]) : 0;
          pc[c].base[a] = u8(std::clamp(b, 0.0f, 255.0f));
          const f32 baseVal = pc[c].base[a] * baseMul[a] + baseAdd[a];
          pc[c].add[a] = chRange[c].lo[a] - baseVal;
          pc[c].mul[a] = (chRange[c].hi[a] - chRange[c].lo[a]) / (a == 2 ? 1023.0f : 2047.0f);
        }
      }
      if (movingAtt[c]) {
        attRecordOf[c] = numAttRec++;
        f32 t0[3];
        toTqa(att[c][0], t0);
        // Maps -1..1 to 0..255. A component of 0 becomes 128 and reads back as about 0.0039, so
        // even an identity orientation leaves a small residual.
        for (int a = 0; a < 3; ++a) ac[c].base[a] = u8(std::clamp(std::round((t0[a] + 1) * 127.5f), 0.0f, 255.0f));
        ac[c].baseQ = fromTqa(ac[c].base[0] * (2.0f / 255) - 1, ac[c].base[1] * (2.0f / 255) - 1,
                              ac[c].base[2] * (2.0f / 255) - 1);
        Range r;
        for (u32 f = 0; f < frames; ++f) {
          Triple t;
          // Measuring against the rounded base lets the residual absorb the base's error. Decoding
          // multiplies by the same baseQ on the left.
          toTqa(mul(conj(ac[c].baseQ), att[c][f]), t.v);
          ac[c].t.push_back(t);
          r.add(t.v);
        }
        // The range covers the whole clip, so one record serves the channel in all frame sections.
        for (int a = 0; a < 3; ++a) ac[c].add[a] = r.lo[a], ac[c].mul[a] = (r.hi[a] - r.lo[a]) / 65535.0f;
      }
    }
    if (numPosRec > 256 || numAttRec > 256) numPosRec = std::min(numPosRec, 256u), numAttRec = std::min(numAttRec, 256u);
    // Section lists.
    std::vector<std::vector<u32>> posListOf(cs), attListOf(cs);
    for (u32 c = 0; c < numCh; ++c) {
      if (movingPos[c]) posListOf[c / perSection].push_back(c);
      if (movingAtt[c]) attListOf[c / perSection].push_back(c);
    }
    const u64 posLists = w.take(8 * u64(cs), 8), attLists = w.take(8 * u64(cs), 8);
    w.put<u64>(0x50, posLists);
    w.put<u64>(0x58, attLists);
    for (u32 k = 0; k < cs; ++k) {
      w.put<u64>(posLists + 8 * k, writeList(w, posListOf[k]));
      w.put<u64>(attLists + 8 * k, writeList(w, attListOf[k]));
    }
    const u64 posRec = w.take(24 * u64(numPosRec), 4), attRec = w.take(24 * u64(numAttRec), 4);
    w.put<u32>(0x78, numPosRec);
    w.put<u32>(0x7C, numAttRec);
    w.put<u64>(0x80, numPosRec ? posRec : 0);
    w.put<u64>(0x88, numAttRec ? attRec : 0);
    for (u32 c = 0; c < numCh; ++c) {
      if (movingPos[c] && posRecordOf[c] < 256)
        for (int a = 0; a < 3; ++a) {
          w.put<f32>(posRec + 24 * posRecordOf[c] + 4 * a, pc[c].add[a]);
          w.put<f32>(posRec + 24 * posRecordOf[c] + 12 + 4 * a, pc[c].mul[a]);
        }
      if (movingAtt[c] && attRecordOf[c] < 256)
        for (int a = 0; a < 3; ++a) {
          w.put<f32>(attRec + 24 * attRecordOf[c] + 4 * a, ac[c].add[a]);
          w.put<f32>(attRec + 24 * attRecordOf[c] + 12 + 4 * a, ac[c].mul[a]);
        }
    }
    const u64 boundsAt = w.take(4 * (u64(s) + 1), 4);
    for (u32 i = 0; i <= s; ++i) w.put<u32>(boundsAt + 4 * i, bounds[i]);
    const u64 unread = w.take(4 * u64(s), 4);
    for (u32 i = 0; i < s; ++i) w.put<u32>(unread + 4 * i, bounds[i + 1] - bounds[i] + 1);
    const u64 sections = w.take(8 * u64(s) * cs, 8);
    w.put<u64>(0xA0, boundsAt);
    w.put<u64>(0xA8, unread);
    w.put<u64>(0xB0, sections);
    for (u32 i = 0; i < s; ++i) {
      // The shared bound is written in both sections, so interpolation up to it needs only one
      // section. Ranges belong to the channel for the whole clip, so both copies decode to the
      // same value.
      const u32 f0 = bounds[i], nf = bounds[i + 1] - bounds[i] + 1;
      for (u32 k = 0; k < cs; ++k) {
        const std::vector<u32>& pl = posListOf[k];
        const std::vector<u32>& al = attListOf[k];
        const u32 n = u32(pl.size()), m = u32(al.size());
        const u64 d = w.take(0x30, 16);
        w.put<u64>(sections + 8 * (u64(i) * cs + k), d);
        w.put<u32>(d, nf);
        w.put<u32>(d + 4, n);
        w.put<u32>(d + 8, m);
        if (n) {
          const u64 keys = w.take(4 * u64(nf) * n, 4);
          // Room is rounded up to a multiple of four entries, 5 channels taking 8, but the loop
          // fills just the first n.
          const u64 infos = w.take(6 * u64((n + 3) & ~3u), 4);
          w.put<u64>(d + 0x10, keys - d);
          w.put<u64>(d + 0x18, infos - d);
          for (u32 j = 0; j < n; ++j) {
            const u32 c = pl[j];
            const u8 rec = u8(std::min(posRecordOf[c], 255u));
            for (int a = 0; a < 3; ++a) w.put<u8>(infos + 6 * j + a, pc[c].base[a]), w.put<u8>(infos + 6 * j + 3 + a, rec);
            for (u32 f = 0; f < nf; ++f) {
              f32 v[3];
              vecToArr(pos[c][f0 + f], v);
              u32 q[3];
              Vec4 dec{};
              f32* dv = &dec.x;
              for (int a = 0; a < 3; ++a) {
                const f32 baseVal = pc[c].base[a] * baseMul[a] + baseAdd[a];
                // add was measured from the base, so the base is taken off before quantising and
                // put back after.
                q[a] = quantise(v[a] - baseVal, pc[c].add[a], pc[c].mul[a], a == 2 ? 1023 : 2047);
                dv[a] = f32(q[a]) * pc[c].mul[a] + pc[c].add[a] + baseVal;
              }
              // x sits in bits 21 to 31, y in 10 to 20 and z in 0 to 9; (1, 2, 3) packs to
              // 0x200803.
              w.put<u32>(keys + 4 * (u64(f) * n + j), q[0] << 21 | q[1] << 10 | q[2]);
              e.decoded.positions[c][f0 + f] = dec;
            }
          }
        }
        if (m) {
          // Rows start on 4-byte bounds: three channels need 18 bytes and get 20.
          const u64 stride = align(6 * u64(m), 4);
          const u64 keys = w.take(stride * nf, 4);
          const u64 infos = w.take(6 * u64((m + 3) & ~3u), 4);
          w.put<u64>(d + 0x20, keys - d);
          w.put<u64>(d + 0x28, infos - d);
          for (u32 j = 0; j < m; ++j) {
            const u32 c = al[j];
            const u8 rec = u8(std::min(attRecordOf[c], 255u));
            for (int a = 0; a < 3; ++a) w.put<u8>(infos + 6 * j + a, ac[c].base[a]), w.put<u8>(infos + 6 * j + 3 + a, rec);
            for (u32 f = 0; f < nf; ++f) {
              f32 t[3];
              for (int a = 0; a < 3; ++a) {
                const u32 q = quantise(ac[c].t[f0 + f].v[a], ac[c].add[a], ac[c].mul[a], 65535);
                w.put<u16>(keys + stride * f + 6 * j + 2 * a, u16(q));
                t[a] = f32(q) * ac[c].mul[a] + ac[c].add[a];
              }
              e.decoded.orientations[c][f0 + f] = mul(ac[c].baseQ, fromTqa(t[0], t[1], t[2]));
            }
          }
        }
      }
    }
  }

  if (clip.withTrajectory) {
    const std::vector<Vec4> tp = positionsOf(clip.trajectory.positions, frames);
    const std::vector<Vec4> ta = continuousOrientations(clip.trajectory.orientations, frames);
    const u64 t = w.take(0x68, 16);
    w.put<u64>(0xB8, t);
    w.put<f32>(t + 0x20, clip.sampleFrequency);
    w.put<u32>(t + 0x24, frames);
    e.decoded.trajectoryPositions.assign(frames, {});
    e.decoded.trajectoryOrientations.assign(frames, {});
    if (isConstant(tp)) {
      // A still position is stored as plain floats, without quantising. When it moves, the same
      // place holds the range minimum, and only then is the keys offset at 0x58 written.
      w.putVec(t + 0x28, {tp[0].x, tp[0].y, tp[0].z, 0});
      std::fill(e.decoded.trajectoryPositions.begin(), e.decoded.trajectoryPositions.end(),
                Vec4{tp[0].x, tp[0].y, tp[0].z, 0});
    } else {
      Range r;
      for (const Vec4& p : tp) {
        f32 v[3];
        vecToArr(p, v);
        r.add(v);
      }
      f32 add[3], mulv[3];
      for (int a = 0; a < 3; ++a) {
        add[a] = r.lo[a], mulv[a] = (r.hi[a] - r.lo[a]) / (a == 2 ? 1023.0f : 2047.0f);
        w.put<f32>(t + 0x28 + 4 * a, add[a]);
        w.put<f32>(t + 0x34 + 4 * a, mulv[a]);
      }
      const u64 keys = w.take(4 * u64(frames), 4);
      w.put<u64>(t + 0x58, keys - t);
      for (u32 f = 0; f < frames; ++f) {
        f32 v[3];
        vecToArr(tp[f], v);
        u32 q[3];
        for (int a = 0; a < 3; ++a) q[a] = quantise(v[a], add[a], mulv[a], a == 2 ? 1023 : 2047);
        w.put<u32>(keys + 4 * f, q[0] << 21 | q[1] << 10 | q[2]);
        e.decoded.trajectoryPositions[f] = {f32(q[0]) * mulv[0] + add[0], f32(q[1]) * mulv[1] + add[1],
                                            f32(q[2]) * mulv[2] + add[2], 0};
      }
    }
    if (isConstant(ta)) {
      w.putVec(t + 0x40, ta[0]);
      std::fill(e.decoded.trajectoryOrientations.begin(), e.decoded.trajectoryOrientations.end(), ta[0]);
    } else {
      Range r;
      std::vector<Triple> tt(frames);
      for (u32 f = 0; f < frames; ++f) toTqa(ta[f], tt[f].v), r.add(tt[f].v);
      f32 add[3], mulv[3];
      for (int a = 0; a < 3; ++a) {
        add[a] = r.lo[a], mulv[a] = (r.hi[a] - r.lo[a]) / 65535.0f;
        w.put<f32>(t + 0x40 + 4 * a, add[a]);
        w.put<f32>(t + 0x4C + 4 * a, mulv[a]);
      }
      const u64 keys = w.take(6 * u64(frames), 4);
      w.put<u64>(t + 0x60, keys - t);
      for (u32 f = 0; f < frames; ++f) {
        f32 v[3];
        for (int a = 0; a < 3; ++a) {
          const u32 q = quantise(tt[f].v[a], add[a], mulv[a], 65535);
          w.put<u16>(keys + 6 * f + 2 * a, u16(q));
          v[a] = f32(q) * mulv[a] + add[a];
        }
        e.decoded.trajectoryOrientations[f] = fromTqa(v[0], v[1], v[2]);
      }
    }
  }
  if (!clip.channelNames.empty()) {
    // Zero bytes are taken just to get the next 16-byte aligned position for the table.
    const u64 names = w.take(0, 16);
    w.put<u64>(0xC0, names);
    w.putBytes(names, NameTable(clip.channelNames));
  }
  w.grow(align(w.size(), 16));
  e.bytes = std::move(w.bytes);
  return e;
}

}  // namespace assetkit::animation
