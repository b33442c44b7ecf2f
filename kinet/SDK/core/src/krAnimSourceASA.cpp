/*
 * Checks, relocates and samples keyframed animation blocks in two layouts, ASA and MBA, which
 * share a header, a trajectory layout and a channel decoder. Validation walks a stored block and
 * accepts it only if its offsets match the layout; locating then turns those offsets into pointers
 * in place and installs the function table, and dislocating undoes this. A sample finds the frame
 * section and the frame inside it, then decodes each mapped channel from its keys or its default.
 * Orientation slerps are gathered and run four at a time. The samplers rely on the block having
 * been validated and on fitsKeyframe having accepted the map and output.
 */
#include "kinet/krAnimSourceASA.h"

#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krRigToAnimMap.h"
#include "krVec4.h"

namespace KR {

namespace {

// Equals the size of KeyframeBlock, which is asserted further down.
constexpr u64 kHeaderSize = 0x68;
// A sample closer than this above a whole frame counts as that frame, so it is copied from a key
// without interpolation.
constexpr f32 kFractionThreshold = 0.0001f;

// Rounds up to the next multiple of 16: 0x68 gives 0x70, and 0x70 stays.
u64 align16(u64 v) { return (v + 15) & ~u64(15); }

template <typename T>
T& field(void* base, u64 offset) {
  return *reinterpret_cast<T*>(static_cast<u8*>(base) + offset);
}
template <typename T>
const T& field(const void* base, u64 offset) {
  return *reinterpret_cast<const T*>(static_cast<const u8*>(base) + offset);
}

// A track of keys. In a stored block the keys member holds the distance from this header to the
// first key; after locating it is a pointer. It is null when the count is 0.
struct KeyHeader {
  u32 count;
  u32 pad;
  const Vector4f* keys;
};
static_assert(sizeof(KeyHeader) == 16);
struct KeyHeaderPair {
  KeyHeader att;
  KeyHeader pos;
};
// The constant position and orientation of an animation channel, used where its track has no keys.
struct ChannelSet {
  Vector4f pos;
  Vector4f att;
};

// --- the sized check ---

// One key header: a count with its keys at the key cursor, or no keys and a zero pointer.
bool checkKeyHeader(BlobCheck& c, u64 header, u64& cursor, const char* what) {
  const u32 count = c.read<u32>(header);
  const u64 stored = c.read<u64>(header + 8);
  if (count == 0) return stored == 0 || c.fail("%s without keys has a key offset", what);
  // Keys start on 16-byte boundaries, and the stored distance counts from the header itself: a
  // header at 0x100 with its keys at 0x130 must hold 0x30.
  cursor = align16(cursor);
  if (stored != cursor - header) return c.fail("%s keys are not where the layout puts them", what);
  if (!c.range(cursor, 16 * u64(count), what) || !c.readOnly(cursor, 16 * u64(count), what)) return false;
  // The cursor moves past these keys, so the next header's keys must follow directly. Three keys
  // advance it by 48 bytes.
  cursor = align16(cursor + 16 * u64(count));
  return true;
}

// Checks a table of n pairs followed by their keys, and leaves the cursor at the aligned end of
// the last keys for the caller to continue from.
bool checkPairs(BlobCheck& c, u64 pairs, u32 n, u64& cursor) {
  // The count is held against the block's size first, so an absurd one fails before the loop
  // starts.
  if (n > c.size() / 32 || !c.claim(pairs, 32 * u64(n), "key-header pairs")) return false;
  cursor = pairs + 32 * u64(n);
  for (u32 j = 0; j < n; ++j) {
    // The order of the two calls is part of the format: a channel's orientation keys lie before
    // its position keys.
    if (!checkKeyHeader(c, pairs + 32 * u64(j), cursor, "orientation key header") ||
        !checkKeyHeader(c, pairs + 32 * u64(j) + 16, cursor, "position key header"))
      return false;
  }
  return true;
}

// The offsets are those of TrajectoryKeyframe, and the keys follow right behind its 0x70 bytes.
bool checkTrajectory(BlobCheck& c, u64 t) {
  if (!c.claim(t, 0x70, "trajectory source") || !c.aligned(t, 16, "trajectory source")) return false;
  const f32 freq = c.read<f32>(t + 0x20);
  if (!std::isfinite(freq) || freq < 0) return c.fail("trajectory frequency %g", double(freq));
  // The sample function is a code address that only locating can fill in, so a stored block must
  // have zero here. Dislocating clears it again.
  if (c.read<u64>(t + 0x08) != 0) return c.fail("stored trajectory source has a sample function");
  if (c.read<u32>(t + 0x3C) != 0) return c.fail("trajectory default position has a fourth float");
  u64 cursor = t + 0x70;
  return checkKeyHeader(c, t + 0x50, cursor, "trajectory orientation") &&
         checkKeyHeader(c, t + 0x60, cursor, "trajectory position");
}

// Recomputes where each part has to lie and compares the stored offsets with that, so that
// locating can afterwards add base addresses without testing anything.
bool validateKeyframe(const void* block, u64 size, bool asa) {
  BlobCheck c(block, size, asa ? "asa animation" : "mba animation");
  if (!block || size < kHeaderSize) return c.fail("%llu bytes are too few", (unsigned long long)size);
  if (!c.aligned(0, 16, "animation") || !c.claim(0, kHeaderSize, "animation header")) return false;
  if (c.read<u64>(0) != 0 || c.read<u8>(0x19) != 0) return c.fail("the block is located already");
  if (c.read<u8>(0x18) != (asa ? 1 : 0)) return c.fail("the block names format %u", c.read<u8>(0x18));
  const f32 duration = c.read<f32>(0x28), freq = c.read<f32>(0x2C);
  // The product is the last frame number. Keeping it below 2^31 - 1 means that the conversion to a
  // whole frame in frameOf fits for times up to the duration.
  if (!std::isfinite(duration) || !std::isfinite(freq) || duration < 0 || freq < 0 ||
      double(duration) * freq >= 2147483647.0)
    return c.fail("duration %g and frequency %g", double(duration), double(freq));
  const u32 s = c.read<u32>(0x30);
  const u32 numSets = c.read<u32>(0x48);
  // One info record per frame section, three words for asa and two for mba, the same stride
  // findFrame uses. The first word is the start frame; for asa the second is the section's size.
  const u64 infoSize = asa ? 12 : 8;
  // At least one section is required, because findFrame falls back to section 0 without asking
  // whether it exists.
  if (s == 0 || s > size / infoSize) return c.fail("frame-section count %u", s);
  const u64 info = 0x70;
  const u64 ptrs = align16(info + infoSize * s);
  if (numSets > size / 32) return c.fail("channel-set count %u", numSets);
  // For asa with three sections the info runs from 0x70 to 0x94, the pointers from 0xA0 to 0xB8,
  // and the channel sets start at 0xC0.
  const u64 sets = align16(ptrs + 8 * u64(s));
  if (!c.readOnly(info, infoSize * s, "frame-section info") || !c.claim(ptrs, 8 * u64(s), "frame-section pointers") ||
      !c.readOnly(sets, 32 * u64(numSets), "channel sets"))
    return false;
  if (c.read<u64>(0x38) != ptrs || c.read<u64>(0x40) != info || c.read<u64>(0x50) != sets)
    return c.fail("header offsets are not where the layout puts them");
  u64 cursor = align16(sets + 32 * u64(numSets));
  u64 end = cursor;
  for (u32 i = 0; i < s; ++i) {
    const u32 start = c.read<u32>(info + infoSize * i);
    // Starts must begin at 0 and strictly rise. findFrame depends on both: it takes the last
    // section that starts at or before the frame and subtracts that start.
    if (i == 0 ? start != 0 : start <= c.read<u32>(info + infoSize * (i - 1)))
      return c.fail("frame section %u starts at frame %u", i, start);
    const u64 fs = cursor;
    if (c.read<u64>(ptrs + 8 * u64(i)) != fs) return c.fail("frame section %u is misplaced", i);
    if (asa) {
      if (!c.claim(fs, 0x18, "frame section")) return false;
      const u32 k = c.read<u32>(fs);
      const u64 pa = align16(fs + 0x18);
      if (k > size / 8 || c.read<u64>(fs + 0x10) != pa - fs || !c.claim(pa, 8 * u64(k), "channel-section pointers"))
        return c.fail("frame section %u has a bad channel-section table", i);
      u64 cs = align16(pa + 8 * u64(k));
      for (u32 j = 0; j < k; ++j) {
        // Offsets of channel sections count from their frame section, whereas those of frame
        // sections count from the block.
        if (c.read<u64>(pa + 8 * u64(j)) != cs - fs) return c.fail("channel section %u of %u is misplaced", j, i);
        if (!c.claim(cs, 0x20, "channel section")) return false;
        const u32 csSize = c.read<u32>(cs);
        const u32 n = c.read<u32>(cs + 0x0C);
        if (c.read<u64>(cs + 0x18) != 0x20) return c.fail("channel section %u of %u has misplaced pairs", j, i);
        u64 keysEnd = 0;
        if (!checkPairs(c, cs + 0x20, n, keysEnd)) return false;
        // The next channel section is found through the recorded size, so the keys must end within
        // it.
        if (keysEnd > cs + csSize) return c.fail("channel section %u of %u is larger than its size", j, i);
        cs = align16(cs + csSize);
      }
      const u32 fsSize = c.read<u32>(info + infoSize * i + 4);
      if (cs > align16(fs + fsSize)) return c.fail("frame section %u is larger than its size", i);
      // Continues from the recorded size of the frame section and not from the end of its last
      // channel section, which may lie earlier.
      cursor = align16(fs + fsSize);
    } else {
      if (!c.claim(fs, 0x10, "frame section")) return false;
      const u32 n = c.read<u32>(fs);
      // Mba pairs are indexed directly by animation channel, so each frame section must have a
      // pair for every channel set.
      if (n != numSets) return c.fail("frame section %u holds %u of %u channels", i, n, numSets);
      if (c.read<u64>(fs + 8) != 0x10) return c.fail("frame section %u has misplaced pairs", i);
      u64 keysEnd = 0;
      if (!checkPairs(c, fs + 0x10, n, keysEnd)) return false;
      // Mba stores no section size; the aligned end of the last keys is where the next section
      // begins.
      cursor = align16(keysEnd);
    }
    end = cursor;
  }
  const u64 traj = c.read<u64>(0x58);
  if (traj) {
    // The trajectory is optional, with zero for none, but if present it has to start exactly where
    // the last frame section ended.
    if (traj != end) return c.fail("trajectory source is misplaced");
    if (!checkTrajectory(c, traj)) return false;
  }
  const u64 names = c.read<u64>(0x60);
  if (names && !IdStringTable::validate(c, names)) return false;
  return c.finish();
}

// --- locate and dislocate: stored offsets are the layout (the check made sure) ---

void locateHeader(KeyHeader& h) {
  // A track without keys keeps its null pointer; adding the base would make it look valid.
  if (h.count) h.keys = reinterpret_cast<const Vector4f*>(reinterpret_cast<uintptr_t>(h.keys) + reinterpret_cast<uintptr_t>(&h));
}
void dislocateHeader(KeyHeader& h) {
  h.keys = h.count ? reinterpret_cast<const Vector4f*>(reinterpret_cast<uintptr_t>(h.keys) - reinterpret_cast<uintptr_t>(&h))
                   : nullptr;
}
void locatePairs(KeyHeaderPair* pairs, u32 n) {
  for (u32 j = 0; j < n; ++j) locateHeader(pairs[j].att), locateHeader(pairs[j].pos);
}
void dislocatePairs(KeyHeaderPair* pairs, u32 n) {
  // Goes backwards through the pairs, the mirror image of locatePairs.
  for (u32 j = n; j-- > 0;) dislocateHeader(pairs[j].pos), dislocateHeader(pairs[j].att);
}

// Turns an offset held in a pointer member into an address: 0x70 in a block at 0x1000 becomes
// 0x1070. unbase subtracts the same base, so the two calls must name the same one.
template <typename T>
void rebase(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
template <typename T>
void unbase(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// Laid over the start of the block, so member order and padding are the file format;
// validateKeyframe reads the same fields by their numeric offsets.
struct KeyframeBlock : AnimSourceBase {
  u32 m_numFrameSections;
  u32 m_pad2;
  u8** m_frameSections;
  u32* m_frameSectionInfo;
  u32 m_numChannelSets;
  u32 m_pad3;
  ChannelSet* m_channelSets;
  TrajectorySourceBase* m_trajectory;
  IdStringTable* m_channelNames;
};
static_assert(sizeof(KeyframeBlock) == 0x68);

// Laid over the stored trajectory. It has a frequency and defaults of its own and is not divided
// into frame sections.
struct TrajectoryKeyframe : TrajectorySourceBase {
  u8 m_pad[0x10];
  f32 m_frequency;  // 0x20
  u8 m_pad2[0x0C];
  Vector4f m_defaultPos;  // 0x30
  Vector4f m_defaultAtt;  // 0x40
  KeyHeader m_att;        // 0x50
  KeyHeader m_pos;        // 0x60
};
static_assert(sizeof(TrajectoryKeyframe) == 0x70);

// Holds the tracks of a consecutive run of map entries beginning at m_firstEntry; pair j belongs
// to entry m_firstEntry + j.
struct AsaChannelSection {
  u32 m_size;
  u32 m_pad[2];
  u32 m_numChannels;
  u32 m_firstEntry;
  u32 m_pad2;
  KeyHeaderPair* m_pairs;
};
struct AsaFrameSection {
  u32 m_numChannelSections;
  u32 m_pad[3];
  AsaChannelSection** m_channelSections;
};
struct MbaFrameSection {
  u32 m_numChannels;
  u32 m_pad;
  KeyHeaderPair* m_pairs;
};

// Works from the outside in: a table's own pointer has to be an address before its entries can be
// read. The block must have passed validation and must not be located yet, since a second pass
// would add the bases twice.
bool locateKeyframe(void* blockPtr, bool asa) {
  auto* b = static_cast<KeyframeBlock*>(blockPtr);
  rebase(b->m_frameSections, b);
  rebase(b->m_frameSectionInfo, b);
  rebase(b->m_channelSets, b);
  for (u32 i = 0; i < b->m_numFrameSections; ++i) {
    rebase(b->m_frameSections[i], b);
    if (asa) {
      auto* fs = reinterpret_cast<AsaFrameSection*>(b->m_frameSections[i]);
      rebase(fs->m_channelSections, fs);
      for (u32 k = 0; k < fs->m_numChannelSections; ++k) {
        // The three bases differ: the frame section's address for this entry, the channel
        // section's address for its pairs, and each header's own address for its keys.
        rebase(fs->m_channelSections[k], fs);
        AsaChannelSection* cs = fs->m_channelSections[k];
        rebase(cs->m_pairs, cs);
        locatePairs(cs->m_pairs, cs->m_numChannels);
      }
    } else {
      auto* fs = reinterpret_cast<MbaFrameSection*>(b->m_frameSections[i]);
      rebase(fs->m_pairs, fs);
      locatePairs(fs->m_pairs, fs->m_numChannels);
    }
  }
  if (b->m_trajectory) {
    rebase(b->m_trajectory, b);
    auto* t = static_cast<TrajectoryKeyframe*>(b->m_trajectory);
    locateHeader(t->m_att);
    locateHeader(t->m_pos);
    // Code addresses cannot be stored, so the sample function is installed here and the function
    // table at the end.
    t->m_sample = sampleTrajectoryKeyframe;
  }
  if (b->m_channelNames) {
    rebase(b->m_channelNames, b);
    IdStringTable::locate(b->m_channelNames);
  }
  b->m_functionTable = asa ? &AnimSourceASA::kFunctionTable : &AnimSourceMBA::kFunctionTable;
  return true;
}

// Undoes locateKeyframe from the inside out, because the children can be reached only while their
// parents' pointers are still addresses.
bool dislocateKeyframe(void* blockPtr, bool asa) {
  auto* b = static_cast<KeyframeBlock*>(blockPtr);
  if (b->m_channelNames) {
    IdStringTable::dislocate(b->m_channelNames);
    unbase(b->m_channelNames, b);
  }
  if (b->m_trajectory) {
    auto* t = static_cast<TrajectoryKeyframe*>(b->m_trajectory);
    dislocateHeader(t->m_pos);
    dislocateHeader(t->m_att);
    // The validator rejects a default position with a non-zero fourth float, so it is cleared to
    // keep the dislocated block acceptable.
    t->m_defaultPos.w = 0;
    t->m_sample = nullptr;
    unbase(b->m_trajectory, b);
  }
  for (u32 i = b->m_numFrameSections; i-- > 0;) {
    if (asa) {
      auto* fs = reinterpret_cast<AsaFrameSection*>(b->m_frameSections[i]);
      for (u32 k = fs->m_numChannelSections; k-- > 0;) {
        AsaChannelSection* cs = fs->m_channelSections[k];
        dislocatePairs(cs->m_pairs, cs->m_numChannels);
        unbase(cs->m_pairs, cs);
        unbase(fs->m_channelSections[k], fs);
      }
      unbase(fs->m_channelSections, fs);
    } else {
      auto* fs = reinterpret_cast<MbaFrameSection*>(b->m_frameSections[i]);
      dislocatePairs(fs->m_pairs, fs->m_numChannels);
      unbase(fs->m_pairs, fs);
    }
    unbase(b->m_frameSections[i], b);
  }
  unbase(b->m_channelSets, b);
  unbase(b->m_frameSectionInfo, b);
  unbase(b->m_frameSections, b);
  // A block counts as stored only with a null table pointer and a zero located flag;
  // validateKeyframe refuses it otherwise.
  b->m_functionTable = nullptr;
  b->m_located = 0;
  return true;
}

// --- sampling ---

struct FramePos {
  u32 frame;     // whole frame within the section
  f32 fraction;  // 0 when below the threshold
  u32 section;
};

// Splits a time into whole frame and remainder: 0.51 s at 30 frames per second is 15.3, so frame
// 15 and about 0.3. The time must not be negative, as the conversion is to an unsigned number.
void frameOf(f32 time, f32 freq, u32& whole, f32& fraction) {
  const f32 f = time * freq;
  whole = u32(f);
  fraction = f - f32(whole);
  if (fraction < kFractionThreshold) fraction = 0;
}

FramePos findFrame(const KeyframeBlock* b, f32 time, bool asa) {
  FramePos p;
  u32 whole;
  frameOf(clampSampleTime(time, b->m_duration), b->m_sampleFrequency, whole, p.fraction);
  const u32 stride = asa ? 3 : 2;
  u32 i = 0;
  // The starts rise, so the last match wins. With starts 0, 30 and 60, frame 45 lands in section 1
  // as its frame 15.
  for (u32 k = 1; k < b->m_numFrameSections; ++k)
    if (b->m_frameSectionInfo[stride * k] <= whole) i = k;
  p.section = i;
  p.frame = whole - b->m_frameSectionInfo[stride * i];
  return p;
}

// Orientation slerps gathered for the four-lane fast slerp, run 4 at a time once the list is
// full or the channels are done (a tight loop of its own, away from the per-channel decode). A
// channel's two keys are consecutive, so each entry holds the first key and the output.
struct SlerpBatch {
  // A multiple of four, so a flush of a full list leaves no remainder.
  static constexpr u32 kCapacity = 64;
  const Vector4f* from[kCapacity];
  Vector4f* out[kCapacity];
  u32 count = 0;
  f32 fraction;
  // The output is not written until a flush, so whoever adds must flush before the pose is read,
  // and the keys and outputs must stay where they are until then.
  void add(const Vector4f* a, Vector4f* o) {
    from[count] = a, out[count] = o;
    if (++count == kCapacity) flush();
  }
  // Adds, running the slerps of each four at once.
  __attribute__((always_inline)) void addRun(const Vector4f* a, Vector4f* o, const v4::SlerpParameter& t) {
    // Up to three entries can be left waiting here after a run; the flush in sampleTransforms
    // finishes them.
    from[count] = a, out[count] = o;
    if (++count == 4) {
      __m128 x[4], y[4], r[4];
      for (u32 k = 0; k < 4; ++k) x[k] = _mm_loadu_ps(&from[k]->x), y[k] = _mm_loadu_ps(&from[k][1].x);
      v4::fastSlerp4Rows(x, y, t, r);
      for (u32 k = 0; k < 4; ++k) _mm_storeu_ps(&out[k]->x, r[k]);
      count = 0;
    }
  }
  __attribute__((noinline)) void flush() {
    // Uses the one fraction for the whole list, so it has to be set before the first flush and
    // stay the same for the sample.
    const v4::SlerpParameter t(v4::F4::Set1(fraction));
    u32 i = 0;
    for (; i + 4 <= count; i += 4) {
      __m128 a[4], b[4], r[4];
      for (u32 k = 0; k < 4; ++k) a[k] = _mm_loadu_ps(&from[i + k]->x), b[k] = _mm_loadu_ps(&from[i + k][1].x);
      v4::fastSlerp4Rows(a, b, t, r);
      for (u32 k = 0; k < 4; ++k) _mm_storeu_ps(&out[i + k]->x, r[k]);
    }
    if (i < count) {
      __m128 a[4], b[4], r[4];
      for (u32 k = 0; k < 4; ++k) {
        // Spare lanes repeat entry i so that they load real keys. With 6 entries the loop above
        // does 0 to 3, and the lanes here are 4, 5, 4, 4, of which only the first two are stored.
        const u32 src = i + k < count ? i + k : i;
        a[k] = _mm_loadu_ps(&from[src]->x), b[k] = _mm_loadu_ps(&from[src][1].x);
      }
      v4::fastSlerp4Rows(a, b, t, r);
      for (u32 k = 0; i + k < count; ++k) _mm_storeu_ps(&out[i + k]->x, r[k]);
    }
    count = 0;
  }
};

inline void copy4(Vector4f* dst, const Vector4f* src) { _mm_storeu_ps(&dst->x, _mm_loadu_ps(&src->x)); }

// Decodes one channel; orientations that need a slerp go to the batch (or are done at once when
// there is none).
__attribute__((always_inline)) inline void decodeChannel(const KeyHeaderPair& pair, const ChannelSet& set, const FramePos& fp, Vector4f* pos,
                          Vector4f* att, SlerpBatch* batch) {
  if (!pair.att.count) {
    *att = set.att;
  } else {
    const u32 last = pair.att.count - 1;
    // Frames past the end hold the last key: with 3 keys, frame 5 reads key 2. A track with a
    // single key is thus constant over the section.
    const u32 k = fp.frame < last ? fp.frame : last;
    // The last key has no successor to interpolate towards, so it is copied whatever the fraction.
    if (fp.fraction == 0 || k == last) {
      *att = pair.att.keys[k];
    } else if (batch) {
      batch->add(&pair.att.keys[k], att);
    } else {
      const Vector4f& a = pair.att.keys[k];
      const Vector4f& b = pair.att.keys[k + 1];
      KNP::Quat r;
      const KNP::Quat qa{a.x, a.y, a.z, a.w}, qb{b.x, b.y, b.z, b.w};
      KNP::Quat::fastSlerp(r, qa, qb, fp.fraction, qa.dot(qb));
      *att = {r.x, r.y, r.z, r.w};
    }
  }
  if (!pair.pos.count) {
    *pos = set.pos;
  } else {
    const u32 last = pair.pos.count - 1;
    const u32 k = fp.frame < last ? fp.frame : last;
    const Vector4f& a = pair.pos.keys[k];
    if (fp.fraction == 0 || k == last) {
      *pos = a;
    } else {
      // x, y and z interpolated; the fourth float of the output stays as it was.
      const __m128 va = _mm_loadu_ps(&a.x), vb = _mm_loadu_ps(&pair.pos.keys[k + 1].x);
      const __m128 r = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), _mm_set1_ps(fp.fraction)));
      // Blend mask 8 selects the fourth lane from the output's old value and the other three from
      // the result.
      _mm_storeu_ps(&pos->x, _mm_blend_ps(r, _mm_loadu_ps(&pos->x), 8));
    }
  }
}

// Every channel of a run of map entries, the path of a whole-pose sample: the same decode as
// decodeChannel with the frame, fraction and output set up once for the run. With `Frac` the
// sample falls between frames. Asa: channel j of the run is pair j; mba: the entry's animation
// channel names the pair.
// Used flags gathered a word at a time in a register: setting them in memory one channel after
// another chains every channel's store to the previous one's.
struct UsedBits {
  u32* words;
  // All ones means that no word has been started yet, so the first flush writes nothing.
  u32 word = ~0u;
  u32 bits = 0;
  void set(u32 r) {
    // Channels 3 and 17 gather in word 0; channel 40 writes that word out and starts word 1.
    if ((r >> 5) != word) {
      flush();
      word = r >> 5;
    }
    bits |= BitArray::bitMask(r);
  }
  void flush() {
    // Bits are merged by OR, so coming back to an earlier word loses nothing, but the flags must
    // have been cleared before the sample.
    if (word != ~0u) words[word] |= bits;
    bits = 0;
  }
};

template <bool Frac, bool Asa>
__attribute__((always_inline)) inline void decodeRun(const KeyHeaderPair* __restrict pairs,
                                                     const RigToAnimMap::Entry* __restrict entries, u32 n,
                                                     const ChannelSet* __restrict sets, u32 frame, __m128 fraction,
                                                     Vector4f* __restrict pos, Vector4f* __restrict att,
                                                     UsedBits& used, SlerpBatch& batch, const v4::SlerpParameter& t) {
  for (u32 j = 0; j < n; ++j) {
    const RigToAnimMap::Entry e = entries[j];
    const u32 r = e.rigChannel;
    // Asa tracks are stored in map-entry order and mba tracks in animation-channel order, hence
    // the two ways to find the pair.
    const KeyHeaderPair& pair = pairs[Asa ? j : e.animChannel];
    used.set(r);
    const u32 attCount = pair.att.count, posCount = pair.pos.count;
    if (attCount) {
      const u32 last = attCount - 1;
      const u32 k = frame < last ? frame : last;
      // Without Frac the test is false at compile time, and the whole-frame version contains only
      // copies.
      if (Frac && k != last)
        batch.addRun(pair.att.keys + k, att + r, t);
      else
        copy4(att + r, pair.att.keys + k);
    } else {
      // Defaults are indexed by animation channel in both formats, even where the pair was found
      // by its place in the run.
      copy4(att + r, &sets[e.animChannel].att);
    }
    if (posCount) {
      const u32 last = posCount - 1;
      const u32 k = frame < last ? frame : last;
      const Vector4f* a = pair.pos.keys + k;
      if (Frac && k != last) {
        const __m128 va = _mm_loadu_ps(&a->x), vb = _mm_loadu_ps(&a[1].x);
        const __m128 v = _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), fraction));
        _mm_storeu_ps(&pos[r].x, _mm_blend_ps(v, _mm_loadu_ps(&pos[r].x), 8));
      } else {
        copy4(pos + r, a);
      }
    } else {
      copy4(pos + r, &sets[e.animChannel].pos);
    }
  }
}

template <bool Frac, bool Asa>
void sampleEvery(const KeyframeBlock* b, const FramePos& fp, const RigToAnimMap* map, TransformBuffer* out,
                 SlerpBatch& batch) {
  const RigToAnimMap::Entry* entries = map->getEntries();
  const u32 numEntries = map->getNumEntries();
  Vector4f* pos = out->getPosQuatChannelPos(0);
  Vector4f* att = out->getPosQuatChannelQuat(0);
  UsedBits used{out->getUsedFlags()->m_data};
  const __m128 fraction = _mm_set1_ps(fp.fraction);
  const v4::SlerpParameter t(v4::F4{fraction});
  if constexpr (Asa) {
    const auto* fs = reinterpret_cast<const AsaFrameSection*>(b->m_frameSections[fp.section]);
    for (u32 k = 0; k < fs->m_numChannelSections; ++k) {
      const AsaChannelSection* cs = fs->m_channelSections[k];
      const u32 f = cs->m_firstEntry;
      // Limits the run to the entries the map has: first entry 60 with 16 channels and a map of 70
      // entries gives 10, and a first entry beyond the map gives 0.
      const u32 n = f < numEntries ? (cs->m_numChannels < numEntries - f ? cs->m_numChannels : numEntries - f) : 0;
      decodeRun<Frac, true>(cs->m_pairs, entries + f, n, b->m_channelSets, fp.frame, fraction, pos, att, used, batch, t);
    }
  } else {
    const auto* fs = reinterpret_cast<const MbaFrameSection*>(b->m_frameSections[fp.section]);
    decodeRun<Frac, false>(fs->m_pairs, entries, numEntries, b->m_channelSets, fp.frame, fraction, pos, att, used,
                           batch, t);
  }
  // The last word is still only in the gatherer until this call.
  used.flush();
}

template <bool Asa>
bool sampleTransforms(const AnimSourceBase* source, f32 time, const AttribDataRig*, const RigToAnimMap* map,
                      u32 numChannels, const u16* channels, TransformBuffer* out, KNP::MemoryAllocator*) {
  const auto* b = static_cast<const KeyframeBlock*>(source);
  BitArray* used = out->getUsedFlags();
  // Needed before decoding, since the flags are only ever added to afterwards.
  used->clearAll();
  const FramePos fp = findFrame(b, time, Asa);
  SlerpBatch batch;
  batch.fraction = fp.fraction;
  if (!numChannels) {
    if (fp.fraction == 0)
      sampleEvery<false, Asa>(b, fp, map, out, batch);
    else
      sampleEvery<true, Asa>(b, fp, map, out, batch);
    // Has to come before the buffer is finished and returned; without it the last one to three
    // interpolated orientations would be missing.
    batch.flush();
    return finishSampledBuffer(out);
  }
  // A channel list: the channels of the map that the list names, in the map's order.
  const RigToAnimMap::Entry* entries = map->getEntries();
  const u32 numEntries = map->getNumEntries();
  Vector4f* pos = out->getPosQuatChannelPos(0);
  Vector4f* att = out->getPosQuatChannelQuat(0);
  u32 listed = 0;
  auto one = [&](const KeyHeaderPair& pair, u32 e) {
    const u32 r = entries[e].rigChannel;
    // Walks the list alongside the map and moves on only at a match. The list therefore has to
    // follow the map's order and name only channels the map has, each once; the cursor would wait
    // at any other.
    if (listed >= numChannels || channels[listed] != r) return;
    ++listed;
    decodeChannel(pair, b->m_channelSets[entries[e].animChannel], fp, pos + r, att + r, &batch);
    used->setBit(r);
  };
  if constexpr (Asa) {
    const auto* fs = reinterpret_cast<const AsaFrameSection*>(b->m_frameSections[fp.section]);
    for (u32 k = 0; k < fs->m_numChannelSections; ++k) {
      const AsaChannelSection* cs = fs->m_channelSections[k];
      const u32 f = cs->m_firstEntry;
      const u32 n = f < numEntries ? (cs->m_numChannels < numEntries - f ? cs->m_numChannels : numEntries - f) : 0;
      for (u32 j = 0; j < n; ++j) one(cs->m_pairs[j], f + j);
    }
  } else {
    const auto* fs = reinterpret_cast<const MbaFrameSection*>(b->m_frameSections[fp.section]);
    for (u32 e = 0; e < numEntries; ++e) one(fs->m_pairs[entries[e].animChannel], e);
  }
  batch.flush();
  return finishSampledBuffer(out);
}

template <bool Asa>
void sampleChannel(const AnimSourceBase* source, f32 time, u32 rigChannel, u64, const RigToAnimMap* map,
                   Vector4f* pos, Vector4f* att) {
  const auto* b = static_cast<const KeyframeBlock*>(source);
  u32 index = 0;
  u32 a = 0;
  if (rigChannel <= 0xFFFF && findChannelInSortedMap(map->getEntries(), map->getNumEntries(), u16(rigChannel), index))
    a = map->getEntries()[index].animChannel;
  // Returns with pos and att untouched, so the caller's values stand when the animation has no
  // such channel.
  if (a >= b->m_numChannelSets) return;
  const FramePos fp = findFrame(b, time, Asa);
  const ChannelSet& set = b->m_channelSets[a];
  if constexpr (Asa) {
    const auto* fs = reinterpret_cast<const AsaFrameSection*>(b->m_frameSections[fp.section]);
    if (!fs->m_numChannelSections) return;
    const AsaChannelSection* cs = fs->m_channelSections[0];
    for (u32 k = 0; k < fs->m_numChannelSections; ++k)
      if (a < fs->m_channelSections[k]->m_firstEntry + fs->m_channelSections[k]->m_numChannels) {
        cs = fs->m_channelSections[k];
        break;
      }
    // If no section matched, cs is still the first one; this test catches that case as well as a
    // channel lying before its section, and both get the defaults.
    if (a < cs->m_firstEntry || a - cs->m_firstEntry >= cs->m_numChannels) {
      *pos = set.pos;
      *att = set.att;
      return;
    }
    // Without a batch the slerp is done at once, so the result is ready on return.
    decodeChannel(cs->m_pairs[a - cs->m_firstEntry], set, fp, pos, att, nullptr);
  } else {
    const auto* fs = reinterpret_cast<const MbaFrameSection*>(b->m_frameSections[fp.section]);
    decodeChannel(fs->m_pairs[a], set, fp, pos, att, nullptr);
  }
}

f32 getDuration(const AnimSourceBase* s) { return s->m_duration; }
u32 getNumChannelSets(const AnimSourceBase* s) { return static_cast<const KeyframeBlock*>(s)->m_numChannelSets; }
const TrajectorySourceBase* getTrajectory(const AnimSourceBase* s) {
  return static_cast<const KeyframeBlock*>(s)->m_trajectory;
}
const IdStringTable* getNames(const AnimSourceBase* s) { return static_cast<const KeyframeBlock*>(s)->m_channelNames; }

// The map's animation channels index the channel sets and the mba pairs, and its rig channels
// index the output, so the first must not exceed the animation's count and the second must equal
// the buffer's.
bool fitsKeyframe(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out, bool asa) {
  const auto* b = static_cast<const KeyframeBlock*>(source);
  if (map->getNumAnimChannels() > b->m_numChannelSets || map->getNumRigChannels() != out->getNumChannels()) {
    KNP_DEBUG_MSG("animation of %u channels and map of %u animation and %u rig channels do not fit an output of %u",
                  b->m_numChannelSets, map->getNumAnimChannels(), map->getNumRigChannels(), out->getNumChannels());
    return false;
  }
  // Enough for mba, as validation has already given each of its frame sections a pair per channel
  // set.
  if (!asa) return true;
  for (u32 i = 0; i < b->m_numFrameSections; ++i) {
    const auto* fs = reinterpret_cast<const AsaFrameSection*>(b->m_frameSections[i]);
    for (u32 k = 0; k < fs->m_numChannelSections; ++k) {
      const AsaChannelSection* cs = fs->m_channelSections[k];
      // Added in 64 bits so that a large first entry cannot wrap around and appear to fit.
      if (u64(cs->m_firstEntry) + cs->m_numChannels > map->getNumEntries()) {
        KNP_DEBUG_MSG("channel section %u of frame section %u runs past the map's %u entries", k, i,
                      map->getNumEntries());
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void sampleTrajectoryKeyframe(const TrajectorySourceBase* source, f32 time, Vector4f* att, Vector4f* pos) {
  const auto* t = static_cast<const TrajectoryKeyframe*>(source);
  FramePos fp;
  u32 whole;
  // No duration is known here, so the time is bounded by itself: negative and NaN times fail the
  // first comparison and become 0, and infinity is capped.
  const f32 safeTime = time > 0 ? (time < 3.0e38f ? time : 3.0e38f) : 0.0f;
  const f32 f = safeTime * t->m_frequency;
  // Converting a float too large for the integer type is undefined, so such a frame is capped
  // first; decodeChannel then holds the last key.
  whole = f < 2147483647.0f ? u32(f) : 2147483647u;
  fp.fraction = f - f32(whole);
  // Written as a negation so that a NaN fraction also ends up as 0. A capped frame leaves a
  // remainder of 1 or more, which is dropped too.
  if (!(fp.fraction >= kFractionThreshold) || fp.fraction >= 1) fp.fraction = 0;
  fp.frame = whole;
  fp.section = 0;
  // Packs the trajectory's two tracks and defaults as if they were one channel, so the channel
  // decoder can be reused; it does not look at the section number.
  const KeyHeaderPair pair{t->m_att, t->m_pos};
  const ChannelSet set{t->m_defaultPos, t->m_defaultAtt};
  decodeChannel(pair, set, fp, pos, att, nullptr);
}

// Entries follow the member order of AnimFunctionTable. Only the two sampling functions differ
// between the formats; the getters read the shared header.
const AnimFunctionTable AnimSourceASA::kFunctionTable = {sampleTransforms<true>, sampleChannel<true>, getDuration,
                                                         getNumChannelSets, getTrajectory, getNames};
const AnimFunctionTable AnimSourceMBA::kFunctionTable = {sampleTransforms<false>, sampleChannel<false>, getDuration,
                                                         getNumChannelSets, getTrajectory, getNames};

bool AnimSourceASA::validate(const void* block, u64 size) { return validateKeyframe(block, size, true); }
bool AnimSourceASA::locate(void* block) { return locateKeyframe(block, true); }
bool AnimSourceASA::dislocate(void* block) { return dislocateKeyframe(block, true); }
bool AnimSourceASA::fits(const AnimSourceBase* s, const RigToAnimMap* m, const TransformBuffer* o) {
  return fitsKeyframe(s, m, o, true);
}
bool AnimSourceMBA::validate(const void* block, u64 size) { return validateKeyframe(block, size, false); }
bool AnimSourceMBA::locate(void* block) { return locateKeyframe(block, false); }
bool AnimSourceMBA::dislocate(void* block) { return dislocateKeyframe(block, false); }
bool AnimSourceMBA::fits(const AnimSourceBase* s, const RigToAnimMap* m, const TransformBuffer* o) {
  return fitsKeyframe(s, m, o, false);
}

}  // namespace KR
