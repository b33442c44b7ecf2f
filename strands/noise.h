#pragma once
// Gradient noise on the integer lattice with quintic blending; the result is the analytic
// gradient of the noise value. Four points at a time, single precision.
namespace hollin {

struct NoiseLanes {
  float x[4], y[4], z[4];
};

// Gradient at four points (in) into out; value, when given, receives the noise values.
void NoiseGradient(const NoiseLanes& in, NoiseLanes& out, float* value = nullptr);

// One point (copied to all four lanes).
void NoiseGradient1(float x, float y, float z, float* gradient, float* value = nullptr);

}  // namespace hollin
