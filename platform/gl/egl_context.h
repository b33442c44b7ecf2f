#pragma once
// A headless GL context on EGL (Mesa's surfaceless platform, else the default display),
// current on the thread that makes it current. Draws go to framebuffer objects the caller
// makes; there is no window surface.
#include <string>

#include "common/base/types.h"

namespace gl {

enum class ContextKind {
  kCore32,  // OpenGL 3.2 core profile (engine renderer type 17)
  kES30,    // OpenGL ES 3.0 (type 11)
  kES20,    // OpenGL ES 2.0 (type 8)
};

class EglContext {
 public:
  EglContext() = default;
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Makes the display and the context; false with error() telling why.
  bool Create(ContextKind kind);
  // Makes the context current on the calling thread (without a surface) or releases it.
  bool MakeCurrent();
  void ReleaseCurrent();
  void Destroy();

  bool Valid() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }
  // The GL renderer string once current (for llvmpipe checks).
  static std::string RendererString();

 private:
  void* display_ = nullptr;
  void* context_ = nullptr;
  bool initialised_ = false;
  std::string error_;
};

// The engine's renderer type for a context kind.
i32 RendererTypeOf(ContextKind kind);

}  // namespace gl
