// Corvane's animation manager as the game drives it: pending ids for several characters before
// their bundle arrives, a kit-written bundle loaded and fixed up under a small budget, instances
// made, sixty frames of parameters, requests, scheduler updates and events, the queries, and
// everything released again.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "kinet/krAttribData.h"
#include "platform/os/dynamic_library.h"
#include "platform/unity/unity_host.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/host/host.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;

constexpr u32 kCharacters = 3;
constexpr u32 kFrames = 60;
constexpr i32 kFailed = -1;

// A rig of three bones, a definition whose network node carries a control-parameter node and two
// named requests, the bundle's id/string table and one client asset.
std::vector<u8> MakeBundle() {
  ak::NetworkDesc d;
  d.numAnimSets = 1;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = 4;
  net.updateConnectionsFn = 2;
  net.children = {1};
  net.attribs = {{KR::ATTRIB_SEMANTIC_RIG, 0, ak::Rig(0x100)}};
  ak::NodeDesc speed;
  speed.typeID = 9;
  speed.parent = 0;
  speed.flags = ak::kNodeFlagControlParam;
  speed.name = "ControlParameters|Speed";
  speed.deleteInstanceFn = 4;
  speed.updateConnectionsFn = 2;
  d.nodes = {net, speed};
  d.messageNames = {{5, "Wave"}, {77, "Jump"}};
  d.queueTables.assign(1, std::vector<u32>(74, 0));
  d.outputCPTables.assign(1, std::vector<u32>(74, 0));
  ak::RigDesc rig;
  rig.parents = {0xFFFFFFFFu, 0, 1};
  rig.boneNames = {"root", "hips", "spine"};
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) {
    kb::EntryDesc e;
    e.type = type;
    e.id = id;
    e.data = std::move(data);
    for (u32 i = 0; i < 16; ++i) e.guid[i] = static_cast<u8>(id + i);
    b.entries.push_back(std::move(e));
  };
  add(kb::kTypeRig, 0x100, ak::Rig(rig));
  add(kb::kTypeNetworkDef, 0x200, ak::NetworkDef(d));
  add(kb::kTypeIdStringTable, 0x300, ak::IdStringTableAsset({{1, "Speed"}, {5, "Wave"}, {77, "Jump"}}));
  add(kb::kTypeFirstClient, 0x400, std::vector<u8>(64, 0xA5));
  return kb::Bundle(b);
}

int RunCorvaneAnimation(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };

  os::DynamicLibrary lib;
  if (!lib.Open(ctx.LibraryPath("Corvane"))) {
    std::printf("  cannot load Corvane: %s\n", lib.Error().c_str());
    return 1;
  }
  bool missing = false;
  auto fn = [&](auto type, const char* name) {
    auto f = lib.Function<decltype(type)>(name);
    if (!f) {
      std::printf("  export %s is missing\n", name);
      missing = true;
    }
    return f;
  };
  auto load = fn((void (*)(unity::IUnityInterfaces*))nullptr, "UnityPluginLoad");
  auto unload = fn((void (*)())nullptr, "UnityPluginUnload");
  auto restart = fn((void (*)())nullptr, "RestartThread");
  auto total = fn((u32(*)())nullptr, "KinetTotalAllocatedBytes");
  auto createDef = fn((u32(*)(const char*, const void*, u32))nullptr, "KinetCreateNetworkDefFromKNB");
  auto getDef = fn((u32(*)(const char*))nullptr, "KinetGetNetworkDef");
  auto pendingId = fn((i32(*)(const char*, u32, i32))nullptr, "KinetGetPendingNetworkId");
  auto isReady = fn((i32(*)(i32))nullptr, "KinetIsNetworkReady");
  auto enqueueFixup = fn((i32(*)(i32))nullptr, "KinetEnqueuePendingNetworkToFixupAnimations");
  auto fixupPerFrame = fn((i32(*)())nullptr, "KinetFixupAnimationsPerFrame");
  auto setBudget = fn((i32(*)(u32))nullptr, "KinetSetMaxnumAssetsLocatePerFrame");
  auto releaseAll = fn((i32(*)())nullptr, "KinetReleaseAll");
  auto info = fn((char* (*)())nullptr, "GetKinetInfo");
  auto releaseInfo = fn((void (*)(char*))nullptr, "ReleaseKinetInfo");
  auto create = fn((i32(*)(const char*, u32, i32))nullptr, "CreateNetwork");
  auto release = fn((i32(*)(u32))nullptr, "ReleaseNetwork");
  auto cpId = fn((i32(*)(u32, const char*))nullptr, "GetControlParamId");
  auto requestId = fn((i32(*)(u32, const char*))nullptr, "GetRequestId");
  auto setFloat = fn((void (*)(u32, i32, f32))nullptr, "SetFloatControlParam");
  auto sendRequest = fn((void (*)(u32, u32))nullptr, "SendRequest");
  auto nodeByPath = fn((i32(*)(u32, const char*))nullptr, "GetNodeIdByPath");
  auto pathByNode = fn((i32(*)(u32, u32, char*, i32))nullptr, "GetPathByNodeId");
  auto queryEvent = fn((i32(*)(u32, f32, u32))nullptr, "SetQueryEvent");
  auto queuedEvents = fn((i32(*)(u32, i32, void*))nullptr, "GetQueuedEvents");
  auto boneSize = fn((i32(*)(u32))nullptr, "GetBoneSize");
  auto boneNames = fn((const char* (*)(u32))nullptr, "GetBoneNames");
  auto worldTransforms = fn((i32(*)(u32, f32*, u32))nullptr, "GetWorldTransforms");
  auto rigTransforms = fn((i32(*)(u32, f32*, i32))nullptr, "QueryRigTransformBuffer");
  auto enqueue = fn((u32(*)(i32, f32))nullptr, "EnqueueNetworkUpdate");
  auto postUpdate = fn((void (*)(u8))nullptr, "PostUpdateAnimationSystem");
  auto waitAll = fn((void (*)())nullptr, "WaitAllWorkerUpdated");
  if (missing) return 1;

  unity::UnityHost engine(unity::kRendererNull);
  load(engine.Interfaces());
  restart();
  auto infoText = [&] {
    char* t = info();
    std::string s = t ? t : "(null)";
    releaseInfo(t);
    return s;
  };

  const std::vector<u8> bytes = MakeBundle();
  ak::AlignedBlob blob(bytes);
  // One instance made and released first: the runtime makes its task table once per process.
  if (createDef("Warm-up", blob.data(), static_cast<u32>(blob.size())) != 0) {
    const i32 warm = create("Warm-up", 0, pendingId("Warm-up", 0, 0));
    if (warm > 0) release(static_cast<u32>(warm));
  }
  check(getDef("Warm-up") == 0, "the warm-up definition went with its instance");

  // The game asks for its characters before the bundle is loaded.
  const u32 before = total();
  std::printf("  KinetTotalAllocatedBytes before the load: %u\n", before);
  i32 pending[kCharacters];
  for (u32 i = 0; i < kCharacters; ++i) pending[i] = pendingId("Hero", 0, 0);
  std::printf("  pending ids:");
  for (i32 p : pending) std::printf(" %d", p);
  std::printf("\n");
  check(pending[0] != 0 && pending[1] != pending[0] && pending[2] != pending[1], "each character gets its own pending id");
  check(isReady(pending[0]) == 0, "a pending id without its bundle is not ready");

  const u32 defId = createDef("Hero", blob.data(), static_cast<u32>(blob.size()));
  std::printf("  bundle of %zu bytes loaded as definition 0x%X\n", bytes.size(), defId);
  check(defId != 0 && getDef("Hero") == defId, "the kit-written bundle loads under its name");

  // Fix-up under a budget of one asset a frame.
  setBudget(1);
  for (i32 p : pending) enqueueFixup(p);
  u32 fixupFrames = 0;
  while (fixupFrames < 32 && fixupPerFrame() != 0) ++fixupFrames;
  std::printf("  fix-up finished after %u budgeted frame(s)\n", fixupFrames);
  bool allReady = true;
  for (i32 p : pending) allReady = allReady && isReady(p) != 0;
  check(allReady, "every pending id is ready after the fix-up");

  i32 ids[kCharacters];
  bool made = true;
  for (u32 i = 0; i < kCharacters; ++i) {
    ids[i] = create("Hero", 0, pending[i]);
    made = made && ids[i] > 0;
  }
  std::printf("  instances:");
  for (i32 id : ids) std::printf(" %d", id);
  std::printf("\n");
  check(made, "CreateNetwork makes an instance for every pending id");
  if (!made) {
    releaseAll();
    unload();
    return 1;
  }
  const u32 first = static_cast<u32>(ids[0]);

  const i32 speed = cpId(first, "Speed");
  const i32 speedAgain = cpId(first, "Speed");
  const i32 jump = requestId(first, "Jump");
  const i32 jumpAgain = requestId(first, "Jump");
  std::printf("  control parameter Speed = %d, request Jump = %d, request Wave = %d\n", speed, jump,
              requestId(first, "Wave"));
  check(speed == 1 && speedAgain == speed, "the control parameter resolves to its node, and again from the cache");
  check(jump == 77 && jumpAgain == jump, "the request resolves to its message id, and again from the cache");
  check(cpId(first, "Missing") == kFailed && requestId(first, "Missing") == kFailed, "unknown names are -1");

  const i32 bones = boneSize(first);
  const char* names = boneNames(first);
  std::printf("  %d bones: %s\n", bones, names ? names : "(null)");
  check(bones == 3, "GetBoneSize is the rig's bone count");
  check(names && std::strstr(names, "root") && std::strstr(names, "spine"), "GetBoneNames lists the rig's bones");

  char path[64] = {};
  const i32 pathLength = pathByNode(first, 1, path, sizeof(path));
  std::printf("  node 1 is \"%s\" (%d), GetNodeIdByPath(\"Network\") = %d\n", path, pathLength,
              nodeByPath(first, "Network"));
  check(std::strcmp(path, "ControlParameters|Speed") == 0 && nodeByPath(first, path) == 1, "node paths go both ways");

  for (i32 id : ids) queryEvent(static_cast<u32>(id), 0.0f, 0);
  u8 records[16 * 24];
  u32 enqueued = 0, events = 0;
  bool fetched = true;
  for (u32 frame = 0; frame < kFrames; ++frame) {
    for (i32 id : ids) {
      setFloat(static_cast<u32>(id), speed, 0.1f * static_cast<f32>(frame));
      if (frame % 20 == 0) sendRequest(static_cast<u32>(id), static_cast<u32>(jump));
      enqueued += enqueue(id, 1.0f / 30) == 0;
    }
    postUpdate(0);
    waitAll();
    for (i32 id : ids) {
      const i32 n = queuedEvents(static_cast<u32>(id), 16, records);
      fetched = fetched && n >= 0;
      if (n > 0) events += static_cast<u32>(n);
    }
  }
  std::printf("  %u frames: %u updates enqueued, %u events fetched\n", kFrames, enqueued, events);
  check(enqueued == kFrames * kCharacters, "every instance is enqueued every frame");
  check(fetched, "GetQueuedEvents answers every frame");

  f32 world[3 * 16];
  f32 rig[3 * 12];
  const i32 worldResult = worldTransforms(first, world, sizeof(world));
  const i32 rigResult = rigTransforms(first, rig, 3);
  std::printf("  GetWorldTransforms = %d, QueryRigTransformBuffer = %d\n", worldResult, rigResult);
  check(worldResult == 0 || worldResult == kFailed, "GetWorldTransforms answers 0 or -1 without a pose buffer");
  check(rigResult >= kFailed, "QueryRigTransformBuffer answers");
  check(worldTransforms(first, nullptr, 0) == kFailed, "GetWorldTransforms without a buffer is -1");

  std::string text = infoText();
  std::printf("  GetKinetInfo with %u instances:\n%s", kCharacters, text.c_str());
  check(text.rfind("WINDOWS : \n", 0) == 0 && text.size() > 11, "GetKinetInfo lists the live definition");
  std::printf("  live-debug server: off in this build\n");

  bool released = true;
  for (i32 id : ids) released = released && release(static_cast<u32>(id)) == 0;
  check(released, "ReleaseNetwork releases every instance");
  releaseAll();
  text = infoText();
  const u32 after = total();
  std::printf("  after release: GetKinetInfo = \"%s\", KinetTotalAllocatedBytes = %u\n", text.c_str(), after);
  check(getDef("Hero") == 0, "no definition remains");
  check(text == "WINDOWS : \n", "GetKinetInfo is empty again");
  check(after == before, "KinetTotalAllocatedBytes is back to its value before the load");
  unload();
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("corvane-animation", 12, RunCorvaneAnimation);
