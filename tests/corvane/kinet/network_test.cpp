// Network instances of stand-in definitions: memory, updates, ageing, messages, requests,
// activation, missing animations and external tasks.
#include <gtest/gtest.h>

#include <cstring>

#include "kinet/krCoreTaskSlots.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistrations.h"
#include "tests/corvane/kinet/kinet_network_harness.h"

namespace {

using namespace KR;
using kinettest::DebugCapture;
using kinettest::NetworkHarness;
namespace ak = assetkit::network;
namespace si = kinetstandins;

// Drives whole network instances through create, startUpdate, executeTasks and release, and checks
// what they leave in node bins, the task queue and the memory counters. Most tests describe a
// small tree, hand it to a NetworkHarness, call its update and read the network it owns. Tests
// that must look between queuing and execution reset the temp heap and call startUpdate
// themselves. Changes to a description have to come before create, and requests for kept outputs
// before the update that should honour them. The bin search test at the end works on hand-linked
// entries and needs no network.
class NetworkTest : public kinettest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // The counters are reached through free functions, not through a network, so counts from an
    // earlier test would otherwise add to the exact numbers expected here.
    si::resetMessageCounts();
  }
};

// Walks the m_next chain from the bin's head, so an empty bin gives 0. The node must have a bin,
// since the pointer is used unchecked.
u32 bins(const Network* net, NodeID node) {
  u32 n = 0;
  for (const NodeBinEntry* e = net->getNodeBin(node)->m_attributes; e; e = e->m_next) ++n;
  return n;
}

TEST_F(NetworkTest, UpdateRunsTheTreeAndTheRootOutputIsKept) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));  // pass(1) over add(2) of poses 3 and 4
  Network* net = h.net();
  EXPECT_EQ(net->getRootNodeID(), 1);
  // This request has to exist before the update. It is what makes the root's output outlive the
  // frame, as the second half of the test shows by removing it.
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
  EXPECT_EQ(h.update(), 0u);
  EXPECT_EQ(net->getCurrentFrameNo(), 1u);
  EXPECT_EQ(net->getExecuteStatus(), 0u);
  const TransformBuffer* pose = h.rootPose();
  ASSERT_NE(pose, nullptr);
  ASSERT_EQ(pose->getNumChannels(), kinettest::kHarnessBones);
  for (u32 i = 0; i < kinettest::kHarnessBones; ++i) {
    EXPECT_EQ(pose->getPosQuatChannelPos(i)->x, 7.0f);
    // y grows by 2 with each bone, so bone 3 has 6. x is equal on all bones and could not show two
    // channels being swapped; y does.
    EXPECT_EQ(pose->getPosQuatChannelPos(i)->y, 2.0f * i);
    EXPECT_EQ(pose->getPosQuatChannelQuat(i)->w, 1.0f);
  }
  EXPECT_TRUE(pose->isFull());
  EXPECT_EQ(net->getCurrentTransformBuffer(), pose);
  EXPECT_TRUE(net->getUpdateTimer().m_enabled);
  EXPECT_GE(net->getUpdateTimer().m_elapsedMs, 0.0f);
  EXPECT_GT(net->getUpdateTimer().m_endCount, 0u);
  // The kept copy ran (its input is temporary, its output outlives the frame).
  EXPECT_EQ(net->getTaskQueue()->numElided(), 0u);
  for (NodeID n : {1, 2, 3, 4}) EXPECT_TRUE(net->isNodeActive(n));
  // Node 0 is the network node above the root. It does not count as active even after an update
  // that activated the tree below it.
  EXPECT_FALSE(net->isNodeActive(0));
  // Without the request the copy is elided and nothing is kept.
  ASSERT_TRUE(net->removePostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER));
  h.update();
  EXPECT_EQ(net->getTaskQueue()->numElided(), 1u);
  EXPECT_EQ(h.rootPose(), nullptr);
}

// A child that leaves the active list loses its instance data, unless its definition keeps
// the instance (node flag 0x80).
TEST_F(NetworkTest, DroppedChildrenKeepTheirInstanceOnlyWhenFlaggedSo) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    ak::NetworkDesc d = si::standInTree(*ids, 4);  // pass(1) over add(2) of poses 3 and 4
    // Only node 3 gets the flag, and in the description, because the harness builds the definition
    // from it in the next step.
    if (keep) d.nodes[3].flags |= NodeDef::NODE_FLAG_KEEP_INSTANCE;
    NetworkHarness h;
    ASSERT_TRUE(h.create(d));
    Network* net = h.net();
    h.update();
    const AttribDataHandle value = AttribDataUInt::create(net->getPersistentAllocator(), 7);
    ASSERT_NE(value.m_attribData, nullptr);
    // Valid forever and with an endless lifespan, so ageing cannot be the reason if the entry is
    // gone later.
    ASSERT_TRUE(net->addAttribToBin({3, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_UINT, 0, VALID_FOREVER}, value,
                                    LIFESPAN_FOREVER));
    const u32 before = bins(net, 3);
    // With nothing in the bin both cases would expect 0, and the test could not tell kept data
    // from dropped data.
    ASSERT_GT(before, 0u);
    const NodeID remaining[1] = {4};
    // Node 2 goes on with child 4 alone, which makes node 3 the dropped child.
    net->deleteUnusedChildConnections(2, 1, remaining);
    EXPECT_EQ(bins(net, 3), keep ? before : 0u);
    // One active child is left in both cases: the flag saves the instance data of node 3, not its
    // connection.
    EXPECT_EQ(net->getNodeConnections(2)->m_numActiveChildNodes, 1);
  }
}

// Checks ageing in two ways: by the entries left in the bins, and by the persistent allocator no
// longer growing once the bins are in a steady state.
TEST_F(NetworkTest, KeptOutputsAgeOutSoBinsStayBounded) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  Network* net = h.net();
  net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  AttribDataHandle once = AttribDataFloat::create(&h.persistent(), 1.0f);
  AttribDataHandle always = AttribDataFloat::create(&h.persistent(), 2.0f);
  // Two entries in node 3's bin that differ in lifespan, 1 against endless. They use different
  // semantics so that neither can stand for the other.
  ASSERT_TRUE(NodeBin::addAttrib(net, {3, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, 0, 0}, once, 1));
  ASSERT_TRUE(NodeBin::addAttrib(net, {3, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_VECTOR3, 0, 0}, always, LIFESPAN_FOREVER));
  // Three frames of warm-up come before the reading, so entries made while the bins fill up are
  // not mistaken for growth.
  const size_t carved = [&] {
    for (int f = 0; f < 3; ++f) h.update();
    return h.persistent().bytesCarved();
  }();
  EXPECT_EQ(bins(net, 1), 1u);  // only this frame's output
  EXPECT_EQ(bins(net, 3), 1u);  // the lifespan-1 entry went at the first ageing
  // Compares the data pointer, not just the count, to prove that the survivor is the endless
  // entry.
  EXPECT_EQ(net->getNodeBin(3)->m_attributes->m_attribDataHandle.m_attribData, always.m_attribData);
  for (int f = 0; f < 50; ++f) h.update();
  // If each frame took even one new entry from the allocator, fifty frames would push this figure
  // above the warm-up reading.
  EXPECT_EQ(h.persistent().bytesCarved(), carved);  // aged entries are reused
}

TEST_F(NetworkTest, PostUpdateAccessRecordsCountTheirUsers) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  Network* net = h.net();
  net->addPostUpdateAccessAttrib(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  // A second request for the same node and semantic shares the record of the first: it raises the
  // use count to 2, and the lifespan is then 3.
  net->addPostUpdateAccessAttrib(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 3);
  EXPECT_EQ(net->getPostUpdateAccessLifespan(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 0), 3);
  // The last argument is a lower bound for the answer: with 3 recorded, asking with 0 gives 3 and
  // asking with 5 gives 5.
  EXPECT_EQ(net->getPostUpdateAccessLifespan(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 5), 5);
  // Each removal takes away one user. The count goes from 2 to 1 and the record stays; the second
  // removal deletes it, and a third finds nothing and answers false.
  EXPECT_TRUE(net->removePostUpdateAccessAttrib(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER));
  ASSERT_NE(net->getPostUpdateAccessRecord(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER), nullptr);
  EXPECT_EQ(net->getPostUpdateAccessRecord(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER)->m_useCount, 1);
  EXPECT_TRUE(net->removePostUpdateAccessAttrib(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER));
  EXPECT_EQ(net->getPostUpdateAccessRecord(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER), nullptr);
  EXPECT_FALSE(net->removePostUpdateAccessAttrib(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER));
  EXPECT_EQ(Network::getSemanticForDebugOutputKind(14), ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER);
  // Kind 15 has no semantic, which is answered with 0xFFFF, and setDebugOutputKind refuses such a
  // kind.
  EXPECT_EQ(Network::getSemanticForDebugOutputKind(15), 0xFFFF);
  EXPECT_FALSE(net->setDebugOutputKind(2, 15, true));
  // The access records of node 2 are gone by now, so it is this debug request that makes its
  // output available after the update. It must therefore come first.
  EXPECT_TRUE(net->setDebugOutputKind(2, 0, true));
  h.update();
  u16 type = 0;
  u32 size = 0;
  EXPECT_TRUE(net->getDebugAttribInfo(2, 0, &type, &size));
  EXPECT_EQ(type, ATTRIB_TYPE_TRANSFORM_BUFFER);
  EXPECT_GT(size, 0u);
}

TEST_F(NetworkTest, ReleaseRestoresTheByteTotalAndReferenceCounts) {
  auto desc = si::standInTree(*ids, 6);
  NodeID pose = 0;
  while (desc.nodes[pose].typeID != si::kPoseNodeType) ++pose;
  desc.nodes[pose].attribs[0].data = ak::Float(3.0f, 0);  // shared, counted definition attribute
  // The cache keeps its eight buckets once made; make them before measuring.
  NetworkMemoryCache::instance().insert(nullptr, {16, 16});
  NetworkMemoryCache::instance().evict(nullptr);
  // Read before the harnesses exist and compared after the inner block has destroyed them, so
  // whatever they allocate themselves is covered too.
  const i64 before = KNP::Memory::totalAllocatedBytes();
  {
    // b never creates a network. It lends its temp heap to the second instance, so the two
    // instances do not share one.
    NetworkHarness a, b;
    ASSERT_TRUE(a.create(desc));
    KNP::FastHeapAllocator& temp = b.temp();
    (void)temp;
    AttribData* shared = a.def()->getAttribData(pose, ATTRIB_SEMANTIC_CP_FLOAT, 0);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(shared->m_refCount, 0);
    // A reference to a, not another harness: updating it advances `first`. The second instance is
    // `other`, created below from a's definition.
    NetworkHarness& second = a;  // a second instance of the same definition
    KR::Network* first = a.net();
    KR::DispatcherBasic* d2 = DispatcherBasic::create();
    KNP::ChunkAllocator persistent2(&KNP::HeapAllocator::instance());
    Network* other = Network::create(a.def(), d2, &b.temp(), &persistent2, nullptr);
    ASSERT_NE(other, nullptr);
    // The handle points straight at the attribute inside the definition, so both bins refer to one
    // object and its count shows who still holds it: 0 at first, 2 with both entries, 1 after
    // `other` is released, 0 after a is.
    AttribDataHandle h{shared, 32, 16, 0};
    NodeBin::addAttrib(first, {pose, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, 0, VALID_FOREVER}, h, LIFESPAN_FOREVER);
    NodeBin::addAttrib(other, {pose, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, 0, VALID_FOREVER}, h, LIFESPAN_FOREVER);
    EXPECT_EQ(shared->m_refCount, 2);
    first->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
    // With a lifespan of 2 on the root's output, four frames make entries both appear and age out
    // before the release is measured.
    for (int f = 0; f < 4; ++f) second.update();
    AttribMemoryRequirements cached{};
    EXPECT_TRUE(NetworkMemoryCache::instance().find(a.def(), cached));
    EXPECT_EQ(NetworkMemoryCache::instance().size(), 1u);  // computed once for two instances
    Network::releaseAndFree(other);
    EXPECT_EQ(shared->m_refCount, 1);
    d2->destroy();
    // The chunks go back only after the network that was built from them has been released.
    persistent2.releaseChunks();
    a.release();
    EXPECT_EQ(shared->m_refCount, 0);
    // The cached size outlives both instances and has to be evicted by hand. The result is the
    // number of entries removed.
    EXPECT_EQ(NetworkMemoryCache::instance().evict(a.def()), 1u);
  }
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before);
}

// The size cache is keyed by the definition's address. The test puts two definitions at one
// address in turn to show that evicting between them is what keeps the sizes apart.
TEST_F(NetworkTest, ABiggerDefinitionAtAReusedAddressGetsItsOwnSize) {
  const std::vector<u8> small = ak::NetworkDef(si::standInTree(*ids, 2));
  const std::vector<u8> big = ak::NetworkDef(si::standInTree(*ids, 40));
  // Sized for the bigger definition, so that both fit in the same block and get the same address.
  ak::AlignedBlob place(std::vector<u8>(big.size(), 0));
  std::memcpy(place.data(), small.data(), small.size());
  auto* def = reinterpret_cast<NetworkDef*>(place.data());
  // locate works on the bytes in place, so it has to run again after each copy into the block and
  // before the definition is used.
  ASSERT_TRUE(NetworkDef::locate(def, small.size()));
  KNP::ChunkAllocator persistent(&KNP::HeapAllocator::instance());
  std::vector<u8> heap(1 << 20);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  DispatcherBasic* d = DispatcherBasic::create();
  Network* net = Network::create(def, d, &temp, &persistent, nullptr);
  ASSERT_NE(net, nullptr);
  Network::releaseAndFree(net);
  // The owner of the definition evicts it when it destroys it; the next one at this address
  // is measured again.
  EXPECT_EQ(NetworkMemoryCache::instance().evict(def), 1u);
  // Had the entry stayed in the cache, this definition would get the memory measured for the small
  // one.
  std::memcpy(place.data(), big.data(), big.size());
  ASSERT_TRUE(NetworkDef::locate(def, big.size()));
  net = Network::create(def, d, &temp, &persistent, nullptr);
  ASSERT_NE(net, nullptr);
  AttribMemoryRequirements cached{};
  ASSERT_TRUE(NetworkMemoryCache::instance().find(def, cached));
  EXPECT_EQ(cached.size, Network::getMemoryRequirements(def).size);
  // Without a harness the test runs the frame itself: empty the temp heap, start the update, then
  // call executeTasks until it answers 0.
  temp.reset();
  net->addPostUpdateAccessAttrib(net->getRootNodeID(), ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  net->startUpdate(0.1f);
  while (net->executeTasks(nullptr)) {
  }
  EXPECT_NE(net->getCurrentTransformBuffer(), nullptr);
  Network::releaseAndFree(net);
  d->destroy();
}

TEST_F(NetworkTest, CreateAnswersNullWhenMemoryRunsOut) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  // A persistent allocator that has nothing gives no instance, and leaks nothing.
  struct Empty final : KNP::MemoryAllocator {
    // Refuses each request, so create already fails on the first memory it wants from this
    // allocator.
    void* memAlloc(size_t, u32) override { return nullptr; }
    void memFree(void*) override {}
  } empty;
  DispatcherBasic* d = DispatcherBasic::create();
  // Read after the dispatcher is made, so that only the failed create lies between the two
  // readings. The harness has already created an instance of this definition, so its size is
  // cached as well.
  const i64 before = KNP::Memory::totalAllocatedBytes();
  EXPECT_EQ(Network::create(h.def(), d, &h.temp(), &empty, nullptr), nullptr);
  EXPECT_EQ(KNP::Memory::totalAllocatedBytes(), before);
  d->destroy();
}

TEST_F(NetworkTest, UnwantedOutputsQueueNothing) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  h.temp().reset();
  // The first flag marks the time as absolute; the other four turn off the outputs. The update
  // then ends with status 2 and an empty queue.
  h.net()->startUpdate(0.1f, false, false, false, false, false);
  EXPECT_EQ(h.net()->getExecuteStatus(), 2u);
  EXPECT_EQ(h.net()->getTaskQueue()->count(), 0u);
  // An empty queue answers 0 at once, so a caller can run its usual loop without checking the
  // status first.
  EXPECT_EQ(h.net()->executeTasks(nullptr), 0u);
}

TEST_F(NetworkTest, AnUnfinishedUpdateIsDroppedByTheNextOne) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 8)));
  Network* net = h.net();
  net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  h.temp().reset();
  // Queues a whole frame and leaves it there. The following update must discard these tasks rather
  // than run them, and still deliver a complete pose.
  net->startUpdate(0.1f);
  EXPECT_GT(net->getTaskQueue()->remaining(), 0u);  // never executed
  h.update();
  EXPECT_EQ(net->getTaskQueue()->remaining(), 0u);
  ASSERT_NE(h.rootPose(), nullptr);
  EXPECT_EQ(h.rootPose()->getNumChannels(), kinettest::kHarnessBones);
}

TEST_F(NetworkTest, TheTimeStepIsStoredOnTheNetworkNode) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 2)));
  Network* net = h.net();
  h.update(0.25f);
  h.temp().reset();
  // The second argument makes 0.5 a position in time, where the update before it was a step of
  // 0.25.
  net->startUpdate(0.5f, true);
  while (net->executeTasks(nullptr)) {
  }
  // The previous step is that of the update before the current one, so 0.25 and not 0.5.
  EXPECT_EQ(net->getPreviousDeltaTime(), 0.25f);
  const auto* time = static_cast<const AttribDataUpdatePlaybackPos*>(
      net->getAttribData(ATTRIB_SEMANTIC_UPDATE_TIME_POS, 0, INVALID_NODE_ID, net->getCurrentFrameNo(), ANIMATION_SET_ANY));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->m_value, 0.5f);
  EXPECT_EQ(time->m_isAbsolute, 1);
  h.update(0.1f);
  // An absolute position is not a step, so the update after it sees 0 here instead of 0.5.
  EXPECT_EQ(net->getPreviousDeltaTime(), 0.0f);  // after an absolute update
}

TEST_F(NetworkTest, EmittersSendRequestsAndMessages) {
  auto desc = si::standInTree(*ids, 4, true);
  const u16 emitter = desc.updateTables.requestEmitterNodes[0];
  const u16 counter = u16(emitter + 1);
  NetworkHarness h;
  ASSERT_TRUE(h.create(desc));
  Network* net = h.net();
  h.update();  // the emitter's pin is first read before the second update
  EXPECT_EQ(net->getNumEmittedRequests(), 0u);
  EXPECT_EQ(si::messageCount(counter), 1u);  // the root's request record, broadcast at the end
  h.update();
  ASSERT_EQ(net->getNumEmittedRequests(), 1u);
  u32 out[4] = {};
  EXPECT_EQ(net->copyEmittedRequests(out, 4), 1u);
  EXPECT_EQ(out[0], 77u);  // target 0xFFFF: for the manager, no handler
  // The total since the start of the test: 1 from the first update and 2 from the second.
  EXPECT_EQ(si::messageCount(counter), 3u);  // the direct message and the broadcast
  const OutputCPSlot& slot = net->getNodeBin(emitter)->m_outputCPs[0];
  // The emitter's output pin is set back to 0 once its requests have gone out, so one emission is
  // not sent again from the same value.
  EXPECT_EQ(static_cast<const AttribDataUInt*>(slot.m_attribDataHandle.m_attribData)->m_value, 0u);  // cleared
  // A message nobody registered for is handled by nobody.
  EXPECT_EQ(net->broadcastMessage({nullptr, 0, 999, MESSAGE_TYPE_REQUEST, 1}), 0u);
  // The result is the number of handlers reached: message 5 has one registered node, 999 has none.
  EXPECT_EQ(net->broadcastMessage({nullptr, 0, 5, MESSAGE_TYPE_REQUEST, 1}), 1u);
}

TEST_F(NetworkTest, BitsBeyondTheMapAreIgnored) {
  auto desc = si::standInTree(*ids, 4, true);
  const u16 emitter = desc.updateTables.requestEmitterNodes[0];
  // Sets all 32 bits of the emitter's value. The counts below equal those of the test above, so
  // bits with no entry in the message map add neither requests nor messages.
  desc.nodes[emitter].attribs[0].data = ak::UInt(0xFFFFFFFFu);
  NetworkHarness h;
  ASSERT_TRUE(h.create(desc));
  h.update();
  h.update();
  EXPECT_EQ(h.net()->getNumEmittedRequests(), 1u);
  EXPECT_EQ(si::messageCount(u16(emitter + 1)), 3u);
}

// A global because the callback is a plain function with no user pointer. It is never reset, so
// the exact count relies on one test alone installing the callback.
int g_activations = 0;
void activated(Network*, NodeID node, NodeID parent, AnimSetIndex, u8 flags) {
  if (node != 3) return;
  ++g_activations;
  EXPECT_EQ(parent, 2);
  // The activated flag is already set on the node when the callback runs.
  EXPECT_TRUE(flags & NodeConnections::FLAG_ACTIVATED);
}

TEST_F(NetworkTest, ActivationSendsTheNodesRequestsOnce) {
  auto desc = si::standInTree(*ids, 4);
  // Two requests for node 3, as pairs whose second value is the one that turns up in the emitted
  // list, in the same order: 55, then 56.
  desc.updateTables.nodeInfos[3].activationRequests = {{1, 55}, {2, 56}};
  NetworkHarness h;
  ASSERT_TRUE(h.create(desc));
  // Installed before the first update, because that is the one in which the nodes become active.
  h.net()->setNodeActivationCallback(activated);
  h.update();
  u32 out[4] = {};
  ASSERT_EQ(h.net()->copyEmittedRequests(out, 4), 2u);
  EXPECT_EQ(out[0], 55u);
  EXPECT_EQ(out[1], 56u);
  EXPECT_TRUE(h.net()->getNodeConnections(3)->m_flags & NodeConnections::FLAG_ACTIVATED);
  h.update();
  EXPECT_EQ(h.net()->getNumEmittedRequests(), 0u);
  // The flag lasts for the update in which the node was activated. Node 3 is merely still active
  // now, so its requests are not sent again.
  EXPECT_FALSE(h.net()->getNodeConnections(3)->m_flags & NodeConnections::FLAG_ACTIVATED);
  EXPECT_EQ(g_activations, 1);
}

// An animation source node (type 104) below `retargets` retarget nodes (type 161).
ak::NetworkDesc retargetChain(const si::StandInIDs& ids, u32 retargets) {
  // A node's position in the list is its ID: 0 is the network node, 1 to `retargets` are the
  // retarget nodes, and the animation source comes last as `retargets` + 1.
  ak::NetworkDesc d;
  d.nodes.push_back(si::networkNode(ids, {1}));
  for (u32 i = 0; i < retargets; ++i) {
    // Step i makes node i + 1 with parent i and child i + 2. With one retarget node, node 1 hangs
    // below 0 and points to node 2, which is the source.
    ak::NodeDesc r = si::passNode(ids, u16(i), u16(i + 2));
    r.parent = u16(i);
    r.typeID = ak::kNodeTypeRetarget;
    // Assigning replaces whatever attributes passNode gave the node; the source below instead
    // keeps its own and gets one more.
    r.attribs = {{ATTRIB_SEMANTIC_ACTIVE_ANIM_SET_INDEX, 0, ak::UInt(0)}};
    d.nodes.push_back(r);
  }
  ak::NodeDesc anim = si::poseNode(ids, u16(retargets), 1.0f);
  anim.typeID = ak::kNodeTypeAnimationSource;
  anim.attribs.push_back({ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(10, 1)});
  d.nodes.push_back(anim);
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  // Resized after the last node is added, so that each node has its entry.
  d.updateTables.nodeInfos.resize(d.nodes.size());
  si::addStandInTables(ids, d);
  return d;
}

TEST_F(NetworkTest, MissingAnimationsDropTheOutputsAndKeepLastResults) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetChain(*ids, 1)));
  // Capturing starts after create, so the counts concern the update alone.
  DebugCapture capture;
  h.update();
  EXPECT_EQ(h.net()->getNumMissingAnimations(), 2u);  // active set and the retarget layer
  EXPECT_EQ(h.net()->getTaskQueue()->count(), 0u);
  EXPECT_EQ(capture.count("Crash warning"), 0u);
}

TEST_F(NetworkTest, MoreThanThreeRetargetLayersWarnOnceAndTheUpdateGoesOn) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetChain(*ids, 4)));
  DebugCapture capture;
  h.update();
  ASSERT_EQ(capture.count("Crash warning! More than 3 layer retarget node: nodeId = "), 1u);
  EXPECT_NE(capture.lines()[0].find("kinet\\SDK\\core\\src\\krNetwork("), std::string::npos);
  // Four missing animations: one for the active set and one for each of three layers. The fourth
  // retarget node produces the warning instead of a further entry.
  EXPECT_EQ(h.net()->getNumMissingAnimations(), 4u);  // three layers taken
  EXPECT_EQ(h.net()->getCurrentFrameNo(), 1u);
}

TEST_F(NetworkTest, ExternalTasksRunInsideExecuteTasks) {
  // The root answers its transform request with the root-update task, which pulls the physics
  // and character-controller tasks: three external tasks in one queue.
  ak::NetworkDesc d;
  d.nodes.push_back(si::networkNode(*ids, {1}));
  d.nodes.push_back(si::poseNode(*ids, 0, 0));
  d.nodes[1].queueTable = 4;
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  si::addStandInTables(*ids, d);
  d.queueTables[4][ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = ids->networkQueueFns[2];
  NetworkHarness h;
  ASSERT_TRUE(h.create(d));
  DebugCapture capture;
  h.temp().reset();
  h.net()->startUpdate(0.1f);
  ASSERT_EQ(h.net()->getTaskQueue()->count(), 3u);
  Task* external = nullptr;
  u32 ids3[3];
  for (u32 i = 0; i < 3; ++i) {
    // Given a pointer, executeTasks hands over one external task per call and answers 3. That is a
    // status, not a count: it stays 3 for each of the tasks and falls to 0 when the queue is
    // empty.
    EXPECT_EQ(h.net()->executeTasks(&external), 3u);
    ASSERT_NE(external, nullptr);
    ids3[i] = external->m_taskID;
  }
  EXPECT_EQ(ids3[0], 168u);
  EXPECT_EQ(ids3[1], 169u);
  EXPECT_EQ(ids3[2], 170u);
  // It has run: its marker output holds true.
  AttribData* marker = external->params()[0].m_attribDataHandle.m_attribData;
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(attribIsCreated(marker));
  EXPECT_EQ(static_cast<AttribDataBool*>(marker)->m_value, 1);
  EXPECT_EQ(h.net()->executeTasks(&external), 0u);
  EXPECT_EQ(h.update(), 3u);  // the caller's loop ends
}

TEST_F(NetworkTest, PlaybackNodeGeneratesItsOwnOutputsOnly) {
  // Going through the typed pointer also makes the compiler check that the function fits the
  // finder type.
  const FindGeneratingNodeForSemanticFn find = nodeAnimSyncEventsFindGeneratingNodeForSemantic;
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetChain(*ids, 1)));
  NodeDef* anim = h.def()->getNodeDef(2);
  for (u16 s = 0; s < 74; ++s) {
    // With one retarget node the source is node 2. It answers with its own ID for semantics 1 to
    // 7, 9 and 13; 0, 8 and 10, for example, must give no node.
    const bool own = (s >= 1 && s <= 7) || s == 9 || s == 13;
    EXPECT_EQ(find(1, false, s, anim, h.net()), own ? 2 : INVALID_NODE_ID) << s;
  }
  EXPECT_EQ(find(1, false, ATTRIB_SEMANTIC_TRANSFORM_RATES, anim, h.net()), INVALID_NODE_ID);
}

TEST_F(NetworkTest, PlaybackNodeTasksAndFormatDispatch) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(retargetChain(*ids, 1)));
  Network* net = h.net();
  // The update sets up the active connections, which the check of the update time's owner further
  // down reads.
  h.update();
  NodeDef* anim = h.def()->getNodeDef(2);
  NodeDef* noSource = h.def()->getNodeDef(1);
  h.temp().reset();
  TaskQueue* q = net->getTaskQueue();
  // The queuing functions are called directly here, without startUpdate, so the test has to
  // provide the task array itself.
  ASSERT_TRUE(q->allocateTaskArray());
  ASSERT_NE(nodeAnimSyncEventsGetSource(anim, net), nullptr);
  EXPECT_EQ(nodeAnimSyncEventsGetSource(noSource, net), nullptr);
  TaskParameter p{};
  // A node without a source animation queues nothing and answers null.
  EXPECT_EQ(nodeAnimSyncEventsQueueSampleTransformsFromAnimSource(noSource, q, net, &p), nullptr);
  // The "asa" entry's own queuing function is reached: its sampling task, three parameters.
  Task* sampled = nodeAnimSyncEventsQueueSampleTransformsFromAnimSource(anim, q, net, &p);
  ASSERT_NE(sampled, nullptr);
  EXPECT_EQ(sampled->m_taskID, 2u);
  EXPECT_EQ(sampled->m_numParams, 3u);
  h.temp().reset();
  // The array was made before the temp heap was reset, so a new one is needed before anything is
  // queued again.
  ASSERT_TRUE(q->allocateTaskArray());
  // The task a format queues: "qsa" takes the rig as third input.
  struct Row {
    u32 taskID;
    u32 numParams;
    AnimSourceTaskKind kind;
    bool rig;
    u16 outIndex;
    u16 outSemantic;
  } rows[] = {
      {2, 3, AnimSourceTaskKind::Transforms, false, 2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER},
      {5, 4, AnimSourceTaskKind::Transforms, true, 3, ATTRIB_SEMANTIC_TRANSFORM_BUFFER},
      {6, 4, AnimSourceTaskKind::TrajectoryDelta, false, 0, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM},
      {13, 5, AnimSourceTaskKind::TrajectoryDeltaAndTransforms, true, 0,
       ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM_BUFFER},
  };
  for (const Row& r : rows) {
    TaskParameter req{};
    Task* t = nodeAnimSyncEventsQueueSourceTask(anim, q, net, &req, r.taskID, r.numParams, r.kind, r.rig);
    ASSERT_NE(t, nullptr) << r.taskID;
    EXPECT_EQ(t->m_numParams, r.numParams);
    EXPECT_EQ(t->m_flagB, 1);
    EXPECT_EQ(t->m_external, 0);
    EXPECT_EQ(t->params()[r.outIndex].m_taskParamFlags, u32(TPARAM_FLAG_OUTPUT));
    EXPECT_EQ(t->params()[r.outIndex].m_attribAddress.m_semantic, r.outSemantic);
    const u32 source = 1;
    // The source is always parameter 1, the rest depends on the kind. Transforms has the sample
    // position first and the output last, so its four-parameter form is position, source, rig,
    // output. The trajectory kinds have the output first and the position at 2, with the rig,
    // where wanted, at 4.
    const u32 position = r.kind == AnimSourceTaskKind::Transforms ? 0 : 2;
    EXPECT_EQ(t->params()[position].m_attribAddress.m_semantic, ATTRIB_SEMANTIC_ANIM_SAMPLE_POS);
    EXPECT_EQ(t->params()[source].m_attribAddress.m_semantic, ATTRIB_SEMANTIC_SOURCE_ANIM);
    // The source animation does not change from frame to frame: its address is valid forever and
    // its data is already bound when the task is queued.
    EXPECT_EQ(t->params()[source].m_attribAddress.m_validFrame, VALID_FOREVER);
    EXPECT_NE(t->params()[source].m_attribDataHandle.m_attribData, nullptr);
    if (r.rig) {
      const TaskParameter& rig = t->params()[r.kind == AnimSourceTaskKind::Transforms ? 2 : 4];
      EXPECT_EQ(rig.m_attribAddress.m_semantic, ATTRIB_SEMANTIC_RIG);
      // The rig belongs to network node 0, not to the animation node that asks for it.
      EXPECT_EQ(rig.m_attribAddress.m_owningNodeID, 0);
      EXPECT_NE(rig.m_attribDataHandle.m_attribData, nullptr);
    }
  }
  // Time and events: counts by what the parent generates.
  TaskParameter t{};
  Task* time = nodeAnimSyncEventsQueueTimePosDynamicSyncTrack(anim, q, net, &t);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->m_taskID, 0u);  // the retarget stand-in names no time generator
  EXPECT_EQ(time->m_numParams, 10u);
  // The update time is asked of the parent for this node: a parent that gives each child its
  // own (a transition's source and destination) answers the right one.
  const AttribAddress& updateTime = time->params()[TaskSlots::AnimUpdateTimePos::UpdateTime].m_attribAddress;
  EXPECT_EQ(updateTime.m_semantic, ATTRIB_SEMANTIC_UPDATE_TIME_POS);
  EXPECT_EQ(updateTime.m_owningNodeID, net->getNodeConnections(anim->getNodeID())->m_activeParentNodeID);
  EXPECT_EQ(updateTime.m_targetNodeID, anim->getNodeID());
  Task* events = nodeAnimSyncEventsQueueSampledEventsBufferPreCompSyncTrack(anim, q, net, &t);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->m_taskID, 17u);
  EXPECT_EQ(events->m_numParams, 7u);
  EXPECT_EQ(events->params()[0].m_attribAddress.m_semantic, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER);
}

TEST_F(NetworkTest, ReplacedFunctionsAreGoneFromThePendingTable) {
  const Manager& m = Manager::getInstance();
  // Each function is turned into its registered ID through the manager, and that ID is looked up
  // in the pending table, so the test holds no numbers that depend on registration order.
  for (QueueAttrTaskFn fn :
       {nodeNetworkQueueUpdateCharacterController, nodeNetworkQueueUpdatePhysics, nodeNetworkQueueUpdateRoot,
        nodeNetworkQueueMergePhysicsRigTransformBuffer, nodeAnimSyncEventsQueueTimePosPreCompSyncTrack,
        nodeAnimSyncEventsQueueTimePosDynamicSyncTrack, nodeAnimSyncEventsQueueSampledEventsBufferPreCompSyncTrack,
        nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack,
        nodeAnimSyncEventsQueueSampleTransformsFromAnimSource, nodeAnimSyncEventsQueueTrajectoryDeltaTransform,
        nodeAnimSyncEventsQueueTrajectoryDeltaAndTransformsFromSource})
    EXPECT_FALSE(isPending(PendingKind::QueueFn, m.getQueueFnID(fn)));
  for (QueueAttrTaskFn fn : {queuePassThroughChild0, queuePassThroughChild1})
    EXPECT_FALSE(isPending(PendingKind::QueueFn, m.getQueueFnID(fn)));
  EXPECT_FALSE(isPending(PendingKind::QueueFn, m.getQueueFnID(stateMachineNodeQueuePassThrough)));
  EXPECT_FALSE(isPending(PendingKind::FindGeneratingNodeFn,
                         m.getFindGeneratingNodeFnID(nodeNetworkFindGeneratingNodeForSemantic)));
  EXPECT_FALSE(isPending(PendingKind::FindGeneratingNodeFn,
                         m.getFindGeneratingNodeFnID(nodeAnimSyncEventsFindGeneratingNodeForSemantic)));
  EXPECT_FALSE(isPending(PendingKind::DeleteInstanceFn, m.getDeleteInstanceFnID(nodeNetworkDeleteInstance)));
  EXPECT_FALSE(isPending(PendingKind::UpdateConnectionsFn,
                         m.getUpdateConnectionsFnID(nodeAnimSyncEventsUpdateConnections)));
  // Attribute handlers are looked up by attribute type; services and prediction models by a plain
  // index.
  EXPECT_FALSE(isPending(PendingKind::AttribLocate, ATTRIB_TYPE_EMITTED_MESSAGE_MAP));
  EXPECT_FALSE(isPending(PendingKind::Service, 0));
  EXPECT_FALSE(isPending(PendingKind::PredictionModel, 0));
}

TEST_F(NetworkTest, NetworkNodeFunctions) {
  NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 4)));
  Network* net = h.net();
  NodeDef* node0 = h.def()->getNodeDef(0);
  // The network node itself generates the update time, so it answers with its own ID, 0.
  EXPECT_EQ(nodeNetworkFindGeneratingNodeForSemantic(1, false, ATTRIB_SEMANTIC_UPDATE_TIME_POS, node0, net), 0);
  // Other semantics go to the root's own finder (the stand-in has none) when a child asks.
  EXPECT_EQ(nodeNetworkFindGeneratingNodeForSemantic(1, false, ATTRIB_SEMANTIC_TIME_POS, node0, net), INVALID_NODE_ID);
  EXPECT_EQ(nodeNetworkFindGeneratingNodeForSemantic(1, true, ATTRIB_SEMANTIC_TIME_POS, node0, net), INVALID_NODE_ID);
  // Activates the tree first, so that deleting the instance has something to undo.
  h.update();
  EXPECT_TRUE(net->isNodeActive(1));
  nodeNetworkDeleteInstance(node0, net, 0);
  // Deleting the network node's instance reaches beyond its own bin: the root below it is no
  // longer active either.
  EXPECT_FALSE(net->isNodeActive(1));
  EXPECT_EQ(net->getNodeBin(0)->m_attributes, nullptr);
}

TEST_F(NetworkTest, LookupsFollowPassThroughsAndFilters) {
  auto desc = si::standInTree(*ids, 4);
  desc.nodes[1].flags = ak::kNodeFlagFilter;  // the root pass-through filters its child 0
  NetworkHarness h;
  ASSERT_TRUE(h.create(desc));
  Network* net = h.net();
  h.update();
  AttribDataHandle v = AttribDataFloat::create(&h.persistent(), 4.0f);
  // The value is placed in node 2's bin alone, so each lookup below succeeds only if its path from
  // the start node gets there.
  NodeBin::addAttrib(net, {2, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, 0, VALID_FOREVER}, v, LIFESPAN_FOREVER);
  // Node 1 has no such value, but it filters its child 0, node 2, so the search goes on there and
  // finds it.
  EXPECT_NE(net->findAttribThroughFilterNodes(ATTRIB_SEMANTIC_CP_FLOAT, 1, INVALID_NODE_ID, 5, 0, false), nullptr);
  EXPECT_EQ(net->findAttribThroughFilterNodes(ATTRIB_SEMANTIC_CP_FLOAT, 3, INVALID_NODE_ID, 5, 0, true), nullptr);
  // The parents' queuing functions are not pass-throughs: the climb stops at once.
  EXPECT_EQ(net->findAttribThroughPassThroughParents(ATTRIB_SEMANTIC_CP_FLOAT, 3, INVALID_NODE_ID, 5, 0), nullptr);
  // The start node's own bin is searched before any climb, which is why starting at 2 succeeds
  // where starting at 3 fails.
  EXPECT_NE(net->findAttribThroughPassThroughParents(ATTRIB_SEMANTIC_CP_FLOAT, 2, INVALID_NODE_ID, 5, 0), nullptr);
  // The entry names no target, so it also matches a query for target 9.
  EXPECT_NE(net->findAttribNodeBinEntry({2, 9, ATTRIB_SEMANTIC_CP_FLOAT, 0, 0}), nullptr);
  // This lookup takes the animation set literally: the entry is in set 0, and a query for any set
  // does not match it. NodeBinFindEntry differs, as its test below shows.
  EXPECT_EQ(net->findAttribNodeBinEntry({2, 9, ATTRIB_SEMANTIC_CP_FLOAT, ANIMATION_SET_ANY, 0}), nullptr);
  EXPECT_EQ(net->countActiveNodes(1), 4u);
  EXPECT_EQ(net->clearVisitMarks(1), 4u);
  // Starts as true, so that the false checked afterwards must have been written by the call.
  bool reached = true;
  EXPECT_EQ(net->findNearestFlaggedAncestor(3, &reached), 1);
  EXPECT_FALSE(reached);
  EXPECT_FALSE(net->isSubtreePhysical(1));
}

TEST_F(NetworkTest, TransformsOfAnotherAnimSetAreRemappedOnce) {
  auto desc = si::standInTree(*ids, 4);
  kinettest::addReversedAnimSet(desc);
  NetworkHarness h;
  ASSERT_TRUE(h.create(desc));
  Network* net = h.net();
  // A lifespan of 2 keeps this frame's output through the next update, which reads it.
  net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 2);
  h.update();
  TransformBuffer* inSet0 = net->getNodeTransformsInAnimSet(1, net->getCurrentFrameNo(), 0);
  ASSERT_NE(inSet0, nullptr);
  // Asking for any set returns the buffer already stored, with no remapping.
  EXPECT_EQ(net->getNodeTransformsInAnimSet(1, net->getCurrentFrameNo(), ANIMATION_SET_ANY), inSet0);
  const AttribData* before = net->getNodeBin(1)->m_attributes->m_attribDataHandle.m_attribData;
  TransformBuffer* inSet1 = net->getNodeTransformsInAnimSet(1, net->getCurrentFrameNo(), 1);
  ASSERT_NE(inSet1, nullptr);
  EXPECT_NE(inSet1, inSet0);
  EXPECT_NE(net->getNodeBin(1)->m_attributes->m_attribDataHandle.m_attribData, before);
  // The remapped buffer is put at the head of the bin under set 1. Later requests for that set
  // find it there, which is why the same pointer comes back.
  EXPECT_EQ(net->getNodeBin(1)->m_attributes->m_address.m_animSetIndex, 1);
  // In set 0 channel i has y = 2 * i, so this is the value of the last channel. Channel 1 of the
  // reversed set must be filled from there; a plain copy would give 2.
  EXPECT_EQ(inSet1->getPosQuatChannelPos(1)->y, f32(kinettest::kHarnessBones - 1) * 2);
  EXPECT_EQ(net->getNodeTransformsInAnimSet(1, net->getCurrentFrameNo(), 1), inSet1);  // once
  EXPECT_TRUE(net->setActiveAnimSetIndex(1));
  EXPECT_EQ(net->getActiveAnimSetIndex(), 1);
  // The current buffer follows the active set: after the switch it is the remapped one.
  EXPECT_EQ(net->getCurrentTransformBuffer(), inSet1);
  h.update();  // the next frame starts from last frame's output in the active set
  EXPECT_NE(h.rootPose(), nullptr);
}

TEST(NodeBinFind, WildcardsOfQueriesAndEntries) {
  NodeBinEntry e[3] = {};
  NodeBin bin{};
  // The order is owner, target, semantic, animation set, frame. Entry 1 is open in target, set and
  // frame, while 0 and 2 are tied to target 7 and frame 12.
  e[0].m_address = {1, 7, 6, 2, 12};
  e[1].m_address = {1, INVALID_NODE_ID, 6, ANIMATION_SET_ANY, VALID_FOREVER};
  e[2].m_address = {1, 7, 9, 1, 12};
  e[0].m_next = &e[1];
  e[1].m_next = &e[2];
  EXPECT_EQ(NodeBinFindEntry(&bin, 6, 7, 12, 2), nullptr);  // empty bin
  bin.m_attributes = &e[0];
  // The first match along the chain wins: {6, 7, 12, 2} fits entries 0 and 1 and gives 0. Target
  // 8, frame 13 or set 1 rules out entry 0 and falls through to the open entry 1. VALID_FOREVER is
  // a wildcard in an entry but not in a query, so asking for semantic 9 with it misses entry 2,
  // which holds frame 12.
  struct Row {
    u16 semantic;
    NodeID target;
    u32 frame;
    AnimSetIndex set;
    int expected;  // index or -1
  } rows[] = {
      {6, 7, 12, 2, 0},
      {6, 8, 12, 2, 1},
      {6, INVALID_NODE_ID, 12, 2, 0},
      {6, 7, 13, 2, 1},
      {6, 7, VALID_FRAME_ANY_FRAME, 2, 0},
      {6, 7, 12, 1, 1},
      {6, 7, 12, ANIMATION_SET_ANY, 0},
      {9, 7, 12, 2, -1},
      {9, 7, 12, ANIMATION_SET_ANY, 2},
      {9, 7, VALID_FOREVER, 1, -1},
      {5, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY, -1},
  };
  for (const Row& r : rows) {
    const NodeBinEntry* found = NodeBinFindEntry(&bin, r.semantic, r.target, r.frame, r.set);
    EXPECT_EQ(found, r.expected < 0 ? nullptr : &e[r.expected]) << r.semantic << " " << r.target << " " << r.frame;
  }
}

}  // namespace
