// The kinet-graph demo's scatter state, driven through Corvane's exports. The kit writes a bundle
// whose root is a state machine with one state, "Move": a scatter blend 2D node of libCorvane's
// node library over nine playback nodes on a 3 x 3 grid of (speed, direction). Its two inputs
// come from the float control parameters "Speed" and "Direction", each through a critically
// damped smoother (the operator smooth node, 0.2 s, from 0). Clip i holds the hips at its own
// grid point, so the hips show the point the blend reached: the smoothed point while it lies in
// the grid, its closest boundary point once it leaves it. Each frame prints the values set, the
// smoothed values (the smoother worked out here on its own), the active corner clips with the
// weights that give the hips, and the hips; the hips are checked against the expected point.
#include "tools/host/kinet_graph_scatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "platform/os/dynamic_library.h"
#include "platform/unity/unity_host.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/assetkit/network/scatter_blend_2d_builder.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/kinet_demo_assets.h"
#include "tools/host/library_node_functions.h"

namespace host {
namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

constexpr u32 kBones = 3;  // trajectory, hips, spine
constexpr u32 kHips = 1;
constexpr f32 kStep = 1.0f / 30;
constexpr f32 kSmoothTime = 0.2f;
constexpr u32 kSetId = 0x7C00;
constexpr u32 kRigId = 0x120;
constexpr u32 kFirstAnimId = 0x620;
constexpr u32 kGrid = 3;
constexpr u32 kClips = kGrid * kGrid;
// Grid point of clip i: speed kSpeeds[i % 3], direction kDirections[i / 3].
constexpr f32 kSpeeds[kGrid] = {0.0f, 1.5f, 3.0f};
constexpr f32 kDirections[kGrid] = {-1.0f, 0.0f, 1.0f};
constexpr const char* kClipNames[kClips] = {"StandLeft", "WalkLeft", "RunLeft",    "Stand",   "Walk",
                                           "Run",       "StandRight", "WalkRight", "RunRight"};

enum : u16 {
  kNetwork,
  kStateMachine,
  kScatter,
  kFirstClip,
  kSpeedCP = kFirstClip + kClips,
  kDirectionCP,
  kSpeedSmooth,
  kDirectionSmooth,
  kNumNodes
};

struct Point {
  f32 speed = 0, direction = 0;
};
Point GridPoint(u32 clip) { return {kSpeeds[clip % kGrid], kDirections[clip / kGrid]}; }

ak::GraphNode ControlParam(const char* name) {
  ak::GraphNode c = ak::DirectFloatControlParamNode(kNetwork);
  c.node.name = name;
  return c;
}

// Critically damped from 0.
ak::GraphNode Smoother(u16 input, const char* name) {
  ak::GraphNode s = ak::SmoothDampFloatNode(kNetwork, input, kSmoothTime);
  s.node.name = name;
  return s;
}

bool GraphDefinition(std::vector<u8>* bytes) {
  std::vector<ak::GraphNode> g(kNumNodes);
  g[kNetwork] = LibraryNetworkNode(kStateMachine, kRigId);

  ak::GraphNode& sm = g[kStateMachine];
  sm = ak::StateMachineNode(kNetwork);
  sm.node.name = "Locomotion";
  sm.node.children = {kScatter};
  ak::StateMachineDesc smd;
  smd.states = {{kScatter, {}, {}, false, {}}};
  smd.globalState = {0xFFFF, {}, {}, false, {}};
  sm.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::StateMachineDef(smd)}};

  ak::GraphNode& scatter = g[kScatter];
  scatter.node.typeID = 300;
  scatter.node.parent = kStateMachine;
  scatter.node.name = "Move";
  for (u16 i = 0; i < kClips; ++i) scatter.node.children.push_back(u16(kFirstClip + i));
  scatter.node.cpConnections = {{kSpeedSmooth, 0}, {kDirectionSmooth, 0}};
  ak::ScatterBlend2DDesc sd = ak::ScatterBlend2DGrid({kSpeeds[0], kSpeeds[1], kSpeeds[2]},
                                                     {kDirections[0], kDirections[1], kDirections[2]});
  sd.projectionMode = 0;  // the closest boundary point
  scatter.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET, 0, ak::ScatterBlend2D(sd)}};
  scatter.updateConnections = "nodeScatterBlend2DUpdateConnections";
  scatter.deleteInstance = "nodeShareDeleteInstanceWithChildren";
  scatter.queueFns = {{KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, "nodeScatterBlend2DQueueBlendTransformBuffsInterpAttInterpPos"}};
  for (u32 i = 0; i < kClips; ++i)
    g[kFirstClip + i] = LibraryPlaybackNode(kScatter, kClipNames[i], kFirstAnimId + i, false);
  g[kSpeedCP] = ControlParam("ControlParameters|Speed");
  g[kDirectionCP] = ControlParam("ControlParameters|Direction");
  g[kSpeedSmooth] = Smoother(kSpeedCP, "SmoothSpeed");
  g[kDirectionSmooth] = Smoother(kDirectionCP, "SmoothDirection");

  ak::NetworkDesc d;
  if (!BuildLibraryGraph(d, g)) return false;
  ak::UseUpdateTables(d, kStateMachine, {kSpeedCP, kDirectionCP}, {kSpeedSmooth, kDirectionSmooth});
  *bytes = ak::NetworkDef(d);
  return true;
}

// The rig, its identity rig-to-animation map (the kit's playback nodes name it by 0x7007), the
// definition and the names of the nine clips.
bool MakeBundle(std::vector<u8>* bundle) {
  std::vector<u8> definition;
  if (!GraphDefinition(&definition)) return false;
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) { AddBundleEntry(b, type, id, std::move(data), 5); };
  add(kb::kTypeRig, kRigId, ak::Rig(HipsSpineRig()));
  add(kb::kTypeRigToAnimMap, static_cast<u32>(ak::kDefaultRigToAnimMapID),
      an::RigToAnimMap(an::IdentityMapDesc(kBones)));
  add(kb::kTypeNetworkDef, 0x220, std::move(definition));
  std::vector<ak::IdName> names;
  for (u32 i = 0; i < kClips; ++i) names.push_back({kFirstAnimId + i, kClipNames[i]});
  add(kb::kTypeIdStringTable, 0x320, ak::IdStringTableAsset(names));
  *bundle = kb::Bundle(b);
  return true;
}

// The critically damped smoother's step, written out here as the check's own copy.
struct Smoothed {
  f32 value = 0, rate = 0;
  void step(f32 target, f32 dt) {
    const f32 w = 2.0f / kSmoothTime;
    const f32 k = w * dt;
    const f32 e = 1.0f / (1.0f + k + 0.48f * k * k + 0.235f * k * k * k);
    const f32 d = value - target;
    const f32 u = (rate + w * d) * dt;
    rate = (rate - w * u) * e;
    value = target + (d + u) * e;
  }
};

// The closest point of the grid's rectangle.
Point Clamp(Point p) {
  return {std::clamp(p.speed, kSpeeds[0], kSpeeds[kGrid - 1]),
          std::clamp(p.direction, kDirections[0], kDirections[kGrid - 1])};
}
bool Inside(Point p) {
  return p.speed >= kSpeeds[0] && p.speed <= kSpeeds[kGrid - 1] && p.direction >= kDirections[0] &&
         p.direction <= kDirections[kGrid - 1];
}

// The weights of the active corners that give point p: barycentric for three corners, along the
// edge for two. False when the corners give no such weights within the tolerance.
bool CornerWeights(const std::vector<u32>& corners, Point p, f32 w[3]) {
  constexpr f32 kTolerance = 1e-4f;
  w[0] = w[1] = w[2] = 0;
  if (corners.size() == 1) {
    const Point a = GridPoint(corners[0]);
    w[0] = 1;
    return std::fabs(a.speed - p.speed) < kTolerance && std::fabs(a.direction - p.direction) < kTolerance;
  }
  if (corners.size() == 2) {
    const Point a = GridPoint(corners[0]), b = GridPoint(corners[1]);
    const f32 ex = b.speed - a.speed, ey = b.direction - a.direction;
    const f32 t = ((p.speed - a.speed) * ex + (p.direction - a.direction) * ey) / (ex * ex + ey * ey);
    w[0] = 1 - t;
    w[1] = t;
    const f32 rx = a.speed + t * ex - p.speed, ry = a.direction + t * ey - p.direction;
    return t > -kTolerance && t < 1 + kTolerance && std::fabs(rx) < kTolerance && std::fabs(ry) < kTolerance;
  }
  if (corners.size() != 3) return false;
  const Point a = GridPoint(corners[0]), b = GridPoint(corners[1]), c = GridPoint(corners[2]);
  const f32 det = (b.speed - a.speed) * (c.direction - a.direction) - (c.speed - a.speed) * (b.direction - a.direction);
  if (std::fabs(det) < 1e-6f) return false;
  w[1] = ((p.speed - a.speed) * (c.direction - a.direction) - (c.speed - a.speed) * (p.direction - a.direction)) / det;
  w[2] = ((b.speed - a.speed) * (p.direction - a.direction) - (p.speed - a.speed) * (b.direction - a.direction)) / det;
  w[0] = 1 - w[1] - w[2];
  return w[0] > -kTolerance && w[1] > -kTolerance && w[2] > -kTolerance;
}

// The grid's triangles, as the kit's grid writes them: (a, a + 1, a + 4) and (a, a + 4, a + 3).
bool IsGridTriangle(std::vector<u32> corners) {
  std::sort(corners.begin(), corners.end());
  for (u32 j = 0; j + 1 < kGrid; ++j)
    for (u32 i = 0; i + 1 < kGrid; ++i) {
      const u32 a = j * kGrid + i;
      std::vector<u32> t1 = {a, a + 1, a + kGrid + 1}, t2 = {a, a + kGrid, a + kGrid + 1};
      if (corners == t1 || corners == t2) return true;
    }
  return false;
}

// What the game sets, by frame: inside the grid, out past its fast right corner, out past its
// slow side, and back in.
Point Target(u32 frame) {
  if (frame < 20) return {1.0f, 0.4f};
  if (frame < 40) return {2.6f, -0.7f};
  if (frame < 60) return {4.5f, 1.6f};
  if (frame < 80) return {-1.0f, 0.3f};
  return {2.0f, 0.5f};
}
constexpr u32 kFrames = 100;

}  // namespace

bool RunKinetGraphScatter(const HostContext& ctx) {
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };
  std::printf("  -- scatter state: nine clips on a 3 x 3 (speed, direction) grid, inputs critically damped\n");

  os::DynamicLibrary lib;
  if (!OpenLibrary(lib, ctx, "Corvane")) return false;
  ExportLookup exports(lib);
  const CorvaneExports corvane(exports);
  auto nodeActive = exports.Get<bool (*)(u32, u32)>("IsNodeActive");
  if (exports.missing) return false;

  unity::UnityHost engine(unity::kRendererNull);
  corvane.load(engine.Interfaces());
  corvane.restart();

  std::vector<u8> bytes;
  if (!Check(MakeBundle(&bytes), "every node function the scatter state names is registered in libCorvane")) {
    corvane.unload();
    return false;
  }
  ak::AlignedBlob blob(bytes);
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey("Scatter", 0), {{kSetId, 0, 0}}}});
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
  ks::SetDesc set;
  set.id = kSetId;
  for (u32 i = 0; i < kClips; ++i) set.anims.push_back({kFirstAnimId + i, HipsHoldClip(GridPoint(i).speed, GridPoint(i).direction)});
  const std::vector<u8> setBytes = ks::Pas(set);

  const LoadedCharacter loaded =
      LoadCharacter(corvane, "Scatter", kSetId, setBytes, blob.data(), static_cast<u32>(blob.size()), 16);
  check(loaded.askedForSet, "the character asks for the nine clips' set");
  std::printf("  bundle of %zu bytes (state machine, scatter blend 2D, nine playback nodes, two smoothers) loaded"
              " as definition 0x%X\n",
              bytes.size(), loaded.definition);
  check(loaded.definition != 0 && corvane.getDef("Scatter") == loaded.definition, "the kit-written bundle loads");
  check(loaded.ready, "the instance's clips are fixed up");
  const i32 id = loaded.id;
  check(id > 0, "CreateNetwork makes the instance");
  if (id <= 0) {
    corvane.releaseAll();
    corvane.unload();
    return false;
  }
  const u32 character = static_cast<u32>(id);
  const i32 speedCP = corvane.cpId(character, "Speed"), directionCP = corvane.cpId(character, "Direction");
  std::printf("  control parameters Speed = node %d, Direction = node %d\n", speedCP, directionCP);
  check(speedCP == kSpeedCP && directionCP == kDirectionCP, "the control parameters resolve to their nodes");

  Smoothed speed, direction;
  f32 worstInside = 0, worstOutside = 0;
  u32 insideFrames = 0, outsideFrames = 0;
  bool queried = true, cornersHold = true, moveActive = true;
  f32 out[kBones * 8];
  for (u32 frame = 0; frame < kFrames; ++frame) {
    const Point target = Target(frame);
    corvane.setFloat(character, speedCP, target.speed);
    corvane.setFloat(character, directionCP, target.direction);
    corvane.enqueue(id, kStep);
    corvane.FinishFrame(kStep);
    speed.step(target.speed, kStep);
    direction.step(target.direction, kStep);
    const Point smoothed{speed.value, direction.value};
    const bool inside = Inside(smoothed);
    const Point expected = Clamp(smoothed);

    std::memset(out, 0, sizeof(out));
    queried = queried && corvane.rigTransforms(character, out, static_cast<i32>(kBones)) == 0;
    // The export hands transforms over in the engine's frame, whose x is mirrored.
    const Point hips{-out[8 * kHips], out[8 * kHips + 1]};
    std::vector<u32> corners;
    for (u32 i = 0; i < kClips; ++i)
      if (nodeActive(character, kFirstClip + i)) corners.push_back(i);
    moveActive = moveActive && nodeActive(character, kScatter);
    f32 w[3];
    const bool weighted = CornerWeights(corners, hips, w) && (corners.size() != 3 || IsGridTriangle(corners));
    cornersHold = cornersHold && weighted;
    const f32 error = std::fmax(std::fabs(hips.speed - expected.speed), std::fabs(hips.direction - expected.direction));
    if (inside) {
      worstInside = std::fmax(worstInside, error);
      ++insideFrames;
    } else {
      worstOutside = std::fmax(worstOutside, error);
      ++outsideFrames;
    }
    std::string cornerText;
    char buffer[64];
    for (size_t k = 0; k < corners.size(); ++k) {
      std::snprintf(buffer, sizeof(buffer), "%s%s %.3f", k ? ", " : "", kClipNames[corners[k]],
                    k < 3 && std::fabs(w[k]) >= 5e-4f ? w[k] : 0.0f);
      cornerText += buffer;
    }
    std::printf("  frame %2u: set (%.2f, %5.2f) smoothed (%.4f, %7.4f) %-7s corners [%s] hips (%.4f, %7.4f)\n", frame,
                target.speed, target.direction, smoothed.speed, smoothed.direction, inside ? "inside" : "outside",
                cornerText.c_str(), hips.speed, hips.direction);
  }
  std::printf("  %u frames inside the grid (largest |hips - smoothed| %.2g), %u outside (largest |hips - projection|"
              " %.2g)\n",
              insideFrames, worstInside, outsideFrames, worstOutside);
  check(queried, "QueryRigTransformBuffer answers every frame");
  check(moveActive, "the scatter state is active every frame");
  check(insideFrames > 0 && worstInside < 1e-4f, "inside the grid the hips are at the smoothed point");
  check(outsideFrames > 0 && worstOutside < 1e-4f, "outside it the hips are at the closest boundary point");
  check(cornersHold, "the active clips are a grid triangle, edge or point whose weights give the hips");

  check(corvane.release(character) == 0, "ReleaseNetwork releases the instance");
  corvane.releaseAll();
  check(corvane.getDef("Scatter") == 0, "no definition remains");
  corvane.unload();
  return failures == 0;
}

}  // namespace host
