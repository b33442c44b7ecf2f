/*
 * Turns one input value into two child nodes and their blend weights, by finding the interval of
 * sample values that holds it. A definition is validated as a blob with array offsets, then
 * relocated so that those offsets become pointers; both steps take the layout from placesFor and
 * must agree. Weight computation needs the relocated form: it searches the intervals, refines the
 * weight when they are subdivided, and projects onto an end sample when none holds the value. An
 * offline form of the same block carries fixed weight and child lists instead, read straight from
 * their byte offsets.
 */
#include "kinet/nodes/krScatterBlend1D.h"

#include <cmath>
#include <atomic>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krBlobCheck.h"

namespace KR {

namespace {

constexpr u64 kHeaderSize = sizeof(AttribDataScatterBlend1DDef);

u64 align4(u64 v) { return (v + 3) & ~u64(3); }

struct ArrayPlaces {
  u64 childIndices, values, intervals, end;
};

// Places are byte offsets from the start of the definition. With 3 samples, 2 extra vertices and 2
// intervals of 3, the child indices take 6 bytes after the header, the values start at header + 8,
// the intervals at header + 28, and the end is header + 40.
ArrayPlaces placesFor(u32 numSamples, u32 numExtra, u32 perInterval, u32 numIntervals) {
  ArrayPlaces p;
  p.childIndices = kHeaderSize;
  p.values = align4(p.childIndices + 2 * u64(numSamples));
  p.intervals = align4(p.values + 4 * (u64(numSamples) + numExtra));
  p.end = align4(p.intervals + 2 * u64(perInterval) * numIntervals);
  return p;
}

// One message per process for definitions whose offline counts exceed their room.
void reportClampedOfflineCount(u32 count) {
  // Worker threads of parallel networks may get here at once.
  static std::atomic<bool> reported{false};
  // The exchange returns the earlier value, so one thread alone sees false and prints. Relaxed
  // order is enough because no other data depends on the flag.
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  KNP::debugMessagef(__FILE__, __LINE__, "scatter blend offline list of %u entries clamped to 2", count);
}

// The children come from the interval's first and last vertices, whatever lies between them. Extra
// vertices have a value but no child index, so they must not stand at an end.
void fill(const NodeID* children, const AttribDataScatterBlend1DDef& def, u32 interval, f32 upperWeight,
          f32 achieved, u8 projected, ScatterBlend1DResult& r) {
  const u16* v = def.m_intervalVertices + u64(interval) * def.m_numVerticesPerInterval;
  r.m_childNodeIDs[0] = children[def.m_sampleChildIndices[v[0]]];
  r.m_childNodeIDs[1] = children[def.m_sampleChildIndices[v[def.m_numVerticesPerInterval - 1]]];
  r.m_childWeights[0] = 1.0f - upperWeight;
  r.m_childWeights[1] = upperWeight;
  r.m_achievedValue = achieved;
  r.m_projected = projected;
}

// The interval holding x by its end vertices, four lanes wide: interval i belongs to lane i mod 4,
// a later holding interval replaces an earlier one of its lane, and the lowest lane with one
// wins. Returns the interval and its t, or false.
bool findEndInterval(const AttribDataScatterBlend1DDef& def, f32 x, u32& interval, f32& t) {
  i32 laneInterval[4] = {-1, -1, -1, -1};
  f32 laneT[4] = {0, 0, 0, 0};
  const u32 last = def.m_numVerticesPerInterval - 1u;
  for (u32 i = 0; i < def.m_numIntervals; ++i) {
    const u16* v = def.m_intervalVertices + u64(i) * def.m_numVerticesPerInterval;
    const f32 a = def.m_vertexValues[v[0]], b = def.m_vertexValues[v[last]];
    // An interval of zero width divides by zero; the NaN or infinity fails the range test and the
    // interval is passed over. Descending ends work too: from 5 to 1, the value 2 gives t = 0.75.
    const f32 ti = (x - a) / (b - a);
    if (ti >= 0.0f && ti <= 1.0f) {
      laneInterval[i & 3] = i32(i);
      laneT[i & 3] = ti;
    }
  }
  // A value on a shared vertex is held by two intervals, and the lane decides. Between intervals 0
  // and 1, lane 0 picks interval 0 with t = 1; between 3 and 4, it picks interval 4 with t = 0.
  for (u32 lane = 0; lane < 4; ++lane) {
    if (laneInterval[lane] >= 0) {
      interval = u32(laneInterval[lane]);
      t = laneT[lane];
      return true;
    }
  }
  return false;
}

}  // namespace

// The row is the subdivision level, and entry k is the upper child's weight at vertex k of an
// interval. Level n uses 2^n + 1 entries; the zeros after them are padding.
const f32 ScatterBlend1DSubdivisionTable[3][5] = {
    {0.0f, 1.0f, 0, 0, 0}, {0.0f, 0.5f, 1.0f, 0, 0}, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}};

void AttribDataScatterBlend1DDef::getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*) {
  // A definition is never a task output; its fixed part is what a copy needs at least.
  out = {64, 16};
}

void AttribDataScatterBlend1DDef::relocate(AttribData* attr, void* location) {
  auto* a = static_cast<AttribDataScatterBlend1DDef*>(attr);
  const ArrayPlaces p =
      placesFor(a->m_numSampleVertices, a->m_numExtraVertices, a->m_numVerticesPerInterval, a->m_numIntervals);
  u8* base = static_cast<u8*>(location);
  a->m_sampleChildIndices = reinterpret_cast<u16*>(base + p.childIndices);
  a->m_vertexValues = reinterpret_cast<f32*>(base + p.values);
  a->m_intervalVertices = reinterpret_cast<u16*>(base + p.intervals);
}

bool AttribDataScatterBlend1DDef::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "scatter blend 1D definition") || available < kHeaderSize)
    return check.fail("scatter blend 1D definition of %llu bytes", (unsigned long long)available);
  // The offline form: fixed lists only (its child IDs sit at 32), no values and no intervals.
  if (check.read<u64>(offset + 40) == 0 && check.read<u64>(offset + 48) == 0) return true;
  const u16 level = check.read<u16>(offset + 16);
  const u16 perInterval = check.read<u16>(offset + 18);
  const u16 numSamples = check.read<u16>(offset + 20);
  const u16 numIntervals = check.read<u16>(offset + 22);
  const u16 numExtra = check.read<u16>(offset + 24);
  if (level > 2) return check.fail("scatter blend 1D subdivision level %u", level);
  if (perInterval != (1u << level) + 1u)
    return check.fail("scatter blend 1D has %u vertices per interval at level %u", perInterval, level);
  if (numSamples < 2 || numIntervals < 1)
    return check.fail("scatter blend 1D has %u samples and %u intervals", numSamples, numIntervals);
  const ArrayPlaces p = placesFor(numSamples, numExtra, perInterval, numIntervals);
  struct Array {
    u64 field, place, bytes;
    const char* name;
  };
  const Array arrays[] = {{32, p.childIndices, 2 * u64(numSamples), "scatter blend 1D child indices"},
                          {40, p.values, 4 * (u64(numSamples) + numExtra), "scatter blend 1D vertex values"},
                          {48, p.intervals, 2 * u64(perInterval) * numIntervals, "scatter blend 1D intervals"}};
  // The arrays sit where relocating a copy puts them, so a located copy and the original agree.
  for (const Array& a : arrays) {
    const u64 at = check.read<u64>(offset + a.field);
    // The size is compared first so that the subtraction cannot wrap around.
    if (at != a.place || a.bytes > available || at > available - a.bytes)
      return check.fail("%s at %llu does not fit %llu bytes", a.name, (unsigned long long)at,
                        (unsigned long long)available);
  }
  const u32 numVertices = u32(numSamples) + numExtra;
  for (u64 i = 0; i < u64(perInterval) * numIntervals; ++i) {
    const u16 v = check.read<u16>(offset + p.intervals + 2 * i);
    const bool end = i % perInterval == 0 || i % perInterval == perInterval - 1u;
    // End vertices name children, so they must be sample vertices.
    if (v >= (end ? u32(numSamples) : numVertices))
      return check.fail("scatter blend 1D interval %llu names vertex %u of %u", (unsigned long long)(i / perInterval),
                        v, end ? u32(numSamples) : numVertices);
  }
  return true;
}

// The count shares offset 20 with the sample count of the interval form. Two floats from 24 end at
// 32, where the child IDs begin, hence the limit of 2. validate accepts the offline form without
// looking at its counts, so they are clamped on reading.
u16 AttribDataScatterBlend1DDef::offlineWeights(f32 out[2]) const {
  u16 count;
  std::memcpy(&count, reinterpret_cast<const u8*>(this) + 20, 2);
  if (count > 2) {
    reportClampedOfflineCount(count);
    count = 2;
  }
  std::memcpy(out, reinterpret_cast<const u8*>(this) + 24, 4 * count);
  return count;
}

u16 AttribDataScatterBlend1DDef::offlineChildren(NodeID out[2]) const {
  u16 count;
  std::memcpy(&count, reinterpret_cast<const u8*>(this) + 22, 2);
  if (count > 2) {
    reportClampedOfflineCount(count);
    count = 2;
  }
  std::memcpy(out, reinterpret_cast<const u8*>(this) + 32, 2 * count);
  return count;
}

// validate does not know the node's child count, so this check is separate. fill uses these
// indices on the child array directly. It applies to the interval form, after relocation.
bool AttribDataScatterBlend1DDef::childIndicesFit(u16 numChildren) const {
  for (u32 i = 0; i < m_numSampleVertices; ++i)
    if (m_sampleChildIndices[i] >= numChildren) return false;
  return true;
}

void scatterBlend1DComputeWeights(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                                  ScatterBlend1DResult& result) {
  const bool found = def.m_subdivisionLevel == 0 ? scatterBlend1DFindInterval(children, def, value, result)
                                                 : scatterBlend1DFindIntervalSubdivided(children, def, value, result);
  if (!found) scatterBlend1DClampToEnds(children, def, value, result);
}

bool scatterBlend1DFindInterval(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                                ScatterBlend1DResult& result) {
  u32 interval;
  f32 t;
  if (!findEndInterval(def, value, interval, t)) return false;
  fill(children, def, interval, t, value, 0, result);
  return true;
}

bool scatterBlend1DFindIntervalSubdivided(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                                          ScatterBlend1DResult& result) {
  u32 interval;
  f32 t;
  if (!findEndInterval(def, value, interval, t)) return false;
  const u16* v = def.m_intervalVertices + u64(interval) * def.m_numVerticesPerInterval;
  const f32* F = ScatterBlend1DSubdivisionTable[def.m_subdivisionLevel];
  f32 upper = 0.0f;
  // The end vertices chose the interval; this finds the segment inside it. At level 1 with
  // vertices 0, 3 and 4, the value 3.5 lies halfway along the second segment, so the upper weight
  // is 0.5 * 0.5 + 0.5 * 1 = 0.75.
  for (u32 k = 0; k + 1 < def.m_numVerticesPerInterval; ++k) {
    const f32 a = def.m_vertexValues[v[k]], b = def.m_vertexValues[v[k + 1]];
    const f32 tk = (value - a) / (b - a);
    if (tk >= 0.0f && tk <= 1.0f) {
      upper = (1.0f - tk) * F[k] + tk * F[k + 1];
      break;
    }
  }
  fill(children, def, interval, upper, value, 0, result);
  return true;
}

void scatterBlend1DClampToEnds(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                               ScatterBlend1DResult& result) {
  f32 lo = def.m_vertexValues[0], hi = def.m_vertexValues[0];
  for (u32 i = 1; i < def.m_numSampleVertices; ++i) {
    lo = std::fmin(lo, def.m_vertexValues[i]);
    hi = std::fmax(hi, def.m_vertexValues[i]);
  }
  // The nearer extreme wins, and a tie goes to the high one. With samples from 0 to 4, the value 6
  // gives the last interval's upper child and an achieved value of 4. This expects interval 0 to
  // begin at the lowest sample and the last interval to end at the highest.
  if (std::fabs(value - hi) > std::fabs(value - lo))
    fill(children, def, 0, 0.0f, lo, 1, result);
  else
    fill(children, def, def.m_numIntervals - 1u, 1.0f, hi, 1, result);
}

}  // namespace KR
