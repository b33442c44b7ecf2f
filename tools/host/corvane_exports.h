#pragma once
// What the demos that drive libCorvane through its exports share: opening the library, looking
// exports up by name, the exports every bundle-loading demo calls, the end of a game frame, and
// loading one character the way the game does (its animation set, its bundle, the fix-up and
// the instance).
#include <vector>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"
#include "platform/unity/unity_interfaces.h"
#include "tools/host/host.h"

namespace host {

// Opens the built library `name`; prints why and returns false when it cannot.
bool OpenLibrary(os::DynamicLibrary& lib, const HostContext& ctx, const char* name);

// Looks exports up by name; each one missing is printed and leaves `missing` set.
class ExportLookup {
 public:
  explicit ExportLookup(const os::DynamicLibrary& lib) : lib_(lib) {}
  template <typename F>
  F Get(const char* name) {
    F f = lib_.Function<F>(name);
    if (!f) Missing(name);
    return f;
  }
  bool missing = false;

 private:
  void Missing(const char* name);
  const os::DynamicLibrary& lib_;
};

// The exports of libCorvane that load bundles and animation sets, make instances, set their
// float control parameters and run the game's frames.
struct CorvaneExports {
  explicit CorvaneExports(ExportLookup& x);

  void (*load)(unity::IUnityInterfaces*);
  void (*unload)();
  void (*restart)();
  u32 (*createDef)(const char*, const void*, u32);
  u32 (*getDef)(const char*);
  i32 (*pendingId)(const char*, u32, i32);
  i32 (*isReady)(i32);
  i32 (*enqueueFixup)(i32);
  i32 (*fixupPerFrame)();
  i32 (*releaseAll)();
  i32 (*create)(const char*, u32, i32);
  i32 (*release)(u32);
  i32 (*cpId)(u32, const char*);
  void (*setFloat)(u32, i32, f32);
  i32 (*rigTransforms)(u32, f32*, i32);
  u32 (*enqueue)(i32, f32);
  void (*postUpdate)(u8);
  void (*waitAll)();
  i32 (*reloadConfig)(const u32*, u32);
  void (*dependsAsync)(const char*, u32, i32, u32*, u32*, u32*, u32*);
  i32 (*loadPas)(u32, const void*, u32);
  void (*beforeUpdate)(f32);
  void (*afterUpdate)(f32);

  // The rest of a game frame once its updates are enqueued: before and after the update, the
  // post-update and the wait for the workers.
  void FinishFrame(f32 step) const;
};

// One character loaded as the game loads it: a pending id, the dependencies of anim set 0 of
// `name` (the set `setId` asked for), that set, the bundle, at most `fixupFrames` frames of
// fix-up, then the instance.
struct LoadedCharacter {
  i32 pending = 0;
  bool askedForSet = false;  // the dependencies named the set as new, and it alone
  u32 definition = 0;
  bool ready = false;
  i32 id = 0;  // CreateNetwork's answer
};
LoadedCharacter LoadCharacter(const CorvaneExports& corvane, const char* name, u32 setId, const std::vector<u8>& set,
                              const void* bundle, u32 bundleSize, u32 fixupFrames);

}  // namespace host
