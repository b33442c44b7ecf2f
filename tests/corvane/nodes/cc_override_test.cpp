// The character-controller override node: its records round-trip through locate and dislocate,
// hostile records are refused, and inside a network it asks the character interface for its
// properties exactly while its conditions and bool input hold.
#include <gtest/gtest.h>

#include <vector>

#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krCCOverrideNode.h"
#include "kinet/nodes/krTransitConditions.h"
#include "tests/corvane/nodes/small_node_graph.h"
#include "tools/assetkit/network/override_builder.h"

namespace {

using namespace KR;
using namespace smallnodes;

// Step handed to each update. The tests look at the requests made in a frame, so no expected value
// is derived from this length.
constexpr f32 kDt = 1.0f / 30;

// Picks the check function by the record's own type and runs it from offset 0 over the blob's full
// size, so an attribute is judged just by its bytes and the type it claims. Messages raised by a
// refusal are captured while the check runs.
bool validates(const ak::AttribDesc& a) {
  kinettest::DebugCapture quiet;
  ak::AlignedBlob blob(a.bytes);
  BlobCheck c(blob.data(), blob.size(), "test attribute");
  return getAttribValidateFn(a.type)(c, 0, blob.size());
}

class CCOverrideTest : public ::testing::Test {
 protected:
  void SetUp() override { startNodeRuntime(); }
};

TEST_F(CCOverrideTest, RecordsLocateAndDislocateBackToTheirBytes) {
  // Two conditions at priority 7. The reads after locate expect them in this order, as types 601
  // and 607.
  const ak::AttribDesc conditions = ak::CCOverrideConditionsDef({ak::OnMessage(42), ak::StoredFlag()}, 7);
  const ak::AttribDesc properties =
      ak::CCOverridePropertiesDef({{5, ak::Float(2.5f)}, {9, ak::FloatArray({1, 2, 3})}});
  ASSERT_TRUE(validates(conditions));
  ASSERT_TRUE(validates(properties));
  {
    ak::AlignedBlob blob(conditions.bytes);
    auto* a = reinterpret_cast<AttribDataCCOverrideConditionsDef*>(blob.data());
    // Turns the stored offsets into pointers in place. Until this has run, m_conditions can't be
    // followed.
    AttribDataCCOverrideConditionsDef::locate(a);
    // An ASSERT, because the lines below index entries 0 and 1.
    ASSERT_EQ(a->m_numConditions, 2u);
    EXPECT_EQ(a->m_priority, 7);
    EXPECT_EQ(a->m_conditions[0]->m_type, 601);
    EXPECT_NE(a->m_conditions[0]->m_instanceInit, nullptr);
    EXPECT_EQ(a->m_conditions[1]->m_type, 607);
    AttribDataCCOverrideConditionsDef::dislocate(a);
    // Compares the whole record, so a single pointer not turned back into its offset fails here.
    EXPECT_EQ(blob.bytes(), conditions.bytes);
  }
  {
    ak::AlignedBlob blob(properties.bytes);
    auto* a = reinterpret_cast<AttribDataCCOverridePropertiesDef*>(blob.data());
    AttribDataCCOverridePropertiesDef::locate(a);
    ASSERT_EQ(a->m_numProperties, 2u);
    EXPECT_EQ(a->m_propertyIDs[1], 9);
    EXPECT_EQ(static_cast<const AttribDataFloat*>(a->m_values[0])->m_value, 2.5f);
    const auto* array = static_cast<const AttribDataFloatArray*>(a->m_values[1]);
    ASSERT_EQ(array->m_numValues, 3u);
    EXPECT_EQ(array->m_values[2], 3.0f);  // the value was located by its own type
    AttribDataCCOverridePropertiesDef::dislocate(a);
    EXPECT_EQ(blob.bytes(), properties.bytes);
  }
}

TEST_F(CCOverrideTest, HostileRecordsAreRefused) {
  // A value that is itself an override record, or of a type without a check.
  EXPECT_FALSE(validates(ak::CCOverridePropertiesDef({{1, ak::CCOverridePropertiesDef({{2, ak::Float(1)}})}})));
  EXPECT_FALSE(validates(ak::CCOverridePropertiesDef({{1, ak::CCOverrideConditionsDef({})}})));
  EXPECT_FALSE(validates(ak::CCOverridePropertiesDef({{1, ak::Plain(47, 32)}})));
  // An unregistered condition type, a value offset outside the record, values out of order.
  ak::ConditionDesc unknown = ak::OnMessage(1);
  // Only the type number changes. The rest stays as built for a message condition, so the refusal
  // hangs on the type.
  unknown.type = 604;
  EXPECT_FALSE(validates(ak::CCOverrideConditionsDef({unknown})));
  ak::AttribDesc far = ak::CCOverridePropertiesDef({{1, ak::Float(1)}});
  // The eight bytes at offset 32 hold the offset of the value list, and each entry of that list is
  // in turn the offset of a value.
  const u64 values = [&] {
    u64 v;
    std::memcpy(&v, far.bytes.data() + 32, 8);
    return v;
  }();
  // Counted from the record's start: in a record of 96 bytes the first value would lie at 160, 64
  // bytes past the end.
  const u64 outside = far.bytes.size() + 64;
  std::memcpy(far.bytes.data() + values, &outside, 8);
  EXPECT_FALSE(validates(far));
  ak::AttribDesc swapped = ak::CCOverridePropertiesDef({{1, ak::Float(1)}, {2, ak::Float(2)}});
  // Both entries are read before either is written. After the exchange each offset still leads to
  // a well-formed float inside the record, so only their order is wrong.
  u64 list = 0, first = 0, second = 0;
  std::memcpy(&list, swapped.bytes.data() + 32, 8);
  std::memcpy(&first, swapped.bytes.data() + list, 8);
  std::memcpy(&second, swapped.bytes.data() + list + 8, 8);
  std::memcpy(swapped.bytes.data() + list, &second, 8);
  std::memcpy(swapped.bytes.data() + list + 8, &first, 8);
  EXPECT_FALSE(validates(swapped));
  // A short record.
  EXPECT_FALSE(validates(ak::Plain(ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF, 16)));
}

// Records every property request.
class RecordingCharacter : public CharacterControllerInterface {
 public:
  bool castRay(const f32*, const f32*, f32[4][4], Network*) override { return false; }
  // Copies the four bytes at offset 16, where the payload of the float and vector values used here
  // begins. The value must be non-null and at least 20 bytes long. Keeping the number instead of
  // the pointer lets a request be read after the update has ended.
  void overrideProperty(u16 id, const AttribData* value, u16 priority, u32) override {
    f32 v = 0;
    std::memcpy(&v, reinterpret_cast<const u8*>(value) + 16, 4);
    requests.push_back({id, value->m_type, priority, v});
  }
  struct Request {
    u16 id;
    u16 type;
    u16 priority;
    f32 firstValue;
  };
  std::vector<Request> requests;
};

struct OverrideNetwork {
  u16 node = 0, enable = 0, vector = 0;
  kinettest::NetworkHarness h;
  RecordingCharacter character;

  // Puts the override node between nodes 1 and 2 and returns false if the network can't be
  // created, so callers must assert the result before running a frame.
  bool build(const std::vector<ak::ConditionDesc>& conditions, bool withEnable) {
    Graph g;
    enable = g.controlParam("Bool", ATTRIB_SEMANTIC_CP_BOOL, ak::Bool(true));
    vector = g.vectorCP({0.5f, 1, 2, 0});
    ak::GraphNode x;
    // Without the bool input no pin is connected (pins cannot be skipped).
    if (withEnable) x.node.cpConnections = {{enable, 0}, {vector, 0}};
    x.node.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::CCOverrideConditionsDef(conditions, 3)},
                      {ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0,
                       ak::CCOverridePropertiesDef({{11, ak::Float(2.5f)}, {12, ak::Float(-1)}})}};
    x.initInstance = "nodeCCOverrideInitInstance";
    x.updateConnections = "nodeCCOverrideUpdateConnections";
    x.deleteInstance = "nodeCCOverrideDeleteInstance";
    x.handleMessages = "nodeCCOverrideHandleMessages";
    x.queueFns = {{ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "queuePassThroughChild0"}};
    x.node.parent = 1;
    x.node.children = {2};
    node = g.add(x, 0);
    // The node's index is known only once it has been added, so its neighbours are linked to it
    // afterwards, in both directions.
    g.desc().nodes[1].children[0] = node;
    g.desc().nodes[2].parent = node;
    if (!h.create(g.desc())) return false;
    // Needs the created network, and must come before the first frame for the requests to reach
    // the recorder.
    h.net()->initCharacterPropertiesAttrib(&character);
    return true;
  }
  // Clears the recorder first, so the ids are those of this update alone, in the order they
  // arrived. The full requests stay readable until the next call.
  std::vector<u16> frame() {
    character.requests.clear();
    h.update(kDt);
    std::vector<u16> ids;
    for (const auto& r : character.requests) ids.push_back(r.id);
    return ids;
  }
  // Sends a request without payload. The result tells whether the node took the message: status 1
  // makes the condition hold, status 0 ends it.
  bool message(u32 id, u8 status) { return h.net()->sendMessage(node, {nullptr, 0, id, MESSAGE_TYPE_REQUEST, status}); }
};

TEST_F(CCOverrideTest, OverridesWhileTheConditionsAndTheBoolInputHold) {
  OverrideNetwork o;
  ASSERT_TRUE(o.build({ak::OnMessage(42)}, true));
  const std::vector<u16> all = {3, 11, 12};  // the vector input (pin 1), then the stored list
  EXPECT_TRUE(o.frame().empty()) << "no message yet";
  EXPECT_FALSE(o.message(99, 1)) << "no condition listens to 99";
  EXPECT_TRUE(o.message(42, 1));
  EXPECT_EQ(o.frame(), all);
  ASSERT_EQ(o.character.requests.size(), 3u);
  EXPECT_EQ(o.character.requests[0].type, ATTRIB_TYPE_VECTOR3);
  EXPECT_EQ(o.character.requests[0].firstValue, 0.5f);
  EXPECT_EQ(o.character.requests[0].priority, 3);
  EXPECT_EQ(o.character.requests[1].firstValue, 2.5f);
  EXPECT_EQ(o.frame(), all) << "the message's state lasts";
  // A false bool input disables the override although the condition holds.
  static_cast<AttribDataBool*>(slot(o.h.net(), o.enable))->m_value = 0;
  EXPECT_TRUE(o.frame().empty());
  // No message is sent again: the condition kept its state through the disabled frame.
  static_cast<AttribDataBool*>(slot(o.h.net(), o.enable))->m_value = 1;
  EXPECT_EQ(o.frame(), all);
  // Deleting the instance keeps the state and resets the conditions.
  nodeCCOverrideDeleteInstance(o.h.net()->getNetworkDef()->getNodeDef(o.node), o.h.net(), 0);
  EXPECT_NE(NodeBinFindEntry(o.h.net()->getNodeBin(o.node), ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE, INVALID_NODE_ID,
                             VALID_FOREVER, ANIMATION_SET_ANY),
            nullptr);
  // The bool input is still true, so the silence comes from the reset condition, and a new message
  // is needed.
  EXPECT_TRUE(o.frame().empty());
  EXPECT_TRUE(o.message(42, 1));
  EXPECT_EQ(o.frame(), all);
  // Status 0 is still accepted by the listening condition, hence true, yet it stops the override.
  EXPECT_TRUE(o.message(42, 0));
  EXPECT_TRUE(o.frame().empty());
}

TEST_F(CCOverrideTest, WithoutConditionsOrBoolInputTheOverrideIsActiveEveryFrame) {
  OverrideNetwork o;
  ASSERT_TRUE(o.build({}, false));
  // Several frames show that an empty condition list holds continuously and doesn't fire just
  // once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o.frame(), (std::vector<u16>{11, 12})) << i;
  EXPECT_FALSE(o.message(42, 1));
}

TEST_F(CCOverrideTest, StateMemoryHoldsEveryInstanceAtItsAlignment) {
  const ak::AttribDesc conditions = ak::CCOverrideConditionsDef({ak::OnMessage(1), ak::CrossedPosition({}, 0.5f)});
  ak::AlignedBlob blob(conditions.bytes);
  auto* def = reinterpret_cast<AttribDataCCOverrideConditionsDef*>(blob.data());
  AttribDataCCOverrideConditionsDef::locate(def);
  const AttribMemoryRequirements req = AttribDataCCOverrideConditions::getMemoryRequirements(def);
  EXPECT_EQ(req.alignment, 16u);
  EXPECT_EQ(req.size % 16, 0u);
  // 32 bytes before the pointer array, 16 for two pointers, then at least 4 and 8 for the
  // instances: 60, which the multiple of 16 raises to 64 or more.
  EXPECT_GE(req.size, 32u + 16u + 4u + 8u);
  std::vector<u8> a(req.size + 16), b(req.size + 16);
  // Rounds up to 16: an address with remainder 8 moves by 8, and one with remainder 0 by 16 % 16 =
  // 0. The 16 spare bytes cover the largest shift, 15.
  void* first = a.data() + (16 - reinterpret_cast<uintptr_t>(a.data()) % 16) % 16;
  void* second = b.data() + (16 - reinterpret_cast<uintptr_t>(b.data()) % 16) % 16;
  auto* s = AttribDataCCOverrideConditions::init(first, def, nullptr, nullptr, 1);
  ASSERT_NE(s, nullptr);
  for (u32 i = 0; i < 2; ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(s->m_instances[i]);
    // 48 is the end of the pointer array, 32 + 2 * 8, so no instance may overlap it.
    EXPECT_GE(at, reinterpret_cast<uintptr_t>(first) + 48);
    EXPECT_LE(at + 4, reinterpret_cast<uintptr_t>(first) + req.size);
  }
  // Kept relative to the block, since the absolute address changes with the move.
  const uintptr_t offset1 = reinterpret_cast<uintptr_t>(s->m_instances[1]) - reinterpret_cast<uintptr_t>(first);
  std::memcpy(second, first, req.size);
  auto* moved = static_cast<AttribDataCCOverrideConditions*>(second);
  // After the byte copy the pointers still lead into the first block. This rebases them onto the
  // second, with each instance at its former offset.
  AttribDataCCOverrideConditions::relocate(moved, second);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved->m_instances), reinterpret_cast<uintptr_t>(second) + 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(moved->m_instances[1]) - reinterpret_cast<uintptr_t>(second), offset1);
  AttribDataCCOverrideConditionsDef::dislocate(def);
}

}  // namespace
