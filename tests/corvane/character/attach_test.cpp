// Attaches: the attach manager's lists, the per-frame attach kinds, world transforms and their
// inverse, renderers, and every way an attach ends.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "character/attach_manager.h"
#include "character/bone_map.h"
#include "character/skeleton.h"
#include "character/skeleton_update_jobs.h"
#include "core/math/bone_math.h"
#include "render/avatar_renderer.h"
#include "tests/corvane/character/character_test_util.h"
#include "tools/assetkit/character/skin_writer.h"

using namespace corvane;
using chartest::TestSkeleton;
namespace ak = assetkit::character;

namespace {

constexpr f32 kTolerance = 1e-4f;

// Each bone gets its own transform, so a copy from the wrong bone shows up. Bone i sits at x = 3i
// and turns by 0.2i radians about z, since the quaternion holds the half angle: bone 2 is at x =
// 6, turned by 0.4. Parents are positions in the list, and -1 marks the root.
std::vector<ak::BoneDesc> Named(std::initializer_list<std::pair<const char*, i32>> list) {
  std::vector<ak::BoneDesc> bones;
  int i = 0;
  for (auto& [n, p] : list) {
    ak::BoneDesc b;
    b.name = n;
    b.parent = p;
    b.position[0] = 3.0f * static_cast<f32>(i);
    b.position[1] = 1.0f;
    b.rotation[2] = std::sin(0.1f * static_cast<f32>(i));
    b.rotation[3] = std::cos(0.1f * static_cast<f32>(i));
    ++i;
    bones.push_back(b);
  }
  return bones;
}

// The order fixes the indices that tests pass as plain numbers: Bip01 is 1, the spine 2, the neck
// 3 and the head 4.
std::vector<ak::BoneDesc> Body() {
  return Named({{"root", -1}, {"Bip01", 0}, {"Bip01_Spine", 1}, {"Bip01_Neck", 2}, {"Bip01_Head", 3}});
}
// Four bones, 0 to 3. Index 3, "chin", is the one the destination-bone test writes to.
std::vector<ak::BoneDesc> Face() { return Named({{"root", -1}, {"Face_Root", 0}, {"neck", 0}, {"chin", 1}}); }

// An attach with its parameter arrays, registered with the manager.
struct TestAttach {
  // The begin and end pointers are taken after the vectors have reached their final place. Tests
  // may change values in place and the manager sees them at the next update, but growing either
  // vector would leave the pointers dangling.
  TestAttach(Skeleton* src, Skeleton* dst, i32 type, std::vector<i32> intParams, std::vector<f32> floatParams)
      : ints(std::move(intParams)), floats(std::move(floatParams)), attach(std::make_unique<SkeletonAttach>()) {
    attach->src = src;
    attach->dst = dst;
    attach->type = type;
    attach->intBegin = ints.data();
    attach->intEnd = ints.data() + ints.size();
    attach->floatBegin = floats.data();
    attach->floatEnd = floats.data() + floats.size();
  }
  // Registration is separate from construction because the order of these calls, not the order of
  // the objects, decides which attach comes first.
  void Register() { GetSkeletonAttachManager().CreateSkeletonAttach(attach.get()); }
  SkeletonAttach* operator->() { return attach.get(); }
  std::vector<i32> ints;
  std::vector<f32> floats;
  // Declared last and so destroyed first: when the attach leaves the manager, the parameter arrays
  // it points into still exist.
  std::unique_ptr<SkeletonAttach> attach;
};

// The axis (0.6, 0, 0.8) has length 1, so the quaternion is a unit one for any angle, and angle 0
// gives the identity. Scale s applies to all three axes.
std::vector<f32> Offset(f32 x, f32 y, f32 z, f32 angle, f32 s) {
  const f32 p[3] = {x, y, z}, q[4] = {std::sin(0.5f * angle) * 0.6f, 0, std::sin(0.5f * angle) * 0.8f,
                                      std::cos(0.5f * angle)};
  const f32 sc[3] = {s, s, s};
  return ak::AttachOffset(p, q, sc);
}

// Reads the transform as 12 floats in a row: position in 0 to 3, rotation in 4 to 7, scale in 8 to
// 11. Quaternions are compared part by part, so q and -q count as different although they are the
// same rotation.
void ExpectNear(const AttachTransform& a, const std::vector<f32>& b) {
  const f32* f = &a.position.x;
  for (int i = 0; i < 12; ++i) {
    if (i == 3) continue;  // the spare position float
    EXPECT_NEAR(f[i], b[i], 1e-3f) << i;
  }
}

// The visitor takes a plain function pointer, so the lambda captures nothing and the vector
// travels through the void pointer. Visit order and repeats are kept, which the ordering test
// relies on.
std::vector<Skeleton*> Visited(const Skeleton& s) {
  std::vector<Skeleton*> out;
  ForEachFrameAttach(
      s, [](void* c, Skeleton* other) { static_cast<std::vector<Skeleton*>*>(c)->push_back(other); }, &out);
  return out;
}

}  // namespace

TEST(Attach, HeadToFaceCopiesModelTransformsAndTheFaceKeepsThem) {
  GetBoneMap();
  TestSkeleton body(Body(), kAvatarBody), face(Face(), kAvatarFace);
  TestAttach a(body.skeleton.get(), face.skeleton.get(), kAttachHeadToFace, {}, {});
  a.Register();
  body->Update(0.0f);
  const i32 head = body->standardBoneIndices[kBodyHead], neck = body->standardBoneIndices[kBodyNeck];
  const i32 faceRoot = face->standardBoneIndices[kFaceRoot], faceNeck = face->standardBoneIndices[kFaceNeck];
  // The body's update has already written into the face. The flag tells the face's own update to
  // keep that model transform instead of composing it from the locals.
  EXPECT_EQ(face->boneFlags[faceRoot], kBoneModelSetByAttach);
  face->Update(0.0f);
  // The flag lasts for one update of the face, so the body has to be updated before the face in
  // every frame.
  EXPECT_EQ(face->boneFlags[faceRoot], 0);
  for (auto [from, to] : {std::pair{head, faceRoot}, std::pair{neck, faceNeck}}) {
    EXPECT_FLOAT_EQ(face->modelTransforms[to].position.x, body->modelTransforms[from].position.x);
    EXPECT_FLOAT_EQ(face->modelTransforms[to].rotation.z, body->modelTransforms[from].rotation.z);
  }
  // "chin" hangs under Face_Root and follows it.
  const i32 chin = face->GetBoneIdByName("chin");
  EXPECT_NEAR(face->modelTransforms[chin].position.z, face->modelTransforms[faceRoot].position.z, 1e-3f);
  EXPECT_EQ(Visited(*body.skeleton), std::vector<Skeleton*>{face.skeleton.get()});
  // A face onto a body is not a head-to-face attach.
  TestAttach wrong(face.skeleton.get(), body.skeleton.get(), kAttachHeadToFace, {}, {});
  wrong.Register();
  const BoneTransform before = body->modelTransforms[head];
  face->Update(0.0f);
  EXPECT_EQ(body->boneFlags[head], 0);
  EXPECT_EQ(body->modelTransforms[head].position.x, before.position.x);
}

TEST(Attach, LaterAttachFromAnotherSourceOntoOneDestinationRunsAfter) {
  TestSkeleton a(Body(), kAvatarBody), b(Body(), kAvatarBody), face(Face(), kAvatarFace);
  TestAttach first(a.skeleton.get(), face.skeleton.get(), kAttachHeadToFace, {}, {});
  TestAttach second(b.skeleton.get(), face.skeleton.get(), kAttachHeadToFace, {}, {});
  first.Register();
  second.Register();
  // Source a visits b as well as the face, because both write to the same destination and b
  // registered later. The resulting order is a, then b, then the face, so b's transform is the
  // last one written.
  EXPECT_EQ(Visited(*a.skeleton), (std::vector<Skeleton*>{face.skeleton.get(), b.skeleton.get()}));
  EXPECT_EQ(Visited(*b.skeleton), std::vector<Skeleton*>{face.skeleton.get()});
  GetSkeletonAttachManager().ReleaseSkeletonAttach(first.attach.get());
  // Releasing the first attach removes both links of a, the one to the face and the ordering link
  // to b.
  EXPECT_TRUE(Visited(*a.skeleton).empty());
}

TEST(Attach, LocalBoneAttachSetsTheBoneBeforeComposition) {
  TestSkeleton body(Body(), kAvatarBody);
  // The second integer is the bone index. There is no destination, as the attach places a bone of
  // its own source skeleton.
  TestAttach a(body.skeleton.get(), nullptr, kAttachLocalBone, {0, 2, 0}, Offset(5, 6, 7, 0.3f, 2));
  a.Register();
  body->Update(0.0f);
  EXPECT_FLOAT_EQ(body->localTransforms[2].position.x, 5.0f);
  EXPECT_FLOAT_EQ(body->localScales[2].x, 2.0f);
  const BoneTransform& parent = body->modelTransforms[1];
  // Rebuilds the expected model position by hand: bone 1 is the parent of bone 2, so it is the
  // parent's position plus the offset turned by the parent's rotation. A match shows that the new
  // local was in place before composition.
  const Vector4 r = QuatRotateVector(parent.rotation, {5, 6, 7, 0});
  EXPECT_NEAR(body->modelTransforms[2].position.y, parent.position.y + r.y, kTolerance);
  // Free-form skeletons ignore it.
  TestSkeleton free(Body(), kAvatarFreeForm);
  TestAttach b(free.skeleton.get(), nullptr, kAttachLocalBone, {0, 2, 0}, Offset(5, 6, 7, 0.3f, 2));
  b.Register();
  free->Update(0.0f);
  EXPECT_NE(free->localTransforms[2].position.x, 5.0f);
}

TEST(Attach, RootAttachPlacesTheDestinationAndTheInverseGivesTheOffsetBack) {
  TestSkeleton src(Body()), dst(Face());
  // Translation, rotation and scale of the root all differ from the identity, so a step left out
  // of the world transform would change the result.
  src->localTransforms[0] = {{10, 20, 30, 0}, {0, 0.6f, 0, 0.8f}};
  src->localScales[0] = {2, 2, 2, 1};
  src->Update(0.0f);
  AttachManager& m = GetSkeletonAttachManager();
  struct Row {
    i32 mode, bone, type;
  };
  // The rows cover the root, a valid bone and bone 99, which Body's five bones do not have. Type 2
  // places a second skeleton, while type 3 runs with no destination.
  for (const Row& r : {Row{5, 0, 2}, Row{3, 0, 2}, Row{0, 3, 2}, Row{0, 99, 2}, Row{3, 0, 3}, Row{0, 4, 3}}) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " bone " << r.bone << " type " << r.type);
    std::vector<f32> offset = Offset(1, 2, 3, 0.7f, 1.5f);
    TestAttach a(src.skeleton.get(), r.type == 2 ? dst.skeleton.get() : nullptr, r.type, {r.mode, r.bone, 0}, offset);
    a.Register();
    AttachTransform world{}, back{};
    ASSERT_TRUE(m.GetAttachDstRootWorldTransform(a.attach.get(), world));
    // A round trip: the offset goes out to world space and must come back unchanged, whichever
    // mode and bone it was relative to.
    ASSERT_TRUE(m.InvGetOffsetByDstTransform(a.attach.get(), world, back));
    ExpectNear(back, offset);
    if (r.type == 2) {
      m.UpdateAttach(a.attach.get());
      // UpdateAttach has to store the same world transform in the destination root's locals that
      // the query returned.
      EXPECT_FLOAT_EQ(dst->localTransforms[0].position.x, world.position.x);
      EXPECT_FLOAT_EQ(dst->localScales[0].y, world.scale.y);
    }
    m.ReleaseSkeletonAttach(a.attach.get());
  }
  // A bone out of range leaves the offset relative to the root: mode 5 and bone 99 agree.
  TestAttach asIs(src.skeleton.get(), dst.skeleton.get(), 2, {5, 0}, Offset(1, 2, 3, 0.7f, 1.5f));
  TestAttach outside(src.skeleton.get(), dst.skeleton.get(), 2, {0, 99}, Offset(1, 2, 3, 0.7f, 1.5f));
  AttachTransform x{}, y{};
  ASSERT_TRUE(m.GetAttachDstRootWorldTransform(asIs.attach.get(), x));
  ASSERT_TRUE(m.GetAttachDstRootWorldTransform(outside.attach.get(), y));
  EXPECT_FLOAT_EQ(x.position.z, y.position.z);
  // A root scale at the limit refuses the inverse and leaves the offset.
  src->localScales[0] = {1.1920929e-7f, 1, 1, 1};
  // The -1 values serve as markers: a refusal must not write to the output.
  AttachTransform untouched{{-1, -1, -1, -1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  EXPECT_FALSE(m.InvGetOffsetByDstTransform(asIs.attach.get(), x, untouched));
  EXPECT_EQ(untouched.position.x, -1.0f);
}

TEST(Attach, RenderersFollowAndLeaveWhenDestroyed) {
  TestSkeleton src(Body());
  src->localTransforms[0] = {{1, 2, 3, 0}, Quat::Identity()};
  auto r1 = std::make_unique<AvatarRenderer>(), r2 = std::make_unique<AvatarRenderer>();
  TestAttach a(src.skeleton.get(), nullptr, kAttachRenderers, {5, 0}, Offset(0, 0, 0, 0, 100));
  a->renderers.assign({r1.get(), r2.get()});
  a.Register();
  TestAttach b(src.skeleton.get(), nullptr, kAttachRenderers, {5, 0}, Offset(0, 0, 0, 0, 100));
  // Both attaches list r1, to show which of them the lookup by renderer reports.
  b->renderers.assign({r1.get()});
  b.Register();
  AttachManager& m = GetSkeletonAttachManager();
  EXPECT_EQ(m.ByRenderer(r1.get()), a.attach.get());  // the first attach keeps it
  m.UpdateAttachesBySrcSkeleton(src.skeleton.get());
  EXPECT_FLOAT_EQ(r2->block.position.y, 2.0f);
  EXPECT_FLOAT_EQ(r2->block.scale.x, 1.0f);  // 100 x 0.01
  // Destroying a renderer takes it out of the attach's list, so the attach is not left with a
  // dangling pointer and goes on serving r2.
  r1.reset();
  ASSERT_EQ(a->renderers.size(), 1u);
  EXPECT_EQ(a->renderers[0], r2.get());
  EXPECT_EQ(m.ByRenderer(r2.get()), a.attach.get());
  // Type 0, 1 and 4 attaches are not moved by UpdateAttach.
  TestSkeleton dst(Face());
  TestAttach face(src.skeleton.get(), dst.skeleton.get(), kAttachHeadToFace, {}, {});
  face.Register();
  const BoneTransform root = dst->localTransforms[0];
  m.UpdateAttach(face.attach.get());
  EXPECT_EQ(dst->localTransforms[0].position.x, root.position.x);
}

TEST(Attach, EveryWayAnAttachEnds) {
  AttachManager& m = GetSkeletonAttachManager();
  // Held by pointer so that each skeleton can be destroyed at a chosen point of the test.
  auto src = std::make_unique<TestSkeleton>(Body(), kAvatarBody);
  auto dst = std::make_unique<TestSkeleton>(Face(), kAvatarFace);
  TestAttach released(src->skeleton.get(), dst->skeleton.get(), kAttachHeadToFace, {}, {});
  TestAttach bySource(src->skeleton.get(), dst->skeleton.get(), kAttachSkeletonRoot, {5, 0}, Offset(1, 1, 1, 0, 1));
  released.Register();
  bySource.Register();
  m.ReleaseSkeletonAttach(released.attach.get());
  EXPECT_EQ(released->detached, 1);
  m.ReleaseSkeletonAttach(released.attach.get());  // twice is harmless
  EXPECT_EQ(m.BySource(src->skeleton.get())->size(), 1u);
  // The destination goes: the attach onto it is detached and does nothing.
  Skeleton* source = src->skeleton.get();
  // From here on bySource keeps its source but has no destination, and both the update and the
  // query have to cope with that.
  dst.reset();
  EXPECT_EQ(bySource->detached, 1);
  EXPECT_EQ(bySource->dst, nullptr);
  m.UpdateAttach(bySource.attach.get());
  AttachTransform t{};
  EXPECT_FALSE(m.GetAttachDstRootWorldTransform(bySource.attach.get(), t));
  // The source goes: its attaches lose it and its list leaves the manager.
  auto other = std::make_unique<TestSkeleton>(Face(), kAvatarFace);
  TestAttach fromSource(source, other->skeleton.get(), kAttachHeadToFace, {}, {});
  fromSource.Register();
  src.reset();
  EXPECT_EQ(fromSource->src, nullptr);
  EXPECT_EQ(fromSource->detached, 1);
  // The pointer is dangling by now and serves just as a lookup key. A destroyed source gives null,
  // whereas a live source whose attaches are gone gives an empty list, as the end of this test
  // shows.
  EXPECT_EQ(m.BySource(source), nullptr);
  // The destination is still alive, but its entry went with the last attach onto it.
  EXPECT_EQ(m.ByDestination(other->skeleton.get()), nullptr);
  // The attach object itself going leaves nothing behind.
  auto s2 = std::make_unique<TestSkeleton>(Body());
  {
    TestAttach temporary(s2->skeleton.get(), nullptr, kAttachLocalBone, {0, 1, 0}, Offset(0, 0, 0, 0, 1));
    temporary.Register();
  }
  EXPECT_TRUE(m.BySource(s2->skeleton.get())->empty());
}

TEST(Attach, DestinationBoneAttachWritesRuntimeSpaceAndSkipsNotANumber) {
  TestSkeleton src(Body()), dst(Face());
  src->Update(0.0f);
  // The third integer is the destination bone.
  TestAttach a(src.skeleton.get(), dst.skeleton.get(), kAttachDestinationBone, {5, 0, 3}, Offset(0.5f, 0.25f, 0, 0, 1));
  a.Register();
  src->Update(0.0f);
  // Offset (0.5, 0.25, 0) in engine space at an identity root: runtime (50, 0, 25).
  EXPECT_NEAR(dst->modelTransforms[3].position.x, 50.0f, kTolerance);
  EXPECT_NEAR(dst->modelTransforms[3].position.y, 0.0f, kTolerance);
  EXPECT_NEAR(dst->modelTransforms[3].position.z, 25.0f, kTolerance);
  EXPECT_EQ(dst->boneFlags[3], kBoneModelSetByAttach);
  EXPECT_EQ(Visited(*src.skeleton), std::vector<Skeleton*>{dst.skeleton.get()});
  // Clears the flag, so a flag seen after the next source update would have to come from that
  // update.
  dst->Update(0.0f);
  // Float 4 is the x of the rotation, after the four position floats. One bad rotation part drops
  // the whole transform: the position keeps the marker 77 and the flag stays clear.
  a.floats[4] = std::nanf("");
  dst->modelTransforms[3].position.x = 77;
  src->Update(0.0f);
  EXPECT_EQ(dst->modelTransforms[3].position.x, 77.0f);
  EXPECT_EQ(dst->boneFlags[3], 0);
  // An invalid destination bone is skipped.
  a.floats[4] = 0;
  // 68 lies past the last of the four face bones.
  a.ints[2] = 4 + 64;
  src->Update(0.0f);
  EXPECT_EQ(dst->boneFlags[3], 0);
}

TEST(Attach, RootSyncUpdatesAttachesOnlyWithUpdateModeSixtyFour) {
  TestSkeleton src(Body()), dst(Face());
  src->localTransforms[0] = {{4, 5, 6, 0}, Quat::Identity()};
  TestAttach a(src.skeleton.get(), dst.skeleton.get(), kAttachSkeletonRoot, {5, 0}, Offset(1, 0, 0, 0, 1));
  a.Register();
  // Takes away the attach bit alone, so the sync still runs with every other part enabled.
  src->updateMode = kUpdateModeAll & ~kUpdateModeAttaches;
  SyncSkeletonRootTransform(*src.skeleton);
  EXPECT_EQ(dst->localTransforms[0].position.x, 0.0f);
  src->updateMode = kUpdateModeAll;
  SyncSkeletonRootTransform(*src.skeleton);
  // The root's x of 4 plus the offset of 1, as the root has no rotation.
  EXPECT_FLOAT_EQ(dst->localTransforms[0].position.x, 5.0f);
  // A skeleton the attach manager does not know is left alone.
  TestSkeleton lone(Body());
  SyncSkeletonRootTransform(*lone.skeleton);
  EXPECT_EQ(lone->localTransforms[0].position.x, 0.0f);
}
