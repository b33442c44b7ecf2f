#pragma once
// Imposter view selection: which of eight pre-rendered horizontal views of an object to show,
// and which neighbouring view to blend with.
#include "common/base/types.h"

namespace tessaly {

// Caller-owned record, 84 bytes. The matrix is column-major: element (r, c) at 4c + r; only
// its upper-left 3x3 is read.
struct ImposterizeObjectUVInfo {
  f32 centre[3];
  f32 worldToObject[16];
  i32 currentView;
  i32 secondView;
};
static_assert(sizeof(ImposterizeObjectUVInfo) == 84);

inline constexpr f32 ImposterViewDirections[8][3] = {
    {1, 0, 0},          {-1, 0, 0},         {0, 0, 1},           {0, 0, -1},
    {0.707f, 0, 0.707f}, {-0.707f, 0, 0.707f}, {0.707f, 0, -0.707f}, {-0.707f, 0, -0.707f}};

inline constexpr i32 ImposterViewCandidates[8][3] = {{0, 4, 6}, {1, 5, 7}, {2, 4, 5}, {3, 6, 7},
                                                      {4, 0, 2}, {5, 1, 2}, {6, 0, 3}, {7, 1, 3}};

struct ImposterQuery {
  const f32* camera;
  const i32* indices;
  i32* bestView;
  i32* secondView;
  f32* weight;
  i32 count;
  ImposterizeObjectUVInfo* objects;
};

// The scalar selection (separate multiplies and adds; candidates from the entry view's row).
void SelectImposterViewsScalar(const ImposterQuery& q);

// Steps 4-6 of the selection for one object from its three candidate distances, measured for
// the candidates of rowView (the view the object had when they were measured).
void ChooseImposterView(const ImposterQuery& q, i32 i, const f32* distances, i32 rowView);

}  // namespace tessaly
