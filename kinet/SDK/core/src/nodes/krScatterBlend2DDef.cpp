// The scatter-blend 2D definition: locate, relocate, memory requirements and the load-time check.
#include <atomic>
#include <cstring>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"
#include "kinet/nodes/krScatterBlend2D.h"

namespace KR {

namespace {

// Lets a scatter blend definition sit in one block of memory: a header with twelve pointer fields,
// followed by the arrays they name. One layout function derives where each array belongs from the
// counts in the header; relocation uses it to point a copy at its arrays, and the load-time check
// demands the same offsets before it reads the arrays. Locating and dislocating switch the fields
// between offsets and pointers. A definition whose array fields are all zero takes the offline
// form, holding short fixed lists of weights and children instead.
constexpr u64 kHeaderSize = sizeof(AttribDataScatterBlend2DDef);
constexpr u64 kFirstArrayField = 88;
// Pointer fields are 8 bytes each, so array i has its field at 88 + 8 * i: the right children,
// array 5, at 128 and the masks, array 11, at 176. A field moved in the header breaks locate,
// relocate and validate alike.
constexpr u64 kBSPField = 128;
constexpr u64 kMaskField = 176;

u64 align4(u64 v) { return (v + 3) & ~u64(3); }
u64 roundUp4(u64 v) { return (v + 3) & ~u64(3); }

constexpr u16 kVerticesPerTriangle[3] = {3, 6, 15};

void** field(AttribDataScatterBlend2DDef* a, u64 offset) {
  return reinterpret_cast<void**>(reinterpret_cast<u8*>(a) + offset);
}

// One message per process for offline lists longer than their room.
void reportClampedOfflineCount(u32 count, u32 room) {
  // Worker threads of parallel networks may get here at once.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  KNP::debugMessagef(__FILE__, __LINE__, "scatter blend 2D offline list of %u entries clamped to %u", count, room);
}

}  // namespace

// Array i of the layout: 0 vertex x, 1 vertex y, 2 triangles, 3 edge triangles, 4 edge sides,
// 5 right children, 6 left children, 7 split starts, 8 split ends, 9 cell firsts, 10 cell
// triangles, 11 cell masks.
namespace {
struct Layout {
  u64 at[12];
  bool present[12];
  u64 bytes[12];
  u64 end;
};

// Places the present arrays in index order behind the header, each on a 4-byte boundary. With 4
// vertices, 2 triangles and 4 edges at level 0 and no tree, the arrays start 0, 8, 16, 28 and 36
// bytes past the header. An absent array keeps offset 0 but still has a byte count, so present
// must be tested first.
Layout layoutFor(u32 level, u32 perTriangle, u32 numVertices, u32 numTriangles, u32 numEdges, bool bsp,
                 u32 numBranches, u32 numCells, u32 numEntries) {
  Layout l{};
  l.bytes[0] = l.bytes[1] = 2 * u64(numVertices);
  l.bytes[2] = 2 * u64(perTriangle) * numTriangles;
  // Both edge arrays are padded to a multiple of four entries: 5 edges take 16 bytes here and 8
  // for the sides.
  l.bytes[3] = 2 * roundUp4(numEdges);
  l.bytes[4] = roundUp4(numEdges);
  for (u32 i = 5; i < 9; ++i) l.bytes[i] = 2 * u64(numBranches);
  l.bytes[9] = 2 * (u64(numCells) + 1);
  l.bytes[10] = (numTriangles < 257 ? 1 : 2) * u64(numEntries);
  // Level 1 needs 4 mask bits per entry, which fit in a byte, and level 2 needs 16. Level 0 has no
  // masks at all, as a triangle there is its own single sub-triangle.
  l.bytes[11] = (level == 1 ? 1 : 2) * u64(numEntries);
  u64 cursor = kHeaderSize;
  for (u32 i = 0; i < 12; ++i) {
    l.present[i] = i < 5 || (bsp && (i < 11 || level != 0));
    if (!l.present[i]) continue;
    cursor = align4(cursor);
    l.at[i] = cursor;
    cursor += l.bytes[i];
  }
  l.end = align4(cursor);
  return l;
}

Layout layoutOf(const AttribDataScatterBlend2DDef* a) {
  return layoutFor(a->m_subdivisionLevel, a->m_numVerticesPerTriangle, a->numVertices(), a->m_numTriangles,
                   a->m_numExteriorEdges, a->m_bspRightChildren != nullptr, a->m_numBSPBranchNodes, a->m_numBSPCells,
                   a->m_numCellEntries);
}
}  // namespace

// Level 0 leaves the mask field as it is stored, and without a tree the BSP fields are left alone.
// The same conditions apply in dislocate, which must undo exactly the fields changed here.
void AttribDataScatterBlend2DDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataScatterBlend2DDef*>(attr);
  a->m_allocator = nullptr;
  const bool bsp = a->m_bspRightChildren != nullptr;
  const bool masks = bsp && (a->m_subdivisionLevel == 1 || a->m_subdivisionLevel == 2);
  for (u64 f = kFirstArrayField; f < kBSPField; f += 8) refixOptionalPtr(*field(a, f), a);
  if (bsp)
    for (u64 f = kBSPField; f < kMaskField; f += 8) refixOptionalPtr(*field(a, f), a);
  if (masks) refixOptionalPtr(*field(a, kMaskField), a);
}

void AttribDataScatterBlend2DDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataScatterBlend2DDef*>(attr);
  const bool bsp = a->m_bspRightChildren != nullptr;
  const bool masks = bsp && (a->m_subdivisionLevel == 1 || a->m_subdivisionLevel == 2);
  if (masks) unfixOptionalPtr(*field(a, kMaskField), a);
  if (bsp)
    for (u64 f = kMaskField - 8; f >= kBSPField; f -= 8) unfixOptionalPtr(*field(a, f), a);
  for (u64 f = kBSPField - 8; f >= kFirstArrayField; f -= 8) unfixOptionalPtr(*field(a, f), a);
}

void AttribDataScatterBlend2DDef::getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*) {
  // A definition is never a task output; its header is what a copy needs at least.
  out = {roundUp(kHeaderSize, 16), 16};
}

// Only the pointer fields are written; the array bytes must already lie at location in the
// layout's order.
void AttribDataScatterBlend2DDef::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataScatterBlend2DDef*>(attr);
  if (!a->hasTriangulation()) return;  // the offline form has no arrays
  const Layout l = layoutOf(a);
  u8* base = static_cast<u8*>(location);
  for (u32 i = 0; i < 12; ++i)
    if (l.present[i]) *field(a, kFirstArrayField + 8 * i) = base + l.at[i];
}

// Checks run in order of dependence: the level before the tables it indexes, array ranges before
// array contents, node links before the tree walk. The cell look-up and the triangle test index
// without checks of their own, so a rule loosened here would let them read out of range.
bool AttribDataScatterBlend2DDef::validate(BlobCheck& c, u64 offset, u64 available) {
  if (!c.range(offset, available, "scatter blend 2D definition") || available < kHeaderSize)
    return c.fail("scatter blend 2D definition of %llu bytes", (unsigned long long)available);
  auto rd16 = [&](u64 at) { return c.read<u16>(offset + at); };
  bool anyArray = false;
  for (u64 f = kFirstArrayField; f <= kMaskField; f += 8) anyArray = anyArray || c.read<u64>(offset + f) != 0;
  if (!anyArray) return true;  // the offline form: fixed lists only

  const u16 level = rd16(16), perTriangle = rd16(18), numSamples = rd16(20), numTriangles = rd16(22);
  const u16 numExtra = rd16(24), numEdges = rd16(26), numBranches = rd16(28), numCells = rd16(30);
  const u16 numEntries = rd16(32), format = rd16(36);
  const i32 mode = c.read<i32>(offset + 40);
  if (level > 2) return c.fail("scatter blend 2D subdivision level %u", level);
  if (perTriangle != kVerticesPerTriangle[level])
    return c.fail("scatter blend 2D has %u vertices per triangle at level %u", perTriangle, level);
  if (numSamples < 3 || numTriangles < 1)
    return c.fail("scatter blend 2D has %u samples and %u triangles", numSamples, numTriangles);
  // At least one exterior edge is needed, since the projection falls back to edge 0 and uses the
  // nearest edge without testing for an empty list.
  if (numEdges < 1 || numEdges > kMaxExteriorEdges)
    return c.fail("scatter blend 2D has %u exterior edges", numEdges);
  if (mode < 0 || mode > 3) return c.fail("scatter blend 2D projection mode %d", mode);
  const bool bsp = c.read<u64>(offset + kBSPField) != 0;
  if (bsp) {
    const u16 expected = u16(3 * (numTriangles >= 257 ? 1 : 0) + level);
    if (format != expected)
      return c.fail("scatter blend 2D cell format %u, %u expected for %u triangles at level %u", format, expected,
                    numTriangles, level);
    if (numCells < 1) return c.fail("scatter blend 2D BSP has no cells");
    // Branches and cells share one numbering in 16-bit links, so their sum has to fit in 16 bits.
    if (u32(numBranches) + numCells > 0xFFFF)
      return c.fail("scatter blend 2D BSP has %u branches and %u cells", numBranches, numCells);
  }
  const u32 numVertices = u32(numSamples) + numExtra;
  const Layout l = layoutFor(level, perTriangle, numVertices, numTriangles, numEdges, bsp, numBranches, numCells,
                             numEntries);
  static const char* const kNames[12] = {
      "scatter blend 2D vertex x",         "scatter blend 2D vertex y",       "scatter blend 2D triangles",
      "scatter blend 2D edge triangles",   "scatter blend 2D edge sides",     "scatter blend 2D BSP right children",
      "scatter blend 2D BSP left children", "scatter blend 2D BSP split starts", "scatter blend 2D BSP split ends",
      "scatter blend 2D cell ranges",      "scatter blend 2D cell triangles", "scatter blend 2D cell masks"};
  // The arrays sit where relocating a copy puts them, so a located copy and the original agree.
  for (u32 i = 0; i < 12; ++i) {
    const u64 at = c.read<u64>(offset + kFirstArrayField + 8 * i);
    if (!l.present[i]) continue;
    // The size is compared first so that available - bytes cannot wrap around below zero.
    if (at != l.at[i] || l.bytes[i] > available || at > available - l.bytes[i])
      return c.fail("%s at %llu does not fit %llu bytes", kNames[i], (unsigned long long)at,
                    (unsigned long long)available);
  }
  // Triangles: corners name children, so they are sample vertices; the other local vertices are
  // any vertex.
  const ScatterBlend2DSubdivision& sub = ScatterBlend2DSubdivisionTable[level];
  for (u32 t = 0; t < numTriangles; ++t) {
    for (u32 k = 0; k < perTriangle; ++k) {
      const u16 v = c.read<u16>(offset + l.at[2] + 2 * (u64(t) * perTriangle + k));
      const bool corner = k == sub.corners[0] || k == sub.corners[1] || k == sub.corners[2];
      const u32 limit = corner ? numSamples : numVertices;
      if (v >= limit) return c.fail("scatter blend 2D triangle %u names vertex %u of %u", t, v, limit);
    }
  }
  for (u32 e = 0; e < numEdges; ++e) {
    const u16 t = c.read<u16>(offset + l.at[3] + 2 * u64(e));
    const u8 side = c.read<u8>(offset + l.at[4] + e);
    if (t >= numTriangles || side > 2)
      return c.fail("scatter blend 2D exterior edge %u names side %u of triangle %u", e, side, t);
  }
  if (!bsp) return true;

  const u32 numNodes = u32(numBranches) + numCells;
  for (u32 k = 0; k < numBranches; ++k) {
    const u16 right = c.read<u16>(offset + l.at[5] + 2 * u64(k));
    const u16 left = c.read<u16>(offset + l.at[6] + 2 * u64(k));
    if (right >= numNodes || left >= numNodes)
      return c.fail("scatter blend 2D BSP branch %u leads to %u and %u of %u", k, right, left, numNodes);
    const u16 a = c.read<u16>(offset + l.at[7] + 2 * u64(k));
    const u16 b = c.read<u16>(offset + l.at[8] + 2 * u64(k));
    if (a >= numVertices || b >= numVertices)
      return c.fail("scatter blend 2D BSP branch %u splits along vertices %u and %u of %u", k, a, b, numVertices);
  }
  // A tree: from branch 0 every branch is reached at most once, so the walk always ends.
  if (numBranches) {
    std::vector<u8, RuntimeStlAllocator<u8>> seen(numBranches, 0);
    std::vector<u16, RuntimeStlAllocator<u16>> stack;
    stack.push_back(0);
    seen[0] = 1;
    while (!stack.empty()) {
      const u16 k = stack.back();
      stack.pop_back();
      for (u64 arr : {l.at[5], l.at[6]}) {
        const u16 next = c.read<u16>(offset + arr + 2 * u64(k));
        // Cells are leaves and may be reached from several branches; only branches count as
        // visited.
        if (next >= numBranches) continue;
        // The root was marked before the walk, so a link from branch 1 back to branch 0 fails
        // here, as do two links to the same branch.
        if (seen[next]) return c.fail("scatter blend 2D BSP reaches branch %u twice", next);
        seen[next] = 1;
        stack.push_back(next);
      }
    }
  }
  u16 previous = 0;
  // Runs one past the last cell to include the closing element. Starts {0, 2, 2, 5} for 3 cells
  // and 5 entries pass, cell 1 being empty; a decreasing pair would make the unsigned entry count
  // wrap.
  for (u32 cell = 0; cell <= numCells; ++cell) {
    const u16 first = c.read<u16>(offset + l.at[9] + 2 * u64(cell));
    if (first < previous || first > numEntries)
      return c.fail("scatter blend 2D cell %u starts at entry %u (previous %u, %u entries)", cell, first, previous,
                    numEntries);
    previous = first;
  }
  for (u32 e = 0; e < numEntries; ++e) {
    const u16 t = numTriangles < 257 ? c.read<u8>(offset + l.at[10] + e) : c.read<u16>(offset + l.at[10] + 2 * u64(e));
    if (t >= numTriangles) return c.fail("scatter blend 2D cell entry %u names triangle %u of %u", e, t, numTriangles);
  }
  return true;
}

// Meaningful for the offline form only: byte 20 holds the number of weights there, while with a
// triangulation the same bytes are the sample count. Just the returned number of elements is
// written to out.
u16 AttribDataScatterBlend2DDef::offlineWeights(f32 out[2]) const {
  u16 count;
  std::memcpy(&count, reinterpret_cast<const u8*>(this) + 20, 2);
  if (count > 2) {
    reportClampedOfflineCount(count, 2);
    count = 2;
  }
  std::memcpy(out, reinterpret_cast<const u8*>(this) + 24, 4 * count);
  return count;
}

// The child count sits at byte 22 and the IDs start at byte 32, behind the two weights. The two
// counts are clamped independently; a stored 5 gives 3 children here.
u16 AttribDataScatterBlend2DDef::offlineChildren(NodeID out[3]) const {
  u16 count;
  std::memcpy(&count, reinterpret_cast<const u8*>(this) + 22, 2);
  if (count > 3) {
    reportClampedOfflineCount(count, 3);
    count = 3;
  }
  std::memcpy(out, reinterpret_cast<const u8*>(this) + 32, 2 * count);
  return count;
}

}  // namespace KR
