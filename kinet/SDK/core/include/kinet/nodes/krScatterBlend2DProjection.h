#pragma once
// Scatter blend 2D projection: a parameter point that lies in no triangle is moved onto the
// boundary of the triangulation (its exterior edges, each cut into 2^level sub-edges) by one of
// four modes, and the boundary triangle found there gives the corners and weights. All scans run
// four candidates at a time: a candidate in lane (index mod 4) replaces its lane's best only
// when strictly better, and the best lane wins, the lowest lane on equal values.
#include "kinet/nodes/krScatterBlend2D.h"

namespace KR {

struct EdgeDistanceEntry {
  u16 m_exteriorEdge;
  u16 m_localVertex;
  f32 m_squaredDistance;
};

// Per exterior edge its nearest vertex to a point; laid out in one block (the list, then the
// entries, then the pointers used for sorting).
struct EdgeDistanceList {
  u16 m_capacity;  // rounded up to a multiple of four
  u16 m_count;
  EdgeDistanceEntry* m_entries;
  EdgeDistanceEntry** m_sorted;

  static AttribMemoryRequirements getMemoryRequirements(u32 maxEntries);
  // Builds an empty list in `memory`, which holds getMemoryRequirements(maxEntries) bytes.
  static EdgeDistanceList* init(void* memory, u32 maxEntries);
  // Sorts the k nearest entries (ascending) to the front of m_sorted and pads the pointer list
  // to a multiple of four with the k-th; returns k = min(count, 4).
  u32 selectNearest();
  // The single nearest entry, the first on equal distances; null when the list is empty.
  const EdgeDistanceEntry* findNearest() const;
};

// The projection of the definition's mode; writes corners, weights and achieved point.
void scatterBlend2DProject(KNP::MemoryAllocator& scratch, const NodeID* children,
                           const AttribDataScatterBlend2DDef& def, const f32 point[2], ScatterBlend2DState& state);

void scatterBlend2DProjectClosestBoundaryPoint(KNP::MemoryAllocator& scratch, const NodeID* children,
                                               const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                               ScatterBlend2DState& state);
void scatterBlend2DProjectTowardsPoint(KNP::MemoryAllocator& scratch, const NodeID* children,
                                       const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                       ScatterBlend2DState& state);
void scatterBlend2DProjectAlongDirection(KNP::MemoryAllocator& scratch, const NodeID* children,
                                         const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                         ScatterBlend2DState& state);
void scatterBlend2DProjectAxisAligned(KNP::MemoryAllocator& scratch, const NodeID* children,
                                      const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                      ScatterBlend2DState& state);
// Modes 1 and 2: along the line through the point with direction d.
void scatterBlend2DProjectAlongLine(KNP::MemoryAllocator& scratch, const NodeID* children,
                                    const AttribDataScatterBlend2DDef& def, const f32 point[2], const f32 d[2],
                                    ScatterBlend2DState& state);

// For every exterior edge the squared distance from the point to its nearest vertex (the first
// in edge order on equal distances) goes into the list.
void scatterBlend2DEdgeNearestVertexDistances(const AttribDataScatterBlend2DDef& def, const f32 point[2],
                                              EdgeDistanceList& list);

}  // namespace KR
