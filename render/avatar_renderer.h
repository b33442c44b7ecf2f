#pragma once
// The engine-side renderer of an avatar, mirrored for the engine: its transform block (saved
// once a frame before it first changes), the skin mesh it draws, its skinning input, this
// frame's vertex write buffer and the records of this frame's calls.
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "render/bone_texture.h"

namespace corvane {

class SkinMesh;
class AvatarRenderer;
class ClothAsset;

// Called when a renderer is destroyed, so that what refers to it lets go (the skin mesh it
// draws, the attaches that move it). Set once by the character objects.
using AvatarRendererDestroyHook = void (*)(AvatarRenderer* renderer);
void SetAvatarRendererDestroyHook(AvatarRendererDestroyHook hook);

// Nine 16-byte rows: position (w 0), rotation, scale (w 1), a 4x4 matrix in four rows, then
// the local bounds (centre, extent).
struct RendererTransformBlock {
  Vector4 position{0, 0, 0, 0};
  Quat rotation = Quat::Identity();
  Vector4 scale{1, 1, 1, 1};
  Vector4 matrix[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  Vector4 boundsCentre{0, 0, 0, 0};
  Vector4 boundsExtent{0, 0, 0, 0};
};
static_assert(sizeof(RendererTransformBlock) == 144);

// Types of the records a renderer keeps of this frame's calls.
inline constexpr u32 kRendererRecordClothMesh = 6;
inline constexpr u32 kRendererRecordVertexBuffer = 7;
inline constexpr u32 kRendererRecordSkinning = 9;

struct RendererRecord {
  u32 type = 0;
  const void* payload = nullptr;
};

// Payload of a cloth mesh record: vertices of 22 floats and 16-bit indices.
struct ClothMeshRecord {
  i32 vertexCount = 0;
  i32 indexCount = 0;
  const f32* vertices = nullptr;
  const u16* indices = nullptr;
};
static_assert(sizeof(ClothMeshRecord) == 24);

inline constexpr u32 kRendererVertexFloats = 22;

class AvatarRenderer {
 public:
  AvatarRenderer();
  AvatarRenderer(const AvatarRenderer&) = delete;
  AvatarRenderer& operator=(const AvatarRenderer&) = delete;
  ~AvatarRenderer() { Destroy(); }
  // Unlinks the renderer from everything that refers to it; later calls do nothing.
  void Destroy();

  void SetPosition(f32 x, f32 y, f32 z);
  void SetRotation(f32 x, f32 y, f32 z, f32 w);
  void SetScale(f32 x, f32 y, f32 z);
  // Records the renderer's skinning inputs for the frame.
  void SetSkinningInfo(const BoneTexture& record);

  // This frame's saved block, saved from the current rows first if not yet done this frame:
  // its position and rotation rows (32 bytes: the root transform), its scale row (16 bytes),
  // its matrix rows (64 bytes: the root matrix) and its bounds rows (32 bytes: the root record).
  f32* PrevTransformBlock();
  f32* PrevScale();
  f32* PrevTransformAt48();
  f32* PrevTransformAt112();

  // This frame's buffer of n vertices of 22 floats, made by the frame's first request (and
  // recorded); later requests of the frame return it again. Null for n of 0.
  f32* GetVertexWriteBuffer(u32 n);
  // Records the cloth asset's graphic mesh (vertices of 22 floats, indices as 16 bits) as the
  // renderer's mesh; a mesh of more than 65536 vertices gets no record and is logged.
  void RecordMeshData(const ClothAsset& asset);

  // The next frame: the first change saves the block again, the next vertex request makes a
  // new buffer, and the records start empty.
  void BeginFrame();
  const TrackedVector<RendererRecord>& Records() const { return records_; }
  u32 VertexWriteCount() const { return vertexWriteCount_; }
  const RendererTransformBlock& Previous() const { return previous_; }

  u32 flags = 0;
  SkinMesh* skinMesh = nullptr;  // the skin mesh it draws, or null
  f32 rootOffset = 0.0f;         // copied into the skin mesh when linked
  RendererTransformBlock block;
  BoneTexture skinning;
  bool hasSkinning = false;

 private:
  void SavePrevious();
  void Record(u32 type, const void* payload) { records_.push_back({type, payload}); }

  RendererTransformBlock previous_;
  bool previousSaved_ = false;
  bool destroyed_ = false;
  TrackedVector<RendererRecord> records_;
  TrackedVector<f32> vertexWrite_;
  u32 vertexWriteCount_ = 0;
  bool vertexWriteRecorded_ = false;
  TrackedVector<f32> meshVertices_;
  TrackedVector<u16> meshIndices_;
  ClothMeshRecord meshRecord_;
};

}  // namespace corvane
