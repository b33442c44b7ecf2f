#pragma once
// Scalar reference arithmetic of the skinning kernels, written straight from their
// definitions, for the kernel tests. Matrices are 16 floats in four rows.
#include <cmath>

namespace skinref {

// Row r (0..2) of M x Bt into out[4r .. 4r+3].
inline void Composite(const float* m, const float* b, float out[12]) {
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double(m[4 * r + k]) * b[4 * j + k];
      out[4 * r + j] = float(s);
    }
}

// One vertex: weighted row-vector transforms; the normal normalised exactly.
inline void SkinVertex(const float* p, const float* n, const float* w, const unsigned short* j, const float* matrices,
                       float outP[4], float outN[4]) {
  double P[4] = {0, 0, 0, 0}, N[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const float* m = matrices + 16 * j[k];
    for (int c = 0; c < 4; ++c) {
      P[c] += w[k] * (double(p[0]) * m[c] + double(p[1]) * m[4 + c] + double(p[2]) * m[8 + c] + m[12 + c]);
      N[c] += w[k] * (double(n[0]) * m[c] + double(n[1]) * m[4 + c] + double(n[2]) * m[8 + c]);
    }
  }
  const double len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  for (int c = 0; c < 4; ++c) {
    outP[c] = float(P[c]);
    outN[c] = float(N[c] / len);
  }
}

// The tangent one triangle adds to each of its vertices (exact reciprocal).
inline void TriangleTangent(const float* p0, const float* p1, const float* p2, const float* u0, const float* u1,
                            const float* u2, float out[3]) {
  const double det = double(u1[0] - u0[0]) * (u2[1] - u0[1]) - double(u2[0] - u0[0]) * (u1[1] - u0[1]);
  const double r = det == 0 ? 0 : 1 / det;
  for (int c = 0; c < 3; ++c)
    out[c] = float((double(p1[c] - p0[c]) * (u2[1] - u0[1]) - double(p2[c] - p0[c]) * (u1[1] - u0[1])) * r);
}

}  // namespace skinref
