// The small node families are off the pending lists; what stays is listed under its provider:
// the solvers' nodes, and the entries whose behaviour nothing defines under a label of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kinet/krRegistrations.h"
#include "tests/corvane/nodes/small_node_graph.h"

namespace {

using namespace KR;

// Searches the pending list for an exact name and returns the list's own entry, or null if the
// name is not waiting. Null says nothing about registration: a name that exists nowhere gives null
// as well, so the lists below have to spell each name exactly.
const PendingFunction* findPending(const char* name) {
  for (u32 i = 0; i < getNumPendingFunctions(); ++i)
    if (std::strcmp(getPendingFunctionAt(i).name, name) == 0) return &getPendingFunctionAt(i);
  return nullptr;
}

// Checks by absence: a provided function must no longer be found on the pending list. The two
// override definition types are then looked up by attribute type as well.
TEST(SmallNodesPending, TheFamiliesAreProvided) {
  smallnodes::startNodeRuntime();
  const char* provided[] = {
      "nodeControlParamFloatInitInstance", "nodeControlParamUIntEmittedCPUpdateUInt", "nodeFreezeInitInstance",
      "nodeFreezeUpdateConnections", "nodeFreezeHasQueuingFunction", "nodeFreezePassThroughLastTransformsOnce",
      "grouperQueuePassThroughFromParent", "nodeFilterTransformsQueueFilterTrajectoryDeltaTransform",
      "nodeApplyBindPoseQueueApplyBindPoseTrajectoryDeltaAndTransforms", "nodeApplyGlobalTimeQueueUpdateTimePos",
      "nodeSwitchUpdateConnections", "nodeSequenceUpdateConnections", "nodeSequenceAndSwitchDeleteInstance",
      "nodePlaySpeedModifierQueueEventTrack", "nodeScaleToDurationQueueSyncEventTrack",
      "nodeOperatorRayCastOutputCPUpdate", "nodeOperatorRandomFloatInitInstance", "nodeOperatorVector3AngleOutputCPUpdate",
      "nodeCCOverrideInitInstance", "nodeCCOverrideUpdateConnections", "nodeCCOverrideHandleMessages",
      "nodeCCOverrideDeleteInstance", "nodeHeadLookQueueHeadLookSetup", "nodeLockFootUpdateConnections",
      "nodeHipsIKQueueUpdateTrajectoryDeltaAndTransforms", "nodeTwoBoneIKUpdateConnections",
      "nodeSmoothTransformsQueueTransforms", "nodeExtractJointInfoJointSelectUpdateConnections",
      "nodeExtractJointInfoLocalJointSelectQueueTrajectoryDeltaAndTransforms",
      "nodeEmitMessageOnDiscreteEventQueueSampledEventsBuffers", "nodeSingleFrameQueueUpdateTimePos",
      "AttribDataCCOverrideConditionsDef::locate", "AttribDataCCOverridePropertiesDef::dislocate",
      "AttribDataCCOverrideConditions::relocate", "nodeClosestAnimUpdateConnections", "nodeClosestAnimQueueTransforms",
      "nodeClosestAnimFindGeneratingNodeForSemantic", "nodeClosestAnimDeleteInstance", "nodeClosestAnimInitInstance",
      "AttribDataClosestAnimDef::locate", "AttribDataClosestAnimDefAnimSet::dislocate"};
  for (const char* name : provided) EXPECT_EQ(findPending(name), nullptr) << name;
  const Manager& m = Manager::getInstance();
  // These types must have left the pending list and must also have a validate function, which the
  // name search above cannot show.
  for (u16 type : {ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF, ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF}) {
    EXPECT_FALSE(isPending(PendingKind::AttribLocate, type)) << type;
    EXPECT_NE(getAttribValidateFn(type), nullptr) << type;
  }
  // Relocation is asked of the runtime attribute type, not of the Def types in the loop.
  EXPECT_NE(m.getAttribRelocateFn(ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS), nullptr);
}

// Walks the whole pending list instead of a fixed set of names, so a new entry filed under the
// node library fails here without a change to the test.
TEST(NodeLibraryPending, NoWaitingEntryBelongsToTheNodeLibrary) {
  smallnodes::startNodeRuntime();
  // With an empty list the loop would pass without checking a thing.
  ASSERT_GT(getNumPendingFunctions(), 0u);
  for (u32 i = 0; i < getNumPendingFunctions(); ++i) {
    const PendingFunction& p = getPendingFunctionAt(i);
    // Tasks wait for the solvers and the sampling subsystem; everything else names its provider.
    EXPECT_STRNE(p.provider, "node library") << p.name;
  }
}

// Holds both sides of the boundary: the first list must still be pending under one exact provider
// label, the later ones must be gone from the list. When a function of the first list gets
// written, its name has to move. The end runs one pending entry in a real network.
TEST(SmallNodesPending, WhatRemainsNamesItsProvider) {
  smallnodes::startNodeRuntime();
  for (const char* name : {"nodeNullEmitMessageOutputCPUpdate",
                           "AttribDataPhysicsState::locate", "AttribDataPhysicsInitialisation::locate",
                           "AttribDataEmitMessageOnCpValue::locate", "AttribDataPhysicsState::relocate"}) {
    const PendingFunction* p = findPending(name);
    // Has to be an ASSERT, because the next line reads through p.
    ASSERT_NE(p, nullptr) << name;
    // The two adjacent literals join into one string, so the label compared is "no specification".
    EXPECT_STREQ(p->provider, "no spec" "ification") << name;
  }
  // The predictive uneven-terrain node is written.
  for (const char* name : {"nodePredictiveUnevenTerrainQueueIKSetup", "nodePredictiveUnevenTerrainQueueFootLiftingTargets",
                           "nodePredictiveUnevenTerrainQueueTransformBuffs",
                           "nodePredictiveUnevenTerrainUpdateConnections"})
    EXPECT_EQ(findPending(name), nullptr) << name;
  // The retarget and scale-character nodes and message data 104 have landed.
  for (const char* name : {"nodeRetargetQueueUpdateTransforms", "nodeScaleCharacterUpdateConnections",
                           "nodeRetargetUpdateOffsetsAndScaleMessageHandler", "nodeScaleCharacterMessageHandler",
                           "EmittedMessageDataHandler", "AttribDataRigRetargetMapping::locate"})
    EXPECT_EQ(findPending(name), nullptr) << name;
  // The basic uneven-terrain node is written.
  EXPECT_EQ(findPending("nodeBasicUnevenTerrainQueueIKSetupTransforms"), nullptr);
  // The modify-joint node is written.
  EXPECT_EQ(findPending("nodeModifyJointTransformQueueTransforms"), nullptr);
  EXPECT_EQ(findPending("nodeModifyJointTransformQueueTrajectoryDeltaAndTransforms"), nullptr);
  // The unspecified entries do the least that is safe: the null emitter hands back its slot.
  const Manager& m = Manager::getInstance();
  // A pending function still resolves to a non-zero ID: the name is on the pending list and in the
  // registry at once, which lets a network that uses it be built.
  const u32 id = kinettest::registryResolver()(assetkit::network::FnKind::OutputCP, "nodeNullEmitMessageOutputCPUpdate");
  ASSERT_NE(id, 0u);
  smallnodes::Graph g;
  assetkit::network::GraphNode n;
  n.outputCPFns = {{0, "nodeNullEmitMessageOutputCPUpdate"}};
  // The node gets the default single output pin, and its function sits at pin 0, the pin asked for
  // below.
  const u16 node = g.add(n);
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  h.update();
  // Calls the network directly because floatOut would count the expected null as a failure.
  EXPECT_EQ(h.net()->updateOutputCPAttrib(node, 0), nullptr);
  // The manager holds a function under this ID, so the null above does not come from an empty
  // registry entry.
  EXPECT_NE(m.getOutputCPFn(id), nullptr);
}

}  // namespace
