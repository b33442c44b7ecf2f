// Secondary motion through Corvane's exports, as the engine and the managed game drive it: a
// character walks, turns, is teleported while walking and stops, 300 frames at 30 a second,
// wearing a garment (a sheet pinned at the hips in front of two swinging leg capsules) with a
// dynamic tail of five bones that collides with the same legs. The render thread's frame (a
// recording Direct3D 11 device) fills the engine buffers bound to the actor; the host reads the
// garment back from them and the tail from its own skeleton arrays, and checks: no particle
// inside a collider past a stated tolerance, fabric and bone lengths, energy bounded and dying
// out after the stop, the teleport's reset to the skinned pose, saved configurations equal to
// the blobs given, a second run identical bit for bit, and the "Cloth" memory back to 0. Every
// tenth frame is drawn to cloth_frames.png.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/d3d11/recording_device.h"
#include "platform/unity/unity_host.h"
#include "tools/assetkit/character/skeleton_writer.h"
#include "tools/assetkit/cloth/config_blobs.h"
#include "tools/assetkit/cloth/garment.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"
#include "tools/image/canvas.h"
#include "tools/image/png_writer.h"

namespace {

namespace ak = assetkit::character;
namespace akc = assetkit::cloth;

constexpr u32 kBad = 0xFFFFFFFFu;
constexpr int kFrames = 300;
constexpr f32 kDt = 1.0f / 30.0f;
constexpr int kTeleportFrame = 150;  // mid-walk, the legs passing upright
constexpr int kStopFrame = 200;      // the walk has faded out by here
constexpr u32 kFloatsPerVertex = 22;
constexpr u32 kClothMemoryCategory = 4;  // "Cloth" in GetMemoryUsed

// What the checks allow.
constexpr f32 kPenetrationCm = 0.5f;      // depth a particle may end inside a capsule
constexpr f32 kFabricStretch = 0.30f;     // relative stretch or compression of a stretch edge
constexpr f32 kBoneStretch = 0.15f;       // relative stretch of a tail bone
constexpr f32 kBoneCompression = 0.30f;   // and compression, which only the bend pass resists
constexpr f32 kResetCm = 1e-3f;           // the teleport frame against the skinned pose
constexpr f32 kSpeedBound = 2.0f;         // m/s: the rms particle speed of any frame stays below
constexpr f32 kDecayRatio = 0.1f;         // the last second's energy against the second after the stop

// The rig, in model space (centimetres, Z up): the hips 100 cm up, the spine above, two thighs
// beside the hips; bone 0 is the character's root in the world.
const char* const kSkinBones[] = {"Bip01", "Bip01_L_Thigh", "Bip01_R_Thigh"};
constexpr f32 kLegOffset = 9.0f;
constexpr f32 kLegRadius = 7.0f, kLegLength = 50.0f;
constexpr f32 kSheetOffset = -14.0f;  // the garment hangs this far in front of the legs (y)
constexpr f32 kTailSpacing = 10.0f;   // the tail's bone length

std::vector<ak::BoneDesc> Rig() {
  std::vector<ak::BoneDesc> bones(5);
  bones[0].name = "CharacterWorldRoot";
  bones[0].parent = -1;
  bones[1] = {"Bip01", 0, {0, 0, 100}, {0, 0, 0, 1}};
  bones[2] = {"Bip01_Spine", 1, {0, 0, 15}, {0, 0, 0, 1}};
  bones[3] = {"Bip01_L_Thigh", 1, {kLegOffset, 0, 0}, {0, 0, 0, 1}};
  bones[4] = {"Bip01_R_Thigh", 1, {-kLegOffset, 0, 0}, {0, 0, 0, 1}};
  return bones;
}

// A capsule along the bone's -z: its local pose takes the capsule's y axis to the bone's z.
akc::RigidBodyDesc LegCapsule(i32 slot) {
  akc::RigidBodyDesc b;
  b.slot = slot, b.radius = kLegRadius, b.length = kLegLength, b.flag = 0;
  const f32 pose[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, -(10.0f + 0.5f * kLegLength), 1};
  std::memcpy(b.matrix, pose, sizeof pose);
  return b;
}

struct Scene {
  akc::Garment garment;
  std::vector<u8> clothBlob, tailBlob, legsBlob;
  u32 particles = 0;
};

Scene MakeScene() {
  Scene s;
  akc::GarmentDesc g;
  g.columns = 9, g.rows = 9, g.spacing = 8.0f, g.graphicSubdivision = 2;
  s.garment = akc::MakeGarment(g);
  // Centred on the hips in x, in front of the legs in y.
  const f32 half = 0.5f * (g.columns - 1) * g.spacing;
  for (size_t i = 0; i < s.garment.physicsPositions.size(); i += 4)
    s.garment.physicsPositions[i] -= half, s.garment.physicsPositions[i + 1] += kSheetOffset;
  for (size_t i = 0; i < s.garment.graphicPositions.size(); i += 4)
    s.garment.graphicPositions[i] -= half, s.garment.graphicPositions[i + 1] += kSheetOffset;
  s.particles = s.garment.particleCount();
  akc::ClothAssetDesc d = akc::ClothAssetFromGarment(s.garment);
  d.bones.clear();
  for (const char* n : kSkinBones) d.bones.push_back({n, d.bones.empty() ? -1 : 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
  d.rigidBodies = {LegCapsule(1), LegCapsule(2)};
  akc::ClothSettingsDesc settings;
  settings.damping = 0.2f;
  settings.drag = 0.1f;
  akc::WriteSettings(settings, d.simulationSettings);
  s.clothBlob = akc::ClothAssetBlob(d);

  akc::BoneSetDataDesc tail = akc::BoneChain("tail", 5, 9999.0f, 0.1f, kTailSpacing);
  tail.boneNames[0] = "TailBone_Root";
  tail.global.solverFrequency = 240;  // eight iterations a frame hold the first link, which the pinned root only half corrects
  s.tailBlob = akc::BoneSetDataBlob(tail);
  akc::RigidBodyDataDesc legs;
  legs.bones = {{"Bip01 L Thigh", -1, {}}, {"Bip01 R Thigh", -1, {}}};  // spaces become underscores
  legs.rigidBodies = {LegCapsule(0), LegCapsule(1)};
  s.legsBlob = akc::RigidBodyDataBlob(legs);
  return s;
}

using CreateSkeletonFn = u32 (*)(u32, const i32*, const void*, const i32*, u32, void*, void*, void*, void*, i32*, i32*,
                                 i32*, void*);

struct Exports {
  explicit Exports(host::ExportLookup& x)
#define GET(name) name(x.Get<decltype(name)>(#name))
      : GET(UnityPluginLoad), GET(UnityPluginUnload), GET(RestartThread), GET(GetBoneNameStringId),
        GET(CreateSkeletonWithoutNetwork), GET(ReleaseSkeleton), GET(CreateBoneTextureNative), GET(ReleaseBoneTexture),
        GET(CreateSkinMesh), GET(BindSkinMeshToSkeleton), GET(ReleaseSkinMesh), GET(SetSkinMeshClothAsset),
        GET(EnqueueSkeletonUpdate), GET(PostUpdateAnimationSystem), GET(WaitAllWorkerUpdated),
        GET(FinishWriteCompositeMatrixBuffer), GET(GetRenderEventFunc), GET(GetMemoryUsed), GET(CreateClothAssetSized),
        GET(ReleaseClothAsset), GET(CreateBoneSetDataSized), GET(ReleaseBoneSetData), GET(CreateRigidBodyDataSized),
        GET(ReleaseRigidBodyData), GET(SaveClothConfigToFile), GET(SaveBoneSetConfigToFile), GET(CreateClothActor),
        GET(ReleaseClothActor), GET(SetClothActorVertexBuffer), GET(SetClothActorPhyVertexBuffer),
        GET(EnqueueUploadClothVb), GET(GetClothActorCollisionSpheresNum), GET(GetClothActorCollisionSpheres),
        GET(GetClothAssetGraphicMeshInfo), GET(GetClothAssetGraphicMeshData), GET(GetClothAssetPhysicsMeshInfo),
        GET(CreateBoneSetFromData),
        GET(RemoveBoneSet), GET(GetBoneSetInfo), GET(AddBoneSetRigidBodyData), GET(GetBoneSetColliderSphereNum),
        GET(GetBoneSetColliderSpheres) {
  }
#undef GET
  void (*UnityPluginLoad)(unity::IUnityInterfaces*);
  void (*UnityPluginUnload)();
  void (*RestartThread)();
  i32 (*GetBoneNameStringId)(const char*);
  CreateSkeletonFn CreateSkeletonWithoutNetwork;
  i32 (*ReleaseSkeleton)(u32);
  u32 (*CreateBoneTextureNative)(u32, u8);
  i32 (*ReleaseBoneTexture)(u32);
  u32 (*CreateSkinMesh)(u32, const f32*, u32, u32, u8, const u32*, u32);
  i32 (*BindSkinMeshToSkeleton)(u32, u32);
  i32 (*ReleaseSkinMesh)(u32);
  i32 (*SetSkinMeshClothAsset)(u32, u32);
  u32 (*EnqueueSkeletonUpdate)(u32, f32);
  void (*PostUpdateAnimationSystem)(u8);
  void (*WaitAllWorkerUpdated)();
  void (*FinishWriteCompositeMatrixBuffer)();
  void (*(*GetRenderEventFunc)())(int);
  u64 (*GetMemoryUsed)(i32);
  u32 (*CreateClothAssetSized)(const void*, u32, u32, i32, u32);
  i32 (*ReleaseClothAsset)(u32);
  u32 (*CreateBoneSetDataSized)(const void*, u32);
  i32 (*ReleaseBoneSetData)(u32);
  u32 (*CreateRigidBodyDataSized)(const void*, u32);
  i32 (*ReleaseRigidBodyData)(u32);
  i32 (*SaveClothConfigToFile)(u32, const char*);
  i32 (*SaveBoneSetConfigToFile)(u32, i32, const char*);
  u32 (*CreateClothActor)(u32, f32*, void*, void*);
  i32 (*ReleaseClothActor)(u32);
  i32 (*SetClothActorVertexBuffer)(u32, u32, void*);
  i32 (*SetClothActorPhyVertexBuffer)(u32, void*);
  i32 (*EnqueueUploadClothVb)(u32);
  i32 (*GetClothActorCollisionSpheresNum)(u32);
  i32 (*GetClothActorCollisionSpheres)(u32, f32*);
  i32 (*GetClothAssetGraphicMeshInfo)(u32, u32*);
  i32 (*GetClothAssetGraphicMeshData)(u32, f32*, u32*);
  i32 (*GetClothAssetPhysicsMeshInfo)(u32, u32*);
  i32 (*CreateBoneSetFromData)(u32, u32, u32);
  i32 (*RemoveBoneSet)(u32, u32);
  i32 (*GetBoneSetInfo)(u32, i32, u8*);
  i32 (*AddBoneSetRigidBodyData)(u32, u32, u32);
  i32 (*GetBoneSetColliderSphereNum)(u32, u32);
  i32 (*GetBoneSetColliderSpheres)(u32, u32, f32*);
};

// Words of the cloth actor's control block the demo sets (floats where the actor compares).
constexpr u32 kMoveThreshold = 0, kTurnThreshold = 1, kTeleport = 3, kCollision = 5, kWriteBack = 6;
constexpr u32 kControlWords = 32;

void SetWord(u32* control, u32 word, f32 value) { std::memcpy(&control[word], &value, 4); }

struct Vec3 {
  f32 x = 0, y = 0, z = 0;
};
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
f32 Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// Rotates v by the unit quaternion q (x, y, z, w).
Vec3 Rotate(const f32* q, const Vec3& v) {
  const Vec3 t{2 * (q[1] * v.z - q[2] * v.y), 2 * (q[2] * v.x - q[0] * v.z), 2 * (q[0] * v.y - q[1] * v.x)};
  return {v.x + q[3] * t.x + (q[1] * t.z - q[2] * t.y), v.y + q[3] * t.y + (q[2] * t.x - q[0] * t.z),
          v.z + q[3] * t.z + (q[0] * t.y - q[1] * t.x)};
}

// The dynamic bones' simulation space: model space turned by the character's root rotation,
// through the engine's axes (Y up, metres) and back.
Vec3 ToSimulation(const f32* rootRotation, const Vec3& p) {
  const Vec3 engine = Rotate(rootRotation, {0.01f * p.x, 0.01f * p.z, -0.01f * p.y});
  return {100.0f * engine.x, -100.0f * engine.z, 100.0f * engine.y};
}

// How deep p lies inside the tapered capsule between spheres a and b (x, y, z, radius):
// positive inside.
f32 Depth(const f32* a, const f32* b, const Vec3& p) {
  const Vec3 ca{a[0], a[1], a[2]}, cb{b[0], b[1], b[2]};
  const Vec3 axis = Sub(cb, ca);
  const f32 len2 = Dot(axis, axis);
  const f32 t = len2 > 0 ? std::clamp(Dot(Sub(p, ca), axis) / len2, 0.0f, 1.0f) : 0.0f;
  const Vec3 closest{ca.x + axis.x * t, ca.y + axis.y * t, ca.z + axis.z * t};
  return a[3] + (b[3] - a[3]) * t - Length(Sub(p, closest));
}
f32 DeepestInCapsules(const std::vector<f32>& spheres, const std::vector<Vec3>& points) {
  f32 deepest = -1e9f;
  for (size_t k = 0; k + 8 <= spheres.size(); k += 8)
    for (const Vec3& p : points) deepest = std::max(deepest, Depth(&spheres[k], &spheres[k + 4], p));
  return deepest;
}

// The walk: the root moves along its facing at 1.2 m/s (fading out before the stop), turns by
// 90 degrees over frames 60 to 119, jumps 15 m aside at the teleport frame; the legs swing
// 25 degrees at 1 Hz and the hips bob.
struct Pose {
  f32 rootPosition[3] = {0, 0, 0};
  f32 rootRotation[4] = {0, 0, 0, 1};
  f32 swing = 0, bob = 0;
};
Pose PoseAt(int frame) {
  Pose p;
  f32 x = 0, z = 0, yaw = 0;
  for (int f = 1; f <= frame; ++f) {
    const f32 gait = f < 185 ? 1.0f : std::max(0.0f, static_cast<f32>(kStopFrame - f) / 15.0f);
    if (f >= 60 && f < 120) yaw += 1.5707964f / 60.0f;
    x += std::sin(yaw) * 1.2f * gait * kDt;
    z += std::cos(yaw) * 1.2f * gait * kDt;
    if (f == kTeleportFrame) x += 15.0f;
  }
  const f32 gait = frame < 185 ? 1.0f : std::max(0.0f, static_cast<f32>(kStopFrame - frame) / 15.0f);
  const f32 phase = 6.2831853f * static_cast<f32>(frame) * kDt;
  p.swing = gait * 0.43633232f * std::sin(phase);
  p.bob = gait * 2.0f * std::fabs(std::sin(phase));
  p.rootPosition[0] = x, p.rootPosition[2] = z;
  p.rootRotation[1] = std::sin(0.5f * yaw), p.rootRotation[3] = std::cos(0.5f * yaw);
  return p;
}

// What one run of the walk leaves for the checks.
struct Run {
  bool built = false;
  std::vector<std::vector<Vec3>> cloth;      // per frame, per particle (the actor's frame)
  std::vector<std::vector<f32>> clothSpheres;  // per frame, the actor's collision spheres
  std::vector<std::vector<Vec3>> tail;       // per frame, the tail's bones in model space
  std::vector<std::vector<f32>> tailSpheres;  // per frame, the tail's collider spheres
  std::vector<Pose> poses;
  std::vector<i32> tailParents;  // per tail bone, the position of its parent in `tail`, -1 none
  bool renderFinite = true;      // the render copies uploaded were finite
  bool renderIsGraphicMesh = false;  // and, once each was filled, the asset's graphic mesh
  bool savesEqual = false;
  u64 clothKbDuring = 0;  // the "Cloth" memory while the garment lives
  u32 bufferBytes = 0, expectedBytes = 0;
  std::string saveNote;
};

std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Run Walk(const Exports& x, const Scene& scene, const host::HostContext& ctx, bool save) {
  Run run;
  unity::UnityHost engine(unity::kRendererD3D11);
  d3d11::RecordingDevice device;
  device.SetRecordCalls(false);
  engine.SetD3D11Device(device.Device());
  x.UnityPluginLoad(engine.Interfaces());
  x.RestartThread();

  auto intern = [&](const std::string& n) { return x.GetBoneNameStringId(n.c_str()); };
  std::vector<ak::BoneDesc> rig = Rig();
  ak::SkeletonMemory m = ak::MakeSkeletonMemory(rig, 2, intern);
  const u32 skeleton = x.CreateSkeletonWithoutNetwork(
      m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(), m.avatarType, m.localTransforms.data(),
      m.localScales.data(), m.engineTransforms.data(), m.modelTransforms.data(), m.standardBoneIndices.data(),
      m.parentIndices.data(), m.topOrder.data(), m.bindPose.data());
  const u32 asset = x.CreateClothAssetSized(scene.clothBlob.data(), 0, 0, 1, static_cast<u32>(scene.clothBlob.size()));
  u32 counts[3] = {}, physicsCounts[2] = {};  // graphic vertices, indices, bones; particles, physics indices
  x.GetClothAssetGraphicMeshInfo(asset, counts);
  x.GetClothAssetPhysicsMeshInfo(asset, physicsCounts);
  std::vector<u32> ids;
  for (const char* n : kSkinBones) ids.push_back(static_cast<u32>(intern(n)));
  std::vector<f32> bind;
  for (size_t b = 0; b < ids.size(); ++b) bind.insert(bind.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const u32 texture = x.CreateBoneTextureNative(static_cast<u32>(ids.size()), 0);
  const u32 mesh = x.CreateSkinMesh(ids[0], bind.data(), texture, static_cast<u32>(ids.size()), 1, ids.data(), kBad);
  const bool paired = skeleton != kBad && asset != kBad && mesh != kBad && x.SetSkinMeshClothAsset(mesh, asset) == 0 &&
                      x.BindSkinMeshToSkeleton(skeleton, mesh) == 0;
  alignas(16) f32 settings[36] = {};
  f32 margin[2] = {};
  u32 control[kControlWords] = {};
  SetWord(control, kMoveThreshold, 1.0f);
  SetWord(control, kTurnThreshold, 0.5f);
  SetWord(control, kCollision, 1.0f);
  SetWord(control, kWriteBack, 1.0f);
  const u32 actor = paired ? x.CreateClothActor(mesh, settings, margin, control) : kBad;

  // The engine's buffers: the three render copies and the physics view (one vertex per
  // physics index), each exactly the size the actor uploads.
  const u32 graphicBytes = counts[0] * kFloatsPerVertex * 4;
  const u32 physicsBytes = static_cast<u32>(scene.garment.physicsIndices.size()) * kFloatsPerVertex * 4;
  ID3D11Buffer* renderBuffers[3] = {};
  for (u32 c = 0; c < 3; ++c) {
    renderBuffers[c] = device.CreateVertexBuffer(std::max(graphicBytes, 4u));
    if (actor != kBad) x.SetClothActorVertexBuffer(actor, c, renderBuffers[c]);
  }
  ID3D11Buffer* physics = device.CreateVertexBuffer(physicsBytes);
  if (actor != kBad) x.SetClothActorPhyVertexBuffer(actor, physics);

  // The tail under the hips, colliding with the legs.
  const u32 tailData = x.CreateBoneSetDataSized(scene.tailBlob.data(), static_cast<u32>(scene.tailBlob.size()));
  const u32 legs = x.CreateRigidBodyDataSized(scene.legsBlob.data(), static_cast<u32>(scene.legsBlob.size()));
  const i32 set = skeleton != kBad ? x.CreateBoneSetFromData(tailData, skeleton, static_cast<u32>(intern("Bip01"))) : -1;
  const bool tailMade = set >= 0 && x.AddBoneSetRigidBodyData(static_cast<u32>(set), skeleton, legs) == 0;
  u32 info[64] = {};
  std::vector<u32> tailBones;
  if (tailMade && x.GetBoneSetInfo(skeleton, set, reinterpret_cast<u8*>(info)) == 0 && info[0] < 60)
    tailBones.assign(info + 1, info + 1 + info[0]);
  for (size_t i = 0; i < tailBones.size(); ++i) {
    i32 parent = -1;
    const i32 skeletonParent = tailBones[i] < m.capacity() ? m.parentIndices[tailBones[i]] : -1;
    for (size_t j = 0; j < tailBones.size(); ++j)
      if (static_cast<i32>(tailBones[j]) == skeletonParent) parent = static_cast<i32>(j);
    run.tailParents.push_back(parent);
  }
  run.expectedBytes = physicsBytes;
  run.bufferBytes = physics ? static_cast<u32>(device.Bytes(physics).size()) : 0;
  run.built = paired && actor != kBad && tailMade && tailBones.size() == 6 && counts[0] > 0 &&
              physicsCounts[0] == scene.particles && run.bufferBytes == physicsBytes;
  std::printf("  garment: %u render vertices, %u particles, %u physics indices; tail: %zu bones in slot %d\n", counts[0],
              physicsCounts[0], physicsCounts[1], tailBones.size(), set);

  // The first physics-view vertex of each particle.
  std::vector<u32> cornerOf(scene.particles, 0);
  for (size_t k = scene.garment.physicsIndices.size(); k-- > 0;) cornerOf[scene.garment.physicsIndices[k]] = static_cast<u32>(k);
  const i32 hips = 1, leftThigh = 3, rightThigh = 4;
  for (int frame = 0; run.built && frame < kFrames; ++frame) {
    const Pose pose = PoseAt(frame);
    run.poses.push_back(pose);
    f32* root = m.Transform(m.localTransforms, 0);
    std::copy(pose.rootPosition, pose.rootPosition + 3, root);
    std::copy(pose.rootRotation, pose.rootRotation + 4, root + 4);
    m.Transform(m.localTransforms, hips)[2] = 100.0f + pose.bob;
    for (i32 leg : {leftThigh, rightThigh}) {
      const f32 angle = leg == leftThigh ? pose.swing : -pose.swing;
      f32* q = m.Transform(m.localTransforms, static_cast<u32>(leg)) + 4;
      q[0] = std::sin(0.5f * angle), q[1] = 0, q[2] = 0, q[3] = std::cos(0.5f * angle);
    }
    // The game raises the teleport word in the frame in which it moves the character away.
    SetWord(control, kTeleport, frame == kTeleportFrame ? 1.0f : 0.0f);
    x.EnqueueSkeletonUpdate(skeleton, kDt);
    x.PostUpdateAnimationSystem(0);
    x.WaitAllWorkerUpdated();
    x.EnqueueUploadClothVb(actor);
    x.FinishWriteCompositeMatrixBuffer();
    x.GetRenderEventFunc()(1);

    const std::vector<u8>& bytes = device.Bytes(physics);
    std::vector<Vec3> particles(scene.particles);
    for (u32 p = 0; p < scene.particles; ++p) {
      f32 v[3];
      std::memcpy(v, bytes.data() + static_cast<size_t>(cornerOf[p]) * kFloatsPerVertex * 4, sizeof v);
      particles[p] = {v[0], v[1], v[2]};
    }
    run.cloth.push_back(std::move(particles));
    if (frame == 0) run.clothKbDuring = x.GetMemoryUsed(kClothMemoryCategory);
    for (ID3D11Buffer* b : renderBuffers) {
      const std::vector<u8>& r = device.Bytes(b);
      for (size_t i = 0; i + 4 <= r.size(); i += 4) {
        f32 v;
        std::memcpy(&v, r.data() + i, 4);
        run.renderFinite &= std::isfinite(v);
      }
    }
    std::vector<f32> spheres(4 * static_cast<size_t>(std::max(0, x.GetClothActorCollisionSpheresNum(actor))));
    if (!spheres.empty()) x.GetClothActorCollisionSpheres(actor, spheres.data());
    run.clothSpheres.push_back(std::move(spheres));
    std::vector<Vec3> tail;
    for (u32 b : tailBones) {
      const f32* t = m.Transform(m.modelTransforms, b);
      tail.push_back({t[0], t[1], t[2]});
    }
    run.tail.push_back(std::move(tail));
    std::vector<f32> tailSpheres(8 * static_cast<size_t>(std::max(0, x.GetBoneSetColliderSphereNum(skeleton, static_cast<u32>(set)))));
    if (!tailSpheres.empty()) x.GetBoneSetColliderSpheres(skeleton, static_cast<u32>(set), tailSpheres.data());
    run.tailSpheres.push_back(std::move(tailSpheres));
  }

  // The drawn garment's copies hold the asset's graphic mesh (the frame's simulated vertices
  // reach the engine through the renderer's records, not these buffers).
  if (run.built) {
    std::vector<f32> graphic(static_cast<size_t>(counts[0]) * kFloatsPerVertex);
    std::vector<u32> graphicIndices(counts[1]);
    x.GetClothAssetGraphicMeshData(asset, graphic.data(), graphicIndices.data());
    run.renderIsGraphicMesh = true;
    for (ID3D11Buffer* b : renderBuffers)
      run.renderIsGraphicMesh &= device.Bytes(b).size() == graphic.size() * 4 &&
                                 std::memcmp(device.Bytes(b).data(), graphic.data(), graphic.size() * 4) == 0;
  }

  if (save) {
    const std::string clothPath = ctx.tempDir + "cloth_config.bin", tailPath = ctx.tempDir + "tail_config.bin";
    const bool clothSaved = x.SaveClothConfigToFile(asset, clothPath.c_str()) == 0;
    const bool tailSaved = x.SaveBoneSetConfigToFile(skeleton, set, tailPath.c_str()) == 0;
    const std::vector<u8> clothBytes = ReadFile(clothPath), tailBytes = ReadFile(tailPath);
    run.savesEqual = clothSaved && tailSaved && clothBytes == scene.clothBlob && tailBytes == scene.tailBlob;
    run.saveNote = "cloth " + std::to_string(clothBytes.size()) + " of " + std::to_string(scene.clothBlob.size()) +
                   " bytes, tail " + std::to_string(tailBytes.size()) + " of " + std::to_string(scene.tailBlob.size());
  }

  x.RemoveBoneSet(static_cast<u32>(set), skeleton);
  x.ReleaseBoneSetData(tailData);
  x.ReleaseRigidBodyData(legs);
  x.ReleaseClothActor(actor);
  x.ReleaseSkinMesh(mesh);
  x.ReleaseBoneTexture(texture);
  x.ReleaseClothAsset(asset);
  x.ReleaseSkeleton(skeleton);
  // The released vertex buffers are freed by the render thread's next frame.
  x.FinishWriteCompositeMatrixBuffer();
  x.GetRenderEventFunc()(1);
  x.UnityPluginUnload();
  for (ID3D11Buffer* b : renderBuffers) b->Release();
  physics->Release();
  return run;
}

// Kinetic energy per unit mass of the points between two frames, in J/kg (positions in cm).
f32 Energy(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  f64 sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const Vec3 d = Sub(b[i], a[i]);
    sum += 0.5 * (Dot(d, d) * 1e-4) / (kDt * kDt);
  }
  return static_cast<f32>(sum);
}

f32 Mean(const std::vector<f32>& v, int first, int last) {
  f64 sum = 0;
  for (int i = first; i <= last; ++i) sum += v[static_cast<size_t>(i)];
  return static_cast<f32>(sum / (last - first + 1));
}

bool SameBits(const std::vector<std::vector<Vec3>>& a, const std::vector<std::vector<Vec3>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t f = 0; f < a.size(); ++f)
    if (a[f].size() != b[f].size() || std::memcmp(a[f].data(), b[f].data(), a[f].size() * sizeof(Vec3)) != 0) return false;
  return true;
}

// Every tenth frame: a tile with the side view (y across, z up) and the front view (x across).
void DrawFrames(const Scene& scene, const Run& run, const std::string& path, bool& ok) {
  constexpr int kTileW = 260, kTileH = 150, kColumns = 6;
  const int tiles = kFrames / 10;
  image::Canvas canvas(kTileW * kColumns, kTileH * ((tiles + kColumns - 1) / kColumns));
  const unsigned char cloth[3] = {40, 90, 200}, leg[3] = {200, 60, 40}, tail[3] = {30, 150, 60}, frameBox[3] = {200, 200, 200};
  for (int t = 0; t < tiles; ++t) {
    const size_t f = static_cast<size_t>(t) * 10;
    const f32 ox = static_cast<f32>((t % kColumns) * kTileW), oy = static_cast<f32>((t / kColumns) * kTileH);
    canvas.Line(ox, oy, ox + kTileW - 1, oy, frameBox);
    canvas.Line(ox, oy, ox, oy + kTileH - 1, frameBox);
    for (int view = 0; view < 2; ++view) {
      // Side view: y across; front view: x across. Both 1.6 pixels per centimetre, the hips near the top.
      constexpr f32 kScale = 1.6f;
      const f32 cx = ox + 65.0f + 130.0f * static_cast<f32>(view), cy = oy + 18.0f;
      auto px = [&](const Vec3& p) { return cx + kScale * (view == 0 ? p.y : p.x); };
      auto py = [&](const Vec3& p) { return cy - kScale * p.z; };
      const std::vector<Vec3>& ps = run.cloth[f];
      const std::vector<u32>& idx = scene.garment.physicsIndices;
      for (size_t k = 0; k + 2 < idx.size(); k += 3)
        for (int e = 0; e < 3; ++e) {
          const Vec3& a = ps[idx[k + e]];
          const Vec3& b = ps[idx[k + (e + 1) % 3]];
          canvas.Line(px(a), py(a), px(b), py(b), cloth);
        }
      const std::vector<f32>& s = run.clothSpheres[f];
      for (size_t k = 0; k + 8 <= s.size(); k += 8) {
        const Vec3 a{s[k], s[k + 1], s[k + 2]}, b{s[k + 4], s[k + 5], s[k + 6]};
        canvas.Circle(px(a), py(a), kScale * s[k + 3], leg);
        canvas.Circle(px(b), py(b), kScale * s[k + 7], leg);
        canvas.Line(px(a), py(a), px(b), py(b), leg);
      }
      // The tail relative to the hips, x mirrored as in the garment's frame.
      const std::vector<Vec3>& tb = run.tail[f];
      const f32 hipsZ = 100.0f + run.poses[f].bob;
      for (size_t i = 0; i < tb.size(); ++i) {
        const Vec3 p{-tb[i].x, tb[i].y, tb[i].z - hipsZ};
        canvas.Dot(px(p), py(p), tail, 1);
        const i32 parent = run.tailParents[i];
        if (parent > 0) {
          const Vec3 q{-tb[parent].x, tb[parent].y, tb[parent].z - hipsZ};
          canvas.Line(px(p), py(p), px(q), py(q), tail);
        }
      }
    }
  }
  const std::string written = image::WritePng(path, {canvas.width(), canvas.height(), 3, canvas.data()});
  ok = written.empty();
  if (!ok) std::printf("  %s\n", written.c_str());
}

int RunCloth(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };
  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  dlopen(ctx.LibraryPath("Corvane").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  host::ExportLookup lookup(lib);
  const Exports x(lookup);
  if (lookup.missing) return 1;

  const Scene scene = MakeScene();
  const u64 clothKbBefore = x.GetMemoryUsed(kClothMemoryCategory);
  const Run run = Walk(x, scene, ctx, true);
  check(run.built, "cloth asset, skin mesh, cloth actor and the dynamic tail made through the exports");
  if (!run.built) {
    std::printf("  physics buffer %u bytes, the actor uploads %u\n", run.bufferBytes, run.expectedBytes);
    return 1;
  }

  // Collisions: the garment against its actor's capsules (the actor's frame), the tail
  // against its colliders (simulation space).
  f32 clothDepth = -1e9f, tailDepth = -1e9f;
  int clothContacts = 0, tailContacts = 0;
  for (int f = 0; f < kFrames; ++f) {
    const f32 d = DeepestInCapsules(run.clothSpheres[f], run.cloth[f]);
    clothDepth = std::max(clothDepth, d);
    clothContacts += d > -0.5f;
    std::vector<Vec3> tail;
    for (const Vec3& p : run.tail[f]) tail.push_back(ToSimulation(run.poses[f].rootRotation, p));
    if (tail.size() > 1) tail.erase(tail.begin());  // the virtual root sits on the hips
    const f32 t = DeepestInCapsules(run.tailSpheres[f], tail);
    tailDepth = std::max(tailDepth, t);
    tailContacts += t > -0.5f;
  }
  std::printf("  deepest particle inside a leg: %.3f cm (%d frames touching); deepest tail bone %.3f cm (%d frames)\n",
              clothDepth, clothContacts, tailDepth, tailContacts);
  check(run.clothSpheres[0].size() == 16, "the actor has the two leg capsules (four spheres)");
  check(clothContacts > 0, "the swinging legs reach the garment");
  check(clothDepth <= kPenetrationCm && tailDepth <= kPenetrationCm,
        "no particle and no tail bone ends more than 0.5 cm inside a capsule");

  // Fabric lengths: the structural (stretch) edges of the fabric against their rest lengths.
  const akc::FabricDesc& fabric = scene.garment.fabric;
  const u32 structural = fabric.sets.size() > 1 ? fabric.sets[1].constraintEnd : 0;
  f32 worstFabric = 0;
  for (int f = 0; f < kFrames; ++f)
    for (u32 c = 0; c < structural; ++c) {
      const f32 len = Length(Sub(run.cloth[f][fabric.constraintIndices[2 * c]], run.cloth[f][fabric.constraintIndices[2 * c + 1]]));
      worstFabric = std::max(worstFabric, std::fabs(len / fabric.restValues[c] - 1.0f));
    }
  // Tail bones below the chain's root (the virtual root and the root sit on the hips).
  f32 longest = 1, shortest = 1;
  for (int f = 0; f < kFrames; ++f)
    for (size_t i = 2; i < run.tail[f].size(); ++i) {
      const i32 parent = run.tailParents[i];
      if (parent < 1) continue;
      const f32 ratio = Length(Sub(run.tail[f][i], run.tail[f][parent])) / kTailSpacing;
      longest = std::max(longest, ratio), shortest = std::min(shortest, ratio);
    }
  std::printf("  largest stretch-edge error %.1f%%; tail bones between %.1f%% and %.1f%% of their length\n",
              100 * worstFabric, 100 * shortest, 100 * longest);
  check(worstFabric <= kFabricStretch, "no stretch edge of the garment is more than 30% off its rest length");
  check(longest <= 1 + kBoneStretch && shortest >= 1 - kBoneCompression,
        "no tail bone is stretched by more than 15% or compressed by more than 30%");

  // Energy, per unit mass, from frame to frame; the teleport frame's jump is not motion.
  std::vector<f32> clothEnergy(kFrames, 0.0f), tailEnergy(kFrames, 0.0f);
  f32 peak = 0;
  for (int f = 1; f < kFrames; ++f) {
    if (f == kTeleportFrame) continue;
    clothEnergy[f] = Energy(run.cloth[f - 1], run.cloth[f]);
    tailEnergy[f] = Energy(run.tail[f - 1], run.tail[f]);
    peak = std::max(peak, clothEnergy[f]);
  }
  const f32 bound = 0.5f * kSpeedBound * kSpeedBound * static_cast<f32>(scene.particles);
  const f32 afterStop = Mean(clothEnergy, kStopFrame, kStopFrame + 29), last = Mean(clothEnergy, kFrames - 30, kFrames - 1);
  const f32 tailAfterStop = Mean(tailEnergy, kStopFrame, kStopFrame + 29), tailLast = Mean(tailEnergy, kFrames - 30, kFrames - 1);
  std::printf("  garment energy: peak %.4f J/kg (bound %.1f), after the stop %.5f, last second %.6f; tail %.5f then %.6f\n",
              peak, bound, afterStop, last, tailAfterStop, tailLast);
  check(peak < bound, "the garment's energy stays below an rms particle speed of 2 m/s");
  check(last <= kDecayRatio * afterStop && tailLast <= kDecayRatio * tailAfterStop + 1e-6f,
        "after the stop the garment's and the tail's energy fall below a tenth within three seconds");

  // The teleport: the step's result is replaced by the skinned pose (the asset's particles, the
  // garment riding on the hips), as at creation.
  f32 resetError = 0, before = 0;
  for (u32 p = 0; p < scene.particles; ++p) {
    const Vec3 rest{scene.garment.physicsPositions[4 * p], scene.garment.physicsPositions[4 * p + 1],
                    scene.garment.physicsPositions[4 * p + 2]};
    resetError = std::max({resetError, Length(Sub(run.cloth[kTeleportFrame][p], rest)), Length(Sub(run.cloth[0][p], rest))});
    before = std::max(before, Length(Sub(run.cloth[kTeleportFrame - 1][p], rest)));
  }
  std::printf("  teleport: the frame before lies up to %.2f cm off the skinned pose, the teleport frame %.5f cm\n", before,
              resetError);
  check(resetError <= kResetCm && before > 1.0f, "the teleport frame (and the first) shows the skinned pose");

  std::printf("  saved: %s\n", run.saveNote.c_str());
  check(run.savesEqual, "the saved cloth and bone-set configurations equal the blobs they were made from");
  check(run.renderFinite && run.renderIsGraphicMesh,
        "the render copies the frames uploaded hold finite vertices, each the asset's graphic mesh");

  const Run again = Walk(x, scene, ctx, false);
  check(again.built && SameBits(run.cloth, again.cloth) && SameBits(run.tail, again.tail),
        "a second run gives the same garment and tail, bit for bit");
  const u64 clothKb = x.GetMemoryUsed(kClothMemoryCategory);
  std::printf("  \"Cloth\" memory: %llu KB before, %llu KB while walking, %llu KB after\n",
              static_cast<unsigned long long>(clothKbBefore), static_cast<unsigned long long>(run.clothKbDuring),
              static_cast<unsigned long long>(clothKb));
  check(run.clothKbDuring > 0 && clothKb == 0, "the \"Cloth\" memory category is back to 0 (whole KB)");

  const std::string png = ctx.outputDir + "cloth_frames.png";
  bool drawn = false;
  DrawFrames(scene, run, png, drawn);
  check(drawn, ("every tenth frame drawn to " + png).c_str());
  return failures ? 1 : 0;
}

}  // namespace

HOST_DEMO("cloth", 36, RunCloth);
