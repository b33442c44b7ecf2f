// The uneven-terrain definition records: kit-written set-up, chain and prediction definition
// checked, located and dislocated back to their stored bytes, copies relocated to the same
// values; a hostile table of each refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kinet/krBlobCheck.h"
#include "kinet/solvers/krUnevenTerrainDefs.h"
#include "tests/corvane/kinet/retarget/retarget_test_util.h"
#include "tools/assetkit/network/terrain_builder.h"

namespace {

namespace ak = assetkit::network;
using retarget_test::AlignedBlock;

// A record counts as valid if its validate accepts it and the check's own finish() agrees, so a
// fault noted by either one refuses it. The offset is 0 because the record starts the block.
bool valid(const std::vector<u8>& bytes, bool (*fn)(KR::BlobCheck&, u64, u64)) {
  AlignedBlock b(bytes);
  KR::BlobCheck c(b.data, b.size, "test record");
  return fn(c, 0, b.size) && c.finish();
}

ak::UnevenTerrainChainDesc legs() {
  ak::UnevenTerrainChainDesc d;
  d.hipsJoint = 1;
  // The legs differ on purpose: two foot joints on the first, one on the second, and no joint
  // index used twice, so a mixed-up leg or field shows in the expected values.
  d.limbs = {{{0, 0, 1, 0}, 2, 3, {4, 5}}, {{0, 0, 1, 0}, 6, 7, {8}}};
  return d;
}

TEST(UnevenTerrainDefs, ChainAndPredictionLocateTheirLegsAndDislocateBack) {
  const std::vector<u8> chain = ak::UnevenTerrainChain(legs()).bytes;
  ASSERT_TRUE(valid(chain, KR::AttribDataBasicUnevenTerrainChain::validate));
  AlignedBlock b(chain);
  auto* c = b.as<KR::AttribDataBasicUnevenTerrainChain>();
  KR::AttribDataBasicUnevenTerrainChain::locate(c);
  EXPECT_EQ(c->m_hipsJointIndex, 1u);
  EXPECT_EQ(c->m_limbs[0]->m_kneeIndex, 3u);
  EXPECT_EQ(c->m_limbs[0]->m_numFootJoints, 2u);
  EXPECT_EQ(c->m_limbs[1]->m_footJointIndices[0], 8u);
  EXPECT_FLOAT_EQ(c->m_legReachFactor, 0.98f);
  KR::AttribDataBasicUnevenTerrainChain::dislocate(c);
  // The whole record is compared, not just the offsets, so locate and dislocate may leave no other
  // byte changed.
  EXPECT_EQ(0, std::memcmp(b.data, chain.data(), chain.size()));

  const std::vector<u8> pred = ak::UnevenTerrainPrediction({0.4f, 0.3f, 0.2f, {11, 12}}).bytes;
  ASSERT_TRUE(valid(pred, KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate));
  AlignedBlock p(pred);
  auto* d = p.as<KR::AttribDataPredictiveUnevenTerrainPredictionDef>();
  KR::AttribDataPredictiveUnevenTerrainPredictionDef::locate(d);
  EXPECT_EQ(d->m_limbs[1]->m_footstepEventTrackId, 12u);
  KR::AttribDataPredictiveUnevenTerrainPredictionDef::dislocate(d);
  EXPECT_EQ(0, std::memcmp(p.data, pred.data(), pred.size()));
}

// A located chain and prediction definition copied elsewhere and relocated read the same legs
// from their own bytes, and dislocate back to the stored form.
TEST(UnevenTerrainDefs, RelocatedCopiesReadTheSameLegs) {
  const std::vector<u8> chain = ak::UnevenTerrainChain(legs()).bytes;
  // The copy starts out filled with 0xEE, which is unlike the record, so the values read from it
  // later can only have come from the memcpy.
  AlignedBlock b(chain), copy(std::vector<u8>(chain.size(), 0xEE));
  auto* c = b.as<KR::AttribDataBasicUnevenTerrainChain>();
  KR::AttribDataBasicUnevenTerrainChain::locate(c);
  // The record is copied while located, so the leg pointers in the copy still lead into b until
  // relocate has run.
  std::memcpy(copy.data, b.data, chain.size());
  auto* r = copy.as<KR::AttribDataBasicUnevenTerrainChain>();
  KR::AttribDataBasicUnevenTerrainChain::relocate(r, r);
  for (u32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Values alone would not show a pointer left on the old block, since b is still alive and
    // holds the same legs. The address is therefore tested as well: inside the copy, and as far
    // from its start as in b.
    const u8* leg = reinterpret_cast<const u8*>(r->m_limbs[i]);
    EXPECT_GE(leg, copy.data);
    EXPECT_LE(leg + sizeof(KR::UnevenTerrainLimbDef), copy.data + chain.size());
    EXPECT_EQ(leg - copy.data, reinterpret_cast<const u8*>(c->m_limbs[i]) - b.data);
    EXPECT_EQ(0, std::memcmp(r->m_limbs[i], c->m_limbs[i], sizeof(KR::UnevenTerrainLimbDef)));
  }
  EXPECT_EQ(r->m_limbs[0]->m_kneeIndex, 3u);
  EXPECT_EQ(r->m_limbs[1]->m_footJointIndices[0], 8u);
  KR::AttribDataBasicUnevenTerrainChain::dislocate(r);
  EXPECT_EQ(0, std::memcmp(copy.data, chain.data(), chain.size()));

  const std::vector<u8> pred = ak::UnevenTerrainPrediction({0.4f, 0.3f, 0.2f, {11, 12}}).bytes;
  AlignedBlock p(pred), pcopy(std::vector<u8>(pred.size(), 0xEE));
  auto* d = p.as<KR::AttribDataPredictiveUnevenTerrainPredictionDef>();
  KR::AttribDataPredictiveUnevenTerrainPredictionDef::locate(d);
  std::memcpy(pcopy.data, p.data, pred.size());
  auto* e = pcopy.as<KR::AttribDataPredictiveUnevenTerrainPredictionDef>();
  KR::AttribDataPredictiveUnevenTerrainPredictionDef::relocate(e, e);
  EXPECT_EQ(e->m_limbs[0]->m_footstepEventTrackId, 11u);
  EXPECT_EQ(e->m_limbs[1]->m_footstepEventTrackId, 12u);
  // The two 8-byte leg entries at 32 and 40 end at 48 and the first leg takes 4 bytes, so the
  // second one lies at 48 + 4 = 52.
  EXPECT_EQ(reinterpret_cast<const u8*>(e->m_limbs[1]) - pcopy.data, 52);
  KR::AttribDataPredictiveUnevenTerrainPredictionDef::dislocate(e);
  EXPECT_EQ(0, std::memcmp(pcopy.data, pred.data(), pred.size()));
}

TEST(UnevenTerrainDefs, HostileRecordsAreRefused) {
  EXPECT_TRUE(valid(ak::UnevenTerrainSetup({0, 1, 0, 0}).bytes, KR::AttribDataBasicUnevenTerrainSetup::validate));
  // The up axis must be finite and long enough to give a direction. 1e-7 is not zero, so a plain
  // comparison with zero would let it through.
  for (ak::Vec4 up : {ak::Vec4{0, 0, 0, 0}, ak::Vec4{1e-7f, 0, 0, 0}, ak::Vec4{NAN, 1, 0, 0}, ak::Vec4{0, INFINITY, 0, 0}})
    EXPECT_FALSE(valid(ak::UnevenTerrainSetup(up).bytes, KR::AttribDataBasicUnevenTerrainSetup::validate)) << up.x;

  // The first test shows this same chain to be valid, so a refusal below comes from the one change
  // its case makes.
  const std::vector<u8> good = ak::UnevenTerrainChain(legs()).bytes;
  struct Case {
    const char* what;
    size_t at;
    u64 value;
    int width;  // 0: truncate to `at`
  };
  const f32 nan = NAN;
  u32 nanBits;
  // Cases carry their values as integers, so the NaN goes in as its bit pattern; a numeric cast
  // would not keep it.
  std::memcpy(&nanBits, &nan, 4);
  u64 leg0;
  // The leg entries stand at 80 and 88 and hold distances from the start of the record, so leg0 +
  // n is directly the place of a field in the first leg.
  std::memcpy(&leg0, good.data() + 80, 8);
  // The entry cases break one rule at a time: 4096 is past the end, 80 points a leg at the entries
  // themselves, leg0 + 4 is misaligned, leg0 + 16 starts the second leg inside the first, and leg0
  // + 64 leaves a gap between them.
  const Case cases[] = {
      {"one leg", 72, 1, 4},
      {"three legs", 72, 3, 4},
      {"leg outside", 80, 4096, 8},
      {"leg inside the offsets", 80, 80, 8},
      {"leg misaligned", 80, leg0 + 4, 8},
      {"legs overlap", 88, leg0 + 16, 8},
      {"legs swapped", 80, leg0 + 48, 8},
      {"leg apart from the layout", 88, leg0 + 64, 8},
      {"four foot joints", leg0 + 36, 4, 4},
      {"NaN reach", 32, nanBits, 4},
      {"NaN angular limit", 52, nanBits, 4},
      {"NaN knee axis", leg0 + 4, nanBits, 4},
      {"truncated", good.size() - 16, 0, 0},
      {"header only", 40, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    std::vector<u8> b = good;
    // Shortening the vector also shortens the size given to validate, so the record has to be
    // refused from its length, without reading past the end.
    if (c.width == 0) b.resize(c.at);
    else if (c.width == 4) { const u32 v = u32(c.value); std::memcpy(b.data() + c.at, &v, 4); }
    else std::memcpy(b.data() + c.at, &c.value, 8);
    EXPECT_FALSE(valid(b, KR::AttribDataBasicUnevenTerrainChain::validate)) << c.what;
  }
  const std::vector<u8> pred = ak::UnevenTerrainPrediction({0.4f, 0.3f, 0.2f, {11, 12}}).bytes;
  // One footstep track id makes a definition with one leg, while two are required.
  EXPECT_FALSE(valid(ak::UnevenTerrainPrediction({0.4f, 0.3f, 0.2f, {11}}).bytes,
                     KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate));
  EXPECT_FALSE(valid(ak::UnevenTerrainPrediction({NAN, 0.3f, 0.2f, {11, 12}}).bytes,
                     KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate));
  std::vector<u8> same = pred;
  std::memcpy(same.data() + 40, same.data() + 32, 8);  // both legs at one entry
  EXPECT_FALSE(valid(same, KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate));
  std::vector<u8> apart = pred;  // the second leg 4 bytes further on, still inside
  // Grown to 64 bytes, the record still holds a 4-byte leg at 56, which ends at 60. The refusal
  // must then come from the layout, which wants 52, and not from the bounds.
  apart.resize(64);
  u64 at = 56;
  std::memcpy(apart.data() + 40, &at, 8);
  EXPECT_FALSE(valid(apart, KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate));
  std::vector<u8> cut = pred;
  // 36 bytes end in the middle of the first leg entry, which takes up 32 to 39.
  cut.resize(36);
  EXPECT_FALSE(valid(cut, KR::AttribDataPredictiveUnevenTerrainPredictionDef::validate));
}

}  // namespace
