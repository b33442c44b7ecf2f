// Head look and gun aim: the child's pose copied, the chain solved with the point-IK solver in
// the frame of the chain's parent and blended in by the weight; gun aim then bends the arms
// with the two-bone solver so that the hands stay on the gun. Also the set-up task that turns
// the character's world matrix into the trajectory transform these tasks read.
#include "kinet/krAttribData.h"
#include "kinet/krNetworkDebugInterface.h"
#include "kinet/solvers/krIKTaskSlots.h"
#include "kinet/solvers/krIKTasks.h"
#include "kinet/solvers/krPointIK.h"
#include "krIKTaskCommon.h"

namespace KR {

using namespace iktask;

namespace {

IKTransform transformOf(const TaskParameters* p, u32 index) {
  // Without the attribute the result is identity, so using it as a frame changes nothing.
  if (auto* t = inputAs<const AttribDataTransform>(p, index, ATTRIB_TYPE_TRANSFORM))
    return {vec(t->m_pos), quat(t->m_att).normalisedOrIdentity()};
  return IKTransform::identity();
}

// T in the character's frame: from world space through the world transform and then the delta,
// or only through the delta.
Vector3 targetToCharacter(Vector3 t, bool inWorld, bool followsDelta, const IKTransform& world,
                          const IKTransform& delta) {
  // The order matters, because the delta lies inside the world transform. Without rotations, a
  // world position of 10 and a delta of 1 along x turn a target at x = 15 into 4. A world-space
  // target goes through the delta whatever followsDelta says.
  if (inWorld) t = inverseRotate(world.rot, t - world.pos);
  if (inWorld || followsDelta) t = inverseRotate(delta.rot, t - delta.pos);
  return t;
}

// The rig indices of a chain of n joints ending at `end`, root-most first; false when a joint
// or a needed parent lies outside the rig.
bool chainIndices(const Pose& pose, u32 end, u32 n, u32* out) {
  // Fills out from the back, since the walk goes from child to parent. The parent of the first
  // joint is not looked up, so a chain may start at the top of the rig. The signed index can hold
  // a parent below zero, which inside is there to refuse.
  i64 j = end;
  for (u32 i = n; i-- > 0;) {
    if (!pose.inside(j)) return false;
    out[i] = u32(j);
    if (i) j = pose.parent(j);
  }
  return true;
}

// The input pose is copied to the output first, so the later early returns still leave a usable
// pose there. merged chooses the slot layout and where the delta and world transforms come from;
// the rest is the same for both tasks.
void headLook(TaskParameters* p, bool merged) {
  const auto S = IKSlots::HeadLook::of(merged);
  const char* name = merged ? "TaskHeadLookTrajectoryDeltaAndTransforms" : "TaskHeadLookTransforms";
  const TransformBuffer* in = bufferOf(p, S.in);
  if (!in) return;
  const AnimRigDef* rig = rigOf(p, S.rig);
  TransformBuffer* out = copyInputToOutput(p, S.out, in, rig);
  if (!out) return;
  auto* chain = defOf<AttribDataHeadLookChain>(p, S.chain, ATTRIB_TYPE_HEAD_LOOK_CHAIN);
  auto* setup = defOf<AttribDataHeadLookSetup>(p, S.setup, ATTRIB_TYPE_HEAD_LOOK_SETUP);
  Pose pose(out, rig);
  if (!chain || !setup || !pose.bind) return reportPassThrough(p, S.out, name, "no chain, set-up or rig");
  const u32 n = chain->m_numJoints;
  const i64 rootJoint = chain->m_rootJointIndex;
  if (!pose.inside(chain->m_endJointIndex) || !pose.inside(rootJoint) || n == 0)
    return reportPassThrough(p, S.out, name, "a chain joint outside the rig");

  const f32 w = weightCP(p, S.weight, setup->m_blendWeight);
  // The joints are filled before the target is looked up, so this happens even when there is
  // nothing to look at. The full flag is worked out again because filling can change which joints
  // are present.
  for (i64 j = chain->m_endJointIndex; j >= rootJoint && pose.inside(j); j = pose.parent(j)) pose.fill(u32(j));
  out->calculateFullFlag();
  Vector3 target;
  if (!vector3CP(p, S.target, target)) return;  // no target: nothing to look at

  TempArray<u32> rigIndex(p, n, 4);
  // One more than the rig joints, for the end effector. The count is widened to 64 bits before
  // adding, so the sum cannot wrap to zero.
  TempArray<IKTransform> joints(p, u64(n) + 1, 16);
  TempArray<u32> solverIndex(p, u64(n) + 1, 4);
  if (!rigIndex.data || !joints.data || !solverIndex.data)
    return reportPassThrough(p, S.out, name, "no temporary memory");
  if (!chainIndices(pose, chain->m_endJointIndex, n, rigIndex.data))
    return reportPassThrough(p, S.out, name, "the chain is deeper than the rig");

  const IKTransform delta = merged ? channel0Of(in) : deltaOf(p, S.delta);
  const IKTransform world = merged ? worldOf(characterPropertiesOf(p, S.root)) : transformOf(p, S.root);
  target = targetToCharacter(target, setup->m_targetInWorldSpace, setup->m_targetFollowsTrajectoryDelta, world, delta);
  // The solver's root is everything above the chain, so the joints can stay local while the target
  // is in character space.
  const IKTransform root = pose.accumulate(pose.parent(rootJoint), 1);
  for (u32 i = 0; i < n; ++i) joints.data[i] = pose.local(rigIndex.data[i]);
  // The effector is a further joint with index n, so perJointParams needs n + 1 entries. Its
  // solved rotation is not written back.
  joints.data[n] = {chain->m_endEffectorOffset, Quat::identity()};
  for (u32 i = 0; i <= n; ++i) solverIndex.data[i] = i;
  PointIK::solve(*chain->m_pointIKParams, joints.data, solverIndex.data, n + 1, {target, Quat::identity()}, &root,
                 nullptr);
  for (u32 i = 0; i < n; ++i) {
    // The blend starts from the rotation in the output: a weight of 0 keeps the copied pose and 1
    // takes the solved rotation.
    Quat q = quat(*out->getPosQuatChannelQuat(rigIndex.data[i]));
    q.fastSlerpShortest(joints.data[i].rot, w);
    pose.setRotation(rigIndex.data[i], q);
  }
}

// --- gun aim ---

struct GunAimSolve {
  TaskParameters* p;
  Pose& pose;
  const AttribDataJointLimits* limits;
  bool applyLimits;

  // Bends the arm of `hand` so that the hand reaches `target` (character space); with
  // `updateTarget` the target becomes the hand's achieved transform.
  bool solveArm(u32 hand, const Vector3& hinge, IKTransform& target, bool updateTarget) {
    const i64 elbow = pose.parent(hand), shoulder = pose.parent(elbow);
    if (!pose.inside(shoulder)) return false;
    // The arm is solved in the frame of the shoulder's parent, with the target brought into that
    // frame below. It reads the current pose, so spine turns must be written before this call.
    const IKTransform A = pose.accumulate(pose.parent(shoulder), 1);
    const u32 ids[3] = {u32(shoulder), u32(elbow), hand};
    IKTransform j[4];
    for (u32 i = 0; i < 3; ++i) j[i] = pose.fill(ids[i]);
    // An identity effector makes the point that reaches the target the hand joint itself.
    j[3] = IKTransform::identity();
    IKTransform local{inverseRotate(A.rot, target.pos - A.pos), Quat::product(A.rot.conjugate(), target.rot)};
    TwoBoneIKParams params = TwoBoneIKParams::defaults(hinge);
    params.maxReachFraction = 0.99999f;
    params.preventHingeFlip = true;
    params.endOrientationWeight = 1.0f;
    TwoBoneIK::solve(params, j, local);
    for (u32 i = 0; i < 3; ++i) {
      j[i].rot.normaliseOrIdentity();
      // Limits are applied after the solve, joint by joint, so a clamped arm may miss its target.
      // clamp returns 0 when nothing was changed, and the solved rotation then stays.
      if (applyLimits && limits)
        if (const IKJointLimit* l = limits->limitOf(ids[i])) {
          Quat q = j[i].rot;
          if (IKJointLimit::clamp(*l, q)) j[i].rot = q.normalisedOrIdentity();
        }
      pose.setPosition(ids[i], j[i].pos);
      pose.setRotation(ids[i], j[i].rot);
    }
    // Built from the clamped joints, so the caller learns where the hand really ended up.
    if (updateTarget) target = A.compose(j[0]).compose(j[1]).compose(j[2]);
    return true;
  }
};

void gunAim(TaskParameters* p, bool merged) {
  const auto S = IKSlots::GunAim::of(merged);
  const char* name = merged ? "TaskGunAimTrajectoryDeltaAndTransforms" : "TaskGunAimTransforms";
  const TransformBuffer* in = bufferOf(p, S.in);
  if (!in) return;
  const AnimRigDef* rig = rigOf(p, S.rig);
  TransformBuffer* out = copyInputToOutput(p, S.out, in, rig);
  if (!out) return;
  auto* chain = defOf<AttribDataGunAimIKChain>(p, S.chain, ATTRIB_TYPE_GUN_AIM_IK_CHAIN);
  auto* setup = defOf<AttribDataGunAimSetup>(p, S.setup, ATTRIB_TYPE_GUN_AIM_SETUP);
  auto* limits = defOf<AttribDataJointLimits>(p, S.jointLimits, ATTRIB_TYPE_JOINT_LIMITS);
  Pose pose(out, rig);
  if (!chain || !setup || !pose.bind) return reportPassThrough(p, S.out, name, "no chain, set-up or rig");
  const u32 n = chain->m_numJoints;
  const u32 gun = chain->m_gunJointIndex, primary = chain->m_primaryHandJointIndex;
  const u32 secondary = chain->m_secondaryHandJointIndex;
  const i64 rootJoint = chain->m_rootJointIndex;
  const bool useSecondary = chain->m_useSecondaryArm != 0;
  // Looks two parents up from the hand, at the shoulder, because solveArm writes hand, elbow and
  // shoulder.
  auto armInside = [&](u32 hand) { return pose.inside(pose.parent(pose.parent(hand))); };
  if (n == 0 || !pose.inside(gun) || !pose.inside(chain->m_endJointIndex) || !pose.inside(rootJoint) ||
      !armInside(primary) || (useSecondary && !armInside(secondary)))
    return reportPassThrough(p, S.out, name, "a chain joint outside the rig");
  Vector3 target;
  const bool hasTarget = vector3CP(p, S.target, target);
  if (!hasTarget) return;  // no target: the pose passes through
  TempArray<u32> rigIndex(p, n, 4);
  TempArray<IKTransform> joints(p, u64(n) + 2, 16);
  TempArray<u32> solverIndex(p, u64(n) + 2, 4);
  if (!rigIndex.data || !joints.data || !solverIndex.data)
    return reportPassThrough(p, S.out, name, "no temporary memory");
  if (!chainIndices(pose, chain->m_endJointIndex, n, rigIndex.data))
    return reportPassThrough(p, S.out, name, "the chain is deeper than the rig");

  const f32 w = weightCP(p, S.weight, setup->m_blendWeight);
  const IKTransform delta = merged ? channel0Of(in) : deltaOf(p, S.delta);
  const IKTransform world = merged ? worldOf(characterPropertiesOf(p, S.root)) : transformOf(p, S.root);
  target = targetToCharacter(target, setup->m_targetInWorldSpace, chain->m_targetFollowsTrajectoryDelta, world, delta);
  if (DispatcherBasic* d = static_cast<DispatcherBasic*>(p->m_dispatcher))
    if (NetworkDebugInterface* dbg = d->getDebugInterface(); dbg && dbg->has(DEBUG_OUTPUT_SCALARS)) {
      const f32 at[3] = {target.x, target.y, target.z};
      const u8 red[4] = {255, 0, 0, 255};
      dbg->drawPoint(at, 1.0f, red);
    }

  // Gun pivot, spine end and the chain's parent, relative to joint 0.
  IKTransform G0{chain->m_gunPivotOffset, Quat::identity()};
  // Stops before joint 0, which leaves the result relative to it. A gun that is joint 0 skips the
  // loop, and the next line puts in its own transform instead.
  for (i64 j = gun; j > 0 && pose.inside(j); j = pose.parent(j)) G0 = pose.local(u32(j)).compose(G0);
  if (gun == 0) G0 = pose.local(0).compose(G0);
  pose.fill(gun);
  IKTransform E = IKTransform::identity();
  for (i64 j = chain->m_endJointIndex; j >= rootJoint && pose.inside(j); j = pose.parent(j))
    E = pose.fill(u32(j)).compose(E);
  const IKTransform R = pose.accumulate(pose.parent(rootJoint), 1);
  const Vector3 d = chain->m_gunBarrelOffset - chain->m_gunPivotOffset;
  const IKTransform spineEnd = R.compose(E);
  // The gun pivot is expressed in the frame of the spine's end, so the solver can carry the gun as
  // a rigid extension of the spine, whatever its real parent is.
  const Vector3 gp = inverseRotate(spineEnd.rot, G0.pos - spineEnd.pos);
  const Quat gq = Quat::product(spineEnd.rot.conjugate(), G0.rot);
  const IKTransform G = G0.compose({d, Quat::identity()});

  // The grips: each hand relative to the gun end.
  auto grip = [&](u32 hand) {
    IKTransform H = IKTransform::identity();
    u32 met = 0;
    // Hand, elbow and shoulder are filled because solveArm will write them; joints further up are
    // just read. Both grips have to be measured before the spine is turned, or they would mix the
    // old gun pose with new arm poses.
    for (i64 j = hand; j > 0 && pose.inside(j); j = pose.parent(j)) {
      H = (met++ < 3 ? pose.fill(u32(j)) : pose.local(u32(j))).compose(H);
    }
    IKTransformToLocal(H, G);
    return H;
  };
  const IKTransform Hp = grip(primary);
  const IKTransform Hs = useSecondary ? grip(secondary) : IKTransform::identity();

  for (u32 i = 0; i < n; ++i) joints.data[i] = pose.local(rigIndex.data[i]);
  // Two joints follow the spine: the pivot, where the gun can turn by itself, and the barrel end,
  // which is the point being aimed. The solver therefore reads n + 2 parameter entries.
  joints.data[n] = {gp, gq};
  joints.data[n + 1] = {d, Quat::identity()};
  for (u32 i = 0; i < n + 2; ++i) solverIndex.data[i] = i;
  PointIK::solve(*chain->m_pointIKParams, joints.data, solverIndex.data, n + 2, {target, Quat::identity()}, &R,
                 nullptr);

  IKTransform N = IKTransform::identity();
  for (u32 i = 0; i < n; ++i) {
    const u32 j = rigIndex.data[i];
    Quat q = quat(*out->getPosQuatChannelQuat(j));
    q.fastSlerpShortest(joints.data[i].rot, w);
    pose.setRotation(j, q);
    // Reads the joint back after setRotation, so N follows the blended spine and not the fully
    // solved one.
    N = N.compose(pose.local(j));
  }
  Quat g = gq;
  // Flipping the sign first keeps the gun's blend on the short way and makes the dot product agree
  // with the cosine passed on.
  if (g.dot(joints.data[n].rot) < 0.0f) g = g.negated();
  g.fastSlerpInPlace(joints.data[n].rot, w, std::fabs(g.dot(joints.data[n].rot)));
  g.normaliseOrIdentity();
  // The gun end after blending. At weight 0 the turns cancel out and N equals G apart from
  // rounding, so the hands are asked to stay where they were.
  N = R.compose(N.compose({gp, g}).compose({d, Quat::identity()}));

  const i64 gunParent = pose.parent(gun);
  // A gun parented to the primary hand moves along with it. With another parent it has to be
  // placed separately, and for that the hand's achieved transform is needed.
  const bool gunFollowsHand = gun > 0 && gunParent != i64(primary);
  GunAimSolve arms{p, pose, limits, setup->m_applyJointLimits != 0 && limits != nullptr};
  IKTransform Ht = N.compose(Hp);
  arms.solveArm(primary, chain->m_primaryHingeAxis, Ht, gunFollowsHand);
  if (gunFollowsHand) {
    // Hand = gun end * grip, solved here for the gun end: q is its rotation, and taking off the
    // rotated grip offset gives its position. Stepping back by the barrel offset then reaches the
    // gun joint, which has the same rotation. A primary arm that falls short thus takes the gun
    // with it.
    const Quat q = Quat::product(Ht.rot, Hp.rot.conjugate()).normalisedOrIdentity();
    const Vector3 gunEnd = Ht.pos - rotate(q, Hp.pos);
    const Vector3 gunPos = gunEnd - rotate(q, chain->m_gunBarrelOffset);
    // Accumulated after the arm solve, since the gun's parent may be one of the joints that just
    // moved.
    const IKTransform P = pose.accumulate(gunParent, 1);
    pose.setPosition(gun, inverseRotate(P.rot, gunPos - P.pos));
    pose.setRotation(gun, Quat::product(P.rot.conjugate(), q));
  }
  if (useSecondary) {
    // The secondary arm bends towards its grip on N and, with updateTarget false, has no effect on
    // where the gun is.
    IKTransform Hst = N.compose(Hs);
    arms.solveArm(secondary, chain->m_secondaryHingeAxis, Hst, false);
  }
  out->calculateFullFlag();
}

}  // namespace

void TaskHeadLookSetup(TaskParameters* p) {
  // Without an output attribute there is nowhere to store the transform. The unmerged tasks read
  // such a transform through transformOf, while the merged ones take the world transform from the
  // character properties themselves.
  AttribData* a = Task::createTransformOutputAttrib(p, IKSlots::Setup::Out);
  if (!a) return;
  const IKTransform world = worldOf(characterPropertiesOf(p, IKSlots::Setup::CharacterProperties));
  auto* t = static_cast<AttribDataTransform*>(a);
  t->m_pos = v4(world.pos);
  t->m_att = v4(world.rot);
}

void TaskHeadLookTransforms(TaskParameters* p) { headLook(p, false); }
void TaskHeadLookTrajectoryDeltaAndTransforms(TaskParameters* p) { headLook(p, true); }
void TaskGunAimTransforms(TaskParameters* p) { gunAim(p, false); }
void TaskGunAimTrajectoryDeltaAndTransforms(TaskParameters* p) { gunAim(p, true); }

}  // namespace KR
