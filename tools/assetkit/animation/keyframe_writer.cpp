// Writers of the keyframe formats "asa" and "mba", and the seeded test clip.
#include <cmath>
#include <random>

#include "tools/assetkit/animation/clip_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace assetkit::animation {

namespace detail {
// An entry's ID is its index in names, so names must be in channel order.
std::vector<u8> NameTable(const std::vector<std::string>& names) {
  std::vector<network::IdName> entries;
  for (size_t i = 0; i < names.size(); ++i) entries.push_back({u32(i), names[i]});
  return network::IdStringTable(entries);
}
}  // namespace detail

namespace {

using namespace detail;

// One channel spread out to a value per frame, so both vectors have numFrames entries whatever the
// clip supplied.
struct Channel {
  std::vector<Vec4> pos, att;
  bool posConstant, attConstant;
};

// Fills the decoded positions and orientations from the same vectors the keys are written from, so
// the expected values include the sign flips of continuousOrientations. Constancy is tested after
// those flips: orientations q, -q become q, q and count as constant.
std::vector<Channel> prepare(const ClipDesc& clip, Decoded& d) {
  std::vector<Channel> out;
  for (const ChannelKeys& k : clip.channels) {
    Channel c;
    c.pos = positionsOf(k.positions, clip.numFrames);
    c.att = continuousOrientations(k.orientations, clip.numFrames);
    c.posConstant = isConstant(c.pos);
    c.attConstant = isConstant(c.att);
    d.positions.push_back(c.pos);
    d.orientations.push_back(c.att);
    out.push_back(std::move(c));
  }
  return out;
}

// Key-header pairs of `channels` [first, first + n) for frames [start, end] at `pairs`, keys behind.
u64 writePairs(Writer& w, u64 pairs, const std::vector<Channel>& channels, u32 first, u32 n, u32 start, u32 end) {
  // Each channel has 32 bytes of headers, orientation at +0 and position at +16. With n = 3 the
  // keys start 96 bytes after pairs.
  u64 cursor = pairs + 32 * u64(n);
  w.grow(cursor);
  // Both ends are included, so frames 0 to 32 give 33 keys and frame 32 is written again as the
  // first key of the next section.
  const u32 count = end - start + 1;
  for (u32 j = 0; j < n; ++j) {
    const Channel& c = channels[first + j];
    for (u32 kind = 0; kind < 2; ++kind) {
      const u64 h = pairs + 32 * u64(j) + 16 * kind;
      const bool constant = kind == 0 ? c.attConstant : c.posConstant;
      // The header stays zero, a key count of 0; the value itself stands in the first-frame table
      // that encodeKeyframe writes.
      if (constant) continue;
      cursor = align(cursor, 16);
      w.put<u32>(h, count);
      // The offset counts from this header, not from the section or the block.
      w.put<u64>(h + 8, cursor - h);
      for (u32 f = 0; f < count; ++f) w.putVec(cursor + 16 * u64(f), kind == 0 ? c.att[start + f] : c.pos[start + f]);
      cursor = align(cursor + 16 * u64(count), 16);
      w.grow(cursor);
    }
  }
  return cursor;
}

// Writes the trajectory at t as a single run of keys over the whole clip, without frame sections,
// and returns the aligned end. It expects at least one frame, as it reads the first values.
u64 writeTrajectory(Writer& w, u64 t, const ClipDesc& clip, Decoded& d) {
  const std::vector<Vec4> pos = positionsOf(clip.trajectory.positions, clip.numFrames);
  const std::vector<Vec4> att = continuousOrientations(clip.trajectory.orientations, clip.numFrames);
  d.trajectoryPositions = pos;
  d.trajectoryOrientations = att;
  w.grow(t + 0x70);
  w.put<f32>(t + 0x20, clip.sampleFrequency);
  // Written even when keys follow, so a constant kind, whose header stays zero, still has its
  // value.
  w.putVec(t + 0x30, pos[0]);
  w.putVec(t + 0x40, att[0]);
  u64 cursor = t + 0x70;
  // Indexed by kind, so orientation comes first, as in the headers.
  const bool constant[2] = {isConstant(att), isConstant(pos)};
  for (u32 kind = 0; kind < 2; ++kind) {
    if (constant[kind]) continue;
    const u64 h = t + 0x50 + 16 * kind;
    cursor = align(cursor, 16);
    w.put<u32>(h, clip.numFrames);
    w.put<u64>(h + 8, cursor - h);
    for (u32 f = 0; f < clip.numFrames; ++f) w.putVec(cursor + 16 * u64(f), kind == 0 ? att[f] : pos[f]);
    cursor = align(cursor + 16 * u64(clip.numFrames), 16);
    w.grow(cursor);
  }
  return cursor;
}

// Lays out both formats in one pass: fixed header, section info, section pointers, first-frame
// values, frame sections, then the optional trajectory and names. The formats differ in the format
// byte, the info entry size and the extra level of channel sections in asa.
EncodedClip encodeKeyframe(const ClipDesc& clip, u32 framesPerSection, u32 channelsPerSection, bool asa) {
  EncodedClip e;
  const std::vector<Channel> channels = prepare(clip, e.decoded);
  const u32 c = u32(channels.size());
  const u32 last = clip.numFrames ? clip.numFrames - 1 : 0;
  // A step of 0 would keep the loop below from ending, and 0 channels per section would divide by
  // zero.
  if (framesPerSection == 0) framesPerSection = 1;
  if (channelsPerSection == 0) channelsPerSection = 1;
  std::vector<u32> starts;
  // The s == 0 test gives even a one-frame clip a section. With 70 frames and 32 per section, last
  // is 69 and the starts are 0, 32 and 64; with 65 frames, last is 64 and no section starts there.
  for (u32 s = 0; s == 0 || s < last; s += framesPerSection) starts.push_back(s);
  const u32 numSections = u32(starts.size());
  Writer w;
  w.grow(0x68);
  w.put<u8>(0x18, asa ? 1 : 0);
  w.put<u64>(0x08, clip.attribValue);
  // Counts intervals, not frames: 61 frames at 30 per second last 2 seconds.
  w.put<f32>(0x28, clip.numFrames > 1 ? f32(last) / clip.sampleFrequency : 0.0f);
  w.put<f32>(0x2C, clip.sampleFrequency);
  w.put<u32>(0x30, numSections);
  w.put<u32>(0x48, c);
  const u64 infoSize = asa ? 12 : 8;
  const u64 info = 0x70;
  const u64 ptrs = align(info + infoSize * numSections, 16);
  const u64 sets = align(ptrs + 8 * u64(numSections), 16);
  // The pointer fields in the fixed header and the section pointer table hold offsets from the
  // start of the block, unlike the relative offsets inside sections.
  w.put<u64>(0x38, ptrs);
  w.put<u64>(0x40, info);
  w.put<u64>(0x50, sets);
  for (u32 i = 0; i < c; ++i) {
    // Position comes first here, the reverse of the order in the key headers.
    w.putVec(sets + 32 * u64(i), channels[i].pos[0]);
    w.putVec(sets + 32 * u64(i) + 16, channels[i].att[0]);
  }
  u64 fs = align(sets + 32 * u64(c), 16);
  w.grow(fs);
  for (u32 i = 0; i < numSections; ++i) {
    const u32 start = starts[i];
    const u32 end = i + 1 < numSections ? starts[i + 1] : last;
    w.put<u32>(info + infoSize * i, start);
    w.put<u64>(ptrs + 8 * u64(i), fs);
    u64 sectionEnd;
    if (asa) {
      // Rounds up: 40 channels at 16 per section make 3 sections, of 16, 16 and 8 channels.
      const u32 k = (c + channelsPerSection - 1) / channelsPerSection;
      w.grow(fs + 0x18);
      w.put<u32>(fs, k);
      const u64 pa = align(fs + 0x18, 16);
      w.put<u64>(fs + 0x10, pa - fs);
      u64 cs = align(pa + 8 * u64(k), 16);
      for (u32 j = 0; j < k; ++j) {
        const u32 first = j * channelsPerSection;
        const u32 n = std::min(channelsPerSection, c - first);
        // Channel sections are located relative to their frame section, and their key headers
        // relative to the channel section.
        w.put<u64>(pa + 8 * u64(j), cs - fs);
        w.grow(cs + 0x20);
        w.put<u32>(cs + 0x0C, n);
        w.put<u32>(cs + 0x10, first);
        w.put<u64>(cs + 0x18, 0x20);
        const u64 keysEnd = writePairs(w, cs + 0x20, channels, first, n, start, end);
        w.put<u32>(cs, u32(keysEnd - cs));
        cs = align(keysEnd, 16);
      }
      sectionEnd = cs;
      w.put<u32>(info + infoSize * i + 4, u32(sectionEnd - fs));
      fs = align(sectionEnd, 16);
    } else {
      // A single run of header pairs covers all the channels, starting right after this 16-byte
      // section header.
      w.grow(fs + 0x10);
      w.put<u32>(fs, c);
      w.put<u64>(fs + 8, 0x10);
      sectionEnd = writePairs(w, fs + 0x10, channels, 0, c, start, end);
      w.put<u32>(info + infoSize * i + 4, u32(sectionEnd - fs));
      fs = align(sectionEnd, 16);
    }
    w.grow(fs);
  }
  if (clip.withTrajectory) {
    // Without a trajectory this field stays 0.
    w.put<u64>(0x58, fs);
    fs = align(writeTrajectory(w, fs, clip, e.decoded), 16);
  }
  if (!clip.channelNames.empty()) {
    // Taking zero bytes only yields the next aligned offset; putBytes then grows the block.
    const u64 names = w.take(0, 16);
    w.put<u64>(0x60, names);
    w.putBytes(names, NameTable(clip.channelNames));
  }
  w.grow(align(w.size(), 16));
  e.bytes = std::move(w.bytes);
  return e;
}

}  // namespace

EncodedClip EncodeASA(const ClipDesc& clip, const AsaOptions& o) {
  return encodeKeyframe(clip, o.framesPerSection, o.channelsPerSection, true);
}
EncodedClip EncodeMBA(const ClipDesc& clip, const MbaOptions& o) {
  // The 1 is a filler, as the mba branch does not use channelsPerSection.
  return encodeKeyframe(clip, o.framesPerSection, 1, false);
}

// The same arguments repeat the same clip with one standard library; another may turn the same
// seed into other values, since the distribution's algorithm is not fixed by the standard.
ClipDesc MakeTestClip(u32 numChannels, u32 numFrames, f32 frequency, u32 seed, bool withTrajectory) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<f32> u(-1, 1);
  ClipDesc clip;
  clip.sampleFrequency = frequency;
  clip.numFrames = numFrames;
  auto axisAngle = [](f32 ax, f32 ay, f32 az, f32 angle) {
    // The small term keeps a zero-length axis from dividing by zero.
    const f32 l = std::sqrt(ax * ax + ay * ay + az * az) + 1e-9f;
    const f32 s = std::sin(angle / 2);
    return Vec4{ax / l * s, ay / l * s, az / l * s, std::cos(angle / 2)};
  };
  // Makes its nine random draws whatever the flags say, so changing one channel's kind leaves the
  // later channels as they were.
  auto curve = [&](ChannelKeys& k, bool moveP, bool moveQ) {
    const f32 p0[3] = {u(rng), u(rng), u(rng)}, amp = 0.3f * (1 + u(rng));
    const f32 axis[3] = {u(rng), u(rng), u(rng)}, a0 = 2.5f * u(rng), speed = 0.5f + u(rng) * 0.4f;
    // A constant channel gets one key. If only the orientation moves, the position is repeated per
    // frame with g = 0, and prepare still finds it constant.
    for (u32 f = 0; f < (moveP || moveQ ? numFrames : 1); ++f) {
      const f32 t = f32(f) / frequency;
      const f32 g = moveP ? 1.0f : 0.0f;
      k.positions.push_back({p0[0] + g * amp * std::sin(2.1f * t), p0[1] + g * amp * std::cos(1.3f * t),
                             p0[2] + g * 0.5f * amp * std::sin(0.7f * t + 1), 0});
      k.orientations.push_back(axisAngle(axis[0], axis[1], axis[2], a0 + (moveQ ? speed * std::sin(1.7f * t) : 0)));
    }
  };
  for (u32 i = 0; i < numChannels; ++i) {
    ChannelKeys k;
    const u32 kind = i % 5;  // 0: constant; 1: moving orientation only; others: both move
    curve(k, kind >= 2, kind >= 1);
    clip.channels.push_back(std::move(k));
  }
  if (withTrajectory) {
    clip.withTrajectory = true;
    for (u32 f = 0; f < numFrames; ++f) {
      const f32 t = f32(f) / frequency;
      clip.trajectory.positions.push_back({1.5f * t, 0, 0.2f * std::sin(t), 0});
      clip.trajectory.orientations.push_back(axisAngle(0, 1, 0, 0.4f * t));
    }
  }
  return clip;
}

}  // namespace assetkit::animation
