// The retarget tasks (73 to 75) and the scale-character tasks (79 to 81) run through their
// parameters: bind-pose outputs, the completed source pose, the trajectory delta through the
// trajectory joints' frames, channel 0 of the merged buffer, pass-through when the solver could
// not be prepared, and per-joint position scales.
#include <gtest/gtest.h>

#include <cmath>

#include "kinet/solvers/krRetargetTasks.h"
#include "retarget_test_util.h"
#include "tests/corvane/kinet/task_harness.h"

namespace {

using namespace retarget_test;
using kinettest::TaskHarness;
namespace ak = assetkit::network;

// Bound for values that go through the retarget's float maths; bind-pose and pass-through values
// are compared exactly instead.
constexpr f32 kTasksTol = 1e-4f;

// A rig asset whose bind pose tells its joints apart: joint i sits at x = bindOffset + i with no
// rotation, so a value seen in an output names both the rig and the joint it came from. With
// offset 200, joint 8 is at 208. The blob owns the bytes and rig() points into them.
struct RigBlob {
  std::unique_ptr<ak::AlignedBlob> blob;
  explicit RigBlob(const Rig& r, f32 bindOffset) {
    ak::RigDesc d;
    d.parents = r.parents;
    d.bindPose.numChannels = r.count();
    for (u32 i = 0; i < r.count(); ++i) {
      d.bindPose.positions.push_back({bindOffset + f32(i), 0, 0, 0});
      d.bindPose.attitudes.push_back({0, 0, 0, 1});
      d.bindPose.usedChannels.push_back(i);
    }
    // Holds because the loop above listed every joint as used.
    d.bindPose.full = true;
    blob = std::make_unique<ak::AlignedBlob>(ak::Rig(d));
    // Locating works on the blob's own bytes, so it has to come before rig() hands them out.
    EXPECT_TRUE(KR::AnimRigDef::locateAsset(blob->data(), blob->size()));
  }
  KR::AnimRigDef* rig() const { return reinterpret_cast<KR::AnimRigDef*>(blob->data()); }
};

// Only the pointer goes into the attribute, so the RigBlob has to outlive the run of the harness.
void rigInput(TaskHarness& h, u32 index, const RigBlob& r) {
  auto* a = reinterpret_cast<KR::AttribDataRig*>(h.block(32));
  a->setRefCountAndType(0, KR::ATTRIB_TYPE_RIG);
  a->m_rig = r.rig();
  h.input(index, a, 32);
}
// Builds a pose in harness memory, with each position component in [-1, 1] and random unit
// rotations, and returns it so that a test can overwrite channels before the run or compare with
// them afterwards. Channels listed in `unused` keep their random values and lose only their flag,
// so a task that ignored the flag would give a different result.
KR::TransformBuffer* poseInput(TaskHarness& h, u32 index, u32 n, Rng& rng, std::vector<u32> unused = {}) {
  const u64 size = KR::AttribDataTransformBuffer::getMemoryRequirements(n).size;
  KR::MemoryResource r{reinterpret_cast<uintptr_t>(h.block(size)), size};
  auto* a = static_cast<KR::AttribDataTransformBuffer*>(KR::AttribDataTransformBuffer::initInResource(r, n).m_attribData);
  KR::TransformBuffer* b = a->m_transformBuffer;
  for (u32 i = 0; i < n; ++i) {
    const kit::Vec4 v = rng.vec(1), q = rng.rotation();
    *b->getPosQuatChannelPos(i) = {v.x, v.y, v.z, 0};
    *b->getPosQuatChannelQuat(i) = {q.x, q.y, q.z, q.w};
    b->getUsedFlags()->setBit(i);
  }
  // Clearing follows the loop that sets every bit, and the full flag comes last because it is
  // worked out from the bits.
  for (u32 u : unused) b->getUsedFlags()->clearBit(u);
  b->calculateFullFlag();
  h.input(index, a, size);
  return b;
}
void bufferOutput(TaskHarness& h, u32 index, u32 n) {
  h.output(index, KR::ATTRIB_TYPE_TRANSFORM_BUFFER, KR::AttribDataTransformBuffer::getMemoryRequirements(n).size);
}
KR::TransformBuffer* outBuffer(TaskHarness& h, u32 index) {
  return h.out<KR::AttribDataTransformBuffer>(index)->m_transformBuffer;
}

// What a retarget solve reads, in dependency order: members are initialised as declared, so the
// statistics exist before the State made from them. The offsets 100 and 200 keep the two bind
// poses apart from each other and from the input's [-1, 1] range.
struct RetargetSetup {
  Rig src = sourceRig(), tgt = targetRig();
  RigBlob srcRig{src, 100}, tgtRig{tgt, 200};
  Mapping sm, tm;
  Stats stats{kit::RetargetStatsCovering(kEntries, 9)};
  State state{stats};
  RetargetSetup(f32 sourceScale, f32 targetScale)
      : sm(plainMapping(sourceIndices(), sourceScale)), tm(plainMapping(targetIndices(), targetScale)) {}
  // Separate from the constructor, which lets a test alter a mapping first and check the result.
  // Each 9 is a joint count and has to match the length of the index lists and of the parent
  // arrays.
  KR::Retarget::PrepareResult prepare() {
    return KR::Retarget::prepare(state.solver(), *sm.m, 9, src.hierarchy(), *tm.m, 9, tgt.hierarchy());
  }
};

// Source joint 7 and target joint 6 both carry retarget index 5, and the rig scales 1 and 2 give a
// factor of 2 / 1 = 2, hence the doubled position expected below.
TEST(RetargetTasks, TransformsSolveTheCompletedPoseOntoTheTargetBindPose) {
  RetargetSetup s(1.0f, 2.0f);
  ASSERT_EQ(s.prepare(), KR::Retarget::PrepareResult::kOk);
  using S = KR::RetargetSlots::Transforms;
  TaskHarness h(S::Count);
  Rng rng(11);
  const KR::TransformBuffer* in = poseInput(h, S::Input, 9, rng, {2});  // spine root unused: bind pose
  bufferOutput(h, S::Output, 9);
  rigInput(h, S::SourceRig, s.srcRig);
  rigInput(h, S::TargetRig, s.tgtRig);
  // The task finds the solver through this state, so prepare() has to have filled it before the
  // run.
  h.input(S::State, s.state.h.m_attribData, s.state.h.m_size);
  h.run(KR::TaskRetargetTransforms);
  ASSERT_TRUE(h.created(S::Output));
  const KR::TransformBuffer* out = outBuffer(h, S::Output);
  ASSERT_EQ(out->getNumChannels(), 9u);
  // Leg joints map one to one, positions doubled.
  EXPECT_NEAR(out->getPosQuatChannelPos(6)->x, 2 * in->getPosQuatChannelPos(7)->x, kTasksTol);
  // The extra toe has no source: it keeps the target bind pose.
  EXPECT_EQ(out->getPosQuatChannelPos(8)->x, 208.0f);
  // Channel 0 is never marked used by the retarget.
  EXPECT_FALSE(out->getUsedFlags()->isBitSet(0));
  // A full buffer needs every channel's flag, so the clear bit of channel 0 is enough to make this
  // false.
  EXPECT_FALSE(out->isFull());
}

// Without a prepared solver the task copies channels by their own index, with neither mapping nor
// scale: output channel 6 equals input channel 6, where a solve would have read channel 7.
TEST(RetargetTasks, AnUnpreparedSolverPassesTheInputPoseThrough) {
  RetargetSetup s(1.0f, 1.0f);
  // Written after Mapping has checked and located the bytes, so the zero reaches prepare() instead
  // of stopping the mapping from being built.
  s.sm.m->m_body->rigScale = 0.0f;  // refused at preparation
  ASSERT_EQ(s.prepare(), KR::Retarget::PrepareResult::kBadScale);
  using S = KR::RetargetSlots::Transforms;
  TaskHarness h(S::Count);
  Rng rng(5);
  const KR::TransformBuffer* in = poseInput(h, S::Input, 9, rng);
  bufferOutput(h, S::Output, 9);
  rigInput(h, S::SourceRig, s.srcRig);
  rigInput(h, S::TargetRig, s.tgtRig);
  h.input(S::State, s.state.h.m_attribData, s.state.h.m_size);
  h.run(KR::TaskRetargetTransforms);
  const KR::TransformBuffer* out = outBuffer(h, S::Output);
  // Both bind poses have y = 0 while the input's y is random, so a channel filled from a bind pose
  // would fail here. Channel 0 is left out of the comparison.
  for (u32 i = 1; i < 9; ++i) EXPECT_EQ(out->getPosQuatChannelPos(i)->y, in->getPosQuatChannelPos(i)->y) << i;
}

TEST(RetargetTasks, TrajectoryDeltaGoesThroughTheTrajectoryFramesAndTheScale) {
  using S = KR::RetargetSlots::Delta;
  kit::RetargetMappingDesc sd = plainMapping(sourceIndices(), 2.0f), td = plainMapping(targetIndices(), 3.0f);
  const f32 h45 = std::sqrt(0.5f);
  sd.joints[0].frameRotation = {0, 0, h45, h45};  // source trajectory frame: 90 degrees about z
  // Mapping serialises the description when it is built, so the frame has to be set before this.
  Mapping sm(sd), tm(td);
  RigBlob srcRig(sourceRig(), 0), tgtRig(targetRig(), 0);
  struct Row {
    bool invalid;
    bool scaleOverride;
  } rows[] = {{false, false}, {false, true}, {true, false}};
  for (const Row& r : rows) {
    TaskHarness h(S::Count);
    auto* in = reinterpret_cast<KR::AttribDataTrajectoryDeltaTransform*>(h.block(64));
    in->setRefCountAndType(0, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    // The same motion is used in the filtered-out row, where the output still has to be zero.
    in->m_deltaPos = {2, 0, 0, 0};
    in->m_deltaAtt = {0, 0, 0, 1};
    in->m_filteredOut = r.invalid;
    h.input(S::Input, in, 64);
    h.output(S::Output, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, 64);
    rigInput(h, S::SourceRig, srcRig);
    rigInput(h, S::TargetRig, tgtRig);
    h.input(S::SourceMapping, sm.m, 0);
    h.input(S::TargetMapping, tm.m, 0);
    // The override replaces the target rig's scale and does not multiply it: y comes out as -5,
    // not -15. The division by the source scale of 2 stays. With nothing connected to the slot,
    // the target mapping's 3 applies.
    if (r.scaleOverride) h.f32Value(S::Scale, 5.0f);
    h.run(KR::TaskRetargetTrajectoryDeltaTransform);
    auto* out = h.out<KR::AttribDataTrajectoryDeltaTransform>(S::Output);
    if (r.invalid) {
      EXPECT_EQ(out->m_filteredOut, 1);
      EXPECT_EQ(out->m_deltaPos.x, 0.0f);
      continue;
    }
    // (2, 0, 0) / 2 into the source frame (a quarter turn about z) gives (0, -1, 0), times the scale.
    const f32 scale = r.scaleOverride ? 5.0f : 3.0f;
    EXPECT_EQ(out->m_filteredOut, 0);
    EXPECT_NEAR(out->m_deltaPos.x, 0.0f, kTasksTol);
    EXPECT_NEAR(out->m_deltaPos.y, -scale, kTasksTol);
    // An identity rotation stays identity through a change of frame, so w is 1 even though the
    // source frame is turned.
    EXPECT_NEAR(out->m_deltaAtt.w, 1.0f, kTasksTol);
  }
}

// One task applies two rules: channel 0 follows the trajectory delta, 0.5 / 1 * 2 = 1, and the
// other channels follow the solver. It is therefore given both mappings as well as the prepared
// state.
TEST(RetargetTasks, MergedBufferKeepsTheRetargetedDeltaInChannelZero) {
  RetargetSetup s(1.0f, 2.0f);
  ASSERT_EQ(s.prepare(), KR::Retarget::PrepareResult::kOk);
  using S = KR::RetargetSlots::DeltaAndTransforms;
  for (bool deltaUsed : {true, false}) {
    TaskHarness h(S::Count);
    Rng rng(9);
    // In the second pass channel 0 loses its flag but still gets the 0.5 written below, so the
    // expected 0 shows that the flag decides, not the value.
    KR::TransformBuffer* in = poseInput(h, S::Input, 9, rng, deltaUsed ? std::vector<u32>{} : std::vector<u32>{0});
    *in->getPosQuatChannelPos(0) = {0.5f, 0, 0, 0};
    *in->getPosQuatChannelQuat(0) = {0, 0, 0, 1};
    bufferOutput(h, S::Output, 9);
    rigInput(h, S::SourceRig, s.srcRig);
    rigInput(h, S::TargetRig, s.tgtRig);
    h.input(S::State, s.state.h.m_attribData, s.state.h.m_size);
    h.input(S::SourceMapping, s.sm.m, 0);
    h.input(S::TargetMapping, s.tm.m, 0);
    h.run(KR::TaskRetargetTrajectoryDeltaAndTransforms);
    const KR::TransformBuffer* out = outBuffer(h, S::Output);
    EXPECT_EQ(out->getUsedFlags()->isBitSet(0), deltaUsed);
    EXPECT_NEAR(out->getPosQuatChannelPos(0)->x, deltaUsed ? 1.0f : 0.0f, kTasksTol);
    EXPECT_NEAR(out->getPosQuatChannelPos(6)->x, 2 * in->getPosQuatChannelPos(7)->x, kTasksTol);
  }
}

// --- scale character ---

KR::AttribDataHandle scaleState(u32 n, std::vector<f32> scales) {
  // The caller owns the memory behind the handle and releases it with memFree. Joints without a
  // given scale keep what create() put there.
  KR::AttribDataHandle h = KR::AttribDataScaleCharacterState::create(&KNP::HeapAllocator::instance(), n, 0);
  auto* s = static_cast<KR::AttribDataScaleCharacterState*>(h.m_attribData);
  for (size_t i = 0; i < scales.size() && i < n; ++i) s->m_jointScale[i] = scales[i];
  return h;
}

// The state covers four joints and the pose has six, so the last two channels have no scale to
// read. The negative and zero scales are applied as they stand: -1 mirrors the position and 0
// moves it to the origin.
TEST(ScaleCharacterTasks, PositionsScaledPerJointRotationsUnchanged) {
  const KR::AttribDataHandle st = scaleState(4, {2.0f, 0.5f, -1.0f, 0.0f});
  using T = KR::ScaleCharacterSlots::Transforms;
  TaskHarness h(T::Count);
  Rng rng(2);
  const KR::TransformBuffer* in = poseInput(h, T::Input, 6, rng);
  bufferOutput(h, T::Output, 6);
  h.input(T::State, st.m_attribData, st.m_size);
  h.run(KR::TaskScaleCharacterTransforms);
  const KR::TransformBuffer* out = outBuffer(h, T::Output);
  const f32 k[6] = {2.0f, 0.5f, -1.0f, 0.0f, 1.0f, 1.0f};  // channels past the state keep their positions
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(out->getPosQuatChannelPos(i)->z, k[i] * in->getPosQuatChannelPos(i)->z) << i;
    EXPECT_EQ(out->getPosQuatChannelQuat(i)->w, in->getPosQuatChannelQuat(i)->w) << i;
  }
  EXPECT_EQ(out->getPosQuatChannelPos(1)->w, 0.0f);
  KNP::HeapAllocator::instance().memFree(st.m_attribData);
}

TEST(ScaleCharacterTasks, TrajectoryDeltaTakesTheTrajectoryJointsScale) {
  const KR::AttribDataHandle st = scaleState(9, {2.0f, 0.5f});
  RigBlob rig(sourceRig(), 0);
  using D = KR::ScaleCharacterSlots::Delta;
  {
    TaskHarness h(D::Count);
    auto* in = reinterpret_cast<KR::AttribDataTrajectoryDeltaTransform*>(h.block(64));
    in->setRefCountAndType(0, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM);
    // The w of 7 is a marker: it has to come out as 0, neither kept nor scaled to 14. The z of 3
    // takes joint 0's scale of 2 and gives 6.
    in->m_deltaPos = {1, 2, 3, 7};
    in->m_deltaAtt = {0, 1, 0, 0};
    h.input(D::Input, in, 64);
    h.output(D::Output, KR::ATTRIB_TYPE_TRAJECTORY_DELTA_TRANSFORM, 64);
    rigInput(h, D::Rig, rig);
    h.input(D::State, st.m_attribData, st.m_size);
    h.run(KR::TaskScaleCharacterDeltaTransform);
    auto* out = h.out<KR::AttribDataTrajectoryDeltaTransform>(D::Output);
    EXPECT_EQ(out->m_deltaPos.z, 6.0f);
    EXPECT_EQ(out->m_deltaPos.w, 0.0f);
    EXPECT_EQ(out->m_deltaAtt.y, 1.0f);
  }
  {
    // Here the input slot holds a whole pose: channel 0 takes joint 0's scale of 2, and channel 1
    // its own joint's 0.5.
    TaskHarness h(D::Count);
    Rng rng(4);
    const KR::TransformBuffer* in = poseInput(h, D::Input, 9, rng);
    bufferOutput(h, D::Output, 9);
    rigInput(h, D::Rig, rig);
    h.input(D::State, st.m_attribData, st.m_size);
    h.run(KR::TaskScaleCharacterDeltaAndTransforms);
    const KR::TransformBuffer* out = outBuffer(h, D::Output);
    EXPECT_FLOAT_EQ(out->getPosQuatChannelPos(0)->x, 2.0f * in->getPosQuatChannelPos(0)->x);
    EXPECT_FLOAT_EQ(out->getPosQuatChannelPos(1)->x, 0.5f * in->getPosQuatChannelPos(1)->x);
  }
  // Freed once both harnesses are out of scope, since each was given a pointer to this memory.
  KNP::HeapAllocator::instance().memFree(st.m_attribData);
}

}  // namespace
