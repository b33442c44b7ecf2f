// Engine entry points: load, unload, the managed side's callbacks and the engine version.
#include "plugin/api/corvane_api.h"
#include "plugin/startup/plugin.h"
#include "render/bone_texture_manager.h"

using namespace corvane;

CORVANE_API void UnityPluginLoad(unity::IUnityInterfaces* interfaces) {
  CORVANE_GUARDED_VOID(PluginLoad(interfaces);)
}

CORVANE_API void UnityPluginUnload() { CORVANE_GUARDED_VOID(PluginUnload();) }

// a .. e connect log slots 1 .. 5 when not null; f is kept in the engine callback slot and returned.
CORVANE_API void* SetUnityCallbacks(void* a, void* b, void* c, void* d, void* e, void* f) {
  CORVANE_GUARDED(f, return SetEngineCallbacks(a, b, c, d, e, f);)
}

CORVANE_API void SetUnityEngineVersion(u32 version) {
  CORVANE_GUARDED_VOID(BoneTextureManager::Get().SetEngineVersion(version);)
}

CORVANE_API void RebindThreadsToCPUCores() {}
