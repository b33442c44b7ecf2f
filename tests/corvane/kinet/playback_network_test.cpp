// A network whose root is the runtime's playback node over a stand-in clip with event tracks:
// the node builds its sync track on the first update, and a looping clip's events reach the
// root, and the sampled-events callback, once per cycle.
#include <gtest/gtest.h>

#include <map>

#include "kinet/krAttribData.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krNetwork.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "tests/corvane/kinet/kinet_network_harness.h"

namespace {

using namespace KR;
using kinettest::NetworkHarness;
namespace ak = assetkit::network;
namespace si = kinetstandins;

std::map<u32, u32> g_callbackEvents;
u32 g_callbacks = 0;
void countEvents(Network*, AttribData* a) {
  ++g_callbacks;
  const auto* b = static_cast<const AttribDataSampledEventsBuffer*>(a);
  for (u32 i = 0; i < b->m_discreteBuffer->m_numTriggeredEvents; ++i)
    ++g_callbackEvents[b->m_discreteBuffer->m_triggeredEvents[i].m_sourceEventUserData];
}

class PlaybackNetworkTest : public kinettest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // A 1 s clip: foot events at 0.25 and 0.75, a curve rising over the clip.
    clip = si::makeClip(700, 1.0f, {{"feet", 21, 31, {{0.25f, 0.0f, 1}, {0.75f, 0.0f, 2}}}},
                        {{"rise", 22, 32, {{0.0f, 0.0f, 5}, {1.0f, 1.0f, 6}}}});
    ASSERT_NE(clip, nullptr);
  }
  std::unique_ptr<si::StandInClip> clip;
};

const AttribDataSampledEventsBuffer* rootEvents(Network* net) {
  AttribData* a = net->getAttribData(ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, net->getRootNodeID(), INVALID_NODE_ID,
                                     net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  return a && a->m_type == ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER ? static_cast<AttribDataSampledEventsBuffer*>(a) : nullptr;
}

TEST_F(PlaybackNetworkTest, LoopingClipEventsReachTheRootOncePerCycle) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::playbackNetwork(*ids, *clip, true)));
  Network* net = h.net();
  ASSERT_TRUE(si::bindClip(net, 1, *clip));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1));
  g_callbackEvents.clear();
  g_callbacks = 0;
  net->setSampledEventsCallback(countEvents);
  std::map<u32, u32> seen;
  u32 curveFrames = 0;
  for (u32 frame = 0; frame < 30; ++frame) {  // three cycles of 0.1 s steps
    h.update(0.1f, false, false, true);
    const AttribDataSampledEventsBuffer* events = rootEvents(net);
    ASSERT_NE(events, nullptr) << frame;
    for (u32 i = 0; i < events->m_discreteBuffer->m_numTriggeredEvents; ++i) {
      const TriggeredDiscreteEvent& e = events->m_discreteBuffer->m_triggeredEvents[i];
      EXPECT_EQ(e.m_sourceTrackRuntimeID, 31u);
      EXPECT_EQ(e.m_sourceTrackUserData, 21u);
      ++seen[e.m_sourceEventUserData];
    }
    curveFrames += events->m_curveBuffer->m_numSampledEvents == 1;
  }
  EXPECT_EQ(seen[1], 3u);
  EXPECT_EQ(seen[2], 3u);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(curveFrames, 30u);
  EXPECT_EQ(g_callbackEvents, seen);
  EXPECT_EQ(g_callbacks, 30u);  // the curve value is in every frame's buffer

  // The node keeps the sync track it built on its first update, permanently.
  const NodeBinEntry* track = NodeBinFindEntry(net->getNodeBin(1), ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, INVALID_NODE_ID,
                                               VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->m_lifespan, LIFESPAN_FOREVER);
  const SyncEventTrack& t = static_cast<AttribDataSyncEventTrack*>(track->m_attribDataHandle.m_attribData)->m_syncEventTrack;
  EXPECT_EQ(t.getNumEvents(), 2u);
  EXPECT_NEAR(t.getDuration(), 1.0f, 1e-6f);
  EXPECT_NE(NodeBinFindEntry(net->getNodeBin(1), ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, INVALID_NODE_ID,
                             VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY),
            nullptr);
}

TEST_F(PlaybackNetworkTest, ClipThatDoesNotLoopCrossesEachEventOnce) {
  // Sync events from the clip start: the first update takes the event at 0, then the one at 0.5,
  // and the clip holds at its end.
  clip.reset();
  clip = si::makeClip(700, 1.0f, {{"steps", 23, 33, {{0.0f, 0.0f, 3}, {0.5f, 0.0f, 4}}}});
  ASSERT_NE(clip, nullptr);
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::playbackNetwork(*ids, *clip, false)));
  Network* net = h.net();
  ASSERT_TRUE(si::bindClip(net, 1, *clip));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1));
  u32 crossed = 0;
  for (u32 frame = 0; frame < 30; ++frame) {
    h.update(0.1f, false, false, true);
    const AttribDataSampledEventsBuffer* events = rootEvents(net);
    ASSERT_NE(events, nullptr);
    crossed += events->m_discreteBuffer->m_numTriggeredEvents;
  }
  EXPECT_EQ(crossed, 2u);
}

TEST_F(PlaybackNetworkTest, BlendedPlaybackBlendsTracksSetsAndEvents) {
  clip.reset();
  clip = si::makeClip(700, 1.0f, {{"feet", 21, 31, {{0.0f, 0.0f, 1}, {0.5f, 0.0f, 2}}}}, {},
                      {{"contact", 24, 34, {{0.1f, 0.3f, 8}, {0.6f, 0.3f, 9}}}});
  ASSERT_NE(clip, nullptr);
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::eventBlendNetwork(*ids, *clip, 2)));
  Network* net = h.net();
  EXPECT_EQ(si::bindClipEverywhere(net, *clip), 3u);
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 1));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, 1));
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, 1));
  u32 events = 0;
  for (u32 frame = 0; frame < 9; ++frame) {  // up to 0.9 of the cycle
    h.temp().reset();
    net->startUpdate(0.1f, false, false, false, true, true);
    while (net->executeTasks(nullptr) != 0) {
    }
    if (const AttribDataSampledEventsBuffer* e = rootEvents(net)) events += e->m_discreteBuffer->m_numTriggeredEvents;
  }
  // Each of the three playback nodes crosses both events once in the cycle.
  EXPECT_EQ(events, 6u);
  const AttribData* track = net->getAttribData(ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, 1, INVALID_NODE_ID,
                                               net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(static_cast<const AttribDataSyncEventTrack*>(track)->m_syncEventTrack.getNumEvents(), 2u);
  const AttribData* set = net->getAttribData(ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, 1, INVALID_NODE_ID,
                                             net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  ASSERT_NE(set, nullptr);
  EXPECT_GT(static_cast<const AttribDataDurationEventTrackSet*>(set)->m_set.m_numTracks, 0u);
}

}  // namespace
