#pragma once
// What the mirror tasks read from the mirrored mapping (ATTRIB_TYPE_ANIM_MIRRORED_MAPPING; its
// layout, locate, id look-ups and event mirroring are in nodes/krMirroredMapping.h):
//
//   leading word  the mirror axis: 0 X, 1 Y, 2 Z. Reflecting about axis a negates component a of
//                 a position and the other two vector components of an orientation (axis X:
//                 position x; orientation y and z), the rule of the trajectory-delta mirror.
//                 Any other value leaves poses and deltas unmirrored (logged once).
//   list A        48-byte records, one per left/right channel pair: u32 left channel, u32 right
//                 channel, 8 bytes zero, then two orientation offsets (x, y, z, w): the one the
//                 left channel's new orientation is multiplied by on the right (in the bone's
//                 own frame), then the right channel's. They carry one side's bone axes onto the
//                 other's where the rig's two sides are not built as exact mirror images.
//   list B        16-byte records: orientation offsets (x, y, z, w) of channels that mirror onto
//                 themselves (channels on the mirror plane, such as the spine).
//   list C        one u32 per entry of B: the channel that entry's offset applies to.
//
// Mirroring twice gives the pose back when every pair's right offset is reflect(conjugate(left
// offset)) and every list B offset o satisfies reflect(o) = conjugate(o) (a rotation about an
// axis in the mirror plane); identity offsets always do. Channels at or above the buffer's
// channel count and pairs naming one channel twice are ignored.
#include "kinet/krTransformBuffer.h"
#include "kinet/nodes/krMirroredMapping.h"

namespace KR {

enum MirrorAxis : u32 { MIRROR_AXIS_X = 0, MIRROR_AXIS_Y = 1, MIRROR_AXIS_Z = 2, MIRROR_AXIS_COUNT = 3 };

struct MirroredChannelPair {
  u32 m_left;
  u32 m_right;
  u32 m_pad[2];
  Vector4f m_leftOffset;
  Vector4f m_rightOffset;
};
static_assert(sizeof(MirroredChannelPair) == 48);

inline u32 getMirrorAxis(const AttribDataAnimMirroredMapping& m) { return m.m_leadingWord; }
inline u32 getNumMirroredChannelPairs(const AttribDataAnimMirroredMapping& m) { return m.m_listA ? m.m_numA : 0; }
inline const MirroredChannelPair* getMirroredChannelPairs(const AttribDataAnimMirroredMapping& m) {
  return static_cast<const MirroredChannelPair*>(m.m_listA);
}
inline u32 getNumMirroredChannelOffsets(const AttribDataAnimMirroredMapping& m) {
  return m.m_listB && m.m_listC ? m.m_numB : 0;
}
inline const Vector4f* getMirroredChannelOffsets(const AttribDataAnimMirroredMapping& m) {
  return static_cast<const Vector4f*>(m.m_listB);
}
inline const u32* getMirroredOffsetChannels(const AttribDataAnimMirroredMapping& m) { return m.m_listC; }

// Reflections about a valid axis (0 to 2).
inline void reflectPosition(Vector4f& p, u32 axis) {
  (axis == MIRROR_AXIS_X ? p.x : axis == MIRROR_AXIS_Y ? p.y : p.z) *= -1.0f;
}
inline void reflectOrientation(Vector4f& q, u32 axis) {
  if (axis != MIRROR_AXIS_X) q.x = -q.x;
  if (axis != MIRROR_AXIS_Y) q.y = -q.y;
  if (axis != MIRROR_AXIS_Z) q.z = -q.z;
}

}  // namespace KR
