#pragma once
// Frustum planes of a view-projection matrix and the box test that nox's grids use.
#include "common/base/types.h"

namespace nox {

// One box of a grid, in the 32-byte layout of nox.h.
struct Box {
  f32 min[3];
  f32 unused0;
  f32 max[3];
  f32 unused1;
};
static_assert(sizeof(Box) == 32);

// Planes (a, b, c, d) with a point p inside when a·px + b·py + c·pz + d >= 0.
struct Frustum {
  f32 planes[6][4];
};

// Left, right, bottom, top, near and far planes of a column-major clip matrix (nox.h).
Frustum FrustumFromViewProjection(const f32* m);

enum class Overlap { Outside, Partial, Inside };

// Outside when the box lies wholly behind one plane; Inside when it lies wholly in front of all
// six. Rounding is monotone, so a box inside another box never gets a weaker answer: a cell that
// is Outside (Inside) makes every box within its bounds Outside (not Outside).
Overlap Classify(const Frustum& f, const Box& b);

// The test a single box passes: not Outside.
inline bool Visible(const Frustum& f, const Box& b) { return Classify(f, b) != Overlap::Outside; }

}  // namespace nox
