// Feeds arbitrary bytes to the manager as a network bundle. A bundle it refuses must leave the
// runtime's registry holding the objects it held. On an accepted one the target makes an
// instance, runs a frame and asks every query of the instance; a reset then drops it, which
// must give back the same. (The byte total is not compared: the registry's object map grows as
// ids come and go, so its own storage changes the total; copies that were not given back show up
// as leaks at exit.)
//
// Its seed corpus comes from knb_bundle_seeds.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/KNPlatform/KNPDebug.h"
#include "export/src/kinet_manager.h"
#include "export/src/network.h"
#include "kinet/krRegistry.h"

namespace {

void quiet(const char*, void*) {}

bool Start() {
  KNP::setDebugSink(quiet, nullptr);
  if (!KR::initialiseRuntime()) return false;
  // Two resets, so that the manager's own blocks keep their size from here on.
  for (int i = 0; i < 2; ++i) {
    corvane::KinetManager::Destroy();
    if (!corvane::KinetManager::Create()) return false;
  }
  return true;
}

// An instance of the accepted definition, one frame, then every query an export makes.
void Exercise(corvane::KinetManager& m, u32 defId) {
  const i32 pending = m.PrepareCreateNetwork(defId);
  if (pending >= 0) return;
  const i32 id = m.CreateNetwork("Fuzz", 0, pending);
  if (id <= 0) return;
  if (corvane::KinetNetwork* n = m.GetNetwork(id)) n->Update(1.0f / 30, 0xFFFFFFFFu, nullptr);
  const u32 bones = m.GetBoneSize(id);
  // 6400 bytes at most: 200 bones.
  if (bones != corvane::KinetManager::kFailed && bones <= 200) {
    std::unique_ptr<f32[]> pose(new f32[static_cast<size_t>(bones) * 8 + 8]);
    m.GetWorldTransforms(id, pose.get(), bones * 32);
    m.QueryRigTransformBuffer(id, pose.get(), static_cast<i32>(bones));
  }
  (void)m.GetBoneNames(id);
  (void)m.GetActiveNodePath(id);
  (void)m.IsNodeActive(id, m.GetNodeIdByPath(id, "Network"));
  for (u32 node = 0; node < 4; ++node) {
    (void)m.GetPathByNodeId(id, node);
    (void)m.IsNodeActive(id, node);
  }
  const u32 cp = m.GetControlParamId(id, "Speed");
  m.SetFloatControlParam(id, static_cast<i32>(cp), 1.0f);
  m.SendRequest(id, m.GetRequestId(id, "Jump"));
  m.SetQueryEvent(id, 0.0f, 0xFFFFFFFFu);
  u8 events[24 * 4];
  m.GetQueuedEvents(id, 4, events);
  m.ReleaseNetwork(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const bool started = Start();
  if (!started) std::abort();
  const u32 objects = KR::Manager::getInstance().getNumRegisteredObjects();
  // A copy at an address of the input's choosing modulo 16, as the padding depends on it.
  const size_t base = size ? data[0] % 16 : 0;
  std::unique_ptr<u8[]> storage(new u8[size + 32]);
  u8* aligned = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(storage.get()) + 15) & ~uintptr_t(15)) + base;
  if (size > 1) std::memcpy(aligned, data + 1, size - 1);
  const u32 bytes = size > 1 ? static_cast<u32>(size - 1) : 0;
  corvane::KinetManager* m = corvane::KinetManager::Instance();
  const u32 id = m->CreateNetworkDefFromKNB("Fuzz", aligned, bytes);
  if (id != 0) {
    Exercise(*m, id);
    corvane::KinetManager::Destroy();
    corvane::KinetManager::Create();
  }
  if (KR::Manager::getInstance().getNumRegisteredObjects() != objects) {
    std::fprintf(stderr, "bundle %s left %u registered objects of %u before\n", id ? "reset" : "refused",
                 KR::Manager::getInstance().getNumRegisteredObjects(), objects);
    std::abort();
  }
  return 0;
}
