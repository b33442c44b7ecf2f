// The baked-clip animator through Corvane's exports: a 67-bone skeleton plays variable, mixed
// and fixed clips on five layers over the body's halves and a masked pose buffer on the sixth,
// with weights changing every frame, for 60 scheduled frames; every bone is checked against the
// scalar model on the kit's decoded values. A clip is released mid-run, everything is released
// with the animator's memory back where it started, and one channel's decoded curve is drawn
// over its keys.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/avatar_animator_reference.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/avatar/avatar_clip_writer.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/character/skeleton_writer.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"
#include "tools/host/walk_bundle.h"
#include "tools/image/canvas.h"
#include "tools/image/png_writer.h"

namespace {

namespace ak = assetkit::character;
namespace av = assetkit::avatar;
namespace ref = avatarref;

// Bones run from 0 to 66. Bone 0 is the root, which no clip drives, so clip ranges and comparisons
// start at 1.
constexpr u32 kBones = 67;
constexpr u32 kClipFrames = 24;
constexpr f32 kRate = 30;
// The creating exports signal failure with this handle, while the binding calls return 0 for
// success.
constexpr u32 kBad = 0xFFFFFFFFu;

using CreateSkeletonFn = u32 (*)(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);

// A clip over the bones first .. last (channel id = bone), keys from the kit.
struct LayerClip {
  const char* what;
  // Both ends are included, and bone b is channel b - first: bone 40 of a clip over 34 to 66 is
  // channel 6.
  u32 first, last;
  av::ClipLayout layout;
  // Besides the bytes given to the library, this keeps the decoded values at each key, which the
  // scalar model reads.
  av::WrittenClip written;
  u32 handle = kBad;
};

// Reads the memory the library writes its pose into, so call it only when no update is running. A
// transform takes eight floats, the position at 0 to 2 and the quaternion at 4 to 7; a scale takes
// four. Bone 40 starts at float 320 of the transforms and 160 of the scales.
ref::Bone BoneAt(const ak::SkeletonMemory& m, u32 b) {
  const f32* t = m.localTransforms.data() + 8 * b;
  const f32* s = m.localScales.data() + 4 * b;
  return {{t[0], t[1], t[2]}, {t[4], t[5], t[6], t[7]}, {s[0], s[1], s[2]}};
}

// Returns the largest difference of any component. A quaternion and its negative are the same
// rotation, so b is flipped to the side of a first.
f64 Difference(const ref::Bone& a, const ref::Bone& b) {
  f64 worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max({worst, std::fabs(a.position[i] - b.position[i]), std::fabs(a.scale[i] - b.scale[i])});
  const f64 sign = ref::Dot(a.rotation, b.rotation) < 0 ? -1 : 1;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(a.rotation[i] - sign * b.rotation[i]));
  return worst;
}

// Ranges from 0.05 to 0.45. The library and the model both get their weights here and must be
// given the same layer and frame.
f32 LayerWeight(u32 layer, u32 frame) { return 0.25f + 0.2f * std::sin(0.15f * static_cast<f32>(frame) + static_cast<f32>(layer)); }

// Integrate mode 1 on the walk bundle: the animator's pose replaces what the network's playback
// node samples for the bones a layer drives, and the network's pose then reaches the skeleton.
// At weight 1 the hips and spine must end where integrate mode 0 puts them.
bool IntegrateModeOneMatchesModeZero(os::DynamicLibrary& lib) {
  namespace ks = assetkit::animset;
  host::ExportLookup x(lib);
  const host::CorvaneExports corvane(x);
  auto nameId = x.Get<i32 (*)(const char*)>("GetBoneNameStringId");
  auto boneMap = x.Get<u32 (*)(const char*)>("CreateBoneMapInNative");
  auto createSkeleton = x.Get<CreateSkeletonFn>("CreateSkeletonWithoutNetwork");
  auto releaseSkeleton = x.Get<i32 (*)(u32)>("ReleaseSkeleton");
  auto bind = x.Get<i32 (*)(u32, u32)>("BindSkeletonToNetwork");
  auto enqueueSkeleton = x.Get<u32 (*)(u32, f32)>("EnqueueSkeletonUpdate");
  auto createData = x.Get<u32 (*)(const void*, u32)>("CreateAvatarAnimationData");
  auto releaseData = x.Get<i32 (*)(u32)>("ReleaseAvatarAnimationData");
  auto createActor = x.Get<u32 (*)(u32)>("CreateAvatarAnimationActor");
  auto releaseActor = x.Get<i32 (*)(u32)>("ReleaseAvatarAnimationActor");
  auto rebind = x.Get<u32 (*)(u32, u32, u32)>("RebindAnimationDataLayer");
  auto setLayer = x.Get<u32 (*)(u32, u32, f32, f32, u32)>("SetAvatarAnimatorLayer");
  auto integrate = x.Get<u32 (*)(u32, u32)>("SetAvatarAnimatorIntegrateMode");
  auto replaceNode = x.Get<u32 (*)(u32, const char*)>("SetAvatarAnimatorReplaceNode");
  // One test covers the pointers of CorvaneExports and those fetched here, as both used the same
  // lookup.
  if (x.missing) return false;

  // The table has to be in place before LoadCharacter asks for the dependencies of "Walker".
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey("Walker", 0), {{host::kWalkSetId, 0, 0}}}});
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
  ks::SetDesc set;
  set.id = host::kWalkSetId;
  set.anims = {{host::kWalkClipAnimId, host::WalkClip()}};
  const std::vector<u8> setBytes = ks::Pas(set);
  assetkit::network::AlignedBlob bundle(host::WalkBundle());
  const host::LoadedCharacter walker =
      host::LoadCharacter(corvane, "Walker", host::kWalkSetId, setBytes, bundle.data(), static_cast<u32>(bundle.size()), 8);
  if (walker.id <= 0) {
    std::printf("  the walk bundle did not load\n");
    return false;
  }
  // The skeleton's hips and spine take the rig's bones of those names; the clip drives them.
  if (boneMap("hips,201\nspine,202\n") != 0) return false;
  // Parents are indices into the list below: hips hang from bone 0 and the spine from bone 1.
  ak::BoneDesc root, hips, spine;
  root.name = "CharacterWorldRoot";
  root.parent = -1;
  hips.name = "hips";
  hips.parent = 0;
  spine.name = "spine";
  spine.parent = 1;
  ak::SkeletonMemory m = ak::MakeSkeletonMemory({root, hips, spine}, 2, [&](const std::string& n) { return nameId(n.c_str()); });
  // The library works directly on these arrays, so m must stay alive and keep its sizes until the
  // skeleton is released.
  const u32 skeleton = createSkeleton(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType,
                                      m.localTransforms.data(), m.localScales.data(), m.engineTransforms.data(),
                                      m.modelTransforms.data(), m.standardBoneIndices.data(), m.parentIndices.data(),
                                      m.topOrder.data(), m.bindPose.data());
  if (skeleton == kBad || bind(skeleton, static_cast<u32>(walker.id)) != 0) return false;
  std::vector<av::ChannelKeys> keys = av::SmoothChannels(2, kClipFrames, 77, false);
  // The ids must match those of the bone map. Channel 0 drives the hips, bone 1, and channel 1 the
  // spine, bone 2, hence the b - 1 below.
  keys[0].id = 201;
  keys[1].id = 202;
  const av::WrittenClip clip = av::WriteAvatarClip(keys, kClipFrames, av::ClipLayout{});
  const u32 data = createData(clip.bytes.data(), static_cast<u32>(clip.bytes.size()));
  const u32 actor = createActor(skeleton);
  if (data == kBad || actor == kBad || rebind(actor, 0, data) != 0) return false;
  if (replaceNode(actor, "Walk") != 0) return false;

  f64 worst = 0;
  // Both modes are measured against the clip rather than each other, so if each is within 1e-5
  // they agree within 2e-5. The value printed for mode 1 is the worst of both, because worst
  // carries over.
  for (u32 mode : {0u, 1u}) {
    integrate(actor, mode);
    for (u32 frame = 0; frame < 10; ++frame) {
      // The ten times fall on keys 0 to 9, so the expected pose is read straight from the clip
      // without interpolation.
      setLayer(actor, 0, static_cast<f32>(frame) / kRate, 1.0f, 0);
      // The network and the skeleton are both enqueued before FinishFrame, whose final wait lets
      // the bones be read.
      corvane.enqueue(walker.id, 1.0f / kRate);
      enqueueSkeleton(skeleton, 1.0f / kRate);
      corvane.FinishFrame(1.0f / kRate);
      for (u32 b = 1; b < 3; ++b) {
        const av::Quat4& q = clip.rotations[b - 1][frame];
        const av::Vec3& p = clip.positions[b - 1][frame];
        const av::Vec3& sc = clip.scales[b - 1][frame];
        // The clip is mirrored in x relative to the skeleton. Negating x and w of the quaternion
        // equals negating y and z, so a turn about y changes direction while one about x keeps it.
        const ref::Bone want{{-p[0], p[1], p[2]}, {-q[0], q[1], q[2], -q[3]}, {sc[0], sc[1], sc[2]}};
        worst = std::max(worst, Difference(BoneAt(m, b), want));
      }
    }
    std::printf("  integrate mode %u on the walk network: hips and spine within %.2e of the clip's pose\n", mode, worst);
  }
  // Users go before what they use: the animator before its clip and skeleton, and the skeleton
  // before the network it is bound to.
  releaseActor(actor);
  releaseData(data);
  releaseSkeleton(skeleton);
  corvane.release(static_cast<u32>(walker.id));
  return worst < 1e-5;
}

int RunAvatarAnimator(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  // A failed check is counted and the run goes on, so one run reports every failure it reaches.
  // Only a library or export that cannot be found ends it early.
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };
  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  host::ExportLookup x(lib);
  auto load = x.Get<void (*)(void*)>("UnityPluginLoad");
  auto restart = x.Get<void (*)()>("RestartThread");
  auto nameId = x.Get<i32 (*)(const char*)>("GetBoneNameStringId");
  auto boneMap = x.Get<u32 (*)(const char*)>("CreateBoneMapInNative");
  auto createSkeleton = x.Get<CreateSkeletonFn>("CreateSkeletonWithoutNetwork");
  auto releaseSkeleton = x.Get<i32 (*)(u32)>("ReleaseSkeleton");
  auto enqueue = x.Get<u32 (*)(u32, f32)>("EnqueueSkeletonUpdate");
  auto post = x.Get<void (*)(u8)>("PostUpdateAnimationSystem");
  auto wait = x.Get<void (*)()>("WaitAllWorkerUpdated");
  auto now = x.Get<u32 (*)(u32, f32)>("UpdateSkeletonNow");
  auto memoryKb = x.Get<u64 (*)(i32)>("GetMemoryUsed");
  auto createData = x.Get<u32 (*)(const void*, u32)>("CreateAvatarAnimationData");
  auto releaseData = x.Get<i32 (*)(u32)>("ReleaseAvatarAnimationData");
  auto length = x.Get<f32 (*)(u32)>("GetAvatarAnimationDataLength");
  auto createActor = x.Get<u32 (*)(u32)>("CreateAvatarAnimationActor");
  auto releaseActor = x.Get<i32 (*)(u32)>("ReleaseAvatarAnimationActor");
  auto rebind = x.Get<u32 (*)(u32, u32, u32)>("RebindAnimationDataLayer");
  auto localLayer = x.Get<u32 (*)(u32, u32, u32, const void*, u8*)>("RebindLocalBufferLayer");
  auto setLayer = x.Get<u32 (*)(u32, u32, f32, f32, u32)>("SetAvatarAnimatorLayer");
  auto integrate = x.Get<u32 (*)(u32, u32)>("SetAvatarAnimatorIntegrateMode");
  if (x.missing) return 1;
  load(nullptr);
  restart();
  // Measured after start-up but before the first clip or animator exists, so the comparison at the
  // end covers just what this run creates.
  const u64 dataKbAtStart = memoryKb(0), animatorKbAtStart = memoryKb(1);

  // Bone i is "rig_<i>"; the managed side's map gives it channel id i.
  std::string mapText;
  // Gives 66 lines, from "rig_1,1" to "rig_66,66"; bone 0 gets none.
  for (u32 i = 1; i < kBones; ++i) mapText += "rig_" + std::to_string(i) + "," + std::to_string(i) + "\n";
  check(boneMap(mapText.c_str()) == 0, "bone map text read");
  ak::SkeletonMemory m = ak::MakeSkeletonMemory(ak::TreeRig(kBones), 2, [&](const std::string& n) { return nameId(n.c_str()); });
  const u32 skeleton = createSkeleton(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType,
                                      m.localTransforms.data(), m.localScales.data(), m.engineTransforms.data(),
                                      m.modelTransforms.data(), m.standardBoneIndices.data(), m.parentIndices.data(),
                                      m.topOrder.data(), m.bindPose.data());
  check(skeleton != kBad, "67-bone skeleton made over the host's memory");

  // The index in this list is also the layer the clip is bound to, and the frame loop relies on
  // that. The ranges overlap so that bones receive different numbers of contributions.
  std::vector<LayerClip> clips(5);
  clips[0] = {"variable, lower body", 1, 33, {}, {}};
  clips[1].what = "mixed (variable rotations, fixed positions), upper body";
  clips[1].first = 34, clips[1].last = 66;
  clips[1].layout.positionFormat = 1;
  clips[1].layout.scaleFormat = 0;
  clips[2].what = "fixed u16, whole body";
  clips[2].first = 1, clips[2].last = 66;
  clips[2].layout.rotationFormat = 2, clips[2].layout.positionFormat = 1, clips[2].layout.scaleFormat = 1;
  clips[3].what = "variable in three sections with section ranges, whole body";
  clips[3].first = 1, clips[3].last = 66;
  clips[3].layout.sectionRangeFlags = 7;
  // The sections add up to the clip's 24 frames.
  clips[3].layout.sectionFrames = {8, 8, 8};
  clips[4].what = "variable, mixed widths, upper body";
  clips[4].first = 34, clips[4].last = 66;
  // Runs through 8 to 16 and starts over: j = 0 gives 8, j = 8 gives 16 and j = 9 gives 8 again.
  clips[4].layout.widthCode = [](u32, u32 j) { return 8u + j % 9; };
  u32 seed = 3;
  for (LayerClip& c : clips) {
    std::vector<av::ChannelKeys> keys = av::SmoothChannels(c.last - c.first + 1, kClipFrames, seed++, false);
    // The writer's ids are replaced by bone numbers, which the map text above made the channel
    // ids.
    for (u32 i = 0; i < keys.size(); ++i) keys[i].id = static_cast<u16>(c.first + i);
    c.written = av::WriteAvatarClip(keys, kClipFrames, c.layout);
    c.handle = createData(c.written.bytes.data(), static_cast<u32>(c.written.bytes.size()));
    std::printf("  clip %-62s %6zu bytes, %.3f s\n", c.what, c.written.bytes.size(), c.handle == kBad ? -1.0 : length(c.handle));
    check(c.handle != kBad, "clip accepted");
  }
  const u32 actor = createActor(skeleton);
  check(actor != kBad, "animator made on the skeleton");
  for (u32 l = 0; l < 5; ++l) check(rebind(actor, l, clips[l].handle) == 0, "clip bound to its layer");
  std::vector<f32> poses(8 * kBones);
  for (u32 b = 0; b < kBones; ++b) {
    // h is the sine of half an angle about y, and the last component completes a unit quaternion.
    // The floats are laid out as in localTransforms, so the model can read them the same way.
    const f32 h = 0.3f * std::sin(0.1f * b);
    const f32 q[8] = {1.0f * b, 5.0f, -2.0f, 0.0f, 0.0f, h, 0.0f, std::sqrt(1 - h * h)};
    std::copy(q, q + 8, poses.begin() + 8 * b);
  }
  std::vector<u8> mask(kBones, 0);
  // The pointers are handed over once. The loop below changes mask in place each frame, so neither
  // vector may be resized while the layer is bound.
  check(localLayer(actor, skeleton, 5, poses.data(), mask.data()) == 0, "pose buffer bound to layer 5");
  check(integrate(actor, 0) == 0, "integrate mode 0: layers blend over the skeleton's pose");

  // The kit's view of each layer's slots, to feed the scalar model: the last scale a clip wrote
  // into each slot of each bone (the pose buffer keeps it).
  std::vector<std::vector<ref::V3>> slotScale(6, std::vector<ref::V3>(kBones, ref::V3{1, 1, 1}));
  f64 worst = 0;
  bool released = false;
  for (u32 frame = 0; frame < 60; ++frame) {
    // Released before frame 30 is enqueued, so the model must drop layer 2 from this same frame
    // on.
    if (frame == 30) {
      check(releaseData(clips[2].handle) == 0, "frame 30: the whole-body fixed clip released while bound");
      released = true;
    }
    // Wraps after the last key, so frame 24 plays key 0 again. Times always fall on keys, which
    // spares the model any interpolation.
    const u32 key = frame % kClipFrames;
    for (u32 l = 0; l < 5; ++l) setLayer(actor, l, static_cast<f32>(key) / kRate, LayerWeight(l, frame), 0);
    // Selects every third bone of 10 to 20, shifted by one each frame: 12, 15 and 18 in frame 0,
    // then 11, 14, 17 and 20.
    for (u32 b = 10; b <= 20; ++b) mask[b] = (frame + b) % 3 == 0;
    setLayer(actor, 5, 0.0f, 0.4f, 0);
    // The library clears the mask while it updates, so the model needs its own copy.
    const std::vector<u8> maskThisFrame = mask;
    // The layers blend over the pose left by the previous frame, which must be saved before the
    // update overwrites it.
    std::vector<ref::Bone> before(kBones);
    for (u32 b = 0; b < kBones; ++b) before[b] = BoneAt(m, b);
    enqueue(skeleton, 1.0f / kRate);
    post(0);
    wait();
    for (u32 b = 1; b < kBones; ++b) {
      std::vector<ref::Contribution> cs;
      for (u32 l = 0; l < 5; ++l) {
        const LayerClip& c = clips[l];
        // A skipped layer takes no slot, so later layers move down. Bone 40 has layers 1 to 4 in
        // slots 0 to 3, and after the release layers 1, 3 and 4 in slots 0 to 2.
        if (b < c.first || b > c.last || (l == 2 && released)) continue;
        const u32 ch = b - c.first;
        const av::Quat4& q = c.written.rotations[ch][key];
        const av::Vec3& p = c.written.positions[ch][key];
        const av::Vec3& s = c.written.scales[ch][key];
        cs.push_back({{-p[0], p[1], p[2]}, {-q[0], q[1], q[2], -q[3]}, {s[0], s[1], s[2]}, LayerWeight(l, frame)});
        slotScale[cs.size() - 1][b] = {s[0], s[1], s[2]};
      }
      if (maskThisFrame[b]) {
        const f32* p = poses.data() + 8 * b;
        // The pose buffer carries no scale and takes the one left in the slot after the clips. For
        // bone 12 that is slot 3, still at 1, until the release; then it is slot 2, with the scale
        // layer 3 wrote there in frame 29. Its values are already in the skeleton's space, so x is
        // not mirrored.
        cs.push_back({{p[0], p[1], p[2]}, {p[4], p[5], p[6], p[7]}, slotScale[cs.size()][b], 0.4});
      }
      worst = std::max(worst, Difference(BoneAt(m, b), ref::BlendOver(before[b], cs)));
    }
    if (frame % 15 == 14) {
      const f32* t = m.localTransforms.data() + 8 * 40;
      std::printf("  frame %2u: bone 40 at (%.3f, %.3f, %.3f), worst difference from the model so far %.2e\n", frame + 1,
                  t[0], t[1], t[2], worst);
    }
  }
  check(worst < 1e-4, "60 frames: every bone as the scalar model gives it");
  bool maskCleared = true;
  // Read after the last frame, which had set bones 10, 13, 16 and 19, so a mask left alone would
  // show.
  for (u8 v : mask) maskCleared &= v == 0;
  check(maskCleared, "the pose buffer's mask is cleared after each frame");

  // One channel's decoded curve through the library: layer 0 alone at weight 1 puts the clip's
  // pose on the bone; times run between the keys.
  const u32 curveBone = 5;
  std::vector<f32> curve;
  // Eight steps per key interval give 185 samples, and key k is sample 8 * k.
  for (u32 step = 0; step <= (kClipFrames - 1) * 8; ++step) {
    setLayer(actor, 0, static_cast<f32>(step) / (8 * kRate), 1.0f, 0);
    // Updates within the call, so the bone is read without a wait.
    now(skeleton, 1.0f / kRate);
    // Takes the y coordinate, which is not mirrored and so compares directly with the clip's.
    curve.push_back(m.localTransforms[8 * curveBone + 1]);
  }
  {
    image::Canvas canvas(800, 300);
    f32 lo = 1e30f, hi = -1e30f;
    for (f32 v : curve) lo = std::min(lo, v), hi = std::max(hi, v);
    // The lower limit keeps a flat curve from dividing by zero.
    const f32 span = std::max(hi - lo, 1e-3f);
    // Maps the 185 samples to 20 to 780 across. Y is flipped because rows run downwards: the
    // lowest value lands at 280 and the highest at 20.
    auto X = [&](f32 step) { return 20 + step * (760.0f / static_cast<f32>(curve.size() - 1)); };
    auto Y = [&](f32 v) { return 280 - (v - lo) / span * 260; };
    const unsigned char blue[3] = {40, 90, 200}, red[3] = {200, 40, 40};
    for (size_t i = 1; i < curve.size(); ++i) canvas.Line(X(i - 1), Y(curve[i - 1]), X(i), Y(curve[i]), blue);
    bool onKeys = true;
    for (u32 k = 0; k < kClipFrames; ++k) {
      // Clip 0 starts at bone 1, so bone 5 is channel 4.
      const f32 keyValue = clips[0].written.positions[curveBone - 1][k][1];
      canvas.Circle(X(static_cast<f32>(k * 8)), Y(keyValue), 4, red);
      onKeys &= std::fabs(curve[k * 8] - keyValue) < 1e-4f;
    }
    check(onKeys, "the decoded curve passes through the clip's keys");
    // No separator is added between the directory and the file name.
    const std::string path = ctx.outputDir + "avatar_animator_curve.png";
    const std::string error = image::WritePng(path, {canvas.width(), canvas.height(), 3, canvas.data()});
    // The joined string is a temporary, but it lives until the check call has returned.
    check(error.empty(), error.empty() ? ("curve drawn to " + path).c_str() : error.c_str());
  }

  // Runs before the memory comparison, so what it creates and releases counts there too.
  check(IntegrateModeOneMatchesModeZero(lib),
        "integrate mode 1 replaces the network's sampled pose: at weight 1 it equals mode 0");

  check(releaseActor(actor) == 0, "animator released");
  for (u32 l = 0; l < 5; ++l)
    if (l != 2) check(releaseData(clips[l].handle) == 0, "clip released");
  check(releaseSkeleton(skeleton) == 0, "skeleton released");
  // Has to follow every release above, since any clip or animator still held would count.
  check(memoryKb(0) == dataKbAtStart && memoryKb(1) == animatorKbAtStart,
        "the clips' and the animator's memory are back where they started");
  return failures ? 1 : 0;
}

}  // namespace

HOST_DEMO("avatar-animator", 35, RunAvatarAnimator);
