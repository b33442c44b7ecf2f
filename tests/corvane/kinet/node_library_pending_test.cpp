// What the node library provides is off the pending lists, and the plain definition pair serves
// the types that hold no offsets.
#include <gtest/gtest.h>

#include "kinet/krAttribData.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "tests/corvane/kinet/kinet_test_util.h"

namespace {

using namespace KR;

TEST(NodeLibraryPending, ConditionsAndDefinitionTypesAreProvided) {
  kinettest::startRuntime();
  for (u16 type : {601, 602, 603, 606, 607, 608, 610, 611, 615, 617, 618, 621, 622, 623, 624, 625, 626, 627})
    EXPECT_FALSE(isPending(PendingKind::ConditionType, type)) << type;
  const Manager& m = Manager::getInstance();
  for (u16 type : {24, 26, 28, 29, 30, 31, 33, 34, 42, 62, 63, 91, 95}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(isPending(PendingKind::AttribLocate, type));
    EXPECT_FALSE(isPending(PendingKind::AttribDislocate, type));
    EXPECT_EQ(m.getAttribLocateFn(type), &AttribDataPlain::locate);
    EXPECT_EQ(m.getAttribDislocateFn(type), &AttribDataPlain::dislocate);
    EXPECT_EQ(getAttribValidateFn(type), &AttribDataPlain::validate);
  }
  EXPECT_FALSE(isPending(PendingKind::AttribLocate, ATTRIB_TYPE_STATE_MACHINE_DEF));
  EXPECT_EQ(m.getAttribLocateFn(ATTRIB_TYPE_STATE_MACHINE_DEF), &AttribDataStateMachineDef::locate);
  // The dead-blend state's frame memory: 32 bytes at 16.
  AttribMemoryRequirements req{};
  ASSERT_NE(m.getAttribMemoryRequirementsFn(ATTRIB_TYPE_DEAD_BLEND_STATE), nullptr);
  m.getAttribMemoryRequirementsFn(ATTRIB_TYPE_DEAD_BLEND_STATE)(req, nullptr);
  EXPECT_EQ(req.size, 32u);
  EXPECT_EQ(req.alignment, 16u);
  // Still waiting, with their providers named.
  EXPECT_TRUE(isPending(PendingKind::AttribLocate, 25));
}

}  // namespace
