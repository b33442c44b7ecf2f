#pragma once
// Scatter blend 1D: children placed at values on a line, stored as intervals between
// neighbouring samples (optionally subdivided). A control value picks the interval holding it
// and becomes a two-way blend weight between the interval's end children; values beyond both
// ends clamp to the nearer end.
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

// ATTRIB_TYPE_SCATTER_BLEND_1D_DEF (78). The arrays follow the 56-byte header, each on a 4-byte
// boundary; located by the noise definition's pair (pointers at 32, 40 and 48).
struct AttribDataScatterBlend1DDef : AttribData {
  u16 m_subdivisionLevel;       // 0, 1 or 2
  u16 m_numVerticesPerInterval;  // 2^level + 1
  u16 m_numSampleVertices;
  u16 m_numIntervals;
  u16 m_numExtraVertices;
  u16 m_unused;
  f32 m_inputScale;
  u16* m_sampleChildIndices;  // one per sample vertex
  f32* m_vertexValues;        // sample vertices, then extra ones
  u16* m_intervalVertices;    // vertices per interval, per interval, lower end first

  static void getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*);
  // Points the arrays at their places after the header of a copy at `location`.
  static void relocate(AttribData* a, void* location);
  static bool validate(BlobCheck& check, u64 offset, u64 available);

  // The offline variant's lists in the same attribute: weight count at 20, child count at 22,
  // the weights at 24 and the child IDs at 32; counts above the two slots are clamped. Such a
  // definition has zero at 40 and 48 and is located without touching 32 (m_intervalVertices
  // stays null).
  u16 offlineWeights(f32 out[2]) const;
  u16 offlineChildren(NodeID out[2]) const;

  // True when every sample vertex names one of `numChildren` children.
  bool childIndicesFit(u16 numChildren) const;
};
static_assert(sizeof(AttribDataScatterBlend1DDef) == 56);

// Fractions of the sub-vertices of an interval, per level.
extern const f32 ScatterBlend1DSubdivisionTable[3][5];

struct ScatterBlend1DResult {
  NodeID m_childNodeIDs[2];  // lower, upper end
  f32 m_childWeights[2];     // sum to 1
  f32 m_achievedValue;
  u8 m_projected;            // 1 when the value lay outside every interval
};

// `children` is the node's child list (its node IDs); the definition's child indices must fit it
// (childIndicesFit).
void scatterBlend1DComputeWeights(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                                  ScatterBlend1DResult& result);
bool scatterBlend1DFindInterval(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                                ScatterBlend1DResult& result);
bool scatterBlend1DFindIntervalSubdivided(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                                          ScatterBlend1DResult& result);
void scatterBlend1DClampToEnds(const NodeID* children, const AttribDataScatterBlend1DDef& def, f32 value,
                               ScatterBlend1DResult& result);

}  // namespace KR
