#pragma once
// SampledEventsBuffer: the events a node crossed this frame (triggered discrete events) and the
// curve values it passed, and the combines of blended children's buffers. Attribute type 18.
//
// Attribute layout (offsets from the attribute start; alignment 16, size rounded up to 16):
//   16 pointer to the discrete buffer | 24 pointer to the curve buffer |
//   32 discrete buffer: u32 count in use, u32 capacity, entry pointer, then capacity entries of
//      16 bytes {track runtime ID, track user data, event user data, f32 weight} |
//   then the curve buffer (at 48 + 16 x discrete capacity): u32 capacity, pad, entry pointer,
//      u32 count in use, pad, then capacity entries of 20 bytes {track runtime ID, track user
//      data, event user data, f32 value, f32 weight}.
// An entry pointer is null when its capacity is 0. Builders keep to the capacities they were
// given: entries that do not fit are dropped and counted (the caller logs them once).
#include "kinet/krTypes.h"

namespace KR {

struct TriggeredDiscreteEvent {
  u32 m_sourceTrackRuntimeID;
  u32 m_sourceTrackUserData;
  u32 m_sourceEventUserData;
  f32 m_blendWeight;
};
static_assert(sizeof(TriggeredDiscreteEvent) == 16);

struct SampledCurveEvent {
  u32 m_sourceTrackRuntimeID;
  u32 m_sourceTrackUserData;
  u32 m_sourceEventUserData;
  f32 m_value;
  f32 m_blendWeight;
};
static_assert(sizeof(SampledCurveEvent) == 20);

struct TriggeredDiscreteEventsBuffer {
  u32 m_numTriggeredEvents;
  u32 m_capacity;
  TriggeredDiscreteEvent* m_triggeredEvents;

  static constexpr u64 kHeaderSize = 16;
  static AttribMemoryRequirements getMemoryRequirements(u32 capacity) { return {16 + 16 * u64(capacity), 8}; }
  static TriggeredDiscreteEventsBuffer* init(MemoryResource& r, u32 capacity);
  // Appends an entry; false (nothing written) when the buffer is full.
  bool add(const TriggeredDiscreteEvent& e);
  // Index of the first entry from `first` whose event user data matches, or -1.
  i32 findCurveEvent(u32 first, u32 eventUserData) const;
  // Appends every entry of `in` with its weight times w clamped to [0, 1]; returns how many did
  // not fit.
  u32 append(const TriggeredDiscreteEventsBuffer& in, f32 weight);
  // Appends every entry unchanged (mirroring); returns how many did not fit.
  u32 appendCopy(const TriggeredDiscreteEventsBuffer& in);
};

struct SampledCurveEventsBuffer {
  u32 m_capacity;
  u32 m_pad;
  SampledCurveEvent* m_sampledEvents;
  u32 m_numSampledEvents;
  u32 m_pad2;

  static constexpr u64 kHeaderSize = 24;
  static AttribMemoryRequirements getMemoryRequirements(u32 capacity) { return {24 + 20 * u64(capacity), 8}; }
  static SampledCurveEventsBuffer* init(MemoryResource& r, u32 capacity);
  bool add(const SampledCurveEvent& e);
  // Index of the first entry in use from `first` whose track user data and event user data
  // match the keys (0xFFFFFFFF matches anything), or -1. Stale entries past the count are never
  // looked at.
  i32 findTriggeredEvent(u32 first, u32 trackUserData, u32 eventUserData) const;
  // Appends every entry of `in` with its weight times w (unclamped); returns how many did not fit.
  u32 append(const SampledCurveEventsBuffer& in, f32 weight);
};

struct AttribDataSampledEventsBuffer : AttribData {
  TriggeredDiscreteEventsBuffer* m_discreteBuffer;
  SampledCurveEventsBuffer* m_curveBuffer;

  static constexpr u32 kDefaultDiscrete = 64;
  static constexpr u32 kDefaultCurve = 24;
  static AttribMemoryRequirements getMemoryRequirements(u32 numDiscrete, u32 numCurve);
  static AttribDataHandle initInResource(MemoryResource& r, u32 numDiscrete, u32 numCurve);
  // Lays the attribute out in `size` bytes at `memory` (16-aligned), as resolution hands it.
  static AttribDataHandle initInPlace(void* memory, u32 numDiscrete, u32 numCurve);
  // Registered slots: the default capacities; relocate; serialise (discrete count and entries,
  // then curve count and entries, 32-bit words big-endian).
  static void getMemoryRequirementsForNetwork(AttribMemoryRequirements& out, const NetworkDef*);
  static void relocate(AttribData* a, void* location);
  static u32 serialise(void*, void*, const AttribData* a, void* out);

  // Resets both counts to 0.
  void clear();
  // The discrete output takes `in0` by clamp(w) and `in1` by clamp(1 - w); the curve output
  // takes them by w and 1 - w, unclamped. Returns the entries that did not fit.
  u32 combine(const AttribDataSampledEventsBuffer& in0, const AttribDataSampledEventsBuffer& in1, f32 weight);
  // Appends one input by a weight (discrete clamped, curve unclamped); returns what did not fit.
  u32 append(const AttribDataSampledEventsBuffer& in, f32 weight);
  // Body copy of `in` (counts and entries up to this buffer's capacities).
  u32 copyFrom(const AttribDataSampledEventsBuffer& in);
};
static_assert(sizeof(AttribDataSampledEventsBuffer) == 32);

struct EventTrackDefBase;
// Samples a curve track (at least one event) at `position` and appends {runtimeID, the track's
// user data, the key's event user data, value, weight 1}; false when the buffer is full or the
// track has no events.
bool sampleCurveTrack(SampledCurveEventsBuffer& out, const EventTrackDefBase* track, f32 position, u32 runtimeID);

// One line per kind of builder through the debug print, the first time entries are dropped.
void reportDroppedEventEntries(const char* what, u32 dropped);

}  // namespace KR
