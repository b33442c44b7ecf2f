/*
 * Evaluates and inverts a function sampled on a regular grid. Prediction finds the cell around the
 * controls and blends its corner samples; inversion walks the cells until one can reproduce the
 * target. Both reach the per-dimension routines through NDMeshInterpolationTable, closed-form in
 * one and two dimensions and iterative above. A stored model holds offsets where the code needs
 * pointers, so validation works on the offsets first, locating then turns them into pointers, and
 * only after that can the model be used. Dislocating restores the offsets.
 */
#include "kinet/nodes/krPredictionModelNDMesh.h"
#include "kinet/nodes/krNodeShare.h"

#include <cmath>
#include <cstring>

#include "kinet/krBlobCheck.h"

namespace KR {

namespace {

// Absolute threshold for denominators, determinants and pivots; it does not scale with the size of
// the sample values.
constexpr f32 kDegenerate = 1e-6f;
// The range reaches slightly past the cell on both sides, so a target on a face shared by two
// cells is not lost to rounding in both.
constexpr f32 kRangeLow = -0.001f;
constexpr f32 kRangeHigh = 1.001f;
// Compared with a squared residual, so it stands for a distance of 1e-4 in the target's units.
constexpr f32 kSolved = 1e-8f;
constexpr f32 kDamping = 1.001f;
constexpr u32 kMaxIterations = 20;
constexpr u32 kMaxReductions = 10;
constexpr u32 kMaxCorners = 1u << kNDMeshMaxDimensions;
// Bounds of our own fields: enough for any mesh a tool writes, small enough that the sizes
// computed from them cannot overflow.
constexpr u32 kMaxComponents = 64;
constexpr u64 kMaxPoints = 1u << 24;

// NaN fails both comparisons and counts as out of range.
bool inRange(f32 t) { return t >= kRangeLow && t <= kRangeHigh; }

// Weight of corner c at t, leaving out axis `skip` (d when none is left out).
f32 cornerWeight(u32 d, u32 c, const f32* t, u32 skip) {
  f32 w = 1.0f;
  for (u32 k = 0; k < d; ++k) {
    if (k == skip) continue;
    // Bit k of c says which side of axis k the corner is on. For t = (0.25, 0.5), corner 1 is high
    // on axis 0 and low on axis 1 and weighs 0.25 * 0.5 = 0.125.
    w *= (c >> k) & 1u ? t[k] : 1.0f - t[k];
  }
  return w;
}

void interpolateLinear(u32, u32 numComponents, f32* out, const f32* t, const f32* const* corners) {
  const f32 s = t[0];
  for (u32 i = 0; i < numComponents; ++i) out[i] = (1.0f - s) * corners[0][i] + s * corners[1][i];
}

template <u32 D>
void interpolateFixed(u32, u32 numComponents, f32* out, const f32* t, const f32* const* corners) {
  f32 w[1u << D];
  // Weights depend only on t, so they are computed once and reused for all components. Passing D
  // as the skipped axis matches none, and the full weights sum to 1.
  for (u32 c = 0; c < (1u << D); ++c) w[c] = cornerWeight(D, c, t, D);
  for (u32 i = 0; i < numComponents; ++i) {
    f32 sum = 0.0f;
    for (u32 c = 0; c < (1u << D); ++c) sum += w[c] * corners[c][i];
    out[i] = sum;
  }
}

// For dimensions known only at run time; w is sized for the largest allowed d, so d must not
// exceed kNDMeshMaxDimensions.
void interpolateGeneric(u32 d, u32 numComponents, f32* out, const f32* t, const f32* const* corners) {
  f32 w[kMaxCorners];
  const u32 n = 1u << d;
  for (u32 c = 0; c < n; ++c) w[c] = cornerWeight(d, c, t, d);
  for (u32 i = 0; i < numComponents; ++i) {
    f32 sum = 0.0f;
    for (u32 c = 0; c < n; ++c) sum += w[c] * corners[c][i];
    out[i] = sum;
  }
}

void interpolateAny(u32 d, u32 numComponents, f32* out, const f32* t, const f32* const* corners) {
  // d must be at least 1, since d - 1 would wrap for 0.
  NDMeshInterpolationTable[d - 1].interpolate(d, numComponents, out, t, corners);
}

bool initialInverseLinear(u32, const f32* target, f32* t, const f32* const* corners) {
  const f32 x = target[0], p0 = corners[0][0], p1 = corners[1][0];
  // Tested before the flat-segment check, so a segment with equal ends still answers a target that
  // matches its value. Otherwise, ends 2 and 6 with target 3 give t = 0.25.
  if (std::fabs(x - p0) < kDegenerate) {
    t[0] = 0.0f;
    return true;
  }
  if (std::fabs(p1 - p0) < kDegenerate) return false;
  t[0] = (x - p0) / (p1 - p0);
  return inRange(t[0]);
}

// Zero when the two vectors are parallel, which is what lets the bilinear solution eliminate v.
f32 cross2(f32 ax, f32 ay, f32 bx, f32 by) { return ax * by - ay * bx; }

// Bilinear f(u, v) = p00 + u B + v C + u v D = x. Crossing A + u B + v (C + u D) = 0 (A = p00 - x)
// with (C + u D) removes v: (B x D) u^2 + (A x D + B x C) u + A x C = 0.
bool initialInverseBilinear(u32, const f32* target, f32* t, const f32* const* corners) {
  const f32* p00 = corners[0];
  const f32* p10 = corners[1];
  const f32* p01 = corners[2];
  const f32* p11 = corners[3];
  f32 A[2], B[2], C[2], D[2];
  for (u32 i = 0; i < 2; ++i) {
    A[i] = p00[i] - target[i];
    B[i] = p10[i] - p00[i];
    C[i] = p01[i] - p00[i];
    D[i] = p11[i] - p10[i] - p01[i] + p00[i];
  }
  const f32 qa = cross2(B[0], B[1], D[0], D[1]);
  const f32 qb = cross2(A[0], A[1], D[0], D[1]) + cross2(B[0], B[1], C[0], C[1]);
  const f32 qc = cross2(A[0], A[1], C[0], C[1]);
  f32 roots[2];
  u32 numRoots = 0;
  // For a parallelogram cell D is zero and the equation becomes linear. In a unit square with
  // target (0.25, 0.5), qa = 0, qb = 1 and qc = -0.25, so u = 0.25 and then v = 0.5. If qb
  // vanishes too, u is not determined.
  if (std::fabs(qa) < kDegenerate) {
    if (std::fabs(qb) < kDegenerate) return false;
    roots[numRoots++] = -qc / qb;
  } else {
    const f32 disc = qb * qb - 4.0f * qa * qc;
    // No real u reaches the target, so it lies outside what this cell can produce.
    if (disc < 0.0f) return false;
    const f32 s = std::sqrt(disc);
    roots[numRoots++] = (-qb + s) / (2.0f * qa);
    roots[numRoots++] = (-qb - s) / (2.0f * qa);
  }
  // A root with a valid u can still need a v outside the cell, so the second root gets its turn.
  // The first pair in range wins.
  for (u32 r = 0; r < numRoots; ++r) {
    const f32 u = roots[r];
    if (!inRange(u)) continue;
    // v from the component whose coefficient is the larger.
    const f32 den0 = C[0] + u * D[0], den1 = C[1] + u * D[1];
    const u32 i = std::fabs(den0) >= std::fabs(den1) ? 0 : 1;
    const f32 den = i == 0 ? den0 : den1;
    if (std::fabs(den) < kDegenerate) continue;
    const f32 v = -(A[i] + u * B[i]) / den;
    if (!inRange(v)) continue;
    t[0] = u;
    t[1] = v;
    return true;
  }
  return false;
}

// Solves M x = g (M d x d, row-major) by elimination with partial pivoting; overwrites M and g.
bool eliminate(u32 d, f32* M, f32* g, f32* x) {
  for (u32 col = 0; col < d; ++col) {
    u32 pivot = col;
    for (u32 r = col + 1; r < d; ++r)
      if (std::fabs(M[r * d + col]) > std::fabs(M[pivot * d + col])) pivot = r;
    // Written as a negation so that a NaN pivot is refused along with one that is too small.
    if (!(std::fabs(M[pivot * d + col]) >= kDegenerate)) return false;
    if (pivot != col) {
      for (u32 c = 0; c < d; ++c) std::swap(M[col * d + c], M[pivot * d + c]);
      // The right-hand side moves with its row, or the equations would no longer match.
      std::swap(g[col], g[pivot]);
    }
    for (u32 r = col + 1; r < d; ++r) {
      const f32 f = M[r * d + col] / M[col * d + col];
      for (u32 c = col; c < d; ++c) M[r * d + c] -= f * M[col * d + c];
      g[r] -= f * g[col];
    }
  }
  // Back substitution from the last row up, each row using the x values already found below it.
  // The loop form is needed because r is unsigned and could never be less than 0.
  for (u32 r = d; r-- > 0;) {
    f32 s = g[r];
    for (u32 c = r + 1; c < d; ++c) s -= M[r * d + c] * x[c];
    x[r] = s / M[r * d + r];
  }
  return true;
}

// Normal equations with the diagonal scaled: M = J^T J (diag x 1.001), g = J^T r.
void normalEquations(u32 d, const f32* J, const f32* r, f32* M, f32* g) {
  for (u32 a = 0; a < d; ++a) {
    f32 ga = 0.0f;
    for (u32 i = 0; i < d; ++i) ga += J[i * d + a] * r[i];
    g[a] = ga;
    for (u32 b = 0; b < d; ++b) {
      f32 m = 0.0f;
      for (u32 i = 0; i < d; ++i) m += J[i * d + a] * J[i * d + b];
      // Scaling the diagonal by 0.1 percent keeps nearly dependent columns solvable. An all-zero
      // column stays zero, since the factor multiplies, and is left to the solver's threshold.
      M[a * d + b] = a == b ? m * kDamping : m;
    }
  }
}

// Solves the two-by-two system directly by Cramer's rule; a false result leaves delta unwritten.
bool stepSolve2(u32, const f32* J, const f32* r, f32* delta) {
  f32 M[4], g[2];
  normalEquations(2, J, r, M, g);
  const f32 det = M[0] * M[3] - M[1] * M[2];
  if (!(std::fabs(det) >= kDegenerate)) return false;
  delta[0] = (M[3] * g[0] - M[1] * g[1]) / det;
  delta[1] = (M[0] * g[1] - M[2] * g[0]) / det;
  return true;
}

template <u32 D>
bool stepSolveFixed(u32, const f32* J, const f32* r, f32* delta) {
  f32 M[D * D], g[D];
  normalEquations(D, J, r, M, g);
  return eliminate(D, M, g, delta);
}

// Buffers are sized for the largest allowed dimension, as d is not a compile-time constant here.
bool stepSolveGeneric(u32 d, const f32* J, const f32* r, f32* delta) {
  f32 M[kNDMeshMaxDimensions * kNDMeshMaxDimensions], g[kNDMeshMaxDimensions];
  normalEquations(d, J, r, M, g);
  return eliminate(d, M, g, delta);
}

// Fills r with target minus interpolated value and J with the derivative of component i by axis k
// at row i, column k. The return value is the squared length of r.
f32 jacobianResidualImpl(u32 d, const f32* target, const f32* t, const f32* const* corners, f32* J, f32* r) {
  f32 f[kNDMeshMaxDimensions];
  interpolateAny(d, d, f, t, corners);
  const u32 n = 1u << d;
  f32 err = 0.0f;
  for (u32 i = 0; i < d; ++i) {
    r[i] = target[i] - f[i];
    err += r[i] * r[i];
    for (u32 k = 0; k < d; ++k) {
      // The interpolation is linear along each axis, so the exact derivative is the high-side
      // corners minus the low-side ones, weighted by the other axes. For d = 2 and k = 0 that is
      // (1 - t1)(p10 - p00) + t1(p11 - p01).
      f32 s = 0.0f;
      for (u32 c = 0; c < n; ++c) {
        const f32 w = cornerWeight(d, c, t, k);
        s += (c >> k) & 1u ? w * corners[c][i] : -w * corners[c][i];
      }
      J[i * d + k] = s;
    }
  }
  return err;
}

template <u32 D>
f32 jacobianResidualFixed(u32, const f32* target, const f32* t, const f32* const* corners, f32* J, f32* r) {
  return jacobianResidualImpl(D, target, t, corners, J, r);
}

f32 jacobianResidualGeneric(u32 d, const f32* target, const f32* t, const f32* const* corners, f32* J, f32* r) {
  return jacobianResidualImpl(d, target, t, corners, J, r);
}

bool initialInverseIterative(u32 d, const f32* target, f32* t, const f32* const* corners) {
  return ndMeshIterativeInverse(d, target, t, corners);
}

// Slope of the squared residual along `dir` at a point with Jacobian J and residual r:
// d/da |target - f(t + a dir)|^2 = -2 r . (J dir).
f32 slopeAlong(u32 d, const f32* J, const f32* r, const f32* dir) {
  f32 s = 0.0f;
  for (u32 i = 0; i < d; ++i) {
    f32 jd = 0.0f;
    for (u32 k = 0; k < d; ++k) jd += J[i * d + k] * dir[k];
    s += r[i] * jd;
  }
  return -2.0f * s;
}

// The pointer's own eight bytes hold an offset until this runs, so they are copied out as an
// integer and not read as a pointer. An offset of 0 would become the base address, not null;
// optional fields have to be tested before the call.
template <typename T>
void locateField(T*& field, void* base) {
  u64 offset;
  std::memcpy(&offset, &field, sizeof offset);
  field = reinterpret_cast<T*>(static_cast<u8*>(base) + offset);
}

// Reverses locateField and needs the same base to restore the same offset.
template <typename T>
void dislocateField(T*& field, const void* base) {
  const u64 offset = u64(reinterpret_cast<const u8*>(field) - static_cast<const u8*>(base));
  std::memcpy(&field, &offset, sizeof offset);
}

// These offsets count from the mesh record itself, not from the start of the model.
void locateMesh(NDMeshRecord* m) {
  locateField(m->m_sampleCounts, m);
  locateField(m->m_controlStart, m);
  locateField(m->m_controlStep, m);
  locateField(m->m_samples, m);
  locateField(m->m_componentMin, m);
  locateField(m->m_componentMax, m);
  locateField(m->m_pointStride, m);
  locateField(m->m_inverseComponents, m);
}

void dislocateMesh(NDMeshRecord* m) {
  dislocateField(m->m_inverseComponents, m);
  dislocateField(m->m_pointStride, m);
  dislocateField(m->m_componentMax, m);
  dislocateField(m->m_componentMin, m);
  dislocateField(m->m_samples, m);
  dislocateField(m->m_controlStep, m);
  dislocateField(m->m_controlStart, m);
  dislocateField(m->m_sampleCounts, m);
}

void locateQuery(NDMeshQueryRecord* q) {
  locateField(q->m_componentIndex, q);
  locateField(q->m_weight, q);
  locateField(q->m_defaultValue, q);
  // The three range arrays are present only with this flag. Dislocating tests the same flag, so it
  // must not change while the query is located.
  if (q->m_hasRanges) {
    locateField(q->m_rangeMin, q);
    locateField(q->m_rangeMax, q);
    locateField(q->m_clampMode, q);
  }
}

void dislocateQuery(NDMeshQueryRecord* q) {
  if (q->m_hasRanges) {
    dislocateField(q->m_clampMode, q);
    dislocateField(q->m_rangeMax, q);
    dislocateField(q->m_rangeMin, q);
  }
  dislocateField(q->m_defaultValue, q);
  dislocateField(q->m_weight, q);
  dislocateField(q->m_componentIndex, q);
}

// Bounds of one stored model inside its blob.
struct ModelCheck {
  // Positions are absolute offsets in the blob; end is one past the model's last byte.
  BlobCheck& check;
  u64 begin;
  u64 end;

  bool inside(u64 at, u64 length, const char* field) {
    if (!check.ok()) return false;
    // Comparing length with end - at avoids the overflow that at + length could have. The
    // subtraction cannot wrap because at > end is tested first.
    if (at < begin || at > end || length > end - at)
      return check.fail("prediction model %s at %llu leaves the model", field, (unsigned long long)at);
    return true;
  }
  // An array field at `fieldAt` (an offset relative to `record`) of count x elementSize bytes;
  // its contents are read by the kernels and must not be rewritten by locating.
  bool array(u64 record, u64 fieldAt, u64 count, u64 elementSize, u64& arrayAt, const char* field) {
    // The stored offset is relative to the record; arrayAt receives the absolute position, which
    // the caller needs for reading elements.
    const u64 relative = check.read<u64>(fieldAt);
    if (!check.at(record, relative, arrayAt, field)) return false;
    return inside(arrayAt, count * elementSize, field) && check.array(arrayAt, count, elementSize, 4, field) &&
           check.readOnly(arrayAt, count * elementSize, field);
  }
};

bool finite(f32 v) { return std::isfinite(v); }

}  // namespace

// Entry d - 1 serves d dimensions. The one-dimensional entry has no step or Jacobian routine
// because its inverse is direct, and ndMeshIterativeInverse turns d = 1 away before it could call
// them.
const NDMeshKernels NDMeshInterpolationTable[kNDMeshMaxDimensions] = {
    {interpolateLinear, initialInverseLinear, nullptr, nullptr},
    {interpolateFixed<2>, initialInverseBilinear, stepSolve2, jacobianResidualFixed<2>},
    {interpolateFixed<3>, initialInverseIterative, stepSolveFixed<3>, jacobianResidualFixed<3>},
    {interpolateGeneric, initialInverseIterative, stepSolveGeneric, jacobianResidualGeneric},
    {interpolateGeneric, initialInverseIterative, stepSolveGeneric, jacobianResidualGeneric},
};

// Returns where the cubic with values p0 and p1 and slopes m0 and m1 at 0 and T has its minimum;
// the cubic is a s^3 + b s^2 + m0 s + p0. T must not be 0.
f32 solveCubicHermiteMinimum(f32 p0, f32 p1, f32 m0, f32 m1, f32 T) {
  const f32 a = (m0 * T + m1 * T - 2.0f * p1 + 2.0f * p0) / (T * T * T);
  const f32 b = (3.0f * p1 - 3.0f * p0 - 2.0f * m0 * T - m1 * T) / (T * T);
  // Without a cubic term the minimum is the parabola's vertex: values 1 and 1 with slopes -2 and 2
  // over T = 1 give b = 2 and 0.5. If b is 0 too, the result is not finite, which the line search
  // checks for.
  if (std::fabs(a) < 1e-7f) return -m0 / (2.0f * b);
  const f32 D = b * b - 3.0f * a * m0;
  // The slope never changes sign here, so there is no minimum and the inflection point is returned
  // instead.
  if (D <= 0.0f) return -b / (3.0f * a);
  // Giving the root the sign of b adds magnitudes instead of cancelling them; the other root then
  // follows from the product of the two.
  const f32 q = -(b + (b >= 0.0f ? 1.0f : -1.0f) * std::sqrt(D));
  const f32 r1 = q / (3.0f * a);
  const f32 r2 = m0 / q;
  // 3a(r1 - r2) equals the second derivative at r1, so a value that is not negative marks r1 as
  // the minimum and otherwise r2 is.
  return 3.0f * a * (r1 - r2) >= 0.0f ? r1 : r2;
}

// Looks for cell coordinates t whose interpolated value matches the target, taking damped
// least-squares steps with a line search. On failure t holds the last accepted point, not a
// solution.
bool ndMeshIterativeInverse(u32 d, const f32* target, f32* t, const f32* const* corners) {
  if (d < 2 || d > kNDMeshMaxDimensions) return false;
  const NDMeshKernels& k = NDMeshInterpolationTable[d - 1];
  f32 J[kNDMeshMaxDimensions * kNDMeshMaxDimensions], r[kNDMeshMaxDimensions];
  f32 trialJ[kNDMeshMaxDimensions * kNDMeshMaxDimensions], trialR[kNDMeshMaxDimensions];
  f32 trial[kNDMeshMaxDimensions], delta[kNDMeshMaxDimensions];
  for (u32 i = 0; i < d; ++i) t[i] = 0.5f;
  f32 err = k.jacobianResidual(d, target, t, corners, J, r);
  // The negated test keeps going for a NaN error as well; no trial can then improve on it, so the
  // loop ends and the final test reports failure.
  for (u32 iteration = 0; iteration < kMaxIterations && !(err < kSolved); ++iteration) {
    if (!k.stepSolve(d, J, r, delta)) break;
    const f32 m0 = slopeAlong(d, J, r, delta);
    f32 length = 1.0f;
    bool improved = false;
    for (u32 reduction = 0; reduction <= kMaxReductions; ++reduction) {
      // Trial points stay inside the accepted coordinate range.
      for (u32 i = 0; i < d; ++i) trial[i] = std::fmin(std::fmax(t[i] + length * delta[i], kRangeLow), kRangeHigh);
      const f32 trialErr = k.jacobianResidual(d, target, trial, corners, trialJ, trialR);
      // Only a strict decrease is accepted, so the error never rises. t, J, r and err must move
      // together, because the next step is computed from them without another evaluation.
      if (trialErr < err) {
        std::memcpy(t, trial, d * sizeof(f32));
        std::memcpy(J, trialJ, d * d * sizeof(f32));
        std::memcpy(r, trialR, d * sizeof(f32));
        err = trialErr;
        improved = true;
        break;
      }
      if (reduction == kMaxReductions) break;
      // The cubic through the errors and slopes at both ends of the tried step; its minimum is
      // taken when it falls well inside the step, else the step is halved.
      const f32 m1 = slopeAlong(d, trialJ, trialR, delta);
      const f32 best = solveCubicHermiteMinimum(err, trialErr, m0, m1, length);
      // A minimum too near either end would barely move or barely shorten the step, so it is used
      // only between 0.1 and 0.9 of the length. Each retry is therefore shorter than the last.
      length = std::isfinite(best) && best > 0.1f * length && best < 0.9f * length ? best : 0.5f * length;
    }
    // A direction that gives no decrease at any tried length would be computed again unchanged, so
    // repeating is pointless.
    if (!improved) break;
  }
  if (!(err < kSolved)) return false;
  for (u32 i = 0; i < d; ++i)
    if (!inRange(t[i])) return false;
  return true;
}

// Expects a model that has passed validate and still holds offsets; running it twice would add the
// base address again. The mesh pointer has to be located before the fields inside the mesh can be
// reached.
bool PredictionModelNDMesh::locate(void* model) {
  auto* m = static_cast<PredictionModelNDMesh*>(model);
  locateOffsetField(model);
  locateField(m->m_mesh, model);
  locateMesh(m->m_mesh);
  // A zero offset means that the model has no query, and it stays null.
  if (m->m_query) {
    locateField(m->m_query, model);
    locateQuery(m->m_query);
  }
  return true;
}

bool PredictionModelNDMesh::dislocate(void* model) {
  auto* m = static_cast<PredictionModelNDMesh*>(model);
  // The inner fields go back to offsets while the outer pointer can still be followed; the other
  // order would lose the way to them.
  if (m->m_query) {
    dislocateQuery(m->m_query);
    dislocateField(m->m_query, model);
  }
  dislocateMesh(m->m_mesh);
  dislocateField(m->m_mesh, model);
  dislocateOffsetField(model);
  return true;
}

// Checks the model while its fields are still offsets. Each part is bounds-checked before it is
// read, and counts are limited before they size an array.
bool PredictionModelNDMesh::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, available, "prediction model") || !check.aligned(offset, 8, "prediction model"))
    return false;
  ModelCheck mc{check, offset, offset + available};
  if (!mc.inside(offset, sizeof(PredictionModelNDMesh), "record")) return false;
  if (check.read<u32>(offset) != PREDICTMODELTYPE_ND_MESH)
    return check.fail("prediction model type %u is not the ND mesh", check.read<u32>(offset));
  if (!check.claim(offset + 8, 24, "prediction model offsets")) return false;

  u64 common = 0, mesh = 0;
  if (!check.at(offset, check.read<u64>(offset + 8), common, "prediction model common part") ||
      !mc.inside(common, sizeof(PredictionModelNDMeshCommon), "common part") ||
      !check.aligned(common, 4, "prediction model common part"))
    return false;
  // The mesh is mandatory, unlike the query further down, whose offset may be zero.
  const u64 meshRelative = check.read<u64>(offset + 16);
  if (!check.required(meshRelative, "prediction model mesh") ||
      !check.at(offset, meshRelative, mesh, "prediction model mesh") ||
      !mc.inside(mesh, sizeof(NDMeshRecord), "mesh") || !check.aligned(mesh, 8, "prediction model mesh") ||
      !check.claim(mesh + 16, 64, "prediction model mesh offsets") ||
      !check.readOnly(mesh, 16, "prediction model mesh counts"))
    return false;

  const u32 d = check.read<u32>(mesh);
  const u32 numComponents = check.read<u32>(mesh + 4);
  const u32 numPoints = check.read<u32>(mesh + 8);
  // d sizes the arrays checked below and later indexes the kernel table and shifts the corner
  // count, so it is limited before any of that.
  if (d < 1 || d > kNDMeshMaxDimensions)
    return check.fail("prediction model has %u dimensions, not 1 to %u", d, kNDMeshMaxDimensions);
  if (numComponents < d || numComponents > kMaxComponents)
    return check.fail("prediction model has %u components for %u dimensions", numComponents, d);
  if (check.read<u32>(common) != d || check.read<u32>(common + 4) != numComponents)
    return check.fail("prediction model common part does not match its mesh");
  if (!check.readOnly(common, sizeof(PredictionModelNDMeshCommon), "prediction model common part")) return false;

  u64 counts = 0, start = 0, step = 0, samples = 0, minimum = 0, maximum = 0, stride = 0, inverse = 0;
  if (!mc.array(mesh, mesh + 16, d, 4, counts, "mesh sample counts")) return false;
  u64 points = 1;
  for (u32 k = 0; k < d; ++k) {
    const u32 n = check.read<u32>(counts + 4 * k);
    // An axis needs two points to form one cell. With a single point, predict would wrap when it
    // computes last - 1.
    if (n < 2) return check.fail("prediction model axis %u has %u points", k, n);
    points *= n;
    // Testing after each factor keeps the product below 2^24 * 2^32, so it cannot overflow 64 bits
    // even with corrupt counts.
    if (points > kMaxPoints) return check.fail("prediction model has too many points");
  }
  if (points != numPoints) return check.fail("prediction model point count %u is not %llu", numPoints,
                                             (unsigned long long)points);
  if (!mc.array(mesh, mesh + 24, d, 4, start, "mesh control start") ||
      !mc.array(mesh, mesh + 32, d, 4, step, "mesh control step") ||
      !mc.array(mesh, mesh + 40, points * numComponents, 4, samples, "mesh samples") ||
      !mc.array(mesh, mesh + 48, numComponents, 4, minimum, "mesh component minimum") ||
      !mc.array(mesh, mesh + 56, numComponents, 4, maximum, "mesh component maximum") ||
      !mc.array(mesh, mesh + 64, d, 4, stride, "mesh point stride") ||
      !mc.array(mesh, mesh + 72, d, 4, inverse, "mesh inverse components"))
    return false;
  // Strides must be the running product of the lower axes' counts: counts 4, 3 and 5 need strides
  // 1, 4 and 12. Predict and inverse add strides without bounds checks and rely on this to stay
  // within the samples.
  u64 expectedStride = 1;
  for (u32 k = 0; k < d; ++k) {
    const f32 s = check.read<f32>(start + 4 * k), h = check.read<f32>(step + 4 * k);
    // The step is a divisor in predict, so zero is refused. A negative step passes and describes
    // an axis with falling control values.
    if (!finite(s) || !finite(h) || h == 0.0f) return check.fail("prediction model axis %u has no usable spacing", k);
    if (check.read<u32>(stride + 4 * k) != expectedStride)
      return check.fail("prediction model axis %u stride is not %llu", k, (unsigned long long)expectedStride);
    expectedStride *= check.read<u32>(counts + 4 * k);
    const u32 component = check.read<u32>(inverse + 4 * k);
    if (component >= numComponents)
      return check.fail("prediction model inverse component %u of axis %u is out of range", component, k);
  }

  const u64 queryRelative = check.read<u64>(offset + 24);
  if (queryRelative) {
    u64 query = 0;
    if (!check.at(offset, queryRelative, query, "prediction model query") ||
        !mc.inside(query, sizeof(NDMeshQueryRecord), "query") || !check.aligned(query, 8, "prediction model query") ||
        !check.readOnly(query, 32, "prediction model query counts") ||
        !check.claim(query + 32, 48, "prediction model query offsets"))
      return false;
    const u32 n = check.read<u32>(query);
    if (n < 1 || n > numComponents)
      return check.fail("prediction model query has %u components of %u", n, numComponents);
    u64 index = 0, weight = 0, defaults = 0;
    if (!mc.array(query, query + 32, n, 4, index, "query components") ||
        !mc.array(query, query + 40, n, 4, weight, "query weights") ||
        !mc.array(query, query + 72, n, 4, defaults, "query defaults"))
      return false;
    for (u32 i = 0; i < n; ++i) {
      const u32 component = check.read<u32>(index + 4 * i);
      if (component >= numComponents)
        return check.fail("prediction model query component %u is out of range", component);
    }
    // The range arrays are checked under the same flag that decides whether locateQuery touches
    // them.
    if (check.read<u32>(query + 12)) {
      u64 lo = 0, hi = 0, mode = 0;
      if (!mc.array(query, query + 48, n, 4, lo, "query range minimum") ||
          !mc.array(query, query + 56, n, 4, hi, "query range maximum") ||
          !mc.array(query, query + 64, n, 4, mode, "query clamp modes"))
        return false;
    }
  }
  return check.ok();
}

// Needs a located model, one control per dimension, and room in out for all components of a
// sample.
void PredictionModelNDMesh::predict(const f32* controls, f32* out) const {
  const NDMeshRecord& m = *m_mesh;
  const u32 d = m.m_numDimensions;
  f32 t[kNDMeshMaxDimensions];
  u32 base = 0;
  for (u32 k = 0; k < d; ++k) {
    const u32 last = m.m_sampleCounts[k] - 1;
    f32 u = (controls[k] - m.m_controlStart[k]) / m.m_controlStep[k];
    // Controls beyond the grid are held at its edge and NaN goes to the first point, so the
    // conversion to an unsigned cell number is always in range.
    u = std::isnan(u) ? 0.0f : std::fmin(std::fmax(u, 0.0f), f32(last));
    u32 cell = u32(u);
    // The last point starts no cell of its own. With five points, u = 4 uses cell 3 with t = 1,
    // while u = 2.25 uses cell 2 with t = 0.25.
    if (cell > last - 1) cell = last - 1;
    t[k] = u - f32(cell);
    base += cell * m.m_pointStride[k];
  }
  const f32* corners[kMaxCorners];
  // Corner numbers use bit k for the upper side of axis k, the same convention as cornerWeight;
  // the two must agree or samples get the wrong weights.
  for (u32 c = 0; c < (1u << d); ++c) {
    u32 point = base;
    for (u32 k = 0; k < d; ++k)
      if ((c >> k) & 1u) point += m.m_pointStride[k];
    corners[c] = m.m_samples + u64(point) * m.m_numComponents;
  }
  interpolateAny(d, m.m_numComponents, out, t, corners);
}

// Tries the cells in turn and returns the controls of the first that can produce the target, even
// if others could too. The target holds one value per dimension, in the order of
// m_inverseComponents. On failure controls is not written, and the cost grows with the number of
// cells.
bool PredictionModelNDMesh::inverse(const f32* target, f32* controls) const {
  const NDMeshRecord& m = *m_mesh;
  const u32 d = m.m_numDimensions;
  const u32 numCorners = 1u << d;
  u32 cell[kNDMeshMaxDimensions] = {};
  // The kernels read components 0 to d - 1, so the selected ones are copied here side by side. The
  // corner pointers are set once and stay valid while each cell overwrites the values.
  f32 gathered[kMaxCorners][kNDMeshMaxDimensions];
  const f32* corners[kMaxCorners];
  for (u32 c = 0; c < numCorners; ++c) corners[c] = gathered[c];
  for (;;) {
    u32 base = 0;
    for (u32 k = 0; k < d; ++k) base += cell[k] * m.m_pointStride[k];
    for (u32 c = 0; c < numCorners; ++c) {
      u32 point = base;
      for (u32 k = 0; k < d; ++k)
        if ((c >> k) & 1u) point += m.m_pointStride[k];
      const f32* sample = m.m_samples + u64(point) * m.m_numComponents;
      for (u32 k = 0; k < d; ++k) gathered[c][k] = sample[m.m_inverseComponents[k]];
    }
    f32 t[kNDMeshMaxDimensions];
    if (NDMeshInterpolationTable[d - 1].initialInverse(d, target, t, corners)) {
      // Start 10, step 2, cell 3 and t = 0.25 give 10 + 3.25 * 2 = 16.5. As t may pass the cell
      // edge by the accepted tolerance, a control can lie slightly outside the grid.
      for (u32 k = 0; k < d; ++k) controls[k] = m.m_controlStart[k] + (f32(cell[k]) + t[k]) * m.m_controlStep[k];
      return true;
    }
    // Next cell, axis 0 fastest.
    u32 k = 0;
    // Counts like an odometer: an axis that runs past its last cell, one fewer than its points,
    // returns to 0 and carries into the next.
    for (; k < d; ++k) {
      if (++cell[k] < m.m_sampleCounts[k] - 1) break;
      cell[k] = 0;
    }
    // The carry left the last axis, so every cell has been tried.
    if (k == d) return false;
  }
}

}  // namespace KR
