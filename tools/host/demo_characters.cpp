// Characters through Corvane's exports: the bone names are reloaded, a body, a face and a
// prop skeleton are made over the host's own memory, the body gets a skin mesh, the face is
// attached head to face and the prop to the right hand, and the spine is bent by frame bone
// offsets over 30 scheduled frames.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "tools/assetkit/character/bone_name_writer.h"
#include "tools/assetkit/character/skin_writer.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"

namespace {

namespace ak = assetkit::character;

// The demo loads the library, resolves the exports it uses and interns the bone names before
// building skeletons whose arrays stay in host vectors. A mesh and two attaches are then tied to
// the body, and a frame loop sets offsets, enqueues updates, waits for the workers and reads the
// results straight from those same vectors. Per-frame comparisons gather in flags that are
// reported after the loop. The order of the names here is shared state: positions 4, 5 and 18 are
// used later to find the neck, head and right hand.
const char* const kBody[] = {"Bip01", "Bip01_Spine", "Bip01_Spine1", "Bip01_Pelvis", "Bip01_Neck", "Bip01_Head",
                             "Bip01_HeadNub", "Bip01_L_Clavicle", "Bip01_L_UpperArm", "Bip01_L_Forearm", "Bip01_L_Hand",
                             "Bip01_L_ForeTwist", "Bip01_L_ForeTwist1", "Bip01_LUpArmTwist", "Bip01_LUpArmTwist1",
                             "Bip01_R_Clavicle", "Bip01_R_UpperArm", "Bip01_R_Forearm", "Bip01_R_Hand"};

using CreateFn = unsigned (*)(unsigned, const int*, const void*, const int*, unsigned, void*, void*, void*, void*, int*,
                              int*, int*, void*);

struct Exports {
  explicit Exports(os::DynamicLibrary& lib) : lib_(lib) {}
  template <typename F>
  F Get(const char* name) {
    F f = lib_.Function<F>(name);
    // A failed lookup is recorded and not acted on here, so one run lists every absent name before
    // the caller tests the flag. The returned pointer is null in that case and must not be called.
    if (!f) {
      std::printf("  missing export %s\n", name);
      missing = true;
    }
    return f;
  }
  bool missing = false;
  // Held by reference, so the library object has to outlive this one.
  os::DynamicLibrary& lib_;
};

// Row-vector point through 3 texel rows of a composite (row r holds column r of the matrix
// that acts on column vectors).
void ApplyComposite(const float* row0, const float* row1, const float* row2, const float p[3], float out[3]) {
  const float* rows[3] = {row0, row1, row2};
  // Each pass reads the whole of p, so out must not be the same array as p.
  for (int r = 0; r < 3; ++r) out[r] = rows[r][0] * p[0] + rows[r][1] * p[1] + rows[r][2] * p[2] + rows[r][3];
}

void Rotate(const float* q, const float* v, float out[3]) {
  // This is twice the cross product of the vector part of q with v; the result is then v + w*t +
  // cross(q, t), which holds for a unit quaternion stored x, y, z, w. For example q = (0, 0, 1, 0)
  // and v = (5, 0, 0) give t = (0, 10, 0) and out = (-5, 0, 0), a half turn about z.
  const float t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]), 2 * (q[0] * v[1] - q[1] * v[0])};
  out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
  out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
  out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

int RunCharacters(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  // A failed check adds one and the run goes on, so later checks still report.
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };
  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  // RTLD_NOLOAD loads nothing new; with RTLD_NODELETE it marks the copy that is already open as
  // permanent, so its code stays mapped after lib closes it.
  dlopen(ctx.LibraryPath("Corvane").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  Exports x(lib);
  auto reload = x.Get<unsigned (*)(const void*, unsigned)>("ReloadBoneNameDataBaseSized");
  auto nameId = x.Get<int (*)(const char*)>("GetBoneNameStringId");
  auto create = x.Get<CreateFn>("CreateSkeletonWithoutNetwork");
  auto release = x.Get<int (*)(unsigned)>("ReleaseSkeleton");
  auto attach = x.Get<unsigned (*)(unsigned, unsigned, int, const int*, int, const float*, int)>("CreateSkeletonAttach");
  auto releaseAttach = x.Get<void (*)(unsigned)>("ReleaseSkeletonAttach");
  auto updateAttach = x.Get<int (*)(unsigned)>("UpdateAttach");
  auto worldOf = x.Get<int (*)(unsigned, float*)>("GetAttachDstRootWorldTransform");
  auto inverse = x.Get<int (*)(unsigned, const float*, float*)>("InvGetOffsetByDstTransform");
  auto createTexture = x.Get<unsigned (*)(unsigned, unsigned char)>("CreateBoneTextureNative");
  auto releaseTexture = x.Get<int (*)(unsigned)>("ReleaseBoneTexture");
  auto textureId = x.Get<unsigned (*)(unsigned)>("GetTextureId");
  auto copyTexture = x.Get<int (*)(unsigned, unsigned, float*)>("GetTextureBufferNativePtr");
  auto createMesh = x.Get<unsigned (*)(unsigned, const float*, unsigned, unsigned, unsigned char, const unsigned*, unsigned)>(
      "CreateSkinMesh");
  auto bindMesh = x.Get<int (*)(unsigned, unsigned)>("BindSkinMeshToSkeleton");
  auto releaseMesh = x.Get<int (*)(unsigned)>("ReleaseSkinMesh");
  auto offsets = x.Get<int (*)(unsigned, const float*, const unsigned*, unsigned)>("SetFrameBoneOffsetBuffer");
  auto enqueue = x.Get<unsigned (*)(unsigned, float)>("EnqueueSkeletonUpdate");
  auto post = x.Get<void (*)(unsigned char)>("PostUpdateAnimationSystem");
  auto wait = x.Get<void (*)()>("WaitAllWorkerUpdated");
  auto restart = x.Get<void (*)()>("RestartThread");
  if (x.missing) return 1;

  // Bone names first, as the game does before it makes characters.
  std::vector<std::string> names(std::begin(kBody), std::end(kBody));
  // Appended after the body names so that positions 0 to 18 do not move; Face_Root becomes 19.
  names.insert(names.end(), {"Face_Root", "neck", "jaw", "prop_root", "prop_tip"});
  const std::vector<u8> blob = ak::BoneNameBlob(names);
  check(reload(blob.data(), static_cast<unsigned>(blob.size())) == 0, "bone names reloaded from a sized blob");
  check(nameId("Bip01_Head") == 5, "Bip01_Head keeps its position in the list as its id");
  // The skeleton builders turn names into ids through this, so it gives useful ids only after the
  // reload above.
  auto intern = [&](const std::string& n) { return nameId(n.c_str()); };

  // Body: root, then the 19 body bones in their hierarchy, spread along y.
  std::vector<ak::BoneDesc> bodyRig = ak::BodyRig(20, names);
  // Entry 0 of each rig is its root, and the parent numbers below index the same rig: the jaw's
  // parent 1 is Face_Root, while neck hangs directly from the root.
  std::vector<ak::BoneDesc> faceRig(4), propRig(3);
  faceRig[0].name = propRig[0].name = "CharacterWorldRoot";
  faceRig[1] = {"Face_Root", 0, {0, 0, 0}, {0, 0, 0, 1}};
  faceRig[2] = {"neck", 0, {0, -5, 0}, {0, 0, 0, 1}};
  faceRig[3] = {"jaw", 1, {0, 3, 4}, {0, 0, 0, 1}};
  propRig[1] = {"prop_root", 0, {0, 0, 0}, {0, 0, 0, 1}};
  propRig[2] = {"prop_tip", 1, {0, 30, 0}, {0, 0, 0, 1}};
  ak::SkeletonMemory body = ak::MakeSkeletonMemory(bodyRig, 0, intern);
  ak::SkeletonMemory face = ak::MakeSkeletonMemory(faceRig, 1, intern);
  ak::SkeletonMemory prop = ak::MakeSkeletonMemory(propRig, 2, intern);
  auto make = [&](ak::SkeletonMemory& m) {
    // The library gets pointers into the vectors of m, and the loop below reads poses from them.
    // They must not be resized or destroyed before the skeleton is released.
    return create(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType,
                  m.localTransforms.data(), m.localScales.data(), m.engineTransforms.data(), m.modelTransforms.data(),
                  m.standardBoneIndices.data(), m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
  };
  const unsigned bodyH = make(body), faceH = make(face), propH = make(prop);
  check(bodyH != 0xFFFFFFFFu && faceH != 0xFFFFFFFFu && propH != 0xFFFFFFFFu, "body, face and prop skeletons made");
  // The table is indexed by position in the body name list and yields a bone index in this
  // skeleton, which is what the transforms and the attach need.
  const int head = body.standardBoneIndices[5], neckBone = body.standardBoneIndices[4], hand = body.standardBoneIndices[18];
  const int faceRoot = face.standardBoneIndices[43];
  std::printf("  body bones: head %d, neck %d, right hand %d; face root %d\n", head, neckBone, hand, faceRoot);

  // A skin mesh over the spine, neck, head and right arm.
  const std::vector<unsigned> skinBones = {2, 3, 5, 6, 17, static_cast<unsigned>(hand), 18};
  std::vector<unsigned> ids;
  for (unsigned b : skinBones) ids.push_back(static_cast<unsigned>(body.nameIds[b]));
  const std::vector<float> bind = ak::BindMatricesFor(bodyRig, skinBones);
  const unsigned texture = createTexture(static_cast<unsigned>(skinBones.size()), 0);
  const unsigned mesh = createMesh(ids[0], bind.data(), texture, static_cast<unsigned>(skinBones.size()), 0, ids.data(),
                                   0xFFFFFFFFu);
  // The bind is tried only when the mesh handle is valid.
  check(mesh != 0xFFFFFFFFu && bindMesh(bodyH, mesh) == 0, "skin mesh made over a bone texture and bound to the body");

  // Attaches: head to face, and the prop's root to the right hand 10 cm out.
  const unsigned headToFace = attach(bodyH, faceH, 0, nullptr, 0, nullptr, 0);
  const int handInts[2] = {0, hand};
  // Floats 0 to 2 are the translation and 4 to 7 the rotation as x, y, z, w, here the identity.
  const float handOffset[12] = {10, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  const unsigned propToHand = attach(bodyH, propH, 2, handInts, 2, handOffset, 12);
  check(headToFace != 0xFFFFFFFFu && propToHand != 0xFFFFFFFFu, "face attached head to face, prop attached to the hand");

  restart();
  std::vector<float> cpu(128 * 4 * 16 * 4);
  // The flags start true and are only ever ANDed, so one bad frame fails the whole run. A NaN also
  // clears them, because its comparison is false.
  bool faceFollows = true, propFollows = true, inverseBack = true, skinFollows = true, bindIdentity = true;
  for (int frame = 0; frame < 30; ++frame) {
    // Frame 0 shows the bind pose; then the lower spine bends a little more each frame.
    if (frame > 0) {
      // The value comes from the frame number and does not accumulate: float 4 is 0.01 in frame 1
      // and 0.29 in frame 29.
      const float bend[12] = {0, 0, 0, 0, 0.01f * static_cast<float>(frame), 0, 0.02f, 0, 1, 1, 1, 1};
      const unsigned spine[1] = {2};
      // Both arrays go out of scope right after this call, before the update is enqueued, so the
      // call has to be finished with them when it returns.
      offsets(bodyH, bend, spine, 1);
    }
    for (unsigned h : {bodyH, faceH, propH}) enqueue(h, 1.0f / 30.0f);
    post(0);
    // The workers write the host's arrays, so nothing below may read a pose before this returns.
    wait();
    // Runs after the wait because it needs this frame's hand pose, and before the prop's root is
    // compared.
    updateAttach(propToHand);
    // The face root carries the body's head.
    const float* hb = body.Transform(body.modelTransforms, static_cast<u32>(head));
    const float* fr = face.Transform(face.modelTransforms, static_cast<u32>(faceRoot));
    for (int i = 0; i < 3; ++i) faceFollows &= std::fabs(hb[i] - fr[i]) < 1e-4f;
    // The prop's root is the attach's world transform, and the inverse gives the offset back.
    float world[12], back[12];
    worldOf(propToHand, world);
    for (int i = 0; i < 3; ++i) propFollows &= std::fabs(prop.localTransforms[i] - world[i]) < 1e-5f;
    inverse(propToHand, world, back);
    // Index 3 and the last four floats are left out. The rotation is compared by component, so an
    // equal rotation with all signs flipped would fail.
    for (int i : {0, 1, 2, 4, 5, 6, 7}) inverseBack &= std::fabs(back[i] - handOffset[i]) < 1e-3f;
    // The composites in the texture: identity at the bind pose; afterwards a point 5 units
    // along the hand bone follows the hand.
    copyTexture(textureId(texture), 0, cpu.data());
    const unsigned n = static_cast<unsigned>(skinBones.size());
    // Bones run across a row of 128 texels, matrix rows run down, and a texel has four floats:
    // texel(5, 2) starts at float (2 * 128 + 5) * 4 = 1044.
    auto texel = [&](unsigned m, unsigned r) { return cpu.data() + (r * 128 + m) * 4; };
    // Only frame 0 qualifies, since no offset has been set yet. The fourth column must be 0 as
    // well, meaning no translation.
    if (frame == 0)
      for (unsigned m = 0; m < n; ++m)
        for (unsigned r = 0; r < 3; ++r)
          for (unsigned j = 0; j < 4; ++j) bindIdentity &= std::fabs(texel(m, r)[j] - (r == j ? 1.0f : 0.0f)) < 1e-4f;
    float bindHand[16];
    ak::BindModelMatrix(bodyRig, static_cast<u32>(hand), bindHand);
    const float local[3] = {5, 0, 0};
    // The matrix is row-major with its translation in elements 3, 7 and 11, so this is five times
    // its first column plus that translation.
    const float bindPoint[3] = {bindHand[0] * 5 + bindHand[3], bindHand[4] * 5 + bindHand[7],
                                bindHand[8] * 5 + bindHand[11]};
    float skinned[3], expected[3];
    const unsigned handSlot = 5;  // skinBones[5] is the right hand
    ApplyComposite(texel(handSlot, 0), texel(handSlot, 1), texel(handSlot, 2), bindPoint, skinned);
    const float* hm = body.Transform(body.modelTransforms, static_cast<u32>(hand));
    Rotate(hm + 4, local, expected);
    // The skinned side starts from the bind-pose point and the expected side from the posed hand,
    // rotation first and then position, so agreement ties the texture to the skeleton.
    for (int i = 0; i < 3; ++i) skinFollows &= std::fabs(skinned[i] - (hm[i] + expected[i])) < 1e-3f;
    if (frame % 10 == 9)
      std::printf("  frame %2d: head (%.2f, %.2f, %.2f), face root (%.2f, %.2f, %.2f), prop root (%.3f, %.3f, %.3f)\n",
                  frame + 1, hb[0], hb[1], hb[2], fr[0], fr[1], fr[2], prop.localTransforms[0], prop.localTransforms[1],
                  prop.localTransforms[2]);
  }
  check(bindIdentity, "composites are the identity in the bind pose");
  check(faceFollows, "the face's Face_Root carries the body's head every frame");
  check(propFollows, "the prop's root follows the attach's world transform at the hand");
  check(inverseBack, "the inverse of that transform gives the attach's offset back");
  check(skinFollows, "a skinned point on the hand follows the hand bone");

  // Attaches go before the skeletons they join, and the mesh before the texture it was made over.
  releaseAttach(headToFace);
  releaseAttach(propToHand);
  check(releaseMesh(mesh) == 0 && releaseTexture(texture) == 0, "skin mesh and bone texture released");
  check(release(faceH) == 0 && release(propH) == 0 && release(bodyH) == 0, "skeletons released");
  return failures ? 1 : 0;
}

}  // namespace

HOST_DEMO("characters", 30, RunCharacters);
