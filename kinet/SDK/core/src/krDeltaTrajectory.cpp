/*
 * Computes the movement from one trajectory sample to another, expressed in the frame of the
 * earlier one. When playback looped, it joins two pieces: from prev to the edge of the clip, and
 * from the opposite edge to cur.
 */
#include "kinet/krDeltaTrajectory.h"

#include "common/KNPlatform/KNPMath.h"

namespace KR {

namespace {

KNP::Quat q(const Vector4f& v) { return {v.x, v.y, v.z, v.w}; }
KNP::Vector3 v3(const Vector4f& v) { return {v.x, v.y, v.z, 0}; }

// Motion from a to b in a's frame.
void motion(const TrajectorySample& a, const TrajectorySample& b, KNP::Vector3& t, KNP::Quat& o) {
  KNP::Quat::inverseRotateVector(q(a.att), t, v3(b.pos) - v3(a.pos));
  // The conjugate equals the inverse for unit quaternions only.
  o = KNP::Quat::product(q(a.att).conjugate(), q(b.att));
}

}  // namespace

void computeDeltaTrajectory(const TrajectorySample& prev, const TrajectorySample& cur, bool identity, bool looped,
                            const TrajectorySample& clipStart, const TrajectorySample& clipEnd, bool backwards,
                            TrajectorySample& out) {
  if (identity) {
    out = {{0, 0, 0, 0}, {0, 0, 0, 1}};
    return;
  }
  KNP::Vector3 t;
  KNP::Quat o;
  if (!looped) {
    motion(prev, cur, t, o);
  } else {
    const TrajectorySample& end = backwards ? clipStart : clipEnd;
    const TrajectorySample& start = backwards ? clipEnd : clipStart;
    KNP::Vector3 t1, t2;
    KNP::Quat o1, o2;
    motion(prev, end, t1, o1);
    motion(start, cur, t2, o2);
    KNP::Vector3 rotated;
    // t2 is relative to the start of the second piece, so o1 turns it into prev's frame first.
    // Without rotation, 9 to 10 and then 0 to 2 give 1 + 2 = 3.
    KNP::Quat::rotateVector(o1, rotated, t2);
    t = t1 + rotated;
    o = KNP::Quat::product(o1, o2);
  }
  out.pos = {t.x, t.y, t.z, 0};
  out.att = {o.x, o.y, o.z, o.w};
}

}  // namespace KR
