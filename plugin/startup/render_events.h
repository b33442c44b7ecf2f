#pragma once
// The engine's render-thread callbacks and what the device events do to the command stream.
#include "common/base/types.h"

namespace corvane {

using RenderEventCallback = void (*)(i32 eventId);

// GetRenderEventFunc's callback: starts the back-end when there is none, then plays one frame
// of the command stream. Without a back-end it reports "Error: current api not exist" and
// still consumes the frame (uploads skipped, releases carried out), so the main thread never
// waits for a ring nobody empties. The event id is not used.
void PlayRenderCommandsEvent(i32 eventId) noexcept;
// OcclusionQueryGetRenderEventFunc's callback: starts the back-end the same way, then runs the
// occlusion-query manager's render-thread step.
void RunOcclusionQueriesEvent(i32 eventId) noexcept;

// With the back-end lock held, before a device goes (shutdown, or an initialise that replaces
// the back-end): the committed frames are consumed without uploads, then every native texture
// and native buffer binding is cleared, since they belong to the device; the occlusion queries
// are released through the back-end (null: dropped).
class RenderAPI;
void ForgetDeviceResources(RenderAPI* api);
// The library's unload: drops whatever the ring still holds.
void DropPendingRenderCommands();

}  // namespace corvane
