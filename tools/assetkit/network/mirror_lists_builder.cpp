/*
 * Turns a readable mirror description into byte records: a channel pair becomes one 48-byte list A
 * record, and a channel that mirrors onto itself a 16-byte list B record with its channel number
 * at the same position in list C, so those two lists must grow together.
 */
#include "tools/assetkit/network/mirror_lists_builder.h"

#include <cstring>

namespace assetkit::network {

namespace {

template <typename T>
void put(std::vector<u8>& bytes, size_t at, const T& v) {
  if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T), 0);
  std::memcpy(bytes.data() + at, &v, sizeof(T));
}
void putVec(std::vector<u8>& bytes, size_t at, const Vec4& v) {
  put(bytes, at, v.x), put(bytes, at + 4, v.y), put(bytes, at + 8, v.z), put(bytes, at + 12, v.w);
}

}  // namespace

// w keeps its sign, and an axis above 2 negates x, y and z alike.
Vec4 ReflectOrientation(Vec4 q, u32 axis) {
  if (axis != 0) q.x = -q.x;
  if (axis != 1) q.y = -q.y;
  if (axis != 2) q.z = -q.z;
  return q;
}

MirroredMappingDesc MirrorMappingDesc(const MirrorDesc& d) {
  MirroredMappingDesc m;
  m.leadingWord = d.axis;
  m.eventPairs = d.eventPairs;
  m.trackPairs = d.trackPairs;
  for (const MirrorChannelPairDesc& pair : d.pairs) {
    std::vector<u8> record(48, 0);
    put(record, 0, pair.left);
    put(record, 4, pair.right);
    putVec(record, 16, pair.leftOffset);
    // With axis 0, a left offset (0.6, 0, 0, 0.8) has the conjugate (-0.6, 0, 0, 0.8); the
    // reflection leaves x alone, so that is also the right offset.
    const Vec4 conjugate{-pair.leftOffset.x, -pair.leftOffset.y, -pair.leftOffset.z, pair.leftOffset.w};
    putVec(record, 32, ReflectOrientation(conjugate, d.axis));
    m.listA.push_back(record);
  }
  for (const MirrorChannelOffsetDesc& self : d.selfOffsets) {
    std::vector<u8> record(16, 0);
    putVec(record, 0, self.offset);
    m.listB.push_back(record);
    m.listC.push_back(self.channel);
  }
  return m;
}

}  // namespace assetkit::network
