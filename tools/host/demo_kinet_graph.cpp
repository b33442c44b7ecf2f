// kinet graph demo: a state machine of libCorvane's node library driven through Corvane's exports.
// The kit writes a bundle whose root is a state machine of two states, "Idle" and "Walk", each a
// playback node on one clip of an animation set, and a 0.3 s transition between them that fires
// when the float control parameter "Speed" rises above 0.5. The game sets Speed at frame 20;
// each frame the demo prints the active node path, the transition's eased weight and the hips'
// transform. The Idle clip holds the hips at x = 0 and the Walk clip at x = 1, so the hips' x is
// the weight the transit node blended by, checked against the eased curve computed here on its
// own. The export hands transforms over in the engine's frame, whose x is mirrored; the demo
// mirrors it back.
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
#include "tools/host/host.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/kinet_demo_assets.h"
#include "tools/host/library_node_functions.h"
#include "tools/host/kinet_graph_scatter.h"

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

constexpr u32 kBones = 3;  // trajectory, hips, spine
constexpr u32 kHips = 1;
constexpr u32 kFrames = 40;
constexpr u32 kTriggerFrame = 20;
constexpr f32 kStep = 1.0f / 30;
constexpr f32 kDuration = 0.3f;
constexpr f32 kThreshold = 0.5f;
constexpr u32 kIdleAnimId = 0x610, kWalkAnimId = 0x611;
constexpr u32 kSetId = 0x7B00;
constexpr u32 kRigId = 0x110;

// Node IDs of the definition. The transit node comes before the states it blends, so the active
// node path, listed by node ID, reads from the state machine down.
enum : u16 { kNetwork, kStateMachine, kTransit, kIdle, kWalk, kSpeed, kNumNodes };

// The definition: the network node over the state machine, whose states are Idle (0), Walk (1)
// and the transition Idle to Walk (2), entered when Speed > 0.5; and the Speed control parameter.
bool GraphDefinition(std::vector<u8>* bytes) {
  std::vector<ak::GraphNode> g(kNumNodes);

  g[kNetwork] = host::LibraryNetworkNode(kStateMachine, kRigId);

  ak::GraphNode& sm = g[kStateMachine];
  sm = ak::StateMachineNode(kNetwork);
  sm.node.name = "Locomotion";
  sm.node.children = {kIdle, kWalk, kTransit};
  ak::StateMachineDesc smd;
  smd.defaultStartingState = 0;
  smd.conditions = {ak::CPFloatGreater(kSpeed, 0, kThreshold, false)};
  smd.states = {{kIdle, {}, {}, false, {2}}, {kWalk, {}, {}, false, {}}, {kTransit, {0}, {}, false, {}}};
  smd.globalState = {0xFFFF, {}, {}, false, {}};
  sm.node.attribs = {{KR::ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, ak::StateMachineDef(smd)}};
  sm.queueFns.push_back({KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "stateMachineNodeQueuePassThrough"});

  ak::GraphNode& transit = g[kTransit];
  transit = ak::TransitNode(kStateMachine, kIdle, kWalk, kDuration);
  transit.node.name = "IdleToWalk";
  transit.queueFns.push_back({KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER, "nodeTransitBlend2QueueSampledEventsBuffers"});

  g[kIdle] = host::LibraryPlaybackNode(kStateMachine, "Idle", kIdleAnimId, true);
  g[kWalk] = host::LibraryPlaybackNode(kStateMachine, "Walk", kWalkAnimId, true);
  g[kSpeed] = ak::FloatControlParamNode(kNetwork, 0.0f);  // its default
  g[kSpeed].node.name = "ControlParameters|Speed";

  ak::NetworkDesc d;
  if (!host::BuildLibraryGraph(d, g)) return false;
  ak::UseUpdateTables(d, kStateMachine, {kSpeed});
  *bytes = ak::NetworkDef(d);
  return true;
}

// The bundle: the rig, its identity rig-to-animation map (the kit's playback nodes name it by
// 0x7007), the definition and the names of the two clips.
bool MakeBundle(std::vector<u8>* bundle) {
  std::vector<u8> definition;
  if (!GraphDefinition(&definition)) return false;
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) { host::AddBundleEntry(b, type, id, std::move(data), 3); };
  add(kb::kTypeRig, kRigId, ak::Rig(host::HipsSpineRig()));
  add(kb::kTypeRigToAnimMap, static_cast<u32>(ak::kDefaultRigToAnimMapID),
      an::RigToAnimMap(an::IdentityMapDesc(kBones)));
  add(kb::kTypeNetworkDef, 0x210, std::move(definition));
  add(kb::kTypeIdStringTable, 0x310, ak::IdStringTableAsset({{kIdleAnimId, "Idle"}, {kWalkAnimId, "Walk"}}));
  *bundle = kb::Bundle(b);
  return true;
}

// The eased transition weight, written out here as the check's own copy: 0.5 (1 + sin(pi (t - 0.5)))
// with sine as the range-reduced odd polynomial.
f32 EasedWeight(f32 time, f32 duration) {
  constexpr f32 kPi = 3.14159265358979323846f;
  const f32 t = time / duration;
  if (t >= 1.0f) return 1.0f;
  if (t < 0.0f) return 0.0f;
  const f32 x = kPi * (t - 0.5f);
  static constexpr f32 kSign[5] = {-1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
  static constexpr f32 kOffset[5] = {-kPi, 0.0f, 0.0f, kPi, kPi};
  f32 k = std::floor(x * (2.0f / kPi) + 2.0f);
  k = k < 0.0f ? 0.0f : (k > 4.0f ? 4.0f : k);
  const int i = static_cast<int>(k);
  const f32 r = x - kOffset[i];
  const f32 r2 = r * r;
  const f32 s = kSign[i] * (r * (1.0f + r2 * (-0.16665837f + r2 * (0.00831454f - 0.00018559901f * r2))));
  return 0.5f * (1.0f + s);
}

// The names GetActiveNodePath lists, one a line ("\r\n" after each).
struct ActiveNodes {
  std::vector<std::string> names;
  explicit ActiveNodes(const char* text) {
    std::string name;
    for (const char* p = text ? text : ""; *p; ++p) {
      if (*p == '\r') continue;
      if (*p != '\n') {
        name += *p;
        continue;
      }
      names.push_back(name);
      name.clear();
    }
    if (!name.empty()) names.push_back(name);
  }
  bool Has(const char* name) const {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  }
  std::string Text() const {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " / ") + n;
    return out;
  }
};

int RunKinetGraph(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };

  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  host::ExportLookup exports(lib);
  const host::CorvaneExports corvane(exports);
  auto total = exports.Get<u32 (*)()>("KinetTotalAllocatedBytes");
  auto activePath = exports.Get<const char* (*)(u32)>("GetActiveNodePath");
  if (exports.missing) return 1;

  unity::UnityHost engine(unity::kRendererNull);
  corvane.load(engine.Interfaces());
  corvane.restart();

  // The animation set of the two clips, named for anim set 0 of "Graph" in the dependency table.
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey("Graph", 0), {{kSetId, 0, 0}}}});
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
  // The clips' set, the bundle and an instance, as the game loads a character: the set its
  // dependency table names, then the bundle, the fix-up and the instance.
  std::vector<u8> bytes;
  if (!Check(MakeBundle(&bytes), "every node function the graph names is registered in libCorvane")) {
    corvane.unload();
    return 1;
  }
  ak::AlignedBlob blob(bytes);
  ks::SetDesc set;
  set.id = kSetId;
  set.anims = {{kIdleAnimId, host::HipsHoldClip(0.0f, 0.5f)}, {kWalkAnimId, host::HipsHoldClip(1.0f, 0.5f)}};
  const std::vector<u8> setBytes = ks::Pas(set);
  auto loadCharacter = [&](bool report) -> i32 {
    const host::LoadedCharacter c =
        host::LoadCharacter(corvane, "Graph", kSetId, setBytes, blob.data(), static_cast<u32>(blob.size()), 8);
    if (report) {
      std::printf("  bundle of %zu bytes (state machine, transition, two playback nodes) loaded as definition 0x%X\n",
                  bytes.size(), c.definition);
      check(c.askedForSet, "the character asks for the clips' set");
      check(c.definition != 0 && corvane.getDef("Graph") == c.definition, "the kit-written bundle loads");
      check(c.ready, "the instance's clips are fixed up");
      check(c.id > 0, "CreateNetwork makes the instance");
    }
    return c.id;
  };
  // One character loaded and released first: the runtime makes its task table once per process
  // and the registry's object map grows to what the bundle registers, both kept to the end.
  const i32 warmUp = loadCharacter(false);
  if (warmUp > 0) corvane.release(static_cast<u32>(warmUp));
  corvane.releaseAll();
  check(corvane.getDef("Graph") == 0, "the warm-up character went with its definition");

  const u32 before = total();
  const i32 id = loadCharacter(true);
  if (id <= 0) {
    corvane.releaseAll();
    corvane.unload();
    return 1;
  }
  const u32 character = static_cast<u32>(id);
  const i32 speed = corvane.cpId(character, "Speed");
  std::printf("  control parameter Speed = node %d\n", speed);
  check(speed == kSpeed, "the control parameter resolves to its node");

  // Frame by frame: Speed 0 until frame 20, then 1; the transition's own clock starts at its
  // first update with that frame's step and advances by a step a frame.
  u32 firstTransitFrame = 0, lastTransitFrame = 0, completeFrame = 0, walkFrame = 0;
  bool idleHeld = true, walkHeld = true, weightsHeld = true, queried = true;
  f32 transitClock = 0, worst = 0;
  f32 out[kBones * 8];
  for (u32 frame = 0; frame < kFrames; ++frame) {
    corvane.setFloat(character, speed, frame >= kTriggerFrame ? 1.0f : 0.0f);
    corvane.enqueue(id, kStep);
    corvane.FinishFrame(kStep);
    const ActiveNodes active(activePath(character));
    std::memset(out, 0, sizeof(out));
    queried = queried && corvane.rigTransforms(character, out, static_cast<i32>(kBones)) == 0;
    const f32* hips = out + 8 * kHips;
    const f32 x = -hips[0], y = hips[1], z = hips[2];
    const bool inTransit = active.Has("IdleToWalk");
    f32 expected;
    if (inTransit) {
      if (!firstTransitFrame) firstTransitFrame = frame;
      lastTransitFrame = frame;
      transitClock += kStep;
      expected = EasedWeight(transitClock, kDuration);
      if (!completeFrame && transitClock / kDuration >= 1.0f) completeFrame = frame;
      worst = std::fmax(worst, std::fabs(x - expected));
      weightsHeld = weightsHeld && active.Has("Idle") && active.Has("Walk") && std::fabs(x - expected) < 1e-5f;
    } else if (!firstTransitFrame) {
      expected = 0.0f;
      idleHeld = idleHeld && active.Has("Idle") && !active.Has("Walk") && x == 0.0f;
    } else {
      expected = 1.0f;
      if (!walkFrame) walkFrame = frame;
      walkHeld = walkHeld && active.Has("Walk") && !active.Has("Idle") && x == 1.0f;
    }
    std::printf("  frame %2u: Speed %.1f  %-52s weight %.6f  hips (%.6f, %.4f, %.4f)"
                " rotation (%.3f, %.3f, %.3f, %.3f)\n",
                frame, frame >= kTriggerFrame ? 1.0 : 0.0, active.Text().c_str(), expected, x, y, z, hips[4], -hips[5],
                -hips[6], hips[7]);
  }
  std::printf("  transition active from frame %u to frame %u, Walk alone from frame %u; largest |x - weight| %.2g\n",
              firstTransitFrame, lastTransitFrame, walkFrame, worst);
  check(queried, "QueryRigTransformBuffer answers every frame");
  check(idleHeld, "before Speed rises, Idle alone plays and the hips stay at x = 0");
  check(firstTransitFrame == kTriggerFrame, "Speed above 0.5 fires the transition in frame 20");
  check(weightsHeld, "while it runs, Idle and Walk both play and the hips' x is the eased weight");
  check(completeFrame != 0 && lastTransitFrame == completeFrame,
        "the transition runs until its clock reaches 0.3 s, at weight 1");
  check(walkFrame == lastTransitFrame + 1 && walkHeld, "then Walk alone plays and the hips stay at x = 1");

  check(corvane.release(character) == 0, "ReleaseNetwork releases the instance");
  corvane.releaseAll();
  const u32 after = total();
  std::printf("  KinetTotalAllocatedBytes before the load %u, after the release %u\n", before, after);
  check(corvane.getDef("Graph") == 0, "no definition remains");
  check(after == before, "everything the bundle and the instance took is given back");
  corvane.unload();
  // The scatter state loads the library afresh and runs its own bundle.
  if (!host::RunKinetGraphScatter(ctx)) ++failures;
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("kinet-graph", 31, RunKinetGraph);
