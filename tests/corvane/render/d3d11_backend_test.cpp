// The Direct3D 11 back-end on the recording device: the calls of the occlusion pass at
// feature levels 9.3 and 10.0, texture and vertex-buffer updates byte for byte, refusals that
// write nothing, queries that are not ready for a while, and every object released again.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d11/recording_device.h"
#include "platform/unity/unity_host.h"
#include "render/d3d11/render_api_d3d11.h"
#include "tests/corvane/log_capture.h"

using namespace corvane;

// C linkage at global scope lets the compiler test below bind to the D3DCompile that is linked
// into the program.
extern "C" HRESULT D3DCompile(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR, UINT,
                              UINT, ID3DBlob**, ID3DBlob**);

namespace {

// Tests compare the whole text, so a change of wording in the back-end has to be made here and in
// the OpenGL test too.
const std::string kSizeMessage = "Fatal Error! dataSize != desc.ByteWidth when updating vertex buffer, pls call for dorvik";
const std::string kNullMessage = "Fatal Error! d3dbuf = null when updating vertex buffer, pls call for dorvik";

// A back-end that took the recording device at the initialise event.
struct Rig {
  // The host must hold the device before the initialise event, since that event is where the
  // back-end asks for it.
  explicit Rig(D3D_FEATURE_LEVEL level) : device(level), host(unity::kRendererD3D11) {
    host.SetD3D11Device(device.Device());
    api.ProcessDeviceEvent(unity::kDeviceEventInitialize, host.Interfaces());
  }
  // Members are destroyed in reverse order, so the back-end goes first and still has a live device
  // to release its objects to.
  d3d11::RecordingDevice device;
  unity::UnityHost host;
  RenderAPI_D3D11 api;
};

class D3D11Backend : public ::testing::Test {
 protected:
  corvanetest::LogCapture log;
};

}  // namespace

TEST_F(D3D11Backend, TheOcclusionPassCallsAtFeatureLevels93And100) {
  struct Row {
    // Reversed depth puts near at 1, so both settings flip: comparison 4 is less-or-equal and 7 is
    // greater-or-equal, and the bias changes sign so that it still moves the box towards the
    // viewer.
    D3D_FEATURE_LEVEL level;
    bool reversed;
    const char* bias;
    const char* depthFunc;
  } rows[] = {{D3D_FEATURE_LEVEL_9_3, false, "-167", "4"},
              {D3D_FEATURE_LEVEL_10_0, true, "167", "7"},
              {D3D_FEATURE_LEVEL_11_0, true, "167", "7"}};
  for (const Row& r : rows) {
    Rig rig(r.level);
    EXPECT_EQ(rig.api.UsesReversedDepth(), r.reversed);
    rig.api.CreateOcclusionResources();
    ASSERT_TRUE(rig.api.OcclusionReady());
    // The list is compared as a whole, so order counts as well as content. Each 64-byte buffer
    // holds one matrix of 16 floats. Depth write 0 and colour mask 0 mean that a box is tested and
    // counted but leaves no mark on the picture.
    const std::vector<std::string> creation = {
        "CreateBuffer 64 usage=0 bind=4",
        "CreateBuffer 64 usage=0 bind=4",
        "CreateVertexShader",
        "CreatePixelShader",
        "CreateInputLayout 1",
        std::string("CreateRasterizerState fill=3 cull=1 ccw=0 bias=") + r.bias + " clip=1",
        std::string("CreateDepthStencilState depth=1 write=0 func=") + r.depthFunc + " stencil=0",
        "CreateBlendState blend=0 mask=0",
    };
    EXPECT_EQ(rig.device.Calls(), creation) << r.level;

    ID3D11Buffer* vertices = rig.device.CreateVertexBuffer(8 * 12, false);
    ID3D11Buffer* indices = rig.device.CreateVertexBuffer(36 * 2, false, D3D11_BIND_INDEX_BUFFER);
    EXPECT_EQ(rig.api.GetVertexBufferSize(indices), 72u);
    // Drops the creation calls, so that the next comparison holds the draw alone.
    rig.device.ClearCalls();
    f32 viewProjection[16] = {};
    f32 world[16] = {};
    // The expected calls show only the upload size of 64 bytes, so these matrix values are not
    // themselves checked.
    viewProjection[0] = 2.0f;
    world[5] = 3.0f;
    rig.api.BeginOcclusionDraw(viewProjection, indices, vertices, 12);
    rig.api.DrawOcclusionBox(world, 36);
    // The first upload is the view-projection, bound to slot 0 once per pass; the second is the
    // world matrix, bound to slot 1 for the box. Format 57 is the 16-bit index format and topology
    // 4 a triangle list.
    const std::vector<std::string> draw = {
        "OMSetDepthStencilState 0", "RSSetState", "OMSetBlendState null 4294967295", "UpdateSubresource 64",
        "VSSetConstantBuffers 0 1", "VSSetShader", "PSSetShader", "IASetInputLayout", "IASetPrimitiveTopology 4",
        "IASetIndexBuffer 57 0", "IASetVertexBuffers 0 1 stride=12 offset=0", "UpdateSubresource 64",
        "VSSetConstantBuffers 1 1", "DrawIndexed 36 0 0"};
    EXPECT_EQ(rig.device.Calls(), draw) << r.level;
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(rig.device.Faults().empty()) << rig.device.Faults().front();
    // The test gives up its own buffers first, so that the count after the shutdown shows just
    // what the back-end still holds.
    vertices->Release();
    indices->Release();
    rig.api.ProcessDeviceEvent(unity::kDeviceEventShutdown, nullptr);
    EXPECT_EQ(rig.device.LiveObjects(), 2) << r.level;  // the device and its context: nothing leaked
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(D3D11Backend, TextureUpdatesKeepTheirBytesAndOtherSizesWriteNothing) {
  Rig rig(D3D_FEATURE_LEVEL_11_0);
  ID3D11Texture2D* texture = rig.device.CreateTexture(8, 4);
  std::vector<f32> data(8 * 4 * 4);
  // Steps of one from -7.5 to 119.5 are exact as floats and all differ, so a swapped or shifted
  // texel would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<f32>(i) - 7.5f;
  const int live = rig.device.LiveObjects();
  rig.api.UpdateTexture(texture, 8, 4, data.data());
  EXPECT_EQ(rig.device.Calls(), std::vector<std::string>{"UpdateSubresource 128"});  // row pitch width x 16
  const std::vector<u8>& bytes = rig.device.Bytes(texture);
  ASSERT_EQ(bytes.size(), data.size() * 4);
  EXPECT_EQ(std::memcmp(bytes.data(), data.data(), bytes.size()), 0);
  EXPECT_EQ(rig.device.LiveObjects(), live);  // context and texture interface released

  rig.device.ClearCalls();
  // A copy is needed here, because the refused calls must be compared with the contents as they
  // were before them.
  const std::vector<u8> before = bytes;
  // Each pair gets one dimension wrong. 16 x 4 would need 256 floats where data holds 128, so the
  // refusal has to come before the data is read.
  for (auto [w, h] : {std::pair{16, 4}, std::pair{8, 3}, std::pair{0, 4}}) rig.api.UpdateTexture(texture, w, h, data.data());
  rig.api.UpdateTexture(nullptr, 8, 4, data.data());
  EXPECT_TRUE(rig.device.Calls().empty());
  EXPECT_EQ(rig.device.Bytes(texture), before);
  EXPECT_EQ(rig.device.LiveObjects(), live);
  EXPECT_TRUE(rig.device.Faults().empty());
  texture->Release();
}

TEST_F(D3D11Backend, VertexBufferUpdatesMapTheWholeBufferOrWriteNothing) {
  Rig rig(D3D_FEATURE_LEVEL_11_0);
  ID3D11Buffer* buffer = rig.device.CreateVertexBuffer(176);
  std::vector<u8> data(352);
  // 13 is odd, so the values modulo 256 do not repeat within the 176 bytes: index 19 gives 248 and
  // index 20 wraps to 5.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 13 + 1);
  rig.api.UpdateVertexBuffer(buffer, data.data(), 176);
  EXPECT_EQ(rig.device.Calls(), (std::vector<std::string>{"Map 5", "Unmap"}));  // write-no-overwrite
  EXPECT_EQ(std::memcmp(rig.device.Bytes(buffer).data(), data.data(), 176), 0);

  // Half, double and negated sizes must all count as a mismatch. The null row has the right size,
  // so only its pointer can be the cause of its message.
  struct Row {
    void* buffer;
    i32 size;
    std::string message;
  } rows[] = {{buffer, 88, kSizeMessage}, {buffer, 352, kSizeMessage}, {buffer, -176, kSizeMessage}, {nullptr, 176, kNullMessage}};
  // 0xAB does not occur in the 176 bytes written above (the pattern first reaches it at index
  // 210), so even one byte copied by mistake would change the buffer.
  std::vector<u8> other(352, 0xAB);
  const std::vector<u8> before = rig.device.Bytes(buffer);
  for (const Row& r : rows) {
    log.Clear();
    rig.device.ClearCalls();
    rig.api.UpdateVertexBuffer(r.buffer, other.data(), r.size);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{r.message}) << r.size;
    EXPECT_TRUE(rig.device.Calls().empty()) << r.size;
    EXPECT_EQ(rig.device.Bytes(buffer), before) << r.size;
  }
  // A buffer the CPU may not write fails its map: nothing is copied.
  ID3D11Buffer* fixed = rig.device.CreateVertexBuffer(176, false);
  rig.api.UpdateVertexBuffer(fixed, other.data(), 176);
  EXPECT_EQ(rig.device.Bytes(fixed), std::vector<u8>(176, 0));
  // The full list is compared, so this also shows that none of the refused rows above raised a
  // fault.
  EXPECT_EQ(rig.device.Faults(), std::vector<std::string>{"Map: buffer not mappable for writing"});
  buffer->Release();
  fixed->Release();
}

TEST_F(D3D11Backend, QueriesAreNotReadyForTheSetPollsThenGiveTheirSamples) {
  Rig rig(D3D_FEATURE_LEVEL_10_0);
  // The count is 2^32 + 0x42, which tells truncation from clamping: a clamped result would be
  // 0xFFFFFFFF, the value that stands for not ready.
  rig.device.SetQueryBehaviour(3, 0x1'0000'0042ull);
  void* query = rig.api.CreateQuery();
  ASSERT_NE(query, nullptr);
  rig.api.BeginQuery(query);
  rig.api.EndQuery(query);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.api.GetQueryResult(query), 0xFFFFFFFFu) << i;
  EXPECT_EQ(rig.api.GetQueryResult(query), 0x42u);  // the low 32 bits of the count
  // 8 is the size of the 64-bit count, and 1 is the do-not-flush flag, so polling does not push
  // queued commands to the device.
  EXPECT_EQ(rig.device.Calls().back(), "GetData 8 1");  // read without flushing
  rig.api.ReleaseQuery(query);
  // The first query is already released, so the final count of two also shows that the failed
  // creation left no object behind.
  rig.device.FailNext("CreateQuery");
  EXPECT_EQ(rig.api.CreateQuery(), nullptr);
  EXPECT_TRUE(rig.device.Faults().empty());
  EXPECT_EQ(rig.device.LiveObjects(), 2);
}

TEST_F(D3D11Backend, WithoutADeviceOrACompilerNothingIsMadeAndOcclusionStaysOff) {
  unity::UnityHost host(unity::kRendererD3D11);
  RenderAPI_D3D11 api;
  api.ProcessDeviceEvent(unity::kDeviceEventInitialize, host.Interfaces());  // no device given
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error! RenderAPI_D3D11: the engine gave no Direct3D 11 device"});
  api.CreateOcclusionResources();
  EXPECT_FALSE(api.OcclusionReady());
  EXPECT_EQ(api.CreateQuery(), nullptr);
  const f32 m[16] = {};
  api.BeginOcclusionDraw(m, nullptr, nullptr, 12);  // nothing to draw with: no call, no crash
  api.DrawOcclusionBox(m, 36);

  // A failed creation leaves occlusion off and releases what was made.
  Rig rig(D3D_FEATURE_LEVEL_11_0);
  rig.device.FailNext("CreateBuffer");
  // The missing-device line is still in the log; without this the comparison below would see it
  // too.
  log.Clear();
  rig.api.CreateOcclusionResources();
  EXPECT_FALSE(rig.api.OcclusionReady());
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error! RenderAPI_D3D11: occlusion resources could not be made; occlusion is off"});
}

TEST_F(D3D11Backend, TheCompilerIsGivenTheShaderTextAndItsEntryPoints) {
  struct Row {
    const char* entry;
    const char* target;
    bool ok;
  } rows[] = {{kOcclusionVertexEntry, kOcclusionVertexTarget, true},
              {kOcclusionPixelEntry, kOcclusionPixelTarget, true},
              {"main", kOcclusionVertexTarget, false},
              {kOcclusionVertexEntry, "vs_5_0", false}};
  // The last two rows spoil one argument each, the entry point or the target, so a compiler that
  // ignored either would fail the test. A refused compile must also leave the code blob null.
  for (const Row& r : rows) {
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = D3DCompile(kOcclusionShaderSource, std::strlen(kOcclusionShaderSource), "t", nullptr, nullptr,
                                  r.entry, r.target, 0, 0, &code, &errors);
    EXPECT_EQ(SUCCEEDED(hr), r.ok) << r.entry << " " << r.target;
    EXPECT_EQ(code != nullptr, r.ok);
    // Either blob may be null, and the caller owns those it is given.
    if (code) code->Release();
    if (errors) errors->Release();
  }
}

TEST_F(D3D11Backend, TheDestructorReleasesWhatTheShutdownWould) {
  d3d11::RecordingDevice device;
  unity::UnityHost host(unity::kRendererD3D11);
  host.SetD3D11Device(device.Device());
  {
    // No shutdown event is sent in this scope, so the destructor alone has to release everything;
    // the device lives outside it and can be counted afterwards.
    RenderAPI_D3D11 api;
    api.ProcessDeviceEvent(unity::kDeviceEventInitialize, host.Interfaces());
    api.CreateOcclusionResources();
    // Proves that there was something to release; otherwise the final check would pass for a
    // back-end that made nothing.
    EXPECT_GT(device.LiveObjects(), 2);
  }
  EXPECT_EQ(device.LiveObjects(), 2);
}
