// What the node library provides is off the pending lists, and the plain definition pair serves
// the types that hold no offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "kinet/solvers/krRetarget.h"
#include "tools/assetkit/network/network_builder.h"
#include "tests/corvane/kinet/kinet_test_util.h"

namespace {

using namespace KR;

// Checks the runtime's registration tables against its pending lists, then exercises two character
// attributes directly. The first two tests look up types by number and require that they are not
// pending and that the expected locate, dislocate, validate or memory functions are registered.
// The other two create or hand-build an attribute in memory and check its fields, its layout and
// its way through validate, locate and dislocate. Every test starts the runtime first, because the
// lookups and the object registration depend on it.
TEST(NodeLibraryPending, ConditionsAndDefinitionTypesAreProvided) {
  kinettest::startRuntime();
  // The list has gaps: 604, 605 and 609, for instance, are not checked here.
  for (u16 type : {601, 602, 603, 606, 607, 608, 610, 611, 615, 617, 618, 621, 622, 623, 624, 625, 626, 627})
    EXPECT_FALSE(isPending(PendingKind::ConditionType, type)) << type;
  const Manager& m = Manager::getInstance();
  EXPECT_FALSE(isPending(PendingKind::Service, 1));
  EXPECT_FALSE(isPending(PendingKind::AttribLocate, ATTRIB_TYPE_CHARACTER_CONTROLLER_DEF));
  for (u16 type : {24, 26, 28, 29, 30, 31, 33, 34, 42, 62, 63, 91, 95}) {
    // Adds the type to failure messages, since the expectations in this loop do not print it
    // themselves.
    SCOPED_TRACE(type);
    EXPECT_FALSE(isPending(PendingKind::AttribLocate, type));
    EXPECT_FALSE(isPending(PendingKind::AttribDislocate, type));
    EXPECT_EQ(m.getAttribLocateFn(type), &AttribDataPlain::locate);
    EXPECT_EQ(m.getAttribDislocateFn(type), &AttribDataPlain::dislocate);
    // The IK records and the storage statistics have validators of their own.
    EXPECT_NE(getAttribValidateFn(type), nullptr);
    // Type 91 must have its own validator and 42, 62 and 63 the plain one. The other nine are just
    // required to have some validator.
    if (type == 91) {
      EXPECT_EQ(getAttribValidateFn(type), &AttribDataRetargetStorageStats::validate);
    } else if (type == 42 || type == 62 || type == 63) {
      EXPECT_EQ(getAttribValidateFn(type), &AttribDataPlain::validate);
    }
  }
  EXPECT_FALSE(isPending(PendingKind::AttribLocate, ATTRIB_TYPE_STATE_MACHINE_DEF));
  EXPECT_EQ(m.getAttribLocateFn(ATTRIB_TYPE_STATE_MACHINE_DEF), &AttribDataStateMachineDef::locate);
  // The dead-blend state's frame memory: 32 bytes at 16.
  AttribMemoryRequirements req{};
  // An assertion rather than an expectation, because the next line calls through this pointer.
  ASSERT_NE(m.getAttribMemoryRequirementsFn(ATTRIB_TYPE_DEAD_BLEND_STATE), nullptr);
  m.getAttribMemoryRequirementsFn(ATTRIB_TYPE_DEAD_BLEND_STATE)(req, nullptr);
  EXPECT_EQ(req.size, 32u);
  EXPECT_EQ(req.alignment, 16u);
  // Still waiting, with their providers named.
  EXPECT_TRUE(isPending(PendingKind::AttribLocate, ATTRIB_TYPE_PHYSICS_STATE));
}

// Nothing of the IK solvers, their tasks, records or the modify-joint node waits any more.
TEST(NodeLibraryPending, NoIKEntryWaits) {
  kinettest::startRuntime();
  // Goes through the whole pending list and matches parts of names, so an entry is caught whatever
  // stands before or after the part.
  for (u32 i = 0; i < getNumPendingFunctions(); ++i) {
    const std::string name = getPendingFunctionAt(i).name;
    for (const char* part : {"HeadLook", "GunAim", "TwoBoneIK", "LockFoot", "HipsIK", "ModifyJoint", "JointLimits"})
      EXPECT_EQ(name.find(part), std::string::npos) << name;
  }
  // Wider than the list in the test above: 25, 27, 32 and 84 are added, but which function serves
  // a type is not compared here.
  for (u32 type : {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 84, 95}) {
    EXPECT_FALSE(isPending(PendingKind::AttribLocate, type)) << type;
    EXPECT_NE(getAttribValidateFn(type), nullptr) << type;
  }
}

}  // namespace

namespace {

TEST(CharacterAttribs, PropertiesStartAtIdentity) {
  kinettest::startRuntime();
  KNP::HeapAllocator& heap = KNP::HeapAllocator::instance();
  const AttribDataHandle h = characterPropertiesCreate(&heap, 3);
  ASSERT_NE(h.m_attribData, nullptr);
  // The two matrices of 16 floats take 128 of the 144 bytes before the threshold. The last field
  // checked starts at 152, and 160 is the next multiple of the 16-byte alignment.
  EXPECT_EQ(h.m_size, 160u);
  EXPECT_EQ(h.m_alignment, 16u);
  const auto* p = static_cast<const AttribDataCharacterProperties*>(h.m_attribData);
  EXPECT_EQ(p->m_type, ATTRIB_TYPE_CHARACTER_PROPERTIES);
  EXPECT_EQ(p->m_refCount, 3);
  EXPECT_EQ(p->m_allocator, &heap);
  for (int i = 0; i < 16; ++i) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this expects the identity.
    EXPECT_EQ(p->m_worldRootTransform[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(p->m_prevWorldRootTransform[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  }
  EXPECT_EQ(p->m_groundProbeThreshold, 0.0f);
  EXPECT_EQ(p->m_pad0, 0u);
  EXPECT_EQ(p->m_groundProbeEnabled, 0);
  EXPECT_EQ(reinterpret_cast<const u8*>(&p->m_groundProbeThreshold) - reinterpret_cast<const u8*>(p), 144);
  EXPECT_EQ(reinterpret_cast<const u8*>(&p->m_groundProbeEnabled) - reinterpret_cast<const u8*>(p), 152);
  // The test owns the attribute and returns it to the allocator it passed in.
  heap.memFree(h.m_attribData);
}

TEST(CharacterAttribs, ControllerDefinitionNamesARegisteredObject) {
  Manager& m = kinettest::startRuntime();
  // Static because the test does not unregister it, so its address must stay valid after the test
  // ends. Its value does not matter, just its address.
  static int object = 0;
  constexpr u64 kID = 0x5151;
  ASSERT_TRUE(m.registerObject(&object, 3, kID));
  // Builds the 32-byte stored form: reference count at 8, type at 10, object id at 16, and zeros
  // elsewhere.
  auto stored = [](u64 id) {
    std::vector<u8> b(32, 0);
    const u16 type = ATTRIB_TYPE_CHARACTER_CONTROLLER_DEF, rc = 0xFFFF;
    std::memcpy(b.data() + 8, &rc, 2);
    std::memcpy(b.data() + 10, &type, 2);
    std::memcpy(b.data() + 16, &id, 8);
    return b;
  };
  // A registered id must resolve to the object, while id 0 means no object and must give null.
  // Both are valid input.
  for (u64 id : {kID, u64(0)}) {
    assetkit::network::AlignedBlob blob(stored(id));
    BlobCheck c(blob.data(), blob.size(), "test attribute");
    // Validation comes before locate, while the attribute still holds the id and not a pointer.
    ASSERT_TRUE(AttribDataCharacterControllerDef::validate(c, 0, blob.size()));
    auto* a = reinterpret_cast<AttribDataCharacterControllerDef*>(blob.data());
    AttribDataCharacterControllerDef::locate(a);
    EXPECT_EQ(a->m_characterControllerDef, id ? &object : nullptr);
    AttribDataCharacterControllerDef::dislocate(a);
    // Compares all 32 bytes, so dislocate has to put the id back and leave no other change behind.
    EXPECT_EQ(blob.bytes(), stored(id));
  }
  kinettest::DebugCapture quiet;
  // 0x5152 is not registered by this test. Unlike 0 it names an object that cannot be found, so
  // validation must refuse it.
  assetkit::network::AlignedBlob bad(stored(kID + 1));
  BlobCheck c(bad.data(), bad.size(), "test attribute");
  EXPECT_FALSE(AttribDataCharacterControllerDef::validate(c, 0, bad.size()));
}

}  // namespace
