/*
 * Maps the engine's renderer type to a new back-end and keeps a process-wide count of live ones
 * through the base class's constructor and destructor.
 */
#include "render/render_api.h"

#include <atomic>

#include "render/d3d11/render_api_d3d11.h"
#include "render/opengl/render_api_opengl.h"

namespace corvane {

namespace {
// Relaxed order is enough, since the count guards no other data.
std::atomic<i32> gLive{0};
}  // namespace

RenderAPI::RenderAPI() { gLive.fetch_add(1, std::memory_order_relaxed); }
RenderAPI::~RenderAPI() { gLive.fetch_sub(1, std::memory_order_relaxed); }

RenderAPI* CreateRenderAPI(i32 rendererType) {
  switch (rendererType) {
    case unity::kRendererD3D11:
      return new RenderAPI_D3D11();
    case unity::kRendererOpenGLES20:
    case unity::kRendererOpenGLES30:
    case unity::kRendererOpenGLCore:
      return new RenderAPI_OpenGL(rendererType);
    default:
      return nullptr;
  }
}

i32 LiveRenderAPICount() { return gLive.load(std::memory_order_relaxed); }

}  // namespace corvane
