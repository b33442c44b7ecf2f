#pragma once
// A legged character walking through an uneven-terrain node on the runtime directly: the kit's
// legged rig (registered as an object), the identity rig-to-animation map, the walk's sync and
// footstep tracks (registered as event-track assets), the walk clip ("asa", located here) and a
// located definition of the network node over the terrain node (basic or predictive) over the
// walk's looping playback node. Instances get the character controller they are given; the
// host sets the root and the probe settings in the character properties each frame, as the
// manager's owner would. Registrations are undone when the character goes.
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetwork.h"
#include "kinet/nodes/krCharacterAttribs.h"
#include "kinet/solvers/krUnevenTerrainState.h"
#include "tools/assetkit/network/graph_builder.h"
#include "tools/assetkit/network/legged_rig_builder.h"
#include "tools/assetkit/network/terrain_builder.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace kinetstandins {

struct LeggedWalkDesc {
  assetkit::network::LeggedProportions proportions;
  assetkit::network::WalkDesc walk;
  bool predictive = true;
  u32 rigObjectID = 0x150;
  u32 firstTrackID = 960;  // the sync track, then each leg's footstep track
  u32 footstepUserData = 40;
};

// The chain of the legged rig: the pelvis, each leg's hip and knee, the ankle as the only foot
// joint (the ankle lies at the sole), knees bending about x.
assetkit::network::UnevenTerrainChainDesc LeggedTerrainChain();

class LeggedWalk {
 public:
  enum : u16 { kNetworkNode, kTerrainNode, kWalkNode };
  // Null when a registration, the clip or the definition is refused, or a function name does
  // not resolve.
  static std::unique_ptr<LeggedWalk> make(const LeggedWalkDesc& desc, const assetkit::network::FunctionResolver& resolve);
  ~LeggedWalk();

  // One instance over `controller` (a KR::CharacterControllerInterface*), its walk bound and
  // the terrain node's pose and targets kept after each update; false when it cannot be made.
  bool createInstance(void* controller);
  // One update by dt (0: the first, which makes the character properties).
  void update(f32 dt);
  KR::Network* network() const { return m_net; }
  KR::AttribDataCharacterProperties* properties() const;
  // The terrain node's pose and foot-lifting targets of the last update; null before one.
  const KR::TransformBuffer* pose() const;
  const KR::AttribDataBasicUnevenTerrainFootLiftingTarget* liftingTargets() const;
  const LeggedWalkDesc& desc() const { return m_desc; }

 private:
  LeggedWalk() = default;
  void releaseInstance();
  LeggedWalkDesc m_desc;
  std::unique_ptr<assetkit::network::AlignedBlob> m_rig, m_map, m_clip, m_def;
  std::unique_ptr<StandInClip> m_tracks;
  bool m_rigRegistered = false, m_mapRegistered = false;
  std::vector<u8> m_heap = std::vector<u8>(1 << 20);
  KNP::FastHeapAllocator m_temp;
  KNP::ChunkAllocator m_persistent{&KNP::HeapAllocator::instance()};
  KR::DispatcherBasic* m_dispatcher = nullptr;
  KR::Network* m_net = nullptr;
};

}  // namespace kinetstandins
