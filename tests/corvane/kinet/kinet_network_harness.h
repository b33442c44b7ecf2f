#pragma once
// A network instance of a stand-in definition with the memory a caller gives it: a fast heap
// as the temporary allocator (reset before every update) and a chunk allocator over the
// counted heap as the persistent one.
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace kinettest {

namespace ak = assetkit::network;
namespace si = kinetstandins;

constexpr u32 kHarnessBones = 8;

// The rig of every harness in the process, registered once.
// Also registers the rig-to-animation map source animations name: every channel of the rig.
inline void ensureStandInRig() {
  static std::unique_ptr<ak::AlignedBlob> s_rig;
  if (!s_rig) s_rig = si::makeRig(kHarnessBones);
  ASSERT_NE(s_rig, nullptr);
  static ak::AlignedBlob s_map(assetkit::animation::RigToAnimMap(assetkit::animation::IdentityMapDesc(kHarnessBones)));
  KR::Manager& m = KR::Manager::getInstance();
  // A runtime started again after an unload has forgotten both: the located rig is registered
  // again as it is.
  if (!m.getObjectPtrFromObjectID(si::kRigObjectID)) {
    ASSERT_TRUE(m.registerObject(s_rig->data(), 1, si::kRigObjectID));
  }
  if (!m.getObjectPtrFromObjectID(ak::kDefaultRigToAnimMapID)) {
    ASSERT_TRUE(m.registerObject(s_map.data(), 7, ak::kDefaultRigToAnimMapID));
  }
}

// Gives `d` two anim sets on the harness rig: set 1 names the rig's channels in reverse order,
// channel 0 staying the trajectory.
inline void addReversedAnimSet(ak::NetworkDesc& d) {
  d.numAnimSets = 2;
  d.nodes[0].attribs.push_back({KR::ATTRIB_SEMANTIC_RIG, 1, ak::Rig(si::kRigObjectID)});
  std::vector<u32> identity, reversed;
  for (u32 i = 0; i < kHarnessBones; ++i) {
    identity.push_back(i);
    reversed.push_back(i == 0 ? 0 : kHarnessBones - i);
  }
  d.rigToShared = {identity, reversed};
  d.sharedToRig = {identity, reversed};
}

class NetworkHarness {
 public:
  explicit NetworkHarness(size_t tempBytes = 1 << 20) : m_heap(tempBytes), m_persistent(&KNP::HeapAllocator::instance()) {
    m_temp.init(m_heap.data(), m_heap.size(), 16);
  }
  ~NetworkHarness() {
    release();
    forgetDef();
  }

  // Locates `desc` and creates an instance; false when either fails.
  bool create(const ak::NetworkDesc& desc) {
    release();
    forgetDef();
    m_def = std::make_unique<ak::AlignedBlob>(ak::NetworkDef(desc));
    if (!KR::NetworkDef::locate(def(), m_def->size())) return false;
    return instance();
  }
  // Another instance of the same located definition.
  bool instance() {
    m_dispatcher = KR::DispatcherBasic::create();
    if (!m_dispatcher) return false;
    m_net = KR::Network::create(def(), m_dispatcher, &m_temp, &m_persistent, controller);
    return m_net != nullptr;
  }
  void release() {
    if (m_net) KR::Network::releaseAndFree(m_net);
    if (m_dispatcher) m_dispatcher->destroy();
    m_net = nullptr;
    m_dispatcher = nullptr;
    m_persistent.releaseChunks();
  }

  // One whole update as every caller runs it: reset, start, execute until 0.
  u32 update(f32 dt = 1.0f / 30, bool transforms = true, bool trajectory = false, bool events = false) {
    m_temp.reset();
    m_net->startUpdate(dt, false, transforms, trajectory, events, false);
    u32 rounds = 0;
    KR::Task* external = nullptr;
    while (m_net->executeTasks(&external) != 0 && rounds < 1000) ++rounds;
    return rounds;
  }

  // The character controller handed to the instances made from now on.
  void* controller = nullptr;

  KR::NetworkDef* def() const { return reinterpret_cast<KR::NetworkDef*>(m_def->data()); }
  KR::Network* net() const { return m_net; }
  KR::DispatcherBasic* dispatcher() const { return m_dispatcher; }
  KNP::FastHeapAllocator& temp() { return m_temp; }
  KNP::ChunkAllocator& persistent() { return m_persistent; }

  // The root's transform buffer of the last update, kept by a post-update access request.
  const KR::TransformBuffer* rootPose() const {
    const KR::NodeBinEntry* e = KR::NodeBinFindEntry(m_net->getNodeBin(m_net->getRootNodeID()),
                                                     KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, KR::INVALID_NODE_ID,
                                                     m_net->getCurrentFrameNo(), KR::ANIMATION_SET_ANY);
    if (!e || !e->m_attribDataHandle.m_attribData) return nullptr;
    return static_cast<const KR::AttribDataTransformBuffer*>(e->m_attribDataHandle.m_attribData)->m_transformBuffer;
  }

 private:
  // The instance-size cache is keyed by the definition's address, which the next definition
  // may reuse.
  void forgetDef() {
    if (m_def) KR::NetworkMemoryCache::instance().evict(def());
  }
  std::vector<u8> m_heap;
  KNP::FastHeapAllocator m_temp;
  KNP::ChunkAllocator m_persistent;
  std::unique_ptr<ak::AlignedBlob> m_def;
  KR::DispatcherBasic* m_dispatcher = nullptr;
  KR::Network* m_net = nullptr;
};

// One instance of a located definition that others share, for tests that update instances on
// several threads: memory and a dispatcher of its own (a fast heap as the temporary allocator,
// a chunk allocator over the counted heap as the persistent one).
struct ThreadInstance {
  std::vector<u8> heap = std::vector<u8>(1 << 20);
  KNP::FastHeapAllocator temp;
  KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* dispatcher = nullptr;
  KR::Network* net = nullptr;

  // Creates the instance of `def`; `net` stays null when that fails.
  void create(KR::NetworkDef* def) {
    temp.init(heap.data(), heap.size(), 16);
    dispatcher = KR::DispatcherBasic::create();
    net = KR::Network::create(def, dispatcher, &temp, &persistent, nullptr);
  }
  void release() {
    KR::Network::releaseAndFree(net);
    dispatcher->destroy();
  }
};

// A test over stand-in networks: the runtime started, the harness rig registered and the
// stand-in node functions registered, their IDs in `ids`.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRuntime();
    ensureStandInRig();
    ids = &si::registerStandIns();
  }
  const si::StandInIDs* ids = nullptr;
};

}  // namespace kinettest
