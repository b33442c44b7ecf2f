#pragma once
// The engine-side renderer of an avatar, mirrored for the engine: its transform block (saved
// once a frame before it first changes), the skin mesh it draws, its skinning input, this
// frame's vertex write buffer and the records of this frame's calls.
#include "common/base/types.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/tracked_allocator.h"
#include "platform/unity/unity_interfaces.h"
#include "render/bone_texture.h"

namespace corvane {

class SkinMesh;
class AvatarRenderer;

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

// Types of the records a renderer hands the engine of this frame's calls.
inline constexpr u32 kRendererRecordMesh = 0;
inline constexpr u32 kRendererRecordMaterial = 1;
inline constexpr u32 kRendererRecordTransform = 2;
inline constexpr u32 kRendererRecordProperty = 3;
inline constexpr u32 kRendererRecordLayer = 4;
inline constexpr u32 kRendererRecordClothMesh = 6;
inline constexpr u32 kRendererRecordVertexBuffer = 7;
inline constexpr u32 kRendererRecordVisible = 8;
inline constexpr u32 kRendererRecordSkinning = 9;
inline constexpr u32 kRendererRecordShadowCasting = 10;
inline constexpr u32 kRendererRecordReceiveShadow = 11;
inline constexpr u32 kRendererRecordOddNegativeScale = 12;

// Kinds of type-3 records.
inline constexpr u32 kPropertyFloat = 0;
inline constexpr u32 kPropertyVector = 1;
inline constexpr u32 kPropertyMatrix = 2;
inline constexpr u32 kPropertyTexture = 3;
inline constexpr u32 kPropertyKeywordEnable = 4;
inline constexpr u32 kPropertyKeywordDisable = 5;
inline constexpr u32 kPropertyShader = 6;

// A record handed to the engine: 24 bytes, 16-aligned, in class-1 frame memory.
struct FrameRecord {
  FrameRecord* next;
  u32 type;
  u32 padding;
  void* payload;
};
static_assert(sizeof(FrameRecord) == 24);

// A renderer's record lists of a frame, one per worker slot (engine workers 0..2, the main
// thread and threads without a slot 3): 24 bytes in class-1 frame memory.
struct FrameRecordLists {
  u32 workerCount;  // 4
  u32 padding;
  FrameRecord** heads;  // 4 pointers
  FrameRecord** tails;  // 4 pointers
};
static_assert(sizeof(FrameRecordLists) == 24);

// Type-3 payload (24 bytes). Kinds 0..2: name id = property id, slot = material index, value =
// a 4-, 16- or 64-byte copy; kind 3: name id = the first value, slot = the second, no value;
// kinds 4 and 5: name id 0, slot = material index, value = the NUL-terminated keyword; kind 6:
// name id = the shader, slot -1, value = a 64-byte block returned to the caller.
struct PropertyRecord {
  u32 kind;
  u32 nameId;
  i32 slot;
  u32 padding;
  void* value;
};
static_assert(sizeof(PropertyRecord) == 24);

// Type-9 payload (16 bytes): the allocation's packed range (first column in the low 16 bits)
// and its tile, then a frame copy of the entry's engine texture record of copy 0.
struct SkinningRecord {
  u32 range;
  u32 tile;
  const void* engineRecord;
};
static_assert(sizeof(SkinningRecord) == 16);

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
  // Lets go of the engine's object (the engine is unloading the library): the object no longer
  // names the renderer, which stays without one.
  void ReleaseEngineObject();

  void SetPosition(f32 x, f32 y, f32 z);
  void SetRotation(f32 x, f32 y, f32 z, f32 w);
  void SetScale(f32 x, f32 y, f32 z);
  // Records the renderer's skinning inputs for the frame.
  void SetSkinningInfo(const BoneTexture& record);

  // The setters the managed side calls: each stores what it changes and appends one record of
  // the frame for the engine (nothing is appended while the manager is not attached). The
  // ones that give the engine a block to fill return it (null when no record was appended).
  void SetLayer(u32 layer);
  void SetVisible(u8 visible);
  void SetShadowCastingMode(u32 mode);
  void SetReceiveShadow(u8 flag);
  void SetOddNegativeScale(u8 flag);
  // Centre and extent (8 floats); the culling distance becomes 1.5 x the largest extent.
  void SetLocalBounds(const f32* bounds);
  // A non-null mesh is read as 8 floats of local bounds, as SetLocalBounds takes them.
  void* SetMesh(const f32* mesh);
  void* SetMaterial();
  void* SetMaterialShader(u32 shader);
  void* SetMaterialTexture(u32 nameId, u32 value);
  void SetMaterialProperty(u32 kind, u32 material, u32 property, const void* value, u32 bytes);
  void SetKeyword(u32 material, const char* keyword, bool enable);

  // Engine side: made by CreateEngineObject (main thread; false when the engine gives none).
  bool CreateEngineObject(u32 creationArgument);
  unity::EngineRendererObject* EngineObject() const { return engineObject_; }
  u32 EngineId() const { return engineObject_ ? engineObject_->engineId : 0xFFFFFFFFu; }
  u32 CreationArgument() const { return creationArgument_; }
  // The frame's record lists (null until registered with the engine).
  FrameRecordLists* Lists() const { return lists_; }
  void SetLists(FrameRecordLists* lists) { lists_ = lists; }
  bool TransformSavedThisFrame() const { return previousSaved_; }
  // The frame build: the transform record's block, then the next frame starts.
  void PrepareFrameBlock();

  // This frame's saved block, saved from the current rows first if not yet done this frame:
  // its position and rotation rows (32 bytes: the root transform), its scale row (16 bytes),
  // its matrix rows (64 bytes: the root matrix) and its bounds rows (32 bytes: the root record).
  f32* PrevTransformBlock();
  f32* PrevScale();
  f32* PrevTransformAt48();
  f32* PrevTransformAt112();

  // This frame's buffer of n vertices of 22 floats, made by the frame's first request (and
  // recorded, as a type-7 record for the engine when the manager is hooked up: then in class-8
  // frame memory); later requests of the frame return it again. Null for n of 0.
  f32* GetVertexWriteBuffer(u32 n);
  // Records a copy of a garment's graphic mesh (vertexCount vertices of 22 floats, indices kept
  // as 16 bits) as the renderer's mesh; a mesh of more than 65536 vertices gets no record and
  // is logged.
  void RecordMeshData(const f32* vertices, size_t vertexCount, const u32* indices, size_t indexCount);

  // The next frame: the first change saves the block again, the next vertex request makes a
  // new buffer, and the records start empty.
  void BeginFrame();
  const TrackedVector<RendererRecord>& Records() const { return records_; }
  u32 VertexWriteCount() const { return vertexWriteCount_; }
  const RendererTransformBlock& Previous() const { return previous_; }

  u32 flags = 0;
  u32 handle = 0xFFFFFFFFu;  // its renderer-pool handle
  LibString name{LibStringAllocator()};
  TrackedVector<LibString> materialNames{TrackedAllocator<LibString>("AvatarRenderer")};  // one per material
  u8 visible = 1;
  u32 shadowCastingMode = 1;
  u8 receiveShadow = 1;
  u32 layer = 0;
  f32 cullingDistance = 100.0f;
  SkinMesh* skinMesh = nullptr;  // the skin mesh it draws, or null
  f32 rootOffset = 0.0f;         // copied into the skin mesh when linked
  RendererTransformBlock block;
  BoneTexture skinning;
  bool hasSkinning = false;

 private:
  void SavePrevious();
  void Record(u32 type, const void* payload) { records_.push_back({type, payload}); }
  // A new record of the frame with a zeroed payload of the given size; null while the
  // manager has no frame memory.
  void* Append(u32 type, size_t payloadBytes);

  unity::EngineRendererObject* engineObject_ = nullptr;
  u32 creationArgument_ = 0;
  FrameRecordLists* lists_ = nullptr;
  f32* frameVertices_ = nullptr;  // this frame's vertex write buffer in class-8 memory
  u32 frameVertexCount_ = 0;
  FrameRecord* frameVertexRecord_ = nullptr;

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
