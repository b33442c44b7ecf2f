/*
 * Stands in for a real back-end and stores each recorded call in public vectors and counters,
 * which a test reads afterwards. Queries are plain numbers: creating one returns the running
 * count, and reading one uses that number as an index into results the test filled in beforehand.
 * Nothing is ever cleared here, so records pile up until the test empties them.
 */
#pragma once
// A render back-end for tests that keeps what it is asked to do: texture updates with the
// bytes they carried, vertex-buffer updates, frame ends and occlusion calls. Query results are
// scripted per query.
#include <cstring>
#include <string>
#include <vector>

#include "render/render_api.h"

namespace corvanetest {

class RecordingRenderAPI final : public corvane::RenderAPI {
 public:
  struct TextureUpdate {
    void* texture;
    i32 width, height;
    // Kept to compare addresses only; the texels are in the copy below, which outlives the
    // caller's memory.
    const void* data;
    std::vector<f32> floats;  // width x height x 4
  };
  struct BufferUpdate {
    void* buffer;
    // The bytes are not copied, so they can be read only while the caller's memory lives.
    const void* data;
    i32 size;
  };

  explicit RecordingRenderAPI(i32 type = 2) : type_(type) {}
  void ProcessDeviceEvent(i32 e, unity::IUnityInterfaces*) override { events.push_back(e); }
  bool UsesReversedDepth() override { return false; }
  void UpdateTexture(void* t, i32 w, i32 h, const void* d) override {
    TextureUpdate u{t, w, h, d, {}};
    u.floats.resize(static_cast<size_t>(w) * h * 4);
    // Reads width x height x 16 bytes, 512 for 8 x 4, so the source must hold that many.
    std::memcpy(u.floats.data(), d, u.floats.size() * 4);
    textures.push_back(std::move(u));
  }
  void* BeginWriteTexture(void*) override { return nullptr; }
  void EndWriteTexture(void*) override {}
  void Reserved7() override {}
  void UpdateVertexBuffer(void* b, const void* d, i32 size) override { buffers.push_back({b, d, size}); }
  void OnFrameEnd(u32 a) override { frameEnds.push_back(a); }
  void CreateOcclusionResources() override { calls.push_back("CreateOcclusionResources"); }
  bool OcclusionReady() const override { return occlusionReady; }
  u32 GetVertexBufferSize(void*) override { return indexBufferBytes; }
  void BeginOcclusionDraw(const f32*, void*, void*, u32 stride) override {
    calls.push_back("Begin:" + std::to_string(stride));
  }
  void DrawOcclusionBox(const f32* world, u32 count) override {
    // Element 12 is the x translation: 36 indices at x = 2 give "Draw:36:2.000000".
    calls.push_back("Draw:" + std::to_string(count) + ":" + std::to_string(world[12]));
  }
  // Counting up first makes the first handle 1, so none is null.
  void* CreateQuery() override { return reinterpret_cast<void*>(++madeQueries); }
  void ReleaseQuery(void*) override { ++releasedQueries; }
  void BeginQuery(void*) override {}
  void EndQuery(void*) override {}
  u32 GetQueryResult(void* q) override {
    const size_t i = reinterpret_cast<size_t>(q);
    // With results {0, 5}, query 1 reads 5 and query 2 is not ready; entry 0 is a filler.
    return i < queryResults.size() ? queryResults[i] : 0xFFFFFFFFu;
  }
  void EndOcclusionDraw() override { calls.push_back("End"); }
  i32 RendererType() const override { return type_; }

  std::vector<i32> events;
  std::vector<TextureUpdate> textures;
  std::vector<BufferUpdate> buffers;
  std::vector<u32> frameEnds;
  std::vector<std::string> calls;
  std::vector<u32> queryResults;  // by query number (1 ..)
  bool occlusionReady = true;
  u32 indexBufferBytes = 72;
  size_t madeQueries = 0;
  size_t releasedQueries = 0;

 private:
  i32 type_;
};

}  // namespace corvanetest
