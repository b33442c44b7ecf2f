#pragma once
// BrindleEnvironment: gravity, damping, noise and colliders that bodies are stepped against,
// and BrindleStep, the record of one step.
#include "common/base/types.h"

namespace hollin {

struct alignas(16) BrindleEnvironment {
  float Gravity[4];
  float NoiseScale[4];
  float NoiseFrequency;
  float NoiseAmplitude;
  float NoiseSpeed;
  float Damping;
  float RotationalDamping;
  // Lists: pointer and element count. planes: (nx, ny, nz, d); spheres: (x, y, z, R);
  // capsules: (ox, oy, oz, R), (dx, dy, dz, 0); obbs: three rows of a 3 x 4 matrix.
  const float* planes;
  u64 planeCount;
  const float* spheres;
  u64 sphereCount;
  const float* capsules;
  u64 capsuleCount;
  const float* obbs;
  u64 obbCount;
  // Owned buffers and the counts they were sized for.
  float* sphereBuffer;
  u64 sphereBufferCount;
  float* capsuleBuffer;
  u64 capsuleBufferCount;
  float* obbBuffer;
  u64 obbBufferCount;
};

struct BrindleStep {
  float TimeStep;
  float InverseTimeStep;
  BrindleEnvironment* const* environments;
  u64 environmentCount;
};

inline constexpr float kDefaultDamping = 5.0f;
inline constexpr float kDefaultRotationalDamping = 6.2831855f;
inline constexpr float kMinDamping = 0.001f;

BrindleEnvironment* NewEnvironment();
void DeleteEnvironment(BrindleEnvironment* env);
void SetParameters(BrindleEnvironment* env, const float* gravity, const float* noiseScale, float frequency,
                   float amplitude, float speed, float damping, float rotationalDamping);
// Each returns false (list emptied) when its buffer cannot be obtained.
bool SetSpheres(BrindleEnvironment* env, const float* spheres, u64 count);
bool SetCapsules(BrindleEnvironment* env, const float* capsules, u64 count);
bool SetObbs(BrindleEnvironment* env, const float* boxes, u64 count);

BrindleStep MakeStep(float dt, BrindleEnvironment* const* environments, u64 count);

}  // namespace hollin
