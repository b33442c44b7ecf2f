#pragma once
// SyncEventTrack: one cycle of an animation (or a blend of animations) divided into up to 16
// consecutive events, with the conversions between cycle fractions and event positions, and the
// helpers that advance a node's playback-position attributes. Everything here is allocation-free.
//
// Positions: a real position indexes `m_events`; an adjusted position counts from
// `m_startEventIndex` (adjusted 0 = real start event). Event-space values are index + fraction.
//
// Reductions that a literal reading performs by repeated subtraction ("subtract 1 while above 1",
// "add n while negative") are done here in one floor or modulo step: the result is the same
// wherever the repeated form ends, an infinity gives 0 and a NaN passes through.
#include "kinet/krAttribData.h"
#include "kinet/krTypes.h"

namespace KR {

struct EventTrackDefBase;

struct SyncEvent {
  f32 m_startTime;  // fraction of the cycle
  f32 m_duration;   // fraction of the cycle
  u32 m_userData;
};
static_assert(sizeof(SyncEvent) == 12);

// Reductions shared with the event tasks.
f32 reduceToUnit(f32 v);                 // while above 1, minus 1
f32 raiseNonNegative(f32 v, f32 n);      // while negative, plus n
f32 wrapBelow(f32 v, f32 n);             // while not below n, minus n
u32 wrapIndex(i64 v, u32 n);             // into [0, n) by adding or subtracting n (n > 0)

class SyncEventTrack {
 public:
  static constexpr u32 kMaxNumEvents = 16;
  static constexpr f32 kMinDuration = 0.0001f;

  u32 getStartEventIndex() const { return m_startEventIndex; }
  void setStartEventIndex(u32 i) { m_startEventIndex = i; }
  u32 getNumEvents() const { return m_numEvents; }
  void setNumEvents(u32 n) { m_numEvents = n; }
  const SyncEvent& getEvent(u32 i) const { return m_events[i]; }
  SyncEvent& getEvent(u32 i) { return m_events[i]; }
  f32 getDuration() const { return m_duration; }
  f32 getDurationReciprocal() const { return m_durationReciprocal; }
  void setDuration(f32 d);  // also stores the reciprocal (0 when d is not above 0.0001)
  // A unit track: one event at 0 of length 1, start index 0, duration 1.
  void initUnitLength();

  u32 getAdjustedPos(const SyncEventPos& adjusted, SyncEventPos& out, u32 offset) const;
  void realToAdjustedPos(const SyncEventPos& real, SyncEventPos& out) const;
  f32 getRealEventPos(f32 adjustedEventPos) const;
  f32 syncEventPosToFraction(const SyncEventPos& adjusted) const;
  f32 eventPosToFraction(f32 adjustedEventPos) const;
  f32 syncEventPosToAbsFraction(const SyncEventPos& adjusted) const;
  f32 eventPosToAbsFraction(f32 adjustedEventPos) const;
  f32 syncEventPosToRealFraction(const SyncEventPos& real) const;
  f32 eventFractionAt(u32 realIndex, f32 fraction) const;
  f32 eventPosToFractionNoStart(f32 realEventPos) const;
  void fractionToSyncEventPos(f32 fraction, u32& index, f32& eventFraction) const;
  f32 fractionToEventSpacePos(f32 fraction) const;
  void fractionToRealSyncEventPos(f32 fraction, SyncEventPos& real) const;
  f32 fractionToAdjustedEventPos(f32 fraction) const;
  bool wrapSyncEventPos(SyncEventPos& real, bool loop) const;
  bool wrapEventPos(f32& eventPos, bool loop) const;

  static void copy(SyncEventTrack& dst, const SyncEventTrack& src);
  // Start index and event user data of the output are left to the caller. `out` may be A or B.
  static void blend(SyncEventTrack& out, const SyncEventTrack& a, const SyncEventTrack& b, f32 weight, u32 offset);
  void initFromDiscreteEventTrack(f32 clipStart, f32 clipLength, u8 firstEvent, const EventTrackDefBase* discrete,
                                  bool loop, i32 startEvent, f32 duration, bool backwards);
  void reverse(bool loop);

  // Stored tracks are refused unless 1 <= numEvents <= 16 and startEventIndex < numEvents.
  static bool isValidStored(u32 startEventIndex, u32 numEvents) {
    return numEvents >= 1 && numEvents <= kMaxNumEvents && startEventIndex < numEvents;
  }

 private:
  // Event i with i brought into range: stored data is checked at locate, and every builder
  // writes 1..16 events, so this only guards reads against a corrupted frame value.
  const SyncEvent& ev(u64 i) const { return m_events[i < m_numEvents ? i : (m_numEvents ? i % m_numEvents : 0)]; }
  u32 count() const { return m_numEvents ? m_numEvents : 1; }
  u32 start() const { return m_startEventIndex < count() ? m_startEventIndex : 0; }

  u32 m_startEventIndex;
  u32 m_numEvents;
  SyncEvent m_events[kMaxNumEvents];
  f32 m_duration;
  f32 m_durationReciprocal;
};
static_assert(sizeof(SyncEventTrack) == 208);

// Attribute type 17: the track after the 16-byte header, padded to 240.
struct AttribDataSyncEventTrack : AttribData {
  SyncEventTrack m_syncEventTrack;
  u8 m_pad[16];
  static AttribMemoryRequirements getMemoryRequirements() { return {240, 16}; }
  static AttribDataHandle initInResource(MemoryResource& r);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  // Start index, count, each used event (start, duration, user data), duration, reciprocal.
  static u32 serialise(void*, void*, const AttribData* a, void* out);
};
static_assert(sizeof(AttribDataSyncEventTrack) == 240);

// Playback-position helpers. The update-sync-event attributes carry absolute adjusted and real
// positions and a delta; `previous` is the node's last absolute real position.
void calcPlaybackPosFromSyncEventPos(const SyncEventTrack& track, bool loop, const SyncEventPos& adjustedIn,
                                     AttribDataUpdateSyncEventPlaybackPos* out, f32& adjFraction, f32& adjTime,
                                     f32& realFraction, f32& realTime);
void calcSyncEventPlaybackPos(const SyncEventTrack& track, bool loop, const AttribDataUpdateSyncEventPlaybackPos* in,
                              AttribDataUpdateSyncEventPlaybackPos* out, AttribDataPlaybackPos* fractionPos,
                              AttribDataPlaybackPos* timePos);
void setPlaybackPosFromAbsSyncEventPos(const SyncEventTrack& track, bool loop,
                                       const AttribDataUpdateSyncEventPlaybackPos* in,
                                       AttribDataUpdateSyncEventPlaybackPos* out, AttribDataPlaybackPos* fractionPos,
                                       AttribDataPlaybackPos* timePos, AttribDataUpdatePlaybackPos* updateOut);
void calcPlaybackPosFromFraction(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in, bool loop,
                                 f32& adjFraction, f32& adjTime, f32& realFraction, f32& realTime,
                                 AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut);
void setPlaybackPosFromAbsTime(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in, bool loop,
                               AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                               AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut);
void updateTimeViaSyncEventPos(const SyncEventTrack& track, const AttribDataUpdateSyncEventPlaybackPos* parent,
                               const AttribDataUpdateSyncEventPlaybackPos* previous, bool loop,
                               AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                               AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut);
void updateTimeViaTimePos(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in,
                          const AttribDataUpdateSyncEventPlaybackPos* previous, bool loop,
                          AttribDataPlaybackPos* fractionPos, AttribDataPlaybackPos* timePos,
                          AttribDataUpdateSyncEventPlaybackPos* out, AttribDataUpdatePlaybackPos* updateOut);

}  // namespace KR
