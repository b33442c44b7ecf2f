// The render command stream: the bytes of each command, frames played whole, vertex-buffer
// uploads and releases in stream order, bone-texture updates by native texture and by engine
// id, frames consumed without a back-end, and the limits of the managers behind them.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "render/dyn_vbo.h"
#include "render/render_command_ring.h"
#include "render/render_command_stream.h"
#include "tests/corvane/log_capture.h"
#include "tests/corvane/render/recording_render_api.h"

using namespace corvane;
using corvanetest::RecordingRenderAPI;

namespace {

void* Native(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Ends the frame on the library's stream and plays every committed frame.
u32 EndAndPlay(RenderAPI* api, unity::IEngineRenderer* engine = nullptr) {
  RenderCommandWriter::Get().EndFrame();
  return RenderCommandReader::Get().PlayCommittedFrames(api, engine);
}

// The engine's id-to-texture table: id n maps to texture 0x1000 + n, id 0 to nothing.
void* TextureOfId(u32 id) { return id ? Native(0x1000 + id) : nullptr; }

class RenderStream : public ::testing::Test {
 protected:
  corvanetest::LogCapture log;
  RecordingRenderAPI api;
};

}  // namespace

TEST(RenderCommandBytes, EachCommandIsItsCodeAndOperandsInOrder) {
  constexpr u32 kGap = 0xFFFFFFFFu;  // the 4 bytes an aligned value skips: never written
  struct Row {
    const char* name;
    void (*write)(RenderCommandWriter&);
    std::vector<u32> words;  // what the ring holds, 4-byte words from the command's start
    u32 bytes;
  } rows[] = {
      {"10001 after a gap", [](RenderCommandWriter& w) { w.WriteUpdateTexture(Native(0x1122334455667788ull), Native(0xAABB), 128, 64); },
       {10001, kGap, 0x55667788u, 0x11223344u, 0xAABB, 0, 128, 64}, 32},
      {"10002", [](RenderCommandWriter& w) { w.WriteUpdateTextureById(Native(0x10), 77, 128, 64); },
       {10002, kGap, 0x10, 0, 77, 128, 64}, 28},
      {"10003 unaligned", [](RenderCommandWriter& w) { w.WriteUploadVertexBuffer({3, 9}, 2); }, {10003, 3, 9, 2}, 16},
      {"10004 takes 12 bytes", [](RenderCommandWriter& w) { w.WriteReleaseVertexBuffer({5, 1}); }, {10004, 5, 1}, 12},
  };
  for (const Row& r : rows) {
    RenderCommandRing ring(256);
    RenderCommandWriter writer(ring);
    r.write(writer);
    EXPECT_EQ(ring.ProducerPosition(), 0u) << r.name;  // nothing is visible before the frame's end
    writer.EndFrame();
    EXPECT_EQ(ring.ProducerPosition(), r.bytes + 4) << r.name;
    for (size_t i = 0; i < r.words.size(); ++i) {
      const u32 word = ring.Get32();
      if (r.words[i] != kGap) {
        EXPECT_EQ(word, r.words[i]) << r.name << " word " << i;
      }
    }
    EXPECT_EQ(ring.Get32(), 10005u) << r.name;
  }
}

TEST(RenderCommandBytes, UnknownCodesAreSkippedAndAFrameIsPlayedWhole) {
  RenderCommandRing ring(256);
  RenderCommandReader reader(ring);
  RecordingRenderAPI api;
  EXPECT_FALSE(reader.PlayFrame(&api, nullptr));  // no committed frame: back at once
  ring.Put32(12345);  // unknown: no operands read
  ring.Put32(10005);
  ring.Put32(10005);
  ring.CommitWrite();
  EXPECT_TRUE(reader.PlayFrame(&api, nullptr));
  EXPECT_EQ(api.frameEnds, std::vector<u32>{1});
  EXPECT_EQ(ring.ConsumerPosition(), 8u);  // one frame released, the second still there
  EXPECT_TRUE(reader.PlayFrame(&api, nullptr));
  EXPECT_FALSE(reader.PlayFrame(&api, nullptr));
}

TEST_F(RenderStream, QueuedUploadsReachTheBoundBuffersOfTheCompletedCopy) {
  DynVboManager& m = DynVboManager::Get();
  const DynVboHandle all = m.Create(2);
  const DynVboHandle second = m.Create(1);
  ASSERT_TRUE(m.SetNativeBuffer(all, Native(0x10), -1));
  ASSERT_TRUE(m.SetNativeBuffer(second, Native(0x21), 1));  // bound for copy 1 only
  EXPECT_FALSE(m.SetNativeBuffer(all, Native(0x10), 3));
  *m.GetBuffer(all)->GetWritePointer(1, 21) = 7.0f;
  m.EnqueueUpload(all);
  m.EnqueueUpload(second);
  m.EnqueueUpload(second);  // queued twice: uploaded twice
  m.EnqueueUpload({99, 0});  // invalid: ignored
  EXPECT_EQ(m.PendingUploadCount(), 3u);
  m.FinishWrite();
  EXPECT_EQ(m.PendingUploadCount(), 0u);
  EXPECT_EQ(EndAndPlay(&api), 1u);
  ASSERT_EQ(api.buffers.size(), 3u);
  EXPECT_EQ(api.buffers[0].buffer, Native(0x10));
  EXPECT_EQ(api.buffers[0].size, 2 * 88);
  EXPECT_EQ(api.buffers[0].data, m.GetBuffer(all)->Copy(0));
  EXPECT_EQ(static_cast<const f32*>(api.buffers[0].data)[22 + 21], 7.0f);
  // Copy 0 of the second buffer goes to copy 1's engine buffer, with copy 0's bytes.
  EXPECT_EQ(api.buffers[1].buffer, Native(0x21));
  EXPECT_EQ(api.buffers[1].data, m.GetBuffer(second)->Copy(0));
  m.Release(all);
  m.Release(second);
  EndAndPlay(&api);
}

TEST_F(RenderStream, AnUploadPlayedAfterItsReleaseIsSkippedAndTheReleaseFreesLast) {
  DynVboManager& m = DynVboManager::Get();
  const DynVboHandle h = m.Create(4);
  m.SetNativeBuffer(h, Native(0x30), -1);
  m.EnqueueUpload(h);
  m.FinishWrite();
  RenderCommandWriter::Get().EndFrame();  // frame N-1: the upload
  m.Release(h);                           // frame N: the release
  EXPECT_FALSE(m.IsValid(h));
  EXPECT_EQ(m.GetBuffer(h), nullptr);
  m.Release(h);  // twice: the stale version does nothing
  const size_t slots = m.SlotCount();
  const DynVboHandle before = m.Create(1);
  EXPECT_EQ(static_cast<size_t>(before.index), slots);  // the index is not reused yet
  EXPECT_EQ(EndAndPlay(&api), 2u);
  EXPECT_TRUE(api.buffers.empty());
  const DynVboHandle after = m.Create(1);
  EXPECT_EQ(after.index, h.index);
  EXPECT_EQ(after.version, h.version + 1);
  m.Release(before);
  m.Release(after);
  EndAndPlay(&api);
}

TEST_F(RenderStream, WithoutABackEndFramesAreConsumedAndReleasesStillFree) {
  DynVboManager& m = DynVboManager::Get();
  const DynVboHandle h = m.Create(1);
  m.SetNativeBuffer(h, Native(0x40), -1);
  m.EnqueueUpload(h);
  m.FinishWrite();
  m.Release(h);
  EXPECT_EQ(EndAndPlay(nullptr), 1u);
  EXPECT_EQ(m.Create(1).index, h.index);  // freed by the played release
}

TEST_F(RenderStream, AReleaseOffTheMainThreadIsQueuedForTheFramesEnd) {
  DynVboManager& m = DynVboManager::Get();
  const DynVboHandle h = m.Create(1);
  m.SetNativeBuffer(h, Native(0x50), -1);
  m.EnqueueUpload(h);
  std::thread([&] { m.Release(h); }).join();
  FlushQueuedLogs();
  EXPECT_EQ(log.Texts(), std::vector<std::string>{
                             "Error! DynVboManager::Release called off the main thread: freed after the frame's end"});
  EXPECT_FALSE(m.IsValid(h));
  EXPECT_EQ(EndAndPlay(&api), 1u);
  EXPECT_NE(m.Create(1).index, h.index);  // its 10004 is not written yet
  m.FinishWrite();                         // the stale upload (skipped), then the queued release
  EXPECT_EQ(EndAndPlay(&api), 1u);
  EXPECT_TRUE(api.buffers.empty());
  EXPECT_EQ(m.Create(1).index, h.index);
}

TEST_F(RenderStream, CreateRefusesCopiesPastTheUploadSize) {
  DynVboManager& m = DynVboManager::Get();
  const DynVboHandle big = m.Create(kDynVboMaxVertices + 1);
  EXPECT_EQ(big.index, -1);
  EXPECT_EQ(big.version, 0u);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error! DynVboManager::Create: vertex count too large for one upload"});
  EXPECT_EQ(kDynVboMaxVertices, 24403223u);
  EXPECT_EQ(kDynVboDefaultDebugColour[0] + kDynVboDefaultDebugColour[3], 2.0f);
}

TEST_F(RenderStream, BoneTexturesUploadByNativeTextureBelowVersion115AndByIdFrom115) {
  BoneTextureManager& m = BoneTextureManager::Get();
  DefaultTextureBlock* def = m.SetTileInfo(16, 4, 128, Native(0x900));
  ASSERT_NE(def, nullptr);
  u32 defaultId = 5;
  std::memcpy(def->record.bytes + 16, &defaultId, 4);
  BoneTexture t;
  ASSERT_TRUE(m.CreateTexture(10, t));
  EngineTextureRecord* records[3];
  for (u32 c = 0; c < 3; ++c) {
    records[c] = m.SetNativeTexture(t.entry, c, Native(0x800 + c));
    ASSERT_NE(records[c], nullptr);
    const u32 id = 20 + c;
    std::memcpy(records[c]->bytes + 16, &id, 4);
  }
  EXPECT_TRUE(m.IsEntryAvailable(t.entry));
  EXPECT_EQ(m.SetNativeTexture(t.entry, 3, Native(1)), nullptr);
  EXPECT_EQ(m.SetNativeTexture(t.entry + 1, 0, Native(1)), nullptr);
  m.GetCpuBuffer(t.entry)[m.MatrixOffset(t.tile, t.FirstColumn(), 2, 1)] = 3.5f;

  m.SetEngineVersion(114);
  m.FinishWrite();
  unity::IEngineRenderer engine{};
  engine.GetNativeTexture = &TextureOfId;
  EndAndPlay(&api, &engine);
  ASSERT_EQ(api.textures.size(), 2u);
  EXPECT_EQ(api.textures[0].texture, Native(0x800));
  EXPECT_EQ(api.textures[0].width, 128);
  EXPECT_EQ(api.textures[0].height, 64);
  EXPECT_EQ(api.textures[0].floats[m.MatrixOffset(t.tile, t.FirstColumn(), 2, 1)], 3.5f);
  EXPECT_EQ(api.textures[1].texture, Native(0x900));
  EXPECT_EQ(api.textures[1].data, m.DefaultData());
  // The fourth row of every default bone matrix is zero, the first three the identity.
  const std::vector<f32>& d = api.textures[1].floats;
  for (u32 row = 0; row < 4; ++row)
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(d[m.MatrixOffset(3, 0, 9, row) + k], row < 3 && k == row ? 1.0f : 0.0f);

  api.textures.clear();
  m.SetEngineVersion(115);
  m.FinishWrite();
  EndAndPlay(&api, &engine);
  ASSERT_EQ(api.textures.size(), 2u);
  EXPECT_EQ(api.textures[0].texture, Native(0x1000 + 21));  // copy 1's record
  EXPECT_EQ(api.textures[1].texture, Native(0x1000 + 5));
  // An id the engine does not know is skipped; so is the default with its skip byte set.
  api.textures.clear();
  const u32 unknown = 0;
  std::memcpy(records[2]->bytes + 16, &unknown, 4);
  def->skipDefaultUpload = 1;
  m.FinishWrite();
  EndAndPlay(&api, &engine);
  EXPECT_TRUE(api.textures.empty());
  m.ReleaseTexture(t);
}

TEST_F(RenderStream, ATextureUpdateWrittenBeforeItsTextureWasUnboundIsNotPlayed) {
  BoneTextureManager& m = BoneTextureManager::Get();
  ASSERT_NE(m.SetTileInfo(16, 4, 128, Native(0x900)), nullptr);
  BoneTexture t;
  ASSERT_TRUE(m.CreateTexture(4, t));
  for (u32 c = 0; c < 3; ++c) m.SetNativeTexture(t.entry, c, Native(0x700 + c));
  m.SetEngineVersion(100);
  m.FinishWrite();
  RenderCommandWriter::Get().EndFrame();
  m.ClearNativeTextures();  // the device went
  EXPECT_FALSE(m.IsEntryAvailable(t.entry));
  RenderCommandReader::Get().PlayCommittedFrames(&api, nullptr);
  EXPECT_TRUE(api.textures.empty());
  m.ReleaseTexture(t);
}

TEST_F(RenderStream, TileLayoutsOutOfRangeAreRefused) {
  BoneTextureManager& m = BoneTextureManager::Get();
  struct Row {
    i32 tiles, rows, width;
    bool accepted;
  } rows[] = {
      {16, 4, 128, true},    {0, 4, 128, false},    {16, 0, 128, false},  {16, 4, 0, false},
      {-1, 4, 128, false},   {16, 2, 128, false},   {16, 3, 128, true},   {1, 3, 16384, true},
      {1, 3, 16385, false},  {4096, 4, 1, true},    {4097, 4, 1, false},  {16, 4, -128, false},
  };
  for (const Row& r : rows) {
    log.Clear();
    EXPECT_EQ(m.SetTileInfo(r.tiles, r.rows, r.width, Native(0x900)) != nullptr, r.accepted)
        << r.tiles << " " << r.rows << " " << r.width;
    EXPECT_EQ(log.Texts().size(), r.accepted ? 0u : 1u);
  }
  ASSERT_NE(m.SetTileInfo(16, 4, 128, Native(0x900)), nullptr);
  EXPECT_EQ(m.GetUpdateBufferId(), 0);
  BoneTexture t;
  ASSERT_TRUE(m.CreateTexture(4, t));
  // Entries keep their copies' size: another size is refused while they exist, the same works.
  EXPECT_EQ(m.SetTileInfo(8, 4, 128, Native(0x900)), nullptr);
  EXPECT_NE(m.SetTileInfo(8, 8, 128, Native(0x901)), nullptr);
  m.SetNativeTexture(t.entry, 0, Native(0x700));
  EXPECT_EQ(m.SetTileInfo(8, 8, 128, nullptr), nullptr);  // null texture: bindings cleared
  EXPECT_FALSE(m.IsEntryAvailable(t.entry));
  for (i32 expected : {0, 0, 1, 2, 0}) {
    EXPECT_EQ(m.GetUpdateBufferId(), expected);
    m.FinishWrite();
  }
  m.ReleaseTexture(t);
  EndAndPlay(nullptr);
}
