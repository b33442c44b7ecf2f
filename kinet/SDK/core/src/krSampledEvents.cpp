/*
 * Collects discrete and curve events in fixed-capacity buffers that can be blended, copied, moved
 * and serialised. One attribute block holds a 32-byte header, the discrete buffer with its array,
 * then the curve buffer with its array; initInPlace, curveOffset and relocate all depend on that
 * order. A full buffer refuses new entries, and the append and combine calls return how many were
 * lost, a count reportDroppedEventEntries can log.
 */
#include "kinet/krSampledEvents.h"

#include <atomic>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "common/base/teardown.h"
#include "kinet/krEventTrack.h"

namespace KR {

namespace {
f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Must match where initInPlace places the curve buffer, since relocate finds it by this sum alone.
u64 curveOffset(u32 numDiscrete) { return 32 + TriggeredDiscreteEventsBuffer::getMemoryRequirements(numDiscrete).size; }

// Writes the most significant byte first on any host, so 0x01020304 becomes 01 02 03 04, and moves
// o on by 4. Taking raw bytes lets floats pass through bit for bit.
void putBE(u8*& o, const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  const u8 be[4] = {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)};
  std::memcpy(o, be, 4);
  o += 4;
}
}  // namespace

void reportDroppedEventEntries(const char* what, u32 dropped) {
  if (!dropped) return;
  // Worker threads may race here; a second line is harmless. Once per load of the runtime: its
  // unload forgets that the line was written.
  static std::atomic<bool> reported{false};
  // exchange sets the flag and returns its old value in one step, so one caller gets through and
  // later drops go unprinted. Relaxed order is enough because the flag guards no other data. A
  // zero count returned earlier and does not use up the line.
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  base::AtTeardown([] { reported.store(false, std::memory_order_relaxed); });
  KNP::debugMessagef(__FILE__, __LINE__, "%s: %u entries did not fit their buffer and were dropped", what, dropped);
}

// --- discrete ---

TriggeredDiscreteEventsBuffer* TriggeredDiscreteEventsBuffer::init(MemoryResource& r, u32 capacity) {
  auto* b = static_cast<TriggeredDiscreteEventsBuffer*>(r.alignAndIncrement(kHeaderSize, 8));
  b->m_numTriggeredEvents = 0;
  b->m_capacity = capacity;
  // The array has to follow its header directly, because relocate works out its address as header
  // plus kHeaderSize. Zero capacity takes no space and stores null.
  b->m_triggeredEvents =
      capacity ? static_cast<TriggeredDiscreteEvent*>(r.alignAndIncrement(16 * u64(capacity), 4)) : nullptr;
  return b;
}

bool TriggeredDiscreteEventsBuffer::add(const TriggeredDiscreteEvent& e) {
  if (m_numTriggeredEvents >= m_capacity) return false;
  m_triggeredEvents[m_numTriggeredEvents++] = e;
  return true;
}

// Passing the last result plus one as first continues a search. There is no wildcard here, unlike
// in the curve buffer's search.
i32 TriggeredDiscreteEventsBuffer::findCurveEvent(u32 first, u32 eventUserData) const {
  for (u32 i = first; i < m_numTriggeredEvents; ++i)
    if (m_triggeredEvents[i].m_sourceEventUserData == eventUserData) return i32(i);
  return -1;
}

u32 TriggeredDiscreteEventsBuffer::append(const TriggeredDiscreteEventsBuffer& in, f32 weight) {
  // Clamped, so blending can lower an event's weight but not raise it. The loop goes on after the
  // buffer fills to get the full count: 5 events into 3 free places returns 2.
  const f32 w = clamp01(weight);
  u32 dropped = 0;
  for (u32 i = 0; i < in.m_numTriggeredEvents; ++i) {
    TriggeredDiscreteEvent e = in.m_triggeredEvents[i];
    e.m_blendWeight *= w;
    if (!add(e)) ++dropped;
  }
  return dropped;
}

// Leaves the blend weights as they are, for copies that must match their source.
u32 TriggeredDiscreteEventsBuffer::appendCopy(const TriggeredDiscreteEventsBuffer& in) {
  u32 dropped = 0;
  for (u32 i = 0; i < in.m_numTriggeredEvents; ++i)
    if (!add(in.m_triggeredEvents[i])) ++dropped;
  return dropped;
}

// --- curve ---

SampledCurveEventsBuffer* SampledCurveEventsBuffer::init(MemoryResource& r, u32 capacity) {
  auto* b = static_cast<SampledCurveEventsBuffer*>(r.alignAndIncrement(kHeaderSize, 8));
  b->m_capacity = capacity;
  b->m_pad = 0;
  b->m_numSampledEvents = 0;
  b->m_pad2 = 0;
  b->m_sampledEvents = capacity ? static_cast<SampledCurveEvent*>(r.alignAndIncrement(20 * u64(capacity), 4)) : nullptr;
  return b;
}

bool SampledCurveEventsBuffer::add(const SampledCurveEvent& e) {
  if (m_numSampledEvents >= m_capacity) return false;
  m_sampledEvents[m_numSampledEvents++] = e;
  return true;
}

// 0xFFFFFFFF in either argument matches any value, so passing it for both returns first itself if
// an entry exists there.
i32 SampledCurveEventsBuffer::findTriggeredEvent(u32 first, u32 trackUserData, u32 eventUserData) const {
  for (u32 i = first; i < m_numSampledEvents; ++i) {
    const SampledCurveEvent& e = m_sampledEvents[i];
    if ((trackUserData == 0xFFFFFFFF || e.m_sourceTrackUserData == trackUserData) &&
        (eventUserData == 0xFFFFFFFF || e.m_sourceEventUserData == eventUserData))
      return i32(i);
  }
  return -1;
}

u32 SampledCurveEventsBuffer::append(const SampledCurveEventsBuffer& in, f32 weight) {
  u32 dropped = 0;
  for (u32 i = 0; i < in.m_numSampledEvents; ++i) {
    SampledCurveEvent e = in.m_sampledEvents[i];
    // The weight is not clamped here, unlike for discrete events: 0.5 appended with weight 1.5
    // becomes 0.75.
    e.m_blendWeight *= weight;
    if (!add(e)) ++dropped;
  }
  return dropped;
}

// --- attribute ---

AttribMemoryRequirements AttribDataSampledEventsBuffer::getMemoryRequirements(u32 numDiscrete, u32 numCurve) {
  return {roundUp(curveOffset(numDiscrete) + SampledCurveEventsBuffer::getMemoryRequirements(numCurve).size, 16), 16};
}

AttribDataHandle AttribDataSampledEventsBuffer::initInPlace(void* memory, u32 numDiscrete, u32 numCurve) {
  const AttribMemoryRequirements req = getMemoryRequirements(numDiscrete, numCurve);
  auto* a = static_cast<AttribDataSampledEventsBuffer*>(memory);
  // Clears bytes 8 to 31 of the header. The first 8 are not cleared here; initInResource zeroes
  // them before calling.
  std::memset(reinterpret_cast<u8*>(a) + 8, 0, 24);
  a->setRefCountAndType(0, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  MemoryResource r{reinterpret_cast<uintptr_t>(a) + 32, req.size - 32};
  a->m_discreteBuffer = TriggeredDiscreteEventsBuffer::init(r, numDiscrete);
  a->m_curveBuffer = SampledCurveEventsBuffer::init(r, numCurve);
  return {a, req.size, req.alignment, 0};
}

AttribDataHandle AttribDataSampledEventsBuffer::initInResource(MemoryResource& r, u32 numDiscrete, u32 numCurve) {
  const AttribMemoryRequirements req = getMemoryRequirements(numDiscrete, numCurve);
  void* memory = r.alignAndIncrement(req.size, 16);
  std::memset(memory, 0, 8);
  r.align(16);
  return initInPlace(memory, numDiscrete, numCurve);
}

// The network is not consulted: every one gets the same default capacities.
void AttribDataSampledEventsBuffer::getMemoryRequirementsForNetwork(AttribMemoryRequirements& out, const NetworkDef*) {
  out = getMemoryRequirements(kDefaultDiscrete, kDefaultCurve);
}

void AttribDataSampledEventsBuffer::relocate(AttribData* attr, void* location) {
  // The copy's own headers give the capacities; its pointers still point at the original.
  auto* a = static_cast<AttribDataSampledEventsBuffer*>(attr);
  // Two bases are in play: own is where the bytes are now and is used for access, while at is
  // where they will live and is used for each stored pointer.
  u8* own = reinterpret_cast<u8*>(a);
  u8* at = static_cast<u8*>(location);
  auto* discrete = reinterpret_cast<TriggeredDiscreteEventsBuffer*>(own + 32);
  const u64 curve = curveOffset(discrete->m_capacity);
  auto* curveBuffer = reinterpret_cast<SampledCurveEventsBuffer*>(own + curve);
  discrete->m_triggeredEvents =
      discrete->m_capacity ? reinterpret_cast<TriggeredDiscreteEvent*>(at + 32 + TriggeredDiscreteEventsBuffer::kHeaderSize)
                           : nullptr;
  curveBuffer->m_sampledEvents =
      curveBuffer->m_capacity ? reinterpret_cast<SampledCurveEvent*>(at + curve + SampledCurveEventsBuffer::kHeaderSize)
                              : nullptr;
  a->m_discreteBuffer = reinterpret_cast<TriggeredDiscreteEventsBuffer*>(at + 32);
  a->m_curveBuffer = reinterpret_cast<SampledCurveEventsBuffer*>(at + curve);
}

u32 AttribDataSampledEventsBuffer::serialise(void*, void*, const AttribData* attr, void* out) {
  const auto* a = static_cast<const AttribDataSampledEventsBuffer*>(attr);
  const TriggeredDiscreteEventsBuffer& d = *a->m_discreteBuffer;
  const SampledCurveEventsBuffer& c = *a->m_curveBuffer;
  // Two counts of 4 bytes, then 16 per discrete and 20 per curve event: 2 discrete and 1 curve
  // give 8 + 32 + 20 = 60. A null out only asks for the size.
  const u32 size = 8 + 16 * d.m_numTriggeredEvents + 20 * c.m_numSampledEvents;
  if (!out) return size;
  u8* o = static_cast<u8*>(out);
  putBE(o, &d.m_numTriggeredEvents);
  // Events go out as raw 32-bit words in struct order, so a change to either event struct changes
  // the stream, the size above and the word counts in these loops.
  for (u32 i = 0; i < d.m_numTriggeredEvents; ++i)
    for (u32 w = 0; w < 4; ++w) putBE(o, reinterpret_cast<const u8*>(&d.m_triggeredEvents[i]) + 4 * w);
  putBE(o, &c.m_numSampledEvents);
  for (u32 i = 0; i < c.m_numSampledEvents; ++i)
    for (u32 w = 0; w < 5; ++w) putBE(o, reinterpret_cast<const u8*>(&c.m_sampledEvents[i]) + 4 * w);
  return size;
}

// Resets only the counts; capacities and arrays stay, so the buffers can be refilled at once.
void AttribDataSampledEventsBuffer::clear() {
  m_discreteBuffer->m_numTriggeredEvents = 0;
  m_curveBuffer->m_numSampledEvents = 0;
}

u32 AttribDataSampledEventsBuffer::combine(const AttribDataSampledEventsBuffer& in0,
                                           const AttribDataSampledEventsBuffer& in1, f32 weight) {
  // Runs before the inputs are read, so neither may share this attribute's buffers. A weight of
  // 0.25 scales in0 by 0.25 and in1 by 0.75. in0 goes first in each buffer, so when space runs
  // short in1 loses entries first.
  clear();
  u32 dropped = m_discreteBuffer->append(*in0.m_discreteBuffer, weight);
  dropped += m_discreteBuffer->append(*in1.m_discreteBuffer, 1.0f - weight);
  dropped += m_curveBuffer->append(*in0.m_curveBuffer, weight);
  dropped += m_curveBuffer->append(*in1.m_curveBuffer, 1.0f - weight);
  return dropped;
}

u32 AttribDataSampledEventsBuffer::append(const AttribDataSampledEventsBuffer& in, f32 weight) {
  return m_discreteBuffer->append(*in.m_discreteBuffer, weight) + m_curveBuffer->append(*in.m_curveBuffer, weight);
}

u32 AttribDataSampledEventsBuffer::copyFrom(const AttribDataSampledEventsBuffer& in) {
  clear();
  u32 dropped = m_discreteBuffer->appendCopy(*in.m_discreteBuffer);
  // A weight of 1 leaves the curve weights unchanged, so this too is a plain copy.
  dropped += m_curveBuffer->append(*in.m_curveBuffer, 1.0f);
  return dropped;
}

// False means either that there was nothing to sample or that out is full. The event starts at
// blend weight 1, which later appends scale.
bool sampleCurveTrack(SampledCurveEventsBuffer& out, const EventTrackDefBase* track, f32 position, u32 runtimeID) {
  if (!track || track->m_numEvents == 0) return false;
  u32 eventUserData = 0;
  const f32 value = EventTrack::sampleCurve(track, position, eventUserData);
  return out.add({runtimeID, track->m_userData, eventUserData, value, 1.0f});
}

}  // namespace KR
