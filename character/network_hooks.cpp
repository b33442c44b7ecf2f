#include "character/network_hooks.h"

#include <atomic>

namespace corvane {

namespace {
// Installed once at start-up, before any instance exists; read on the main thread.
std::atomic<BoneNameIdFn> gBoneNameId{nullptr};
std::atomic<UnbindNetworkFn> gUnbindNetwork{nullptr};
}  // namespace

void SetBoneNameIdHook(BoneNameIdFn fn) { gBoneNameId.store(fn, std::memory_order_release); }
void SetUnbindNetworkHook(UnbindNetworkFn fn) { gUnbindNetwork.store(fn, std::memory_order_release); }

u32 GetOrAddBoneNameId(const char* name) {
  BoneNameIdFn fn = gBoneNameId.load(std::memory_order_acquire);
  return fn ? fn(name) : 0xFFFFFFFFu;
}

void UnbindSkeletonsFromNetwork(KinetNetwork* network) {
  if (UnbindNetworkFn fn = gUnbindNetwork.load(std::memory_order_acquire)) fn(network);
}

}  // namespace corvane
