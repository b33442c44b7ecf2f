#pragma once
// The render command stream: the only way the main thread asks the render thread to touch GPU
// resources of bone textures and dynamic vertex buffers. A command is a u32 code and its
// operands, put into the render command ring; the render thread plays one frame (up to and
// including the end-of-frame command) per render event against the current back-end.
//
//   code   operands                                                         bytes
//   10001  data (u64, aligned), native texture (u64, aligned), width, height  up to 32
//   10002  data (u64, aligned), engine texture id, width, height              up to 24
//   10003  vertex-buffer handle (u64: index then version, unaligned), copy     16
//   10004  vertex-buffer handle (u64, unaligned)                              12
//   10005  none (end of frame)                                                 4
//
// Pointers are addresses in this process; the bone-texture and vertex-buffer managers keep
// what they point to alive until the frame has been played.
#include <mutex>

#include "common/base/types.h"
#include "platform/unity/unity_interfaces.h"
#include "render/dyn_vbo.h"

namespace corvane {

class RenderAPI;
class RenderCommandRing;

enum RenderCommandId : u32 {
  kCommandUpdateTexture = 10001,
  kCommandUpdateTextureById = 10002,
  kCommandUploadVertexBuffer = 10003,
  kCommandReleaseVertexBuffer = 10004,
  kCommandEndFrame = 10005,
};

// The producer side. Each command is written whole under the writer's mutex: a release may
// write its command from a thread other than the main thread's end of frame.
class RenderCommandWriter {
 public:
  explicit RenderCommandWriter(RenderCommandRing& ring) : ring_(ring) {}
  // The writer of the library's ring.
  static RenderCommandWriter& Get();

  void WriteUpdateTexture(const void* data, void* nativeTexture, u32 width, u32 height);
  void WriteUpdateTextureById(const void* data, u32 engineTextureId, u32 width, u32 height);
  void WriteUploadVertexBuffer(DynVboHandle handle, i32 copy);
  void WriteReleaseVertexBuffer(DynVboHandle handle);
  // The end-of-frame command, then the frame is committed to the render thread.
  void EndFrame();

  // Held by the library's unload while it drops the ring's bytes.
  std::mutex& Mutex() { return mutex_; }

 private:
  RenderCommandRing& ring_;
  std::mutex mutex_;
};

// The consumer side.
class RenderCommandReader {
 public:
  explicit RenderCommandReader(RenderCommandRing& ring) : ring_(ring) {}
  static RenderCommandReader& Get();

  // Plays one committed frame: every command up to and including its end of frame, then the
  // bytes are released. With no back-end the frame is consumed all the same: uploads are
  // skipped and releases still free their buffers. engine resolves engine texture ids (may be
  // null: such updates are skipped). False, with nothing read, when no frame is committed.
  bool PlayFrame(RenderAPI* api, unity::IEngineRenderer* engine);
  // Plays every committed frame as PlayFrame does; the number played.
  u32 PlayCommittedFrames(RenderAPI* api, unity::IEngineRenderer* engine);
  // Reads the operands of one command and performs it. An unknown code reads nothing.
  void Execute(u32 code, RenderAPI* api, unity::IEngineRenderer* engine);

 private:
  RenderCommandRing& ring_;
};

}  // namespace corvane
