// Shape matching: the rigid motion that best maps the rest shape onto the current positions,
// and a pull of every node towards where it puts its rest position.
#include <cmath>

#include "strands/math.h"
#include "strands/step.h"

namespace hollin {

namespace {

constexpr int kPolarIterations = 6;
// Below this fraction of |X|^3 the determinant counts as zero (flat or straight shapes); the
// rotation is then the identity.
constexpr double kSingularFraction = 1e-12;

double Det(const double (&m)[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

double FrobeniusCubed(const double (&m)[3][3]) {
  double s = 0;
  for (auto& row : m)
    for (double v : row) s += v * v;
  return s * std::sqrt(s);
}

void Identity(double (&r)[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = i == j ? 1.0 : 0.0;
}

}  // namespace

void PolarRotation(const double (&a)[3][3], double (&r)[3][3]) {
  double x[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) x[i][j] = a[i][j];
  for (int it = 0; it < kPolarIterations; ++it) {
    const double det = Det(x);
    const double scale = FrobeniusCubed(x);
    // Decided: a flat or straight shape has no rotation; use the identity, never divide by ~0.
    if (!(std::fabs(det) >= kSingularFraction * scale) || scale == 0.0) {
      Identity(r);
      return;
    }
    // X^-T = cofactor matrix / det: its columns are the cross products of X's columns.
    double c[3][3];
    for (int col = 0; col < 3; ++col) {
      const int p = (col + 1) % 3, q = (col + 2) % 3;
      c[0][col] = x[1][p] * x[2][q] - x[2][p] * x[1][q];
      c[1][col] = x[2][p] * x[0][q] - x[0][p] * x[2][q];
      c[2][col] = x[0][p] * x[1][q] - x[1][p] * x[0][q];
    }
    // X is scaled by |det X|^(-1/3) first; the polar factor of a scaled matrix is the same, but
    // unscaled averaging does not converge in six steps unless X's singular values are near 1
    // (a body a few centimetres across gives a "rotation" many times too long).
    const double gamma = std::cbrt(1.0 / std::fabs(det));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) x[i][j] = 0.5 * (gamma * x[i][j] + c[i][j] / (gamma * det));
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = x[i][j];
}

void MatchShape(BrindleBody* body) {
  const u64 n = body->NodeCount;
  float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  const float* local = NodeArray<float>(body, BrindleLocalPositionAttribute);
  if (!pos || !local || n == 0) return;  // no nodes: no centre of mass, no pull

  V3 sum{0, 0, 0};
  for (u64 i = 0; i < n; ++i) sum = sum + LoadV3(pos + 3 * i);
  const V3 c = sum * (1.0f / static_cast<float>(n));
  const V3 c0 = LoadV3(body->LocalCenterOfMass);

  double a[3][3] = {};
  for (u64 i = 0; i < n; ++i) {
    const V3 p = LoadV3(pos + 3 * i) - c;
    const V3 q = LoadV3(local + 3 * i) - c0;
    const double pv[3] = {p.x, p.y, p.z}, qv[3] = {q.x, q.y, q.z};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) a[j][k] += pv[j] * qv[k];
  }
  double r[3][3];
  PolarRotation(a, r);

  float goal[3][4];
  const float c0v[3] = {c0.x, c0.y, c0.z}, cv[3] = {c.x, c.y, c.z};
  for (int j = 0; j < 3; ++j) {
    float rc0 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      goal[j][k] = static_cast<float>(r[j][k]);
      rc0 += goal[j][k] * c0v[k];
    }
    goal[j][3] = cv[j] - rc0;
  }
  PullShapeGoals(body, goal);
}

void PullShapeGoals(BrindleBody* body, const float (&g)[3][4]) {
  float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  const float* local = NodeArray<float>(body, BrindleLocalPositionAttribute);
  if (!pos || !local) return;
  const bool uniform = NodeIsUniform(body, BrindleShapeStiffnessAttribute);
  const float su = NodeUniformFloat(body, BrindleShapeStiffnessAttribute);
  const float* sv = uniform ? nullptr : NodeArray<float>(body, BrindleShapeStiffnessAttribute);
  for (u64 i = 0; i < body->NodeCount; ++i) {
    const float s = sv ? sv[i] : su;
    const float* q = local + 3 * i;
    float* p = pos + 3 * i;
    for (int j = 0; j < 3; ++j) {
      const float goal = g[j][0] * q[0] + g[j][1] * q[1] + g[j][2] * q[2] + g[j][3];
      p[j] = (1.0f - s) * p[j] + s * goal;
    }
  }
}

}  // namespace hollin
