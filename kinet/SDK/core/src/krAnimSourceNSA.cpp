/*
 * Checks, relocates and samples a packed animation block that is used in place, without unpacking.
 * In its stored form the block holds offsets. The sized check proves the offsets, counts and
 * indices while they are still offsets, the locate step then turns them into addresses, and
 * sampling reads through those addresses. Dislocating undoes this, so the block can be stored or
 * moved again. Locating and sampling do no range checks of their own and depend on the sized check
 * having passed. A sample writes the unchanging channels first, then finds the frame section for
 * the time and blends two neighbouring key frames for each channel section.
 */
#include "kinet/krAnimSourceNSA.h"

#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krTrajectorySource.h"
#include "krQuantised.h"

namespace KR {

namespace {

using namespace quantised;

// Six packed floats, 24 bytes, the element size validateBlock uses for the record arrays. Channel
// infos name records with single bytes, so records past index 255 cannot be reached.
struct Record {
  Triple add, mul;
};

// Channels with one value for the whole clip. Each value is three u16, and the two pointers are
// stored relative to this struct, not to the block.
struct Unchanging {
  u32 numPos, numAtt;
  Triple posAdd, posMul, attAdd, attMul;
  const u16* posValues;
  const u16* attValues;
};
static_assert(sizeof(Unchanging) == 0x48);

// Keys of one channel section within one frame section. Position keys are one u32 per channel and
// frame, orientation keys three u16, and each info is six bytes: three base bytes, then three
// record indices. The four pointers are stored relative to this struct.
struct SectionData {
  u32 numFrames, numPos, numAtt, pad;
  const u32* posKeys;
  const u8* posInfos;
  const u8* attKeys;
  const u8* attInfos;
};
static_assert(sizeof(SectionData) == 0x30);

// Laid directly over the block's bytes. validateBlock reads the same fields by raw offset, so
// moving a field here means changing the offsets there as well.
struct NsaBlock : AnimSourceBase {
  u32 m_numChannelSets;    // 0x30
  u32 m_numFrameSections;  // 0x34
  u32 m_numChannelSections;
  u32 m_pad;
  const u16* m_unchangingPosList;  // 0x40
  const u16* m_unchangingAttList;
  const u16** m_sampledPosLists;  // 0x50
  const u16** m_sampledAttLists;
  Triple m_baseAdd;  // 0x60
  Triple m_baseMul;  // 0x6C
  u32 m_numPosRecords;  // 0x78
  u32 m_numAttRecords;
  const Record* m_posRecords;  // 0x80
  const Record* m_attRecords;
  Unchanging* m_unchanging;  // 0x90
  u64 m_pad2;
  // Holds m_numFrameSections + 1 ascending frame numbers. Section i covers the intervals from
  // entry i up to, but not including, entry i + 1.
  const u32* m_boundaries;  // 0xA0
  const u32* m_unread;      // 0xA8
  // Row by row: frame section i, channel section c is at i * m_numChannelSections + c.
  SectionData** m_sections;  // 0xB0
  TrajectorySourceBase* m_trajectory;  // 0xB8
  IdStringTable* m_channelNames;       // 0xC0
};
static_assert(sizeof(NsaBlock) == 0xC8);

// Info arrays take up room for a multiple of four entries, so 5 channels occupy 8 entries, or 48
// bytes.
u32 round4(u32 n) { return (n + 3) & ~3u; }
// Rows of orientation keys are padded to four bytes: 3 channels need 18 bytes and take 20.
u64 align4(u64 v) { return (v + 3) & ~u64(3); }

// count is in triples, so 3 * count floats are read starting at offset at.
bool finiteTriples(BlobCheck& c, u64 at, u32 count, const char* what) {
  for (u32 i = 0; i < 3 * count; ++i)
    if (!std::isfinite(c.read<f32>(at + 4 * u64(i)))) return c.fail("%s holds a non-finite float", what);
  return true;
}

// --- the sized check ---

bool validateBlock(const void* block, u64 size) {
  BlobCheck c(block, size, "nsa animation");
  if (!block || size < AnimSourceNSA::kHeaderSize) return c.fail("%llu bytes are too few", (unsigned long long)size);
  if (!c.aligned(0, 16, "animation") || !c.claim(0, AnimSourceNSA::kHeaderSize, "animation header")) return false;
  // A located block already holds addresses, and locating it again would add the base a second
  // time.
  if (c.read<u64>(0) != 0 || c.read<u8>(0x19) != 0) return c.fail("the block is located already");
  if (c.read<u8>(0x18) != 2) return c.fail("the block names format %u", c.read<u8>(0x18));
  const f32 duration = c.read<f32>(0x28), freq = c.read<f32>(0x2C);
  // The product bounds the frame number that sampling converts to an integer. It is taken in
  // double because two large floats could overflow to infinity or round across the limit.
  if (!std::isfinite(duration) || !std::isfinite(freq) || duration < 0 || freq < 0 ||
      double(duration) * freq >= 2147483647.0)
    return c.fail("duration %g and frequency %g", double(duration), double(freq));
  const u32 numSets = c.read<u32>(0x30), s = c.read<u32>(0x34), cs = c.read<u32>(0x38);
  if (!finiteTriples(c, 0x60, 2, "position base")) return false;
  // Unchanging channels.
  const u64 u = c.read<u64>(0x90);
  if (!c.required(u, "unchanging-channel block") || !c.aligned(u, 8, "unchanging-channel block") ||
      !c.claim(u, 0x48, "unchanging-channel block") || !finiteTriples(c, u + 8, 4, "unchanging quantisation"))
    return false;
  const u32 p = c.read<u32>(u), q = c.read<u32>(u + 4);
  // Kind 0 is positions and kind 1 orientations; their value offsets and list offsets lie 8 bytes
  // apart.
  for (u32 kind = 0; kind < 2; ++kind) {
    const u32 count = kind ? q : p;
    const u64 values = c.read<u64>(u + 0x38 + 8 * kind);
    u64 at = 0;
    if (!c.at(u, values, at, "unchanging values")) return false;
    // An empty kind must have a zero offset. For a filled one, a zero offset is passed on as 0 and
    // not as u, so a missing array cannot pass for one at the start of the unchanging block. fail
    // is called only if no earlier call has reported an error.
    if (count == 0 ? values != 0 : !c.array(values ? u + values : 0, count, 6, 2, "unchanging values") ||
                                       !c.readOnly(u + values, 6 * u64(count), "unchanging values"))
      return c.ok() ? c.fail("unchanging values of kind %u are misplaced", kind) : false;
    if (!checkChannelList(c, c.read<u64>(0x40 + 8 * kind), count, numSets, "unchanging channel list")) return false;
  }
  if (u64(s) * cs > 0) {
    // Each section pointer takes 8 bytes, so more than size / 8 cannot fit. The bound also keeps
    // the later products of s and cs from overflowing.
    if (s > size / 8 || cs > size / 8 || u64(s) * cs > size / 8) return c.fail("%u x %u sections", s, cs);
    const u64 posLists = c.read<u64>(0x50), attLists = c.read<u64>(0x58);
    if (!c.array(posLists, cs, 8, 8, "position lists") || !c.claim(posLists, 8 * u64(cs), "position lists") ||
        !c.array(attLists, cs, 8, 8, "orientation lists") || !c.claim(attLists, 8 * u64(cs), "orientation lists"))
      return false;
    const u32 numPosRec = c.read<u32>(0x78), numAttRec = c.read<u32>(0x7C);
    const u64 posRec = c.read<u64>(0x80), attRec = c.read<u64>(0x88);
    if (!c.array(posRec, numPosRec, 24, 4, "position records") || !c.readOnly(posRec, 24 * u64(numPosRec), "records") ||
        !finiteTriples(c, posRec, 2 * numPosRec, "position records") ||
        !c.array(attRec, numAttRec, 24, 4, "orientation records") ||
        !c.readOnly(attRec, 24 * u64(numAttRec), "records") || !finiteTriples(c, attRec, 2 * numAttRec, "records"))
      return false;
    const u64 bounds = c.read<u64>(0xA0), unread = c.read<u64>(0xA8), sections = c.read<u64>(0xB0);
    if (!c.array(bounds, u64(s) + 1, 4, 4, "section boundaries") ||
        !c.readOnly(bounds, 4 * (u64(s) + 1), "section boundaries") || !c.array(unread, s, 4, 4, "section array") ||
        !c.array(sections, u64(s) * cs, 8, 8, "section pointers") ||
        !c.claim(sections, 8 * u64(s) * cs, "section pointers"))
      return false;
    if (c.read<u32>(bounds) != 0) return c.fail("the first section does not start at frame 0");
    // Strict ascent gives each section at least one interval and keeps the frame subtraction in
    // sampling from going below zero.
    for (u32 i = 0; i < s; ++i)
      if (c.read<u32>(bounds + 4 * u64(i + 1)) <= c.read<u32>(bounds + 4 * u64(i)))
        return c.fail("section boundaries do not ascend at %u", i);
    for (u32 k = 0; k < cs; ++k) {
      u32 n = 0, m = 0;
      for (u32 i = 0; i < s; ++i) {
        const u64 d = c.read<u64>(sections + 8 * (u64(i) * cs + k));
        if (!c.required(d, "channel-section data") || !c.aligned(d, 8, "channel-section data") ||
            !c.claim(d, 0x30, "channel-section data"))
          return false;
        const u32 frames = c.read<u32>(d), dn = c.read<u32>(d + 4), dm = c.read<u32>(d + 8);
        if (i == 0) n = dn, m = dm;
        // The channel lists exist once per channel section, not per frame section, so the counts
        // must agree over all frame sections.
        if (dn != n || dm != m) return c.fail("channel section %u changes its channels between frame sections", k);
        // Sampling takes frames - 1 as the last row, which would wrap around for zero frames. Zero
        // is accepted only when there are no channels, as no key is read then.
        if ((n || m) && frames == 0) return c.fail("channel section %u of frame section %u has no frames", k, i);
        // One frame of keys takes 4 bytes per position and 6 per orientation. These bounds also
        // keep the byte counts below from overflowing 64 bits.
        if (n > size / 4 || m > size / 6 || frames > size) return c.fail("channel section %u counts", k);
        const u64 pk = c.read<u64>(d + 0x10), pi = c.read<u64>(d + 0x18);
        const u64 ak = c.read<u64>(d + 0x20), ai = c.read<u64>(d + 0x28);
        u64 at = 0;
        // These offsets count from d, not from the start of the block.
        for (u64 off : {pk, pi, ak, ai})
          if (!c.at(d, off, at, "channel-section array")) return false;
        if (n) {
          // The info range covers the padded entries, but only the n real ones have their record
          // indices checked, beginning at byte 3 of each 6-byte info.
          if (!c.array(pk ? d + pk : 0, u64(frames) * n, 4, 4, "position keys") ||
              !c.readOnly(d + pk, 4 * u64(frames) * n, "position keys") ||
              !c.array(pi ? d + pi : 0, round4(n), 6, 1, "position infos") ||
              !c.readOnly(d + pi, 6 * u64(round4(n)), "position infos") ||
              !checkRecordIndices(c, d + pi, n, 6, 3, numPosRec, "position info"))
            return false;
        } else if (pk || pi) {
          return c.fail("channel section %u has position arrays without positions", k);
        }
        if (m) {
          const u64 stride = align4(6 * u64(m));
          if (!c.array(ak ? d + ak : 0, u64(frames) * stride, 1, 4, "orientation keys") ||
              !c.readOnly(d + ak, u64(frames) * stride, "orientation keys") ||
              !c.array(ai ? d + ai : 0, round4(m), 6, 1, "orientation infos") ||
              !c.readOnly(d + ai, 6 * u64(round4(m)), "orientation infos") ||
              !checkRecordIndices(c, d + ai, m, 6, 3, numAttRec, "orientation info"))
            return false;
        } else if (ak || ai) {
          return c.fail("channel section %u has orientation arrays without orientations", k);
        }
      }
      if (!checkChannelList(c, c.read<u64>(posLists + 8 * u64(k)), n, numSets, "position list") ||
          !checkChannelList(c, c.read<u64>(attLists + 8 * u64(k)), m, numSets, "orientation list"))
        return false;
    }
  }
  const u64 traj = c.read<u64>(0xB8);
  if (traj && !TrajectorySourceNSA::validate(c, traj)) return false;
  const u64 names = c.read<u64>(0xC0);
  if (names && !IdStringTable::validate(c, names)) return false;
  return c.finish();
}

// --- locate and dislocate ---

template <typename T>
void rebase(T*& p, const void* base) {
  // A zero offset means absent and stays null, so optional fields need no test by the caller.
  if (p) p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
template <typename T>
void unbase(T*& p, const void* base) {
  if (p) p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// Each pointer must be rebased before anything is read through it, which fixes the order of the
// steps.
bool locateBlock(void* block) {
  auto* b = static_cast<NsaBlock*>(block);
  b->m_functionTable = &AnimSourceNSA::kFunctionTable;
  rebase(b->m_unchangingPosList, b);
  rebase(b->m_unchangingAttList, b);
  const u64 sections = u64(b->m_numFrameSections) * b->m_numChannelSections;
  // Without sections validateBlock does not check these fields, so they are left as stored and
  // sampling does not touch them.
  if (sections) {
    rebase(b->m_sampledPosLists, b);
    rebase(b->m_sampledAttLists, b);
    // The entries are themselves offsets from the block, and can be reached only once the two
    // tables have been rebased.
    for (u32 k = 0; k < b->m_numChannelSections; ++k) rebase(b->m_sampledPosLists[k], b), rebase(b->m_sampledAttLists[k], b);
    rebase(b->m_posRecords, b);
    rebase(b->m_attRecords, b);
    rebase(b->m_boundaries, b);
    rebase(b->m_unread, b);
    rebase(b->m_sections, b);
  }
  rebase(b->m_unchanging, b);
  rebase(b->m_unchanging->posValues, b->m_unchanging);
  rebase(b->m_unchanging->attValues, b->m_unchanging);
  // Each pointer needs a SectionData of its own: data shared by two pointers would have its fields
  // rebased twice.
  for (u64 i = 0; i < sections; ++i) {
    rebase(b->m_sections[i], b);
    SectionData* d = b->m_sections[i];
    rebase(d->posKeys, d), rebase(d->posInfos, d), rebase(d->attKeys, d), rebase(d->attInfos, d);
  }
  if (b->m_trajectory) {
    rebase(b->m_trajectory, b);
    TrajectorySourceNSA::locate(b->m_trajectory);
  }
  if (b->m_channelNames) {
    rebase(b->m_channelNames, b);
    IdStringTable::locate(b->m_channelNames);
  }
  return true;
}

// Runs locateBlock backwards: what a pointer leads to is turned back into offsets while the
// pointer is still an address, and the pointer itself comes last.
bool dislocateBlock(void* block) {
  auto* b = static_cast<NsaBlock*>(block);
  if (b->m_channelNames) {
    IdStringTable::dislocate(b->m_channelNames);
    unbase(b->m_channelNames, b);
  }
  if (b->m_trajectory) {
    TrajectorySourceNSA::dislocate(b->m_trajectory);
    unbase(b->m_trajectory, b);
  }
  const u64 sections = u64(b->m_numFrameSections) * b->m_numChannelSections;
  // Counts down with an unsigned index: the test comes before the decrement, so 2 sections visit
  // 1, then 0, and none visits nothing.
  for (u64 i = sections; i-- > 0;) {
    SectionData* d = b->m_sections[i];
    unbase(d->attInfos, d), unbase(d->attKeys, d), unbase(d->posInfos, d), unbase(d->posKeys, d);
    unbase(b->m_sections[i], b);
  }
  unbase(b->m_unchanging->attValues, b->m_unchanging);
  unbase(b->m_unchanging->posValues, b->m_unchanging);
  unbase(b->m_unchanging, b);
  if (sections) {
    unbase(b->m_sections, b);
    unbase(b->m_unread, b);
    unbase(b->m_boundaries, b);
    unbase(b->m_attRecords, b);
    unbase(b->m_posRecords, b);
    for (u32 k = b->m_numChannelSections; k-- > 0;)
      unbase(b->m_sampledAttLists[k], b), unbase(b->m_sampledPosLists[k], b);
    unbase(b->m_sampledAttLists, b);
    unbase(b->m_sampledPosLists, b);
  }
  unbase(b->m_unchangingAttList, b);
  unbase(b->m_unchangingPosList, b);
  b->m_functionTable = nullptr;
  b->m_located = 0;
  return true;
}

// --- sampling ---

// Three u16 at p as floats in lanes 0 to 2; with `wide` the eight bytes at p are readable and
// lane 3 holds the fourth u16, else 0.
inline __m128 u16Triple(const u8* p, bool wide) {
  __m128i v;
  if (wide) {
    v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    // Only six bytes are copied, so the two zero bytes left at the top become the fourth lane.
    u64 t = 0;
    std::memcpy(&t, p, 6);
    v = _mm_cvtsi64_si128(i64(t));
  }
  return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v));
}
// The four bytes at p as floats.
inline __m128 byteQuad(const u8* p) {
  // Infos are six bytes apart and so often unaligned; memcpy makes the load valid at any address.
  u32 v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(v))));
}

bool sampleTransforms(const AnimSourceBase* source, f32 time, const AttribDataRig*, const RigToAnimMap* map, u32,
                      const u16*, TransformBuffer* out, KNP::MemoryAllocator*) {
  const auto* b = static_cast<const NsaBlock*>(source);
  const ListTarget target{map->getAnimToRig(), map->getNumAnimChannels(), out->getPosQuatChannelPos(0),
                          out->getPosQuatChannelQuat(0)};
  const f32 t = clampSampleTime(time, b->m_duration);
  const Unchanging* u = b->m_unchanging;
  // j is the channel's place in the list and indexes the values; r is the output slot to write.
  forEachListed(b->m_unchangingPosList, u->numPos, target, [&](u32 j, u32 r) {
    const u16* v = u->posValues + 3 * j;
    target.pos[r] = {v[0] * u->posMul.x + u->posAdd.x, v[1] * u->posMul.y + u->posAdd.y,
                     v[2] * u->posMul.z + u->posAdd.z, 0};
  });
  forEachListed(b->m_unchangingAttList, u->numAtt, target, [&](u32 j, u32 r) {
    const u16* v = u->attValues + 3 * j;
    quatFromTanQuarterAngle(v[0] * u->attMul.x + u->attAdd.x, v[1] * u->attMul.y + u->attAdd.y,
                            v[2] * u->attMul.z + u->attAdd.z, target.att[r]);
  });
  const u32 s = b->m_numFrameSections, cs = b->m_numChannelSections;
  if (u64(s) * cs > 0) {
    // At 30 frames per second, t = 0.45 gives f = 13.5, so k = 13 and fraction = 0.5. With
    // boundaries 0, 10, 20 that is section 1, frame 3.
    const f32 f = t * b->m_sampleFrequency;
    u32 k = u32(f);
    f32 fraction = f - f32(k);
    // The last section is the default for when k has reached the final boundary and the loop finds
    // no match.
    u32 i = s - 1;
    for (u32 x = 0; x < s; ++x)
      if (k < b->m_boundaries[x + 1]) {
        i = x;
        break;
      }
    // With boundaries 0, 10, 20 and k = 20, this gives k = 19 and fraction 1, which is the second
    // key of the last interval.
    if (k >= b->m_boundaries[i + 1] && k > 0) {
      // At (or past) the end of the clip: the end of the last interval.
      k = b->m_boundaries[i + 1] - 1;
      fraction = 1.0f;
    }
    const u32 frame = k - b->m_boundaries[i];
    // One batch for the orientations of every channel section: the sections share the fraction.
    OrientationBatch batch(fraction);
    for (u32 c = 0; c < cs; ++c) {
      const SectionData* d = b->m_sections[u64(i) * cs + c];
      const u32 last = d->numFrames - 1;
      // Both rows are clamped to the stored frames, so a section with a single frame yields row 0
      // twice and a constant value.
      const u32 r0 = frame < last ? frame : last;
      const u32 r1 = frame + 1 < last ? frame + 1 : last;
      const u32 n = d->numPos, m = d->numAtt;
      // One channel's three axes in one register: (q0 + (q1 - q0) f) * multiplier + addend + base.
      const __m128 frac = _mm_set1_ps(fraction);
      const __m128 baseMul = _mm_setr_ps(b->m_baseMul.x, b->m_baseMul.y, b->m_baseMul.z, 0);
      const __m128 baseAdd = _mm_setr_ps(b->m_baseAdd.x, b->m_baseAdd.y, b->m_baseAdd.z, 0);
      // A position key packs x in the top 11 bits, y in the next 11 and z in the low 10.
      const __m128i masks = _mm_setr_epi32(0x7FF, 0x7FF, 0x3FF, 0);
      forEachListed(b->m_sampledPosLists[c], n, target, [&](u32 j, u32 r) {
        const u32 q0 = d->posKeys[u64(r0) * n + j], q1 = d->posKeys[u64(r1) * n + j];
        const u8* info = d->posInfos + 6 * j;
        const __m128 a0 = _mm_cvtepi32_ps(_mm_and_si128(_mm_setr_epi32(int(q0 >> 21), int(q0 >> 10), int(q0), 0), masks));
        const __m128 a1 = _mm_cvtepi32_ps(_mm_and_si128(_mm_setr_epi32(int(q1 >> 21), int(q1 >> 10), int(q1), 0), masks));
        __m128 add, mul;
        recordTriples(&b->m_posRecords[info[3]].add.x, &b->m_posRecords[info[4]].add.x, &b->m_posRecords[info[5]].add.x,
                      add, mul);
        // Mask 8 selects lane 3 only, clearing it so that the stored fourth component is 0.
        mul = _mm_blend_ps(mul, _mm_setzero_ps(), 8);
        add = _mm_blend_ps(add, _mm_setzero_ps(), 8);
        // Lane 3: the record index times the zero multiplier.
        const __m128 base = _mm_add_ps(_mm_mul_ps(byteQuad(info), baseMul), baseAdd);
        // For one axis, keys 100 and 300 at fraction 0.5 give 200. With multiplier 0.01 and addend
        // 1 that is 3, and a base byte of 128 with base multiplier 0.1 and base addend -10 adds
        // 2.8, giving 5.8.
        const __m128 lerp = _mm_add_ps(a0, _mm_mul_ps(_mm_sub_ps(a1, a0), frac));
        _mm_storeu_ps(&target.pos[r].x, _mm_add_ps(_mm_add_ps(_mm_mul_ps(lerp, mul), add), base));
      });
      const u64 stride = align4(6 * u64(m));
      forEachListed(b->m_sampledAttLists[c], m, target, [&](u32 j, u32 r) {
        const u8* info = d->attInfos + 6 * j;
        __m128 add, mul;
        recordTriples(&b->m_attRecords[info[3]].add.x, &b->m_attRecords[info[4]].add.x, &b->m_attRecords[info[5]].add.x,
                      add, mul);
        // Lane 3 of the rows is not read; the channel's six bytes are read as eight where the
        // row holds them.
        const bool wide = 6 * u64(j) + 8 <= stride;
        const __m128 k0 = _mm_add_ps(_mm_mul_ps(u16Triple(d->attKeys + r0 * stride + 6 * u64(j), wide), mul), add);
        const __m128 k1 = _mm_add_ps(_mm_mul_ps(u16Triple(d->attKeys + r1 * stride + 6 * u64(j), wide), mul), add);
        // Maps a base byte from 0..255 to -1..1: 0 gives -1, 51 gives -0.6 and 255 gives 1.
        const __m128 base = _mm_sub_ps(_mm_mul_ps(byteQuad(info), _mm_set1_ps(2.0f / 255)), _mm_set1_ps(1.0f));
        batch.add(base, k0, k1, &target.att[r]);
      });
    }
    batch.flush();
  }
  return finishQuantised(out, map);
}

void sampleChannel(const AnimSourceBase*, f32, u32, u64, const RigToAnimMap*, Vector4f*, Vector4f*) {}

f32 getDuration(const AnimSourceBase* s) { return s->m_duration; }
u32 getNumChannelSets(const AnimSourceBase* s) { return static_cast<const NsaBlock*>(s)->m_numChannelSets; }
const TrajectorySourceBase* getTrajectory(const AnimSourceBase* s) { return static_cast<const NsaBlock*>(s)->m_trajectory; }
const IdStringTable* getNames(const AnimSourceBase* s) { return static_cast<const NsaBlock*>(s)->m_channelNames; }

}  // namespace

// Filled by position, so the entries must keep the order of AnimFunctionTable's members.
// locateBlock stores this table's address in the block.
const AnimFunctionTable AnimSourceNSA::kFunctionTable = {sampleTransforms, sampleChannel,  getDuration,
                                                         getNumChannelSets, getTrajectory, getNames};

bool AnimSourceNSA::validate(const void* block, u64 size) { return validateBlock(block, size); }
bool AnimSourceNSA::locate(void* block) { return locateBlock(block); }
bool AnimSourceNSA::dislocate(void* block) { return dislocateBlock(block); }
bool AnimSourceNSA::fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out) {
  const auto* b = static_cast<const NsaBlock*>(source);
  return quantised::fits(b->m_numChannelSets, map, out);
}

}  // namespace KR
