// The IK solvers and the IK nodes.
//   TwoBoneIK/pole:P: ns per solve of a leg with the pole vector on (1) or off (0), targets
//     cycling through reachable and unreachable points; goal <= 115 ns with the pole vector.
//   PointIK/one-joint: ns per aim of one joint and its pointing origin (offset and up vector);
//     goal <= 55 ns. PointIK/head: a four-joint head and its pointing origin, keeping upright.
//   HipsIK: ns per leg solve of the hips solver with an effector offset.
//   GunAimIK: ns per gun-aim solve (the task's body: the pose copied, a two-joint spine aimed,
//     the primary arm bent back onto the gun) on a 17-joint rig.
//   IKNetwork/C: C characters of 67 joints, each a clip under hips IK, two-bone IK on one leg,
//     lock foot on the other and head look; us_per_character, ns_per_joint and heap calls per
//     frame (goal 0).
// The counters peer_ns beside the solves are an open-source animation library's IK jobs measured
// on this machine (two-bone with pole vector 142 ns, aim with offset and up vector 69 ns; best of
// 25 pinned runs); goal_ns is 0.8 of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/corvane/kinet_bench_runtime.h"
#include "bench/corvane/kinet_crowd.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRig.h"
#include "kinet/krTask.h"
#include "kinet/solvers/krHipsIK.h"
#include "kinet/solvers/krIKTaskSlots.h"
#include "kinet/solvers/krIKTasks.h"
#include "kinet/solvers/krPointIK.h"
#include "kinet/solvers/krTwoBoneIK.h"
#include "tools/assetkit/network/ik_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tests/support/counting_new.h"

namespace {

using KNP::Quat;
using KNP::Vector3;
using KR::IKTransform;

constexpr f64 kPeerTwoBoneNs = 142, kPeerAimNs = 69;

// Divides by the axis length, so the axis need not be a unit vector but must not be zero. An angle
// of 0.2 about x gives x = sin(0.1) ≈ 0.0998 and w = cos(0.1) ≈ 0.995.
Quat axisAngle(Vector3 a, f32 angle) {
  const f32 l = std::sqrt(a.dot(a)), s = std::sin(0.5f * angle) / l;
  return {a.x * s, a.y * s, a.z * s, std::cos(0.5f * angle)};
}

// 64 targets around a leg of 0.9: most in reach, some beyond.
std::vector<IKTransform> targets(f32 radius) {
  // The fixed seed makes repeated calls with the same radius return the same targets, so the two
  // pole rows of TwoBoneIK solve identical points.
  std::mt19937 rng(5);
  std::uniform_real_distribution<f32> u(-1, 1);
  std::vector<IKTransform> t;
  for (int i = 0; i < 64; ++i) {
    // Lowering y by 0.5 puts it in -1.5 to 0.5, which favours points below the hip, where the rest
    // legs hang.
    Vector3 v{u(rng), u(rng) - 0.5f, u(rng), 0};
    // The direction is kept and the length redrawn between 0 and the radius. With radius 1.1 and a
    // leg of 0.45 + 0.45 = 0.9, a draw above about 0.82 lies out of reach, which is roughly 18 %
    // of draws.
    v = v * (radius * std::fabs(u(rng)) / std::sqrt(v.dot(v)));
    // Adding 2 keeps the axis z at 1 or more, so axisAngle never gets a zero axis. The turn stays
    // within one radian either way.
    t.push_back({v, axisAngle({u(rng), u(rng), u(rng) + 2, 0}, u(rng))});
  }
  return t;
}

void setPeer(benchmark::State& state, f64 peer) {
  state.counters["peer_ns"] = peer;
  state.counters["goal_ns"] = 0.8 * peer;
}

void TwoBoneIK(benchmark::State& state) {
  const bool pole = state.range(0) != 0;
  // Positions are offsets from the joint before: the second and third entries add up to the 0.9
  // leg that the target radii are chosen against. The fourth extends past the end of the leg.
  const IKTransform rest[4] = {{{0, 0, 0, 0}, Quat::identity()},
                               {{0, -0.45f, 0, 0}, axisAngle({1, 0, 0, 0}, 0.2f)},
                               {{0, -0.45f, 0, 0}, Quat::identity()},
                               {{0, -0.05f, 0.12f, 0}, Quat::identity()}};
  KR::TwoBoneIKParams p = KR::TwoBoneIKParams::defaults({-1, 0, 0, 0});
  // This flag is the sole difference between the two rows. The axis and direction below are filled
  // in either way, so the gap between the rows is the cost of the pole vector.
  p.usePoleDirection = pole;
  p.poleReferenceAxis = {0, 0, 1, 0};
  p.poleDirection = {0.2f, 0, 1, 0};
  p.endOrientationWeight = 1;
  p.twistWeight = 0.5f;
  p.maxReachFraction = 0.99999f;
  p.preventHingeFlip = true;
  const std::vector<IKTransform> t = targets(1.1f);
  IKTransform j[4];
  size_t k = 0;
  for (auto _ : state) {
    // The solver writes its result into j, so the rest pose is restored before each solve. Without
    // this a solve would start from the previous answer. The copy is part of the measured time.
    for (int i = 0; i < 4; ++i) j[i] = rest[i];
    // The mask wraps the index at 64 (k = 64 reads target 0 again) and works because targets()
    // returns exactly 64, a power of two. Change both together.
    KR::TwoBoneIK::solve(p, j, t[k++ & 63]);
    benchmark::DoNotOptimize(j[0].rot);
  }
  state.SetItemsProcessed(state.iterations());
  setPeer(state, kPeerTwoBoneNs);
}
BENCHMARK(TwoBoneIK)->ArgName("pole")->Arg(0)->Arg(1);

// Holds one joint per weight plus a last entry for the pointing origin, with rest, indices and
// records kept at equal length. params points into records, so a copied chain would still refer to
// the original's records.
struct PointChain {
  std::vector<IKTransform> rest;
  std::vector<u32> indices;
  std::vector<KR::PointIKJointParams> records;
  KR::PointIKParams params{};
  explicit PointChain(const std::vector<f32>& weights) {
    for (size_t i = 0; i < weights.size(); ++i) {
      // The first joint sits at the chain's origin and later ones 0.15 above their predecessor,
      // each tilted slightly about x.
      rest.push_back({{0, i ? 0.15f : 0.0f, 0, 0}, axisAngle({1, 0, 0, 0}, 0.05f)});
      KR::PointIKJointParams r{};
      r.weight = weights[i];
      r.enabled = 1;
      records.push_back(r);
    }
    rest.push_back({{0, 0.08f, 0.1f, 0}, Quat::identity()});
    records.push_back({});
    for (u32 i = 0; i < rest.size(); ++i) indices.push_back(i);
    params.pointingVector = {0, 0, 1, 0};
    params.worldUpAxis = {0, 1, 0, 0};
    // Taken after the last push_back, since growing the vector may move its storage and leave this
    // pointer dangling.
    params.perJointParams = records.data();
  }
};

// Shared body of both PointIK rows. The solver gets one joint more than there are weights: 2 for
// the single joint, 5 for the head.
void PointIK(benchmark::State& state, const std::vector<f32>& weights, bool upright) {
  PointChain c(weights);
  c.params.keepUpright = upright;
  const std::vector<IKTransform> t = targets(3.0f);
  std::vector<IKTransform> j(c.rest.size());
  size_t k = 0;
  const IKTransform root{{0, 1.4f, 0, 0}, Quat::identity()};
  for (auto _ : state) {
    for (size_t i = 0; i < j.size(); ++i) j[i] = c.rest[i];
    IKTransform target = t[k++ & 63];
    // Shifts the cloud of targets, up to 3 from the origin, upwards and forwards along the rest
    // pointing axis z. Some targets still fall behind the chain.
    target.pos = target.pos + Vector3{0, 1.5f, 1.5f, 0};
    KR::PointIK::solve(c.params, j.data(), c.indices.data(), u32(j.size()), target, &root, nullptr);
    benchmark::DoNotOptimize(j[0].rot);
  }
  state.SetItemsProcessed(state.iterations());
}
void PointIKOneJoint(benchmark::State& state) {
  PointIK(state, {1.0f}, false);
  setPeer(state, kPeerAimNs);
}
// Sets no peer counters, because the peer figure is for aiming a single joint.
void PointIKHead(benchmark::State& state) { PointIK(state, {0.2f, 0.2f, 0.3f, 1.0f}, true); }
BENCHMARK(PointIKOneJoint)->Name("PointIK/one-joint");
BENCHMARK(PointIKHead)->Name("PointIK/head");

void HipsIK(benchmark::State& state) {
  const IKTransform rest[4] = {{{0, 0, 0, 0}, Quat::identity()},
                               {{0, -0.45f, 0, 0}, axisAngle({1, 0, 0, 0}, -0.3f)},
                               {{0, -0.45f, 0, 0}, Quat::identity()},
                               {{0, -0.05f, 0.12f, 0}, Quat::identity()}};
  KR::TwoBoneIKParams p = KR::TwoBoneIKParams::defaults({-1, 0, 0, 0});
  p.maxReachFraction = 0.99999f;
  p.preventHingeFlip = true;
  // Radius 1.0 against a 0.9 leg leaves about a tenth of the draws out of reach.
  const std::vector<IKTransform> t = targets(1.0f);
  IKTransform j[4];
  size_t k = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) j[i] = rest[i];
    KR::HipsIK::solve(p, j, t[k++ & 63]);
    benchmark::DoNotOptimize(j[0].rot);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HipsIK);

// --- gun aim, as the dispatcher runs its task ---

namespace ak = assetkit::network;

// 0 root, 1 hips, 2 spine, 3 chest, 4 shoulder, 5 elbow, 6 hand, 7 gun (under the chest), then
// the rest of a character hanging from the hips.
ak::RigDesc gunRig() {
  ak::RigDesc r;
  // 0xFFFFFFFF marks the root, and a parent comes before its children. Entries 8 to 11 and 12 to
  // 15 are two chains from the hips, and 16 hangs from the chest. The length must stay equal to
  // GunAimTask::kChannels.
  r.parents = {0xFFFFFFFFu, 0, 1, 2, 3, 4, 5, 3, 1, 8, 9, 10, 1, 12, 13, 14, 3};
  r.bindPose.numChannels = u32(r.parents.size());
  r.bindPose.positions = {{0, 0, 0, 0},     {0, 1, 0, 0},      {0, 0.2f, 0, 0}, {0, 0.3f, 0, 0}, {0.2f, 0.1f, 0, 0},
                          {0.3f, 0, 0, 0},  {0.28f, 0, 0, 0},  {0.4f, 0.1f, 0.3f, 0}};
  // The eight positions above cover the joints up to the gun. The resize gives the other nine a
  // drop of 0.2.
  r.bindPose.positions.resize(r.parents.size(), {0, -0.2f, 0, 0});
  r.bindPose.attitudes.assign(r.parents.size(), ak::kIdentityQuat);
  // The quaternion holds half angles, so this bends the elbow by 0.4 radians about y, the hinge
  // axis given to the chain below.
  r.bindPose.attitudes[5] = {0, std::sin(0.2f), 0, std::cos(0.2f)};
  for (u32 i = 0; i < r.parents.size(); ++i) r.bindPose.usedChannels.push_back(i);
  return r;
}

// Builds the gun-aim task's parameters once, then lets run() repeat the task on them. The
// parameters hold raw pointers into blocks and rig, which must therefore live as long as the task
// is run.
struct GunAimTask {
  static constexpr u32 kChannels = 17;
  // The slot indices and the size of params are both asked for with false. They must use the same
  // flag, or an index may not fit the array.
  const KR::IKSlots::GunAim S = KR::IKSlots::GunAim::of(false);
  std::vector<std::unique_ptr<u8[]>> blocks;
  std::vector<KR::TaskParameter> params = std::vector<KR::TaskParameter>(KR::IKSlots::GunAim::count(false));
  ak::AlignedBlob rig{ak::Rig(gunRig())};
  std::vector<u8> heap = std::vector<u8>(64 * 1024);
  KNP::FastHeapAllocator temp;
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::AttribData* out = nullptr;
  u64 outSize = 0;

  // Returns zeroed memory aligned to 16. The 16 spare bytes cover the at most 15 lost in rounding
  // up: 0x1008 becomes 0x1010. Growth of the vector moves the owning pointers but not the memory,
  // so earlier results stay valid.
  u8* block(u64 size) {
    blocks.emplace_back(new u8[size + 16]());
    return reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(blocks.back().get()) + 15) & ~uintptr_t(15));
  }
  void input(u32 i, KR::AttribData* a, u64 size) {
    params[i].m_taskParamFlags = KR::TPARAM_FLAG_INPUT;
    params[i].m_attribDataHandle = {a, size, 16, 0};
  }
  void record(u32 i, const ak::AttribDesc& d) {
    u8* m = block(d.bytes.size());
    std::memcpy(m, d.bytes.data(), d.bytes.size());
    // The type's locate function runs on the copy at its final address, after the bytes are in
    // place and before the parameter refers to it.
    KR::Manager::getInstance().getAttribLocateFn(d.type)(reinterpret_cast<KR::AttribData*>(m));
    input(i, reinterpret_cast<KR::AttribData*>(m), d.bytes.size());
  }
  GunAimTask() {
    // Must come first: record() below asks the runtime's Manager for locate functions.
    kinetbench::startCountedRuntime();
    if (!KR::AnimRigDef::locateAsset(rig.data(), rig.size())) std::abort();
    auto* r = reinterpret_cast<KR::AttribDataRig*>(block(32));
    r->setRefCountAndType(0, KR::ATTRIB_TYPE_RIG);
    r->m_rig = reinterpret_cast<KR::AnimRigDef*>(rig.data());
    input(S.rig, r, 32);
    const u64 size = KR::AttribDataTransformBuffer::getMemoryRequirements(kChannels).size;
    KR::MemoryResource res{reinterpret_cast<uintptr_t>(block(size)), size};
    auto* in = static_cast<KR::AttribDataTransformBuffer*>(KR::AttribDataTransformBuffer::initInResource(res, kChannels).m_attribData);
    // The input pose is the rig's bind pose, read through the rig located above.
    const KR::TransformBuffer* bind = r->m_rig->getBindPose()->m_transformBuffer;
    for (u32 i = 0; i < kChannels; ++i) {
      *in->m_transformBuffer->getPosQuatChannelPos(i) = *bind->getPosQuatChannelPos(i);
      *in->m_transformBuffer->getPosQuatChannelQuat(i) = *bind->getPosQuatChannelQuat(i);
      in->m_transformBuffer->getUsedFlags()->setBit(i);
    }
    // Follows the loop because it derives the full flag from the used bits set there.
    in->m_transformBuffer->calculateFullFlag();
    input(S.in, in, size);
    record(S.setup, ak::GunAimSetup(1.0f, false, false));
    ak::GunAimChainDesc chain;
    chain.gunBarrelOffset = {0, 0, 0.4f, 0};
    chain.primaryHingeAxis = {0, 1, 0, 0};
    chain.rootJoint = 2, chain.endJoint = 3, chain.gunJoint = 7, chain.primaryHand = 6;
    // Two weighted records match the two aimed joints, 2 and 3. The list is then padded to four
    // with the extra two disabled.
    for (f32 w : {0.5f, 1.0f}) {
      ak::PointIKJointDesc j;
      j.weight = w;
      chain.ik.joints.push_back(j);
    }
    chain.ik.joints.resize(4);
    chain.ik.joints[2].enabled = chain.ik.joints[3].enabled = false;
    record(S.chain, ak::GunAimChain(chain));
    auto* t = reinterpret_cast<KR::AttribDataVector3*>(block(32));
    t->setRefCountAndType(0, KR::ATTRIB_TYPE_VECTOR3);
    t->m_value = {2, 1.5f, 4, 0};
    input(S.target, t, 32);
    outSize = size;
    out = reinterpret_cast<KR::AttribData*>(block(size));
    temp.init(heap.data(), heap.size(), 16);
    dispatcher = KR::DispatcherBasic::create();
    dispatcher->setAllocators(&temp, &KNP::HeapAllocator::instance());
  }
  ~GunAimTask() { dispatcher->destroy(); }
  // Puts the output back to its not-created state and asks for creation again, so a run does the
  // same work as the first in the same block. The target is changed in place, and the reset
  // returns the previous run's temporary memory.
  void run(f32 targetX) {
    out->setRefCountAndType(0, KR::ATTRIB_TYPE_TRANSFORM_BUFFER);
    out->m_unused = KR::kAttribNotCreatedMark;
    params[S.out].m_taskParamFlags = KR::TPARAM_FLAG_OUTPUT | KR::TPARAM_FLAG_NEEDS_CREATE;
    params[S.out].m_attribDataHandle = {out, outSize, 16, 0};
    static_cast<KR::AttribDataVector3*>(params[S.target].m_attribDataHandle.m_attribData)->m_value.x = targetX;
    temp.reset();
    KR::TaskParameters p{params.data(), u32(params.size()), dispatcher, nullptr};
    KR::TaskGunAimTransforms(&p);
  }
};

void GunAimIK(benchmark::State& state) {
  GunAimTask task;
  u32 k = 0;
  for (auto _ : state) {
    // Steps x through 16 values from -2 to 1.75 in quarters, then starts over, so consecutive
    // solves aim at different points.
    task.run(f32(k++ & 15) * 0.25f - 2.0f);
    benchmark::DoNotOptimize(task.out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GunAimIK);

// --- a crowd of IK characters ---

constexpr u32 kJoints = 67;
constexpr u64 kRigObjectID = 0x4B1;
// CharacterRig(67): hips 1, spine 2..17, legs 18..30 and 31..42 from the hips.
enum : u16 { kNetwork, kHipsNode, kTwoBoneNode, kLockFootNode, kHeadLookNode, kClipNode, kFootTarget, kLookTarget,
             kWeight, kNumNodes };

// Chains network, hips, two-bone, lock foot, head look and clip. A node names its parent and its
// child, so inserting or moving one means editing both neighbours. The enum values are the indices
// into g.
ak::NetworkDesc ikGraph() {
  std::vector<ak::GraphNode> g(kNumNodes);
  g[kNetwork] = ak::NetworkRootNode(kHipsNode, u32(kRigObjectID));
  ak::HipsIKLegsDesc legs;
  const u32 l0[4] = {18, 19, 20, 21}, l1[4] = {31, 32, 33, 34};
  for (u32 k = 0; k < 4; ++k) legs.legs[0][k] = l0[k], legs.legs[1][k] = l1[k];
  legs.hipsJoint = 1;
  legs.hasEffectorJoint = true;
  // 0xFFFF is no index in this graph and stands for an input left unconnected. The foot target
  // also drives the two-bone node, and kWeight feeds all four IK nodes.
  g[kHipsNode] = ak::HipsIKNode(kNetwork, kTwoBoneNode, {{kFootTarget, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {0xFFFF, 0},
                                                         {kWeight, 0}},
                                ak::HipsIKDef({}), ak::HipsIKLegs(legs));
  ak::TwoBoneIKChainDesc leg;
  // Joint 20 is the third of the first leg (18, 19, 20). The lock-foot node takes 31, 32 and 33 of
  // the other, so the two nodes work on separate legs.
  leg.endJoint = 20;
  g[kTwoBoneNode] = ak::TwoBoneIKNode(kHipsNode, kLockFootNode,
                                      {{kFootTarget, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {kWeight, 0}, {0xFFFF, 0}},
                                      ak::TwoBoneIKSetup({}), ak::TwoBoneIKChain(leg));
  ak::LockFootChainDesc lf;
  lf.hip = 31, lf.knee = 32, lf.ankle = 33;
  g[kLockFootNode] = ak::LockFootNode(kTwoBoneNode, kHeadLookNode, {{kWeight, 0}, {0xFFFF, 0}}, ak::LockFootSetup({}),
                                      ak::LockFootChain(lf));
  ak::HeadLookChainDesc head;
  head.rootJoint = 14;
  head.endJoint = 17;
  for (f32 w : {0.2f, 0.2f, 0.3f, 1.0f}) {
    ak::PointIKJointDesc j;
    j.weight = w;
    head.ik.joints.push_back(j);
  }
  // The four weights belong to joints 14 to 17. This fifth record follows them and is disabled.
  head.ik.joints.push_back({});
  head.ik.joints.back().enabled = false;
  g[kHeadLookNode] = ak::HeadLookNode(kLockFootNode, kClipNode, {kLookTarget, 0}, {kWeight, 0},
                                      ak::HeadLookSetup(1, false, false), ak::HeadLookChain(head));
  g[kClipNode] = ak::AsaPlaybackNode(kHeadLookNode, 0);
  g[kFootTarget] = ak::Vector3ControlParamNode(kNetwork, {0.05f, -0.1f, 0.1f, 0});
  g[kLookTarget] = ak::Vector3ControlParamNode(kNetwork, {0.5f, 2.0f, 2.0f, 0});
  g[kWeight] = ak::FloatControlParamNode(kNetwork, 1.0f);
  ak::NetworkDesc d;
  if (!ak::buildGraph(d, g, kinetbench::resolveRegistered)) std::abort();
  ak::UseUpdateTables(d, kHipsNode, {kFootTarget, kLookTarget, kWeight});
  return d;
}

class IKCrowd : public kinetbench::CrowdBase {
 public:
  explicit IKCrowd(u32 characters) : CrowdBase(kJoints, characters, kRigObjectID, {1, 31, 11, false}, ikGraph, kClipNode, 1) {}
  void frame() {
    for (auto& c : m_characters) update(*c, 1.0f / 30);
  }
};

void IKNetwork(benchmark::State& state) {
  const u32 characters = u32(state.range(0));
  IKCrowd crowd(characters);
  // Warm-up frames keep first-use allocations out of the measured frames, where the goal is no
  // heap calls.
  for (int i = 0; i < 3; ++i) crowd.frame();
  kinetbench::measureFrames(state, characters, kJoints, [&] { crowd.frame(); });
}
BENCHMARK(IKNetwork)->ArgName("characters")->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
