#pragma once
// TransformBuffer: one pose (or velocity set) per rig channel in one self-describing block, and
// the BitArray of used channels. Channel i is bit 31 - (i mod 32) of word i / 32.
//
// Block layout (offsets from the block start; stored blocks hold offsets in the four pointer
// kinds): 56-byte header {u64 size, u32 alignment, pad, u32 channels, u8 full, pad, u32 elements,
// pad, descriptors, element-array pointers, used-channel bitset}; the bitset (4-aligned); the
// element descriptors (4-aligned); the element-array pointers (4-aligned, so possibly not
// 8-aligned: read and written bytewise); each element array at its alignment holding
// round4(channels) entries; the end rounded to 16.
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

class BlobCheck;
class AnimRigDef;

struct BitArray {
  u32 m_numBits;
  u32 m_numWords;
  u32 m_data[1];  // m_numWords words

  static constexpr u32 bitMask(u32 i) { return 0x80000000u >> (i & 31); }
  static u64 getMemoryRequirements(u32 numBits) { return 8 + 4 * u64((numBits + 31) / 32); }
  static BitArray* init(MemoryResource& resource, u32 numBits);

  bool isBitSet(u32 i) const { return (m_data[i >> 5] & bitMask(i)) != 0; }
  void setBit(u32 i) { m_data[i >> 5] |= bitMask(i); }
  void clearBit(u32 i) { m_data[i >> 5] &= ~bitMask(i); }
  void clearAll() {
    for (u32 w = 0; w < m_numWords; ++w) m_data[w] = 0;
  }
  // True when every bit below m_numBits is set.
  bool calculateAreAllSet() const;
};

struct TransformBufferElementDescriptor {
  u32 m_type;
  u32 m_size;
  u32 m_alignment;
};

enum TransformBufferElementType : u32 {
  TB_ELEMENT_POSITION = 2,
  TB_ELEMENT_VELOCITY_LINEAR = 3,
  TB_ELEMENT_VELOCITY_ANGULAR = 4,
  TB_ELEMENT_ATTITUDE = 6,
};

struct Vector4f {
  f32 x, y, z, w;
};

class TransformBuffer {
 public:
  static constexpr u32 kHeaderSize = 56;
  static constexpr u32 kMaxElements = 8;

  static AttribMemoryRequirements getMemoryRequirements(u32 numChannels);
  static AttribMemoryRequirements getVelocityMemoryRequirements(u32 numChannels);
  static AttribMemoryRequirements getElementsMemoryRequirements(u32 numElements,
                                                                const TransformBufferElementDescriptor* descs,
                                                                u32 numChannels);

  static TransformBuffer* init(MemoryResource& resource, const AttribMemoryRequirements& reqs, u32 numChannels);
  static TransformBuffer* initVelocity(MemoryResource& resource, const AttribMemoryRequirements& reqs,
                                       u32 numChannels);
  static TransformBuffer* create(KNP::MemoryAllocator* allocator, const AttribMemoryRequirements& reqs,
                                 u32 numChannels);

  static bool locate(TransformBuffer* buffer);
  static bool dislocate(TransformBuffer* buffer);
  static bool relocate(TransformBuffer* buffer, void* location);

  // Checks a stored block at `offset` with `available` bytes behind it: it must have the exact
  // layout init produces. Runs before locate.
  static bool validate(BlobCheck& check, u64 offset, u64 available);

  u64 getMemorySize() const { return m_size; }
  u32 getNumChannels() const { return m_numChannels; }
  u32 getNumElements() const { return m_numElements; }
  const TransformBufferElementDescriptor& getDescriptor(u32 i) const { return m_descriptors[i]; }
  void* getElementArray(u32 i) const;
  // First element array of the given type, or null.
  void* getElementData(u32 type) const;
  Vector4f* getPosQuatChannelPos(u32 channel) const {
    return static_cast<Vector4f*>(getElementData(TB_ELEMENT_POSITION)) + channel;
  }
  Vector4f* getPosQuatChannelQuat(u32 channel) const {
    return static_cast<Vector4f*>(getElementData(TB_ELEMENT_ATTITUDE)) + channel;
  }
  BitArray* getUsedFlags() const { return m_usedFlags; }
  bool isFull() const { return m_full != 0; }
  void setFullFlag(bool full) { m_full = full ? 1 : 0; }
  void calculateFullFlag() { m_full = m_usedFlags->calculateAreAllSet() ? 1 : 0; }
  bool isPosQuat() const;

  // Converts a local-space pose into world space, parents before children: channels whose
  // parent is the root channel 0 take the given root, channels without a parent are copied,
  // unused channels take the rig's bind pose. The output gets the input's used bits with channel
  // 0 set and its full flag recomputed. Buffers of one call have the rig's channel count or more.
  static void accumulateToWorld(TransformBuffer* output, const TransformBuffer* local, const AnimRigDef* rig,
                                const Vector4f& rootPos, const Vector4f& rootAtt);
  // accumulateToWorld with the identity root: the pose in the character's object space.
  static void accumulateToObjectSpace(TransformBuffer* output, const TransformBuffer* local, const AnimRigDef* rig);

  // Live-debug form (pose buffers only, else 0 bytes): big-endian words; see the source.
  u32 serialise(void* out) const;

 private:
  TransformBuffer* initElements(MemoryResource& resource, const AttribMemoryRequirements& reqs, u32 numChannels,
                                const TransformBufferElementDescriptor* descs);
  void setElementArray(u32 i, void* p);

  u64 m_size;
  u32 m_alignment;
  u32 m_pad0;
  u32 m_numChannels;
  u8 m_full;
  u8 m_pad1[3];
  u32 m_numElements;
  u32 m_pad2;
  TransformBufferElementDescriptor* m_descriptors;
  void* m_elementArrays;  // k pointers, possibly unaligned
  BitArray* m_usedFlags;
};

}  // namespace KR
