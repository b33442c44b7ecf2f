// Steering and reading instances: control parameters by name and family, requests, node paths,
// bone names, world and rig transforms, and the quaternion of a rotation matrix.
#include <cmath>

#include "export/src/network.h"
#include "export/src/world_transforms.h"
#include "kinet/krNetwork.h"
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/manager/manager_test_util.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace managertest {
namespace {

namespace si = kinetstandins;
using corvane::KinetManager;
using corvane::KinetNetwork;

// The rig is a chain of this many bones. Transform buffers take 8 floats, or 32 bytes, a bone, so
// the sizes passed in the tests follow from it.
constexpr u32 kBones = 4;
constexpr f32 kTolerance = 1e-5f;

// Each test starts with one ready instance of "Hero" whose output slots and transforms are already
// computed. It is the manager's only instance, so id + 100 serves as an unknown id.
class Queries : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    ak::NetworkDesc d = si::standInTree(si::registerStandIns(), 3, /*emitter=*/true);
    // The emitter is the second to last node. The last one counts messages, and the request test
    // reaches it as emitter + 1.
    emitter = static_cast<u32>(d.nodes.size() - 2);
    // Tests ask for "Bits" alone and expect this node, so the name must keep its
    // "ControlParameters|" prefix.
    d.nodes[emitter].name = "ControlParameters|Bits";
    d.messageNames = {{5, "Wave"}, {77, "Jump"}};
    ak::RigDesc r;
    for (u32 i = 0; i < kBones; ++i) {
      r.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
      // One character per index, so the names end in digits only up to ten bones.
      r.boneNames.push_back(std::string("j") + static_cast<char>('0' + i));
    }
    kb::BundleDesc b;
    b.entries = {Entry(kb::kTypeRig, si::kRigObjectID, ak::Rig(r)), Entry(kb::kTypeNetworkDef, 0x200, ak::NetworkDef(d))};
    const i32 pending = M().GetPendingNetworkId("Hero", 0, 0);
    ASSERT_NE(Load("Hero", b), 0u);
    id = M().CreateNetwork("Hero", 0, pending);
    ASSERT_GT(id, 0);
    n = M().GetNetwork(id);
    // Output control parameters are computed at the start of an update: one more fills them.
    KinetManager::FastHeap(3)->reset();
    n->Update(1.0f / 30, 0xFFFFFFFFu, nullptr);
  }
  // The emitter's slot-0 attribute, as the setters see it.
  KR::AttribData* Slot() {
    // The bin is looked up on each call, so no pointer to an attribute is kept across updates. A
    // node without output slots gives null.
    const KR::NodeBin* bin = n->RuntimeNetwork()->getNodeBin(static_cast<KR::NodeID>(emitter));
    return bin->m_numOutputCPs ? bin->m_outputCPs[0].m_attribDataHandle.m_attribData : nullptr;
  }
  // The value starts right after the AttribData header, and index counts 4-byte words: index 1
  // reads bytes 4 to 7. Slot() must not be null here.
  u32 SlotWord(u32 index = 0) {
    u32 w;
    std::memcpy(&w, reinterpret_cast<u8*>(Slot()) + sizeof(KR::AttribData) + 4 * index, 4);
    return w;
  }

  i32 id = 0;
  u32 emitter = 0;
  KinetNetwork* n = nullptr;
};

TEST_F(Queries, ControlParametersResolveOnceAndSettersWriteOnlyTheirFamily) {
  EXPECT_EQ(M().GetControlParamId(id, "Bits"), emitter);
  EXPECT_EQ(M().GetControlParamId(id, "Bits"), emitter);  // from the cache
  EXPECT_EQ(M().GetControlParamId(id, "Missing"), KinetManager::kFailed);
  EXPECT_EQ(n->def->controlParamIds.size(), 2u);  // the miss is cached too
  EXPECT_EQ(M().GetControlParamId(id + 100, "Bits"), KinetManager::kFailed);
  ASSERT_NE(Slot(), nullptr);
  // The type decides which setters apply: int and float write to this unsigned slot, while bool,
  // vector and quaternion setters leave it alone.
  ASSERT_EQ(Slot()->m_type, KR::ATTRIB_TYPE_UINT);
  const i32 cp = static_cast<i32>(emitter);
  const u32 before = SlotWord();
  const u32 next = SlotWord(1);
  // Other families, id -1, a node out of range and an unknown instance leave it alone.
  M().SetBoolControlParam(id, cp, false);
  M().SetVector3ControlParam(id, cp, 1, 2, 3);
  M().SetQuatControlParam(id, cp, 1, 2, 3, 4);
  M().SetIntControlParam(id, -1, 9);
  M().SetIntControlParam(id, 5000, 9);
  M().SetIntControlParam(id + 100, cp, 9);
  EXPECT_EQ(SlotWord(), before);
  EXPECT_EQ(SlotWord(1), next);
  M().SetIntControlParam(id, cp, 9);
  EXPECT_EQ(SlotWord(), 9u);
  // The float's bits are stored unconverted: read back as a float they give 1.5, where a
  // conversion to unsigned would have left 1.
  M().SetFloatControlParam(id, cp, 1.5f);
  f32 f;
  std::memcpy(&f, reinterpret_cast<u8*>(Slot()) + sizeof(KR::AttribData), 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(SlotWord(1), next);  // 4 bytes written, not 16
  // A node without an output slot: nothing happens.
  M().SetFloatControlParam(id, 1, 2.0f);
}

TEST_F(Queries, RequestsBroadcastToTheNodesThatListen) {
  EXPECT_EQ(M().GetRequestId(id, "Wave"), 5u);
  EXPECT_EQ(M().GetRequestId(id, "Nope"), KinetManager::kFailed);
  // The counts are not held by the instance, so they are cleared before exact numbers are
  // expected.
  si::resetMessageCounts();
  const u16 counter = static_cast<u16>(emitter + 1);
  EXPECT_GE(M().SendRequest(id, 5), 1u);
  EXPECT_EQ(si::messageCount(counter), 1u);
  // A cancel reaches the listening node as a message of its own, which takes its count from 1 to
  // 2.
  M().CancelRequest(id, 5);
  EXPECT_EQ(si::messageCount(counter), 2u);
  EXPECT_EQ(M().SendRequest(id + 100, 5), KinetManager::kFailed);
  EXPECT_EQ(si::messageCount(counter), 2u);
  // Not a state machine: nothing changes.
  const std::string active = M().GetActiveNodePath(id);
  M().ForceSetState(id, 1, 2);
  M().ForceSetState(id, 0xFFFF, 2);
  EXPECT_EQ(M().GetActiveNodePath(id), active);
}

TEST_F(Queries, NodePathsAndBoneNames) {
  const char* root = M().GetPathByNodeId(id, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_GT(std::strlen(root), 0u);
  EXPECT_EQ(M().GetNodeIdByPath(id, root), 1u);
  EXPECT_EQ(M().GetNodeIdByPath(id, "No|Such"), KinetManager::kFailed);
  // An unknown node or instance gives an empty path, whereas GetBoneNames below answers null for
  // an unknown instance.
  EXPECT_STREQ(M().GetPathByNodeId(id, 60000), "");
  EXPECT_STREQ(M().GetPathByNodeId(id + 100, 1), "");
  EXPECT_TRUE(M().IsNodeActive(id, 1));
  EXPECT_FALSE(M().IsNodeActive(id, 60000));
  EXPECT_FALSE(M().IsNodeActive(id + 100, 1));
  const std::string active = M().GetActiveNodePath(id);
  // Searching with the line end included keeps a longer path that merely begins with this one from
  // matching.
  EXPECT_NE(active.find(std::string(root) + "\r\n"), std::string::npos);
  EXPECT_STREQ(M().GetActiveNodePath(id + 100), "");
  EXPECT_STREQ(M().GetBoneNames(id), "j0|j1|j2|j3");
  EXPECT_EQ(M().GetBoneNames(id + 100), nullptr);
  EXPECT_EQ(M().GetBoneSize(id), kBones);
  EXPECT_EQ(M().GetBoneSize(id + 100), KinetManager::kFailed);
}

TEST_F(Queries, WorldTransformsAccumulateDownTheChain) {
  // One bone more than the rig has, filled with -7 to show any write past the end.
  std::vector<f32> out(kBones * 8 + 8, -7.0f);
  struct Row {
    u32 bytes;
    i32 instance;
  } refused[] = {{6401, id}, {6432, id}, {kBones * 32 - 32, id}, {kBones * 32 + 32, id}, {kBones * 32, id + 100}};
  for (const Row& r : refused) {
    EXPECT_EQ(M().GetWorldTransforms(r.instance, out.data(), r.bytes), KinetManager::kFailed) << r.bytes;
    EXPECT_EQ(out[0], -7.0f);
  }
  ASSERT_EQ(M().GetWorldTransforms(id, out.data(), kBones * 32), 0u);
  const KR::TransformBuffer* local = n->CurrentTransformBuffer();
  f32 y = 0.0f;
  for (u32 i = 0; i < kBones; ++i) {
    // With identity attitudes a bone's world y is the plain sum of the local y values down to it.
    // Bone 2 has its y at out[17] and its quaternion's w at out[23].
    y += local->getPosQuatChannelPos(i)->y;
    EXPECT_NEAR(out[8 * i + 1], y, kTolerance) << i;
    EXPECT_NEAR(out[8 * i + 7], 1.0f, kTolerance) << i;  // identity attitudes stay identity
  }
  EXPECT_EQ(out[kBones * 8], -7.0f);  // nothing past the rig
}

TEST_F(Queries, RigTransformsAreMirroredInXAndSkipChannelZero) {
  std::vector<f32> out(kBones * 8, -7.0f);
  // The count includes channel 0, so a count of 1 succeeds without writing channel 1, which starts
  // at out[8].
  EXPECT_EQ(M().QueryRigTransformBuffer(id, out.data(), 1), 0u);
  EXPECT_EQ(out[8], -7.0f);
  EXPECT_EQ(M().QueryRigTransformBuffer(id + 100, out.data(), 4), KinetManager::kFailed);
  // A count past the buffer's channels stops at the channels.
  std::vector<f32> big(1000 * 8, -7.0f);
  ASSERT_EQ(M().QueryRigTransformBuffer(id, big.data(), 1000), 0u);
  const KR::TransformBuffer* local = n->CurrentTransformBuffer();
  EXPECT_EQ(big[0], -7.0f);  // channel 0 untouched
  // Mirroring in x negates the position's x and the quaternion's y and z, and keeps w. Only signs
  // change, so the comparisons are exact.
  for (u32 c = 1; c < kBones; ++c) {
    const KR::Vector4f& p = *local->getPosQuatChannelPos(c);
    const KR::Vector4f& q = *local->getPosQuatChannelQuat(c);
    EXPECT_EQ(big[8 * c + 0], -p.x);
    EXPECT_EQ(big[8 * c + 1], p.y);
    EXPECT_EQ(big[8 * c + 5], -q.y);
    EXPECT_EQ(big[8 * c + 6], -q.z);
    EXPECT_EQ(big[8 * c + 7], q.w);
  }
  EXPECT_EQ(big[8 * local->getNumChannels()], -7.0f);
}

TEST(QuatFromRotationMatrix, EveryBranch) {
  const f32 h = std::sqrt(0.5f);
  // The tie row is no rotation, but it fixes the choice among equal diagonal elements: z = sqrt(1
  // - 1 + 1 + 1) / 2 = sqrt(2) / 2.
  struct Row {
    f32 diag[3];
    f32 m01, m10;
    f32 q[4];
  } rows[] = {
      {{1, 1, 1}, 0, 0, {0, 0, 0, 1}},  // trace branch
      {{0, 0, 1}, 1, -1, {0, 0, h, h}},  // 90 degrees about z, trace branch
      {{1, -1, -1}, 0, 0, {1, 0, 0, 0}},  // x largest
      {{-1, 1, -1}, 0, 0, {0, 1, 0, 0}},  // y largest
      {{-1, -1, 1}, 0, 0, {0, 0, 1, 0}},  // z largest
      {{-1, -1, -1}, 0, 0, {0, 0, std::sqrt(2.0f) / 2, 0}},  // a tie goes to the later element
  };
  for (const Row& r : rows) {
    f32 m[16] = {};
    m[0] = r.diag[0];
    m[5] = r.diag[1];
    m[10] = r.diag[2];
    // Elements 1 and 4 differ by 2 in the 90 degree row, and with w = sqrt(2) / 2 that gives z = 2
    // / (4w) = h. Swapping them would flip the sign of z.
    m[1] = r.m01;
    m[4] = r.m10;
    f32 q[4];
    EXPECT_EQ(corvane::QuatFromRotationMatrix(m, q), q);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], r.q[i], kTolerance) << r.diag[0] << r.diag[1] << r.diag[2] << i;
  }
}

}  // namespace
}  // namespace managertest
