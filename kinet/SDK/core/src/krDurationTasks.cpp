// Duration event tasks: a node's duration event track set from its source, the empty set, and
// the blends of a blend node's children's sets. Multi-input blends keep their intermediate sets
// in the network's temporary memory for the frame.
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krSourceAnimClip.h"
#include "krTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

constexpr f32 kBlendThreshold = 0.5f;
constexpr u32 kBlendPairedEvents = 1;
constexpr f32 kModeArgument = 1.0f;

// The output set sized for `tracks` and `events`; when that is more than the output's block, the
// block's own default room (what does not fit is dropped by the builders and reported).
DurationEventTrackSet* createSetOutput(TaskParameters* p, u32 index, u32 tracks, u32 events) {
  AttribData* a = Task::createDurationEventTrackSetOutputAttrib(p, index, tracks, events);
  if (!a)
    a = Task::createDurationEventTrackSetOutputAttrib(p, index, AttribDataDurationEventTrackSet::kDefaultTracks,
                                                      AttribDataDurationEventTrackSet::kDefaultEvents);
  // The pointer leads into the output attribute's own storage, so callers have nothing to free. It
  // is null only when both attempts failed.
  return a ? &static_cast<AttribDataDurationEventTrackSet*>(a)->m_set : nullptr;
}

// Returns null when there is no temporary allocator or the allocation fails; blendStep passes that
// null on and the calling task stops blending.
DurationEventTrackSet* createIntermediate(TaskParameters* p, u32 tracks, u32 events) {
  KNP::MemoryAllocator* temp = tempAllocator(p);
  const AttribMemoryRequirements req = DurationEventTrackSet::getMemoryRequirements(tracks, events);
  void* mem = temp ? temp->memAlloc(req.size, 16) : nullptr;
  if (!mem) return nullptr;
  MemoryResource r{reinterpret_cast<uintptr_t>(mem), req.size};
  return DurationEventTrackSet::init(r, tracks, events);
}

// One value serves every blend step of a task. `track` is null when the sync track input is
// absent, and blendStep dereferences it, so the tasks test it first.
struct BlendSettings {
  const SyncEventTrack* track;
  u32 mode;
  bool loop;
  u32 offset;
};

// One two-set blend into `out` (an empty set).
void blendInto(DurationEventTrackSet& out, const DurationEventTrackSet& a, const DurationEventTrackSet& b, f32 w,
               const BlendSettings& s) {
  reportDroppedEventEntries("blended duration events",
                            out.blend(a, b, *s.track, w, kBlendThreshold, s.mode, false, kBlendPairedEvents, s.loop,
                                      kModeArgument, s.offset));
}

// A blend of `a` and `b`, into the output parameter or, with `index` past the parameters, into an
// intermediate set.
DurationEventTrackSet* blendStep(TaskParameters* p, u32 index, const DurationEventTrackSet& a,
                                 const DurationEventTrackSet& b, f32 w, const BlendSettings& s) {
  u32 tracks = 0, events = 0;
  DurationEventTrackSet::getBlendMemoryCount(a, b, s.track->getNumEvents(), tracks, events);
  // The index alone picks the storage: kIntermediate is the largest u32, so it can never be below
  // the parameter count.
  DurationEventTrackSet* out =
      index < p->m_numParameters ? createSetOutput(p, index, tracks, events) : createIntermediate(p, tracks, events);
  if (out) blendInto(*out, a, b, w, s);
  return out;
}

constexpr u32 kIntermediate = 0xFFFFFFFF;

// The arguments after `p` are slot indices, not values. A negative offset becomes 0 before the
// unsigned cast: -3 gives 0, while 2 stays 2.
BlendSettings settings(TaskParameters* p, u32 track, u32 mode, u32 loop, u32 offset) {
  const i64 k = integerValue(p, offset, 0);
  return {syncTrack(p, track), u32(integerValue(p, mode, 0)), boolValue(p, loop, false), k > 0 ? u32(k) : 0u};
}

// The N sets must sit in consecutive slots from `first`. The search stops at the first absent one,
// so `s` is only fully filled when the result is true.
template <u32 N>
bool setsPresent(TaskParameters* p, u32 first, const DurationEventTrackSet* (&s)[N]) {
  for (u32 i = 0; i < N; ++i)
    if (!(s[i] = durationSet(p, first + i))) return false;
  return true;
}

}  // namespace

void TaskInitEmptyEventTrackDurationSet(TaskParameters* p) { createSetOutput(p, 0, 0, 0); }

void TaskInitEventTrackDurationSetFromSource(TaskParameters* p) {
  using S = TaskSlots::InitDurationSet;
  auto* tracks = inputAs<AttribDataSourceEventTracks>(p, S::SourceEventTracks, ATTRIB_TYPE_SOURCE_EVENT_TRACKS);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  const u32 numTracks = tracks && track ? tracks->m_numDurationTracks : 0;
  // Summed in 64 bits so that adding many 32-bit counts cannot wrap before the clamp below.
  u64 events = 0;
  // A null track adds no events but still counts in numTracks, which initFromSource receives
  // together with the unfiltered array.
  for (u32 t = 0; t < numTracks; ++t)
    if (tracks->m_durationTracks[t]) events += tracks->m_durationTracks[t]->m_numEvents;
  DurationEventTrackSet* out = createSetOutput(p, S::Out, numTracks, u32(events < 0xFFFFFFFFu ? events : 0xFFFFFFFFu));
  // numTracks is 0 when the sync track is absent, so this return also protects the `*track` below.
  // The empty set created above is then the result.
  if (!out || !numTracks) return;
  const SourceAnimClip clip = getSourceAnimClip(p->getInput(S::SourceAnim));
  reportDroppedEventEntries("duration events from the source",
                            out->initFromSource(tracks->m_durationTracks, numTracks, clip.m_start, clip.length(),
                                                *track, boolValue(p, S::Loop, false), clip.m_backwards));
}

void TaskBlend2DurationEventTrackSets(TaskParameters* p) {
  using S = TaskSlots::Blend2Sets;
  const DurationEventTrackSet* in[2];
  const BlendSettings s = settings(p, S::SyncTrack, S::Mode, S::Loop, S::Offset);
  // With a set or the sync track absent the task returns before creating any output.
  if (!setsPresent(p, S::A, in) || !s.track) return;
  blendStep(p, S::Out, *in[0], *in[1], weight(p, S::Weights, 0), s);
}

// Blends each pair by x, then the two results by y. With x = 0.25 and y = 0.5 the four sets get
// shares of 0.375, 0.125, 0.375 and 0.125.
void TaskBlend2x2DurationEventTrackSets(TaskParameters* p) {
  using S = TaskSlots::Blend2x2Sets;
  const DurationEventTrackSet* in[4];
  const BlendSettings s = settings(p, S::SyncTrack, S::Mode, S::Loop, S::Offset);
  if (!setsPresent(p, S::A, in) || !s.track) return;
  const f32 x = weight(p, S::Weights, 0), y = weight(p, S::Weights, 1);
  // The same settings, offset included, go to all three blends.
  const DurationEventTrackSet* upper = blendStep(p, kIntermediate, *in[0], *in[1], x, s);
  const DurationEventTrackSet* lower = blendStep(p, kIntermediate, *in[2], *in[3], x, s);
  if (upper && lower) blendStep(p, S::Out, *upper, *lower, y, s);
}

// The second weight is the third set's share of the whole: weights 0.5 and 0.2 give shares of 0.4,
// 0.4 and 0.2.
void TaskTriangleBlendDurationEventTrackSets(TaskParameters* p) {
  using S = TaskSlots::TriangleSets;
  const DurationEventTrackSet* in[3];
  BlendSettings s = settings(p, S::SyncTrack, S::Mode, S::Loop, kIntermediate);
  if (!setsPresent(p, S::A, in) || !s.track) return;
  // The offset is held at 0 whatever the settings call read for it.
  s.offset = 0;
  const DurationEventTrackSet* first = blendStep(p, kIntermediate, *in[0], *in[1], weight(p, S::Weights, 0), s);
  if (first) blendStep(p, S::Out, *first, *in[2], weight(p, S::Weights, 1), s);
}

void TaskBlendAllDurationEventTrackSets(TaskParameters* p) {
  using S = TaskSlots::BlendAllSets;
  const u32 n = p->m_numParameters;
  const u32 count = S::numSets(n);
  BlendSettings s = settings(p, S::SyncTrack, S::Mode, S::Loop, kIntermediate);
  if (count == 0 || !s.track) return;
  // Checks every set before any work, because the loop below dereferences each lookup without a
  // test.
  for (u32 i = 0; i < count; ++i)
    if (!durationSet(p, S::FirstSet + i)) return;
  const u32 w = S::weights(n);
  const DurationEventTrackSet* running = durationSet(p, S::FirstSet);
  if (count == 1) {
    // A single set is its own blend: copied into the output when it fits the block.
    const u32 tracks = running->m_numTracks, events = running->m_pool->m_used;
    if (AttribData* out = Task::createDurationEventTrackSetOutputAttrib(p, S::Out, tracks, events)) {
      MemoryResource r{reinterpret_cast<uintptr_t>(out) + 16, p->m_parameters[S::Out].m_attribDataHandle.m_size - 16};
      DurationEventTrackSet::copy(r, *running);
    } else if (createSetOutput(p, S::Out, 0, 0)) {
      reportDroppedEventEntries("blended duration events", events);
    }
    return;
  }
  f32 W = weight(p, w, 0);
  // A failed intermediate leaves `running` null and ends the chain before the output is created.
  for (u32 i = 1; i < count && running; ++i) {
    const f32 next = W + weight(p, w, i);
    // The factor is the new set's share of the weight summed so far. Weights 0.5, 0.3 and 0.2 give
    // factors 0.375 and 0.2, which restores the shares 0.5, 0.3 and 0.2. A zero sum gives 0
    // instead of dividing by zero.
    const f32 factor = next != 0.0f ? 1.0f - W / next : 0.0f;
    // Only the last step writes the output; earlier ones each take a fresh intermediate, since
    // `running` is still being read while the result is built.
    running = blendStep(p, i + 1 == count ? u32(S::Out) : kIntermediate, *running, *durationSet(p, S::FirstSet + i),
                        factor, s);
    W = next;
  }
}

}  // namespace KR
