/*
 * Turns short descriptions of two rigs into the objects a retarget solve needs. A test gets a
 * description from plainMapping, may change single joints, and hands it to Mapping, which
 * serialises it. Stats feeds State, which owns the solver; the solver is then prepared with both
 * mappings and both hierarchies, and Buffer objects can carry the poses in and out. State and
 * Buffer take their memory from the shared heap allocator and give it back in their destructors.
 */
#pragma once
// Retarget data for the tests: kit-written mappings checked and located in aligned memory, a
// retarget state made from kit-written statistics, pose buffers and two mismatched rigs.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/solvers/krRetarget.h"
#include "tests/support/retarget_reference.h"
#include "tools/assetkit/network/retarget_builder.h"

namespace retarget_test {

namespace kit = assetkit::network;

// The kit's aligned copy, with the pointer and size the tests read.
struct AlignedBlock {
  // Stays the first member: data and size are initialised from it, in declaration order.
  kit::AlignedBlob blob;
  u8* data;
  size_t size;
  explicit AlignedBlock(const std::vector<u8>& bytes) : blob(bytes, 16), data(blob.data()), size(blob.size()) {}
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(data);
  }
};

// Checks a private copy and never locates it, so the caller's bytes stay as they were. finish() is
// asked only if validate() passed.
inline bool validateMapping(const std::vector<u8>& bytes) {
  AlignedBlock b(bytes);
  KR::BlobCheck c(b.data, b.size, "test mapping");
  return KR::AttribDataRigRetargetMapping::validate(c, 0, b.size) && c.finish();
}

// A checked and located mapping.
struct Mapping {
  std::unique_ptr<AlignedBlock> block;
  // Points into block, and stays null when the bytes fail either check, since locating is done
  // only on checked bytes.
  KR::AttribDataRigRetargetMapping* m = nullptr;
  explicit Mapping(const kit::RetargetMappingDesc& d) {
    block = std::make_unique<AlignedBlock>(kit::RigRetargetMapping(d).bytes);
    KR::BlobCheck c(block->data, block->size, "test mapping");
    if (KR::AttribDataRigRetargetMapping::validate(c, 0, block->size) && c.finish()) {
      m = block->as<KR::AttribDataRigRetargetMapping>();
      KR::AttribDataRigRetargetMapping::locate(m);
    }
  }
};

struct Stats {
  std::unique_ptr<AlignedBlock> block;
  explicit Stats(const kit::RetargetStatsDesc& d)
      : block(std::make_unique<AlignedBlock>(kit::RetargetStorageStats(d).bytes)) {}
  const KR::AttribDataRetargetStorageStats* get() const { return block->as<KR::AttribDataRetargetStorageStats>(); }
};

// Owns the handle's memory. solver() dereferences the handle, so a caller that allows for a failed
// create() tests h.m_attribData first.
struct State {
  KR::AttribDataHandle h{};
  explicit State(const Stats& s) { h = KR::AttribDataRetargetState::create(&KNP::HeapAllocator::instance(), s.get(), 1); }
  ~State() {
    if (h.m_attribData) KNP::HeapAllocator::instance().memFree(h.m_attribData);
  }
  KR::RetargetSolver& solver() { return *static_cast<KR::AttribDataRetargetState*>(h.m_attribData)->m_solver; }
};

struct Rig {
  std::vector<u32> parents;  // 0xFFFFFFFF: none
  // Borrows the parents array, so the Rig has to outlive the hierarchy and keep its size
  // meanwhile.
  KR::RetargetHierarchy hierarchy() const { return {u32(parents.size()), parents.data()}; }
  u32 count() const { return u32(parents.size()); }
};

// A pose that starts as identity with every channel used, so a test sets only the channels it
// cares about.
struct Buffer {
  KR::TransformBuffer* b = nullptr;
  explicit Buffer(u32 n) {
    b = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(n), n);
    for (u32 i = 0; i < n; ++i) {
      *b->getPosQuatChannelPos(i) = {0, 0, 0, 0};
      *b->getPosQuatChannelQuat(i) = {0, 0, 0, 1};
      b->getUsedFlags()->setBit(i);
    }
    b->calculateFullFlag();
  }
  ~Buffer() { KNP::HeapAllocator::instance().memFree(b); }
  KR::Vector4f& pos(u32 i) { return *b->getPosQuatChannelPos(i); }
  KR::Vector4f& rot(u32 i) { return *b->getPosQuatChannelQuat(i); }
  // Loops over this buffer's channels, so the other needs at least as many. Bits are cleared as
  // well as set, or a channel used earlier would stay marked.
  void copyFrom(const Buffer& o) {
    for (u32 i = 0; i < b->getNumChannels(); ++i) {
      pos(i) = *o.b->getPosQuatChannelPos(i);
      rot(i) = *o.b->getPosQuatChannelQuat(i);
      if (o.b->getUsedFlags()->isBitSet(i)) b->getUsedFlags()->setBit(i);
      else b->getUsedFlags()->clearBit(i);
    }
    b->calculateFullFlag();
  }
  kinet_test::PoseD toD() const {
    kinet_test::PoseD p;
    const u32 n = b->getNumChannels();
    for (u32 i = 0; i < n; ++i) {
      const KR::Vector4f& x = *b->getPosQuatChannelPos(i);
      const KR::Vector4f& q = *b->getPosQuatChannelQuat(i);
      p.pos.push_back({x.x, x.y, x.z});
      p.rot.push_back({q.x, q.y, q.z, q.w});
      p.used.push_back(b->getUsedFlags()->isBitSet(i));
    }
    p.full = b->isFull();
    return p;
  }
};

struct Rng {
  std::mt19937 gen;
  explicit Rng(u32 seed) : gen(seed) {}
  f32 uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(gen); }
  kit::Vec4 vec(f32 r) { return {uniform(-r, r), uniform(-r, r), uniform(-r, r), 0}; }
  kit::Vec4 rotation(f32 maxHalfAngle = 1.5f) {
    for (;;) {
      const f32 x = uniform(-1, 1), y = uniform(-1, 1), z = uniform(-1, 1);
      const f32 l = std::sqrt(x * x + y * y + z * z);
      // Rejecting short vectors keeps the division by l well behaved, and rejecting those beyond
      // the unit sphere stops the cube's corners from favouring diagonal axes.
      if (l < 0.1f || l > 1.0f) continue;
      const f32 a = uniform(-maxHalfAngle, maxHalfAngle);
      // Gives the vector part length |sin a|, so the quaternion has unit length. At the default
      // limit of 1.5 the rotation reaches 3 radians and w stays above 0.07.
      const f32 s = std::sin(a) / l;
      return {x * s, y * s, z * s, std::cos(a)};
    }
  }
};

// Source: root, hips, a three-joint spine (index 2), head, a three-joint leg (4, 5, 6).
// Target: root, hips, a two-joint spine (index 2), head, the leg and an extra toe.
inline Rig sourceRig() { return {{0xFFFFFFFFu, 0, 1, 2, 3, 4, 1, 6, 7}}; }
inline Rig targetRig() { return {{0xFFFFFFFFu, 0, 1, 2, 3, 1, 5, 6, 7}}; }
// One retarget index per joint; a repeated index forms a chain. Source joints 2 to 4 thus drive
// target joints 2 and 3.
inline std::vector<i32> sourceIndices() { return {0, 1, 2, 2, 2, 3, 4, 5, 6}; }
inline std::vector<i32> targetIndices() { return {0, 1, 2, 2, 3, 4, 5, 6, -1}; }
// One more than the highest index in the two lists, 6; it has to grow with them.
constexpr u32 kEntries = 7;

inline kit::RetargetMappingDesc plainMapping(const std::vector<i32>& indices, f32 scale) {
  kit::RetargetMappingDesc d;
  d.rigScale = scale;
  for (i32 i : indices) {
    kit::RetargetJointDesc j;
    j.retargetIndex = i;
    d.joints.push_back(j);
  }
  return d;
}

}  // namespace retarget_test
