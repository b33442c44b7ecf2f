// Core time tasks: advancing a node's playback positions from its parent's update time or sync
// event position, and scaling or setting update times.
#include <algorithm>

#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krSourceAnimClip.h"
#include "krTaskInputs.h"

namespace KR {

using namespace taskio;

namespace {

// Anim sample position (seconds into the source) of clip time t.
f32 animSampleTime(const SourceAnimClip& c, f32 t) {
  // The clip's start and length are fractions of the source duration. With a 10 s source, start
  // 0.2 and length 0.5, clip time 1 gives 2 + 1 = 3 s forwards and 2 + (5 - 1) = 6 s backwards.
  // The result is capped at the source's end.
  const f32 d = c.m_duration;
  const f32 v = c.m_backwards ? c.m_start * d + (c.length() * d - t) : c.m_start * d + t;
  return std::min(d, v);
}

// Needs the time output to be finished, including its inclusive-start mark, because both ends of
// the interval are derived from it.
void setAnimSamplePos(AttribDataPlaybackPos* sample, const AttribDataPlaybackPos* time, const SourceAnimClip& clip,
                      bool absolute) {
  sample->m_currentPosReal = sample->m_currentPosAdj = animSampleTime(clip, time->m_currentPosReal);
  // An absolute position is a jump: previous equals current and the delta is 0, so no stretch of
  // the source counts as played.
  if (absolute) {
    sample->m_previousPosReal = sample->m_previousPosAdj = sample->m_currentPosReal;
    sample->m_delta = 0.0f;
    sample->m_setWithAbs = 1;
    sample->m_inclusiveStart = 1;
  } else {
    sample->m_previousPosReal = sample->m_previousPosAdj = animSampleTime(clip, time->m_previousPosReal);
    // The delta is negative for a clip played backwards, as its sample time falls while clip time
    // rises.
    sample->m_delta = sample->m_currentPosReal - sample->m_previousPosReal;
    sample->m_setWithAbs = 0;
    sample->m_inclusiveStart = time->m_inclusiveStart;
  }
}

// The node's last sync event position and the matching previous fraction and time positions.
// Without an earlier value the node starts at `startFraction`.
void startingPoint(const SyncEventTrack& track, const AttribDataUpdateSyncEventPlaybackPos* earlier,
                   f32 startFraction, AttribDataUpdateSyncEventPlaybackPos& prev, AttribDataPlaybackPos* fraction,
                   AttribDataPlaybackPos* time) {
  // With an earlier value the start fraction is ignored; it matters only on the node's first
  // update.
  if (earlier) {
    prev = *earlier;
  } else {
    // Clears the members that the two conversions do not fill.
    prev = {};
    track.fractionToRealSyncEventPos(startFraction, prev.m_absPosReal);
    track.realToAdjustedPos(prev.m_absPosReal, prev.m_absPosAdj);
  }
  // Real and adjusted positions are converted by different track functions and must not be mixed.
  // The fraction then gives the time: 0.25 on a 4 s track is 1 s.
  const f32 real = track.syncEventPosToRealFraction(prev.m_absPosReal);
  const f32 adj = track.syncEventPosToFraction(prev.m_absPosAdj);
  fraction->m_previousPosReal = real;
  fraction->m_previousPosAdj = adj;
  time->m_previousPosReal = real * track.getDuration();
  time->m_previousPosAdj = adj * track.getDuration();
}

// Where a node begins on its first update, as a fraction from 0 to 1; without an init input it
// begins at 0.
f32 initStartFraction(const TaskParameters* p, u32 index, const SyncEventTrack& track) {
  auto* init = inputAs<AttribDataPlaybackPosInit>(p, index, ATTRIB_TYPE_PLAYBACK_POS_INIT);
  if (!init) return 0.0f;
  // The start value is either a fraction already or a time, which is divided by the track's
  // duration: 1 s on a 4 s track gives 0.25.
  const f32 f = init->m_initWithDurationFraction ? init->m_startValue
                                                 : init->m_startValue * track.getDurationReciprocal();
  return f >= 0.0f ? (f <= 1.0f ? f : 1.0f) : 0.0f;  // NaN starts at 0
}

// On the first update the start of the interval belongs to it. Later the start is the end of the
// update before, so it is left out to avoid counting that point twice. Either pointer may be null.
void markFirstUpdate(bool first, AttribDataPlaybackPos* a, AttribDataPlaybackPos* b) {
  if (a) a->m_inclusiveStart = first ? 1 : 0;
  if (b) b->m_inclusiveStart = first ? 1 : 0;
}

// The shared body of the tasks that advance by update time: the positions, then the looped flag.
struct TimeOutputs {
  // This parameter is both input and output: it carries the node's position from one update to the
  // next.
  AttribDataUpdateSyncEventPlaybackPos* syncPos;
  AttribDataPlaybackPos* time;
  AttribDataPlaybackPos* fraction;
};

// Fills the three outputs from an update time and returns whether playback looped. The caller must
// have checked that all three exist.
bool advanceByTime(const SyncEventTrack& track, const AttribDataUpdatePlaybackPos* in,
                   const AttribDataUpdateSyncEventPlaybackPos* earlier, f32 startFraction, bool loop,
                   const TimeOutputs& o) {
  // An absolute time does not depend on where the node was, so the earlier position and start
  // fraction go unused and no loop is reported.
  if (in->m_isAbsolute) {
    setPlaybackPosFromAbsTime(track, in, loop, o.fraction, o.time, o.syncPos, nullptr);
    return false;
  }
  AttribDataUpdateSyncEventPlaybackPos prev;
  startingPoint(track, earlier, startFraction, prev, o.fraction, o.time);
  updateTimeViaTimePos(track, in, &prev, loop, o.fraction, o.time, o.syncPos, nullptr);
  markFirstUpdate(earlier == nullptr, o.time, o.fraction);
  // Falling back to a smaller fraction means the end was passed: from 0.9 to 0.1 is a loop, from
  // 0.1 to 0.9 is not.
  return o.fraction->m_previousPosReal > o.fraction->m_currentPosReal;
}

// The counterpart of advanceByTime for a node that follows its parent's sync event position
// instead of a time. It takes no start fraction, so a first update begins at 0.
bool advanceBySyncEventPos(const SyncEventTrack& track, const AttribDataUpdateSyncEventPlaybackPos* parent,
                           const AttribDataUpdateSyncEventPlaybackPos* earlier, bool loop, const TimeOutputs& o) {
  if (parent->m_isAbs) {
    setPlaybackPosFromAbsSyncEventPos(track, loop, parent, o.syncPos, o.fraction, o.time, nullptr);
    return false;
  }
  AttribDataUpdateSyncEventPlaybackPos prev;
  startingPoint(track, earlier, 0.0f, prev, o.fraction, o.time);
  updateTimeViaSyncEventPos(track, parent, &prev, loop, o.fraction, o.time, o.syncPos, nullptr);
  markFirstUpdate(earlier == nullptr, o.time, o.fraction);
  return o.fraction->m_previousPosReal > o.fraction->m_currentPosReal;
}

// Copies the earlier sync event position out of an in/out parameter before it is rebuilt.
const AttribDataUpdateSyncEventPlaybackPos* takeEarlier(const TaskParameters* p, u32 index,
                                                        AttribDataUpdateSyncEventPlaybackPos& store) {
  // Null tells the callers that this is the node's first update. Otherwise the result points into
  // store, which must live as long as the result is used.
  if (!hasEarlierValue(p, index)) return nullptr;
  AttribData* a = p->getAttrib(index);
  if (a->m_type != ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS) return nullptr;
  store = *static_cast<AttribDataUpdateSyncEventPlaybackPos*>(a);
  return &store;
}

// The values are listed in the field order of TimeOutputs. A failed creation leaves a null member,
// so callers test the result with complete before writing to it.
TimeOutputs makeTimeOutputs(TaskParameters* p, u32 syncPos, u32 time, u32 fraction) {
  return {static_cast<AttribDataUpdateSyncEventPlaybackPos*>(Task::createUpdateSyncEventPlaybackPosOutputAttrib(p, syncPos)),
          static_cast<AttribDataPlaybackPos*>(Task::createPlaybackPosOutputAttrib(p, time)),
          static_cast<AttribDataPlaybackPos*>(Task::createPlaybackPosOutputAttrib(p, fraction))};
}
bool complete(const TimeOutputs& o) { return o.syncPos && o.time && o.fraction; }

// S supplies the slot numbers, which lets the blend and mirror tasks share one body. If the update
// time or the track is absent, the task returns before it creates an output.
template <typename S>
void updateViaTimePos(TaskParameters* p, bool loop) {
  auto* in = inputAs<AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  if (!in || !track) return;
  AttribDataUpdateSyncEventPlaybackPos store;
  // Must come before makeTimeOutputs, which rebuilds the same parameter and would overwrite the
  // earlier position.
  const AttribDataUpdateSyncEventPlaybackPos* earlier = takeEarlier(p, S::UpdateSyncEventPos, store);
  const TimeOutputs o = makeTimeOutputs(p, S::UpdateSyncEventPos, S::TimePos, S::FractionPos);
  if (!complete(o)) return;
  const bool looped = advanceByTime(*track, in, earlier, initStartFraction(p, S::PlaybackPosInit, *track), loop, o);
  Task::createBoolOutputAttrib(p, S::Looped, looped);
}

// Same sequence as updateViaTimePos, driven by the parent's sync event position and without a
// playback init slot.
template <typename S>
void updateViaSyncEventPos(TaskParameters* p, bool loop) {
  auto* parent = inputAs<AttribDataUpdateSyncEventPlaybackPos>(p, S::ParentSyncEventPos,
                                                               ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  if (!parent || !track) return;
  AttribDataUpdateSyncEventPlaybackPos store;
  const AttribDataUpdateSyncEventPlaybackPos* earlier = takeEarlier(p, S::UpdateSyncEventPos, store);
  const TimeOutputs o = makeTimeOutputs(p, S::UpdateSyncEventPos, S::TimePos, S::FractionPos);
  if (!complete(o)) return;
  Task::createBoolOutputAttrib(p, S::Looped, advanceBySyncEventPos(*track, parent, earlier, loop, o));
}

}  // namespace

// Does the work of updateViaTimePos for an animation source, and also turns the clip time into a
// position in the source animation.
void TaskAnimSyncEventsUpdateTimePos(TaskParameters* p) {
  using S = TaskSlots::AnimUpdateTimePos;
  auto* in = inputAs<AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  if (!in || !track) return;
  const bool loop = boolValue(p, S::Loop, false);
  const SourceAnimClip clip = getSourceAnimClip(p->getInput(S::SourceAnim));
  AttribDataUpdateSyncEventPlaybackPos store;
  const AttribDataUpdateSyncEventPlaybackPos* earlier = takeEarlier(p, S::UpdateSyncEventPos, store);
  const TimeOutputs o = makeTimeOutputs(p, S::UpdateSyncEventPos, S::TimePos, S::FractionPos);
  auto* sample = static_cast<AttribDataPlaybackPos*>(Task::createPlaybackPosOutputAttrib(p, S::AnimSamplePos));
  // If one output is missing, nothing is advanced and the looped flag is not created.
  if (!complete(o) || !sample) return;
  const bool looped = advanceByTime(*track, in, earlier, initStartFraction(p, S::PlaybackPosInit, *track), loop, o);
  // Has to follow advanceByTime, which fills the time positions read here.
  setAnimSamplePos(sample, o.time, clip, in->m_isAbsolute != 0);
  Task::createBoolOutputAttrib(p, S::Looped, looped);
}

// The animation task for a node that follows its parent's sync events; the sample position is
// again derived from the finished time output.
void TaskAnimSyncEventsUpdateSyncEventPos(TaskParameters* p) {
  using S = TaskSlots::AnimUpdateSyncEventPos;
  auto* parent = inputAs<AttribDataUpdateSyncEventPlaybackPos>(p, S::ParentSyncEventPos,
                                                               ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  const SyncEventTrack* track = syncTrack(p, S::SyncTrack);
  if (!parent || !track) return;
  const bool loop = boolValue(p, S::Loop, false);
  const SourceAnimClip clip = getSourceAnimClip(p->getInput(S::SourceAnim));
  AttribDataUpdateSyncEventPlaybackPos store;
  const AttribDataUpdateSyncEventPlaybackPos* earlier = takeEarlier(p, S::UpdateSyncEventPos, store);
  const TimeOutputs o = makeTimeOutputs(p, S::UpdateSyncEventPos, S::TimePos, S::FractionPos);
  auto* sample = static_cast<AttribDataPlaybackPos*>(Task::createPlaybackPosOutputAttrib(p, S::AnimSamplePos));
  if (!complete(o) || !sample) return;
  const bool looped = advanceBySyncEventPos(*track, parent, earlier, loop, o);
  setAnimSamplePos(sample, o.time, clip, parent->m_isAbs != 0);
  // This also replaces the mark that an absolute update has just set, so here the sample's start
  // is inclusive only if the node had no earlier position.
  markFirstUpdate(earlier == nullptr, sample, nullptr);
  Task::createBoolOutputAttrib(p, S::Looped, looped);
}

void TaskBlend2SyncEventsUpdateTimeViaTimePos(TaskParameters* p) {
  using S = TaskSlots::Blend2ViaTimePos;
  // An absent loop input means the blend does not loop.
  updateViaTimePos<S>(p, boolValue(p, S::Loop, false));
}
void TaskBlend2SyncEventsUpdateTimeViaSyncEventPos(TaskParameters* p) {
  using S = TaskSlots::Blend2ViaSyncEventPos;
  updateViaSyncEventPos<S>(p, boolValue(p, S::Loop, false));
}
// Both mirror tasks pass a fixed true for looping, so they read no loop slot.
void TaskMirrorUpdateTimeViaTimePos(TaskParameters* p) { updateViaTimePos<TaskSlots::MirrorViaTimePos>(p, true); }
void TaskMirrorUpdateTimeViaSyncEventPos(TaskParameters* p) {
  updateViaSyncEventPos<TaskSlots::MirrorViaSyncEventPos>(p, true);
}

// Applies a playback speed to the update time on its way to the child. An absent speed counts as 1
// and a negative one as 0, so this task cannot reverse playback.
void TaskScaleUpdateTime(TaskParameters* p) {
  using S = TaskSlots::ScaleUpdateTime;
  auto* in = inputAs<AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  if (!in) return;
  auto* out = static_cast<AttribDataUpdatePlaybackPos*>(Task::createUpdatePlaybackPosOutputAttrib(p, S::Out));
  if (!out) return;
  const f32 speed = std::max(floatValue(p, S::Speed, 1.0f), 0.0f);
  out->m_isFraction = in->m_isFraction;
  out->m_isAbsolute = in->m_isAbsolute;
  // An absolute fraction stays as it is, since halfway is halfway at any speed. Other values are
  // multiplied: a step of 0.1 s at speed 2 becomes 0.2 s.
  out->m_value = in->m_isAbsolute && in->m_isFraction ? in->m_value : in->m_value * speed;
}

// The counterpart of TaskScaleUpdateTime for the duration: a 4 s track at speed 2 is presented as
// 2 s long. Time 1 on that track scales to 2 on the child's, which is halfway on both.
void TaskScaleUpdateSyncEventTrack(TaskParameters* p) {
  using S = TaskSlots::ScaleSyncTrack;
  const SyncEventTrack* in = syncTrack(p, S::Track);
  if (!in) return;
  auto* out = static_cast<AttribDataSyncEventTrack*>(Task::createSyncEventTrackOutputAttrib(p, S::Out));
  if (!out) return;
  // The input is shared with other readers through its handle, so the new duration goes into a
  // copy.
  SyncEventTrack::copy(out->m_syncEventTrack, *in);
  // kMinDuration serves here as the lower limit of the divisor, so a speed of 0 gives a long track
  // and not a division by zero.
  const f32 speed = std::max(floatValue(p, S::Speed, 1.0f), SyncEventTrack::kMinDuration);
  out->m_syncEventTrack.setDuration(in->getDuration() / speed);
}

// Lets a control parameter choose the position directly, as an absolute fraction of the track.
// Values outside 0 to 1 are clamped, so 1.4 gives 1 and does not wrap round.
void TaskSetUpdateTimeViaControlParam(TaskParameters* p) {
  using S = TaskSlots::SetUpdateTimeViaCP;
  auto* cp = inputAs<AttribDataFloat>(p, S::ControlParam, ATTRIB_TYPE_FLOAT);
  if (!cp) return;
  auto* out = static_cast<AttribDataUpdatePlaybackPos*>(Task::createUpdatePlaybackPosOutputAttrib(p, S::Out));
  if (!out) return;
  out->m_isAbsolute = 1;
  out->m_isFraction = 1;
  const f32 v = cp->m_value;
  out->m_value = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0
}

void TaskApplyGlobalTimeUpdateTimePos(TaskParameters* p) {
  using S = TaskSlots::ApplyGlobalTime;
  AttribData* in = input(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  if (!in) return;
  // The update time is passed on as an unchanged copy; no other slot is read.
  if (AttribData* out = Task::createUpdatePlaybackPosOutputAttrib(p, S::Out)) AttribDataUpdatePlaybackPos::copy(in, out);
}

// Scales the update time so that the child's whole length plays within the target duration.
void TaskScaleToDuration(TaskParameters* p) {
  using S = TaskSlots::ScaleToDuration;
  auto* in = inputAs<AttribDataUpdatePlaybackPos>(p, S::UpdateTime, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
  if (!in) return;
  // The source duration is held by the child's sync event track, or given as a float.
  f32 sourceDuration = floatValue(p, S::SourceDuration, 1.0f);
  // The slot holds one type or the other. If it is a track, the float read above has returned its
  // default of 1, which is replaced here.
  if (const SyncEventTrack* t = syncTrack(p, S::SourceDuration)) sourceDuration = t->getDuration();
  // Without a target the source duration is used, which normally makes the factor 1. The lower
  // limit guards the division below.
  const f32 target = std::max(floatValue(p, S::TargetDuration, sourceDuration), SyncEventTrack::kMinDuration);
  auto* out = static_cast<AttribDataUpdatePlaybackPos*>(Task::createUpdatePlaybackPosOutputAttrib(p, S::Out));
  if (!out) return;
  out->m_isFraction = in->m_isFraction;
  out->m_isAbsolute = in->m_isAbsolute;
  // A 4 s source with a 2 s target doubles the value: a step of 0.1 s becomes 0.2 s, so the source
  // ends after 2 s.
  out->m_value = in->m_value * sourceDuration / target;
}

// Shows the parent a track with the requested duration, matching the time scaling in
// TaskScaleToDuration. The copy keeps the source track unchanged.
void TaskScaleToDurationSyncEventTrack(TaskParameters* p) {
  using S = TaskSlots::ScaleToDurationTrack;
  const SyncEventTrack* in = syncTrack(p, S::Track);
  if (!in) return;
  auto* out = static_cast<AttribDataSyncEventTrack*>(Task::createSyncEventTrackOutputAttrib(p, S::Out));
  if (!out) return;
  SyncEventTrack::copy(out->m_syncEventTrack, *in);
  // Without a duration input the track keeps its own length, though it is still raised to
  // kMinDuration if shorter.
  out->m_syncEventTrack.setDuration(std::max(floatValue(p, S::Duration, in->getDuration()), SyncEventTrack::kMinDuration));
}

}  // namespace KR
