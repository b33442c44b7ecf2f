// Kit-written networks of the IK nodes: each node's network output equals its task run in the
// task harness on the same pose, records and control parameters; instances of a stack of IK
// nodes updated on parallel threads end as a serial run ends. Built by the ThreadSanitizer
// build too.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "kinet/solvers/krIKTaskSlots.h"
#include "kinet/solvers/krIKTasks.h"
#include "tests/corvane/kinet/pose_test_util.h"
#include "tests/corvane/kinet/task_harness.h"
#include "tests/corvane/nodes/ik_network_util.h"

namespace {

using namespace KR;
using iknet::Kind;
namespace ak = assetkit::network;

// One vector serves both sides of each comparison: the network's control parameter and the harness
// record. The two-bone and head-look nodes read it as a target, the hips and modify-joint nodes as
// an offset.
constexpr ak::Vec4 kTarget{2.5f, 6.0f, 1.0f, 0};

// The pose the stand-in pose node 2 makes: bone i at (2, i, 0).
TransformBuffer* standInPose(kinettest::PoseHarness& x, u32 index) {
  // Only the positions are written; the rotations stay as pose() leaves them. The positions must
  // equal those of the network's pose node, or the two results differ before any IK runs.
  TransformBuffer* b = x.pose(index, 5);
  for (u32 i = 0; i < 5; ++i) *b->getPosQuatChannelPos(i) = {2, f32(i), 0, 0};
  return b;
}

void record(kinettest::PoseHarness& x, u32 index, const ak::AttribDesc& d) {
  // The descriptor is const and locate works on the record in place, so the bytes are copied into
  // a harness block first. Locate must run before the task reads the record.
  u8* mem = x.h.block(d.bytes.size());
  std::memcpy(mem, d.bytes.data(), d.bytes.size());
  Manager::getInstance().getAttribLocateFn(d.type)(reinterpret_cast<AttribData*>(mem));
  x.h.input(index, reinterpret_cast<AttribData*>(mem), d.bytes.size());
}
void vector3(kinettest::PoseHarness& x, u32 index) {
  // The record is laid over a raw 32-byte block, so its type is set by hand before it becomes an
  // input.
  auto* a = reinterpret_cast<AttribDataVector3*>(x.h.block(32));
  a->setRefCountAndType(0, ATTRIB_TYPE_VECTOR3);
  a->m_value = {kTarget.x, kTarget.y, kTarget.z, 0};
  x.h.input(index, a, 32);
}

// The node's task run in the harness. Each harness registers its own copy of the stand-in rig
// under the rig's object ID, which stays registered for the rest of the process, so the
// harnesses live as long as the process (networks of later tests bind the rig too).
std::vector<Vector4f> harnessRun(Kind kind, std::vector<std::unique_ptr<kinettest::PoseHarness>>& keep) {
  // The slots, the slot count and the inputs depend on the kind, so each case builds its own
  // harness and leaves the output slot and the task function for the common code below. Weights,
  // setups and chains repeat what iknet::ikNode gives the network.
  std::unique_ptr<kinettest::PoseHarness> x;
  u32 out = 0;
  TaskFn fn = nullptr;
  switch (kind) {
    case Kind::TwoBone: {
      // The flag given to of() must be the one given to count() on the next line, so that the slot
      // numbers fit the harness made for them.
      const auto S = IKSlots::TwoBoneIK::of(false);
      x = std::make_unique<kinettest::PoseHarness>(IKSlots::TwoBoneIK::count(false));
      standInPose(*x, S.in);
      vector3(*x, S.target);
      x->h.f32Value(S.weight, 1.0f);
      record(*x, S.setup, iknet::twoBoneSetup());
      record(*x, S.chain, iknet::twoBoneChain());
      x->rigInput(S.rig);
      out = S.out, fn = TaskTwoBoneIKTransforms;
      break;
    }
    case Kind::HeadLook: {
      const auto S = IKSlots::HeadLook::of(false);
      x = std::make_unique<kinettest::PoseHarness>(IKSlots::HeadLook::count(false));
      standInPose(*x, S.in);
      vector3(*x, S.target);
      x->h.f32Value(S.weight, 1.0f);
      record(*x, S.setup, ak::HeadLookSetup(1.0f, false, false));
      record(*x, S.chain, iknet::headChain());
      x->rigInput(S.rig);
      out = S.out, fn = TaskHeadLookTransforms;
      break;
    }
    case Kind::HipsIK: {
      using S = IKSlots::HipsIK;
      x = std::make_unique<kinettest::PoseHarness>(S::Count);
      standInPose(*x, S::In);
      vector3(*x, S::PositionOffset);
      x->h.f32Value(S::HipsWeight, 1.0f);
      record(*x, S::Def, ak::HipsIKDef({}));
      record(*x, S::AnimSetDef, iknet::hipsLegs());
      x->rigInput(S::Rig);
      out = S::Out, fn = TaskHipsIKTransforms;
      break;
    }
    default:
      // The lock-foot and modify-joint kinds have no case here. Their empty result would fail the
      // size check against a network pose of ten channels.
      return {};
  }
  x->bufferOut(out, 5);
  x->h.run(fn);
  std::vector<Vector4f> v;
  const TransformBuffer* b = x->out(out);
  // Position and rotation alternate, so bone i has its position at 2i and its rotation at 2i + 1.
  // channels() uses the same order, which lets the test compare by index.
  for (u32 i = 0; i < 5; ++i) v.push_back(*b->getPosQuatChannelPos(i)), v.push_back(*b->getPosQuatChannelQuat(i));
  // The harness is handed over only after the channels are read, because x is null after the move.
  keep.push_back(std::move(x));
  return v;
}

std::vector<Vector4f> channels(const TransformBuffer* b) {
  std::vector<Vector4f> v;
  // A null buffer gives an empty list, so a missing pose shows up as a size mismatch and is not
  // dereferenced.
  for (u32 i = 0; b && i < 5; ++i) v.push_back(*b->getPosQuatChannelPos(i)), v.push_back(*b->getPosQuatChannelQuat(i));
  return v;
}

TEST(IKNetworks, EachNodesNetworkMatchesItsTaskInTheHarness) {
  smallnodes::startNodeRuntime();
  static std::vector<std::unique_ptr<kinettest::PoseHarness>> harnesses;
  for (Kind kind : {Kind::TwoBone, Kind::HeadLook, Kind::HipsIK}) {
    SCOPED_TRACE(int(kind));
    smallnodes::Graph g = iknet::stack({kind}, kTarget);
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(g.desc()));
    // Node 1 is the pass-through above the IK node, so its transform buffer carries that node's
    // result. The access is requested before the update whose pose is read.
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update();
    const std::vector<Vector4f> harness = harnessRun(kind, harnesses);
    const std::vector<Vector4f> net = channels(h.rootPose());
    ASSERT_EQ(net.size(), harness.size());
    for (size_t i = 0; i < net.size(); ++i) EXPECT_TRUE(kinettest::near4(net[i], harness[i], 1e-6f)) << i;
    // The IK moved the pose.
    bool moved = false;
    // An untouched bone still has x = 2 and a rotation with w = 1. Without this check a node and a
    // task that both did nothing would agree and pass.
    for (u32 i = 0; i < 5; ++i) moved |= std::fabs(net[2 * i + 1].w - 1.0f) > 1e-4f || net[2 * i].x != 2.0f;
    EXPECT_TRUE(moved);
  }
}

// The modify-joint node moves its joint unless its enable pin is connected and reads false.
TEST(IKNetworks, ModifyJointRunsUnlessItsEnablePinReadsFalse) {
  smallnodes::startNodeRuntime();
  for (int enable : {-1, 1, 0}) {  // unconnected, true, false
    SCOPED_TRACE(enable);
    smallnodes::Graph g;
    ak::GraphNode n = iknet::ikNode(g, Kind::ModifyJoint, kTarget);
    // For -1 the pin keeps the 0xFFFF connection that ikNode gave it, which means unconnected.
    if (enable >= 0)
      n.node.cpConnections[0] = {g.controlParam("Bool", ATTRIB_SEMANTIC_CP_BOOL, ak::Bool(enable == 1)), 0};
    n.node.parent = 1;
    n.node.children = {2};
    const u16 id = g.add(n, 0);
    // The node goes between pass-through 1 and pose 2, and the links are kept in both directions.
    // Its neighbours can only be pointed at it once add() has returned its id.
    g.desc().nodes[1].children[0] = id;
    g.desc().nodes[2].parent = id;
    kinettest::NetworkHarness h;
    ASSERT_TRUE(h.create(g.desc()));
    ASSERT_TRUE(h.net()->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1));
    h.update();
    ASSERT_NE(h.rootPose(), nullptr);
    // Bone 3 is the joint ikNode names for this node. With the node enabled, x is 2 + 2.5 = 4.5, y
    // is 3 + 6 = 9 and z is 0 + 1 = 1.
    const Vector4f p = *h.rootPose()->getPosQuatChannelPos(3);
    // Added in character space: the stand-in pose's (2, 3, 0) plus the target.
    if (enable == 0) {
      EXPECT_TRUE(kinettest::near4(p, {2, 3, 0, 0}, 1e-6f));
    } else {
      EXPECT_TRUE(kinettest::near4(p, {4.5f, 9, 1, 0}, 1e-5f)) << p.x << " " << p.y << " " << p.z;
    }
  }
}

struct Instance : kinettest::ThreadInstance {
  // Written once by run() after the last frame, on whichever thread ran the instance, and read by
  // the test after the join.
  std::vector<Vector4f> pose;
};

void run(Instance& in, int frames) {
  for (int f = 0; f < frames; ++f) {
    // Temporary memory is dropped between frames only, before the next update starts and after the
    // previous frame's tasks have all run.
    in.temp.reset();
    in.net->startUpdate(1.0f / 30, false, true, false, true, false);
    // A frame is finished when executeTasks returns 0, so the call is repeated until then.
    while (in.net->executeTasks(nullptr) != 0) {
    }
  }
  const AttribData* a = in.net->getAttribData(ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1, INVALID_NODE_ID,
                                              in.net->getCurrentFrameNo(), ANIMATION_SET_ANY);
  // The type is checked before the cast. If the attribute is absent or of another type the pose
  // stays empty, which the test's size checks catch.
  if (a && a->m_type == ATTRIB_TYPE_TRANSFORM_BUFFER)
    in.pose = channels(static_cast<const AttribDataTransformBuffer*>(a)->m_transformBuffer);
}

TEST(IKNetworks, ParallelInstancesOfAStackMatchASerialRun) {
  smallnodes::startNodeRuntime();
  smallnodes::Graph g = iknet::stack({Kind::HipsIK, Kind::TwoBone, Kind::LockFoot, Kind::HeadLook, Kind::ModifyJoint},
                                     kTarget);
  ak::AlignedBlob blob(ak::NetworkDef(g.desc()));
  // The blob is located in place once and this one definition is shared by all the instances, so
  // it must outlive them.
  auto* def = reinterpret_cast<NetworkDef*>(blob.data());
  ASSERT_TRUE(NetworkDef::locate(def, blob.size()));
  constexpr int kThreads = 4, kPerThread = 2, kFrames = 30;
  auto make = [&] {
    auto in = std::make_unique<Instance>();
    in->create(def);
    // An ASSERT macro returns void and cannot stand in a lambda that returns a value, so the fatal
    // check for null networks follows in the test body.
    EXPECT_NE(in->net, nullptr);
    if (in->net) in->net->addPostUpdateAccessAttrib(1, ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
    return in;
  };
  std::vector<std::unique_ptr<Instance>> parallel;
  // All instances are created on this thread before any worker starts, so only their updates run
  // in parallel.
  for (int i = 0; i < kThreads * kPerThread; ++i) parallel.push_back(make());
  for (const auto& in : parallel) ASSERT_NE(in->net, nullptr);
  std::vector<std::thread> threads;
  // Thread t runs instances 2t and 2t + 1, so thread 3 has 6 and 7 and no instance is shared. t is
  // captured by value because the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) run(*parallel[t * kPerThread + k], kFrames);
    });
  for (std::thread& t : threads) t.join();
  // The reference instance runs after the join, with no other update beside it.
  std::unique_ptr<Instance> serial = make();
  run(*serial, kFrames);
  // Five bones with a position and a rotation each make 10. Two empty poses would otherwise match.
  ASSERT_EQ(serial->pose.size(), 10u);
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(parallel[i]->pose.size(), serial->pose.size());
    // A tolerance of 0 asks for equal values: both runs do the same arithmetic on the same input,
    // so any difference would come from state shared between instances.
    for (size_t c = 0; c < serial->pose.size(); ++c) EXPECT_TRUE(kinettest::near4(parallel[i]->pose[c], serial->pose[c], 0));
    parallel[i]->release();
  }
  serial->release();
}

}  // namespace
