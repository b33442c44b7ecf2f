/*
 * Sizes, builds, moves, checks and exports transform buffers, each a single block holding a
 * header, a used-channel bitset, element descriptors, a table of element pointers and then the
 * element arrays. Initialisation carves these parts from a memory resource in that order, and the
 * layout and size calculations repeat the same order and rounding, so a change to one must be made
 * in all. A stored block holds offsets instead of pointers: it is validated first, then located
 * for use, and dislocated to return it to that form.
 */
#include "kinet/krTransformBuffer.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/byte_io.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"

namespace KR {

namespace {

constexpr TransformBufferElementDescriptor kPosQuatDescs[2] = {{TB_ELEMENT_POSITION, 16, 16},
                                                               {TB_ELEMENT_ATTITUDE, 16, 16}};
constexpr TransformBufferElementDescriptor kVelocityDescs[2] = {{TB_ELEMENT_VELOCITY_LINEAR, 16, 16},
                                                                {TB_ELEMENT_VELOCITY_ANGULAR, 16, 16}};

bool isPow2(u64 a) { return a && !(a & (a - 1)); }

bool isVectorElement(u32 type) {
  return type == TB_ELEMENT_POSITION || type == TB_ELEMENT_ATTITUDE || type == TB_ELEMENT_VELOCITY_LINEAR ||
         type == TB_ELEMENT_VELOCITY_ANGULAR;
}

// Offsets of every part of a block laid out by init, relative to the block start.
struct Layout {
  u64 bitset;
  u64 descriptors;
  u64 pointers;
  u64 arrays[TransformBuffer::kMaxElements];
  u64 end;
};

// Requires non-zero alignments, which validate checks before calling. The channel count is rounded
// up to a multiple of four in each array, so code working on four channels at a time stays inside
// it.
Layout computeLayout(u32 k, const TransformBufferElementDescriptor* descs, u32 n) {
  Layout l{};
  u64 at = TransformBuffer::kHeaderSize;
  l.bitset = roundUp(at, 4);
  at = l.bitset + BitArray::getMemoryRequirements(n);
  l.descriptors = roundUp(at, 4);
  at = l.descriptors + 12 * u64(k);
  l.pointers = roundUp(at, 4);
  at = l.pointers + 8 * u64(k);
  for (u32 i = 0; i < k; ++i) {
    const u64 a = descs[i].m_alignment;
    l.arrays[i] = roundUp(at, a);
    at = l.arrays[i] + roundUp(descs[i].m_size, a) * roundUp(n, 4);
  }
  l.end = roundUp(at, 16);
  return l;
}

}  // namespace

BitArray* BitArray::init(MemoryResource& resource, u32 numBits) {
  BitArray* b = static_cast<BitArray*>(resource.alignAndIncrement(getMemoryRequirements(numBits), 4));
  b->m_numBits = numBits;
  // Rounds up to whole words: 33 bits take 2 words, and 0 bits take none.
  b->m_numWords = (numBits + 31) / 32;
  b->clearAll();
  return b;
}

bool BitArray::calculateAreAllSet() const {
  // An empty set counts as all set.
  if (m_numWords == 0) return true;
  u32 acc = 0xFFFFFFFFu;
  for (u32 w = 0; w + 1 < m_numWords; ++w) acc &= m_data[w];
  u32 last = m_data[m_numWords - 1];
  const u32 rem = m_numBits & 31;
  // Bit 0 is the top bit of a word, so the unused bits are the low ones. With 5 bits, the mask
  // 0x07FFFFFF fills the low 27 and leaves the top five to decide. A remainder of 0 means the last
  // word is full and needs no mask.
  if (rem) last |= 0xFFFFFFFFu >> rem;  // bits at and beyond n count as set
  acc &= last;
  return acc == 0xFFFFFFFFu;
}

AttribMemoryRequirements TransformBuffer::getElementsMemoryRequirements(
    u32 k, const TransformBufferElementDescriptor* descs, u32 n) {
  const u64 w = (u64(n) + 31) / 32;
  // For 5 channels of position and attitude: header and bitset end at 68, descriptors at 92,
  // pointers at 108. The arrays start at 112 and 240, each 16 * 8 = 128 bytes, and the total is
  // 368.
  u64 size = roundUp(roundUp(56 + 8 + 4 * w, 4) + 12 * u64(k), 4) + 8 * u64(k);
  u32 alignment = 16;
  for (u32 i = 0; i < k; ++i) {
    const u64 a = descs[i].m_alignment ? descs[i].m_alignment : 1;
    size = roundUp(size, a) + roundUp(descs[i].m_size, a) * roundUp(n, 4);
    // The block must be at least as strictly aligned as its strictest element, and never less than
    // 16.
    if (a > alignment) alignment = u32(a);
  }
  return {roundUp(size, alignment), alignment};
}

AttribMemoryRequirements TransformBuffer::getMemoryRequirements(u32 n) {
  return getElementsMemoryRequirements(2, kPosQuatDescs, n);
}
AttribMemoryRequirements TransformBuffer::getVelocityMemoryRequirements(u32 n) {
  return getElementsMemoryRequirements(2, kVelocityDescs, n);
}

void* TransformBuffer::getElementArray(u32 i) const {
  // The pointer table is only aligned to 4, so its 8-byte entries go through the load and store
  // helpers instead of being accessed as pointers.
  return reinterpret_cast<void*>(loadU64(static_cast<const u8*>(m_elementArrays) + 8 * u64(i)));
}
void TransformBuffer::setElementArray(u32 i, void* p) {
  storeU64(static_cast<u8*>(m_elementArrays) + 8 * u64(i), reinterpret_cast<uintptr_t>(p));
}

// Returns the first element of this type, or null when the buffer has none.
void* TransformBuffer::getElementData(u32 type) const {
  for (u32 i = 0; i < m_numElements; ++i)
    if (m_descriptors[i].m_type == type) return getElementArray(i);
  return nullptr;
}

bool TransformBuffer::isPosQuat() const {
  return m_numElements == 2 && m_descriptors[0].m_type == TB_ELEMENT_POSITION &&
         m_descriptors[1].m_type == TB_ELEMENT_ATTITUDE;
}

TransformBuffer* TransformBuffer::initElements(MemoryResource& resource, const AttribMemoryRequirements& reqs, u32 n,
                                               const TransformBufferElementDescriptor* descs) {
  resource.align(16);
  TransformBuffer* b = static_cast<TransformBuffer*>(resource.alignAndIncrement(kHeaderSize, 16));
  // Zeroing first gives the header fields not assigned below a defined value.
  std::memset(b, 0, kHeaderSize);
  b->m_size = reqs.size;
  b->m_alignment = reqs.alignment;
  b->m_numChannels = n;
  b->m_numElements = 2;
  // The order of allocations from here on fixes the offsets that validate later compares with
  // computeLayout.
  b->m_usedFlags = BitArray::init(resource, n);
  b->m_descriptors =
      static_cast<TransformBufferElementDescriptor*>(resource.alignAndIncrement(2 * sizeof(*descs), 4));
  std::memcpy(b->m_descriptors, descs, 2 * sizeof(*descs));
  // Two 8-byte pointers, one for each element.
  b->m_elementArrays = resource.alignAndIncrement(16, 4);
  for (u32 i = 0; i < 2; ++i) {
    const u32 a = descs[i].m_alignment;
    b->setElementArray(i, resource.alignAndIncrement(roundUp(descs[i].m_size, a) * roundUp(n, 4), a));
  }
  resource.align(16);
  // A new buffer starts with no channel used and not full. The element arrays themselves are left
  // unwritten, so callers must fill a channel before marking it.
  b->m_usedFlags->clearAll();
  b->m_full = 0;
  return b;
}

TransformBuffer* TransformBuffer::init(MemoryResource& resource, const AttribMemoryRequirements& reqs, u32 n) {
  return reinterpret_cast<TransformBuffer*>(resource.ptr)->initElements(resource, reqs, n, kPosQuatDescs);
}
TransformBuffer* TransformBuffer::initVelocity(MemoryResource& resource, const AttribMemoryRequirements& reqs,
                                               u32 n) {
  return reinterpret_cast<TransformBuffer*>(resource.ptr)->initElements(resource, reqs, n, kVelocityDescs);
}

TransformBuffer* TransformBuffer::create(KNP::MemoryAllocator* allocator, const AttribMemoryRequirements& reqs,
                                         u32 n) {
  // The requirements must have been computed for the same n, because init carves the arrays by n,
  // not by the size given.
  void* mem = allocator->memAlloc(reqs.size, reqs.alignment);
  if (!mem) return nullptr;
  MemoryResource r{reinterpret_cast<uintptr_t>(mem), reqs.size};
  return init(r, reqs, n);
}

bool TransformBuffer::locate(TransformBuffer* b) {
  refixPtr(b->m_descriptors, b);
  // The table's own pointer has to be restored before the loop below, which reads and writes the
  // entries through it.
  refixPtr(b->m_elementArrays, b);
  refixPtr(b->m_usedFlags, b);
  for (u32 i = 0; i < b->m_numElements; ++i)
    b->setElementArray(i, reinterpret_cast<u8*>(b) + ptrToOffset(b->getElementArray(i)));
  return true;
}

bool TransformBuffer::dislocate(TransformBuffer* b) {
  // Mirrors locate: the entries are converted while the table pointer is still an address, and the
  // header pointers follow.
  for (u32 i = b->m_numElements; i-- > 0;)
    b->setElementArray(i, reinterpret_cast<void*>(static_cast<u8*>(b->getElementArray(i)) - reinterpret_cast<u8*>(b)));
  unfixPtr(b->m_usedFlags, b);
  unfixPtr(b->m_elementArrays, b);
  unfixPtr(b->m_descriptors, b);
  return true;
}

// Rewrites the pointers of the block at b as if it lay at location, without moving any bytes.
// Afterwards b cannot be used through its pointers until its contents are at location.
bool TransformBuffer::relocate(TransformBuffer* b, void* location) {
  const u32 k = b->m_numElements;
  // Guards the fixed-size local array below.
  if (k > kMaxElements) return false;
  TransformBufferElementDescriptor descs[kMaxElements];
  // Read through the old descriptor pointer before it is replaced, so the memory it refers to must
  // still be readable.
  std::memcpy(descs, b->m_descriptors, k * sizeof(descs[0]));
  const Layout l = computeLayout(k, descs, b->m_numChannels);
  u8* at = static_cast<u8*>(location);
  b->m_usedFlags = reinterpret_cast<BitArray*>(at + l.bitset);
  b->m_descriptors = reinterpret_cast<TransformBufferElementDescriptor*>(at + l.descriptors);
  // The pointer array itself is written through the current block, which is this one.
  void* const ownArray = reinterpret_cast<u8*>(b) + l.pointers;
  b->m_elementArrays = ownArray;
  for (u32 i = 0; i < k; ++i) b->setElementArray(i, at + l.arrays[i]);
  // The table pointer gets its final value last; set earlier, the loop would have written the
  // entries at location instead of in this block.
  b->m_elementArrays = at + l.pointers;
  return true;
}

bool TransformBuffer::validate(BlobCheck& check, u64 offset, u64 available) {
  if (!check.range(offset, kHeaderSize, "transform buffer header") || !check.aligned(offset, 16, "transform buffer"))
    return false;
  // The range check above has passed, so the subtraction cannot wrap.
  if (available < kHeaderSize || available > check.size() - offset)
    return check.fail("transform buffer at %llu has no room for its header", (unsigned long long)offset);
  const u64 size = check.read<u64>(offset + 0);
  const u32 n = check.read<u32>(offset + 16);
  const u32 k = check.read<u32>(offset + 24);
  if (size > available) return check.fail("transform buffer at %llu claims %llu bytes, %llu available",
                                          (unsigned long long)offset, (unsigned long long)size,
                                          (unsigned long long)available);
  if (k == 0 || k > kMaxElements) return check.fail("transform buffer has %u elements", k);
  // A channel takes at least one byte, so a count above the block size is rejected before any
  // layout is computed from it.
  if (n > size) return check.fail("transform buffer channel count %u does not fit %llu bytes", n,
                                  (unsigned long long)size);
  const u64 descOff = check.read<u64>(offset + 32);
  u64 descAt = 0;
  if (!check.at(offset, descOff, descAt, "transform buffer descriptors") ||
      !check.range(descAt, 12 * u64(k), "transform buffer descriptors"))
    return false;
  TransformBufferElementDescriptor descs[kMaxElements];
  std::memcpy(descs, check.base() + descAt, 12 * size_t(k));
  for (u32 i = 0; i < k; ++i) {
    // Limits on alignment and size are settled before computeLayout rounds and multiplies with
    // them.
    if (!isPow2(descs[i].m_alignment) || descs[i].m_alignment > 64 || descs[i].m_size == 0 || descs[i].m_size > 256)
      return check.fail("transform buffer element %u has size %u, alignment %u", i, descs[i].m_size,
                        descs[i].m_alignment);
    // Positions, attitudes and velocities are read as 16-byte vectors, four channels at a time.
    if (isVectorElement(descs[i].m_type) && (descs[i].m_size != 16 || descs[i].m_alignment != 16))
      return check.fail("transform buffer element %u of type %u has size %u, alignment %u", i, descs[i].m_type,
                        descs[i].m_size, descs[i].m_alignment);
  }
  const Layout l = computeLayout(k, descs, n);
  const AttribMemoryRequirements reqs = getElementsMemoryRequirements(k, descs, n);
  // The two totals can differ: one is rounded to 16, the other to the largest element alignment,
  // which may be 32 or 64.
  if (l.end > size || reqs.size > size)
    return check.fail("transform buffer of %u channels needs %llu bytes, holds %llu", n, (unsigned long long)reqs.size,
                      (unsigned long long)size);
  // Offsets must equal the computed ones exactly, which rules out overlapping parts and keeps the
  // reads below within the checked size.
  if (check.read<u64>(offset + 48) != l.bitset || descOff != l.descriptors || check.read<u64>(offset + 40) != l.pointers)
    return check.fail("transform buffer at %llu has an unexpected layout", (unsigned long long)offset);
  if (check.read<u32>(offset + l.bitset) != n || check.read<u32>(offset + l.bitset + 4) != (n + 31) / 32)
    return check.fail("transform buffer bitset does not match %u channels", n);
  for (u32 i = 0; i < k; ++i)
    if (check.read<u64>(offset + l.pointers + 8 * i) != l.arrays[i])
      return check.fail("transform buffer element array %u is misplaced", i);
  // Checked last because the required alignment depends on the descriptors; the first check
  // covered only 16.
  return check.aligned(offset, reqs.alignment, "transform buffer");
}

// Writes big-endian words and returns the byte count; a null out only asks for that count. Returns
// 0 when the elements are not position followed by attitude. With 5 channels the size is 20 + 4 +
// 160 = 184 bytes.
u32 TransformBuffer::serialise(void* out) const {
  if (!isPosQuat()) return 0;
  const u32 w = m_usedFlags->m_numWords;
  const u32 n = m_numChannels;
  const u32 total = 20 + 4 * w + 32 * n;
  if (!out) return total;
  u8* o = static_cast<u8*>(out);
  auto put = [&o](u32 v) {
    const u32 be = base::FromOrder(v, base::ByteOrder::Big);
    std::memcpy(o, &be, 4);
    o += 4;
  };
  auto putF = [&put](f32 f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    put(v);
  };
  put(n);
  // These two words are offsets from the start of the output: the bitset follows three words, at
  // 12, and the channel data follows the bitset, at 24 when it has one word.
  put(12);
  put(12 + 8 + 4 * w);
  put(m_usedFlags->m_numBits);
  put(m_usedFlags->m_numWords);
  for (u32 i = 0; i < w; ++i) put(m_usedFlags->m_data[i]);
  const Vector4f* pos = static_cast<const Vector4f*>(getElementArray(0));
  const Vector4f* quat = static_cast<const Vector4f*>(getElementArray(1));
  // Channels are interleaved here, position then attitude, whereas memory keeps a separate array
  // for each.
  for (u32 c = 0; c < n; ++c) {
    putF(pos[c].x), putF(pos[c].y), putF(pos[c].z), putF(pos[c].w);
    putF(quat[c].x), putF(quat[c].y), putF(quat[c].z), putF(quat[c].w);
  }
  return total;
}

}  // namespace KR
