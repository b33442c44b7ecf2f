#pragma once
// Shared pieces of the manager tests: runtime and manager start-up, a test animation format, and
// bundles of definitions whose nodes take animations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "export/src/kinet_manager.h"
#include "kinet/krAnimFormatCheck.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krRegistry.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace managertest {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

// The test format: its check refuses blocks whose byte 32 is kRefusedByCheck, its locate those
// whose byte 32 is kRefusedByLocate; located blocks get kLocatedMark at byte 28.
inline constexpr u8 kTestFormat = 0x40;
inline constexpr u8 kUnregisteredFormat = 0x41;
inline constexpr u8 kRefusedByCheck = 0xCC;
inline constexpr u8 kRefusedByLocate = 0xDD;
inline constexpr u8 kLocatedMark = 0x77;

inline bool TestCheck(const void* block, u64 size) {
  return size >= 33 && (reinterpret_cast<uintptr_t>(block) & 15) == 0 &&
         static_cast<const u8*>(block)[32] != kRefusedByCheck;
}
inline bool TestLocate(void* block) {
  u8* b = static_cast<u8*>(block);
  if (b[32] == kRefusedByLocate) return false;
  b[28] = kLocatedMark;
  return true;
}
inline bool TestDislocate(void*) { return true; }

inline void RegisterTestFormat() {
  if (KR::Manager::getInstance().findAnimationFormat(kTestFormat)) return;
  KR::AnimationFormatEntry e{};
  std::strncpy(e.name, "tst", sizeof(e.name) - 1);
  e.formatType = kTestFormat;
  e.locate = TestLocate;
  e.dislocate = TestDislocate;
  ASSERT_TRUE(KR::registerAnimationFormat(e, TestCheck));
}

// A definition: node 0 the network, nodes 1..n each with a source-animation attribute of
// animation firstAnimId + i - 1 in every anim set.
inline std::vector<u8> Definition(u32 numAnimNodes, u32 firstAnimId = 1000, u16 numAnimSets = 1) {
  ak::NetworkDesc d;
  d.numAnimSets = numAnimSets;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = 4;
  net.updateConnectionsFn = 2;
  d.nodes.push_back(net);
  for (u32 i = 1; i <= numAnimNodes; ++i) {
    d.nodes[0].children.push_back(static_cast<u16>(i));
    ak::NodeDesc n;
    n.typeID = 104;
    n.parent = 0;
    n.name = "Anim" + std::to_string(i);
    for (u16 s = 0; s < numAnimSets; ++s)
      n.attribs.push_back({KR::ATTRIB_SEMANTIC_SOURCE_ANIM, s, ak::SourceAnim(firstAnimId + i - 1, kTestFormat)});
    d.nodes.push_back(n);
  }
  d.queueTables.assign(1, std::vector<u32>(74, 0));
  d.outputCPTables.assign(1, std::vector<u32>(74, 0));
  return ak::NetworkDef(d);
}

inline std::vector<u8> TwoBoneRig() {
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0};
  r.boneNames = {"root", "hips"};
  return ak::Rig(r);
}

inline kb::EntryDesc Entry(u32 type, u32 id, std::vector<u8> data, u32 alignment = 16) {
  kb::EntryDesc e;
  e.type = type;
  e.id = id;
  e.data = std::move(data);
  e.alignment = alignment;
  for (u32 i = 0; i < 16; ++i) e.guid[i] = static_cast<u8>(id + i);
  return e;
}

// A bundle of a rig and a definition of n animation nodes.
inline kb::BundleDesc SimpleBundle(u32 defId = 0x200, u32 numAnimNodes = 2, u32 rigId = 0x100) {
  kb::BundleDesc b;
  b.entries = {Entry(kb::kTypeRig, rigId, TwoBoneRig()), Entry(kb::kTypeNetworkDef, defId, Definition(numAnimNodes))};
  return b;
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KR::initialiseRuntime());
    RegisterTestFormat();
    // The rig-to-animation map the definitions' source animations name: both bones.
    ASSERT_TRUE(KR::Manager::getInstance().registerObject(map_.data(), 7, ak::kDefaultRigToAnimMapID));
    ASSERT_NE(corvane::KinetManager::Create(), nullptr);
    // Loads try an instance on each definition; the instance-size cache makes its buckets on
    // first use and keeps them, so they exist before a test counts bytes.
    static const int warm = 0;
    const auto* key = reinterpret_cast<const KR::NetworkDef*>(&warm);
    ASSERT_TRUE(KR::NetworkMemoryCache::instance().insert(key, {}));
    KR::NetworkMemoryCache::instance().evict(key);
  }
  void TearDown() override { corvane::KinetManager::Destroy(); }

  corvane::KinetManager& M() { return *corvane::KinetManager::Instance(); }
  static i64 Total() { return KNP::Memory::totalAllocatedBytes(); }
  static u32 Objects() { return KR::Manager::getInstance().getNumRegisteredObjects(); }

  u32 Load(const std::string& name, const kb::BundleDesc& desc) {
    ak::AlignedBlob blob(kb::Bundle(desc), 16, desc.base);
    return M().CreateNetworkDefFromKNB(name.c_str(), blob.data(), static_cast<u32>(blob.size()));
  }
  static KR::AttribDataSourceAnim* SourceOf(corvane::KinetNetworkDef* def, u32 node, u16 animSet = 0) {
    return static_cast<KR::AttribDataSourceAnim*>(
        def->netDef->getAttribData(static_cast<KR::NodeID>(node), KR::ATTRIB_SEMANTIC_SOURCE_ANIM, animSet));
  }

  kinettest::DebugCapture debug;
  ak::AlignedBlob map_{assetkit::animation::RigToAnimMap(assetkit::animation::IdentityMapDesc(2))};
};

}  // namespace managertest
