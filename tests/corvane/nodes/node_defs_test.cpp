// Stored definitions of the closest-animation and character-controller override nodes: round
// trips through locate and dislocate, hostile records refused, the override state's layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krCCOverrideDefs.h"
#include "kinet/nodes/krClosestAnimDef.h"
#include "kinet/nodes/krTransitConditions.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "kinet/krNetworkDef.h"
#include "kinet/nodes/krScatterBlend2D.h"
#include "tools/assetkit/network/node_def_builder.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

// Keeps its own copy of a descriptor's bytes and locates that copy in place, so the descriptor
// stays as built and can be compared with the copy after dislocate(). Storing u64 words gives the
// 8-byte alignment that pointers inside the block need.
struct Located {
  std::vector<u64> words;
  // The byte count must be a multiple of 8: the division rounds down, while the copy below takes
  // the full size.
  explicit Located(const ak::AttribDesc& d) : words(d.bytes.size() / 8) {
    std::memcpy(words.data(), d.bytes.data(), d.bytes.size());
    Manager::getInstance().getAttribLocateFn(d.type)(reinterpret_cast<AttribData*>(words.data()));
  }
  // The cast checks nothing; the caller must name the struct that belongs to the type given at
  // construction.
  template <typename T>
  T& as() {
    return *reinterpret_cast<T*>(words.data());
  }
  // The type is not kept from construction, so pass the same one again. Afterwards pointers read
  // through as() are stored offsets again.
  void dislocate(u16 type) {
    Manager::getInstance().getAttribDislocateFn(type)(reinterpret_cast<AttribData*>(words.data()));
  }
};

// Works on the unlocated bytes and changes nothing in the descriptor. The type's own check runs
// from offset 0 over the full size; finish() runs only if that passes, and both must agree.
bool validate(const ak::AttribDesc& d) {
  BlobCheck check(d.bytes.data(), d.bytes.size(), "attribute");
  return getAttribValidateFn(d.type)(check, 0, d.bytes.size()) && check.finish();
}

// Overwrites sizeof(T) bytes with no bounds check. Callers spell T out because a plain literal
// would deduce int and write four bytes where an eight-byte offset is stored.
template <typename T>
void poke(ak::AttribDesc& a, u64 at, T v) {
  std::memcpy(a.bytes.data() + at, &v, sizeof v);
}
// Reads a field of the stored form; the tests use it to follow offsets to the records they want to
// spoil, so no record position is written down as a constant.
template <typename T>
T peek(const ak::AttribDesc& a, u64 at) {
  T v;
  std::memcpy(&v, a.bytes.data() + at, sizeof v);
  return v;
}

// One way to damage a good definition, with the text its refusal has to report. The function may
// patch a few bytes or replace the whole descriptor, as the nested rows do.
struct HostileRow {
  const char* what;
  std::function<void(ak::AttribDesc&)> spoil;
  std::string message;
};

// Each row starts from a fresh copy of the good descriptor, so damage does not add up between
// rows. The count must be exactly one: a refusal for some other reason fails, and so does the same
// report made twice.
void expectRefused(const ak::AttribDesc& good, const std::vector<HostileRow>& rows) {
  for (const HostileRow& r : rows) {
    SCOPED_TRACE(r.what);
    ak::AttribDesc bad = good;
    r.spoil(bad);
    kinettest::DebugCapture capture;
    EXPECT_FALSE(validate(bad));
    EXPECT_EQ(capture.count(r.message), 1u) << (capture.lines().empty() ? "" : capture.lines()[0]);
  }
}

class NodeDefsTest : public testing::Test {
 protected:
  void SetUp() override { kinettest::startRuntime(); }
};

// Two candidates that differ in one respect that matters to the layout: the second has no linear
// velocities. A round trip therefore meets both a present and an absent optional pose set.
ak::ClosestAnimDesc closestAnim() {
  ak::ClosestAnimDesc d;
  d.numMatchedSlots = 2;
  d.numCandidates = 2;
  d.useVelocity = true;
  ak::ClosestAnimPoseDesc a;
  a.positions = {{0, 1, 2}, {-1, 0.5f, 3}};
  a.orientations = {ak::kIdentityQuat, {0, 0.7071068f, 0, 0.7071068f}};
  a.linearVelocities = {{1, 0, 0}, {0, 0, 1}};
  ak::ClosestAnimPoseDesc b = a;
  b.positions = {{2, 2, 2}, {0, 0, 0}};
  // The copy brought the first pose's velocities along; clearing them is what makes the stored
  // pointer null.
  b.linearVelocities.clear();
  d.precomputed = {a, b};
  d.guardedNodes = {3, 9};
  return d;
}

// Follows the life of a definition: checked as raw bytes, located, read through its pointers,
// dislocated, then compared byte for byte with what the builder wrote.
TEST_F(NodeDefsTest, ClosestAnimationDefinitionsRoundTrip) {
  const ak::AttribDesc desc = ak::ClosestAnimDef(closestAnim());
  ASSERT_TRUE(validate(desc));
  Located l(desc);
  auto& def = l.as<AttribDataClosestAnimDef>();
  ASSERT_EQ(def.m_numCandidates, 2u);
  f32 p[3], q[4];
  // Index 1 is the second matched slot, {-1, 0.5, 3} in the first candidate. A nonzero index also
  // shows that the step from slot to slot is right.
  def.m_candidates[0]->m_positions->get(1, p);
  EXPECT_NEAR(p[0], -1.0f, 1e-4f);
  EXPECT_NEAR(p[2], 3.0f, 1e-4f);
  def.m_candidates[1]->m_orientations->get(1, q);
  EXPECT_NEAR(q[1], 0.7071068f, 1e-4f);
  EXPECT_NE(def.m_candidates[0]->m_linearVelocities, nullptr);
  EXPECT_EQ(def.m_candidates[1]->m_linearVelocities, nullptr);
  EXPECT_EQ(def.m_guardedNodes[1], 9u);
  l.dislocate(desc.type);
  // Comparing the entire block also catches a field that locate changed and dislocate failed to
  // put back, not just the pointers read above.
  EXPECT_EQ(std::memcmp(l.words.data(), desc.bytes.data(), desc.bytes.size()), 0);

  const ak::AttribDesc joints = ak::ClosestAnimDefAnimSet(4, {{0.5f, 7, 3}, {1, 2, 0}});
  ASSERT_TRUE(validate(joints));
  Located j(joints);
  // The first row {0.5, 7, 3} comes back split over parallel arrays: its 7 is in m_rigJoints[0]
  // and its 0.5 in m_weights[0].
  EXPECT_EQ(j.as<AttribDataClosestAnimDefAnimSet>().m_rigJoints[0], 7u);
  EXPECT_EQ(j.as<AttribDataClosestAnimDefAnimSet>().m_weights[0], 0.5f);
  j.dislocate(joints.type);
  EXPECT_EQ(std::memcmp(j.words.data(), joints.bytes.data(), joints.bytes.size()), 0);
  // A definition matched live stores no poses.
  ak::ClosestAnimDesc live = closestAnim();
  // numCandidates stays 2 while the pose list is empty, so the check must accept a candidate count
  // that no stored records back.
  live.precomputed.clear();
  EXPECT_TRUE(validate(ak::ClosestAnimDef(live)));
}

TEST_F(NodeDefsTest, HostileClosestAnimationDefinitionsAreRefused) {
  const ak::AttribDesc good = ak::ClosestAnimDef(closestAnim());
  // Two steps of indirection: the word at 88 is the offset of the candidate array, and each 8-byte
  // element there is the offset of a pose record. Both count from the start of the blob.
  const u64 array = peek<u64>(good, 88);
  const u64 rec0 = peek<u64>(good, array), rec1 = peek<u64>(good, array + 8);
  // The rows aim at double conversion as well as at bounds. Two array elements naming one record,
  // or a pose set laid over a record, would have locate rewrite the same words twice. An offset of
  // size - 4 starts inside the blob but leaves four bytes, and 4000 slots outgrow pose sets built
  // for two.
  expectRefused(good, {
                          {"candidates beyond", [&](auto& a) { poke<u64>(a, 88, a.bytes.size()); }, "candidates"},
                          {"shared pose record", [&](auto& a) { poke<u64>(a, array + 8, rec0); }, "overlapping"},
                          {"pose set over a record", [&](auto& a) { poke<u64>(a, rec1, rec0); }, "rewrites"},
                          {"pose set beyond", [&](auto& a) { poke<u64>(a, rec1 + 8, a.bytes.size() - 4); },
                           "pose set"},
                          {"more slots than stored", [&](auto& a) { poke<u32>(a, 60, 4000); }, "pose set"},
                          {"guarded nodes beyond", [&](auto& a) { poke<u32>(a, 96, 90000); }, "guarded nodes"},
                      });
  const ak::AttribDesc joints = ak::ClosestAnimDefAnimSet(4, {{0.5f, 7, 3}, {1, 2, 0}});
  // Slot indices run from 0 to count - 1, so with three slots the index 3 is the smallest one to
  // refuse.
  expectRefused(joints, {
                            {"slot index", [&](auto& a) { poke<u32>(a, 16, 3); }, "uses slot 3 of 3"},
                            {"slots beyond", [&](auto& a) { poke<u64>(a, 40, 4096); }, "slots"},
                        });
}

TEST_F(NodeDefsTest, OverrideConditionsLocateTheirConditions) {
  const ak::AttribDesc desc =
      ak::CCOverrideConditionsDef(7, {ak::OnMessage(55), ak::CPFloatGreater(1, 0, 0.5f, false)});
  ASSERT_TRUE(validate(desc));
  Located l(desc);
  auto& def = l.as<AttribDataCCOverrideConditionsDef>();
  EXPECT_EQ(def.m_priority, 7u);
  ASSERT_EQ(def.m_numConditions, 2u);
  // The type read through the pointer array shows that the first condition given to the builder is
  // still the first one stored.
  EXPECT_EQ(def.m_conditions[0]->m_type, 601u);
  // A function pointer cannot be stored in the blob, so finding one here means locating the
  // definition also ran the condition's own setup. The comparison after dislocate then requires it
  // to be taken out again.
  EXPECT_NE(def.m_conditions[1]->m_instanceUpdate, nullptr);
  l.dislocate(desc.type);
  EXPECT_EQ(std::memcmp(l.words.data(), desc.bytes.data(), desc.bytes.size()), 0);

  // The word at 24 leads to the condition array and its first element to a condition record, whose
  // first two bytes are the type that the first row replaces.
  const u64 array = peek<u64>(desc, 24);
  const u64 rec0 = peek<u64>(desc, array);
  expectRefused(desc, {
                          {"unregistered type", [&](auto& a) { poke<u16>(a, rec0, 650); }, "not registered"},
                          {"array beyond", [&](auto& a) { poke<u64>(a, 24, a.bytes.size()); }, "condition array"},
                          {"shared record", [&](auto& a) { poke<u64>(a, array + 8, rec0); }, "overlap"},
                      });
}

// A float, a vector and a float array need different treatment, so the definition has to pick the
// locate function from each value's stored type.
TEST_F(NodeDefsTest, OverridePropertiesLocateValuesByTheirOwnType) {
  const ak::AttribDesc desc = ak::CCOverridePropertiesDef(
      {{5, ak::Float(2.5f)}, {9, ak::Vector3({1, 2, 3, 0})}, {11, ak::FloatArray({1, 2, 3})}});
  ASSERT_TRUE(validate(desc));
  Located l(desc);
  auto& def = l.as<AttribDataCCOverridePropertiesDef>();
  ASSERT_EQ(def.m_numProperties, 3u);
  EXPECT_EQ(def.m_propertyIDs[1], 9u);
  EXPECT_EQ(def.m_values[0]->m_type, ATTRIB_TYPE_FLOAT);
  // The array value holds a pointer of its own. Reading its last element works only if that inner
  // pointer was located along with the outer one.
  EXPECT_EQ(static_cast<AttribDataFloatArray*>(def.m_values[2])->m_values[2], 3.0f);
  l.dislocate(desc.type);
  EXPECT_EQ(std::memcmp(l.words.data(), desc.bytes.data(), desc.bytes.size()), 0);

  const u64 values = peek<u64>(desc, 32);
  const u64 v0 = peek<u64>(desc, values), v1 = peek<u64>(desc, values + 8);
  // Lays the first 32 bytes of an empty definition over the second value. The outer offsets stay
  // valid, so the refusal must come from the type found in the value, not from its position.
  auto nested = [&](u16 type) {
    ak::AttribDesc a = desc;
    const ak::AttribDesc inner =
        type == 92 ? ak::CCOverrideConditionsDef(0, {}) : ak::CCOverridePropertiesDef({});
    std::memcpy(a.bytes.data() + v1, inner.bytes.data(), 32);
    return a;
  };
  // The type of a value lies 10 bytes into its record. Pointing the second element at v0 makes two
  // offsets equal, which already counts as out of order: they must strictly rise.
  expectRefused(desc, {
                          {"nested conditions", [&](auto& a) { a = nested(92); }, "type 92, which cannot be checked"},
                          {"nested properties", [&](auto& a) { a = nested(93); }, "type 93, which cannot be checked"},
                          {"unchecked type", [&](auto& a) { poke<u16>(a, v0 + 10, 94); },
                           "type 94, which cannot be checked"},
                          {"values out of order", [&](auto& a) { poke<u64>(a, values + 8, v0); }, "out of order"},
                          {"value too small", [&](auto& a) { poke<u64>(a, values + 8, v0 + 16); }, "needs 32 bytes"},
                      });
}

// Covers the state built from a definition: its size, where init() places the parts, and whether a
// byte copy works at another address once relocated.
TEST_F(NodeDefsTest, OverrideStateHoldsOneInstancePerConditionAndRelocates) {
  const ak::AttribDesc desc = ak::CCOverrideConditionsDef(
      1, {ak::OnMessage(55), ak::CPFloatGreater(1, 0, 0.5f, false), ak::StoredFlag()});
  Located l(desc);
  const auto& def = l.as<AttribDataCCOverrideConditionsDef>();
  const AttribMemoryRequirements req = AttribDataCCOverrideConditions::getMemoryRequirements(&def);
  EXPECT_GE(req.alignment, 16u);
  EXPECT_EQ(req.size % req.alignment, 0u);
  // The least possible size is a 32-byte header, three 8-byte pointers and three instances of at
  // least 4 bytes: 32 + 24 + 12 = 68. Rounded up to an alignment of 16 that makes 80.
  EXPECT_GE(req.size, 32u + 3 * 8 + 3 * 4);
  std::vector<u8> first(req.size + 64), second(req.size + 64);
  // Rounds up to a multiple of 64, a shift of at most 63 bytes, which is why both buffers carry 64
  // spare bytes.
  auto aligned = [&](std::vector<u8>& v) {
    return reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t(63));
  };
  MemoryResource r{reinterpret_cast<uintptr_t>(aligned(first)), req.size};
  AttribDataCCOverrideConditions* s = AttribDataCCOverrideConditions::init(r, &def, nullptr, 0xFFFF);
  EXPECT_EQ(reinterpret_cast<u8*>(s), aligned(first));
  EXPECT_EQ(s->m_type, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS);
  EXPECT_EQ(reinterpret_cast<u8*>(s->m_conditions), aligned(first) + 32);
  for (u32 i = 0; i < 3; ++i) {
    ASSERT_NE(s->m_conditions[i], nullptr);
    EXPECT_EQ(s->m_conditions[i]->m_type, def.m_conditions[i]->m_type);
    // Only the first four bytes of an instance are known to belong to it here, so the bound checks
    // those and not its full size.
    EXPECT_LE(reinterpret_cast<u8*>(s->m_conditions[i]) + 4, aligned(first) + req.size);
  }
  // A copy relocated at its new place points at its own instances, at the same offsets.
  std::memcpy(aligned(second), aligned(first), req.size);
  auto* moved = reinterpret_cast<AttribDataCCOverrideConditions*>(aligned(second));
  // Until this call the copied pointers still lead into the first buffer, and reading through them
  // would silently use the old instances.
  Manager::getInstance().getAttribRelocateFn(ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS)(moved, aligned(second));
  for (u32 i = 0; i < 3; ++i)
    EXPECT_EQ(reinterpret_cast<u8*>(moved->m_conditions[i]) - aligned(second),
              reinterpret_cast<u8*>(s->m_conditions[i]) - aligned(first));
  EXPECT_FALSE(isPending(PendingKind::AttribRelocate, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS));
  for (u16 type : {35, 36, 79, 92, 93}) EXPECT_FALSE(isPending(PendingKind::AttribLocate, type)) << type;
}

// The definitions inside a network definition: located with it, refused with it.
TEST_F(NodeDefsTest, NetworkDefinitionsLocateAndRefuseTheNodeLibraryTypes) {
  // Everything but the properties is fixed, so a refusal of one definition after success with
  // another can only come from the properties.
  auto definition = [](const ak::AttribDesc& properties) {
    ak::NetworkDesc d;
    ak::NodeDesc node;
    ak::ScatterBlend2DDesc scatter = ak::ScatterBlend2DGrid({0, 1, 2}, {0, 1});
    scatter.bsp = true;
    node.attribs = {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, ak::ScatterBlend2D(scatter)},
                    {ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::ClosestAnimDef(closestAnim())},
                    {ATTRIB_SEMANTIC_CP_VECTOR3, 0, properties}};
    d.nodes = {node};
    d.queueTables.assign(1, std::vector<u32>(74, 0));
    d.outputCPTables.assign(1, std::vector<u32>(74, 0));
    return ak::NetworkDef(d);
  };
  // Locating works in place, so this blob must outlive the pointers taken from it below.
  ak::AlignedBlob good(definition(ak::CCOverridePropertiesDef({{3, ak::Float(1)}})));
  auto* def = reinterpret_cast<NetworkDef*>(good.data());
  ASSERT_TRUE(NetworkDef::locate(def, good.size()));
  const auto* scatter = static_cast<const AttribDataScatterBlend2DDef*>(
      def->getAttribData(0, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0));
  ASSERT_NE(scatter, nullptr);
  EXPECT_TRUE(scatter->hasBSP());
  // The grid has 3 by 2 points, hence 2 by 1 cells, and two triangles per cell give 4.
  EXPECT_EQ(scatter->m_numTriangles, 4u);
  kinettest::DebugCapture capture;
  // The inner definition is itself well formed and empty. It is refused because a definition may
  // not be a property value, and that refusal has to fail the whole network.
  ak::AlignedBlob nested(definition(ak::CCOverridePropertiesDef({{3, ak::CCOverridePropertiesDef({})}})));
  EXPECT_FALSE(NetworkDef::locate(reinterpret_cast<NetworkDef*>(nested.data()), nested.size()));
  EXPECT_EQ(capture.count("type 93, which cannot be checked"), 1u);
}

}  // namespace
