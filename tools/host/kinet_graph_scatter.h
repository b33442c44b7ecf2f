#pragma once
// The kinet-graph demo's scatter state: a 2D scatter blend of nine clips on a 3 x 3 grid of
// (speed, direction), fed from two control parameters set through libCorvane's exports, each
// through a critically damped smoother. Every clip holds the hips at its grid point, so the hips
// show the point the blend reached.
#include "tools/host/host.h"

namespace host {

// Loads libCorvane, plays the scatter state frame by frame, prints each frame and the checks;
// true when every check held.
bool RunKinetGraphScatter(const HostContext& ctx);

}  // namespace host
