/*
 * Creates and fills the environments that bodies are stepped against. Each collider setter sizes
 * an owned buffer through EnsureBuffer, converts the caller's packed floats into the stored
 * layout, then publishes pointer and count together. The input is copied, so the caller may
 * release it afterwards, but it must not be the environment's own buffer, which a changed count
 * frees before the copy.
 */
#include "strands/environment.h"

#include <cstring>

#include "strands/mem_allocator.h"
#include "strands/strand_log.h"

namespace hollin {

namespace {

// Far beyond any real scene; keeps count x element size clear of overflow.
constexpr u64 kMaxColliders = u64(1) << 24;

// Resizes an owned collider buffer when the count changes; false when it cannot be had.
bool EnsureBuffer(float*& buffer, u64& sizedFor, u64 count, u64 floatsPerElement) {
  if (count == sizedFor && (buffer || count == 0)) return true;
  // The old buffer goes before the new one is requested, so a failure loses the old list. The
  // public pointer dangles until the calling setter rewrites it, which each does on both outcomes.
  FreeAligned(buffer, 16);
  buffer = nullptr;
  sizedFor = 0;
  if (count == 0) return true;
  // At the limit, boxes need 16777216 x 48 = 805306368 bytes.
  if (count > kMaxColliders) return false;
  buffer = static_cast<float*>(AllocAligned(count * floatsPerElement * sizeof(float), 16));
  if (!buffer) return false;
  sizedFor = count;
  return true;
}

}  // namespace

BrindleEnvironment* NewEnvironment() {
  auto* env = static_cast<BrindleEnvironment*>(AllocAligned(sizeof(BrindleEnvironment), 16));
  if (!env) return nullptr;
  // Zeroing leaves null buffers with counts of 0, the state EnsureBuffer expects at first use.
  std::memset(env, 0, sizeof *env);
  for (float& s : env->NoiseScale) s = 1.0f;
  env->NoiseFrequency = 1.0f;
  env->Damping = kDefaultDamping;
  env->RotationalDamping = kDefaultRotationalDamping;
  return env;
}

// Only the three owned buffers and the record are freed; whatever planes points at is left alone.
void DeleteEnvironment(BrindleEnvironment* env) {
  if (!env) return;
  FreeAligned(env->sphereBuffer, 16);
  FreeAligned(env->capsuleBuffer, 16);
  FreeAligned(env->obbBuffer, 16);
  FreeAligned(env, 16);
}

void SetParameters(BrindleEnvironment* env, const float* gravity, const float* noiseScale, float frequency,
                   float amplitude, float speed, float damping, float rotationalDamping) {
  // A null vector keeps the current value; otherwise four floats are read. The scalars are
  // overwritten on each call.
  if (gravity) std::memcpy(env->Gravity, gravity, sizeof env->Gravity);
  if (noiseScale) std::memcpy(env->NoiseScale, noiseScale, sizeof env->NoiseScale);
  env->NoiseFrequency = frequency;
  env->NoiseAmplitude = amplitude;
  env->NoiseSpeed = speed;
  // A NaN fails the comparison and so takes the minimum, as does 0, which becomes 0.001.
  env->Damping = damping > kMinDamping ? damping : kMinDamping;  // also for NaN
  env->RotationalDamping = rotationalDamping;
}

bool SetSpheres(BrindleEnvironment* env, const float* spheres, u64 count) {
  // A null list counts as empty, which frees the buffer and succeeds.
  if (!spheres) count = 0;
  if (!EnsureBuffer(env->sphereBuffer, env->sphereBufferCount, count, 4)) {
    Log("SetSpheres: no storage for %llu spheres", static_cast<unsigned long long>(count));
    env->spheres = nullptr;
    env->sphereCount = 0;
    return false;
  }
  if (count) std::memcpy(env->sphereBuffer, spheres, count * 16);
  env->spheres = env->sphereBuffer;
  env->sphereCount = count;
  return true;
}

bool SetCapsules(BrindleEnvironment* env, const float* capsules, u64 count) {
  if (!capsules) count = 0;
  if (!EnsureBuffer(env->capsuleBuffer, env->capsuleBufferCount, count, 8)) {
    Log("SetCapsules: no storage for %llu capsules", static_cast<unsigned long long>(count));
    env->capsules = nullptr;
    env->capsuleCount = 0;
    return false;
  }
  for (u64 i = 0; i < count; ++i) {
    // Input is 7 floats with the radius last, stored as 8 with the radius fourth: (1, 2, 3, 0, 1,
    // 0, 0.5) becomes (1, 2, 3, 0.5), (0, 1, 0, 0).
    const float* s = capsules + 7 * i;
    float* d = env->capsuleBuffer + 8 * i;
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[6];
    d[4] = s[3];
    d[5] = s[4];
    d[6] = s[5];
    d[7] = 0.0f;
  }
  env->capsules = env->capsuleBuffer;
  env->capsuleCount = count;
  return true;
}

bool SetObbs(BrindleEnvironment* env, const float* boxes, u64 count) {
  if (!boxes) count = 0;
  if (!EnsureBuffer(env->obbBuffer, env->obbBufferCount, count, 12)) {
    Log("SetObbs: no storage for %llu boxes", static_cast<unsigned long long>(count));
    env->obbs = nullptr;
    env->obbCount = 0;
    return false;
  }
  for (u64 i = 0; i < count; ++i) {
    // Input is centre, unit quaternion x, y, z, w, then half extents, which scale the columns of
    // the rotation. A quarter turn about z with half extents (2, 1, 1) stores rows starting (0,
    // -1, 0), (2, 0, 0) and (0, 0, 1), each ending in a centre coordinate.
    const float* s = boxes + 10 * i;
    const float x = s[3], y = s[4], z = s[5], w = s[6];
    const float R[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    float* d = env->obbBuffer + 12 * i;
    for (int r = 0; r < 3; ++r) {
      d[4 * r + 0] = R[r][0] * s[7];
      d[4 * r + 1] = R[r][1] * s[8];
      d[4 * r + 2] = R[r][2] * s[9];
      d[4 * r + 3] = s[r];
    }
  }
  env->obbs = env->obbBuffer;
  env->obbCount = count;
  return true;
}

// Nothing checks dt here, so 0 gives an infinite inverse, while 0.02 gives 50. The environment
// array is referenced, not copied, and must outlive the step.
BrindleStep MakeStep(float dt, BrindleEnvironment* const* environments, u64 count) {
  BrindleStep step;
  step.TimeStep = dt;
  step.InverseTimeStep = 1.0f / dt;
  // Either half missing clears both, so a step with a nonzero count has a non-null array.
  step.environments = count ? environments : nullptr;
  step.environmentCount = environments ? count : 0;
  return step;
}

}  // namespace hollin
