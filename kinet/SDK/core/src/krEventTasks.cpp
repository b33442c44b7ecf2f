// Core event tasks: building and blending sync event tracks, sampling a source's discrete and
// curve events, combining the sampled events of blended children (with their duration events),
// emitting messages on events.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krSourceAnimClip.h"
#include "krTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

// Equal to the discrete capacity createEventsOutput asks for, so the collecting array and the
// output buffer have the same limit.
constexpr u32 kMaxSampledDiscrete = AttribDataSampledEventsBuffer::kDefaultDiscrete;

AttribDataSampledEventsBuffer* createEventsOutput(TaskParameters* p, u32 index) {
  return static_cast<AttribDataSampledEventsBuffer*>(Task::createSampledEventsOutputAttrib(
      p, index, AttribDataSampledEventsBuffer::kDefaultDiscrete, AttribDataSampledEventsBuffer::kDefaultCurve));
}

// Start index of a blended track: the start-index input plus the optional offset, wrapped into
// the track's events in one modulo step.
void setBlendStart(TaskParameters* p, SyncEventTrack& out, u32 startSlot, u32 offsetSlot) {
  // Both values are added as 64-bit integers before wrapping. Start 2 and offset 3 on a track of 4
  // events make 5, which wraps to event 1. The track must already be blended, because its final
  // event count sets the wrap.
  const i64 start = integerValue(p, startSlot, 0);
  const i64 offset = integerValue(p, offsetSlot, 0);
  out.setStartEventIndex(wrapIndex(start + offset, out.getNumEvents()));
}

AttribDataSyncEventTrack* createTrackOutput(TaskParameters* p, u32 index) {
  return static_cast<AttribDataSyncEventTrack*>(Task::createSyncEventTrackOutputAttrib(p, index));
}

// Sample position (fraction of the source) of clip time t; played backwards, mirrored in the clip.
f32 sourcePosition(const SourceAnimClip& clip, f32 clipTime) {
  // length() is a fraction of the source, so this is the clip's duration. For a clip from 0.25 to
  // 0.75 of a 4-second source it is 2 seconds; time 0.5 then gives u = 0.25 and position 0.375, or
  // 0.625 when played backwards.
  const f32 clipSeconds = clip.length() * clip.m_duration;
  // A clip without length maps every time to u = 0, its starting end in the direction of play.
  f32 u = clipSeconds > 0.0f ? clipTime / clipSeconds : 0.0f;
  // Written so that a NaN fails the first comparison and becomes 0.
  u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
  return clip.m_backwards ? clip.m_end - u * clip.length() : clip.m_start + u * clip.length();
}

// Discrete events crossed from the previous to the current time position and every curve track at
// the current position (task 16).
void sampleSourceEvents(AttribDataSampledEventsBuffer* out, const AttribDataSourceEventTracks* tracks,
                        const AttribDataPlaybackPos* time, const SourceAnimClip& clip, bool loop) {
  const f32 current = sourcePosition(clip, time->m_currentPosReal);
  const f32 previous = sourcePosition(clip, time->m_previousPosReal);
  f32 range;
  // A position set absolutely is a jump, not playback: the range is zero, so the events between
  // the old and new positions are not swept.
  if (time->m_setWithAbs) {
    range = 0.0f;
  } else {
    const f32 len = clip.length();
    // The sign is turned so that movement in the direction of play is positive: backwards from 0.6
    // to 0.5 is a range of 0.1.
    range = clip.m_backwards ? previous - current : current - previous;
    // In a looping clip from 0.2 to 0.8, going from 0.75 to 0.25 gives -0.5, and adding the length
    // 0.6 leaves the 0.1 really travelled. Without looping, a step against the direction of play
    // collects over a zero range.
    if (range < 0.0f) range = loop ? range + len : 0.0f;  // wrapped over the clip end
    range = std::min(range, len);                        // at most one cycle per update
  }
  const EventDef* found[kMaxSampledDiscrete];
  u32 used = 0;
  u32 dropped = 0;
  for (u32 t = 0; t < tracks->m_numDiscreteTracks; ++t) {
    const EventTrackDefBase* track = tracks->m_discreteTracks[t];
    if (!track) continue;
    // `found` is refilled from its start for each track, while the limit shrinks by what earlier
    // tracks used. All tracks together therefore collect at most kMaxSampledDiscrete events.
    const u32 n = EventTrack::collectEventsAt(track, previous, loop, range, clip.m_backwards, found,
                                              kMaxSampledDiscrete - used, clip.m_start, clip.m_end,
                                              time->m_inclusiveStart != 0);
    for (u32 i = 0; i < n; ++i)
      if (!out->m_discreteBuffer->add({track->m_runtimeID, track->m_userData, found[i]->m_userData, 1.0f}))
        ++dropped;
    used += n;
  }
  for (u32 t = 0; t < tracks->m_numCurveTracks; ++t) {
    // Null and empty curve tracks are skipped before sampling, so they do not count as dropped.
    const EventTrackDefBase* track = tracks->m_curveTracks[t];
    if (track && track->m_numEvents && !sampleCurveTrack(*out->m_curveBuffer, track, current, track->m_runtimeID))
      ++dropped;
  }
  reportDroppedEventEntries("sampled source events", dropped);
}

// False means only that the output could not be created. With the event tracks or the time
// position absent the buffer stays empty and the result is still true, so a caller may go on to
// add other events.
bool sampleEventsBody(TaskParameters* p) {
  using S = TaskSlots::SampleEvents;
  auto* tracks = inputAs<AttribDataSourceEventTracks>(p, S::SourceEventTracks, ATTRIB_TYPE_SOURCE_EVENT_TRACKS);
  auto* time = inputAs<AttribDataPlaybackPos>(p, S::TimePos, ATTRIB_TYPE_PLAYBACK_POS);
  AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out);
  if (!out) return false;
  if (tracks && time)
    sampleSourceEvents(out, tracks, time, getSourceAnimClip(p->getInput(S::SourceAnim)), boolValue(p, S::Loop, false));
  return true;
}

// Samples a duration set between the previous and current fractions of a playback position.
void sampleDuration(AttribDataSampledEventsBuffer* out, const DurationEventTrackSet* set, const SyncEventTrack* track,
                    const AttribDataPlaybackPos* fraction, bool loop) {
  // The one null check for all callers, which pass their input lookups on untested. An absent
  // input leaves `out` as it was.
  if (!out || !set || !track || !fraction) return;
  reportDroppedEventEntries("sampled duration events",
                            set->sample(*out->m_curveBuffer, *track, fraction->m_previousPosReal,
                                        fraction->m_currentPosReal, loop));
}

// Two inputs, the first weighted by 1 - w; an absent input contributes nothing.
void combine2(AttribDataSampledEventsBuffer* out, const AttribDataSampledEventsBuffer* a,
              const AttribDataSampledEventsBuffer* b, f32 w) {
  u32 dropped = 0;
  if (a) dropped += out->append(*a, 1.0f - w);
  if (b) dropped += out->append(*b, w);
  reportDroppedEventEntries("combined sampled events", dropped);
}

// Does the 2x2 blend in one pass by multiplying the weights out, so it needs no intermediate
// buffer. With x = 0.5 and y = 0.2 the factors are 0.4, 0.4, 0.1 and 0.1. They sum to 1, but an
// absent child's share is not spread over the others.
void combine2x2(TaskParameters* p, AttribDataSampledEventsBuffer* out, u32 first, u32 weights) {
  const f32 x = weight(p, weights, 0), y = weight(p, weights, 1);
  const f32 factors[4] = {(1 - x) * (1 - y), x * (1 - y), y * (1 - x), x * y};
  u32 dropped = 0;
  for (u32 i = 0; i < 4; ++i)
    if (const AttribDataSampledEventsBuffer* in = sampledEvents(p, first + i)) dropped += out->append(*in, factors[i]);
  reportDroppedEventEntries("combined sampled events", dropped);
}

// Same one-pass scheme for three children: x = 0.25 and y = 0.4 give factors 0.45, 0.15 and 0.4.
void combineTriangle(TaskParameters* p, AttribDataSampledEventsBuffer* out, u32 first, u32 weights) {
  const f32 x = weight(p, weights, 0), y = weight(p, weights, 1);
  const f32 factors[3] = {(1 - x) * (1 - y), x * (1 - y), y};
  u32 dropped = 0;
  for (u32 i = 0; i < 3; ++i)
    if (const AttribDataSampledEventsBuffer* in = sampledEvents(p, first + i)) dropped += out->append(*in, factors[i]);
  reportDroppedEventEntries("combined sampled events", dropped);
}

// Every buffer appended by its own weight, as the two-input combine weights its second input.
void combineAll(TaskParameters* p, AttribDataSampledEventsBuffer* out, u32 numBuffers, u32 weights) {
  u32 dropped = 0;
  // Buffers start at slot 1, after the output in slot 0. The weights are used as given, without
  // dividing by their sum.
  for (u32 i = 0; i < numBuffers; ++i)
    if (const AttribDataSampledEventsBuffer* in = sampledEvents(p, 1 + i)) dropped += out->append(*in, weight(p, weights, i));
  reportDroppedEventEntries("combined sampled events", dropped);
}

// The returned pointer serves the callers as a yes or no. After a null result the later entries of
// `t` are unset and must not be read.
template <u32 N>
const SyncEventTrack* tracksPresent(TaskParameters* p, u32 first, const SyncEventTrack* (&t)[N]) {
  for (u32 i = 0; i < N; ++i)
    if (!(t[i] = syncTrack(p, first + i))) return nullptr;
  return t[0];
}

}  // namespace

void TaskInitSyncEventTrackFromDiscreteEventTrack(TaskParameters* p) {
  using S = TaskSlots::InitSyncTrack;
  AttribDataSyncEventTrack* out = createTrackOutput(p, S::Out);
  if (!out) return;
  auto* tracks = inputAs<AttribDataSourceEventTracks>(p, S::SourceEventTracks, ATTRIB_TYPE_SOURCE_EVENT_TRACKS);
  // Only the first discrete track feeds the sync track. With none, initFromDiscreteEventTrack is
  // still called, with a null track.
  const EventTrackDefBase* discrete = tracks && tracks->m_numDiscreteTracks ? tracks->m_discreteTracks[0] : nullptr;
  const SourceAnimClip clip = getSourceAnimClip(p->getInput(S::SourceAnim));
  const i64 offset = integerValue(p, S::Offset, 0);
  // The offset is clamped to the 32-bit range first, so the cast cannot turn a large value into
  // one of the opposite sign.
  out->m_syncEventTrack.initFromDiscreteEventTrack(clip.m_start, clip.length(), 0, discrete, boolValue(p, S::Loop, false),
                                                   i32(std::clamp<i64>(offset, INT32_MIN, INT32_MAX)),
                                                   clip.length() * clip.m_duration, clip.m_backwards);
}

void TaskInitUnitLengthSyncEventTrack(TaskParameters* p) {
  if (AttribDataSyncEventTrack* out = createTrackOutput(p, 0)) out->m_syncEventTrack.initUnitLength();
}

// Created with zero capacity for both kinds of event, unlike the default-sized buffers of
// createEventsOutput.
void TaskInitSampledEventsBuffer(TaskParameters* p) { Task::createSampledEventsOutputAttrib(p, 0, 0, 0); }

void TaskSampleEventsFromSourceTracks(TaskParameters* p) { sampleEventsBody(p); }

// The output must exist before the duration events are added: sampleEventsBody creates it, and the
// last step finds it again through its own slot.
void TaskSampleEventsFromSourceTracksIncDurationEvents(TaskParameters* p) {
  using S = TaskSlots::SampleEvents;
  if (!sampleEventsBody(p)) return;
  // The duration set lives in sync-event space: its positions are fractions of the sync track.
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  auto* time = inputAs<AttribDataPlaybackPos>(p, S::TimePos, ATTRIB_TYPE_PLAYBACK_POS);
  if (!track || !time) return;
  // The position is scaled in a local copy, so the input shared with other tasks keeps its clip
  // times. On a sync track of duration 2, time 0.5 becomes fraction 0.25.
  AttribDataPlaybackPos fraction = *time;
  fraction.m_previousPosReal = time->m_previousPosReal * track->getDurationReciprocal();
  fraction.m_currentPosReal = time->m_currentPosReal * track->getDurationReciprocal();
  sampleDuration(sampledEvents(p, S::Out), durationSet(p, S::DurationSet), track, &fraction,
                 boolValue(p, S::Loop, false));
}

void TaskCombine2SampledEventsBuffers(TaskParameters* p) {
  using S = TaskSlots::Combine2;
  if (AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out))
    combine2(out, sampledEvents(p, S::A), sampledEvents(p, S::B), weight(p, S::Weights, 0));
}
// Combines first, then adds the duration events to the same buffer, so the children's weight is
// not applied to them. The fraction input is passed on as it is, without the scaling the
// source-sampling task does.
void TaskCombine2SampledEventsBuffersAndSampleDurationEvents(TaskParameters* p) {
  using S = TaskSlots::Combine2Duration;
  AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out);
  if (!out) return;
  combine2(out, sampledEvents(p, S::A), sampledEvents(p, S::B), weight(p, S::Weights, 0));
  sampleDuration(out, durationSet(p, S::DurationSet), syncTrack(p, S::SyncTrack),
                 inputAs<AttribDataPlaybackPos>(p, S::FractionPos, ATTRIB_TYPE_PLAYBACK_POS), boolValue(p, S::Loop, false));
}
void TaskCombine2x2SampledEventsBuffers(TaskParameters* p) {
  using S = TaskSlots::Combine2x2;
  if (AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out)) combine2x2(p, out, S::A, S::Weights);
}
// The duration events go in after the four children and take whatever curve room those left.
void TaskCombine2x2SampledEventsBuffersAndSampleDurationEvents(TaskParameters* p) {
  using S = TaskSlots::Combine2x2Duration;
  AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out);
  if (!out) return;
  combine2x2(p, out, S::A, S::Weights);
  sampleDuration(out, durationSet(p, S::DurationSet), syncTrack(p, S::SyncTrack),
                 inputAs<AttribDataPlaybackPos>(p, S::FractionPos, ATTRIB_TYPE_PLAYBACK_POS), boolValue(p, S::Loop, false));
}
void TaskTriangleCombineSampledEventsBuffers(TaskParameters* p) {
  using S = TaskSlots::TriangleCombine;
  if (AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out)) combineTriangle(p, out, S::A, S::Weights);
}
void TaskTriangleCombineSampledEventsBuffersAndSampleDurationEvents(TaskParameters* p) {
  using S = TaskSlots::TriangleCombineDuration;
  AttribDataSampledEventsBuffer* out = createEventsOutput(p, S::Out);
  if (!out) return;
  // Duration events first, then buffers 1 and 2 by x and that with buffer 3 by y, each step a
  // two-input combine.
  sampleDuration(out, durationSet(p, S::DurationSet), syncTrack(p, S::SyncTrack),
                 inputAs<AttribDataPlaybackPos>(p, S::FractionPos, ATTRIB_TYPE_PLAYBACK_POS), boolValue(p, S::Loop, false));
  const f32 x = weight(p, S::Weights, 0), y = weight(p, S::Weights, 1);
  KNP::MemoryAllocator* temp = tempAllocator(p);
  const AttribMemoryRequirements req = AttribDataSampledEventsBuffer::getMemoryRequirements(
      AttribDataSampledEventsBuffer::kDefaultDiscrete, AttribDataSampledEventsBuffer::kDefaultCurve);
  void* mem = temp ? temp->memAlloc(req.size, req.alignment) : nullptr;
  // Without temporary memory the one-pass combine takes over. Its factors are the products of the
  // two steps' weights, for example x * (1 - y) for the second buffer.
  if (!mem) {
    combineTriangle(p, out, S::A, S::Weights);
    return;
  }
  // The capacities must be the ones the memory size was computed from above, or the buffer would
  // not match its block.
  auto* mid = static_cast<AttribDataSampledEventsBuffer*>(
      AttribDataSampledEventsBuffer::initInPlace(mem, AttribDataSampledEventsBuffer::kDefaultDiscrete,
                                                 AttribDataSampledEventsBuffer::kDefaultCurve)
          .m_attribData);
  combine2(mid, sampledEvents(p, S::A), sampledEvents(p, S::B), x);
  // Buffers 1 and 2 receive their 1 - y here through `mid`. The duration events are already in
  // `out`, not in `mid`, so that factor does not reach them.
  combine2(out, mid, sampledEvents(p, S::C), y);
}
void TaskCombineAllSampledEventsBuffers(TaskParameters* p) {
  using S = TaskSlots::CombineAll;
  const u32 n = p->m_numParameters;
  // The output and the weights take two slots, so a shorter list cannot be laid out; the test runs
  // before the slot helpers compute anything from n.
  if (n < 2) return;
  if (AttribDataSampledEventsBuffer* out = createEventsOutput(p, 0)) combineAll(p, out, S::numBuffers(n), S::weights(n));
}
void TaskCombineAllSampledEventsBuffersAndSampleDurationEvents(TaskParameters* p) {
  using S = TaskSlots::CombineAllDuration;
  const u32 n = p->m_numParameters;
  // Six slots are fixed here: output, weights, duration set, sync track, fraction and loop. The
  // buffers come on top of them.
  if (n < 6) return;
  AttribDataSampledEventsBuffer* out = createEventsOutput(p, 0);
  if (!out) return;
  combineAll(p, out, S::numBuffers(n), S::weights(n));
  // The buffer count varies, so the slots of these trailing inputs are computed from n.
  sampleDuration(out, durationSet(p, S::durationSet(n)), syncTrack(p, S::syncTrack(n)),
                 inputAs<AttribDataPlaybackPos>(p, S::fractionPos(n), ATTRIB_TYPE_PLAYBACK_POS),
                 boolValue(p, S::loop(n), false));
}

void TaskBlend2SyncEventTracks(TaskParameters* p) {
  using S = TaskSlots::Blend2Tracks;
  const SyncEventTrack* t[2];
  // Tested before the output is created, so an absent track leaves the task without an output.
  if (!tracksPresent(p, S::A, t)) return;
  AttribDataSyncEventTrack* out = createTrackOutput(p, S::Out);
  if (!out) return;
  SyncEventTrack::blend(out->m_syncEventTrack, *t[0], *t[1], weight(p, S::Weights, 0), 0);
  // Has to follow the blend, since the wrap uses the blended track's event count.
  setBlendStart(p, out->m_syncEventTrack, S::StartIndex, S::Offset);
}
void TaskBlend2x2SyncEventTracks(TaskParameters* p) {
  using S = TaskSlots::Blend2x2Tracks;
  const SyncEventTrack* t[4];
  if (!tracksPresent(p, S::A, t)) return;
  AttribDataSyncEventTrack* out = createTrackOutput(p, S::Out);
  if (!out) return;
  const f32 x = weight(p, S::Weights, 0), y = weight(p, S::Weights, 1);
  // The intermediate tracks are plain locals, so unlike the set blends this needs no temporary
  // allocator and has no allocation to fail.
  SyncEventTrack upper;
  SyncEventTrack::blend(upper, *t[0], *t[1], x, 0);
  SyncEventTrack lower;
  SyncEventTrack::blend(lower, *t[2], *t[3], x, 0);
  SyncEventTrack::blend(out->m_syncEventTrack, upper, lower, y, 0);
  setBlendStart(p, out->m_syncEventTrack, S::StartIndex, S::Offset);
}
void TaskTriangleBlendSyncEventTracks(TaskParameters* p) {
  using S = TaskSlots::TriangleTracks;
  const SyncEventTrack* t[3];
  if (!tracksPresent(p, S::A, t)) return;
  AttribDataSyncEventTrack* out = createTrackOutput(p, S::Out);
  if (!out) return;
  // Holds the blend of the first two tracks; the second weight then mixes the third track into it.
  SyncEventTrack first;
  SyncEventTrack::blend(first, *t[0], *t[1], weight(p, S::Weights, 0), 0);
  SyncEventTrack::blend(out->m_syncEventTrack, first, *t[2], weight(p, S::Weights, 1), 0);
  setBlendStart(p, out->m_syncEventTrack, S::StartIndex, S::Offset);
}
void TaskBlendAllSyncEventTracks(TaskParameters* p) {
  using S = TaskSlots::BlendAllTracks;
  const u32 n = p->m_numParameters;
  const u32 count = S::numTracks(n);
  if (count == 0) return;
  // All tracks are checked up front because the copy and the loop below dereference their lookups
  // directly.
  for (u32 i = 0; i < count; ++i)
    if (!syncTrack(p, S::FirstTrack + i)) return;
  AttribDataSyncEventTrack* out = createTrackOutput(p, S::Out);
  if (!out) return;
  SyncEventTrack& r = out->m_syncEventTrack;
  const u32 w = S::weights(n);
  // The output itself holds the running result, starting as a copy of the first track. With a
  // single track that copy is the blend.
  SyncEventTrack::copy(r, *syncTrack(p, S::FirstTrack));
  f32 W = weight(p, w, 0);
  // A first weight of exactly 1 keeps the copy and skips the loop; with weights 1, 0, 0 each
  // factor would be 0 anyway.
  if (W != 1.0f) {
    for (u32 i = 1; i < count; ++i) {
      const f32 next = W + weight(p, w, i);
      // The new track's share of the weight so far: weights 0.2, 0.2 and 0.6 give factors 0.5 and
      // 0.6. While the sum is still 0 the factor is 0, which avoids a division by zero.
      const f32 factor = next != 0.0f ? 1.0f - W / next : 0.0f;
      // `r` is both destination and first operand, so blend has to accept the two being the same
      // track.
      SyncEventTrack::blend(r, r, *syncTrack(p, S::FirstTrack + i), factor, 0);
      W = next;
    }
  }
  setBlendStart(p, r, S::StartIndex, S::offset(n));
}

void TaskSampledEventsBufferEmitMessageAndPassThrough(TaskParameters* p) {
  using S = TaskSlots::EmitMessage;
  const AttribDataSampledEventsBuffer* in = sampledEvents(p, S::In);
  if (!in) return;
  AttribData* value = p->getInput(S::EmittedMessages);
  // Starts from the bits already in the message value, so matches found here are added to earlier
  // ones and do not replace them.
  u32 bits = value && value->m_type == ATTRIB_TYPE_UINT ? static_cast<AttribDataUInt*>(value)->m_value : 0;
  if (auto* list = inputAs<AttribDataUIntArray>(p, S::MessageEvents, ATTRIB_TYPE_UINT_ARRAY)) {
    // One bit of a 32-bit value per entry: entries from index 32 on have no bit.
    if (list->m_numValues > 32) {
      // Shared by all calls and threads: the exchange lets just one caller see false, so the
      // message appears once per process. Relaxed order is enough because the flag guards no other
      // data.
      static std::atomic<bool> reported{false};
      if (!reported.exchange(true, std::memory_order_relaxed))
        KNP::debugMessagef(__FILE__, __LINE__, "message event list of %u entries: entries from index 32 are ignored",
                           list->m_numValues);
    }
    const u32 n = std::min<u32>(list->m_numValues, 32);
    // Bit i stands for the list position, not for the event's value: a match on the entry at index
    // 3 sets bit 3, which adds 8.
    for (u32 i = 0; i < n; ++i)
      if (in->m_discreteBuffer->findCurveEvent(0, list->m_values[i]) >= 0) bits |= 1u << i;
  }
  // The copy depends only on needsCreate; the message bits are worked out and written either way.
  if (needsCreate(p, S::Out)) {
    if (auto* out = createEventsOutput(p, S::Out)) reportDroppedEventEntries("passed-through sampled events", out->copyFrom(*in));
  }
  // With no bit set the message parameter is neither created nor written.
  if (!bits) return;
  // An existing value is updated in place, which loses nothing because its old bits were loaded
  // into `bits` at the start. Otherwise a new output is created.
  if (value && value->m_type == ATTRIB_TYPE_UINT)
    static_cast<AttribDataUInt*>(value)->m_value = bits;
  else
    Task::createUIntOutputAttrib(p, S::EmittedMessages, bits);
}

}  // namespace KR
