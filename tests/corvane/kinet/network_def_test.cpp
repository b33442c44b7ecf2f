/*
 * Builds network definitions and rigs as byte blobs, locates them through the runtime, and
 * compares the accessors' answers with the description the blobs came from. The fixture registers
 * two rigs and an animation map beforehand, because locating resolves the object and function IDs
 * stored in a blob. Locating rewrites the blob in place, so several tests keep the stored bytes
 * apart and expect dislocating to restore them. The refusal tests start from one good blob, damage
 * a few bytes, and expect a message and an unchanged blob.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"
#include "common/KNPlatform/KNPMemory.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
using KR::Manager;
using KR::NetworkDef;
using kinettest::DebugCapture;
using kinettest::startRuntime;

// Object IDs under which the two rigs are registered; the network node's rig attributes name them,
// one per animation set.
constexpr u32 kRigA = 500;
constexpr u32 kRigB = 501;
// Marks a root bone in a parent list, and an entry without a counterpart in the channel maps.
constexpr u32 kNone = 0xFFFFFFFF;

// Two rigs (4 and 3 bones) registered the way the asset layer does: located, then registered.
ak::RigDesc rigDesc(std::vector<u32> parents, std::vector<std::string> names) {
  ak::RigDesc r;
  r.parents = std::move(parents);
  r.boneNames = std::move(names);
  return r;
}

// The registry hands back the blob's own address (getRig returns rigA->data()), so the rigs belong
// to the fixture and stay alive for the whole test.
class NetworkDefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRuntime();
    rigA = std::make_unique<ak::AlignedBlob>(ak::Rig(rigDesc({kNone, 0, 1, 2}, {"root", "hips", "spine", "head"})));
    rigB = std::make_unique<ak::AlignedBlob>(ak::Rig(rigDesc({kNone, 0, 1}, {"root", "hips", "head"})));
    Manager& m = Manager::getInstance();
    // The locator changes the rig in its own memory and returns whether it accepted it. The same
    // address is registered afterwards, so a network that looks the rig up finds it ready to use.
    ASSERT_TRUE(m.getAssetLocator(1)(rigA->data(), rigA->size()));
    ASSERT_TRUE(m.getAssetLocator(1)(rigB->data(), rigB->size()));
    ASSERT_TRUE(m.registerObject(rigA->data(), 1, kRigA));
    ASSERT_TRUE(m.registerObject(rigB->data(), 1, kRigB));
    ASSERT_TRUE(m.registerObject(&map, 7, ak::kDefaultRigToAnimMapID));
  }

  int map = 0;  // stands for the rig-to-animation map the source animations name

  // Describes the network most tests start from: node 0 owns nodes 1 and 2, and node 2 takes its
  // control parameter from node 1. Tests change the returned copy before building, so an edit here
  // shifts expected values and byte positions in many of them.
  static ak::NetworkDesc describe() {
    ak::NetworkDesc d;
    d.numAnimSets = 2;
    ak::NodeDesc net;
    net.typeID = 9;
    net.children = {1, 2};
    net.name = "Network";
    // Function fields hold registry IDs, not addresses. Locating looks them up, and an ID left at
    // 0 gives a null function.
    net.deleteInstanceFn = 4;  // nodeNetworkDeleteInstance
    net.updateConnectionsFn = 2;
    net.findGeneratingNodeFn = 2;
    // The middle value of an attribute entry is its animation set, so set 0 uses the four-bone rig
    // and set 1 the three-bone rig.
    net.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(kRigA)}, {KR::ATTRIB_SEMANTIC_RIG, 1, ak::Rig(kRigB)}};
    ak::NodeDesc walk;
    walk.typeID = 104;
    walk.parent = 0;
    walk.name = "Walk";
    walk.queueTable = 1;
    walk.initInstanceFn = 6;
    walk.handleMessagesFn = 1;
    walk.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(10, 1)},
                    {KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 1, ak::SourceAnim(11, 2)},
                    {KR::ATTRIB_SEMANTIC_CP_FLOAT, 0, ak::Float(0.5f)}};
    walk.nodeSpecificData = std::vector<u8>(16, 7);
    ak::NodeDesc flag;
    flag.typeID = 20;
    flag.parent = 0;
    flag.name = "Flag";
    flag.cpConnections = {{1, 0}};
    ak::PoseDesc pose;
    pose.numChannels = 4;
    flag.attribs = {{KR::ATTRIB_SEMANTIC_CP_BOOL, 0, ak::Bool(false)},
                    {KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1, ak::TransformBuffer(pose)}};
    d.nodes = {net, walk, flag};
    // One slot for each of the 74 semantics the runtime knows. A slot holds a function ID, and 0
    // means that the semantic has no function.
    d.queueTables.assign(2, std::vector<u32>(74, 0));
    d.queueTables[0][KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = 8;
    // Table 1 belongs to the walk node through its queueTable field. The other two nodes use table
    // 0.
    d.queueTables[1][KR::ATTRIB_SEMANTIC_TIME_POS] = 5;
    d.outputCPTables.assign(1, std::vector<u32>(74, 0));
    d.outputCPTables[0][0] = 1;
    d.messageNames = {{1, "Jump"}, {2, "Land"}};
    d.thirdNames = {{3, "Extra"}};
    ak::MessageDesc msg;
    msg.header = {1, 0, 0, 0};
    msg.block = std::vector<u8>(8, 1);
    msg.data = {{104, {}}};
    msg.names = {{1, "Jump"}};
    d.messages = {msg};
    // The first map sends each bone of a rig to a shared index and the second goes back. In set 1,
    // bone 0 has no shared index, bone 1 goes to shared 2 and bone 2 to shared 0. The reverse row
    // therefore reads {2, none, 1, none}. Both tables must be changed together.
    d.rigToShared = {{0, 1, 2, 3}, {kNone, 2, 0}};
    d.sharedToRig = {{0, 1, 2, 3}, {2, kNone, 1, kNone}};
    d.flag = 1;
    // A 32-byte block whose field at byte 8 leads to byte 16 of the same block; the located test
    // checks the address that results.
    d.blocks = {{std::vector<u8>(32, 0), 16}};
    d.withUpdateTables = true;
    d.updateTables.root = 1;
    d.updateTables.controlParamNodes = {2};
    d.updateTables.emittedRequests = {{1, 7, 1}};
    d.updateTables.interests = {{7, {1, 2}}};
    // One entry per node: the number of output pins, then the activation requests. Node 1 has one
    // request, for message 9, and node 2 has two pins.
    d.updateTables.nodeInfos = {{}, {0, {{0, 9}}}, {2, {}}};
    d.toolData = std::vector<u8>(144, 0x5A);
    return d;
  }

  std::unique_ptr<ak::AlignedBlob> rigA, rigB;
};

TEST_F(NetworkDefTest, LocatedQueriedAndDislocatedBackToTheStoredBytes) {
  Manager& m = Manager::getInstance();
  const std::vector<u8> stored = ak::NetworkDef(describe());
  ak::AlignedBlob blob(stored);
  DebugCapture capture;
  ASSERT_TRUE(m.getAssetLocator(10)(blob.data(), blob.size()));
  // A good definition locates silently, so any captured line means that a check objected to
  // something.
  EXPECT_TRUE(capture.lines().empty());
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());

  EXPECT_EQ(def->getNumNodeDefs(), 3u);
  EXPECT_EQ(def->getNumAnimSets(), 2);
  EXPECT_EQ(def->getFlag(), 1);
  EXPECT_EQ(def->getRootNodeID(), 1);
  EXPECT_EQ(def->getNumOutputPins(2), 2);
  ASSERT_NE(def->findMessageInterest(7), nullptr);
  EXPECT_EQ(def->findMessageInterest(7)->m_nodeIDs[1], 2);
  EXPECT_EQ(def->getNodeUpdateInfo(1)->m_activationRequests[0].m_messageID, 9u);
  EXPECT_EQ(def->getUpdateTables()->m_emittedRequests[0].m_emittingNode, 1);
  EXPECT_EQ(def->getNodeIDFromNodeName("Walk"), 1u);
  // A prefix of a name must not match; an unknown name gives 0xFFFFFFFF.
  EXPECT_EQ(def->getNodeIDFromNodeName("Wal"), 0xFFFFFFFFu);
  EXPECT_STREQ(def->getNodeNameFromNodeID(2), "Flag");
  EXPECT_EQ(def->getNodeNameFromNodeID(9), nullptr);
  EXPECT_EQ(def->getNumMessageNames(), 2u);
  EXPECT_EQ(def->getMessageIDFromMessageName("Land"), 2u);
  EXPECT_EQ(def->getMessageIDFromMessageName("Fly"), 0xFFFFFFFFu);
  EXPECT_STREQ(def->getMessageNameFromMessageID(1), "Jump");
  EXPECT_EQ(def->getMessageNameFromMessageID(7), nullptr);
  EXPECT_STREQ(def->getThirdIDNamesTable()->getStringFromID(3), "Extra");

  EXPECT_EQ(static_cast<void*>(def->getRig(0)), rigA->data());
  EXPECT_EQ(static_cast<void*>(def->getRig(1)), rigB->data());
  EXPECT_EQ(def->getRig(2), nullptr);
  // The larger of the two rigs decides: four bones in set 0 against three in set 1.
  EXPECT_EQ(def->getMaxBoneCount(), 4u);
  EXPECT_STREQ(def->getRig(0)->getBoneNameMap()->getStringFromID(2), "spine");

  const KR::NodeDef* net = def->getNodeDef(0);
  const KR::NodeDef* walk = def->getNodeDef(1);
  ASSERT_NE(net, nullptr);
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(def->getNodeDef(3), nullptr);
  EXPECT_EQ(net->getOwningNetworkDef(), def);
  EXPECT_EQ(net->getNumChildNodes(), 2);
  EXPECT_EQ(net->getChildNodeID(1), 2);
  EXPECT_EQ(def->getNodeDef(2)->getInputCPConnection(0).m_sourceNodeID, 1);
  // Compares each located slot with the registry's answer for the ID in the description, so the
  // test does not depend on which function is registered there.
  EXPECT_EQ(net->getDeleteNodeInstanceFn(), m.getDeleteInstanceFn(4));
  EXPECT_EQ(net->getUpdateNodeConnectionsFn(), m.getUpdateConnectionsFn(2));
  EXPECT_EQ(net->getFindGeneratingNodeForSemanticFn(), m.getFindGeneratingNodeFn(2));
  EXPECT_EQ(net->getInitNodeInstanceFn(), nullptr);
  EXPECT_EQ(walk->getInitNodeInstanceFn(), m.getInitInstanceFn(6));
  EXPECT_EQ(walk->getMessageHandlerFn(), m.getHandleMessagesFn(1));
  EXPECT_EQ(walk->getFindGeneratingNodeForSemanticFn(), nullptr);
  EXPECT_EQ(net->getTaskQueueingFn(KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER), m.getQueueFn(8));
  EXPECT_EQ(walk->getTaskQueueingFn(KR::ATTRIB_SEMANTIC_TIME_POS), m.getQueueFn(5));
  EXPECT_EQ(walk->getTaskQueueingFn(KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER), nullptr);
  // A semantic beyond the table must give null without reading past its end.
  EXPECT_EQ(walk->getTaskQueueingFn(500), nullptr);
  EXPECT_EQ(net->getOutputCPTaskFn(0), m.getOutputCPFn(1));
  EXPECT_EQ(static_cast<u8*>(walk->getNodeSpecificData())[3], 7);
  EXPECT_EQ(def->getSemanticLookupTable(104)->m_nodeType, 104u);

  auto* cp = def->getAttribData(1, KR::ATTRIB_SEMANTIC_CP_FLOAT, 0);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(static_cast<KR::AttribDataFloat*>(cp)->m_value, 0.5f);
  EXPECT_EQ(def->getAttribData(1, KR::ATTRIB_SEMANTIC_CP_FLOAT, 1), nullptr);  // absent in set 1
  // The further misses, one cause at a time: a semantic the node does not carry, a semantic number
  // out of range, an animation set out of range and a node out of range. All must give null.
  EXPECT_EQ(def->getAttribData(1, KR::ATTRIB_SEMANTIC_RIG, 0), nullptr);
  EXPECT_EQ(def->getAttribData(1, 300, 0), nullptr);
  EXPECT_EQ(def->getAttribData(1, KR::ATTRIB_SEMANTIC_CP_FLOAT, 9), nullptr);
  EXPECT_EQ(def->getAttribData(7, KR::ATTRIB_SEMANTIC_CP_FLOAT, 0), nullptr);
  auto* tb = def->getAttribData(2, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(static_cast<KR::AttribDataTransformBuffer*>(tb)->m_transformBuffer->getNumChannels(), 4u);

  ASSERT_EQ(def->getNumMessageDefs(), 1u);
  EXPECT_STREQ(def->getMessageDef(0)->m_names->getStringFromID(1), "Jump");
  u8* block = static_cast<u8*>(def->getBlock(0));
  ASSERT_NE(block, nullptr);
  void* inner;
  // The field was an offset within the block and is now an absolute address. Copying the bytes
  // reads it as a pointer without casting the block.
  std::memcpy(&inner, block + 8, 8);
  EXPECT_EQ(inner, block + 16);

  ASSERT_TRUE(NetworkDef::dislocate(def));
  // Equality over the whole blob shows that every address written by locating went back to its
  // offset or ID, not just those read above.
  EXPECT_EQ(blob.bytes(), stored);
}

TEST_F(NetworkDefTest, EmptyDefinitionLocatesWithEmptyAnswers) {
  ak::NetworkDesc d;
  // With no nodes and no animation sets, the accessors have nothing to index and must answer null
  // or 0.
  d.numAnimSets = 0;
  const std::vector<u8> stored = ak::NetworkDef(d);
  ak::AlignedBlob blob(stored);
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  EXPECT_EQ(def->getNumNodeDefs(), 0u);
  EXPECT_EQ(def->getNodeDef(0), nullptr);
  EXPECT_EQ(def->getRig(0), nullptr);
  EXPECT_EQ(def->getMaxBoneCount(), 0u);
  EXPECT_EQ(def->getSemanticLookupTable(1), nullptr);
  // Set 0 does not exist here. With nothing to release, the call still reports success.
  EXPECT_TRUE(def->releaseAnimSourcesForAnimSet(0, nullptr));
  ASSERT_TRUE(NetworkDef::dislocate(def));
  EXPECT_EQ(blob.bytes(), stored);
}

TEST_F(NetworkDefTest, NameLookupsWithoutTables) {
  ak::NetworkDesc d = describe();
  d.withNodeNames = false;
  d.messageNames.clear();
  ak::AlignedBlob blob(ak::NetworkDef(d));
  ASSERT_TRUE(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size()));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  EXPECT_EQ(def->getNodeIDFromNodeName("Walk"), 0xFFFFFFFFu);
  EXPECT_EQ(def->getNodeNameFromNodeID(1), nullptr);
  EXPECT_EQ(def->getNumMessageNames(), 0u);
  EXPECT_EQ(def->getMessageIDFromMessageName("Jump"), 0xFFFFFFFFu);
  // Without a message table the answer is the text "Unknown", whereas a table that lacks the ID
  // gives null, as the located test shows. Node names give null without a table too.
  EXPECT_STREQ(def->getMessageNameFromMessageID(1), "Unknown");
}

TEST_F(NetworkDefTest, OlderSemanticCountWarnsForBothSetsAndLocates) {
  ak::NetworkDesc d = describe();
  // One fewer than the runtime's 74. The definition must still load, with a warning and not a
  // refusal.
  d.numSemantics = 73;
  const std::vector<u8> stored = ak::NetworkDef(d);
  ak::AlignedBlob blob(stored);
  DebugCapture capture;
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  const std::string text =
      "WARNING: On dislocate (in asset complier) the num semantics was: 73, but on locate (at runtime) the num "
      "semantics is: 74";
  // There is one warning for the queueing tables and one for the output tables. The source name
  // and line number in the prefix are part of the expected text.
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "kinet\\SDK\\core\\src\\krNodeDef(1126) : " + text);
  EXPECT_EQ(capture.lines()[1], "kinet\\SDK\\core\\src\\krNodeDef(1176) : " + text);
  // Semantic 73 exists at run time, but the stored tables end at 72, so the look-up has to respect
  // the stored count.
  EXPECT_EQ(def->getNodeDef(0)->getTaskQueueingFn(73), nullptr);  // beyond the stored tables
  EXPECT_EQ(def->getAttribData(1, 73, 0), nullptr);                 // and beyond the lookup arrays
  ASSERT_NE(def->getAttribData(1, KR::ATTRIB_SEMANTIC_CP_FLOAT, 0), nullptr);
  EXPECT_EQ(static_cast<void*>(def->getRig(1)), rigB->data());
  ASSERT_TRUE(NetworkDef::dislocate(def));
  EXPECT_EQ(blob.bytes(), stored);
}

TEST_F(NetworkDefTest, UnknownFunctionIDsBecomeNullAndAreLoggedOnce) {
  ak::NetworkDesc d = describe();
  // Two nodes lack a required function in different ways: an ID that the registry does not know,
  // and an ID of 0. They must share one message that counts both.
  d.nodes[1].deleteInstanceFn = 999;
  d.nodes[2].updateConnectionsFn = 0;
  // An unusual type value makes this node's look-up table easy to recognise in the raw bytes
  // below.
  d.nodes[2].typeID = 555;
  std::vector<u8> bytes = ak::NetworkDef(d);
  // Retype node 2's table so that its node type has no table of its own: the first one serves.
  for (u32 i = 0; i < 3; ++i) {
    u64 table;
    // The header field at 272 holds the offset of an array of table offsets, each counted from the
    // start of the blob. A table's first four bytes are its node type.
    std::memcpy(&table, bytes.data() + *reinterpret_cast<const u64*>(bytes.data() + 272) + 8 * i, 8);
    u32 type;
    std::memcpy(&type, bytes.data() + table, 4);
    if (type == 555) {
      // The node itself keeps type 555, so no table matches it after this change.
      type = 556;
      std::memcpy(bytes.data() + table, &type, 4);
    }
  }
  ak::AlignedBlob blob(bytes);
  DebugCapture capture;
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  EXPECT_EQ(def->getNodeDef(1)->getDeleteNodeInstanceFn(), nullptr);
  EXPECT_EQ(def->getNodeDef(2)->getUpdateNodeConnectionsFn(), nullptr);
  EXPECT_EQ(capture.count("2 node(s) have no deleteInstance or updateConnections function"), 1u);
  // Type 0xFFFF has no table either, so this look-up returns the fallback table, and node 2 must
  // have received the same one. The next check makes sure that it is not the retyped table.
  EXPECT_EQ(def->getNodeDef(2)->getSemanticLookupTable(), def->getSemanticLookupTable(0xFFFF));
  EXPECT_NE(def->getNodeDef(2)->getSemanticLookupTable(), def->getSemanticLookupTable(556));
  KR::NodeDef::deleteNodeInstance(def->getNodeDef(1), nullptr, 0);  // a null function is skipped
}

// Filled by the release hook, which is a plain function and so has to reach its list through a
// global. The test empties it before use.
std::vector<std::pair<u32, void*>> g_released;
void recordRelease(u32 animID, void* source, void*) { g_released.push_back({animID, source}); }

TEST_F(NetworkDefTest, ReleasingAnimSourcesSkipsNodesWithoutOne) {
  ak::AlignedBlob blob(ak::NetworkDef(describe()));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  Manager::getInstance().setAnimFileHandlingFunctions(nullptr, recordRelease);
  KR::AttribData* src = def->getAttribData(1, KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 1);
  u8 fakeSource[16] = {};
  // The hook records this address and does not read behind it, so a small array is enough. It goes
  // into the walk node's animation for set 1, which has animation ID 11.
  KR::AttribDataSourceAnim::setAnimation(src, fakeSource);
  g_released.clear();
  // The network and flag nodes have no source animation in this set and must be passed over, which
  // leaves exactly one release.
  EXPECT_TRUE(def->releaseAnimSourcesForAnimSet(1, nullptr));
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0].first, 11u);
  EXPECT_EQ(g_released[0].second, fakeSource);
  // The pointer is cleared once the source is released, so the attribute does not keep an address
  // that its owner may already have reused.
  EXPECT_EQ(static_cast<KR::AttribDataSourceAnim*>(src)->m_anim, nullptr);
}

TEST_F(NetworkDefTest, MappingTransformBuffersBetweenAnimSets) {
  ak::AlignedBlob blob(ak::NetworkDef(describe()));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
  KR::TransformBuffer* a = KR::TransformBuffer::create(&heap, KR::TransformBuffer::getMemoryRequirements(4), 4);
  KR::TransformBuffer* b = KR::TransformBuffer::create(&heap, KR::TransformBuffer::getMemoryRequirements(3), 3);
  for (u32 i = 0; i < 4; ++i) {
    *a->getPosQuatChannelPos(i) = {f32(i + 1), 0, 0, 0};
    *a->getPosQuatChannelQuat(i) = {0, 0, 0, 1};
    a->getUsedFlags()->setBit(i);
  }
  // Set 0 -> set 1: bone 0 via shared 0 lands on bone 2, bone 2 via shared 2 on bone 1, and
  // channel 0 is copied as well: every destination channel is covered.
  ASSERT_TRUE(def->mapTransformBufferBetweenAnimSets(a, 0, b, 1));
  // Bones 1 and 3 of set 0 lead to shared indices that set 1 does not use, so their values 2 and 4
  // appear nowhere in the destination.
  EXPECT_EQ(b->getPosQuatChannelPos(2)->x, 1.0f);
  EXPECT_EQ(b->getPosQuatChannelPos(1)->x, 3.0f);
  EXPECT_EQ(b->getPosQuatChannelPos(0)->x, 1.0f);
  EXPECT_TRUE(b->isFull());

  // Set 1 -> set 0: bone 0 of set 1 maps nowhere, but channel 0 is still copied.
  for (u32 i = 0; i < 3; ++i) *b->getPosQuatChannelPos(i) = {f32(10 + i), 0, 0, 0};
  ASSERT_TRUE(def->mapTransformBufferBetweenAnimSets2(b, 1, a, 0));
  // Bone 2 of set 1 also maps to bone 0, through shared 0, and would bring 12. The value must be
  // 10, so the direct copy of channel 0 takes precedence over the mapped one.
  EXPECT_EQ(a->getPosQuatChannelPos(0)->x, 10.0f);
  // Bone 1 of set 1 goes through shared 2 to bone 2 of set 0 and brings its 11 along.
  EXPECT_EQ(a->getPosQuatChannelPos(2)->x, 11.0f);
  EXPECT_TRUE(a->getUsedFlags()->isBitSet(0));
  // This buffer had all four bits set from its use as a source. The mapping therefore has to clear
  // the bits of channels it does not fill, not just set new ones.
  EXPECT_FALSE(a->getUsedFlags()->isBitSet(1));
  EXPECT_TRUE(a->getUsedFlags()->isBitSet(2));
  EXPECT_FALSE(a->getUsedFlags()->isBitSet(3));
  EXPECT_FALSE(a->isFull());
  // The buffers go back to the heap that created them.
  heap.memFree(a);
  heap.memFree(b);
}

// --- hostile blobs ---

u64 read64(const std::vector<u8>& b, size_t at) {
  // Copying the bytes allows any offset, aligned or not. The caller must leave eight bytes after
  // it, as there is no bounds check.
  u64 v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
// Callers name the type explicitly so that exactly the field's width is overwritten: write<u16>
// with 2 changes two bytes, while a plain 2 would change four. The vector is not grown, so the
// position must lie inside it.
template <typename T>
void write(std::vector<u8>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

// Runs a damaged blob through the registered locator and expects a refusal with one message and no
// change to the bytes. The misalign argument shifts the blob's start; a size other than SIZE_MAX
// is passed in place of the real one.
void expectRefused(const std::vector<u8>& bytes, const char* what, size_t misalign = 0, size_t size = SIZE_MAX) {
  ak::AlignedBlob blob(bytes, 16, misalign);
  DebugCapture capture;
  EXPECT_FALSE(Manager::getInstance().getAssetLocator(10)(blob.data(), size == SIZE_MAX ? blob.size() : size)) << what;
  EXPECT_EQ(capture.lines().size(), 1u) << what;
  // The count check above lets the test go on after a failure, so an empty capture must not be
  // indexed.
  if (!capture.lines().empty()) {
    EXPECT_NE(capture.lines()[0].find("network definition refused"), std::string::npos) << what;
  }
  // Comparing all the bytes catches a locator that starts rewriting before it has finished
  // checking.
  EXPECT_EQ(blob.bytes(), bytes) << what << ": nothing may be written";
}

TEST_F(NetworkDefTest, TruncatedAndMisalignedBlobsAreRefused) {
  const std::vector<u8> good = ak::NetworkDef(describe());
  // Only the size passed in shrinks; the bytes stay complete. The last header field used here
  // starts at 312 and ends at 320, so 319 cuts the header by a single byte.
  for (size_t cut : {size_t(0), size_t(100), size_t(319), good.size() / 2, good.size() - 16})
    expectRefused(good, ("truncated to " + std::to_string(cut)).c_str(), 0, cut);
  // The blob has to start on a 16-byte boundary, so neither 8 nor 4 bytes off will do.
  expectRefused(good, "misaligned by 8", 8);
  expectRefused(good, "misaligned by 4", 4);
  ak::AlignedBlob blob(good);
  EXPECT_FALSE(NetworkDef::locate(nullptr, 1000));
}

TEST_F(NetworkDefTest, OutOfRangeOffsetsCountsAndIDsAreRefused) {
  const std::vector<u8> good = ak::NetworkDef(describe());
  const u64 size = good.size();
  // Positions are read from the good blob, so they follow the builder's layout. The header's
  // offsets and the entries of the node array count from the start of the blob.
  const u64 nodes = read64(good, 152);
  const u64 node0 = read64(good, nodes);
  const u64 node1 = read64(good, nodes + 8);
  // Inside a node, offsets count from the node and not from the blob, hence the added node0. The
  // same holds for the attribute offset in a handle.
  const u64 handles0 = node0 + read64(good, node0 + 48);
  const u64 children0 = node0 + read64(good, node0 + 32);
  const u64 queueSet = read64(good, 232);
  const u64 nodeNames = read64(good, 200);
  const u64 lookups = read64(good, 272);
  const u64 rigToShared = read64(good, 304);
  const u64 attr0 = node0 + read64(good, handles0);

  // Pairs a label, printed when the expectation fails, with one change to a fresh copy of the good
  // bytes.
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> mutate;
  };
  // Offsets are wrong in several ways: size + 8 starts past the end, size - 8 starts inside but
  // its object runs out, and ~0 - 4 is so large that adding an object's size wraps round to a
  // small number. A check that merely adds offset and size would accept the last one.
  const Case cases[] = {
      {"node count", [](auto& b) { write<u32>(b, 144, 0x10000); }},
      {"node array offset", [&](auto& b) { write<u64>(b, 152, size + 8); }},
      {"node offset", [&](auto& b) { write<u64>(b, nodes + 8, size - 8); }},
      {"node offset wraps", [&](auto& b) { write<u64>(b, nodes, ~u64(0) - 4); }},
      {"same node twice", [&](auto& b) { write<u64>(b, nodes + 8, node0); }},
      {"node ID", [&](auto& b) { write<u16>(b, node1 + 6, 2); }},
      {"child ID", [&](auto& b) { write<u16>(b, children0, 77); }},
      {"child count", [&](auto& b) { write<u16>(b, node0 + 10, 60000); }},
      {"handle count", [&](auto& b) { write<u16>(b, node0 + 16, 60000); }},
      {"attribute offset", [&](auto& b) { write<u64>(b, handles0, size); }},
      {"attribute size", [&](auto& b) { write<u64>(b, handles0 + 8, u64(1) << 40); }},
      {"attribute alignment", [&](auto& b) { write<u32>(b, handles0 + 16, 3); }},
      {"attribute misaligned", [&](auto& b) { write<u64>(b, handles0, read64(b, handles0) + 4); }},
      {"shared attribute", [&](auto& b) { write<u64>(b, handles0 + 24, read64(b, handles0)); }},
      {"attribute type unknown", [&](auto& b) { write<u16>(b, attr0 + 10, 200); }},
      {"attribute type reserved", [&](auto& b) { write<u16>(b, attr0 + 10, 80); }},
      {"attribute type not locatable yet", [&](auto& b) { write<u16>(b, attr0 + 10, KR::ATTRIB_TYPE_TRANSIT_DEF); }},
      {"unregistered rig", [&](auto& b) { write<u64>(b, attr0 + 16, 999); }},
      {"queuing table index", [&](auto& b) { write<u16>(b, node1 + 56, 2); }},
      {"output table index", [&](auto& b) { write<u16>(b, node1 + 58, 1); }},
      {"queuing set offset", [&](auto& b) { write<u64>(b, 232, size - 4); }},
      {"queuing set missing", [&](auto& b) { write<u64>(b, 232, 0); }},
      {"queuing table count", [&](auto& b) { write<u32>(b, queueSet, 1u << 28); }},
      {"queuing slot count", [&](auto& b) { write<u32>(b, queueSet + 4, 1u << 28); }},
      {"lookup table count", [&](auto& b) { write<u32>(b, 264, 5000); }},
      {"lookup array", [&](auto& b) { write<u64>(b, read64(b, lookups) + 8, size); }},
      {"lookup entry", [&](auto& b) {
         // The table's array offset counts from the table itself, so its entry 3 lies at t +
         // read64(b, t + 8) + 3.
         const u64 t = read64(b, lookups);
         write<u8>(b, t + read64(b, t + 8) + 3, 40);
       }},
      {"name table count", [&](auto& b) { write<u32>(b, nodeNames, 100000); }},
      {"name string offset", [&](auto& b) { write<u32>(b, nodeNames + read64(b, nodeNames + 16), 1u << 30); }},
      {"channel map offset", [&](auto& b) { write<u64>(b, rigToShared + 8, size + 100); }},
      {"channel map shared index", [&](auto& b) { write<u32>(b, read64(b, rigToShared), 1000); }},
      {"one channel map array", [&](auto& b) { write<u64>(b, 312, 0); }},
      {"event tracks", [&](auto& b) { write<u64>(b, 224, 320); }},
      {"block offset", [&](auto& b) { write<u64>(b, 168, size); }},
      {"optional part", [&](auto& b) { write<u64>(b, 296, size + 1); }},
      {"message count", [&](auto& b) { write<u32>(b, 248, 1u << 30); }},
      {"node-specific data", [&](auto& b) { write<u64>(b, node1 + 136, size); }},
      {"CP source node", [&](auto& b) {
         // The connection array is relative to node 2, and its first two bytes are the source
         // node. With three nodes, 9 is out of range.
         const u64 node2 = read64(b, nodes + 16);
         write<u16>(b, node2 + read64(b, node2 + 40), 9);
       }},
      // Counted arrays and mandatory parts whose offset is 0: they would stay null (or land on
      // the tool's first 144 bytes) and be read later.
      // The node types are set so that the node's own first bytes would read as valid IDs.
      {"child IDs without an offset", [&](auto& b) {
         // Read as 16-bit IDs, this type gives 1 and 0, both existing nodes. A range check on the
         // IDs would thus pass, and the missing offset itself has to be noticed.
         write<u32>(b, node0, 1);
         write<u64>(b, node0 + 32, 0);
       }},
      {"CP connections without an offset", [&](auto& b) {
         const u64 node2 = read64(b, nodes + 16);
         write<u32>(b, node2, 1);
         write<u64>(b, node2 + 40, 0);
       }},
      {"attribute handles without an offset", [&](auto& b) { write<u64>(b, node0 + 48, 0); }},
      {"node definition at offset 0", [&](auto& b) {
         // Clearing the first 144 bytes removes the tool data, so a node read at offset 0 would
         // show zeros and not the 0x5A filler.
         std::memset(b.data(), 0, 144);
         write<u64>(b, nodes, 0);
       }},
      {"semantic lookup table at offset 0", [&](auto& b) {
         const u64 t = read64(b, lookups);
         // Makes a believable table at offset 0: the first eight bytes are copied, and the array
         // offset is rebased from the table to the blob's start, so t plus the old offset still
         // reaches the same array.
         std::memcpy(b.data(), b.data() + t, 8);
         write<u64>(b, 8, t + read64(b, t + 8));
         write<u64>(b, lookups, 0);
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy each time keeps the cases independent, so one change cannot hide the effect of
    // the next.
    std::vector<u8> bad = good;
    c.mutate(bad);
    expectRefused(bad, c.what);
  }
}

// A control-parameter pin whose source is INVALID_NODE_ID is unconnected: accepted, and it reads
// as such; a source just past the node count is still refused.
TEST_F(NetworkDefTest, UnconnectedControlParameterPinsAreAccepted) {
  Manager& m = Manager::getInstance();
  ak::NetworkDesc d = describe();
  // 0xFFFF is far above the node count, so it has to be recognised before the range check that
  // refuses 3 below.
  d.nodes[2].cpConnections = {{0xFFFF, 0}};
  ak::AlignedBlob blob(ak::NetworkDef(d));
  ASSERT_TRUE(m.getAssetLocator(10)(blob.data(), blob.size()));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  EXPECT_EQ(def->getNodeDef(2)->getInputCPConnection(0).m_sourceNodeID, KR::INVALID_NODE_ID);
  // The nodes are numbered 0 to 2, which makes 3 the first source out of range.
  d.nodes[2].cpConnections = {{3, 0}};
  expectRefused(ak::NetworkDef(d), "CP source just past the nodes");
}

// Checked contents that share bytes with a field locating rewrites: after locating they would
// no longer be what was checked (a child ID or channel map entry becomes part of a pointer, a
// name loses its terminator).
TEST_F(NetworkDefTest, CheckedContentsThatLocatingRewritesAreRefused) {
  const std::vector<u8> good = ak::NetworkDef(describe());
  const u64 nodes = read64(good, 152);
  const u64 node0 = read64(good, nodes);
  const u64 node2 = read64(good, nodes + 16);
  const u64 outSet = read64(good, 240);
  // The set's field at 8 leads to its list of table offsets, and both steps count from the start
  // of the set. Slot 0 holds ID 1, a value that also passes as a child ID or a channel index, so
  // the overlap cases below get past the range checks.
  const u64 outTable0 = outSet + read64(good, outSet + read64(good, outSet + 8));  // slot 0 holds ID 1
  const u64 lookup0 = read64(good, read64(good, 272));
  const u64 third = read64(good, 216);
  const u64 msg0 = read64(good, read64(good, 256));
  // Two cases store the distance between these positions as an unsigned offset. If the target came
  // first, the difference would wrap to a huge number and the blob would be refused for its range,
  // not for the overlap under test.
  ASSERT_GT(outTable0, lookup0);
  ASSERT_GT(msg0, third);

  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> mutate;
  };
  const Case cases[] = {
      {"child IDs in a function slot", [&](auto& b) { write<u64>(b, node0 + 32, outTable0 - node0); }},
      {"CP connections in a function slot", [&](auto& b) { write<u64>(b, node2 + 40, outTable0 - node2); }},
      {"channel map in a function slot", [&](auto& b) { write<u64>(b, read64(b, 304), outTable0); }},
      {"lookup array in function slots", [&](auto& b) { write<u64>(b, lookup0 + 8, outTable0 + 8 - lookup0); }},
      {"name strings in a message block offset", [&](auto& b) { write<u64>(b, third + 24, msg0 + 16 - third); }},
  };
  for (const Case& c : cases) {
    std::vector<u8> bad = good;
    c.mutate(bad);
    ak::AlignedBlob blob(bad);
    DebugCapture capture;
    EXPECT_FALSE(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size())) << c.what;
    ASSERT_EQ(capture.lines().size(), 1u) << c.what;
    // The wording matters here: a refusal for another reason would leave the overlap check
    // untested.
    EXPECT_NE(capture.lines()[0].find("which locating rewrites"), std::string::npos) << capture.lines()[0];
    EXPECT_EQ(blob.bytes(), bad) << c.what;
  }
}

// A function slot holds its ID in the low 32 bits. With ID 0 and junk above it, the slot must
// still end up null, not as the junk taken for a function address.
TEST_F(NetworkDefTest, OptionalFunctionSlotsWithIDZeroBecomeNull) {
  std::vector<u8> bytes = ak::NetworkDef(describe());
  const u64 node2 = read64(bytes, read64(bytes, 152) + 16);
  // The low half stays 0, which means no function, and the high half is filled. A locator that
  // stored only the low 32 bits of a null pointer would leave a non-null address behind.
  for (u64 slot : {96, 104, 112}) write<u64>(bytes, node2 + slot, u64(0x12345678) << 32);
  ak::AlignedBlob blob(bytes);
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  const KR::NodeDef* node = def->getNodeDef(2);
  EXPECT_EQ(node->getFindGeneratingNodeForSemanticFn(), nullptr);
  EXPECT_EQ(node->getInitNodeInstanceFn(), nullptr);
  EXPECT_EQ(node->getMessageHandlerFn(), nullptr);
}

TEST_F(NetworkDefTest, LocatingTwiceIsRefusedWithoutWriting) {
  ak::AlignedBlob blob(ak::NetworkDef(describe()));
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  // The snapshot is taken after the first call, so the comparison below is against the located
  // form with its addresses.
  const std::vector<u8> located = blob.bytes();
  DebugCapture capture;
  // The fields now hold addresses where a locator expects offsets. Relocating them would ruin a
  // definition in use, so the second call must fail and leave it working.
  EXPECT_FALSE(NetworkDef::locate(def, blob.size()));
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(blob.bytes(), located);
}

// Message data 104 (the scale-character node's scales) needs no byte-order change here.
TEST_F(NetworkDefTest, ScaleCharacterMessageDataLocates) {
  ak::NetworkDesc d = describe();
  d.messages[0].data = {{104, std::vector<u8>(8, 1)}};
  ak::AlignedBlob blob(ak::NetworkDef(d), 16, 0);
  EXPECT_TRUE(Manager::getInstance().getAssetLocator(10)(blob.data(), blob.size()));
}

TEST_F(NetworkDefTest, RigsAreCheckedBeforeLocating) {
  const std::vector<u8> stored = ak::Rig(rigDesc({kNone, 0}, {"a", "b"}));
  ak::AlignedBlob blob(stored);
  auto* rig = reinterpret_cast<KR::AnimRigDef*>(blob.data());
  ASSERT_TRUE(KR::AnimRigDef::locateAsset(blob.data(), blob.size()));
  EXPECT_EQ(rig->getNumBones(), 2u);
  EXPECT_EQ(rig->getParentBoneIndex(1), 0u);
  EXPECT_EQ(rig->getBindPose()->m_transformBuffer->getNumChannels(), 2u);
  KR::AnimRigDef::dislocate(rig);
  EXPECT_EQ(blob.bytes(), stored);

  std::vector<u8> badParent = stored;
  // The field at 32 leads to the bone hierarchy, whose parent list starts 16 bytes in. Four bytes
  // further is the parent of bone 1, and 5 is out of range for two bones.
  write<u32>(badParent, read64(stored, 32) + 16 + 4, 5);
  ak::RigDesc few = rigDesc({kNone, 0, 1}, {});
  // Three bones but a bind pose of two channels: the last bone would have no transform.
  few.bindPose.numChannels = 2;
  std::vector<u8> fewChannels = ak::Rig(few);
  for (const auto& bad : {badParent, fewChannels}) {
    ak::AlignedBlob b(bad);
    DebugCapture capture;
    EXPECT_FALSE(KR::AnimRigDef::locateAsset(b.data(), b.size()));
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(b.bytes(), bad);
  }
  // The bind-pose attribute moved to an offset that is not 16-aligned, its buffer still aligned.
  std::vector<u8> shifted = stored;
  const u64 pose = read64(stored, 56);
  const u64 poseSize = stored.size() - pose;
  // The copy of the bind pose starts 4 bytes after the old end, which breaks its 16-byte alignment
  // as long as the stored size is a multiple of 16.
  const u64 moved = stored.size() + 4;
  shifted.resize(stored.size() + 16 + poseSize + 16, 0);
  std::memcpy(shifted.data() + moved, stored.data() + pose, 16);
  // The buffer offset counts from the attribute. Moving the attribute by 4 extra bytes and raising
  // the offset by 12 puts the buffer 16 bytes on in total, so it keeps its alignment and the
  // attribute's own position is the sole fault.
  write<u64>(shifted, moved + 16, read64(stored, pose + 16) + 12);
  std::memcpy(shifted.data() + moved + read64(stored, pose + 16) + 12, stored.data() + pose + read64(stored, pose + 16),
              poseSize - read64(stored, pose + 16));
  write<u64>(shifted, 56, moved);
  {
    ak::AlignedBlob b(shifted);
    DebugCapture capture;
    EXPECT_FALSE(KR::AnimRigDef::locateAsset(b.data(), b.size()));
    ASSERT_EQ(capture.lines().size(), 1u);
    // The message must name the bind pose, to show that the refusal comes from the moved attribute
    // and not from some other check.
    EXPECT_NE(capture.lines()[0].find("rig bind pose"), std::string::npos) << capture.lines()[0];
    EXPECT_EQ(b.bytes(), shifted);
  }
  ak::AlignedBlob cut(stored);
  // The bytes are intact and just the stated size is short: first too small to hold the field at
  // 56, then 16 bytes less than the whole rig.
  EXPECT_FALSE(KR::AnimRigDef::locateAsset(cut.data(), 40));
  EXPECT_FALSE(KR::AnimRigDef::locateAsset(cut.data(), stored.size() - 16));
}

TEST_F(NetworkDefTest, TableAndNodeLibraryAssetLocators) {
  Manager& m = Manager::getInstance();
  ak::AlignedBlob table(ak::IdStringTableAsset({{4, "four"}}));
  ASSERT_TRUE(m.getAssetLocator(14)(table.data(), table.size()));
  // The asset starts with a field that held the table's offset and now holds its address, hence
  // the extra dereference.
  EXPECT_STREQ((*reinterpret_cast<KR::IdStringTable**>(table.data()))->getStringFromID(4), "four");
  std::vector<u8> bad = ak::IdStringTableAsset({{4, "four"}});
  // An offset of 4096 lies far beyond this small asset.
  write<u64>(bad, 0, 4096);
  ak::AlignedBlob badTable(bad);
  EXPECT_FALSE(m.getAssetLocator(14)(badTable.data(), badTable.size()));

  // Laid out by hand in 96 bytes: the field at 8 leads to 48 and the field at 32 to a block at 64.
  // The block's own field at 8 holds 16, counted from the block, so it must become the address of
  // byte 80.
  std::vector<u8> asset(96, 0);
  write<u64>(asset, 0, 1);
  write<u64>(asset, 8, 48);
  write<u64>(asset, 32, 64);
  write<u64>(asset, 64 + 8, 16);
  ak::AlignedBlob a2(asset);
  ASSERT_TRUE(m.getAssetLocator(2)(a2.data(), a2.size()));
  EXPECT_EQ(reinterpret_cast<u8*>(read64(a2.bytes(), 8)), a2.data() + 48);
  EXPECT_EQ(reinterpret_cast<u8*>(read64(a2.bytes(), 64 + 8)), a2.data() + 80);
  // The block now starts inside the asset, but its field would cover bytes 98 to 105, past the end
  // at 96. Checking the block's start alone would miss this.
  write<u64>(asset, 32, 90);  // the block's field at 8 would lie outside
  ak::AlignedBlob bad2(asset);
  EXPECT_FALSE(m.getAssetLocator(2)(bad2.data(), bad2.size()));
}

}  // namespace
