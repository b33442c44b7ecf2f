// The core time, event, duration and pass-through tasks, run through their parameters the way
// the dispatcher calls them: inputs bound to attributes, outputs as blocks waiting for their
// builder.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krCoreTaskFunctions.h"
#include "kinet/krCoreTaskSlots.h"
#include "kinet/krDispatcher.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krEventTrack.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tools/kinet_standins/kinet_standins.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using namespace KR;
using kinettest::DebugCapture;

// An absolute bound that suits results of a few units at most. Checks on larger or scaled values
// pass their own bound instead.
constexpr f32 kTolerance = 1e-5f;
using kinettest::TaskHarness;
using kinettest::PoseHarness;

// Gives the track inside the output attribute by reference, without a copy, so the harness must
// outlive the result. The task has to have run first.
const SyncEventTrack& outTrack(TaskHarness& h, u32 index) {
  return h.out<AttribDataSyncEventTrack>(index)->m_syncEventTrack;
}

// --- update times ---

TEST(CoreTimeTasks, UpdateTimeTransforms) {
  // Drives three tasks from one table although their parameter layouts differ: the control
  // parameter and global time tasks take one input in slot 0 and write slot 1, while the scaling
  // task takes a time in 0 and a speed in 1 and writes slot 2.
  struct Case {
    const char* name;
    TaskFn fn;
    // The control parameter rows ignore value, as that task has no time input. The global time row
    // ignores param.
    f32 value, param;
    // These serve as input flags and also as the flags expected on the output. For the control
    // parameter rows they are only expected: the task must mark its result as an absolute fraction
    // by itself.
    bool absolute, fraction;
    f32 expected;
  };
  // Speed multiplies the time, except when the time is an absolute fraction: 0.4 at speed 3 stays
  // 0.4 as a fraction but becomes 1.2 as a time. A negative speed counts as 0, so -1 gives 0 and
  // not -0.1.
  const Case cases[] = {
      {"control parameter above 1", TaskSetUpdateTimeViaControlParam, 0, 1.5f, true, true, 1.0f},
      {"control parameter below 0", TaskSetUpdateTimeViaControlParam, 0, -0.2f, true, true, 0.0f},
      {"control parameter inside", TaskSetUpdateTimeViaControlParam, 0, 0.3f, true, true, 0.3f},
      {"speed 2", TaskScaleUpdateTime, 0.1f, 2.0f, false, false, 0.2f},
      {"negative speed stops", TaskScaleUpdateTime, 0.1f, -1.0f, false, false, 0.0f},
      {"absolute fraction unscaled", TaskScaleUpdateTime, 0.4f, 3.0f, true, true, 0.4f},
      {"absolute time scaled", TaskScaleUpdateTime, 0.4f, 3.0f, true, false, 1.2f},
      {"global time copies", TaskApplyGlobalTimeUpdateTimePos, 0.25f, 0, false, true, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fromCP = c.fn == TaskSetUpdateTimeViaControlParam;
    const bool copy = c.fn == TaskApplyGlobalTimeUpdateTimePos;
    TaskHarness h(fromCP || copy ? 2 : 3);
    u32 out;
    if (fromCP) {
      h.f32Value(0, c.param);
      out = 1;
    } else {
      h.updateTime(0, c.value, c.absolute, c.fraction);
      if (!copy) h.f32Value(1, c.param);
      out = copy ? 1 : 2;
    }
    h.output(out, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, 32);
    h.run(c.fn);
    // Stops here if the task built nothing, because the checks below read fields of the output
    // block.
    ASSERT_TRUE(h.created(out));
    auto* o = h.out<AttribDataUpdatePlaybackPos>(out);
    EXPECT_NEAR(o->m_value, c.expected, kTolerance);
    EXPECT_EQ(o->m_isAbsolute, c.absolute);
    EXPECT_EQ(o->m_isFraction, c.fraction);
  }
}

// A 2 s source stretched to 4 s has to advance at half rate, so a step of 0.5 becomes 0.5 * 2 / 4
// = 0.25.
TEST(CoreTimeTasks, ScaleToDurationUsesTheSourceTracksDuration) {
  using S = TaskSlots::ScaleToDuration;
  TaskHarness h(S::Count);
  h.updateTime(S::UpdateTime, 0.5f, false, false);
  h.track(S::SourceDuration, {0.0f}, 2.0f);
  h.f32Value(S::TargetDuration, 4.0f);
  h.output(S::Out, ATTRIB_TYPE_UPDATE_PLAYBACK_POS, 32);
  h.run(TaskScaleToDuration);
  EXPECT_NEAR(h.out<AttribDataUpdatePlaybackPos>(S::Out)->m_value, 0.25f, kTolerance);
}

TEST(CoreTimeTasks, TrackDurationsScaleAndKeepTheirReciprocal) {
  struct Case {
    TaskFn fn;
    u32 in, value, out;
    f32 param, expected;
  };
  using A = TaskSlots::ScaleSyncTrack;
  using B = TaskSlots::ScaleToDurationTrack;
  // Scaling divides the duration by the speed: 3 / 2 = 1.5, and with the substitute speed 3 /
  // 0.0001 = 30000. The other task replaces the duration outright, with 0.0001 standing in for a
  // target of 0.
  const Case cases[] = {
      {TaskScaleUpdateSyncEventTrack, A::Track, A::Speed, A::Out, 2.0f, 1.5f},
      {TaskScaleUpdateSyncEventTrack, A::Track, A::Speed, A::Out, 0.0f, 30000.0f},  // speed 0 uses 0.0001
      {TaskScaleToDurationSyncEventTrack, B::Track, B::Duration, B::Out, 7.0f, 7.0f},
      {TaskScaleToDurationSyncEventTrack, B::Track, B::Duration, B::Out, 0.0f, 0.0001f},
  };
  for (const Case& c : cases) {
    TaskHarness h(3);
    // The start index is 1 rather than 0 so that a task which loses it while changing the duration
    // fails the last check.
    h.track(c.in, {0.0f, 0.5f}, 3.0f, 1);
    h.f32Value(c.value, c.param);
    h.output(c.out, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
    h.run(c.fn);
    const SyncEventTrack& t = outTrack(h, c.out);
    // The bound is relative because the expected values run from 0.0001 to 30000. Neighbouring
    // floats near 30000 are about 0.002 apart, so kTolerance would demand an exact match there and
    // would be far too loose for 0.0001.
    EXPECT_NEAR(t.getDuration(), c.expected, c.expected * 1e-4f);
    EXPECT_EQ(t.getNumEvents(), 2u);
    EXPECT_EQ(t.getStartEventIndex(), 1u);
  }
}

// --- advancing playback positions ---

struct UpdateTimeRun {
  // Keeps the parameters and their blocks alive across updates, so that one run can feed the next.
  TaskHarness h{TaskSlots::AnimUpdateTimePos::Count};
  using S = TaskSlots::AnimUpdateTimePos;
  // The bound update time attribute itself. A test may change it between construction and step()
  // to switch from a relative to an absolute time.
  AttribDataUpdatePlaybackPos* in;
  // Binds a 2 s track with two events and a relative step of dt seconds, which makes one step dt /
  // 2 of a cycle.
  UpdateTimeRun(bool loop, f32 dt) {
    in = h.updateTime(S::UpdateTime, dt, false, false);
    h.track(S::SyncTrack, {0.0f, 0.5f}, 2.0f);
    h.boolValue(S::Loop, loop);
    // Bound once here and not in resetOutputs(), because this block carries the position from one
    // update to the next. Binding it afresh would restart playback.
    h.output(S::UpdateSyncEventPos, ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, 48);
    resetOutputs();
  }
  // Binds new blocks for the four results that are rebuilt on each update. Call it before every
  // step() but the first, for which the constructor has already done it.
  void resetOutputs() {
    h.output(S::TimePos, ATTRIB_TYPE_PLAYBACK_POS, 48);
    h.output(S::AnimSamplePos, ATTRIB_TYPE_PLAYBACK_POS, 48);
    h.output(S::FractionPos, ATTRIB_TYPE_PLAYBACK_POS, 48);
    h.output(S::Looped, ATTRIB_TYPE_BOOL, 32);
  }
  // The next update keeps the sync event position from this one, as the playback node binds it.
  void step() {
    h.run(TaskAnimSyncEventsUpdateTimePos);
    TaskParameter& p = h.m_params[S::UpdateSyncEventPos];
    // Assigning the whole flag word also drops TPARAM_FLAG_NEEDS_CREATE. The next run then reads
    // the position left in the block and updates it in place, where a block still waiting for its
    // builder would hold no earlier position.
    p.m_taskParamFlags = TPARAM_FLAG_OUTPUT | TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR;
  }
  // Position as a part of the cycle, from 0 to 1. TimePos gives the same position in seconds.
  f32 fraction() { return h.out<AttribDataPlaybackPos>(S::FractionPos)->m_currentPosReal; }
  bool looped() { return h.out<AttribDataBool>(S::Looped)->m_value != 0; }
};

TEST(CoreTimeTasks, AdvanceByTimeLoopsOncePerCycle) {
  // 0.5 s steps over a 2 s cycle: four updates a cycle.
  UpdateTimeRun r(true, 0.5f);
  // The step of 0.25 is exact in binary, so the fourth update lands on the end of the cycle and is
  // reported as 0, not 1. A step that rounds could fall just short of the end and report nearly 1
  // there.
  const f32 expected[] = {0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f, 0.75f, 0.0f};
  u32 loops = 0;
  for (u32 frame = 0; frame < 8; ++frame) {
    if (frame) r.resetOutputs();
    r.step();
    EXPECT_NEAR(r.fraction(), expected[frame], kTolerance) << frame;
    // Adds 1 for an update that wrapped. With eight updates and four to a cycle, that happens in
    // frames 3 and 7.
    loops += r.looped();
    EXPECT_NEAR(r.h.out<AttribDataPlaybackPos>(TaskSlots::AnimUpdateTimePos::TimePos)->m_currentPosReal,
                expected[frame] * 2.0f, 1e-4f);
  }
  EXPECT_EQ(loops, 2u);
  // Only the first update may take an event at its start.
  EXPECT_EQ(r.h.out<AttribDataPlaybackPos>(TaskSlots::AnimUpdateTimePos::FractionPos)->m_inclusiveStart, 0);
}

// The first step reaches 1.5 / 2 = 0.75. The second would reach 1.5 cycles and is held at 1,
// whereas looping would have given 0.5.
TEST(CoreTimeTasks, AdvanceByTimeWithoutLoopStopsAtTheEnd) {
  UpdateTimeRun r(false, 1.5f);
  r.step();
  r.resetOutputs();
  r.step();
  EXPECT_NEAR(r.fraction(), 1.0f, kTolerance);
  EXPECT_FALSE(r.looped());
}

TEST(CoreTimeTasks, AbsoluteUpdateTimeSetsThePositionAndNeverLoops) {
  UpdateTimeRun r(true, 0.0f);
  // Replaces the relative step bound by the constructor. It must be done before step(), which
  // reads the attribute.
  r.in->m_isAbsolute = 1;
  r.in->m_isFraction = 1;
  r.in->m_value = 0.6f;
  r.step();
  using S = TaskSlots::AnimUpdateTimePos;
  EXPECT_NEAR(r.fraction(), 0.6f, kTolerance);
  EXPECT_FALSE(r.looped());
  auto* sample = r.h.out<AttribDataPlaybackPos>(S::AnimSamplePos);
  // Previous and current are equal, so a jump to an absolute position spans no interval. The
  // comparison is exact because both must be the same value, not two roundings of it.
  EXPECT_EQ(sample->m_currentPosReal, sample->m_previousPosReal);
  EXPECT_EQ(sample->m_delta, 0.0f);
  EXPECT_EQ(sample->m_setWithAbs, 1);
}

TEST(CoreTimeTasks, MissingInputsCreateNothing) {
  using S = TaskSlots::AnimUpdateTimePos;
  // Every slot exists but only the update time and one output are bound, so the task has to notice
  // the empty track slot and return before it builds anything.
  TaskHarness h(S::Count);
  h.updateTime(S::UpdateTime, 0.1f, false, false);
  h.output(S::TimePos, ATTRIB_TYPE_PLAYBACK_POS, 48);
  h.run(TaskAnimSyncEventsUpdateTimePos);  // no sync event track
  EXPECT_FALSE(h.created(S::TimePos));
}

// --- sync event tracks ---

TEST(CoreEventTasks, BlendedStartIndexWrapsWithTheOffset) {
  struct Case {
    i32 offset;
    u32 start;
    u32 expected;
  };
  // Both inputs have four events, so the expected index is start + offset wrapped into 0..3: 0 - 1
  // gives 3, 1 + 9 = 10 gives 2, and 0 - 9 gives 3. The remainder of a negative number is negative
  // in C++ (-9 % 4 is -1), so the wrap has to bring it back into range.
  const Case cases[] = {{-1, 0, 3}, {1, 3, 0}, {9, 1, 2}, {-9, 0, 3}, {0, 2, 2}};
  for (const Case& c : cases) {
    using S = TaskSlots::Blend2Tracks;
    TaskHarness h(S::Count);
    h.track(S::A, {0.0f, 0.25f, 0.5f, 0.75f});
    h.track(S::B, {0.0f, 0.25f, 0.5f, 0.75f});
    h.u32Value(S::StartIndex, c.start);
    h.weights(S::Weights, {0.5f});
    h.i32Value(S::Offset, c.offset);
    h.output(S::Out, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
    h.run(TaskBlend2SyncEventTracks);
    EXPECT_EQ(outTrack(h, S::Out).getStartEventIndex(), c.expected) << c.offset << " " << c.start;
  }
}

TEST(CoreEventTasks, BlendAllIsARunningBlend) {
  // Two tracks by (0.25, 0.75) are one blend by 1 - 0.25 / 1 = 0.75.
  using S = TaskSlots::BlendAllTracks;
  // The same count must size the harness and go to S::weights(), which derives the weights slot
  // from it.
  const u32 n = 6;
  TaskHarness all(n);
  all.u32Value(S::StartIndex, 0);
  all.track(S::FirstTrack, {0.0f, 0.5f}, 1.0f);
  all.track(S::FirstTrack + 1, {0.0f, 0.2f, 0.4f, 0.6f}, 3.0f);
  all.weights(S::weights(n), {0.25f, 0.75f});
  all.output(S::Out, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
  all.run(TaskBlendAllSyncEventTracks);

  // The reference result comes from the two-input task with the single weight 0.75. Its slots are
  // written as numbers: output 0, tracks 1 and 2, start index 3, weights 4. The offset slot stays
  // unbound.
  TaskHarness two(TaskSlots::Blend2Tracks::Count);
  two.track(1, {0.0f, 0.5f}, 1.0f);
  two.track(2, {0.0f, 0.2f, 0.4f, 0.6f}, 3.0f);
  two.u32Value(3, 0);
  two.weights(4, {0.75f});
  two.output(0, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
  two.run(TaskBlend2SyncEventTracks);

  const SyncEventTrack& a = outTrack(all, 0);
  const SyncEventTrack& b = outTrack(two, 0);
  // The loop below indexes both tracks with one counter, so differing counts must end the test
  // here.
  ASSERT_EQ(a.getNumEvents(), b.getNumEvents());
  EXPECT_NEAR(a.getDuration(), b.getDuration(), kTolerance);
  for (u32 i = 0; i < a.getNumEvents(); ++i) EXPECT_NEAR(a.getEvent(i).m_startTime, b.getEvent(i).m_startTime, kTolerance);

  // A first weight of 1 copies the first track.
  TaskHarness first(n);
  first.u32Value(S::StartIndex, 0);
  first.track(S::FirstTrack, {0.0f, 0.5f}, 1.0f);
  first.track(S::FirstTrack + 1, {0.0f, 0.2f, 0.4f, 0.6f}, 3.0f);
  first.weights(S::weights(n), {1.0f, 0.0f});
  first.output(S::Out, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
  first.run(TaskBlendAllSyncEventTracks);
  // Two events and a duration of 1 show that the second track, with four events and 3 s but a
  // weight of 0, leaves no trace in the result.
  EXPECT_EQ(outTrack(first, 0).getNumEvents(), 2u);
  EXPECT_NEAR(outTrack(first, 0).getDuration(), 1.0f, kTolerance);
}

TEST(CoreEventTasks, UnitLengthTrackAndEmptyBuffer) {
  TaskHarness h(1);
  h.output(0, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
  h.run(TaskInitUnitLengthSyncEventTrack);
  EXPECT_EQ(outTrack(h, 0).getNumEvents(), 1u);
  EXPECT_EQ(outTrack(h, 0).getDuration(), 1.0f);

  TaskHarness e(1);
  e.eventsOutput(0);
  e.run(TaskInitSampledEventsBuffer);
  ASSERT_TRUE(e.created(0));
  // Both buffers must exist even though they have no room for events, so code that reads the
  // attribute can follow the pointers without a special case.
  EXPECT_EQ(e.out<AttribDataSampledEventsBuffer>(0)->m_discreteBuffer->m_capacity, 0u);
  EXPECT_EQ(e.out<AttribDataSampledEventsBuffer>(0)->m_curveBuffer->m_capacity, 0u);
}

// --- sampled events ---

TEST(CoreEventTasks, CombinesWeightTheirInputs) {
  // Collects the blend weights in the order the task wrote them. The expected lists below
  // therefore check the order of the inputs as well as their weights.
  auto weightsOf = [](TaskHarness& h) {
    std::vector<f32> w;
    const TriggeredDiscreteEventsBuffer* b = h.out<AttribDataSampledEventsBuffer>(0)->m_discreteBuffer;
    for (u32 i = 0; i < b->m_numTriggeredEvents; ++i) w.push_back(b->m_triggeredEvents[i].m_blendWeight);
    return w;
  };
  {
    TaskHarness h(TaskSlots::Combine2::Count);
    h.events(1, {{1, 0, 10, 1.0f}});
    h.events(2, {{2, 0, 20, 1.0f}});
    h.weights(3, {0.25f});
    h.eventsOutput(0);
    h.run(TaskCombine2SampledEventsBuffers);
    const std::vector<f32> w = weightsOf(h);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NEAR(w[0], 0.75f, kTolerance);  // the first by 1 - w
    EXPECT_NEAR(w[1], 0.25f, kTolerance);
  }
  {
    TaskHarness h(TaskSlots::Combine2x2::Count);
    for (u32 i = 1; i <= 4; ++i) h.events(i, {{i, 0, i, 1.0f}});
    h.weights(5, {0.25f, 0.5f});
    h.eventsOutput(0);
    h.run(TaskCombine2x2SampledEventsBuffers);
    const std::vector<f32> w = weightsOf(h);
    ASSERT_EQ(w.size(), 4u);
    // The first weight blends within each pair and the second between the pairs. Input 1 gets (1 -
    // 0.25) * (1 - 0.5) = 0.375 and input 2 gets 0.25 * (1 - 0.5) = 0.125; inputs 3 and 4 repeat
    // this with the outer factor 0.5.
    const f32 expected[] = {0.375f, 0.125f, 0.375f, 0.125f};
    for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(w[i], expected[i], kTolerance) << i;
  }
  {
    TaskHarness h(TaskSlots::TriangleCombine::Count);
    for (u32 i = 1; i <= 3; ++i) h.events(i, {{i, 0, i, 1.0f}});
    h.weights(4, {0.25f, 0.5f});
    h.eventsOutput(0);
    h.run(TaskTriangleCombineSampledEventsBuffers);
    const std::vector<f32> w = weightsOf(h);
    ASSERT_EQ(w.size(), 3u);
    // The first two inputs are blended by 0.25 and that result is blended with the third by 0.5:
    // 0.75 * 0.5 = 0.375, 0.25 * 0.5 = 0.125, and 0.5 for the third. The weights still add up to
    // 1.
    const f32 expected[] = {0.375f, 0.125f, 0.5f};
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(w[i], expected[i], kTolerance) << i;
  }
}

TEST(CoreEventTasks, FullInputsAreCutToTheOutputBlockAndLoggedOnce) {
  std::vector<TriggeredDiscreteEvent> full(64, TriggeredDiscreteEvent{1, 2, 3, 1.0f});
  // Lives outside the loop so that it counts messages over both rounds.
  DebugCapture capture;
  // Each round overflows, since 64 + 64 events meet an output that keeps 64. A new harness per
  // round shows that the memory of having logged does not belong to the parameters.
  for (int round = 0; round < 2; ++round) {
    TaskHarness h(TaskSlots::Combine2::Count);
    h.events(1, full);
    h.events(2, full);
    h.weights(3, {0.5f});
    h.eventsOutput(0);
    h.run(TaskCombine2SampledEventsBuffers);
    EXPECT_EQ(h.out<AttribDataSampledEventsBuffer>(0)->m_discreteBuffer->m_numTriggeredEvents, 64u);
  }
  EXPECT_EQ(capture.count("dropped"), 1u);
}

TEST(CoreEventTasks, EmitMessageSetsABitPerMatchedEntry) {
  using S = TaskSlots::EmitMessage;
  // Builds the message list as one block, with the values right behind a 32-byte header and
  // m_values pointing at them. The size from getMemoryRequirements() covers header and values
  // together.
  auto list = [](TaskHarness& h, std::vector<u32> values) {
    const u64 size = AttribDataUIntArray::getMemoryRequirements(u32(values.size())).size;
    auto* a = reinterpret_cast<AttribDataUIntArray*>(h.block(size));
    a->setRefCountAndType(0, ATTRIB_TYPE_UINT_ARRAY);
    a->m_numValues = u32(values.size());
    a->m_values = reinterpret_cast<u32*>(reinterpret_cast<u8*>(a) + 32);
    for (size_t i = 0; i < values.size(); ++i) a->m_values[i] = values[i];
    h.input(S::MessageEvents, a, size);
  };
  {
    TaskHarness h(S::Count);
    h.events(S::In, {{1, 0, 7, 1.0f}, {1, 0, 9, 1.0f}});
    list(h, {5, 9, 7});
    h.eventsOutput(S::Out);
    h.output(S::EmittedMessages, ATTRIB_TYPE_UINT, 32);
    h.run(TaskSampledEventsBufferEmitMessageAndPassThrough);
    ASSERT_TRUE(h.created(S::EmittedMessages));
    // Bit i stands for entry i of the list and not for the event's position in the buffer. The
    // values 9 and 7 are entries 1 and 2, so bits 1 and 2 are set, while 5 matches no event and
    // bit 0 stays clear.
    EXPECT_EQ(h.out<AttribDataUInt>(S::EmittedMessages)->m_value, 0b110u);
    ASSERT_TRUE(h.created(S::Out));
    // Matching does not consume events: both are still passed on.
    EXPECT_EQ(h.out<AttribDataSampledEventsBuffer>(S::Out)->m_discreteBuffer->m_numTriggeredEvents, 2u);
  }
  {
    // No match: the value is not written.
    TaskHarness h(S::Count);
    h.events(S::In, {{1, 0, 7, 1.0f}});
    list(h, {5});
    h.eventsOutput(S::Out);
    h.output(S::EmittedMessages, ATTRIB_TYPE_UINT, 32);
    h.run(TaskSampledEventsBufferEmitMessageAndPassThrough);
    EXPECT_FALSE(h.created(S::EmittedMessages));
  }
  {
    // Entries from index 32 have no bit: ignored, logged once.
    DebugCapture capture;
    TaskHarness h(S::Count);
    h.events(S::In, {{1, 0, 40, 1.0f}, {1, 0, 31, 1.0f}});
    std::vector<u32> values(41);
    // Entry i holds the value i, so the events 31 and 40 match entries 31 and 40. The first sets
    // the top bit, 0x80000000. The second has no bit in a 32-bit value, and shifting by 40 would
    // be undefined.
    for (u32 i = 0; i < 41; ++i) values[i] = i;
    list(h, values);
    h.eventsOutput(S::Out);
    h.output(S::EmittedMessages, ATTRIB_TYPE_UINT, 32);
    h.run(TaskSampledEventsBufferEmitMessageAndPassThrough);
    // The second run meets the same entry beyond the range and must add no second message.
    h.run(TaskSampledEventsBufferEmitMessageAndPassThrough);
    EXPECT_EQ(h.out<AttribDataUInt>(S::EmittedMessages)->m_value, 0x80000000u);
    EXPECT_EQ(capture.count("ignored"), 1u);
  }
}

// Source event tracks over located event-track assets.
struct SourceTracks {
  // Owns the asset bytes that the track pointers refer to, so this object must outlive any task
  // run that uses attr. Pointers are taken while the vector still grows, which relies on a blob
  // keeping its data at the same address when the vector moves it.
  std::vector<ak::AlignedBlob> assets;
  // Raw memory behind attr, with 16 spare bytes so that an aligned start can be found inside it.
  std::unique_ptr<u8[]> storage;
  AttribDataSourceEventTracks* attr = nullptr;
  // One flat array in the order discrete, curve, duration. The attribute's three track arrays are
  // sections of it, so it must not grow once the constructor has set them.
  std::vector<EventTrackDefBase*> pointers;

  SourceTracks(const std::vector<ak::EventTrackDesc>& discrete, const std::vector<ak::EventTrackDesc>& curve,
               const std::vector<ak::EventTrackDesc>& duration) {
    // The order of the lists has to match the offsets used for the three sections below.
    for (const auto* list : {&discrete, &curve, &duration})
      for (const ak::EventTrackDesc& d : *list) {
        assets.emplace_back(ak::EventTrackAsset(d), 8);
        // Works on the blob's own bytes and comes before the pointer is stored, as the task reads
        // tracks that are already located.
        EventTrackDefBase::locateAsset(assets.back().data(), assets.back().size());
        pointers.push_back(reinterpret_cast<EventTrackDefBase*>(assets.back().data()));
      }
    // The trailing parentheses zero the bytes, so attribute fields not set below start as 0.
    storage.reset(new u8[64 + 16]());
    // Rounds up to a multiple of 16: an address ending in 0x8 moves on by 8 and one ending in 0x0
    // stays. At most 15 bytes are skipped, so 64 of the 80 always remain.
    attr = reinterpret_cast<AttribDataSourceEventTracks*>((reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15));
    attr->setRefCountAndType(0, ATTRIB_TYPE_SOURCE_EVENT_TRACKS);
    attr->m_numDiscreteTracks = u32(discrete.size());
    attr->m_numCurveTracks = u32(curve.size());
    attr->m_numDurationTracks = u32(duration.size());
    attr->m_discreteTracks = pointers.data();
    attr->m_curveTracks = pointers.data() + discrete.size();
    // With one discrete and one curve track this points one past the end of the array. That is
    // valid as long as it is not read, and the duration count of 0 says so.
    attr->m_durationTracks = pointers.data() + discrete.size() + curve.size();
  }
};

TEST(CoreEventTasks, SampleEventsTakesTheEventsCrossedAndTheCurvesNow) {
  using S = TaskSlots::SampleEvents;
  // The discrete events lie at 0.1 and 0.6 and carry the user data 1 and 2. The curve rises from 0
  // at time 0 to 1 at time 1, so its value at a moment equals the time.
  SourceTracks src({{"feet", 11, 100, {{0.1f, 0, 1}, {0.6f, 0, 2}}}}, {{"curve", 12, 101, {{0.0f, 0.0f, 5}, {1.0f, 1.0f, 6}}}}, {});
  struct Case {
    f32 previous, current;
    u8 setWithAbs;
    std::vector<u32> events;
  };
  // Clip time over the whole 1 s source.
  const Case cases[] = {{0.0f, 0.5f, 0, {1}}, {0.5f, 0.7f, 0, {2}}, {0.7f, 0.2f, 0, {1}}, {0.2f, 0.3f, 0, {}},
                        {0.9f, 0.8f, 0, {2, 1}}};
  // A current time below the previous one means that the clip wrapped. From 0.7 to 0.2 covers
  // 0.7..1 and 0..0.2, which holds only the event at 0.1, while 0.9 to 0.8 covers nearly the whole
  // clip and takes both events.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous);
    TaskHarness h(S::kCountWithoutDuration);
    h.input(S::SourceEventTracks, src.attr);
    auto* time = reinterpret_cast<AttribDataPlaybackPos*>(h.block(48));
    time->setRefCountAndType(0, ATTRIB_TYPE_PLAYBACK_POS);
    time->m_previousPosReal = c.previous;
    time->m_currentPosReal = c.current;
    time->m_setWithAbs = c.setWithAbs;
    h.input(S::TimePos, time, 48);
    h.boolValue(S::Loop, true);
    h.eventsOutput(S::Out);
    h.run(TaskSampleEventsFromSourceTracks);
    auto* out = h.out<AttribDataSampledEventsBuffer>(S::Out);
    std::vector<u32> got;
    for (u32 i = 0; i < out->m_discreteBuffer->m_numTriggeredEvents; ++i) {
      got.push_back(out->m_discreteBuffer->m_triggeredEvents[i].m_sourceEventUserData);
      EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[i].m_sourceTrackRuntimeID, 100u);
      EXPECT_EQ(out->m_discreteBuffer->m_triggeredEvents[i].m_sourceTrackUserData, 11u);
    }
    // Only this case returns two events. Sorting them in descending order matches the expected {2,
    // 1} and leaves the order of output untested.
    if (c.previous == 0.9f) std::sort(got.begin(), got.end(), std::greater<u32>());
    EXPECT_EQ(got, c.events);
    // The curve gives one sample at the current time even when the step crosses no discrete event.
    ASSERT_EQ(out->m_curveBuffer->m_numSampledEvents, 1u);
    EXPECT_NEAR(out->m_curveBuffer->m_sampledEvents[0].m_value, c.current, 1e-4f);
  }
}

// --- duration sets ---

std::vector<ak::DurationTrackDesc> twoEventTrack(u32 runtimeID, f32 shift) {
  // Two events that start at shift and 2 + shift and last 1 each. A shift of 0.5 puts them at 0.5
  // and 2.5, so blending with the unshifted track moves the start times visibly.
  return {{runtimeID, 7, 4, {{1, 0.0f + shift, 1.0f}, {2, 2.0f + shift, 1.0f}}}};
}

TEST(CoreDurationTasks, BlendAllOfTwoSetsIsOneBlend) {
  using A = TaskSlots::BlendAllSets;
  const u32 n = 7;
  TaskHarness all(n);
  all.track(A::SyncTrack, {0.0f, 0.25f, 0.5f, 0.75f});
  // The two-input run below must use the same mode and loop setting, or the results would not be
  // comparable.
  all.u32Value(A::Mode, 1);
  all.boolValue(A::Loop, true);
  all.durationSet(A::FirstSet, twoEventTrack(1, 0.0f));
  all.durationSet(A::FirstSet + 1, twoEventTrack(2, 0.5f));
  all.weights(A::weights(n), {0.25f, 0.75f});
  all.setOutput(A::Out);
  all.run(TaskBlendAllDurationEventTrackSets);

  using B = TaskSlots::Blend2Sets;
  TaskHarness two(B::Count - 1);  // no offset: 0
  two.track(B::SyncTrack, {0.0f, 0.25f, 0.5f, 0.75f});
  two.u32Value(B::Mode, 1);
  two.boolValue(B::Loop, true);
  two.durationSet(B::A, twoEventTrack(1, 0.0f));
  two.durationSet(B::B, twoEventTrack(2, 0.5f));
  // The single weight that equals the pair above: 1 - 0.25 / (0.25 + 0.75) = 0.75.
  two.weights(B::Weights, {0.75f});
  two.setOutput(B::Out);
  two.run(TaskBlend2DurationEventTrackSets);

  const DurationEventTrackSet& a = all.out<AttribDataDurationEventTrackSet>(0)->m_set;
  const DurationEventTrackSet& b = two.out<AttribDataDurationEventTrackSet>(0)->m_set;
  ASSERT_EQ(a.m_numTracks, b.m_numTracks);
  // Two empty sets would agree on everything below, so the comparison needs at least one track.
  ASSERT_GT(a.m_numTracks, 0u);
  for (u32 t = 0; t < a.m_numTracks; ++t) {
    ASSERT_EQ(a.m_tracks[t].m_numEvents, b.m_tracks[t].m_numEvents);
    // Events form a list from m_head through m_next, and the two tracks may store them at
    // different indices, so each track is walked with its own. Only i is tested for the end; the
    // equal event counts checked above keep j in step.
    for (u32 i = a.m_tracks[t].m_head, j = b.m_tracks[t].m_head; i != kInvalidEventIndex;
         i = a.m_tracks[t].event(i).m_next, j = b.m_tracks[t].event(j).m_next) {
      EXPECT_NEAR(a.m_tracks[t].event(i).m_startTime, b.m_tracks[t].event(j).m_startTime, kTolerance);
      EXPECT_NEAR(a.m_tracks[t].event(i).m_duration, b.m_tracks[t].event(j).m_duration, kTolerance);
    }
  }
}

TEST(CoreDurationTasks, MultiInputBlendsUseTemporarySets) {
  using S = TaskSlots::Blend2x2Sets;
  TaskHarness h(S::Count);
  h.track(S::SyncTrack, {0.0f, 0.25f, 0.5f, 0.75f});
  // Four inputs with different shifts (0, 0.25, 0.5, 0.75) and runtime IDs, so no two are alike.
  for (u32 i = 0; i < 4; ++i) h.durationSet(S::A + i, twoEventTrack(i + 1, 0.25f * f32(i)));
  h.weights(S::Weights, {0.5f, 0.5f});
  h.u32Value(S::Mode, 1);
  h.boolValue(S::Loop, true);
  h.setOutput(S::Out);
  h.run(TaskBlend2x2DurationEventTrackSets);
  ASSERT_TRUE(h.created(S::Out));
  // Checks only that the chained blend delivers tracks; the blended times are not compared.
  EXPECT_GT(h.out<AttribDataDurationEventTrackSet>(S::Out)->m_set.m_numTracks, 0u);
}

TEST(CoreDurationTasks, EmptySetsAndSourcesWithoutDurationTracks) {
  TaskHarness e(1);
  e.setOutput(0);
  e.run(TaskInitEmptyEventTrackDurationSet);
  ASSERT_TRUE(e.created(0));
  EXPECT_EQ(e.out<AttribDataDurationEventTrackSet>(0)->m_set.m_numTracks, 0u);

  using S = TaskSlots::InitDurationSet;
  // One source has only a discrete track and the other only a duration track, so the run must look
  // at the duration count and not at whether any tracks exist.
  SourceTracks none({{"feet", 1, 2, {{0.1f, 0, 1}}}}, {}, {});
  SourceTracks one({}, {}, {{"steps", 3, 4, {{0.1f, 0.2f, 9}, {0.5f, 0.2f, 8}}}});
  for (SourceTracks* src : {&none, &one}) {
    TaskHarness h(S::Count);
    h.input(S::SourceEventTracks, src->attr);
    h.boolValue(S::Loop, true);
    h.track(S::SyncTrack, {0.0f, 0.5f});
    h.setOutput(S::Out);
    h.run(TaskInitEventTrackDurationSetFromSource);
    // A source without duration tracks still has to yield a set, though an empty one.
    ASSERT_TRUE(h.created(S::Out));
    const DurationEventTrackSet& set = h.out<AttribDataDurationEventTrackSet>(S::Out)->m_set;
    EXPECT_EQ(set.m_numTracks, src == &none ? 0u : 1u);
    // The empty set has no first track to read.
    if (src == &one) {
      EXPECT_EQ(set.m_tracks[0].m_numEvents, 2u);
    }
  }
}

// --- pass-through copies ---

TEST(CoreReferenceTasks, CopiesAreRelocatedAndAliasesLeftAlone) {
  using S = TaskSlots::Reference;
  {
    TaskHarness h(S::Count);
    const u64 size = AttribDataUIntArray::getMemoryRequirements(3).size;
    auto* in = reinterpret_cast<AttribDataUIntArray*>(h.block(size));
    in->setRefCountAndType(0, ATTRIB_TYPE_UINT_ARRAY);
    in->m_numValues = 3;
    in->m_values = reinterpret_cast<u32*>(reinterpret_cast<u8*>(in) + 32);
    in->m_values[0] = 4, in->m_values[1] = 5, in->m_values[2] = 6;
    h.input(S::In, in, size);
    h.output(S::Out, ATTRIB_TYPE_UINT_ARRAY, size);
    h.run(TaskCreateReferenceToInputAttribTypeUIntArray);
    ASSERT_TRUE(h.created(S::Out));
    auto* out = h.out<AttribDataUIntArray>(S::Out);
    // The copy must point at the values in its own block. Copying the bytes alone would leave
    // m_values aimed at the input, which breaks once the input is released.
    EXPECT_EQ(reinterpret_cast<u8*>(out->m_values), reinterpret_cast<u8*>(out) + 32);
    EXPECT_EQ(out->m_values[2], 6u);
  }
  {
    // Too small an output block: not copied, logged.
    DebugCapture capture;
    TaskHarness h(S::Count);
    // Thirty values need at least 32 + 30 * 4 = 152 bytes, against the 48 offered below.
    const u64 size = AttribDataUIntArray::getMemoryRequirements(30).size;
    auto* in = reinterpret_cast<AttribDataUIntArray*>(h.block(size));
    in->setRefCountAndType(0, ATTRIB_TYPE_UINT_ARRAY);
    in->m_numValues = 30;
    in->m_values = reinterpret_cast<u32*>(reinterpret_cast<u8*>(in) + 32);
    h.input(S::In, in, size);
    h.output(S::Out, ATTRIB_TYPE_UINT_ARRAY, 48);
    h.run(TaskCreateReferenceToInputAttribTypeUIntArray);
    // The output must stay unbuilt rather than hold the part that fits.
    EXPECT_FALSE(h.created(S::Out));
    EXPECT_EQ(capture.count("not copied"), 1u);
  }
  {
    TaskHarness h(S::Count);
    SyncEventTrack& t = h.track(S::In, {0.0f, 0.3f}, 2.0f, 1);
    h.output(S::Out, ATTRIB_TYPE_SYNC_EVENT_TRACK, 240);
    h.run(TaskCreateReferenceToInputAttribTypeSyncEventTrack);
    EXPECT_EQ(outTrack(h, S::Out).getNumEvents(), 2u);
    EXPECT_EQ(outTrack(h, S::Out).getStartEventIndex(), 1u);
    // Compared exactly, since a copy does no arithmetic that could round.
    EXPECT_EQ(outTrack(h, S::Out).getEvent(1).m_startTime, t.getEvent(1).m_startTime);
    // The output aliasing its input: nothing happens.
    TaskHarness a(S::Count);
    a.track(S::In, {0.0f});
    // Copying the whole parameter makes both slots refer to the same attribute. The flags are then
    // set again so that the slot still looks like an output waiting to be built.
    a.m_params[S::Out] = a.m_params[S::In];
    a.m_params[S::Out].m_taskParamFlags = TPARAM_FLAG_OUTPUT | TPARAM_FLAG_NEEDS_CREATE;
    a.run(TaskCreateReferenceToInputAttribTypeSyncEventTrack);
    // The flag is still set, so the task returned before it built anything over its own input.
    EXPECT_EQ(a.m_params[S::Out].m_taskParamFlags & TPARAM_FLAG_NEEDS_CREATE, u32(TPARAM_FLAG_NEEDS_CREATE));
  }
  {
    TaskHarness h(S::Count);
    const DurationEventTrackSet& in = h.durationSet(S::In, twoEventTrack(5, 0.0f));
    h.setOutput(S::Out);
    h.run(TaskCreateReferenceToInputAttribTypeDurationEventTrackSet);
    ASSERT_TRUE(h.created(S::Out));
    const DurationEventTrackSet& out = h.out<AttribDataDurationEventTrackSet>(S::Out)->m_set;
    ASSERT_EQ(out.m_numTracks, in.m_numTracks);
    EXPECT_EQ(out.m_tracks[0].m_runtimeID, 5u);
    EXPECT_EQ(out.m_tracks[0].m_numEvents, 2u);
    // The copied set must have its own track array. Sharing the input's array would tie the copy
    // to the input's lifetime.
    EXPECT_NE(reinterpret_cast<const void*>(out.m_tracks), reinterpret_cast<const void*>(in.m_tracks));
  }
}

// --- transform buffers ---

TEST(CoreTransformTasks, FilterClearsListedChannelsAndIgnoresOthers) {
  PoseHarness ph;
  ph.pose(0, 5);
  ph.list(1, {1, 3, 99});  // 99 is outside the buffer
  ph.bufferOut(2, 5);
  ph.h.run(TaskFilterTransforms);
  TransformBuffer* b = ph.out(2);
  // Channels 1 and 3 lose their used flag, while 0, 2 and 4 keep it.
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(b->getUsedFlags()->isBitSet(i), i != 1 && i != 3) << i;
  EXPECT_FALSE(b->isFull());
  // An unlisted channel keeps its transform. The harness pose gives channel 4 a y of 8 and channel
  // 3 a y of 6.
  EXPECT_EQ(b->getPosQuatChannelPos(4)->y, 8.0f);
}

TEST(CoreTransformTasks, TrajectoryChannelRules) {
  struct Case {
    std::vector<u32> list;
    bool inputUsed;
    bool expectUsed;
  };
  // The stand-in rig's trajectory channel is its bone 0.
  const Case cases[] = {{{2}, true, true}, {{0}, true, false}, {{2}, false, false}};
  // The trajectory stays used only if the input has it and the list does not name it. Listing
  // channel 2 leaves it alone, listing 0 clears it, and a channel already unused in the input is
  // not switched on.
  for (const Case& c : cases) {
    PoseHarness ph;
    // The cases name channel 0 as the trajectory, so they mean nothing if the rig puts it
    // elsewhere.
    ASSERT_EQ(ph.rig()->getTrajectoryBoneIndex(), 0u);
    // The last argument lists the channels that the input pose leaves unused.
    ph.pose(1, 5, c.inputUsed ? std::vector<u32>{} : std::vector<u32>{0});
    ph.list(2, c.list);
    ph.rigInput(3);
    ph.bufferOut(0, 5);
    ph.h.run(TaskFilterTrajectoryDeltaAndTransforms);
    TransformBuffer* b = ph.out(0);
    EXPECT_EQ(b->getUsedFlags()->isBitSet(0), c.expectUsed);
    if (!c.expectUsed) {
      // An unused trajectory channel still has to hold an identity rotation and not leftover
      // memory.
      EXPECT_EQ(b->getPosQuatChannelQuat(0)->w, 1.0f);
    }
  }
}

TEST(CoreTransformTasks, BufferedFramesFallBackToTheBindPose) {
  {
    PoseHarness ph;
    ph.pose(0, 5, {2});
    ph.rigInput(1);
    ph.bufferOut(2, 5);
    ph.h.run(TaskBufferLastFramesTransformsZeroTrajectory);
    TransformBuffer* b = ph.out(2);
    // Only the trajectory channel is zeroed; channel 3 below keeps the position from the input
    // pose.
    EXPECT_EQ(b->getPosQuatChannelPos(0)->x, 0.0f);
    EXPECT_EQ(b->getPosQuatChannelPos(3)->y, 6.0f);
    // A channel unused in the last frame stays unused and is not filled from the bind pose.
    EXPECT_FALSE(b->getUsedFlags()->isBitSet(2));
  }
  {
    PoseHarness ph;
    // Slot 0 stays unbound here, so there is no last frame to copy and the rig's bind pose has to
    // supply every channel.
    ph.rigInput(1);
    ph.bufferOut(2, 5);
    ph.h.run(TaskBufferLastFramesTransformBuffer);
    TransformBuffer* b = ph.out(2);
    const TransformBuffer* bind = ph.rig()->getBindPose()->m_transformBuffer;
    ASSERT_EQ(b->getNumChannels(), bind->getNumChannels());
    EXPECT_TRUE(b->isFull());
    for (u32 i = 0; i < b->getNumChannels(); ++i) EXPECT_EQ(b->getPosQuatChannelPos(i)->y, bind->getPosQuatChannelPos(i)->y);
  }
}

}  // namespace
