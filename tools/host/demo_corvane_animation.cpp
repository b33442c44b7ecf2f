// Corvane's animation manager as the game drives it: pending ids for several characters before
// their bundle arrives, the animation set their dependency table names, a kit-written bundle
// whose root plays a clip of that set, loaded and fixed up under a small budget, instances made,
// sixty frames of parameters, requests, scheduler updates and foot events, the queries (both
// transform queries on the played pose), the live-debug server's instance list where the build
// has the server, and everything released again.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krNodeFunctionList.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/thread.h"
#include "platform/unity/unity_host.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"
#include "tools/host/kinet_demo_assets.h"
#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
#include "tests/support/live_debug_client.h"
#endif

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

constexpr u32 kCharacters = 3;
constexpr u32 kFrames = 60;
constexpr i32 kFailed = -1;
constexpr u32 kBones = 3;
constexpr u32 kClipAnimId = 0x600;
constexpr u32 kFootTrackId = 0x500;
constexpr u32 kSetId = 0x7A00;

// Function IDs as libCorvane registers them: a function's position in its list, plus 1.
#define DEMO_FN_ENUM(name) name,
namespace queue_fn {
enum : u32 { kNone, KR_QUEUE_FNS(DEMO_FN_ENUM) };
}
namespace update_fn {
enum : u32 { kNone, KR_UPDATE_CONNECTIONS_FNS(DEMO_FN_ENUM) };
}
namespace find_fn {
enum : u32 { kNone, KR_FIND_GENERATING_NODE_FNS(DEMO_FN_ENUM) };
}
namespace delete_fn {
enum : u32 { kNone, KR_DELETE_INSTANCE_FNS(DEMO_FN_ENUM) };
}
#undef DEMO_FN_ENUM

// The walk the playback node plays: a one-second loop of the two joints below the root, with a
// foot event at 0.25 and 0.75 of the clip.
std::vector<u8> WalkClip() {
  an::ClipDesc clip = an::MakeTestClip(kBones - 1, 31, 30.0f, 7, false);
  return an::EncodeNSA(clip).bytes;
}

// A rig of three bones with its rig-to-animation map, the foot-event track, and a definition
// whose root is libCorvane's playback node on the walk, beside a control-parameter node and two
// named requests; the bundle's id/string table names the node that takes the walk, and one
// client asset rides along.
std::vector<u8> MakeBundle() {
  ak::NetworkDesc d;
  d.numAnimSets = 1;
  enum : u16 { kNetworkTable, kPlaybackTable };
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.children = {1};
  net.queueTable = kNetworkTable;
  net.deleteInstanceFn = delete_fn::nodeNetworkDeleteInstance;
  net.updateConnectionsFn = update_fn::nodeShareUpdateConnectionsNULL;
  net.findGeneratingNodeFn = find_fn::nodeNetworkFindGeneratingNodeForSemantic;
  net.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(0x100)}};
  ak::NodeDesc walk;
  walk.typeID = ak::kNodeTypeAnimationSource;
  walk.parent = 0;
  walk.name = "Walk";
  walk.queueTable = kPlaybackTable;
  walk.deleteInstanceFn = delete_fn::nodeShareDeleteInstanceNoChildren;
  walk.updateConnectionsFn = update_fn::nodeAnimSyncEventsUpdateConnections;
  walk.findGeneratingNodeFn = find_fn::nodeAnimSyncEventsFindGeneratingNodeForSemantic;
  walk.attribs = {{KR::ATTRIB_SEMANTIC_SOURCE_ANIM, 0, ak::SourceAnim(kClipAnimId, KR::ANIM_FORMAT_NSA)},
                  {KR::ATTRIB_SEMANTIC_SOURCE_EVENT_TRACKS, 0, ak::SourceEventTracks({kFootTrackId}, {}, {})},
                  {KR::ATTRIB_SEMANTIC_LOOP, 0, ak::Bool(true)}};
  ak::NodeDesc speed;
  speed.typeID = 9;
  speed.parent = 0;
  speed.flags = ak::kNodeFlagControlParam;
  speed.name = "ControlParameters|Speed";
  speed.deleteInstanceFn = delete_fn::nodeShareDeleteInstanceNULL;
  speed.updateConnectionsFn = update_fn::nodeShareUpdateConnectionsNULL;
  d.nodes = {net, walk, speed};
  d.messageNames = {{5, "Wave"}, {77, "Jump"}};
  d.withUpdateTables = true;
  d.updateTables.root = 1;
  d.updateTables.nodeInfos.resize(d.nodes.size());
  d.queueTables.assign(2, std::vector<u32>(d.numSemantics, 0));
  std::vector<u32>& netTable = d.queueTables[kNetworkTable];
  netTable[KR::ATTRIB_SEMANTIC_CHARACTER_CONTROLLER_UPDATED] = queue_fn::nodeNetworkQueueUpdateCharacterController;
  netTable[KR::ATTRIB_SEMANTIC_PHYSICS_UPDATED] = queue_fn::nodeNetworkQueueUpdatePhysics;
  netTable[KR::ATTRIB_SEMANTIC_ROOT_UPDATED] = queue_fn::nodeNetworkQueueUpdateRoot;
  netTable[KR::ATTRIB_SEMANTIC_MERGED_PHYSICS_RIG_TRANSFORM_BUFFER] =
      queue_fn::nodeNetworkQueueMergePhysicsRigTransformBuffer;
  std::vector<u32>& walkTable = d.queueTables[kPlaybackTable];
  for (u16 s : {KR::ATTRIB_SEMANTIC_UPDATE_SYNC_EVENT_POS, KR::ATTRIB_SEMANTIC_TIME_POS,
                KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, KR::ATTRIB_SEMANTIC_FRACTION_POS,
                KR::ATTRIB_SEMANTIC_LOOPED_ON_UPDATE})
    walkTable[s] = queue_fn::nodeAnimSyncEventsQueueTimePosDynamicSyncTrack;
  walkTable[KR::ATTRIB_SEMANTIC_SAMPLED_EVENTS_BUFFER] = queue_fn::nodeAnimSyncEventsQueueSampledEventsBufferDynamicSyncTrack;
  walkTable[KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER] = queue_fn::nodeAnimSyncEventsQueueSampleTransformsFromAnimSource;
  d.outputCPTables.assign(1, std::vector<u32>(d.numSemantics, 0));
  ak::EventTrackDesc feet;
  feet.name = "feet";
  feet.userData = 40;
  feet.runtimeID = 50;
  feet.events = {{0.25f, 0.0f, 1}, {0.75f, 0.0f, 2}};
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) { host::AddBundleEntry(b, type, id, std::move(data), 1); };
  // What the definition names is located before it: the rig, the map and the track.
  add(kb::kTypeRig, 0x100, ak::Rig(host::HipsSpineRig()));
  add(kb::kTypeRigToAnimMap, static_cast<u32>(ak::kDefaultRigToAnimMapID), an::RigToAnimMap(an::IdentityMapDesc(kBones)));
  add(kb::kTypeDiscreteEventTrack, kFootTrackId, ak::EventTrackAsset(feet));
  add(kb::kTypeNetworkDef, 0x200, ak::NetworkDef(d));
  add(kb::kTypeIdStringTable, 0x300, ak::IdStringTableAsset({{kClipAnimId, "Walk"}}));
  add(kb::kTypeFirstClient, 0x400, std::vector<u8>(64, 0xA5));
  return kb::Bundle(b);
}

// The warm-up's bundle: a definition of the network node alone, registering one asset.
std::vector<u8> WarmUpBundle() {
  ak::NetworkDesc d;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = delete_fn::nodeShareDeleteInstanceNULL;
  net.updateConnectionsFn = update_fn::nodeShareUpdateConnectionsNULL;
  d.nodes = {net};
  d.queueTables.assign(1, std::vector<u32>(d.numSemantics, 0));
  d.outputCPTables.assign(1, std::vector<u32>(d.numSemantics, 0));
  kb::BundleDesc b;
  kb::EntryDesc e;
  e.type = kb::kTypeNetworkDef;
  e.id = 0x900;
  e.data = ak::NetworkDef(d);
  b.entries = {e};
  return kb::Bundle(b);
}

#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
// A loopback client asks this process's live-debug server (its port is the first free one of
// the range, and another process may hold an earlier one) for the instances.
bool ListInstancesOverLiveDebug(const std::function<void()>& service, const i32* ids, u32 count) {
  for (u16 port = 4570; port <= 4574; ++port) {
    livedebugtest::LiveDebugClient client;
    if (!client.Connect(port, 500)) continue;
    const auto hello = client.Hello(service);
    if (!hello || hello->processId != os::CurrentProcessId()) continue;
    const auto instances = client.ListInstances(service);
    if (!instances) break;
    std::printf("  live-debug server on port %u lists %zu instance(s):", static_cast<unsigned>(port), instances->size());
    bool all = instances->size() == count;
    for (const livedebugtest::InstanceEntry& e : *instances) {
      std::printf(" %u (GUID %02X%02X.., %u outputs)", e.id, e.guid[0], e.guid[1], e.outputs);
      bool known = false;
      for (u32 i = 0; i < count; ++i) known = known || static_cast<u32>(ids[i]) == e.id;
      all = all && known && e.guid[0] != 0xFE;
    }
    std::printf("\n");
    return all;
  }
  std::printf("  live-debug server: none of this process answered on ports 4570 to 4574\n");
  return false;
}
#endif

int RunCorvaneAnimation(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };

  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  host::ExportLookup exports(lib);
  const host::CorvaneExports corvane(exports);
  auto total = exports.Get<u32 (*)()>("KinetTotalAllocatedBytes");
  auto setBudget = exports.Get<i32 (*)(u32)>("KinetSetMaxnumAssetsLocatePerFrame");
  auto info = exports.Get<char* (*)()>("GetKinetInfo");
  auto releaseInfo = exports.Get<void (*)(char*)>("ReleaseKinetInfo");
  auto requestId = exports.Get<i32 (*)(u32, const char*)>("GetRequestId");
  auto sendRequest = exports.Get<void (*)(u32, u32)>("SendRequest");
  auto nodeByPath = exports.Get<i32 (*)(u32, const char*)>("GetNodeIdByPath");
  auto pathByNode = exports.Get<i32 (*)(u32, u32, char*, i32)>("GetPathByNodeId");
  auto queryEvent = exports.Get<i32 (*)(u32, f32, u32)>("SetQueryEvent");
  auto queuedEvents = exports.Get<i32 (*)(u32, i32, void*)>("GetQueuedEvents");
  auto boneSize = exports.Get<i32 (*)(u32)>("GetBoneSize");
  auto boneNames = exports.Get<const char* (*)(u32)>("GetBoneNames");
  auto worldTransforms = exports.Get<i32 (*)(u32, f32*, u32)>("GetWorldTransforms");
  auto isPasLoaded = exports.Get<bool (*)(u32)>("KinetIsPasLoaded");
  if (exports.missing) return 1;

  unity::UnityHost engine(unity::kRendererNull);
  corvane.load(engine.Interfaces());
  corvane.restart();
  auto infoText = [&] {
    char* t = info();
    std::string s = t ? t : "(null)";
    releaseInfo(t);
    return s;
  };

  const std::vector<u8> bytes = MakeBundle();
  ak::AlignedBlob blob(bytes);
  // One instance made and released first: the runtime makes its task table once per process.
  // Its bundle registers a single asset, so the registry's object map, which grows with every
  // registration it has seen, still has room for the bundle measured below.
  ak::AlignedBlob warmUp(WarmUpBundle());
  if (corvane.createDef("Warm-up", warmUp.data(), static_cast<u32>(warmUp.size())) != 0) {
    const i32 warm = corvane.create("Warm-up", 0, corvane.pendingId("Warm-up", 0, 0));
    if (warm > 0) corvane.release(static_cast<u32>(warm));
  }
  check(corvane.getDef("Warm-up") == 0, "the warm-up definition went with its instance");

  // The game's dependency table, read at its start: anim set 0 of "Hero" takes the walk's set.
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey("Hero", 0), {{kSetId, 0, 0}}}});
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));

  // The game asks for its characters before the bundle is loaded.
  const u32 before = total();
  std::printf("  KinetTotalAllocatedBytes before the load: %u\n", before);
  i32 pending[kCharacters];
  for (u32 i = 0; i < kCharacters; ++i) pending[i] = corvane.pendingId("Hero", 0, 0);
  std::printf("  pending ids:");
  for (i32 p : pending) std::printf(" %d", p);
  std::printf("\n");
  check(pending[0] != 0 && pending[1] != pending[0] && pending[2] != pending[1], "each character gets its own pending id");
  check(corvane.isReady(pending[0]) == 0, "a pending id without its bundle is not ready");

  // Each character asks for what it needs, and the first one gets the set to load.
  u32 toLoad = 0;
  for (u32 i = 0; i < kCharacters; ++i) {
    u32 newIds[4], allIds[4], refs = 0, counts[2] = {};
    corvane.dependsAsync("Hero", 0, 4, newIds, allIds, &refs, counts);
    if (counts[0] == 1 && newIds[0] == kSetId) ++toLoad;
  }
  ks::SetDesc set;
  set.id = kSetId;
  set.anims = {{kClipAnimId, WalkClip()}};
  const std::vector<u8> setBytes = ks::Pas(set);
  corvane.loadPas(kSetId, setBytes.data(), static_cast<u32>(setBytes.size()));
  std::printf("  set 0x%X of %zu bytes loaded (asked for by %u of %u characters)\n", kSetId, setBytes.size(), toLoad,
              kCharacters);
  check(toLoad == 1 && isPasLoaded(kSetId), "the first character asks for the set, and it is loaded");

  const u32 defId = corvane.createDef("Hero", blob.data(), static_cast<u32>(blob.size()));
  std::printf("  bundle of %zu bytes loaded as definition 0x%X\n", bytes.size(), defId);
  check(defId != 0 && corvane.getDef("Hero") == defId, "the kit-written bundle loads under its name");

  // Fix-up under a budget of one asset a frame.
  setBudget(1);
  for (i32 p : pending) corvane.enqueueFixup(p);
  u32 fixupFrames = 0;
  while (fixupFrames < 32 && corvane.fixupPerFrame() != 0) ++fixupFrames;
  std::printf("  fix-up finished after %u budgeted frame(s)\n", fixupFrames);
  bool allReady = true;
  for (i32 p : pending) allReady = allReady && corvane.isReady(p) != 0;
  check(allReady, "every pending id is ready after the fix-up");

  i32 ids[kCharacters];
  bool made = true;
  for (u32 i = 0; i < kCharacters; ++i) {
    ids[i] = corvane.create("Hero", 0, pending[i]);
    made = made && ids[i] > 0;
  }
  std::printf("  instances:");
  for (i32 id : ids) std::printf(" %d", id);
  std::printf("\n");
  check(made, "CreateNetwork makes an instance for every pending id");
  if (!made) {
    corvane.releaseAll();
    corvane.unload();
    return 1;
  }
  const u32 first = static_cast<u32>(ids[0]);

  const i32 speed = corvane.cpId(first, "Speed");
  const i32 speedAgain = corvane.cpId(first, "Speed");
  const i32 jump = requestId(first, "Jump");
  const i32 jumpAgain = requestId(first, "Jump");
  std::printf("  control parameter Speed = %d, request Jump = %d, request Wave = %d\n", speed, jump,
              requestId(first, "Wave"));
  check(speed == 2 && speedAgain == speed, "the control parameter resolves to its node, and again from the cache");
  check(jump == 77 && jumpAgain == jump, "the request resolves to its message id, and again from the cache");
  check(corvane.cpId(first, "Missing") == kFailed && requestId(first, "Missing") == kFailed, "unknown names are -1");

  const i32 bones = boneSize(first);
  const char* names = boneNames(first);
  std::printf("  %d bones: %s\n", bones, names ? names : "(null)");
  check(bones == static_cast<i32>(kBones), "GetBoneSize is the rig's bone count");
  check(names && std::strstr(names, "root") && std::strstr(names, "spine"), "GetBoneNames lists the rig's bones");

  char path[64] = {};
  char walkPath[64] = {};
  const i32 pathLength = pathByNode(first, 2, path, sizeof(path));
  pathByNode(first, 1, walkPath, sizeof(walkPath));
  std::printf("  node 1 is \"%s\", node 2 is \"%s\" (%d), GetNodeIdByPath(\"Network\") = %d\n", walkPath, path,
              pathLength, nodeByPath(first, "Network"));
  check(std::strcmp(path, "ControlParameters|Speed") == 0 && nodeByPath(first, path) == 2 &&
            std::strcmp(walkPath, "Walk") == 0,
        "node paths go both ways");

  for (i32 id : ids) queryEvent(static_cast<u32>(id), 0.0f, 0);
  u8 records[16 * 24];
  u32 enqueued = 0, events = 0;
  bool fetched = true;
  constexpr f32 kStep = 1.0f / 30;
  for (u32 frame = 0; frame < kFrames; ++frame) {
    for (i32 id : ids) {
      corvane.setFloat(static_cast<u32>(id), speed, 0.1f * static_cast<f32>(frame));
      if (frame % 20 == 0) sendRequest(static_cast<u32>(id), static_cast<u32>(jump));
      enqueued += corvane.enqueue(id, kStep) == 0;
    }
    corvane.FinishFrame(kStep);
    for (i32 id : ids) {
      const i32 n = queuedEvents(static_cast<u32>(id), 16, records);
      fetched = fetched && n >= 0;
      if (n > 0) events += static_cast<u32>(n);
    }
  }
  std::printf("  %u frames: %u updates enqueued, %u foot events fetched\n", kFrames, enqueued, events);
  check(enqueued == kFrames * kCharacters, "every instance is enqueued every frame");
  check(fetched && events > 0, "GetQueuedEvents answers every frame, with the walk's foot events");

  f32 world[kBones * 8] = {};
  f32 local[kBones * 8] = {};
  const i32 worldResult = worldTransforms(first, world, sizeof(world));
  const i32 rigResult = corvane.rigTransforms(first, local, static_cast<i32>(kBones));
  std::printf("  GetWorldTransforms = %d, QueryRigTransformBuffer = %d\n", worldResult, rigResult);
  for (u32 b = 0; b < kBones; ++b) {
    const f32* w = world + 8 * b;
    const f32* l = local + 8 * b;
    std::printf("    bone %u world position (%.3f, %.3f, %.3f) rotation (%.3f, %.3f, %.3f, %.3f); local position"
                " (%.3f, %.3f, %.3f)\n",
                b, w[0], w[1], w[2], w[4], w[5], w[6], w[7], l[0], l[1], l[2]);
  }
  f32 rotationLength = 0;
  for (u32 k = 4; k < 8; ++k) rotationLength += world[8 * 2 + k] * world[8 * 2 + k];
  check(worldResult == 0 && rigResult == 0, "both transform queries answer from the played pose");
  check(std::fabs(rotationLength - 1.0f) < 1e-3f, "world rotations are unit quaternions");
  check(worldTransforms(first, nullptr, 0) == kFailed, "GetWorldTransforms without a buffer is -1");

  std::string text = infoText();
  std::printf("  GetKinetInfo with %u instances:\n%s", kCharacters, text.c_str());
  check(text.rfind("WINDOWS : \n", 0) == 0 && text.size() > 11, "GetKinetInfo lists the live definition");
#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
  const auto service = [&] {
    corvane.beforeUpdate(0.0f);
    corvane.afterUpdate(0.0f);
  };
  check(ListInstancesOverLiveDebug(service, ids, kCharacters), "the live-debug client lists every instance");
#else
  std::printf("  live-debug server: off in this build\n");
#endif

  bool released = true;
  for (i32 id : ids) released = released && corvane.release(static_cast<u32>(id)) == 0;
  check(released, "ReleaseNetwork releases every instance");
  corvane.releaseAll();
  text = infoText();
  const u32 after = total();
  std::printf("  after release: GetKinetInfo = \"%s\", KinetTotalAllocatedBytes = %u\n", text.c_str(), after);
  check(corvane.getDef("Hero") == 0, "no definition remains");
  check(text == "WINDOWS : \n", "GetKinetInfo is empty again");
  check(after == before, "KinetTotalAllocatedBytes is back to its value before the load");
  corvane.unload();
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("corvane-animation", 12, RunCorvaneAnimation);
