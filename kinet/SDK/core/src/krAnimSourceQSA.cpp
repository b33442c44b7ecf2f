/*
 * Validates, locates, dislocates and samples a quantised animation block. A stored block holds
 * offsets. Validation checks ranges, bit widths, knots and channel lists, locating turns the
 * offsets into pointers in place, and dislocating undoes that in reverse order. Sampling decodes
 * the unchanging channels, picks a frame section, a frame pair and a knot interval for the time,
 * then runs bit-packed channels through SIMD kernels in groups of four. The kernels share a
 * temporary record holding the weights and one byte per rig channel, which the final hierarchy
 * conversion reads. Sampling relies on a located block and on the conditions that validation and
 * the fit check establish.
 */
#include "kinet/krAnimSourceQSA.h"

#include <array>
#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMath.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krTrajectorySource.h"
#include "krQsaGroups.h"
#include "krQuantised.h"

namespace KR {

namespace {

using namespace quantised;

// Rounds up to a multiple of four and leaves multiples as they are: 5 gives 8, 8 gives 8.
u64 align4(u64 v) { return (v + 3) & ~u64(3); }
// Info arrays are stored in whole groups of four channels, so 5 channels take the space of 8
// infos. The padding counts towards the layout, but checkInfos reads only the real ones.
u32 round4(u32 n) { return (n + 3) & ~3u; }

template <typename T>
T get(const void* base, u64 offset) {
  // Copying the bytes allows a read at an offset that is not aligned for T, which a pointer cast
  // would not.
  T v;
  std::memcpy(&v, static_cast<const u8*>(base) + offset, sizeof(T));
  return v;
}

// Array slots of a frame section (pointer i at 0x58 + 8 i).
enum Slot : u32 {
  // The order here is the order of the pointers in the section header: locateBlock writes slot k
  // to pointer k. kEnd is the end of the arrays and takes a pointer slot as well, the last of the
  // 17.
  kSpRecords, kSpInfos, kSpRows, kSoRecords, kSoInfos, kSoRows, kKnots, kCpRecords, kCpInfos, kCpRows,
  kCoRecords, kCoInfos, kCoKeys, kCoTangents, kCoTangentRecords, kCoTangentInfos, kEnd, kNumSlots
};

// Counts and row sizes from a section header. a and b count sampled position and orientation
// channels, c and d the spline ones, and k the knots. The bytes fields are row lengths, and ga to
// ge count the 24-byte records (six floats) of the matching array. The furthest read ends at byte
// 0x28, so a copy of that many bytes is enough to build it.
struct SectionCounts {
  u16 start, frames, a, b, k, c, d, bytesA, bytesB, bytesC, bytesKey, bytesTangent, ga, gb, gc, gd, ge;
  explicit SectionCounts(const u8* s)
      : start(get<u16>(s, 4)), frames(get<u16>(s, 6)), a(get<u16>(s, 8)), b(get<u16>(s, 0xA)), k(get<u16>(s, 0xC)),
        c(get<u16>(s, 0xE)), d(get<u16>(s, 0x10)), bytesA(get<u16>(s, 0x12)), bytesB(get<u16>(s, 0x14)),
        bytesC(get<u16>(s, 0x16)), bytesKey(get<u16>(s, 0x18)), bytesTangent(get<u16>(s, 0x1A)),
        ga(get<u16>(s, 0x1E)), gb(get<u16>(s, 0x20)), gc(get<u16>(s, 0x22)), gd(get<u16>(s, 0x24)),
        ge(get<u16>(s, 0x26)) {}
};

// Offsets of the arrays from the section start (0 for an absent array) and the aligned end.
void sectionLayout(const SectionCounts& n, u64 slot[kNumSlots]) {
  // Array offsets are not stored but derived from the counts, and validateSection and locateBlock
  // both come here, so they agree on where an array lies. With a = 5, ga = 2, 10 frames and bytesA
  // = 7, counted from the first array, records start at 0, infos at 48 (8 infos of 9 bytes), rows
  // at 120, and the next array at 190 rounded up to 192.
  u64 at = AnimSourceQSA::kSectionHeaderSize;
  // Aligns before placing rather than after, so an array's own length stays exact and padding
  // appears only in front of the next one.
  auto take = [&](u64 bytes) {
    at = align4(at);
    const u64 p = at;
    at += bytes;
    return p;
  };
  // Zero can stand for an absent array because a present one starts at or after the section
  // header.
  for (u32 i = 0; i < kNumSlots; ++i) slot[i] = 0;
  // The comma operator evaluates left to right, so the takes follow storage order. Reordering them
  // would move the arrays.
  if (n.a) slot[kSpRecords] = take(24 * u64(n.ga)), slot[kSpInfos] = take(9 * u64(round4(n.a))),
           slot[kSpRows] = take(u64(n.frames) * n.bytesA);
  if (n.b) slot[kSoRecords] = take(24 * u64(n.gb)), slot[kSoInfos] = take(9 * u64(round4(n.b))),
           slot[kSoRows] = take(u64(n.frames) * n.bytesB);
  if (n.k) slot[kKnots] = take(2 * u64(n.k));
  // The rows hold k knot values followed by two runs of k - 1 inner control points, 3k - 2 rows in
  // all: 10 for k = 4. With k = 0 the unsigned expression would wrap, so validateSection requires
  // two knots before it asks for the layout.
  if (n.c) slot[kCpRecords] = take(24 * u64(n.gc)), slot[kCpInfos] = take(9 * u64(round4(n.c))),
           slot[kCpRows] = take((3 * u64(n.k) - 2) * n.bytesC);
  if (n.d) {
    slot[kCoRecords] = take(24 * u64(n.gd));
    slot[kCoInfos] = take(9 * u64(round4(n.d)));
    // Keys and tangents have one row per knot but separate row lengths, since their bit widths
    // come from separate info arrays.
    slot[kCoKeys] = take(u64(n.k) * n.bytesKey);
    slot[kCoTangents] = take(u64(n.k) * n.bytesTangent);
    slot[kCoTangentRecords] = take(24 * u64(n.ge));
    slot[kCoTangentInfos] = take(9 * u64(round4(n.d)));
  }
  slot[kEnd] = align4(at);
}

// Widths (1 to 17) and record indices of `count` infos, and rows long enough for their bits.
bool checkInfos(BlobCheck& c, u64 infos, u32 count, u32 numRecords, u32 rowBytes, const char* what) {
  // Values are packed without gaps, three axes per channel, so the running sum of the widths is
  // the bit position of the next value. Only the start of the last value is kept for the length
  // check below.
  u64 cursor = 0, lastStart = 0;
  for (u32 j = 0; j < count; ++j)
    for (u32 a = 0; a < 3; ++a) {
      const u8 w = c.read<u8>(infos + 9 * u64(j) + a);
      const u8 r = c.read<u8>(infos + 9 * u64(j) + 6 + a);
      // An info is 9 bytes: the widths are bytes 0 to 2 and the record indices bytes 6 to 8, one
      // per axis.
      if (w < 1 || w > 17) return c.fail("%s %u has a bit width of %u", what, j, w);
      if (r >= numRecords) return c.fail("%s %u names record %u of %u", what, j, r, numRecords);
      lastStart = cursor;
      cursor += w;
    }
  // A value of up to 17 bits that starts as late as bit 7 of a byte reaches 24 bits on, so three
  // bytes from its first byte always hold it. A last value starting at bit 30 begins in byte 3 and
  // needs rows of at least 6 bytes. Earlier values start sooner and are covered too.
  if (count && lastStart / 8 + 3 > rowBytes) return c.fail("%s rows of %u bytes are too short", what, rowBytes);
  return true;
}

bool finiteFloats(BlobCheck& c, u64 at, u64 count, const char* what) {
  for (u64 i = 0; i < count; ++i)
    if (!std::isfinite(c.read<f32>(at + 4 * i))) return c.fail("%s holds a non-finite float", what);
  return true;
}

// Checks one frame section at offset fs and raises maxCounts to its channel counts. The header is
// claimed before it is read, and the layout is range-checked before the arrays are, because the
// later checks read through offsets computed from the counts.
bool validateSection(BlobCheck& c, u64 fs, u32 expectedStart, u32 maxCounts[4]) {
  if (!c.aligned(fs, 16, "frame section") || !c.claim(fs, AnimSourceQSA::kSectionHeaderSize, "frame section"))
    return false;
  // locateBlock fills these pointers in and dislocateBlock clears them, so a stored section has
  // zeros here.
  for (u32 i = 0; i < kNumSlots; ++i)
    if (c.read<u64>(fs + 0x58 + 8 * i) != 0) return c.fail("stored frame section has array pointers");
  u8 header[0x28];
  std::memcpy(header, c.base() + fs, sizeof(header));
  const SectionCounts n(header);
  // The header holds the start in 16 bits and the record in 32, so this also rejects a record
  // whose start does not fit 16 bits.
  if (n.start != expectedStart) return c.fail("frame section starts at %u, its record at %u", n.start, expectedStart);
  if (n.frames == 0) return c.fail("frame section without frames");
  // Interval j uses knots j and j + 1, and the sampler computes k - 2, which would wrap below two
  // knots.
  if ((n.c || n.d) && n.k < 2) return c.fail("spline channels need two knots, %u given", n.k);
  if (!finiteFloats(c, fs + 0x28, 6, "section position range")) return false;
  u64 slot[kNumSlots];
  sectionLayout(n, slot);
  // The section header, whose pointers locating writes, went through claim. The arrays behind it
  // are not written and go through readOnly, which is why that range starts after the header.
  if (!c.range(fs, slot[kEnd], "frame section arrays") ||
      !c.readOnly(fs + AnimSourceQSA::kSectionHeaderSize, slot[kEnd] - AnimSourceQSA::kSectionHeaderSize,
                  "frame section arrays"))
    return false;
  const struct {
    u32 count, records, rowBytes;
    Slot recordSlot, infoSlot;
    const char* what;
  } kinds[] = {{n.a, n.ga, n.bytesA, kSpRecords, kSpInfos, "sampled position"},
               {n.b, n.gb, n.bytesB, kSoRecords, kSoInfos, "sampled orientation"},
               {n.c, n.gc, n.bytesC, kCpRecords, kCpInfos, "spline position"},
               {n.d, n.gd, n.bytesKey, kCoRecords, kCoInfos, "spline orientation key"},
               {n.d, n.ge, n.bytesTangent, kCoTangentRecords, kCoTangentInfos, "spline orientation tangent"}};
  for (const auto& k : kinds) {
    // An absent kind has slot offsets of 0, which would make the checks below read the section
    // header as array data.
    if (!k.count) continue;
    if (!finiteFloats(c, fs + slot[k.recordSlot], 6 * u64(k.records), k.what) ||
        !checkInfos(c, fs + slot[k.infoSlot], k.count, k.records, k.rowBytes, k.what))
      return false;
  }
  // Strict ascent keeps the divisor knots[j + 1] - knots[j] in the sampler above zero and gives a
  // frame a single interval. Starting at 1 lets sections with no knot or one knot pass through.
  for (u32 i = 1; i < n.k; ++i)
    if (c.read<u16>(fs + slot[kKnots] + 2 * i) <= c.read<u16>(fs + slot[kKnots] + 2 * (i - 1)))
      return c.fail("knots do not ascend at %u", i);
  // The channel lists are shared by the sections of the animation, so they must cover the largest
  // count found in any of them.
  const u32 counts[4] = {n.a, n.b, n.c, n.d};
  for (u32 i = 0; i < 4; ++i)
    if (counts[i] > maxCounts[i]) maxCounts[i] = counts[i];
  return true;
}

// Checks a stored block from the header inwards: a part is range-checked before its contents are
// read. Channel lists come after the frame sections because their required lengths are the largest
// counts found there.
bool validateBlock(const void* block, u64 size) {
  BlobCheck c(block, size, "qsa animation");
  if (!block || size < AnimSourceQSA::kHeaderSize) return c.fail("%llu bytes are too few", (unsigned long long)size);
  if (!c.aligned(0, 16, "animation") || !c.claim(0, AnimSourceQSA::kHeaderSize, "animation header")) return false;
  if (c.read<u64>(0) != 0 || c.read<u8>(0x19) != 0) return c.fail("the block is located already");
  if (c.read<u8>(0x18) != 3) return c.fail("the block names format %u", c.read<u8>(0x18));
  const f32 duration = c.read<f32>(0x28), freq = c.read<f32>(0x2C);
  // The sampler converts time times frequency to u32, which is undefined for a value out of range,
  // so the product has an upper limit. It is formed in double because two finite floats can
  // overflow a float product.
  if (!std::isfinite(duration) || !std::isfinite(freq) || duration < 0 || freq < 0 ||
      double(duration) * freq >= 2147483647.0)
    return c.fail("duration %g and frequency %g", double(duration), double(freq));
  const u32 numSets = c.read<u32>(0x30), s = c.read<u32>(0x34);
  const u64 u = c.read<u64>(0x78);
  if (!c.required(u, "unchanging-channel block") || !c.aligned(u, 8, "unchanging-channel block") ||
      !c.claim(u, 0x60, "unchanging-channel block") || !finiteFloats(c, u + 0x1C, 12, "unchanging ranges"))
    return false;
  if (c.read<u64>(u + 0x50) != 0 || c.read<u64>(u + 0x58) != 0) return c.fail("stored unchanging block has pointers");
  // Unchanging positions follow the 0x60-byte header directly and orientations start at the next
  // multiple of four. Three positions take 18 bytes, so they end at 0x72 and the orientations
  // begin at 0x74. locateBlock repeats this on addresses, with the same result for a block that
  // starts on a 16-byte boundary.
  const u32 p = c.read<u16>(u + 0x18), q = c.read<u16>(u + 0x1A);
  const u64 attValues = align4(u + 0x60 + 6 * u64(p));
  if (!c.readOnly(u + 0x60, 6 * u64(p), "unchanging positions") ||
      !c.readOnly(attValues, 6 * u64(q), "unchanging orientations"))
    return false;
  u32 maxCounts[4] = {0, 0, 0, 0};
  if (s) {
    const u64 records = c.read<u64>(0x70), sections = c.read<u64>(0x80);
    // The size comparison comes first, so a huge section count fails before any work is done per
    // section.
    if (s > size / 8 || !c.array(records, s, 8, 4, "frame-section records") ||
        !c.readOnly(records, 8 * u64(s), "frame-section records") ||
        !c.array(sections, s, 8, 8, "frame-section pointers") || !c.claim(sections, 8 * u64(s), "frame-section pointers"))
      return false;
    for (u32 i = 0; i < s; ++i) {
      const u32 start = c.read<u32>(records + 8 * u64(i));
      // The first section starts at frame 0 and the starts ascend strictly, so the sampler's
      // search finds one section for any frame, with the last one open-ended.
      if (i == 0 ? start != 0 : start <= c.read<u32>(records + 8 * u64(i - 1)))
        return c.fail("frame section %u starts at %u", i, start);
      if (!validateSection(c, c.read<u64>(sections + 8 * u64(i)), start, maxCounts)) return false;
    }
  }
  // Same order as m_lists: unchanging, sampled, spline, with positions before orientations in each
  // pair. A section with fewer channels than the maximum uses the front of the list.
  const u32 counts[6] = {p, q, maxCounts[0], maxCounts[1], maxCounts[2], maxCounts[3]};
  for (u32 k = 0; k < 6; ++k)
    if (!checkChannelList(c, c.read<u64>(0x40 + 8 * k), counts[k], numSets, "channel list")) return false;
  const u64 traj = c.read<u64>(0x88);
  if (traj && !TrajectorySourceQSA::validate(c, traj)) return false;
  const u64 names = c.read<u64>(0x90);
  if (names && !IdStringTable::validate(c, names)) return false;
  return c.finish();
}

// --- locate and dislocate ---

struct QsaBlock : AnimSourceBase {
  // The pointer members hold offsets from the start of the block while it is stored and addresses
  // once it is located. The offsets in the comments are part of the format, and validateBlock
  // reads the same fields by number, so the two must change together.
  u32 m_numChannelSets;  // 0x30
  u32 m_numFrameSections;
  u8 m_startFromRig;  // 0x38
  u8 m_hierarchy;
  u8 m_startFromIdentity;
  u8 m_pad[5];
  const u16* m_lists[6];  // 0x40: unchanging, sampled, spline; positions before orientations
  const u32* m_sectionRecords;  // 0x70
  u8* m_unchanging;             // 0x78
  u8** m_sections;              // 0x80
  TrajectorySourceBase* m_trajectory;  // 0x88
  IdStringTable* m_channelNames;       // 0x90
};
static_assert(sizeof(QsaBlock) == 0x98);

// An offset of zero means absent and stays null, so optional parts need no separate flag. unbase
// keeps null as zero in the same way.
template <typename T>
void rebase(T*& p, const void* base) {
  if (p) p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
template <typename T>
void unbase(T*& p, const void* base) {
  if (p) p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

u8*& slotOf(u8* section, u32 i) { return *reinterpret_cast<u8**>(section + 0x58 + 8 * u64(i)); }
const u8* slotOf(const u8* section, u32 i) { return *reinterpret_cast<const u8* const*>(section + 0x58 + 8 * u64(i)); }

// Turns offsets into pointers from the outside in: a pointer is rebased before anything is read
// through it. It does no checking of its own and relies on the layout validateBlock accepted.
bool locateBlock(void* block) {
  auto* b = static_cast<QsaBlock*>(block);
  b->m_functionTable = &AnimSourceQSA::kFunctionTable;
  for (const u16*& list : b->m_lists) rebase(list, b);
  rebase(b->m_sectionRecords, b);
  rebase(b->m_unchanging, b);
  u8* u = b->m_unchanging;
  // An empty array gets a null pointer instead of the address where it would have begun.
  const u16 p = get<u16>(u, 0x18), q = get<u16>(u, 0x1A);
  *reinterpret_cast<u8**>(u + 0x50) = p ? u + 0x60 : nullptr;
  *reinterpret_cast<u8**>(u + 0x58) = q ? reinterpret_cast<u8*>(align4(reinterpret_cast<uintptr_t>(u + 0x60 + 6 * u64(p)))) : nullptr;
  // Without sections m_sections is left as stored. dislocateBlock tests the same count, so the two
  // stay symmetrical.
  if (b->m_numFrameSections) {
    rebase(b->m_sections, b);
    for (u32 i = 0; i < b->m_numFrameSections; ++i) {
      rebase(b->m_sections[i], b);
      u8* fs = b->m_sections[i];
      u64 slot[kNumSlots];
      // The counts come from the section's own header, so the entry in m_sections has to be
      // rebased first. Absent arrays get null.
      sectionLayout(SectionCounts(fs), slot);
      for (u32 k = 0; k < kNumSlots; ++k) slotOf(fs, k) = slot[k] ? fs + slot[k] : nullptr;
    }
  }
  if (b->m_trajectory) {
    rebase(b->m_trajectory, b);
    // The nested block is located only once its pointer is an address. Names are handled in the
    // same order below.
    TrajectorySourceQSA::locate(b->m_trajectory);
  }
  if (b->m_channelNames) {
    rebase(b->m_channelNames, b);
    IdStringTable::locate(b->m_channelNames);
  }
  return true;
}

// Undoes locateBlock from the inside out. Contents are restored while the pointer to them is still
// an address, and only then does that pointer become an offset again.
bool dislocateBlock(void* block) {
  auto* b = static_cast<QsaBlock*>(block);
  if (b->m_channelNames) {
    IdStringTable::dislocate(b->m_channelNames);
    unbase(b->m_channelNames, b);
  }
  if (b->m_trajectory) {
    TrajectorySourceQSA::dislocate(b->m_trajectory);
    unbase(b->m_trajectory, b);
  }
  if (b->m_numFrameSections) {
    for (u32 i = b->m_numFrameSections; i-- > 0;) {
      // Section pointers were derived rather than stored, so they go back to zero, as
      // validateSection expects, instead of being turned into offsets.
      for (u32 k = 0; k < kNumSlots; ++k) slotOf(b->m_sections[i], k) = nullptr;
      unbase(b->m_sections[i], b);
    }
    unbase(b->m_sections, b);
  }
  // Has to run before m_unchanging is unbased on the next line, since it writes through that
  // pointer. The 16 bytes are the two derived array pointers.
  std::memset(b->m_unchanging + 0x50, 0, 16);
  unbase(b->m_unchanging, b);
  unbase(b->m_sectionRecords, b);
  for (u32 k = 6; k-- > 0;) unbase(b->m_lists[k], b);
  b->m_functionTable = nullptr;
  b->m_located = 0;
  return true;
}

// --- sampling ---

// The sampling record: its 64 bytes, then one byte per rig channel.
struct SamplingRecord {
  // frame counts from the start of the section, while interval and u place the time between two
  // knots. The sampled kernels use fraction, the spline kernels the weights. channelBytes points
  // just behind these 64 bytes in the same allocation.
  u32 frame;
  f32 fraction;
  u32 interval;
  f32 u;
  f32 bernstein[4];
  f32 cumulative[4];
  u8 notHierarchy;
  u8 pad[7];
  u8* channelBytes;
};
static_assert(sizeof(SamplingRecord) == 64);

// A row of an array and how many bytes of the array it starts (the most a read from it may take).
struct RowAt {
  // available runs to the end of the array, not of the row, so a wide load may run on into later
  // rows. With 10 rows of 7 bytes, row 8 starts at byte 56 and leaves 14.
  const u8* row;
  u64 available;
  RowAt(const u8* rows, u64 offset, u64 arrayBytes) : row(rows + offset), available(arrayBytes - offset) {}
};

// The lanes of a group that the map names, with their rig channels.
struct GroupTargets {
  u32 rig[4];
  u32 lanes;  // bit l: lane l is written
};

// Walks the groups of four channels of a list while a group's first index is below the map's
// animation-channel count: fn(infos of the group (36 bytes, spare lanes padded), bit cursor,
// targets) returns the group's bits. Only channels j < count are targets.
template <typename Fn>
void walkGroups(const u16* list, u32 count, const u8* infos, const ListTarget& t, Fn&& fn) {
  // Entries start at list[1], and channel j of the list owns infos[9 * j]. Stopping at the first
  // group whose leading index is outside the map suits ascending lists only; in any other order,
  // later channels would be lost.
  if (!list) return;
  qsa::GroupInfos padded;
  u64 cursor = 0;
  for (u32 j = 0; j < count; j += 4) {
    if (list[1 + j] >= t.numAnim) return;
    const u32 valid = count - j < 4 ? count - j : 4;
    GroupTargets to;
    const u16* a = list + 1 + j;
    // The common case of four mapped channels sets all lanes at once. Otherwise lanes are tested
    // singly: 6 channels give a full group and one with valid = 2 and lanes of at most binary 11.
    if (valid == 4 && a[1] < t.numAnim && a[2] < t.numAnim && a[3] < t.numAnim) {
      to.rig[0] = t.animToRig[a[0]], to.rig[1] = t.animToRig[a[1]];
      to.rig[2] = t.animToRig[a[2]], to.rig[3] = t.animToRig[a[3]];
      to.lanes = 0xF;
    } else {
      to = {{0, 0, 0, 0}, 0};
      for (u32 l = 0; l < valid; ++l)
        if (a[l] < t.numAnim) to.rig[l] = t.animToRig[a[l]], to.lanes |= 1u << l;
    }
    // The cursor advances by the bits of the whole group, even for lanes that are not targets,
    // because their values still take up space in the row.
    cursor += fn(padded.take(infos + 9 * u64(j), valid), cursor, to);
  }
}

// Four channels given one axis per register (w the fourth component) to their targets.
inline void storeLanes(__m128 x, __m128 y, __m128 z, __m128 w, const GroupTargets& to, Vector4f* out) {
  // On entry a register holds one axis of four channels. After the transpose x holds channel 0 as
  // (x, y, z, w), y channel 1, and so on.
  _MM_TRANSPOSE4_PS(x, y, z, w);
  if (to.lanes == 0xF) {
    _mm_storeu_ps(&out[to.rig[0]].x, x);
    _mm_storeu_ps(&out[to.rig[1]].x, y);
    _mm_storeu_ps(&out[to.rig[2]].x, z);
    _mm_storeu_ps(&out[to.rig[3]].x, w);
    return;
  }
  const __m128 rows[4] = {x, y, z, w};
  // Lanes that are not targets carry rig index 0 as a filler, so storing them without this test
  // would overwrite rig channel 0.
  for (u32 l = 0; l < 4; ++l)
    if (to.lanes >> l & 1) _mm_storeu_ps(&out[to.rig[l]].x, rows[l]);
}
inline void storeLanes(__m128 x, __m128 y, __m128 z, const GroupTargets& to, Vector4f* out) {
  storeLanes(x, y, z, _mm_setzero_ps(), to, out);
}

struct Axes3 {
  __m128 v[3];
};

// Position bases of a group: b (max - min) / 255 + min per axis of the section's range.
inline Axes3 positionBases(const u8* info, const Triple& mn, const Triple& mx) {
  // With a range of -10 to 41, a base byte of 100 gives 100 * 51 / 255 - 10 = 10.
  Axes3 out;
  qsa::groupBases(info, out.v);
  for (u32 a = 0; a < 3; ++a) {
    const f32 lo = (&mn.x)[a], hi = (&mx.x)[a];
    out.v[a] = _mm_add_ps(_mm_div_ps(_mm_mul_ps(out.v[a], _mm_set1_ps(hi - lo)), _mm_set1_ps(255.0f)), _mm_set1_ps(lo));
  }
  return out;
}

// Four channels' quaternions from their tan-quarter-angle vectors.
inline v4::Q4 quatsOfTanQuarter(const qsa::Axes& t) {
  return quatsFromTanQuarter(v4::F4{t.x}, v4::F4{t.y}, v4::F4{t.z});
}

// Orientation bases of a group: the tan-quarter-angle vectors b * 2/255 - 1.
inline qsa::Axes orientationBaseVectors(const u8* info) {
  // Byte 0 maps to -1 and byte 255 to 1. No byte maps exactly to 0; 127 gives about -0.004.
  __m128 b[3];
  qsa::groupBases(info, b);
  const __m128 k = _mm_set1_ps(2.0f / 255), one = _mm_set1_ps(1.0f);
  return {_mm_sub_ps(_mm_mul_ps(b[0], k), one), _mm_sub_ps(_mm_mul_ps(b[1], k), one), _mm_sub_ps(_mm_mul_ps(b[2], k), one)};
}

// One group's axes as four-lane registers, or two groups' side by side.
inline std::array<v4::F4, 3> lanesOf(const qsa::Axes& v) { return {v4::F4{v.x}, v4::F4{v.y}, v4::F4{v.z}}; }
// Both overloads return the same three-element shape, so one generic lambda can serve four or
// eight lanes.
inline std::array<v4::F4x2, 3> lanesOf(const qsa::Axes& v, const qsa::Axes& w) {
  return {v4::F4x2{{v.x}, {w.x}}, v4::F4x2{{v.y}, {w.y}}, v4::F4x2{{v.z}, {w.z}}};
}

// Decoded groups handed over one at a time and worked two at a time, so that the two groups'
// chains of dependent operations are in flight together: the second of a pair runs both through
// `two`, a group left over at the end runs through `one`.
template <typename Group>
class GroupPairs {
 public:
  // The first group of a pair is copied, since the caller's buffers are reused for the next group.
  // Five groups give two calls of two and leave one held for finish, which therefore has to follow
  // the walk or that group would not be stored.
  template <typename Two>
  void add(const Group& g, Two&& two) {
    if (!holding_) {
      held_ = g;
      holding_ = true;
      return;
    }
    two(held_, g);
    holding_ = false;
  }
  template <typename One>
  void finish(One&& one) {
    if (holding_) one(held_);
    holding_ = false;
  }

 private:
  Group held_{};
  bool holding_ = false;
};

// The hierarchy byte of every rig channel a group's orientation kernel wrote (the map's rig
// channels are below its rig-channel count, the size of the byte array).
inline void markWritten(const GroupTargets& to, SamplingRecord* rec) {
  // Bytes start at 1. With the hierarchy flag set a kernel writes 0 here, marking an orientation
  // that convertHierarchy must make parent-relative; without the flag it writes 1 again.
  const u8 v = rec->notHierarchy;
  u8* bytes = rec->channelBytes;
  if (to.lanes == 0xF) {
    bytes[to.rig[0]] = v, bytes[to.rig[1]] = v, bytes[to.rig[2]] = v, bytes[to.rig[3]] = v;
    return;
  }
  for (u32 l = 0; l < 4; ++l)
    if (to.lanes >> l & 1) bytes[to.rig[l]] = v;
}

// A quaternion result of four lanes, or the two halves of eight.
inline v4::Q4 lowHalf(const v4::Q4x2& q) { return {q.x.a, q.y.a, q.z.a, q.w.a}; }
inline v4::Q4 highHalf(const v4::Q4x2& q) { return {q.x.b, q.y.b, q.z.b, q.w.b}; }

inline KNP::Quat kq(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
inline Vector4f vq(const KNP::Quat& q) { return {q.x, q.y, q.z, q.w}; }

const AnimRigDef* rigOf(const AttribDataRig* rig) { return rig ? rig->m_rig : nullptr; }

// Turns the orientations the kernels wrote from model space into parent-relative ones. The first
// pass fills model[] for all channels, the second rewrites only those with bit 0 clear. A parent
// of 0 or one outside the output counts as identity, so channel 0's own rotation does not enter
// its children.
void convertHierarchy(TransformBuffer* out, const AnimRigDef* rig, const u8* written, Vector4f* model) {
  const u32 n = out->getNumChannels();
  Vector4f* att = out->getPosQuatChannelQuat(0);
  // model[] is computed parent first by walking each chain to its first computed ancestor; the
  // byte's second bit marks computed channels.
  u8* done = const_cast<u8*>(written);
  auto parentOf = [&](u32 i) { return i == 0 ? AnimRigDef::kNoParent : rig->getParentBoneIndex(i); };
  for (u32 i = 0; i < n; ++i) {
    // Parents need not have lower indices than their children. If channel 1 has parent 4 and 4 has
    // parent 0, the first turn climbs to 4 and computes it, and the second computes 1.
    while (!(done[i] & 2)) {
      u32 j = i, p = parentOf(j);
      while (p != 0 && p < n && !(done[p] & 2)) j = p, p = parentOf(j);
      const KNP::Quat parentModel = (p != 0 && p < n) ? kq(model[p]) : KNP::Quat::identity();
      // Bit 0 set means att[j] is parent-relative and needs the parent's rotation in front. Clear
      // means it is a model-space value already and is copied.
      model[j] = (done[j] & 1) ? vq(KNP::Quat::product(parentModel, kq(att[j]))) : att[j];
      done[j] |= 2;
    }
  }
  for (u32 i = 1; i < n; ++i) {
    if (done[i] & 1) continue;  // not written by an orientation kernel
    const u32 p = parentOf(i);
    const KNP::Quat parentModel = (p != 0 && p < n) ? kq(model[p]) : KNP::Quat::identity();
    // The inverse of the product above: the conjugate of a unit quaternion removes the parent's
    // rotation. Reading from model[] keeps the result independent of which channels of att were
    // already rewritten.
    att[i] = vq(KNP::Quat::product(parentModel.conjugate(), kq(model[i])));
  }
}

// Writes one pose for the given time into out. Later steps build on earlier ones: the starting
// pose is overwritten by listed channels, and the hierarchy conversion needs all orientations in
// place.
bool sampleTransforms(const AnimSourceBase* source, f32 time, const AttribDataRig* rigAttrib, const RigToAnimMap* map,
                      u32, const u16*, TransformBuffer* out, KNP::MemoryAllocator* temp) {
  const auto* b = static_cast<const QsaBlock*>(source);
  const u32 numRig = map->getNumRigChannels();
  const u32 numOut = out->getNumChannels();
  const ListTarget target{map->getAnimToRig(), map->getNumAnimChannels(), out->getPosQuatChannelPos(0),
                          out->getPosQuatChannelQuat(0)};
  // 1. The sampling record; without a temporary allocator a small one lives on the stack.
  const u64 recordBytes = (64 + u64(numRig) + 3) & ~u64(3);
  alignas(16) u8 local[64 + 260];
  // The stack buffer covers up to 260 rig channels. A larger map without an allocator, or a failed
  // allocation, ends in the missing-source pose.
  void* mem = temp ? temp->memAlloc(recordBytes, 16) : (recordBytes <= sizeof(local) ? local : nullptr);
  if (!mem) {
    setMissingSourcePose(out, map);
    return out->isFull();
  }
  SamplingRecord* rec = static_cast<SamplingRecord*>(mem);
  std::memset(rec, 0, 64);
  rec->channelBytes = static_cast<u8*>(mem) + 64;
  // 1 means not written by an orientation kernel, so channels that keep their starting pose count
  // as parent-relative.
  std::memset(rec->channelBytes, 1, numRig);
  rec->notHierarchy = b->m_hierarchy ? 0 : 1;

  // 2. Start of the output.
  if (b->m_startFromRig) {
    const AnimRigDef* rig = rigOf(rigAttrib);
    const AttribDataTransformBuffer* bind = rig ? rig->getBindPose() : nullptr;
    // Identity is used when the block asks for it and also when there is no bind pose to copy. If
    // the bind pose has fewer channels than the output, only the shared front part is copied.
    if (!b->m_startFromIdentity && bind && bind->m_transformBuffer) {
      const TransformBuffer* bp = bind->m_transformBuffer;
      const u32 n = bp->getNumChannels() < numOut ? bp->getNumChannels() : numOut;
      std::memcpy(target.pos, bp->getPosQuatChannelPos(0), 16 * size_t(n));
      std::memcpy(target.att, bp->getPosQuatChannelQuat(0), 16 * size_t(n));
    } else {
      for (u32 i = 0; i < numOut; ++i) target.pos[i] = {0, 0, 0, 0}, target.att[i] = {0, 0, 0, 1};
    }
  }
  // 3, 4. Unchanging channels.
  const f32 t = clampSampleTime(time, b->m_duration);
  const u8* u = b->m_unchanging;
  const Triple pmn = get<Triple>(u, 0x1C), pmx = get<Triple>(u, 0x28), amn = get<Triple>(u, 0x34),
               amx = get<Triple>(u, 0x40);
  const u16* posValues = *reinterpret_cast<const u16* const*>(u + 0x50);
  const u16* attValues = *reinterpret_cast<const u16* const*>(u + 0x58);
  // A value decodes to v * ((max - min) / 65535) + min per axis, the step worked out once.
  const Triple ps = {(pmx.x - pmn.x) / 65535, (pmx.y - pmn.y) / 65535, (pmx.z - pmn.z) / 65535};
  const Triple as = {(amx.x - amn.x) / 65535, (amx.y - amn.y) / 65535, (amx.z - amn.z) / 65535};
  // With a minimum of -10 and a maximum of 55.535 the step is 0.001, so a stored 20000 decodes to
  // 20 - 10 = 10.
  forEachListed(b->m_lists[0], get<u16>(u, 0x18), target, [&](u32 j, u32 r) {
    const u16* v = posValues + 3 * j;
    target.pos[r] = {v[0] * ps.x + pmn.x, v[1] * ps.y + pmn.y, v[2] * ps.z + pmn.z, 0};
  });
  // These orientations do not touch the channel bytes, so the hierarchy conversion treats them as
  // parent-relative, unlike those from the kernels.
  forEachListed(b->m_lists[1], get<u16>(u, 0x1A), target, [&](u32 j, u32 r) {
    const u16* v = attValues + 3 * j;
    quatFromTanQuarterAngle(v[0] * as.x + amn.x, v[1] * as.y + amn.y, v[2] * as.z + amn.z, target.att[r]);
  });
  const u32 s = b->m_numFrameSections;
  if (s) {
    // 5. Frame section and frame.
    const f32 f = t * b->m_sampleFrequency;
    u32 k = u32(f);
    f32 fraction = f - f32(k);
    // The last section is the default, for when no later start lies beyond k. With starts 0, 60
    // and 120, frame 75 stops at x = 2 and picks section 1, where it becomes frame 15.
    u32 i = s - 1;
    for (u32 x = 1; x < s; ++x)
      if (b->m_sectionRecords[2 * x] > k) {
        i = x - 1;
        break;
      }
    const u8* fs = b->m_sections[i];
    const SectionCounts n(fs);
    u32 frame = k > n.start ? k - n.start : 0;
    // At or past the last frame the final pair is used with a fraction of 1, so frame + 1 is
    // always a stored row. With 61 frames, frame 60 becomes 59 with fraction 1, which yields row
    // 60. A single frame is blended with itself at fraction 0. No blend reaches into the next
    // section.
    if (frame + 1 >= n.frames) {
      frame = n.frames >= 2 ? n.frames - 2 : 0;
      fraction = n.frames >= 2 ? 1.0f : 0.0f;
    }
    const u32 next = n.frames >= 2 ? frame + 1 : frame;
    rec->frame = frame;
    rec->fraction = fraction;
    const Triple smn = get<Triple>(fs, 0x28), smx = get<Triple>(fs, 0x34);
    // 6. Knot interval.
    if (n.k >= 2) {
      const u16* knots = reinterpret_cast<const u16*>(slotOf(fs, kKnots));
      // Knots count frames of the whole animation, so the section's start is added back.
      const u32 kk = n.start + frame;
      u32 j;
      // From the second-last knot on, the last interval applies. This also catches frames at or
      // past the last knot, for which no j + 1 would exist.
      if (kk >= knots[n.k - 2]) {
        j = n.k - 2;
      } else {
        u32 lo = 0, hi = n.k - 2;
        // With knots 0, 10, 25, 40, 60 and frame 12, lo = 0 and hi = 3 give mid = 1, and 10 <= 12
        // < 25 ends the search at once.
        for (;;) {
          const u32 mid = (lo + hi) / 2;
          if (knots[mid] <= kk && kk < knots[mid + 1]) {
            j = mid;
            break;
          }
          if (kk >= knots[mid + 1]) lo = mid; else hi = mid;
          // With at most two candidates left, halving may stop making progress, so the choice is
          // made here. A frame before the first knot falls to interval 0.
          if (hi - lo <= 1 && !(knots[lo] <= kk && kk < knots[lo + 1])) {
            j = kk < knots[lo] ? lo : hi;
            break;
          }
        }
      }
      // Frame 12 with fraction 0.5 between knots 10 and 25 gives 2.5 / 15, about 0.167. The clamp
      // holds the curve at its end values for times outside the knots.
      f32 uu = ((f32(kk) - f32(knots[j])) + fraction) / f32(knots[j + 1] - knots[j]);
      uu = uu < 0 ? 0 : (uu > 1 ? 1 : uu);
      const f32 v = 1 - uu;
      rec->interval = j;
      rec->u = uu;
      // cumulative[i] is the sum of bernstein[i] to bernstein[3]. At u = 0.5 the Bernstein weights
      // are 0.125, 0.375, 0.375, 0.125 and the cumulative ones 1, 0.875, 0.5, 0.125.
      rec->bernstein[0] = v * v * v, rec->bernstein[1] = 3 * uu * v * v;
      rec->bernstein[2] = 3 * uu * uu * v, rec->bernstein[3] = uu * uu * uu;
      rec->cumulative[0] = 1, rec->cumulative[1] = 1 - v * v * v;
      rec->cumulative[2] = 3 * uu * uu - 2 * uu * uu * uu, rec->cumulative[3] = uu * uu * uu;
    }
    // 7. Kernels: sampled positions, sampled orientations, spline positions, spline orientations.
    if (n.a) {
      // p0 + (p1 - p0) f + base, the base b (max - min) / 255 + min of the section's range.
      const f32* recs = reinterpret_cast<const f32*>(slotOf(fs, kSpRecords));
      const u8* rows = slotOf(fs, kSpRows);
      const u64 end = u64(n.frames) * n.bytesA;
      const RowAt r0(rows, u64(frame) * n.bytesA, end), r1(rows, u64(next) * n.bytesA, end);
      const __m128 frac = _mm_set1_ps(fraction);
      // Both rows are decoded with one layout, because widths and records belong to the section
      // and not to a frame. Offsets of 2 and 4 at fraction 0.25 with a base of 10 give 12.5. The
      // returned bit count moves the walk to the next group.
      walkGroups(b->m_lists[2], n.a, slotOf(fs, kSpInfos), target, [&](const u8* info, u64 cursor, const GroupTargets& to) {
        qsa::GroupLayout g;
        qsa::groupLayout(info, recs, cursor, g);
        const qsa::Axes p0 = qsa::decodeRow(r0.row, r0.available, g), p1 = qsa::decodeRow(r1.row, r1.available, g);
        const Axes3 base = positionBases(info, smn, smx);
        storeLanes(_mm_add_ps(_mm_add_ps(p0.x, _mm_mul_ps(_mm_sub_ps(p1.x, p0.x), frac)), base.v[0]),
                   _mm_add_ps(_mm_add_ps(p0.y, _mm_mul_ps(_mm_sub_ps(p1.y, p0.y), frac)), base.v[1]),
                   _mm_add_ps(_mm_add_ps(p0.z, _mm_mul_ps(_mm_sub_ps(p1.z, p0.z), frac)), base.v[2]), to, target.pos);
        return g.bits;
      });
    }
    if (n.b) {
      // base * slerp(key 0, key 1, f), every quaternion given by its tan-quarter-angle vector.
      const f32* recs = reinterpret_cast<const f32*>(slotOf(fs, kSoRecords));
      const u8* rows = slotOf(fs, kSoRows);
      const u64 end = u64(n.frames) * n.bytesB;
      const RowAt r0(rows, u64(frame) * n.bytesB, end), r1(rows, u64(next) * n.bytesB, end);
      const v4::SlerpParameter param(v4::F4::Set1(fraction));
      struct Decoded {
        qsa::Axes t0, t1, base;
        GroupTargets to;
      };
      auto finish = [&](const v4::Q4& q, const GroupTargets& to) {
        storeLanes(q.x.v, q.y.v, q.z.v, q.w.v, to, target.att);
        markWritten(to, rec);
      };
      auto interpolate = [&](const auto& base, const auto& t0, const auto& t1) {
        const auto qb = quatsFromTanQuarter(base[0], base[1], base[2]);
        const auto q0 = quatsFromTanQuarter(t0[0], t0[1], t0[2]);
        auto q1 = quatsFromTanQuarter(t1[0], t1[1], t1[2]);
        const auto d = v4::dot4(q0, q1);
        // A quaternion and its negative are the same rotation, so where the dot product is
        // negative, key 1 is negated to take the shorter arc. The dot product changes sign in the
        // same lanes to match the flipped key.
        const auto m = d < v4::F4::Set1(0.0f);
        q1 = v4::flip(m, q1);
        return v4::mul(qb, v4::fastSlerp(q0, q1, param, FlipSign(m, d)));
      };
      GroupPairs<Decoded> pairs;
      walkGroups(b->m_lists[3], n.b, slotOf(fs, kSoInfos), target, [&](const u8* info, u64 cursor, const GroupTargets& to) {
        qsa::GroupLayout g;
        qsa::groupLayout(info, recs, cursor, g);
        pairs.add(Decoded{qsa::decodeRow(r0.row, r0.available, g), qsa::decodeRow(r1.row, r1.available, g),
                          orientationBaseVectors(info), to},
                  [&](const Decoded& e, const Decoded& f) {
                    const v4::Q4x2 q = interpolate(lanesOf(e.base, f.base), lanesOf(e.t0, f.t0), lanesOf(e.t1, f.t1));
                    finish(lowHalf(q), e.to);
                    finish(highHalf(q), f.to);
                  });
        return g.bits;
      });
      // Handles the last group when their number is odd.
      pairs.finish([&](const Decoded& e) {
        finish(interpolate(lanesOf(e.base), lanesOf(e.t0), lanesOf(e.t1)), e.to);
      });
    }
    if (n.c) {
      // The four control points of interval j weighted by the Bernstein weights, plus the base.
      const f32* recs = reinterpret_cast<const f32*>(slotOf(fs, kCpRecords));
      const u8* rows = slotOf(fs, kCpRows);
      const u32 j = rec->interval, kn = n.k;
      const u64 end = (3 * u64(kn) - 2) * n.bytesC;
      // Control points of interval j are rows j, k + j, 2k - 1 + j and j + 1. For k = 4 and j = 2
      // these are rows 2, 6, 9 and 3.
      const RowAt r4[4] = {{rows, u64(j) * n.bytesC, end}, {rows, u64(kn + j) * n.bytesC, end},
                           {rows, u64(2 * kn - 1 + j) * n.bytesC, end}, {rows, u64(j + 1) * n.bytesC, end}};
      walkGroups(b->m_lists[4], n.c, slotOf(fs, kCpInfos), target, [&](const u8* info, u64 cursor, const GroupTargets& to) {
        qsa::GroupLayout g;
        qsa::groupLayout(info, recs, cursor, g);
        __m128 acc[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (u32 cp = 0; cp < 4; ++cp) {
          const qsa::Axes c = qsa::decodeRow(r4[cp].row, r4[cp].available, g);
          const __m128 w = _mm_set1_ps(rec->bernstein[cp]);
          acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(w, c.x));
          acc[1] = _mm_add_ps(acc[1], _mm_mul_ps(w, c.y));
          acc[2] = _mm_add_ps(acc[2], _mm_mul_ps(w, c.z));
        }
        // The Bernstein weights sum to 1, so adding the base once afterwards equals adding it to
        // all four control points.
        const Axes3 base = positionBases(info, smn, smx);
        storeLanes(_mm_add_ps(acc[0], base.v[0]), _mm_add_ps(acc[1], base.v[1]), _mm_add_ps(acc[2], base.v[2]), to,
                   target.pos);
        return g.bits;
      });
    }
    if (n.d) {
      // base * quaternion(v), v the cubic Bezier of interval j over the keys and tangents.
      const f32* keyRecs = reinterpret_cast<const f32*>(slotOf(fs, kCoRecords));
      const f32* tanRecs = reinterpret_cast<const f32*>(slotOf(fs, kCoTangentRecords));
      const u8* tanInfos = slotOf(fs, kCoTangentInfos);
      const u32 j = rec->interval;
      const u64 keyEnd = u64(n.k) * n.bytesKey, tanEnd = u64(n.k) * n.bytesTangent;
      const RowAt k0(slotOf(fs, kCoKeys), u64(j) * n.bytesKey, keyEnd),
          k1(slotOf(fs, kCoKeys), u64(j + 1) * n.bytesKey, keyEnd);
      // A tangent row belongs to a knot, so the one that ends interval j also starts interval j +
      // 1.
      const RowAt tg0(slotOf(fs, kCoTangents), u64(j) * n.bytesTangent, tanEnd),
          tg1(slotOf(fs, kCoTangents), u64(j + 1) * n.bytesTangent, tanEnd);
      const __m128 c1 = _mm_set1_ps(rec->cumulative[1]), c2 = _mm_set1_ps(rec->cumulative[2]),
                   c3 = _mm_set1_ps(rec->cumulative[3]);
      // The tangent rows run their own cursor over the tangent infos, group by group.
      u64 tanCursor = 0;
      // first and tanCursor mirror the walk's own state for the second info array. This works
      // because the walk calls the lambda for consecutive groups from the start and skips none
      // before it stops.
      u32 first = 0;
      qsa::GroupInfos tanPadded;
      struct Decoded {
        qsa::Axes v, base;
        GroupTargets to;
      };
      auto finish = [&](const v4::Q4& q, const GroupTargets& to) {
        storeLanes(q.x.v, q.y.v, q.z.v, q.w.v, to, target.att);
        markWritten(to, rec);
      };
      auto orient = [](const auto& base, const auto& v) {
        return v4::mul(quatsFromTanQuarter(base[0], base[1], base[2]), quatsFromTanQuarter(v[0], v[1], v[2]));
      };
      GroupPairs<Decoded> pairs;
      walkGroups(b->m_lists[5], n.d, slotOf(fs, kCoInfos), target, [&](const u8* info, u64 cursor, const GroupTargets& to) {
        const u32 valid = n.d - first < 4 ? n.d - first : 4;
        qsa::GroupLayout kg, tg;
        qsa::groupLayout(info, keyRecs, cursor, kg);
        qsa::groupLayout(tanPadded.take(tanInfos + 9 * u64(first), valid), tanRecs, tanCursor, tg);
        first += 4;
        // Tangent widths differ from key widths, so this cursor advances by the tangent layout's
        // bits while the walk gets the key layout's.
        tanCursor += tg.bits;
        const qsa::Axes ka = qsa::decodeRow(k0.row, k0.available, kg), kb = qsa::decodeRow(k1.row, k1.available, kg);
        const qsa::Axes ta = qsa::decodeRow(tg0.row, tg0.available, tg), tb = qsa::decodeRow(tg1.row, tg1.available, tg);
        // V0 = a, V1 = a + ta, V2 = b - tb, V3 = b, in cumulative form.
        auto curve = [&](__m128 a, __m128 b, __m128 t0, __m128 t1) {
          // With a = 0, b = 3 and both tangents 1, the control values are 0, 1, 2, 3. At u = 0.5
          // the sum is 0 + 0.875 + 0.5 + 0.125 = 1.5, the midpoint. The curve is formed on
          // tan-quarter-angle vectors and becomes a quaternion only afterwards.
          const __m128 v1 = _mm_add_ps(a, t0), v2 = _mm_sub_ps(b, t1);
          __m128 v = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(v1, a), c1));
          v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(v2, v1), c2));
          return _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(b, v2), c3));
        };
        pairs.add(Decoded{{curve(ka.x, kb.x, ta.x, tb.x), curve(ka.y, kb.y, ta.y, tb.y), curve(ka.z, kb.z, ta.z, tb.z)},
                          orientationBaseVectors(info), to},
                  [&](const Decoded& e, const Decoded& f) {
                    const v4::Q4x2 q = orient(lanesOf(e.base, f.base), lanesOf(e.v, f.v));
                    finish(lowHalf(q), e.to);
                    finish(highHalf(q), f.to);
                  });
        return kg.bits;
      });
      pairs.finish([&](const Decoded& e) { finish(orient(lanesOf(e.base), lanesOf(e.v)), e.to); });
    }
  }
  // 8. Hierarchy conversion.
  if (b->m_hierarchy && rigOf(rigAttrib)) {
    void* model = temp ? temp->memAlloc(16 * u64(numOut), 16) : nullptr;
    if (model) {
      convertHierarchy(out, rigOf(rigAttrib), rec->channelBytes, static_cast<Vector4f*>(model));
      temp->memFree(model);
    }
  }
  // 9. Hand the record back, then the common tail.
  if (mem != local) temp->memFree(mem);
  return finishQuantised(out, map);
}

void sampleChannel(const AnimSourceBase*, f32, u32, u64, const RigToAnimMap*, Vector4f*, Vector4f*) {}
f32 getDuration(const AnimSourceBase* s) { return s->m_duration; }
u32 getNumChannelSets(const AnimSourceBase* s) { return static_cast<const QsaBlock*>(s)->m_numChannelSets; }
const TrajectorySourceBase* getTrajectory(const AnimSourceBase* s) { return static_cast<const QsaBlock*>(s)->m_trajectory; }
const IdStringTable* getNames(const AnimSourceBase* s) { return static_cast<const QsaBlock*>(s)->m_channelNames; }

}  // namespace

// The entries are matched to the table's members by position. locateBlock stores this table's
// address in the block, which is how a located animation reaches these functions.
const AnimFunctionTable AnimSourceQSA::kFunctionTable = {sampleTransforms, sampleChannel,  getDuration,
                                                         getNumChannelSets, getTrajectory, getNames};

bool AnimSourceQSA::validate(const void* block, u64 size) { return validateBlock(block, size); }
bool AnimSourceQSA::locate(void* block) { return locateBlock(block); }
bool AnimSourceQSA::dislocate(void* block) { return dislocateBlock(block); }
// Tells whether this animation can be sampled with the given map, output and rig. A rig is needed
// only if the block starts from it or stores orientations for hierarchy conversion.
bool AnimSourceQSA::fits(const AnimSourceBase* source, const RigToAnimMap* map, const TransformBuffer* out,
                         const AttribDataRig* rig) {
  const auto* b = static_cast<const QsaBlock*>(source);
  if (!quantised::fits(b->m_numChannelSets, map, out)) return false;
  if (b->m_startFromRig || b->m_hierarchy) {
    const AnimRigDef* r = rig ? rig->m_rig : nullptr;
    const AttribDataTransformBuffer* bind = r ? r->getBindPose() : nullptr;
    // An identity start takes no values from the bind pose, so only the rig itself has to cover
    // the output's channels then.
    const bool needsBind = b->m_startFromRig && !b->m_startFromIdentity;
    if (!r || r->getNumBones() < out->getNumChannels() ||
        (needsBind && (!bind || !bind->m_transformBuffer ||
                       bind->m_transformBuffer->getNumChannels() < out->getNumChannels()))) {
      KNP_DEBUG_MSG("qsa animation needs a rig covering the output's %u channels", out->getNumChannels());
      return false;
    }
  }
  return true;
}

}  // namespace KR
