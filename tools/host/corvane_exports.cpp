/*
 * Resolves the library's exports into typed function pointers and wraps two call sequences around
 * them: the end of a frame and the loading of a character. The constructor does not stop at a
 * missing export, so callers must test the lookup's missing flag before they call through any
 * pointer.
 */
#include "tools/host/corvane_exports.h"

#include <cstdio>

namespace host {

bool OpenLibrary(os::DynamicLibrary& lib, const HostContext& ctx, const char* name) {
  if (lib.Open(ctx.LibraryPath(name))) return true;
  std::printf("  cannot load %s: %s\n", name, lib.Error().c_str());
  return false;
}

void ExportLookup::Missing(const char* name) {
  std::printf("  export %s is missing\n", name);
  missing = true;
}

// Each pointer's type comes from its member's declaration, so a signature is changed in the header
// alone.
CorvaneExports::CorvaneExports(ExportLookup& x)
    : load(x.Get<decltype(load)>("UnityPluginLoad")),
      unload(x.Get<decltype(unload)>("UnityPluginUnload")),
      restart(x.Get<decltype(restart)>("RestartThread")),
      createDef(x.Get<decltype(createDef)>("KinetCreateNetworkDefFromKNB")),
      getDef(x.Get<decltype(getDef)>("KinetGetNetworkDef")),
      pendingId(x.Get<decltype(pendingId)>("KinetGetPendingNetworkId")),
      isReady(x.Get<decltype(isReady)>("KinetIsNetworkReady")),
      enqueueFixup(x.Get<decltype(enqueueFixup)>("KinetEnqueuePendingNetworkToFixupAnimations")),
      fixupPerFrame(x.Get<decltype(fixupPerFrame)>("KinetFixupAnimationsPerFrame")),
      releaseAll(x.Get<decltype(releaseAll)>("KinetReleaseAll")),
      create(x.Get<decltype(create)>("CreateNetwork")),
      release(x.Get<decltype(release)>("ReleaseNetwork")),
      cpId(x.Get<decltype(cpId)>("GetControlParamId")),
      setFloat(x.Get<decltype(setFloat)>("SetFloatControlParam")),
      rigTransforms(x.Get<decltype(rigTransforms)>("QueryRigTransformBuffer")),
      enqueue(x.Get<decltype(enqueue)>("EnqueueNetworkUpdate")),
      postUpdate(x.Get<decltype(postUpdate)>("PostUpdateAnimationSystem")),
      waitAll(x.Get<decltype(waitAll)>("WaitAllWorkerUpdated")),
      reloadConfig(x.Get<decltype(reloadConfig)>("KinetReloadConfig")),
      dependsAsync(x.Get<decltype(dependsAsync)>("KinetGetDependsAndIncRefForLoadingAsync")),
      loadPas(x.Get<decltype(loadPas)>("KinetLoadPAS")),
      beforeUpdate(x.Get<decltype(beforeUpdate)>("KinetBeforeUpdate")),
      afterUpdate(x.Get<decltype(afterUpdate)>("KinetAfterUpdate")) {}

void CorvaneExports::FinishFrame(f32 step) const {
  beforeUpdate(step);
  afterUpdate(step);
  postUpdate(0);
  waitAll();
}

// The pending id comes first because the fix-up, the ready test and the instance all take it. No
// step returns early: the instance is requested even when ready is false, and the caller judges
// the result by the fields.
LoadedCharacter LoadCharacter(const CorvaneExports& corvane, const char* name, u32 setId, const std::vector<u8>& set,
                              const void* bundle, u32 bundleSize, u32 fixupFrames) {
  LoadedCharacter c;
  c.pending = corvane.pendingId(name, 0, 0);
  u32 newIds[4], allIds[4], refs = 0, counts[2] = {};
  corvane.dependsAsync(name, 0, 4, newIds, allIds, &refs, counts);
  // newIds is uninitialized, so it is read only after the zeroed counts report one entry.
  c.askedForSet = counts[0] == 1 && newIds[0] == setId;
  corvane.loadPas(setId, set.data(), static_cast<u32>(set.size()));
  c.definition = corvane.createDef(name, bundle, bundleSize);
  corvane.enqueueFixup(c.pending);
  // The call in the condition does the work; the loop ends when it returns 0 or after fixupFrames
  // calls.
  for (u32 i = 0; i < fixupFrames && corvane.fixupPerFrame() != 0; ++i) {
  }
  c.ready = corvane.isReady(c.pending) != 0;
  c.id = corvane.create(name, 0, c.pending);
  return c;
}

}  // namespace host
