#include "platform/gl/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

namespace gl {

namespace {
EGLDisplay OpenDisplay() {
  // Mesa's surfaceless platform needs no window system at all.
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay) {
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}
}  // namespace

i32 RendererTypeOf(ContextKind kind) {
  switch (kind) {
    case ContextKind::kCore32:
      return 17;
    case ContextKind::kES30:
      return 11;
    case ContextKind::kES20:
      return 8;
  }
  return 4;
}

EglContext::~EglContext() { Destroy(); }

bool EglContext::Create(ContextKind kind) {
  Destroy();
  EGLDisplay display = OpenDisplay();
  if (display == EGL_NO_DISPLAY) {
    error_ = "no EGL display";
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    error_ = "eglInitialize failed";
    return false;
  }
  display_ = display;
  initialised_ = true;
  const bool es = kind != ContextKind::kCore32;
  if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) {
    error_ = "eglBindAPI failed";
    return false;
  }
  const EGLint renderable = kind == ContextKind::kCore32 ? EGL_OPENGL_BIT
                            : kind == ContextKind::kES30 ? EGL_OPENGL_ES3_BIT
                                                         : EGL_OPENGL_ES2_BIT;
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
    error_ = "no EGL config";
    return false;
  }
  EGLint core[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLint es3[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  EGLint es2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint* attributes = kind == ContextKind::kCore32 ? core : kind == ContextKind::kES30 ? es3 : es2;
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    error_ = "eglCreateContext failed";
    return false;
  }
  context_ = context;
  return true;
}

bool EglContext::MakeCurrent() {
  if (!context_) return false;
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    error_ = "eglMakeCurrent failed";
    return false;
  }
  return true;
}

void EglContext::ReleaseCurrent() {
  if (display_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EglContext::Destroy() {
  if (context_) {
    if (eglGetCurrentContext() == context_) ReleaseCurrent();
    eglDestroyContext(display_, context_);
    context_ = nullptr;
  }
  // The display is shared by every context of the process; it stays initialised.
  display_ = nullptr;
  initialised_ = false;
}

std::string EglContext::RendererString() {
  const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return s ? s : "";
}

}  // namespace gl
