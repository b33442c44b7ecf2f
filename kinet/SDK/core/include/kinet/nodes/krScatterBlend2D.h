#pragma once
// Scatter blend 2D: children placed at points of a parameter plane, triangulated offline, with an
// optional binary space partition (BSP) and optional triangle subdivisions. A parameter point
// picks the (sub-)triangle holding it; its barycentric coordinates become weights of the
// triangle's three corner children. Points outside the triangulation are projected onto its
// boundary (krScatterBlend2DProjection.h).
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class BlobCheck;

// ATTRIB_TYPE_SCATTER_BLEND_2D_DEF (79). The arrays follow the 184-byte header in field order,
// each on a 4-byte boundary; the two exterior-edge arrays hold their count rounded up to four.
// The BSP arrays (128 to 168) exist only when the offset at 128 is not zero, the sub-triangle
// masks (176) only with a BSP at levels 1 and 2.
//
// The same type also stores the offline variant's fixed lists (weight count at 20, child count
// at 22, up to two weights at 24, up to three child IDs at 32); such a definition has no arrays:
// every offset from 88 on is zero, and `hasTriangulation()` is false.
struct AttribDataScatterBlend2DDef : AttribData {
  u16 m_subdivisionLevel;       // 0, 1 or 2
  u16 m_numVerticesPerTriangle;  // 3, 6 or 15
  u16 m_numSampleVertices;       // one per child, in child order
  u16 m_numTriangles;
  u16 m_numExtraVertices;
  u16 m_numExteriorEdges;
  u16 m_numBSPBranchNodes;
  u16 m_numBSPCells;
  u16 m_numCellEntries;
  u16 m_maxNumCandidates;
  u16 m_cellEntryFormat;  // 3 x (triangle indices are u16) + level
  u16 m_pad;
  i32 m_projectionMode;         // 0 to 3
  f32 m_projectionVector[2];    // mode 1: a point, mode 2: a direction
  f32 m_projectionAxisScales[2];  // mode 3
  f32 m_inputScales[2];
  f32 m_quantisationScales[2];
  f32 m_quantisationOffsets[2];
  u32 m_reserved;
  u16* m_vertexX;
  u16* m_vertexY;
  u16* m_triangleVertices;       // vertices per triangle, per triangle
  u16* m_exteriorEdgeTriangles;  // per exterior edge
  u8* m_exteriorEdgeSides;       // the triangle edge opposite that corner
  u16* m_bspRightChildren;       // taken when the point lies strictly right of the split
  u16* m_bspLeftChildren;
  u16* m_bspSplitStart;
  u16* m_bspSplitEnd;
  u16* m_cellFirstEntries;  // numCells + 1
  void* m_cellTriangles;    // u8 each below 257 triangles, else u16
  void* m_cellMasks;        // u8 each at level 1, u16 at level 2

  static constexpr u32 kMaxExteriorEdges = 65532;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static void getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*);
  // Points the arrays at their places after the header of a copy at `location`.
  static void relocate(AttribData* a, void* location);
  // Checks the stored form: counts, array places, every index a look-up or projection follows,
  // vertices per triangle and the cell format against the level and triangle count, and that
  // the BSP is a tree.
  static bool validate(BlobCheck& check, u64 offset, u64 available);

  bool hasTriangulation() const { return m_vertexX != nullptr; }
  bool hasBSP() const { return m_bspRightChildren != nullptr; }
  u32 numVertices() const { return u32(m_numSampleVertices) + m_numExtraVertices; }
  // Parameter-space position of a vertex.
  void vertexPosition(u32 vertex, f32& x, f32& y) const {
    x = f32(m_vertexX[vertex]) * m_quantisationScales[0] + m_quantisationOffsets[0];
    y = f32(m_vertexY[vertex]) * m_quantisationScales[1] + m_quantisationOffsets[1];
  }
  const u16* triangle(u32 t) const { return m_triangleVertices + u64(t) * m_numVerticesPerTriangle; }

  // The offline variant's lists, clamped to their room (a message is logged once).
  u16 offlineWeights(f32 out[2]) const;
  u16 offlineChildren(NodeID out[3]) const;
};
static_assert(sizeof(AttribDataScatterBlend2DDef) == 184);

// The subdivision descriptor of one level.
struct ScatterBlend2DSubdivision {
  u16 numLocalVertices;
  u16 numVerticesPerEdge;
  u16 numSubTriangles;
  u16 numSubEdgesPerEdge;
  u8 corners[3];                 // local indices of the triangle's corners
  const u8 (*subTriangles)[3];   // (A, B, C) per sub-triangle, in mask-bit order
  const u8 (*edges)[5];          // per triangle edge (named by the opposite corner)
  const f32 (*weights)[3];       // barycentric coordinates of each local vertex
};
extern const ScatterBlend2DSubdivision ScatterBlend2DSubdivisionTable[3];

// The part of the node's AttribDataType80 state after its header.
struct ScatterBlend2DState {
  NodeID m_childNodeIDs[3];  // the chosen triangle's corner children
  u16 m_pad;
  f32 m_weights[3];  // corner weights, summing to 1
  f32 m_desired[2];
  f32 m_achieved[2];
  u8 m_projected;
};
static_assert(sizeof(ScatterBlend2DState) <= 48);

// One (triangle, sub-triangle) candidate list drawn from scratch memory.
struct ScatterBlend2DCandidates {
  u16* triangles = nullptr;
  u16* subTriangles = nullptr;
  u32 count = 0;
};

// The BSP cell holding `point`, walking from branch node 0.
u32 scatterBlend2DFindCell(const AttribDataScatterBlend2DDef& def, const f32 point[2]);
// The number of candidates the look-up can give for `cell` (or for every sub-triangle without
// a BSP), before padding.
u32 scatterBlend2DCandidateBound(const AttribDataScatterBlend2DDef& def, u32 cell);
// Fills the candidates of a cell by the definition's cell-entry format; returns the count.
u32 scatterBlend2DCellLookUp(const AttribDataScatterBlend2DDef& def, u32 cell, u16* triangles, u16* subTriangles);
// Every sub-triangle of every triangle, in triangle order; returns the count.
u32 scatterBlend2DAllCandidates(const AttribDataScatterBlend2DDef& def, u16* triangles, u16* subTriangles);

// Tests `count` candidates (padded to a multiple of four) four at a time; true and the state's
// corners, weights and achieved point when one contains the point. `children` is the node's
// child list; sample vertex i stands for child i.
bool scatterBlend2DFindTriangle(const NodeID* children, const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                ScatterBlend2DState& state, u32 count, const u16* triangles, const u16* subTriangles);

// Writes the desired point, locates it and projects it when it lies outside. Scratch arrays come
// from `scratch` and are freed before returning. The definition must have a triangulation and
// at most as many sample vertices as `children` has entries.
void scatterBlend2DComputeWeights(KNP::MemoryAllocator& scratch, const NodeID* children,
                                  const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                  ScatterBlend2DState& state);

// Turns the corner weights into the triangle blend's (alpha, beta) and the active children.
// blend3Weights always receives (alpha, beta); activeWeights receives numActiveWeights (0 to 2).
void scatterBlend2DSelectActiveChildren(bool alwaysBlendAll, const f32 weights[3], const NodeID childIDs[3],
                                        f32 blend3Weights[2], u16& numActiveWeights, f32 activeWeights[2],
                                        u16& numActive, NodeID activeIDs[3]);

}  // namespace KR
