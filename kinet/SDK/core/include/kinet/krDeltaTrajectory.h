#pragma once
// The delta trajectory: the trajectory channel's motion between the previous and the current
// playback time, expressed in the frame of the previous sample.
#include "kinet/krTransformBuffer.h"

namespace KR {

struct TrajectorySample {
  Vector4f pos;
  Vector4f att;
};

// prev and cur are the trajectory source's samples at the previous and the current time.
// - identity: position (0, 0, 0, 0) and orientation (0, 0, 0, 1);
// - otherwise, not looped: translation = conj(prev.att) applied to (cur.pos - prev.pos), fourth
//   component 0; orientation = conj(prev.att) * cur.att;
// - looped (playback passed the clip's end, or its start playing backwards): the motion from prev
//   to the clip's end followed by the motion from the clip's start to cur; the orientations
//   multiply and the second translation is rotated by the first orientation. Playing backwards,
//   the clip's start and end transforms exchange roles.
void computeDeltaTrajectory(const TrajectorySample& prev, const TrajectorySample& cur, bool identity, bool looped,
                            const TrajectorySample& clipStart, const TrajectorySample& clipEnd, bool backwards,
                            TrajectorySample& out);

}  // namespace KR
