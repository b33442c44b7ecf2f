// The state-machine instance block: its size, alignment and layout, and the built conditions.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kinet/nodes/krStateMachine.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/state_machine_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

// Owns the bytes of a definition and locates them once, on construction. Instances keep a pointer
// to def(), so a LocatedDef has to outlive the instances built from it.
struct LocatedDef {
  std::unique_ptr<ak::AlignedBlob> blob;
  AttribDataStateMachineDef* def() { return reinterpret_cast<AttribDataStateMachineDef*>(blob->data()); }
  explicit LocatedDef(const ak::StateMachineDesc& d) : blob(std::make_unique<ak::AlignedBlob>(ak::StateMachineDef(d).bytes)) {
    AttribDataStateMachineDef::locate(def());
  }
};

TEST(StateMachineInstance, BlockSizeFollowsTheConditions) {
  kinettest::startRuntime();
  ak::StateMachineDesc none;
  none.states = {{1, {}, {}, false, {}}};
  LocatedDef a(none);
  const AttribMemoryRequirements r0 = stateMachineGetMemoryRequirements(a.def());
  EXPECT_EQ(r0.size, 64u);  // 56 rounded to 16
  EXPECT_EQ(r0.alignment, 16u);

  ak::StateMachineDesc three;
  three.defaultStartingState = 1;
  three.states = {{1, {}, {0}, false, {1}}, {2, {1}, {2}, false, {0}}};
  three.globalState = {0xFFFF, {}, {0}, false, {}};
  three.conditions = {ak::OnMessage(4, true), ak::OnTriggeredEvent({1, 0xFFFF, 13, 0xFFFF, 0}, 1, 2),
                      ak::CrossedPosition({1, 0xFFFF, 11, 0xFFFF, 0}, 0.5f)};
  LocatedDef b(three);
  const AttribMemoryRequirements r = stateMachineGetMemoryRequirements(b.def());
  // The sum is 56 + 24 = 80, then 84, 180 and 188, which rounds up to 192.
  EXPECT_EQ(r.size, 192u);  // 56 + 24 pointers, then 4, 96 and 8 bytes, rounded to 16
  EXPECT_EQ(r.alignment, 16u);

  // The 16 spare bytes leave room to round the base up to a multiple of 16. The 0xEE fill exposes
  // fields that initialisation forgets to write.
  std::vector<u8> memory(r.size + 16, 0xEE);
  u8* base = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(memory.data()) + 15) & ~uintptr_t(15));
  MemoryResource res{reinterpret_cast<uintptr_t>(base), r.size};
  AttribDataStateMachine* sm = stateMachineInitInResource(res, b.def(), nullptr, 7, 0);
  ASSERT_EQ(reinterpret_cast<u8*>(sm), base);
  // The resource pointer moves by the 188 bytes used, without the rounding at the end.
  EXPECT_EQ(res.ptr - reinterpret_cast<uintptr_t>(base), 188u);  // everything inside the block
  EXPECT_EQ(sm->m_type, ATTRIB_TYPE_STATE_MACHINE);
  // A new instance has no active state; the default state, 1 here, waits as pending until an
  // update enters it.
  EXPECT_EQ(sm->m_activeStateIndex, 0xFFFF);
  EXPECT_EQ(sm->m_pendingStateIndex, 1);
  EXPECT_EQ(sm->m_nodeID, 7);
  EXPECT_EQ(sm->m_definition, b.def());
  EXPECT_EQ(sm->m_onStateChange, nullptr);
  const u16 types[] = {601, 618, 603};
  for (u16 i = 0; i < 3; ++i) {
    ASSERT_NE(sm->m_conditions[i], nullptr);
    EXPECT_EQ(sm->m_conditions[i]->m_type, types[i]);
    // Conditions start behind the header and the three pointers, at byte 80 or later, and the
    // smallest of them needs 4 bytes before the end.
    EXPECT_GE(reinterpret_cast<u8*>(sm->m_conditions[i]), base + 80);
    EXPECT_LE(reinterpret_cast<u8*>(sm->m_conditions[i]), base + 192 - 4);
  }
  // OnMessage(4, true) is inverted, so it counts as satisfied while no message has come.
  EXPECT_EQ(sm->m_conditions[0]->m_satisfied, 1);  // the message condition starts at invert
}

}  // namespace
