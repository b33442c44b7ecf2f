#include "render/render_api.h"

#include <atomic>

#include "platform/unity/backend_probe.h"
#include "render/opengl/render_api_opengl.h"

namespace corvane {

namespace {
std::atomic<i32> gLive{0};

// Stands in for the device back-ends of each renderer type: it keeps no device, draws
// nothing, and reports the events it receives and its destruction to the engine's back-end
// probe when the engine offers one.
class RecordingRenderAPI final : public RenderAPI {
 public:
  explicit RecordingRenderAPI(i32 type) : type_(type) {}
  ~RecordingRenderAPI() override {
    if (probe_) probe_->OnDestroyed(this);
  }

  void ProcessDeviceEvent(i32 eventType, unity::IUnityInterfaces* interfaces) override {
    if (interfaces && interfaces->GetInterface && !probe_) {
      probe_ = static_cast<unity::IBackendProbe*>(interfaces->GetInterface(&unity::kBackendProbeGuid));
    }
    if (probe_) probe_->OnDeviceEvent(this, type_, eventType);
  }
  bool UsesReversedDepth() override { return false; }
  void UpdateTexture(void*, i32, i32, const void*) override {}
  void* BeginWriteTexture(void*) override { return nullptr; }
  void EndWriteTexture(void*) override {}
  void Reserved7() override {}
  void UpdateVertexBuffer(void*, const void*, i32) override {}
  i32 RendererType() const override { return type_; }

 private:
  i32 type_;
  unity::IBackendProbe* probe_ = nullptr;
};
}  // namespace

RenderAPI::RenderAPI() { gLive.fetch_add(1, std::memory_order_relaxed); }
RenderAPI::~RenderAPI() { gLive.fetch_sub(1, std::memory_order_relaxed); }

RenderAPI* CreateRenderAPI(i32 rendererType) {
  switch (rendererType) {
    case unity::kRendererD3D11:
      return new RecordingRenderAPI(rendererType);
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
