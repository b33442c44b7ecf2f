#pragma once
// Writers of the transit definitions (type 59 for transitions timed in seconds, type 60 for
// transitions timed in sync events), from readable descriptions.
//
// Stored layout (little-endian; both types alike):
//   0  attribute header (16 bytes)
//   16 f32 duration                       20 u32 destination start mode (0-5)
//   24 f32 start fraction                 28 f32 start event position
//   32 u32 blend mode (0-3)               36 u8  slerp trajectory position
//   37 u8  freeze source                  38 u8  freeze destination
//   39 u8  reversible                     40 u8  dead-blend control parameter present
//   41 u8  start control parameter present
//   42 u16 dead-blend control parameter node   44 u16 its pin
//   46 u16 start control parameter node        48 u16 its pin
//   50 u8  pass the destination through while it alone is physical and of non-physical mode 1
//   52 u32 number of forced states
//   56 u64 offset of the forced states (from the attribute's start; 0 when there are none)
// then the forced states, 4 bytes each: u16 state-machine node, u16 state node.
#include <utility>
#include <vector>

#include "tools/assetkit/network/network_builder.h"

namespace assetkit::network {

struct TransitDesc {
  bool syncEvents = false;  // type 60
  f32 duration = 0.3f;
  u32 destinationStartMode = 0;
  f32 startFraction = 0;
  f32 startEventPosition = 0;
  u32 blendMode = 0;
  bool slerpTrajectoryPosition = false;
  bool freezeSource = false;
  bool freezeDestination = false;
  bool reversible = false;
  struct CP {
    bool present = false;
    u16 node = 0xFFFF;
    u16 pin = 0;
  };
  CP deadBlendCP;
  CP startCP;
  bool passDestinationThrough = false;
  struct ForcedState {
    u16 stateMachine;
    u16 state;
  };
  std::vector<ForcedState> forcedStates;
};

AttribDesc TransitDef(const TransitDesc& desc, u16 refCount = kPermanent);

inline constexpr size_t kTransitNumForcedStatesAt = 52;
inline constexpr size_t kTransitForcedStatesAt = 56;
inline constexpr size_t kTransitFixedSize = 64;

}  // namespace assetkit::network

namespace assetkit::network {

// BlendNxM definition (type 65; 77 stores the same layout): N, M, the wrap flags, then the x
// weights (N, or N + 1 when x wraps) and the y weights from offset 40, offsets at 24 and 32.
struct BlendNxMDesc {
  std::vector<f32> weightsX;  // N entries, plus the closing one when wrapsX
  std::vector<f32> weightsY;
  bool wrapsX = false;
  bool wrapsY = false;
  u16 type = 65;
};
AttribDesc BlendNxMDef(const BlendNxMDesc& desc, u16 refCount = kPermanent);

}  // namespace assetkit::network

namespace assetkit::network {

// Mirrored mapping (type 66): the leading word, list A (48-byte records), the event and track
// id pairs, list B (16-byte records) and list C (one word per entry of B), stored in the order
// A, B, C, track pairs, event pairs after the 88-byte fixed part (A from 96).
struct MirroredMappingDesc {
  u32 leadingWord = 0;
  std::vector<std::vector<u8>> listA;  // each up to 48 bytes
  std::vector<std::pair<u32, u32>> eventPairs;
  std::vector<std::pair<u32, u32>> trackPairs;
  std::vector<std::vector<u8>> listB;  // each up to 16 bytes
  std::vector<u32> listC;              // as many as listB
};
AttribDesc MirroredMapping(const MirroredMappingDesc& desc, u16 refCount = kPermanent);

}  // namespace assetkit::network
