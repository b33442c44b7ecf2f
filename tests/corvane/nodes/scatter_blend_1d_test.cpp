/*
 * Checks one-dimensional scatter blending, where a value picks the interval between two samples
 * and weights the children at its ends, along with the stored form of its definition and of the
 * noise tables. The builders turn a description into bytes, validate checks those bytes, and
 * Located copies them and turns stored offsets into pointers before the blend or noise functions
 * read them. The runtime must be started first, because the locate, relocate and dislocate
 * functions are looked up there by attribute type. Malformed input is made by overwriting fields
 * of a good byte image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krAttribNoiseGenDef.h"
#include "kinet/nodes/krScatterBlend1D.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/scatter_blend_builder.h"

namespace {

using namespace KR;
namespace ak = assetkit::network;

// Child index i maps to node 10 + i, so an index returned by mistake in place of a node ID shows
// up at once.
const NodeID kChildren[] = {10, 11, 12, 13, 14, 15};

// A stored attribute copied into aligned memory and located by the registered function.
struct Located {
  // Backed by u64 so that the data is 8-byte aligned. The stored size must be a multiple of 8,
  // since the division drops a remainder while the copy takes every byte.
  std::vector<u64> words;
  explicit Located(const ak::AttribDesc& d) : words(d.bytes.size() / 8) {
    std::memcpy(words.data(), d.bytes.data(), d.bytes.size());
    Manager::getInstance().getAttribLocateFn(d.type)(reinterpret_cast<AttribData*>(words.data()));
  }
  // An unchecked cast: the caller must name the type the description was built as.
  template <typename T>
  const T& as() const {
    return *reinterpret_cast<const T*>(words.data());
  }
};

// The claimed space is passed apart from the real size, so a test can pretend the data is cut
// short. Both the type's validator and the final check have to succeed.
bool validate(const ak::AttribDesc& d, u64 available) {
  BlobCheck check(d.bytes.data(), d.bytes.size(), "attribute");
  return getAttribValidateFn(d.type)(check, 0, available) && check.finish();
}

class ScatterBlend1DTest : public testing::Test {
 protected:
  void SetUp() override { kinettest::startRuntime(); }
};

ak::ScatterBlend1DDesc line(std::vector<f32> values, u16 level = 0) {
  ak::ScatterBlend1DDesc d;
  // Child indices run backwards, 3, 2, 1, 0 for four values, so code that mixes up sample and
  // child indices gives a wrong node.
  for (size_t i = 0; i < values.size(); ++i) d.samples.push_back({values[i], u16(values.size() - 1 - i)});
  d.subdivisionLevel = level;
  return d;
}

TEST_F(ScatterBlend1DTest, LocateRelocateAndDislocate) {
  const ak::AttribDesc desc = ak::ScatterBlend1D(line({-1, 0, 2, 5}, 1));
  ASSERT_TRUE(validate(desc, desc.bytes.size()));
  Located located(desc);
  const auto& def = located.as<AttribDataScatterBlend1DDef>();
  EXPECT_EQ(def.m_numIntervals, 3u);
  EXPECT_EQ(def.m_numExtraVertices, 3u);
  EXPECT_EQ(def.m_vertexValues[2], 2.0f);
  EXPECT_EQ(def.m_sampleChildIndices[0], 3u);
  // At level 1 an interval has three vertices: lower end, inner, upper end. Entry 3 * 2 + 2 = 8 is
  // the upper end of interval 2, which is sample 3.
  EXPECT_EQ(def.m_intervalVertices[3 * 2 + 2], 3u);
  // The largest child index is 3, so four children are enough and three are not.
  EXPECT_TRUE(def.childIndicesFit(4));
  EXPECT_FALSE(def.childIndicesFit(3));
  // A copy relocated at its new place reads its own arrays.
  std::vector<u64> copy(located.words);
  // The copied words still hold pointers into the first buffer; relocating makes them point into
  // this one, with the vertex values 64 bytes from its start.
  auto* moved = reinterpret_cast<AttribDataScatterBlend1DDef*>(copy.data());
  Manager::getInstance().getAttribRelocateFn(ATTRIB_TYPE_SCATTER_BLEND_1D_DEF)(moved, copy.data());
  EXPECT_EQ(reinterpret_cast<u8*>(moved->m_vertexValues), reinterpret_cast<u8*>(copy.data()) + 64);
  EXPECT_EQ(moved->m_vertexValues[2], 2.0f);
  EXPECT_EQ(moved->m_intervalVertices[8], 3u);
  Manager::getInstance().getAttribDislocateFn(ATTRIB_TYPE_SCATTER_BLEND_1D_DEF)(
      reinterpret_cast<AttribData*>(located.words.data()));
  // Dislocating turns the pointers back into offsets, so the result must match the stored bytes
  // exactly.
  EXPECT_EQ(std::memcmp(located.words.data(), desc.bytes.data(), desc.bytes.size()), 0);
}

TEST_F(ScatterBlend1DTest, IntervalsClampingAndTies) {
  const Located located(ak::ScatterBlend1D(line({-1, 0, 2, 5})));  // child indices 3, 2, 1, 0
  const auto& def = located.as<AttribDataScatterBlend1DDef>();
  struct Row {
    f32 x;
    NodeID lower, upper;
    f32 upperWeight, achieved;
    u8 projected;
  };
  // For -0.5 the interval runs from -1 to 0, giving an upper weight of (-0.5 + 1) / 1 = 0.5
  // between child indices 3 and 2, nodes 13 and 12.
  const Row rows[] = {
      {-0.5f, 13, 12, 0.5f, -0.5f, 0},
      {0.0f, 13, 12, 1.0f, 0.0f, 0},  // shared by intervals 0 and 1: the lowest lane
      {1.0f, 12, 11, 0.5f, 1.0f, 0},
      {5.0f, 11, 10, 1.0f, 5.0f, 0},
      {-3.0f, 13, 12, 0.0f, -1.0f, 1},  // below: the first interval's lower end
      {9.0f, 11, 10, 1.0f, 5.0f, 1},    // above: the last interval's upper end
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    ScatterBlend1DResult res{};
    scatterBlend1DComputeWeights(kChildren, def, r.x, res);
    EXPECT_EQ(res.m_childNodeIDs[0], r.lower);
    EXPECT_EQ(res.m_childNodeIDs[1], r.upper);
    EXPECT_FLOAT_EQ(res.m_childWeights[1], r.upperWeight);
    EXPECT_FLOAT_EQ(res.m_childWeights[0] + res.m_childWeights[1], 1.0f);
    EXPECT_EQ(res.m_achievedValue, r.achieved);
    EXPECT_EQ(res.m_projected, r.projected);
  }
  // Equidistant from both ends clamps to the high end.
  ScatterBlend1DResult res{};
  // Called directly because 2 lies inside the samples and would not be clamped otherwise. It is 3
  // away from both -1 and 5.
  scatterBlend1DClampToEnds(kChildren, def, 2.0f, res);
  EXPECT_EQ(res.m_achievedValue, 5.0f);
  EXPECT_EQ(res.m_childWeights[1], 1.0f);
}

TEST_F(ScatterBlend1DTest, LaneRule) {
  // Intervals 3 and 4 share the value 4: lane 0 (interval 4) wins over lane 3.
  const Located five(ak::ScatterBlend1D(line({0, 1, 2, 3, 4, 5})));
  ScatterBlend1DResult res{};
  // Intervals are examined four at a time, so interval 4 is lane 0 of the second group. Its lower
  // end is the value 4, hence an upper weight of 0; interval 3 would have given nodes 12 and 11
  // with weight 1.
  ASSERT_TRUE(scatterBlend1DFindInterval(kChildren, five.as<AttribDataScatterBlend1DDef>(), 4.0f, res));
  EXPECT_EQ(res.m_childNodeIDs[0], 11);  // sample 4 names child index 1
  EXPECT_EQ(res.m_childWeights[1], 0.0f);
  // Intervals 0 and 4 both hold 0.75 in lane 0: the later one replaces the earlier.
  const Located folded(ak::ScatterBlend1D(line({0, 1, 2, 3, 4, 0.5f})));
  // The last interval runs downwards from 4 to 0.5, so it holds 0.75 as well, and its weight is
  // -3.25 / -3.5, about 0.93.
  ASSERT_TRUE(scatterBlend1DFindInterval(kChildren, folded.as<AttribDataScatterBlend1DDef>(), 0.75f, res));
  EXPECT_EQ(res.m_childNodeIDs[0], 11);
  EXPECT_EQ(res.m_childNodeIDs[1], 10);
  EXPECT_FLOAT_EQ(res.m_childWeights[1], (0.75f - 4.0f) / (0.5f - 4.0f));
}

TEST_F(ScatterBlend1DTest, SubdividedWeightsFollowTheSubVertices) {
  ak::ScatterBlend1DDesc two = line({0, 4}, 2);
  // The inner vertices stand for weights 0.25, 0.5 and 0.75 whatever their values. An input of 1
  // is halfway between 0.5 and 1.5, so its weight is 0.375.
  two.subVertexValues = {{0.5f, 1.5f, 3.5f}};
  const Located level2(ak::ScatterBlend1D(two));
  ak::ScatterBlend1DDesc one = line({0, 2}, 1);
  // Comparisons with NaN are false, so neither half of the interval can claim the input and the
  // upper weight stays 0.
  one.subVertexValues = {{std::nanf("")}};
  const Located broken(ak::ScatterBlend1D(one));
  const Located level1(ak::ScatterBlend1D(line({0, 2}, 1)));
  struct Row {
    const Located* def;
    f32 x, upperWeight;
  };
  const Row rows[] = {
      {&level2, 0.5f, 0.25f},  {&level2, 1.0f, 0.375f}, {&level2, 3.5f, 0.75f}, {&level2, 4.0f, 1.0f},
      {&level2, 0.0f, 0.0f},   {&level1, 0.5f, 0.25f},  {&level1, 1.5f, 0.75f},
      {&broken, 1.0f, 0.0f},  // in the interval but in no sub-segment
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    ScatterBlend1DResult res{};
    scatterBlend1DComputeWeights(kChildren, r.def->as<AttribDataScatterBlend1DDef>(), r.x, res);
    EXPECT_FLOAT_EQ(res.m_childWeights[1], r.upperWeight);
    EXPECT_EQ(res.m_projected, 0);
  }
}

TEST_F(ScatterBlend1DTest, HostileDefinitionsAreRefused) {
  const ak::AttribDesc good = ak::ScatterBlend1D(line({0, 1, 2}, 1));
  ASSERT_TRUE(validate(good, good.bytes.size()));
  auto poke16 = [](ak::AttribDesc& d, u64 at, u16 v) { std::memcpy(d.bytes.data() + at, &v, 2); };
  auto poke64 = [](ak::AttribDesc& d, u64 at, u64 v) { std::memcpy(d.bytes.data() + at, &v, 8); };
  u64 intervals;
  // The image has not been located, so this field still holds the byte offset of the interval
  // vertices. With three samples and two extra vertices, 3 is too high for an end vertex and 5 for
  // an inner one.
  std::memcpy(&intervals, good.bytes.data() + 48, 8);
  struct Row {
    const char* what;
    std::function<void(ak::AttribDesc&)> spoil;
    std::string message;
  };
  const Row rows[] = {
      {"level 3", [&](auto& d) { poke16(d, 16, 3); }, "subdivision level"},
      {"vertices per interval", [&](auto& d) { poke16(d, 18, 2); }, "vertices per interval"},
      {"one sample", [&](auto& d) { poke16(d, 20, 1); }, "samples"},
      {"no intervals", [&](auto& d) { poke16(d, 22, 0); }, "intervals"},
      {"values moved", [&](auto& d) { poke64(d, 40, 4000); }, "vertex values"},
      {"end vertex is an extra vertex", [&](auto& d) { poke16(d, intervals + 4, 3); }, "names vertex"},
      {"inner vertex out of range", [&](auto& d) { poke16(d, intervals + 2, 5); }, "names vertex"},
      {"more vertices than bytes", [&](auto& d) { poke16(d, 24, 400); }, "does not fit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts from the good bytes again, so a row contains only its own change.
    ak::AttribDesc bad = good;
    r.spoil(bad);
    kinettest::DebugCapture capture;
    EXPECT_FALSE(validate(bad, bad.bytes.size()));
    EXPECT_EQ(capture.count(r.message), 1u) << (capture.lines().empty() ? "" : capture.lines()[0]);
  }
  EXPECT_FALSE(validate(good, 40));
}

TEST_F(ScatterBlend1DTest, OfflineCountsAreClamped) {
  kinettest::DebugCapture capture;
  // Counts of 5 and 9 come with two values each; both must read back as 2, the size of the arrays
  // below, and the log has one matching line for the pair.
  const ak::AttribDesc d = ak::ScatterBlend1DOffline(5, {0.25f, 0.75f}, 9, {4, 2});
  const auto& def = *reinterpret_cast<const AttribDataScatterBlend1DDef*>(d.bytes.data());
  f32 weights[2];
  NodeID children[2];
  EXPECT_EQ(def.offlineWeights(weights), 2u);
  EXPECT_EQ(def.offlineChildren(children), 2u);
  EXPECT_EQ(weights[1], 0.75f);
  EXPECT_EQ(children[0], 4u);
  EXPECT_EQ(capture.count("clamped to 2"), 1u);
  const ak::AttribDesc fits = ak::ScatterBlend1DOffline(1, {1.0f}, 1, {3});
  EXPECT_EQ(reinterpret_cast<const AttribDataScatterBlend1DDef*>(fits.bytes.data())->offlineWeights(weights), 1u);
}

TEST_F(ScatterBlend1DTest, NoiseDefinitionLocatesItsTables) {
  ak::NoiseGenDesc n;
  n.flags = NOISE_FLAG_NOISE;
  n.frequency = 2;
  // Each table uses its own scale, so a value reveals both its table and its index: 180 is entry
  // 18 of the second.
  for (int i = 0; i < 7; ++i) n.a.push_back(f32(i));
  for (int i = 0; i < 19; ++i) n.b.push_back(f32(10 * i));
  for (int i = 0; i < 31; ++i) n.c.push_back(f32(100 * i));
  const ak::AttribDesc desc = ak::NoiseGenDef(n);
  ASSERT_TRUE(validate(desc, desc.bytes.size()));
  const Located located(desc);
  const auto& def = located.as<AttribDataNoiseGenDef>();
  EXPECT_EQ(def.m_tableB[18], 180.0f);
  EXPECT_EQ(def.m_tableC[30], 3000.0f);
  // noise(0) = (A[0] + C[0] + B[0]) / 3 and noise(1 / 4123) = n(1) / 3.
  EXPECT_EQ(noiseGenerate(def.tables(), def.m_flags, def.m_frequency, def.m_timeOffset, 0.0f), 0.0f);
  // The three entries at index 1 add up to 1 + 10 + 100 = 111. The factor 4123 is 7 * 19 * 31, the
  // product of the table lengths.
  EXPECT_FLOAT_EQ(noiseValue(def.tables(), 1.0f / 4123.0f), 111.0f / 3.0f);

  for (u64 field : {32u, 40u, 48u}) {
    SCOPED_TRACE(field);
    ak::AttribDesc bad = desc;
    // Leaves just 8 bytes after the offset, too few for even the shortest table of seven floats.
    const u64 beyond = bad.bytes.size() - 8;
    std::memcpy(bad.bytes.data() + field, &beyond, 8);
    EXPECT_FALSE(validate(bad, bad.bytes.size()));
  }
  EXPECT_FALSE(validate(desc, desc.bytes.size() - 16));
}

}  // namespace
