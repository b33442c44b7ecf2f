// Attached, skinned characters through the scheduler's workers, with characters released and
// made again between frames. Run under ThreadSanitizer: the faces' jobs must wait for their
// bodies', and nothing a job reads may change while the frame runs.
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "character/bone_map.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/corvane/jobs/jobs_test_util.h"
#include "tools/assetkit/character/skin_writer.h"

namespace ak = assetkit::character;

extern "C" {
// Declared by hand and linked directly. C linkage carries no parameter types, so a mismatch with
// the definition would still link and then pass wrong arguments.
u32 CreateSkeletonWithoutNetwork(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);
i32 ReleaseSkeleton(u32);
u32 CreateSkeletonAttach(u32, u32, i32, const i32*, i32, const f32*, i32);
void ReleaseSkeletonAttach(u32);
u32 CreateBoneTextureNative(u32, u8);
i32 ReleaseBoneTexture(u32);
u32 CreateSkinMesh(u32, const f32*, u32, u32, u8, const u32*, u32);
i32 ReleaseSkinMesh(u32);
i32 BindSkinMeshToSkeleton(u32, u32);
i32 SetFrameBoneOffsetBuffer(u32, const f32*, const u32*, u32);
u32 EnqueueSkeletonUpdate(u32, f32);
void PostUpdateAnimationSystem(u8);
void WaitAllWorkerUpdated();
void RestartThread();
i32 GetBoneNameStringId(const char*);
}

namespace {

i32 Intern(const std::string& n) { return GetBoneNameStringId(n.c_str()); }

// The renaming must come before the skeleton memory is made, because that is when names are turned
// into ids.
std::vector<ak::BoneDesc> FaceRig() {
  std::vector<ak::BoneDesc> bones = ak::TreeRig(6, "face_");
  bones[1].name = "Face_Root";
  bones[2].name = "neck";
  return bones;
}

// A body skinned by one mesh, with a face attached head to face.
struct Character {
  // Handles are made in order of need: both skeletons before the attach, the texture before the
  // mesh, and the mesh before it is bound.
  explicit Character(const std::vector<std::string>& bodyNames)
      : bodyRig(ak::BodyRig(67, bodyNames)),
        body(ak::MakeSkeletonMemory(bodyRig, 0, Intern)),
        face(ak::MakeSkeletonMemory(FaceRig(), 1, Intern)) {
    bodyHandle = Create(body);
    faceHandle = Create(face);
    attach = CreateSkeletonAttach(bodyHandle, faceHandle, 0, nullptr, 0, nullptr, 0);
    texture = CreateBoneTextureNative(8, 0);
    // Takes bones 7, 14 and so on up to 56, eight in all, matching the eight texture columns.
    for (u32 b = 1; b <= 8; ++b) {
      skinBones.push_back(b * 7);
      ids.push_back(static_cast<u32>(body.nameIds[b * 7]));
    }
    bind = ak::BindMatricesFor(bodyRig, skinBones);
    mesh = CreateSkinMesh(ids[0], bind.data(), texture, 8, 0, ids.data(), 0xFFFFFFFFu);
    BindSkinMeshToSkeleton(bodyHandle, mesh);
  }
  // Runs between frames only, when no job is reading these objects. The attach goes before the two
  // skeletons it joins, and the mesh before its texture and its body. The arrays are freed after
  // this body, once the skeletons are gone.
  ~Character() {
    ReleaseSkeletonAttach(attach);
    ReleaseSkinMesh(mesh);
    ReleaseBoneTexture(texture);
    ReleaseSkeleton(faceHandle);
    ReleaseSkeleton(bodyHandle);
  }
  static u32 Create(ak::SkeletonMemory& m) {
    return CreateSkeletonWithoutNetwork(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(),
                                        m.avatarType, m.localTransforms.data(), m.localScales.data(),
                                        m.engineTransforms.data(), m.modelTransforms.data(),
                                        m.standardBoneIndices.data(), m.parentIndices.data(), m.topOrder.data(),
                                        m.bindPose.data());
  }
  // The offset is set before the body is queued, so it is in place when the body's job runs. Both
  // skeletons are queued each frame, which makes the order of their jobs matter.
  void Queue(f32 bend) {
    const f32 offset[12] = {0, 0, 0, 0, 0, 0, bend, 0, 1, 1, 1, 1};
    const u32 bone[1] = {4};  // the spine bends the head
    SetFrameBoneOffsetBuffer(bodyHandle, offset, bone, 1);
    EnqueueSkeletonUpdate(bodyHandle, 0.016f);
    EnqueueSkeletonUpdate(faceHandle, 0.016f);
  }
  // The face root took the body's head this frame.
  bool FaceFollowsHead() {
    // Slots 5 and 43 of the standard bones give each rig's own index for the head and the face
    // root.
    const i32 head = body.standardBoneIndices[5], root = face.standardBoneIndices[43];
    const f32* h = body.Transform(body.modelTransforms, static_cast<u32>(head));
    const f32* f = face.Transform(face.modelTransforms, static_cast<u32>(root));
    // -7 marks memory the skeleton never wrote.
    if (h[1] == -7.0f || h[3] != 0.0f) return false;
    // Compared exactly, as the face takes the head's position unchanged. The bend differs from
    // frame to frame, so a face that ran before its body would hold the previous frame's position.
    for (int i = 0; i < 3; ++i)
      if (h[i] != f[i]) return false;
    return true;
  }

  // Declared before body, which is built from it in the constructor's initialiser list.
  std::vector<ak::BoneDesc> bodyRig;
  ak::SkeletonMemory body, face;
  std::vector<u32> skinBones, ids;
  std::vector<f32> bind;
  u32 bodyHandle = 0, faceHandle = 0, attach = 0, texture = 0, mesh = 0;
};

}  // namespace

TEST(CharacterStress, AttachedSkinnedCharactersReleasedBetweenFrames) {
  // Jobs that wait on each other wrongly would hang rather than fail a check.
  jobstest::Watchdog dog("attached characters through the scheduler", 240);
  corvanetest::LogCapture log;
  std::vector<std::string> bodyNames(corvane::kBodyBoneNames, corvane::kBodyBoneNames + 68);
  RestartThread();
  // The fixed seed repeats the same sequence of releases on each run; the timing of the workers
  // still varies.
  std::mt19937 rng(5);
  // Held by pointer: erasing moves only the pointers, while the arrays the skeletons write to stay
  // put and no handle is released twice.
  std::vector<std::unique_ptr<Character>> characters;
  for (int i = 0; i < 8; ++i) characters.push_back(std::make_unique<Character>(bodyNames));
  for (int frame = 0; frame < 120; ++frame) {
    // The bend climbs from 0 to 0.19 over twenty frames, then starts again.
    for (auto& c : characters) c->Queue(0.01f * static_cast<f32>(frame % 20));
    PostUpdateAnimationSystem(0);
    // Nothing may be read or released before this returns, as workers may still be writing.
    WaitAllWorkerUpdated();
    for (auto& c : characters) ASSERT_TRUE(c->FaceFollowsHead()) << "frame " << frame;
    // Between frames: one character goes, another comes.
    const size_t gone = rng() % characters.size();
    // The old character is fully released before its successor is made, so the new one can be
    // given slots that were just freed.
    characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(gone));
    characters.push_back(std::make_unique<Character>(bodyNames));
  }
  characters.clear();
}
