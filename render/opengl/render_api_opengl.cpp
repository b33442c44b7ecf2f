/*
 * Runs the render thread's OpenGL work on whatever context the engine has current: texture and
 * buffer uploads, and the occlusion pass that counts samples of proxy boxes. An operation first
 * passes Ready, which loads the entry points on demand, then reads the bindings it will change,
 * works, and puts them back. The pass needs an order: CreateOcclusionResources once,
 * BeginOcclusionDraw, then BeginQuery, DrawOcclusionBox and EndQuery for a box, and
 * EndOcclusionDraw, with saved_ carrying the engine's state from begin to end. GetQueryResult is
 * polled later. Renderer type selects shaders, query target and which GL features may be touched.
 */
#include "render/opengl/render_api_opengl.h"

#include <GL/glew.h>

#include "core/log/log.h"

namespace corvane {

namespace {

// The three vertex shaders do the same arithmetic in different GLSL dialects. Their names pos,
// ViewProjMatrix and WorldMatrix are looked up as strings in CreateOcclusionResources, so a rename
// must be made in both places.
const char* const kVertexShaderES20 =
    "\nattribute highp vec3 pos;\n\n\nuniform highp mat4 ViewProjMatrix;\nuniform highp mat4 WorldMatrix;\n\nvoid "
    "main()\n{\n\tgl_Position = ViewProjMatrix * WorldMatrix * vec4(pos,1);\n}\n";
const char* const kFragmentShaderES20 = "\n\n\nvoid main()\n{\n\tgl_FragColor = vec4(1);\n}\n";
const char* const kVertexShaderES30 =
    "#version 300 es\nin highp vec3 pos;\n\n\nuniform highp mat4 ViewProjMatrix;\nuniform highp mat4 "
    "WorldMatrix;\n\nvoid main()\n{\n\tgl_Position = ViewProjMatrix * WorldMatrix * vec4(pos,1);\n}\n";
const char* const kFragmentShaderES30 =
    "#version 300 es\nout lowp vec4 fragColor;\n\nvoid main()\n{\n\tfragColor = vec4(1);\n}\n";
const char* const kVertexShaderCore =
    "#version 150\nin highp vec3 pos;\n\n\nuniform highp mat4 ViewProjMatrix;\nuniform highp mat4 WorldMatrix;\n\nvoid "
    "main()\n{\n\tgl_Position = ViewProjMatrix * WorldMatrix * vec4(pos,1);\n}\n";
const char* const kFragmentShaderCore =
    "#version 150\nout lowp vec4 fragColor;\n\nvoid main()\n{\n\tfragColor = vec4(1);\n}\n";

// The polygon offset of the occlusion pass; its depth is never reversed here.
constexpr f32 kOcclusionOffsetUnits = -167.77216f;
// ES 2.0 has no queries: this stands for one, and its result reads visible.
void* const kVisibleQuery = reinterpret_cast<void*>(uintptr_t{1});

// GL names travel through the interface inside pointer values: name 7 becomes the pointer 0x7,
// which must never be dereferenced. Name 0, GL's "no object", maps to null, so the null checks
// below also reject it.
GLuint Name(const void* p) { return static_cast<GLuint>(reinterpret_cast<uintptr_t>(p)); }
void* FromName(GLuint n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

// The zero start matters: a failed glGetIntegerv writes nothing, and the caller then restores
// binding 0 rather than garbage.
GLint GetInt(GLenum e) {
  GLint v = 0;
  glGetIntegerv(e, &v);
  return v;
}

void SetEnabled(GLenum cap, bool on) {
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
}

}  // namespace

RenderAPI_OpenGL::RenderAPI_OpenGL(i32 rendererType) : type_(rendererType) {}

// The GL objects belong to the context, which may be gone or not current here: none is deleted.
RenderAPI_OpenGL::~RenderAPI_OpenGL() = default;

// Succeeds only if the function pointers this class calls for its renderer type are non-null, so
// the operations need no checks of their own.
bool RenderAPI_OpenGL::TryLoad() {
  // Without a current context GL 1.1's glGetString answers null; nothing else is called.
  if (!glGetString(GL_VERSION)) return false;
  // Makes GLEW fetch entry points even when the driver's extension string does not list them, as
  // happens with core contexts. It must be set before glewInit.
  glewExperimental = GL_TRUE;
  const GLenum result = glewInit();
  // A headless context answers 4 (no GLX display) after loading every context entry point.
  if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) return false;
  const bool buffers = glBindBuffer && glBufferSubData && glGetBufferParameteriv;
  const bool programs = glCreateShader && glShaderSource && glCompileShader && glGetShaderiv && glCreateProgram &&
                        glAttachShader && glBindAttribLocation && glLinkProgram && glGetProgramiv && glGetUniformLocation && glUseProgram &&
                        glUniformMatrix4fv && glEnableVertexAttribArray && glDisableVertexAttribArray &&
                        glVertexAttribPointer && glGetVertexAttribiv && glGetVertexAttribPointerv;
  bool extra = true;
  if (type_ == unity::kRendererOpenGLCore) extra = glBindFragDataLocation != nullptr;
  // ES 2.0 is exempt because its paths use neither vertex array objects nor query calls; demanding
  // them would refuse a usable context.
  if (type_ != unity::kRendererOpenGLES20)
    extra = extra && glGenVertexArrays && glBindVertexArray && glGenQueries && glDeleteQueries && glBeginQuery &&
            glEndQuery && glGetQueryObjectuiv;
  // Some GL gets glewInit errs without loading anything: the entry points decide.
  glGetError();
  return buffers && programs && extra;
}

// A failure is not remembered, so each later call tries again and the back-end starts working once
// a context is current. Only the log message is limited to one.
bool RenderAPI_OpenGL::Ready() {
  if (loaded_) return true;
  loaded_ = TryLoad();
  if (!loaded_ && !refusalLogged_) {
    refusalLogged_ = true;
    ManagedLog1("Error! RenderAPI_OpenGL: no current GL context with the entry points it needs; call refused");
  }
  return loaded_;
}

// Calls TryLoad rather than Ready, so a missing context at this early point neither logs nor uses
// up the single refusal message.
void RenderAPI_OpenGL::ProcessDeviceEvent(i32 eventType, unity::IUnityInterfaces*) {
  // The initialise event may come on a thread without the context (the plug-in's load): the
  // entry points then load at the first render-thread operation.
  if (eventType == unity::kDeviceEventInitialize && !loaded_) loaded_ = TryLoad();
}

void RenderAPI_OpenGL::UpdateTexture(void* nativeTexture, i32 width, i32 height, const void* data) {
  if (!nativeTexture || !data || width <= 0 || height <= 0 || !Ready()) return;
  const GLint boundTexture = GetInt(GL_TEXTURE_BINDING_2D);
  const GLint alignment = GetInt(GL_UNPACK_ALIGNMENT);
  // ES 2.0 knows only the unpack alignment; the other unpack settings and the unpack buffer
  // binding would raise GL errors there, so they are neither read nor set.
  const bool unpackState = type_ != unity::kRendererOpenGLES20;
  GLint unpackBuffer = 0, rowLength = 0, skipRows = 0, skipPixels = 0;
  if (unpackState) {
    unpackBuffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    rowLength = GetInt(GL_UNPACK_ROW_LENGTH);
    skipRows = GetInt(GL_UNPACK_SKIP_ROWS);
    skipPixels = GetInt(GL_UNPACK_SKIP_PIXELS);
    // The data are read from client memory, tightly packed.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  }
  // RGBA float texels take 16 bytes, so a row is already a multiple of 4 and gets no padding:
  // width 3 gives 48 bytes a row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, Name(nativeTexture));
  bool sizeMatches = true;
  // Level queries are missing from ES 2.0 and 3.0, so only the core profile compares sizes. If the
  // query fails, w and h stay 0 and the positive width cannot match, which skips the upload.
  if (type_ == unity::kRendererOpenGLCore) {
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    sizeMatches = w == width && h == height;
  }
  if (sizeMatches) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, data);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  if (unpackState) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels);
  }
}

void RenderAPI_OpenGL::UpdateVertexBuffer(void* nativeBuffer, const void* data, i32 size) {
  if (!Ready()) return;
  if (!nativeBuffer) {
    ManagedLog1("Fatal Error! d3dbuf = null when updating vertex buffer, pls call for dorvik");
    return;
  }
  const GLint bound = GetInt(GL_ARRAY_BUFFER_BINDING);
  glBindBuffer(GL_ARRAY_BUFFER, Name(nativeBuffer));
  GLint bytes = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
  // Only a full replacement is accepted: for a 4800-byte buffer, a size of 4799 or 4801 writes
  // nothing. Null data takes the same branch and logs the same size message.
  if (!data || size != bytes) {
    ManagedLog1("Fatal Error! dataSize != desc.ByteWidth when updating vertex buffer, pls call for dorvik");
  } else {
    glBufferSubData(GL_ARRAY_BUFFER, 0, size, data);
  }
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(bound));
}

void RenderAPI_OpenGL::CreateOcclusionResources() {
  if (occlusionTried_ || !Ready()) return;
  // Set only after Ready succeeds, so a call without a context does not use up the attempt. A
  // failed link does, and occlusion then stays off for this object's lifetime.
  occlusionTried_ = true;
  const char* vs = kVertexShaderCore;
  const char* fs = kFragmentShaderCore;
  if (type_ == unity::kRendererOpenGLES20) {
    vs = kVertexShaderES20;
    fs = kFragmentShaderES20;
  } else if (type_ == unity::kRendererOpenGLES30) {
    vs = kVertexShaderES30;
    fs = kFragmentShaderES30;
  }
  vertexShader_ = glCreateShader(GL_VERTEX_SHADER);
  glShaderSource(vertexShader_, 1, &vs, nullptr);
  glCompileShader(vertexShader_);
  fragmentShader_ = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(fragmentShader_, 1, &fs, nullptr);
  glCompileShader(fragmentShader_);
  program_ = glCreateProgram();
  glAttachShader(program_, vertexShader_);
  glAttachShader(program_, fragmentShader_);
  // Output and attribute locations take effect at link time, so both bindings must precede
  // glLinkProgram. The ES 3.0 shader's single output gets location 0 by itself.
  if (type_ == unity::kRendererOpenGLCore) glBindFragDataLocation(program_, 0, "fragColor");
  // The position is attribute 0, as the draw binds it.
  glBindAttribLocation(program_, 0, "pos");
  glLinkProgram(program_);
  GLint linked = 0;
  // Compile status is not read separately: a shader that failed to compile makes the link fail,
  // and that is caught here.
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    ManagedLog1("Error! RenderAPI_OpenGL: the occlusion program did not link; occlusion is off");
    return;
  }
  viewProjLocation_ = glGetUniformLocation(program_, "ViewProjMatrix");
  worldLocation_ = glGetUniformLocation(program_, "WorldMatrix");
  // On ES 2.0 vertexArray_ stays 0, and the begin and end of the pass use that to choose which
  // state they save and restore.
  if (type_ != unity::kRendererOpenGLES20) glGenVertexArrays(1, &vertexArray_);
  occlusionReady_ = true;
}

// Zero covers a null buffer, missing entry points and an empty buffer alike, so a caller that
// bounds its draw by this size draws nothing in all three cases.
u32 RenderAPI_OpenGL::GetVertexBufferSize(void* nativeBuffer) {
  if (!nativeBuffer || !Ready()) return 0;
  const GLint bound = GetInt(GL_ARRAY_BUFFER_BINDING);
  glBindBuffer(GL_ARRAY_BUFFER, Name(nativeBuffer));
  GLint bytes = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(bound));
  return bytes > 0 ? static_cast<u32>(bytes) : 0;
}

void RenderAPI_OpenGL::BeginOcclusionDraw(const f32* viewProjection, void* indexBuffer, void* vertexBuffer,
                                          u32 stride) {
  if (!occlusionReady_ || !viewProjection || !Ready()) return;
  SavedState& s = saved_;
  // A second begin before the end keeps the first snapshot. Saving again would record the pass's
  // own settings as the engine's, and the end would then restore those.
  if (!s.active) {
    s.cull = glIsEnabled(GL_CULL_FACE);
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.polygonOffsetFill = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    s.depthMask = mask;
    GLboolean colour[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    for (int i = 0; i < 4; ++i) s.colourMask[i] = colour[i];
    s.depthFunc = GetInt(GL_DEPTH_FUNC);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.offsetFactor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.offsetUnits);
    s.program = GetInt(GL_CURRENT_PROGRAM);
    s.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
    if (vertexArray_) {
      s.vertexArray = GetInt(GL_VERTEX_ARRAY_BINDING);
    } else {
      // Without a vertex array object of its own the pass changes attribute 0 and the
      // element binding of the current state.
      s.elementBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
      glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &s.attribEnabled);
      glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &s.attribSize);
      glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_TYPE, &s.attribType);
      glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &s.attribNormalized);
      glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &s.attribStride);
      glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &s.attribBuffer);
      glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &s.attribPointer);
    }
    s.active = true;
  }
  // With culling off, a box counts whichever way its faces wind, also when the camera is inside
  // it. Depth and colour writes are off, so boxes neither show nor hide one another.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Negative units pull the boxes towards the viewer, so one flush with the surface it encloses
  // still passes GL_LEQUAL. The zero factor keeps the shift independent of the polygon's slope.
  glPolygonOffset(0.0f, kOcclusionOffsetUnits);
  glUseProgram(program_);
  glUniformMatrix4fv(viewProjLocation_, 1, GL_FALSE, viewProjection);
  // Must come before the buffer and attribute calls: the element binding and attribute 0 are
  // recorded in the bound vertex array, and would otherwise overwrite the engine's.
  if (vertexArray_) glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ARRAY_BUFFER, Name(vertexBuffer));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Name(indexBuffer));
  glEnableVertexAttribArray(0);
  // Takes its source from the buffer bound to GL_ARRAY_BUFFER at this moment; the null pointer
  // means byte offset 0 in it.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride), nullptr);
}

// After a refused begin, active is false and nothing is drawn, so a box never lands in the
// engine's frame with the engine's program and masks.
void RenderAPI_OpenGL::DrawOcclusionBox(const f32* world, u32 indexCount) {
  if (!saved_.active || !world) return;
  glUniformMatrix4fv(worldLocation_, 1, GL_FALSE, world);
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT, nullptr);
}

void RenderAPI_OpenGL::EndOcclusionDraw() {
  SavedState& s = saved_;
  if (!s.active) return;
  s.active = false;
  SetEnabled(GL_CULL_FACE, s.cull);
  SetEnabled(GL_BLEND, s.blend);
  SetEnabled(GL_DEPTH_TEST, s.depthTest);
  SetEnabled(GL_POLYGON_OFFSET_FILL, s.polygonOffsetFill);
  glDepthMask(s.depthMask ? GL_TRUE : GL_FALSE);
  glColorMask(s.colourMask[0], s.colourMask[1], s.colourMask[2], s.colourMask[3]);
  glDepthFunc(static_cast<GLenum>(s.depthFunc));
  glPolygonOffset(s.offsetFactor, s.offsetUnits);
  glUseProgram(static_cast<GLuint>(s.program));
  // Rebinding the engine's vertex array brings back its attributes and element buffer together.
  // Without one, attribute 0 is rebuilt by hand, with its source buffer bound first because
  // glVertexAttribPointer captures it.
  if (vertexArray_) {
    glBindVertexArray(static_cast<GLuint>(s.vertexArray));
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.attribBuffer));
    glVertexAttribPointer(0, s.attribSize, static_cast<GLenum>(s.attribType), s.attribNormalized ? GL_TRUE : GL_FALSE,
                          s.attribStride, s.attribPointer);
    if (!s.attribEnabled) glDisableVertexAttribArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(s.elementBuffer));
  }
  // The array buffer binding is not part of a vertex array object, and the branch above may have
  // changed it, so it is restored last on both paths.
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.arrayBuffer));
}

// Null means failure. ES 2.0 gets a non-null marker instead, so callers can pool it like a real
// query; the other query methods test the renderer type before they would use it as a GL name.
void* RenderAPI_OpenGL::CreateQuery() {
  if (!Ready()) return nullptr;
  if (type_ == unity::kRendererOpenGLES20) return kVisibleQuery;
  GLuint q = 0;
  glGenQueries(1, &q);
  return FromName(q);
}

void RenderAPI_OpenGL::ReleaseQuery(void* query) {
  if (!query || type_ == unity::kRendererOpenGLES20 || !Ready()) return;
  const GLuint q = Name(query);
  glDeleteQueries(1, &q);
}

void RenderAPI_OpenGL::BeginQuery(void* query) {
  if (!query || type_ == unity::kRendererOpenGLES20 || !Ready()) return;
  // EndQuery must choose the same target. GL allows one active query per target, so the queries of
  // two boxes cannot overlap.
  glBeginQuery(type_ == unity::kRendererOpenGLCore ? GL_SAMPLES_PASSED : GL_ANY_SAMPLES_PASSED, Name(query));
}

void RenderAPI_OpenGL::EndQuery(void* query) {
  if (!query || type_ == unity::kRendererOpenGLES20 || !Ready()) return;
  glEndQuery(type_ == unity::kRendererOpenGLCore ? GL_SAMPLES_PASSED : GL_ANY_SAMPLES_PASSED);
}

u32 RenderAPI_OpenGL::GetQueryResult(void* query) {
  if (!query || !Ready()) return 0xFFFFFFFFu;
  if (type_ == unity::kRendererOpenGLES20) return 1;
  GLuint available = 0;
  glGetQueryObjectuiv(Name(query), GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available) return 0xFFFFFFFFu;
  GLuint samples = 0;
  glGetQueryObjectuiv(Name(query), GL_QUERY_RESULT, &samples);
  return samples;
}

}  // namespace corvane
