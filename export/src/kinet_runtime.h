#pragma once
// Start-up of the animation runtime and the animation manager.

namespace corvane {

// Called once by UnityPluginLoad after the scheduler and the avatar renderer manager exist:
// initialises the animation runtime, its live-debug bridge and the animation manager.
void InitKinetRuntime();

}  // namespace corvane
