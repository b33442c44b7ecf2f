// The node library's shared functions: the prediction-model set locator and the offset-field
// pair, parameters bound from node bins, the temporary-memory provider, the filter node's
// generating-node search, the single-output initialisation queuing, output attributes made at
// init, and the blend families' weight, source and interpolation helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krBlendShare.h"
#include "kinet/nodes/krNodeShare.h"
#include "kinet/nodes/krPredictionModelNDMesh.h"
#include "tests/corvane/kinet/kinet_network_harness.h"
#include "tests/corvane/nodes/node_graph_util.h"
#include "tests/support/task_queue_recorder.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/nd_mesh_builder.h"
#include "tools/assetkit/network/prediction_set_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;
namespace si = kinetstandins;

// --- asset type 11 and the offset field ---

ak::NDMeshDesc lineMesh(f32 start) {
  ak::NDMeshDesc d;
  // The start value is what tells two such meshes apart after locating; the set test reads it back
  // as m_controlStart[0].
  d.axes = {{3, start, 0.5f}};
  d.numComponents = 1;
  // The returned list has to hold numComponents values, here one: at coordinate 1.5 the mesh
  // stores 3.
  d.sample = [](const std::vector<f32>& c) { return std::vector<f32>{2.0f * c[0]}; };
  return d;
}

// Copies a blob of whatever length into 8-byte words so it can be located in place. The size is
// rounded up, 12 bytes taking two words, and the unused tail stays zero. Callers still pass the
// original byte size to the locator.
struct Words {
  std::vector<u64> w;
  explicit Words(const std::vector<u8>& b) : w((b.size() + 7) / 8) { std::memcpy(w.data(), b.data(), b.size()); }
  u8* data() { return reinterpret_cast<u8*>(w.data()); }
  // Reads by byte offset through memcpy, so the same word can be looked at as an offset before
  // locating and as a pointer after it.
  template <typename T>
  T at(u64 offset) const {
    T v;
    std::memcpy(&v, reinterpret_cast<const u8*>(w.data()) + offset, sizeof v);
    return v;
  }
};

// The first record has one entry with a four-byte key and the list {0, -1}, where -1 asks for a
// null pointer. The second has an empty entry and one naming model 1. Null pointers, empty lists
// and several entries in one record are thus all present.
ak::PredictionSetDesc twoRecordSet() {
  ak::PredictionSetDesc d;
  d.models = {ak::NDMeshModel(lineMesh(0)), ak::NDMeshModel(lineMesh(1))};
  d.records = {{{{1, 2, 3, 4}, {0, -1}}}, {{{}, {}}, {{9}, {1}}}};
  return d;
}

TEST(PredictionModelSet, LocatesRecordsEntriesAndEveryModel) {
  kinettest::startRuntime();
  EXPECT_EQ(Manager::getInstance().getAssetLocator(11), &locateAssetType11);
  EXPECT_FALSE(isPending(PendingKind::AssetLocator, 11));
  ak::PredictionSetLayout l;
  // The builder reports where it put each part, so the expectations below follow the layout
  // instead of repeating fixed offsets.
  const std::vector<u8> bytes = ak::PredictionModelSet(twoRecordSet(), &l);
  Words blob(bytes);
  u8* base = blob.data();
  ASSERT_TRUE(locateAssetType11(base, bytes.size()));
  EXPECT_EQ(blob.at<u8*>(8), base + l.records);
  EXPECT_EQ(blob.at<u8*>(l.records + 8), base + l.entries[0]);
  // Records are 16 bytes apart and keep their entry pointer at byte 8, hence 16 + 8 for the second
  // one.
  EXPECT_EQ(blob.at<u8*>(l.records + 16 + 8), base + l.entries[1]);
  // Record 0, entry 0: its key block and a list of a model and a null pointer.
  const u64 e0 = l.entries[0];
  EXPECT_EQ(std::memcmp(blob.at<u8*>(e0), (const u8[]){1, 2, 3, 4}, 4), 0);
  // An entry begins with the key pointer, and the pointer to its model list follows at byte 8.
  EXPECT_EQ(blob.at<u8*>(e0 + 8), base + l.pointerLists[0]);
  EXPECT_EQ(blob.at<u8*>(l.pointerLists[0]), base + l.models[0]);
  // The -1 must stay null. Treated as an ordinary offset, it would become an address inside the
  // blob.
  EXPECT_EQ(blob.at<u8*>(l.pointerLists[0] + 8), nullptr);
  // Record 1: an empty entry, then one naming the second model.
  EXPECT_EQ(blob.at<u8*>(l.entries[1]), nullptr);
  EXPECT_EQ(blob.at<u8*>(l.entries[1] + 8), nullptr);
  // Pointer lists are numbered across the records: 0 for the first record's entry, 1 for the empty
  // entry, 2 for this one.
  EXPECT_EQ(blob.at<u8*>(l.pointerLists[2]), base + l.models[1]);
  // The models ran their registered locate function.
  for (u32 m = 0; m < 2; ++m) {
    const auto* model = reinterpret_cast<const PredictionModelNDMesh*>(base + l.models[m]);
    // Both reads go through pointers inside the model, so they depend on the model's own locate
    // function having run after the set's pointers were resolved.
    EXPECT_EQ(model->m_common->m_numInputs, 1u);
    // Model m was built with start m, so 0 and 1 also show that the two models were not swapped.
    EXPECT_EQ(model->m_mesh->m_controlStart[0], f32(m));
  }
}

// The locator must finish its checks before it writes: a blob refused halfway would be left with a
// mixture of offsets and addresses. Every row therefore compares the whole block with its state
// before the call.
TEST(PredictionModelSet, HostileSetsAreRefusedUntouched) {
  kinettest::startRuntime();
  ak::PredictionSetLayout l;
  const std::vector<u8> good = ak::PredictionModelSet(twoRecordSet(), &l);
  struct Row {
    const char* what;
    std::vector<u8> bytes;
  };
  std::vector<Row> rows;
  auto patched = [&](u64 at, u64 value) {
    std::vector<u8> b = good;
    std::memcpy(b.data() + at, &value, sizeof value);
    return b;
  };
  // The four-byte form leaves the neighbouring field alone; the eight-byte one would overwrite it
  // too.
  auto patched32 = [&](u64 at, u32 value) {
    std::vector<u8> b = good;
    std::memcpy(b.data() + at, &value, sizeof value);
    return b;
  };
  // Twelve bytes hold the record count but just half of the eight-byte record pointer at offset 8.
  rows.push_back({"truncated header", std::vector<u8>(good.begin(), good.begin() + 12)});
  // Cuts the blob 16 bytes into the second model, so the set's own tables are complete and the
  // fault shows up only when that model is checked.
  rows.push_back({"truncated model", std::vector<u8>(good.begin(), good.begin() + l.models[1] + 16)});
  rows.push_back({"record array past the end", patched(8, good.size())});
  rows.push_back({"more records than the blob holds", patched32(0, 1000)});
  // Stored offsets in this format count from the field that holds them. The correct value is
  // target minus field, entries[0] - (records + 8), and the added 4 breaks the eight-byte
  // alignment.
  rows.push_back({"entry list misaligned", patched(l.records + 8, l.entries[0] - l.records - 8 + 4)});
  // A model starts with its type, so these rows keep the structure intact and change only which
  // locate function would be chosen: one number with nothing registered, and one too large to be
  // used as an index.
  rows.push_back({"unregistered model type", patched32(l.models[0], 7)});
  rows.push_back({"model type beyond the registry", patched32(l.models[0], 100000)});
  // The second model's pointer names the first model: it would be located twice.
  rows.push_back({"one model named twice", patched(l.pointerLists[2], l.models[0] - l.pointerLists[2])});
  // The count is a 16-bit field at byte 16 of the entry. Neither helper writes two bytes, so the
  // row patches its own copy in a lambda called on the spot.
  rows.push_back({"pointer count beyond the list", [&] {
                    std::vector<u8> b = good;
                    const u16 n = 60000;
                    std::memcpy(b.data() + l.entries[0] + 16, &n, 2);
                    return b;
                  }()});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Words blob(r.bytes);
    // Taken after the damage and before the call, so the comparison measures what the locator did
    // and not what the row did.
    const std::vector<u64> before = blob.w;
    kinettest::DebugCapture capture;
    EXPECT_FALSE(locateAssetType11(blob.data(), r.bytes.size()));
    EXPECT_EQ(blob.w, before);
    // The wording is left open here; a refusal just has to report something.
    EXPECT_FALSE(capture.lines().empty());
  }
  // A null base is refused even with a plausible size, before anything is read through it.
  EXPECT_FALSE(locateAssetType11(nullptr, 64));
}

TEST(PredictionModelSet, AnEmptySetLocates) {
  kinettest::startRuntime();
  const std::vector<u8> bytes = ak::PredictionModelSet({});
  Words blob(bytes);
  EXPECT_TRUE(locateAssetType11(blob.data(), bytes.size()));
  // A zero offset means that there is no array. It must stay null and not turn into the address of
  // the field itself.
  EXPECT_EQ(blob.at<u8*>(8), nullptr);
}

// This pair counts from the start of the record, not from the field as the model set does: 24
// stored at byte 8 becomes record + 24, where a field-relative offset would give record + 32.
TEST(OffsetField, SecondWordRoundTrips) {
  alignas(8) u8 record[32] = {};
  const u64 offset = 24;
  std::memcpy(record + 8, &offset, 8);
  std::vector<u8> before(record, record + 32);
  ASSERT_TRUE(locateOffsetField(record));
  u8* p;
  std::memcpy(&p, record + 8, 8);
  EXPECT_EQ(p, record + 24);
  ASSERT_TRUE(dislocateOffsetField(record));
  // The full comparison shows that the bytes around the second word were left alone in both
  // directions.
  EXPECT_EQ(std::vector<u8>(record, record + 32), before);
  EXPECT_FALSE(locateOffsetField(nullptr));
}

// --- parameters, temporary memory, generating nodes, init queuing ---

class SharedNetworkTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test can build a network from *ids straight away. The registered
  // IDs are held by address, not copied.
  void SetUp() override {
    kinettest::startRuntime();
    kinettest::ensureStandInRig();
    ids = &si::registerStandIns();
  }
  const si::StandInIDs* ids = nullptr;
};

// Uses one task inside an open update to go through the cases in order: nothing in the bin, a
// usable entry, an entry of the wrong type, and a plain output. Later steps overwrite parameters
// set by earlier ones, so the order matters.
TEST_F(SharedNetworkTest, ParametersBoundFromTheNodeBin) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 2)));
  Network* net = h.net();
  // One complete update comes first so that the second has a later frame number. The entries added
  // below for frame 1 then really belong to an earlier frame.
  h.update();
  h.temp().reset();
  net->startUpdate(1.0f / 30, false, true, false, false, false);
  const u32 frame = net->getCurrentFrameNo();
  // The task belongs to node 1 and has four parameters, so 0 to 3 are valid indices and 4, used
  // near the end, is the first one past it.
  Task* task = net->getTaskQueue()->createTask(si::kCopyTask, 1, 4, false, 1, 0);
  ASSERT_NE(task, nullptr);

  // Nothing in the bin: fresh permanent outputs, flags 1 in both forms, no entry returned.
  Task::initParamFromNodeBin(net, task, 0, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK,
                             INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  EXPECT_EQ(Task::initParamFromNodeBinChecked(net, task, 1, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                                              ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, INVALID_NODE_ID, frame,
                                              ANIMATION_SET_ANY),
            nullptr);
  // Both forms must leave the same result; they differ only in that the checked one also returns
  // the entry it found.
  for (u32 i : {0u, 1u}) {
    const TaskParameter& p = task->params()[i];
    EXPECT_EQ(p.m_taskParamFlags, u32(TPARAM_FLAG_OUTPUT));
    EXPECT_EQ(p.m_lifespan, LIFESPAN_FOREVER);
    EXPECT_EQ(p.m_attribDataHandle.m_attribData, nullptr);
    EXPECT_EQ(p.m_attribAddress.m_owningNodeID, 1);
    EXPECT_EQ(p.m_attribAddress.m_validFrame, frame);
  }

  // With entries of an earlier frame: bound, the entries made permanent, their frame kept.
  const AttribDataHandle pos = AttribDataUpdateSyncEventPlaybackPos::create(&h.persistent(), 0);
  // A float filed under the sync-track semantic: a lookup by semantic finds it, and just the type
  // comparison can reject it.
  const AttribDataHandle other = AttribDataFloat::create(&h.persistent(), 1.0f, 0);
  ASSERT_TRUE(net->addAttribToBin({1, INVALID_NODE_ID, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, ANIMATION_SET_ANY, 1},
                                  pos, 3));
  ASSERT_TRUE(net->addAttribToBin({1, INVALID_NODE_ID, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ANIMATION_SET_ANY, 1}, other,
                                  3));
  NodeBinEntry* e = Task::initParamFromNodeBinChecked(net, task, 1, ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS,
                                                      ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS, INVALID_NODE_ID,
                                                      frame, ANIMATION_SET_ANY);
  // Binding changes the entry in the bin as well as the parameter: the lifespan of 3 given above
  // becomes permanent, while the valid frame stays 1 and is not moved to the current one.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_lifespan, LIFESPAN_FOREVER);
  EXPECT_EQ(e->m_address.m_validFrame, 1u);
  // The parameter is now an input too, because the task can read the value of the earlier frame
  // before writing the new one.
  EXPECT_EQ(task->params()[1].m_taskParamFlags, u32(TPARAM_FLAG_OUTPUT | TPARAM_FLAG_INPUT | TPARAM_FLAG_FOUR));
  // The same pointer shows that the task works on the stored attribute itself and not on a copy.
  EXPECT_EQ(task->params()[1].m_attribDataHandle.m_attribData, pos.m_attribData);
  // An entry of another type is not the output's attribute.
  Task::initParamFromNodeBin(net, task, 0, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK,
                             INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  // A mismatch ends like an empty bin, with a null attribute, so the task is not handed a float to
  // use as a track.
  EXPECT_EQ(task->params()[0].m_attribDataHandle.m_attribData, nullptr);

  // The output rule: lifespan from the post-update access requests.
  ASSERT_TRUE(net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, 5));
  Task::setOutputParam(net, task, 2, ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM,
                       ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, INVALID_NODE_ID, frame, 0);
  EXPECT_EQ(task->params()[2].m_taskParamFlags, u32(TPARAM_FLAG_OUTPUT));
  // The 5 comes from the access request made just before the call; the attribute has to survive
  // that long after the update for its reader.
  EXPECT_EQ(task->params()[2].m_lifespan, 5);
  EXPECT_EQ(task->params()[2].m_attribAddress.m_animSetIndex, 0);
  // Indices past the task change nothing.
  Task::initParamFromNodeBin(net, task, 4, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK,
                             INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  // With neither network nor task, the checked form returns null instead of reading through them.
  EXPECT_EQ(Task::initParamFromNodeBinChecked(nullptr, nullptr, 0, 0, 0, 0, 0, 0), nullptr);
  KR::Task* external = nullptr;
  // Runs the open update to its end so that no queued task is left when the harness goes away.
  while (net->executeTasks(&external) != 0) {
  }
}

TEST_F(SharedNetworkTest, TemporaryMemoryComesFromTheUpdateAndIsGivenBack) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(si::standInTree(*ids, 2)));
  Network* net = h.net();
  EXPECT_EQ(net->getTempMemoryAllocator(), &h.temp());
  // A baseline for the comparison inside the scope, which shows that the blocks are taken from
  // this allocator.
  const size_t before = h.temp().used();
  {
    NetworkTempMemory scratch(net);
    f32* a = scratch.allocArray<f32>(3);
    void* b = scratch.alloc(100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The first request is for 12 bytes, so the next block is aligned to 16 only if the provider
    // pads between them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    // An empty request yields null and uses no place in the block list. The loop below relies on
    // that: it counts on from the two real blocks alone.
    EXPECT_EQ(scratch.alloc(0), nullptr);
    EXPECT_EQ(scratch.allocArray<f32>(0), nullptr);
    for (u32 i = 2; i < NetworkTempMemory::kMaxBlocks; ++i) EXPECT_NE(scratch.alloc(16), nullptr);
    EXPECT_EQ(scratch.alloc(16), nullptr);  // the scope's block list is full
    EXPECT_GT(h.temp().used(), before);
  }
  // A scope without a network can be created and destroyed; its requests just return null.
  NetworkTempMemory none(nullptr);
  EXPECT_EQ(none.alloc(16), nullptr);
}

// network(0) > filter(1) > filter(2) > leaf(3): the filters pass the transform buffer through,
// the leaf generates it.
ak::NetworkDesc filterChain(const si::StandInIDs& ids) {
  // The position in the vector is the node ID, so parent and child numbers below refer to these
  // indices.
  std::vector<ak::GraphNode> g(4);
  g[0] = nodetest::networkGraphNode(ids, {1});
  for (u16 n : {1, 2}) {
    // For n = 1 the parent is 0 and the child 2, for n = 2 they are 1 and 3, which links the four
    // nodes into one line.
    g[n].node.parent = n - 1;
    g[n].node.children = {u16(n + 1)};
    g[n].node.flags = ak::kNodeFlagFilter;
    g[n].updateConnections = "nodeShareUpdateConnectionsChildren";
    g[n].deleteInstance = "nodeShareDeleteInstanceWithChildren";
    g[n].findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
    // The transform buffer is the sole semantic both filters queue for. The update time is added
    // to the first one alone, so the second has no function for it, and the search test depends on
    // that difference.
    g[n].queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "queuePassThroughChild0"}};
  }
  // The first filter generates its own update time.
  g[1].queueFns.push_back({ATTRIB_SEMANTIC_UPDATE_TIME_POS, "standInPoseQueue"});
  // The leaf queues the transform buffer with a function of its own instead of the pass-through,
  // and that is where a downward search ends.
  g[3] = nodetest::poseGraphNode(ids, 2, 0.5f);
  g[3].findGeneratingNode = "filterNodeFindGeneratingNodeForSemantic";
  return nodetest::buildNodeGraph(g, 1);
}

// The first argument is the asking node and the second tells whether it asks from above. From
// above, a pass-through sends the search down to its child; from below, it goes the other way. A
// queuing function other than the pass-through ends the search at that node.
TEST_F(SharedNetworkTest, FilterNodesForwardTheSearchAlongThePassThrough) {
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(filterChain(*ids)));
  Network* net = h.net();
  h.update();
  NetworkDef* def = net->getNetworkDef();
  EXPECT_FALSE(isPending(PendingKind::FindGeneratingNodeFn,
                         Manager::getInstance().getFindGeneratingNodeFnID(filterNodeFindGeneratingNodeForSemantic)));
  // Asked from the parent: down both filters to the leaf, which generates it.
  EXPECT_EQ(filterNodeFindGeneratingNodeForSemantic(0, true, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, def->getNodeDef(1), net), 3);
  // A semantic the node has no queuing function for.
  EXPECT_EQ(filterNodeFindGeneratingNodeForSemantic(0, true, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, def->getNodeDef(1), net),
            INVALID_NODE_ID);
  // A node whose queuing function is its own answers itself.
  EXPECT_EQ(filterNodeFindGeneratingNodeForSemantic(0, true, ATTRIB_SEMANTIC_UPDATE_TIME_POS, def->getNodeDef(1), net), 1);
  // Asked from a child: up to the first filter, which generates the update time itself.
  EXPECT_EQ(filterNodeFindGeneratingNodeForSemantic(3, false, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, def->getNodeDef(3), net),
            3);
  NodeDef* second = def->getNodeDef(2);
  // Confirms the premise of the next check: this filter takes no part in the update time at all.
  EXPECT_EQ(second->getTaskQueueingFn(ATTRIB_SEMANTIC_UPDATE_TIME_POS), nullptr);
  // Missing the function ends the search here, although the parent, node 1, does generate the
  // update time. The helper called next starts at that parent and so finds it.
  EXPECT_EQ(filterNodeFindGeneratingNodeForSemantic(3, false, ATTRIB_SEMANTIC_UPDATE_TIME_POS, second, net),
            INVALID_NODE_ID);
  // The parent's answer through the helper the node families use.
  EXPECT_EQ(nodeShareFindParentGeneratingNode(2, ATTRIB_SEMANTIC_UPDATE_TIME_POS, net), 1);
  // Up to the network node, which asks its root again from above: the leaf.
  EXPECT_EQ(nodeShareFindParentGeneratingNode(2, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, net), 3);
}

// Puts three initialisation functions into a node's queue table and compares the tasks they queue.
// It then runs a second update to tell the output that is kept from the one made anew.
TEST_F(SharedNetworkTest, SingleOutputInitialisationTasks) {
  kinettest::NetworkHarness h;
  ak::NetworkDesc d = si::standInTree(*ids, 2);
  const Manager& m = Manager::getInstance();
  // Tables hold function IDs, not pointers, and they have to be filled in before the network is
  // created from the description.
  d.queueTables[si::kPassTable][ATTRIB_SEMANTIC_SYNC_EVENT_TRACK] = m.getQueueFnID(queueInitUnitLengthSyncEventTrack);
  d.queueTables[si::kPassTable][ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER] = m.getQueueFnID(queueInitSampledEventsTrack);
  d.queueTables[si::kPassTable][ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET] =
      m.getQueueFnID(queueInitEmptyEventTrackDurationSet);
  for (QueueAttrTaskFn fn : {&queueInitUnitLengthSyncEventTrack, &queueInitSampledEventsTrack,
                             &queueInitEmptyEventTrackDurationSet})
    EXPECT_FALSE(isPending(PendingKind::QueueFn, m.getQueueFnID(fn)));
  ASSERT_TRUE(h.create(d));
  Network* net = h.net();
  // The expectations below look for tasks of node 1, which holds only while it is the root that
  // the output requests go to.
  ASSERT_EQ(net->getRootNodeID(), 1);
  h.temp().reset();
  // The last two switches request sampled events and the sync track, which brings in two of the
  // three functions without further help.
  net->startUpdate(1.0f / 30, false, true, false, true, true);
  // The duration set has no output request; ask for it as a consumer would.
  TaskParameter dep{};
  dep.m_attribAddress = {1, INVALID_NODE_ID, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ANIMATION_SET_ANY,
                         net->getCurrentFrameNo()};
  // The function just returns the task. Unless it is appended, it would be neither recorded nor
  // executed.
  Task* set = queueInitEmptyEventTrackDurationSet(net->getNetworkDef()->getNodeDef(1), net->getTaskQueue(), net, &dep);
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(net->getTaskQueue()->appendTask(set));
  kinettest::TaskQueueRecorder rec;
  rec.record(net);
  // kept marks an output that stays valid over later frames; flagB is the expected second task
  // flag, the one flag that differs between the rows.
  struct Row {
    u32 task;
    AttribDataSemantic semantic;
    u16 type;
    u8 flagB;
    bool kept;
  };
  const Row rows[] = {
      {15, ATTRIB_SEMANTIC_SYNC_EVENT_TRACK, ATTRIB_TYPE_SYNC_EVENT_TRACK, 1, true},
      {20, ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, 0, false},
      {19, ATTRIB_SEMANTIC_DURATION_EVENT_TRACK_SET, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.task);
    const kinettest::RecordedTask* t = rec.find(r.task, 1);
    ASSERT_NE(t, nullptr) << rec.describe();
    EXPECT_EQ(t->flags[0], 0);
    EXPECT_EQ(t->flags[1], r.flagB);
    EXPECT_EQ(t->flags[2], 0);
    EXPECT_EQ(t->flags[3], 0);
    ASSERT_EQ(t->params.size(), 1u);
    const kinettest::RecordedParam& out = t->params[0];
    // The needs-create bit is masked out, so the check holds whether or not it is set when the
    // tasks are recorded.
    EXPECT_EQ(out.flags & ~u32(TPARAM_FLAG_NEEDS_CREATE), u32(TPARAM_FLAG_OUTPUT));
    EXPECT_EQ(out.address.m_owningNodeID, 1);
    EXPECT_EQ(out.address.m_semantic, r.semantic);
    EXPECT_EQ(out.address.m_animSetIndex, ANIMATION_SET_ANY);
    EXPECT_EQ(out.type, r.type);
    // The unit-length track does not change, so it is stamped valid forever. The other two are
    // stamped with the current frame and cannot satisfy a later one.
    EXPECT_EQ(out.address.m_validFrame, r.kept ? VALID_FOREVER : net->getCurrentFrameNo());
    if (r.kept) {
      EXPECT_EQ(out.lifespan, LIFESPAN_FOREVER);
    }
  }
  KR::Task* external = nullptr;
  // The tasks have to run before the second update, since the track it should find is the output
  // of the first.
  while (net->executeTasks(&external) != 0) {
  }
  // The unit track is kept: the next update finds it and queues nothing for it.
  h.temp().reset();
  net->startUpdate(1.0f / 30, false, true, false, true, true);
  rec.record(net);
  EXPECT_EQ(rec.count(15), 0u) << rec.describe();
  // The events buffer belongs to a single frame and is queued again, which also proves that this
  // update did request its outputs.
  EXPECT_EQ(rec.count(20), 1u);
  while (net->executeTasks(&external) != 0) {
  }
}

// The float variant is reached through network creation, as a node would use it. The vector
// variant and the case without pins are called directly on the finished network.
TEST_F(SharedNetworkTest, OutputAttributesMadeAtInit) {
  kinettest::NetworkHarness h;
  ak::NetworkDesc d = si::standInTree(*ids, 2);
  const Manager& m = Manager::getInstance();
  // Node 2 gets two output pins: the float variant fills pin 0 with frame 0.
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  // Sized to the node count so that index 2 exists; nodes left at the default get no output pins.
  d.updateTables.nodeInfos.resize(d.nodes.size());
  d.updateTables.nodeInfos[2].outputPins = 2;
  d.nodes[2].initInstanceFn = m.getInitInstanceFnID(nodeShareInitInstanceCreateFloatOutputAttribute);
  ASSERT_NE(d.nodes[2].initInstanceFn, 0u);
  EXPECT_FALSE(isPending(PendingKind::InitInstanceFn, d.nodes[2].initInstanceFn));
  ASSERT_TRUE(h.create(d));
  const NodeBin* bin = h.net()->getNodeBin(2);
  ASSERT_EQ(bin->m_numOutputCPs, 2);
  const AttribData* a = bin->m_outputCPs[0].m_attribDataHandle.m_attribData;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_type, ATTRIB_TYPE_FLOAT);
  // A count of one means that the pin is the sole holder of the new attribute.
  EXPECT_EQ(a->m_refCount, 1);
  EXPECT_EQ(static_cast<const AttribDataFloat*>(a)->m_value, 0.0f);
  EXPECT_EQ(bin->m_outputCPs[0].m_lastUpdateFrame, 0u);
  // Two pins were requested to show that the function fills the first and leaves the second empty.
  EXPECT_EQ(bin->m_outputCPs[1].m_attribDataHandle.m_attribData, nullptr);
  // The vector variant replaces the attribute and keeps the frame.
  h.net()->getNodeBin(2)->m_outputCPs[0].m_lastUpdateFrame = 7;
  // A second initialisation on the same pin: the attribute changes from float to vector, and the
  // marker frame 7 set above shows whether the frame was touched.
  nodeShareInitInstanceCreateVector3OutputAttribute(h.net()->getNetworkDef()->getNodeDef(2), h.net());
  const AttribData* v = bin->m_outputCPs[0].m_attribDataHandle.m_attribData;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->m_type, ATTRIB_TYPE_VECTOR3);
  EXPECT_EQ(bin->m_outputCPs[0].m_lastUpdateFrame, 7u);
  // A node without output pins keeps nothing.
  nodeShareInitInstanceCreateFloatOutputAttribute(h.net()->getNetworkDef()->getNodeDef(1), h.net());
  // Without pins there is no element 0 to write to, so the function has to test the count first.
  EXPECT_EQ(h.net()->getNodeBin(1)->m_numOutputCPs, 0);
}

// --- blend helpers ---

TEST(BlendShare, WeightFromAControlParameter) {
  struct Row {
    f32 x, w0, w1, expected;
  };
  // The weight is (x - w0) / (w1 - w0), held within 0 and 1. A falling pair works too: 0.25 in (1,
  // 0) gives -0.75 / -1 = 0.75. In the last row the quotient would be about 0.5, but a span of
  // 0.00002 is treated as an equal pair, and x is still below its upper end, so the result is 0.
  const Row rows[] = {
      {0.5f, 0, 1, 0.5f}, {-1, 0, 1, 0}, {2, 0, 1, 1}, {0.25f, 1, 0, 0.75f}, {0, 0, 1, 0}, {1, 0, 1, 1},
      // An equal pair: at or below gives 0, above gives 1.
      {0.5f, 0.5f, 0.5f, 0}, {0.4f, 0.5f, 0.5f, 0}, {0.6f, 0.5f, 0.5f, 1},
      // A span below the threshold.
      {0.50001f, 0.5f, 0.50002f, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << " in (" << r.w0 << ", " << r.w1 << ")");
    EXPECT_FLOAT_EQ(calculateBlend2Weight(r.x, r.w0, r.w1), r.expected);
  }
}

// Builds the smallest weights attribute the selection functions can write to, inside a local
// buffer. Its pointers lead into that same object, so a copied fixture would still write to the
// original.
struct SourcesFixture {
  alignas(16) u8 weightsMem[64] = {};
  NodeConnections c{};
  AttribDataBlendWeights* w = nullptr;
  SourcesFixture() {
    MemoryResource r{reinterpret_cast<uintptr_t>(weightsMem), sizeof weightsMem};
    (void)r;
    w = reinterpret_cast<AttribDataBlendWeights*>(weightsMem);
    w->m_maxNumWeights = 2;
    // Two floats take 8 bytes, so the arrays occupy bytes 40 to 47 and 48 to 55 of the 64. This
    // matches the maximum of two weights and must grow with it.
    w->m_trajectoryAndTransformsWeights = reinterpret_cast<f32*>(weightsMem + 40);
    w->m_eventsWeights = reinterpret_cast<f32*>(weightsMem + 48);
  }
  std::vector<NodeID> sources() const { return {c.m_blendSourceNodeIDs, c.m_blendSourceNodeIDs + c.m_numBlendSources}; }
  // Reads as many weights as the selection recorded, so an empty list means that a single source
  // was chosen and nothing is left to blend.
  std::vector<f32> weights() const {
    return {w->m_trajectoryAndTransformsWeights,
            w->m_trajectoryAndTransformsWeights + w->m_trajectoryAndTransformsNumWeights};
  }
};

TEST(BlendShare, TwoSourceSelection) {
  struct Row {
    f32 w;
    bool always, additive;
    std::vector<NodeID> sources;
    std::vector<f32> weights;
  };
  // Below 0.0001 the first source is used alone and close to 1 the second, both without a weight;
  // exactly 0.0001 still blends. The always switch keeps both sources even at 0 and 1. The
  // additive form drops its second source near 0 but keeps both near 1, because the additive pose
  // still needs the base it is added to.
  const Row rows[] = {
      {0.00005f, false, false, {3}, {}},       {0.5f, false, false, {3, 4}, {0.5f}},
      {0.99995f, false, false, {4}, {}},       {0.0f, true, false, {3, 4}, {0.0f}},
      {1.0f, true, false, {3, 4}, {1.0f}},     {0.00005f, false, true, {3}, {}},
      {0.99995f, false, true, {3, 4}, {0.99995f}}, {0.0001f, false, false, {3, 4}, {0.0001f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << (r.always ? " always" : "") << (r.additive ? " additive" : ""));
    // A new fixture per row, so the counts written for one row cannot pass for the result of the
    // next.
    SourcesFixture f;
    if (r.additive)
      selectBlend2AdditiveSources(&f.c, f.w, r.w, 3, 4);
    else
      selectBlend2Sources(&f.c, f.w, r.always, r.w, 3, 4);
    EXPECT_EQ(f.sources(), r.sources);
    EXPECT_EQ(f.weights(), r.weights);
  }
}

TEST(BlendShare, FourSourceSelection) {
  // The children form a square with index x + 2y: 10 and 11 are the ends of the x axis at y = 0,
  // and 12 and 13 the ends at y = 1.
  const NodeID children[4] = {10, 11, 12, 13};
  struct Row {
    f32 wx, wy;
    bool always;
    std::vector<NodeID> sources;
    std::vector<f32> weights;
  };
  // An axis whose weight sits at an end drops out along with its weight. With (0, 0.5) x is
  // settled, which leaves children 10 and 12 and the y weight 0.5. With (0, 1) both are settled,
  // so child 12 stands alone with no weights. The always row keeps four sources and both weights
  // for the same input.
  const Row rows[] = {
      {0.5f, 0.5f, false, {10, 11, 12, 13}, {0.5f, 0.5f}},
      {0.0f, 1.0f, false, {12}, {}},
      {0.0f, 0.5f, false, {10, 12}, {0.5f}},
      {1.0f, 0.5f, false, {11, 13}, {0.5f}},
      {0.5f, 0.0f, false, {10, 11}, {0.5f}},
      {0.5f, 1.0f, false, {12, 13}, {0.5f}},
      {1.0f, 1.0f, false, {13}, {}},
      {0.0f, 1.0f, true, {10, 11, 12, 13}, {0.0f, 1.0f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.wx << ", " << r.wy << (r.always ? " always" : ""));
    SourcesFixture f;
    selectBlend2x2Sources(&f.c, f.w, r.always, r.wx, r.wy, children);
    EXPECT_EQ(f.sources(), r.sources);
    EXPECT_EQ(f.weights(), r.weights);
  }
}

TEST(BlendShare, InterpolationOverWeightLists) {
  const f32 w3[] = {0, 1, 2};
  // The wrapped rows pass n = 3 with these four weights: a loop needs one weight more than it has
  // children, and the last one marks where child 0 comes round again.
  const f32 w4[] = {0, 1, 2, 3};
  const f32 down[] = {2, 1, 0};
  const f32 flat[] = {1, 1, 1};
  struct Row {
    const char* what;
    bool wrapped;
    const f32* w;
    u32 n;
    f32 x;
    u32 lower, upper;
    f32 fraction;
  };
  // When x equals an inner weight, the lower interval wins: 1.0 gives (0, 1) with fraction 1, not
  // (1, 2) with 0. A span of zero gives 0 instead of a division by zero. The loop from 0 to 3 has
  // period 3: 3.5 becomes 0.5, and -0.25 becomes 2.75, which lies in the closing cell from child 2
  // to child 0 at fraction 0.75.
  const Row rows[] = {
      {"between 1 and 2", false, w3, 3, 1.5f, 1, 2, 0.5f},
      {"the first weight that reaches x", false, w3, 3, 1.0f, 0, 1, 1.0f},
      {"below the list", false, w3, 3, -1.0f, 0, 1, 0.0f},
      {"above the list", false, w3, 3, 5.0f, 1, 2, 1.0f},
      {"a falling list", false, down, 3, 1.5f, 0, 1, 0.5f},
      {"an empty span", false, flat, 3, 1.0f, 0, 1, 0.0f},
      {"one weight: child 0 alone", false, w3, 1, 0.5f, 0, 0, 0.0f},
      {"wrapped: 3.5 behaves as 0.5", true, w4, 3, 3.5f, 0, 1, 0.5f},
      {"wrapped: the closing cell", true, w4, 3, 2.5f, 2, 0, 0.5f},
      {"wrapped: below the loop", true, w4, 3, -0.25f, 2, 0, 0.75f},
      {"wrapped: an empty loop", true, flat, 2, 0.5f, 0, 1, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Both variants return the same interval type, so one set of checks serves them; in a wrapped
    // result upper may be smaller than lower.
    const WeightInterval i = r.wrapped ? interpolateWeightListWrapped(r.x, r.n, r.w) : interpolateWeightList(r.x, r.n, r.w);
    EXPECT_EQ(i.lower, r.lower);
    EXPECT_EQ(i.upper, r.upper);
    EXPECT_NEAR(i.fraction, r.fraction, 1e-6f);
  }
}

}  // namespace
