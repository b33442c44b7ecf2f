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
#include "tools/host/walk_bundle.h"
#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
#include "tests/support/live_debug_client.h"
#endif

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

// Sizes the pending-id and instance arrays and scales the expected update count: 3 characters over
// 60 frames must give 180 enqueued updates.
constexpr u32 kCharacters = 3;
constexpr u32 kFrames = 60;
// The answer expected from name lookups that find nothing and from GetWorldTransforms when it gets
// no buffer. Instance ids are tested separately, by being greater than zero.
constexpr i32 kFailed = -1;
constexpr u32 kBones = host::kWalkBones;
constexpr u32 kClipAnimId = host::kWalkClipAnimId;
constexpr u32 kSetId = host::kWalkSetId;


#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
// A loopback client asks this process's live-debug server (its port is the first free one of
// the range, and another process may hold an earlier one) for the instances.
bool ListInstancesOverLiveDebug(const std::function<void()>& service, const i32* ids, u32 count) {
  // Tries the ports in ascending order. A port that refuses the connection, gives no hello or
  // reports another process id is skipped, so a second program using the same range can't be
  // mistaken for this one.
  for (u16 port = 4570; port <= 4574; ++port) {
    livedebugtest::LiveDebugClient client;
    if (!client.Connect(port, 500)) continue;
    const auto hello = client.Hello(service);
    if (!hello || hello->processId != os::CurrentProcessId()) continue;
    const auto instances = client.ListInstances(service);
    if (!instances) break;
    std::printf("  live-debug server on port %u lists %zu instance(s):", static_cast<unsigned>(port), instances->size());
    // Starts from the count comparison, so a list that is too short or too long fails even when
    // each entry in it is known.
    bool all = instances->size() == count;
    for (const livedebugtest::InstanceEntry& e : *instances) {
      std::printf(" %u (GUID %02X%02X.., %u outputs)", e.id, e.guid[0], e.guid[1], e.outputs);
      bool known = false;
      for (u32 i = 0; i < count; ++i) known = known || static_cast<u32>(ids[i]) == e.id;
      // An entry passes only if its id is one of the caller's and its first GUID byte is not 0xFE.
      // One bad entry makes the whole result false, but the loop goes on so that the full list is
      // still printed.
      all = all && known && e.guid[0] != 0xFE;
    }
    std::printf("\n");
    return all;
  }
  std::printf("  live-debug server: none of this process answered on ports 4570 to 4574\n");
  return false;
}
#endif

// Returns 0 only when no check failed. Most checks only count a failure and let the run continue,
// so one run reports as much as it can. A library that won't open, a missing export or a failed
// instance ends it early, because the later calls couldn't work without them.
int RunCorvaneAnimation(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  // Adds 1 for a false condition and 0 for a true one, so the final return code covers every check
  // made through it.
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
  // Tested once after all the lookups and before the first call through any of the pointers. A new
  // export has to be looked up above this line to be covered.
  if (exports.missing) return 1;

  unity::UnityHost engine(unity::kRendererNull);
  corvane.load(engine.Interfaces());
  corvane.restart();
  // Copies the text into a string before handing the buffer back to the library, which allocated
  // it and has to release it. Reading the raw pointer after the release would be invalid.
  auto infoText = [&] {
    char* t = info();
    std::string s = t ? t : "(null)";
    releaseInfo(t);
    return s;
  };

  const std::vector<u8> bytes = host::WalkBundle();
  ak::AlignedBlob blob(bytes);
  // One instance made and released first: the runtime makes its task table once per process.
  // Its bundle registers a single asset, so the registry's object map, which grows with every
  // registration it has seen, still has room for the bundle measured below.
  ak::AlignedBlob warmUp(host::NetworkNodeOnlyBundle());
  // createDef answers 0 on failure. The instance is released only when its id is positive, since a
  // failed create gives no id to release.
  if (corvane.createDef("Warm-up", warmUp.data(), static_cast<u32>(warmUp.size())) != 0) {
    const i32 warm = corvane.create("Warm-up", 0, corvane.pendingId("Warm-up", 0, 0));
    if (warm > 0) corvane.release(static_cast<u32>(warm));
  }
  check(corvane.getDef("Warm-up") == 0, "the warm-up definition went with its instance");

  // The game's dependency table, read at its start: anim set 0 of "Hero" takes the walk's set.
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey("Hero", 0), {{kSetId, 0, 0}}}});
  // The set requests below expect to receive kSetId for "Hero" and set 0, a link that exists only
  // in this table, so it is loaded before any of them.
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));

  // The game asks for its characters before the bundle is loaded.
  const u32 before = total();
  // The baseline is read after the warm-up and the dependency table, so neither counts as a leak
  // in the comparison at the end.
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
  // Each call offers room for four ids. The first element of counts says how many of newIds were
  // filled, and newIds is uninitialised, so it is read only after that count has been tested. With
  // three characters the expected sum is 1: the first is told to load the set, the other two find
  // it already requested.
  for (u32 i = 0; i < kCharacters; ++i) {
    u32 newIds[4], allIds[4], refs = 0, counts[2] = {};
    corvane.dependsAsync("Hero", 0, 4, newIds, allIds, &refs, counts);
    if (counts[0] == 1 && newIds[0] == kSetId) ++toLoad;
  }
  // The set holds one clip, under the id that the bundle's root plays. The ids must agree, or the
  // instances would have no clip to play and the foot-event check further down would fail.
  ks::SetDesc set;
  set.id = kSetId;
  set.anims = {{kClipAnimId, host::WalkClip()}};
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
  // A non-zero answer from fixupPerFrame means work remains, and only those calls are counted:
  // answers of 1, 1, 0 print as 2 frames. The limit of 32 keeps a fix-up that never finishes from
  // hanging the demo, and the readiness check below then reports it.
  u32 fixupFrames = 0;
  while (fixupFrames < 32 && corvane.fixupPerFrame() != 0) ++fixupFrames;
  std::printf("  fix-up finished after %u budgeted frame(s)\n", fixupFrames);
  bool allReady = true;
  for (i32 p : pending) allReady = allReady && corvane.isReady(p) != 0;
  check(allReady, "every pending id is ready after the fix-up");

  i32 ids[kCharacters];
  bool made = true;
  // create runs outside the && chain, so all three characters are attempted even after one fails
  // and the printed list shows each result. Each instance takes over the pending id reserved for
  // it earlier.
  for (u32 i = 0; i < kCharacters; ++i) {
    ids[i] = corvane.create("Hero", 0, pending[i]);
    made = made && ids[i] > 0;
  }
  std::printf("  instances:");
  for (i32 id : ids) std::printf(" %d", id);
  std::printf("\n");
  check(made, "CreateNetwork makes an instance for every pending id");
  // Stops here because the rest casts the ids to unsigned, where a failed -1 would become
  // 0xFFFFFFFF. Any instances that were made are dropped before the library is unloaded.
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
  // The value is the node's index in the network, so it must match the path check below, where
  // node 2 is "ControlParameters|Speed". A change to the bundle's node order breaks both.
  check(speed == 2 && speedAgain == speed, "the control parameter resolves to its node, and again from the cache");
  check(jump == 77 && jumpAgain == jump, "the request resolves to its message id, and again from the cache");
  check(corvane.cpId(first, "Missing") == kFailed && requestId(first, "Missing") == kFailed, "unknown names are -1");

  const i32 bones = boneSize(first);
  const char* names = boneNames(first);
  std::printf("  %d bones: %s\n", bones, names ? names : "(null)");
  check(bones == static_cast<i32>(kBones), "GetBoneSize is the rig's bone count");
  check(names && std::strstr(names, "root") && std::strstr(names, "spine"), "GetBoneNames lists the rig's bones");

  // Zeroed so that a lookup that writes nothing leaves an empty string, which fails the comparison
  // below, instead of unterminated memory.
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
  // Room for 16 records of 24 bytes, 384 in all. The 16 passed to queuedEvents below is the same
  // limit, so the two must change together. Only the returned count is used, never the records'
  // contents.
  u8 records[16 * 24];
  u32 enqueued = 0, events = 0;
  bool fetched = true;
  constexpr f32 kStep = 1.0f / 30;
  for (u32 frame = 0; frame < kFrames; ++frame) {
    // Every instance gets its parameter, any request and its update before the single FinishFrame,
    // and events are read only after it. Fetching inside this loop would ask before the frame's
    // updates had been finished.
    for (i32 id : ids) {
      // Speed climbs by 0.1 a frame, from 0 in frame 0 to 5.9 in frame 59, so the parameter
      // changes throughout the run.
      corvane.setFloat(static_cast<u32>(id), speed, 0.1f * static_cast<f32>(frame));
      // Fires in frames 0, 20 and 40, which makes three Jump requests for each instance and nine
      // in all.
      if (frame % 20 == 0) sendRequest(static_cast<u32>(id), static_cast<u32>(jump));
      enqueued += corvane.enqueue(id, kStep) == 0;
    }
    corvane.FinishFrame(kStep);
    for (i32 id : ids) {
      // A negative count is a failure and is remembered for the check below. Zero is a normal
      // answer for a frame in which no foot came down.
      const i32 n = queuedEvents(static_cast<u32>(id), 16, records);
      fetched = fetched && n >= 0;
      if (n > 0) events += static_cast<u32>(n);
    }
  }
  std::printf("  %u frames: %u updates enqueued, %u foot events fetched\n", kFrames, enqueued, events);
  check(enqueued == kFrames * kCharacters, "every instance is enqueued every frame");
  check(fetched && events > 0, "GetQueuedEvents answers every frame, with the walk's foot events");

  // Eight floats a bone: position at 0 to 2, rotation at 4 to 7. The two queries measure the
  // buffer differently: GetWorldTransforms takes its size in bytes, QueryRigTransformBuffer takes
  // the number of bones.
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
  // Sums the squares of floats 20 to 23, the rotation of bone 2, so the rig needs at least three
  // bones. No square root is needed, because a unit quaternion's squared length is also 1.
  f32 rotationLength = 0;
  for (u32 k = 4; k < 8; ++k) rotationLength += world[8 * 2 + k] * world[8 * 2 + k];
  check(worldResult == 0 && rigResult == 0, "both transform queries answer from the played pose");
  check(std::fabs(rotationLength - 1.0f) < 1e-3f, "world rotations are unit quaternions");
  check(worldTransforms(first, nullptr, 0) == kFailed, "GetWorldTransforms without a buffer is -1");

  std::string text = infoText();
  std::printf("  GetKinetInfo with %u instances:\n%s", kCharacters, text.c_str());
  // rfind with position 0 is a prefix test. The heading is 11 characters long, so a longer text
  // means that at least something is listed under it. The check after the release expects the
  // heading alone.
  check(text.rfind("WINDOWS : \n", 0) == 0 && text.size() > 11, "GetKinetInfo lists the live definition");
#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
  // The client and the server it talks to share this process, so the client's calls take a
  // callback that drives the library meanwhile. The zero step keeps these extra updates from
  // advancing time.
  const auto service = [&] {
    corvane.beforeUpdate(0.0f);
    corvane.afterUpdate(0.0f);
  };
  check(ListInstancesOverLiveDebug(service, ids, kCharacters), "the live-debug client lists every instance");
#else
  std::printf("  live-debug server: off in this build\n");
#endif

  bool released = true;
  // Stops calling release after the first failure. The releaseAll that follows still runs before
  // the memory is measured.
  for (i32 id : ids) released = released && corvane.release(static_cast<u32>(id)) == 0;
  check(released, "ReleaseNetwork releases every instance");
  corvane.releaseAll();
  text = infoText();
  // Read while the library is still loaded, and after the instances and the definition are gone,
  // so that it can be compared with the baseline.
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
