// kinet retarget demo, in two halves.
//
// Retargeting through libCorvane's exports: the kit writes a bundle of two anim sets, set 1 on a
// legged rig of plain proportions that the walk was made for, set 0 on a rig with longer legs
// and a shorter spine. The definition's root is a retarget node over the walk's playback node;
// in set 0 the walk runs in set 1 and is retargeted, in set 1 it passes through. The game makes
// one character in each set and runs them 60 frames; each frame the source character's pose
// (QueryRigTransformBuffer) goes through a double-precision solve on the same prepared mapping,
// and the retargeted character's feet, toes and head (GetWorldTransforms) must lie within 1e-4
// of the rig's height of it.
//
// Terrain on the runtime directly, over the computing ground stand-in: the long-legged rig
// walks 120 frames through the predictive uneven-terrain node (its footstep tracks from the
// walk's stance spans) over a 12 degree slope and 0.15 m steps. The host moves the root along
// the path in the character-properties attribute and switches the ground probes on; each frame
// prints each foot's height above the ground, the pelvis offset against the walk and the rays
// cast. Checked: every stance plants its foot within 0.01 of the ground for at least 3 frames,
// no standing foot is deeper than 0.01, |pelvis offset| stays within half the leg's reach, two
// rays a frame, everything finite. A swinging foot may dip into a step's edge for a frame: on
// frames that probe a predicted point the foot's target comes from last frame's probe plane,
// which lies on the other side of the edge once the foot has crossed it; the demo prints how
// deep. Both rigs side by side and the feet's paths over the ground profile go to
// kinet_retarget.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krRetarget.h"
#include "platform/os/dynamic_library.h"
#include "platform/unity/unity_host.h"
#include "tests/support/retarget_reference.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/network/legged_retarget_bundle.h"
#include "tools/assetkit/network/legged_rig_builder.h"
#include "tools/assetkit/network/retarget_builder.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"
#include "tools/host/library_node_functions.h"
#include "tools/image/canvas.h"
#include "tools/image/png_writer.h"
#include "tools/kinet_standins/kinet_standins.h"
#include "tools/kinet_standins/legged_walk.h"
#include "tools/terrain/terrain_world.h"

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace ks = assetkit::animset;
namespace si = kinetstandins;
using kinet_test::PoseD;
using kinet_test::Quatd;
using kinet_test::Vec3d;

constexpr u32 kJoints = ak::kLeggedJoints;
constexpr u32 kClipId = 0x640;
constexpr u32 kSetId = 0x7D00;
constexpr u32 kTargetRigId = 0x130, kSourceRigId = 0x131;
constexpr f32 kStep = 1.0f / 30;
constexpr u32 kRetargetFrames = 60, kTerrainFrames = 120;
constexpr f32 kNeckRatio = 0.7f;  // the neck keeps some of its bind rotation: the solve's slerp
const char* const kName = "Retarget";

ak::LeggedProportions SourceProportions() { return {}; }
ak::LeggedProportions TargetProportions() {
  ak::LeggedProportions p;
  p.thigh = 0.5f, p.shin = 0.5f;
  p.spine = 0.09f, p.chest = 0.1f, p.neck = 0.12f, p.head = 0.11f;
  return p;
}

// --- the retarget half ---

ak::LeggedRetargetBundleDesc BundleDesc() {
  ak::LeggedRetargetBundleDesc d = ak::LeggedRetargetBundleFor(SourceProportions(), TargetProportions(), kNeckRatio);
  d.targetRigId = kTargetRigId, d.sourceRigId = kSourceRigId, d.clipId = kClipId;
  return d;
}

// A mapping checked and located as the definition's attribute is.
struct LocatedMapping {
  ak::AlignedBlob blob;
  KR::AttribDataRigRetargetMapping* mapping = nullptr;
  explicit LocatedMapping(const ak::RetargetMappingDesc& d) : blob(ak::RigRetargetMapping(d).bytes, 16) {
    KR::BlobCheck check(blob.data(), blob.size(), "demo mapping");
    if (KR::AttribDataRigRetargetMapping::validate(check, 0, blob.size()) && check.finish()) {
      mapping = reinterpret_cast<KR::AttribDataRigRetargetMapping*>(blob.data());
      KR::AttribDataRigRetargetMapping::locate(mapping);
    }
  }
};

// The solver the retarget node prepares, prepared here on the same data for the reference.
struct ReferenceSolver {
  LocatedMapping source{BundleDesc().sourceMapping};
  LocatedMapping target{BundleDesc().targetMapping};
  ak::AlignedBlob stats{ak::RetargetStorageStats(BundleDesc().stats).bytes, 16};
  KR::AttribDataHandle state{};
  bool ok = false;
  ReferenceSolver() {
    if (!source.mapping || !target.mapping) return;
    state = KR::AttribDataRetargetState::create(
        &KNP::HeapAllocator::instance(), reinterpret_cast<const KR::AttribDataRetargetStorageStats*>(stats.data()), 1);
    if (!state.m_attribData) return;
    const ak::RigDesc rig = ak::LeggedRig(SourceProportions());
    const KR::RetargetHierarchy hierarchy{kJoints, rig.parents.data()};
    ok = KR::Retarget::prepare(solver(), *source.mapping, kJoints, hierarchy, *target.mapping, kJoints, hierarchy) ==
         KR::Retarget::PrepareResult::kOk;
  }
  ~ReferenceSolver() {
    if (state.m_attribData) KNP::HeapAllocator::instance().memFree(state.m_attribData);
  }
  KR::RetargetSolver& solver() { return *static_cast<KR::AttribDataRetargetState*>(state.m_attribData)->m_solver; }
};

PoseD BindPose(const ak::LeggedProportions& p) {
  PoseD b;
  for (u32 j = 0; j < kJoints; ++j) {
    const ak::Vec4 v = ak::LeggedBindPosition(p, j);
    b.pos.push_back({v.x, v.y, v.z});
    b.rot.push_back({0, 0, 0, 1});
    b.used.push_back(true);
  }
  b.full = true;
  return b;
}

// World positions of every joint of a local pose, in double, from the identity root.
std::vector<Vec3d> WorldPositions(const PoseD& local, const std::vector<u32>& parents) {
  std::vector<Vec3d> pos(kJoints);
  std::vector<Quatd> rot(kJoints);
  for (u32 j = 0; j < kJoints; ++j) {
    const u32 parent = parents[j];
    const Quatd pq = parent < j ? rot[parent] : Quatd{0, 0, 0, 1};
    const Vec3d pp = parent < j ? pos[parent] : Vec3d{0, 0, 0};
    const Vec3d r = kinet_test::QRotate(pq, local.pos[j]);
    pos[j] = {pp[0] + r[0], pp[1] + r[1], pp[2] + r[2]};
    rot[j] = kinet_test::QMul(pq, local.rot[j]);
  }
  return pos;
}

struct SidePose {
  std::vector<Vec3d> world;
};

struct RetargetResult {
  int failures = 0;
  SidePose source, target;  // one frame of each character, for the picture
};

RetargetResult RunRetarget(const host::HostContext& ctx) {
  RetargetResult result;
  int& failures = result.failures;
  auto check = [&](bool ok, const char* what) { failures += !host::Check(ok, what); };
  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return ++failures, result;
  host::ExportLookup exports(lib);
  const host::CorvaneExports corvane(exports);
  auto worldTransforms = exports.Get<i32 (*)(u32, f32*, u32)>("GetWorldTransforms");
  auto rigTransforms = exports.Get<i32 (*)(u32, f32*, i32)>("QueryRigTransformBuffer");
  if (exports.missing) return ++failures, result;
  unity::UnityHost engine(unity::kRendererNull);
  corvane.load(engine.Interfaces());
  corvane.restart();
  const std::vector<u8> table = ks::DependencyTable(
      {{ks::DependsKey(kName, 0), {{kSetId, 0, 0}}}, {ks::DependsKey(kName, 1), {{kSetId, 0, 0}}}});
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
  std::vector<u8> bytes;
  std::string missing;
  if (!host::Check(ak::LeggedRetargetBundle(BundleDesc(), host::LibraryNodeFunctionId, &bytes, &missing),
                   "every node function the graph names is registered in libCorvane")) {
    std::printf("  libCorvane registers no function named %s\n", missing.c_str());
    corvane.unload();
    return ++failures, result;
  }
  ak::AlignedBlob blob(bytes);
  ks::SetDesc set;
  set.id = kSetId;
  const ak::WalkDesc walk;
  set.anims = {{kClipId, an::EncodeASA(ak::LeggedWalkClip(SourceProportions(), walk)).bytes}};
  const std::vector<u8> pas = ks::Pas(set);
  // One character in each set, as the game makes them: pending ids, the set, the bundle, the
  // fix-ups, the instances.
  const i32 pendingTarget = corvane.pendingId(kName, 0, 0), pendingSource = corvane.pendingId(kName, 1, 0);
  u32 newIds[4], allIds[4], refs = 0, counts[2] = {};
  corvane.dependsAsync(kName, 0, 4, newIds, allIds, &refs, counts);
  corvane.loadPas(kSetId, pas.data(), static_cast<u32>(pas.size()));
  const u32 definition = corvane.createDef(kName, blob.data(), static_cast<u32>(blob.size()));
  corvane.enqueueFixup(pendingSource);
  corvane.enqueueFixup(pendingTarget);
  for (u32 i = 0; i < 16 && corvane.fixupPerFrame() != 0; ++i) {
  }
  const i32 source = corvane.create(kName, 1, pendingSource), target = corvane.create(kName, 0, pendingTarget);
  check(definition != 0 && source > 0 && target > 0,
        "the two-set bundle loads and one character is made in each set");
  ReferenceSolver reference;
  check(reference.ok, "the reference solver prepares the same mappings");
  if (failures) {
    corvane.releaseAll();
    corvane.unload();
    return result;
  }
  const ak::LeggedProportions sp = SourceProportions(), tp = TargetProportions();
  const ak::RigDesc targetRig = ak::LeggedRig(tp), sourceRig = ak::LeggedRig(sp);
  const PoseD sourceBind = BindPose(sp), targetBind = BindPose(tp);
  const f64 size = tp.height();
  const u32 effectors[] = {ak::kLegAnkleL, ak::kLegToeL, ak::kLegAnkleR, ak::kLegToeR, ak::kLegHead};
  f64 worst = 0;
  f32 worstSourceFoot = 0;
  bool queried = true, finite = true;
  for (u32 frame = 0; frame < kRetargetFrames; ++frame) {
    corvane.enqueue(source, kStep);
    corvane.enqueue(target, kStep);
    corvane.FinishFrame(kStep);
    // The source pose in the runtime's handedness; channels the query leaves alone (the root,
    // unused ones) take the bind pose, as the retarget task completes its input.
    f32 local[kJoints * 8];
    const f32 unset = std::nanf("");
    std::fill(local, local + kJoints * 8, unset);
    f32 out[kJoints * 8], src[kJoints * 8];
    queried = queried && rigTransforms(u32(source), local, i32(kJoints)) == 0 &&
              worldTransforms(u32(target), out, sizeof(out)) == 0 && worldTransforms(u32(source), src, sizeof(src)) == 0;
    PoseD in = sourceBind;
    for (u32 j = 1; j < kJoints; ++j) {
      const f32* o = local + 8 * j;
      if (std::isnan(o[0])) continue;
      in.pos[j] = {-o[0], o[1], o[2]};
      in.rot[j] = {o[4], -o[5], -o[6], o[7]};
    }
    const PoseD want = kinet_test::RetargetReference(reference.solver(), in, targetBind);
    const std::vector<Vec3d> wantWorld = WorldPositions(want, targetRig.parents);
    f64 frameWorst = 0;
    for (u32 e : effectors) {
      const f32* o = out + 8 * e;
      for (u32 k = 0; k < 3; ++k) {
        finite = finite && std::isfinite(o[k]);
        frameWorst = std::max(frameWorst, std::fabs(f64(o[k]) - wantWorld[e][k]));
      }
    }
    worst = std::max(worst, frameWorst);
    for (u32 leg = 0; leg < 2; ++leg) {
      const f32* a = src + 8 * ak::LegJoint(leg, 2);
      const ak::WalkPoint w = ak::LeggedWalkJoint(sp, walk, ak::LegJoint(leg, 2), (frame + 1) * f64(kStep));
      for (f64 d : {a[0] - w.x, a[1] - w.y, a[2] - w.z}) worstSourceFoot = std::max(worstSourceFoot, f32(std::fabs(d)));
    }
    if (frame % 6 == 0 || frame + 1 == kRetargetFrames) {
      std::printf("  frame %2u: left ankle (%.4f, %.4f, %.4f) right ankle (%.4f, %.4f, %.4f) head y %.4f;"
                  " error to the reference %.2e of the rig\n",
                  frame, out[8 * ak::kLegAnkleL], out[8 * ak::kLegAnkleL + 1], out[8 * ak::kLegAnkleL + 2],
                  out[8 * ak::kLegAnkleR], out[8 * ak::kLegAnkleR + 1], out[8 * ak::kLegAnkleR + 2],
                  out[8 * ak::kLegHead + 1], frameWorst / size);
    }
    if (frame == 10) {
      for (u32 j = 0; j < kJoints; ++j) {
        result.target.world.push_back({out[8 * j], out[8 * j + 1], out[8 * j + 2]});
        result.source.world.push_back({src[8 * j], src[8 * j + 1], src[8 * j + 2]});
      }
    }
  }
  std::printf("  %u frames: worst end-effector error %.3e m = %.2e of the %.3f m rig; the source walk's ankles "
              "within %.1e m of its construction\n",
              kRetargetFrames, worst, worst / size, size, worstSourceFoot);
  check(queried, "both characters answer GetWorldTransforms and QueryRigTransformBuffer every frame");
  check(finite, "every retargeted end effector is finite");
  check(worst <= 1e-4 * size, "feet, toes and head within 1e-4 of the rig's size of the double-precision solve");
  check(worstSourceFoot <= 1e-3f, "the source character plays the walk it was made for");
  corvane.release(u32(source));
  corvane.release(u32(target));
  corvane.releaseAll();
  corvane.unload();
  return result;
}

// --- the terrain half ---

// The ground's profile along +z, the same across x: flat, a 12 degree climb, flat, two steps up
// of 0.15 m, flat, one step down, flat.
struct Profile {
  std::vector<std::pair<double, double>> points;  // (z, y); a step is two points at one z
  Profile() {
    const double slope = std::tan(12.0 * 3.14159265358979323846 / 180.0);
    const double top = 1.3 * slope;
    points = {{-2.0, 0.0},         {0.6, 0.0},          {1.9, top},          {2.5, top},         {2.5, top + 0.15},
              {2.9, top + 0.15},   {2.9, top + 0.3},    {3.5, top + 0.3},    {3.5, top + 0.15},  {6.0, top + 0.15}};
  }
  // The height at z (the upper side at a step).
  double height(double z) const {
    double best = points.front().second;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const auto& [z0, y0] = points[i];
      const auto& [z1, y1] = points[i + 1];
      if (z1 <= z0) {
        if (std::fabs(z - z0) < 1e-9) best = std::max(y0, y1);
        continue;
      }
      if (z >= z0 && z <= z1) best = y0 + (y1 - y0) * (z - z0) / (z1 - z0);
    }
    return best;
  }
  std::vector<terrain::Triangle> triangles() const {
    std::vector<terrain::Triangle> t;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const auto& [z0, y0] = points[i];
      const auto& [z1, y1] = points[i + 1];
      const terrain::Point a{-2, y0, z0}, b{2, y0, z0}, c{2, y1, z1}, d{-2, y1, z1};
      t.push_back({a, b, c});
      t.push_back({a, c, d});
    }
    return t;
  }
};

struct TerrainResult {
  int failures = 0;
  std::vector<Vec3d> feet[2];  // world ankle positions per frame
};

void SetRoot(f32 m[16], f64 y, f64 z) {
  for (u32 i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  m[13] = f32(y);
  m[14] = f32(z);
}

TerrainResult RunTerrain() {
  TerrainResult result;
  int& failures = result.failures;
  auto check = [&](bool ok, const char* what) { failures += !host::Check(ok, what); };
  if (!KR::initialiseRuntime()) return ++failures, result;
  si::registerStandIns();
  const ak::LeggedProportions tp = TargetProportions();
  si::LeggedWalkDesc desc;
  desc.proportions = tp;
  const ak::WalkDesc& walk = desc.walk;
  // The world outlives the character, whose network holds it as its controller.
  const Profile profile;
  terrain::TerrainWorld world({}, profile.triangles());
  std::unique_ptr<si::LeggedWalk> character = si::LeggedWalk::make(desc, host::LibraryNodeFunctionId);
  check(character != nullptr,
        "the long-legged rig, its map, the walk, its footstep tracks and the terrain definition are located");
  if (!character) return result;
  check(character->createInstance(static_cast<KR::CharacterControllerInterface*>(&world)),
        "the terrain character is made over the stand-in world");
  if (failures) return result;
  const ak::RigDesc rigDesc = ak::LeggedRig(tp);
  const std::vector<u32>& parents = rigDesc.parents;
  const f64 reach = tp.legLength();
  f64 worstDepth = 0, worstSwingDepth = 0, worstPelvis = 0;
  bool finite = true, twoRays = true;
  // Per leg: the current run of planted frames, and whether each completed stance had 3.
  u32 run[2] = {}, best[2] = {}, stances = 0, plantedStances = 0;
  bool inStance[2] = {false, false};
  f64 rootZ = 0;
  f32 prev[16];
  SetRoot(prev, profile.height(0), 0);
  for (u32 frame = 0; frame <= kTerrainFrames; ++frame) {
    // The root follows the path at the walk's speed, on the ground below it.
    if (frame > 0) rootZ += walk.speed() * kStep;
    const f64 rootY = profile.height(rootZ);
    if (KR::AttribDataCharacterProperties* props = character->properties()) {
      std::memcpy(props->m_prevWorldRootTransform, prev, sizeof(prev));
      SetRoot(props->m_worldRootTransform, rootY, rootZ);
      std::memcpy(prev, props->m_worldRootTransform, sizeof(prev));
      props->m_groundProbeEnabled = 1;
      props->m_groundProbeThreshold = 0;
    }
    world.resetQueryCount();
    character->update(frame == 0 ? 0.0f : kStep);
    if (frame == 0) continue;  // the first update makes the character properties
    const u64 rays = world.queryCount();
    const KR::TransformBuffer* pose = character->pose();
    if (!pose || pose->getNumChannels() < kJoints) {
      check(false, "the terrain node's pose is there every frame");
      break;
    }
    PoseD local;
    for (u32 j = 0; j < kJoints; ++j) {
      const KR::Vector4f p = pose->getUsedFlags()->isBitSet(j) ? *pose->getPosQuatChannelPos(j)
                                                                : KR::Vector4f{rigDesc.bindPose.positions[j].x,
                                                                               rigDesc.bindPose.positions[j].y,
                                                                               rigDesc.bindPose.positions[j].z, 0};
      const KR::Vector4f q =
          pose->getUsedFlags()->isBitSet(j) ? *pose->getPosQuatChannelQuat(j) : KR::Vector4f{0, 0, 0, 1};
      local.pos.push_back({p.x, p.y, p.z});
      local.rot.push_back({q.x, q.y, q.z, q.w});
      for (f32 v : {p.x, p.y, p.z, q.x, q.y, q.z, q.w}) finite = finite && std::isfinite(v);
    }
    const std::vector<Vec3d> w = WorldPositions(local, parents);
    const f64 t = frame * f64(kStep);
    // Both in the root's frame: the node's pelvis against the walk's.
    const f64 pelvisOffset = w[ak::kLegPelvis][1] - ak::LeggedWalkJoint(tp, walk, ak::kLegPelvis, t).y;
    worstPelvis = std::max(worstPelvis, std::fabs(pelvisOffset));
    f64 height[2];
    for (u32 leg = 0; leg < 2; ++leg) {
      const Vec3d& a = w[ak::LegJoint(leg, 2)];
      const Vec3d ankle{a[0], a[1] + rootY, a[2] + rootZ};
      result.feet[leg].push_back(ankle);
      height[leg] = ankle[1] - profile.height(ankle[2]);
      finite = finite && std::isfinite(height[leg]);
      const bool stance = ak::LeggedWalkStance(walk, leg, t);
      (stance ? worstDepth : worstSwingDepth) = std::max(stance ? worstDepth : worstSwingDepth, -height[leg]);
      if (stance) {
        run[leg] = std::fabs(height[leg]) <= 0.01 ? run[leg] + 1 : 0;
        best[leg] = std::max(best[leg], run[leg]);
      }
      if (inStance[leg] && !stance) {  // a stance just ended
        ++stances;
        plantedStances += best[leg] >= 3;
        if (best[leg] < 3) std::printf("  leg %u: a stance ending at frame %u planted only %u frames\n", leg, frame, best[leg]);
      }
      if (!stance) run[leg] = best[leg] = 0;
      inStance[leg] = stance;
    }
    twoRays = twoRays && rays == 2;
    std::printf("  frame %3u: root z %.3f y %.3f; left foot %+.4f %s, right foot %+.4f %s above the ground; "
                "pelvis offset %+.4f; %llu rays\n",
                frame, rootZ, rootY, height[0], inStance[0] ? "(stance)" : "(swing) ", height[1],
                inStance[1] ? "(stance)" : "(swing) ", pelvisOffset, static_cast<unsigned long long>(rays));
  }
  std::printf("  %u stances ended, %u planted for 3 frames or more; deepest standing foot %.4f m below the ground "
              "(swinging: %.4f m); "
              "largest |pelvis offset| %.4f m of a %.2f m reach\n",
              stances, plantedStances, std::max(0.0, worstDepth), std::max(0.0, worstSwingDepth), worstPelvis, reach);
  check(finite, "every joint of every frame is finite");
  check(twoRays, "two rays a frame, one below each foot");
  check(stances >= 4 && plantedStances == stances, "every stance plants its foot within 0.01 of the ground for 3 frames");
  check(worstDepth <= 0.01, "no standing foot deeper than 0.01 below the ground");
  check(worstPelvis <= 0.5 * reach, "|pelvis offset| within half the leg's reach");
  return result;
}

// --- the picture ---

bool WritePicture(const std::string& path, const RetargetResult& r, const TerrainResult& t, const Profile& profile) {
  constexpr int kW = 1200, kH = 480;
  image::Canvas canvas(kW, kH);
  const u8 grey[3] = {150, 150, 150}, ground[3] = {90, 70, 40}, colours[2][3] = {{200, 40, 40}, {40, 80, 200}};
  const u32 bones[] = {ak::kLegPelvis, ak::kLegHipL, ak::kLegKneeL, ak::kLegAnkleL, ak::kLegToeL,
                       ak::kLegHipR,   ak::kLegKneeR, ak::kLegAnkleR, ak::kLegToeR, ak::kLegSpine,
                       ak::kLegChest,  ak::kLegNeck,  ak::kLegHead};
  // Left: both rigs in the same frame of the walk, side view (z right, y up), 200 px a metre.
  const std::vector<Vec3d>* poses[2] = {&r.source.world, &r.target.world};
  const std::vector<u32> parents = ak::LeggedRig(SourceProportions()).parents;
  for (int k = 0; k < 2; ++k) {
    if (poses[k]->size() != kJoints) continue;
    const f32 ox = 110.0f + 220.0f * k;
    canvas.Line(ox - 100, kH - 40.0f, ox + 100, kH - 40.0f, grey, 0);
    for (u32 j : bones) {
      const Vec3d& a = (*poses[k])[j];
      const Vec3d& b = (*poses[k])[parents[j]];
      canvas.Line(ox + f32(b[2]) * 200, kH - 40 - f32(b[1]) * 200, ox + f32(a[2]) * 200, kH - 40 - f32(a[1]) * 200,
                  colours[k], 1);
    }
  }
  // Right: the ground profile from z = -0.3 to 4.4 and both feet's paths, 160 px a metre along,
  // 300 px a metre up.
  constexpr f64 kFirstZ = -0.3, kLastZ = 4.4;
  auto px = [](f64 z) { return 470.0f + f32(z - kFirstZ) * 160.0f; };
  auto py = [](f64 y) { return kH - 60.0f - f32(y) * 300.0f; };
  for (size_t i = 0; i + 1 < profile.points.size(); ++i) {
    const auto [z0, y0] = profile.points[i];
    const auto [z1, y1] = profile.points[i + 1];
    if (z1 < kFirstZ || z0 > kLastZ) continue;
    const f64 a = std::max(z0, kFirstZ), b = std::min(z1, kLastZ);
    const f64 ya = z1 > z0 ? y0 + (y1 - y0) * (a - z0) / (z1 - z0) : y0;
    const f64 yb = z1 > z0 ? y0 + (y1 - y0) * (b - z0) / (z1 - z0) : y1;
    canvas.Line(px(a), py(ya), px(b), py(yb), ground, 1);
  }
  for (u32 leg = 0; leg < 2; ++leg)
    for (size_t i = 0; i + 1 < t.feet[leg].size(); ++i)
      canvas.Line(px(t.feet[leg][i][2]), py(t.feet[leg][i][1]), px(t.feet[leg][i + 1][2]), py(t.feet[leg][i + 1][1]),
                  colours[leg], 0);
  return image::WritePng(path, {canvas.width(), canvas.height(), 3, canvas.data()}).empty();
}

int RunKinetRetarget(const host::HostContext& ctx) {
  std::printf(" retargeting through libCorvane: a walk made for %.2f m legs onto %.2f m legs and a %.2f m shorter "
              "spine\n",
              SourceProportions().legLength(), TargetProportions().legLength(),
              (SourceProportions().height() - SourceProportions().pelvisHeight()) -
                  (TargetProportions().height() - TargetProportions().pelvisHeight()));
  const RetargetResult r = RunRetarget(ctx);
  std::printf(" the predictive uneven-terrain node on the runtime over the ground stand-in\n");
  const TerrainResult t = RunTerrain();
  int failures = r.failures + t.failures;
  const std::string picture = ctx.outputDir + "kinet_retarget.png";
  failures += !host::Check(WritePicture(picture, r, t, Profile()), "the picture is written");
  std::printf("  both rigs in one frame of the walk (source red, target blue) and the feet's paths over the ground: "
              "%s\n",
              picture.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("kinet-retarget", 33, RunKinetRetarget);
