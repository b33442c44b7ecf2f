// The render thread through Corvane's exports: three skinned characters write their bone
// matrices into one bone texture; each frame's end hands the texture to the host's render
// thread, which plays the frame on its OpenGL core context (a headless EGL context). The host
// reads the uploads back, draws the characters off-screen from the bone texture the library
// names, checks the picture against the same characters skinned on the CPU, runs a hidden and
// a visible occlusion box, writes the frame to render_frame.png, then plays the same stream on
// a recording Direct3D 11 device. A cloth garment on the first character uploads its vertex
// buffers every frame (see ClothGarment).
#include <dlfcn.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d11/recording_device.h"
#include "platform/gl/egl_context.h"
#include "platform/os/dynamic_library.h"
#include "platform/unity/unity_host.h"
#include "tools/assetkit/character/bone_name_writer.h"
#include "tools/assetkit/character/skin_writer.h"
#include "tools/assetkit/cloth/config_blobs.h"
#include "tools/assetkit/cloth/garment.h"
#include "tools/host/host.h"
#include "tools/image/png_writer.h"

namespace {

namespace ak = assetkit::character;
namespace akc = assetkit::cloth;

const char* const kBody[] = {"Bip01", "Bip01_Spine", "Bip01_Spine1", "Bip01_Pelvis", "Bip01_Neck", "Bip01_Head",
                             "Bip01_HeadNub", "Bip01_L_Clavicle", "Bip01_L_UpperArm", "Bip01_L_Forearm", "Bip01_L_Hand",
                             "Bip01_L_ForeTwist", "Bip01_L_ForeTwist1", "Bip01_LUpArmTwist", "Bip01_LUpArmTwist1",
                             "Bip01_R_Clavicle", "Bip01_R_UpperArm", "Bip01_R_Forearm", "Bip01_R_Hand"};
constexpr int kCharacters = 3;
constexpr int kFrames = 60;
constexpr int kSize = 256;          // the off-screen picture
constexpr u32 kWidth = 128, kTiles = 16, kRows = 4;
constexpr u32 kTextureFloats = kWidth * kTiles * kRows * 4;

using CreateFn = unsigned (*)(unsigned, const int*, const void*, const int*, unsigned, void*, void*, void*, void*, int*,
                              int*, int*, void*);

// The host's render thread: runs posted work on its own GL context, in order.
class RenderThread {
 public:
  RenderThread() : thread_([this] { Loop(); }) {}
  ~RenderThread() {
    Run([this] { quit_ = true; });
    thread_.join();
  }
  void Run(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
    cv_.notify_all();
    cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void Loop() {
    while (!quit_) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      work();
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// One skinned bone box: 8 corners around the bone's bind position, 12 triangles.
void AddBox(std::vector<float>& vertices, std::vector<u16>& indices, const float c[3], float h, float slot) {
  static const u16 kIdx[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                               3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
  const u16 base = static_cast<u16>(vertices.size() / 4);
  for (int k = 0; k < 8; ++k) {
    vertices.insert(vertices.end(), {c[0] + ((k & 1) ^ ((k >> 1) & 1) ? h : -h), c[1] + (k & 2 ? h : -h),
                                     c[2] + (k & 4 ? h : -h), slot});
  }
  for (u16 i : kIdx) indices.push_back(static_cast<u16>(base + i));
}

// A point through the three composite rows of a bone (row r: column r of the matrix).
void Skin(const float* cpu, u32 column, u32 tileRow, const float* p, float out[3]) {
  for (u32 r = 0; r < 3; ++r) {
    const float* row = cpu + ((tileRow + r) * kWidth + column) * 4;
    out[r] = row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3];
  }
}

const char* const kVertex =
    "#version 150\n"
    "in vec4 vertex;\n"
    "uniform sampler2D bones;\n"
    "uniform int firstColumn;\n"
    "uniform int tileRow;\n"
    "uniform vec4 view;\n"
    "void main() {\n"
    "  int c = firstColumn + int(vertex.w);\n"
    "  vec4 p = vec4(vertex.xyz, 1.0);\n"
    "  vec3 s = vec3(dot(texelFetch(bones, ivec2(c, tileRow), 0), p), dot(texelFetch(bones, ivec2(c, tileRow + 1), 0), p),\n"
    "                dot(texelFetch(bones, ivec2(c, tileRow + 2), 0), p));\n"
    "  gl_Position = vec4(s.xy * view.xy + view.zw, 0.0, 1.0);\n"
    "}\n";
const char* const kFragment = "#version 150\nout vec4 colour;\nuniform vec4 tint;\nvoid main() { colour = tint; }\n";

GLuint Program() {
  auto shader = [](GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
  };
  GLuint p = glCreateProgram();
  glAttachShader(p, shader(GL_VERTEX_SHADER, kVertex));
  glAttachShader(p, shader(GL_FRAGMENT_SHADER, kFragment));
  glBindAttribLocation(p, 0, "vertex");
  glBindFragDataLocation(p, 0, "colour");
  glLinkProgram(p);
  return p;
}

// A cloth garment on the first character: a cloth asset from a generated sheet, a cloth skin
// mesh on the character's upper spine and its cloth actor, through the secondary-motion
// exports. Its three render copies and its physics view are bound to engine buffers made on
// the render thread; every frame queues them with EnqueueUploadClothVb, the render event fills
// them, and the host reads them back and checks that every uploaded vertex is finite.
class ClothGarment {
 public:
  explicit ClothGarment(const os::DynamicLibrary& lib) : lib_(lib) {}

  // Builds the garment over the skeleton and the bone texture allocation's layout; false,
  // printed, when an export is missing or refuses.
  bool Make(u32 skeleton, u32 spineNameId, RenderThread& render) {
#define CLOTH_EXPORT(name) name##_ = Get<decltype(name##_)>(#name)
    CLOTH_EXPORT(CreateClothAssetSized);
    CLOTH_EXPORT(ReleaseClothAsset);
    CLOTH_EXPORT(GetClothAssetGraphicMeshInfo);
    CLOTH_EXPORT(CreateBoneTextureNative);
    CLOTH_EXPORT(ReleaseBoneTexture);
    CLOTH_EXPORT(CreateSkinMesh);
    CLOTH_EXPORT(BindSkinMeshToSkeleton);
    CLOTH_EXPORT(ReleaseSkinMesh);
    CLOTH_EXPORT(SetSkinMeshClothAsset);
    CLOTH_EXPORT(CreateClothActor);
    CLOTH_EXPORT(ReleaseClothActor);
    CLOTH_EXPORT(SetClothActorVertexBuffer);
    CLOTH_EXPORT(SetClothActorPhyVertexBuffer);
    CLOTH_EXPORT(EnqueueUploadClothVb);
#undef CLOTH_EXPORT
    if (missing_) return false;
    akc::GarmentDesc g;
    g.columns = 6, g.rows = 6, g.spacing = 6.0f;
    garment_ = akc::MakeGarment(g);
    akc::ClothAssetDesc d = akc::ClothAssetFromGarment(garment_);
    const std::vector<u8> blob = akc::ClothAssetBlob(d);
    asset_ = CreateClothAssetSized_(blob.data(), 0, 0, 1, static_cast<u32>(blob.size()));
    u32 counts[3] = {};  // graphic vertices, graphic indices, bones
    if (asset_ == 0xFFFFFFFFu || GetClothAssetGraphicMeshInfo_(asset_, counts) != 0 || counts[0] == 0) {
      std::printf("  the cloth asset was refused\n");
      return false;
    }
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const u32 ids[1] = {spineNameId};
    texture_ = CreateBoneTextureNative_(1, 0);
    mesh_ = CreateSkinMesh_(spineNameId, identity, texture_, 1, 1, ids, 0xFFFFFFFFu);
    if (mesh_ == 0xFFFFFFFFu || SetSkinMeshClothAsset_(mesh_, asset_) != 0 || BindSkinMeshToSkeleton_(skeleton, mesh_) != 0) {
      std::printf("  the cloth skin mesh was refused\n");
      return false;
    }
    actor_ = CreateClothActor_(mesh_, settings_, margin_, control_);
    if (actor_ == 0xFFFFFFFFu) {
      std::printf("  the cloth actor was refused\n");
      return false;
    }
    renderFloats_ = counts[0] * 22;
    physicsFloats_ = static_cast<u32>(garment_.physicsIndices.size()) * 22;
    render.Run([&] {
      glGenBuffers(4, buffers_);
      for (int b = 0; b < 4; ++b) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers_[b]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>((b < 3 ? renderFloats_ : physicsFloats_) * 4), nullptr,
                     GL_DYNAMIC_DRAW);
      }
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    });
    for (u32 slot = 0; slot < 3; ++slot) SetClothActorVertexBuffer_(actor_, slot, Engine(buffers_[slot]));
    SetClothActorPhyVertexBuffer_(actor_, Engine(buffers_[3]));
    return true;
  }

  // Main thread, before the end of the frame.
  void Enqueue() const {
    if (actor_ != 0xFFFFFFFFu) EnqueueUploadClothVb_(actor_);
  }
  // Render thread, after the frame's render event: every float of the four buffers (each
  // render copy is filled in its turn, one a frame).
  void ReadBack() {
    if (actor_ == 0xFFFFFFFFu) return;
    std::vector<float> data;
    for (int b = 0; b < 4; ++b) {
      data.assign(b < 3 ? renderFloats_ : physicsFloats_, 0.0f);
      glBindBuffer(GL_ARRAY_BUFFER, buffers_[b]);
      glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(data.size() * 4), data.data());
      for (float v : data) finite_ &= std::isfinite(v), filled_[b] |= v != 0.0f;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ++frames_;
  }
  bool Uploaded() const { return frames_ > 0 && finite_ && filled_[0] && filled_[1] && filled_[2] && filled_[3]; }
  // Main thread; the render thread frees the buffers at its next frame.
  void Release(RenderThread& render) {
    if (ReleaseClothActor_ && actor_ != 0xFFFFFFFFu) ReleaseClothActor_(actor_);
    if (ReleaseSkinMesh_ && mesh_ != 0xFFFFFFFFu) ReleaseSkinMesh_(mesh_);
    if (ReleaseBoneTexture_ && texture_ != 0xFFFFFFFFu) ReleaseBoneTexture_(texture_);
    if (ReleaseClothAsset_ && asset_ != 0xFFFFFFFFu) ReleaseClothAsset_(asset_);
    actor_ = mesh_ = texture_ = asset_ = 0xFFFFFFFFu;
    render.Run([&] { glDeleteBuffers(4, buffers_); });
  }

 private:
  template <typename F>
  F Get(const char* name) {
    F f = reinterpret_cast<F>(lib_.Symbol(name));
    if (!f) {
      std::printf("  missing export %s\n", name);
      missing_ = true;
    }
    return f;
  }
  static void* Engine(GLuint name) { return reinterpret_cast<void*>(uintptr_t{name}); }

  const os::DynamicLibrary& lib_;
  bool missing_ = false;
  u32 (*CreateClothAssetSized_)(const void*, u32, u32, i32, u32) = nullptr;
  i32 (*ReleaseClothAsset_)(u32) = nullptr;
  i32 (*GetClothAssetGraphicMeshInfo_)(u32, u32*) = nullptr;
  u32 (*CreateBoneTextureNative_)(u32, u8) = nullptr;
  i32 (*ReleaseBoneTexture_)(u32) = nullptr;
  u32 (*CreateSkinMesh_)(u32, const f32*, u32, u32, u8, const u32*, u32) = nullptr;
  i32 (*BindSkinMeshToSkeleton_)(u32, u32) = nullptr;
  i32 (*ReleaseSkinMesh_)(u32) = nullptr;
  i32 (*SetSkinMeshClothAsset_)(u32, u32) = nullptr;
  u32 (*CreateClothActor_)(u32, f32*, void*, void*) = nullptr;
  i32 (*ReleaseClothActor_)(u32) = nullptr;
  i32 (*SetClothActorVertexBuffer_)(u32, u32, void*) = nullptr;
  i32 (*SetClothActorPhyVertexBuffer_)(u32, void*) = nullptr;
  i32 (*EnqueueUploadClothVb_)(u32) = nullptr;
  akc::Garment garment_;
  u32 asset_ = 0xFFFFFFFFu, texture_ = 0xFFFFFFFFu, mesh_ = 0xFFFFFFFFu, actor_ = 0xFFFFFFFFu;
  alignas(16) f32 settings_[36] = {};
  f32 margin_[2] = {};
  // The control block: collision on (word 5), simulated positions to the mesh (word 6).
  u32 control_[32] = {0, 0, 0, 0, 0, 0x3F800000u, 0x3F800000u};
  GLuint buffers_[4] = {};
  u32 renderFloats_ = 0, physicsFloats_ = 0;
  bool finite_ = true;
  bool filled_[4] = {};
  int frames_ = 0;
};

int RunRender(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };
  os::DynamicLibrary lib;
  if (!lib.Open(ctx.LibraryPath("Corvane"))) {
    std::printf("  %s\n", lib.Error().c_str());
    return 1;
  }
  dlopen(ctx.LibraryPath("Corvane").c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  bool missing = false;
  auto get = [&](const char* name) {
    void* f = lib.Symbol(name);
    if (!f) {
      std::printf("  missing export %s\n", name);
      missing = true;
    }
    return f;
  };
#define EXPORT(type, name) auto name = reinterpret_cast<type>(get(#name))
  EXPORT(void (*)(unity::IUnityInterfaces*), UnityPluginLoad);
  EXPORT(void (*)(), UnityPluginUnload);
  EXPORT(void (*)(unsigned), SetUnityEngineVersion);
  EXPORT(unsigned (*)(const void*, unsigned), ReloadBoneNameDataBaseSized);
  EXPORT(int (*)(const char*), GetBoneNameStringId);
  EXPORT(CreateFn, CreateSkeletonWithoutNetwork);
  EXPORT(int (*)(unsigned), ReleaseSkeleton);
  EXPORT(unsigned (*)(unsigned, unsigned char), CreateBoneTextureNative);
  EXPORT(int (*)(unsigned), ReleaseBoneTexture);
  EXPORT(unsigned (*)(unsigned), GetTextureId);
  EXPORT(void* (*)(unsigned, unsigned, void*), SetBoneTexture);
  EXPORT(void* (*)(unsigned, unsigned, unsigned, void*), SetTileInfo);
  EXPORT(int (*)(unsigned, unsigned, float*), GetTextureBufferNativePtr);
  EXPORT(int (*)(), GetUpdateTextureBufferId);
  EXPORT(unsigned (*)(unsigned, const float*, unsigned, unsigned, unsigned char, const unsigned*, unsigned), CreateSkinMesh);
  EXPORT(int (*)(unsigned, unsigned), BindSkinMeshToSkeleton);
  EXPORT(int (*)(unsigned), ReleaseSkinMesh);
  EXPORT(int (*)(unsigned, const float*, const unsigned*, unsigned), SetFrameBoneOffsetBuffer);
  EXPORT(unsigned (*)(unsigned, float), EnqueueSkeletonUpdate);
  EXPORT(void (*)(unsigned char), PostUpdateAnimationSystem);
  EXPORT(void (*)(), WaitAllWorkerUpdated);
  EXPORT(void (*)(), RestartThread);
  EXPORT(void (*)(), FinishWriteCompositeMatrixBuffer);
  EXPORT(void (*(*)())(int), GetRenderEventFunc);
  EXPORT(void (*(*)())(int), OcclusionQueryGetRenderEventFunc);
  EXPORT(int (*)(const float*), OcclusionQueryBeginFromUnity);
  EXPORT(unsigned (*)(unsigned, const float*), OcclusionQueryFromUnity);
  EXPORT(int (*)(), OcclusionQueryEndFromUnity);
  EXPORT(void (*)(void*, void*, unsigned), SetDefaultBoundMeshFromUnity);
#undef EXPORT
  if (missing) return 1;

  unity::UnityHost engine(unity::kRendererOpenGLCore);
  RenderThread render;
  gl::EglContext context;
  bool contextOk = false;
  render.Run([&] {
    contextOk = context.Create(gl::ContextKind::kCore32) && context.MakeCurrent();
    glewExperimental = GL_TRUE;
    if (contextOk) glewInit();
  });
  if (!contextOk) {
    std::printf("  no headless GL context: %s\n", context.error().c_str());
    return 1;
  }
  std::string rendererName;
  render.Run([&] { rendererName = gl::EglContext::RendererString(); });
  std::printf("  render thread on %s\n", rendererName.c_str());
  UnityPluginLoad(engine.Interfaces());  // the initialise event: no context on this thread
  SetUnityEngineVersion(2021);            // 115 and above: textures by engine id

  // Textures 1..3 (the bone texture's copies) and 4 (the default), known to the engine by id.
  GLuint textures[4] = {};
  render.Run([&] {
    glGenTextures(4, textures);
    for (GLuint t : textures) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kWidth, kTiles * kRows, 0, GL_RGBA, GL_FLOAT, nullptr);
    }
  });
  for (u32 i = 0; i < 4; ++i) engine.SetTexture(i + 1, reinterpret_cast<void*>(uintptr_t{textures[i]}));
  auto setId = [](void* record, u32 id) { std::memcpy(static_cast<u8*>(record) + 16, &id, 4); };
  void* defaultRecord = SetTileInfo(kTiles, kRows, kWidth, reinterpret_cast<void*>(uintptr_t{textures[3]}));
  check(defaultRecord != nullptr, "SetTileInfo takes the layout and the default texture");
  if (defaultRecord) setId(defaultRecord, 4);

  // Three characters over one rig, each with a skin mesh of seven bones in the bone texture.
  std::vector<std::string> names(std::begin(kBody), std::end(kBody));
  const std::vector<u8> blob = ak::BoneNameBlob(names);
  ReloadBoneNameDataBaseSized(blob.data(), static_cast<unsigned>(blob.size()));
  auto intern = [&](const std::string& n) { return GetBoneNameStringId(n.c_str()); };
  const std::vector<ak::BoneDesc> rig = ak::BodyRig(20, names);
  const std::vector<unsigned> skinBones = {2, 3, 5, 6, 9, 17, 18};
  std::vector<ak::SkeletonMemory> memory;
  for (int c = 0; c < kCharacters; ++c) memory.push_back(ak::MakeSkeletonMemory(rig, 0, intern));
  unsigned skeletons[kCharacters], meshes[kCharacters], boneTextures[kCharacters];
  u32 firstColumn[kCharacters], tileRow[kCharacters];
  std::vector<unsigned> ids;
  for (unsigned b : skinBones) ids.push_back(static_cast<unsigned>(memory[0].nameIds[b]));
  const std::vector<float> bind = ak::BindMatricesFor(rig, skinBones);
  bool made = true;
  for (int c = 0; c < kCharacters; ++c) {
    ak::SkeletonMemory& m = memory[static_cast<size_t>(c)];
    skeletons[c] = CreateSkeletonWithoutNetwork(m.boneCount, m.nameIds.data(), m.bindTransforms.data(), m.parents.data(),
                                                m.avatarType, m.localTransforms.data(), m.localScales.data(),
                                                m.engineTransforms.data(), m.modelTransforms.data(),
                                                m.standardBoneIndices.data(), m.parentIndices.data(), m.topOrder.data(),
                                                m.bindPose.data());
    boneTextures[c] = CreateBoneTextureNative(static_cast<unsigned>(skinBones.size()), 0);
    meshes[c] = CreateSkinMesh(ids[0], bind.data(), boneTextures[c], static_cast<unsigned>(skinBones.size()), 0,
                               ids.data(), 0xFFFFFFFFu);
    made &= skeletons[c] != 0xFFFFFFFFu && meshes[c] != 0xFFFFFFFFu && BindSkinMeshToSkeleton(skeletons[c], meshes[c]) == 0;
    // Each allocation is a run of columns in tile 0 of entry 0: 7 columns apiece.
    firstColumn[c] = static_cast<u32>(c) * static_cast<u32>(skinBones.size());
    tileRow[c] = 0;
  }
  check(made, "three skeletons with skin meshes over one bone texture");
  const unsigned entry = GetTextureId(boneTextures[0]);
  for (u32 copy = 0; copy < 3; ++copy) {
    void* record = SetBoneTexture(entry, copy, reinterpret_cast<void*>(uintptr_t{copy + 1}));
    if (record) setId(record, copy + 1);
  }
  ClothGarment garment(lib);
  check(garment.Make(skeletons[0], ids[1], render), "a cloth garment on the first character's upper spine");

  // The host's picture: the characters' bone boxes, drawn from the bone texture.
  float h = 0;
  std::vector<float> boxCentres;
  for (unsigned b : skinBones) {
    float m[16];
    ak::BindModelMatrix(rig, b, m);
    boxCentres.insert(boxCentres.end(), {m[3], m[7], m[11]});
  }
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (size_t i = 0; i < boxCentres.size(); i += 3)
    for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], boxCentres[i + a]), hi[a] = std::max(hi[a], boxCentres[i + a]);
  h = std::max(hi[1] - lo[1], 1.0f) * 0.06f;
  std::vector<float> vertices;
  std::vector<u16> indices;
  for (size_t i = 0; i < skinBones.size(); ++i) AddBox(vertices, indices, &boxCentres[3 * i], h, static_cast<float>(i));
  // Characters side by side: x in thirds of the picture, y over its height.
  const float span = 1.6f * (std::max(hi[0] - lo[0], hi[1] - lo[1]) + 8 * h);
  const float scale = 1.6f / span;
  auto viewOf = [&](int c) {
    return std::array<float, 4>{scale / 3.0f, scale, -0.66f + 0.66f * static_cast<float>(c) - (lo[0] + hi[0]) * 0.5f * scale / 3.0f,
                                -(lo[1] + hi[1]) * 0.5f * scale};
  };

  GLuint program = 0, fbo = 0, colourRb = 0, depthRb = 0, vao = 0, vbo = 0, ibo = 0, proxyVbo = 0, proxyIbo = 0;
  render.Run([&] {
    program = Program();
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colourRb);
    glBindRenderbuffer(GL_RENDERBUFFER, colourRb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourRb);
    glGenRenderbuffers(1, &depthRb);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glBindVertexArray(0);
    // The occlusion proxy: a unit cube.
    std::vector<float> cube;
    std::vector<u16> cubeIndices;
    const float origin[3] = {0, 0, 0};
    AddBox(cube, cubeIndices, origin, 0.5f, 0);
    std::vector<float> positions;
    for (size_t i = 0; i < cube.size(); i += 4) positions.insert(positions.end(), {cube[i], cube[i + 1], cube[i + 2]});
    glGenBuffers(1, &proxyVbo);
    glBindBuffer(GL_ARRAY_BUFFER, proxyVbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * 4), positions.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &proxyIbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, proxyIbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(cubeIndices.size() * 2), cubeIndices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  });
  SetDefaultBoundMeshFromUnity(reinterpret_cast<void*>(uintptr_t{proxyVbo}), reinterpret_cast<void*>(uintptr_t{proxyIbo}), 36);

  RestartThread();
  bool uploadsMatch = true;
  std::vector<float> cpu(kTextureFloats), gpu(kTextureFloats);
  std::vector<u8> picture(kSize * kSize * 4);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float hiddenBox[16], visibleBox[16];
  u32 hiddenResult = 0xFFFFFFFFu, visibleResult = 0xFFFFFFFFu;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int c = 0; c < kCharacters; ++c) {
      const float bend[12] = {0, 0, 0, 0, 0.002f * static_cast<float>(frame * (c + 1)), 0, 0.02f, 0, 1, 1, 1, 1};
      const unsigned spine[1] = {2};
      SetFrameBoneOffsetBuffer(skeletons[c], bend, spine, 1);
      EnqueueSkeletonUpdate(skeletons[c], 1.0f / 60.0f);
    }
    PostUpdateAnimationSystem(0);
    WaitAllWorkerUpdated();
    // The box queries of this frame: one in the first character's pelvis box (behind its
    // depth), one beside the characters.
    OcclusionQueryBeginFromUnity(identity);
    if (frame > 0) {
      hiddenResult = OcclusionQueryFromUnity(1, hiddenBox);
      visibleResult = OcclusionQueryFromUnity(2, visibleBox);
    }
    OcclusionQueryEndFromUnity();
    garment.Enqueue();
    FinishWriteCompositeMatrixBuffer();
    const int update = GetUpdateTextureBufferId();
    GetTextureBufferNativePtr(entry, static_cast<unsigned>(update), cpu.data());
    // Boxes in clip space: the first character's pelvis (slot 1), skinned on the CPU.
    float pelvis[3];
    Skin(cpu.data(), firstColumn[0] + 1, tileRow[0], &boxCentres[3], pelvis);
    const auto v0 = viewOf(0);
    const float px = pelvis[0] * v0[0] + v0[2], py = pelvis[1] * v0[1] + v0[3];
    const float b = 0.2f * h * v0[0];
    const float hidden[16] = {b, 0, 0, 0, 0, b, 0, 0, 0, 0, 0.1f, 0, px, py, 0.5f, 1};
    const float visible[16] = {0.05f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0, 0.1f, 0, 0.0f, -0.9f, 0.5f, 1};
    std::memcpy(hiddenBox, hidden, sizeof(hidden));
    std::memcpy(visibleBox, visible, sizeof(visible));
    render.Run([&] {
      GetRenderEventFunc()(1);  // the frame's bone textures and vertex buffers reach the GL objects
      garment.ReadBack();
      glBindTexture(GL_TEXTURE_2D, textures[update]);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, gpu.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      // The picture, drawn from the texture the library names for this frame.
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, kSize, kSize);
      glClearColor(0.1f, 0.1f, 0.15f, 1);
      glClearDepth(1.0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glUseProgram(program);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, textures[GetUpdateTextureBufferId()]);
      glUniform1i(glGetUniformLocation(program, "bones"), 0);
      glBindVertexArray(vao);
      for (int c = 0; c < kCharacters; ++c) {
        const auto v = viewOf(c);
        glUniform1i(glGetUniformLocation(program, "firstColumn"), static_cast<GLint>(firstColumn[c]));
        glUniform1i(glGetUniformLocation(program, "tileRow"), static_cast<GLint>(tileRow[c]));
        glUniform4f(glGetUniformLocation(program, "view"), v[0], v[1], v[2], v[3]);
        glUniform4f(glGetUniformLocation(program, "tint"), 0.9f - 0.3f * static_cast<float>(c), 0.6f, 0.3f + 0.3f * static_cast<float>(c), 1);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT, nullptr);
      }
      glBindVertexArray(0);
      glUseProgram(0);
      OcclusionQueryGetRenderEventFunc()(0);  // the boxes against the characters' depth
      glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glFinish();
    });
    uploadsMatch &= gpu == cpu;
  }
  check(uploadsMatch, "every frame's texture upload reads back equal to GetTextureBufferNativePtr's bytes");
  check(garment.Uploaded(), "every frame's garment upload reads back finite, filled vertices");
  garment.Release(render);
  FinishWriteCompositeMatrixBuffer();
  render.Run([&] { GetRenderEventFunc()(1); });  // the released vertex buffers are freed

  // The same characters skinned and rasterised on the CPU: only edge pixels may differ.
  std::vector<u8> mask(kSize * kSize, 0);
  for (int c = 0; c < kCharacters; ++c) {
    const auto v = viewOf(c);
    std::vector<float> screen;
    for (size_t i = 0; i < vertices.size(); i += 4) {
      float s[3];
      Skin(cpu.data(), firstColumn[c] + static_cast<u32>(vertices[i + 3]), tileRow[c], &vertices[i], s);
      screen.insert(screen.end(), {((s[0] * v[0] + v[2]) * 0.5f + 0.5f) * kSize, ((s[1] * v[1] + v[3]) * 0.5f + 0.5f) * kSize});
    }
    for (size_t t = 0; t < indices.size(); t += 3) {
      const float* a = &screen[2 * indices[t]];
      const float* b = &screen[2 * indices[t + 1]];
      const float* d = &screen[2 * indices[t + 2]];
      const float area = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
      if (std::fabs(area) < 1e-9f) continue;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const float px = x + 0.5f, py = y + 0.5f;
          const float w0 = ((b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0])) / area;
          const float w1 = ((d[0] - b[0]) * (py - b[1]) - (d[1] - b[1]) * (px - b[0])) / area;
          const float w2 = ((a[0] - d[0]) * (py - d[1]) - (a[1] - d[1]) * (px - d[0])) / area;
          if (w0 >= 0 && w1 >= 0 && w2 >= 0) mask[y * kSize + x] = 1;
        }
    }
  }
  int covered = 0, wrong = 0, wrongInside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const u8* p = &picture[(y * kSize + x) * 4];
      const bool drawn = !(p[0] == 26 && p[1] == 26 && p[2] == 38);
      const bool expected = mask[y * kSize + x] != 0;
      covered += expected;
      if (drawn == expected) continue;
      ++wrong;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = std::clamp(x + dx, 0, kSize - 1), ny = std::clamp(y + dy, 0, kSize - 1);
          edge |= (mask[ny * kSize + nx] != 0) != expected;
        }
      wrongInside += !edge;
    }
  std::printf("  picture: %d pixels covered, %d differ from the CPU silhouette (%d away from an edge)\n", covered, wrong,
              wrongInside);
  check(covered > 500 && wrongInside == 0 && wrong <= covered / 100,
        "the characters drawn from the bone texture cover the CPU-skinned silhouette (edge pixels only, at most 1%)");
  // Results arrive a pass or two after their draw: a few more passes.
  for (int i = 0; i < 4; ++i) {
    OcclusionQueryBeginFromUnity(identity);
    hiddenResult = OcclusionQueryFromUnity(1, hiddenBox);
    visibleResult = OcclusionQueryFromUnity(2, visibleBox);
    OcclusionQueryEndFromUnity();
    render.Run([&] {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      OcclusionQueryGetRenderEventFunc()(0);
      glFinish();
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
  }
  std::printf("  occlusion: the box behind a character %u samples, the box beside them %u\n", hiddenResult, visibleResult);
  check(hiddenResult == 0 && visibleResult > 0 && visibleResult != 0xFFFFFFFFu,
        "a hidden box reads 0, a visible one more");
  // The picture, top row first.
  std::vector<u8> flipped(picture.size());
  for (int y = 0; y < kSize; ++y)
    std::memcpy(&flipped[static_cast<size_t>(y) * kSize * 4], &picture[static_cast<size_t>(kSize - 1 - y) * kSize * 4], kSize * 4);
  const std::string png = ctx.outputDir + "render_frame.png";
  const std::string written = image::WritePng(png, {kSize, kSize, 4, flipped.data()});
  check(written.empty(), ("the frame written to " + png).c_str());

  // The same stream on Direct3D 11: a recording device takes the place of the GL context.
  render.Run([&] { engine.FireDeviceEvent(unity::kDeviceEventShutdown); });
  d3d11::RecordingDevice device;
  ID3D11Texture2D* d3dTextures[4];
  for (ID3D11Texture2D*& t : d3dTextures) t = device.CreateTexture(kWidth, kTiles * kRows);
  for (u32 i = 0; i < 4; ++i) engine.SetTexture(i + 11, d3dTextures[i]);
  engine.SetD3D11Device(device.Device());
  engine.SetRendererType(unity::kRendererD3D11);
  engine.FireDeviceEvent(unity::kDeviceEventInitialize);
  if (void* r = SetTileInfo(kTiles, kRows, kWidth, d3dTextures[3])) setId(r, 14);
  for (u32 c = 0; c < 3; ++c)
    if (void* r = SetBoneTexture(entry, c, d3dTextures[c])) setId(r, c + 11);
  bool d3dMatch = true;
  for (int frame = 0; frame < 3; ++frame) {
    for (int c = 0; c < kCharacters; ++c) EnqueueSkeletonUpdate(skeletons[c], 1.0f / 60.0f);
    PostUpdateAnimationSystem(0);
    WaitAllWorkerUpdated();
    FinishWriteCompositeMatrixBuffer();
    GetRenderEventFunc()(1);
    const int update = GetUpdateTextureBufferId();
    GetTextureBufferNativePtr(entry, static_cast<unsigned>(update), cpu.data());
    d3dMatch &= std::memcmp(device.Bytes(d3dTextures[update]).data(), cpu.data(), kTextureFloats * 4) == 0;
  }
  check(d3dMatch && device.Faults().empty(), "type 2: the recording device's textures hold the same bytes");

  for (int c = 0; c < kCharacters; ++c) {
    ReleaseSkinMesh(meshes[c]);
    ReleaseBoneTexture(boneTextures[c]);
    ReleaseSkeleton(skeletons[c]);
  }
  UnityPluginUnload();
  for (ID3D11Texture2D* t : d3dTextures) t->Release();
  check(device.LiveObjects() == 2, "nothing of the device is left held");
  render.Run([&] { context.Destroy(); });
  return failures ? 1 : 0;
}

}  // namespace

HOST_DEMO("render", 35, RunRender);
