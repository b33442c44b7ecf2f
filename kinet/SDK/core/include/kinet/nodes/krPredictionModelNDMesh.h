#pragma once
// The ND-mesh prediction model: a regular grid over d control coordinates (d = 1..5) whose
// points hold output vectors. Forward prediction interpolates one cell multilinearly; the
// inverse finds the control coordinates whose interpolated output equals a target.
//
// Stored layout (little-endian, located in place; offsets are relative to the record holding
// them and become pointers when located):
//   model:  u32 type (0), u32 reserved, u64 common part at 8, u64 mesh record at 16,
//           u64 query record at 24 (0 when absent).
//   common: 16 bytes: u32 numInputs (= d), u32 numOutputs (= numComponents), 8 reserved.
//   mesh:   u32 numDimensions at 0, u32 numComponents at 4, u32 numPoints at 8, u32 reserved,
//           then eight array offsets:
//             16 u32 sampleCounts[d]        points per axis, each at least 2
//             24 f32 controlStart[d]        control value of the first point per axis
//             32 f32 controlStep[d]         spacing of the points per axis (finite, non-zero)
//             40 f32 samples[numPoints * numComponents]   axis 0 varies fastest
//             48 f32 componentMin[numComponents]
//             56 f32 componentMax[numComponents]
//             64 u32 pointStride[d]         points between neighbours along each axis
//             72 u32 inverseComponents[d]   the outputs the inverse matches, one per axis
//   query:  u32 numQueryComponents at 0, u32 reserved at 4 and 8, u32 hasRanges at 12,
//           16 bytes reserved, then offsets at 32 (u32 componentIndex[n]), 40 (f32 weight[n]),
//           72 (f32 defaultValue[n]) and, when hasRanges is not 0, at 48 (f32 rangeMin[n]),
//           56 (f32 rangeMax[n]) and 64 (u32 clampMode[n]). 48..71 are unused otherwise.
#include "common/base/types.h"

namespace KR {

class BlobCheck;

constexpr u32 PREDICTMODELTYPE_ND_MESH = 0;
constexpr u32 kNDMeshMaxDimensions = 5;

// Kernels of one dimension d; corner vectors are indexed by the bits of the corner (bit k set:
// the far side along axis k). Inverse kernels work on d-component corners (the caller gathers
// the components named by inverseComponents). Every kernel takes the dimension d first, since
// the generic rows serve more than one dimension.
struct NDMeshKernels {
  // out[i] = sum over corners of the product of t_k or (1 - t_k), times corner[i].
  void (*interpolate)(u32 d, u32 numComponents, f32* out, const f32* t, const f32* const* corners);
  // First solve of the inverse; true when t lies in [-0.001, 1.001] on every axis.
  bool (*initialInverse)(u32 d, const f32* target, f32* t, const f32* const* corners);
  // (J^T J, diagonal x 1.001) delta = J^T r; J is d x d, row-major (row = component).
  // Null for dimension 1.
  bool (*stepSolve)(u32 d, const f32* jacobian, const f32* residual, f32* delta);
  // Fills J and r = target - f(t); returns the squared residual. Null for dimension 1.
  f32 (*jacobianResidual)(u32 d, const f32* target, const f32* t, const f32* const* corners,
                          f32* jacobian, f32* residual);
};

// Row d - 1 holds the kernels of dimension d; rows 4 and 5 share the generic ones.
extern const NDMeshKernels NDMeshInterpolationTable[kNDMeshMaxDimensions];

// The parameter of the minimum of the cubic Hermite segment with values p0, p1 and slopes m0, m1
// over the length T.
f32 solveCubicHermiteMinimum(f32 p0, f32 p1, f32 m0, f32 m1, f32 T);

// Gauss-Newton inverse of dimension d from t = 0.5, with a line search that halves or takes the
// cubic minimum; at most 20 iterations and 10 reductions of one step; t keeps the best point.
bool ndMeshIterativeInverse(u32 d, const f32* target, f32* t, const f32* const* corners);

struct NDMeshRecord {
  u32 m_numDimensions;
  u32 m_numComponents;
  u32 m_numPoints;
  u32 m_reserved;
  u32* m_sampleCounts;
  f32* m_controlStart;
  f32* m_controlStep;
  f32* m_samples;
  f32* m_componentMin;
  f32* m_componentMax;
  u32* m_pointStride;
  u32* m_inverseComponents;
};
static_assert(sizeof(NDMeshRecord) == 80);

struct NDMeshQueryRecord {
  u32 m_numQueryComponents;
  u32 m_reserved0;
  u32 m_reserved1;
  u32 m_hasRanges;
  u32 m_reserved2[4];
  u32* m_componentIndex;
  f32* m_weight;
  f32* m_rangeMin;
  f32* m_rangeMax;
  u32* m_clampMode;
  f32* m_defaultValue;
};
static_assert(sizeof(NDMeshQueryRecord) == 80);

struct PredictionModelNDMeshCommon {
  u32 m_numInputs;
  u32 m_numOutputs;
  u32 m_reserved[2];
};

struct PredictionModelNDMesh {
  u32 m_type;
  u32 m_reserved;
  PredictionModelNDMeshCommon* m_common;
  NDMeshRecord* m_mesh;
  NDMeshQueryRecord* m_query;

  // Registered locate/dislocate of the model type; `model` is the stored record. They do not
  // fail: the definition's load checks it with validate first.
  static bool locate(void* model);
  static bool dislocate(void* model);
  // Checks the stored model at `offset` with `available` bytes: every offset, count and index the
  // locate and the kernels follow.
  static bool validate(BlobCheck& check, u64 offset, u64 available);

  // Forward prediction at control coordinates (clamped into the grid): numComponents outputs.
  void predict(const f32* controls, f32* out) const;
  // Control coordinates whose inverse components equal `target` (d values); false when no cell
  // holds a solution. Cells are tried in storage order.
  bool inverse(const f32* target, f32* controls) const;
};
static_assert(sizeof(PredictionModelNDMesh) == 32);

}  // namespace KR
