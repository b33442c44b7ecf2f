#include "render/avatar_renderer.h"

#include <atomic>

#include "core/log/log.h"
#include "secondary-motion/cloth_asset.h"

namespace corvane {

namespace {
std::atomic<AvatarRendererDestroyHook> gDestroyHook{nullptr};

template <typename T>
TrackedAllocator<T> RendererAllocator() {
  return TrackedAllocator<T>("AvatarRenderer");
}
}  // namespace

void SetAvatarRendererDestroyHook(AvatarRendererDestroyHook hook) { gDestroyHook.store(hook, std::memory_order_release); }

AvatarRenderer::AvatarRenderer()
    : records_(RendererAllocator<RendererRecord>()),
      vertexWrite_(RendererAllocator<f32>()),
      meshVertices_(RendererAllocator<f32>()),
      meshIndices_(RendererAllocator<u16>()) {}

void AvatarRenderer::Destroy() {
  if (destroyed_) return;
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
  Record(kRendererRecordSkinning, &skinning);
}

f32* AvatarRenderer::PrevTransformBlock() {
  SavePrevious();
  return &previous_.position.x;
}

f32* AvatarRenderer::PrevScale() {
  SavePrevious();
  return &previous_.scale.x;
}

f32* AvatarRenderer::PrevTransformAt48() {
  SavePrevious();
  return &previous_.matrix[0].x;
}

f32* AvatarRenderer::PrevTransformAt112() {
  SavePrevious();
  return &previous_.boundsCentre.x;
}

f32* AvatarRenderer::GetVertexWriteBuffer(u32 n) {
  if (n == 0 || destroyed_) return nullptr;
  if (vertexWriteRecorded_ && vertexWriteCount_ == n) return vertexWrite_.data();
  const size_t floats = static_cast<size_t>(n) * kRendererVertexFloats;
  // The buffer keeps its size across frames; it grows only for a larger mesh.
  if (vertexWrite_.size() < floats) vertexWrite_.resize(floats, 0.0f);
  vertexWriteCount_ = n;
  if (!vertexWriteRecorded_) {
    Record(kRendererRecordVertexBuffer, vertexWrite_.data());
  } else {
    for (RendererRecord& r : records_)
      if (r.type == kRendererRecordVertexBuffer) r.payload = vertexWrite_.data();
  }
  vertexWriteRecorded_ = true;
  return vertexWrite_.data();
}

void AvatarRenderer::RecordMeshData(const ClothAsset& asset) {
  if (destroyed_) return;
  const size_t n = asset.GraphicVertexCount();
  if (n > 65536) {
    ManagedLog1("Error! AvatarRenderer: cloth mesh has more than 65536 vertices");
    return;
  }
  meshVertices_.assign(n * kRendererVertexFloats, 0.0f);
  asset.BuildGraphicMeshVertices(meshVertices_.data(), n);
  const TrackedVector<u32>& indices = asset.data.graphicIndices;
  meshIndices_.resize(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) meshIndices_[i] = static_cast<u16>(indices[i] & 0xFFFFu);
  meshRecord_ = {static_cast<i32>(n), static_cast<i32>(indices.size()), meshVertices_.data(), meshIndices_.data()};
  Record(kRendererRecordClothMesh, &meshRecord_);
}

void AvatarRenderer::BeginFrame() {
  previousSaved_ = false;
  vertexWriteRecorded_ = false;
  records_.clear();
}

}  // namespace corvane
