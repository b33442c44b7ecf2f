/*
 * Holds an avatar renderer's state and turns changes to it into records of the current frame.
 * Setters such as SetLayer store the value, then fill a zeroed payload that Append gets from the
 * manager; without one, just the stored value changes. Transform and bounds setters write into
 * block instead, after saving it once to previous_, and the manager copies block into a record
 * when the frame ends. BeginFrame then resets the once-a-frame state. CreateEngineObject must have
 * registered the renderer before the engine can receive its records.
 */
#include "render/avatar_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log/log.h"
#include "render/avatar_renderer_manager.h"
#include "render/bone_texture_manager.h"

namespace corvane {

namespace {
std::atomic<AvatarRendererDestroyHook> gDestroyHook{nullptr};

template <typename T>
TrackedAllocator<T> RendererAllocator() {
  return TrackedAllocator<T>("AvatarRenderer");
}

// A copy in the frame's record memory (zeroed when data is null), or null while unattached.
void* FrameCopy(const void* data, size_t bytes) {
  AvatarRendererManager* m = AvatarRendererManager::Instance();
  void* p = m ? m->FrameBytes(bytes) : nullptr;
  if (p && data) std::memcpy(p, data, bytes);
  return p;
}
}  // namespace

// The release store pairs with the acquire load in Destroy, so a thread that sees the hook also
// sees what was written before it was installed.
void SetAvatarRendererDestroyHook(AvatarRendererDestroyHook hook) { gDestroyHook.store(hook, std::memory_order_release); }

AvatarRenderer::AvatarRenderer()
    : records_(RendererAllocator<RendererRecord>()),
      vertexWrite_(RendererAllocator<f32>()),
      meshVertices_(RendererAllocator<f32>()),
      meshIndices_(RendererAllocator<u16>()) {}

void AvatarRenderer::ReleaseEngineObject() {
  if (!engineObject_) return;
  engineObject_->renderer = nullptr;
  // Must come before engineObject_ is cleared: Unregister reads EngineId for the engine's list of
  // removed renderers, and without the object that would be 0xFFFFFFFF.
  if (AvatarRendererManager* m = AvatarRendererManager::Instance()) m->Unregister(this);
  engineObject_ = nullptr;
}

// May be called early and again by the destructor; the flag makes the second call do nothing. It
// is set before the hook runs, so calls the hook makes back into this renderer append no records
// and get no vertex buffer. The hook still sees skinMesh, which is cleared after it.
void AvatarRenderer::Destroy() {
  if (destroyed_) return;
  ReleaseEngineObject();
  destroyed_ = true;
  if (AvatarRendererDestroyHook hook = gDestroyHook.load(std::memory_order_acquire)) hook(this);
  skinMesh = nullptr;
  records_.clear();
  records_.shrink_to_fit();
  vertexWrite_.clear();
  vertexWrite_.shrink_to_fit();
  meshVertices_.clear();
  meshVertices_.shrink_to_fit();
  meshIndices_.clear();
  meshIndices_.shrink_to_fit();
  meshRecord_ = {};
  vertexWriteCount_ = 0;
}

// Keeps the rows as they were before the frame's first change: with x at 1, setting 2 and then 3
// leaves 1 in previous_ and 3 in block. The flag also tells RotateFrame that this renderer needs a
// transform record.
void AvatarRenderer::SavePrevious() {
  if (previousSaved_) return;
  previousSaved_ = true;
  previous_ = block;
}

void AvatarRenderer::SetPosition(f32 x, f32 y, f32 z) {
  SavePrevious();
  block.position = {x, y, z, 0};
}

void AvatarRenderer::SetRotation(f32 x, f32 y, f32 z, f32 w) {
  SavePrevious();
  block.rotation = {x, y, z, w};
}

void AvatarRenderer::SetScale(f32 x, f32 y, f32 z) {
  SavePrevious();
  block.scale = {x, y, z, 1};
}

void AvatarRenderer::SetSkinningInfo(const BoneTexture& record) {
  skinning = record;
  hasSkinning = true;
  // This entry points at the member, so several calls in one frame add entries that all show the
  // latest values. The engine's record below gets its own copy.
  Record(kRendererRecordSkinning, &skinning);
  if (auto* p = static_cast<SkinningRecord*>(Append(kRendererRecordSkinning, sizeof(SkinningRecord)))) {
    BoneTextureManager* textures = BoneTextureManager::Instance();
    const EngineTextureRecord* engine = textures ? textures->EntryRecord(record.entry, 0) : nullptr;
    *p = {record.range, record.tile, engine ? FrameCopy(engine, sizeof(EngineTextureRecord)) : FrameCopy(nullptr, 64)};
  }
}

// The pointer is writable and spans adjacent rows of previous_. Asking for it counts as a change,
// so the frame gets a transform record. What is written here reaches the engine only if
// PrepareFrameBlock copies previous_ into block.
f32* AvatarRenderer::PrevTransformBlock() {
  SavePrevious();
  return &previous_.position.x;
}

f32* AvatarRenderer::PrevScale() {
  SavePrevious();
  return &previous_.scale.x;
}

// Byte 48 follows three 16-byte rows (position, rotation, scale); the four matrix rows then end at
// byte 112, where the bounds start.
f32* AvatarRenderer::PrevTransformAt48() {
  SavePrevious();
  return &previous_.matrix[0].x;
}

f32* AvatarRenderer::PrevTransformAt112() {
  SavePrevious();
  return &previous_.boundsCentre.x;
}

// Repeated requests for the same n return the same memory. Another n in the same frame may return
// a different buffer, and the existing record is pointed at the newest one, so callers must not
// keep an earlier pointer.
f32* AvatarRenderer::GetVertexWriteBuffer(u32 n) {
  if (n == 0 || destroyed_) return nullptr;
  // Hooked up to the engine: the frame's buffer is class-8 frame memory, handed over in a
  // type-7 record. A buffer beyond the frame allocator's 1 MB falls back to the renderer's own.
  if (AvatarRendererManager* m = AvatarRendererManager::Instance(); m && m->IsAttached() && lists_) {
    if (frameVertices_ && frameVertexCount_ == n) return frameVertices_;
    // A vertex takes 22 * 4 = 88 bytes, so 1,000 vertices need 88,000.
    auto* vertices = static_cast<f32*>(m->BulkBytes(static_cast<size_t>(n) * kRendererVertexFloats * sizeof(f32)));
    if (vertices) {
      // With a payload size of 0, Append returns the record itself, so its payload pointer can be
      // set here and moved later without a second record.
      if (!frameVertexRecord_) frameVertexRecord_ = static_cast<FrameRecord*>(Append(kRendererRecordVertexBuffer, 0));
      if (frameVertexRecord_) frameVertexRecord_->payload = vertices;
      frameVertices_ = vertices;
      frameVertexCount_ = n;
      vertexWriteCount_ = n;
      return vertices;
    }
  }
  if (vertexWriteRecorded_ && vertexWriteCount_ == n) return vertexWrite_.data();
  const size_t floats = static_cast<size_t>(n) * kRendererVertexFloats;
  // The buffer keeps its size across frames; it grows only for a larger mesh.
  if (vertexWrite_.size() < floats) vertexWrite_.resize(floats, 0.0f);
  vertexWriteCount_ = n;
  if (!vertexWriteRecorded_) {
    Record(kRendererRecordVertexBuffer, vertexWrite_.data());
  } else {
    // The resize may have moved the array, which would leave the recorded pointer dangling.
    for (RendererRecord& r : records_)
      if (r.type == kRendererRecordVertexBuffer) r.payload = vertexWrite_.data();
  }
  vertexWriteRecorded_ = true;
  return vertexWrite_.data();
}

void AvatarRenderer::RecordMeshData(const f32* vertices, size_t vertexCount, const u32* indices,
                                    size_t indexCount) {
  if (destroyed_) return;
  const size_t n = vertexCount;
  // 65536 vertices are still accepted, because their highest index, 65535, just fits in 16 bits.
  if (n > 65536) {
    ManagedLog1("Error! AvatarRenderer: cloth mesh has more than 65536 vertices");
    return;
  }
  // Null pointers are accepted when their count is 0, which records an empty mesh.
  if ((n && !vertices) || (indexCount && !indices)) return;
  meshVertices_.assign(vertices, vertices + n * kRendererVertexFloats);
  meshIndices_.resize(indexCount);
  for (size_t i = 0; i < indexCount; ++i) meshIndices_[i] = static_cast<u16>(indices[i] & 0xFFFFu);
  // Taken after both arrays have their final size, since filling them can move their storage.
  meshRecord_ = {static_cast<i32>(n), static_cast<i32>(indexCount), meshVertices_.data(), meshIndices_.data()};
  Record(kRendererRecordClothMesh, &meshRecord_);
  // The engine's record points at the renderer's own copy, which outlives the frame.
  if (auto* record = static_cast<FrameRecord*>(Append(kRendererRecordClothMesh, 0))) record->payload = &meshRecord_;
}

// The frame pointers are dropped, not freed: their memory belongs to the manager's tags.
// vertexWrite_ and vertexWriteCount_ keep their values, and the cleared flag stops the old buffer
// from counting as this frame's.
void AvatarRenderer::BeginFrame() {
  frameVertices_ = nullptr;
  frameVertexRecord_ = nullptr;
  frameVertexCount_ = 0;
  previousSaved_ = false;
  vertexWriteRecorded_ = false;
  records_.clear();
}

}  // namespace corvane

namespace corvane {

// Returns the payload, or the FrameRecord itself when payloadBytes is 0; callers cast accordingly.
void* AvatarRenderer::Append(u32 type, size_t payloadBytes) {
  AvatarRendererManager* m = AvatarRendererManager::Instance();
  return m && !destroyed_ ? m->AppendRecord(*this, type, payloadBytes) : nullptr;
}

void AvatarRenderer::SetLayer(u32 value) {
  layer = value;
  if (auto* p = static_cast<u32*>(Append(kRendererRecordLayer, 4))) *p = value;
}

void AvatarRenderer::SetVisible(u8 value) {
  visible = value;
  if (auto* p = static_cast<u8*>(Append(kRendererRecordVisible, 1))) *p = value;
}

void AvatarRenderer::SetShadowCastingMode(u32 mode) {
  shadowCastingMode = mode;
  if (auto* p = static_cast<u32*>(Append(kRendererRecordShadowCasting, 4))) *p = mode;
}

void AvatarRenderer::SetReceiveShadow(u8 flag) {
  receiveShadow = flag;
  if (auto* p = static_cast<u8*>(Append(kRendererRecordReceiveShadow, 1))) *p = flag;
}

void AvatarRenderer::SetOddNegativeScale(u8 flag) {
  if (auto* p = static_cast<u8*>(Append(kRendererRecordOddNegativeScale, 1))) *p = flag;
}

void AvatarRenderer::SetLocalBounds(const f32* b) {
  SavePrevious();
  block.boundsCentre = {b[0], b[1], b[2], b[3]};
  block.boundsExtent = {b[4], b[5], b[6], b[7]};
  // Extents of 1, 2 and 4 give 6; the fourth float of the row does not count.
  cullingDistance = 1.5f * std::max({b[4], b[5], b[6]});
  if (engineObject_ && engineObject_->cullingRecord) std::memcpy(engineObject_->cullingRecord, &cullingDistance, 4);
}

// The mesh's floats go into the bounds only; the caller gets 16 zeroed bytes to fill. A null mesh
// leaves the bounds as they are but still appends the record.
void* AvatarRenderer::SetMesh(const f32* mesh) {
  if (mesh) SetLocalBounds(mesh);
  return Append(kRendererRecordMesh, 16);
}

void* AvatarRenderer::SetMaterial() {
  // u32 0, four material references (u64 0), four i32 -1: 56 bytes for the engine to fill.
  auto* p = static_cast<u8*>(Append(kRendererRecordMaterial, 56));
  // The references need 8-byte alignment and take bytes 8 to 39, so the four i32 start at 40; with
  // all bits set each reads as -1.
  if (p) std::memset(p + 40, 0xFF, 16);
  return p;
}

void* AvatarRenderer::SetMaterialShader(u32 shader) {
  auto* p = static_cast<PropertyRecord*>(Append(kRendererRecordProperty, sizeof(PropertyRecord)));
  if (!p) return nullptr;
  *p = {kPropertyShader, shader, -1, 0, FrameCopy(nullptr, 64)};
  // The caller gets the 64-byte block, not the record, and null if the block could not be
  // allocated.
  return p->value;
}

void* AvatarRenderer::SetMaterialTexture(u32 nameId, u32 value) {
  auto* p = static_cast<PropertyRecord*>(Append(kRendererRecordProperty, sizeof(PropertyRecord)));
  if (p) *p = {kPropertyTexture, nameId, static_cast<i32>(value), 0, nullptr};
  return p;
}

void AvatarRenderer::SetMaterialProperty(u32 kind, u32 material, u32 property, const void* value, u32 bytes) {
  auto* p = static_cast<PropertyRecord*>(Append(kRendererRecordProperty, sizeof(PropertyRecord)));
  if (p) *p = {kind, property, static_cast<i32>(material), 0, FrameCopy(value, bytes)};
}

void AvatarRenderer::SetKeyword(u32 material, const char* keyword, bool enable) {
  auto* p = static_cast<PropertyRecord*>(Append(kRendererRecordProperty, sizeof(PropertyRecord)));
  if (!p) return;
  // An empty or missing keyword still records its terminator.
  const size_t n = keyword ? std::strlen(keyword) : 0;
  // The copy starts zeroed, so the extra byte is already the terminator: a 4-letter keyword takes
  // 5 bytes.
  auto* text = static_cast<char*>(FrameCopy(nullptr, n + 1));
  if (text && n) std::memcpy(text, keyword, n);
  *p = {enable ? kPropertyKeywordEnable : kPropertyKeywordDisable, 0, static_cast<i32>(material), 0, text};
}

bool AvatarRenderer::CreateEngineObject(u32 argument) {
  AvatarRendererManager* m = AvatarRendererManager::Instance();
  unity::IEngineRenderer* engine = m ? m->EngineRenderer() : nullptr;
  if (!engine || !engine->CreateEngineObject) return false;
  unity::EngineRendererObject* object = engine->CreateEngineObject(argument);
  if (!object) return false;
  // Set before Register, which may report this object's EngineId as new.
  engineObject_ = object;
  object->renderer = this;
  object->creationArgument = argument;
  creationArgument_ = argument;
  m->Register(this);
  // Marks the block as saved, so the renderer's first frame carries a transform record even if
  // nothing moves it.
  SavePrevious();
  return true;
}

// RotateFrame calls this just before it copies block into the transform record, so the branch
// decides which rows the engine receives.
void AvatarRenderer::PrepareFrameBlock() {
  // A renderer made with another argument than 1 and culled by the engine draws the block it
  // had at the frame's start; any other keeps its rows and refreshes the saved block.
  if (creationArgument_ != 1 && engineObject_ && engineObject_->cullingRecord)
    block = previous_;
  else
    previous_ = block;
}

}  // namespace corvane
