#pragma once
// A recording Direct3D 11 device for tests and the demo host: resources keep their bytes
// (UpdateSubresource by row pitch, Map into the storage), every description, format, size,
// bind flag, draw and query is checked and logged, reference counts show leaks, feature levels
// 9.3, 10.0 and 11.0, and occlusion queries stay "not ready" for a set number of polls before
// they answer their scripted sample count. Shader byte code must come from the stand-in
// compiler (libd3dcompiler_47), which checks the text and entry points it is given.
#include <string>
#include <vector>

#include "common/base/types.h"
#include "platform/d3d11/d3d11_api.h"

namespace d3d11 {

class RecordingDevice;

// Every object of the device: its kind, its reference count and, for resources, the bytes.
class RecordedObject {
 public:
  virtual ~RecordedObject() = default;
  std::string kind;
  ULONG refs = 1;
  RecordingDevice* device = nullptr;
};

struct RecordedBuffer;
struct RecordedTexture;

class RecordingDevice {
 public:
  explicit RecordingDevice(D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0);
  ~RecordingDevice();
  RecordingDevice(const RecordingDevice&) = delete;
  RecordingDevice& operator=(const RecordingDevice&) = delete;

  ID3D11Device* Device();
  // The engine's resources, made as the engine would (each with one reference the test holds).
  ID3D11Texture2D* CreateTexture(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_R32G32B32A32_FLOAT);
  ID3D11Buffer* CreateVertexBuffer(UINT bytes, bool dynamic = true, UINT bind = D3D11_BIND_VERTEX_BUFFER);
  // The bytes a resource holds (textures row after row, width x 16 bytes for RGBA32F).
  const std::vector<u8>& Bytes(void* resource) const;

  // Calls in order, one line each ("CreateBuffer 64 usage=0 bind=4", "DrawIndexed 36", ...).
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // Misuse the device saw (bad descriptions, formats, sizes, maps, unbalanced queries).
  const std::vector<std::string>& Faults() const { return faults_; }
  // Objects alive, the device's own context included once it was handed out.
  int LiveObjects() const { return live_; }

  // Queries answer S_FALSE for this many polls after their End, then S_OK with the samples.
  void SetQueryBehaviour(u32 notReadyPolls, u64 samples) {
    notReadyPolls_ = notReadyPolls;
    samples_ = samples;
  }
  // The next create of this kind ("CreateQuery", "CreateBuffer", ...) fails with E_FAIL.
  void FailNext(const std::string& call) { failNext_ = call; }

  // Benchmarks turn the call list off: a call then costs no string.
  void SetRecordCalls(bool on) { recordCalls_ = on; }
  bool RecordsCalls() const { return recordCalls_; }

  // Implementation side, used by the recorded objects.
  void Call(const std::string& line) {
    if (recordCalls_) calls_.push_back(line);
  }
  void Fault(const std::string& line) { faults_.push_back(line); }
  bool ShouldFail(const char* call);
  void Born() { ++live_; }
  void Died() { --live_; }
  u32 NotReadyPolls() const { return notReadyPolls_; }
  u64 Samples() const { return samples_; }
  D3D_FEATURE_LEVEL Level() const { return level_; }
  void* ContextObject();

 private:
  D3D_FEATURE_LEVEL level_;
  std::vector<std::string> calls_;
  std::vector<std::string> faults_;
  int live_ = 0;
  bool recordCalls_ = true;
  u32 notReadyPolls_ = 2;
  u64 samples_ = 100;
  std::string failNext_;
  void* device_ = nullptr;
  void* context_ = nullptr;
};

// Prefix of the byte code the stand-in compiler writes: "CVDXBC", the target, a NUL, then the
// entry point, a NUL.
inline constexpr char kStandInBytecodeMagic[] = "CVDXBC";

}  // namespace d3d11
