#pragma once
// Debug drawing of bodies and environments as coloured line records of 10 floats:
// start x, y, z, end x, y, z, colour r, g, b, a.
#include "common/base/types.h"
#include "strands/body.h"
#include "strands/environment.h"

namespace hollin {

class DebugDraw {
 public:
  virtual ~DebugDraw() = default;
  virtual void SetColor(const float* rgba) = 0;
  virtual void DrawLine(const float* start, const float* end) = 0;
  virtual void DrawLine2(const float* start, const float* end, const float* startColor, const float* endColor) = 0;
  virtual void DrawPlane(const float* point, const float* direction1, const float* direction2) = 0;
  virtual void DrawSphere(const float* sphere) = 0;
  virtual void DrawCapsule(const float* capsule) = 0;
  virtual void DrawAabb(const float* minMax) = 0;
  virtual void DrawObb(const float* rows) = 0;
  virtual void EndBatch() = 0;
};

inline constexpr u64 kFloatsPerLine = 10;

class DebugLineWriter final : public DebugDraw {
 public:
  DebugLineWriter(float* buffer, u64 capacityFloats) : buffer_(buffer), capacity_(buffer ? capacityFloats : 0) {}
  void SetColor(const float* rgba) override;
  // Appended whenever the record fits in the room left.
  void DrawLine(const float* start, const float* end) override;
  void DrawLine2(const float* start, const float* end, const float*, const float*) override { DrawLine(start, end); }
  void DrawPlane(const float*, const float*, const float*) override {}
  void DrawSphere(const float*) override {}
  void DrawCapsule(const float*) override {}
  void DrawAabb(const float* minMax) override;
  void DrawObb(const float* rows) override;
  void EndBatch() override {}
  u64 count() const { return count_; }

 private:
  void DrawBox(const float (&corners)[8][4]);
  float* buffer_;
  u64 capacity_;
  u64 count_ = 0;
  float color_[4] = {1, 1, 1, 1};
};

void DrawBody(BrindleBody* body, DebugDraw& draw);
void DrawEnvironment(const BrindleEnvironment* env, DebugDraw& draw);

}  // namespace hollin
