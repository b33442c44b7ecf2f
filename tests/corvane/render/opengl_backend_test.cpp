// The OpenGL back-end on headless EGL contexts of the three renderer types (core 3.2, ES 3.0,
// ES 2.0): refusals before a context exists, texture and vertex-buffer updates read back byte
// for byte, wrong sizes that write nothing, the GL state every call restores, and occlusion
// queries of a visible and a hidden box.
#include <GL/glew.h>
#include <EGL/egl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gl/egl_context.h"
#include "render/opengl/render_api_opengl.h"
#include "render/render_api.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;

namespace {

// GL names are small integers carried in a pointer, widened first to pointer size. They must not
// be dereferenced, and name 0 becomes null.
void* Native(GLuint n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

const std::string kRefused = "Error! RenderAPI_OpenGL: no current GL context with the entry points it needs; call refused";

bool IsES(gl::ContextKind k) { return k != gl::ContextKind::kCore32; }

// Texture level 0 as RGBA floats: glGetTexImage on the core profile, else through a
// framebuffer (float colour buffers read back as floats on Mesa).
std::vector<f32> ReadTexture(gl::ContextKind kind, GLuint texture, i32 w, i32 h) {
  // The filler makes a failed read differ from the expected texels instead of looking like a black
  // texture.
  std::vector<f32> out(static_cast<size_t>(w) * h * 4, -1.0f);
  if (!IsES(kind)) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    // Leaves the binding at 0 rather than restoring it, so a test must check the bindings before
    // it calls this.
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
  }
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return out;
}

// The core profile copies the buffer out directly, while ES has to map it. If the map fails, the
// 0xEE filler stays and the caller's comparison fails. On ES the caller must first make sure that
// glMapBufferRange was loaded, and the array binding ends at 0.
std::vector<u8> ReadBuffer(gl::ContextKind kind, GLuint buffer, size_t bytes) {
  std::vector<u8> out(bytes, 0xEE);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  if (!IsES(kind)) {
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), out.data());
  } else if (const void* p = glMapBufferRange(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT)) {
    std::memcpy(out.data(), p, bytes);
    glUnmapBuffer(GL_ARRAY_BUFFER);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return out;
}

GLint Int(GLenum e) {
  GLint v = 0;
  glGetIntegerv(e, &v);
  return v;
}

// A unit cube of 8 corners and 36 16-bit indices.
const f32 kCube[24] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f,
                       -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  0.5f, 0.5f, 0.5f,  -0.5f, 0.5f, 0.5f};
// Corners 0 to 3 lie at z = -0.5 and 4 to 7 at z = 0.5; each run of six indices is one face made
// of two triangles.
const u16 kCubeIndices[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                              3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};

// Column-major: scale s, translation (x, y, z).
void World(f32 out[16], f32 s, f32 x, f32 y, f32 z) {
  // The translation sits in elements 12 to 14. A cube corner at 0.5 with s = 0.5 and x = 0 lands
  // at 0.25.
  const f32 m[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, x, y, z, 1};
  std::memcpy(out, m, sizeof(m));
}

// Each test runs once per context kind. SetUp only creates the context; a test that needs GL calls
// Current() itself, which lets the first test make calls while none is current.
class OpenGLBackend : public ::testing::TestWithParam<gl::ContextKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context.Create(GetParam())) << context.error();
    type = gl::RendererTypeOf(GetParam());
  }
  void Current() {
    ASSERT_TRUE(context.MakeCurrent()) << context.error();
    // With EGL there may be no GLX display, and GLEW reports that only after it has loaded the GL
    // entry points, so this error is accepted.
    ASSERT_EQ(glewInit() == GLEW_OK || glewInit() == GLEW_ERROR_NO_GLX_DISPLAY, true);
  }

  corvanetest::LogCapture log;
  // A test's back-end is a local of its body and is destroyed before this member, so the context
  // still exists while the back-end cleans up.
  gl::EglContext context;
  i32 type = 0;
};

}  // namespace

TEST_P(OpenGLBackend, CallsBeforeAContextAreRefusedWithoutGLAndLoggedOnce) {
  std::unique_ptr<RenderAPI> api(CreateRenderAPI(type));
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->RendererType(), type);
  api->ProcessDeviceEvent(unity::kDeviceEventInitialize, nullptr);  // no context here: nothing loads
  const f32 data[4] = {1, 2, 3, 4};
  // No GL object has the name 1 here; each call must be turned away before the name is used.
  api->UpdateTexture(Native(1), 1, 1, data);
  api->UpdateVertexBuffer(Native(1), data, 16);
  EXPECT_EQ(api->CreateQuery(), nullptr);
  EXPECT_EQ(api->GetVertexBufferSize(Native(1)), 0u);
  EXPECT_EQ(api->GetQueryResult(Native(1)), 0xFFFFFFFFu);
  // The event and five refused calls leave a single line, so repeated calls without a context do
  // not flood the log.
  EXPECT_EQ(log.Texts(), std::vector<std::string>{kRefused});
  EXPECT_FALSE(static_cast<RenderAPI_OpenGL*>(api.get())->IsLoaded());

  // The first call with the context current loads the entry points.
  Current();
  // Holds for ES 2.0 as well: a handle comes back there even though real queries are missing.
  EXPECT_NE(api->CreateQuery(), nullptr);
  EXPECT_TRUE(static_cast<RenderAPI_OpenGL*>(api.get())->IsLoaded());
  EXPECT_EQ(log.Texts().size(), 1u);
  EXPECT_FALSE(api->UsesReversedDepth());
}

// This is the other way to load: the event itself does it, without waiting for a first call,
// provided that the context is already current. The null interfaces show that the OpenGL path does
// not need them.
TEST_P(OpenGLBackend, TheInitialiseEventLoadsWhenAContextIsCurrent) {
  Current();
  RenderAPI_OpenGL api(type);
  api.ProcessDeviceEvent(unity::kDeviceEventInitialize, nullptr);
  EXPECT_TRUE(api.IsLoaded());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_P(OpenGLBackend, TextureUpdatesReadBackByteForByteAndRestoreTheBindings) {
  Current();
  RenderAPI_OpenGL api(type);
  const i32 w = 8, h = 4;
  GLuint textures[2] = {};
  glGenTextures(2, textures);
  for (GLuint t : textures) {
    glBindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter expects mipmaps, which these one-level textures do not have.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // ES 2.0 wants the internal format to equal the plain format and takes the float type from the
    // data; the other two need a sized float format.
    const GLint internal = GetParam() == gl::ContextKind::kES20 ? GL_RGBA : GL_RGBA32F;
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  }
  std::vector<f32> data(static_cast<size_t>(w) * h * 4);
  // Quarter steps are exact as floats, so the texels read back can be compared with plain
  // equality.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<f32>(i) * 0.25f - 3.0f;
  // The second texture and an alignment of 1, where GL's default is 4, play the engine's state. An
  // update that reset to defaults instead of restoring would fail the two checks after it.
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  api.UpdateTexture(Native(textures[0]), w, h, data.data());
  EXPECT_EQ(Int(GL_TEXTURE_BINDING_2D), static_cast<GLint>(textures[1]));
  EXPECT_EQ(Int(GL_UNPACK_ALIGNMENT), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // ES 2.0 has no way to read float texels back: its row checks the upload was accepted.
  if (GetParam() == gl::ContextKind::kES20) {
    glDeleteTextures(2, textures);
    return;
  }
  EXPECT_EQ(ReadTexture(GetParam(), textures[0], w, h), data);

  // A size other than the texture's writes nothing.
  const std::vector<f32> before = ReadTexture(GetParam(), textures[0], w, h);
  // Twice the width gets twice the data, so only the size disagrees with the texture.
  std::vector<f32> other(static_cast<size_t>(w * 2) * h * 4, 9.0f);
  api.UpdateTexture(Native(textures[0]), w * 2, h, other.data());
  EXPECT_EQ(ReadTexture(GetParam(), textures[0], w, h), before);
  // An upload of the wrong size may raise a GL error; that is allowed here, so the errors are
  // drained and only the texels matter.
  while (glGetError() != GL_NO_ERROR) {
  }
  glDeleteTextures(2, textures);
}

TEST_P(OpenGLBackend, VertexBufferUpdatesReadBackByteForByteAndWrongSizesWriteNothing) {
  Current();
  RenderAPI_OpenGL api(type);
  GLuint buffers[2] = {};
  glGenBuffers(2, buffers);
  // The starting bytes are all the same, unlike the pattern written later, so an update that did
  // nothing would be seen.
  std::vector<u8> initial(176, 0x11);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, 176, initial.data(), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);  // bound by "the engine"
  std::vector<u8> data(176);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + 3);
  EXPECT_EQ(api.GetVertexBufferSize(Native(buffers[0])), 176u);
  api.UpdateVertexBuffer(Native(buffers[0]), data.data(), 176);
  EXPECT_EQ(Int(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffers[1]));
  // GLEW's function pointer may be null on ES. Then the contents are not compared, and the row
  // checks the reported size, the binding, the messages and the GL errors.
  const bool readable = !IsES(GetParam()) || glMapBufferRange;
  if (readable) {
    EXPECT_EQ(ReadBuffer(GetParam(), buffers[0], 176), data);
  }

  struct Row {
    void* buffer;
    i32 size;
    const char* message;
  } rows[] = {
      {Native(buffers[0]), 88, "Fatal Error! dataSize != desc.ByteWidth when updating vertex buffer, pls call for dorvik"},
      {Native(buffers[0]), 352, "Fatal Error! dataSize != desc.ByteWidth when updating vertex buffer, pls call for dorvik"},
      {Native(buffers[0]), -4, "Fatal Error! dataSize != desc.ByteWidth when updating vertex buffer, pls call for dorvik"},
      {nullptr, 176, "Fatal Error! d3dbuf = null when updating vertex buffer, pls call for dorvik"},
  };
  std::vector<u8> other(352, 0x55);
  // The same buffer is reread after each row against the first good update, so one refused call
  // that wrote anything would fail its own row.
  for (const Row& r : rows) {
    log.Clear();
    api.UpdateVertexBuffer(r.buffer, other.data(), r.size);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{r.message}) << r.size;
    if (readable) {
      EXPECT_EQ(ReadBuffer(GetParam(), buffers[0], 176), data) << r.size;
    }
  }
  // The refusals must not rest on a failing GL call, since its error would still be pending here.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteBuffers(2, buffers);
}

TEST_P(OpenGLBackend, OcclusionQueriesSeeAVisibleAndAHiddenBoxAndTheStateIsRestored) {
  Current();
  RenderAPI_OpenGL api(type);
  const i32 size = 32;
  GLuint fbo = 0, colour = 0, depth = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  // ES 2.0 guarantees no 8-bit RGBA renderbuffer, so both ES kinds use the 4-bit format.
  glRenderbufferStorage(GL_RENDERBUFFER, IsES(GetParam()) ? GL_RGBA4 : GL_RGBA8, size, size);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, size, size);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, size, size);
  // Depth 0.5 everywhere: the near box passes, the far one is hidden behind it.
  // GLEW does not load ES-only entry points on an ES context: this one comes from EGL.
  auto clearDepth = reinterpret_cast<void (*)(GLfloat)>(eglGetProcAddress("glClearDepthf"));
  ASSERT_NE(clearDepth, nullptr);
  clearDepth(0.5f);
  glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);

  GLuint mesh[2] = {};
  glGenBuffers(2, mesh);
  glBindBuffer(GL_ARRAY_BUFFER, mesh[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kCube), kCube, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kCubeIndices), kCubeIndices, GL_STATIC_DRAW);
  // The size query must serve index buffers too: 36 indices of 2 bytes give 72.
  EXPECT_EQ(api.GetVertexBufferSize(Native(mesh[1])), sizeof(kCubeIndices));

  // The engine's state the pass must leave as it found it.
  glEnable(GL_CULL_FACE);
  // Culling, blending, the GREATER comparison and the masked green channel all differ from GL's
  // defaults, so a pass that merely reset the state would be caught by the checks at the end.
  glEnable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  api.CreateOcclusionResources();
  ASSERT_TRUE(api.OcclusionReady());
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  f32 nearBox[16], farBox[16];
  // With an identity view-projection, world space is clip space. The near box spans z -0.85 to
  // -0.35, which is window depth 0.075 to 0.325 and in front of the cleared 0.5; the far box spans
  // 0.675 to 0.925 and lies behind it.
  World(nearBox, 0.5f, 0.0f, 0.0f, -0.6f);
  World(farBox, 0.5f, 0.0f, 0.0f, 0.6f);
  void* queries[2] = {api.CreateQuery(), api.CreateQuery()};
  ASSERT_NE(queries[0], nullptr);
  // One Begin serves both boxes, and the state is checked only after the matching End. The queries
  // must not overlap, because GL allows one active occlusion query per target. The stride of 12 is
  // three floats per corner.
  api.BeginOcclusionDraw(identity, Native(mesh[1]), Native(mesh[0]), 12);
  api.BeginQuery(queries[0]);
  api.DrawOcclusionBox(nearBox, 36);
  api.EndQuery(queries[0]);
  api.BeginQuery(queries[1]);
  api.DrawOcclusionBox(farBox, 36);
  api.EndQuery(queries[1]);
  api.EndOcclusionDraw();
  // Waits until the GPU is done, so that a single poll below gets the results instead of the
  // not-ready value.
  glFinish();
  const u32 visible = api.GetQueryResult(queries[0]);
  const u32 hidden = api.GetQueryResult(queries[1]);
  // The core profile counts samples, so only a lower bound is asked for here.
  EXPECT_GT(visible, 0u);
  EXPECT_NE(visible, 0xFFFFFFFFu);
  if (GetParam() == gl::ContextKind::kES20) {
    EXPECT_EQ(hidden, 1u);  // no queries on ES 2.0: everything reads visible
  } else {
    EXPECT_EQ(hidden, 0u);
  }
  if (GetParam() == gl::ContextKind::kES30) {
    EXPECT_EQ(visible, 1u);  // any samples passed
  }

  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  // The test never turns this on, so finding it enabled would mean that the pass left its depth
  // offset behind.
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_EQ(Int(GL_DEPTH_FUNC), GL_GREATER);
  GLboolean mask = GL_FALSE, colourMask[4] = {};
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  // The colour mask returns four values, more than Int has room for.
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
  EXPECT_EQ(mask, GL_TRUE);
  EXPECT_EQ(colourMask[1], GL_FALSE);
  EXPECT_EQ(colourMask[0], GL_TRUE);
  EXPECT_EQ(Int(GL_CURRENT_PROGRAM), 0);
  EXPECT_EQ(Int(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (void* q : queries) api.ReleaseQuery(q);
}

INSTANTIATE_TEST_SUITE_P(Contexts, OpenGLBackend,
                         ::testing::Values(gl::ContextKind::kCore32, gl::ContextKind::kES30, gl::ContextKind::kES20),
                         [](const ::testing::TestParamInfo<gl::ContextKind>& info) {
                           // The suffix becomes part of the test name, where googletest wants
                           // unique names made of letters, digits and underscores.
                           return std::string(info.param == gl::ContextKind::kCore32 ? "Core32"
                                              : info.param == gl::ContextKind::kES30 ? "ES30"
                                                                                     : "ES20");
                         });
