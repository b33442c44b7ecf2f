/*
 * Carries GPU work to the render thread through one shared ring. Each writer method puts a code
 * and its operands under the mutex, and EndFrame closes and commits the frame. PlayFrame then
 * reads codes until the end-of-frame code, and Execute takes the operands of each command in the
 * order they were written. A command carries no length, so writer and reader must agree on the
 * order, width and alignment flag of every operand.
 */
#include "render/render_command_stream.h"

#include "render/bone_texture_manager.h"
#include "render/render_api.h"
#include "render/render_command_ring.h"

namespace corvane {

namespace {
u64 PointerBits(const void* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }
void* BitsPointer(u64 v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
// The index fills the low half and the version the high half: index 5, version 2 gives
// 0x0000000200000005. Going through u32 first keeps an index of -1 from sign-extending over the
// version.
u64 HandleBits(DynVboHandle h) { return static_cast<u64>(static_cast<u32>(h.index)) | (static_cast<u64>(h.version) << 32); }
DynVboHandle BitsHandle(u64 v) { return {static_cast<i32>(static_cast<u32>(v)), static_cast<u32>(v >> 32)}; }
}  // namespace

// Producers share this one object so that its mutex covers them all; a second writer on the same
// ring would lock a mutex of its own.
RenderCommandWriter& RenderCommandWriter::Get() {
  static RenderCommandWriter writer(GetRenderCommandRing());
  return writer;
}

RenderCommandReader& RenderCommandReader::Get() {
  static RenderCommandReader reader(GetRenderCommandRing());
  return reader;
}

void RenderCommandWriter::WriteUpdateTexture(const void* data, void* nativeTexture, u32 width, u32 height) {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Put32(kCommandUpdateTexture);
  // An aligned put may pad, depending on where the ring stands, so the reader has to pass true for
  // the same operands to skip the same bytes.
  ring_.Put64(PointerBits(data), true);
  ring_.Put64(PointerBits(nativeTexture), true);
  ring_.Put32(width);
  ring_.Put32(height);
}

void RenderCommandWriter::WriteUpdateTextureById(const void* data, u32 engineTextureId, u32 width, u32 height) {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Put32(kCommandUpdateTextureById);
  ring_.Put64(PointerBits(data), true);
  ring_.Put32(engineTextureId);
  ring_.Put32(width);
  ring_.Put32(height);
}

void RenderCommandWriter::WriteUploadVertexBuffer(DynVboHandle handle, i32 copy) {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Put32(kCommandUploadVertexBuffer);
  ring_.Put64(HandleBits(handle), false);
  ring_.Put32(static_cast<u32>(copy));
}

void RenderCommandWriter::WriteReleaseVertexBuffer(DynVboHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Put32(kCommandReleaseVertexBuffer);
  ring_.Put64(HandleBits(handle), false);
}

void RenderCommandWriter::EndFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The code and the commit share one lock, so no other command can slip in behind the
  // end-of-frame code of the frame being committed.
  ring_.Put32(kCommandEndFrame);
  ring_.CommitWrite();
}

// Each case reads all its operands before it tests anything, so a command that is skipped still
// leaves the ring at the next code.
void RenderCommandReader::Execute(u32 code, RenderAPI* api, unity::IEngineRenderer* engine) {
  switch (code) {
    case kCommandUpdateTexture: {
      const void* data = BitsPointer(ring_.Get64(true));
      void* texture = BitsPointer(ring_.Get64(true));
      const u32 width = ring_.Get32();
      const u32 height = ring_.Get32();
      // A texture unbound since the command was written (rebinding, device shutdown) is no
      // longer the engine's to write.
      BoneTextureManager* textures = BoneTextureManager::Instance();
      if (api && texture && textures && textures->IsNativeTextureBound(texture))
        api->UpdateTexture(texture, static_cast<i32>(width), static_cast<i32>(height), data);
      break;
    }
    case kCommandUpdateTextureById: {
      const void* data = BitsPointer(ring_.Get64(true));
      const u32 id = ring_.Get32();
      const u32 width = ring_.Get32();
      const u32 height = ring_.Get32();
      if (api && engine && engine->GetNativeTexture) {
        // The id is resolved when the command is played, not when it was written; an id that gives
        // no texture is skipped.
        if (void* texture = engine->GetNativeTexture(id))
          api->UpdateTexture(texture, static_cast<i32>(width), static_cast<i32>(height), data);
      }
      break;
    }
    case kCommandUploadVertexBuffer: {
      const DynVboHandle handle = BitsHandle(ring_.Get64(false));
      const i32 copy = static_cast<i32>(ring_.Get32());
      // A handle released since the command was written is skipped.
      if (api)
        if (DynVboManager* buffers = DynVboManager::Instance()) buffers->UploadCopy(handle, copy, *api);
      break;
    }
    case kCommandReleaseVertexBuffer: {
      const DynVboHandle handle = BitsHandle(ring_.Get64(false));
      // Freeing needs no back-end, so this case does not test api.
      if (DynVboManager* buffers = DynVboManager::Instance()) buffers->FreeBuffer(handle);
      break;
    }
    case kCommandEndFrame:
      if (api) api->OnFrameEnd(1);
      break;
    default:
      break;
  }
}

bool RenderCommandReader::PlayFrame(RenderAPI* api, unity::IEngineRenderer* engine) {
  // A render event without a committed frame returns at once instead of blocking the engine.
  if (!ring_.HasCommittedBytes()) return false;
  // No further check for committed bytes is needed inside the loop, because EndFrame commits only
  // after writing the code that ends it.
  u32 code = ring_.Get32();
  while (code != kCommandEndFrame) {
    Execute(code, api, engine);
    code = ring_.Get32();
  }
  Execute(code, api, engine);
  ring_.CommitRead();
  return true;
}

u32 RenderCommandReader::PlayCommittedFrames(RenderAPI* api, unity::IEngineRenderer* engine) {
  u32 frames = 0;
  while (PlayFrame(api, engine)) ++frames;
  return frames;
}

}  // namespace corvane
