/*
 * Puts the cloth kit up before a test and takes it down after it, with callbacks that belong to
 * the fixture. A garment goes through MakeFabric and then MakeCloth, which notes the results in
 * two lists. TearDown deletes what is on those lists, so a test must not free them itself.
 */
#pragma once
// The cloth kit over a counting, 16-byte-aligned allocator and a recording error callback,
// and cloths made from the asset kit's generated garments.
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cloth/cloth_kit.h"
#include "tools/assetkit/cloth/garment.h"

namespace kittest {

class CountingAllocator : public clothkit::AllocatorCallback {
 public:
  void* allocate(size_t size, const char*, const char*, int) override {
    ++allocations;
    // aligned_alloc wants a size that is a multiple of the alignment, so 17 bytes become 32 and 16
    // stay 16.
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
  }
  void deallocate(void* p) override {
    if (p) ++frees;
    std::free(p);
  }
  std::atomic<long> allocations{0}, frees{0};
};

class RecordingErrors : public clothkit::ErrorCallback {
 public:
  void reportError(int, const char* message, const char*, int) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

class NoAsserts : public clothkit::AssertHandler {
 public:
  void operator()(const char*, const char*, int, bool&) override {}
};

// The range points into the vector and owns nothing, so the vector must outlive it and not grow
// meanwhile.
template <typename T>
clothkit::Range<const T> R(const std::vector<T>& v) {
  return {v.data(), v.data() + v.size()};
}

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clothkit::InitializeNvCloth(&allocator, &errors, &asserts, nullptr, 2);
    factory = clothkit::NvClothCreateFactoryCPU();
    ASSERT_NE(factory, nullptr);
  }
  void TearDown() override {
    // Cloths go before the fabrics they were made on, and the factory after both. The counts are
    // compared last, when nothing made here is still alive. The callbacks are then replaced,
    // because the kit holds addresses of members that die with the fixture.
    for (clothkit::Cloth* c : cloths) delete c;
    for (clothkit::Fabric* f : fabrics) f->decRefCount();
    clothkit::NvClothDestroyFactory(factory);
    EXPECT_EQ(allocator.allocations.load(), allocator.frees.load()) << "kit memory leaked";
    clothkit::InitializeNvCloth(nullptr, nullptr, nullptr, nullptr, 0);
  }

  clothkit::Fabric* MakeFabric(const assetkit::cloth::Garment& g) {
    std::vector<u32> phaseSets, phaseParams, setEnds;
    for (const auto& p : g.fabric.phases) phaseSets.push_back(p.setIndex), phaseParams.push_back(p.phaseParam);
    for (const auto& s : g.fabric.sets) setEnds.push_back(s.constraintEnd);
    clothkit::Fabric* f = factory->createFabric(
        g.particleCount(), R(phaseSets), R(phaseParams), R(setEnds), R(g.fabric.extraConstraintValues),
        R(g.fabric.restValues), {}, R(g.fabric.constraintIndices), R(g.fabric.tetherAnchors),
        R(g.fabric.tetherLengths), R(g.physicsIndices), 0);
    if (f) fabrics.push_back(f);
    return f;
  }

  clothkit::Cloth* MakeCloth(const assetkit::cloth::Garment& g) {
    clothkit::Fabric* f = MakeFabric(g);
    if (!f) return nullptr;
    // Four floats make one particle, hence the cast to Vec4. The list is local, so the range is
    // good only until this method returns.
    const std::vector<f32> particles = g.KitParticles();
    const auto* p = reinterpret_cast<const clothkit::Vec4*>(particles.data());
    clothkit::Cloth* c = factory->createCloth({p, p + g.particleCount()}, *f);
    if (c) cloths.push_back(c);
    return c;
  }

  CountingAllocator allocator;
  RecordingErrors errors;
  NoAsserts asserts;
  clothkit::Factory* factory = nullptr;
  std::vector<clothkit::Fabric*> fabrics;
  std::vector<clothkit::Cloth*> cloths;
};

}  // namespace kittest
